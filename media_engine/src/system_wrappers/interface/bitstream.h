// Bit reader over a raw NAL unit payload that steps over emulation-prevention
// bytes while it reads. Every read reports running out of data to its caller
// (a latched `failed` flag and an in-band -1) instead of stopping the process.
#pragma once

#include <cstdint>

namespace TavroRTC {

struct bitstream_t {
  const uint8_t* data = nullptr;  // not owned
  uint64_t bytes = 0;
  uint64_t byte_pos = 0;
  uint64_t bit_pos = 0;  // 0..7, 0 = most significant bit
  bool failed = false;   // a read ran out of data or met a bad code word
};

void bitstream_init(bitstream_t* stream, const uint8_t* data, uint64_t bytes);
// The next bit without moving; -1 at the end.
int bitstream_next_bit(const bitstream_t* stream);
// The next bit, moving on; -1 at the end without moving.
int bitstream_read_bit(bitstream_t* stream);
// n (1..32) bits, most significant first; -1 when they are not all there or
// n is out of range.
int64_t bitstream_read_bits(bitstream_t* stream, int n);
int64_t bitstream_peek_bits(const bitstream_t* stream, int n);
// ue(v); -1 at the end of the data or for 32 or more leading zeros.
int64_t bitstream_read_ue(bitstream_t* stream);
// se(v); 0 with `failed` set when the code word cannot be read.
int32_t bitstream_read_se(bitstream_t* stream);

}  // namespace TavroRTC
