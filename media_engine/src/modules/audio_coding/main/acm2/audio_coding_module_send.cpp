// The send half's codec registration and settings.
#include <strings.h>

#include "acm_codec_database.h"
#include "acm_generic_codec.h"
#include "audio_coding_module_impl.h"
#include "system_wrappers/interface/checks.h"
#include "system_wrappers/interface/critical_section_wrapper.h"
#include "system_wrappers/interface/trace.h"

namespace TavroRTC {
namespace acm2 {

namespace {

bool NameIs(const CodecInst& codec, const char* name) {
  return strcasecmp(codec.plname, name) == 0;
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
