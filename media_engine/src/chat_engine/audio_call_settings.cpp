// The audio engine wrapper's sender-side call settings: DTX, redundancy,
// multi-frame packets and their adaptation to the media server's feedback,
// the QoS statistics, the raw formats and the reset after a call.
#include "chat_engine/audio_engine_wrapper.h"
#include "chat_engine/engine_seams.h"
#include "chat_engine/parameter_access.h"
#include "chat_engine/parameters/media_engine_parameter_collection.h"
#include "rtc_sdk/src/base/json_wrapper.h"
#include "system_wrappers/interface/trace.h"

namespace tavro {
namespace media {

using TavroRTC::Trace;

int AudioEngineWrapper::setDtxMode(int requested) {
  int mode = requested;
  if (isSet("che.audio.music.codec") && !isSet("che.audio.live_for_comm")) mode = 0;
  int key = 0;
  if (!readInt("che.audio.dtx.mode", &key))
    mode = 0;
  else if (key >= 0)
    mode = key;
  if (!codec_ || !base_) return -1;
  if (mode != 0 && mode != 2) {
    Trace::Add(TavroRTC::kTraceError, TavroRTC::kTraceChatEngine, -1,
               "Setting invalid dtx mode: %d", mode);
    return -1;
  }
  if (mode != dtx_mode_)
    Trace::Add(TavroRTC::kTraceStateInfo, TavroRTC::kTraceChatEngine, -1, "Setting dtx mode to %d",
               mode);
  const int sum = codec_->SetVADStatus(mode != 0, 2, mode == 0) + base_->SetDtxMode(mode) +
                  codec_->SetDtxMode(mode);
  if (sum == 0) dtx_mode_ = mode;
  return sum;
}

int AudioEngineWrapper::setRedStatus(bool enable) {
  red_enabled_ = enable;
  return codec_ ? codec_->SetREDStatus(enable) : -1;
}

int AudioEngineWrapper::setMultiFrameInterleave(int frames, int interleave) {
  if (isSet("che.audio.multiframe.bypass")) return 0;
  if (frames == frames_per_packet_ && interleave == interleave_) return 0;
  const bool smooth = isSet("che.extSmoothMode");
  if (smooth && localNetworkType() == 3) {
    last_network_type_ = 3;
    frames = 8;
    interleave = 0;
  } else {
    if (smooth && codec_switch_ms_ != -1) return 0;
    if (frames < 1 || frames > 15) frames = frames_per_packet_;
    if (interleave < 0 || interleave > 7) interleave = interleave_;
    if (frames <= interleave) return -1;
  }
  int key = 0;
  if (readInt("che.audio.frame.number", &key) && key > 0) frames = key;
  if (readInt("che.audio.interleave.number", &key))
    interleave = key >= 0 ? key : interleave;
  else
    interleave = 0;
  frames_per_packet_ = frames;
  interleave_ = interleave;
  return base_ ? base_->SetMultiFrameInterleave(frames, interleave) : -1;
}

int AudioEngineWrapper::getMultiFrameInterleaveStatus(int& frames, int& interleave) {
  if (base_) base_->GetMultiFrameInterleaveStatus(frames, interleave);
  return 0;
}

int AudioEngineWrapper::getSendPayloadType() {
  TavroRTC::CodecInst c{};
  if (!codec_ || codec_->GetSendCodec(c) != 0) return -1;
  return c.payload_type;
}

int AudioEngineWrapper::setSendBitrate(int bps) {
  if (music_codec_ && base_ && bps / 1000 != send_bitrate_bps_ / 1000) {
    const int kbps = base_->SetSendCodecRate(bps);
    if (kbps > 0) send_bitrate_bps_ = kbps * 1000;
    Trace::Add(TavroRTC::kTraceStateInfo, TavroRTC::kTraceChatEngine, -1,
               "Audio snd bitrate is set to : %d kbps", send_bitrate_bps_ / 1000);
  }
  return send_bitrate_bps_;
}

int AudioEngineWrapper::adaptMultiFrame(const AudioUplinkFeedback& feedback, int frames_in,
                                        int interleave_in) {
  const int frames = static_cast<uint8_t>(frames_in);
  const int interleave = static_cast<uint8_t>(interleave_in);
  if (!music_codec_ || stereo_) return -1;
  if (interleave >= frames) {
    Trace::Add(TavroRTC::kTraceError, TavroRTC::kTraceChatEngine, -1,
               "error FrameNum : %d, FrameInterleave : %d", frames, interleave);
    return -1;
  }
  if (last_feedback_.item[0] == -1 || send_bitrate_bps_ < 0) {
    fec_level_ = 0;
    last_feedback_ = feedback;
    if (base_) send_bitrate_bps_ = base_->GetSendCodecRate();
  }
  const int64_t now = nowMs();
  bad_history_ = (bad_history_ * 2) & 3;
  const int rate = send_bitrate_bps_;
  const int32_t* f = feedback.item;
  const int32_t* last = last_feedback_.item;
  if ((f[5] > 0 && f[4] - f[5] <= 4) || (fec_level_ > 25 && f[5] <= 2)) bad_history_ |= 1;

  enum { kRaise, kHold, kLower } direction = kRaise;
  int target = rate;
  if (f[5] > 3) {
    adapt_time_ms_ = now;
    const float factor = f[5] <= 9 ? 0.8f : f[5] <= 14 ? 0.65f : 0.5f;
    target = static_cast<int>(static_cast<float>(rate) * factor);
    direction = kLower;
  } else if (f[2] > 600 && f[2] > 4 * last[2]) {
    hold_seconds_ = 60;
    adapt_time_ms_ = now;
    target = static_cast<int>(static_cast<float>(rate) * 0.8f);
    direction = kLower;
  } else if (f[3] != 0 || f[2] > last[2] || f[6] > last[6]) {
    direction = kHold;
  } else {
    target = rate + 4000;
  }

  if (bad_history_ == 3) {
    if (base_) base_->SetOpusMaxPayloadBytes(255);
    setSendBitrate(44000);
    last_feedback_ = feedback;
    return fec_level_ > 65 ? 84 : fec_level_ >= 56 ? 67 : fec_level_ < 31 ? 33 : 50;
  }
  if (bad_history_ == 0 && frames > 1) {
    if (f[5] == 0) {
      if (base_) base_->SetOpusMaxPayloadBytes(1200);
      setSendBitrate(frames * send_bitrate_bps_);
    }
    return 16;
  }
  target = target / 1000 * 1000;
  int result = frames * 16 + interleave;
  if (direction == kRaise) {
    if (now - adapt_time_ms_ > static_cast<int64_t>(hold_seconds_) * 1000 && frames == 1) {
      adapt_time_ms_ = now;
      hold_seconds_ = 1;
      int ceiling = 0;
      if (!readInt("che.audio.codec.bitrate", &ceiling)) ceiling = 0;
      setSendBitrate(target < ceiling ? target : ceiling);
      result = 16 + interleave;
    }
  } else if (direction == kLower) {
    setSendBitrate(target);
    hold_seconds_ = 1;
  }
  last_feedback_ = feedback;
  return result;
}

int AudioEngineWrapper::applyVurQosStat(int value0, int level, int value2, int frames,
                                        int interleave) {
  fec_level_ = level;
  const int mode = collection_ ? collection_->engineMode : 1;
  if (!base_) return -1;
  if (stereo_ && isSet("che.audio.uplink.fec") && mode == 1)
    return base_->StereoUplinkFecDecision(value0, level, value2, frames, interleave);
  if (mode == 0) return base_->UplinkFecDecision(value0, level, value2, frames, interleave);
  return -1;
}

void AudioEngineWrapper::setAudioVurQosStatForACM(bool enable) {
  Trace::Add(TavroRTC::kTraceStateInfo, TavroRTC::kTraceChatEngine, -1,
             "setAudioVurQosStatForACM: %d", enable ? 1 : 0);
  if (base_) base_->SetAudioVurQosStat(enable);
}

// ---- raw formats --------------------------------------------------------------

int AudioEngineWrapper::rawFormat(const void* node, bool render) {
  commons::cjson::JsonWrapper j(static_cast<cJSON*>(const_cast<void*>(node)), false);
  const int mode = j.getIntValue("mode", 0);
  const int channels = j.getIntValue("channelCnt", 1);
  const int rate = j.getIntValue("sampleRate", -1);
  const int samples = j.getIntValue("samplesPerCall", -1);
  if (!base_) return -1;
  const int result = render ? base_->SetRenderRawAudioFormat(rate, channels, mode)
                            : base_->SetCaptureRawAudioFormat(rate, channels, mode);
  if (!render) {
    capture_rate_ = rate;
    capture_channels_ = channels;
    // Audio held in another format is dropped.
    if (push_ && (push_->channels() != channels || push_->sampleRate() != rate))
      FormatPushBuffer();
    if (isSet("che.audio.external_capture.push") && !currentExternalCapturePushBuffer()) {
      push_.reset(new TavroRTC::CAudioBufferEx());
      FormatPushBuffer();
      setExternalCapturePushBuffer(push_.get());
    }
  } else if (isSet("che.audio.external_render.pull") && !currentExternalRenderPullSource()) {
    pull_installed_ = true;
    setExternalRenderPullSource(hardware_);
    writeInt("che.audio.external_render.pull.samplerate", rate);
    writeInt("che.audio.external_render.pull.channel", channels);
  }
  if (result != 0) return result;
  return render ? base_->SetRenderRawAudioInterval(samples)
                : base_->SetCaptureRawAudioInterval(samples);
}

int AudioEngineWrapper::setCaptureRawAudioFormat(const void* node) {
  return rawFormat(node, false);
}
int AudioEngineWrapper::setRenderRawAudioFormat(const void* node) { return rawFormat(node, true); }

int AudioEngineWrapper::onSetCaptureRawAudioFormat(const char* json) {
  commons::cjson::JsonWrapper j(json);
  return j.isValid() ? rawFormat(j.node(), false) : -1;
}
int AudioEngineWrapper::onSetRenderRawAudioFormat(const char* json) {
  commons::cjson::JsonWrapper j(json);
  return j.isValid() ? rawFormat(j.node(), true) : -1;
}

int AudioEngineWrapper::setLoopbackRecording(bool) {
  magicId();
  isSet("che.audio.hwAPM");
  Trace::Add(TavroRTC::kTraceStateInfo, TavroRTC::kTraceChatEngine, -1, "%s",
             "not support on non-windows platform");
  return 0;
}

// ---- the reset after a call ---------------------------------------------------

void AudioEngineWrapper::resetAudioSettings() {
  call_requested_ = false;
  writeBool("che.audio.enable.builtin.aec", builtin_aec_);
  writeBool("che.audio.headset_quality_mode", true);
  writeBool("che.audio.enable_sound_position", false);
  writeBool("che.audio.enable.howling_control", howling_control_);
  writeBool("che.audio.enable.aec", true);
  writeBool("che.audio.enable.agc", true);
  writeBool("che.audio.enable.ns", true);
  writeBool("che.audio.override_apm", false);
  writeBool("che.audio.bypass.apm", false);
  writeInt("che.audio.aec.delay.type", 0);
  if (collection_) {
    collection_->codecOverride = false;
    collection_->writeString("che.audio.codec.name", "ZIRA");
  }
  writeBool("che.pause.audio", false);
  writeInt("che.audio.default.speaker.set", -1);
  writeBool("che.audio.disable.builtin.apm", false);
  writeBool("che.audio.use.remoteio", false);
  writeBool("che.audio.use.vpio", false);
  writeInt("che.audio.bitrate.level", -1);
  writeInt("che.audio.dtx.mode", -1);
  writeBool("che.audio.voice_over_mode", false);
  if (collection_) collection_->codecSpecified = false;
  setMorphPitchShift(100);
  for (int k = 0; k < 5; ++k) setMorphReverb(k, 0);
  for (int band = 0; band < 10; ++band) setMorphEqualization(band, 0);
  writeBool("che.audio.morph.earsback", false);
  if (base_) base_->SetMultiFrameInterleave(1, 0);
  setCallInterrupted(false);
}

}  // namespace media
}  // namespace tavro
