#include "acm_silk.h"

#include "acm_codec_database.h"
#include "modules/audio_coding/codecs/silk/silk_interface.h"
#include "system_wrappers/interface/trace.h"

namespace TavroRTC {
namespace acm2 {

ACMCodecSilk::~ACMCodecSilk() {
  if (encoder_) TavroRtcSilk_FreeEncoder(encoder_);
}

int16_t ACMCodecSilk::InternalEncode(uint8_t* bitstream, int16_t* bitstream_len_byte) {
  int16_t primary = 0;
  const int16_t bytes =
      TavroRtcSilk_Encode(encoder_, &in_audio_buffer_[in_audio_read_index_], frame_len_smpl_,
                          kMaxBitstreamBytes, &primary, bitstream);
  in_audio_read_index_ = static_cast<int16_t>(in_audio_read_index_ + frame_len_smpl_);
  if (bytes < 0) {
    TraceLine(kTraceError, "InternalEncode: error in encode for SILK");
    return -1;
  }
  extra_payload_bytes_ = bytes > primary ? bytes - primary : 0;
  *bitstream_len_byte = bytes;
  return bytes;
}

int16_t ACMCodecSilk::InternalCreateEncoder() {
  CodecInst codec;
  ACMCodecDB::EntryAt(codec_id_, &codec);
  if (TavroRtcSilk_CreateEncoder(&encoder_, static_cast<int16_t>(codec.plfreq),
                                 static_cast<int16_t>(codec.rate)) < 0) {
    encoder_ = nullptr;
    TraceLine(kTraceError, "InternalCreateEncoder: cannot create instance for SILK encoder");
    return -1;
  }
  return 0;
}

void ACMCodecSilk::DropEncoderSafe() {
  if (encoder_) TavroRtcSilk_FreeEncoder(encoder_);
  encoder_ = nullptr;
  encoder_exist_ = false;
  encoder_initialized_ = false;
}

}  // namespace acm2
}  // namespace TavroRTC
