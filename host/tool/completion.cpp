// What Tab offers at the prompt: commands, objects, parameter names and the
// words a command takes.
#include "boundary/host.h"
#include "script/command_table.h"
#include "tool/session.h"
#include "tool/words.h"

namespace bvtool {

using bvhost::DescElement;
using bvhost::Document;
using bvhost::Object;

std::vector<std::string> Session::Completions(const Args& before) const {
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
  } else if (command == "animation" || (command == "fault" && before.size() == 2)) {
    out = {"on", "off"};
  } else if (command == "fault") {
    for (const bvhost::FaultSwitch& f : bvhost::FaultSwitches()) out.push_back(f.name);
  } else if (command == "help") {
    for (const bvhost::ScriptCommand& c : bvhost::ScriptCommands()) out.push_back(c.name);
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
