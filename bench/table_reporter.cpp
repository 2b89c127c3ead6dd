#include "table_reporter.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <iomanip>
#include <sstream>

#include "cases.h"

namespace bvbench {

namespace {

std::string Time(double ns) {
  char buf[32];
  if (ns < 1e3)
    std::snprintf(buf, sizeof buf, "%.3g ns", ns);
  else if (ns < 1e6)
    std::snprintf(buf, sizeof buf, "%.3g µs", ns / 1e3);
  else if (ns < 1e9)
    std::snprintf(buf, sizeof buf, "%.3g ms", ns / 1e6);
  else
    std::snprintf(buf, sizeof buf, "%.3g s", ns / 1e9);
  return buf;
}

std::string Fixed(double v, int digits) {
  std::ostringstream s;
  s << std::fixed << std::setprecision(digits) << v;
  return s.str();
}

std::string Count(double v) {
  if (v == std::floor(v)) return Fixed(v, 0);
  return Fixed(v, 1);
}

double CounterOf(const benchmark::BenchmarkReporter::Run& run, const char* name) {
  const auto it = run.counters.find(name);
  return it == run.counters.end() ? 0.0 : it->second.value;
}

}  // namespace

bool TableReporter::ReportContext(const Context& context) {
  std::ostringstream s;
  s << context.cpu_info.num_cpus << " CPUs";
  if (context.cpu_info.cycles_per_second > 0) s << " at " << Fixed(context.cpu_info.cycles_per_second / 1e6, 0) << " MHz";
  machine_ = s.str();
  return true;
}

void TableReporter::ReportRuns(const std::vector<Run>& runs) {
  for (const Run& run : runs) {
    ++runs_;
    if (run.error_occurred) {
      errors_.push_back(run.benchmark_name() + ": " + run.error_message);
      continue;
    }
    // The median of the repetitions, or the one run when there is no other.
    if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
    if (run.run_type == Run::RT_Iteration && run.repetitions > 1) continue;
    repetitions_ = run.repetitions;

    const std::string& id = run.run_name.function_name;
    const int64_t n = run.run_name.args.empty() ? 1 : std::stoll(run.run_name.args);
    const double batch = CounterOf(run, "batch");
    Figure& f = figures_[{id, n}];
    f.ns = run.GetAdjustedRealTime() / (batch > 0 ? batch : 1);
    f.floorNs = CounterOf(run, "floor_ns");
    f.ratio = CounterOf(run, "ratio");
    f.calls = CounterOf(run, "calls");
    f.floorCalls = CounterOf(run, "floor_calls");
    f.writes = CounterOf(run, "writes");
    f.floorWrites = CounterOf(run, "floor_writes");
    f.allocs = CounterOf(run, "allocs");
    f.floorAllocs = CounterOf(run, "floor_allocs");
  }
  if (isatty(STDERR_FILENO)) std::fprintf(stderr, "\r%zu runs", runs_);
}

void TableReporter::Finalize() {
  if (isatty(STDERR_FILENO)) std::fprintf(stderr, "\r");
}

void TableReporter::Print(std::ostream& out) const {
  out << "| case | n | plug-in | floor | ratio | per item | growth | host calls | allocations |\n"
      << "|---|--:|--:|--:|--:|--:|--:|--:|--:|\n";
  std::vector<std::string> mismatches;
  for (const CaseInfo& c : Cases()) {
    const Figure* previous = nullptr;
    int64_t previousN = 0;
    for (const auto& entry : figures_) {
      if (entry.first.first != c.id) continue;
      const int64_t n = entry.first.second;
      const Figure& f = entry.second;
      std::string growth;
      if (previous && previousN > 0 && previous->ns > 0)
        growth = Fixed(std::log(f.ns / previous->ns) / std::log(static_cast<double>(n) / static_cast<double>(previousN)), 2);
      std::string label;
      if (!previous) label = c.label + " (" + (c.n.empty() ? "" : "n: " + c.n + "; ") + "item: " + c.item + ")";
      const double perItem = c.perN && n > 0 ? f.ns / static_cast<double>(n) : f.ns;
      out << "| " << label << " | " << n << " | " << Time(f.ns) << " | " << Time(f.floorNs) << " | " << Fixed(f.ratio, 2)
          << " | " << Time(perItem) << " | " << growth << " | " << Count(f.calls) << " / "
          << Count(f.floorCalls) << " | " << Count(f.allocs) << " / " << Count(f.floorAllocs) << " |\n";
      if (f.writes != f.floorWrites)
        mismatches.push_back(c.id + "/" + std::to_string(n) + ": the plug-in wrote " + Count(f.writes) +
                             " parameters, the floor " + Count(f.floorWrites));
      previous = &f;
      previousN = n;
    }
  }
  out << "\n" << machine_ << "; median of " << repetitions_
      << " repetitions. ratio = plug-in / floor, timed in turns; per item = plug-in time per item; growth = k in "
         "time ~ n^k from the row above; host calls and allocator requests of one operation, plug-in / floor.\n";
  for (const std::string& m : mismatches) out << "MISMATCH " << m << "\n";
  for (const std::string& e : errors_) out << "ERROR " << e << "\n";
}

bool TableReporter::ok() const {
  if (!errors_.empty()) return false;
  for (const auto& entry : figures_)
    if (entry.second.writes != entry.second.floorWrites) return false;
  return true;
}

}  // namespace bvbench
