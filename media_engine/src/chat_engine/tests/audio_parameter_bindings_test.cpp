#include <gtest/gtest.h>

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
