#include "acm_generic_codec.h"

#include <cmath>
#include <cstring>

#include "acm_codec_database.h"
#include "chat_engine/engine_seams.h"
#include "chat_engine/parameter_access.h"
#include "common_audio/cng/include/cng.h"
#include "common_audio/vad/include/vad.h"
#include "system_wrappers/interface/rw_lock_wrapper.h"
#include "system_wrappers/interface/trace.h"

namespace TavroRTC {
namespace acm2 {

namespace {
constexpr int16_t kSidIntervalMs = 100;
}

bool ReadIntParameter(tavro::media::MediaEngineContext* context, const char* key, int* value) {
  return context && tavro::media::readIntParameter(context->parameters, key, value);
}

bool ParameterIsTrue(tavro::media::MediaEngineContext* context, const char* key) {
  return context && tavro::media::parameterIsTrue(context->parameters, key);
}

bool WriteIntParameter(tavro::media::MediaEngineContext* context, const char* key, int value) {
  return context && tavro::media::writeIntParameter(context->parameters, key, value);
}

ACMGenericCodec::ACMGenericCodec(int16_t codec_id)
    : codec_id_(codec_id), codec_lock_(RWLockWrapper::CreateRWLock()) {
  memset(&encoder_params_, 0, sizeof encoder_params_);
  encoder_params_.codec.payload_type = -1;
  for (int16_t& label : vad_label_) label = 0;
}

ACMGenericCodec::~ACMGenericCodec() {
  if (vad_inst_) TavroRtcVad_FreeInstance(vad_inst_);
  if (cng_enc_) TavroRtcCng_FreeEncoderInstance(cng_enc_);
}

void ACMGenericCodec::TraceLine(uint32_t level, const char* text) const {
  TavroRTC::Trace::Add(static_cast<TraceLevel>(level), kTraceAudioCoding, unique_id_, "%s", text);
}

int32_t ACMGenericCodec::Add10MsData(uint32_t timestamp, const int16_t* data,
                                     uint16_t samples_per_channel, uint8_t channels) {
  WriteLockScoped lock(*codec_lock_);
  return Add10MsDataSafe(timestamp, data, samples_per_channel, channels);
}

int32_t ACMGenericCodec::Add10MsDataSafe(uint32_t timestamp, const int16_t* data,
                                         uint16_t samples_per_channel, uint8_t channels) {
  uint16_t freq_hz = 0;
  if (EncoderSampFreq(&freq_hz) < 0) return -1;
  if (freq_hz / 100 != samples_per_channel || channels == 0 || !data) return -1;
  if (!in_audio_buffer_ || !in_timestamp_buffer_) return -1;  // before the first initialisation
  const int n = samples_per_channel * channels;
  if (n > kMaxInAudioSamples) return -1;
  if (last_timestamp_ == timestamp) {
    if (in_audio_ix_write_ >= n && in_timestamp_ix_write_ > 0) {
      in_audio_ix_write_ = static_cast<int16_t>(in_audio_ix_write_ - n);
      --in_timestamp_ix_write_;
      TraceLine(kTraceDebug, "Adding 10ms with previous timestamp, overwriting the previous 10ms");
    } else {
      TraceLine(kTraceDebug, "Adding 10ms with previous timestamp, this will sound bad");
    }
  }
  last_timestamp_ = timestamp;

  if (in_audio_ix_write_ + n > kMaxInAudioSamples) {
    // Full: the oldest audio and its timestamps make room.
    const int missed = in_audio_ix_write_ + n - kMaxInAudioSamples;
    memmove(in_audio_buffer_.get(), in_audio_buffer_.get() + missed,
            static_cast<size_t>(in_audio_ix_write_ - missed) * sizeof(int16_t));
    memcpy(in_audio_buffer_.get() + kMaxInAudioSamples - n, data,
           static_cast<size_t>(n) * sizeof(int16_t));
    int missed_ts = (missed / channels) * 100 / freq_hz;
    if (missed_ts > in_timestamp_ix_write_) missed_ts = in_timestamp_ix_write_;
    memmove(in_timestamp_buffer_.get(), in_timestamp_buffer_.get() + missed_ts,
            static_cast<size_t>(in_timestamp_ix_write_ - missed_ts) * sizeof(uint32_t));
    in_timestamp_ix_write_ = static_cast<int16_t>(in_timestamp_ix_write_ - missed_ts);
    if (in_timestamp_ix_write_ >= kMaxInTimestamps) in_timestamp_ix_write_ = kMaxInTimestamps - 1;
    in_timestamp_buffer_[in_timestamp_ix_write_++] = timestamp;
    num_missed_samples_ += static_cast<uint32_t>(missed);
    in_audio_ix_write_ = kMaxInAudioSamples;
    return -missed;
  }
  memcpy(in_audio_buffer_.get() + in_audio_ix_write_, data,
         static_cast<size_t>(n) * sizeof(int16_t));
  in_audio_ix_write_ = static_cast<int16_t>(in_audio_ix_write_ + n);
  if (in_timestamp_ix_write_ < kMaxInTimestamps)
    in_timestamp_buffer_[in_timestamp_ix_write_++] = timestamp;
  return 0;
}

bool ACMGenericCodec::FrameReady() {
  ReadLockScoped lock(*codec_lock_);
  return frame_len_smpl_ > 0 && in_audio_ix_write_ >= frame_len_smpl_ * num_channels_;
}

int16_t ACMGenericCodec::SamplesLeftToEncode() {
  ReadLockScoped lock(*codec_lock_);
  return frame_len_smpl_ > in_audio_ix_write_
             ? static_cast<int16_t>(frame_len_smpl_ - in_audio_ix_write_)
             : 0;
}

bool ACMGenericCodec::EncoderInitialized() {
  ReadLockScoped lock(*codec_lock_);
  return encoder_initialized_;
}

uint32_t ACMGenericCodec::EarliestTimestamp() {
  ReadLockScoped lock(*codec_lock_);
  return in_timestamp_buffer_ ? in_timestamp_buffer_[0] : 0;
}

int16_t ACMGenericCodec::Encode(uint8_t* bitstream, int16_t* bitstream_len_byte,
                                uint32_t* timestamp, TavroRtcACMEncodingType* encoding_type) {
  if (!FrameReady()) {
    *timestamp = 0;
    *bitstream_len_byte = 0;
    *encoding_type = kNotEncoded;
    return 0;
  }
  WriteLockScoped lock(*codec_lock_);
  return EncodeSafe(bitstream, bitstream_len_byte, timestamp, encoding_type);
}

int16_t ACMGenericCodec::EncodeSafe(uint8_t* bitstream, int16_t* bitstream_len_byte,
                                    uint32_t* timestamp, TavroRtcACMEncodingType* encoding_type) {
  const int block = ACMCodecDB::CodingBlockOf(codec_id_);
  if (block < 0 || !encoder_exist_ || !encoder_initialized_) {
    *timestamp = 0;
    *bitstream_len_byte = 0;
    *encoding_type = kNotEncoded;
    TraceLine(kTraceError, "EncodeSafe: error, basic coding sample block is negative");
    return -1;
  }
  in_audio_read_index_ = 0;
  *timestamp = in_timestamp_buffer_[0];
  *bitstream_len_byte = 0;
  int16_t dtx_samples = 0;
  const int16_t status = RunVadAndDtx(bitstream, bitstream_len_byte, &dtx_samples);
  uint16_t freq_hz = 0;
  EncoderSampFreq(&freq_hz);
  // The first second of a stream starting at 0, and loud blocks of a codec
  // without DTX of its own, are encoded normally.
  if (dtx_samples > 0 &&
      (!DtxOutputAllowed() || *timestamp < static_cast<uint32_t>(encoder_params_.codec.plfreq) ||
       (!has_internal_dtx_ && vad_level_ > 50.0f))) {
    dtx_samples = 0;
    *bitstream_len_byte = 0;
  }
  if (status < 0) {
    *timestamp = 0;
    *bitstream_len_byte = 0;
    *encoding_type = kNotEncoded;
    in_audio_read_index_ = 0;
    return -1;
  }
  int16_t result = 0;
  if (dtx_samples == 0) {
    prev_frame_cng_ = false;
    if (block == 0) {
      if (InternalEncode(bitstream, bitstream_len_byte) < 0) {
        TraceLine(kTraceError, "EncodeSafe: error in internal_encode");
        *bitstream_len_byte = 0;
        *encoding_type = kNotEncoded;
        in_audio_read_index_ = 0;
        return -1;
      }
    } else {
      int16_t total = 0;
      while (in_audio_read_index_ < frame_len_smpl_ * num_channels_) {
        const int16_t read_before = in_audio_read_index_;
        int16_t len = 0;
        const int16_t r = InternalEncode(bitstream + total, &len);
        if (r < 0 || total + len > kMaxBitstreamBytes || in_audio_read_index_ <= read_before) {
          TraceLine(kTraceError, "EncodeSafe: error in InternalEncode");
          *bitstream_len_byte = 0;
          *encoding_type = kNotEncoded;
          in_audio_read_index_ = 0;
          return -1;
        }
        total = static_cast<int16_t>(total + len);
      }
      *bitstream_len_byte = total;
    }
    *encoding_type = vad_label_[0] == 1 ? kActiveNormalEncoded : kPassiveEncoded;
    if (*bitstream_len_byte == 0 && in_audio_read_index_ >= in_audio_ix_write_) {
      *bitstream_len_byte = 1;
      *encoding_type = kNotEncoded;
    }
    result = *bitstream_len_byte;
  } else {
    in_audio_read_index_ = dtx_samples;
    switch (freq_hz) {
      case 8000:
        *encoding_type = kDtxNb;
        break;
      case 16000:
        *encoding_type = kDtxWb;
        break;
      case 32000:
        *encoding_type = kDtxSwb;
        break;
      case 48000:
        *encoding_type = kDtxFb;
        break;
      default:
        TraceLine(kTraceError, "EncodeSafe: Wrong sampling frequency for DTX.");
        *bitstream_len_byte = 0;
        in_audio_read_index_ = 0;
        return -1;
    }
    if (*bitstream_len_byte == 0 &&
        (prev_frame_cng_ || in_audio_read_index_ >= in_audio_ix_write_)) {
      *bitstream_len_byte = 1;
    }
    prev_frame_cng_ = true;
    result = *bitstream_len_byte;
  }
  // Drop the consumed audio and its timestamps.
  if (in_audio_read_index_ > in_audio_ix_write_) in_audio_read_index_ = in_audio_ix_write_;
  if (in_audio_read_index_ > 0 && freq_hz > 0) {
    int num_ts = (in_audio_read_index_ / num_channels_) * 100 / freq_hz;
    if (num_ts > in_timestamp_ix_write_) num_ts = in_timestamp_ix_write_;
    memmove(in_timestamp_buffer_.get(), in_timestamp_buffer_.get() + num_ts,
            static_cast<size_t>(in_timestamp_ix_write_ - num_ts) * sizeof(uint32_t));
    in_timestamp_ix_write_ = static_cast<int16_t>(in_timestamp_ix_write_ - num_ts);
    memmove(in_audio_buffer_.get(), in_audio_buffer_.get() + in_audio_read_index_,
            static_cast<size_t>(in_audio_ix_write_ - in_audio_read_index_) * sizeof(int16_t));
    in_audio_ix_write_ = static_cast<int16_t>(in_audio_ix_write_ - in_audio_read_index_);
  }
  in_audio_read_index_ = 0;
  *timestamp -= StampLagSamples();
  return result;
}

int16_t ACMGenericCodec::RunVadAndDtx(uint8_t* bitstream, int16_t* bitstream_len_byte,
                                      int16_t* samples_processed) {
  *samples_processed = 0;
  if (!vad_enabled_ || !vad_inst_) {
    for (int16_t& label : vad_label_) label = 1;
    return 0;
  }
  uint16_t freq_hz = 0;
  EncoderSampFreq(&freq_hz);
  const int s10 = freq_hz / 100;
  const int frame_ms = frame_len_smpl_ * 1000 / freq_hz;
  int blocks_ms[2] = {frame_ms, 0};
  if (frame_ms == 40) {
    blocks_ms[0] = blocks_ms[1] = 20;
  } else if (frame_ms > 30) {
    blocks_ms[0] = 30;
    blocks_ms[1] = frame_ms - 30;
  }
  int16_t status = 0;
  int offset = 0;  // samples per channel
  std::unique_ptr<int16_t[]> mono(new int16_t[static_cast<size_t>(frame_len_smpl_) + 1]);
  for (int b = 0; b < 2 && blocks_ms[b] > 0; ++b) {
    const int samples = blocks_ms[b] * freq_hz / 1000;
    const int16_t* audio = &in_audio_buffer_[static_cast<size_t>(offset * num_channels_)];
    for (int i = 0; i < samples; ++i) {
      mono[i] = num_channels_ == 2 ? static_cast<int16_t>((audio[2 * i] + audio[2 * i + 1]) / 2)
                                   : audio[i];
    }
    const int label =
        TavroRtcVad_ProcessFrame(vad_inst_, freq_hz, mono.get(), static_cast<size_t>(samples));
    // Smoothed log energy of the block on an 8 kHz grid.
    const int step = freq_hz / 8000 > 0 ? freq_hz / 8000 : 1;
    double energy = 0;
    for (int i = 0; i < samples; i += step) energy += static_cast<double>(mono[i]) * mono[i];
    vad_level_ = static_cast<float>(0.95 * vad_level_ + 0.5 * std::log10(1.0 + energy));
    vad_label_[b] = static_cast<int16_t>(label);
    if (label < 0) {
      *samples_processed = static_cast<int16_t>(*samples_processed + samples);
      return -1;
    }
    if (label == 0 && b == 0 && dtx_enabled_ && !has_internal_dtx_ && cng_enc_) {
      for (int piece = 0; piece + s10 <= samples; piece += s10) {
        int16_t sid_bytes = 0;
        TavroRtcCng_EncodeFrame(cng_enc_, &mono[piece], static_cast<int16_t>(s10),
                                bitstream + *bitstream_len_byte, &sid_bytes,
                                prev_block_cng_ == 0 ? 1 : 0);
        prev_block_cng_ = 1;
        *samples_processed = static_cast<int16_t>(*samples_processed + s10 * num_channels_);
        *bitstream_len_byte = static_cast<int16_t>(*bitstream_len_byte + sid_bytes);
      }
      if (*samples_processed != samples * num_channels_) *samples_processed = 0;
      status = static_cast<int16_t>(label);
      break;
    }
    prev_block_cng_ = 0;
    status = static_cast<int16_t>(label);
    offset += samples;
  }
  return status;
}

int16_t ACMGenericCodec::EncoderParams(TavroRtcACMCodecParams* enc_params) {
  ReadLockScoped lock(*codec_lock_);
  return EncoderParamsSafe(enc_params);
}

int16_t ACMGenericCodec::EncoderParamsSafe(TavroRtcACMCodecParams* enc_params) {
  if (encoder_initialized_) {
    *enc_params = encoder_params_;
    int32_t rate = encoder_params_.codec.rate;
    CurrentRate(&rate);
    enc_params->codec.rate = rate;
    return 0;
  }
  enc_params->codec.plname[0] = '\0';
  enc_params->codec.payload_type = -1;
  enc_params->codec.pacsize = 0;
  enc_params->codec.rate = 0;
  TraceLine(kTraceError, "EncoderParamsSafe: error, encoder not initialized");
  return -1;
}

int16_t ACMGenericCodec::InitEncoder(TavroRtcACMCodecParams* codec_params,
                                     bool force_initialization) {
  WriteLockScoped lock(*codec_lock_);
  return InitEncoderSafe(codec_params, force_initialization);
}

int16_t ACMGenericCodec::InitEncoderSafe(TavroRtcACMCodecParams* codec_params,
                                         bool force_initialization) {
  int mirror_id = -1;
  const int codec_number = ACMCodecDB::Validate(codec_params->codec, &mirror_id);
  if (codec_number < 0) {
    TraceLine(kTraceError, "InitEncoderSafe: invalid codec setting");
    return -1;
  }
  if (codec_id_ >= 0 && codec_id_ != codec_number && codec_id_ != mirror_id) {
    TraceLine(kTraceError,
              "InitEncoderSafe: current codec is not the same as the one given by codec_params");
    return -1;
  }
  if (encoder_initialized_ && !force_initialization) return 0;
  if (!encoder_exist_ && CreateEncoder() < 0) {
    TraceLine(kTraceError, "InitEncoderSafe: cannot create encoder");
    return -1;
  }
  frame_len_smpl_ = static_cast<int16_t>(codec_params->codec.pacsize);
  num_channels_ = static_cast<int16_t>(codec_params->codec.channels);
  if (InternalInitEncode(codec_params) < 0) {
    TraceLine(kTraceError, "InitEncoderSafe: error in init encoder");
    encoder_initialized_ = false;
    return -1;
  }
  encoder_params_ = *codec_params;
  encoder_initialized_ = true;
  if (!in_audio_buffer_) in_audio_buffer_.reset(new int16_t[kMaxInAudioSamples]);
  if (!in_timestamp_buffer_) in_timestamp_buffer_.reset(new uint32_t[kMaxInTimestamps]);
  memset(in_audio_buffer_.get(), 0, kMaxInAudioSamples * sizeof(int16_t));
  memset(in_timestamp_buffer_.get(), 0, kMaxInTimestamps * sizeof(uint32_t));
  in_audio_ix_write_ = in_audio_read_index_ = in_timestamp_ix_write_ = 0;
  return SetVADSafe(&codec_params->dtx_on, &codec_params->vad_on, &codec_params->vad_mode);
}

int16_t ACMGenericCodec::ResetEncoder() {
  WriteLockScoped lock(*codec_lock_);
  return ResetEncoderSafe();
}

int16_t ACMGenericCodec::ResetEncoderSafe() {
  if (!encoder_exist_ || !encoder_initialized_) return 0;
  in_audio_ix_write_ = in_audio_read_index_ = in_timestamp_ix_write_ = 0;
  num_missed_samples_ = 0;
  memset(in_audio_buffer_.get(), 0, kMaxInAudioSamples * sizeof(int16_t));
  memset(in_timestamp_buffer_.get(), 0, kMaxInTimestamps * sizeof(uint32_t));
  bool enable_dtx = dtx_enabled_;
  bool enable_vad = vad_enabled_;
  ACMVADMode mode = vad_mode_;
  if (InternalResetEncoder() < 0) {
    TraceLine(kTraceError, "ResetEncoderSafe: error in reset encoder");
    return -1;
  }
  StopDtx();
  DisableVAD();
  return SetVADSafe(&enable_dtx, &enable_vad, &mode);
}

int16_t ACMGenericCodec::InternalResetEncoder() { return InternalInitEncode(&encoder_params_); }

int16_t ACMGenericCodec::SetVAD(bool* enable_dtx, bool* enable_vad, ACMVADMode* mode) {
  WriteLockScoped lock(*codec_lock_);
  return SetVADSafe(enable_dtx, enable_vad, mode);
}

int16_t ACMGenericCodec::SetVADSafe(bool* enable_dtx, bool* enable_vad, ACMVADMode* mode) {
  if (num_channels_ == 2) {
    // A stereo send codec never runs VAD or generic DTX.
    StopDtx();
    DisableVAD();
    *enable_dtx = false;
    *enable_vad = false;
    return 0;
  }
  if (*enable_dtx) {
    if (StartDtx() < 0) {
      TraceLine(kTraceError, "SetVADSafe: error in enable DTX");
      *enable_dtx = false;
      *enable_vad = vad_enabled_;
      return -1;
    }
    if (!has_internal_dtx_) *enable_vad = true;  // generic DTX needs the VAD
  } else {
    StopDtx();
    *enable_dtx = false;
  }
  if (!*enable_vad) {
    DisableVAD();
    return 0;
  }
  if (EnableVAD(*mode) < 0) {
    TraceLine(kTraceError, "SetVADSafe: error in enable VAD");
    StopDtx();
    *enable_dtx = false;
    *enable_vad = false;
    return -1;
  }
  return 0;
}

int16_t ACMGenericCodec::EnableVAD(ACMVADMode mode) {
  if (mode < VADNormal || mode > VADVeryAggr) {
    TraceLine(kTraceError, "EnableVAD: error in VAD mode range");
    return -1;
  }
  bool created = false;
  if (!vad_inst_) {
    if (TavroRtcVad_CreateInstance(&vad_inst_) < 0 || !vad_inst_) {
      vad_inst_ = nullptr;
      TraceLine(kTraceError, "EnableVAD: error in create VAD");
      return -1;
    }
    if (TavroRtcVad_InitInstance(vad_inst_) < 0) {
      TavroRtcVad_FreeInstance(vad_inst_);
      vad_inst_ = nullptr;
      TraceLine(kTraceError, "EnableVAD: error in init VAD");
      return -1;
    }
    created = true;
  }
  if (TavroRtcVad_SetAggressiveness(vad_inst_, mode) < 0) {
    if (created) {
      TavroRtcVad_FreeInstance(vad_inst_);
      vad_inst_ = nullptr;
    }
    TraceLine(kTraceDebug, "EnableVAD: failed to set the VAD mode");
    return -1;
  }
  vad_mode_ = mode;
  vad_enabled_ = true;
  return 0;
}

void ACMGenericCodec::DisableVAD() {
  if (vad_inst_) TavroRtcVad_FreeInstance(vad_inst_);
  vad_inst_ = nullptr;
  vad_enabled_ = false;
}

int16_t ACMGenericCodec::StartDtx() {
  if (has_internal_dtx_) return -1;
  if (dtx_enabled_) return 0;
  uint16_t freq_hz = 0;
  EncoderSampFreq(&freq_hz);
  if (TavroRtcCng_CreateEncoderInstance(&cng_enc_) < 0 || !cng_enc_) {
    cng_enc_ = nullptr;
    return -1;
  }
  if (TavroRtcCng_InitEncoderInstance(cng_enc_, freq_hz, kSidIntervalMs, num_lpc_params_) < 0) {
    TavroRtcCng_FreeEncoderInstance(cng_enc_);
    cng_enc_ = nullptr;
    return -1;
  }
  dtx_enabled_ = true;
  return 0;
}

int16_t ACMGenericCodec::StopDtx() {
  if (has_internal_dtx_) return -1;
  if (cng_enc_) TavroRtcCng_FreeEncoderInstance(cng_enc_);
  cng_enc_ = nullptr;
  dtx_enabled_ = false;
  return 0;
}

int32_t ACMGenericCodec::SetBitRate(int32_t bitrate_bps) {
  WriteLockScoped lock(*codec_lock_);
  return SetBitRateSafe(bitrate_bps);
}

int16_t ACMGenericCodec::SetBitRateSafe(int32_t bitrate_bps) {
  CodecInst codec;
  if (ACMCodecDB::EntryAt(codec_id_, &codec) < 0) {
    TraceLine(kTraceError, "SetBitRateSafe: error in ACMCodecDB::Codec");
    return -1;
  }
  if (codec.rate != bitrate_bps) {
    TraceLine(kTraceError, "SetBitRateSafe: rate value is not acceptable");
    return -1;
  }
  return 0;
}

void ACMGenericCodec::DestructEncoder() {
  WriteLockScoped lock(*codec_lock_);
  DisableVAD();
  vad_mode_ = VADNormal;
  if (cng_enc_) TavroRtcCng_FreeEncoderInstance(cng_enc_);
  cng_enc_ = nullptr;
  dtx_enabled_ = false;
  num_lpc_params_ = 8;
  DropEncoderSafe();
}

void ACMGenericCodec::DestructEncoderInst(void* inst) {
  if (!inst) return;
  WriteLockScoped lock(*codec_lock_);
  DestructEncoderInstSafe(inst);
}

int32_t ACMGenericCodec::ReplaceInternalDTX(bool replace_internal_dtx) {
  WriteLockScoped lock(*codec_lock_);
  return ReplaceInternalDTXWithTavroRtc(replace_internal_dtx);
}

int32_t ACMGenericCodec::IsInternalDTXReplaced(bool* internal_dtx_replaced) {
  WriteLockScoped lock(*codec_lock_);
  return IsInternalDTXReplacedWithTavroRtc(internal_dtx_replaced);
}

int32_t ACMGenericCodec::ReplaceInternalDTXWithTavroRtc(bool) { return -1; }

int32_t ACMGenericCodec::IsInternalDTXReplacedWithTavroRtc(bool* internal_dtx_replaced) {
  *internal_dtx_replaced = false;
  return 0;
}

uint32_t ACMGenericCodec::NoMissedSamples() {
  ReadLockScoped lock(*codec_lock_);
  return num_missed_samples_;
}

void ACMGenericCodec::ResetNoMissedSamples() {
  WriteLockScoped lock(*codec_lock_);
  num_missed_samples_ = 0;
}

void ACMGenericCodec::IncreaseNoMissedSamples(int16_t num_samples) {
  num_missed_samples_ += static_cast<uint32_t>(num_samples);
}

int16_t ACMGenericCodec::CreateEncoder() {
  int16_t status = 0;
  if (!encoder_exist_) {
    status = InternalCreateEncoder();
    encoder_initialized_ = false;
  }
  if (status < 0) {
    TraceLine(kTraceError, "CreateEncoder: error in internal create encoder");
    encoder_exist_ = false;
  } else {
    encoder_exist_ = true;
  }
  return status;
}

int16_t ACMGenericCodec::SetEncoderSampFreq(int16_t) {
  TraceLine(kTraceError,
            "It is asked for a change in smapling frequency while the current  send-codec "
            "supports only one sampling rate.");
  return -1;
}

int16_t ACMGenericCodec::EncoderSampFreq(uint16_t* samp_freq_hz) {
  const int f = ACMCodecDB::SampleRateOf(codec_id_);
  if (f < 0) {
    TraceLine(kTraceError, "EncoderSampFreq: codec frequency is negative");
    return -1;
  }
  *samp_freq_hz = static_cast<uint16_t>(f);
  return 0;
}

int32_t ACMGenericCodec::ConfigBandwidthEstimator(uint8_t, uint16_t, bool) {
  TraceLine(kTraceWarning,
            "The send-codec is not iSAC, failed to config iSAC bandwidth estimator.");
  return -1;
}

int32_t ACMGenericCodec::SetMaxPayloadSize(uint16_t) {
  TraceLine(kTraceWarning, "The send-codec is not iSAC, failed to set iSAC max payload-size.");
  return -1;
}

int32_t ACMGenericCodec::SetMaxRate(uint32_t) {
  TraceLine(kTraceWarning, "The send-codec is not iSAC, failed to set iSAC max rate.");
  return -1;
}

int16_t ACMGenericCodec::REDPayloadISAC(int32_t, int16_t, uint8_t*, int16_t*) {
  TraceLine(kTraceError, "Error: REDPayloadISAC is an iSAC specific function");
  return -1;
}

int ACMGenericCodec::SetMaxBandwidth(int) {
  TraceLine(kTraceWarning, "The send-codec is not Opus, failed to set maximum bandwidth.");
  return -1;
}

int ACMGenericCodec::SetOpusMaxPayloadBytes(int) { return -1; }

}  // namespace acm2
}  // namespace TavroRTC
