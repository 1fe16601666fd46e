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
    EXPECT_EQ(1, log_.Count("che:Delete"));
    EXPECT_EQ(0, log_.Count("che:Init"));
  }
  FakeAudioEngine::InstallCreator(&log_, &engine_);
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

}  // namespace
}  // namespace media
}  // namespace tavro
