#include "modules/audio_coding/codecs/pcm16b/pcm16b.h"

extern "C" {

int16_t TavroRtcPcm16b_Encode(const int16_t* speech, int16_t len, uint8_t* speech_out) {
  if (len <= 0) return 0;
  for (int i = 0; i < len; ++i) {
    const auto v = static_cast<uint16_t>(speech[i]);
    speech_out[2 * i] = static_cast<uint8_t>(v >> 8);
    speech_out[2 * i + 1] = static_cast<uint8_t>(v & 0xFF);
  }
  return static_cast<int16_t>(2 * len);
}

int16_t TavroRtcPcm16b_EncodeW16(const int16_t* speech, int16_t len, int16_t* speech_out) {
  return TavroRtcPcm16b_Encode(speech, len, reinterpret_cast<uint8_t*>(speech_out));
}

int16_t TavroRtcPcm16b_Decode(const uint8_t* speech_in, int16_t len, int16_t* speech_out) {
  if (len <= 0) return 0;
  const int n = len / 2;
  for (int i = 0; i < n; ++i) {
    speech_out[i] = static_cast<int16_t>((speech_in[2 * i] << 8) | speech_in[2 * i + 1]);
  }
  return static_cast<int16_t>(n);
}

int16_t TavroRtcPcm16b_DecodeW16(void*, const int16_t* speech_in, int16_t len,
                                 int16_t* speech_out, int16_t* speech_type) {
  if (speech_type) *speech_type = 1;
  return TavroRtcPcm16b_Decode(reinterpret_cast<const uint8_t*>(speech_in), len, speech_out);
}

}  // extern "C"
