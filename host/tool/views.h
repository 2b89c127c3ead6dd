// What the tool shows of a scene: the objects at the current frame, a tag as
// the attribute manager lays it out, animation tracks and their keys, and a
// timeline of visibility per object, as text or as an SVG picture.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <utility>

#include "bv_host_api.h"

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

// What each object showed at each frame, the last time that frame was
// evaluated; objects are told apart by node id, so a deleted one drops out.
class History {
 public:
  void Record(const bvhost::Document& doc);
  const std::map<int32_t, Seen>* Of(uint64_t objectId) const;
  // The first and last frame recorded for the document's objects.
  std::optional<std::pair<int32_t, int32_t>> Range(const bvhost::Document& doc) const;

 private:
  std::map<uint64_t, std::map<int32_t, Seen>> byObject_;
};

void ShowObjects(std::ostream& out, const bvhost::Document& doc);
// `desc` is the description the host built for the tag (null when the tag
// gave none).
void ShowAttributes(std::ostream& out, const bvhost::Tag& tag, const bvhost::Description* desc);
void ShowTracks(std::ostream& out, const bvhost::Object& op, int32_t fps);
void ShowTimeline(std::ostream& out, const bvhost::Document& doc, const History& history, int32_t from, int32_t to);
std::string TimelineSvg(const bvhost::Document& doc, const History& history, int32_t from, int32_t to);

}  // namespace bvtool
