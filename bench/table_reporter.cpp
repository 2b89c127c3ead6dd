/*
 * Gathers what the benchmark library reports and turns it into Markdown tables. The library calls
 * ReportContext and then ReportRuns, which files each measured repetition under its case id and
 * size in figures_. Medians, spreads and growth are worked out from that map when Print walks the
 * cases, so Print belongs after the runs. Failed runs go to errors_ instead, and ok() judges the
 * same stored data without needing Print to have run.
 */
#include "table_reporter.h"

#include <unistd.h>

#include <algorithm>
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

// Unlike the three significant digits of Time, this keeps a set number of decimals, so 2.5 with
// two digits gives "2.50".
std::string Fixed(double v, int digits) {
  std::ostringstream s;
  s << std::fixed << std::setprecision(digits) << v;
  return s.str();
}

// Whole counts print without decimals, while a fractional one keeps a single digit: 4 gives "4",
// 2.6667 gives "2.7".
std::string Count(double v) {
  if (v == std::floor(v)) return Fixed(v, 0);
  return Fixed(v, 1);
}

// Takes its own copy because nth_element reorders it. With an even count the lower middle is the
// greatest value before mid: {4, 1, 3, 2} has mid 2, upper 3 and lower 2, so 2.5. An empty list
// gives 0.
double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  const size_t mid = v.size() / 2;
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(mid), v.end());
  if (v.size() % 2 == 1) return v[mid];
  const double upper = v[mid];
  return (*std::max_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(mid)) + upper) / 2;
}

// A counter the run doesn't carry reads as 0, so a case without write counts compares 0 with 0 and
// matches.
double CounterOf(const benchmark::BenchmarkReporter::Run& run, const char* name) {
  const auto it = run.counters.find(name);
  return it == run.counters.end() ? 0.0 : it->second.value;
}

}  // namespace

bool TableReporter::ReportContext(const Context& context) {
  std::ostringstream s;
  s << context.cpu_info.num_cpus << " CPUs";
  if (context.cpu_info.cycles_per_second > 0)
    s << " at " << Fixed(context.cpu_info.cycles_per_second / 1e6, 0) << " MHz";
  machine_ = s.str();
  // Returning false here would make the library skip the benchmarks.
  return true;
}

void TableReporter::ReportRuns(const std::vector<Run>& runs) {
  for (const Run& run : runs) {
    ++runs_;
    if (run.error_occurred) {
      errors_.push_back(run.benchmark_name() + ": " + run.error_message);
      continue;
    }
    // Every repetition is kept; the medians are taken when the table is made.
    if (run.run_type != Run::RT_Iteration) continue;
    repetitions_ = std::max(repetitions_, run.repetitions);

    const std::string& id = run.run_name.function_name;
    // The size is the leading number of the argument text; a benchmark without arguments is filed
    // under 1.
    const int64_t n = run.run_name.args.empty() ? 1 : std::stoll(run.run_name.args);
    Figure& f = figures_[{id, n}];
    // Both times stay paired, since spread() divides within one repetition. The counts below are
    // overwritten instead, so those of the last repetition stand.
    f.repetitions.push_back({CounterOf(run, "plugin_ns"), CounterOf(run, "floor_ns")});
    f.calls = CounterOf(run, "calls");
    f.floorCalls = CounterOf(run, "floor_calls");
    f.writes = CounterOf(run, "writes");
    f.floorWrites = CounterOf(run, "floor_writes");
    // One repetition that timed more than one operation clears the flag for good.
    if (static_cast<double>(run.iterations) * CounterOf(run, "batch") > 1) f.singleRuns = false;
    f.allocs = CounterOf(run, "allocs");
    f.floorAllocs = CounterOf(run, "floor_allocs");
  }
  // Progress goes to stderr, and only on a terminal, so the tables on stdout stay unmixed.
  if (isatty(STDERR_FILENO)) std::fprintf(stderr, "\r%zu runs", runs_);
}

void TableReporter::Finalize() {
  if (isatty(STDERR_FILENO)) std::fprintf(stderr, "\r");
}

double TableReporter::Figure::ns() const {
  std::vector<double> v;
  for (const Repetition& r : repetitions) v.push_back(r.ns);
  return Median(v);
}

double TableReporter::Figure::floorNs() const {
  std::vector<double> v;
  for (const Repetition& r : repetitions) v.push_back(r.floorNs);
  return Median(v);
}

// Repetitions (10, 5), (12, 4) and (30, 10) have ratios 2, 3 and 3, so the spread is 2 to 3, while
// ratio() divides the medians, 12 / 5 = 2.4.
std::pair<double, double> TableReporter::Figure::spread() const {
  double lo = 0, hi = 0;
  for (const Repetition& r : repetitions) {
    const double q = r.floorNs > 0 ? r.ns / r.floorNs : 0;
    // The first repetition sets both bounds. It is recognised by address, so the loop must go by
    // reference.
    if (&r == &repetitions.front() || q < lo) lo = q;
    if (&r == &repetitions.front() || q > hi) hi = q;
  }
  return {lo, hi};
}

void TableReporter::PrintCase(std::ostream& out, const CaseInfo& c, std::vector<std::string>* mismatches) const {
  const Figure* previous = nullptr;
  int64_t previousN = 0;
  // The map is ordered by id and then n, so a case's sizes come in rising order and previous is
  // the next smaller one measured.
  for (const auto& entry : figures_) {
    if (entry.first.first != c.id) continue;
    const int64_t n = entry.first.second;
    const Figure& f = entry.second;
    // The exponent k in time ~ n^k: from n = 1000 to 10000, a time rising from 2 µs to 200 µs
    // gives log 100 / log 10 = 2.00. The first row has nothing to compare with and stays blank.
    auto growth = [&](double now, double before) {
      if (!previous || previousN <= 0 || before <= 0) return std::string();
      return Fixed(std::log(now / before) / std::log(static_cast<double>(n) / static_cast<double>(previousN)), 2);
    };
    const auto [lo, hi] = f.spread();
    const std::string spread = f.repetitions.size() > 1 ? Fixed(lo, 2) + "–" + Fixed(hi, 2) : "";
    const double perItem = c.perN && n > 0 ? f.ns() / static_cast<double>(n) : f.ns();
    // A row of single runs says so: its median is of a few operations only.
    const std::string size = std::to_string(n) + (f.singleRuns && f.repetitions.size() > 1 ? " †" : "");
    std::string label;
    if (!previous) label = c.label + " (" + (c.n.empty() ? "" : "n: " + c.n + "; ") + "item: " + c.item + ")";
    // Here the floor fields hold the converted keys' figures. The cells of either branch must keep
    // the order and number of the headers in Print.
    if (c.versusKeys) {
      out << "| " << size << " | " << Time(f.ns()) << " | " << Time(f.floorNs()) << " | " << Fixed(f.ratio(), 2)
          << " | " << spread << " | " << growth(f.ns(), previous ? previous->ns() : 0) << " | "
          << growth(f.floorNs(), previous ? previous->floorNs() : 0) << " | " << Count(f.calls) << " | "
          << Count(f.allocs) << " |\n";
    } else {
      out << "| " << label << " | " << size << " | " << Time(f.ns()) << " | " << Time(f.floorNs()) << " | "
          << Fixed(f.ratio(), 2) << " | " << spread << " | " << Time(perItem) << " | "
          << growth(f.ns(), previous ? previous->ns() : 0) << " | " << Count(f.calls) << " / " << Count(f.floorCalls)
          << " | " << Count(f.allocs) << " / " << Count(f.floorAllocs) << " |\n";
      // Differing writes mean the two sides did different work, which makes their ratio
      // meaningless.
      if (f.writes != f.floorWrites)
        mismatches->push_back(c.id + "/" + std::to_string(n) + ": the plug-in wrote " + Count(f.writes) +
                              " parameters, the floor " + Count(f.floorWrites));
    }
    previous = &f;
    previousN = n;
  }
}

void TableReporter::Print(std::ostream& out) const {
  std::vector<std::string> mismatches;
  out << "| case | n | plug-in | floor | ratio | spread | per item | growth | host calls | allocations |\n"
      << "|---|--:|--:|--:|--:|--:|--:|--:|--:|--:|\n";
  for (const CaseInfo& c : Cases())
    if (!c.versusKeys) PrintCase(out, c, &mismatches);
  // The same condition as the † in PrintCase, so the footnote explains a mark that some figure
  // carries.
  const bool anySingle = std::any_of(figures_.begin(), figures_.end(), [](const auto& entry) {
    return entry.second.singleRuns && entry.second.repetitions.size() > 1;
  });
  out << "\n"
      << machine_ << "; up to " << repetitions_
      << " repetitions (5 for the growing cases at a million frames, 3 at ten million). plug-in, floor: the median "
         "time of one operation; ratio = plug-in median / floor median; spread: the least and the greatest ratio of "
         "one repetition; per item = plug-in time per item; growth = k in time ~ n^k from the row above; host calls "
         "and allocator requests of one operation, plug-in / floor."
      << (anySingle ? " †: single runs, each repetition one operation timed once on each side." : "") << "\n";
  for (const CaseInfo& c : Cases()) {
    // A filtered run may lack this case, and a heading with no rows is avoided.
    const bool measured =
        std::any_of(figures_.begin(), figures_.end(), [&](const auto& entry) { return entry.first.first == c.id; });
    if (!c.versusKeys || !measured) continue;
    out << "\n"
        << c.label << " (n: " << c.n << "; item: " << c.item << ")\n\n"
        << "| n | tag | keys | tag / keys | spread | growth, tag | growth, keys | host calls, tag | allocations, tag "
           "|\n"
        << "|--:|--:|--:|--:|--:|--:|--:|--:|--:|\n";
    PrintCase(out, c, &mismatches);
  }
  for (const std::string& m : mismatches) out << "MISMATCH " << m << "\n";
  for (const std::string& e : errors_) out << "ERROR " << e << "\n";
}

bool TableReporter::ok() const {
  if (!errors_.empty()) return false;
  for (const CaseInfo& c : Cases()) {
    // The tag and its keys are not held to equal write counts, as in PrintCase.
    if (c.versusKeys) continue;
    for (const auto& entry : figures_)
      if (entry.first.first == c.id && entry.second.writes != entry.second.floorWrites) return false;
  }
  return true;
}

}  // namespace bvbench
