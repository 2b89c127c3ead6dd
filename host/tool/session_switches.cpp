// The switches and the rest: animation, redraw, fault, say, help, quit.
#include "boundary/host.h"
#include "script/command_table.h"
#include "tool/session.h"
#include "tool/words.h"

namespace bvtool {

using bvhost::ScriptError;
using Args = std::vector<std::string>;

void Session::DoAnimation(const Args& a) {
  // Parsed into an optional, so that a word which is neither setting can be told from "off" and
  // leaves the switch as it was.
  const std::optional<bool> on = bvhost::ParseOnOff(a[0]);
  if (!on) throw ScriptError("bad setting '" + a[0] + "': expected 'animation on' or 'animation off'");
  host_.SetPlaysAnimation(*on);
}

void Session::DoRedraw(const Args& a) {
  const std::optional<bool> on = bvhost::ParseOnOff(a[0]);
  if (!on) throw ScriptError("bad setting '" + a[0] + "': expected 'redraw on' or 'redraw off'");
  redraws_ = *on;
}

void Session::DoFault(const Args& a) {
  const bvhost::FaultSwitch& fault = bvhost::FindFaultSwitch(a[0]);
  const std::optional<bool> on = bvhost::ParseOnOff(a[1]);
  if (!on) throw ScriptError("bad setting '" + a[1] + "': expected on or off");
  // fault.flag is a pointer to a member: it picks which field of the host's faults is set, so this
  // one line serves each switch that FindFaultSwitch returns.
  host_.faults().*fault.flag = *on;
}

void Session::DoSay(const Args& a) { out_ << Join(a, " ") << "\n"; }

void Session::DoHelp(const Args& a) { out_ << bvhost::CommandHelp(a.empty() ? "" : a[0]); }

// Only raises the flag and returns normally; nothing is torn down from inside a command.
void Session::DoQuit(const Args&) { quit_ = true; }

}  // namespace bvtool
