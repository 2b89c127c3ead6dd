// The plug-in's resource folder and the bitmaps it loads from it, as handles.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "base/handles.h"
#include "resources/png_icon.h"
#include "resources/resource_folder.h"

namespace bvhost {

class HostResource : public Handled {
 public:
  static constexpr HandleKind kHandleKind = HandleKind::kResource;
  explicit HostResource(std::unique_ptr<ResourceFolder> folder) : Handled(kHandleKind), folder_(std::move(folder)) {}
  ResourceFolder& folder() { return *folder_; }

 private:
  std::unique_ptr<ResourceFolder> folder_;
};

class HostBitmap : public Handled {
 public:
  static constexpr HandleKind kHandleKind = HandleKind::kBitmap;
  HostBitmap(std::filesystem::path file, PngIcon icon) : Handled(kHandleKind), file_(std::move(file)), icon_(icon) {}
  const std::filesystem::path& file() const { return file_; }
  int width() const { return icon_.width; }
  int height() const { return icon_.height; }

 private:
  std::filesystem::path file_;
  PngIcon icon_;
};

// The folder `folder` beside the library file.
std::filesystem::path ResourceDir(const std::string& libraryPath, const std::string& folder);

}  // namespace bvhost
