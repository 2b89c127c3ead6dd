// The timeline as an SVG picture: one strip per object, the frames laid out
// at a scale chosen for the range, so that a few frames show large and
// 100,000 frames still make a picture of ordinary width.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>
#include <sstream>
#include <vector>

#include "base/doc_time.h"
#include "base/printable.h"
#include "scene/document.h"
#include "scene/object.h"
#include "scene/track.h"
#include "tool/svg_text.h"
#include "tool/views.h"

namespace bvtool {

using bvhost::Document;
using bvhost::Object;

namespace {

constexpr int64_t kMaxPlot = 1200;   // px the frames may take
constexpr double kCharWidth = 7.25;  // of the 12 px monospace font (0.6 em and a little)
constexpr double kLabelGap = 10;     // px between two ruler labels at least
constexpr size_t kLongestName = 40;  // characters of a strip's label shown
constexpr int kLeft = 12;
constexpr int kRulerTop = 68;
constexpr int kRowsTop = 78;
constexpr int kStripHeight = 18;
// A diamond reaches from 1 to 9 px below its strip and a triangle from 7 to 1 px above the next
// one, so the 16 px between strips are just enough: 9 + 7. A smaller pitch or larger marks would
// make them overlap.
constexpr int kRowPitch = kStripHeight + 16;  // room for the marks above and below
constexpr int kIndent = 14;                   // px a follower's name stands in from its leader's
constexpr int kDeepest = 4;                   // levels of following shown by indenting
constexpr double kThinnest = 2;               // px: no run of the strip is drawn thinner

const char kOnFill[] = "#2e9b4f";
const char kOffFill[] = "#d4d4d4";
const char kDefaultFill[] = "#8fa9c4";
const char kMixedFill[] = "#f0c419";
const char kOtherFill[] = "#555555";
const char kListedFill[] = "#222222";
const char kRepeatedFill[] = "#a6a6a6";
const char kKeyFill[] = "#7b3fa0";
const char kCurrentStroke[] = "#d9534f";
const char kFollowStroke[] = "#888888";
// Frames not evaluated are hatched, unlike the flat light grey of "off".
const char kUnevaluated[] = "unevaluated";
const char kHatchStroke[] = "#c8c8c8";

// 1, 2, 5, 10, 20, 50, ...
int64_t NextNice(int64_t n) {
  // For n of 1 or more this gives the next step above n: 20 has decade 10 and lead 2, so 50
  // follows; 50 has lead 5, so 100 follows. The result is always greater than n, which is what
  // ends the loops in ChooseSvgScale.
  int64_t decade = 1;
  while (n >= decade * 10) decade *= 10;
  const int64_t lead = n / decade;
  return lead < 2 ? 2 * decade : lead < 5 ? 5 * decade : 10 * decade;
}

// Two decimals always leave a point in the text, so stripping zeros stops there: 100.00 becomes
// 100, not 1, and 12.50 becomes 12.5. A tiny negative value such as -0.001 would come out as -0
// and is turned into 0.
std::string Num(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f", v);
  std::string s = buf;
  while (s.back() == '0') s.pop_back();
  if (s.back() == '.') s.pop_back();
  return s == "-0" ? "0" : s;
}

// A name as a label: a picture's text runs its blanks together, and one at
// either end shows as nothing, so those are shown as 'show' shows them.
std::string LabelText(const std::string& name) {
  std::string text = XmlText(name);
  if (!text.empty() && text.front() == ' ') text.replace(0, 1, "\\x20");
  if (text.size() > 1 && text.back() == ' ') text.replace(text.size() - 1, 1, "\\x20");
  return text;
}

const char* Fill(int32_t mode) {
  switch (mode) {
    case BV_VISIBILITY_ON: return kOnFill;
    case BV_VISIBILITY_OFF: return kOffFill;
    case BV_VISIBILITY_DEFAULT: return kDefaultFill;
    default: return kOtherFill;
  }
}

std::string Frames(int64_t first, int64_t last) {
  return first == last ? "frame " + std::to_string(first)
                       : "frames " + std::to_string(first) + ".." + std::to_string(last);
}

class Picture {
 public:
  Picture(const Document& doc, const History& history, int32_t from, int32_t to, const Marks& marks,
          const std::string& scene)
      : doc_(doc),
        history_(history),
        from_(from),
        to_(to),
        marks_(marks),
        scene_(scene),
        scale_(ChooseSvgScale(from, to)) {
    Place(Strips(doc, history, from, to));
    double longest = 8 * kCharWidth;
    for (size_t r = 0; r < strips_.size(); ++r)
      longest =
          std::max(longest, Indent(r) + static_cast<double>(std::min(kLongestName + 1, Characters(strips_[r].label))) *
                                            kCharWidth);
    plotLeft_ = kLeft + longest + 16;
    const int64_t frames = static_cast<int64_t>(to) - from + 1;
    plotWidth_ =
        static_cast<double>(scale_.frames == 1 ? frames * scale_.pixels : (frames + scale_.frames - 1) / scale_.frames);
    const double labelRoom = LabelWidth() / 2 + kLeft;
    width_ = static_cast<int64_t>(std::ceil(std::max(plotLeft_ + plotWidth_ + labelRoom, 480.0)));
    rowsBottom_ = kRowsTop + static_cast<int64_t>(strips_.size()) * kRowPitch;
  }

  SvgPicture Draw() {
    std::ostringstream body;
    Ruler(body);
    for (size_t r = 0; r < strips_.size(); ++r) Row(body, r, kRowsTop + static_cast<int64_t>(r) * kRowPitch);
    const int32_t now = doc_.currentFrame();
    const bool shown = now >= from_ && now <= to_;
    if (shown) {
      const double x = Centre(now);
      body << "<line x1=\"" << Num(x) << "\" y1=\"" << kRulerTop - 14 << "\" x2=\"" << Num(x) << "\" y2=\""
           << rowsBottom_ - 8 << "\" stroke=\"" << kCurrentStroke << "\" stroke-width=\"2\"><title>current frame "
           << now << "</title></line>\n";
      const double half = static_cast<double>(std::to_string(now).size() + 6) * kCharWidth / 2;
      const double labelX = std::clamp(x, half + 2, static_cast<double>(width_) - half - 2);
      body << "<text x=\"" << Num(labelX) << "\" y=\"" << rowsBottom_ + 4 << "\" text-anchor=\"middle\" fill=\""
           << kCurrentStroke << "\">frame " << now << "</text>\n";
    }
    const int64_t height = Legend(body, rowsBottom_ + 24, now, shown);

    std::ostringstream svg;
    svg << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << width_ << "\" height=\"" << height
        << "\" viewBox=\"0 0 " << width_ << " " << height << "\" font-family=\"monospace\" font-size=\"12\">\n"
        << "<title>Visibility in " << XmlText(scene_) << ", " << Frames(from_, to_) << " at " << doc_.fps()
        << " fps</title>\n"
        << "<defs><pattern id=\"" << kUnevaluated << "\" width=\"6\" height=\"6\" patternUnits=\"userSpaceOnUse\" "
        << "patternTransform=\"rotate(45)\"><rect width=\"6\" height=\"6\" fill=\"white\"/><line x1=\"0\" y1=\"0\" "
        << "x2=\"0\" y2=\"6\" stroke=\"" << kHatchStroke << "\" stroke-width=\"2\"/></pattern></defs>\n"
        << "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n"
        << "<text x=\"" << kLeft << "\" y=\"20\" font-size=\"14\">Visibility in " << XmlText(scene_) << ", frames "
        << from_ << ".." << to_ << " at " << doc_.fps() << " fps</text>\n"
        << "<text x=\"" << kLeft << "\" y=\"36\" font-size=\"11\" fill=\"#555555\">" << ScaleWords() << "</text>\n"
        << body.str() << "</svg>\n";
    return {svg.str(), width_, height};
  }

 private:
  // The strips in the document's order, but each object's followers (the
  // objects its tags link) right below it, indented, their followers below
  // them; an object that follows several stands below the first.
  void Place(const std::vector<Strip>& strips) {
    std::map<uint64_t, std::vector<const Strip*>> byObject;
    std::vector<uint64_t> order;
    for (const Strip& s : strips) {
      auto& own = byObject[s.op->handleId()];
      if (own.empty()) order.push_back(s.op->handleId());
      own.push_back(&s);
    }
    // Objects that have a leader among the strips, and so do not start a tree in the first pass
    // below. A link to the object itself, or from or to one without a strip, does not count.
    std::set<uint64_t> following;
    for (const auto& leader : marks_.followers)
      if (byObject.count(leader.first))
        for (uint64_t f : leader.second)
          if (f != leader.first && byObject.count(f)) following.insert(f);
    std::set<uint64_t> placed;
    std::map<uint64_t, int> rowOf;
    struct Item {
      uint64_t id;
      int depth;
      int leaderRow;
    };
    // A chain of followers may be long: no recursion.
    auto tree = [&](uint64_t root) {
      std::vector<Item> pending{{root, 0, -1}};
      while (!pending.empty()) {
        const Item item = pending.back();
        pending.pop_back();
        // Followers are pushed in reverse, so the first is handled first. An object may wait on
        // the stack twice, and only this insert decides: if A leads B and C, and B leads C, then C
        // is placed below B at depth 2, and the entry that A pushed is dropped later.
        if (!placed.insert(item.id).second) continue;
        rowOf[item.id] = static_cast<int>(strips_.size());
        for (const Strip* s : byObject[item.id]) {
          strips_.push_back(*s);
          depth_.push_back(item.depth);
          leaderRow_.push_back(item.leaderRow);
        }
        const auto followers = marks_.followers.find(item.id);
        if (followers == marks_.followers.end()) continue;
        for (auto f = followers->second.rbegin(); f != followers->second.rend(); ++f)
          if (byObject.count(*f) && !placed.count(*f)) pending.push_back({*f, item.depth + 1, rowOf[item.id]});
      }
    };
    for (uint64_t id : order)
      if (!following.count(id)) tree(id);
    // In a ring that nothing outside leads into, every object has a leader, so the first pass
    // starts at none of them; this one starts at the ring's first object in the document's order.
    // Ids already placed fall out at the insert in tree.
    for (uint64_t id : order) tree(id);  // objects that follow each other round
  }

  double Indent(size_t row) const { return static_cast<double>(std::min(depth_[row], kDeepest) * kIndent); }

  // Where frame `f` starts, and the middle of its cell.
  double X(int64_t f) const {
    // Also used one past the last frame, where it gives the right edge of a run. With 100 frames a
    // pixel, frame 250 of a range from 0 lies 2.5 px in; at 12 px a frame, frame 3 starts 36 px
    // in.
    return plotLeft_ + static_cast<double>((f - from_) * scale_.pixels) / static_cast<double>(scale_.frames);
  }
  double Centre(int64_t f) const { return X(f) + (scale_.frames == 1 ? static_cast<double>(scale_.pixels) / 2 : 0.5); }

  double LabelWidth() const {
    const size_t digits = std::max(std::to_string(from_).size(), std::to_string(to_).size());
    return static_cast<double>(digits) * kCharWidth;
  }

  std::string ScaleWords() const {
    std::string s = scale_.frames == 1
                        ? std::to_string(scale_.pixels) + (scale_.pixels == 1 ? " pixel" : " pixels") + " a frame"
                        : std::to_string(scale_.frames) + " frames a pixel";
    return s + ", a tick every " + (scale_.tick == 1 ? std::string("frame") : std::to_string(scale_.tick) + " frames");
  }

  void Ruler(std::ostream& out) const {
    // Small ticks between the labelled ones where there is room for them.
    const int64_t tick = scale_.tick;
    const int64_t minor = tick % 5 == 0 ? tick / 5 : tick % 2 == 0 ? tick / 2 : 0;
    const double minorPixels = static_cast<double>(minor * scale_.pixels) / static_cast<double>(scale_.frames);
    const auto firstMultiple = [&](int64_t step) {
      // C++ remainders take the sign of the left side, so the step is added for ranges that start
      // below 0: from -7 with step 5 gives -2, then 3, and the first multiple is -5.
      const int64_t r = ((from_ % step) + step) % step;
      return r == 0 ? static_cast<int64_t>(from_) : from_ + (step - r);
    };
    if (minor > 0 && minorPixels >= 4) {
      for (int64_t f = firstMultiple(minor); f <= to_; f += minor) {
        if (f % tick == 0) continue;
        const double x = Centre(f);
        out << "<line x1=\"" << Num(x) << "\" y1=\"" << kRulerTop - 4 << "\" x2=\"" << Num(x) << "\" y2=\"" << kRulerTop
            << "\" stroke=\"#999999\"/>\n";
      }
    }
    // f is 64 bits wide so that the last step past to_ cannot overflow, even at the top of the
    // int32 range.
    for (int64_t f = firstMultiple(tick); f <= to_; f += tick) {
      const double x = Centre(f);
      out << "<line x1=\"" << Num(x) << "\" y1=\"" << kRulerTop - 8 << "\" x2=\"" << Num(x) << "\" y2=\""
          << rowsBottom_ - 8 << "\" stroke=\"#dddddd\"/>\n";
      out << "<text class=\"tick\" x=\"" << Num(x) << "\" y=\"" << kRulerTop - 12 << "\" text-anchor=\"middle\">" << f
          << "</text>\n";
    }
  }

  // Runs of equal state along the strip: per frame when a frame has a pixel
  // or more, else per pixel, where several states in one pixel show as one.
  void Row(std::ostream& out, size_t row, int64_t y) const {
    const Strip& s = strips_[row];
    const std::string label = LabelText(s.label);
    const double indent = Indent(row);
    std::string about = label;
    if (leaderRow_[row] >= 0) {
      const Strip& leader = strips_[static_cast<size_t>(leaderRow_[row])];
      about += " (follows " + LabelText(leader.op->name()) + ")";
      // A line from below the leader's name to this one.
      const double x = kLeft + indent - kIndent + 4;
      out << "<path d=\"M" << Num(x) << " " << kRowsTop + leaderRow_[row] * kRowPitch + 17 << " V" << y + 9 << " H"
          << Num(x + kIndent - 6) << "\" fill=\"none\" stroke=\"" << kFollowStroke << "\"><title>" << about
          << "</title></path>\n";
    }
    out << "<text x=\"" << Num(kLeft + indent) << "\" y=\"" << y + 13 << "\">"
        << LabelText(Shortened(s.label, kLongestName)) << "<title>" << about << "</title></text>\n";
    out << "<rect x=\"" << Num(plotLeft_) << "\" y=\"" << y << "\" width=\"" << Num(plotWidth_) << "\" height=\""
        << kStripHeight << "\" fill=\"url(#" << kUnevaluated
        << ")\" stroke=\"#bbbbbb\"><title>not evaluated</title></rect>\n";
    constexpr int32_t kMixed = -1;
    struct Run {
      int64_t first, last;  // cells: frames, or pixels of several frames
      int32_t mode;
    };
    std::vector<Run> runs;
    for (const History::Run& seen : history_.Runs(s.op->handleId(), from_, to_)) {
      int64_t cell = (seen.first - from_) / scale_.frames;
      const int64_t lastCell = (seen.last - from_) / scale_.frames;
      const int32_t mode = ModeOf(seen.seen, s.render);
      if (!runs.empty() && runs.back().last == cell) {
        Run& last = runs.back();
        // The pixel holds two states: it leaves its run, and shows as several.
        if (last.mode != mode && last.mode != kMixed) {
          if (last.first == cell) {
            last.mode = kMixed;
          } else {
            --last.last;
            runs.push_back({cell, cell, kMixed});
          }
          // A pixel of several states joins a neighbour of several states.
          if (runs.size() > 1 && runs[runs.size() - 2].mode == kMixed &&
              runs[runs.size() - 2].last + 1 == runs.back().first) {
            runs[runs.size() - 2].last = runs.back().last;
            runs.pop_back();
          }
        }
        if (cell == lastCell) continue;
        ++cell;
      }
      if (!runs.empty() && runs.back().last + 1 == cell && runs.back().mode == mode)
        runs.back().last = lastCell;
      else
        runs.push_back({cell, lastCell, mode});
    }
    // A run thinner than a few pixels is drawn as wide as that, over its
    // neighbours, so that a single frame shows at any scale.
    std::ostringstream thin;
    for (const Run& r : runs) {
      const int64_t first = from_ + r.first * scale_.frames;
      const int64_t last = std::min<int64_t>(to_, from_ + (r.last + 1) * scale_.frames - 1);
      double x0 = X(first);
      double x1 = X(from_ + (r.last + 1) * scale_.frames);
      const bool widened = x1 - x0 < kThinnest;
      if (widened) {
        x0 = std::clamp((x0 + x1 - kThinnest) / 2, plotLeft_, plotLeft_ + plotWidth_ - kThinnest);
        x1 = x0 + kThinnest;
      }
      (widened ? thin : static_cast<std::ostream&>(out))
          << "<rect x=\"" << Num(x0) << "\" y=\"" << y << "\" width=\"" << Num(x1 - x0) << "\" height=\""
          << kStripHeight << "\" fill=\"" << (r.mode == kMixed ? kMixedFill : Fill(r.mode)) << "\"><title>" << label
          << ": " << Frames(first, last) << " "
          << (r.mode == kMixed ? std::string("several states") : VisibilityWord(r.mode)) << "</title></rect>\n";
    }
    out << thin.str();
    // The tag's frames above the strip, the track keys below it.
    const auto listed = marks_.listed.find(s.op->handleId());
    if (listed != marks_.listed.end()) DrawMarks(out, listed->second, y - 1, true, label);
    const auto lagging = marks_.lagging.find(s.op->handleId());
    if (lagging != marks_.lagging.end())
      for (const Repeating& r : lagging->second)
        DrawMarks(out, FramesOf(r, from_, to_, false), y - 1, true, label, false, r.later);
    DrawMarks(out, RepeatedFrames(marks_, s.op->handleId(), from_, to_), y - 1, true, label, true);
    std::vector<int32_t> keys;
    const int32_t fps = doc_.fps();
    for (const bvhost::Track* track : s.op->tracks()) {
      const bool editor = track->parameter() == BV_ID_BASEOBJECT_VISIBILITY_EDITOR;
      const bool render = track->parameter() == BV_ID_BASEOBJECT_VISIBILITY_RENDER;
      if (!editor && !render) continue;
      const bool split = s.label != s.op->name();
      if (split && editor == s.render) continue;
      if (const bvhost::Curve* curve = track->curve())
        for (size_t i = 0; i < curve->keyCount(); ++i) keys.push_back(bvhost::FrameOf(curve->keyAt(i).time, fps));
    }
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    DrawMarks(out, keys, y + kStripHeight + 1, false, label);
  }

  // One mark per frame; frames closer than a few pixels share one. Listed
  // frames `later` frames late say which frames were listed.
  void DrawMarks(std::ostream& out, const std::vector<int32_t>& frames, int64_t y, bool listed,
                 const std::string& label, bool repeated = false, int64_t later = 0) const {
    std::vector<int32_t> inRange;
    for (int32_t f : frames)
      if (f >= from_ && f <= to_) inRange.push_back(f);
    std::sort(inRange.begin(), inRange.end());
    for (size_t i = 0; i < inRange.size();) {
      size_t j = i + 1;
      while (j < inRange.size() && Centre(inRange[j]) - Centre(inRange[i]) < 4) ++j;
      const double x = (Centre(inRange[i]) + Centre(inRange[j - 1])) / 2;
      const std::string what = repeated ? "repeated at " : listed ? "listed " : "key at ";
      std::string title = label + ": " + what + Frames(inRange[i], inRange[j - 1]);
      if (j - i > 1) title += " (" + std::to_string(j - i) + ")";
      if (later > 0)
        title = label + ": " + Frames(inRange[i], inRange[j - 1]) +
                (j - i > 1 ? " (" + std::to_string(j - i) + ")" : "") + " (" + what +
                Frames(inRange[i] - later, inRange[j - 1] - later) + ", " + std::to_string(later) + " frames later)";
      out << Shape(x, static_cast<double>(y), listed, repeated) << "<title>" << title << "</title></polygon>\n";
      i = j;
    }
  }

  // A triangle pointing down onto the strip (listed frame; lighter, a frame
  // the list repeats at) or a diamond under it (key), its top or bottom at y;
  // the caller closes the element.
  static std::string Shape(double x, double y, bool listed, bool repeated = false) {
    std::ostringstream s;
    if (listed)
      s << "<polygon points=\"" << Num(x - 4) << "," << Num(y - 6) << " " << Num(x + 4) << "," << Num(y - 6) << " "
        << Num(x) << "," << Num(y) << "\" fill=\"" << (repeated ? kRepeatedFill : kListedFill) << "\">";
    else
      s << "<polygon points=\"" << Num(x) << "," << Num(y) << " " << Num(x + 4) << "," << Num(y + 4) << " " << Num(x)
        << "," << Num(y + 8) << " " << Num(x - 4) << "," << Num(y + 4) << "\" fill=\"" << kKeyFill << "\">";
    return s.str();
  }

  // Every sign the picture uses, flowing over as many lines as it needs;
  // returns the picture's height.
  int64_t Legend(std::ostream& out, int64_t top, int32_t now, bool shown) const {
    struct Item {
      std::string kind;  // "fill", "listed", "repeated", "key", "current"
      std::string fill;
      std::string text;
    };
    std::vector<Item> items = {{"fill", kOnFill, "on"},
                               {"fill", kOffFill, "off"},
                               {"fill", kDefaultFill, "default"},
                               {"fill", std::string("url(#") + kUnevaluated + ")", "not evaluated"}};
    if (scale_.frames > 1) items.push_back({"fill", kMixedFill, "several states in one pixel"});
    bool other = false;
    for (const Strip& s : strips_)
      for (const History::Run& seen : history_.Runs(s.op->handleId(), from_, to_)) {
        const int32_t m = ModeOf(seen.seen, s.render);
        other = other || (m != BV_VISIBILITY_ON && m != BV_VISIBILITY_OFF && m != BV_VISIBILITY_DEFAULT);
      }
    if (other) items.push_back({"fill", kOtherFill, "a mode no host has"});
    bool lags = false;
    for (const Strip& s : strips_) lags = lags || ShowsLag(marks_, s.op->handleId(), from_, to_);
    items.push_back(
        {"listed", "",
         lags ? "a frame the tag lists (over a follower that lags: as much later)" : "a frame the tag lists"});
    bool repeats = false;
    for (const Strip& s : strips_) repeats = repeats || !RepeatedFrames(marks_, s.op->handleId(), from_, to_).empty();
    if (repeats) items.push_back({"repeated", "", "a frame it repeats at (Repeat Every)"});
    items.push_back({"key", "", "a key of a visibility track"});
    if (std::any_of(leaderRow_.begin(), leaderRow_.end(), [](int row) { return row >= 0; }))
      items.push_back({"follows", "", "follows the object above (linked to its tag)"});
    items.push_back({"current", "",
                     shown ? "current frame " + std::to_string(now)
                           : "current frame " + std::to_string(now) + " (outside the range)"});
    double x = kLeft;
    int64_t y = top;
    for (const Item& item : items) {
      const double itemWidth = 16 + static_cast<double>(item.text.size()) * kCharWidth + 18;
      if (x > kLeft && x + itemWidth > static_cast<double>(width_) - kLeft) {
        x = kLeft;
        y += 20;
      }
      if (item.kind == "fill") {
        out << "<rect x=\"" << Num(x) << "\" y=\"" << y << "\" width=\"10\" height=\"10\" fill=\"" << item.fill
            << "\" stroke=\"#bbbbbb\"/>\n";
      } else if (item.kind == "follows") {
        out << "<path d=\"M" << Num(x + 2) << " " << y - 2 << " V" << y + 5 << " H" << Num(x + 10)
            << "\" fill=\"none\" stroke=\"" << kFollowStroke << "\"/>\n";
      } else if (item.kind == "current") {
        out << "<line x1=\"" << Num(x + 5) << "\" y1=\"" << y - 2 << "\" x2=\"" << Num(x + 5) << "\" y2=\"" << y + 12
            << "\" stroke=\"" << kCurrentStroke << "\" stroke-width=\"2\"/>\n";
      } else {
        const bool listed = item.kind != "key";
        out << Shape(x + 5, static_cast<double>(listed ? y + 9 : y + 1), listed, item.kind == "repeated")
            << "</polygon>\n";
      }
      out << "<text x=\"" << Num(x + 16) << "\" y=\"" << y + 9 << "\">" << XmlText(item.text) << "</text>\n";
      x += itemWidth;
    }
    // As the text timeline does: why a tagged object shows the default at 0.
    std::string waiting;
    if (from_ <= 0 && to_ >= 0)
      for (const Strip& s : strips_)
        if (!s.op->tags().empty() && !s.render)
          if (const Seen* at = history_.At(s.op->handleId(), 0))
            if (at->editor == BV_VISIBILITY_DEFAULT) waiting += (waiting.empty() ? "" : ", ") + s.op->name();
    if (!waiting.empty()) {
      y += 24;
      out << "<text x=\"" << kLeft << "\" y=\"" << y + 9 << "\" font-size=\"11\" fill=\"#555555\">"
          << XmlText("Default at frame 0 (" + Shortened(waiting, 40) + "): a new or just loaded tag") << "</text>\n";
      y += 14;
      out << "<text x=\"" << kLeft << "\" y=\"" << y + 9 << "\" font-size=\"11\" fill=\"#555555\">"
          << "switches nothing there until it has evaluated another frame</text>\n";
    }
    return y + 24;
  }

  const Document& doc_;
  const History& history_;
  const int32_t from_, to_;
  const bvtool::Marks& marks_;
  const std::string scene_;
  const SvgScale scale_;
  std::vector<Strip> strips_;
  std::vector<int> depth_;      // by row: how deep it follows (0: it follows none)
  std::vector<int> leaderRow_;  // by row: the first row of the object it follows, or -1
  double plotLeft_ = 0;
  double plotWidth_ = 0;
  int64_t width_ = 0;
  int64_t rowsBottom_ = 0;
};

}  // namespace

SvgScale ChooseSvgScale(int32_t from, int32_t to) {
  const int64_t frames = static_cast<int64_t>(to) - from + 1;
  SvgScale scale;
  scale.pixels = 0;
  // Takes the largest of these widths that fits: 100 frames at 12 px fill the 1200 px exactly, 101
  // frames get 10 px, and more than 1200 frames fit at none, so frames share pixels. 100,000
  // frames end at 100 a pixel, 1000 px wide.
  for (int64_t pixels : {12, 10, 8, 6, 5, 4, 3, 2, 1})
    if (frames * pixels <= kMaxPlot) {
      scale.pixels = pixels;
      break;
    }
  if (scale.pixels == 0) {
    scale.pixels = 1;
    scale.frames = 2;
    while ((frames + scale.frames - 1) / scale.frames > kMaxPlot) scale.frames = NextNice(scale.frames);
  }
  // The widest label, and a gap, fit between two ticks.
  const size_t digits = std::max(std::to_string(from).size(), std::to_string(to).size());
  const double room = static_cast<double>(digits) * kCharWidth + kLabelGap;
  scale.tick = 1;
  // For 0..99 at 12 px a frame, two digits need 24.5 px: a tick of 1 gives 12 and 2 gives 24, so
  // it becomes 5, with 60 px.
  while (static_cast<double>(scale.tick * scale.pixels) / static_cast<double>(scale.frames) < room)
    scale.tick = NextNice(scale.tick);
  return scale;
}

SvgPicture TimelineSvg(const Document& doc, const History& history, int32_t from, int32_t to, const Marks& marks,
                       const std::string& scene) {
  return Picture(doc, history, from, to, marks, scene).Draw();
}

}  // namespace bvtool
