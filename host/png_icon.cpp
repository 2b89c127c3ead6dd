/*
 * Checks that a file is a complete, decodable PNG of icon size and reports its width and height;
 * the decoded pixels are thrown away. The checks run from cheap to costly: file size, signature,
 * header, then a full decode. Any failure, exceptions included, ends in Refuse, which writes the
 * message and returns false.
 */
#include "png_icon.h"

#include <png.h>

#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

namespace bvhost {
namespace {

// Icons are small; a header claiming more is a damaged file, not a reason to
// allocate gigabytes.
constexpr png_uint_32 kMaxSide = 4096;
// 64 MiB, the same as the largest decoded icon: 4096 * 4096 pixels of 4 bytes.
constexpr std::uintmax_t kMaxFileSize = 64u << 20;

bool Refuse(std::string* error, const std::filesystem::path& file, const std::string& why) {
  if (error) *error = file.string() + ": " + why;
  return false;
}

}  // namespace

bool LoadPngIcon(const std::filesystem::path& file, PngIcon* out, std::string* error) {
  try {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec)) return Refuse(error, file, "missing file");
    // On an error file_size returns the largest possible value, so either half of the test refuses
    // the file.
    if (std::filesystem::file_size(file, ec) > kMaxFileSize || ec) return Refuse(error, file, "cannot read file");
    std::ifstream in(file, std::ios::binary);
    if (!in) return Refuse(error, file, "cannot read file");
    const std::vector<unsigned char> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return Refuse(error, file, "cannot read file");
    // The length test must come first, because png_sig_cmp reads 8 bytes.
    if (data.size() < 8 || png_sig_cmp(data.data(), 0, 8) != 0) return Refuse(error, file, "not a PNG file");

    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, data.data(), data.size())) {
      // The message lives inside image, so it is copied out before the cleanup.
      const std::string why = image.message;
      png_image_free(&image);
      return Refuse(error, file, "invalid PNG: " + why);
    }
    if (image.width == 0 || image.height == 0 || image.width > kMaxSide || image.height > kMaxSide) {
      png_image_free(&image);
      return Refuse(error, file, "image too large for an icon");
    }
    image.format = PNG_FORMAT_RGBA;
    // Decoding every row is what finds damaged or missing image data.
    std::vector<png_byte> pixels(size_t{image.width} * image.height * 4);
    // A row stride of 0 tells libpng that rows are packed without padding, which matches the
    // buffer size above.
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
      const std::string why = image.message;
      png_image_free(&image);
      return Refuse(error, file, "invalid PNG: " + why);
    }
    png_image_free(&image);
    if (out) {
      out->width = static_cast<int>(image.width);
      out->height = static_cast<int>(image.height);
    }
    return true;
  } catch (const std::exception& e) {
    return Refuse(error, file, e.what());
  }
}

}  // namespace bvhost
