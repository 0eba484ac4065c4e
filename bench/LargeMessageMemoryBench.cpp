// Memory of large messages: the peak resident size (VmHWM, reset before each
// measurement through /proc/PID/clear_refs) above the resident size before,
// in MiB. A message beyond a packet travels in a memory file, whose pages are
// no one's resident memory, so what counts is what each side holds beside it.
//   ChannelReadsALargeRequest:  the broker's frame read, in process.
//   ChannelWritesALargeResponse: the broker's frame write, in process.
//   BrokerServesALargeRequest:  a postern-broker process given the request
//                               (without MAPI: it answers at once, after
//                               parsing the request).
//   ResponseOfALargeValue:      a response with one large value made into
//                               its message, in process (above the value).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "bench/ProcessMemory.h"
#include "client/PosternClient.h"
#include "ipc/QueryString.h"
#include "ipc/ServerContext.h"
#include "ipc/SharedMemoryChannel.h"
#include "mail/RequestHandling.h"
#include "platform/error.h"
#include "platform/event.h"
#include "platform/handle.h"
#include "platform/pipe.h"

namespace {

constexpr size_t kMiB = size_t{1} << 20;
constexpr size_t kRequestSize = 64 * kMiB;

class BenchChannel : public CSharedMemoryChannel {
 public:
  using CSharedMemoryChannel::CSharedMemoryChannel;
  const char* channelName() override { return "bench"; }
};

class PipeFolder {
 public:
  PipeFolder() {
    char pattern[] = "/tmp/postern-bench-XXXXXX";
    path = mkdtemp(pattern);
    setenv("POSTERN_PIPE_DIR", path.c_str(), 1);
  }
  ~PipeFolder() { std::filesystem::remove_all(path); }
  std::string path;
};

HANDLE ConnectedServer(PosternClient& client) {
  HANDLE server = CreateNamedPipeA("\\\\.\\pipe\\bench", PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                                   PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE, 1, 4096, 4096, 0, nullptr);
  OVERLAPPED overlapped{};
  if (server != INVALID_HANDLE_VALUE && client.connect("bench") == 0) ConnectNamedPipe(server, &overlapped);
  return server;
}

// The broker's channel on a connected server instance, and a client for it.
struct Connection {
  PipeFolder folder;
  CServerContext context;
  PosternClient client;
  BenchChannel channel{&context, "bench", ConnectedServer(client)};
  bool ok() const { return client.connected(); }
};

void ChannelReadsALargeRequest(benchmark::State& state) {
  Connection connection;
  if (!connection.ok()) return state.SkipWithError("no pipe");
  BenchChannel& channel = connection.channel;
  double peak = 0;
  for (auto _ : state) {
    {
      const std::string payload(kRequestSize, 'r');
      connection.client.sendRequest(1, payload);
    }  // the sender's copy is gone: what is left is the file
    const double before = StatusMiB(getpid(), "VmRSS");
    ResetPeak(getpid());
    CMessage request;
    channel.readMessage(request);
    if (request.dataLength != kRequestSize + 1) return state.SkipWithError("short read");
    peak = StatusMiB(getpid(), "VmHWM") - before;
  }
  state.counters["peak_over_before_MiB"] = peak;
  state.counters["request_MiB"] = static_cast<double>(kRequestSize / kMiB);
}

void ChannelWritesALargeResponse(benchmark::State& state) {
  Connection connection;
  if (!connection.ok()) return state.SkipWithError("no pipe");
  BenchChannel& channel = connection.channel;
  double peak = 0;
  for (auto _ : state) {
    CMessage response;
    {
      const std::string payload(kRequestSize, 'a');
      response.setReply(1, reinterpret_cast<const unsigned char*>(payload.data()), kRequestSize);
    }
    const double before = StatusMiB(getpid(), "VmRSS");
    ResetPeak(getpid());
    channel.writeMessage(response);
    peak = StatusMiB(getpid(), "VmHWM") - before;
    PosternResponse read;
    if (connection.client.readResponse(read) != 0 || read.payload.size() != kRequestSize)
      return state.SkipWithError("not read back");
  }
  state.counters["peak_over_before_MiB"] = peak;
}

void BrokerServesALargeRequest(benchmark::State& state) {
  PipeFolder folder;
  const std::string noMapi = folder.path + "/no-mapi";
  std::filesystem::create_directory(noMapi);
  const std::string broker = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "postern-broker";
  const std::string tail = "--ipc=bench --proc=" + std::to_string(getpid());
  const pid_t pid = fork();
  if (pid == 0) {
    setenv("POSTERN_DLL_PATH", noMapi.c_str(), 1);
    execl(broker.c_str(), broker.c_str(), tail.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  PosternClient client;
  for (int tries = 0; tries < 1000 && client.connect("bench") != 0; ++tries)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  PosternResponse response;
  double idle = 0, peak = 0;
  if (!client.connected() || client.request(1, "Ping", response) != 0) {
    state.SkipWithError("no broker");
  } else {
    const std::string request = "AutoCompleteFileName?displayName=" + std::string(kRequestSize, 'n');
    for (auto _ : state) {
      idle = StatusMiB(pid, "VmRSS");
      ResetPeak(pid);
      if (client.request(2, request, response) != 0) {
        state.SkipWithError("not answered");
        break;
      }
      peak = StatusMiB(pid, "VmHWM") - idle;
    }
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  state.counters["broker_idle_MiB"] = idle;
  state.counters["peak_over_idle_MiB"] = peak;
}

void ResponseOfALargeValue(benchmark::State& state) {
  double peak = 0;
  for (auto _ : state) {
    CMessage response;
    {
      CQueryString reply;
      reply.name = CEncodedString("SendMailResponse");
      reply.params[CEncodedString("result")] = CEncodedString(std::string(kRequestSize, 'a').c_str());
      const double before = StatusMiB(getpid(), "VmRSS");
      ResetPeak(getpid());
      FillResponse(reply, 1, response);
      peak = StatusMiB(getpid(), "VmHWM") - before;
    }
    if (response.dataLength != kRequestSize + 24) return state.SkipWithError("wrong response");
  }
  state.counters["peak_over_value_MiB"] = peak;
}

BENCHMARK(ChannelReadsALargeRequest)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(ChannelWritesALargeResponse)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BrokerServesALargeRequest)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(ResponseOfALargeValue)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
