#include "acm_opus.h"

#include <algorithm>

#include "acm_codec_database.h"
#include "modules/audio_coding/codecs/opus/opus_interface.h"
#include "system_wrappers/interface/trace.h"

namespace TavroRTC {
namespace acm2 {

namespace {
constexpr char kMaxPayloadKey[] = "che.audio.codec.max_payload_size";
constexpr char kBitrateKey[] = "che.audio.codec.bitrate";
}  // namespace

ACMCodecOpus::ACMCodecOpus(int16_t codec_id, tavro::media::MediaEngineContext* context)
    : ACMGenericCodec(codec_id), context_(context) {
  has_internal_dtx_ = true;
  switch (codec_id) {
    case ACMCodecDB::kOpus:
      sample_freq_ = 16000, bitrate_ = 16000, default_rate_ = 12000;
      break;
    case ACMCodecDB::kOpusSwb:
      sample_freq_ = 32000, bitrate_ = 25000, default_rate_ = 16000;
      break;
    default:
      sample_freq_ = 48000, bitrate_ = 64000, default_rate_ = 32000;
      break;
  }
  int value = 0;
  if (ReadIntParameter(context_, kMaxPayloadKey, &value) && value > 0) {
    max_payload_bytes_ = std::min(value, static_cast<int>(kMaxBitstreamBytes));
  }
}

ACMCodecOpus::~ACMCodecOpus() {
  if (encoder_) TavroRtcOpus_EncoderFree(encoder_);
}

int16_t ACMCodecOpus::InternalEncode(uint8_t* bitstream, int16_t* bitstream_len_byte) {
  const int16_t r =
      TavroRtcOpus_Encode(encoder_, &in_audio_buffer_[in_audio_read_index_], frame_len_smpl_,
                          static_cast<int16_t>(max_payload_bytes_), bitstream);
  in_audio_read_index_ =
      static_cast<int16_t>(in_audio_read_index_ + frame_len_smpl_ * num_channels_);
  if (r < 0) {
    TraceLine(kTraceError, "InternalEncode: Encode error for Opus");
    *bitstream_len_byte = 0;
    return -1;
  }
  if (r <= 1) {
    // Nothing worth sending during silence.
    dtx_status_ = 1;
    *bitstream_len_byte = 0;
    return 0;
  }
  if (dtx_status_ > 0) dtx_status_ = TavroRtcOpus_GetNonActivityFrames(encoder_) != 0 ? 2 : 0;
  *bitstream_len_byte = r;
  return r;
}

int16_t ACMCodecOpus::InternalInitEncode(TavroRtcACMCodecParams* codec_params) {
  if (encoder_) {
    TavroRtcOpus_EncoderFree(encoder_);
    encoder_ = nullptr;
  }
  const int create_rate = sample_freq_ == 32000 ? 16000 : sample_freq_;
  if (TavroRtcOpus_EncoderCreate(&encoder_, create_rate, codec_params->codec.channels, 0) < 0) {
    encoder_ = nullptr;
    TraceLine(kTraceError, "Encoder creation failed for Opus");
    return -1;
  }
  int32_t rate = codec_params->codec.rate;
  int configured = 0;
  if (sample_freq_ == 48000 && ReadIntParameter(context_, kBitrateKey, &configured) &&
      configured > 0) {
    rate = configured;
  }
  if (TavroRtcOpus_SetBitRate(encoder_, rate) < 0) {
    TraceLine(kTraceError, "Setting initial bitrate failed for Opus");
    return -1;
  }
  bitrate_ = rate;
  if (TavroRtcOpus_SetComplexity(encoder_, 10) < 0) {
    TraceLine(kTraceError, "Setting complexity failed for Opus");
    return -1;
  }
  dtx_status_ = 0;
  return 0;
}

void ACMCodecOpus::DropEncoderSafe() {
  if (encoder_) TavroRtcOpus_EncoderFree(encoder_);
  encoder_ = nullptr;
  encoder_exist_ = false;
  encoder_initialized_ = false;
}

int16_t ACMCodecOpus::StartDtx() {
  if (!encoder_ || TavroRtcOpus_EnableDtx(encoder_) < 0) return -1;
  dtx_enabled_ = true;
  return 0;
}

int16_t ACMCodecOpus::StopDtx() {
  if (!encoder_ || TavroRtcOpus_DisableDtx(encoder_) < 0) return -1;
  dtx_enabled_ = false;
  return 0;
}

int ACMCodecOpus::SetOpusMaxPayloadBytes(int bytes) {
  if (bytes <= 0) return -1;
  max_payload_bytes_ = std::min(bytes, static_cast<int>(kMaxBitstreamBytes));
  int value = 0;
  if (ReadIntParameter(context_, kMaxPayloadKey, &value) && value > 0) {
    max_payload_bytes_ = std::min(value, static_cast<int>(kMaxBitstreamBytes));
  }
  TavroRTC::Trace::Add(kTraceStateInfo, kTraceAudioCoding, unique_id_, "SetOpusMaxPayloadBytes: %d",
                       max_payload_bytes_);
  return 0;
}

int16_t ACMCodecOpus::SetBitRateSafe(int32_t rate) {
  if (sample_freq_ != 48000 || !encoder_) return -1;
  if (rate == 0) rate = default_rate_;
  rate = rate / 1000 * 1000;
  rate = std::max<int32_t>(6000, std::min<int32_t>(rate, 510000));
  if (TavroRtcOpus_SetBitRate(encoder_, rate) < 0) return -1;
  bitrate_ = rate;
  encoder_params_.codec.rate = rate;
  return static_cast<int16_t>(rate / 1000);
}

}  // namespace acm2
}  // namespace TavroRTC
