// Collects the runs and prints one table: each case and size with the
// plug-in's time, its floor's, their ratio (the median of the repetitions'), the cost per item and how the
// cost grows with n. Markdown, so that it can go into the README as it is.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace bvbench {

class TableReporter : public benchmark::BenchmarkReporter {
 public:
  bool ReportContext(const Context& context) override;
  void ReportRuns(const std::vector<Run>& runs) override;
  void Finalize() override;

  void Print(std::ostream& out) const;
  // No benchmark failed, and every floor wrote what the plug-in wrote.
  bool ok() const;

 private:
  struct Figure {
    double ns = 0;       // plug-in, per operation
    double floorNs = 0;  // floor, per operation
    double ratio = 0;
    double calls = 0, floorCalls = 0;
    double writes = 0, floorWrites = 0;
    double allocs = 0, floorAllocs = 0;
  };
  using Key = std::pair<std::string, int64_t>;  // case id, n

  std::map<Key, Figure> figures_;
  std::vector<std::string> errors_;
  std::string machine_;
  int64_t repetitions_ = 1;
  size_t runs_ = 0;
};

}  // namespace bvbench
