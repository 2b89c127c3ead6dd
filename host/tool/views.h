// What the tool shows of a scene: the objects at the current frame, a tag as
// the attribute manager lays it out, animation tracks and their keys, and a
// timeline of visibility per object, as text or as an SVG picture.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "bv_host_api.h"
#include "tool/marks.h"

namespace bvhost {
class Description;
class Document;
class Object;
class Tag;
}  // namespace bvhost

namespace bvtool {

// "on", "off", "default", or "mode N" for a value no host mode has.
std::string VisibilityWord(int32_t mode);
// A double as a user would write it: "25", "0.4", "-1.5".
std::string FormatNumber(double v);
// "10/25 s", "0 s".
std::string FormatTime(const BvTime& t);

struct Seen {
  int32_t editor = 2;
  int32_t render = 2;
};

inline bool SameSeen(const Seen& a, const Seen& b) { return a.editor == b.editor && a.render == b.render; }

// What each object showed at each frame, the last time that frame was
// evaluated; objects are told apart by node id, so a deleted one drops out.
// Kept as runs of frames that showed alike, so that its memory grows with
// the changes seen, not with the frames played.
class History {
 public:
  struct Run {
    int32_t first, last;
    Seen seen;
  };
  // What each object of the document shows at its current frame.
  void Note(const bvhost::Document& doc);
  // What the object showed at `frame`; null when it was not evaluated there.
  const Seen* At(uint64_t objectId, int32_t frame) const;
  // The object's runs that reach into from..to, cut to it, in order.
  std::vector<Run> Runs(uint64_t objectId, int32_t from, int32_t to) const;
  // The first and last frame noted for the document's objects.
  std::optional<std::pair<int32_t, int32_t>> Range(const bvhost::Document& doc) const;
  // Drops what an object showed: it is deleted, and its node id may be the
  // next object's.
  void Forget(uint64_t objectId) { byObject_.erase(objectId); }

 private:
  using Runs_ = std::map<int32_t, Run>;  // by first frame; never overlapping
  static void Set(Runs_& runs, int32_t frame, const Seen& seen);
  std::unordered_map<uint64_t, Runs_> byObject_;
};

// How the text timeline is drawn: the columns it may fill, and whether the
// strips are coloured.
struct TimelineStyle {
  int columns = 80;
  bool colour = false;
};

void ShowObjects(std::ostream& out, const bvhost::Document& doc);
// `desc` is the description the host built for the tag (null when the tag
// gave none).
void ShowAttributes(std::ostream& out, const bvhost::Tag& tag, const bvhost::Description* desc);
void ShowTracks(std::ostream& out, const bvhost::Object& op, int32_t fps);
// With `marks`, an object whose tag repeats its list gets a row of marks
// under its strip: its listed frames and the frames they repeat at.
void ShowTimeline(std::ostream& out, const bvhost::Document& doc, const History& history, int32_t from, int32_t to,
                  const TimelineStyle& style = {}, const Marks& marks = {});

// One row of a timeline: an object, or one of its two visibilities when
// they differ somewhere in the range.
struct Strip {
  std::string label;
  const bvhost::Object* op;
  bool render;  // the render row of an object whose two visibilities differ
};
std::vector<Strip> Strips(const bvhost::Document& doc, const History& history, int32_t from, int32_t to);
inline int32_t ModeOf(const Seen& s, bool render) { return render ? s.render : s.editor; }

// ---- the timeline as a picture (timeline_svg.cpp) ------------------------------

// How the picture lays frames out: `pixels` per frame, or, for a range wider
// than the picture, `frames` per pixel; one of them is 1. Ticks every `tick`
// frames (1, 2, 5, 10, 20, 50, ...), spaced so that no two labels overlap.
struct SvgScale {
  int64_t pixels = 1;
  int64_t frames = 1;
  int64_t tick = 1;
};
SvgScale ChooseSvgScale(int32_t from, int32_t to);

struct SvgPicture {
  std::string text;
  int64_t width = 0, height = 0;  // px
};
SvgPicture TimelineSvg(const bvhost::Document& doc, const History& history, int32_t from, int32_t to,
                       const Marks& marks, const std::string& scene);

}  // namespace bvtool
