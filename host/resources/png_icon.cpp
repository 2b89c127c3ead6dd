/*
 * Checks a PNG file from signature to end chunk and hands back only its width and height.
 * LoadPngIcon reads the file into memory, CheckPng walks its chunks, and ImageData inflates the
 * image data into a small buffer whose bytes Scanlines counts off against the expected rows and
 * then drops. The header chunk has to come first, because it fixes those row lengths. The inner
 * checks return a reason as text, empty for success, which LoadPngIcon turns into its error
 * message.
 */
#include "resources/png_icon.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

namespace bvhost {
namespace {

// Icons are small; a header claiming more is a damaged file, not a reason to
// inflate gigabytes.
constexpr uint32_t kMaxSide = 4096;
// 64 MiB, tested before the whole file is read into memory.
constexpr std::uintmax_t kMaxFileSize = 64u << 20;
constexpr unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// Returns false in every case, so a caller can report and leave in one statement. `error` may be
// null.
bool Refuse(std::string* error, const std::filesystem::path& file, const std::string& why) {
  if (error) *error = file.u8string() + ": " + why;
  return false;
}

// Needs four readable bytes. Each is widened to unsigned before the shift, since a first byte of
// 0x80 or more would overflow a signed int. Bytes 0, 0, 1, 0 give 256.
uint32_t BigEndian32(const unsigned char* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}

struct Header {
  uint32_t width = 0, height = 0;
  int depth = 0, colourType = 0;
  bool interlaced = false;
};

// Bits per pixel; 0 for a colour type and depth that PNG does not combine.
int BitsPerPixel(int colourType, int depth) {
  // Depths below 8 exist only for the one-channel types. RGBA at depth 8 gives 32 bits, while RGB
  // at depth 4 gives 0 and is refused.
  const bool upTo8 = depth == 1 || depth == 2 || depth == 4 || depth == 8;
  switch (colourType) {
    case 0: return upTo8 || depth == 16 ? depth : 0;           // grey
    case 3: return upTo8 ? depth : 0;                          // palette
    case 2: return depth == 8 || depth == 16 ? 3 * depth : 0;  // RGB
    case 4: return depth == 8 || depth == 16 ? 2 * depth : 0;  // grey + alpha
    case 6: return depth == 8 || depth == 16 ? 4 * depth : 0;  // RGBA
    default: return 0;
  }
}

// Follows the inflated image data through its scanlines: each row is one
// filter-type byte and the row's pixels; an interlaced image holds the seven
// passes of Adam7 one after the other. Refuses unknown filter types and data
// beyond the last row, which is what a full decode would stumble on.
class Scanlines {
 public:
  explicit Scanlines(const Header& h) {
    const uint64_t bpp = static_cast<uint64_t>(BitsPerPixel(h.colourType, h.depth));
    // A pass takes the pixels at x0, x0 + dx and so on, in the rows y0, y0 + dy and so on.
    struct Step {
      uint32_t x0, y0, dx, dy;
    };
    static constexpr Step kWhole[] = {{0, 0, 1, 1}};
    static constexpr Step kAdam7[] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                      {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
    const Step* begin = h.interlaced ? std::begin(kAdam7) : std::begin(kWhole);
    const Step* end = h.interlaced ? std::end(kAdam7) : std::end(kWhole);
    for (const Step* s = begin; s != end; ++s) {
      // Counts the pass's columns, rounding up. For the pass with x0 = 4 and dx = 8, a width of 5
      // gives (5 - 4 + 7) / 8 = 1. A width of 4 gives 0 through the comparison, which also keeps
      // the unsigned subtraction from wrapping.
      const uint32_t w = h.width > s->x0 ? (h.width - s->x0 + s->dx - 1) / s->dx : 0;
      const uint32_t rows = h.height > s->y0 ? (h.height - s->y0 + s->dy - 1) / s->dy : 0;
      // A pass without pixels has no bytes in the stream, not even filter bytes, so it is left
      // out. Rows are padded to whole bytes: 10 pixels of 1 bit take 1 + 17 / 8 = 3 bytes.
      if (w > 0 && rows > 0) passes_.push_back({rows, 1 + (w * bpp + 7) / 8});
    }
  }

  // Input may break off anywhere in a row; the position is kept for the next call.
  bool Take(const unsigned char* p, size_t n) {
    while (n > 0) {
      if (pass_ == passes_.size()) return false;
      const Pass& pass = passes_[pass_];
      // At column 0 the byte is the row's filter type, and PNG defines 0 to 4.
      if (column_ == 0 && *p > 4) return false;
      // Goes to the end of the row or of the input, whichever is nearer. Seven bytes against rows
      // of 3 go as 3, 3 and 1, leaving column_ at 1.
      const uint64_t k = std::min<uint64_t>(n, pass.rowLength - column_);
      column_ += k;
      p += k;
      n -= static_cast<size_t>(k);
      if (column_ == pass.rowLength) {
        column_ = 0;
        if (++row_ == pass.rows) {
          row_ = 0;
          ++pass_;
        }
      }
    }
    return true;
  }

  // pass_ moves on only after a full row, so a partly filled last row does not count as complete.
  bool complete() const { return pass_ == passes_.size(); }

 private:
  struct Pass {
    uint32_t rows;
    uint64_t rowLength;
  };
  std::vector<Pass> passes_;
  // Together these three give the place of the next byte: the pass, the row within it and the byte
  // within the row.
  size_t pass_ = 0;
  uint32_t row_ = 0;
  uint64_t column_ = 0;
};

// The zlib stream of the image data, fed one IDAT chunk at a time.
class ImageData {
 public:
  // A constructor has no result to return, so a failed start is kept in ok_ and reported by the
  // first Feed.
  explicit ImageData(const Header& h) : lines_(h) { ok_ = inflateInit(&stream_) == Z_OK; }
  ~ImageData() {
    if (ok_) inflateEnd(&stream_);
  }
  // The stream owns memory that the destructor releases; a copy would release it a second time.
  ImageData(const ImageData&) = delete;
  ImageData& operator=(const ImageData&) = delete;

  // Empty when the chunk's data fits; otherwise what is wrong with it.
  std::string Feed(const unsigned char* p, uint32_t n) {
    if (!ok_) return "out of memory";
    // An empty chunk is valid, even once the stream has ended, so this test precedes the one for
    // ended_.
    if (n == 0) return {};
    if (ended_) return "data after the end of the image data";
    stream_.next_in = const_cast<unsigned char*>(p);  // zlib's API predates const
    stream_.avail_in = n;
    unsigned char out[16384];
    // A full output buffer can mean that zlib holds more, so the loop also goes on when the input
    // is used up. 40000 bytes from one chunk come out as 16384, 16384 and 7232.
    do {
      stream_.next_out = out;
      stream_.avail_out = sizeof out;
      const int rc = inflate(&stream_, Z_NO_FLUSH);
      // Z_BUF_ERROR only says that no progress was possible, which happens when the previous round
      // ended the input and filled the buffer exactly.
      if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) return "damaged image data";
      if (!lines_.Take(out, sizeof out - stream_.avail_out)) return "damaged image data";
      if (rc == Z_STREAM_END) {
        ended_ = true;
        if (stream_.avail_in > 0) return "data after the end of the image data";
        break;
      }
      if (rc == Z_BUF_ERROR) break;
    } while (stream_.avail_in > 0 || stream_.avail_out == 0);
    return {};
  }

  // Empty when the stream ended exactly with the last row.
  std::string Finish() const {
    if (!ended_) return "image data cut short";
    if (!lines_.complete()) return "not enough image data";
    return {};
  }

 private:
  Scanlines lines_;
  // Zeroed because inflateInit reads the allocator fields, where null selects zlib's own.
  z_stream stream_{};
  bool ok_ = false;
  bool ended_ = false;
};

// Checks the file chunk by chunk (lengths, checksums, order) and inflates the
// image data in full; empty when it is a valid PNG.
std::string CheckPng(const std::vector<unsigned char>& data, Header* header) {
  // The caller has compared the signature, so the data is at least this long. pos never passes the
  // end, which keeps the subtractions below from wrapping.
  size_t pos = sizeof kSignature;
  bool seenHeader = false, seenPalette = false, seenData = false, dataDone = false;
  std::unique_ptr<ImageData> image;
  for (;;) {
    // Length, name and checksum take 4 bytes each. A file that stops without an IEND chunk also
    // ends here.
    if (data.size() - pos < 12) return "file cut short";
    const uint32_t length = BigEndian32(&data[pos]);
    // Compares with what is left instead of adding to pos, so a huge length cannot overflow. With
    // 49 bytes left, a body may have up to 37.
    if (length > 0x7FFFFFFFu || length > data.size() - pos - 12) return "file cut short";
    const unsigned char* type = &data[pos + 4];
    const unsigned char* body = type + 4;
    for (int i = 0; i < 4; ++i) {
      // Setting this bit turns capitals into small letters, so one range covers both.
      const unsigned char c = static_cast<unsigned char>(type[i] | 0x20);
      if (c < 'a' || c > 'z') return "damaged chunk name";
    }
    // The checksum covers the name and the body but not the length field, hence length + 4.
    if (crc32(crc32(0, nullptr, 0), type, length + 4) != BigEndian32(body + length)) return "checksum wrong";
    const std::string name(type, type + 4);
    pos += 12 + size_t{length};

    if (!seenHeader && name != "IHDR") return "no header";
    // The first other chunk after image data closes the run; a later IDAT is then refused.
    if (seenData && name != "IDAT") dataDone = true;
    if (name == "IHDR") {
      if (seenHeader) return "second header";
      if (length != 13) return "damaged header";
      seenHeader = true;
      header->width = BigEndian32(body);
      header->height = BigEndian32(body + 4);
      header->depth = body[8];
      header->colourType = body[9];
      header->interlaced = body[12] == 1;
      if (BitsPerPixel(header->colourType, header->depth) == 0 || body[10] != 0 || body[11] != 0 || body[12] > 1)
        return "unknown image format";
      if (header->width == 0 || header->height == 0 || header->width > kMaxSide || header->height > kMaxSide)
        return "image too large for an icon";
      // The format and size have been checked by now, which Scanlines relies on. The IDAT and IEND
      // branches can use `image` without a test because no other chunk gets past the header check
      // before this one.
      image = std::make_unique<ImageData>(*header);
    } else if (name == "PLTE") {
      if (seenPalette || seenData) return "palette out of place";
      if (header->colourType == 0 || header->colourType == 4) return "palette in a grey image";
      // Three bytes make one colour, so 768 bytes is the longest palette.
      if (length == 0 || length % 3 != 0 || length / 3 > 256) return "damaged palette";
      seenPalette = true;
    } else if (name == "IDAT") {
      if (dataDone) return "image data split by other chunks";
      if (header->colourType == 3 && !seenPalette) return "palette missing";
      seenData = true;
      const std::string why = image->Feed(body, length);
      if (!why.empty()) return why;
    } else if (name == "IEND") {
      if (!seenData) return "no image data";
      // The walk ends here, so bytes after the IEND chunk are not looked at.
      return image->Finish();
    } else if ((type[0] & 0x20) == 0) {
      // A capital first letter marks a chunk that a reader must understand. Others, such as tEXt,
      // are passed over once their checksum has matched.
      return "unknown critical chunk " + name;
    }
  }
}

// What is there instead of the icon, named as what it is.
std::string NotARegularFile(std::filesystem::file_type type) {
  switch (type) {
    case std::filesystem::file_type::not_found: return "missing file";
    case std::filesystem::file_type::directory: return "a folder, not a file";
    case std::filesystem::file_type::fifo: return "a FIFO, not a regular file";
    case std::filesystem::file_type::block:
    case std::filesystem::file_type::character: return "a device, not a regular file";
    case std::filesystem::file_type::socket: return "a socket, not a regular file";
    default: return "not a regular file";
  }
}

}  // namespace

// `out` and `error` may be null, and `out` is written only on success.
bool LoadPngIcon(const std::filesystem::path& file, PngIcon* out, std::string* error) {
  try {
    std::error_code ec;
    const std::filesystem::file_status status = std::filesystem::status(file, ec);
    // Tested before opening, since opening a FIFO could block until something writes to it.
    if (!std::filesystem::is_regular_file(status)) return Refuse(error, file, NotARegularFile(status.type()));
    if (std::filesystem::file_size(file, ec) > kMaxFileSize || ec) return Refuse(error, file, "cannot read file");
    std::ifstream in(file, std::ios::binary);
    if (!in) return Refuse(error, file, "cannot read file");
    // The extra parentheses keep this from being read as a function declaration.
    const std::vector<unsigned char> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return Refuse(error, file, "cannot read file");
    // The length comes first, as std::equal reads as many bytes as the signature has.
    if (data.size() < sizeof kSignature || !std::equal(std::begin(kSignature), std::end(kSignature), data.begin()))
      return Refuse(error, file, "not a PNG file");
    Header header;
    const std::string why = CheckPng(data, &header);
    if (!why.empty()) return Refuse(error, file, "invalid PNG: " + why);
    if (out) {
      out->width = static_cast<int>(header.width);
      out->height = static_cast<int>(header.height);
    }
    return true;
  } catch (const std::exception& e) {
    // Turns exceptions, such as running out of memory while reading, into the same kind of
    // refusal.
    return Refuse(error, file, e.what());
  }
}

}  // namespace bvhost
