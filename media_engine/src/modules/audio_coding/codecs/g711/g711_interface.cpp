#include "modules/audio_coding/codecs/g711/g711_interface.h"

#include <cstring>

namespace {

// Segment of a magnitude: position of its highest set bit (at least bit 7)
// minus 7.
int segmentOf(int value) {
  int v = value | 0xFF;
  int top = 0;
  while (v > 1) {
    v >>= 1;
    ++top;
  }
  return top - 7;
}

uint8_t linearToAlaw(int16_t sample) {
  int value = sample;
  int mask = 0xD5;
  if (value < 0) {
    value = ~value;
    mask = 0x55;
  }
  const int seg = segmentOf(value);
  if (seg > 7) return static_cast<uint8_t>(0x7F ^ mask);
  const int shift = seg == 0 ? 4 : seg + 3;
  return static_cast<uint8_t>(((seg << 4) | ((value >> shift) & 0x0F)) ^ mask);
}

uint8_t linearToUlaw(int16_t sample) {
  constexpr int kBias = 0x84;
  int value = sample;
  int mask;
  if (value < 0) {
    value = kBias - value - 1;
    mask = 0x7F;
  } else {
    value += kBias;
    mask = 0xFF;
  }
  const int seg = segmentOf(value);
  if (seg > 7) return static_cast<uint8_t>(0x7F ^ mask);
  return static_cast<uint8_t>(((seg << 4) | ((value >> (seg + 3)) & 0x0F)) ^ mask);
}

int16_t alawToLinear(uint8_t code) {
  code ^= 0x55;
  int t = (code & 0x0F) << 4;
  const int seg = (code & 0x70) >> 4;
  if (seg == 0) {
    t += 8;
  } else {
    t += 0x108;
    t <<= seg - 1;
  }
  return static_cast<int16_t>((code & 0x80) ? t : -t);
}

int16_t ulawToLinear(uint8_t code) {
  constexpr int kBias = 0x84;
  code = static_cast<uint8_t>(~code);
  int t = ((code & 0x0F) << 3) + kBias;
  t <<= (code & 0x70) >> 4;
  return static_cast<int16_t>((code & 0x80) ? kBias - t : t - kBias);
}

// Codes are stored one per byte in input order.
int16_t encode(const int16_t* speech, int16_t len, int16_t* encoded, uint8_t (*fn)(int16_t)) {
  if (len < 0) return -1;
  auto* out = reinterpret_cast<uint8_t*>(encoded);
  for (int i = 0; i < len; ++i) out[i] = fn(speech[i]);
  return len;
}

int16_t decode(const int16_t* encoded, int16_t len, int16_t* decoded, int16_t* speech_type,
               int16_t (*fn)(uint8_t)) {
  if (len < 0) return -1;
  const auto* in = reinterpret_cast<const uint8_t*>(encoded);
  for (int i = 0; i < len; ++i) decoded[i] = fn(in[i]);
  if (speech_type) *speech_type = 1;
  return len;
}

}  // namespace

extern "C" {

int16_t TavroRtcG711_EncodeA(void*, const int16_t* speech, int16_t len, int16_t* encoded) {
  return encode(speech, len, encoded, linearToAlaw);
}

int16_t TavroRtcG711_EncodeU(void*, const int16_t* speech, int16_t len, int16_t* encoded) {
  return encode(speech, len, encoded, linearToUlaw);
}

int16_t TavroRtcG711_DecodeA(void*, const int16_t* encoded, int16_t len, int16_t* decoded,
                             int16_t* speech_type) {
  return decode(encoded, len, decoded, speech_type, alawToLinear);
}

int16_t TavroRtcG711_DecodeU(void*, const int16_t* encoded, int16_t len, int16_t* decoded,
                             int16_t* speech_type) {
  return decode(encoded, len, decoded, speech_type, ulawToLinear);
}

int TavroRtcG711_DurationEst(void*, const uint8_t*, int payload_length_bytes) {
  return payload_length_bytes;
}

int16_t TavroRtcG711_Version(char* version, int16_t len) {
  static const char kText[] = "2.0.0";
  if (!version || len <= 0) return 0;
  const size_t n = std::strlen(kText);
  const size_t room = static_cast<size_t>(len);
  std::memcpy(version, kText, n < room ? n : room);
  if (n < room) version[n] = '\0';
  return 0;
}

}  // extern "C"
