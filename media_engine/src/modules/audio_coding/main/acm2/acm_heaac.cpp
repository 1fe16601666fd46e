#include "acm_heaac.h"

#include "acm_codec_database.h"
#include "chat_engine/audio_circular_buffer.h"
#include "modules/audio_coding/codecs/aac/aac_interface.h"
#include "system_wrappers/interface/trace.h"

namespace TavroRTC {
namespace acm2 {

namespace {
constexpr int kHeAacObjectType = 5;
}

ACMCodecHeAac::ACMCodecHeAac(int16_t codec_id, tavro::media::MediaEngineContext* context)
    : ACMGenericCodec(codec_id), context_(context) {
  int value = 0;
  if (ReadIntParameter(context_, "che.audio.codec.bitrate", &value)) bitrate_ = value;
}

ACMCodecHeAac::~ACMCodecHeAac() {
  if (encoder_) TavroRtcFDKAAC_FreeEncoder(encoder_);
}

int16_t ACMCodecHeAac::InternalCreateEncoder() {
  if (TavroRtcFDKAAC_CreateEncoder(&encoder_, bitrate_) != 0) {
    encoder_ = nullptr;
    TraceLine(kTraceError, "InternalCreateEncoder: cannot create instance for FDKAAC encoder");
    return -1;
  }
  // Find out now whether this object type can be encoded at all.
  CodecInst codec;
  ACMCodecDB::EntryAt(codec_id_, &codec);
  if (TavroRtcFDKAAC_EncoderInit(encoder_, kHeAacObjectType, codec.plfreq,
                                 static_cast<int16_t>(codec.channels)) != 0) {
    TavroRtcFDKAAC_FreeEncoder(encoder_);
    encoder_ = nullptr;
    TraceLine(kTraceError, "InternalCreateEncoder: cannot create instance for FDKAAC encoder");
    return -1;
  }
  return 0;
}

int16_t ACMCodecHeAac::InternalInitEncode(TavroRtcACMCodecParams* codec_params) {
  if (!encoder_) return -1;
  const int channels = codec_params->codec.channels;
  if (!fifo_) {
    fifo_.reset(new AudioCircularBuffer);
    fifo_->Init(2048, true);
  }
  if (!work_) work_.reset(new int16_t[static_cast<size_t>(2 * kFrame)]);
  return TavroRtcFDKAAC_EncoderInit(encoder_, kHeAacObjectType, codec_params->codec.plfreq,
                                    static_cast<int16_t>(channels)) != 0
             ? -1
             : 0;
}

int16_t ACMCodecHeAac::InternalEncode(uint8_t* bitstream, int16_t* bitstream_len_byte) {
  const int n = frame_len_smpl_ * num_channels_;
  fifo_->Push(&in_audio_buffer_[in_audio_read_index_], n);
  in_audio_read_index_ = static_cast<int16_t>(in_audio_read_index_ + n);
  *bitstream_len_byte = 0;
  const int frame = kFrame * num_channels_;
  if (!fifo_->HasSamples(frame)) return 0;
  fifo_->Pop(work_.get(), frame);
  const int16_t bytes =
      TavroRtcFDKAAC_Encode(encoder_, work_.get(), static_cast<int16_t>(frame), 0, bitstream);
  if (bytes < 0) {
    TraceLine(kTraceError, "InternalEncode: error in encode for FDKAAC");
    return -1;
  }
  *bitstream_len_byte = bytes;
  return bytes;
}

void ACMCodecHeAac::DropEncoderSafe() {
  if (encoder_) TavroRtcFDKAAC_FreeEncoder(encoder_);
  encoder_ = nullptr;
  encoder_exist_ = false;
  encoder_initialized_ = false;
}

int16_t ACMCodecHeAac::SetBitRateSafe(int32_t rate) {
  if (rate < 12000 || rate > 64000) {
    TraceLine(kTraceError, "SetBitRateSafe: Invalid rate HEAAC");
    return -1;
  }
  bitrate_ = rate;
  if (encoder_) TavroRtcFDKAAC_SetEncoderBitrate(encoder_, rate);
  return 0;
}

void ACMCodecHeAac::FlushEncoder() {
  if (fifo_) fifo_->Clear();
  if (encoder_) {
    TavroRtcFDKAAC_FreeEncoder(encoder_);
    encoder_ = nullptr;
    if (InternalCreateEncoder() < 0) encoder_exist_ = encoder_initialized_ = false;
  }
}

}  // namespace acm2
}  // namespace TavroRTC
