// postern-test-agent: a client process that tests steer line by line on stdin, so
// that one process (one pid, the one named by --proc=) can open, use and drop
// several connections in the order a test needs. One answer line per command:
//   connect NAME          -> ok INDEX | error CODE
//   connect-close NAME    -> ok | error CODE    (connects and closes at once)
//   send INDEX ID PAYLOAD -> ok | error CODE    (one request frame)
//   raw INDEX HEX         -> ok | error CODE    (one pipe message of those bytes)
//   read INDEX            -> response ID SENDER PAYLOAD | error CODE
//   close INDEX           -> ok
//   rounds NAME COUNT     -> ok | failed N first ROUND STEP CODE
//                            (COUNT rounds of connect, one request, close)
//   knock NAME COUNT      -> ok ACCEPTED   (COUNT rounds of connect, one request
//                            that is not expected to be answered, close)
#include <cstdio>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "client/PosternClient.h"

namespace {

std::string RestOfLine(std::istringstream& in) {
  std::string rest;
  std::getline(in, rest);
  if (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
  return rest;
}

std::string FromHex(const std::string& hex) {
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return bytes;
}

}  // namespace

// One round on a connection of its own: the step that failed ("connect",
// "send", "read") and its error, or an empty step.
struct RoundResult {
  std::string step;
  DWORD error = 0;
};

RoundResult Round(const std::string& name, uint32_t id) {
  PosternClient client;
  if (DWORD error = client.connect(name)) return {"connect", error};
  if (DWORD error = client.sendRequest(id, "Ping")) return {"send", error};
  PosternResponse response;
  if (DWORD error = client.readResponse(response)) return {"read", error};
  return {};
}

int main() {
  std::vector<std::unique_ptr<PosternClient>> connections;
  std::string line;
  auto answer = [](const std::string& text) { std::cout << text << std::endl; };
  auto status = [&](DWORD error) { answer(error == 0 ? "ok" : "error " + std::to_string(error)); };
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string command;
    in >> command;
    if (command == "connect" || command == "connect-close") {
      auto client = std::make_unique<PosternClient>();
      DWORD error = client->connect(RestOfLine(in));
      if (error != 0 || command == "connect-close") {
        status(error);
        continue;
      }
      connections.push_back(std::move(client));
      answer("ok " + std::to_string(connections.size() - 1));
      continue;
    }
    if (command == "rounds" || command == "knock") {
      std::string name;
      size_t count = 0;
      in >> name >> count;
      size_t failed = 0;
      size_t accepted = 0;
      std::string first;
      for (size_t round = 0; round < count; ++round) {
        const RoundResult result = Round(name, static_cast<uint32_t>(round));
        if (result.step != "connect") ++accepted;
        if (result.step.empty() || command == "knock") continue;
        if (failed++ == 0) first = std::to_string(round) + " " + result.step + " " + std::to_string(result.error);
      }
      if (command == "knock") answer("ok " + std::to_string(accepted));
      else answer(failed == 0 ? "ok" : "failed " + std::to_string(failed) + " first " + first);
      continue;
    }
    size_t index = 0;
    in >> index;
    if (index >= connections.size()) {
      answer("error bad-index");
      continue;
    }
    PosternClient& client = *connections[index];
    if (command == "send") {
      uint32_t id = 0;
      in >> id;
      status(client.sendRequest(id, RestOfLine(in)));
    } else if (command == "raw") {
      std::string bytes = FromHex(RestOfLine(in));
      status(client.sendRaw(bytes.data(), bytes.size()));
    } else if (command == "read") {
      PosternResponse response;
      DWORD error = client.readResponse(response);
      if (error != 0) status(error);
      else
        answer("response " + std::to_string(response.id) + " " + std::to_string(response.senderProcessId) + " " +
               response.payload);
    } else if (command == "close") {
      client.close();
      answer("ok");
    } else {
      answer("error bad-command");
    }
  }
  return 0;
}
