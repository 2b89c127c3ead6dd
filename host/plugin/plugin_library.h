// A plug-in library opened from disk, and the one symbol the host looks up in
// it. The loader is picked by the file's first bytes: a Mach-O file goes to
// the host's own Mach-O loader (macho_image.h), anything else to the
// platform's, which is used only here.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "bv_host_api.h"

namespace bvhost {

class PluginLibrary {
 public:
  // nullptr + message when the file cannot be loaded or exports no c4d_main.
  static std::unique_ptr<PluginLibrary> Open(const std::filesystem::path& file, std::string* error);
  ~PluginLibrary();
  PluginLibrary(const PluginLibrary&) = delete;
  PluginLibrary& operator=(const PluginLibrary&) = delete;

  BvMainFunc main() const { return main_; }
  const std::filesystem::path& path() const { return path_; }

  // The file name a plug-in library has on this platform ("Blinkvane.so").
  static std::string FileName(const std::string& stem);

 private:
  PluginLibrary(void* module, std::shared_ptr<void> image, BvMainFunc entry, std::filesystem::path path);
  static std::unique_ptr<PluginLibrary> OpenNative(const std::filesystem::path& file, std::string* error);
  static std::unique_ptr<PluginLibrary> OpenMachO(const std::filesystem::path& file, std::string* error);

  void* module_;                 // the platform loader's handle, or null
  std::shared_ptr<void> image_;  // or the Mach-O image (held untyped: not every build has the loader)
  BvMainFunc main_;
  std::filesystem::path path_;
};

// The folder of the running executable (empty when it cannot be found).
std::filesystem::path ExecutableDir();

}  // namespace bvhost
