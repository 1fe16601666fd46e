#include "system_wrappers/interface/bitstream.h"

namespace TavroRTC {
namespace {

bool Usable(const bitstream_t* s) { return s != nullptr && s->data != nullptr && s->bytes > 0; }

}  // namespace

void bitstream_init(bitstream_t* stream, const uint8_t* data, uint64_t bytes) {
  if (stream == nullptr) return;
  stream->data = data;
  stream->bytes = data != nullptr ? bytes : 0;
  stream->byte_pos = 0;
  stream->bit_pos = 0;
  stream->failed = false;
}

int bitstream_next_bit(const bitstream_t* stream) {
  if (!Usable(stream) || stream->byte_pos >= stream->bytes) return -1;
  return (stream->data[stream->byte_pos] >> (7 - stream->bit_pos)) & 1;
}

int bitstream_read_bit(bitstream_t* stream) {
  if (!Usable(stream) || stream->byte_pos >= stream->bytes) {
    if (stream != nullptr) stream->failed = true;
    return -1;
  }
  const int bit = (stream->data[stream->byte_pos] >> (7 - stream->bit_pos)) & 1;
  if (++stream->bit_pos > 7) {
    stream->bit_pos = 0;
    const uint64_t done = stream->byte_pos++;
    // 00 00 03: the 03 is an emulation-prevention byte.
    if (done > 0 && stream->byte_pos < stream->bytes && stream->data[stream->byte_pos] == 3 &&
        stream->data[done] == 0 && stream->data[done - 1] == 0) {
      ++stream->byte_pos;
    }
  }
  return bit;
}

int64_t bitstream_read_bits(bitstream_t* stream, int n) {
  if (stream == nullptr) return -1;
  if (!Usable(stream) || n < 1 || n > 32) {
    stream->failed = true;
    return -1;
  }
  uint64_t value = 0;
  for (int i = 0; i < n; ++i) {
    const int bit = bitstream_read_bit(stream);
    if (bit < 0) return -1;
    value = (value << 1) | static_cast<uint64_t>(bit);
  }
  return static_cast<int64_t>(value);
}

int64_t bitstream_peek_bits(const bitstream_t* stream, int n) {
  if (stream == nullptr) return -1;
  bitstream_t copy = *stream;
  return bitstream_read_bits(&copy, n);
}

int64_t bitstream_read_ue(bitstream_t* stream) {
  if (stream == nullptr) return -1;
  int zeros = 0;
  while (true) {
    const int bit = bitstream_read_bit(stream);
    if (bit < 0) return -1;
    if (bit == 1) break;
    if (++zeros >= 32) {
      stream->failed = true;
      return -1;
    }
  }
  if (zeros == 0) return 0;
  const int64_t info = bitstream_read_bits(stream, zeros);
  if (info < 0) return -1;
  return (int64_t{1} << zeros) + info - 1;
}

int32_t bitstream_read_se(bitstream_t* stream) {
  const int64_t k = bitstream_read_ue(stream);
  if (k < 0) return 0;
  if (k & 1) return static_cast<int32_t>((k + 1) / 2);
  return static_cast<int32_t>(-(k / 2));
}

}  // namespace TavroRTC
