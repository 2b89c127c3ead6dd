// Icons of plug-in resource folders: PNG files, decoded in full so that a damaged
// file is refused when it is loaded rather than shown half-drawn.
#pragma once

#include <filesystem>
#include <string>

namespace bvhost {

struct PngIcon {
  int width = 0, height = 0;
};

// Reads a PNG file and checks it whole (chunks, checksums, header, every row of
// the inflated image data); false + message when it is not a valid PNG.
bool LoadPngIcon(const std::filesystem::path& file, PngIcon* out, std::string* error);

}  // namespace bvhost
