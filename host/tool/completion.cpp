// What Tab offers at the prompt: commands, objects, parameter names, the
// words a command takes, and the names of files.
#include <filesystem>

#include "boundary/host.h"
#include "script/command_table.h"
#include "tool/session.h"
#include "tool/words.h"

namespace bvtool {

using bvhost::DescElement;
using bvhost::Document;
using bvhost::Object;

namespace {

// The entries of the folder `typed` names (or the current one) that begin
// as its last part does, folders with a '/' after them. Hidden ones only
// when asked for with a '.'.
std::vector<std::string> FileNames(const std::string& typed) {
  std::vector<std::string> out;
  const size_t slash = typed.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "" : typed.substr(0, slash + 1);
  const std::string start = slash == std::string::npos ? typed : typed.substr(slash + 1);
  std::error_code ec;
  std::filesystem::directory_iterator it(folder.empty() ? std::filesystem::path(".") : std::filesystem::u8path(folder),
                                         ec);
  constexpr size_t kMost = 1000;  // a huge folder is not listed whole
  for (; !ec && it != std::filesystem::directory_iterator() && out.size() < kMost; it.increment(ec)) {
    const std::string name = it->path().filename().u8string();
    if (name.compare(0, start.size(), start) != 0 || (name[0] == '.' && start.empty())) continue;
    std::error_code kind;
    out.push_back(folder + name + (it->is_directory(kind) ? "/" : ""));
  }
  return out;
}

}  // namespace

std::vector<std::string> Session::Completions(const Args& before, const std::string& typed) const {
  std::vector<std::string> out;
  if (before.empty()) {
    for (const bvhost::ScriptCommand& c : bvhost::ScriptCommands()) out.push_back(c.name);
    return out;
  }
  const std::string& command = before.front();
  auto objects = [&] {
    for (Document* doc : host_.documents())
      if (doc->handleId() == current_)
        for (const Object* op : doc->objects()) out.push_back(op->name());
  };
  auto symbols = [&](bool buttons) {
    for (const bvhost::TagType* type : host_.registrations().tagTypes())
      if (const auto* res = host_.registrations().FindDescription(type->id))
        for (const DescElement& e : res->elements)
          if (!e.symbol.empty() && (buttons ? e.kind == "BUTTON" : Settable(e.kind))) out.push_back(e.symbol);
  };
  if (command == "show" && before.size() == 1) {
    out = {"objects", "tag", "tracks", "console", "timeline", "documents", "builds", "all"};
  } else if (command == "show" && before.size() == 2) {
    objects();
  } else if (command == "answer") {
    out = {"yes", "no"};
  } else if (command == "range") {
    // frame numbers: nothing to offer
  } else if (command == "animation" || command == "redraw" || (command == "fault" && before.size() == 2)) {
    out = {"on", "off"};
  } else if (command == "fault") {
    for (const bvhost::FaultSwitch& f : bvhost::FaultSwitches()) out.push_back(f.name);
  } else if (command == "help") {
    for (const bvhost::ScriptCommand& c : bvhost::ScriptCommands()) out.push_back(c.name);
  } else if ((command == "timeline" && (before.size() == 1 || before.size() == 3)) ||
             (command == "farm" && (before.size() == 2 || before.size() == 4))) {
    // In place of the range or after it (a farm's after its chunk): the format.
    out = {"text", "csv", "json"};
  } else if ((command == "frames" || command == "unframe") && before.size() > 1) {
    // frame numbers: nothing to offer
  } else if ((command == "load" || command == "save" || command == "svg") && before.size() == 1) {
    out = FileNames(typed);
  } else if ((command == "set" || command == "press") && before.size() == 2) {
    symbols(command == "press");
  } else if (command != "document" && command != "object" && command != "time" && command != "play" &&
             command != "timeline" && command != "farm" && command != "say" && command != "fault" &&
             command != "save" && command != "load" && command != "svg") {
    objects();
  }
  return out;
}

}  // namespace bvtool
