// Little-endian values read from bytes the reader does not own, every read
// checked against their end: a read that does not fit returns false and
// leaves both the value and the reader's place as they were. The one way the
// host's readers of untrusted files (scene files, Mach-O libraries) take a
// value out of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace bvhost {

class ByteReader {
 public:
  ByteReader() = default;
  ByteReader(const void* data, size_t size) : data_(static_cast<const uint8_t*>(data)), size_(size) {}
  explicit ByteReader(std::string_view bytes) : ByteReader(bytes.data(), bytes.size()) {}

  size_t size() const { return size_; }
  size_t offset() const { return pos_; }
  size_t remaining() const { return size_ - pos_; }
  bool AtEnd() const { return pos_ == size_; }

  // Bytes [offset, offset + length) of these as a reader of their own, at
  // its start; false when they are not wholly within these.
  bool Slice(uint64_t offset, uint64_t length, ByteReader* part) const;
  // Whether [offset, offset + length) lies wholly within these bytes.
  bool Holds(uint64_t offset, uint64_t length) const { return offset <= size_ && length <= size_ - offset; }

  bool Seek(uint64_t offset);
  bool Skip(uint64_t n);

  bool U8(uint8_t* v);
  bool U16(uint16_t* v);
  bool U32(uint32_t* v);
  bool U64(uint64_t* v);
  // The 32-bit value `offset` bytes from the start, the place unchanged.
  bool U32At(uint64_t offset, uint32_t* v) const;
  // Variable-length values of at most 64 bits.
  bool Uleb(uint64_t* v);
  bool Sleb(int64_t* v);
  // The next n bytes as they are, valid while the bytes are.
  bool Bytes(uint64_t n, std::string_view* v);
  // Up to a NUL within the bytes, which is passed over.
  bool CString(std::string_view* v);
  // A field of n bytes that holds a name, padded with NULs if shorter.
  bool FixedName(size_t n, std::string* name);

 private:
  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
  size_t pos_ = 0;
};

}  // namespace bvhost
