// Thin C-style face on our one AAC encoder adapter: AAC-LC, constant bit
// rate, 1024 samples per channel per frame, every frame behind a 7-byte
// ADTS header. The caller owns the handle.
#pragma once

#include <cstdint>

#include "aac/aac_encoder.h"

namespace tavro {
namespace recording {

using AACENCODER = ::tavro::aac::AacEncoder;

struct AACENC_InfoStruct {
  uint8_t confBuf[64] = {0};  // AudioSpecificConfig; the writers keep 2 bytes
  uint32_t confSize = 0;
  uint32_t frameLength = 0;     // samples per channel per frame
  uint32_t maxOutBufBytes = 0;  // largest frame, header included
};

// Longest input of one aac_encode call, all channels together.
constexpr unsigned int kAacEncodeMaxSamples = 2048;

// 0, or -1.
int aac_encode_create(AACENCODER** handle);
// 0, or -1 (info untouched; the handle stays open and must be freed).
int aac_encode_init(AACENCODER* handle, int sample_rate, int channels, int bitrate,
                    AACENC_InfoStruct* info);
// Presets 74 to 79; every other type: 48000 Hz, mono, 48000 bit/s.
int aac_encode_init_bytype(AACENCODER* handle, int type, AACENC_InfoStruct* info);
// Bytes of one ADTS frame written to out, 0 while a frame is collected (and
// for a null handle), -1 when the frame would be larger than the input in
// bytes or the input is more than kAacEncodeMaxSamples samples.
int aac_encode(AACENCODER* handle, const short* pcm, unsigned int samples, unsigned char* out);
// Changes the bit rate of an open encoder; 0, or -1.
int aac_encode_set_bitrate(AACENCODER* handle, int bitrate);
// Always 0.
int aac_encode_free(AACENCODER* handle);

}  // namespace recording
}  // namespace tavro
