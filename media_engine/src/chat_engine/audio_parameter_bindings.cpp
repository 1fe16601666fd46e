#include "chat_engine/audio_parameter_bindings.h"

#include <functional>

#include "chat_engine/audio_parameter_target.h"
#include "chat_engine/parameters/media_engine_parameter_collection.h"
#include "rtc_sdk/src/base/json_wrapper.h"

namespace tavro {
namespace media {

namespace {

using commons::cjson::JsonWrapper;

constexpr int kInvalidArgument = -22;

JsonWrapper View(const void* node) {
  return JsonWrapper(static_cast<cJSON*>(const_cast<void*>(node)), false);
}

// Fills and connects one key at a time, in the caller's order.
class Binder {
 public:
  Binder(MediaEngineParameterCollection& c, std::vector<ParameterBinding*>& connected)
      : collection_(c), connected_(connected) {}

  void trueOnly(const char* key, std::function<int()> op) {
    flag(key, true, [op](bool v) { return v ? op() : kInvalidArgument; });
  }
  void flag(const char* key, bool now, std::function<int(bool)> op,
            std::function<int(bool&)> get = nullptr) {
    if (auto* b = collection_.observerBinding<bool>(key)) {
      b->setCallback = [op](const bool& v) { return op(v); };
      if (get) b->getCallback = get;
      connect(b, now);
    }
  }
  void number(const char* key, bool now, std::function<int(int)> op,
              std::function<int(int&)> get = nullptr) {
    if (auto* b = collection_.observerBinding<int>(key)) {
      b->setCallback = [op](const int& v) { return op(v); };
      if (get) b->getCallback = get;
      connect(b, now);
    }
  }
  void real(const char* key, bool now, std::function<int(double)> op) {
    if (auto* b = collection_.observerBinding<double>(key)) {
      b->setCallback = [op](const double& v) { return op(v); };
      connect(b, now);
    }
  }
  void text(const char* key, bool now, std::function<int(const char*)> op) {
    if (auto* b = collection_.observerBinding<StringValue>(key)) {
      b->setCallback = [op](const char* const& v) { return op(v); };
      connect(b, now);
    }
  }
  void json(const char* key, bool now, std::function<int(const JsonWrapper&)> op) {
    if (auto* b = collection_.observerBinding<JsonValue>(key)) {
      b->setCallback = [op](const void* const& node) { return op(View(node)); };
      connect(b, now);
    }
  }
  void rawJson(const char* key, bool now, std::function<int(const void*)> op) {
    if (auto* b = collection_.observerBinding<JsonValue>(key)) {
      b->setCallback = [op](const void* const& node) { return op(node); };
      connect(b, now);
    }
  }

 private:
  void connect(ParameterBinding* b, bool now) {
    if (!b->parameter) return;
    connected_.push_back(b);
    b->connect(now);
  }
  MediaEngineParameterCollection& collection_;
  std::vector<ParameterBinding*>& connected_;
};

}  // namespace

void AudioParameterBindings::bindAudioParameters(MediaEngineParameterCollection& collection,
                                                 IAudioParameterTarget& target) {
  IAudioParameterTarget* t = &target;
  Binder b(collection, connected_);
  b.trueOnly("che.audio.recap.start_play", [t] { return t->startRecapPlaying(); });
  b.trueOnly("che.audio.stop_recording", [t] { return t->stopRecording(); });
  b.trueOnly("che.audio.stop_nearend_recording", [t] { return t->stopNearendRecording(); });
  b.trueOnly("che.audio.stop_farend_recording", [t] { return t->stopFarendRecording(); });
  b.trueOnly("che.audio.stop_debug_recording", [t] { return t->stopDebugRecording(); });
  b.trueOnly("che.audio.stop_file_as_playout", [t] { return t->stopFileAsPlayout(); });
  b.flag("che.audio.pause_file_as_playout", true, [t](bool v) { return t->pauseFileAsPlayout(v); });
  b.flag("che.audio.set_file_as_playout_replace", true,
         [t](bool v) { return t->setFileAsPlayoutReplace(v); });
  b.trueOnly("che.audio.stop_record_intro", [t] { return t->stopRecordIntro(); });
  b.trueOnly("che.audio.stop_playout_intro", [t] { return t->stopPlayoutIntro(); });
  b.trueOnly("che.audio.test.stop_playback_device", [t] { return t->stopPlaybackDeviceTest(); });
  b.trueOnly("che.audio.test.stop_recording_device",
             [t] { return t->stopRecordingDeviceTest(); });
  b.trueOnly("che.audio.test.stop_audioDevice_loopback",
             [t] { return t->stopAudioDeviceLoopbackTest(); });
  b.flag("che.audio.enable.recording.device", true,
         [t](bool v) { return t->setRecordingDeviceEnabled(v); });
  b.flag("che.audio.mute_me", true, [t](bool v) { return t->setMuteStatus(v); });
  b.flag("che.audio.bssOn", true, [t](bool v) { return t->setBssStatus(v); });
  b.flag("che.audio.enable.builtin.aec", true, [t](bool v) { return t->enableBuiltInAec(v); });
  b.flag("che.audio.voice_over_mode", true, [t](bool v) { return t->setVoiceOverMode(v); });
  b.flag("che.audio.bwe_status", true, [t](bool v) { return t->setBweStatus(v); });
  b.flag("che.audio.transient_status", true, [t](bool v) { return t->setTransientStatus(v); });
  b.flag("che.audio.listening_enhancement", true,
         [t](bool v) { return t->setListeningEnhancement(v); });
  b.flag("che.audio.loopback.recording", false,
         [t](bool v) { return t->setLoopbackRecording(v); });
  b.text("che.audio.loopback.deviceName", false,
         [t](const char* v) { return t->keepLoopbackDeviceName(v); });
  b.text("che.audio.loopback.captureDeviceName", false,
         [t](const char* v) { return t->keepLoopbackCaptureDeviceName(v); });
  b.flag("che.audio.mute_output", true, [t](bool v) { return t->setMuteOutput(v); });
  b.flag("che.audio.external_device", true, [t](bool v) { return t->setExternalDevice(v); });
  b.flag("che.audio.headset.monitoring", true, [t](bool v) { return t->storeAppConfigFlag(v); });
  b.number("che.audio.headset.monitoring.parameter", true,
           [t](int v) { return t->setHeadsetMonitoringParameter(v); });
  b.text("che.audio.set_playback_device", false,
         [t](const char* v) { return t->setPlaybackDevice(v); });
  b.text("che.audio.set_recording_device", false,
         [t](const char* v) { return t->setRecordingDevice(v); });
  b.text("che.audio.set_default_playback_device", false, [](const char*) { return 0; });
  b.trueOnly("che.audio.restart", [t] { return t->restartAudio(true); });
  b.flag("che.disable.audio", true, [t](bool v) { return t->disableAudio(v); });
  b.flag("che.pause.audio", false, [t](bool v) { return t->pauseAudio(v); });
  b.flag("che.audio.enable.replaykit", false, [](bool) { return 0; });
  b.flag("che.audio.server_mode", false, [t](bool v) { return t->switchServerMode(v); });
  b.number("che.audio.output.routing", false, [t](int v) { return t->setRouting(v); });
  b.number("che.audio.input.volume", true, [t](int v) { return t->setMicrophoneVolume(v); },
           [t](int& v) { return t->getMicrophoneVolume(v); });
  b.number("che.audio.output.volume", true, [t](int v) { return t->setSpeakerVolume(v); },
           [t](int& v) { return t->getSpeakerVolume(v); });
  b.flag("che.audio.input.mute", false, [t](bool v) { return t->setMicrophoneMute(v); },
         [t](bool& v) { return t->getMicrophoneMute(v); });
  b.flag("che.audio.output.mute", false, [t](bool v) { return t->setSpeakerMute(v); },
         [t](bool& v) { return t->getSpeakerMute(v); });
  b.number("che.audio.record.signal.volume", true,
           [t](int v) { return t->setRecordSignalVolume(v); });
  b.number("che.audio.playout.signal.volume", true,
           [t](int v) { return t->setPlayoutSignalVolume(v); });
  b.json("che.audio.playout.uid.volume", true, [t](const JsonWrapper& j) {
    return t->setPlayoutUidVolume(static_cast<unsigned>(j.getIntValue("uid", -1)),
                                  j.getIntValue("volume", 100));
  });
  b.number("che.audio.recap.interval", true, [t](int v) { return t->setRecapInterval(v); });
  b.number("che.audio.test.start_recording_device", true,
           [t](int v) { return t->startRecordingDeviceTest(v); });
  b.number("che.audio.test.start_audioDevice_loopback", true,
           [t](int v) { return t->startAudioDeviceLoopbackTest(v); });
  b.text("che.audio.test.start_playback_device", true,
         [t](const char* v) { return t->startPlaybackDeviceTest(v); });
  b.number("che.audio.frame.number", false,
           [t](int v) { return t->setMultiFrameInterleave(v, -1); });
  b.number("che.audio.interleave.number", false,
           [t](int v) { return t->setMultiFrameInterleave(-1, v); });
  b.number("che.audio.codec.bitrate", true, [t](int v) { return t->setSendBitrate(v); });
  b.number("che.audio.set_file_as_playout_volume", false,
           [t](int v) { return t->setFileAsPlayoutVolume(v); });
  b.number("che.audio.set_file_as_playout_publish_volume", false,
           [t](int v) { return t->setFileAsPlayoutPublishVolume(v); });
  b.number("che.audio.set_capture_raw_audio_interval", false,
           [t](int v) { return t->setCaptureRawAudioInterval(v); });
  b.number("che.audio.set_render_raw_audio_interval", false,
           [t](int v) { return t->setRenderRawAudioInterval(v); });
  b.text("che.audio.codec.name", false,
         [t](const char* v) { return t->setCodecByName(v, false); });
  b.json("che.audio.start_recording", true, [t](const JsonWrapper& j) {
    return t->startRecording(j.getStringValue("filePath", ""), j.getIntValue("quality", 2));
  });
  b.flag("che.audio.enable.speakerphone", false, [t](bool v) { return t->setSpeakerphone(v); });
  b.text("che.audio.start_nearend_recording", true,
         [t](const char* v) { return t->startNearendRecording(v); });
  b.text("che.audio.start_farend_recording", true,
         [t](const char* v) { return t->startFarendRecording(v); });
  b.text("che.audio.start_debug_recording", true,
         [t](const char* v) { return t->startDebugRecording(v); });
  b.text("che.audio.start_record_intro", true,
         [t](const char* v) { return t->startRecordIntro(v, 8000, 1000); });
  b.text("che.audio.start_playout_intro", true,
         [t](const char* v) { return t->startPlayoutIntro(v, 48000); });
  b.text("che.audio.specify.codec", true, [t](const char* v) { return t->specifyCodec(v); });
  b.number("che.audio.mixing.file.position", true,
           [t](int v) { return t->setMixingFilePosition(v); });
  b.trueOnly("che.audio.game_stop_all_effects", [t] { return t->stopAllEffects(); });
  b.trueOnly("che.audio.game_pause_all_effects", [t] { return t->pauseAllEffects(); });
  b.trueOnly("che.audio.game_resume_all_effects", [t] { return t->resumeAllEffects(); });
  b.number("che.audio.game_stop_effect", true, [t](int v) { return t->stopEffect(v); });
  b.number("che.audio.game_unload_effect", true, [t](int v) { return t->unloadEffect(v); });
  b.number("che.audio.game_pause_effect", true, [t](int v) { return t->pauseEffect(v); });
  b.number("che.audio.game_resume_effect", true, [t](int v) { return t->resumeEffect(v); });
  b.real("che.audio.game_set_effects_volume", true,
         [t](double v) { return t->setEffectsVolume(v); });
  b.json("che.audio.game_adjust_effect_volume", true, [t](const JsonWrapper& j) {
    return t->adjustEffectVolume(j.getIntValue("soundId", 0), j.getDoubleValue("gain", 0));
  });
  b.json("che.audio.game_play_effect", true, [t](const JsonWrapper& j) {
    return t->playEffect(j.getIntValue("soundId", 0), j.getStringValue("filePath", ""),
                         j.getIntValue("loopCount", 1), j.getIntValue("send2far", 0) != 0,
                         j.getDoubleValue("pitch", 1), j.getDoubleValue("pan", 0),
                         j.getDoubleValue("gain", 0));
  });
  b.json("che.audio.game_preload_effect", true, [t](const JsonWrapper& j) {
    return t->preloadEffect(j.getIntValue("soundId", 0), j.getStringValue("filePath", ""));
  });
  b.json("che.audio.game_place_sound_position", true, [t](const JsonWrapper& j) {
    return t->placeSoundPosition(j.getUIntValue("uid", 0), j.getDoubleValue("pan", 0),
                                 j.getDoubleValue("gain", 0));
  });
  b.number("che.audio.morph.pitch_shift", true, [t](int v) { return t->setMorphPitchShift(v); });
  b.json("che.audio.morph.reverb", true, [t](const JsonWrapper& j) {
    return t->setMorphReverb(j.getIntValue("key", 0), j.getIntValue("value", 0));
  });
  b.json("che.audio.morph.equalization", true, [t](const JsonWrapper& j) {
    return t->setMorphEqualization(j.getIntValue("index", 0), j.getIntValue("gain", 0));
  });
  b.number("che.audio.morph.voice_changer", true,
           [t](int v) { return t->setMorphVoiceChanger(v); });
  b.number("che.audio.morph.reverb_preset", true,
           [t](int v) { return t->setMorphReverbPreset(v); });
  b.flag("che.audio.external_capture.push", true,
         [t](bool v) { return t->setExternalCapturePush(v); });
  b.flag("che.audio.external_render.pull", true,
         [t](bool v) { return t->setExternalRenderPull(v); });
  b.json("che.audio.volume_indication", true, [t](const JsonWrapper& j) {
    return t->setVolumeIndication(j.getIntValue("interval", -1), j.getIntValue("smooth", -1));
  });
  b.json("che.audio.start_file_as_playout", true, [t](const JsonWrapper& j) {
    return t->startFileAsPlayout(j.getStringValue("filePath", ""), j.getIntValue("cycle", 1),
                                 !j.getBooleanValue("loopback", false),
                                 j.getBooleanValue("replace", false));
  });
  b.json("che.audio.start_file_as_record", true, [t](const JsonWrapper& j) {
    return t->startFileAsRecord(j.getStringValue("file", ""), j.getIntValue("loop", 1));
  });
  b.rawJson("che.audio.set_capture_raw_audio_format", true,
            [t](const void* n) { return t->setCaptureRawAudioFormat(n); });
  b.rawJson("che.audio.set_render_raw_audio_format", true,
            [t](const void* n) { return t->setRenderRawAudioFormat(n); });
  b.json("che.audio.set_mixed_raw_audio_format", true, [t](const JsonWrapper& j) {
    return t->setMixedRawAudioFormat(j.getIntValue("sampleRate", -1),
                                     j.getIntValue("samplesPerCall", -1));
  });
  b.number("che.audio.current.recording.minMicVolume", true,
           [t](int v) { return t->setMinMicrophoneVolume(v); });
}

void AudioParameterBindings::unbind() {
  for (auto it = connected_.rbegin(); it != connected_.rend(); ++it) (*it)->disconnect();
  connected_.clear();
}

}  // namespace media
}  // namespace tavro
