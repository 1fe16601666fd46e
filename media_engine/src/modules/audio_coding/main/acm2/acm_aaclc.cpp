#include "acm_aaclc.h"

#include <algorithm>
#include <cstring>

#include "acm_codec_database.h"
#include "chat_engine/audio_circular_buffer.h"
#include "modules/audio_coding/codecs/aac/aac_interface.h"
#include "system_wrappers/interface/trace.h"

namespace TavroRTC {
namespace acm2 {

namespace {
constexpr int kAacLcObjectType = 2;
constexpr int kAdtsHeaderBytes = 7;
constexpr char kBitrateKey[] = "che.audio.codec.bitrate";
}  // namespace

ACMCodecAacLc::ACMCodecAacLc(int16_t codec_id, tavro::media::MediaEngineContext* context)
    : ACMGenericCodec(codec_id), context_(context) {
  if (codec_id == ACMCodecDB::kHwAac) {
    bitrate_ = 32000;
    WriteIntParameter(context_, kBitrateKey, bitrate_);
  } else {
    int value = 0;
    if (ReadIntParameter(context_, kBitrateKey, &value)) bitrate_ = value;
  }
}

ACMCodecAacLc::~ACMCodecAacLc() {
  if (encoder_) TavroRtcFDKAAC_FreeEncoder(encoder_);
}

int16_t ACMCodecAacLc::InternalCreateEncoder() {
  if (TavroRtcFDKAAC_CreateEncoder(&encoder_, bitrate_) != 0) {
    encoder_ = nullptr;
    TraceLine(kTraceError, "InternalCreateEncoder: cannot create instance for FDKAAC encoder");
    return -1;
  }
  return 0;
}

int16_t ACMCodecAacLc::InternalInitEncode(TavroRtcACMCodecParams* codec_params) {
  if (!encoder_) return -1;
  if (!fifo_) {
    fifo_.reset(new AudioCircularBuffer);
    fifo_->Init(2048, true);
  }
  if (!work_) work_.reset(new int16_t[static_cast<size_t>(2 * kFrame)]);
  return TavroRtcFDKAAC_EncoderInit(encoder_, kAacLcObjectType, codec_params->codec.plfreq,
                                    static_cast<int16_t>(codec_params->codec.channels)) != 0 ||
                 TavroRtcFDKAAC_ReturnPrimingUnits(encoder_) != 0
             ? -1
             : 0;
}

int16_t ACMCodecAacLc::InternalEncode(uint8_t* bitstream, int16_t* bitstream_len_byte) {
  const int n = frame_len_smpl_ * num_channels_;
  if (ParameterIsTrue(context_, "che.audio.encoder.bypass")) {
    // Not encoded; the reported bytes are zeros, never stale buffer content.
    in_audio_read_index_ = static_cast<int16_t>(in_audio_read_index_ + n);
    memset(bitstream, 0, kBypassLength);
    *bitstream_len_byte = kBypassLength;
    return kBypassLength;
  }
  fifo_->Push(&in_audio_buffer_[in_audio_read_index_], n);
  in_audio_read_index_ = static_cast<int16_t>(in_audio_read_index_ + n);
  const int frame = kFrame * num_channels_;
  if (!fifo_->HasSamples(frame)) {
    bitstream[0] = 0;
    *bitstream_len_byte = 1;
    return 1;
  }
  fifo_->Pop(work_.get(), frame);
  int16_t bytes =
      TavroRtcFDKAAC_Encode(encoder_, work_.get(), static_cast<int16_t>(frame), 0, bitstream);
  if (bytes < 0) {
    TraceLine(kTraceError, "InternalEncode: error in encode for HWAAC");
    return -1;
  }
  // HWAAC payloads go without an ADTS header; cut one only where there is one.
  if (codec_id_ == ACMCodecDB::kHwAac && bytes > kAdtsHeaderBytes && bitstream[0] == 0xFF &&
      (bitstream[1] & 0xF0) == 0xF0) {
    bytes = static_cast<int16_t>(bytes - kAdtsHeaderBytes);
    memmove(bitstream, bitstream + kAdtsHeaderBytes, static_cast<size_t>(bytes));
  }
  *bitstream_len_byte = bytes;
  return bytes;
}

void ACMCodecAacLc::DropEncoderSafe() {
  if (encoder_) TavroRtcFDKAAC_FreeEncoder(encoder_);
  encoder_ = nullptr;
  encoder_exist_ = false;
  encoder_initialized_ = false;
}

int16_t ACMCodecAacLc::SetBitRateSafe(int32_t rate) {
  if (!encoder_) return -2;
  rate = rate / 1000 * 1000;
  rate = std::max<int32_t>(rate, 32000);
  int cap = 0;
  ReadIntParameter(context_, kBitrateKey, &cap);
  rate = std::min<int32_t>(rate, cap);
  TavroRtcFDKAAC_SetEncoderBitrate(encoder_, rate);
  bitrate_ = rate;
  return static_cast<int16_t>(rate / 1000);
}

void ACMCodecAacLc::FlushEncoder() {
  if (fifo_) fifo_->Clear();
  if (encoder_) {
    TavroRtcFDKAAC_FreeEncoder(encoder_);
    encoder_ = nullptr;
    if (InternalCreateEncoder() < 0 || InternalInitEncode(&encoder_params_) < 0) {
      encoder_exist_ = encoder_initialized_ = false;
    }
  }
}

uint32_t ACMCodecAacLc::StampLagSamples() const {
  const int lag = TavroRtcFDKAAC_EncoderDelay() + kFrame - frame_len_smpl_ + kFrame / 2;
  return lag > 0 ? static_cast<uint32_t>(lag) : 0;
}

bool ACMCodecAacLc::DtxOutputAllowed() { return !fifo_ || fifo_->count() == 0; }

}  // namespace acm2
}  // namespace TavroRTC
