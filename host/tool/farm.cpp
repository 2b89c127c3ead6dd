// The render farm's view (`farm`): a range rendered in chunks, each from its
// own copy of the scene, beside the scene played from its first frame. Both
// run side by side, a frame at a time, so nothing grows with the range.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/interrupt.h"
#include "base/printable.h"
#include "base/safe_file.h"
#include "boundary/host.h"
#include "files/scene_file.h"
#include "tool/rows.h"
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

// Gives a single word while editor and render agree, so the two-part form appears only where they
// part.
std::string ModeWords(const bvtool::Seen& s) {
  return s.editor == s.render ? VisibilityWord(s.editor)
                              : "editor " + VisibilityWord(s.editor) + ", render " + VisibilityWord(s.render);
}

std::string Span(int64_t first, int64_t last) {
  return first == last ? std::to_string(first) : std::to_string(first) + ".." + std::to_string(last);
}

// Closes the documents it holds, however the farm ends.
class Copies {
 public:
  // The destructor uses the host, so the host must outlive this object.
  explicit Copies(bvhost::Host& host) : host_(host) {}
  ~Copies() {
    for (Document* doc : docs_) host_.CloseDocument(*doc);
  }
  // A copy would hold the same pointers, and both destructors would close the same documents.
  Copies(const Copies&) = delete;
  Copies& operator=(const Copies&) = delete;
  Document& Keep(Document& doc) {
    docs_.push_back(&doc);
    return doc;
  }
  // Drops the pointer before closing, so the destructor does not close the document a second time.
  void Close(Document& doc) {
    docs_.erase(std::remove(docs_.begin(), docs_.end(), &doc), docs_.end());
    host_.CloseDocument(doc);
  }

 private:
  bvhost::Host& host_;
  std::vector<Document*> docs_;
};

// A run of frames at which one object's chunk shows one thing and the
// played scene another.
struct Differing {
  // Both ends are part of the run. They are wider than the int32_t frames, so last + 1 cannot
  // overflow.
  int64_t first, last;
  Seen chunk, played;
};

// The runs of one object: the first ones only (no more are ever listed),
// and how many there were.
struct ObjectRuns {
  std::vector<Differing> kept;
  // The run still growing. It is neither counted nor kept until Close() takes it over.
  std::optional<Differing> open;
  size_t total = 0;
  // Does nothing without an open run, so callers need not check. Once kMaxListed runs are kept,
  // later ones only raise total.
  void Close() {
    if (!open) return;
    if (kept.size() < kMaxListed) kept.push_back(*open);
    ++total;
    open.reset();
  }
};

}  // namespace

// Hands over an open document that the caller must close, which DoFarm leaves to Copies. A damaged
// scene is refused even when it gave documents, and those are closed before the throw.
Document& Session::Reopened(const std::filesystem::path& scene) {
  bvhost::SceneLoadResult loaded = LoadScene(host_, scene);
  FlushConsole();
  if (!loaded.ok || loaded.damaged || loaded.documents.empty()) {
    for (Document* doc : loaded.documents) host_.CloseDocument(*doc);
    throw ScriptError("could not open the saved scene again: " +
                      (loaded.error.empty() ? Join(loaded.problems, "; ") : loaded.error));
  }
  // The caller learns of the first document only, so any others are closed here.
  for (size_t i = 1; i < loaded.documents.size(); ++i) host_.CloseDocument(*loaded.documents[i]);
  return *loaded.documents.front();
}

void Session::DoFarm(const Args& a) {
  Document& doc = Current();
  // farm [<from> <to>] <frames> [<format>]: a range is two numbers before
  // the chunk; without them, the document's range.
  const bool named = a.size() >= 3;
  if (a.size() == 2 && !ParseFormat(a[1]))
    throw ScriptError("expected <frames> after '" + a[0] + " " + a[1] + "' ('farm <from> <to> <frames>'), or " +
                      "'farm <frames>' for the document's range");
  const auto range = RangeOrDocument(a, named ? 0 : a.size());
  const std::string& chunkWord = a[named ? 2 : 0];
  if (range.first > range.second)
    throw ScriptError("a farm renders forwards: expected <from> no later than <to>, not " +
                      std::to_string(range.first) + ".." + std::to_string(range.second));
  const int32_t chunk = ExpectInt32(chunkWord, "<frames>");
  if (chunk < 1) throw ScriptError("bad chunk of " + chunkWord + " frames: expected 1 or more frames a chunk");
  const size_t formatAt = named ? 3 : 1;
  const Format format = a.size() > formatAt ? ExpectFormat(a[formatAt]) : Format::kText;
  // A document starts at frame 0, and so does playing it; a range that
  // starts before 0 is played from its own start.
  const int32_t start = std::min(range.first, 0);
  const int64_t played = static_cast<int64_t>(range.second) - start + 1;
  if (played > kMaxPlayFrames)
    throw ScriptError("the farm compares with playing the scene from frame " + std::to_string(start) + " through " +
                      std::to_string(range.second) + ", " + std::to_string(played) + " frames: expected at most " +
                      std::to_string(kMaxPlayFrames));

  // The document as it is now, in a file of its own that goes again at the
  // end: what each farm machine opens.
  const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
  std::error_code ec;
  std::filesystem::path scene;
  for (int n = 0; scene.empty() || std::filesystem::exists(scene, ec); ++n)
    scene = std::filesystem::temp_directory_path(ec) /
            ("blinkvane-farm-" + std::to_string(stamp) + "-" + std::to_string(n) + bvhost::kSceneExtension);
  // Removed at the end, also when a signal ends the tool meanwhile (TERM,
  // HUP, a second Ctrl-C), which left it in the temporary folder.
  struct Remove {
    std::filesystem::path file;
    std::optional<bvhost::RemovedIfKilled> ifKilled;
    ~Remove() {
      std::error_code ignored;
      std::filesystem::remove(file, ignored);
    }
  } removeAfter{scene, std::nullopt};
  const bvhost::SceneSaveResult saved = SaveScene(host_, scene, doc);
  FlushConsole();
  if (!saved.ok) throw ScriptError("could not save the scene for the farm: " + saved.error);
  removeAfter.ifKilled.emplace(scene);

  // Each copy prints what the scene prints as it opens and plays: once is
  // enough.
  std::set<std::string> said;
  struct Once {
    Session& session;
    ~Once() { session.consoleOnce_ = nullptr; }
  } once{*this};
  consoleOnce_ = &said;
  Copies copies(host_);
  Document& through = copies.Keep(Reopened(scene));
  auto step = [&](Document& d, int32_t f) {
    // Ctrl-C: the copies go, the current document was never touched.
    if (bvhost::InterruptRequested()) throw ScriptError("interrupted: the farm stopped, nothing was changed");
    d.SetFrame(f);
    d.Execute();
    FlushConsole();
  };
  for (int32_t f = start; f < range.first; ++f) step(through, f);

  std::vector<std::string> names;
  for (const Object* op : through.objects()) names.push_back(bvhost::PrintableName(op->name()));
  std::optional<RowsAside> aside;
  std::optional<RowWriter> rows;
  if (format != Format::kText) aside.emplace(*this);
  if (format != Format::kText)
    rows.emplace(out_, format,
                 std::vector<std::string>{"frame", "object", "chunk", "chunk_editor", "chunk_render", "played_editor",
                                          "played_render", "differs"},
                 std::vector<std::pair<std::string, Field>>{{"from", Field::Number(range.first)},
                                                            {"to", Field::Number(range.second)},
                                                            {"chunk_frames", Field::Number(chunk)},
                                                            {"played_from", Field::Number(start)},
                                                            {"fps", Field::Number(doc.fps())}});
  std::map<size_t, ObjectRuns> runs;                  // by object, only those that differ
  std::vector<std::pair<int64_t, int64_t>> spans;     // the first few, for the text
  std::vector<std::pair<int64_t, int64_t>> allSpans;  // every one, for a program's summary
  size_t differing = 0, spanCount = 0;
  std::optional<std::pair<int64_t, int64_t>> span;
  int64_t chunks = 0;
  Document* current = nullptr;
  int32_t chunkStart = range.first;
  for (int32_t f = range.first;; ++f) {
    if ((static_cast<int64_t>(f) - range.first) % chunk == 0) {
      if (current) copies.Close(*current);
      current = &copies.Keep(Reopened(scene));
      chunkStart = f;
      ++chunks;
    }
    step(through, f);
    step(*current, f);
    const auto want = through.objects();
    const auto got = current->objects();
    bool differs = false;
    for (size_t i = 0; i < want.size() && i < got.size(); ++i) {
      const Seen p{want[i]->editorVisibility(), want[i]->renderVisibility()};
      const Seen c{got[i]->editorVisibility(), got[i]->renderVisibility()};
      const bool same = SameSeen(p, c);
      if (rows)
        rows->Row({Field::Number(f), Field::Text(names[i]), Field::Number(chunkStart),
                   Field::Text(VisibilityWord(c.editor)), Field::Text(VisibilityWord(c.render)),
                   Field::Text(VisibilityWord(p.editor)), Field::Text(VisibilityWord(p.render)), Field::Truth(!same)});
      if (same) {
        const auto it = runs.find(i);
        if (it != runs.end()) it->second.Close();
        continue;
      }
      differs = true;
      ObjectRuns& object = runs[i];
      if (object.open && object.open->last + 1 == f && SameSeen(object.open->chunk, c) &&
          SameSeen(object.open->played, p)) {
        object.open->last = f;
      } else {
        object.Close();
        object.open = Differing{f, f, c, p};
      }
    }
    if (differs) {
      ++differing;
      if (span && span->second + 1 == f) {
        span->second = f;
      } else {
        if (span && spans.size() < kMaxListed) spans.push_back(*span);
        if (span && rows) allSpans.push_back(*span);
        spanCount += span ? 1 : 0;
        span = std::make_pair(f, f);
      }
    }
    if (f == range.second) break;
  }
  if (span) {
    if (spans.size() < kMaxListed) spans.push_back(*span);
    if (rows) allSpans.push_back(*span);
    ++spanCount;
  }
  for (auto& object : runs) object.second.Close();
  farmDiffered_ = farmDiffered_ || differing > 0;
  if (rows) {
    std::vector<Field> listed;
    for (const auto& r : allSpans) listed.push_back(Field::Array({Field::Number(r.first), Field::Number(r.second)}));
    rows->End({{"chunks", Field::Number(chunks)},
               {"differing_frame_count", Field::Number(static_cast<int64_t>(differing))},
               {"differing_frames", Field::Array(listed)}});
    return;
  }

  const std::string upTo = "from frame " + std::to_string(start) + " through " + std::to_string(range.second);
  out_ << "farm " << range.first << ".." << range.second << ": " << chunks << (chunks == 1 ? " chunk" : " chunks")
       << " of " << chunk << (chunk == 1 ? " frame" : " frames");
  const int64_t rest = (static_cast<int64_t>(range.second) - range.first + 1) % chunk;
  if (rest != 0 && chunks > 1) out_ << " (the last " << rest << ")";
  out_ << (chunks == 1 ? ", from" : ", each from") << " a temporary save of the current document\n";
  if (differing == 0) {
    out_ << "  every frame shows what playing the scene " << upTo << " shows\n";
    return;
  }
  std::vector<std::string> listed;
  for (const auto& s : spans) listed.push_back(Span(s.first, s.second));
  out_ << "  " << differing << (differing == 1 ? " frame differs" : " frames differ") << " from playing the scene "
       << upTo << ": " << Join(listed, ", ") << (spanCount > spans.size() ? ", ..." : "") << "\n";
  size_t width = 0, total = 0, shown = 0;
  for (const auto& object : runs) {
    width = std::max(width, names[object.first].size());
    total += object.second.total;
  }
  for (const auto& object : runs) {
    const std::string& name = names[object.first];
    for (const Differing& r : object.second.kept) {
      if (shown == kMaxListed) break;
      ++shown;
      std::string line = "    " + name + std::string(width - name.size() + 2, ' ');
      const std::string frames = "frame" + std::string(r.first == r.last ? " " : "s ") + Span(r.first, r.last);
      // At least two blanks between the columns, however wide the frames.
      line += frames + std::string(frames.size() < 18 ? 18 - frames.size() : 2, ' ');
      out_ << line << "chunk: " << ModeWords(r.chunk) << ", played: " << ModeWords(r.played) << "\n";
    }
  }
  if (total > shown) out_ << "    (and " << total - shown << " more)\n";
  out_ << "  to render alike in any chunks: Convert to Keys (" << face::kConvertToKeys << "),\n"
       << "  or tick Exact at Every Frame (" << face::kExact << " 1)\n";
}

}  // namespace bvtool
