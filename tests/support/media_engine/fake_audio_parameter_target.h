// A recording fake of the audio wrapper's parameter operations: each call is
// logged as "params:<name>(<args>)"; results come from a per-name table (0
// by default) and the four getters answer int_value / bool_value.
#pragma once

#include <cstdio>
#include <map>
#include <string>

#include "chat_engine/audio_parameter_target.h"
#include "media_engine/engine_call_log.h"

namespace tavro {
namespace me_test {

class FakeAudioParameterTarget : public media::IAudioParameterTarget {
 public:
  explicit FakeAudioParameterTarget(EngineCallLog* log) : log_(log) {}

  int startRecapPlaying() override {
    log_->Add(std::string("params:startRecapPlaying(") + "" + ")"); return Result("startRecapPlaying");
  }
  int stopRecording() override {
    log_->Add(std::string("params:stopRecording(") + "" + ")"); return Result("stopRecording");
  }
  int stopNearendRecording() override {
    log_->Add(std::string("params:stopNearendRecording(") + "" + ")"); return Result("stopNearendRecording");
  }
  int stopFarendRecording() override {
    log_->Add(std::string("params:stopFarendRecording(") + "" + ")"); return Result("stopFarendRecording");
  }
  int stopDebugRecording() override {
    log_->Add(std::string("params:stopDebugRecording(") + "" + ")"); return Result("stopDebugRecording");
  }
  int stopFileAsPlayout() override {
    log_->Add(std::string("params:stopFileAsPlayout(") + "" + ")"); return Result("stopFileAsPlayout");
  }
  int pauseFileAsPlayout(bool a0) override {
    log_->Add(std::string("params:pauseFileAsPlayout(") + std::string(a0 ? "true" : "false") + ")"); return Result("pauseFileAsPlayout");
  }
  int setFileAsPlayoutReplace(bool a0) override {
    log_->Add(std::string("params:setFileAsPlayoutReplace(") + std::string(a0 ? "true" : "false") + ")"); return Result("setFileAsPlayoutReplace");
  }
  int stopRecordIntro() override {
    log_->Add(std::string("params:stopRecordIntro(") + "" + ")"); return Result("stopRecordIntro");
  }
  int stopPlayoutIntro() override {
    log_->Add(std::string("params:stopPlayoutIntro(") + "" + ")"); return Result("stopPlayoutIntro");
  }
  int stopPlaybackDeviceTest() override {
    log_->Add(std::string("params:stopPlaybackDeviceTest(") + "" + ")"); return Result("stopPlaybackDeviceTest");
  }
  int stopRecordingDeviceTest() override {
    log_->Add(std::string("params:stopRecordingDeviceTest(") + "" + ")"); return Result("stopRecordingDeviceTest");
  }
  int stopAudioDeviceLoopbackTest() override {
    log_->Add(std::string("params:stopAudioDeviceLoopbackTest(") + "" + ")"); return Result("stopAudioDeviceLoopbackTest");
  }
  int setRecordingDeviceEnabled(bool a0) override {
    log_->Add(std::string("params:setRecordingDeviceEnabled(") + std::string(a0 ? "true" : "false") + ")"); return Result("setRecordingDeviceEnabled");
  }
  int setMuteStatus(bool a0) override {
    log_->Add(std::string("params:setMuteStatus(") + std::string(a0 ? "true" : "false") + ")"); return Result("setMuteStatus");
  }
  int setBssStatus(bool a0) override {
    log_->Add(std::string("params:setBssStatus(") + std::string(a0 ? "true" : "false") + ")"); return Result("setBssStatus");
  }
  int enableBuiltInAec(bool a0) override {
    log_->Add(std::string("params:enableBuiltInAec(") + std::string(a0 ? "true" : "false") + ")"); return Result("enableBuiltInAec");
  }
  int setVoiceOverMode(bool a0) override {
    log_->Add(std::string("params:setVoiceOverMode(") + std::string(a0 ? "true" : "false") + ")"); return Result("setVoiceOverMode");
  }
  int setBweStatus(bool a0) override {
    log_->Add(std::string("params:setBweStatus(") + std::string(a0 ? "true" : "false") + ")"); return Result("setBweStatus");
  }
  int setTransientStatus(bool a0) override {
    log_->Add(std::string("params:setTransientStatus(") + std::string(a0 ? "true" : "false") + ")"); return Result("setTransientStatus");
  }
  int setListeningEnhancement(bool a0) override {
    log_->Add(std::string("params:setListeningEnhancement(") + std::string(a0 ? "true" : "false") + ")"); return Result("setListeningEnhancement");
  }
  int setLoopbackRecording(bool a0) override {
    log_->Add(std::string("params:setLoopbackRecording(") + std::string(a0 ? "true" : "false") + ")"); return Result("setLoopbackRecording");
  }
  int keepLoopbackDeviceName(const char* a0) override {
    log_->Add(std::string("params:keepLoopbackDeviceName(") + std::string(a0 ? a0 : "null") + ")"); return Result("keepLoopbackDeviceName");
  }
  int keepLoopbackCaptureDeviceName(const char* a0) override {
    log_->Add(std::string("params:keepLoopbackCaptureDeviceName(") + std::string(a0 ? a0 : "null") + ")"); return Result("keepLoopbackCaptureDeviceName");
  }
  int setMuteOutput(bool a0) override {
    log_->Add(std::string("params:setMuteOutput(") + std::string(a0 ? "true" : "false") + ")"); return Result("setMuteOutput");
  }
  int setExternalDevice(bool a0) override {
    log_->Add(std::string("params:setExternalDevice(") + std::string(a0 ? "true" : "false") + ")"); return Result("setExternalDevice");
  }
  int storeAppConfigFlag(bool a0) override {
    log_->Add(std::string("params:storeAppConfigFlag(") + std::string(a0 ? "true" : "false") + ")"); return Result("storeAppConfigFlag");
  }
  int setHeadsetMonitoringParameter(int a0) override {
    log_->Add(std::string("params:setHeadsetMonitoringParameter(") + std::to_string(a0) + ")"); return Result("setHeadsetMonitoringParameter");
  }
  int setPlaybackDevice(const char* a0) override {
    log_->Add(std::string("params:setPlaybackDevice(") + std::string(a0 ? a0 : "null") + ")"); return Result("setPlaybackDevice");
  }
  int setRecordingDevice(const char* a0) override {
    log_->Add(std::string("params:setRecordingDevice(") + std::string(a0 ? a0 : "null") + ")"); return Result("setRecordingDevice");
  }
  int restartAudio(bool a0) override {
    log_->Add(std::string("params:restartAudio(") + std::string(a0 ? "true" : "false") + ")"); return Result("restartAudio");
  }
  int disableAudio(bool a0) override {
    log_->Add(std::string("params:disableAudio(") + std::string(a0 ? "true" : "false") + ")"); return Result("disableAudio");
  }
  int pauseAudio(bool a0) override {
    log_->Add(std::string("params:pauseAudio(") + std::string(a0 ? "true" : "false") + ")"); return Result("pauseAudio");
  }
  int switchServerMode(bool a0) override {
    log_->Add(std::string("params:switchServerMode(") + std::string(a0 ? "true" : "false") + ")"); return Result("switchServerMode");
  }
  int setRouting(int a0) override {
    log_->Add(std::string("params:setRouting(") + std::to_string(a0) + ")"); return Result("setRouting");
  }
  int setMicrophoneVolume(int a0) override {
    log_->Add(std::string("params:setMicrophoneVolume(") + std::to_string(a0) + ")"); return Result("setMicrophoneVolume");
  }
  int getMicrophoneVolume(int& a0) override {
    log_->Add("params:getMicrophoneVolume"); a0 = int_value; return Result("getMicrophoneVolume");
  }
  int setSpeakerVolume(int a0) override {
    log_->Add(std::string("params:setSpeakerVolume(") + std::to_string(a0) + ")"); return Result("setSpeakerVolume");
  }
  int getSpeakerVolume(int& a0) override {
    log_->Add("params:getSpeakerVolume"); a0 = int_value; return Result("getSpeakerVolume");
  }
  int setMicrophoneMute(bool a0) override {
    log_->Add(std::string("params:setMicrophoneMute(") + std::string(a0 ? "true" : "false") + ")"); return Result("setMicrophoneMute");
  }
  int getMicrophoneMute(bool& a0) override {
    log_->Add("params:getMicrophoneMute"); a0 = bool_value; return Result("getMicrophoneMute");
  }
  int setSpeakerMute(bool a0) override {
    log_->Add(std::string("params:setSpeakerMute(") + std::string(a0 ? "true" : "false") + ")"); return Result("setSpeakerMute");
  }
  int getSpeakerMute(bool& a0) override {
    log_->Add("params:getSpeakerMute"); a0 = bool_value; return Result("getSpeakerMute");
  }
  int setRecordSignalVolume(int a0) override {
    log_->Add(std::string("params:setRecordSignalVolume(") + std::to_string(a0) + ")"); return Result("setRecordSignalVolume");
  }
  int setPlayoutSignalVolume(int a0) override {
    log_->Add(std::string("params:setPlayoutSignalVolume(") + std::to_string(a0) + ")"); return Result("setPlayoutSignalVolume");
  }
  int setPlayoutUidVolume(unsigned int a0, int a1) override {
    log_->Add(std::string("params:setPlayoutUidVolume(") + std::to_string(static_cast<int>(a0)) + "," + std::to_string(a1) + ")"); return Result("setPlayoutUidVolume");
  }
  int setRecapInterval(int a0) override {
    log_->Add(std::string("params:setRecapInterval(") + std::to_string(a0) + ")"); return Result("setRecapInterval");
  }
  int startRecordingDeviceTest(int a0) override {
    log_->Add(std::string("params:startRecordingDeviceTest(") + std::to_string(a0) + ")"); return Result("startRecordingDeviceTest");
  }
  int startAudioDeviceLoopbackTest(int a0) override {
    log_->Add(std::string("params:startAudioDeviceLoopbackTest(") + std::to_string(a0) + ")"); return Result("startAudioDeviceLoopbackTest");
  }
  int startPlaybackDeviceTest(const char* a0) override {
    log_->Add(std::string("params:startPlaybackDeviceTest(") + std::string(a0 ? a0 : "null") + ")"); return Result("startPlaybackDeviceTest");
  }
  int setMultiFrameInterleave(int a0, int a1) override {
    log_->Add(std::string("params:setMultiFrameInterleave(") + std::to_string(a0) + "," + std::to_string(a1) + ")"); return Result("setMultiFrameInterleave");
  }
  int setSendBitrate(int a0) override {
    log_->Add(std::string("params:setSendBitrate(") + std::to_string(a0) + ")"); return Result("setSendBitrate");
  }
  int setFileAsPlayoutVolume(int a0) override {
    log_->Add(std::string("params:setFileAsPlayoutVolume(") + std::to_string(a0) + ")"); return Result("setFileAsPlayoutVolume");
  }
  int setFileAsPlayoutPublishVolume(int a0) override {
    log_->Add(std::string("params:setFileAsPlayoutPublishVolume(") + std::to_string(a0) + ")"); return Result("setFileAsPlayoutPublishVolume");
  }
  int setCaptureRawAudioInterval(int a0) override {
    log_->Add(std::string("params:setCaptureRawAudioInterval(") + std::to_string(a0) + ")"); return Result("setCaptureRawAudioInterval");
  }
  int setRenderRawAudioInterval(int a0) override {
    log_->Add(std::string("params:setRenderRawAudioInterval(") + std::to_string(a0) + ")"); return Result("setRenderRawAudioInterval");
  }
  int setCodecByName(const char* a0, bool a1) override {
    log_->Add(std::string("params:setCodecByName(") + std::string(a0 ? a0 : "null") + "," + std::string(a1 ? "true" : "false") + ")"); return Result("setCodecByName");
  }
  int startRecording(const char* a0, int a1) override {
    log_->Add(std::string("params:startRecording(") + std::string(a0 ? a0 : "null") + "," + std::to_string(a1) + ")"); return Result("startRecording");
  }
  int setSpeakerphone(bool a0) override {
    log_->Add(std::string("params:setSpeakerphone(") + std::string(a0 ? "true" : "false") + ")"); return Result("setSpeakerphone");
  }
  int startNearendRecording(const char* a0) override {
    log_->Add(std::string("params:startNearendRecording(") + std::string(a0 ? a0 : "null") + ")"); return Result("startNearendRecording");
  }
  int startFarendRecording(const char* a0) override {
    log_->Add(std::string("params:startFarendRecording(") + std::string(a0 ? a0 : "null") + ")"); return Result("startFarendRecording");
  }
  int startDebugRecording(const char* a0) override {
    log_->Add(std::string("params:startDebugRecording(") + std::string(a0 ? a0 : "null") + ")"); return Result("startDebugRecording");
  }
  int startRecordIntro(const char* a0, int a1, int a2) override {
    log_->Add(std::string("params:startRecordIntro(") + std::string(a0 ? a0 : "null") + "," + std::to_string(a1) + "," + std::to_string(a2) + ")"); return Result("startRecordIntro");
  }
  int startPlayoutIntro(const char* a0, int a1) override {
    log_->Add(std::string("params:startPlayoutIntro(") + std::string(a0 ? a0 : "null") + "," + std::to_string(a1) + ")"); return Result("startPlayoutIntro");
  }
  int specifyCodec(const char* a0) override {
    log_->Add(std::string("params:specifyCodec(") + std::string(a0 ? a0 : "null") + ")"); return Result("specifyCodec");
  }
  int setMixingFilePosition(int a0) override {
    log_->Add(std::string("params:setMixingFilePosition(") + std::to_string(a0) + ")"); return Result("setMixingFilePosition");
  }
  int stopAllEffects() override {
    log_->Add(std::string("params:stopAllEffects(") + "" + ")"); return Result("stopAllEffects");
  }
  int pauseAllEffects() override {
    log_->Add(std::string("params:pauseAllEffects(") + "" + ")"); return Result("pauseAllEffects");
  }
  int resumeAllEffects() override {
    log_->Add(std::string("params:resumeAllEffects(") + "" + ")"); return Result("resumeAllEffects");
  }
  int stopEffect(int a0) override {
    log_->Add(std::string("params:stopEffect(") + std::to_string(a0) + ")"); return Result("stopEffect");
  }
  int unloadEffect(int a0) override {
    log_->Add(std::string("params:unloadEffect(") + std::to_string(a0) + ")"); return Result("unloadEffect");
  }
  int pauseEffect(int a0) override {
    log_->Add(std::string("params:pauseEffect(") + std::to_string(a0) + ")"); return Result("pauseEffect");
  }
  int resumeEffect(int a0) override {
    log_->Add(std::string("params:resumeEffect(") + std::to_string(a0) + ")"); return Result("resumeEffect");
  }
  int setEffectsVolume(double a0) override {
    log_->Add(std::string("params:setEffectsVolume(") + Num(a0) + ")"); return Result("setEffectsVolume");
  }
  int adjustEffectVolume(int a0, double a1) override {
    log_->Add(std::string("params:adjustEffectVolume(") + std::to_string(a0) + "," + Num(a1) + ")"); return Result("adjustEffectVolume");
  }
  int playEffect(int a0, const char* a1, int a2, bool a3, double a4, double a5, double a6) override {
    log_->Add(std::string("params:playEffect(") + std::to_string(a0) + "," + std::string(a1 ? a1 : "null") + "," + std::to_string(a2) + "," + std::string(a3 ? "true" : "false") + "," + Num(a4) + "," + Num(a5) + "," + Num(a6) + ")"); return Result("playEffect");
  }
  int preloadEffect(int a0, const char* a1) override {
    log_->Add(std::string("params:preloadEffect(") + std::to_string(a0) + "," + std::string(a1 ? a1 : "null") + ")"); return Result("preloadEffect");
  }
  int placeSoundPosition(unsigned int a0, double a1, double a2) override {
    log_->Add(std::string("params:placeSoundPosition(") + std::to_string(static_cast<int>(a0)) + "," + Num(a1) + "," + Num(a2) + ")"); return Result("placeSoundPosition");
  }
  int setMorphPitchShift(int a0) override {
    log_->Add(std::string("params:setMorphPitchShift(") + std::to_string(a0) + ")"); return Result("setMorphPitchShift");
  }
  int setMorphReverb(int a0, int a1) override {
    log_->Add(std::string("params:setMorphReverb(") + std::to_string(a0) + "," + std::to_string(a1) + ")"); return Result("setMorphReverb");
  }
  int setMorphEqualization(int a0, int a1) override {
    log_->Add(std::string("params:setMorphEqualization(") + std::to_string(a0) + "," + std::to_string(a1) + ")"); return Result("setMorphEqualization");
  }
  int setMorphVoiceChanger(int a0) override {
    log_->Add(std::string("params:setMorphVoiceChanger(") + std::to_string(a0) + ")"); return Result("setMorphVoiceChanger");
  }
  int setMorphReverbPreset(int a0) override {
    log_->Add(std::string("params:setMorphReverbPreset(") + std::to_string(a0) + ")"); return Result("setMorphReverbPreset");
  }
  int setExternalCapturePush(bool a0) override {
    log_->Add(std::string("params:setExternalCapturePush(") + std::string(a0 ? "true" : "false") + ")"); return Result("setExternalCapturePush");
  }
  int setExternalRenderPull(bool a0) override {
    log_->Add(std::string("params:setExternalRenderPull(") + std::string(a0 ? "true" : "false") + ")"); return Result("setExternalRenderPull");
  }
  int setVolumeIndication(int a0, int a1) override {
    log_->Add(std::string("params:setVolumeIndication(") + std::to_string(a0) + "," + std::to_string(a1) + ")"); return Result("setVolumeIndication");
  }
  int startFileAsPlayout(const char* a0, int a1, bool a2, bool a3) override {
    log_->Add(std::string("params:startFileAsPlayout(") + std::string(a0 ? a0 : "null") + "," + std::to_string(a1) + "," + std::string(a2 ? "true" : "false") + "," + std::string(a3 ? "true" : "false") + ")"); return Result("startFileAsPlayout");
  }
  int startFileAsRecord(const char* a0, int a1) override {
    log_->Add(std::string("params:startFileAsRecord(") + std::string(a0 ? a0 : "null") + "," + std::to_string(a1) + ")"); return Result("startFileAsRecord");
  }
  int setCaptureRawAudioFormat(const void* a0) override {
    log_->Add(std::string("params:setCaptureRawAudioFormat(") + std::string(a0 ? "node" : "null") + ")"); return Result("setCaptureRawAudioFormat");
  }
  int setRenderRawAudioFormat(const void* a0) override {
    log_->Add(std::string("params:setRenderRawAudioFormat(") + std::string(a0 ? "node" : "null") + ")"); return Result("setRenderRawAudioFormat");
  }
  int setMixedRawAudioFormat(int a0, int a1) override {
    log_->Add(std::string("params:setMixedRawAudioFormat(") + std::to_string(a0) + "," + std::to_string(a1) + ")"); return Result("setMixedRawAudioFormat");
  }
  int setMinMicrophoneVolume(int a0) override {
    log_->Add(std::string("params:setMinMicrophoneVolume(") + std::to_string(a0) + ")"); return Result("setMinMicrophoneVolume");
  }

  std::map<std::string, int> results;
  int int_value = 0;
  bool bool_value = false;

 private:
  static std::string Num(double v) {
    char buf[32];
    std::snprintf(buf, sizeof(buf), "%g", v);
    return buf;
  }
  int Result(const char* name) const {
    auto it = results.find(name);
    return it == results.end() ? 0 : it->second;
  }
  EngineCallLog* log_;
};

}  // namespace me_test
}  // namespace tavro
