// The audio engine wrapper over the kit's fake audio engine: engine creation
// and its interfaces, the call start on the task worker, disabling, packets
// in both directions.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "chat_engine/audio_engine_wrapper.h"
#include "chat_engine/engine_seams.h"
#include "chat_engine/parameters/media_engine_parameter_collection.h"
#include "media_engine/engine_call_log.h"
#include "media_engine/fake_audio_engine.h"
#include "media_engine/fake_engine_listeners.h"
#include "media_engine/recording_file_object.h"
#include "media_engine_api.h"
#include "rtc_sdk/src/base/config_engine.h"

namespace tavro {
namespace media {
namespace {

using me_test::FakeAudioEngine;

// A one-shot creator handing out a prepared engine.
FakeAudioEngine* g_next = nullptr;
me_test::EngineCallLog* g_next_log = nullptr;
TavroRTC::AudioEngine* CreateNext(MediaEngineContext*) {
  g_next_log->Add("che:Create");
  FakeAudioEngine* e = g_next;
  g_next = nullptr;
  return e;
}

class AudioEngineWrapperTest : public ::testing::Test {
 protected:
  AudioEngineWrapperTest()
      : collection_(&registry_), observer_(&log_), transport_(&log_) {
    installMediaEngineParameterCollection();
    context_.parameters = &collection_;
    context_.owner = nullptr;
    FakeAudioEngine::InstallCreator(&log_, &engine_);
    std::memset(getChatEngineEventData(), 0, sizeof(ChatEngineEventData));
    wrapper_.reset(new AudioEngineWrapper(&context_, &observer_, 400));
  }
  ~AudioEngineWrapperTest() override {
    wrapper_.reset();
    FakeAudioEngine::InstallCreator(nullptr, nullptr);
    ::RegisterICMFileObserver(nullptr);
  }
  int Set(const std::string& json) {
    return registry_.onSetParameters(nullptr, json, false, false, std::string());
  }
  // The calls of the log that are in `wanted`, in their order.
  std::vector<std::string> Only(const std::vector<std::string>& wanted) {
    std::vector<std::string> out;
    for (const auto& c : log_.Calls())
      if (std::find(wanted.begin(), wanted.end(), c) != wanted.end()) out.push_back(c);
    return out;
  }
  void Started() {
    ASSERT_EQ(0, wrapper_->Init());
    ASSERT_EQ(0, wrapper_->startCall());
    ASSERT_EQ(1, wrapper_->isCalling());
  }
  int Flags() { return getChatEngineEventData()->words[AudioEngineWrapper::kFlagsWord]; }

  base::ConfigEngine registry_;
  MediaEngineParameterCollection collection_;
  MediaEngineContext context_;
  me_test::EngineCallLog log_;
  me_test::FakeChatEngineObserver observer_;
  me_test::RecordingAudioTransport transport_;
  FakeAudioEngine* engine_ = nullptr;
  std::unique_ptr<AudioEngineWrapper> wrapper_;
};

TEST_F(AudioEngineWrapperTest, InitCreatesTheEngineRegistersAndInitialisesItOnce) {
  ASSERT_EQ(0, wrapper_->Init());
  ASSERT_NE(nullptr, engine_);
  EXPECT_EQ(7, engine_->references());
  EXPECT_EQ((std::vector<std::string>{"che:Create", "che:registerJitterStatisticsCallBack",
                                      "che:RegisterAudioEngineObserver", "che:Init"}),
            Only({"che:Create", "che:registerJitterStatisticsCallBack",
                  "che:RegisterAudioEngineObserver", "che:Init", "che:Init(dual)"}));
  EXPECT_EQ(static_cast<TavroRTC::AudioEngineObserver*>(wrapper_.get()), engine_->observer());
  const size_t calls = log_.Calls().size();
  EXPECT_EQ(0, wrapper_->Init());
  EXPECT_EQ(calls, log_.Calls().size());

  EXPECT_EQ(0, wrapper_->Terminate());
  EXPECT_EQ(nullptr, engine_);  // deleted
  EXPECT_EQ(1, log_.Count("che:Terminate"));
  EXPECT_EQ(7, log_.Count("che:Release"));
}

TEST_F(AudioEngineWrapperTest, AMissingInterfaceReleasesTheOthersAndDeletesTheEngine) {
  for (int missing = 0; missing < 7; ++missing) {
    SCOPED_TRACE(missing);
    log_.calls.clear();
    g_next_log = &log_;
    g_next = new FakeAudioEngine(&log_);
    g_next->missing_interface = missing;
    TavroRTC::AudioEngine::SetCreator(&CreateNext);
    AudioEngineWrapper wrapper(&context_, &observer_, 400);
    EXPECT_EQ(-1, wrapper.Init());
    EXPECT_EQ(nullptr, wrapper.engine());
    // Every interface obtained before the missing one is given back, then
    // the engine goes.
    std::vector<std::string> expected(static_cast<size_t>(missing), "che:Release");
    expected.push_back("che:Delete");
    EXPECT_EQ(expected, Only({"che:Release", "che:Delete", "che:Init"}));
  }
  FakeAudioEngine::InstallCreator(&log_, &engine_);
}

TEST_F(AudioEngineWrapperTest, TheSendBitrateStartsFromItsKey) {
  EXPECT_EQ(52000, wrapper_->sendBitrateBps());
  AudioEngineWrapper unconfigured(nullptr, &observer_, 400);
  EXPECT_EQ(0, unconfigured.sendBitrateBps());
}

TEST_F(AudioEngineWrapperTest, InitAppliesTheEngineModeOfTheCollection) {
  struct Row {
    int engineMode;
    bool liveBroadcast;
    bool audience;
    int applied;
  };
  const Row rows[] = {{1, true, true, 2}, {1, false, true, 3}, {1, false, false, 1},
                      {2, false, false, 4}, {0, true, true, 0}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.engineMode * 100 + row.liveBroadcast * 10 + row.audience);
    collection_.engineMode = row.engineMode;
    collection_.liveNotCommunication = row.liveBroadcast;
    ASSERT_EQ(0, Set(row.audience ? R"({"che.audio.audienceMode": true})"
                                  : R"({"che.audio.audienceMode": false})"));
    AudioEngineWrapper wrapper(&context_, &observer_, 400);
    ASSERT_EQ(0, wrapper.Init());
    EXPECT_EQ(row.applied, wrapper.appliedEngineMode());
  }
}

TEST_F(AudioEngineWrapperTest, CallStartRunsItsStepsInOrderOnTheWorker) {
  ASSERT_EQ(0, wrapper_->Init());
  log_.calls.clear();
  int result = -2;
  std::thread caller([&] { result = wrapper_->startCall(); });
  caller.join();
  EXPECT_EQ(0, result);
  EXPECT_EQ(1, wrapper_->isCalling());
  EXPECT_EQ((std::vector<std::string>{"che:SetSendCodec(L16)", "che:SetREDStatus",
                                      "che:RegisterChETransport", "che:StartReceive",
                                      "che:PresetAPMWorkingSampleRate", "che:StartPlayout",
                                      "che:StartSend", "observer:OnChatEngineEvent(14)",
                                      "che:StartAudioFileRecord"}),
            Only({"che:SetSendCodec(L16)", "che:SetREDStatus", "che:RegisterChETransport",
                  "che:StartReceive", "che:PresetAPMWorkingSampleRate", "che:StartPlayout",
                  "che:StartSend", "observer:OnChatEngineEvent(14)",
                  "che:StartAudioFileRecord"}));
  // The processing works at the send codec's rate.
  EXPECT_EQ(std::to_string(FakeAudioEngine::kCodecs[wrapper_->codecIndex()].plfreq),
            engine_->Args("PresetAPMWorkingSampleRate"));
  EXPECT_EQ("false", engine_->Args("SetREDStatus"));
  // A second start is refused on the worker; the caller still gets 0.
  EXPECT_EQ(0, wrapper_->startCall());
  EXPECT_EQ(1, log_.Count("che:StartReceive"));

  log_.calls.clear();
  EXPECT_EQ(0, wrapper_->stopCall());
  EXPECT_EQ(0, wrapper_->isCalling());
  EXPECT_EQ((std::vector<std::string>{"che:StopAudioFileRecord", "che:StopSend",
                                      "observer:OnChatEngineEvent(15)", "che:StopReceive",
                                      "che:StopPlayout", "che:DeRegisterChETransport"}),
            Only({"che:StopAudioFileRecord", "che:StopSend", "observer:OnChatEngineEvent(15)",
                  "che:StopReceive", "che:StopPlayout", "che:DeRegisterChETransport"}));
  EXPECT_EQ(-1, wrapper_->stopCall());
}

TEST_F(AudioEngineWrapperTest, StartAndStopWithoutAnEngineAreRefused) {
  EXPECT_EQ(0, wrapper_->startCall());  // queued; the start itself refuses
  EXPECT_EQ(0, wrapper_->isCalling());
  EXPECT_EQ(-1, wrapper_->stopCall());
  EXPECT_EQ(-1, wrapper_->receiveAudioPacket(3u, reinterpret_cast<const unsigned char*>("abc"),
                                             static_cast<unsigned short>(3), 108, 0u,
                                             static_cast<unsigned short>(0)));
}

TEST_F(AudioEngineWrapperTest, ManuallyDisabledAudioHoldsTheStartUntilEnabled) {
  ASSERT_EQ(0, wrapper_->Init());
  ASSERT_EQ(0, Set(R"({"che.disable.audio": true})"));
  EXPECT_EQ(0, wrapper_->startCall());
  EXPECT_EQ(0, wrapper_->isCalling());
  EXPECT_TRUE(wrapper_->callRequested());
  EXPECT_FALSE(wrapper_->callStarted());
  EXPECT_EQ(AudioEngineWrapper::kManuallyDisabled, Flags() & AudioEngineWrapper::kManuallyDisabled);
  EXPECT_EQ(0, log_.Count("che:StartReceive"));

  ASSERT_EQ(0, Set(R"({"che.disable.audio": false})"));
  EXPECT_EQ(1, wrapper_->isCalling());
  EXPECT_EQ(0, Flags() & AudioEngineWrapper::kManuallyDisabled);

  // Disabling a running call stops it.
  ASSERT_EQ(0, Set(R"({"che.disable.audio": true})"));
  EXPECT_EQ(0, wrapper_->isCalling());
  EXPECT_EQ(1, log_.Count("che:FlushFrameQueues"));
}

TEST_F(AudioEngineWrapperTest, PausedAudioStopsTheCallAndResumesIt) {
  Started();
  ASSERT_EQ(0, Set(R"({"che.pause.audio": true})"));
  EXPECT_EQ(0, wrapper_->isCalling());
  EXPECT_TRUE(wrapper_->paused());
  ASSERT_EQ(0, Set(R"({"che.pause.audio": false})"));
  EXPECT_EQ(1, wrapper_->isCalling());
  EXPECT_FALSE(wrapper_->paused());
}

TEST_F(AudioEngineWrapperTest, RestartStopsReinitialisesAndStartsTheCallAgain) {
  ASSERT_EQ(0, wrapper_->Init());
  EXPECT_EQ(0, wrapper_->restartAudio(true));  // no call: nothing to restart
  EXPECT_EQ(0, wrapper_->isCalling());
  EXPECT_EQ(0, log_.Count("che:Terminate"));
  Started();
  log_.calls.clear();
  EXPECT_EQ(0, Set(R"({"che.audio.restart": true})"));
  EXPECT_EQ(1, wrapper_->isCalling());
  EXPECT_EQ((std::vector<std::string>{"che:StopReceive", "che:Terminate", "che:Init",
                                      "che:StartReceive"}),
            Only({"che:StopReceive", "che:Terminate", "che:Init", "che:StartReceive"}));
  // A restart keeps the local recording running across the stop.
  EXPECT_EQ(0, log_.Count("che:StopAudioFileRecord"));
}

TEST_F(AudioEngineWrapperTest, SentPacketsGetTheirDtxFlagOrAreDroppedWhenMuted) {
  const unsigned char data[4] = {1, 2, 3, 4};
  EXPECT_EQ(-1, wrapper_->SendPacket(data, 4, 120, 1, 160));  // no transport
  ASSERT_EQ(0, wrapper_->Init());
  wrapper_->registerAudioTransport(&transport_);
  struct Row {
    int dtx;
    uint16_t frameType;
    const char* sent;
  };
  const Row rows[] = {
      {2, 0, "transport:sendAudioFrame(null,0,120,0,160)"},
      {2, 2, "transport:sendAudioFrame(data,4,120,0,160)"},
      {2, 5, "transport:sendAudioFrame(data,4,120,5,160)"},
      {0, 0, "transport:sendAudioFrame(data,4,120,1,160)"},
      {0, 2, "transport:sendAudioFrame(data,4,120,1,160)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.sent);
    wrapper_->setDtxMode(row.dtx);
    log_.calls.clear();
    EXPECT_EQ(0, wrapper_->SendPacket(data, 4, 120, row.frameType, 160));
    EXPECT_EQ(1, log_.Count(row.sent));
  }
  const int sent = wrapper_->sentPackets();
  ASSERT_EQ(0, Set(R"({"che.audio.mute_me": true})"));
  log_.calls.clear();
  EXPECT_EQ(0, wrapper_->SendPacket(data, 4, 120, 1, 160));
  EXPECT_EQ(sent + 1, wrapper_->sentPackets());
  EXPECT_EQ(sent, getChatEngineEventData()->words[30]);
  EXPECT_TRUE(Only({"transport:sendAudioFrame(data,4,120,1,160)"}).empty());
}

TEST_F(AudioEngineWrapperTest, ReceivedPacketsReachTheEngineOrTheRawStreamObserver) {
  ASSERT_EQ(0, wrapper_->Init());
  const unsigned char data[5] = {0, 40, 0x10, 7, 7};
  EXPECT_EQ(0, wrapper_->receiveAudioPacket(3u, data, static_cast<unsigned short>(5), 108, 160u,
                                            static_cast<unsigned short>(1)));
  ASSERT_EQ(1u, engine_->ReceivedPackets().size());
  EXPECT_EQ(3u, engine_->ReceivedPackets()[0].uid);
  EXPECT_EQ(1, wrapper_->receivedPackets());
  // The wide entry narrows length and sequence to 16 bits.
  EXPECT_EQ(0, wrapper_->receiveAudioPacket(3u, data, 5 + 65536, 108, 320u, 2 + 65536));
  ASSERT_EQ(2u, engine_->ReceivedPackets().size());
  EXPECT_EQ(2, engine_->ReceivedPackets()[1].sequence);

  me_test::RecordingFileObserver files;
  ::RegisterICMFileObserver(&files);
  ASSERT_EQ(0, Set(R"({"che.audio.use_raw_stream": true})"));
  EXPECT_EQ(0, wrapper_->receiveAudioPacket(7u, data, static_cast<unsigned short>(5), 108, 480u,
                                            static_cast<unsigned short>(3)));
  EXPECT_EQ(1, files.rawPackets(7));
  EXPECT_EQ(2u, engine_->ReceivedPackets().size());
  EXPECT_EQ(2, wrapper_->receivedPackets());
}

TEST_F(AudioEngineWrapperTest, DeviceTestsAndSpeakerphoneFollowTheCallState) {
  ASSERT_EQ(0, wrapper_->Init());
  IAudioParameterTarget& target = wrapper_->parameterTarget();
  EXPECT_EQ(-1, target.setSpeakerphone(true));  // no call
  Started();
  EXPECT_EQ(-1, target.startRecordingDeviceTest(100));
  EXPECT_EQ(-1, target.startPlaybackDeviceTest("/tmp/x.wav"));
  EXPECT_EQ(0, target.startAudioDeviceLoopbackTest(100));  // in a call: 0
  EXPECT_EQ(-22, target.startFileAsPlayout("", 1, true, false));
  EXPECT_EQ(0, target.startFileAsPlayout("/tmp/a.mp3", 0, true, false));
  EXPECT_EQ(0, target.setVolumeIndication(200, 11));  // smooth out of range: nothing
  EXPECT_EQ(-22, wrapper_->restartAudio(false));
}

TEST_F(AudioEngineWrapperTest, RecordingStartsReachTheEngine) {
  IAudioParameterTarget& target = wrapper_->parameterTarget();
  EXPECT_EQ(-1, target.startRecording("/tmp/call.wav", 1));  // no engine yet
  ASSERT_EQ(0, wrapper_->Init());
  EXPECT_EQ(0, target.startRecording("/tmp/call.wav", 1));
  EXPECT_EQ(0, target.startNearendRecording("/tmp/near.wav"));
  EXPECT_EQ(0, target.startFarendRecording("/tmp/far.wav"));
  EXPECT_EQ((std::vector<std::string>{"che:StartAudioFileRecording", "che:StartNearendRecording",
                                      "che:StartFarendRecording"}),
            Only({"che:StartAudioFileRecording", "che:StartNearendRecording",
                  "che:StartFarendRecording"}));
}

struct KeyRow {
  const char* json;
  const char* op;    // the engine operation the set reaches
  const char* args;  // its arguments; null: the operation is not called
};

// One set per bound key whose handler calls the engine, outside a call, and
// the engine operation it reaches. The rows of the codec, settings and
// routing handlers, and of those that keep a state of their own, are below
// and in the codec settings tests.
const KeyRow kKeyRows[] = {
    {R"({"che.audio.recap.start_play": true})", "StartRecapPlaying", ""},
    {R"({"che.audio.stop_recording": true})", "StopAudioFileRecording", ""},
    {R"({"che.audio.stop_nearend_recording": true})", "StopNearendRecording", ""},
    {R"({"che.audio.stop_farend_recording": true})", "StopFarendRecording", ""},
    {R"({"che.audio.stop_debug_recording": true})", "StopDebugWriter", ""},
    {R"({"che.audio.stop_file_as_playout": true})", "ClearFarendAudioFileQueue", ""},
    {R"({"che.audio.pause_file_as_playout": false})", "PauseRenderFarendAudioFile", "false"},
    {R"({"che.audio.set_file_as_playout_replace": true})", "SetRenderFarendAudioFileReplace", "true"},
    {R"({"che.audio.stop_record_intro": true})", "StopTestRecording", ""},
    {R"({"che.audio.stop_playout_intro": true})", "StopTestPlayout", "true"},
    {R"({"che.audio.test.stop_playback_device": true})", "StopTestPlayout", "false"},
    {R"({"che.audio.test.stop_recording_device": true})", "StopTestSend", ""},
    {R"({"che.audio.enable.recording.device": false})", "StopSend", ""},
    {R"({"che.audio.mute_me": true})", "SetMuteStatus", "true"},
    {R"({"che.audio.mute_me": false})", "EnableExceptionDetection", "1"},
    {R"({"che.audio.enable.builtin.aec": true})", "EnableExceptionDetection", nullptr},
    {R"({"che.audio.voice_over_mode": true})", "SetNearendPitchSmootherStatus", "true"},
    {R"({"che.audio.bwe_status": true})", "SetBweEnable", "true"},
    {R"({"che.audio.transient_status": true})", "SetNearendTransSuppStatus", "true"},
    {R"({"che.audio.listening_enhancement": true})", "SetDownlinkCompressionStatus", "true"},
    {R"({"che.audio.mute_output": true})", "SetMuteOutput", "true"},
    {R"({"che.audio.external_device": true})", "EnableExternalDevice", "true"},
    {R"({"che.audio.set_playback_device": "-1"})", "SetPlayoutDevice", "-1,false"},
    {R"({"che.audio.set_recording_device": "-1"})", "SetRecordingDevice", "-1,2,false,false"},
    {R"({"che.audio.input.volume": 40})", "SetMicrophoneVolume", "40"},
    {R"({"che.audio.output.volume": 50})", "SetSpeakerVolume", "50"},
    {R"({"che.audio.input.mute": true})", "SetMicrophoneMute", "true"},
    {R"({"che.audio.output.mute": true})", "SetSpeakerMute", "true"},
    {R"({"che.audio.record.signal.volume": 90})", "SetRecordSignalMultiplier", "90"},
    {R"({"che.audio.playout.signal.volume": 80})", "SetPlayoutSignalVolume", "80"},
    {R"({"che.audio.playout.signal.volume": -3})", "SetPlayoutSignalVolume", nullptr},
    {R"({"che.audio.playout.uid.volume": {"volume": 30}})", "SetUserPlayoutVolume",
     "4294967295,30"},
    {R"({"che.audio.playout.uid.volume": {"uid": 12}})", "SetUserPlayoutVolume", "12,100"},
    {R"({"che.audio.recap.interval": 5})", "SetRecapFunctionEnable", "true"},
    {R"({"che.audio.test.start_recording_device": 200})", "StartTestSend", "200"},
    {R"({"che.audio.test.start_playback_device": "/t/a.wav"})", "StartTestPlayout", "/t/a.wav,-1"},
    {R"({"che.audio.set_file_as_playout_volume": 60})", "SetRenderFarendAudioFileVolume", "60"},
    {R"({"che.audio.set_file_as_playout_publish_volume": 150})",
     "SetRenderFarendAudioFilePublishVolume", "150"},
    {R"({"che.audio.set_capture_raw_audio_interval": 100})", "SetCaptureRawAudioInterval", "100"},
    {R"({"che.audio.set_render_raw_audio_interval": 200})", "SetRenderRawAudioInterval", "200"},
    {R"({"che.audio.start_recording": {"filePath": "/t/r.wav"}})", "StartAudioFileRecording",
     "/t/r.wav,2"},
    {R"({"che.audio.start_nearend_recording": "/t/n"})", "StartNearendRecording", "/t/n"},
    {R"({"che.audio.start_farend_recording": "/t/f"})", "StartFarendRecording", "/t/f"},
    {R"({"che.audio.start_debug_recording": "/t/d"})", "StartDebugRecording", "/t/d"},
    {R"({"che.audio.start_record_intro": "/t/i"})", "StartTestRecording", "/t/i,8000,1000"},
    {R"({"che.audio.start_playout_intro": "/t/p"})", "StartTestPlayout", "/t/p,48000"},
    {R"({"che.audio.mixing.file.position": 1500})", "SetRenderFarendAudioFilePosition", "1500"},
    {R"({"che.audio.game_stop_all_effects": true})", "StopAllEffects", ""},
    {R"({"che.audio.game_pause_all_effects": true})", "PauseAllEffects", ""},
    {R"({"che.audio.game_resume_all_effects": true})", "ResumeAllEffects", ""},
    {R"({"che.audio.game_stop_effect": 4})", "StopEffect", "4"},
    {R"({"che.audio.game_unload_effect": 5})", "StopEffect", "5"},
    {R"({"che.audio.game_pause_effect": 6})", "PauseEffect", "6"},
    {R"({"che.audio.game_resume_effect": 7})", "ResumeEffect", "7"},
    {R"({"che.audio.game_set_effects_volume": 55.5})", "SetEffectsVolume", "0.555"},
    {R"({"che.audio.game_adjust_effect_volume": {"soundId": 3, "gain": 40}})", "SetVolumeOfEffect",
     "3,0.4"},
    {R"({"che.audio.game_play_effect": {"soundId": 2, "filePath": "/t/e.mp3", "loopCount": 0}})",
     "PlayEffect", "2,/t/e.mp3,1,false,1,0,0"},
    {R"({"che.audio.game_play_effect": {"soundId": 2, "filePath": "/t/e.mp3", "loopCount": -1,
        "pitch": 1.5, "pan": -0.5, "gain": 80, "send2far": 1}})",
     "PlayEffect", "2,/t/e.mp3,-1,true,1.5,-0.5,0.8"},
    {R"({"che.audio.game_play_effect": {"soundId": 2}})", "PlayEffect", nullptr},
    {R"({"che.audio.game_preload_effect": {"soundId": 9, "filePath": "/t/p.mp3"}})",
     "PreloadEffect", "9,/t/p.mp3"},
    {R"({"che.audio.game_place_sound_position": {"uid": 77, "pan": 3, "gain": 150}})",
     "SetSoundPosition", "77,1,1"},
    {R"({"che.audio.game_place_sound_position": {"uid": 77, "pan": -3, "gain": -5}})",
     "SetSoundPosition", "77,-1,0"},
    {R"({"che.audio.morph.pitch_shift": 120})", "setNearEndAudioEffectPitchShift", "120"},
    {R"({"che.audio.morph.reverb": {"key": 1, "value": 20}})", "setNearEndAudioEffectReverb",
     "1,20"},
    {R"({"che.audio.morph.equalization": {"index": 4, "gain": -3}})", "setNearEndAudioEffectEQ",
     "4,-3"},
    {R"({"che.audio.morph.voice_changer": 2})", "setNearEndAudioVoiceChanger", "2"},
    {R"({"che.audio.morph.reverb_preset": 3})", "setNearEndAudioReverbPreset", "3"},
    {R"({"che.audio.volume_indication": {"interval": 200}})", "SetVolumeReportEnable", nullptr},
    {R"({"che.audio.volume_indication": {"interval": 200, "smooth": 11}})",
     "SetVolumeReportEnable", nullptr},
    {R"({"che.audio.volume_indication": {"interval": 200, "smooth": 10}})",
     "SetVolumeReportEnable", "200,10"},
    {R"({"che.audio.start_file_as_playout": {"filePath": "/t/m.mp3", "loopback": true}})",
     "StartRenderFarendAudioFile", "/t/m.mp3,1,false,false"},
    {R"({"che.audio.start_file_as_playout": {"filePath": "/t/m.mp3", "cycle": 0}})",
     "StartRenderFarendAudioFile", nullptr},
    {R"({"che.audio.start_file_as_playout": {"cycle": 2}})", "StartRenderFarendAudioFile",
     nullptr},
    {R"({"che.audio.start_file_as_record": {"file": "/t/in.wav"}})", "StartFileAsRecordedInput",
     "/t/in.wav,1"},
    {R"({"che.audio.set_capture_raw_audio_format": {"sampleRate": 16000, "channelCnt": 2,
        "mode": 1, "samplesPerCall": 320}})",
     "SetCaptureRawAudioFormat", "16000,2,1"},
    {R"({"che.audio.set_render_raw_audio_format": {"sampleRate": 32000, "samplesPerCall": 320}})",
     "SetRenderRawAudioFormat", "32000,1,0"},
    {R"({"che.audio.set_mixed_raw_audio_format": {"sampleRate": 32000, "samplesPerCall": 320}})",
     "SetMixedRawAudioFormat", "32000,320"},
    {R"({"che.audio.current.recording.minMicVolume": 10})", "SetMinMicrophoneVolume", "10"},
    {R"({"che.audio.current.recording.minMicVolume": -1})", "SetMinMicrophoneVolume", nullptr},
    // Starting the loopback test starts the call with a volume report.
    {R"({"che.audio.test.start_audioDevice_loopback": 300})", "SetVolumeReportEnable", "300,3"},
    {R"({"che.audio.test.stop_audioDevice_loopback": true})", "StopReceive", ""},
};

TEST_F(AudioEngineWrapperTest, KeysSetThroughTheRegistryReachTheEngineWithTheirArguments) {
  ASSERT_EQ(0, wrapper_->Init());
  for (const KeyRow& row : kKeyRows) {
    SCOPED_TRACE(row.json);
    log_.calls.clear();
    ASSERT_EQ(0, Set(row.json));
    wrapper_->isCalling();  // lets a queued call start run
    const std::string call = std::string("che:") + row.op;
    if (!row.args) {
      EXPECT_EQ(0, log_.Count(call));
      continue;
    }
    EXPECT_GE(log_.Count(call), 1);
    EXPECT_EQ(row.args, engine_->Args(row.op));
  }
  EXPECT_EQ(0, wrapper_->isCalling());
  EXPECT_FALSE(collection_.loopbackTest);
}

TEST_F(AudioEngineWrapperTest, HandlersRefuseWhatTheirStateForbids) {
  ASSERT_EQ(0, wrapper_->Init());
  // Outside a call: the processing and loudspeaker switches need one.
  for (const char* json : {R"({"che.audio.bssOn": true})",
                           R"({"che.audio.enable.speakerphone": true})"}) {
    SCOPED_TRACE(json);
    ASSERT_EQ(0, Set(json));
  }
  EXPECT_EQ(0, log_.Count("che:SetBssStatus"));
  EXPECT_EQ(0, log_.Count("che:SetLoudspeakerStatus"));
  // The ears-back morph holds the three near-end effects.
  ASSERT_EQ(0, Set(R"({"che.audio.morph.earsback": true})"));
  IAudioParameterTarget& target = wrapper_->parameterTarget();
  EXPECT_EQ(-1, target.setMorphPitchShift(3));
  EXPECT_EQ(-1, target.setMorphReverb(1, 2));
  EXPECT_EQ(-1, target.setMorphEqualization(1, 2));
  EXPECT_EQ(0, log_.Count("che:setNearEndAudioEffectPitchShift"));
  EXPECT_EQ(0, target.setMorphVoiceChanger(1));
  // A failing test device module refuses the test and the intro.
  engine_->SetResult("InitTest", -5);
  EXPECT_EQ(-1, target.startRecordingDeviceTest(100));
  EXPECT_EQ(-1, target.startPlaybackDeviceTest("/t/a.wav"));
  EXPECT_EQ(-5, target.startRecordIntro("/t/i", 8000, 1000));
  EXPECT_EQ(0, log_.Count("che:StartTestSend"));
  EXPECT_EQ(0, log_.Count("che:StartTestRecording"));
  engine_->SetResult("InitTest", 0);

  Started();
  log_.calls.clear();
  for (const char* json : {R"({"che.audio.test.start_recording_device": 100})",
                           R"({"che.audio.test.start_playback_device": "/t/a.wav"})",
                           R"({"che.audio.start_playout_intro": "/t/p"})",
                           R"({"che.audio.test.stop_recording_device": true})",
                           R"({"che.audio.test.stop_playback_device": true})",
                           R"({"che.audio.stop_playout_intro": true})"}) {
    SCOPED_TRACE(json);
    ASSERT_EQ(0, Set(json));
  }
  EXPECT_EQ(0, log_.Count("che:InitTest"));
  EXPECT_EQ(0, log_.Count("che:StopTestSend"));
  EXPECT_EQ(0, log_.Count("che:StopTestPlayout"));
  EXPECT_EQ(-1, target.startRecordingDeviceTest(100));
  EXPECT_EQ(-1, target.stopPlaybackDeviceTest());
  // In a call they apply; the sound position key stays set after a refusal.
  ASSERT_EQ(0, Set(R"({"che.audio.enable.speakerphone": true})"));
  EXPECT_EQ("true", engine_->Args("SetLoudspeakerStatus"));
  ASSERT_EQ(0, Set(R"({"che.audio.bssOn": true})"));
  EXPECT_EQ("false", engine_->Args("SetBssStatus"));  // mono capture keeps it off
}

TEST_F(AudioEngineWrapperTest, WithoutAnEngineHandlersAnswerTheirFallbacks) {
  IAudioParameterTarget& target = wrapper_->parameterTarget();
  EXPECT_EQ(-22, target.playEffect(1, "", 0, false, 1, 0, 0));
  EXPECT_EQ(-1, target.playEffect(1, "/t/e.mp3", 0, false, 1, 0, 0));
  EXPECT_EQ(-1, target.startFileAsRecord("/t/in.wav", 1));
  EXPECT_EQ(-22, target.startFileAsRecord("", 1));
  EXPECT_EQ(-1, target.stopAllEffects());
  EXPECT_EQ(0, target.startRecapPlaying());
  EXPECT_EQ(0, target.setBweStatus(true));
  EXPECT_EQ(-1, target.placeSoundPosition(3, 0, 50));
  bool position = false;
  EXPECT_TRUE(collection_.readBool("che.audio.enable_sound_position", &position));
  EXPECT_TRUE(position);  // stored before the refusal
  EXPECT_EQ(-1, wrapper_->getMixingFileLengthMs());
  EXPECT_EQ(0, wrapper_->setEchoControlMode(5));
  EXPECT_EQ(0, wrapper_->setDejitterMinPlayoutDelayWithUid(7, 150));
  EXPECT_EQ(-1, target.startAudioDeviceLoopbackTest(100));
}

TEST_F(AudioEngineWrapperTest, RecordingDeviceSwitchAppliesTheRoutesAudioModeBeforeItsEvent) {
  ASSERT_EQ(0, Set(R"({"che.audio.jni.live.audiomode": 2, "che.audio.jni.live.streamType": 0})"));
  ASSERT_EQ(0, wrapper_->Init());
  log_.calls.clear();
  ASSERT_EQ(0, Set(R"({"che.audio.enable.recording.device": false})"));
  // The live profile of the route is written first, so the mode applied is its own.
  EXPECT_EQ("2", engine_->Args("SetAudioMode"));
  EXPECT_EQ((std::vector<std::string>{"che:StopSend", "che:StopPlayout",
                                      "observer:OnChatEngineEvent(112)", "che:SetAudioMode",
                                      "che:StartPlayout", "observer:OnChatEngineEvent(15)"}),
            Only({"che:StopSend", "che:StopPlayout", "observer:OnChatEngineEvent(112)",
                  "che:SetAudioMode", "che:StartPlayout", "observer:OnChatEngineEvent(15)"}));
}

TEST_F(AudioEngineWrapperTest, TheDeviceDelayProfileIsKeptByTheWrapperAndInItsKey) {
  for (bool opensl : {true, false}) {
    SCOPED_TRACE(opensl);
    ASSERT_EQ(0, Set(opensl ? R"({"che.audio.opensl": true})" : R"({"che.audio.opensl": false})"));
    EXPECT_EQ(0, wrapper_->applyDeviceDelayProfile(1, 3));
    EXPECT_EQ(opensl ? 124 : 80, wrapper_->aecDelayOffset());
    int stored = 0;
    EXPECT_TRUE(collection_.readInt("che.audio.aec_delay_offset", &stored));
    EXPECT_EQ(wrapper_->aecDelayOffset(), stored);
  }
}

TEST_F(AudioEngineWrapperTest, LoopbackDeviceNamesAreStoredWithoutReachingTheEngine) {
  ASSERT_EQ(0, wrapper_->Init());
  ASSERT_EQ(0, Set(R"({"che.audio.loopback.deviceName": "lb", "che.audio.loopback.captureDeviceName": "cap"})"));
  std::string name;
  EXPECT_TRUE(collection_.readString("che.audio.loopback.deviceName", &name));
  EXPECT_EQ("lb", name);
  EXPECT_TRUE(collection_.readString("che.audio.loopback.captureDeviceName", &name));
  EXPECT_EQ("cap", name);
}

}  // namespace
}  // namespace media
}  // namespace tavro
