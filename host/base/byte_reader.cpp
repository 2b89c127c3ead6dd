/*
 * Decodes little-endian integers, LEB128 numbers and strings from a block of bytes. The sequential
 * reads share one position and advance it past what they took, while Slice and U32At work from a
 * given offset and leave it alone. A read that fails returns false with both the position and the
 * output unchanged. Bytes, CString and Slice hand out views into the same memory, which must
 * outlive them.
 */
#include "base/byte_reader.h"

#include <cstring>

namespace bvhost {

bool ByteReader::Slice(uint64_t offset, uint64_t length, ByteReader* part) const {
  if (!Holds(offset, length)) return false;
  *part = ByteReader(data_ + offset, static_cast<size_t>(length));
  return true;
}

bool ByteReader::Seek(uint64_t offset) {
  // An offset equal to the size is allowed and leaves nothing to read.
  if (offset > size_) return false;
  pos_ = static_cast<size_t>(offset);
  return true;
}

bool ByteReader::Skip(uint64_t n) {
  if (n > remaining()) return false;
  pos_ += static_cast<size_t>(n);
  return true;
}

bool ByteReader::U8(uint8_t* v) {
  if (remaining() < 1) return false;
  *v = data_[pos_++];
  return true;
}

bool ByteReader::U16(uint16_t* v) {
  if (remaining() < 2) return false;
  *v = static_cast<uint16_t>(data_[pos_] | data_[pos_ + 1] << 8);
  pos_ += 2;
  return true;
}

bool ByteReader::U32(uint32_t* v) {
  if (!U32At(pos_, v)) return false;
  pos_ += 4;
  return true;
}

bool ByteReader::U32At(uint64_t offset, uint32_t* v) const {
  if (!Holds(offset, 4)) return false;
  const uint8_t* p = data_ + offset;
  *v = uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
  return true;
}

bool ByteReader::U64(uint64_t* v) {
  uint32_t low = 0, high = 0;
  // Both halves are read before the position moves, so a value cut short consumes nothing.
  if (!U32At(pos_, &low) || !U32At(pos_ + 4, &high)) return false;
  *v = uint64_t{low} | uint64_t{high} << 32;
  pos_ += 8;
  return true;
}

bool ByteReader::Uleb(uint64_t* v) {
  uint64_t value = 0;
  size_t at = pos_;
  for (unsigned shift = 0;; shift += 7) {
    if (at >= size_) return false;
    const uint8_t b = data_[at++];
    const uint64_t bits = b & 0x7f;
    // At shift 63 one bit is left, so a tenth byte may carry only 0 or 1; an eleventh is refused
    // even if its bits are zero.
    if (shift >= 64 || (shift > 57 && bits >> (64 - shift) != 0)) return false;  // beyond 64 bits
    value |= bits << shift;
    if (!(b & 0x80)) break;
  }
  *v = value;
  pos_ = at;
  return true;
}

bool ByteReader::Sleb(int64_t* v) {
  uint64_t value = 0;
  unsigned shift = 0;
  size_t at = pos_;
  uint8_t b = 0;
  do {
    if (at >= size_ || shift >= 64) return false;
    b = data_[at++];
    value |= uint64_t{b & 0x7fu} << shift;
    shift += 7;
  } while (b & 0x80);
  // Bit 6 of the last byte is the sign: the single byte 0x7f gives 127 with shift 7, and filling
  // from bit 7 up makes it -1.
  if (shift < 64 && (b & 0x40)) value |= ~uint64_t{0} << shift;
  std::memcpy(v, &value, sizeof(value));
  pos_ = at;
  return true;
}

bool ByteReader::Bytes(uint64_t n, std::string_view* v) {
  if (n > remaining()) return false;
  *v = std::string_view(reinterpret_cast<const char*>(data_ + pos_), static_cast<size_t>(n));
  pos_ += static_cast<size_t>(n);
  return true;
}

bool ByteReader::CString(std::string_view* v) {
  if (AtEnd()) return false;
  const void* nul = std::memchr(data_ + pos_, 0, remaining());
  if (!nul) return false;
  const size_t length = static_cast<size_t>(static_cast<const uint8_t*>(nul) - (data_ + pos_));
  *v = std::string_view(reinterpret_cast<const char*>(data_ + pos_), length);
  // Steps over the terminator too, which the view leaves out.
  pos_ += length + 1;
  return true;
}

bool ByteReader::FixedName(size_t n, std::string* name) {
  std::string_view field;
  // All n bytes are consumed wherever the name ends; without a NUL the whole field is the name.
  if (!Bytes(n, &field)) return false;
  *name = std::string(field.substr(0, field.find('\0')));
  return true;
}

}  // namespace bvhost
