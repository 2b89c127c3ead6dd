/*
 * Turns named fields into CSV or JSON text on a stream, a row at a time. The RowWriter constructor
 * writes the opening (the header line, or the object up to the "rows" bracket), Row adds one
 * record, and End closes the JSON with any summary fields. CSV goes through Csv for quoting and
 * JSON through Json. In the text format the writer prints nothing, so callers show that
 * themselves.
 */
#include "tool/rows.h"

#include <cstdio>
#include <exception>

namespace bvtool {

namespace {

// Quotes only where a reader needs it: a comma, a quote, a line break, or a space at either end.
// Inner quotes are doubled, so say "hi" becomes "say ""hi""".
std::string Csv(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos &&
      (text.empty() || (text.front() != ' ' && text.back() != ' ')))
    return text;
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

std::string Json(const Field& field) {
  if (field.kind != Field::Kind::kText) return field.text;  // an array is made as JSON
  std::string out = "\"";
  for (char c : field.text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(c));
      out += buf;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

void Members(std::ostream& out, const std::vector<std::pair<std::string, Field>>& fields) {
  for (const auto& f : fields) out << Json(Field::Text(f.first)) << ": " << Json(f.second) << ", ";
}

}  // namespace

Field Field::Array(const std::vector<Field>& items) {
  std::string text = "[";
  for (size_t i = 0; i < items.size(); ++i) text += (i ? ", " : "") + Json(items[i]);
  return {Kind::kArray, text + "]"};
}

std::optional<Format> ParseFormat(const std::string& word) {
  if (word == "text") return Format::kText;
  if (word == "csv") return Format::kCsv;
  if (word == "json") return Format::kJson;
  return std::nullopt;
}

RowWriter::RowWriter(std::ostream& out, Format format, std::vector<std::string> columns,
                     std::vector<std::pair<std::string, Field>> about)
    : out_(out), format_(format), columns_(std::move(columns)), exceptions_(std::uncaught_exceptions()) {
  if (format_ == Format::kCsv) {
    for (size_t i = 0; i < columns_.size(); ++i) out_ << (i ? "," : "") << columns_[i];
    out_ << "\n";
  } else if (format_ == Format::kJson) {
    out_ << "{";
    Members(out_, about);
    out_ << "\"rows\": [";
  }
}

// The count is compared with the one at construction, not with zero, so a writer made while
// another exception unwinds can still end its output.
RowWriter::~RowWriter() {
  // Output cut short by a failure stays unfinished: no reader takes it whole.
  if (!ended_ && std::uncaught_exceptions() == exceptions_) End();
}

void RowWriter::Row(const std::vector<Field>& fields) {
  if (format_ == Format::kCsv) {
    for (size_t i = 0; i < fields.size(); ++i) out_ << (i ? "," : "") << Csv(fields[i].text);
    out_ << "\n";
  } else if (format_ == Format::kJson) {
    out_ << (any_ ? ",\n  {" : "\n  {");
    // JSON needs a column name for each value, so fields beyond the columns are dropped here.
    for (size_t i = 0; i < fields.size() && i < columns_.size(); ++i)
      out_ << (i ? ", " : "") << Json(Field::Text(columns_[i])) << ": " << Json(fields[i]);
    out_ << "}";
  }
  any_ = true;
}

void RowWriter::End(const std::vector<std::pair<std::string, Field>>& summary) {
  if (ended_) return;
  ended_ = true;
  if (format_ != Format::kJson) return;
  out_ << (any_ ? "\n]" : "]");
  for (const auto& f : summary) out_ << ", " << Json(Field::Text(f.first)) << ": " << Json(f.second);
  out_ << "}\n";
}

}  // namespace bvtool
