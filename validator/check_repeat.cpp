// Repeat Every converted: random lists and periods played forward against the
// model, then converted to keys, which must show at every frame of the
// document's range what playing forward showed there.
#include <algorithm>
#include <map>

#include "base/doc_time.h"
#include "check_tools.h"
#include "runner.h"

namespace bvval {

namespace {

Action TimeAt(double num, double den) {
  Action a = Make(Op::kTime);
  a.num = num;
  a.den = den;
  return a;
}

// The two ends are not put in order, so a backward range such as Range(5, 1) can be built.
Action Range(int32_t first, int32_t last) {
  Action a = Make(Op::kRange, "", 0, first);
  a.to = last;
  return a;
}

// Off, below, at and just above the list's span, or well above it.
int32_t PeriodFor(Chooser& c, int64_t span) {
  // For a span of 12 the cases give 0, 1 to 12, 12, 13, and twice as often as each of those, 14 to
  // 52. A span of 0, from one frame or equal ones, leaves case 1 nothing to choose from, hence its
  // 0.
  switch (c.Below(6)) {
    case 0: return 0;
    case 1: return span > 0 ? c.Between(1, static_cast<int32_t>(span)) : 0;
    case 2: return static_cast<int32_t>(span);
    case 3: return static_cast<int32_t>(span + 1);
    default: return static_cast<int32_t>(span) + c.Between(2, 40);
  }
}

}  // namespace

void CheckRepeatKeys(const Config& cfg, Channel& ch) {
  bvhost::Host* h = nullptr;
  auto host = BootedHost(cfg, ch, &h);
  if (!host) return;

  {
    // What the host refuses of a range, and a conversion that would need more
    // keys than a track takes: both change nothing, as the model says, and the
    // conversion refuses before its question (no answer is queued for it).
    Runner r(*h, Scratch(cfg, "repeat"));
    Sequence s;
    s.fps = 25;
    s.actions = {NewObject("Light"), PutTag("Light"), Range(5, 1), Range(0, kMax)};
    AddFrames(s.actions, "Light", {0});
    for (const Action& a : {Set("Light", bvmodel::kRepeat, 1), Convert("Light", -1), Make(Op::kInspect), Range(-3, -3),
                            Set("Light", bvmodel::kRepeat, 200000), Convert("Light", 1)})
      s.actions.push_back(a);
    if (!r.Run(s)) ReportMismatch(ch, "repeat: the fixed scene", r.failure());
    ch.Count("steps", r.steps());
  }

  for (size_t k = 0; k < cfg.repeatRounds; ++k) {
    ch.Progress("repeat round " + std::to_string(k));
    const uint64_t seed = MixSeed(cfg.seed ^ 0x2E9EA7, k);
    SeededChooser c(seed);
    const std::string what = "repeat round " + std::to_string(k) + " (seed " + std::to_string(seed) + ")";
    const int32_t rates[] = {25, 24, 30, 1, 7, 60};
    const int32_t fps = rates[c.Below(6)];
    Runner r(*h, Scratch(cfg, "repeat"));
    r.Begin(fps);

    std::vector<int32_t> frames;
    const int count = c.Between(1, 7);
    const int32_t base = c.Between(-40, 40);
    for (int i = 0; i < count; ++i) frames.push_back(base + c.Between(0, 30));
    const auto extent = std::minmax_element(frames.begin(), frames.end());
    const int64_t span = static_cast<int64_t>(*extent.second) - *extent.first;
    const int32_t startHidden = static_cast<int32_t>(c.Below(2));
    const int32_t period = PeriodFor(c, span);
    const int32_t docFirst = c.Between(-50, 10);
    const int32_t docLast = docFirst + c.Between(0, 250);

    std::vector<Action> steps = {NewObject("Light"),
                                 NewObject("Halo"),
                                 PutTag("Light"),
                                 Link("Light", {"Halo"}),
                                 Set("Light", bvmodel::kStartHidden, startHidden),
                                 Set("Light", bvmodel::kExact, static_cast<int32_t>(c.Below(2))),
                                 Set("Light", bvmodel::kRepeat, period),
                                 Range(docFirst, docLast)};
    bool ok = true;
    auto step = [&](const Action& a) {
      if (ok && !r.Step(a)) {
        ReportMismatch(ch, what, r.failure());
        ok = false;
      }
    };
    for (const Action& a : steps) step(a);
    // A scene record holds the list in any order, equal frames included; the
    // buttons add it one frame at a time.
    if (c.Chance(30)) {
      std::vector<int32_t> record{startHidden, count};
      record.insert(record.end(), frames.begin(), frames.end());
      if (ok && !r.ReadRecord(Make(Op::kTag, "Light"), record)) {
        ReportMismatch(ch, what, r.failure());
        ok = false;
      }
    } else {
      for (int32_t f : frames) {
        step(Set("Light", bvmodel::kFrame, f));
        step(Press("Light", bvmodel::kAddFrame));
      }
    }
    if (!ok) continue;
    const int mtag = r.model().FindTag(r.model().FindObject(r.modelDocument(), "Light"), 1);
    auto from = [&] {
      const std::vector<int64_t> listed = r.model().SortedFrames(mtag);
      const int64_t first = listed.empty() ? 0 : listed.front();
      return static_cast<int32_t>(std::min<int64_t>({docFirst, first, 0}) - 2);
    };
    // Some way into the range, then the list or the period edited under it.
    if (c.Chance(50)) {
      const int32_t start = from();
      step(Play(start, start + c.Between(1, 80)));
      switch (c.Below(3)) {
        case 0:
          step(Set("Light", bvmodel::kFrame, *extent.first + c.Between(-3, static_cast<int32_t>(span) + 5)));
          step(Press("Light", bvmodel::kAddFrame));
          break;
        case 1:
          step(Set("Light", bvmodel::kFrameList, c.Between(0, count - 1)));
          step(Press("Light", bvmodel::kRemoveFrame));
          break;
        default: step(Set("Light", bvmodel::kRepeat, PeriodFor(c, span))); break;
      }
    }

    // Forward from before the first listed frame through the range, and
    // before each frame a time between it and the one before (a seventh of
    // a frame or more before it), whose frame is the later one before 0 and
    // the earlier one after.
    const int32_t start = from();
    step(At(start - 1));
    std::map<int32_t, std::pair<int32_t, int32_t>> played;
    std::map<int64_t, std::pair<int32_t, int32_t>> between;  // by the time in sevenths of a frame
    const auto shown = [&] {
      const bvhost::Object* light = r.document()->FindObject("Light");
      return std::make_pair(light->editorVisibility(), light->renderVisibility());
    };
    for (int32_t f = start; ok && f <= docLast; ++f) {
      const int64_t sevenths = 7 * static_cast<int64_t>(f) - c.Between(1, 6);
      step(TimeAt(static_cast<double>(sevenths), 7.0 * fps));
      between[sevenths] = shown();
      step(At(f));
      played[f] = shown();
    }
    const bool listed = !r.model().SortedFrames(mtag).empty();
    step(Convert("Light", 1));
    if (!ok) continue;
    const bvhost::Object* light = r.document()->FindObject("Light");
    const bvhost::Track* editor = light->FindTrack(BV_ID_BASEOBJECT_VISIBILITY_EDITOR);
    const bvhost::Track* render = light->FindTrack(BV_ID_BASEOBJECT_VISIBILITY_RENDER);
    if (!listed) {
      if (editor || render) ch.Report("mismatch", what + ": an empty list converted to tracks");
      continue;
    }
    if (!editor || !render) {
      ch.Report("mismatch", what + ": the conversion made no tracks");
      continue;
    }
    for (int32_t f = docFirst; f <= docLast; ++f) {
      const std::pair<int32_t, int32_t> keyed = {editor->Int32AtFrame(f, fps).value_or(-1),
                                                 render->Int32AtFrame(f, fps).value_or(-1)};
      if (keyed != played.at(f)) {
        ch.Report("mismatch", what + ": at frame " + std::to_string(f) + " the keys show " +
                                  std::to_string(keyed.first) + "/" + std::to_string(keyed.second) +
                                  ", playing forward showed " + std::to_string(played.at(f).first) + "/" +
                                  std::to_string(played.at(f).second) + " (period " + std::to_string(period) +
                                  ", frames " + Join(frames) + ")");
        break;
      }
      ch.Count("repeat-frames");
    }
    // The host's animation at the times between frames, as it plays it.
    bvhost::Document& doc = *r.document();
    for (const auto& at : between) {
      doc.SetTime(bvhost::MakeTime(static_cast<double>(at.first), 7.0 * fps));
      doc.PlayTracks();
      if (shown() != at.second) {
        ch.Report("mismatch", what + ": at " + std::to_string(at.first) + "/" + std::to_string(7 * fps) +
                                  " s the keys show " + std::to_string(shown().first) + "/" +
                                  std::to_string(shown().second) + ", playing forward showed " +
                                  std::to_string(at.second.first) + "/" + std::to_string(at.second.second) +
                                  " (period " + std::to_string(period) + ", frames " + Join(frames) + ")");
        break;
      }
      ch.Count("repeat-frames");
    }
    ch.Count("steps", r.steps());
  }
  UnloadClean(*host, ch, "repeat keys");
  ch.Count("checks");
}

}  // namespace bvval
