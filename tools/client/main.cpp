// postern-client --ipc=NAME PAYLOAD...: sends each PAYLOAD (a query string such
// as 'AutoCompleteFileName?displayName=x') as one request on one connection to
// the broker serving NAME and prints each response payload on a line of its own.
// Exit status: 0 served, 1 usage, 2 no connection, 3 the connection failed.
//
// The broker admits only the process named by its --proc=, so start it with the
// pid the client will have, e.g. from a shell that then becomes the client:
//   sh -c 'postern-broker --ipc=demo --proc=$$ & sleep 0.2;
//          exec postern-client --ipc=demo "AutoCompleteFileName?displayName=x"'
// The broker ends when that client process ends.
#include <cstdio>
#include <cstring>
#include <string>

#include "client/PosternClient.h"
#include "platform/extensions.h"

int main(int argc, char** argv) {
  // None of the descriptors opened from here on may become a standard one.
  OpenClosedStandardDescriptors();
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    std::fputs(
        "usage: postern-client --ipc=NAME PAYLOAD...\n"
        "Sends each PAYLOAD (a query string such as 'AutoCompleteFileName?displayName=x')\n"
        "as one request to the broker serving NAME and prints each answer on a line.\n"
        "Exit status: 0 served, 1 usage, 2 no connection, 3 the connection failed.\n"
        "See postern-client(1).\n",
        stdout);
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::puts("postern-client " POSTERN_VERSION);
    return 0;
  }
  const char kIpc[] = "--ipc=";
  if (argc < 3 || std::strncmp(argv[1], kIpc, sizeof kIpc - 1) != 0) {
    std::fprintf(stderr, "usage: postern-client --ipc=NAME PAYLOAD...\n");
    return 1;
  }
  PosternClient client;
  if (DWORD error = client.connect(argv[1] + sizeof kIpc - 1)) {
    std::fprintf(stderr, "postern-client: cannot connect (error %u)\n", error);
    return 2;
  }
  for (int i = 2; i < argc; ++i) {
    PosternResponse response;
    if (DWORD error = client.request(static_cast<uint32_t>(i - 1), argv[i], response)) {
      std::fprintf(stderr, "postern-client: request %d failed (error %u)\n", i - 1, error);
      return 3;
    }
    std::fwrite(response.payload.data(), 1, response.payload.size(), stdout);
    std::fputc('\n', stdout);
  }
  return 0;
}
