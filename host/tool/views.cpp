#include "views.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <vector>

#include "description.h"
#include "doc_time.h"
#include "document.h"
#include "object.h"
#include "printable.h"
#include "tag.h"
#include "track.h"

namespace bvtool {

using bvhost::Description;
using bvhost::Document;
using bvhost::Object;
using bvhost::Tag;
using bvhost::Track;

std::string VisibilityWord(int32_t mode) {
  switch (mode) {
    case BV_VISIBILITY_ON:
      return "on";
    case BV_VISIBILITY_OFF:
      return "off";
    case BV_VISIBILITY_DEFAULT:
      return "default";
    default:
      return "mode " + std::to_string(mode);
  }
}

std::string FormatNumber(double v) {
  if (v == 0.0) return "0";  // also -0
  if (std::floor(v) == v && std::fabs(v) < 1e15) return std::to_string(static_cast<long long>(v));
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.15g", v);
  return buf;
}

std::string FormatTime(const BvTime& t) {
  if (t.num == 0.0) return "0 s";
  if (t.den == 1.0) return FormatNumber(t.num) + " s";
  return FormatNumber(t.num) + "/" + FormatNumber(t.den) + " s";
}

namespace {

std::string Pad(std::string s, size_t width) {
  if (s.size() < width) s.append(width - s.size(), ' ');
  return s;
}

std::string Quoted(const std::string& s) { return "\"" + s + "\""; }

std::string ParameterName(int32_t id) {
  if (id == BV_ID_BASEOBJECT_VISIBILITY_EDITOR) return "Editor Visibility";
  if (id == BV_ID_BASEOBJECT_VISIBILITY_RENDER) return "Render Visibility";
  return "Parameter";
}

std::string ShortTrackName(int32_t id) {
  if (id == BV_ID_BASEOBJECT_VISIBILITY_EDITOR) return "editor";
  if (id == BV_ID_BASEOBJECT_VISIBILITY_RENDER) return "render";
  return std::to_string(id);
}

}  // namespace

// ---- history -----------------------------------------------------------------

void History::Record(const Document& doc) {
  const int32_t frame = doc.currentFrame();
  for (const Object* op : doc.objects())
    byObject_[op->handleId()][frame] = Seen{op->editorVisibility(), op->renderVisibility()};
}

const std::map<int32_t, Seen>* History::Of(uint64_t objectId) const {
  const auto it = byObject_.find(objectId);
  return it == byObject_.end() ? nullptr : &it->second;
}

std::optional<std::pair<int32_t, int32_t>> History::Range(const Document& doc) const {
  std::optional<std::pair<int32_t, int32_t>> range;
  for (const Object* op : doc.objects()) {
    const auto* seen = Of(op->handleId());
    if (!seen || seen->empty()) continue;
    const int32_t first = seen->begin()->first;
    const int32_t last = seen->rbegin()->first;
    if (!range) range = std::make_pair(first, last);
    range->first = std::min(range->first, first);
    range->second = std::max(range->second, last);
  }
  return range;
}

// ---- objects -------------------------------------------------------------------

void ShowObjects(std::ostream& out, const Document& doc) {
  out << "frame " << doc.currentFrame() << " at " << doc.fps() << " fps (time " << FormatTime(doc.time()) << ")\n";
  const auto objects = doc.objects();
  if (objects.empty()) {
    out << "  (no objects)\n";
    return;
  }
  struct Row {
    std::string name, tags, tracks;
    const Object* op;
  };
  std::vector<Row> rows;
  size_t nameWidth = 6, tagsWidth = 4;
  for (const Object* op : objects) {
    Row row{bvhost::Printable(op->name()), "", "", op};
    for (const Tag* tag : op->tags()) row.tags += (row.tags.empty() ? "" : ", ") + tag->tagType().name;
    for (const Track* track : op->tracks())
      row.tracks += (row.tracks.empty() ? "" : ", ") + ShortTrackName(track->parameter());
    if (row.tags.empty()) row.tags = "-";
    if (row.tracks.empty()) row.tracks = "-";
    nameWidth = std::max(nameWidth, row.name.size());
    tagsWidth = std::max(tagsWidth, row.tags.size());
    rows.push_back(std::move(row));
  }
  nameWidth += 2;
  tagsWidth += 2;
  out << "  " << Pad("object", nameWidth) << Pad("editor", 10) << Pad("render", 10) << Pad("tags", tagsWidth)
      << "tracks\n";
  for (const Row& row : rows)
    out << "  " << Pad(row.name, nameWidth) << Pad(VisibilityWord(row.op->editorVisibility()), 10)
        << Pad(VisibilityWord(row.op->renderVisibility()), 10) << Pad(row.tags, tagsWidth) << row.tracks << "\n";
}

// ---- attribute manager -------------------------------------------------------------

namespace {

constexpr size_t kValueColumn = 32;
constexpr size_t kSymbolColumn = 60;

class AttributeView {
 public:
  AttributeView(std::ostream& out, const Tag& tag, const Description& desc) : out_(out), tag_(tag), desc_(desc) {
    const auto& elements = desc.elements();
    children_.resize(elements.size());
    for (size_t i = 0; i < elements.size(); ++i) {
      const int parent = elements[i]->info.parent;
      if (parent >= 0 && static_cast<size_t>(parent) < elements.size() && static_cast<size_t>(parent) != i)
        children_[static_cast<size_t>(parent)].push_back(i);
      else
        roots_.push_back(i);
    }
  }

  void Draw() {
    for (size_t i : roots_) Element(i, 1);
  }

 private:
  void Row(size_t depth, const std::string& left, const std::string& value, const std::string& symbol) {
    std::string line(2 * depth, ' ');
    line += left;
    if (!value.empty()) {
      line += ' ';
      const size_t dots = line.size() + 3 <= kValueColumn ? kValueColumn - line.size() - 1 : 2;
      line += std::string(dots, '.') + ' ' + value;
    }
    if (!symbol.empty()) line = Pad(line + "  ", kSymbolColumn) + symbol;
    out_ << line << "\n";
  }

  std::string LinkedNames(const bvhost::InExcludeList* list) const {
    if (!list) return "(not set)";
    if (list->count() == 0) return "(empty)";
    std::string names;
    for (int32_t i = 0; i < list->count(); ++i) {
      const Object* op = list->Resolve(i, tag_.document());
      names += (i ? ", " : "") + (op ? bvhost::Printable(op->name()) : std::string("(deleted)"));
    }
    return names;
  }

  void DropDown(size_t depth, const std::string& label, const Description::Element& e) {
    const std::map<int32_t, std::string> entries = desc_.Cycle(e.info.id);
    const int32_t selected = tag_.data().GetInt32(e.info.id, 0);
    const auto it = entries.find(selected);
    const std::string value = it != entries.end() ? Quoted(it->second) : "(no entry " + std::to_string(selected) + ")";
    Row(depth, label, value, e.info.symbol);
    for (const auto& entry : entries) {
      const std::string mark = entry.first == selected ? "> " : "  ";
      out_ << std::string(kValueColumn, ' ') << mark << entry.first << "  " << Quoted(entry.second) << "\n";
    }
  }

  void Element(size_t index, size_t depth) {
    const Description::Element& e = *desc_.elements()[index];
    const bvhost::DescElement& info = e.info;
    const std::string label = e.bc.GetString(BV_DESC_NAME).value_or(info.symbol);
    const bvhost::Container& data = tag_.data();
    if (info.kind == "GROUP") {
      out_ << std::string(2 * depth, ' ') << label << "\n";
      for (size_t child : children_[index]) Element(child, depth + 1);
      return;
    }
    if (info.kind == "BOOL") {
      Row(depth, label, data.GetInt32(info.id, 0) ? "[x]" : "[ ]", info.symbol);
    } else if (info.kind == "LONG" && e.bc.GetContainer(BV_DESC_CYCLE)) {
      DropDown(depth, label, e);
    } else if (info.kind == "LONG") {
      Row(depth, label, std::to_string(data.GetInt32(info.id, 0)), info.symbol);
    } else if (info.kind == "REAL") {
      Row(depth, label, FormatNumber(data.GetReal(info.id, 0.0)), info.symbol);
    } else if (info.kind == "STRING") {
      // A host names a new tag after its type until the user renames it.
      const std::string text = data.GetString(info.id).value_or(info.id == 900 ? tag_.tagType().name : "");
      Row(depth, label, Quoted(text), info.symbol);
    } else if (info.kind == "BUTTON") {
      Row(depth, "[ " + label + " ]", "", info.symbol);
    } else if (info.kind == "IN_EXCLUDE") {
      Row(depth, label, LinkedNames(data.GetInExclude(info.id)), info.symbol);
    } else if (info.kind == "SEPARATOR") {
      Row(depth, "----", "", "");
    } else {
      Row(depth, label, "(" + info.kind + ")", info.symbol);
    }
    for (size_t child : children_[index]) Element(child, depth + 1);
  }

  std::ostream& out_;
  const Tag& tag_;
  const Description& desc_;
  std::vector<std::vector<size_t>> children_;
  std::vector<size_t> roots_;
};

}  // namespace

void ShowAttributes(std::ostream& out, const Tag& tag, const Description* desc) {
  if (!desc) {
    out << "  (the tag gave no description: the attribute manager shows nothing)\n";
    return;
  }
  AttributeView(out, tag, *desc).Draw();
}

// ---- tracks -------------------------------------------------------------------------

void ShowTracks(std::ostream& out, const Object& op, int32_t fps) {
  out << "tracks of " << bvhost::Printable(op.name()) << "\n";
  const auto tracks = op.tracks();
  if (tracks.empty()) {
    out << "  (no tracks)\n";
    return;
  }
  for (const Track* track : tracks) {
    const bvhost::Curve* curve = track->curve();
    out << "  " << ParameterName(track->parameter()) << " (" << track->parameter() << "): ";
    if (!curve) {
      out << "no curve\n";
      continue;
    }
    out << curve->keyCount() << (curve->keyCount() == 1 ? " key" : " keys") << "\n";
    for (const bvhost::Key* key : curve->keys()) {
      const std::string frame = "frame " + std::to_string(bvhost::FrameOf(key->time(), fps));
      const std::string value = key->value().type == BV_DA_NIL
                                    ? "(no value)"
                                    : VisibilityWord(bvhost::Int32Of(key->value()));
      out << "    " << Pad(frame, 14) << Pad(FormatTime(key->time()), 12) << value << "\n";
    }
  }
}

// ---- timeline ---------------------------------------------------------------------------

namespace {

struct Strip {
  std::string label;
  const Object* op;
  bool render;  // the render row of an object whose two visibilities differ
};

int32_t ModeOf(const Seen& s, bool render) { return render ? s.render : s.editor; }

char StateChar(const std::map<int32_t, Seen>* seen, int32_t frame, bool render) {
  if (!seen) return ' ';
  const auto it = seen->find(frame);
  if (it == seen->end()) return ' ';
  switch (ModeOf(it->second, render)) {
    case BV_VISIBILITY_ON:
      return '#';
    case BV_VISIBILITY_OFF:
      return '.';
    case BV_VISIBILITY_DEFAULT:
      return '-';
    default:
      return '?';
  }
}

std::vector<Strip> Strips(const Document& doc, const History& history, int32_t from, int32_t to) {
  std::vector<Strip> strips;
  for (const Object* op : doc.objects()) {
    bool differ = false;
    if (const auto* seen = history.Of(op->handleId()))
      for (auto it = seen->lower_bound(from); it != seen->end() && it->first <= to; ++it)
        differ = differ || it->second.editor != it->second.render;
    // The picture escapes its own text; the terminal gets no control character.
    const std::string name = bvhost::Printable(op->name());
    if (differ) {
      strips.push_back({name + " editor", op, false});
      strips.push_back({name + " render", op, true});
    } else {
      strips.push_back({name, op, false});
    }
  }
  return strips;
}

// Frames between ruler labels: wide enough for the widest label.
int32_t LabelStep(int32_t from, int32_t to) {
  const size_t width = std::max(std::to_string(from).size(), std::to_string(to).size()) + 1;
  int32_t step = 5;  // then 10, 20, 50, 100, ...
  while (static_cast<size_t>(step) < width) step = std::to_string(step)[0] == '2' ? step / 2 * 5 : step * 2;
  return step;
}

bool Labelled(int32_t frame, int32_t step) { return frame % step == 0; }

constexpr int64_t kLineWidth = 79;
constexpr int64_t kMinBlock = 20;

}  // namespace

void ShowTimeline(std::ostream& out, const Document& doc, const History& history, int32_t from, int32_t to) {
  out << "timeline " << from << ".." << to << " at " << doc.fps() << " fps\n";
  const std::vector<Strip> strips = Strips(doc, history, from, to);
  if (strips.empty()) {
    out << "  (no objects)\n";
    return;
  }
  size_t labelWidth = 0;
  for (const Strip& s : strips) labelWidth = std::max(labelWidth, s.label.size());
  labelWidth += 4;
  const int32_t step = LabelStep(from, to);
  const int32_t now = doc.currentFrame();
  // Blocks of equal width that fit a terminal of kLineWidth columns.
  const int64_t frames = static_cast<int64_t>(to) - from + 1;
  const int64_t room = std::max<int64_t>(kMinBlock, kLineWidth - static_cast<int64_t>(labelWidth));
  const int64_t blocks = (frames + room - 1) / room;
  const int64_t block = (frames + blocks - 1) / blocks;
  auto trimmed = [](std::string text) {
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
  };
  for (int64_t start = from; start <= to; start += block) {
    const int32_t first = static_cast<int32_t>(start);
    const int32_t last = static_cast<int32_t>(std::min<int64_t>(to, start + block - 1));
    if (start != from) out << "\n";
    std::string numbers(labelWidth, ' ');
    std::string ticks(labelWidth, ' ');
    for (int32_t f = first;; ++f) {
      const size_t column = labelWidth + static_cast<size_t>(f - first);
      const bool labelled = Labelled(f, step);
      // The block's first frame is always named; a label needs a blank before it.
      if ((labelled || f == first) && (numbers.size() < column || numbers.size() == labelWidth))
        numbers = Pad(numbers, column) + std::to_string(f);
      ticks += f == now ? 'v' : (labelled ? '|' : ' ');
      if (f == last) break;
    }
    out << trimmed(numbers) << "\n" << trimmed(ticks) << "\n";
    for (const Strip& s : strips) {
      std::string line = "  " + Pad(s.label, labelWidth - 2);
      const auto* seen = history.Of(s.op->handleId());
      for (int32_t f = first;; ++f) {
        line += StateChar(seen, f, s.render);
        if (f == last) break;
      }
      out << trimmed(line) << "\n";
    }
  }
  out << "  # on   . off   - default   blank: not evaluated   v: current frame\n";
}

// ---- SVG ---------------------------------------------------------------------------------

namespace {

std::string Xml(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

const char* Fill(int32_t mode) {
  switch (mode) {
    case BV_VISIBILITY_ON:
      return "#2e9b4f";
    case BV_VISIBILITY_OFF:
      return "#d4d4d4";
    case BV_VISIBILITY_DEFAULT:
      return "#8fa9c4";
    default:
      return "#d9534f";
  }
}

}  // namespace

std::string TimelineSvg(const Document& doc, const History& history, int32_t from, int32_t to) {
  const std::vector<Strip> strips = Strips(doc, history, from, to);
  constexpr int cell = 10, rowHeight = 18, rowGap = 6, top = 48, left = 12;
  size_t longest = 8;
  for (const Strip& s : strips) longest = std::max(longest, s.label.size());
  const int labelWidth = static_cast<int>(longest) * 8 + 16;
  const int64_t frames = static_cast<int64_t>(to) - from + 1;
  constexpr int64_t legendWidth = 460;
  const int64_t width = std::max<int64_t>(left + labelWidth + frames * cell + 24, legendWidth);
  const int64_t rowsBottom = top + static_cast<int64_t>(strips.size()) * (rowHeight + rowGap);
  const int64_t height = rowsBottom + 40;
  auto x = [&](int64_t frame) { return left + labelWidth + (frame - from) * cell; };

  std::ostringstream svg;
  svg << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << width << "\" height=\"" << height
      << "\" viewBox=\"0 0 " << width << " " << height << "\" font-family=\"monospace\" font-size=\"12\">\n";
  svg << "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
  svg << "<text x=\"" << left << "\" y=\"18\" font-size=\"14\">Visibility, frames " << from << ".." << to << " at "
      << doc.fps() << " fps</text>\n";
  const int32_t step = LabelStep(from, to);
  for (int64_t f = from; f <= to; ++f) {
    if (!Labelled(static_cast<int32_t>(f), step)) continue;
    const int64_t mid = x(f) + cell / 2;
    svg << "<line x1=\"" << mid << "\" y1=\"" << top - 8 << "\" x2=\"" << mid << "\" y2=\"" << rowsBottom
        << "\" stroke=\"#bbbbbb\"/>\n";
    svg << "<text x=\"" << mid << "\" y=\"" << top - 12 << "\" text-anchor=\"middle\">" << f << "</text>\n";
  }
  for (size_t r = 0; r < strips.size(); ++r) {
    const Strip& s = strips[r];
    const int64_t y = top + static_cast<int64_t>(r) * (rowHeight + rowGap);
    svg << "<text x=\"" << left << "\" y=\"" << y + 13 << "\">" << Xml(s.label) << "</text>\n";
    svg << "<rect x=\"" << x(from) << "\" y=\"" << y << "\" width=\"" << frames * cell << "\" height=\"" << rowHeight
        << "\" fill=\"none\" stroke=\"#cccccc\"/>\n";
    const auto* seen = history.Of(s.op->handleId());
    if (!seen) continue;
    // One rectangle per run of equal, evaluated frames.
    auto it = seen->lower_bound(from);
    while (it != seen->end() && it->first <= to) {
      const int32_t mode = ModeOf(it->second, s.render);
      const int32_t runStart = it->first;
      int32_t runEnd = runStart;
      auto next = std::next(it);
      while (next != seen->end() && next->first <= to && next->first == runEnd + 1 && ModeOf(next->second, s.render) == mode) {
        runEnd = next->first;
        ++next;
      }
      svg << "<rect x=\"" << x(runStart) << "\" y=\"" << y << "\" width=\""
          << (static_cast<int64_t>(runEnd) - runStart + 1) * cell << "\" height=\"" << rowHeight << "\" fill=\""
          << Fill(mode) << "\"><title>" << Xml(s.label) << ": frames " << runStart << ".." << runEnd << " "
          << VisibilityWord(mode) << "</title></rect>\n";
      it = next;
    }
  }
  const int32_t now = doc.currentFrame();
  if (now >= from && now <= to)
    svg << "<line x1=\"" << x(now) + cell / 2 << "\" y1=\"" << top - 8 << "\" x2=\"" << x(now) + cell / 2 << "\" y2=\""
        << rowsBottom << "\" stroke=\"#d9534f\" stroke-width=\"2\"><title>current frame " << now
        << "</title></line>\n";
  int64_t lx = left;
  const int64_t ly = rowsBottom + 14;
  for (int32_t mode : {BV_VISIBILITY_ON, BV_VISIBILITY_OFF, BV_VISIBILITY_DEFAULT}) {
    svg << "<rect x=\"" << lx << "\" y=\"" << ly << "\" width=\"" << cell << "\" height=\"" << cell << "\" fill=\""
        << Fill(mode) << "\"/>\n";
    svg << "<text x=\"" << lx + cell + 4 << "\" y=\"" << ly + 9 << "\">" << VisibilityWord(mode) << "</text>\n";
    lx += 90;
  }
  svg << "<text x=\"" << lx << "\" y=\"" << ly + 9 << "\">blank: not evaluated</text>\n";
  svg << "</svg>\n";
  return svg.str();
}

}  // namespace bvtool
