#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "chat_engine/audio_parameter_bindings.h"
#include "chat_engine/parameters/media_engine_parameter_collection.h"
#include "media_engine/engine_call_log.h"
#include "media_engine/fake_audio_parameter_target.h"
#include "rtc_sdk/src/base/json_wrapper.h"
#include "rtc_sdk/src/base/config_engine.h"

namespace tavro {
namespace media {
namespace {

class AudioBindingsTest : public ::testing::Test {
 protected:
  AudioBindingsTest()
      : collection_(new MediaEngineParameterCollection(&registry_)), target_(&log_) {}
  ~AudioBindingsTest() override { bindings_.unbind(); }

  void Bind() {
    bindings_.bindAudioParameters(*collection_, target_);
    bound_ = log_.Calls();
    log_.calls.clear();
  }
  int Set(const std::string& json) {
    return registry_.onSetParameters(nullptr, json, false, false, std::string());
  }
  std::vector<std::string> Calls() { return log_.Calls(); }

  base::ConfigEngine registry_;
  std::unique_ptr<MediaEngineParameterCollection> collection_;
  me_test::EngineCallLog log_;
  me_test::FakeAudioParameterTarget target_;
  AudioParameterBindings bindings_;
  std::vector<std::string> bound_;
};

struct SetRow {
  const char* json;
  const char* call;  // null: nothing reaches the wrapper
};

// One set per bound key, after the binding, and the operation it reaches.
const SetRow kSets[] = {
    {R"({"che.audio.recap.start_play": true})", "startRecapPlaying()"},
    {R"({"che.audio.stop_recording": true})", "stopRecording()"},
    {R"({"che.audio.stop_nearend_recording": true})", "stopNearendRecording()"},
    {R"({"che.audio.stop_farend_recording": true})", "stopFarendRecording()"},
    {R"({"che.audio.stop_debug_recording": true})", "stopDebugRecording()"},
    {R"({"che.audio.stop_file_as_playout": true})", "stopFileAsPlayout()"},
    {R"({"che.audio.pause_file_as_playout": false})", "pauseFileAsPlayout(false)"},
    {R"({"che.audio.set_file_as_playout_replace": true})", "setFileAsPlayoutReplace(true)"},
    {R"({"che.audio.stop_record_intro": true})", "stopRecordIntro()"},
    {R"({"che.audio.stop_playout_intro": true})", "stopPlayoutIntro()"},
    {R"({"che.audio.test.stop_playback_device": true})", "stopPlaybackDeviceTest()"},
    {R"({"che.audio.test.stop_recording_device": true})", "stopRecordingDeviceTest()"},
    {R"({"che.audio.test.stop_audioDevice_loopback": true})", "stopAudioDeviceLoopbackTest()"},
    {R"({"che.audio.enable.recording.device": false})", "setRecordingDeviceEnabled(false)"},
    {R"({"che.audio.mute_me": true})", "setMuteStatus(true)"},
    {R"({"che.audio.bssOn": true})", "setBssStatus(true)"},
    {R"({"che.audio.enable.builtin.aec": true})", "enableBuiltInAec(true)"},
    {R"({"che.audio.voice_over_mode": true})", "setVoiceOverMode(true)"},
    {R"({"che.audio.bwe_status": true})", "setBweStatus(true)"},
    {R"({"che.audio.transient_status": true})", "setTransientStatus(true)"},
    {R"({"che.audio.listening_enhancement": true})", "setListeningEnhancement(true)"},
    {R"({"che.audio.loopback.recording": true})", "setLoopbackRecording(true)"},
    {R"({"che.audio.loopback.deviceName": "lb"})", "keepLoopbackDeviceName(lb)"},
    {R"({"che.audio.loopback.captureDeviceName": "cap"})", "keepLoopbackCaptureDeviceName(cap)"},
    {R"({"che.audio.mute_output": true})", "setMuteOutput(true)"},
    {R"({"che.audio.external_device": true})", "setExternalDevice(true)"},
    {R"({"che.audio.headset.monitoring": true})", "storeAppConfigFlag(true)"},
    {R"({"che.audio.headset.monitoring.parameter": 70})", "setHeadsetMonitoringParameter(70)"},
    {R"({"che.audio.set_playback_device": "spk"})", "setPlaybackDevice(spk)"},
    {R"({"che.audio.set_recording_device": "mic"})", "setRecordingDevice(mic)"},
    {R"({"che.audio.set_default_playback_device": "x"})", nullptr},
    {R"({"che.audio.restart": true})", "restartAudio(true)"},
    {R"({"che.disable.audio": true})", "disableAudio(true)"},
    {R"({"che.pause.audio": true})", "pauseAudio(true)"},
    {R"({"che.audio.enable.replaykit": true})", nullptr},
    {R"({"che.audio.server_mode": true})", "switchServerMode(true)"},
    {R"({"che.audio.output.routing": 3})", "setRouting(3)"},
    {R"({"che.audio.input.volume": 40})", "setMicrophoneVolume(40)"},
    {R"({"che.audio.output.volume": 50})", "setSpeakerVolume(50)"},
    {R"({"che.audio.input.mute": true})", "setMicrophoneMute(true)"},
    {R"({"che.audio.output.mute": true})", "setSpeakerMute(true)"},
    {R"({"che.audio.record.signal.volume": 90})", "setRecordSignalVolume(90)"},
    {R"({"che.audio.playout.signal.volume": 80})", "setPlayoutSignalVolume(80)"},
    {R"({"che.audio.playout.uid.volume": {"volume": 30}})", "setPlayoutUidVolume(-1,30)"},
    {R"({"che.audio.playout.uid.volume": {"uid": 12}})", "setPlayoutUidVolume(12,100)"},
    {R"({"che.audio.recap.interval": 5})", "setRecapInterval(5)"},
    {R"({"che.audio.test.start_recording_device": 200})", "startRecordingDeviceTest(200)"},
    {R"({"che.audio.test.start_audioDevice_loopback": 300})", "startAudioDeviceLoopbackTest(300)"},
    {R"({"che.audio.test.start_playback_device": "/t/a.wav"})", "startPlaybackDeviceTest(/t/a.wav)"},
    {R"({"che.audio.frame.number": 3})", "setMultiFrameInterleave(3,-1)"},
    {R"({"che.audio.interleave.number": 2})", "setMultiFrameInterleave(-1,2)"},
    {R"({"che.audio.codec.bitrate": 32000})", "setSendBitrate(32000)"},
    {R"({"che.audio.set_file_as_playout_volume": 60})", "setFileAsPlayoutVolume(60)"},
    {R"({"che.audio.set_file_as_playout_publish_volume": 70})", "setFileAsPlayoutPublishVolume(70)"},
    {R"({"che.audio.set_capture_raw_audio_interval": 100})", "setCaptureRawAudioInterval(100)"},
    {R"({"che.audio.set_render_raw_audio_interval": 200})", "setRenderRawAudioInterval(200)"},
    {R"({"che.audio.codec.name": "OPUS"})", "setCodecByName(OPUS,false)"},
    {R"({"che.audio.start_recording": {"filePath": "/t/r.aac"}})", "startRecording(/t/r.aac,2)"},
    {R"({"che.audio.start_recording": {"filePath": "/t/r.wav", "quality": 1}})",
     "startRecording(/t/r.wav,1)"},
    {R"({"che.audio.start_recording": {"filePath": 5, "quality": "high"}})",
     "startRecording(,2)"},  // mistyped fields take their defaults
    {R"({"che.audio.enable.speakerphone": true})", "setSpeakerphone(true)"},
    {R"({"che.audio.start_nearend_recording": "/t/n"})", "startNearendRecording(/t/n)"},
    {R"({"che.audio.start_farend_recording": "/t/f"})", "startFarendRecording(/t/f)"},
    {R"({"che.audio.start_debug_recording": "/t/d"})", "startDebugRecording(/t/d)"},
    {R"({"che.audio.start_record_intro": "/t/i"})", "startRecordIntro(/t/i,8000,1000)"},
    {R"({"che.audio.start_playout_intro": "/t/p"})", "startPlayoutIntro(/t/p,48000)"},
    {R"({"che.audio.specify.codec": "G722"})", "specifyCodec(G722)"},
    {R"({"che.audio.mixing.file.position": 1500})", "setMixingFilePosition(1500)"},
    {R"({"che.audio.game_stop_all_effects": true})", "stopAllEffects()"},
    {R"({"che.audio.game_pause_all_effects": true})", "pauseAllEffects()"},
    {R"({"che.audio.game_resume_all_effects": true})", "resumeAllEffects()"},
    {R"({"che.audio.game_stop_effect": 4})", "stopEffect(4)"},
    {R"({"che.audio.game_unload_effect": 5})", "unloadEffect(5)"},
    {R"({"che.audio.game_pause_effect": 6})", "pauseEffect(6)"},
    {R"({"che.audio.game_resume_effect": 7})", "resumeEffect(7)"},
    {R"({"che.audio.game_set_effects_volume": 55.5})", "setEffectsVolume(55.5)"},
    {R"({"che.audio.game_adjust_effect_volume": {"soundId": 3, "gain": 40}})",
     "adjustEffectVolume(3,40)"},
    {R"({"che.audio.game_play_effect": {"soundId": 2, "filePath": "/t/e.mp3"}})",
     "playEffect(2,/t/e.mp3,1,false,1,0,0)"},
    {R"({"che.audio.game_play_effect": {"soundId": 2, "filePath": "/t/e.mp3", "loopCount": 0,
        "pitch": 1.5, "pan": -0.5, "gain": 80, "send2far": 1}})",
     "playEffect(2,/t/e.mp3,0,true,1.5,-0.5,80)"},
    {R"({"che.audio.game_preload_effect": {"soundId": 9, "filePath": "/t/p.mp3"}})",
     "preloadEffect(9,/t/p.mp3)"},
    {R"({"che.audio.game_place_sound_position": {"uid": 77, "pan": 0.5, "gain": 90}})",
     "placeSoundPosition(77,0.5,90)"},
    {R"({"che.audio.morph.pitch_shift": 120})", "setMorphPitchShift(120)"},
    {R"({"che.audio.morph.reverb": {"key": 1, "value": 20}})", "setMorphReverb(1,20)"},
    {R"({"che.audio.morph.equalization": {"index": 4, "gain": -3}})", "setMorphEqualization(4,-3)"},
    {R"({"che.audio.morph.voice_changer": 2})", "setMorphVoiceChanger(2)"},
    {R"({"che.audio.morph.reverb_preset": 3})", "setMorphReverbPreset(3)"},
    {R"({"che.audio.external_capture.push": true})", "setExternalCapturePush(true)"},
    {R"({"che.audio.external_render.pull": true})", "setExternalRenderPull(true)"},
    {R"({"che.audio.volume_indication": {"interval": 200}})", "setVolumeIndication(200,-1)"},
    {R"({"che.audio.start_file_as_playout": {"filePath": "/t/m.mp3"}})",
     "startFileAsPlayout(/t/m.mp3,1,true,false)"},
    {R"({"che.audio.start_file_as_playout": {"filePath": "/t/m.mp3", "cycle": 2,
        "loopback": true, "replace": true}})",
     "startFileAsPlayout(/t/m.mp3,2,false,true)"},
    {R"({"che.audio.start_file_as_record": {"file": "/t/in.wav"}})", "startFileAsRecord(/t/in.wav,1)"},
    {R"({"che.audio.set_capture_raw_audio_format": {"sampleRate": 16000}})",
     "setCaptureRawAudioFormat(node)"},
    {R"({"che.audio.set_render_raw_audio_format": {"sampleRate": 16000}})",
     "setRenderRawAudioFormat(node)"},
    {R"({"che.audio.set_mixed_raw_audio_format": {"sampleRate": 32000}})",
     "setMixedRawAudioFormat(32000,-1)"},
    {R"({"che.audio.current.recording.minMicVolume": 10})", "setMinMicrophoneVolume(10)"},
};

TEST_F(AudioBindingsTest, EverySetReachesItsOperationWithItsArguments) {
  Bind();
  EXPECT_EQ(bindings_.connectedCount(), 91);
  for (const SetRow& row : kSets) {
    SCOPED_TRACE(row.json);
    log_.calls.clear();
    Set(row.json);
    const auto calls = Calls();
    if (!row.call) {
      EXPECT_TRUE(calls.empty());
    } else {
      ASSERT_EQ(calls.size(), 1u);
      EXPECT_EQ(calls[0], std::string("params:") + row.call);
    }
  }
}

TEST_F(AudioBindingsTest, TrueOnlyTriggersIgnoreFalse) {
  Bind();
  for (const char* key : {"che.audio.recap.start_play", "che.audio.stop_recording",
                          "che.audio.restart", "che.audio.game_stop_all_effects",
                          "che.audio.test.stop_audioDevice_loopback"}) {
    SCOPED_TRACE(key);
    log_.calls.clear();
    auto* b = collection_->observerBinding<bool>(key);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->setCallback(false), -22);
    Set(std::string("{\"") + key + "\": false}");
    EXPECT_TRUE(Calls().empty());
  }
}

TEST_F(AudioBindingsTest, BindingReplaysStoredAndPendingValuesOfReplayRowsOnly) {
  Set(R"({"che.audio.recap.start_play": true, "che.audio.mute_me": true,
          "che.audio.set_playback_device": "spk", "che.audio.frame.number": 4})");
  Bind();
  auto has = [this](const std::string& c) {
    int n = 0;
    for (const auto& s : bound_) n += s == "params:" + c;
    return n;
  };
  EXPECT_EQ(has("startRecapPlaying()"), 1);
  EXPECT_EQ(has("setMuteStatus(true)"), 1);
  EXPECT_EQ(has("setRecordingDeviceEnabled(true)"), 1);
  EXPECT_EQ(has("disableAudio(false)"), 1);
  EXPECT_EQ(has("setSendBitrate(52000)"), 1);
  EXPECT_EQ(has("setPlaybackDevice(spk)"), 0);
  EXPECT_EQ(has("setMultiFrameInterleave(4,-1)"), 0);
  EXPECT_EQ(has("pauseAudio(false)"), 0);
  // Replays follow the table: the recording device before the mute.
  auto pos = [this](const std::string& c) {
    for (size_t i = 0; i < bound_.size(); ++i)
      if (bound_[i] == "params:" + c) return static_cast<int>(i);
    return -1;
  };
  EXPECT_LT(pos("startRecapPlaying()"), pos("setRecordingDeviceEnabled(true)"));
  EXPECT_LT(pos("setRecordingDeviceEnabled(true)"), pos("setMuteStatus(true)"));
  EXPECT_LT(pos("setMuteStatus(true)"), pos("disableAudio(false)"));
  Set(R"({"che.audio.set_playback_device": "spk2"})");
  EXPECT_EQ(Calls(), std::vector<std::string>{"params:setPlaybackDevice(spk2)"});
}

TEST_F(AudioBindingsTest, ReadsOfTheFourDeviceKeysAskTheGetterFirst) {
  Bind();
  Set(R"({"che.audio.output.volume": 50, "che.audio.input.mute": false})");
  auto read = [this] {
    commons::cjson::JsonWrapper answer;
    registry_.onGetParameters(R"(["che.audio.output.volume", "che.audio.input.mute"])", answer);
    return std::to_string(answer.getIntValue("che.audio.output.volume", -100)) + "," +
           (answer.getBooleanValue("che.audio.input.mute", false) ? "true" : "false");
  };
  target_.int_value = 77;
  target_.bool_value = true;
  EXPECT_EQ(read(), "77,true");
  target_.results["getSpeakerVolume"] = -1;
  target_.results["getMicrophoneMute"] = -1;
  EXPECT_EQ(read(), "50,false");
}

constexpr ParameterKind kO = ParameterKind::kObserved;
constexpr ParameterKind kT = ParameterKind::kTrigger;
constexpr config::AnyValue::Type kBool = config::AnyValue::VALUE_BOOL;
constexpr config::AnyValue::Type kInt = config::AnyValue::VALUE_INT;
constexpr config::AnyValue::Type kDouble = config::AnyValue::VALUE_DOUBLE;
constexpr config::AnyValue::Type kString = config::AnyValue::VALUE_CSTR;
constexpr config::AnyValue::Type kJson = config::AnyValue::VALUE_JSON;

struct BindingRow {
  const char* key;
  ParameterKind kind;
  config::AnyValue::Type type;
  const char* defaultText;  // null: none (triggers, JSON objects)
  bool notifyNow;
  const char* handler;  // null: no operation
  bool trueOnly;
};

// The wrapper's bindings in connection order.
const BindingRow kBindings[] = {
    {"che.audio.recap.start_play", kT, kBool, nullptr, true, "startRecapPlaying", true},
    {"che.audio.stop_recording", kT, kBool, nullptr, true, "stopRecording", true},
    {"che.audio.stop_nearend_recording", kT, kBool, nullptr, true, "stopNearendRecording", true},
    {"che.audio.stop_farend_recording", kT, kBool, nullptr, true, "stopFarendRecording", true},
    {"che.audio.stop_debug_recording", kT, kBool, nullptr, true, "stopDebugRecording", true},
    {"che.audio.stop_file_as_playout", kT, kBool, nullptr, true, "stopFileAsPlayout", true},
    {"che.audio.pause_file_as_playout", kT, kBool, nullptr, true, "pauseFileAsPlayout", false},
    {"che.audio.set_file_as_playout_replace", kT, kBool, nullptr, true, "setFileAsPlayoutReplace", false},
    {"che.audio.stop_record_intro", kT, kBool, nullptr, true, "stopRecordIntro", true},
    {"che.audio.stop_playout_intro", kT, kBool, nullptr, true, "stopPlayoutIntro", true},
    {"che.audio.test.stop_playback_device", kT, kBool, nullptr, true, "stopPlaybackDeviceTest", true},
    {"che.audio.test.stop_recording_device", kT, kBool, nullptr, true, "stopRecordingDeviceTest", true},
    {"che.audio.test.stop_audioDevice_loopback", kT, kBool, nullptr, true, "stopAudioDeviceLoopbackTest", true},
    {"che.audio.enable.recording.device", kO, kBool, "true", true, "setRecordingDeviceEnabled", false},
    {"che.audio.mute_me", kO, kBool, "false", true, "setMuteStatus", false},
    {"che.audio.bssOn", kO, kBool, "false", true, "setBssStatus", false},
    {"che.audio.enable.builtin.aec", kO, kBool, "false", true, "enableBuiltInAec", false},
    {"che.audio.voice_over_mode", kO, kBool, "false", true, "setVoiceOverMode", false},
    {"che.audio.bwe_status", kO, kBool, "false", true, "setBweStatus", false},
    {"che.audio.transient_status", kO, kBool, "false", true, "setTransientStatus", false},
    {"che.audio.listening_enhancement", kT, kBool, nullptr, true, "setListeningEnhancement", false},
    {"che.audio.loopback.recording", kO, kBool, "false", false, "setLoopbackRecording", false},
    {"che.audio.loopback.deviceName", kO, kString, "", false, "keepLoopbackDeviceName", false},
    {"che.audio.loopback.captureDeviceName", kO, kString, "", false, "keepLoopbackCaptureDeviceName", false},
    {"che.audio.mute_output", kO, kBool, "false", true, "setMuteOutput", false},
    {"che.audio.external_device", kO, kBool, "false", true, "setExternalDevice", false},
    {"che.audio.headset.monitoring", kO, kBool, "false", true, "storeAppConfigFlag", false},
    {"che.audio.headset.monitoring.parameter", kO, kInt, "100", true, "setHeadsetMonitoringParameter", false},
    {"che.audio.set_playback_device", kO, kString, "", false, "setPlaybackDevice", false},
    {"che.audio.set_recording_device", kO, kString, "", false, "setRecordingDevice", false},
    {"che.audio.set_default_playback_device", kO, kString, "", false, nullptr, false},
    {"che.audio.restart", kT, kBool, nullptr, true, "restartAudio", true},
    {"che.disable.audio", kO, kBool, "false", true, "disableAudio", false},
    {"che.pause.audio", kO, kBool, "false", false, "pauseAudio", false},
    {"che.audio.enable.replaykit", kO, kBool, "false", false, nullptr, false},
    {"che.audio.server_mode", kO, kBool, "false", false, "switchServerMode", false},
    {"che.audio.output.routing", kO, kInt, "-1", false, "setRouting", false},
    {"che.audio.input.volume", kO, kInt, "-1", true, "setMicrophoneVolume", false},
    {"che.audio.output.volume", kO, kInt, "-1", true, "setSpeakerVolume", false},
    {"che.audio.input.mute", kO, kBool, "false", false, "setMicrophoneMute", false},
    {"che.audio.output.mute", kO, kBool, "false", false, "setSpeakerMute", false},
    {"che.audio.record.signal.volume", kO, kInt, "-1", true, "setRecordSignalVolume", false},
    {"che.audio.playout.signal.volume", kO, kInt, "-1", true, "setPlayoutSignalVolume", false},
    {"che.audio.playout.uid.volume", kT, kJson, nullptr, true, "setPlayoutUidVolume", false},
    {"che.audio.recap.interval", kO, kInt, "-1", true, "setRecapInterval", false},
    {"che.audio.test.start_recording_device", kT, kInt, nullptr, true, "startRecordingDeviceTest", false},
    {"che.audio.test.start_audioDevice_loopback", kT, kInt, nullptr, true, "startAudioDeviceLoopbackTest", false},
    {"che.audio.test.start_playback_device", kT, kString, nullptr, true, "startPlaybackDeviceTest", false},
    {"che.audio.frame.number", kO, kInt, "-1", false, "setMultiFrameInterleave", false},
    {"che.audio.interleave.number", kO, kInt, "-1", false, "setMultiFrameInterleave", false},
    {"che.audio.codec.bitrate", kO, kInt, "52000", true, "setSendBitrate", false},
    {"che.audio.set_file_as_playout_volume", kO, kInt, "100", false, "setFileAsPlayoutVolume", false},
    {"che.audio.set_file_as_playout_publish_volume", kO, kInt, "100", false, "setFileAsPlayoutPublishVolume", false},
    {"che.audio.set_capture_raw_audio_interval", kO, kInt, "-1", false, "setCaptureRawAudioInterval", false},
    {"che.audio.set_render_raw_audio_interval", kO, kInt, "-1", false, "setRenderRawAudioInterval", false},
    // The collection starts the codec name at the default codec's.
    {"che.audio.codec.name", kO, kString, "ZIRA", false, "setCodecByName", false},
    {"che.audio.start_recording", kT, kJson, nullptr, true, "startRecording", false},
    {"che.audio.enable.speakerphone", kT, kBool, nullptr, false, "setSpeakerphone", false},
    {"che.audio.start_nearend_recording", kT, kString, nullptr, true, "startNearendRecording", false},
    {"che.audio.start_farend_recording", kT, kString, nullptr, true, "startFarendRecording", false},
    {"che.audio.start_debug_recording", kT, kString, nullptr, true, "startDebugRecording", false},
    {"che.audio.start_record_intro", kT, kString, nullptr, true, "startRecordIntro", false},
    {"che.audio.start_playout_intro", kT, kString, nullptr, true, "startPlayoutIntro", false},
    {"che.audio.specify.codec", kT, kString, nullptr, true, "specifyCodec", false},
    {"che.audio.mixing.file.position", kT, kInt, nullptr, true, "setMixingFilePosition", false},
    {"che.audio.game_stop_all_effects", kT, kBool, nullptr, true, "stopAllEffects", true},
    {"che.audio.game_pause_all_effects", kT, kBool, nullptr, true, "pauseAllEffects", true},
    {"che.audio.game_resume_all_effects", kT, kBool, nullptr, true, "resumeAllEffects", true},
    {"che.audio.game_stop_effect", kT, kInt, nullptr, true, "stopEffect", false},
    {"che.audio.game_unload_effect", kT, kInt, nullptr, true, "unloadEffect", false},
    {"che.audio.game_pause_effect", kT, kInt, nullptr, true, "pauseEffect", false},
    {"che.audio.game_resume_effect", kT, kInt, nullptr, true, "resumeEffect", false},
    {"che.audio.game_set_effects_volume", kT, kDouble, nullptr, true, "setEffectsVolume", false},
    {"che.audio.game_adjust_effect_volume", kT, kJson, nullptr, true, "adjustEffectVolume", false},
    {"che.audio.game_play_effect", kT, kJson, nullptr, true, "playEffect", false},
    {"che.audio.game_preload_effect", kT, kJson, nullptr, true, "preloadEffect", false},
    {"che.audio.game_place_sound_position", kT, kJson, nullptr, true, "placeSoundPosition", false},
    {"che.audio.morph.pitch_shift", kT, kInt, nullptr, true, "setMorphPitchShift", false},
    {"che.audio.morph.reverb", kT, kJson, nullptr, true, "setMorphReverb", false},
    {"che.audio.morph.equalization", kT, kJson, nullptr, true, "setMorphEqualization", false},
    {"che.audio.morph.voice_changer", kT, kInt, nullptr, true, "setMorphVoiceChanger", false},
    {"che.audio.morph.reverb_preset", kT, kInt, nullptr, true, "setMorphReverbPreset", false},
    {"che.audio.external_capture.push", kO, kBool, "false", true, "setExternalCapturePush", false},
    {"che.audio.external_render.pull", kO, kBool, "false", true, "setExternalRenderPull", false},
    {"che.audio.volume_indication", kO, kJson, nullptr, true, "setVolumeIndication", false},
    {"che.audio.start_file_as_playout", kT, kJson, nullptr, true, "startFileAsPlayout", false},
    {"che.audio.start_file_as_record", kT, kJson, nullptr, true, "startFileAsRecord", false},
    {"che.audio.set_capture_raw_audio_format", kT, kJson, nullptr, true, "setCaptureRawAudioFormat", false},
    {"che.audio.set_render_raw_audio_format", kT, kJson, nullptr, true, "setRenderRawAudioFormat", false},
    {"che.audio.set_mixed_raw_audio_format", kT, kJson, nullptr, true, "setMixedRawAudioFormat", false},
    {"che.audio.current.recording.minMicVolume", kO, kInt, "-1", true, "setMinMicrophoneVolume", false},
};

std::string HandlerName(const std::string& call) {
  const size_t start = call.find(':') + 1;
  return call.substr(start, call.find('(') - start);
}

// A value other than the default, as a JSON member value.
std::string SampleValue(const BindingRow& row) {
  switch (row.type) {
    case config::AnyValue::VALUE_BOOL:
      return row.defaultText && std::string(row.defaultText) == "true" ? "false" : "true";
    case config::AnyValue::VALUE_INT:
      return "7";
    case config::AnyValue::VALUE_DOUBLE:
      return "5.5";
    case config::AnyValue::VALUE_CSTR:
      return "\"s\"";
    default:
      return "{\"k\": 1}";
  }
}

TEST_F(AudioBindingsTest, TheCollectionCreatesEveryBoundKeyWithItsKindTypeAndDefault) {
  const auto& definitions = mediaEngineParameterDefinitions();
  for (const BindingRow& row : kBindings) {
    SCOPED_TRACE(row.key);
    auto it = std::find_if(definitions.begin(), definitions.end(),
                           [&](const ParameterDefinition& d) { return row.key == std::string(d.key); });
    ASSERT_NE(it, definitions.end());
    EXPECT_EQ(it->kind, row.kind);
    EXPECT_EQ(it->type, row.type);
    EXPECT_EQ(it->binder, ParameterBinder::kAudioEngineWrapper);
    if (row.defaultText) {
      ASSERT_NE(it->defaultText, nullptr);
      EXPECT_EQ(std::string(it->defaultText), row.defaultText);
    } else {
      EXPECT_EQ(it->defaultText, nullptr);
    }
    EXPECT_NE(collection_->parameter(row.key), nullptr);
  }
}

TEST_F(AudioBindingsTest, BindingReplaysInTableOrderWhatEachRowsFlagsAllow) {
  // Nothing set before: only observer rows marked to replay run, with their
  // defaults; no trigger has a pending value.
  Bind();
  std::vector<std::string> expected;
  for (const BindingRow& row : kBindings)
    if (row.notifyNow && row.handler && row.kind == kO) expected.push_back(row.handler);
  std::vector<std::string> got;
  for (const auto& c : bound_) got.push_back(HandlerName(c));
  EXPECT_EQ(got, expected);
  bindings_.unbind();

  // Every key set before a fresh binding: every replay row runs, in order.
  base::ConfigEngine registry;
  collection_.reset(new MediaEngineParameterCollection(&registry));
  for (const BindingRow& row : kBindings)
    ASSERT_EQ(0, registry.onSetParameters(
                     nullptr, std::string("{\"") + row.key + "\": " + SampleValue(row) + "}",
                     false, false, std::string()));
  EXPECT_TRUE(Calls().empty());
  Bind();
  expected.clear();
  for (const BindingRow& row : kBindings)
    if (row.notifyNow && row.handler) expected.push_back(row.handler);
  got.clear();
  for (const auto& c : bound_) got.push_back(HandlerName(c));
  EXPECT_EQ(got, expected);
  bindings_.unbind();
  collection_.reset();  // before its registry goes
}

TEST_F(AudioBindingsTest, FalseReachesOnlyTheBoolTriggersThatAreNotTrueOnly) {
  Bind();
  for (const BindingRow& row : kBindings) {
    if (row.kind != kT || row.type != kBool) continue;
    SCOPED_TRACE(row.key);
    log_.calls.clear();
    Set(std::string("{\"") + row.key + "\": false}");
    if (row.trueOnly) {
      EXPECT_TRUE(Calls().empty());
      auto* b = collection_->observerBinding<bool>(row.key);
      ASSERT_NE(b, nullptr);
      EXPECT_EQ(b->setCallback(false), -22);
      EXPECT_TRUE(Calls().empty());
    } else {
      ASSERT_EQ(Calls().size(), 1u);
      EXPECT_EQ(HandlerName(Calls()[0]), row.handler);
    }
  }
}

TEST_F(AudioBindingsTest, UnbindDetachesEveryKey) {
  Bind();
  bindings_.unbind();
  EXPECT_EQ(bindings_.connectedCount(), 0);
  Set(R"({"che.audio.mute_me": true, "che.audio.frame.number": 2})");
  EXPECT_TRUE(Calls().empty());
}

}  // namespace
}  // namespace media
}  // namespace tavro
