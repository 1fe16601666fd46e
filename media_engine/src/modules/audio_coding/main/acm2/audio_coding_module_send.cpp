// The send half: codec registration and settings, 10 ms input, encoding
// with RED, comfort-noise pacing and split payloads, dual streaming and the
// packing policy.
#include <strings.h>

#include <algorithm>
#include <cstring>

#include "acm_codec_database.h"
#include "acm_generic_codec.h"
#include "audio_coding_module_impl.h"
#include "ICMFile.h"
#include "common_audio/resampler/include/frame_resampler.h"
#include "modules/utility/interface/audio_frame.h"
#include "system_wrappers/interface/checks.h"
#include "system_wrappers/interface/clock.h"
#include "system_wrappers/interface/critical_section_wrapper.h"
#include "system_wrappers/interface/trace.h"

namespace TavroRTC {
namespace acm2 {

namespace {

bool NameIs(const CodecInst& codec, const char* name) {
  return strcasecmp(codec.plname, name) == 0;
}

constexpr int kMaxFrameSamplesPerChannel = 960;
constexpr int kSplitPayloadType = 80;
constexpr int kCallbackRate = 48000;

// a is older than b in modular 32-bit timestamp order.
bool Older(uint32_t a, uint32_t b) {
  const uint32_t d = b - a;
  return d >= 1u && d <= 0x7FFFFFFFu;
}

void DownMix(const int16_t* stereo, int samples_per_channel, int16_t* mono) {
  for (int i = 0; i < samples_per_channel; ++i) {
    mono[i] = static_cast<int16_t>((stereo[2 * i] + stereo[2 * i + 1]) >> 1);
  }
}

void UpMix(const int16_t* mono, int samples_per_channel, int16_t* stereo) {
  for (int i = 0; i < samples_per_channel; ++i) stereo[2 * i] = stereo[2 * i + 1] = mono[i];
}

}  // namespace

int AudioCodingModuleImpl::CheckSendCodec(const CodecInst& codec, bool primary,
                                          int* mirror_id) const {
  const char* which = primary ? "primary" : "secondary";
  *mirror_id = -1;
  if (codec.channels != 1 && codec.channels != 2) {
    Trace::Add(kTraceError, kTraceAudioCoding, id_,
               "Wrong number of channels (%d, only mono and stereo are supported) for %s encoder",
               codec.channels, which);
    return -1;
  }
  const int index = ACMCodecDB::Validate(codec, mirror_id);
  if (index < 0) {
    Trace::Add(kTraceError, kTraceAudioCoding, id_, "Invalid codec setting for the send codec.");
    *mirror_id = -1;
    return -1;
  }
  if (codec.payload_type < 0 || codec.payload_type > 127) {
    Trace::Add(kTraceError, kTraceAudioCoding, id_, "Invalid payload-type %d for %s.",
               codec.payload_type, codec.plname);
    return -1;
  }
  if (NameIs(codec, "telephone-event")) {
    Trace::Add(kTraceError, kTraceAudioCoding, id_, "telephone-event cannot be a send codec");
    *mirror_id = -1;
    return -1;
  }
  if (codec.channels > ACMCodecDB::limits_[index].max_channels) {
    Trace::Add(kTraceError, kTraceAudioCoding, id_, "%d number of channels not supportedn for %s.",
               codec.channels, codec.plname);
    *mirror_id = -1;
    return -1;
  }
  if (!primary && (NameIs(codec, "RED") || NameIs(codec, "CN"))) {
    Trace::Add(kTraceError, kTraceAudioCoding, id_,
               NameIs(codec, "RED") ? "RED cannot be secondary codec" : "DTX cannot be secondary codec");
    *mirror_id = -1;
    return -1;
  }
  return index;
}

bool AudioCodingModuleImpl::HaveValidSendCodec(const char* op) const {
  if (!has_send_codec_) {
    Trace::Add(kTraceError, kTraceAudioCoding, id_, "%s failed: No send codec is registered.", op);
    return false;
  }
  if (send_codec_index_ < 0 || send_codec_index_ > 24) {
    Trace::Add(kTraceError, kTraceAudioCoding, id_, "%s failed: No send codec is registered.", op);
    return false;
  }
  if (codec_slots_[send_codec_index_] == nullptr) {
    Trace::Add(kTraceError, kTraceAudioCoding, id_, "%s failed: Send codec is NULL pointer.", op);
    return false;
  }
  return true;
}

int AudioCodingModuleImpl::RegisterSendCodec(const CodecInst& send_codec) {
  int mirror_id = -1;
  const int index = CheckSendCodec(send_codec, true, &mirror_id);
  CriticalSectionScoped lock(module_lock_.get());
  if (index < 0) {
    if (!has_send_codec_) send_codec_index_ = -1;
    return -1;
  }
  if (NameIs(send_codec, "RED")) {
    red_payload_type_ = static_cast<uint8_t>(send_codec.payload_type);
    return 0;
  }
  if (NameIs(send_codec, "CN")) {
    switch (send_codec.plfreq) {
      case 8000: cng_nb_pltype_ = static_cast<uint8_t>(send_codec.payload_type); return 0;
      case 16000: cng_wb_pltype_ = static_cast<uint8_t>(send_codec.payload_type); return 0;
      case 32000: cng_swb_pltype_ = static_cast<uint8_t>(send_codec.payload_type); return 0;
      case 48000: cng_fb_pltype_ = static_cast<uint8_t>(send_codec.payload_type); return 0;
      default:
        Trace::Add(kTraceError, kTraceAudioCoding, id_,
                   "RegisterSendCodec() failed, invalid frequency for CNG registration");
        return -1;
    }
  }
  if (send_codec.channels == 2) {
    send_stereo_ = true;
    if (vad_on_ || dtx_on_) {
      Trace::Add(kTraceWarning, kTraceAudioCoding, id_,
                 "VAD/DTX is turned off, not supported when sending stereo.");
      vad_on_ = false;
      dtx_on_ = false;
    }
  } else {
    send_stereo_ = false;
  }

  bool same_codec = false;
  if (has_send_codec_) {
    int current_mirror = -1;
    const int send_codec_id = ACMCodecDB::Validate(send_codec_inst_, &current_mirror);
    TAVRO_CHECK(send_codec_id >= 0) << "send_codec_id >= 0";
    same_codec = send_codec_index_ == index || current_mirror == mirror_id;
  }

  if (secondary_encoder_ && send_codec.plfreq != secondary_send_codec_inst_.plfreq) {
    secondary_encoder_.reset();
    ResetFragmentation(0);
  }

  TavroRtcACMCodecParams params;
  params.codec = send_codec;
  params.dtx_on = dtx_on_;
  params.vad_on = vad_on_;
  params.vad_mode = static_cast<ACMVADMode>(vad_aggressiveness_);

  if (!same_codec) {
    if (!ShareCodecObject(send_codec, index, mirror_id)) return -1;
    ACMGenericCodec* codec = codec_slots_[index];
    if (codec->InitEncoder(&params, true) < 0) {
      if (has_send_codec_) {
        Trace::Add(kTraceError, kTraceAudioCoding, id_,
                   "Cannot Initialize the encoder, continue encoding with the previously registered codec");
      } else {
        send_codec_index_ = -1;
        Trace::Add(kTraceError, kTraceAudioCoding, id_,
                   "Cannot Initialize the encoder No Encoder is registered");
      }
      return -1;
    }
    dtx_on_ = params.dtx_on;
    vad_on_ = params.vad_on;
    vad_aggressiveness_ = params.vad_mode;
    if (has_send_codec_) {
      red_restart_ = true;
      ACMVADMode mode = static_cast<ACMVADMode>(vad_aggressiveness_);
      codec->SetVAD(&dtx_on_, &vad_on_, &mode);
      vad_aggressiveness_ = mode;
    }
    // None of the wrappers offers codec-internal FEC.
    codec_fec_on_ = false;
    send_codec_index_ = index;
    has_send_codec_ = true;
    send_codec_inst_ = send_codec;
    previous_payload_type_ = static_cast<uint8_t>(send_codec.payload_type);
    return 0;
  }

  if (index != mirror_id && !ShareCodecObject(send_codec, index, mirror_id)) return -1;
  if (send_codec.payload_type < 0 || send_codec.payload_type > 127) {
    Trace::Add(kTraceError, kTraceAudioCoding, id_, "Out of range payload type");
    return -1;
  }
  ACMGenericCodec* codec = codec_slots_[send_codec_index_];
  bool force = false;
  if (send_codec.plfreq != send_codec_inst_.plfreq) {
    red_restart_ = true;
    force = true;
  }
  if (force || send_codec.pacsize != send_codec_inst_.pacsize ||
      send_codec.channels != send_codec_inst_.channels) {
    if (codec->InitEncoder(&params, true) < 0) {
      Trace::Add(kTraceError, kTraceAudioCoding, id_, "Could not change the codec packet-size.");
      return -1;
    }
    send_codec_inst_.plfreq = send_codec.plfreq;
    send_codec_inst_.rate = send_codec.rate;
    send_codec_inst_.pacsize = send_codec.pacsize;
    send_codec_inst_.channels = send_codec.channels;
  }
  send_codec_inst_.payload_type = send_codec.payload_type;
  if (send_codec.rate != send_codec_inst_.rate) {
    if (codec->SetBitRate(send_codec.rate) < 0) {
      Trace::Add(kTraceError, kTraceAudioCoding, id_, "Could not change the codec rate.");
      return -1;
    }
    send_codec_inst_.rate = send_codec.rate;
  }
  codec_fec_on_ = false;
  previous_payload_type_ = static_cast<uint8_t>(send_codec.payload_type);
  return 0;
}

int AudioCodingModuleImpl::GetSendCodec(CodecInst* codec) const {
  CriticalSectionScoped lock(module_lock_.get());
  if (!HaveValidSendCodec("SendCodec")) return -1;
  TavroRtcACMCodecParams params;
  if (codec_slots_[send_codec_index_]->EncoderParams(&params) < 0) return -1;
  *codec = params.codec;
  codec->payload_type = send_codec_inst_.payload_type;
  return 0;
}

int AudioCodingModuleImpl::GetSendSampleRate() const {
  CriticalSectionScoped lock(module_lock_.get());
  return has_send_codec_ ? send_codec_inst_.plfreq : -1;
}

int AudioCodingModuleImpl::GetSendRate() const {
  CriticalSectionScoped lock(module_lock_.get());
  if (!has_send_codec_ || send_codec_index_ < 0 || codec_slots_[send_codec_index_] == nullptr)
    return -1;
  TavroRtcACMCodecParams params;
  if (codec_slots_[send_codec_index_]->EncoderParams(&params) < 0) return -1;
  return params.codec.rate;
}

int AudioCodingModuleImpl::SetSendBitrate(int bitrate_bps) {
  CriticalSectionScoped lock(module_lock_.get());
  if (!has_send_codec_ || send_codec_index_ < 0 || codec_slots_[send_codec_index_] == nullptr)
    return -1;
  return codec_slots_[send_codec_index_]->SetBitRate(bitrate_bps);
}

int AudioCodingModuleImpl::SetOpusMaxPayloadBytes(int bytes) {
  CriticalSectionScoped lock(module_lock_.get());
  if (!HaveValidSendCodec("SetOpusMaxPayloadBytes")) return -1;
  return codec_slots_[send_codec_index_]->SetOpusMaxPayloadBytes(bytes);
}

int AudioCodingModuleImpl::SetVAD(bool enable_dtx, bool enable_vad, int mode) {
  CriticalSectionScoped lock(module_lock_.get());
  if (mode > 3) {
    Trace::Add(kTraceError, kTraceAudioCoding, id_,
               "Invalid VAD Mode %d, no change is made to VAD/DTX status", mode);
    return -1;
  }
  if ((enable_dtx || enable_vad) && send_stereo_) {
    Trace::Add(kTraceError, kTraceAudioCoding, id_, "VAD/DTX not supported for stereo sending");
    dtx_on_ = false;
    vad_on_ = false;
    vad_aggressiveness_ = mode;
    return -1;
  }
  if ((enable_dtx || enable_vad) && secondary_encoder_) {
    Trace::Add(kTraceError, kTraceAudioCoding, id_,
               "VAD/DTX not supported when dual-streaming is enabled.");
    dtx_on_ = false;
    vad_on_ = false;
    vad_aggressiveness_ = mode;
    return -1;
  }
  dtx_on_ = enable_dtx;
  vad_on_ = enable_vad;
  vad_aggressiveness_ = mode;
  if (has_send_codec_ && send_codec_index_ >= 0 && send_codec_index_ <= 24 &&
      codec_slots_[send_codec_index_] != nullptr) {
    ACMVADMode vad_mode = static_cast<ACMVADMode>(mode);
    if (codec_slots_[send_codec_index_]->SetVAD(&dtx_on_, &vad_on_, &vad_mode) < 0) {
      Trace::Add(kTraceError, kTraceAudioCoding, id_, "SetVAD failed");
      dtx_on_ = false;
      vad_on_ = false;
      return -1;
    }
    vad_aggressiveness_ = vad_mode;
  }
  return 0;
}

int AudioCodingModuleImpl::GetVad(bool* dtx, bool* vad, int* mode) const {
  CriticalSectionScoped lock(module_lock_.get());
  *dtx = dtx_on_;
  *vad = vad_on_;
  *mode = vad_aggressiveness_;
  return 0;
}

}  // namespace acm2
}  // namespace TavroRTC

namespace TavroRTC {
namespace acm2 {

void AudioCodingModuleImpl::ResetFragmentation(int entries) {
  red_fragments_.fragmentationVectorSize = static_cast<uint16_t>(entries);
  for (int i = 0; i < 3; ++i) {
    red_fragments_.fragmentationOffset[i] = static_cast<uint32_t>(i * kRedBufferBytes);
    red_fragments_.fragmentationLength[i] = 0;
    red_fragments_.fragmentationTimeDiff[i] = 0;
    red_fragments_.fragmentationPlType[i] = 0;
  }
}

int32_t AudioCodingModuleImpl::TimeUntilNextProcess() {
  CriticalSectionScoped lock(module_lock_.get());
  if (!HaveValidSendCodec("TimeUntilNextProcess")) return -1;
  const int per_ms = send_codec_inst_.plfreq / 1000;
  if (per_ms <= 0) return -1;
  return codec_slots_[send_codec_index_]->SamplesLeftToEncode() / per_ms;
}

int32_t AudioCodingModuleImpl::Process() {
  bool dual = false;
  {
    CriticalSectionScoped lock(module_lock_.get());
    dual = secondary_encoder_ != nullptr;
  }
  return dual ? ProcessDualStream() : ProcessSingleStream();
}

uint8_t AudioCodingModuleImpl::PacingCnPayloadType() const {
  switch (send_codec_inst_.plfreq) {
    case 16000: return cng_wb_pltype_;
    case 48000: return cng_fb_pltype_;
    default: return cng_swb_pltype_;
  }
}

bool AudioCodingModuleImpl::IsCnPayloadType(uint8_t pt) const {
  return pt == cng_nb_pltype_ || pt == cng_wb_pltype_ || pt == cng_swb_pltype_ ||
         pt == cng_fb_pltype_;
}

int AudioCodingModuleImpl::ProcessSingleStream() {
  // Room for a payload and the previous one behind it (RED).
  uint8_t stream[kEncodeBufferBytes];
  int16_t length = 0;
  uint32_t rtp_timestamp = 0;
  TavroRtcACMEncodingType encoding_type = kNotEncoded;
  FrameType frame_type = kAudioFrameSpeech;
  uint8_t payload_type = 0;
  int send_payload_type = 0;
  int extra_bytes = 0;
  bool red_packet = false;
  RTPFragmentationHeader fragmentation;
  {
    CriticalSectionScoped lock(module_lock_.get());
    if (!HaveValidSendCodec("ProcessSingleStream")) return -1;
    ACMGenericCodec* codec = codec_slots_[send_codec_index_];
    const int16_t status = codec->Encode(stream, &length, &rtp_timestamp, &encoding_type);
    if (status < 0) {
      Trace::Add(kTraceError, kTraceAudioCoding, id_, "ProcessSingleStream(): Encoding Failed");
      length = 0;
      return -1;
    }
    if (status == 0) return 0;

    switch (encoding_type) {
      case kNotEncoded:
        payload_type = previous_payload_type_;
        frame_type = kFrameEmpty;
        length = 0;
        break;
      case kActiveNormalEncoded:
      case kPassiveEncoded:
        payload_type = static_cast<uint8_t>(send_codec_inst_.payload_type);
        frame_type = kAudioFrameSpeech;
        break;
      case kDtxNb:
      case kDtxWb:
      case kDtxSwb:
      case kDtxFb: {
        const uint8_t types[] = {cng_nb_pltype_, cng_wb_pltype_, cng_swb_pltype_, cng_fb_pltype_};
        payload_type = types[encoding_type - kDtxNb];
        frame_type = kAudioFrameCN;
        red_restart_ = true;
        break;
      }
      default:
        payload_type = 0;
        frame_type = kAudioFrameSpeech;
        break;
    }
    previous_payload_type_ = payload_type;

    if (dtx_on_ && dtx_mode_ == 2) {
      const int16_t dtx_state = codec->DtxStatus();
      if (dtx_state == 1) {
        if (cn_frame_counter_ < 2) {
          ++cn_frame_counter_;
          frame_type = AudioPacketizationCallback::kCnFrameToSend;
        } else {
          frame_type = AudioPacketizationCallback::kCnPeriodWithoutFrame;
        }
        payload_type = PacingCnPayloadType();
        length = 0;
      } else if (dtx_state == 2) {
        payload_type = PacingCnPayloadType();
        length = 0;
        frame_type = AudioPacketizationCallback::kCnFrameToSend;
      } else if (IsCnPayloadType(payload_type)) {
        length = 0;
        ++cn_frame_counter_;
        const int frame_ms = send_codec_inst_.pacsize * 1000 / send_codec_inst_.plfreq;
        const int period = std::max(1, 420 / std::max(1, frame_ms));
        frame_type = cn_frame_counter_ <= 2 || cn_frame_counter_ % period == 0
                         ? AudioPacketizationCallback::kCnFrameToSend
                         : AudioPacketizationCallback::kCnPeriodWithoutFrame;
      } else {
        cn_frame_counter_ = 0;
        if (frame_type == kFrameEmpty) {
          frame_type = AudioPacketizationCallback::kCnPeriodWithoutFrame;
          length = 0;
        }
      }
      // The first second of a stream starting at 0 is sent as speech.
      if (static_cast<uint32_t>(send_codec_inst_.plfreq) >= rtp_timestamp) {
        cn_frame_counter_ = 0;
        frame_type = kAudioFrameSpeech;
      }
    }

    if (red_on_ && (encoding_type == kActiveNormalEncoded || encoding_type == kPassiveEncoded)) {
      bool has_data_to_send = false;
      uint32_t previous_length = 0;
      if (!red_restart_) {
        // The previous payload goes in fragment 1, behind the new one.
        previous_length = red_fragments_.fragmentationLength[1];
        memcpy(stream + red_fragments_.fragmentationOffset[1], red_payload_buffer_.get(),
               previous_length);
        red_fragments_.fragmentationPlType[1] = red_fragments_.fragmentationPlType[0];
        red_fragments_.fragmentationTimeDiff[1] =
            static_cast<uint16_t>(rtp_timestamp - red_payload_timestamp_);
        has_data_to_send = true;
      }
      red_fragments_.fragmentationLength[0] = static_cast<uint32_t>(length);
      red_fragments_.fragmentationPlType[0] = payload_type;
      red_payload_timestamp_ = rtp_timestamp;
      red_fragments_.fragmentationLength[1] = previous_length;
      length = static_cast<int16_t>(length + previous_length);
      // No wrapper builds a redundancy payload of its own: the new payload
      // is the next packet's redundancy.
      memcpy(red_payload_buffer_.get(), stream, red_fragments_.fragmentationLength[0]);
      red_restart_ = false;
      red_fragments_.fragmentationVectorSize = 2;
      fragmentation = red_fragments_;
      red_fragments_.fragmentationLength[1] = red_fragments_.fragmentationLength[0];
      if (!has_data_to_send) return length;
      red_packet = true;
    }
    send_payload_type = send_codec_inst_.payload_type;
    extra_bytes = codec->ExtraPayloadBytes();
  }

  CriticalSectionScoped lock(callback_lock_.get());
  if (transport_callback_) {
    if (red_packet) {
      transport_callback_->SendData(frame_type, red_payload_type_, rtp_timestamp, stream,
                                    static_cast<uint16_t>(length), &fragmentation, 0);
    } else if (extra_bytes > 0 && extra_bytes < length) {
      transport_callback_->SendData(frame_type, payload_type & 0x7F, rtp_timestamp, stream,
                                    static_cast<uint16_t>(length - extra_bytes), nullptr, 0);
      transport_callback_->SendData(frame_type, payload_type | 0x80, rtp_timestamp,
                                    stream + length - extra_bytes,
                                    static_cast<uint16_t>(extra_bytes), nullptr, 0);
    } else if (send_payload_type == kSplitPayloadType) {
      // A (total, second part) prefix in network order, then both parts.
      int first = 0;
      int second = 0;
      if (length >= 4) {
        const int total = (stream[0] << 8) | stream[1];
        second = (stream[2] << 8) | stream[3];
        first = total - second;
        if (first < 0 || 4 + total > length) {
          // A prefix that does not fit the payload is never read past it.
          Trace::Add(kTraceError, kTraceAudioCoding, id_,
                     "ProcessSingleStream(): two-part payload prefix does not fit");
          first = std::max(0, length - 4);
          second = 0;
        }
      }
      transport_callback_->SendData(frame_type, payload_type & 0x7F, rtp_timestamp, stream + 4,
                                    static_cast<uint16_t>(first), nullptr, 0);
      transport_callback_->SendData(frame_type, payload_type & 0x7F, rtp_timestamp,
                                    stream + 4 + first, static_cast<uint16_t>(second), nullptr,
                                    1);
    } else {
      transport_callback_->SendData(frame_type, payload_type & 0x7F, rtp_timestamp, stream,
                                    static_cast<uint16_t>(length), nullptr, 0);
    }
  }
  if (vad_callback_) vad_callback_->InFrameType(static_cast<int16_t>(encoding_type));
  return length;
}

bool AudioCodingModuleImpl::EncodeFragmentation(int index, int payload_type,
                                                uint32_t packet_timestamp,
                                                ACMGenericCodec* encoder, uint8_t* packet) {
  int16_t len_bytes = 0;
  uint32_t timestamp = 0;
  TavroRtcACMEncodingType encoding_type = kNotEncoded;
  if (encoder->Encode(packet + index * kRedBufferBytes, &len_bytes, &timestamp, &encoding_type) <
      0) {
    return false;
  }
  // A frame the codec did not encode (an AAC encoder still filling its
  // frame) goes as an empty fragment instead of stopping the process.
  if (encoding_type != kActiveNormalEncoded || len_bytes <= 0) {
    Trace::Add(kTraceWarning, kTraceAudioCoding, id_,
               "ProcessDualStream(): encoder gave no payload for fragment %d", index);
    len_bytes = 0;
  }
  red_fragments_.fragmentationLength[index] = static_cast<uint32_t>(len_bytes);
  red_fragments_.fragmentationPlType[index] = static_cast<uint8_t>(payload_type);
  red_fragments_.fragmentationTimeDiff[index] =
      static_cast<uint16_t>(packet_timestamp - timestamp);
  return true;
}

int AudioCodingModuleImpl::ProcessDualStream() {
  uint8_t packet[3 * kRedBufferBytes];
  RTPFragmentationHeader fragmentation;
  uint32_t packet_timestamp = 0;
  uint32_t total = 0;
  {
    CriticalSectionScoped lock(module_lock_.get());
    if (!HaveValidSendCodec("ProcessDualStream") || !secondary_encoder_) return -1;
    ACMGenericCodec* primary = codec_slots_[send_codec_index_];
    ACMGenericCodec* secondary = secondary_encoder_.get();
    const bool primary_ready = primary->FrameReady();
    const bool secondary_ready = secondary->FrameReady();
    if (!primary_ready && !secondary_ready) return 0;

    const uint32_t previous = red_fragments_.fragmentationLength[2];
    TAVRO_CHECK(previous <= static_cast<uint32_t>(kRedBufferBytes))
        << "len_bytes_previous_secondary <= 7680";
    const bool has_previous = previous > 0;
    const uint32_t primary_ts = primary->EarliestTimestamp();
    const uint32_t secondary_ts = secondary->EarliestTimestamp();

    if (!primary_ready && !has_previous) {
      // Held back to go with the next primary frame.
      int16_t len_bytes = 0;
      TavroRtcACMEncodingType encoding_type = kNotEncoded;
      if (secondary->Encode(red_payload_buffer_.get(), &len_bytes, &red_payload_timestamp_,
                            &encoding_type) < 0) {
        Trace::Add(kTraceError, kTraceAudioCoding, id_,
                   "ProcessDual(): Encoding of secondary encoder Failed");
        return -1;
      }
      TAVRO_CHECK(len_bytes > 0) << "len_bytes > 0";
      TAVRO_CHECK(encoding_type == kActiveNormalEncoded) << "encoding_type == kActiveNormalEncoded";
      TAVRO_CHECK(len_bytes <= kRedBufferBytes) << "len_bytes <= 7680";
      red_fragments_.fragmentationLength[2] = static_cast<uint32_t>(len_bytes);
      return 0;
    }

    // Index 0 is the newest payload; absent payloads have none.
    int index_primary = -1;
    int index_secondary = -1;
    int index_previous = -1;
    if (primary_ready) {
      index_primary = (secondary_ready && Older(primary_ts, secondary_ts) ? 1 : 0) +
                      (has_previous && Older(primary_ts, red_payload_timestamp_) ? 1 : 0);
    }
    if (secondary_ready) {
      index_secondary = primary_ready ? 1 - (Older(primary_ts, secondary_ts) ? 1 : 0) : 0;
    }
    if (has_previous) {
      index_previous = (primary_ready ? 1 - (Older(primary_ts, red_payload_timestamp_) ? 1 : 0)
                                      : 0) +
                       (secondary_ready ? 1 : 0);
    }
    TAVRO_CHECK(index_primary < 0 || index_primary != index_secondary)
        << "index_primary != index_secondary";
    TAVRO_CHECK(index_primary < 0 || index_primary != index_previous)
        << "index_primary != index_previous_secondary";
    TAVRO_CHECK(index_secondary < 0 || index_secondary != index_previous)
        << "index_secondary != index_previous_secondary";
    TAVRO_CHECK(index_primary == 0 || index_secondary == 0 || index_previous == 0)
        << "index_primary == 0 || index_secondary == 0 || index_previous_secondary == 0";

    if (index_primary == 0) {
      packet_timestamp = primary_ts;
    } else if (index_secondary == 0) {
      packet_timestamp = secondary_ts;
    } else {
      packet_timestamp = red_payload_timestamp_;
    }
    const int count = 1 + std::max(index_primary, std::max(index_secondary, index_previous));
    if (has_previous) {
      memcpy(packet + index_previous * kRedBufferBytes, red_payload_buffer_.get(), previous);
      red_fragments_.fragmentationLength[index_previous] = previous;
      red_fragments_.fragmentationPlType[index_previous] =
          static_cast<uint8_t>(secondary_send_codec_inst_.payload_type);
      red_fragments_.fragmentationTimeDiff[index_previous] =
          static_cast<uint16_t>(packet_timestamp - red_payload_timestamp_);
    }
    if (primary_ready && !EncodeFragmentation(index_primary, send_codec_inst_.payload_type,
                                              packet_timestamp, primary, packet)) {
      Trace::Add(kTraceError, kTraceAudioCoding, id_,
                 "ProcessDualStream(): Encoding of primary encoder Failed");
      return -1;
    }
    if (secondary_ready &&
        !EncodeFragmentation(index_secondary, secondary_send_codec_inst_.payload_type,
                             packet_timestamp, secondary, packet)) {
      Trace::Add(kTraceError, kTraceAudioCoding, id_,
                 "ProcessDualStream(): Encoding of secondary encoder Failed");
      return -1;
    }
    red_fragments_.fragmentationVectorSize = static_cast<uint16_t>(count);
    for (int i = 0; i < count; ++i) total += red_fragments_.fragmentationLength[i];
    fragmentation = red_fragments_;
  }
  int32_t result = 0;
  {
    CriticalSectionScoped lock(callback_lock_.get());
    if (transport_callback_) {
      result = transport_callback_->SendData(kAudioFrameSpeech, red_payload_type_,
                                             packet_timestamp, packet,
                                             static_cast<uint16_t>(total), &fragmentation, 0);
    }
  }
  CriticalSectionScoped lock(module_lock_.get());
  ResetFragmentation(0);
  return result < 0 ? -1 : 0;
}

int AudioCodingModuleImpl::PreprocessToAddData(const AudioFrame& in_frame,
                                               const AudioFrame** out_frame) {
  if (secondary_encoder_) {
    TAVRO_CHECK(secondary_send_codec_inst_.plfreq == send_codec_inst_.plfreq)
        << "(secondary_encoder_.get() != __null) ? secondary_send_codec_inst_.plfreq == "
           "send_codec_inst_.plfreq : true";
  }
  const int send_rate = send_codec_inst_.plfreq;
  const bool resample = in_frame.sample_rate_hz_ != send_rate;
  const bool down_mix =
      in_frame.num_channels_ == 2 && send_codec_inst_.channels == 1 &&
      (!secondary_encoder_ || secondary_send_codec_inst_.channels == 1);

  if (!input_seen_) {
    codec_timestamp_ = in_frame.timestamp_;
    input_timestamp_ = in_frame.timestamp_;
    input_seen_ = true;
  } else if (in_frame.timestamp_ != input_timestamp_) {
    const int32_t difference = static_cast<int32_t>(in_frame.timestamp_ - input_timestamp_);
    codec_timestamp_ += static_cast<uint32_t>(
        static_cast<int64_t>(difference) * send_rate / in_frame.sample_rate_hz_);
    input_timestamp_ = in_frame.timestamp_;
  }

  if (!resample && !down_mix) {
    *out_frame = &in_frame;
    codec_timestamp_ += static_cast<uint32_t>(in_frame.samples_per_channel_);
    input_timestamp_ += static_cast<uint32_t>(in_frame.samples_per_channel_);
    return 0;
  }

  const int16_t* source = in_frame.data_;
  int channels = in_frame.num_channels_;
  int16_t mixed[kMaxFrameSamplesPerChannel];
  if (down_mix) {
    if (in_frame.samples_per_channel_ > kMaxFrameSamplesPerChannel) return -1;
    int16_t* dest = resample ? mixed : send_frame_->data_;
    DownMix(in_frame.data_, in_frame.samples_per_channel_, dest);
    source = dest;
    channels = 1;
  }
  send_frame_->samples_per_channel_ = in_frame.samples_per_channel_;
  if (resample) {
    if (!input_resampler_) input_resampler_.reset(new FrameResampler());
    int converted = -1;
    if (input_resampler_->SetupIfChanged(in_frame.sample_rate_hz_, send_rate, channels) == 0) {
      converted = input_resampler_->Resample(source, in_frame.sample_rate_hz_ / 100 * channels,
                                             send_frame_->data_);
    }
    if (converted < 0 || converted / channels > send_rate / 100) {
      Trace::Add(kTraceError, kTraceAudioCoding, id_, "Cannot add 10 ms audio, resampling failed");
      return -1;
    }
    send_frame_->samples_per_channel_ = converted / channels;
  }
  send_frame_->sample_rate_hz_ = resample ? send_rate : in_frame.sample_rate_hz_;
  send_frame_->num_channels_ = channels;
  send_frame_->timestamp_ = codec_timestamp_;
  *out_frame = send_frame_.get();
  codec_timestamp_ += static_cast<uint32_t>(send_frame_->samples_per_channel_);
  input_timestamp_ += static_cast<uint32_t>(in_frame.samples_per_channel_);
  return 0;
}

int AudioCodingModuleImpl::Add10MsData(const AudioFrame& audio_frame) {
  if (audio_frame.samples_per_channel_ < 1) {
    Trace::Add(kTraceError, kTraceAudioCoding, id_,
               "Cannot Add 10 ms audio, payload length is negative or zero");
    return -1;
  }
  if (audio_frame.sample_rate_hz_ > 48000) {
    Trace::Add(kTraceError, kTraceAudioCoding, id_,
               "Cannot Add 10 ms audio, input frequency not valid");
    return -1;
  }
  if (audio_frame.samples_per_channel_ != audio_frame.sample_rate_hz_ / 100) {
    Trace::Add(kTraceError, kTraceAudioCoding, id_,
               "Cannot Add 10 ms audio, input frequency and length doesn't match");
    return -1;
  }
  if (audio_frame.num_channels_ != 1 && audio_frame.num_channels_ != 2) {
    Trace::Add(kTraceError, kTraceAudioCoding, id_,
               "Cannot Add 10 ms audio, invalid number of channels.");
    return -1;
  }

  CriticalSectionScoped lock(module_lock_.get());
  if (!HaveValidSendCodec("Add10MsData")) return -1;
  const AudioFrame* frame = nullptr;
  if (PreprocessToAddData(audio_frame, &frame) < 0) return -1;

  const int send_channels = send_codec_inst_.channels;
  const int frame_channels = frame->num_channels_;
  const int samples = frame->samples_per_channel_;
  int16_t adapted[2 * kMaxFrameSamplesPerChannel];
  const bool secondary_matches =
      !secondary_encoder_ || secondary_send_codec_inst_.channels == frame_channels;
  if (send_channels != frame_channels || !secondary_matches) {
    if (samples > kMaxFrameSamplesPerChannel) return -1;
    if (frame_channels == 1) {
      UpMix(frame->data_, samples, adapted);
    } else {
      DownMix(frame->data_, samples, adapted);
    }
  }
  const int16_t* primary_input = send_channels != frame_channels ? adapted : frame->data_;
  if (codec_slots_[send_codec_index_]->Add10MsData(frame->timestamp_, primary_input,
                                                   static_cast<uint16_t>(samples),
                                                   static_cast<uint8_t>(send_channels)) < 0) {
    return -1;
  }
  if (secondary_encoder_) {
    const int channels = secondary_send_codec_inst_.channels;
    const int16_t* input = channels != frame_channels ? adapted : frame->data_;
    if (secondary_encoder_->Add10MsData(frame->timestamp_, input, static_cast<uint16_t>(samples),
                                        static_cast<uint8_t>(channels)) < 0) {
      return -1;
    }
  }

  if (audio_file_callback_) {
    if (!callback_resampler_) callback_resampler_.reset(new FrameResampler());
    int16_t converted[2 * kCallbackRate / 100];
    if (callback_resampler_->SetupIfChanged(frame->sample_rate_hz_, kCallbackRate,
                                            frame_channels) == 0 &&
        callback_resampler_->Resample(frame->data_, frame->sample_rate_hz_ / 100 * frame_channels,
                                      converted) >= 0) {
      audio_file_callback_->onEncodeAudio(frame->timestamp_, 0,
                                          static_cast<unsigned>(frame_channels),
                                          reinterpret_cast<unsigned char*>(converted),
                                          static_cast<unsigned>(frame_channels * 960));
    }
  }
  return 0;
}

int AudioCodingModuleImpl::ResetSender() {
  CriticalSectionScoped lock(module_lock_.get());
  has_send_codec_ = false;
  send_codec_index_ = -1;
  send_codec_inst_.plname[0] = '\0';
  for (int i = 0; i < kMaxCodecSlots; ++i) {
    if (owned_codecs_[i]) owned_codecs_[i]->DestructEncoder();
  }
  red_restart_ = true;
  if (red_on_ || secondary_encoder_) {
    memset(red_payload_buffer_.get(), 0, kRedBufferBytes);
    ResetFragmentation(red_on_ ? 2 : 0);
  }
  return 0;
}

int AudioCodingModuleImpl::ResetEncoder() {
  CriticalSectionScoped lock(module_lock_.get());
  if (!HaveValidSendCodec("ResetEncoder")) return -1;
  return codec_slots_[send_codec_index_]->ResetEncoder();
}

int AudioCodingModuleImpl::RegisterSecondaryCodec(const CodecInst& send_codec) {
  CriticalSectionScoped lock(module_lock_.get());
  if (!has_send_codec_) {
    Trace::Add(kTraceError, kTraceAudioCoding, id_,
               "Secondary codec cannot be registered without a primary codec.");
    return -1;
  }
  if (send_codec.plfreq != send_codec_inst_.plfreq) {
    Trace::Add(kTraceError, kTraceAudioCoding, id_,
               "Primary and secondary codecs should have the same sampling rates.");
    return -1;
  }
  int mirror_id = -1;
  if (CheckSendCodec(send_codec, false, &mirror_id) < 0) return -1;
  std::unique_ptr<ACMGenericCodec> encoder = CreateCodecObject(send_codec);
  if (!encoder) {
    Trace::Add(kTraceError, kTraceAudioCoding, id_, "Cannot Create the codec");
    return -1;
  }
  TavroRtcACMCodecParams params;
  params.codec = send_codec;
  params.dtx_on = false;
  params.vad_on = false;
  params.vad_mode = VADNormal;
  if (encoder->InitEncoder(&params, true) < 0) {
    Trace::Add(kTraceError, kTraceAudioCoding, id_, "Cannot initialize the secondary encoder");
    return -1;
  }
  encoder->SetUniqueID(static_cast<uint32_t>(id_));
  secondary_encoder_ = std::move(encoder);
  secondary_send_codec_inst_ = send_codec;
  // Dual streaming runs without VAD and DTX, and the RED state starts over.
  SetVAD(false, false, vad_aggressiveness_);
  ResetFragmentation(0);
  return 0;
}

void AudioCodingModuleImpl::RemoveSecondaryCodec() {
  CriticalSectionScoped lock(module_lock_.get());
  secondary_encoder_.reset();
  ResetFragmentation(0);
}

int AudioCodingModuleImpl::GetSecondaryCodec(CodecInst* codec) const {
  CriticalSectionScoped lock(module_lock_.get());
  if (!secondary_encoder_) return -1;
  *codec = secondary_send_codec_inst_;
  return 0;
}

int AudioCodingModuleImpl::SetEstimatedBandwidth(int /*bitrate_bps*/) {
  CriticalSectionScoped lock(module_lock_.get());
  // No send codec takes a bandwidth estimate.
  return -1;
}

int AudioCodingModuleImpl::SetTransportCallback(AudioPacketizationCallback* callback) {
  CriticalSectionScoped lock(callback_lock_.get());
  transport_callback_ = callback;
  return 0;
}

int AudioCodingModuleImpl::RegisterVADCallback(ACMVADCallback* callback) {
  Trace::Add(kTraceDebug, kTraceAudioCoding, id_, "RegisterVADCallback()");
  CriticalSectionScoped lock(callback_lock_.get());
  vad_callback_ = callback;
  return 0;
}

int AudioCodingModuleImpl::SetRedEnabled(bool enable) {
  CriticalSectionScoped lock(module_lock_.get());
  if (enable && codec_fec_on_) {
    Trace::Add(kTraceWarning, kTraceAudioCoding, id_,
               "Codec internal FEC and RED cannot be co-enabled.");
    return -1;
  }
  if (red_on_ != enable) {
    memset(red_payload_buffer_.get(), 0, kRedBufferBytes);
    ResetFragmentation(2);
    red_on_ = enable;
  }
  red_restart_ = true;
  return 0;
}

bool AudioCodingModuleImpl::RedEnabled() const {
  CriticalSectionScoped lock(module_lock_.get());
  return red_on_;
}

int AudioCodingModuleImpl::SetCodecFEC(bool enable) {
  CriticalSectionScoped lock(module_lock_.get());
  if (enable && red_on_) {
    Trace::Add(kTraceWarning, kTraceAudioCoding, id_,
               "Codec internal FEC and RED cannot be co-enabled.");
    return -1;
  }
  if (has_send_codec_ && send_codec_index_ >= 0 && send_codec_index_ <= 24 &&
      codec_slots_[send_codec_index_] != nullptr &&
      codec_slots_[send_codec_index_]->SetFEC(enable) < 0) {
    Trace::Add(kTraceError, kTraceAudioCoding, id_, "Set codec internal FEC failed.");
    return -1;
  }
  codec_fec_on_ = enable;
  return 0;
}

bool AudioCodingModuleImpl::CodecFecEnabled() const {
  CriticalSectionScoped lock(module_lock_.get());
  return codec_fec_on_;
}

int AudioCodingModuleImpl::SetPacketLossRate(int loss_rate) {
  CriticalSectionScoped lock(module_lock_.get());
  if (!has_send_codec_ || send_codec_index_ < 0 || send_codec_index_ > 24 ||
      codec_slots_[send_codec_index_] == nullptr) {
    return 0;
  }
  if (codec_slots_[send_codec_index_]->SetPacketLossRate(loss_rate) < 0) {
    Trace::Add(kTraceError, kTraceAudioCoding, id_, "Set packet loss rate failed.");
    return -1;
  }
  return 0;
}

int AudioCodingModuleImpl::ReplaceInternalDTXWithTavroRtc(bool use_tavro_dtx) {
  CriticalSectionScoped lock(module_lock_.get());
  if (!has_send_codec_ || send_codec_index_ < 0 || send_codec_index_ > 24 ||
      codec_slots_[send_codec_index_] == nullptr) {
    Trace::Add(kTraceError, kTraceAudioCoding, id_,
               "Cannot replace codec internal DTX when no send codec is registered.");
    return -1;
  }
  const int32_t result = codec_slots_[send_codec_index_]->ReplaceInternalDTX(use_tavro_dtx);
  if (result == 1) {
    vad_on_ = true;
    return 0;
  }
  if (result < 0) {
    Trace::Add(kTraceError, kTraceAudioCoding, id_,
               "Failed to set ReplaceInternalDTXWithTavroRtc(%d)", use_tavro_dtx ? 1 : 0);
  }
  return result;
}

int AudioCodingModuleImpl::IsInternalDTXReplacedWithTavroRtc(bool* uses_tavro_dtx) {
  CriticalSectionScoped lock(module_lock_.get());
  if (!HaveValidSendCodec("IsInternalDTXReplacedWithTavroRtc")) return -1;
  return codec_slots_[send_codec_index_]->IsInternalDTXReplaced(uses_tavro_dtx) < 0 ? -1 : 0;
}

int AudioCodingModuleImpl::SetISACMaxRate(int max_bit_per_sec) {
  CriticalSectionScoped lock(module_lock_.get());
  if (!HaveValidSendCodec("SetISACMaxRate")) return -1;
  return codec_slots_[send_codec_index_]->SetMaxRate(static_cast<uint32_t>(max_bit_per_sec));
}

int AudioCodingModuleImpl::SetISACMaxPayloadSize(int max_size_bytes) {
  CriticalSectionScoped lock(module_lock_.get());
  if (!HaveValidSendCodec("SetISACMaxPayloadSize")) return -1;
  return codec_slots_[send_codec_index_]->SetMaxPayloadSize(
      static_cast<uint16_t>(max_size_bytes));
}

int AudioCodingModuleImpl::ConfigISACBandwidthEstimator(int init_frame_size_ms,
                                                        int init_rate_bps,
                                                        bool enforce_frame_size) {
  CriticalSectionScoped lock(module_lock_.get());
  if (!HaveValidSendCodec("ConfigISACBandwidthEstimator")) return -1;
  return codec_slots_[send_codec_index_]->ConfigBandwidthEstimator(
      static_cast<uint8_t>(init_frame_size_ms), static_cast<uint16_t>(init_rate_bps),
      enforce_frame_size);
}

int AudioCodingModuleImpl::SetOpusMaxBandwidth(int bandwidth_hz) {
  CriticalSectionScoped lock(module_lock_.get());
  if (!HaveValidSendCodec("SetOpusMaxBandwidth")) return -1;
  return codec_slots_[send_codec_index_]->SetMaxBandwidth(bandwidth_hz);
}

int AudioCodingModuleImpl::ResetEncoderState() {
  CriticalSectionScoped lock(module_lock_.get());
  if (!HaveValidSendCodec("ResetEncoderState")) return -1;
  codec_slots_[send_codec_index_]->FlushEncoder();
  return 0;
}

void AudioCodingModuleImpl::DestructEncoderInst(void* inst) {
  Trace::Add(kTraceDebug, kTraceAudioCoding, id_, "DestructEncoderInst()");
  CriticalSectionScoped lock(module_lock_.get());
  if (HaveValidSendCodec("DestructEncoderInst")) {
    codec_slots_[send_codec_index_]->DestructEncoderInst(inst);
  }
}

bool AudioCodingModuleImpl::PolicyHost::GetSendCodec(CodecInst* codec) const {
  return module_->GetSendCodec(codec) == 0;
}

bool AudioCodingModuleImpl::PolicyHost::ReadBoolParameter(const char* key, bool* value) const {
  return module_->parameter_context_->GetBoolParameter(key, value);
}

int64_t AudioCodingModuleImpl::PolicyHost::NowMs() const {
  return module_->clock_->TimeInMilliseconds();
}

int AudioCodingModuleImpl::AdaptPacketization(int ignored, int loss, int ignored2,
                                              int frames_per_packet, int redundant_frames) {
  CriticalSectionScoped lock(module_lock_.get());
  return policy_.AdaptPacketization(ignored, loss, ignored2, frames_per_packet, redundant_frames);
}

int AudioCodingModuleImpl::RedundancyLevel(int ignored, int loss) {
  CriticalSectionScoped lock(module_lock_.get());
  return policy_.RedundancyLevel(ignored, loss);
}

void AudioCodingModuleImpl::SetMultiFrameEnabled(bool enable) {
  CriticalSectionScoped lock(module_lock_.get());
  policy_.SetMultiFrameEnabled(enable);
}

void AudioCodingModuleImpl::SetPolicyFlag(bool flag) {
  CriticalSectionScoped lock(module_lock_.get());
  policy_.SetPolicyFlag(flag);
}

void AudioCodingModuleImpl::SetPresetBitrate(int bitrate_bps) {
  CriticalSectionScoped lock(module_lock_.get());
  policy_.SetPresetBitrate(bitrate_bps);
}

void AudioCodingModuleImpl::SetMinimumTotalBitrate(int bitrate_bps) {
  CriticalSectionScoped lock(module_lock_.get());
  policy_.SetMinimumTotalBitrate(bitrate_bps);
}

void AudioCodingModuleImpl::SetAudioFallback(bool enable) {
  CriticalSectionScoped lock(module_lock_.get());
  policy_.SetAudioFallback(enable);
}

bool AudioCodingModuleImpl::MultiFrameEnabled() const {
  CriticalSectionScoped lock(module_lock_.get());
  return policy_.MultiFrameEnabled();
}

bool AudioCodingModuleImpl::AudioFallback() const {
  CriticalSectionScoped lock(module_lock_.get());
  return policy_.AudioFallback();
}

int AudioCodingModuleImpl::PresetBitrate() const {
  CriticalSectionScoped lock(module_lock_.get());
  return policy_.PresetBitrate();
}

void AudioCodingModuleImpl::SetExternalLossRate(int loss_rate) {
  CriticalSectionScoped lock(module_lock_.get());
  policy_.SetExternalLossRate(loss_rate);
}

int AudioCodingModuleImpl::ExternalLossRate() const {
  CriticalSectionScoped lock(module_lock_.get());
  return policy_.ExternalLossRate();
}

int AudioCodingModuleImpl::smoothed_loss() const {
  CriticalSectionScoped lock(module_lock_.get());
  return policy_.smoothed_loss();
}

}  // namespace acm2
}  // namespace TavroRTC
