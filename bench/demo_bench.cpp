// The whole demo process against the same computations written as a plain
// printf program (bench/plain_demo.c, built with the same compiler and
// flags). Each iteration spawns the program with standard output on
// /dev/null and waits for it; the wall time is measured.
//
// Row (bench/goals.tsv): demo_process.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

// Runs the program to its end; false when it could not run or failed.
bool run_quietly(const char* path) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  char* argv[] = {const_cast<char*>(path), nullptr};
  pid_t pid;
  const int spawned = posix_spawn(&pid, path, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return false;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void run_benchmark(benchmark::State& state, const char* path) {
  for (auto _ : state) {
    if (!run_quietly(path)) {
      state.SkipWithError("the program did not run to a clean exit");
      break;
    }
  }
}

void BM_demo_ours(benchmark::State& state) { run_benchmark(state, CORVANE_HELLO); }
void BM_demo_anchor(benchmark::State& state) { run_benchmark(state, CORVANE_PLAIN_DEMO); }

}  // namespace

BENCHMARK(BM_demo_ours)->Name("ours/demo_process")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_demo_anchor)->Name("anchor/demo_process")->UseRealTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
