#include "acm_g722.h"

#include <memory>

#include "modules/audio_coding/codecs/g722/g722_interface.h"

namespace TavroRTC {
namespace acm2 {

ACMCodecG722::~ACMCodecG722() { DropEncoderSafe(); }

int32_t ACMCodecG722::Add10MsDataSafe(uint32_t timestamp, const int16_t* data,
                                      uint16_t samples_per_channel, uint8_t channels) {
  return ACMGenericCodec::Add10MsDataSafe(timestamp >> 1, data, samples_per_channel, channels);
}

int16_t ACMCodecG722::InternalEncode(uint8_t* bitstream, int16_t* bitstream_len_byte) {
  const int n = frame_len_smpl_;
  int16_t* audio = &in_audio_buffer_[in_audio_read_index_];
  if (num_channels_ == 2) {
    std::unique_ptr<int16_t[]> left(new int16_t[static_cast<size_t>(n)]);
    std::unique_ptr<int16_t[]> right(new int16_t[static_cast<size_t>(n)]);
    for (int i = 0; i < n; ++i) {
      left[i] = audio[2 * i];
      right[i] = audio[2 * i + 1];
    }
    std::unique_ptr<uint8_t[]> l(new uint8_t[static_cast<size_t>(n / 2 + 1)]);
    std::unique_ptr<uint8_t[]> r(new uint8_t[static_cast<size_t>(n / 2 + 1)]);
    const int16_t bl = TavroRtcG722_Encode(left_, left.get(), static_cast<int16_t>(n),
                                           reinterpret_cast<int16_t*>(l.get()));
    const int16_t br = TavroRtcG722_Encode(right_, right.get(), static_cast<int16_t>(n),
                                           reinterpret_cast<int16_t*>(r.get()));
    in_audio_read_index_ = static_cast<int16_t>(in_audio_read_index_ + 2 * n);
    if (bl < 0 || br < 0 || bl != br) return -1;
    for (int i = 0; i < bl; ++i) {
      bitstream[2 * i] = static_cast<uint8_t>((l[i] & 0xF0) | (r[i] >> 4));
      bitstream[2 * i + 1] = static_cast<uint8_t>((r[i] & 0x0F) | (l[i] << 4));
    }
    *bitstream_len_byte = static_cast<int16_t>(2 * bl);
    return *bitstream_len_byte;
  }
  const int16_t bytes = TavroRtcG722_Encode(left_, audio, static_cast<int16_t>(n),
                                            reinterpret_cast<int16_t*>(bitstream));
  in_audio_read_index_ = static_cast<int16_t>(in_audio_read_index_ + n);
  if (bytes < 0) return -1;
  *bitstream_len_byte = bytes;
  return bytes;
}

int16_t ACMCodecG722::InternalInitEncode(TavroRtcACMCodecParams* codec_params) {
  if (codec_params->codec.channels == 2 && !right_) {
    if (TavroRtcG722_CreateEncoder(&right_) < 0) return -1;
  }
  if (right_ && TavroRtcG722_EncoderInit(right_) < 0) return -1;
  return TavroRtcG722_EncoderInit(left_);
}

int16_t ACMCodecG722::InternalCreateEncoder() {
  return TavroRtcG722_CreateEncoder(&left_) < 0 ? -1 : 0;
}

void ACMCodecG722::DropEncoderSafe() {
  if (left_) TavroRtcG722_FreeEncoder(left_);
  if (right_) TavroRtcG722_FreeEncoder(right_);
  left_ = right_ = nullptr;
  encoder_exist_ = false;
  encoder_initialized_ = false;
}

}  // namespace acm2
}  // namespace TavroRTC
