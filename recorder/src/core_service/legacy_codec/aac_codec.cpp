#include "core_service/legacy_codec/aac_codec.h"

#include <cstring>

namespace tavro {
namespace recording {

namespace {
constexpr int kOutBufferSize = 2048;
}  // namespace

int aac_encode_create(AACENCODER** handle) {
  if (handle == nullptr) return -1;
  return ::tavro::aac::aac_enc_open(handle, 2) == 0 ? 0 : -1;
}

int aac_encode_init(AACENCODER* handle, int sample_rate, int channels, int bitrate,
                    AACENC_InfoStruct* info) {
  ::tavro::aac::AacEncoderInfo ai;
  if (::tavro::aac::aac_enc_init(handle, sample_rate, channels, bitrate,
                                 ::tavro::aac::AacTransport::kAdts, &ai) != 0) {
    return -1;
  }
  if (info != nullptr) {
    *info = AACENC_InfoStruct();
    info->confBuf[0] = ai.asc[0];
    info->confBuf[1] = ai.asc[1];
    info->confSize = 2;
    info->frameLength = static_cast<uint32_t>(ai.frame_length);
    info->maxOutBufBytes = static_cast<uint32_t>(ai.max_out_bytes);
  }
  return 0;
}

int aac_encode_init_bytype(AACENCODER* handle, int type, AACENC_InfoStruct* info) {
  struct Preset {
    int type, sample_rate, channels, bitrate;
  };
  static const Preset kPresets[] = {
      {74, 48000, 2, 64000}, {75, 48000, 1, 48000}, {76, 48000, 1, 48000},
      {77, 32000, 1, 32000}, {78, 48000, 2, 32000}, {79, 32000, 1, 24000},
  };
  for (const Preset& p : kPresets) {
    if (p.type == type) return aac_encode_init(handle, p.sample_rate, p.channels, p.bitrate, info);
  }
  return aac_encode_init(handle, 48000, 1, 48000, info);
}

int aac_encode(AACENCODER* handle, const short* pcm, unsigned int samples, unsigned char* out) {
  if (samples > kAacEncodeMaxSamples) return -1;
  // Staging copy: the caller's bytes need not be aligned for 16-bit reads.
  int16_t staging[kAacEncodeMaxSamples];
  if (samples > 0) {
    if (pcm == nullptr) return -1;
    std::memcpy(staging, pcm, samples * sizeof(int16_t));
  }
  unsigned char encoded[kOutBufferSize];
  const int n = ::tavro::aac::aac_enc_encode(handle, staging, static_cast<int>(samples), encoded,
                                             kOutBufferSize);
  if (n <= 0) return n;
  if (static_cast<unsigned int>(n) > 2 * samples || out == nullptr) return -1;
  std::memcpy(out, encoded, static_cast<size_t>(n));
  return n;
}

int aac_encode_set_bitrate(AACENCODER* handle, int bitrate) {
  return ::tavro::aac::aac_enc_set_bitrate(handle, bitrate) == 0 ? 0 : -1;
}

int aac_encode_free(AACENCODER* handle) {
  ::tavro::aac::aac_enc_close(&handle);
  return 0;
}

}  // namespace recording
}  // namespace tavro
