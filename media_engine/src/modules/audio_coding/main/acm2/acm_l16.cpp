#include "acm_l16.h"

#include "modules/audio_coding/codecs/pcm16b/pcm16b.h"

namespace TavroRTC {
namespace acm2 {

int16_t ACMCodecL16::InternalEncode(uint8_t* bitstream, int16_t* bitstream_len_byte) {
  const int16_t n = static_cast<int16_t>(frame_len_smpl_ * num_channels_);
  *bitstream_len_byte =
      TavroRtcPcm16b_Encode(&in_audio_buffer_[in_audio_read_index_], n, bitstream);
  in_audio_read_index_ = static_cast<int16_t>(in_audio_read_index_ + n);
  return *bitstream_len_byte;
}

void ACMCodecL16::DropEncoderSafe() {
  encoder_exist_ = false;
  encoder_initialized_ = false;
}

}  // namespace acm2
}  // namespace TavroRTC
