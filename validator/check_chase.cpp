// Delay per Linked Object converted: random lists, periods, delays and linked
// objects played forward against the model, then converted to keys; every
// linked object that chased must show with its own keys, at every frame of the
// document's range, what it showed while playing forward.
#include <map>

#include "check_tools.h"
#include "runner.h"

namespace bvval {

namespace {

Action Range(int32_t first, int32_t last) {
  Action a = Make(Op::kRange, "", 0, first);
  a.to = last;
  return a;
}

// A few frames, more than the range, or at the 32-bit edge.
int32_t DelayFor(Chooser& c) {
  switch (c.Below(10)) {
    case 0: return kMax;
    case 1: return c.Between(200, 400);
    default: return c.Between(1, 15);
  }
}

}  // namespace

void CheckChaseKeys(const Config& cfg, Channel& ch) {
  bvhost::Host* h = nullptr;
  auto host = BootedHost(cfg, ch, &h);
  if (!host) return;

  {
    // Chasing keys beyond the limit in all: refused before the question,
    // nothing changed, as the model says.
    Runner r(*h, Scratch(cfg, "chase"));
    Sequence s;
    s.fps = 25;
    s.actions = {NewObject("Lamp"), NewObject("A"), NewObject("B"), PutTag("Lamp"), Range(0, 6000000)};
    AddFrames(s.actions, "Lamp", {0, 1});
    for (const Action& a : {Set("Lamp", bvmodel::kRepeat, 2), Set("Lamp", bvmodel::kDelay, 1), Link("Lamp", {"A", "B"}),
                            At(3), Convert("Lamp", 1), Make(Op::kInspect)})
      s.actions.push_back(a);
    if (!r.Run(s)) ReportMismatch(ch, "chase: the fixed scene", r.failure());
    ch.Count("steps", r.steps());
  }

  for (size_t k = 0; k < cfg.chaseRounds; ++k) {
    ch.Progress("chase round " + std::to_string(k));
    const uint64_t seed = MixSeed(cfg.seed ^ 0xC4A5E, k);
    SeededChooser c(seed);
    const std::string what = "chase round " + std::to_string(k) + " (seed " + std::to_string(seed) + ")";
    const int32_t rates[] = {25, 24, 30, 1, 7, 60};
    const int32_t fps = rates[c.Below(6)];
    Runner r(*h, Scratch(cfg, "chase"));
    r.Begin(fps);

    std::vector<int32_t> frames;
    const int count = c.Between(1, 6);
    const int32_t base = c.Between(-30, 30);
    for (int i = 0; i < count; ++i) frames.push_back(base + c.Between(0, 25));
    const int32_t startHidden = static_cast<int32_t>(c.Below(2));
    const int32_t period = c.Chance(30) ? 26 + c.Between(0, 20) : 0;
    const int32_t delay = DelayFor(c);
    const int32_t docFirst = c.Between(-40, 10);
    const int32_t docLast = docFirst + c.Between(0, 150);
    // Up to five followers; one of them may be deleted, keeping its place.
    const std::vector<std::string> names = {"A", "B", "C", "D", "E"};
    std::vector<std::string> followers;
    for (int i = c.Between(1, 5); i > 0; --i) followers.push_back(names[c.Below(5)]);
    const bool deleting = followers.size() > 1 && c.Chance(30);

    std::vector<Action> steps = {NewObject("Lamp")};
    for (const std::string& n : names) steps.push_back(NewObject(n));
    for (const Action& a :
         {PutTag("Lamp"), Link("Lamp", followers), Set("Lamp", bvmodel::kStartHidden, startHidden),
          Set("Lamp", bvmodel::kExact, static_cast<int32_t>(c.Below(2))), Set("Lamp", bvmodel::kRepeat, period),
          Set("Lamp", bvmodel::kDelay, delay), Range(docFirst, docLast)})
      steps.push_back(a);
    bool ok = true;
    auto step = [&](const Action& a) {
      if (ok && !r.Step(a)) {
        ReportMismatch(ch, what, r.failure());
        ok = false;
      }
    };
    for (const Action& a : steps) step(a);
    for (int32_t f : frames) {
      step(Set("Lamp", bvmodel::kFrame, f));
      step(Press("Lamp", bvmodel::kAddFrame));
    }
    std::string gone;
    if (deleting) {
      gone = followers[c.Below(static_cast<uint32_t>(followers.size()))];
      step(Make(Op::kDelete, gone));
    }

    // Forward from well before the first listed frame through the range.
    const int32_t start = std::min(docFirst, base) - 2;
    std::map<std::string, std::map<int32_t, std::pair<int32_t, int32_t>>> played;
    for (int32_t f = start; ok && f <= docLast; ++f) {
      step(At(f));
      for (const std::string& n : followers) {
        if (n == gone) continue;
        const bvhost::Object* o = r.document()->FindObject(n);
        played[n][f] = {o->editorVisibility(), o->renderVisibility()};
      }
    }
    step(Convert("Lamp", 1));
    // Played again after the conversion: the keys alone, nothing written over them.
    for (int32_t f = docFirst; ok && f <= docLast; ++f) step(At(f));
    if (!ok) continue;
    for (const auto& [n, shown] : played) {
      const bvhost::Object* o = r.document()->FindObject(n);
      const bvhost::Track* editor = o->FindTrack(BV_ID_BASEOBJECT_VISIBILITY_EDITOR);
      const bvhost::Track* render = o->FindTrack(BV_ID_BASEOBJECT_VISIBILITY_RENDER);
      if (!editor || !render) {
        ch.Report("mismatch", what + ": " + n + " got no tracks");
        break;
      }
      for (int32_t f = docFirst; f <= docLast; ++f) {
        const std::pair<int32_t, int32_t> keyed = {editor->Int32AtFrame(f, fps).value_or(-1),
                                                   render->Int32AtFrame(f, fps).value_or(-1)};
        if (keyed != shown.at(f)) {
          ch.Report("mismatch", what + ": " + n + " at frame " + std::to_string(f) + ": the keys show " +
                                    std::to_string(keyed.first) + "/" + std::to_string(keyed.second) +
                                    ", playing forward showed " + std::to_string(shown.at(f).first) + "/" +
                                    std::to_string(shown.at(f).second) + " (delay " + std::to_string(delay) +
                                    ", period " + std::to_string(period) + ", frames " + Join(frames) + ")");
          break;
        }
        ch.Count("chase-frames");
      }
    }
    ch.Count("steps", r.steps());
  }
  UnloadClean(*host, ch, "chase keys");
  ch.Count("checks");
}

}  // namespace bvval
