// The commands of scene files: save, load.
#include <filesystem>

#include "base/printable.h"
#include "boundary/host.h"
#include "files/scene_file.h"
#include "tool/files.h"
#include "tool/session.h"
#include "tool/session_words.h"

namespace bvtool {

using bvhost::Document;
using bvhost::Quote;
using bvhost::ScriptError;
using Args = std::vector<std::string>;

namespace {

// The file named like `file`, with the scene files' extension.
std::string SceneName(const std::string& file) {
  std::filesystem::path p = std::filesystem::u8path(file);
  // Only the last extension is swapped, or one is added where there is none, so a name that
  // already ends in kSceneExtension comes back the same. DoSave relies on that to tell whether it
  // has another name to suggest.
  p.replace_extension(bvhost::kSceneExtension);
  return p.u8string();
}

}  // namespace

// Titles come from sceneFiles_, which DoSave and DoLoad fill by document handle. A document not
// found there is called by its place among the open ones, counted from 1, which is the number
// DoUse takes.
std::string Session::SceneTitle(const Document& doc) const {
  const auto file = sceneFiles_.find(doc.handleId());
  if (file != sceneFiles_.end()) return file->second;
  const auto docs = host_.documents();
  for (size_t i = 0; i < docs.size(); ++i)
    if (docs[i] == &doc) return "document " + std::to_string(i + 1) + " (not saved)";
  return "a document";
}

// Each check that can refuse the name stands before SaveScene, so a refusal leaves the disk as it
// was. The path is looked at twice, as typed and with the extension added, because the two can be
// different things on disk.
void Session::DoSave(const Args& a) {
  Document& doc = Current();
  const std::filesystem::path given = std::filesystem::u8path(a[0]);
  // This must come before the extension is added: with a folder "shots", the save would otherwise
  // go to a file beside it, "shots" plus kSceneExtension, instead of being refused.
  if (KindOf(given) == FileKind::kFolder) throw ScriptError("could not save '" + a[0] + "': it is a folder");
  // A path that ends in a separator, such as "new/", has an empty filename. Adding the extension
  // to it would give a file inside that folder named by the extension alone.
  if (given.filename().empty())
    throw ScriptError("could not save '" + a[0] + "': expected the name of a file, not of a folder");
  // A name without an extension is given the scene files' one.
  const std::string name = given.has_extension() ? a[0] : a[0] + bvhost::kSceneExtension;
  const std::filesystem::path file = std::filesystem::u8path(name);
  CheckFolderOf(name, "save");
  // The hint stays empty when the name already has the scene extension, since it would then
  // suggest the very file being refused.
  const std::string instead = SceneName(name) != name ? " (save it as " + Quote(SceneName(name)) + ")" : "";
  switch (KindOf(file)) {
    case FileKind::kFolder: throw ScriptError("could not save '" + name + "': it is a folder");
    case FileKind::kScript:
      throw ScriptError("will not save over '" + name + "': it is a scene script, not a scene file" + instead);
    case FileKind::kEmpty:
    case FileKind::kSvg:
    case FileKind::kOther:
      throw ScriptError("will not save over '" + name + "': it is not a scene file, and save overwrites only those" +
                        instead);
    // A missing file is the ordinary new save. The odd extension brings only a warning, and the
    // save goes on under the name given.
    case FileKind::kMissing:
      if (file.extension() == ".bvs")
        Warn("'" + name + "' is named as a scene script: scene files are named *" + bvhost::kSceneExtension);
      break;
    default: break;
  }
  const bvhost::SceneSaveResult saved = SaveScene(host_, file, doc);
  // Called before the result is checked, so that it runs for a failed save as well as for a good
  // one.
  FlushConsole();
  if (!saved.ok) throw ScriptError("could not save '" + name + "': " + saved.error + " (no file was changed)");
  // Reached only after a good save, so a failed one keeps the old title. The folder is dropped:
  // "a/b.x" is remembered as "b.x".
  sceneFiles_[doc.handleId()] = file.filename().u8string();
  if (!style_.quiet) out_ << "saved " << name << "\n";
}

// The steps are: choose the file, refuse it by its kind, load it, and only then make its document
// current. Each error is thrown before current_ is assigned, so a failed load leaves the user in
// the document they were in.
void Session::DoLoad(const Args& a) {
  std::filesystem::path file = std::filesystem::u8path(a[0]);
  // As save names a file given without an extension, load finds it.
  const std::filesystem::path saved = std::filesystem::u8path(a[0] + bvhost::kSceneExtension);
  const bool bare = !file.has_extension() && !file.filename().empty();
  if (bare) {
    const FileKind exact = KindOf(file);
    const FileKind named = KindOf(saved);
    // The longer name wins in two cases: nothing has the bare name while something has the longer
    // one, or only the longer one is a scene, as when "shot" is a folder beside its scene file. If
    // "shot" is itself a scene, it is opened.
    if ((exact == FileKind::kMissing && named != FileKind::kMissing) ||
        (exact != FileKind::kScene && named == FileKind::kScene))
      file = saved;
  }
  // Taken after the choice above, so the messages name the file that was really examined. The
  // kMissing case uses the typed word instead and, for a bare name, adds the second name tried.
  const std::string name = file.u8string();
  switch (KindOf(file)) {
    case FileKind::kMissing:
      throw ScriptError("no scene file '" + a[0] + "'" + (bare ? " nor '" + saved.u8string() + "'" : std::string()) +
                        ": check the name and folder");
    case FileKind::kFolder: throw ScriptError("'" + name + "' is a folder, not a scene file");
    case FileKind::kNotRegular: throw ScriptError("'" + name + "' is not a regular file, so no scene file");
    case FileKind::kEmpty: throw ScriptError("'" + name + "' is empty, so no scene file");
    case FileKind::kScript:
      throw ScriptError("'" + name + "' is a scene script, not a scene file: play it with 'blinkvane-host --echo " +
                        Quote(name) + "' (load opens what save writes, *" + bvhost::kSceneExtension + ")");
    case FileKind::kSvg:
    case FileKind::kOther:
      throw ScriptError("'" + name + "' is not a scene file: it does not start as the files save writes do");
    case FileKind::kScene: break;
  }
  bvhost::SceneLoadResult loaded = LoadScene(host_, file);
  FlushConsole();
  if (!loaded.ok) throw ScriptError("cannot load '" + name + "': " + loaded.error);
  // A load can be ok and still be damaged, with documents already open in the host, so they have
  // to be closed here before the error leaves the function.
  if (loaded.damaged || loaded.documents.empty()) {
    // Half a scene is no scene: nothing of the file stays open.
    for (Document* doc : loaded.documents) host_.CloseDocument(*doc);
    if (loaded.documents.empty()) throw ScriptError("'" + name + "' holds no document");
    std::vector<std::string> problems;
    for (std::string p : loaded.problems) {
      // The error below already says that the scene is damaged. Comparing rfind at position 0
      // tests for a leading prefix, which is cut so that the joined list does not repeat it for
      // each problem.
      const std::string prefix = "damaged scene: ";
      problems.push_back(p.rfind(prefix, 0) == 0 ? p.substr(prefix.size()) : p);
    }
    throw ScriptError("cannot load '" + name + "': the scene is damaged: " + Join(problems, "; "));
  }
  for (const std::string& p : loaded.problems) Warn(p);
  // Must be set before ReplaceStartDocument, which compares the start document with current_ to
  // decide whether it may go.
  current_ = loaded.documents.front()->handleId();
  ReplaceStartDocument();
  for (const Document* d : loaded.documents) sceneFiles_[d->handleId()] = file.filename().u8string();
  // Drawn as it opens, before the word that it did (which ends the command
  // at the prompt).
  Redraw();
  Document& doc = Current();
  if (style_.quiet) return;
  out_ << "loaded " << bvhost::Printable(name) << ": " << doc.objects().size()
       << (doc.objects().size() == 1 ? " object" : " objects") << " at " << doc.fps() << " fps, frame "
       << doc.currentFrame() << "\n";
}

}  // namespace bvtool
