// Collects the runs and prints the tables: each case and size with the
// plug-in's time and its floor's (each the median of the repetitions), the
// ratio of those medians with the spread of the repetitions' own ratios, the
// cost per item and how the cost grows with n; then the tag beside its
// converted keys. Markdown, so that it can go into docs/performance.md as it is.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace bvbench {

struct CaseInfo;

class TableReporter : public benchmark::BenchmarkReporter {
 public:
  bool ReportContext(const Context& context) override;
  void ReportRuns(const std::vector<Run>& runs) override;
  void Finalize() override;

  void Print(std::ostream& out) const;
  // No benchmark failed, and every floor wrote what the plug-in wrote.
  bool ok() const;

 private:
  struct Repetition {
    double ns = 0;       // plug-in, per operation
    double floorNs = 0;  // floor, per operation
  };
  struct Figure {
    std::vector<Repetition> repetitions;
    double calls = 0, floorCalls = 0;
    double writes = 0, floorWrites = 0;
    double allocs = 0, floorAllocs = 0;
    // Every repetition timed one operation once on each side.
    bool singleRuns = true;

    double ns() const;
    double floorNs() const;
    double ratio() const { return floorNs() > 0 ? ns() / floorNs() : 0; }
    // The least and the greatest of the repetitions' own ratios.
    std::pair<double, double> spread() const;
  };
  using Key = std::pair<std::string, int64_t>;  // case id, n

  void PrintCase(std::ostream& out, const CaseInfo& c, std::vector<std::string>* mismatches) const;

  std::map<Key, Figure> figures_;
  std::vector<std::string> errors_;
  std::string machine_;
  int64_t repetitions_ = 1;
  size_t runs_ = 0;
};

}  // namespace bvbench
