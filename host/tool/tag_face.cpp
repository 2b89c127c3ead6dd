/*
 * Reads one kind of tag for the rest of the tool: parameters are found by symbol in the
 * description registered for the tag's type, and their values come from the tag's data. The listed
 * frames have no such source here, so they are parsed out of the labels of the drawn drop-down.
 * DrawnTag joins both, and has to read the frames before it settles the period and the followers'
 * lags, since both depend on them. RepeatEvery, LinkDelay and Followers work without drawing.
 */
#include "tool/tag_face.h"

#include <algorithm>
#include <cctype>
#include <map>

#include "blinkvane/identity.h"
#include "boundary/host.h"
#include "script/script.h"

namespace bvtool {

namespace {

// The result points into the host's registration, so it is borrowed; null means the type has no
// description or the symbol is not in it.
const bvhost::DescElement* Element(const bvhost::Host& host, const bvhost::Tag& tag, const char* symbol) {
  const bvhost::DescriptionResource* res = host.registrations().FindDescription(tag.type());
  if (!res) return nullptr;
  for (const bvhost::DescElement& e : res->elements)
    if (e.symbol == symbol) return &e;
  return nullptr;
}

// The frame an entry's label names: the whole number it ends with ("Frame
// On - 6", "Frame Off - -12").
std::optional<int32_t> TrailingFrame(const std::string& label) {
  const size_t end = label.find_last_not_of(' ');
  if (end == std::string::npos) return std::nullopt;
  size_t start = end + 1;
  while (start > 0 && std::isdigit(static_cast<unsigned char>(label[start - 1]))) --start;
  if (start == end + 1) return std::nullopt;
  // A minus counts as a sign only at the start or after a blank: "Off - -12" gives -12, while
  // "Key-6" gives 6.
  if (start > 0 && label[start - 1] == '-' && (start == 1 || label[start - 2] == ' ')) --start;
  return bvhost::ParseInt32(label.substr(start, end + 1 - start));
}

// A drop-down with nothing listed shows one blank entry.
bool Blank(const std::map<int32_t, std::string>& entries) {
  return std::all_of(entries.begin(), entries.end(),
                     [](const auto& e) { return e.second.find_first_not_of(' ') == std::string::npos; });
}

}  // namespace

int32_t BlinkvaneTagType() { return ID_BLINKVANE_C; }

int32_t RepeatEvery(const bvhost::Host& host, const bvhost::Tag& tag) {
  const bvhost::DescElement* e = Element(host, tag, face::kRepeat);
  return e && e->kind == "LONG" ? tag.data().GetInt32(e->id, 0) : 0;
}

int32_t LinkDelay(const bvhost::Host& host, const bvhost::Tag& tag) {
  const bvhost::DescElement* e = Element(host, tag, face::kLinkDelay);
  return e && e->kind == "LONG" ? std::max(tag.data().GetInt32(e->id, 0), 0) : 0;
}

bool RepeatsList(int64_t period, const std::vector<int32_t>& frames) {
  if (period <= 0 || frames.empty()) return false;
  const auto span = std::minmax_element(frames.begin(), frames.end());
  // Widened first, as the span of two int32 frames can overflow. Frames 3 and 10 span 7: a period
  // of 8 repeats them, 7 does not, since 3 + 7 would land on 10.
  return period > static_cast<int64_t>(*span.second) - *span.first;
}

std::vector<Follower> Followers(const bvhost::Host& host, const bvhost::Tag& tag) {
  std::vector<Follower> out;
  const bvhost::DescElement* e = Element(host, tag, face::kLinkedObjects);
  if (!e || e->kind != "IN_EXCLUDE") return out;
  const bvhost::InExcludeList* list = tag.data().GetInExclude(e->id);
  if (!list) return out;
  const int64_t delay = LinkDelay(host, tag);
  std::map<const bvhost::Object*, size_t> at;
  for (int32_t i = 0; i < list->count(); ++i)
    if (bvhost::Object* op = list->Resolve(i, tag.document())) {
      // Within int64: a place and a delay are each below 2^31.
      const int64_t lag = delay * (static_cast<int64_t>(i) + 1);
      // An object listed again keeps its first place and takes the later lag: with delay 5 and the
      // list A, B, A, A has place 1 and lag 15, B place 2 and lag 10.
      const auto seen = at.emplace(op, out.size());
      if (seen.second)
        out.push_back({op, i + 1, lag});
      else
        out[seen.first->second].lag = lag;
    }
  return out;
}

namespace {

// The frame list as drawn, into `face`.
void ReadFrames(bvhost::Host& host, bvhost::Tag& tag, TagFace& face) {
  const bvhost::Description* desc = host.ShowDescription(tag);
  const bvhost::DescElement* list = Element(host, tag, face::kFrameList);
  if (!desc) return;
  face.drawn = true;
  if (!list) return;
  // Set before the blank check, so an empty list still reports its selection.
  face.selected = tag.data().GetInt32(list->id, 0);
  const std::map<int32_t, std::string> entries = desc->Cycle(list->id);
  if (Blank(entries)) return;
  for (const auto& e : entries) {
    FaceEntry entry{e.first, e.second, TrailingFrame(e.second)};
    // An entry whose label ends in no number stays in entries only, so positions in the two
    // vectors can differ.
    if (entry.frame) face.frames.push_back(*entry.frame);
    face.entries.push_back(std::move(entry));
  }
}

}  // namespace

TagFace DrawnTag(bvhost::Host& host, bvhost::Tag& tag) {
  TagFace face;
  face.repeatEvery = RepeatEvery(host, tag);
  face.followers = Followers(host, tag);
  ReadFrames(host, tag, face);
  if (RepeatsList(face.repeatEvery, face.frames)) face.period = face.repeatEvery;
  // With no frame listed the delay changes nothing: the followers copy.
  if (face.frames.empty())
    for (Follower& f : face.followers) f.lag = 0;
  return face;
}

}  // namespace bvtool
