#include "system_wrappers/interface/bit_buffer.h"

#include <limits>

#include "system_wrappers/interface/checks.h"

namespace TavroRTC {
namespace bit_buffer_detail {

uint8_t LowBits(uint8_t byte, size_t bit_count) {
  TAVRO_CHECK(bit_count <= 8u);
  return static_cast<uint8_t>(byte & ((1u << bit_count) - 1));
}

uint8_t HighBits(uint8_t byte, size_t bit_count) {
  TAVRO_CHECK(bit_count <= 8u);
  if (bit_count == 0) return 0;
  return static_cast<uint8_t>(byte >> (8 - bit_count));
}

uint8_t MergePartialByte(uint8_t source, size_t source_bit_count, uint8_t target,
                         size_t target_bit_offset) {
  TAVRO_CHECK(target_bit_offset < 8);
  TAVRO_CHECK(source_bit_count < 9);
  TAVRO_CHECK(source_bit_count <= (8 - target_bit_offset));
  const size_t shift = 8 - target_bit_offset - source_bit_count;
  const uint8_t mask =
      static_cast<uint8_t>(((1u << source_bit_count) - 1) << shift);
  const uint8_t bits = static_cast<uint8_t>(HighBits(source, source_bit_count) << shift);
  return static_cast<uint8_t>((target & ~mask) | bits);
}

}  // namespace bit_buffer_detail

using bit_buffer_detail::HighBits;
using bit_buffer_detail::LowBits;
using bit_buffer_detail::MergePartialByte;

BitBuffer::BitBuffer(const uint8_t* bytes, size_t byte_count)
    : bytes_(bytes), byte_count_(byte_count) {
  TAVRO_CHECK(static_cast<uint64_t>(byte_count_) <= std::numeric_limits<uint32_t>::max());
}

uint64_t BitBuffer::RemainingBits() const {
  return (byte_count_ - byte_offset_) * 8 - bit_offset_;
}

bool BitBuffer::PeekBits(uint32_t* val, size_t bit_count) {
  if (val == nullptr || bit_count > 32 || bit_count > RemainingBits()) return false;
  uint64_t value = 0;
  uint64_t byte = byte_offset_;
  uint64_t bit = bit_offset_;
  for (size_t i = 0; i < bit_count; ++i) {
    value = (value << 1) | ((bytes_[byte] >> (7 - bit)) & 1u);
    if (++bit == 8) {
      bit = 0;
      ++byte;
    }
  }
  *val = static_cast<uint32_t>(value);
  return true;
}

bool BitBuffer::ReadBits(uint32_t* val, size_t bit_count) {
  return PeekBits(val, bit_count) && SkipBits(bit_count);
}

bool BitBuffer::ReadUint8(uint8_t* val) {
  uint32_t bit_val;
  if (val == nullptr || !ReadBits(&bit_val, 8)) return false;
  TAVRO_CHECK(bit_val <= std::numeric_limits<uint8_t>::max());
  *val = static_cast<uint8_t>(bit_val);
  return true;
}

bool BitBuffer::ReadUint16(uint16_t* val) {
  uint32_t bit_val;
  if (val == nullptr || !ReadBits(&bit_val, 16)) return false;
  TAVRO_CHECK(bit_val <= std::numeric_limits<uint16_t>::max());
  *val = static_cast<uint16_t>(bit_val);
  return true;
}

bool BitBuffer::ReadUint32(uint32_t* val) { return ReadBits(val, 32); }

bool BitBuffer::SkipBytes(size_t byte_count) {
  if (byte_count > RemainingBits() / 8) return false;
  byte_offset_ += byte_count;
  return true;
}

bool BitBuffer::SkipBits(size_t bit_count) {
  if (bit_count > RemainingBits()) return false;
  const uint64_t total = bit_offset_ + bit_count;
  byte_offset_ += total / 8;
  bit_offset_ = total % 8;
  return true;
}

bool BitBuffer::ReadUe(uint32_t* val) {
  if (val == nullptr) return false;
  const uint64_t original_byte_offset = byte_offset_;
  const uint64_t original_bit_offset = bit_offset_;
  size_t zeros = 0;
  uint32_t peeked_bit = 0;
  while (PeekBits(&peeked_bit, 1) && peeked_bit == 0) {
    ++zeros;
    SkipBits(1);
  }
  TAVRO_CHECK(!PeekBits(&peeked_bit, 1) || peeked_bit == 1);
  uint32_t value = 0;
  if (zeros + 1 > 32 || !ReadBits(&value, zeros + 1)) {
    TAVRO_CHECK(Seek(original_byte_offset, original_bit_offset));
    return false;
  }
  *val = value - 1;
  return true;
}

bool BitBuffer::ReadSe(int32_t* val) {
  uint32_t k = 0;
  if (val == nullptr || !ReadUe(&k)) return false;
  if (k & 1) {
    *val = static_cast<int32_t>((static_cast<uint64_t>(k) + 1) / 2);
  } else {
    *val = -static_cast<int32_t>(k / 2);
  }
  return true;
}

void BitBuffer::GetOffset(size_t* out_byte_offset, size_t* out_bit_offset) const {
  TAVRO_CHECK(out_byte_offset != NULL);
  TAVRO_CHECK(out_bit_offset != NULL);
  *out_byte_offset = static_cast<size_t>(byte_offset_);
  *out_bit_offset = static_cast<size_t>(bit_offset_);
}

bool BitBuffer::Seek(size_t byte_offset, size_t bit_offset) {
  if (byte_offset > byte_count_ || bit_offset > 7 ||
      (byte_offset == byte_count_ && bit_offset > 0)) {
    return false;
  }
  byte_offset_ = byte_offset;
  bit_offset_ = bit_offset;
  return true;
}

WritableBitBuffer::WritableBitBuffer(uint8_t* bytes, size_t byte_count)
    : BitBuffer(bytes, byte_count), writable_bytes_(bytes) {}

bool WritableBitBuffer::WriteBits(uint64_t val, size_t bit_count) {
  if (bit_count > RemainingBits() || bit_count > 64) return false;
  size_t left = bit_count;
  uint64_t byte = byte_offset_;
  uint64_t bit = bit_offset_;
  while (left > 0) {
    const size_t take = left < 8 - bit ? left : 8 - bit;
    // The next `take` bits of the value, placed at the top of a byte.
    const uint64_t chunk = (val >> (left - take)) & ((uint64_t{1} << take) - 1);
    const uint8_t source = static_cast<uint8_t>(chunk << (8 - take));
    writable_bytes_[byte] = MergePartialByte(source, take, writable_bytes_[byte], bit);
    left -= take;
    bit += take;
    if (bit == 8) {
      bit = 0;
      ++byte;
    }
  }
  return SkipBits(bit_count);
}

bool WritableBitBuffer::WriteUe(uint32_t val) {
  if (val == std::numeric_limits<uint32_t>::max()) return false;
  const uint64_t v = static_cast<uint64_t>(val) + 1;
  size_t log2 = 0;
  while ((v >> (log2 + 1)) != 0) ++log2;
  return WriteBits(v, 2 * log2 + 1);
}

}  // namespace TavroRTC
