// Request/response round trips through a real pipe: a client sends request
// frames, the broker's request loop answers each with an echo. The headline is
// round trips per second (items_per_second), by payload size.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "client/PosternClient.h"
#include "ipc/RequestResponseHandler.h"
#include "ipc/ServerContext.h"
#include "platform/error.h"
#include "platform/event.h"
#include "platform/handle.h"
#include "platform/pipe.h"
#include "platform/scoped_handle.h"

namespace {

class EchoHandler : public CRequestResponseHandler {
 public:
  using CRequestResponseHandler::CRequestResponseHandler;
  const char* channelName() override { return "bench"; }
  void handleRequest(CMessage& request, CMessage& response) override {
    // The payload read from the pipe ends with the zero byte the reader added.
    response.setReply(request.id, request.payload, request.dataLength > 0 ? request.dataLength - 1 : 0);
  }
};

void RequestRoundTrip(benchmark::State& state) {
  char folder[] = "/tmp/postern-bench-XXXXXX";
  if (mkdtemp(folder) == nullptr) {
    state.SkipWithError("mkdtemp failed");
    return;
  }
  setenv("POSTERN_PIPE_DIR", folder, 1);

  ScopedHandle server(CreateNamedPipeA("\\\\.\\pipe\\bench", PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                                       PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, 1, 4096, 4096, 0,
                                       nullptr));
  PosternClient client;
  if (!server || client.connect("bench") != 0) {
    state.SkipWithError("no pipe");
    return;
  }
  {
    const ScopedHandle connected(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    OVERLAPPED overlapped{};
    overlapped.hEvent = connected.get();
    if (!ConnectNamedPipe(server.get(), &overlapped) && GetLastError() == ERROR_IO_PENDING) {
      WaitForSingleObject(connected.get(), INFINITE);
    }
  }

  CServerContext context;
  EchoHandler handler(&context, "bench", server.take());
  std::thread loop([&] {
    try {
      handler.serve();
    } catch (...) {
    }
  });

  const std::string payload(static_cast<size_t>(state.range(0)), 'x');
  PosternResponse response;
  uint32_t id = 0;
  for (auto _ : state) {
    if (client.request(++id, payload, response) != 0 || response.payload.size() != payload.size()) {
      state.SkipWithError("round trip failed");
      break;
    }
    benchmark::DoNotOptimize(response.payload.data());
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(payload.size()) * 2);

  client.close();  // ends the request loop
  loop.join();
  std::filesystem::remove_all(folder);
}

BENCHMARK(RequestRoundTrip)->Arg(64)->Arg(4096)->Arg(65536)->UseRealTime();

}  // namespace
