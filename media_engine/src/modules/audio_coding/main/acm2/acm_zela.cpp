#include "acm_zela.h"

#include "acm_codec_database.h"
#include "modules/audio_coding/codecs/zela/interface/zela_interface.h"
#include "system_wrappers/interface/trace.h"

namespace TavroRTC {
namespace acm2 {

// The engine context is taken for the creator's uniform call; ZELA reads no
// engine parameter.
ACMCodecZela::ACMCodecZela(int16_t codec_id, tavro::media::MediaEngineContext*)
    : ACMGenericCodec(codec_id) {
  has_internal_dtx_ = true;
  CodecInst codec;
  bitrate_ = ACMCodecDB::EntryAt(codec_id, &codec) == 0 ? codec.rate : 9600;
}

ACMCodecZela::~ACMCodecZela() {
  if (encoder_) TavroRtcZela_FreeEncoder(encoder_);
}

int16_t ACMCodecZela::InternalEncode(uint8_t* bitstream, int16_t* bitstream_len_byte) {
  int16_t skip = 0;
  const int16_t bytes = TavroRtcZela_Encode(encoder_, &in_audio_buffer_[in_audio_read_index_],
                                            frame_len_smpl_, kMaxBitstreamBytes, bitstream, &skip);
  in_audio_read_index_ = static_cast<int16_t>(in_audio_read_index_ + frame_len_smpl_);
  if (bytes < 0) {
    TraceLine(kTraceError, "InternalEncode: error in encode for ZELA");
    return -1;
  }
  dtx_status_ = skip ? 2 : (bytes == 0 ? 1 : 0);
  *bitstream_len_byte = bytes;
  return bytes;
}

int16_t ACMCodecZela::InternalInitEncode(TavroRtcACMCodecParams*) {
  return TavroRtcZela_EncoderInit(encoder_, dtx_enabled_ ? 1 : 0) < 0 ? -1 : 0;
}

int16_t ACMCodecZela::InternalCreateEncoder() {
  uint16_t freq = 0;
  EncoderSampFreq(&freq);
  if (TavroRtcZela_CreateEncoder(&encoder_, static_cast<int16_t>(freq), bitrate_) < 0) {
    encoder_ = nullptr;
    TraceLine(kTraceError, "InternalCreateEncoder: cannot create instance for ZELA encoder");
    return -1;
  }
  return 0;
}

void ACMCodecZela::DropEncoderSafe() {
  if (encoder_) TavroRtcZela_FreeEncoder(encoder_);
  encoder_ = nullptr;
  encoder_exist_ = false;
  encoder_initialized_ = false;
}

int16_t ACMCodecZela::StartDtx() {
  if (!encoder_ || TavroRtcZela_EncoderInit(encoder_, 1) < 0) {
    TraceLine(kTraceError, "Cannot enable DTX for Zela");
    return -1;
  }
  dtx_enabled_ = true;
  return 0;
}

int16_t ACMCodecZela::StopDtx() {
  if (!encoder_ || TavroRtcZela_EncoderInit(encoder_, 0) < 0) {
    TraceLine(kTraceError, "Cannot disable DTX for Zela");
    return -1;
  }
  dtx_enabled_ = false;
  return 0;
}

int16_t ACMCodecZela::SetBitRateSafe(int32_t rate) {
  if (rate < 8000 || rate > 40000) {
    TraceLine(kTraceError, "Unsupported encoding rate for ZELA/ZIRA");
    return -1;
  }
  bitrate_ = rate;
  return 0;
}

}  // namespace acm2
}  // namespace TavroRTC
