#include "acm_g7221c.h"

#include "acm_codec_database.h"
#include "modules/audio_coding/codecs/g7221c/g7221c_interface.h"
#include "system_wrappers/interface/trace.h"

namespace TavroRTC {
namespace acm2 {

ACMCodecG7221C::ACMCodecG7221C(int16_t codec_id) : ACMGenericCodec(codec_id) {
  bitrate_ = codec_id == ACMCodecDB::kG722_1C_48   ? 48000
             : codec_id == ACMCodecDB::kG722_1C_32 ? 32000
             : codec_id == ACMCodecDB::kG722_1C_24 ? 24000
                                                   : 0;
}

ACMCodecG7221C::~ACMCodecG7221C() {
  if (encoder_) TavroRtcG7221C_FreeEncoder(encoder_);
}

int16_t ACMCodecG7221C::InternalEncode(uint8_t* bitstream, int16_t* bitstream_len_byte) {
  // 320 samples per call: a payload comes out every second call.
  const int16_t bytes = TavroRtcG7221C_Encode(encoder_, &in_audio_buffer_[in_audio_read_index_],
                                              320, reinterpret_cast<int16_t*>(bitstream));
  in_audio_read_index_ = static_cast<int16_t>(in_audio_read_index_ + 320);
  if (bytes < 0) return -1;
  *bitstream_len_byte = bytes;
  return bytes;
}

int16_t ACMCodecG7221C::InternalInitEncode(TavroRtcACMCodecParams*) {
  if (!encoder_) return -1;
  return TavroRtcG7221C_EncoderInit(encoder_, bitrate_) < 0 ? -1 : 0;
}

int16_t ACMCodecG7221C::InternalCreateEncoder() {
  if (bitrate_ == 0) {
    TraceLine(kTraceError, "InternalCreateEncoder: Wrong rate for G722_1c.");
    return -1;
  }
  return TavroRtcG7221C_CreateEncoder(&encoder_) < 0 ? -1 : 0;
}

void ACMCodecG7221C::DropEncoderSafe() {
  encoder_exist_ = false;
  encoder_initialized_ = false;
}

void ACMCodecG7221C::DestructEncoderInstSafe(void* inst) {
  TavroRtcG7221C_FreeEncoder(static_cast<TavroRtcG7221CEncInst*>(inst));
  if (inst == encoder_) encoder_ = nullptr;
}

}  // namespace acm2
}  // namespace TavroRTC
