#include "chat_engine/audio_parameter_bindings.h"

#include <functional>

#include "chat_engine/audio_parameter_target.h"
#include "chat_engine/parameters/media_engine_parameter_collection.h"
#include "rtc_sdk/src/base/json_wrapper.h"

namespace tavro {
namespace media {

namespace {

using commons::cjson::JsonWrapper;

}  // namespace

void AudioParameterBindings::bindAudioParameters(MediaEngineParameterCollection& collection,
                                                 IAudioParameterTarget& target) {
  IAudioParameterTarget* t = &target;
  ParameterSlotHolder& b = slots_;
  MediaEngineParameterCollection& c = collection;
  b.trueOnly(c, "che.audio.recap.start_play", [t] { return t->startRecapPlaying(); });
  b.trueOnly(c, "che.audio.stop_recording", [t] { return t->stopRecording(); });
  b.trueOnly(c, "che.audio.stop_nearend_recording", [t] { return t->stopNearendRecording(); });
  b.trueOnly(c, "che.audio.stop_farend_recording", [t] { return t->stopFarendRecording(); });
  b.trueOnly(c, "che.audio.stop_debug_recording", [t] { return t->stopDebugRecording(); });
  b.trueOnly(c, "che.audio.stop_file_as_playout", [t] { return t->stopFileAsPlayout(); });
  b.flag(c, "che.audio.pause_file_as_playout", true, [t](bool v) { return t->pauseFileAsPlayout(v); });
  b.flag(c, "che.audio.set_file_as_playout_replace", true,
         [t](bool v) { return t->setFileAsPlayoutReplace(v); });
  b.trueOnly(c, "che.audio.stop_record_intro", [t] { return t->stopRecordIntro(); });
  b.trueOnly(c, "che.audio.stop_playout_intro", [t] { return t->stopPlayoutIntro(); });
  b.trueOnly(c, "che.audio.test.stop_playback_device", [t] { return t->stopPlaybackDeviceTest(); });
  b.trueOnly(c, "che.audio.test.stop_recording_device",
             [t] { return t->stopRecordingDeviceTest(); });
  b.trueOnly(c, "che.audio.test.stop_audioDevice_loopback",
             [t] { return t->stopAudioDeviceLoopbackTest(); });
  b.flag(c, "che.audio.enable.recording.device", true,
         [t](bool v) { return t->setRecordingDeviceEnabled(v); });
  b.flag(c, "che.audio.mute_me", true, [t](bool v) { return t->setMuteStatus(v); });
  b.flag(c, "che.audio.bssOn", true, [t](bool v) { return t->setBssStatus(v); });
  b.flag(c, "che.audio.enable.builtin.aec", true, [t](bool v) { return t->enableBuiltInAec(v); });
  b.flag(c, "che.audio.voice_over_mode", true, [t](bool v) { return t->setVoiceOverMode(v); });
  b.flag(c, "che.audio.bwe_status", true, [t](bool v) { return t->setBweStatus(v); });
  b.flag(c, "che.audio.transient_status", true, [t](bool v) { return t->setTransientStatus(v); });
  b.flag(c, "che.audio.listening_enhancement", true,
         [t](bool v) { return t->setListeningEnhancement(v); });
  b.flag(c, "che.audio.loopback.recording", false,
         [t](bool v) { return t->setLoopbackRecording(v); });
  b.text(c, "che.audio.loopback.deviceName", false,
         [t](const char* v) { return t->keepLoopbackDeviceName(v); });
  b.text(c, "che.audio.loopback.captureDeviceName", false,
         [t](const char* v) { return t->keepLoopbackCaptureDeviceName(v); });
  b.flag(c, "che.audio.mute_output", true, [t](bool v) { return t->setMuteOutput(v); });
  b.flag(c, "che.audio.external_device", true, [t](bool v) { return t->setExternalDevice(v); });
  b.flag(c, "che.audio.headset.monitoring", true, [t](bool v) { return t->storeAppConfigFlag(v); });
  b.number(c, "che.audio.headset.monitoring.parameter", true,
           [t](int v) { return t->setHeadsetMonitoringParameter(v); });
  b.text(c, "che.audio.set_playback_device", false,
         [t](const char* v) { return t->setPlaybackDevice(v); });
  b.text(c, "che.audio.set_recording_device", false,
         [t](const char* v) { return t->setRecordingDevice(v); });
  b.text(c, "che.audio.set_default_playback_device", false, [](const char*) { return 0; });
  b.trueOnly(c, "che.audio.restart", [t] { return t->restartAudio(true); });
  b.flag(c, "che.disable.audio", true, [t](bool v) { return t->disableAudio(v); });
  b.flag(c, "che.pause.audio", false, [t](bool v) { return t->pauseAudio(v); });
  b.flag(c, "che.audio.enable.replaykit", false, [](bool) { return 0; });
  b.flag(c, "che.audio.server_mode", false, [t](bool v) { return t->switchServerMode(v); });
  b.number(c, "che.audio.output.routing", false, [t](int v) { return t->setRouting(v); });
  b.number(c, "che.audio.input.volume", true, [t](int v) { return t->setMicrophoneVolume(v); },
           [t](int& v) { return t->getMicrophoneVolume(v); });
  b.number(c, "che.audio.output.volume", true, [t](int v) { return t->setSpeakerVolume(v); },
           [t](int& v) { return t->getSpeakerVolume(v); });
  b.flag(c, "che.audio.input.mute", false, [t](bool v) { return t->setMicrophoneMute(v); },
         [t](bool& v) { return t->getMicrophoneMute(v); });
  b.flag(c, "che.audio.output.mute", false, [t](bool v) { return t->setSpeakerMute(v); },
         [t](bool& v) { return t->getSpeakerMute(v); });
  b.number(c, "che.audio.record.signal.volume", true,
           [t](int v) { return t->setRecordSignalVolume(v); });
  b.number(c, "che.audio.playout.signal.volume", true,
           [t](int v) { return t->setPlayoutSignalVolume(v); });
  b.json(c, "che.audio.playout.uid.volume", true, [t](const JsonWrapper& j) {
    return t->setPlayoutUidVolume(static_cast<unsigned>(j.getIntValue("uid", -1)),
                                  j.getIntValue("volume", 100));
  });
  b.number(c, "che.audio.recap.interval", true, [t](int v) { return t->setRecapInterval(v); });
  b.number(c, "che.audio.test.start_recording_device", true,
           [t](int v) { return t->startRecordingDeviceTest(v); });
  b.number(c, "che.audio.test.start_audioDevice_loopback", true,
           [t](int v) { return t->startAudioDeviceLoopbackTest(v); });
  b.text(c, "che.audio.test.start_playback_device", true,
         [t](const char* v) { return t->startPlaybackDeviceTest(v); });
  b.number(c, "che.audio.frame.number", false,
           [t](int v) { return t->setMultiFrameInterleave(v, -1); });
  b.number(c, "che.audio.interleave.number", false,
           [t](int v) { return t->setMultiFrameInterleave(-1, v); });
  b.number(c, "che.audio.codec.bitrate", true, [t](int v) { return t->setSendBitrate(v); });
  b.number(c, "che.audio.set_file_as_playout_volume", false,
           [t](int v) { return t->setFileAsPlayoutVolume(v); });
  b.number(c, "che.audio.set_file_as_playout_publish_volume", false,
           [t](int v) { return t->setFileAsPlayoutPublishVolume(v); });
  b.number(c, "che.audio.set_capture_raw_audio_interval", false,
           [t](int v) { return t->setCaptureRawAudioInterval(v); });
  b.number(c, "che.audio.set_render_raw_audio_interval", false,
           [t](int v) { return t->setRenderRawAudioInterval(v); });
  b.text(c, "che.audio.codec.name", false,
         [t](const char* v) { return t->setCodecByName(v, false); });
  b.json(c, "che.audio.start_recording", true, [t](const JsonWrapper& j) {
    return t->startRecording(j.getStringValue("filePath", ""), j.getIntValue("quality", 2));
  });
  b.flag(c, "che.audio.enable.speakerphone", false, [t](bool v) { return t->setSpeakerphone(v); });
  b.text(c, "che.audio.start_nearend_recording", true,
         [t](const char* v) { return t->startNearendRecording(v); });
  b.text(c, "che.audio.start_farend_recording", true,
         [t](const char* v) { return t->startFarendRecording(v); });
  b.text(c, "che.audio.start_debug_recording", true,
         [t](const char* v) { return t->startDebugRecording(v); });
  b.text(c, "che.audio.start_record_intro", true,
         [t](const char* v) { return t->startRecordIntro(v, 8000, 1000); });
  b.text(c, "che.audio.start_playout_intro", true,
         [t](const char* v) { return t->startPlayoutIntro(v, 48000); });
  b.text(c, "che.audio.specify.codec", true, [t](const char* v) { return t->specifyCodec(v); });
  b.number(c, "che.audio.mixing.file.position", true,
           [t](int v) { return t->setMixingFilePosition(v); });
  b.trueOnly(c, "che.audio.game_stop_all_effects", [t] { return t->stopAllEffects(); });
  b.trueOnly(c, "che.audio.game_pause_all_effects", [t] { return t->pauseAllEffects(); });
  b.trueOnly(c, "che.audio.game_resume_all_effects", [t] { return t->resumeAllEffects(); });
  b.number(c, "che.audio.game_stop_effect", true, [t](int v) { return t->stopEffect(v); });
  b.number(c, "che.audio.game_unload_effect", true, [t](int v) { return t->unloadEffect(v); });
  b.number(c, "che.audio.game_pause_effect", true, [t](int v) { return t->pauseEffect(v); });
  b.number(c, "che.audio.game_resume_effect", true, [t](int v) { return t->resumeEffect(v); });
  b.real(c, "che.audio.game_set_effects_volume", true,
         [t](double v) { return t->setEffectsVolume(v); });
  b.json(c, "che.audio.game_adjust_effect_volume", true, [t](const JsonWrapper& j) {
    return t->adjustEffectVolume(j.getIntValue("soundId", 0), j.getDoubleValue("gain", 0));
  });
  b.json(c, "che.audio.game_play_effect", true, [t](const JsonWrapper& j) {
    return t->playEffect(j.getIntValue("soundId", 0), j.getStringValue("filePath", ""),
                         j.getIntValue("loopCount", 1), j.getIntValue("send2far", 0) != 0,
                         j.getDoubleValue("pitch", 1), j.getDoubleValue("pan", 0),
                         j.getDoubleValue("gain", 0));
  });
  b.json(c, "che.audio.game_preload_effect", true, [t](const JsonWrapper& j) {
    return t->preloadEffect(j.getIntValue("soundId", 0), j.getStringValue("filePath", ""));
  });
  b.json(c, "che.audio.game_place_sound_position", true, [t](const JsonWrapper& j) {
    return t->placeSoundPosition(j.getUIntValue("uid", 0), j.getDoubleValue("pan", 0),
                                 j.getDoubleValue("gain", 0));
  });
  b.number(c, "che.audio.morph.pitch_shift", true, [t](int v) { return t->setMorphPitchShift(v); });
  b.json(c, "che.audio.morph.reverb", true, [t](const JsonWrapper& j) {
    return t->setMorphReverb(j.getIntValue("key", 0), j.getIntValue("value", 0));
  });
  b.json(c, "che.audio.morph.equalization", true, [t](const JsonWrapper& j) {
    return t->setMorphEqualization(j.getIntValue("index", 0), j.getIntValue("gain", 0));
  });
  b.number(c, "che.audio.morph.voice_changer", true,
           [t](int v) { return t->setMorphVoiceChanger(v); });
  b.number(c, "che.audio.morph.reverb_preset", true,
           [t](int v) { return t->setMorphReverbPreset(v); });
  b.flag(c, "che.audio.external_capture.push", true,
         [t](bool v) { return t->setExternalCapturePush(v); });
  b.flag(c, "che.audio.external_render.pull", true,
         [t](bool v) { return t->setExternalRenderPull(v); });
  b.json(c, "che.audio.volume_indication", true, [t](const JsonWrapper& j) {
    return t->setVolumeIndication(j.getIntValue("interval", -1), j.getIntValue("smooth", -1));
  });
  b.json(c, "che.audio.start_file_as_playout", true, [t](const JsonWrapper& j) {
    return t->startFileAsPlayout(j.getStringValue("filePath", ""), j.getIntValue("cycle", 1),
                                 !j.getBooleanValue("loopback", false),
                                 j.getBooleanValue("replace", false));
  });
  b.json(c, "che.audio.start_file_as_record", true, [t](const JsonWrapper& j) {
    return t->startFileAsRecord(j.getStringValue("file", ""), j.getIntValue("loop", 1));
  });
  b.rawJson(c, "che.audio.set_capture_raw_audio_format", true,
            [t](const void* n) { return t->setCaptureRawAudioFormat(n); });
  b.rawJson(c, "che.audio.set_render_raw_audio_format", true,
            [t](const void* n) { return t->setRenderRawAudioFormat(n); });
  b.json(c, "che.audio.set_mixed_raw_audio_format", true, [t](const JsonWrapper& j) {
    return t->setMixedRawAudioFormat(j.getIntValue("sampleRate", -1),
                                     j.getIntValue("samplesPerCall", -1));
  });
  b.number(c, "che.audio.current.recording.minMicVolume", true,
           [t](int v) { return t->setMinMicrophoneVolume(v); });
}

void AudioParameterBindings::unbind() {
  slots_.disconnectAll();
}

}  // namespace media
}  // namespace tavro
