// Output a program reads: rows of named fields as CSV (a header line, then
// one line a row) or JSON (an object whose "rows" is an array of objects),
// written as they come, so that a long range needs no memory for its rows.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace bvtool {

enum class Format { kText, kCsv, kJson };

// "text", "csv" or "json"; nothing for any other word.
std::optional<Format> ParseFormat(const std::string& word);

// One field's value: a number, a truth, text (a name as the tool shows it,
// or a visibility word), or an array of fields.
struct Field {
  enum class Kind { kNumber, kTruth, kText, kArray };
  Kind kind;
  std::string text;
  static Field Number(int64_t n) { return {Kind::kNumber, std::to_string(n)}; }
  static Field Truth(bool b) { return {Kind::kTruth, b ? "true" : "false"}; }
  static Field Text(std::string s) { return {Kind::kText, std::move(s)}; }
  // A JSON array of the fields (JSON only).
  static Field Array(const std::vector<Field>& items);
};

class RowWriter {
 public:
  // `about`: what the rows are (JSON only: fields before "rows").
  RowWriter(std::ostream& out, Format format, std::vector<std::string> columns,
            std::vector<std::pair<std::string, Field>> about = {});
  ~RowWriter();
  RowWriter(const RowWriter&) = delete;
  RowWriter& operator=(const RowWriter&) = delete;

  // As many fields as columns.
  void Row(const std::vector<Field>& fields);
  // Ends the output; `summary`: JSON fields after "rows" (counts known only
  // at the end). Without it, the destructor ends it, unless a failure left.
  void End(const std::vector<std::pair<std::string, Field>>& summary = {});

 private:
  std::ostream& out_;
  Format format_;
  std::vector<std::string> columns_;
  int exceptions_;
  bool any_ = false;
  bool ended_ = false;
};

}  // namespace bvtool
