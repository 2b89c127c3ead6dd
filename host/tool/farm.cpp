// The render farm's view (`farm`): a range rendered in chunks, each from the
// scene as saved, beside the same range played through.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <set>

#include "base/interrupt.h"
#include "boundary/host.h"
#include "files/scene_file.h"
#include "tool/session.h"
#include "tool/words.h"

namespace bvtool {

using bvhost::Document;
using bvhost::ExpectInt32;
using bvhost::Object;
using bvhost::ScriptError;

namespace {

// What a farm comparison lists at most, of the frames and of the runs.
constexpr size_t kMaxListed = 12;

std::string ModeWords(const bvtool::Seen& s) {
  return s.editor == s.render ? VisibilityWord(s.editor)
                              : "editor " + VisibilityWord(s.editor) + ", render " + VisibilityWord(s.render);
}

std::string Span(int64_t first, int64_t last) {
  return first == last ? std::to_string(first) : std::to_string(first) + ".." + std::to_string(last);
}

}  // namespace

Document& Session::Reopened(const std::filesystem::path& scene) {
  bvhost::SceneLoadResult loaded = LoadScene(host_, scene);
  FlushConsole();
  if (!loaded.ok || loaded.damaged || loaded.documents.empty()) {
    for (Document* doc : loaded.documents) host_.CloseDocument(*doc);
    throw ScriptError("could not open the saved scene again: " +
                      (loaded.error.empty() ? Join(loaded.problems, "; ") : loaded.error));
  }
  for (size_t i = 1; i < loaded.documents.size(); ++i) host_.CloseDocument(*loaded.documents[i]);
  return *loaded.documents.front();
}

void Session::DoFarm(const Args& a) {
  Document& doc = Current();
  const auto range = RangeArgs(a, 0);
  if (range.first > range.second)
    throw ScriptError("a farm renders forwards: expected <from> no later than <to>, not " + a[0] + ".." + a[1]);
  const int32_t chunk = ExpectInt32(a[2], "<frames>");
  if (chunk < 1) throw ScriptError("bad chunk of " + a[2] + " frames: expected 1 or more frames a chunk");

  // The scene as saved now, in a file of its own that goes again at the end.
  const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
  std::error_code ec;
  std::filesystem::path scene;
  for (int n = 0; scene.empty() || std::filesystem::exists(scene, ec); ++n)
    scene = std::filesystem::temp_directory_path(ec) /
            ("blinkvane-farm-" + std::to_string(stamp) + "-" + std::to_string(n) + bvhost::kSceneExtension);
  struct Remove {
    std::filesystem::path file;
    ~Remove() {
      std::error_code ignored;
      std::filesystem::remove(file, ignored);
    }
  } removeAfter{scene};
  const bvhost::SceneSaveResult saved = SaveScene(host_, scene, doc);
  FlushConsole();
  if (!saved.ok) throw ScriptError("could not save the scene for the farm: " + saved.error);

  // What each object shows at each frame, by name: the documents differ.
  using Frames = std::map<std::string, std::map<int32_t, Seen>>;
  std::vector<std::string> names;
  auto render = [&](int32_t first, int32_t last, Frames* into) {
    Document& copy = Reopened(scene);
    try {
      for (int32_t f = first;; ++f) {
        // Ctrl-C: the copy goes, the current document was never touched.
        if (bvhost::InterruptRequested()) throw ScriptError("interrupted: the farm stopped, nothing was changed");
        copy.SetFrame(f);
        copy.Execute();
        FlushConsole();
        for (const Object* op : copy.objects())
          (*into)[op->name()][f] = Seen{op->editorVisibility(), op->renderVisibility()};
        if (f == last) break;
      }
      if (names.empty())
        for (const Object* op : copy.objects()) names.push_back(op->name());
    } catch (...) {
      host_.CloseDocument(copy);
      throw;
    }
    host_.CloseDocument(copy);
  };
  Frames through, chunked;
  render(range.first, range.second, &through);
  int64_t chunks = 0;
  for (int64_t start = range.first; start <= range.second; start += chunk, ++chunks)
    render(static_cast<int32_t>(start), static_cast<int32_t>(std::min<int64_t>(range.second, start + chunk - 1)),
           &chunked);

  out_ << "farm " << range.first << ".." << range.second << ": " << chunks << (chunks == 1 ? " chunk" : " chunks")
       << " of " << chunk << (chunk == 1 ? " frame" : " frames");
  const int64_t rest = (static_cast<int64_t>(range.second) - range.first + 1) % chunk;
  if (rest != 0 && chunks > 1) out_ << " (the last " << rest << ")";
  out_ << ", each from the saved scene\n";
  struct Run {
    std::string name;
    int64_t first, last;
    Seen chunk, through;
  };
  std::vector<Run> runs;
  std::set<int32_t> differing;
  auto same = [](const Seen& x, const Seen& y) { return x.editor == y.editor && x.render == y.render; };
  for (const std::string& name : names) {
    for (const auto& frame : through[name]) {
      const Seen& played = frame.second;
      const Seen& alone = chunked[name][frame.first];
      if (same(played, alone)) continue;
      differing.insert(frame.first);
      if (!runs.empty() && runs.back().name == name && runs.back().last + 1 == frame.first &&
          same(runs.back().chunk, alone) && same(runs.back().through, played)) {
        runs.back().last = frame.first;
      } else {
        runs.push_back({name, frame.first, frame.first, alone, played});
      }
    }
  }
  const std::string whole = std::to_string(range.first) + ".." + std::to_string(range.second);
  if (differing.empty()) {
    out_ << "  every frame shows what playing " << whole << " through shows\n";
    return;
  }
  std::vector<std::string> spans;
  for (auto it = differing.begin(); it != differing.end();) {
    const int32_t first = *it;
    int32_t last = first;
    while (++it != differing.end() && *it == last + 1) last = *it;
    spans.push_back(Span(first, last));
  }
  const size_t n = differing.size();
  out_ << "  " << n << (n == 1 ? " frame differs" : " frames differ") << " from playing " << whole << " through: "
       << Join(std::vector<std::string>(spans.begin(), spans.begin() + std::min(spans.size(), kMaxListed)), ", ")
       << (spans.size() > kMaxListed ? ", ..." : "") << "\n";
  size_t width = 0;
  for (const Run& r : runs) width = std::max(width, r.name.size());
  for (size_t i = 0; i < runs.size() && i < kMaxListed; ++i) {
    const Run& r = runs[i];
    std::string line = "    " + r.name + std::string(width - r.name.size() + 2, ' ');
    const std::string span = "frame" + std::string(r.first == r.last ? " " : "s ") + Span(r.first, r.last);
    line += span + std::string(span.size() < 18 ? 18 - span.size() : 1, ' ');
    out_ << line << "chunk: " << ModeWords(r.chunk) << ", played through: " << ModeWords(r.through) << "\n";
  }
  if (runs.size() > kMaxListed) out_ << "    (and " << runs.size() - kMaxListed << " more)\n";
}

}  // namespace bvtool
