/*
 * Turns a document into plain text for a terminal: a table of its objects, the attributes of one
 * tag, the keys of an object's tracks and a timeline of visibility per frame. The first three read
 * the document as it stands, while the timeline reads a History. Note stores what the objects show
 * at the document's current frame, so it has to be called at a frame before that frame can appear
 * as anything but blank. From there Strips asks Runs whether an object's editor and render modes
 * part within the range, and ShowTimeline asks At for each cell.
 */
#include "tool/views.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>
#include <sstream>
#include <vector>

#include "scene/description.h"
#include "base/doc_time.h"
#include "scene/document.h"
#include "scene/object.h"
#include "base/printable.h"
#include "scene/tag.h"
#include "tool/terminal.h"
#include "scene/track.h"

namespace bvtool {

using bvhost::Description;
using bvhost::Document;
using bvhost::Object;
using bvhost::Tag;
using bvhost::Track;

std::string VisibilityWord(int32_t mode) {
  switch (mode) {
    case BV_VISIBILITY_ON: return "on";
    case BV_VISIBILITY_OFF: return "off";
    case BV_VISIBILITY_DEFAULT: return "default";
    default: return "mode " + std::to_string(mode);
  }
}

std::string FormatNumber(double v) {
  if (v == 0.0) return "0";  // also -0
  // Whole numbers lose their decimals here. The bound keeps the cast within the range of long long
  // and sends infinity on to snprintf; NaN goes there too, since it is not equal to itself.
  if (std::floor(v) == v && std::fabs(v) < 1e15) return std::to_string(static_cast<long long>(v));
  char buf[40];
  // Fifteen digits hide binary rounding: 0.1 + 0.2 prints as 0.3. The longest result, with sign,
  // point and a three-digit exponent, is 22 characters and fits the buffer.
  std::snprintf(buf, sizeof buf, "%.15g", v);
  return buf;
}

// The fraction is shown as stored, not reduced: 5 over 30 gives "5/30 s", 3 over 1 gives "3 s". A
// zero numerator is tested first, so the denominator does not matter then.
std::string FormatTime(const BvTime& t) {
  if (t.num == 0.0) return "0 s";
  if (t.den == 1.0) return FormatNumber(t.num) + " s";
  return FormatNumber(t.num) + "/" + FormatNumber(t.den) + " s";
}

namespace {

// Text that is already wide enough comes back whole, not cut, so callers that need a gap after it
// must ask for a width beyond the longest entry. The width counts bytes.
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

void History::Note(const Document& doc) {
  const int32_t frame = doc.currentFrame();
  // The first sight of an object creates its entry. Noting the same frame again replaces what was
  // stored for it, and an object that has left the document keeps its runs.
  for (const Object* op : doc.objects())
    Set(byObject_[op->handleId()], frame, Seen{op->editorVisibility(), op->renderVisibility()});
}

// Stores one frame while keeping two rules: the runs of an object do not overlap, and neighbouring
// runs without a gap differ in what was seen. With A on 0..9, setting B at 5 leaves A on 0..4, B
// on 5..5 and A on 6..9.
void History::Set(Runs_& runs, int32_t frame, const Seen& seen) {
  // This is the first run that starts after the frame, so the run before it is the sole one that
  // can contain the frame.
  auto after = runs.upper_bound(frame);
  if (after != runs.begin()) {
    const auto at = std::prev(after);
    if (at->second.last >= frame) {
      if (SameSeen(at->second.seen, seen)) return;
      // The frame leaves its run, which splits around it.
      const Run old = at->second;
      // A run that began earlier is shortened in place, as its key stays right. One that began at
      // this very frame has to go, because its key is about to belong to the new value.
      if (old.first < frame)
        at->second.last = frame - 1;
      else
        runs.erase(at);
      // The tail of the split run goes back under its own first frame. Being below old.last, frame
      // + 1 cannot overflow. The tail becomes the new after, so that the joining below looks at
      // the true right neighbour.
      if (old.last > frame) after = runs.emplace_hint(after, frame + 1, Run{frame + 1, old.last, old.seen});
    }
  }
  // Joined to the run after it, before it, or both; a run that grows
  // backwards keeps its node (playing backwards allocates nothing).
  const bool right =
      after != runs.end() && frame < INT32_MAX && after->first == frame + 1 && SameSeen(after->second.seen, seen);
  Run* left = nullptr;
  // The test against INT32_MIN keeps frame - 1 from overflowing, as the one against INT32_MAX does
  // for frame + 1 above.
  if (after != runs.begin() && frame > INT32_MIN) {
    Run& before = std::prev(after)->second;
    if (before.last == frame - 1 && SameSeen(before.seen, seen)) left = &before;
  }
  // The frame closes the gap between two equal runs: with A on 0..4 and on 6..9, A at 5 leaves a
  // single run 0..9.
  if (left && right) {
    left->last = after->second.last;
    runs.erase(after);
  } else if (left) {
    left->last = frame;
  } else if (right) {
    // A map key cannot be changed in place, so the node is taken out, given the earlier key and
    // put back. The run's own first must change with the key, because Runs reports it. No other
    // run can hold this key, as the frame is uncovered at this point.
    auto node = runs.extract(after);
    node.key() = frame;
    node.mapped().first = frame;
    runs.insert(std::move(node));
  } else {
    runs.emplace_hint(after, frame, Run{frame, frame, seen});
  }
}

// Null means that the frame was not noted for this object. The result points into the stored run,
// so use it before the next Note, which may change or remove that run.
const Seen* History::At(uint64_t objectId, int32_t frame) const {
  const auto object = byObject_.find(objectId);
  if (object == byObject_.end()) return nullptr;
  auto it = object->second.upper_bound(frame);
  if (it == object->second.begin()) return nullptr;
  --it;
  return it->second.last >= frame ? &it->second.seen : nullptr;
}

std::vector<History::Run> History::Runs(uint64_t objectId, int32_t from, int32_t to) const {
  std::vector<Run> out;
  const auto object = byObject_.find(objectId);
  if (object == byObject_.end()) return out;
  const Runs_& runs = object->second;
  auto it = runs.upper_bound(from);
  // The search skips past a run that starts at from or before it, so step back when that run still
  // reaches into the range.
  if (it != runs.begin() && std::prev(it)->second.last >= from) --it;
  for (; it != runs.end() && it->first <= to; ++it)
    out.push_back({std::max(it->second.first, from), std::min(it->second.last, to), it->second.seen});
  return out;
}

// The span goes from the earliest to the latest noted frame of the objects now in the document;
// runs of objects that have left it do not widen it. Frames inside may still be unnoted, and
// without any run the result is empty.
std::optional<std::pair<int32_t, int32_t>> History::Range(const Document& doc) const {
  std::optional<std::pair<int32_t, int32_t>> range;
  for (const Object* op : doc.objects()) {
    const auto object = byObject_.find(op->handleId());
    if (object == byObject_.end() || object->second.empty()) continue;
    const int32_t first = object->second.begin()->first;
    // Runs are sorted and do not overlap, so the last one also holds the highest frame.
    const int32_t last = object->second.rbegin()->second.last;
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
  // The widths start at the lengths of the headings "object" and "tags". Rows are gathered first
  // and printed later, because a column's width is known after the last object.
  size_t nameWidth = 6, tagsWidth = 4;
  for (const Object* op : objects) {
    Row row{bvhost::PrintableName(op->name()), "", "", op};
    // In the order they stand; tags kept from the file for a plug-in that is
    // not here by type, a run of one type as one entry, the first few runs
    // named and the rest counted.
    constexpr size_t kNamedRuns = 8;
    std::vector<std::string> entries;
    size_t runs = 0, more = 0;
    int32_t runType = 0;
    size_t runLength = 0;
    // Closes the current run of kept tags and does nothing when there is none, so it can be called
    // at every boundary. Three tags of type 42 become "type 42 (3 kept)", a single one "type 42
    // (kept)". From the ninth run on, more adds up tags and not runs.
    auto endRun = [&] {
      if (runLength == 0) return;
      if (++runs > kNamedRuns) {
        more += runLength;
      } else {
        entries.push_back("type " + std::to_string(runType) + " (" +
                          (runLength == 1 ? "" : std::to_string(runLength) + " ") + "kept)");
      }
      runLength = 0;
    };
    for (const Object::TagEntry& entry : op->TagsInOrder()) {
      // A live tag ends the run, so kept tags of one type on either side of it stay two entries
      // and the order remains visible. An entry without a live tag is read through kept, which
      // must then be set.
      if (entry.tag) {
        endRun();
        entries.push_back(entry.tag->tagType().name);
        continue;
      }
      if (runLength > 0 && entry.kept->type != runType) endRun();
      runType = entry.kept->type;
      ++runLength;
    }
    // The last run has no entry after it to close it.
    endRun();
    for (const std::string& e : entries) row.tags += (row.tags.empty() ? "" : ", ") + e;
    // Runs are counted here once eight have been named, so there is text before the comma.
    if (more > 0) row.tags += ", " + std::to_string(more) + " more kept tags";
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

// Zero-based columns where values and symbols begin, as long as the text before them is short
// enough.
constexpr size_t kValueColumn = 32;
constexpr size_t kSymbolColumn = 60;

// Draws a description as an indented tree. The constructor turns each element's parent index into
// lists of children, and Draw walks down from the roots in element order. It holds references, so
// the stream, tag and description must outlive it.
class AttributeView {
 public:
  AttributeView(std::ostream& out, const Tag& tag, const Description& desc) : out_(out), tag_(tag), desc_(desc) {
    const auto& elements = desc.elements();
    children_.resize(elements.size());
    for (size_t i = 0; i < elements.size(); ++i) {
      const int parent = elements[i]->info.parent;
      // An element whose parent index is negative, out of range or its own becomes a root. Filed
      // under itself, it could not be reached from any root and would not be drawn.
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
      // The dots fill up to the value column, two at the least. For "Name" at depth 1 the line is
      // 7 characters long with its blank, so 24 dots and a blank put the value at column 32; a
      // longer label pushes the value to the right.
      const size_t dots = line.size() + 3 <= kValueColumn ? kValueColumn - line.size() - 1 : 2;
      line += std::string(dots, '.') + ' ' + value;
    }
    // The two blanks are added before padding, so a line that runs past the symbol column still
    // stands apart from its symbol.
    if (!symbol.empty()) line = Pad(line + "  ", kSymbolColumn) + symbol;
    out_ << line << "\n";
  }

  // ListNote looks for the words in parentheses in the text made here, so change them in both
  // places. A list that was not set is kept apart from one that is set and empty.
  std::string LinkedNames(const bvhost::InExcludeList* list) const {
    if (!list) return "(not set)";
    if (list->count() == 0) return "(empty)";
    std::string names;
    for (int32_t i = 0; i < list->count(); ++i) {
      const Object* op = list->Resolve(i, tag_.document());
      names += (i ? ", " : "") + (op ? bvhost::PrintableName(op->name()) : std::string("(deleted)"));
    }
    return names;
  }

  // The words in parentheses an object list shows, said once below it.
  void ListNote(const std::string& shown) {
    std::string note;
    if (shown == "(not set)")
      note = "(not set): no list given yet, so no object follows the tag";
    else if (shown == "(empty)")
      note = "(empty): the list given holds no object, so none follows the tag";
    if (shown.find("(deleted)") != std::string::npos)
      note = "(deleted): an entry whose object was deleted; it is skipped";
    if (!note.empty()) out_ << std::string(kValueColumn, ' ') << note << "\n";
  }

  void DropDown(size_t depth, const std::string& label, const Description::Element& e) {
    const std::map<int32_t, std::string> entries = desc_.Cycle(e.info.id);
    const int32_t selected = tag_.data().GetInt32(e.info.id, 0);
    const auto it = entries.find(selected);
    // A list with nothing in it shows a single blank entry.
    const bool empty = std::all_of(entries.begin(), entries.end(), [](const auto& entry) {
      return entry.second.find_first_not_of(' ') == std::string::npos;
    });
    // A stored value that no entry has is shown by its number, as in "(no entry 7)", and then none
    // of the lines below gets the ">" mark.
    std::string value = it != entries.end() ? Quoted(it->second) : "(no entry " + std::to_string(selected) + ")";
    if (empty) value += " (the list is empty)";
    Row(depth, label, value, e.info.symbol);
    for (const auto& entry : entries) {
      const std::string mark = entry.first == selected ? "> " : "  ";
      out_ << std::string(kValueColumn, ' ') << mark << entry.first << "  " << Quoted(entry.second) << "\n";
    }
  }

  // Draws one element and then its children one level deeper, calling itself. The kind picks the
  // form of the row, and values that are not stored fall back to a default such as 0 or an empty
  // list.
  void Element(size_t index, size_t depth) {
    const Description::Element& e = *desc_.elements()[index];
    const bvhost::DescElement& info = e.info;
    // An element without a name is labelled with its symbol.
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
      const std::string shown = LinkedNames(data.GetInExclude(info.id));
      Row(depth, label, shown, info.symbol);
      ListNote(shown);
    } else if (info.kind == "SEPARATOR") {
      Row(depth, "----", "", "");
    } else {
      // An unknown kind is shown by its name, so that the element does not vanish from the view.
      Row(depth, label, "(" + info.kind + ")", info.symbol);
    }
    // Groups have returned above after drawing theirs; this serves elements of other kinds that
    // have children.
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
  out << "tracks of " << bvhost::PrintableName(op.name()) << "\n";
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
    // The columns as wide as their widest entry, so that no two run together:
    // the widths first, then the rows, each made again rather than kept, so
    // that a curve of millions of keys is shown in the memory of one.
    struct Row {
      std::string frame, time, value;
    };
    const auto rowOf = [&](size_t i) {
      const bvhost::KeyData key = curve->keyAt(i);
      // The frame as the key's time makes it, also beyond the Int32 range
      // (FrameOf saturates there).
      const BvTime& t = key.time;
      // Rounds the products down before dividing and then cuts towards zero: at 25 fps a time of
      // 1/2 gives 25 / 2 = 12.5, so frame 12. A denominator that floors to zero makes the result
      // infinite or NaN, which the row shows as "?".
      const double frame = std::trunc(std::floor(static_cast<double>(fps) * t.num) / std::floor(t.den));
      return Row{"frame " + (std::isfinite(frame) ? FormatNumber(frame) : std::string("?")), FormatTime(t),
                 key.value.type == BV_DA_NIL ? "(no value)" : VisibilityWord(bvhost::Int32Of(key.value))};
    };
    size_t frameWidth = 0, timeWidth = 0;
    for (size_t i = 0; i < curve->keyCount(); ++i) {
      const Row row = rowOf(i);
      frameWidth = std::max(frameWidth, row.frame.size());
      timeWidth = std::max(timeWidth, row.time.size());
    }
    for (size_t i = 0; i < curve->keyCount(); ++i) {
      const Row row = rowOf(i);
      // The widths 14 and 12 are minimums that keep short tables alike; a wider entry gets two
      // blanks after it.
      out << "    " << Pad(row.frame, std::max<size_t>(14, frameWidth + 2))
          << Pad(row.time, std::max<size_t>(12, timeWidth + 2)) << row.value << "\n";
    }
  }
}

// ---- timeline ---------------------------------------------------------------------------

namespace {

// Coloured, the legend and the note on frame 0 match these characters again, so a new or changed
// one has to be carried through to them. A blank stands for a frame that was not noted.
char StateChar(const Seen* seen, bool render) {
  if (!seen) return ' ';
  switch (ModeOf(*seen, render)) {
    case BV_VISIBILITY_ON: return '#';
    case BV_VISIBILITY_OFF: return '.';
    case BV_VISIBILITY_DEFAULT: return '-';
    default: return '?';
  }
}

}  // namespace

std::vector<Strip> Strips(const Document& doc, const History& history, int32_t from, int32_t to) {
  std::vector<Strip> strips;
  for (const Object* op : doc.objects()) {
    // One frame within the range where the modes part is enough for two strips. Otherwise one
    // strip with the editor mode stands for both, also when nothing was noted. The two strips of
    // an object must stay next to each other, as ShowTimeline relies on it to place the marks.
    bool differ = false;
    for (const History::Run& run : history.Runs(op->handleId(), from, to))
      differ = differ || run.seen.editor != run.seen.render;
    // Each view shows the name its own way: the picture escapes its text, the
    // terminal gets no control character.
    const std::string& name = op->name();
    if (differ) {
      strips.push_back({name + " editor", op, false});
      strips.push_back({name + " render", op, true});
    } else {
      strips.push_back({name, op, false});
    }
  }
  return strips;
}

namespace {

// Frames between ruler labels: wide enough for the widest label.
int32_t LabelStep(int32_t from, int32_t to) {
  // Measuring the two ends is enough, since no frame between them has a longer number. The extra
  // one is the blank between labels: -1000..1000 needs 6 columns, so the step goes from 5 to 10.
  // The leading digit 2 tells when to multiply by 2.5 instead of 2.
  const size_t width = std::max(std::to_string(from).size(), std::to_string(to).size()) + 1;
  int32_t step = 5;  // then 10, 20, 50, 100, ...
  while (static_cast<size_t>(step) < width) step = std::to_string(step)[0] == '2' ? step / 2 * 5 : step * 2;
  return step;
}

// Labels sit on multiples of the step counted from frame 0, not from the start of the range;
// negative multiples match as well.
bool Labelled(int32_t frame, int32_t step) { return frame % step == 0; }

// The least room for frames on a line, even when long names or a narrow terminal leave less. Such
// lines run past the terminal's width.
constexpr int64_t kMinBlock = 20;

std::string Trimmed(std::string text) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// The cells of a strip or of the ticks, each run of one state in its colour.
std::string Coloured(const std::string& cells, bool colour) {
  // Callers trim and measure the plain text before it comes here, so that widths and trailing
  // blanks are judged without colour.
  if (!colour) return cells;
  std::string out;
  for (size_t i = 0; i < cells.size();) {
    size_t j = i;
    while (j < cells.size() && cells[j] == cells[i]) ++j;
    const std::string run = cells.substr(i, j - i);
    switch (cells[i]) {
      case '#': out += Paint(run, Colour::kOn, true); break;
      case '.': out += Paint(run, Colour::kOff, true); break;
      case '-': out += Paint(run, Colour::kDefault, true); break;
      case 'v': out += Paint(run, Colour::kCurrent, true); break;
      case ':': out += Paint(run, Colour::kOff, true); break;
      default: out += run;
    }
    i = j;
  }
  return out;
}

// The objects whose strips get a row of marks: those whose tag repeats its
// list, or that lag behind a tag that does.
std::set<uint64_t> MarkedObjects(const Marks& marks) {
  // An object that appears in marks.listed alone is left out.
  std::set<uint64_t> objects;
  for (const auto& object : marks.repeating) objects.insert(object.first);
  for (const auto& object : marks.lagging)
    if (std::any_of(object.second.begin(), object.second.end(), [](const Repeating& r) { return r.period > 0; }))
      objects.insert(object.first);
  return objects;
}

// An object's row of marks over first..last, one block of the timeline (a
// row of the whole range would take a byte a frame for every object): '^' at
// a frame a tag lists (or that much later), ':' at one the list repeats at.
std::string MarkRow(const Marks& marks, uint64_t id, int32_t first, int32_t last) {
  std::string row(static_cast<size_t>(static_cast<int64_t>(last) - first + 1), ' ');
  for (int32_t f : RepeatedFrames(marks, id, first, last))
    row[static_cast<size_t>(static_cast<int64_t>(f) - first)] = ':';
  std::vector<int32_t> typed = LaggingFrames(marks, id, first, last);
  const auto listed = marks.listed.find(id);
  // Binary search cuts out the part of the list within first..last, both included, which needs the
  // listed frames in ascending order.
  if (listed != marks.listed.end())
    typed.insert(typed.end(), std::lower_bound(listed->second.begin(), listed->second.end(), first),
                 std::upper_bound(listed->second.begin(), listed->second.end(), last));
  // Written after the repeats, so a frame that is both listed and repeated shows "^".
  for (int32_t f : typed) row[static_cast<size_t>(static_cast<int64_t>(f) - first)] = '^';
  return Trimmed(row);
}

}  // namespace

void ShowTimeline(std::ostream& out, const Document& doc, const History& history, int32_t from, int32_t to,
                  const TimelineStyle& style, const Marks& marks) {
  out << "timeline " << from << ".." << to << " at " << doc.fps() << " fps\n";
  std::vector<Strip> strips = Strips(doc, history, from, to);
  if (strips.empty()) {
    out << "  (no objects)\n";
    return;
  }
  // No control character of a name reaches the terminal.
  for (Strip& s : strips) s.label = bvhost::PrintableName(s.label);
  size_t labelWidth = 0;
  for (const Strip& s : strips) labelWidth = std::max(labelWidth, s.label.size());
  // Room for the two blanks before a name and at least two after it.
  labelWidth += 4;
  const int32_t step = LabelStep(from, to);
  const int32_t now = doc.currentFrame();
  const std::set<uint64_t> marked = MarkedObjects(marks);
  // Blocks of equal width that fit the terminal, keeping its last column
  // free (a line that fills it wraps on some terminals).
  const int64_t lineWidth = std::max(style.columns, 2) - 1;
  // Needs from <= to, so that there is at least one block to divide by. The 64-bit sum holds even
  // the full Int32 range.
  const int64_t frames = static_cast<int64_t>(to) - from + 1;
  const int64_t room = std::max<int64_t>(kMinBlock, lineWidth - static_cast<int64_t>(labelWidth));
  const int64_t blocks = (frames + room - 1) / room;
  // Spreads the frames evenly instead of leaving a short last line. With 80 columns and a label
  // width of 12 there is room for 67; frames 0..99 need two blocks, each of 50 rather than 67 and
  // 33.
  const int64_t block = (frames + blocks - 1) / blocks;
  // A 64-bit start can step past INT32_MAX and end the loop, where a 32-bit one would overflow.
  for (int64_t start = from; start <= to; start += block) {
    const int32_t first = static_cast<int32_t>(start);
    const int32_t last = static_cast<int32_t>(std::min<int64_t>(to, start + block - 1));
    if (start != from) out << "\n";
    std::string numbers(labelWidth, ' ');
    std::string ticks;
    // Labels stay within the line, or within the strips where those are wider.
    const size_t limit = static_cast<size_t>(
        std::max<int64_t>(lineWidth, static_cast<int64_t>(labelWidth) + (static_cast<int64_t>(last) - first + 1)));
    // The end is tested inside the loop, here and for the cells below, because f <= last would
    // hold for every f when last is INT32_MAX.
    for (int32_t f = first;; ++f) {
      const size_t column = labelWidth + static_cast<size_t>(f - first);
      const bool labelled = Labelled(f, step);
      // With labels from column 12 and a block starting at frame 98, "98" fills columns 12 and 13.
      // Frame 100 belongs at column 14, where no blank would be left, so it goes unnamed but keeps
      // its tick.
      const std::string label = std::to_string(f);
      // The block's first frame is always named; a label needs a blank before it.
      if ((labelled || f == first) && (numbers.size() < column || numbers.size() == labelWidth) &&
          (f == first || column + label.size() <= limit))
        numbers = Pad(numbers, column) + label;
      // The current frame's mark takes the place of a tick on the same frame; the number above it
      // stays.
      ticks += f == now ? 'v' : (labelled ? '|' : ' ');
      if (f == last) break;
    }
    out << Trimmed(numbers) << "\n" << std::string(labelWidth, ' ') << Coloured(Trimmed(ticks), style.colour) << "\n";
    for (const Strip& s : strips) {
      std::string cells;
      for (int32_t f = first;; ++f) {
        cells += StateChar(history.At(s.op->handleId(), f), s.render);
        if (f == last) break;
      }
      const std::string label = "  " + Pad(s.label, labelWidth - 2);
      // Frames not noted at the end of the block leave no trailing blanks, and a strip with
      // nothing noted prints just its name.
      cells = Trimmed(cells);
      out << (cells.empty() ? Trimmed(label) : label + Coloured(cells, style.colour)) << "\n";
      // Marks come once per object, below its last strip: either the list ends here or the next
      // strip belongs to another object. The test for the last strip must come first, as it keeps
      // &s + 1 inside the vector.
      if (marked.count(s.op->handleId()) && (&s == &strips.back() || (&s + 1)->op != s.op)) {
        const std::string shown = MarkRow(marks, s.op->handleId(), first, last);
        if (!shown.empty()) out << std::string(labelWidth, ' ') << Coloured(shown, style.colour) << "\n";
      }
    }
  }
  const bool c = style.colour;
  out << "  " << Coloured("#", c) << " on   " << Coloured(".", c) << " off   " << Coloured("-", c)
      << " default   blank: not evaluated   " << Coloured("v", c) << " current frame " << now << "\n";
  if (!marked.empty())
    out << "  ^ a frame the tag lists   " << Coloured(":", c) << " a frame it repeats at (Repeat Every)\n";
  const bool lags =
      std::any_of(marked.begin(), marked.end(), [&](uint64_t id) { return ShowsLag(marks, id, from, to); });
  if (lags) out << "  under a follower that lags: the same marks, as many frames later as it lags\n";
  // A start-visible tag writes nothing at frame 0 until it has evaluated
  // another frame: its object keeps what it had, most often the default.
  std::vector<std::string> waiting;
  // Skipping render strips names an object once even if it has two. An object not noted at frame 0
  // gives a blank there and is not listed.
  if (from <= 0 && to >= 0)
    for (const Strip& s : strips)
      if (!s.op->tags().empty() && !s.render && StateChar(history.At(s.op->handleId(), 0), false) == '-')
        waiting.push_back(bvhost::PrintableName(s.op->name()));
  if (!waiting.empty()) {
    std::string names;
    for (const std::string& n : waiting) names += (names.empty() ? "" : ", ") + n;
    out << "  - at frame 0 (" << names << "): a new or just loaded tag counts frame 0 as evaluated already, so it\n"
        << "    switches nothing there until it has evaluated another frame\n";
  }
}

}  // namespace bvtool
