/*
 * Decides which plug-in library file to load and words the messages for when that fails.
 * ChoosePlugin takes the file given, else the environment variable's, else the first library file
 * among PluginPlaces. The choice carries either a file or the lines of a problem, and remembers
 * who named the file, so that CannotLoad can say so if loading fails later. File checks use the
 * error_code overloads, so a failed check becomes an answer instead of an exception.
 */
#include "tool/plugin_search.h"

#include <system_error>

#include "plugin/plugin_library.h"

#ifndef BV_PLUGIN_FROM_TOOL
#error "BV_PLUGIN_FROM_TOOL: the installed plug-in folder, relative to the installed tool's"
#endif

namespace bvtool {

namespace {

std::string Quoted(const std::filesystem::path& file) { return "'" + file.u8string() + "'"; }

// Who named the library, for a message; "" for --plugin, which the user just typed.
std::string NamedBy(const std::string& namedBy) {
  // For a library the search found, the caller gets a reason too, since the user named none.
  if (namedBy == kPluginVariable) return namedBy + " names it";
  return namedBy.empty() ? "the first library file the search found" : "";
}

// A library file: regular, or a link to one.
bool IsLibraryFile(const std::filesystem::path& file) {
  std::error_code ec;
  return std::filesystem::is_regular_file(file, ec);
}

// `file`, named by `namedBy`, is loaded unless it is no regular file.
PluginChoice Named(const std::filesystem::path& file, const std::string& namedBy) {
  PluginChoice choice{file, namedBy, {}};
  // A missing file has no kind to name, so it passes here and the attempt to load it reports the
  // error.
  const std::string what = NotALibrary(file);
  if (what.empty()) return choice;
  std::string why = NamedBy(namedBy);
  const std::filesystem::path inside = file / bvhost::PluginLibrary::FileName("Blinkvane");
  // Naming the plug-in's folder instead of the library inside it gets an answer with the full path
  // to use.
  if (what == "a folder" && IsLibraryFile(inside))
    why += (why.empty() ? "" : "; ") + std::string("the library in it is ") + Quoted(inside);
  choice.problem.push_back("cannot load the plug-in: " + Quoted(file) + " is " + what + ", not a library file" +
                           (why.empty() ? "" : " (" + why + ")") + "; " + HowToNamePlugin());
  // A choice with a problem names no file.
  choice.file.clear();
  return choice;
}

}  // namespace

const std::vector<std::string>& PluginFolders() {
  // Beside the tool; in a plug-in folder beside it; the build tree's; an
  // installed tree's.
  static const std::vector<std::string> folders = {"", "Blinkvane", "plugin/Blinkvane", BV_PLUGIN_FROM_TOOL};
  return folders;
}

// The empty folder name yields the tool's own folder. Normalizing works on the text alone, so the
// places need not exist.
std::vector<std::filesystem::path> PluginPlaces(const std::filesystem::path& toolDir) {
  const std::string file = bvhost::PluginLibrary::FileName("Blinkvane");
  std::vector<std::filesystem::path> places;
  for (const std::string& folder : PluginFolders())
    places.push_back((toolDir / std::filesystem::u8path(folder) / file).lexically_normal());
  return places;
}

PluginChoice ChoosePlugin(const std::filesystem::path& given, const char* variable,
                          const std::filesystem::path& toolDir) {
  if (!given.empty()) return Named(given, "--plugin");
  // A variable set to nothing does not count as a choice: the search goes on, and `unset` words
  // the two cases apart.
  if (variable && *variable) return Named(std::filesystem::u8path(variable), kPluginVariable);
  const std::string file = bvhost::PluginLibrary::FileName("Blinkvane");
  const std::string unset = variable ? std::string(kPluginVariable) + " is empty, so it names none"
                                     : std::string(kPluginVariable) + " is not set";
  PluginChoice choice;
  // Without the tool's folder the places would be relative paths, looked up from whatever folder
  // the user happens to be in.
  if (toolDir.empty()) {
    choice.problem = {"cannot load the plug-in: this tool cannot find its own folder, so it looked for " + file +
                          " nowhere; " + unset,
                      HowToNamePlugin()};
    return choice;
  }
  const std::vector<std::filesystem::path> places = PluginPlaces(toolDir);
  // Order decides: the first regular file wins, and a folder or device of that name does not end
  // the search.
  for (const std::filesystem::path& place : places)
    if (IsLibraryFile(place)) return {place, "", {}};
  // The first entry is the headline; the caller prints the others below it as they are, hence
  // their own indent.
  choice.problem.push_back("cannot load the plug-in: no " + file + " in the places this tool looks, in order:");
  for (const std::filesystem::path& place : places) {
    std::error_code ec;
    // symlink_status looks at the link itself while exists follows it, so a link whose target is
    // gone can be told from a place with nothing there. NotALibrary gives "" for both.
    const bool link = std::filesystem::is_symlink(std::filesystem::symlink_status(place, ec));
    const std::string what =
        link && !std::filesystem::exists(place, ec) ? std::string("a link to nothing") : NotALibrary(place);
    choice.problem.push_back("  " + place.u8string() + (what.empty() ? "" : " (" + what + ", passed over)"));
  }
  choice.problem.push_back(unset + "; " + HowToNamePlugin());
  return choice;
}

// Follows links, so a link to a folder is "a folder". An empty answer covers a regular file, but
// also a missing one or one whose status cannot be read.
std::string NotALibrary(const std::filesystem::path& file) {
  std::error_code ec;
  switch (std::filesystem::status(file, ec).type()) {
    case std::filesystem::file_type::directory: return "a folder";
    case std::filesystem::file_type::fifo: return "a FIFO or pipe";
    case std::filesystem::file_type::character:
    case std::filesystem::file_type::block: return "a device";
    case std::filesystem::file_type::socket: return "a socket";
    default: return "";
  }
}

std::string CannotLoad(const PluginChoice& choice, const std::string& error) {
  const std::string why = NamedBy(choice.namedBy);
  return "cannot load the plug-in: " + error + (why.empty() ? "" : " (" + why + ")") + "; " + HowToNamePlugin();
}

std::string ResourcesHint(const std::filesystem::path& file) {
  std::error_code ec;
  // Made absolute first, so that a bare file name still has a parent folder to show in the
  // message.
  const std::filesystem::path res = std::filesystem::absolute(file, ec).parent_path() / "res";
  if (std::filesystem::is_directory(res, ec)) return "";
  return " (the plug-in's res/ folder belongs beside its library, as " + res.u8string() +
         ": copy the whole plug-in folder)";
}

std::string HowToNamePlugin() {
  return "name the library with --plugin=FILE, or with " + std::string(kPluginVariable) +
         "=FILE in the environment (--plugin wins)";
}

}  // namespace bvtool
