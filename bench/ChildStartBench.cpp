// The cost of starting a program from a large process, as the broker with
// 100,000 recipients is (175 MiB resident): a fork copies the caller's page
// tables, which the launcher's SpawnChild (vfork) does not. Each iteration
// starts /bin/true and reaps it.
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>

#include "provider/process/ChildCommand.h"

namespace {

char kProgram[] = "/bin/true";
char* kArguments[] = {kProgram, nullptr};
char* kEnvironment[] = {nullptr};

// Memory of the size given in MiB, every page touched, for as long as the
// benchmark runs.
std::vector<char> resident(benchmark::State& state) {
  std::vector<char> memory(static_cast<size_t>(state.range(0)) << 20);
  std::memset(memory.data(), 1, memory.size());
  return memory;
}

void BM_ForkThenExecChild(benchmark::State& state) {
  const std::vector<char> memory = resident(state);
  const postern::provider::ChildSteps steps;
  for (auto _ : state) {
    const pid_t pid = fork();
    if (pid == 0) _exit(postern::provider::ExecChild(steps, kProgram, kArguments, kEnvironment));
    waitpid(pid, nullptr, 0);
  }
}
BENCHMARK(BM_ForkThenExecChild)->Arg(0)->Arg(175)->Unit(benchmark::kMicrosecond);

void BM_SpawnChild(benchmark::State& state) {
  const std::vector<char> memory = resident(state);
  const postern::provider::ChildSteps steps;
  int forkError = 0, execError = 0;
  for (auto _ : state) {
    const pid_t pid = postern::provider::SpawnChild(kProgram, kArguments, kEnvironment, steps, forkError, execError);
    if (pid < 0) state.SkipWithError("SpawnChild failed");
    waitpid(pid, nullptr, 0);
  }
}
BENCHMARK(BM_SpawnChild)->Arg(0)->Arg(175)->Unit(benchmark::kMicrosecond);

}  // namespace
