// blinkvane_bench: the plug-in's costs, each beside its floor, as one table.
//
//   blinkvane_bench [--plugin=PATH] [--smoke] [Google Benchmark options]
//   valgrind --tool=callgrind --collect-atstart=no blinkvane_bench --instructions
//
// --smoke runs the smallest sizes once, quickly: to see that every case runs.
// --instructions times nothing: it runs each case's operations for callgrind
// to count (scripts/bench --instructions).
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "bench_env.h"
#include "cases.h"
#include "table_reporter.h"

namespace {
bool StartsWith(const char* arg, const char* prefix) { return std::strncmp(arg, prefix, std::strlen(prefix)) == 0; }
}  // namespace

int main(int argc, char** argv) {
  std::string plugin = BV_BENCH_PLUGIN;
  bool smoke = false;
  bool instructions = false;
  bool repetitions = false, minTime = false, interleaving = false;
  std::vector<std::string> args{argv[0]};
  for (int i = 1; i < argc; ++i) {
    if (StartsWith(argv[i], "--plugin=")) {
      plugin = argv[i] + std::strlen("--plugin=");
      continue;
    }
    if (std::strcmp(argv[i], "--smoke") == 0) {
      smoke = true;
      continue;
    }
    if (std::strcmp(argv[i], "--instructions") == 0) {
      instructions = true;
      continue;
    }
    repetitions = repetitions || StartsWith(argv[i], "--benchmark_repetitions");
    minTime = minTime || StartsWith(argv[i], "--benchmark_min_time");
    interleaving = interleaving || StartsWith(argv[i], "--benchmark_enable_random_interleaving");
    args.push_back(argv[i]);
  }
  // Medians of interleaved repetitions: a busy machine shifts the plug-in's
  // figure and its floor's alike.
  if (!repetitions) args.push_back(smoke ? "--benchmark_repetitions=1" : "--benchmark_repetitions=7");
  if (!minTime) args.push_back(smoke ? "--benchmark_min_time=0.001" : "--benchmark_min_time=0.05");
  if (!interleaving && !smoke) args.push_back("--benchmark_enable_random_interleaving=true");

  std::vector<char*> argvOut;
  for (std::string& a : args) argvOut.push_back(a.data());
  int argcOut = static_cast<int>(argvOut.size());
  benchmark::Initialize(&argcOut, argvOut.data());
  if (benchmark::ReportUnrecognizedArguments(argcOut, argvOut.data())) return 2;

  // Freed memory stays with the process, and is merged as it is freed: an
  // operation that builds millions of host objects then costs the same
  // whichever side freed its memory before, instead of page faults, or the
  // merging of the other side's freed blocks, for one of them.
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  mallopt(M_MMAP_THRESHOLD, 1 << 30);
  mallopt(M_MXFAST, 0);

  std::string error;
  if (!bvbench::Env::Boot(plugin, &error)) {
    std::cerr << plugin << ": " << error << "\n";
    return 1;
  }
  bool ok = true;
  if (instructions) {
    // The cases' labels, for the table made from the counts.
    for (const bvbench::CaseInfo& c : bvbench::Cases())
      std::cout << c.id << "\t" << c.label << " (" << (c.n.empty() ? "" : "n: " + c.n + "; ") << "per operation)\n";
    ok = bvbench::CountInstructions(smoke);
  } else {
    bvbench::RegisterCases(smoke);
    bvbench::TableReporter table;
    benchmark::RunSpecifiedBenchmarks(&table);
    table.Print(std::cout);
    ok = table.ok();
  }

  bvbench::CloseCachedDocuments();
  const bvhost::LeakReport leaks = bvbench::Env::Shutdown();
  benchmark::Shutdown();
  if (!leaks.clean()) {
    std::cerr << "left behind in the host: " << leaks.ToString() << "\n";
    return 1;
  }
  return ok ? 0 : 1;
}
