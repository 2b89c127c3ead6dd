// blinkvane-host: boots a plug-in, puts one of its tags on an object, stores
// the scene and reads it back, and prints what the host sees.
//
//   blinkvane-host [--plugin PATH]
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "host.h"
#include "plugin_library.h"

namespace {

constexpr int32_t kBlinkvaneC = 1039814;
constexpr int32_t kStartHidden = 1008;
constexpr int32_t kFrame = 1009;
constexpr int32_t kAddFrame = 1010;
constexpr int32_t kFrameList = 1013;

// With no file in any of the three places the last path is returned all the same, so the missing
// file shows up as a failed OpenLibrary in main.
std::filesystem::path DefaultPlugin() {
  const std::filesystem::path exe = bvhost::ExecutableDir();
  const std::string file = bvhost::PluginLibrary::FileName("Blinkvane");
  for (const auto& candidate : {exe / file, exe / "Blinkvane" / file, exe / "plugin" / "Blinkvane" / file})
    if (std::filesystem::exists(candidate)) return candidate;
  return exe / "plugin" / "Blinkvane" / file;
}

// A caller that notes the line count first and passes it as from gets only the lines added since
// then.
void PrintConsole(bvhost::Host& host, size_t from) {
  const auto& lines = host.console().lines();
  for (size_t i = from; i < lines.size(); ++i) std::cout << "  console: " << lines[i] << "\n";
}

void PrintDocument(const bvhost::Document& doc) {
  std::cout << "document: " << doc.fps() << " fps, frame " << doc.currentFrame() << "\n";
  for (const bvhost::Object* op : doc.objects()) {
    std::cout << "  object '" << op->name() << "' type " << op->type() << ", editor " << op->editorVisibility()
              << ", render " << op->renderVisibility() << "\n";
    for (bvhost::Tag* tag : op->tags()) {
      std::cout << "    tag " << tag->type() << " '" << tag->tagType().name << "':";
      for (int32_t key : tag->data().Keys()) std::cout << " " << key << "=" << tag->data().GetInt32(key);
      bool ok = false;
      // The record is written anew from the live tag, not taken from the file; on failure the
      // values returned are still printed, with a note.
      const std::vector<int32_t> record = tag->host().WriteRecord(*tag, &ok);
      std::cout << "\n      record:";
      for (int32_t v : record) std::cout << " " << v;
      if (!ok) std::cout << " (write failed)";
      std::cout << "\n";
      // What the attribute manager would show of the frame list.
      const bvhost::DescriptionBuild build = tag->host().BuildDescription(*tag);
      for (const auto& entry : build.description->Cycle(kFrameList))
        std::cout << "      frame list " << entry.first << ": '" << entry.second << "'\n";
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::filesystem::path plugin;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // A --plugin with no path after it falls through to the usage text and exit code 2, like an
    // unknown argument.
    if (arg == "--plugin" && i + 1 < argc) {
      plugin = argv[++i];
    } else {
      std::cerr << "usage: blinkvane-host [--plugin PATH]\n";
      return 2;
    }
  }
  if (plugin.empty()) plugin = DefaultPlugin();

  bvhost::Host host;
  std::string error;
  if (!host.OpenLibrary(plugin, &error)) {
    std::cerr << error << "\n";
    return 1;
  }
  std::cout << "plug-in: " << host.libraryPath() << "\n";
  const bvhost::BootResult boot = host.Boot();
  std::cout << "boot: system start " << boot.systemStart << ", resources " << boot.loadResources << ", start "
            << boot.start << "\n";
  PrintConsole(host, 0);
  for (const std::string& e : host.errors()) std::cout << "  host error: " << e << "\n";
  for (const bvhost::TagType* type : host.registrations().tagTypes())
    std::cout << "registered tag " << type->id << " '" << type->name << "': info " << type->info << ", disk level "
              << type->diskLevel << ", api " << type->apiVersion << ", icon "
              << (type->hasIcon ? std::to_string(type->iconWidth) + "x" + std::to_string(type->iconHeight)
                                : std::string("none"))
              << "\n";

  // From here on failures only set the status, so that Unload still runs and its leaks are
  // reported. A failed boot does not skip the scene as long as the tag type is registered.
  int status = boot.ok() ? 0 : 1;
  if (host.FindTagType(kBlinkvaneC)) {
    bvhost::Document& doc = host.NewDocument(25);
    bvhost::Object& op = doc.AddObject("Cube");
    bvhost::Tag* tag = host.CreateTag(op, kBlinkvaneC, &error);
    if (!tag) {
      std::cerr << "cannot create the tag: " << error << "\n";
      status = 1;
    } else {
      // Counted after the tag is made, so lines logged by its creation are left out of the print
      // below.
      const size_t seen = host.console().lines().size();
      tag->data().SetInt32(kStartHidden, 1);
      // Each frame is set before its own press, as both use the same key: setting 20 and 10 first
      // would leave 10 for both presses.
      for (int32_t frame : {20, 10}) {
        tag->data().SetInt32(kFrame, frame);
        host.PressButton(*tag, kAddFrame);
      }
      doc.Execute();
      PrintConsole(host, seen);

      const std::filesystem::path file = std::filesystem::temp_directory_path() / "blinkvane-host-scene.bvs";
      const bvhost::SceneSaveResult saved = host.SaveScene(file, doc);
      if (!saved.ok) {
        std::cerr << saved.error << "\n";
        status = 1;
      } else {
        const bvhost::SceneLoadResult loaded = host.LoadScene(file);
        // Removed before the result is looked at, so a failed load leaves no file behind either.
        std::filesystem::remove(file);
        if (!loaded.ok) {
          std::cerr << loaded.error << "\n";
          status = 1;
        }
        for (const std::string& p : loaded.problems) std::cout << p << "\n";
        // Damage makes the exit code 1, but the documents that were made are still run and
        // printed.
        if (loaded.damaged) status = 1;
        for (bvhost::Document* d : loaded.documents) {
          // 10 is one of the frames added before saving. Execute comes after SetFrame and before
          // the print, so that what is shown belongs to frame 10.
          d->SetFrame(10);
          d->Execute();
          PrintDocument(*d);
        }
      }
    }
  }

  // Misuses are read after Unload so that those recorded during it count too; a misuse or a leak
  // turns the exit code to 1.
  const bvhost::LeakReport leaks = host.Unload();
  for (const std::string& m : host.misuses()) std::cout << "misuse: " << m << "\n";
  std::cout << "live host memory after unload: " << leaks.ToString() << "\n";
  if (!leaks.clean() || !host.misuses().empty()) status = 1;
  return status;
}
