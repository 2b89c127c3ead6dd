// Which plug-in library the tool loads: the file --plugin names, else the one
// the environment variable BLINKVANE_PLUGIN names, else the first library
// file in the places beside the tool's own executable (as the build tree and
// an installed tree lay it out). What is named is checked before it is
// opened, and a search that finds nothing lists every place it looked.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace bvtool {

inline constexpr const char* kPluginVariable = "BLINKVANE_PLUGIN";

// The folders searched, relative to the tool's own folder, in order
// ("" is that folder itself).
const std::vector<std::string>& PluginFolders();

// The places searched, in order, for a tool whose executable lies in `toolDir`.
std::vector<std::filesystem::path> PluginPlaces(const std::filesystem::path& toolDir);

struct PluginChoice {
  std::filesystem::path file;  // what to load; empty when there is nothing to load
  std::string namedBy;         // "--plugin", kPluginVariable, or "" when the search found it
  // Why nothing is loaded, said before trying: a line after "blinkvane-host: ",
  // then lines of their own (each place looked at). Empty: load `file`.
  std::vector<std::string> problem;
};

// `given`: the value of --plugin, or empty. `variable`: the value of
// kPluginVariable, or null when it is not set (an empty one counts as not set).
// `toolDir`: the tool's own folder, or empty when it is unknown.
PluginChoice ChoosePlugin(const std::filesystem::path& given, const char* variable,
                          const std::filesystem::path& toolDir);

// What `file` is when it is no regular file ("a folder", "a FIFO or pipe",
// ...), or "" (also when it is missing: that is for the loader to say). It is
// never opened to find out: a FIFO would wait for a writer, a pipe be read whole.
std::string NotALibrary(const std::filesystem::path& file);

// The message, after "blinkvane-host: ", when the loader refused
// `choice.file` with `error`.
std::string CannotLoad(const PluginChoice& choice, const std::string& error);

// When no res/ folder lies beside the library `file`: a hint for the end of
// the message that it did not start ("" otherwise).
std::string ResourcesHint(const std::filesystem::path& file);

// The ways to name the library, for the end of a message.
std::string HowToNamePlugin();

}  // namespace bvtool
