#include "tool/tag_face.h"

#include <algorithm>
#include <cctype>
#include <map>

#include "blinkvane/identity.h"
#include "boundary/host.h"
#include "script/script.h"

namespace bvtool {

namespace {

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

bool RepeatsList(int64_t period, const std::vector<int32_t>& frames) {
  if (period <= 0 || frames.empty()) return false;
  const auto span = std::minmax_element(frames.begin(), frames.end());
  return period > static_cast<int64_t>(*span.second) - *span.first;
}

std::vector<Follower> Followers(const bvhost::Host& host, const bvhost::Tag& tag) {
  std::vector<Follower> out;
  const bvhost::DescElement* e = Element(host, tag, face::kLinkedObjects);
  if (!e || e->kind != "IN_EXCLUDE") return out;
  const bvhost::InExcludeList* list = tag.data().GetInExclude(e->id);
  if (!list) return out;
  for (int32_t i = 0; i < list->count(); ++i)
    if (bvhost::Object* op = list->Resolve(i, tag.document()))
      if (std::none_of(out.begin(), out.end(), [&](const Follower& f) { return f.object == op; }))
        out.push_back({op, i + 1});
  return out;
}

TagFace DrawnTag(bvhost::Host& host, bvhost::Tag& tag) {
  TagFace face;
  face.repeatEvery = RepeatEvery(host, tag);
  face.followers = Followers(host, tag);
  const bvhost::Description* desc = host.ShowDescription(tag);
  const bvhost::DescElement* list = Element(host, tag, face::kFrameList);
  if (!desc) return face;
  face.drawn = true;
  if (!list) return face;
  face.selected = tag.data().GetInt32(list->id, 0);
  const std::map<int32_t, std::string> entries = desc->Cycle(list->id);
  if (Blank(entries)) return face;
  for (const auto& e : entries) {
    FaceEntry entry{e.first, e.second, TrailingFrame(e.second)};
    if (entry.frame) face.frames.push_back(*entry.frame);
    face.entries.push_back(std::move(entry));
  }
  if (RepeatsList(face.repeatEvery, face.frames)) face.period = face.repeatEvery;
  return face;
}

}  // namespace bvtool
