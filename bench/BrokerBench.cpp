// The broker against baselines, through real processes: every figure is a ratio
// of the broker's measurement to a baseline's, both measured in the same run,
// alternately (A B A B ...), and the median of the ratios is reported, because
// the machines are shared and noisy. Prints one Markdown table.
//   bench_broker [--quick] [SECTION...]
// SECTION: idle, start-up, round-trips, connections (16 and 255 at once, and
// the churn), provider, large, attachment; all
// without one.
// postern-broker, bench_baseline_server and lib/postern/mapi32.so are found
// beside this program's folder, as the build lays them out.
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench/ProcessMemory.h"
#include "client/PosternClient.h"
#include "ipc/QueryString.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
constexpr size_t kMiB = size_t{1} << 20;

double SecondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Takes the values by copy, so the caller's vector keeps its order. An even count gives the mean
// of the two middle values: 1, 2, 4, 9 gives 3. An empty set gives 0.
double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t middle = values.size() / 2;
  return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// The values must already be in ascending order; nothing here sorts them. The index is the
// fraction of the count rounded down and held to the last element: of 50 values, 0.99 gives 49.5,
// so index 49, the slowest. With an even count, 0.5 picks the upper of the two middle values,
// where Median would average them.
double Percentile(std::vector<double>& sorted, double fraction) {
  if (sorted.empty()) return 0;
  return sorted[std::min(sorted.size() - 1, static_cast<size_t>(fraction * static_cast<double>(sorted.size())))];
}

// CPU seconds (user and system, all threads) and the thread count, from /proc.
struct ProcessUse {
  double cpuSeconds = 0;
  int threads = 0;
};

// Gives zeros when the stat file can't be read or is too short, so a process that has gone shows
// as no CPU time and no threads, not as an error.
ProcessUse ReadUse(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The program name stands in parentheses and may itself hold spaces or a ')', so splitting
  // starts after the last ')'. Skipping two characters passes the ')' and the space; field[0] is
  // then the third field of the stat line, the process state.
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return {};
  std::istringstream fields(text.substr(close + 2));
  std::vector<std::string> field;
  for (std::string word; fields >> word;) field.push_back(word);
  if (field.size() < 18) return {};
  // Because of that offset of three, field[11] and field[12] are stat fields 14 and 15, user and
  // system time in clock ticks, and field[17] is field 20, the thread count. Dividing by the ticks
  // per second gives seconds, so the figure moves in steps of one tick.
  const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
  return {(std::stod(field[11]) + std::stod(field[12])) / tick, std::stoi(field[17])};
}

// The variables are set in the child, so they add to the inherited environment without changing
// the bench's own. The call returns as soon as the child is forked: a program that can't be
// executed ends with 127, which the caller notices only when Connect runs out of time.
pid_t Spawn(const std::vector<std::string>& argv, const std::vector<std::pair<std::string, std::string>>& env) {
  const pid_t pid = fork();
  if (pid == 0) {
    for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    // Leaves without running exit handlers or flushing stdio buffers, both of which the child has
    // copied from the bench.
    _exit(127);
  }
  return pid;
}

// The wait reaps the child, so that it doesn't linger as a zombie. Afterwards the number may
// belong to another process and mustn't be signalled again.
void Stop(pid_t pid) {
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

// Connects, retrying while the server is not there yet or has no free instance.
bool Connect(PosternClient& client, const std::string& ipc, double timeoutSeconds = 20) {
  const auto start = Clock::now();
  while (client.connect(ipc) != 0) {
    if (SecondsSince(start) > timeoutSeconds) return false;
    // The pause is short because startUp times this loop: a longer one would be added to the
    // measured start-up of broker and baseline alike.
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  return true;
}

std::string Payload(const char* name, std::initializer_list<std::pair<const char*, std::string>> params) {
  CQueryString query;
  query.name = CEncodedString(name);
  for (const auto& [key, value] : params) query.params[CEncodedString(key)] = CEncodedString(value.c_str());
  return CEncodedString::utf8Copy(query.serialize()).asUtf8();
}

// An "AutoCompleteFileName" request of exactly `size` bytes.
std::string AutoCompleteOfSize(size_t size) {
  // The head is 33 bytes long, so the 37-byte request carries four 'n'. A size of 33 or less still
  // gets one, so that displayName is never empty and the request is then 34 bytes.
  const std::string head = "AutoCompleteFileName?displayName=";
  return head + std::string(size > head.size() ? size - head.size() : 1, 'n');
}

// A name to connect to and the process to read from /proc. It doesn't own the process:
// Bench::started decides what is stopped at the end.
struct Server {
  std::string ipc;
  pid_t pid = 0;
};

// Requests from `connections` connections at once for `seconds`.
struct Load {
  double requestsPerSecond = 0;
  double medianMicros = 0;
  double p99Micros = 0;
  double cpuMicrosPerRequest = 0;
  double slowestFirstAnswerMillis = 0;
  double residentMiB = 0;  // the server's, with every connection held
  int threads = 0;         // the server's, with every connection held
  uint64_t requests = 0;
  uint64_t failures = 0;
};

// One thread per connection sends requests one after another, while the calling thread waits for
// all connections to be up, samples the server's memory and threads, and then lets the workers
// finish. The connections must number at least one, since the slowest first answer is taken from a
// non-empty list.
Load RunLoad(const Server& server, const std::string& payload, int connections, double seconds) {
  // Both vectors get their full size before any thread starts, and worker i writes only to slot i.
  // That is why they need no lock; they are read after the join.
  std::vector<std::vector<double>> latencies(connections);
  std::vector<double> firstAnswer(connections, 0);
  std::atomic<uint64_t> failures{0};
  std::atomic<int> connected{0};
  std::atomic<bool> sampled{false};
  const ProcessUse before = ReadUse(server.pid);
  const auto start = Clock::now();
  std::vector<std::thread> workers;
  for (int i = 0; i < connections; ++i) {
    workers.emplace_back([&, i] {
      PosternClient client;
      if (!Connect(client, server.ipc)) {
        ++failures;
        // A worker that couldn't connect is counted as well, or the sampling loop below would wait
        // for it until its deadline.
        ++connected;
        return;
      }
      PosternResponse response;
      uint32_t id = 0;
      bool counted = false;
      // The condition at the end has two parts: a worker goes on past its time until the sample is
      // taken, so that its connection is still held when memory and threads are read. At least one
      // request is sent, however short the run.
      do {
        const auto sent = Clock::now();
        // An answer with another request's id counts as a failure too. The worker then stops,
        // because later answers on that connection could no longer be matched to their requests.
        if (client.request(++id, payload, response) != 0 || response.id != id) {
          ++failures;
          break;
        }
        latencies[i].push_back(std::chrono::duration<double, std::micro>(Clock::now() - sent).count());
        if (!counted) {
          // Counted from the start of the whole run, not from this request, so it includes the
          // wait for a connection. With many connections that shows how long the last one was kept
          // waiting.
          firstAnswer[i] = SecondsSince(start) * 1000;
          counted = true;
          ++connected;
        }
      } while (SecondsSince(start) < seconds || !sampled.load());
      if (!counted) ++connected;
    });
  }
  Load load;
  // Sampled once every connection has had its first answer.
  while (connected.load() < connections && SecondsSince(start) < seconds + 30)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Reached when all workers have reported or 30 seconds after the planned end. It must come
  // before `sampled` is set, which allows the workers to leave and close their connections.
  load.residentMiB = StatusMiB(server.pid, "VmRSS");
  load.threads = ReadUse(server.pid).threads;
  sampled = true;
  for (std::thread& worker : workers) worker.join();
  // The rate uses the time really taken, since workers may run on past `seconds`: 6,000 answers in
  // 3.2 s are 1,875 a second, even if 3 s were asked for.
  const double elapsed = SecondsSince(start);
  const ProcessUse after = ReadUse(server.pid);
  std::vector<double> all;
  for (const auto& each : latencies) all.insert(all.end(), each.begin(), each.end());
  std::sort(all.begin(), all.end());
  load.requests = all.size();
  load.failures = failures;
  load.requestsPerSecond = static_cast<double>(all.size()) / elapsed;
  load.medianMicros = Percentile(all, 0.5);
  load.p99Micros = Percentile(all, 0.99);
  // The server's CPU time over the whole run, connecting included, shared among the answered
  // requests: 0.5 s over 10,000 requests is 50 microseconds each.
  load.cpuMicrosPerRequest = all.empty() ? 0 : (after.cpuSeconds - before.cpuSeconds) * 1e6 / all.size();
  load.slowestFirstAnswerMillis = *std::max_element(firstAnswer.begin(), firstAnswer.end());
  return load;
}

// One line of the table, already formatted. Two spellings carry meaning for main's exit status:
// "FAILED" as the ratio, and "**" anywhere in the broker column. Goals are printed for the reader
// and not compared with the figures.
struct Row {
  std::string figure;
  std::string ratio;
  std::string goal;
  std::string broker;
  std::string baseline;
};
// Outside Bench, so that the rows are still there when main prints them after the Bench object and
// its servers are gone.
std::vector<Row> rows;

std::string Format(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

class Bench {
 public:
  // Builds a private tree under /tmp that holds the pipes, the mail store, the profile and the
  // baseline's answer, so runs at the same time don't meet. The pipe directory has to exist before
  // it can be made canonical, and it is put into the bench's own environment, which the spawned
  // servers inherit.
  explicit Bench(bool quick) : quick(quick) {
    const fs::path self = fs::read_symlink("/proc/self/exe").parent_path();
    brokerProgram = self / "postern-broker";
    baselineProgram = self / "bench_baseline_server";
    provider = fs::canonical(self / ".." / "lib" / "postern");
    char pattern[] = "/tmp/postern-bench-XXXXXX";
    root = mkdtemp(pattern);
    pipes = root + "/pipes";
    fs::create_directory(pipes);
    fs::permissions(pipes, fs::perms::owner_all);
    pipes = fs::canonical(pipes);
    setenv("POSTERN_PIPE_DIR", pipes.c_str(), 1);
    // Stays empty: it is the provider directory for brokers that are to run without MAPI.
    fs::create_directory(root + "/no-mapi");
    fs::create_directories(root + "/home/Mail");
    std::ofstream(root + "/profiles.toml")
        << "default = \"Bench\"\n\n[profile.Bench]\nstore = \"" << root << "/home/Mail\"\n";
    answerFile = root + "/answer";
  }
  // The servers are stopped first, so that none still uses the tree while it is being removed.
  ~Bench() {
    for (const pid_t pid : started) Stop(pid);
    fs::remove_all(root);
  }

  // Returns before the broker listens; callers rely on Connect to wait for it. Both options travel
  // in a single argument, separated by a space.
  Server startBroker(const std::string& ipc, bool withMapi) {
    std::vector<std::pair<std::string, std::string>> env = {
        {"POSTERN_DLL_PATH", withMapi ? provider : root + "/no-mapi"},
        {"POSTERN_CONFIG", root + "/profiles.toml"},
        {"HOME", root + "/home"}};
    const pid_t pid = Spawn({brokerProgram, "--ipc=" + ipc + " --proc=" + std::to_string(getpid())}, env);
    started.push_back(pid);
    return {ipc, pid};
  }
  Server startBaseline(const std::string& ipc) {
    const pid_t pid = Spawn({baselineProgram, pipes + "/" + ipc, answerFile}, {});
    started.push_back(pid);
    return {ipc, pid};
  }

  // The broker's answer to the payload becomes the baseline's.
  bool takeAnswer(const Server& broker, const std::string& payload) {
    PosternClient client;
    PosternResponse response;
    if (!Connect(client, broker.ipc) || client.request(1, payload, response) != 0) return false;
    std::ofstream(answerFile, std::ios::binary) << response.payload;
    return true;
  }

  int reps(int full) const { return quick ? 1 : full; }

  // Compares the two servers under the same load and adds the rows. The baseline's answer is
  // written before the first run because it reads the file when it accepts a connection, and each
  // RunLoad opens new ones. Ratios are medians over the repetitions, while the descriptive columns
  // show the last repetition.
  void loadFigures(const std::string& name, const Server& broker, const Server& baseline, const std::string& payload,
                   int connections, double seconds, const std::string& goal, const std::string& cpuGoal,
                   bool manyConnections) {
    if (!takeAnswer(broker, payload)) {
      rows.push_back({name, "FAILED", goal, "no answer", ""});
      return;
    }
    std::vector<double> latency, throughput, p99, cpu;
    Load a, b;
    for (int rep = 0; rep < reps(5); ++rep) {
      a = RunLoad(broker, payload, connections, seconds);
      b = RunLoad(baseline, payload, connections, seconds);
      latency.push_back(a.medianMicros / b.medianMicros);
      throughput.push_back(a.requestsPerSecond / b.requestsPerSecond);
      p99.push_back(a.p99Micros / b.p99Micros);
      // A short run can use less than one clock tick and read as 0, so the divisor is kept at
      // 0.001 microseconds or more to avoid dividing by zero.
      cpu.push_back(a.cpuMicrosPerRequest / std::max(b.cpuMicrosPerRequest, 1e-3));
    }
    const std::string failures = a.failures + b.failures ? " **" + std::to_string(a.failures) + "/" +
                                                               std::to_string(b.failures) + " unanswered**"
                                                         : "";
    const auto describe = [&](const Load& load) {
      return Format("%.0f req/s", load.requestsPerSecond) + Format(", median %.1f us", load.medianMicros) +
             Format(", p99 %.1f us", load.p99Micros) + Format(", CPU %.1f us/req", load.cpuMicrosPerRequest) + ", " +
             std::to_string(load.threads) + " threads" + Format(", %.1f MiB", load.residentMiB) +
             (manyConnections ? Format(", slowest first answer %.1f ms", load.slowestFirstAnswerMillis) : "");
    };
    if (manyConnections) {
      rows.push_back(
          {name + ": throughput", Format("%.2f", Median(throughput)), goal, describe(a) + failures, describe(b)});
      // Has no goal of its own: for 255 connections the throughput row's goal text already names
      // the p99 limit.
      rows.push_back({name + ": p99 latency", Format("%.2f", Median(p99)), "", "", ""});
    } else {
      rows.push_back(
          {name + ": median latency", Format("%.2f", Median(latency)), goal, describe(a) + failures, describe(b)});
    }
    rows.push_back({name + ": CPU per request", Format("%.2f", Median(cpu)), cpuGoal, "", ""});
  }

  void roundTrips() {
    const Server broker = startBroker("broker", false);
    const Server baseline = startBaseline("baseline");
    const double seconds = quick ? 0.2 : 1.0;
    // An empty goal means that the figure is only reported. The same two servers handle the sizes
    // in turn, the baseline's answer being replaced for each.
    const struct {
      size_t size;
      const char* goal;
      const char* cpuGoal;
    } sizes[] = {{37, "<= 1.05", "<= 1.2"}, {4096, "", ""}, {65536, "<= 1.5", ""}};
    for (const auto& [size, goal, cpuGoal] : sizes) {
      loadFigures("round trip, " + std::to_string(size) + " B, no MAPI", broker, baseline, AutoCompleteOfSize(size), 1,
                  seconds, goal, cpuGoal, false);
    }
  }

  void manyConnections() {
    const Server broker = startBroker("many", false);
    const Server baseline = startBaseline("many-baseline");
    for (const int connections : {16, 255}) {
      loadFigures(std::to_string(connections) + " connections, 37 B", broker, baseline, AutoCompleteOfSize(37),
                  connections, quick ? 0.3 : 3.0, connections == 255 ? ">= 0.8, p99 <= 1.5" : "",
                  connections == 255 ? "<= 1.5" : "", true);
    }
    // The argument is evaluated first, so the loaded broker's memory is read before the churn
    // begins. By then RunLoad has joined its workers and their clients are gone.
    churn(idleResident(broker));
  }

  // The pause gives the broker time to finish with connections that have just closed before its
  // memory is read.
  double idleResident(const Server& broker) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return StatusMiB(broker.pid, "VmRSS");
  }

  // Compares a fresh broker's resident memory before and after a long series of short connections,
  // to show whether memory grows with each of them.
  void churn(double idleAfterLoad) {
    // A fresh broker's idle figure is the reference.
    const Server fresh = startBroker("churn", false);
    // One request is answered and its connection closed before the idle reading, so that what the
    // broker sets up for its first client belongs to the reference and not to the growth.
    PosternClient probe;
    PosternResponse response;
    if (!Connect(probe, fresh.ipc) || probe.request(1, "Ping", response) != 0) {
      rows.push_back({"memory after churn", "FAILED", "", "", ""});
      return;
    }
    probe.close();
    const double idle = idleResident(fresh);
    const int total = quick ? 400 : 100000;
    std::atomic<int> next{0}, failures{0};
    const auto start = Clock::now();
    std::vector<std::thread> workers;
    for (int t = 0; t < 8; ++t) {
      workers.emplace_back([&] {
        PosternResponse answer;
        // The shared counter hands out exactly `total` connections among the eight threads. With
        // 400, the values 0 to 399 each open one, and each thread ends on drawing a value from 400
        // to 407. The client is made inside the loop so that every turn is a new connection.
        while (next++ < total) {
          PosternClient client;
          if (!Connect(client, fresh.ipc) || client.request(1, AutoCompleteOfSize(37), answer) != 0) ++failures;
        }
      });
    }
    for (std::thread& worker : workers) worker.join();
    const double churnSeconds = SecondsSince(start);
    const double after = idleResident(fresh);
    rows.push_back({"memory after " + std::to_string(total) + " connections of churn / idle",
                    Format("%.2f", after / idle), "<= 2",
                    Format("%.1f MiB", after) + Format(" (%.0f connections/s)", total / churnSeconds) +
                        (failures ? ", **" + std::to_string(failures.load()) + " failed**" : ""),
                    Format("idle %.1f MiB", idle) + Format(" (after the load runs: %.1f MiB)", idleAfterLoad)});
  }

  void withProvider() {
    const Server broker = startBroker("mapi", true);
    const Server baseline = startBaseline("mapi-baseline");
    loadFigures("round trip, AutoCompleteFileName through mapi32.so", broker, baseline, AutoCompleteOfSize(37), 1,
                quick ? 0.2 : 1.0, "<= 1.5", "<= 2", false);
  }

  // Until the pipe takes a connection, against a program that binds and listens.
  void startUp() {
    std::vector<double> ratio, brokerMs, baselineMs;
    for (int rep = 0; rep < reps(7); ++rep) {
      // The clock runs from before the fork to the first accepted connection. Each repetition has
      // its own pipe name, and the server is stopped before the next one starts, so two never
      // compete.
      const auto timed = [&](bool isBroker) {
        const std::string ipc = (isBroker ? "start-" : "start-base-") + std::to_string(rep);
        const auto start = Clock::now();
        const Server server = isBroker ? startBroker(ipc, false) : startBaseline(ipc);
        PosternClient client;
        const bool ok = Connect(client, ipc);
        const double millis = SecondsSince(start) * 1000;
        client.close();
        Stop(server.pid);
        // Already killed and reaped, so the pid has to leave the list, or the destructor would
        // signal a number that may have passed to another process.
        started.erase(std::find(started.begin(), started.end(), server.pid));
        // A start that never connects counts as 1e9 ms, so it sorts as the slowest and can't pass
        // for a quick one.
        return ok ? millis : 1e9;
      };
      brokerMs.push_back(timed(true));
      baselineMs.push_back(timed(false));
      ratio.push_back(brokerMs.back() / baselineMs.back());
    }
    rows.push_back({"start-up until the pipe accepts", Format("%.2f", Median(ratio)), "<= 1.3",
                    Format("%.2f ms", Median(brokerMs)), Format("%.2f ms", Median(baselineMs))});
  }

  // A large request answered, against the baseline server answering the same
  // request: the same frames, the payload in a memory file, the same client.
  void largeMessages() {
    const Server broker = startBroker("large", false);
    const Server baseline = startBaseline("large-baseline");
    PosternClient client;
    PosternResponse response;
    // The small request makes sure that the broker is up and the connection in use before anything
    // is timed.
    if (!Connect(client, broker.ipc) || client.request(1, "Ping", response) != 0) {
      rows.push_back({"large messages", "FAILED", "", "", ""});
      return;
    }
    for (const size_t mib : {size_t{16}, size_t{64}}) {
      const std::string request = AutoCompleteOfSize(mib * kMiB);
      // The baseline reads its answer at each connection: connected after it is written.
      PosternClient floor;
      if (!takeAnswer(broker, request) || !Connect(floor, baseline.ipc)) {
        rows.push_back({"large messages", "FAILED", "", "no answer", ""});
        return;
      }
      std::vector<double> ratio;
      double peak = 0, brokerMs = 0, floorMs = 0;
      for (int rep = 0; rep < reps(3); ++rep) {
        // The idle reading comes before the reset and the request; subtracting it from the
        // high-water mark leaves what this one request added. The highest of the repetitions is
        // kept, while the two times shown are those of the last.
        const double idle = StatusMiB(broker.pid, "VmRSS");
        ResetPeak(broker.pid);
        auto start = Clock::now();
        if (client.request(2, request, response) != 0) {
          rows.push_back({"large messages", "FAILED", "", "not answered", ""});
          return;
        }
        brokerMs = SecondsSince(start) * 1000;
        peak = std::max(peak, StatusMiB(broker.pid, "VmHWM") - idle);
        start = Clock::now();
        if (floor.request(2, request, response) != 0) {
          rows.push_back({"large messages", "FAILED", "", "", "not answered"});
          return;
        }
        floorMs = SecondsSince(start) * 1000;
        ratio.push_back(brokerMs / floorMs);
      }
      rows.push_back(
          {"request of " + std::to_string(mib) + " MiB answered, time", Format("%.2f", Median(ratio)), "<= 1.3",
           Format("%.1f ms", brokerMs) + Format(", peak resident +%.1f MiB over idle (the highest of the runs)", peak),
           Format("%.1f ms (baseline server, memory file)", floorMs)});
    }
  }

  // "SendMail" with one attachment through the real provider into the Maildir,
  // against base64 -w 76 of the same file on the same disk: a 256 MiB file of
  // bytes, then a sparse file of 1 GiB.
  void attachmentStreaming() {
    const Server broker = startBroker("attach", true);
    PosternClient client;
    PosternResponse response;
    if (!Connect(client, broker.ipc) || client.request(1, "Ping", response) != 0) {
      rows.push_back({"attachment streaming", "FAILED", "", "", ""});
      return;
    }
    const std::string file = root + "/attachment.bin";
    {
      // The inner block closes the stream, so the file is complete before its size is read and the
      // broker opens it.
      std::ofstream out(file, std::ios::binary);
      std::vector<char> chunk(kMiB);
      // Varies the bytes from one to the next, so the file isn't uniform: byte 0 is 0 and byte 1
      // is 187. The same MiB is then written again and again, which keeps the preparation cheap.
      for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>((i * 2654435761u) >> 13);
      for (size_t i = 0; i < (quick ? 8u : 256u); ++i) out.write(chunk.data(), static_cast<std::streamsize>(kMiB));
    }
    const double mib = static_cast<double>(fs::file_size(file)) / kMiB;
    std::vector<double> ratio;
    double brokerMs = 0, baseMs = 0, peak = 0;
    std::string answer;
    for (int rep = 0; rep < reps(3); ++rep) {
      ResetPeak(broker.pid);
      const std::string request = sendMail(file);
      auto start = Clock::now();
      if (client.request(2, request, response) != 0) break;
      brokerMs = SecondsSince(start) * 1000;
      answer = response.payload;
      peak = std::max(peak, StatusMiB(broker.pid, "VmHWM"));
      // Runs outside both timed stretches, and before base64 writes its own output to the same
      // disk.
      clearStore();
      start = Clock::now();
      const std::string command = "base64 -w 76 '" + file + "' > '" + root + "/home/base64.out'";
      if (std::system(command.c_str()) != 0) break;
      baseMs = SecondsSince(start) * 1000;
      fs::remove(root + "/home/base64.out");
      // The other way round from the other ratios, so higher is better here: 400 ms for base64 and
      // 250 ms for the broker give 1.60.
      ratio.push_back(baseMs / brokerMs);  // the broker's speed over the baseline's
    }
    // Anything but this exact answer, including the empty string left when the first request
    // fails, is shown in bold, which also makes main return 1.
    const bool sent = answer == "SendMailResponse?error=0&result=1";
    rows.push_back({"SendMail, " + Format("%.0f MiB", mib) + " attachment, speed", Format("%.2f", Median(ratio)),
                    ">= 1.2",
                    Format("%.0f ms", brokerMs) + Format(", %.0f MiB/s", mib * 1000 / brokerMs) +
                        (sent ? "" : ", **answer " + answer + "**"),
                    Format("%.0f ms (base64 -w 76)", baseMs)});
    rows.push_back({"SendMail, " + Format("%.0f MiB", mib) + " attachment, broker VmHWM", Format("%.1f MiB", peak),
                    "<= 16 MiB", "", ""});
    if (!quick) {
      const std::string sparse = root + "/sparse.bin";
      std::ofstream(sparse).close();
      // Extending the empty file gives it 1 GiB of zeros without writing them, so reading it costs
      // the disk little and the time goes into encoding and storing.
      fs::resize_file(sparse, 1024 * kMiB);
      std::vector<double> sparseRatio;
      double sparseMs = 0, sparseBaseMs = 0, sparsePeak = 0;
      bool ok = true;
      for (int rep = 0; rep < 2 && ok; ++rep) {
        ResetPeak(broker.pid);
        auto start = Clock::now();
        ok = client.request(3 + rep, sendMail(sparse), response) == 0 &&
             response.payload == "SendMailResponse?error=0&result=1";
        sparseMs = SecondsSince(start) * 1000;
        sparsePeak = std::max(sparsePeak, StatusMiB(broker.pid, "VmHWM"));
        clearStore();
        start = Clock::now();
        const std::string command = "base64 -w 76 '" + sparse + "' > '" + root + "/home/base64.out'";
        if (std::system(command.c_str()) != 0) break;
        sparseBaseMs = SecondsSince(start) * 1000;
        fs::remove(root + "/home/base64.out");
        sparseRatio.push_back(sparseBaseMs / sparseMs);
      }
      rows.push_back({"SendMail, 1 GiB sparse attachment, speed", Format("%.2f", Median(sparseRatio)), ">= 1.0",
                      Format("%.0f ms", sparseMs) + (ok ? "" : ", **answer " + response.payload + "**"),
                      Format("%.0f ms (base64 -w 76)", sparseBaseMs)});
      rows.push_back(
          {"SendMail, 1 GiB sparse attachment, broker VmHWM", Format("%.1f MiB", sparsePeak), "<= 16 MiB", "", ""});
      fs::remove(sparse);
    }
    fs::remove(file);
  }

  static std::string sendMail(const std::string& path) {
    return Payload(
        "SendMail",
        {{"silent", "1"}, {"to", "bench@example.org"}, {"subject", "Bench"}, {"attachment", path}, {"parent", "0"}});
  }

  // The stored messages go, so that the disk holds one at a time.
  void clearStore() {
    // Only regular files are removed. The directories stay, so the store keeps its structure for
    // the next message.
    for (const auto& entry : fs::recursive_directory_iterator(root + "/home/Mail")) {
      if (entry.is_regular_file()) fs::remove(entry.path());
    }
  }

  // There is no baseline for this row, so its ratio stays empty. Connecting once proves that the
  // broker is up before its memory and threads are read.
  void idleFigures() {
    const Server broker = startBroker("idle", false);
    PosternClient client;
    if (!Connect(client, broker.ipc)) return;
    client.close();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    rows.push_back({"broker idle", "", "",
                    Format("%.1f MiB resident", StatusMiB(broker.pid, "VmRSS")) + ", " +
                        std::to_string(ReadUse(broker.pid).threads) + " threads",
                    ""});
  }

 private:
  bool quick;
  std::string brokerProgram, baselineProgram, provider, root, pipes, answerFile;
  // Children still to be stopped. The start methods add to it, and startUp takes out those it has
  // stopped itself.
  std::vector<pid_t> started;
};

}  // namespace

int main(int argc, char** argv) {
  bool quick = false;
  std::vector<std::string> only;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--quick") == 0) {
      quick = true;
    } else {
      only.emplace_back(argv[i]);
    }
  }
  const auto wanted = [&](const char* section) {
    return only.empty() || std::find(only.begin(), only.end(), section) != only.end();
  };
  // Writing to a server that has gone then returns an error that can be counted, instead of ending
  // the bench. Programs started through exec inherit the ignored signal.
  signal(SIGPIPE, SIG_IGN);
  {
    // The block ends the Bench before the table is printed, so the servers are stopped and the
    // temporary tree is removed by then. The order of the sections is fixed here, whatever their
    // order on the command line.
    Bench bench(quick);
    if (wanted("idle")) bench.idleFigures();
    if (wanted("start-up")) bench.startUp();
    if (wanted("round-trips")) bench.roundTrips();
    if (wanted("connections")) bench.manyConnections();
    if (wanted("provider")) bench.withProvider();
    if (wanted("large")) bench.largeMessages();
    if (wanted("attachment")) bench.attachmentStreaming();
  }
  std::printf("| figure | broker / baseline | goal | broker | baseline |\n|---|---|---|---|---|\n");
  for (const Row& row : rows) {
    std::printf("| %s | %s | %s | %s | %s |\n", row.figure.c_str(), row.ratio.c_str(), row.goal.c_str(),
                row.broker.c_str(), row.baseline.c_str());
  }
  bool failed = false;
  for (const Row& row : rows) failed = failed || row.ratio == "FAILED" || row.broker.find("**") != std::string::npos;
  return failed ? 1 : 0;
}
