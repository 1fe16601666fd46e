// Bit reader and writer over a byte array, most significant bit first. Every
// read or write checks the bits left first and leaves the position alone on
// failure.
#pragma once

#include <cstddef>
#include <cstdint>

namespace TavroRTC {

class BitBuffer {
 public:
  BitBuffer(const uint8_t* bytes, size_t byte_count);

  uint64_t RemainingBits() const;
  bool PeekBits(uint32_t* val, size_t bit_count);
  bool ReadBits(uint32_t* val, size_t bit_count);
  bool ReadUint8(uint8_t* val);
  bool ReadUint16(uint16_t* val);
  bool ReadUint32(uint32_t* val);
  bool SkipBytes(size_t byte_count);
  bool SkipBits(size_t bit_count);
  bool ReadUe(uint32_t* val);
  bool ReadSe(int32_t* val);
  void GetOffset(size_t* out_byte_offset, size_t* out_bit_offset) const;
  bool Seek(size_t byte_offset, size_t bit_offset);

 protected:
  const uint8_t* const bytes_;
  const uint64_t byte_count_;
  uint64_t byte_offset_ = 0;
  uint64_t bit_offset_ = 0;
};

class WritableBitBuffer : public BitBuffer {
 public:
  WritableBitBuffer(uint8_t* bytes, size_t byte_count);

  bool WriteBits(uint64_t val, size_t bit_count);
  bool WriteUint8(uint8_t val) { return WriteBits(val, 8); }
  bool WriteUint16(uint16_t val) { return WriteBits(val, 16); }
  bool WriteUint32(uint32_t val) { return WriteBits(val, 32); }
  bool WriteUe(uint32_t val);

 private:
  uint8_t* const writable_bytes_;
};

namespace bit_buffer_detail {
uint8_t LowBits(uint8_t byte, size_t bit_count);
uint8_t HighBits(uint8_t byte, size_t bit_count);
uint8_t MergePartialByte(uint8_t source, size_t source_bit_count, uint8_t target,
                         size_t target_bit_offset);
}  // namespace bit_buffer_detail

}  // namespace TavroRTC
