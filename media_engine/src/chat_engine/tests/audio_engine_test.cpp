#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ICMFile.h"
#include "chat_engine/audio_engine/audio_engine_impl.h"
#include "chat_engine/engine_seams.h"
#include "chat_engine/parameters/media_engine_parameter_collection.h"
#include "media_engine/fake_engine_modules.h"
#include "media_engine/recording_statistics_sink.h"
#include "media_engine/recording_audio_engine_observer.h"
#include "media_engine/recording_trace_sink.h"
#include "media_engine_api.h"
#include "rtc_sdk/src/base/config_engine.h"

namespace TavroRTC {
namespace {

using tavro::me_test::ScopedFakeEngineModules;
using tavro::me_test::ScopedTraceCapture;

int CountLines(const std::vector<tavro::me_test::TraceRecord>& records, const std::string& needle) {
  int n = 0;
  for (const auto& r : records) n += r.text.find(needle) != std::string::npos ? 1 : 0;
  return n;
}

std::vector<std::string> WithPrefix(const std::vector<std::string>& calls, const std::string& p) {
  std::vector<std::string> out;
  for (const auto& c : calls)
    if (c.compare(0, p.size(), p) == 0) out.push_back(c);
  return out;
}

// Names of this process's threads.
std::vector<std::string> ThreadNames() {
  std::vector<std::string> names;
  DIR* dir = opendir("/proc/self/task");
  if (!dir) return names;
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
    std::string name;
    std::getline(comm, name);
    names.push_back(name);
  }
  closedir(dir);
  return names;
}

int MonitorThreads() {
  const auto names = ThreadNames();
  return static_cast<int>(std::count(names.begin(), names.end(), "EngineMonitorTh"));
}

using RecordingObserver = tavro::me_test::RecordingAudioEngineObserver;

struct NullFile : public ICMFile {
  int onDecodeVideo(unsigned int, unsigned char, unsigned char*, unsigned int, VFrameInfo) override {
    return 0;
  }
  int onEncodeVideo(unsigned int, unsigned char, unsigned char*, unsigned int, VFrameInfo) override {
    return 0;
  }
  int onDecodeVideoSEI(const char*, int) override { return 0; }
  int onDecodeAudio(unsigned int, unsigned char, unsigned int, unsigned char*, unsigned int,
                    int) override {
    return 0;
  }
  int onEncodeAudio(unsigned int, unsigned char, unsigned int, unsigned char*,
                    unsigned int) override {
    return 0;
  }
  int startAudioRecord() override { return 0; }
  int startVideoRecord() override { return 0; }
  int stopAudioRecord() override { return 0; }
  int stopVideoRecord() override { return 0; }
  int setVideoRotation(int) override { return 0; }
};

struct CountingFileObserver : public ICMFileObserver {
  ICMFile* GetICMFileObject(unsigned int uid) override {
    uids.push_back(uid);
    return &file;
  }
  int InsertRawAudioPacket(unsigned int, const unsigned char*, unsigned short, int, unsigned int,
                           unsigned short) override {
    return 0;
  }
  NullFile file;
  std::vector<unsigned int> uids;
};

class AudioEngineTest : public ::testing::Test {
 protected:
  void SetUp() override { installAudioEngineCreator(); }
  void TearDown() override {
    if (base_) base_->Release();
    if (engine_) AudioEngine::Delete(engine_);
    AudioEngine::SetCreator(nullptr);
  }
  void Create(tavro::media::MediaEngineContext* context = nullptr) {
    engine_ = AudioEngine::Create(context);
    ASSERT_NE(nullptr, engine_);
    base_ = ChEBase::GetInterface(engine_);
    ASSERT_NE(nullptr, base_);
  }

  ScopedFakeEngineModules modules_;
  AudioEngine* engine_ = nullptr;
  ChEBase* base_ = nullptr;
};

TEST_F(AudioEngineTest, DeleteWithAnInterfaceOutstandingKeepsTheEngineUntilItsRelease) {
  ScopedTraceCapture trace;
  Create();
  ChECodec* codec = ChECodec::GetInterface(engine_);
  ASSERT_NE(nullptr, codec);
  auto* impl = dynamic_cast<AudioEngineImpl*>(engine_);
  ASSERT_NE(nullptr, impl);
  EXPECT_EQ(3, impl->references());
  EXPECT_EQ(2, base_->Release());
  base_ = nullptr;

  EXPECT_TRUE(AudioEngine::Delete(engine_));
  EXPECT_EQ(nullptr, engine_);
  EXPECT_FALSE(AudioEngine::Delete(engine_));
  auto lines = trace.Flush();
  EXPECT_EQ(1, CountLines(lines,
                          "AudioEngine::Delete did not release the very last reference.  1 "
                          "references remain."));
  EXPECT_EQ(0, modules_.log().Count("adm:deleted"));
  EXPECT_GT(codec->NumOfCodecs(), 0);  // still alive

  EXPECT_EQ(0, codec->Release());
  EXPECT_EQ(1, modules_.log().Count("adm:deleted"));
  EXPECT_EQ(1, CountLines(trace.Flush(), "AudioEngineImpl self deleting"));
}

TEST_F(AudioEngineTest, EveryGetInterfaceTakesAReference) {
  Create();
  auto* impl = dynamic_cast<AudioEngineImpl*>(engine_);
  ASSERT_NE(nullptr, impl);
  EXPECT_EQ(nullptr, ChEBase::GetInterface(nullptr));
  ChECodec* codec = ChECodec::GetInterface(engine_);
  ChEAudioProcessing* apm = ChEAudioProcessing::GetInterface(engine_);
  ChEVolumeControl* volume = ChEVolumeControl::GetInterface(engine_);
  ChEHardware* hardware = ChEHardware::GetInterface(engine_);
  ChENetwork* network = ChENetwork::GetInterface(engine_);
  VoEVideoSync* sync = VoEVideoSync::GetInterface(engine_);
  ASSERT_TRUE(codec && apm && volume && hardware && network && sync);
  EXPECT_EQ(8, impl->references());
  EXPECT_EQ(7, codec->Release());
  EXPECT_EQ(6, apm->Release());
  EXPECT_EQ(5, volume->Release());
  EXPECT_EQ(4, hardware->Release());
  EXPECT_EQ(3, network->Release());
  EXPECT_EQ(2, sync->Release());
}

TEST_F(AudioEngineTest, InstanceIdsCountEnginesOfTheProcess) {
  const int32_t before = EngineSharedData::EnginesCreated();
  AudioEngine* first = AudioEngine::Create(nullptr);
  AudioEngine* second = AudioEngine::Create(nullptr);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(before + 1, dynamic_cast<AudioEngineImpl*>(first)->instanceId());
  EXPECT_EQ(before + 2, dynamic_cast<AudioEngineImpl*>(second)->instanceId());
  if (before == 0) {
    EXPECT_EQ(1, dynamic_cast<AudioEngineImpl*>(first)->instanceId());
    EXPECT_EQ(2, dynamic_cast<AudioEngineImpl*>(second)->instanceId());
  }
  AudioEngine::Delete(first);
  AudioEngine::Delete(second);
}

TEST_F(AudioEngineTest, TheCallersConfigurationIsReadAndNotOwned) {
  tavro::base::ConfigEngine registry;
  tavro::media::MediaEngineParameterCollection collection(&registry);
  collection.writeInt("che.audio.windows.audio.platform", 4);
  tavro::media::MediaEngineContext context{&collection, nullptr};
  Config config;
  config.context = &context;
  AudioEngine* engine = AudioEngine::Create(config);
  ASSERT_NE(nullptr, engine);
  EXPECT_EQ(1, modules_.log().Count("adm:created(layer 4)"));
  EXPECT_TRUE(AudioEngine::Delete(engine));
  EXPECT_EQ(1, modules_.log().Count("adm:deleted"));
  EXPECT_EQ(&context, config.context);  // still the caller's
}

TEST_F(AudioEngineTest, AnotherDeviceLayerReplacesTheDeviceModule) {
  Create();
  auto* impl = dynamic_cast<AudioEngineImpl*>(engine_);
  ASSERT_NE(nullptr, impl);
  EXPECT_EQ(0, impl->SetAudioDeviceLayer(0));
  EXPECT_EQ(1, modules_.log().Count("adm:created(layer 0)"));
  EXPECT_EQ(0, impl->SetAudioDeviceLayer(3));
  EXPECT_EQ(1, modules_.log().Count("adm:created(layer 3)"));
  EXPECT_EQ(1, modules_.log().Count("adm:deleted"));
  EXPECT_EQ(modules_.device, impl->audioDevice());
  modules_.no_device = true;
  EXPECT_EQ(-1, impl->SetAudioDeviceLayer(5));
  EXPECT_EQ(3, impl->audioDeviceLayer());
  EXPECT_EQ(modules_.device, impl->audioDevice());
}

TEST_F(AudioEngineTest, NoEngineWithoutModuleCreators) {
  TavroRTC::setAudioEngineModuleCreators(nullptr);
  EXPECT_EQ(nullptr, AudioEngine::Create(nullptr));
}

TEST_F(AudioEngineTest, ASecondObserverIsRefusedAndTheFirstKept) {
  Create();
  RecordingObserver first, second;
  EXPECT_EQ(0, base_->RegisterAudioEngineObserver(&first));
  EXPECT_EQ(-1, base_->RegisterAudioEngineObserver(&second));
  EXPECT_EQ(8088, base_->LastError());
  // Device events reach the first observer.
  modules_.device->observer = nullptr;
  ASSERT_EQ(0, base_->Init(false));
  modules_.device->observer->OnRoutingChanged(3);
  EXPECT_EQ(std::vector<int>{103}, first.events);
  EXPECT_TRUE(second.events.empty());

  EXPECT_EQ(0, base_->DeRegisterAudioEngineObserver());
  EXPECT_EQ(0, base_->LastError());  // Init reset it
  EXPECT_EQ(0, base_->DeRegisterAudioEngineObserver());
  EXPECT_EQ(8088, base_->LastError());
  EXPECT_EQ(0, base_->RegisterAudioEngineObserver(&second));
}

TEST_F(AudioEngineTest, InitAppliesTheProcessingDefaultsInOrderAndTheCodecs) {
  modules_.script.use_codecs = true;
  modules_.script.codecs = {
      {0, "PCMU", 8000, 160, 2, 128000},  {0, "pcmu", 8000, 160, 1, 64000},
      {13, "CN", 8000, 240, 1, 0},        {98, "CN", 16000, 480, 1, 0},
      {127, "RED", 8000, 0, 1, 0},        {111, "opus", 48000, 960, 2, 64000},
      {-1, "broken", 0, 0, 0, 0},
  };
  Create();
  ASSERT_EQ(0, base_->Init(false));
  const auto calls = modules_.log().Calls();
  EXPECT_EQ((std::vector<std::string>{
                "apm:set_device_sample_rate_hz(48000)", "apm:set_sample_rate_hz(16000)",
                "apm:set_num_channels(1,1)", "apm:set_num_reverse_channels(1)",
                "apm:EnableHighPassFilter(0)", "apm:enable_drift_compensation(0)",
                "apm:SetNoiseSuppressionLevel(1)", "apm:SetNoiseSuppressionHbLevel(1)",
                "apm:set_analog_level_limits(0,255)", "apm:set_agc_mode(1)",
                "apm:EnableGainControl(0)", "apm:EnableLevelEstimator(1)",
                "apm:EnableExceptionDetection(0)"}),
            WithPrefix(calls, "apm:"));
  std::vector<std::string> codecs;
  for (const auto& c : WithPrefix(calls, "acm:Register"))
    if (c.find("Codec(") != std::string::npos) codecs.push_back(c);
  EXPECT_EQ((std::vector<std::string>{"acm:RegisterSendCodec(pcmu/8000)",
                                      "acm:RegisterSendCodec(CN/8000)",
                                      "acm:RegisterReceiveCodec(CN/8000)",
                                      "acm:RegisterSendCodec(CN/16000)",
                                      "acm:RegisterReceiveCodec(CN/16000)",
                                      "acm:RegisterReceiveCodec(RED/8000)"}),
            codecs);
  // The device was set up and the engine is its callback.
  EXPECT_EQ(1, modules_.log().Count("adm:EnableExternalDevice(0)"));
  EXPECT_EQ(1, modules_.log().Count("adm:InitSpeaker"));
  EXPECT_EQ(1, modules_.log().Count("adm:InitMicrophone"));
  EXPECT_NE(nullptr, modules_.device->callback);
  EXPECT_NE(nullptr, modules_.coding->transport);
  EXPECT_NE(nullptr, modules_.mixer->observer);
  EXPECT_EQ(0, base_->Init(false)) << "initialised already";
  EXPECT_EQ(1, modules_.log().Count("adm:Init"));
}

TEST_F(AudioEngineTest, ACodecTableWithoutPcmuLeavesNoSendCodec) {
  modules_.script.use_codecs = true;
  modules_.script.codecs = {{111, "opus", 48000, 960, 2, 64000}};
  Create();
  EXPECT_EQ(0, base_->Init(false));
  EXPECT_TRUE(WithPrefix(modules_.log().Calls(), "acm:RegisterSendCodec").empty());
}

TEST_F(AudioEngineTest, AMissingSpeakerIsRecordedAndInitStillSucceeds) {
  modules_.script.speaker = false;
  Create();
  ScopedTraceCapture trace;
  EXPECT_EQ(0, base_->Init(false));
  EXPECT_EQ(1, CountLines(trace.Flush(),
                          "InitADM() speaker not available, trying to initialize speaker anyway"));
}

TEST_F(AudioEngineTest, FailingStepsGiveTheirErrorCodes) {
  struct Case {
    const char* what;
    const char* failing;
    int deviceCode;
    bool failThread;
    bool noDevice;
    int error;
    const char* message;
  } cases[] = {
      {"device init", "", 5, false, false, 9034, "failed to initialize the ADM with error code : 5"},
      {"no device", "", 0, false, true, 9034, "Init() failed to initialize Audio Device Module"},
      {"processing", "set_agc_mode", 0, false, false, 9009, "agc->set_mode failed"},
      {"coding init", "InitializeSender", 0, false, false, 9035,
       "Init() unable to initialize the ACM - 1"},
      {"coding callbacks", "RegisterVADCallback", 0, false, false, 9035,
       "Init() ACM callbacks not registered"},
      {"thread", "", 0, true, false, 10011, "Init() failed to start module process thread"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    modules_.script = {};
    if (*c.failing) modules_.script.failing.insert(c.failing);
    modules_.script.device_init_code = c.deviceCode;
    modules_.fail_thread_start = c.failThread;
    modules_.no_device = c.noDevice;
    RecordingObserver observer;
    Create();
    base_->RegisterAudioEngineObserver(&observer);
    ScopedTraceCapture trace;
    EXPECT_EQ(-1, base_->Init(false));
    EXPECT_EQ(c.error, base_->LastError());
    EXPECT_EQ(1, CountLines(trace.Flush(), c.message));
    if (c.deviceCode) {
      EXPECT_EQ(std::vector<int>{c.deviceCode}, observer.errors);
    }
    base_->DeRegisterAudioEngineObserver();
    base_->Release();
    base_ = nullptr;
    AudioEngine::Delete(engine_);
  }
}

TEST_F(AudioEngineTest, AFailedInitMayBeRepeated) {
  modules_.script.failing.insert("set_sample_rate_hz");
  Create();
  EXPECT_EQ(-1, base_->Init(false));
  modules_.script.failing.clear();
  EXPECT_EQ(0, base_->Init(false));
  EXPECT_EQ(0, base_->LastError());
}

TEST_F(AudioEngineTest, RawIntervalAndFrameInterleaveLimits) {
  Create();
  ScopedTraceCapture trace;
  EXPECT_EQ(-1, base_->SetCaptureRawAudioInterval(79));
  EXPECT_EQ(1, CountLines(trace.Flush(), "Tavro Engine does NOT support raw report interval = 79"));
  EXPECT_EQ(0, base_->SetCaptureRawAudioInterval(80));

  struct Case {
    int frames;
    int interleave;
    int result;
  } cases[] = {{3, 3, -1}, {15, 7, 0}, {0, 0, -1}, {16, 0, -1}, {9, 8, -1}, {1, 0, 0}, {4, -1, -1}};
  for (const Case& c : cases) {
    EXPECT_EQ(c.result, base_->SetMultiFrameInterleave(c.frames, c.interleave))
        << c.frames << "/" << c.interleave;
  }
  ASSERT_EQ(0, base_->SetMultiFrameInterleave(15, 7));
  int frames = 0, interleave = 0;
  base_->GetMultiFrameInterleaveStatus(frames, interleave);
  EXPECT_EQ(15, frames);
  EXPECT_EQ(7, interleave);
}

TEST_F(AudioEngineTest, VolumeReportSetsTheSendLevelPeriodAndMixerRefusalsSetTheirErrors) {
  Create();
  auto* impl = dynamic_cast<AudioEngineImpl*>(engine_);
  ASSERT_NE(nullptr, impl);
  EXPECT_EQ(0, base_->SetVolumeReportEnable(200, 3));
  EXPECT_EQ(20, impl->sendLevelReportPeriod());
  EXPECT_EQ(1, modules_.log().Count("mixer:SetVolumeReport(200,3)"));
  EXPECT_EQ(0, base_->SetVolumeReportEnable(5, 3));
  EXPECT_EQ(-1, impl->sendLevelReportPeriod());

  struct Case {
    const char* failing;
    std::function<int()> call;
    int error;
    const char* message;
  } cases[] = {
      {"SetVolumeReport", [&] { return base_->SetVolumeReportEnable(300, 0); }, 10035,
       "SetVolumeReportEnable() failed to set volume report enable"},
      {"SetRecapPlaying", [&] { return base_->StartRecapPlaying(); }, 10027,
       "StartRecapPlaying() failed to set recap status"},
      {"SetRecapPlaying", [&] { return base_->StopRecapPlaying(); }, 10027,
       "StopRecapPlaying() failed to set recap status"},
      {"SetBweEnable", [&] { return base_->SetBweEnable(true); }, 10027,
       "SetBweEnable() failed to set BWE enable"},
      {"SetRecapEnable", [&] { return base_->SetRecapFunctionEnable(true); }, 10027,
       "SetRecapFunctionEnable() failed to set recap enable"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(0, c.call());
    modules_.script.failing = {c.failing};
    ScopedTraceCapture trace;
    EXPECT_EQ(-1, c.call());
    EXPECT_EQ(c.error, base_->LastError());
    EXPECT_EQ(1, CountLines(trace.Flush(), c.message));
    modules_.script.failing.clear();
  }
  // A refused report leaves the period of the last accepted one.
  EXPECT_EQ(30, impl->sendLevelReportPeriod());

  EXPECT_EQ(0, base_->DisableSendLevelReport(true));
  EXPECT_TRUE(impl->sendLevelReportDisabled());
  EXPECT_EQ(0, base_->ResetSendTimestamp());
  const auto acm = WithPrefix(modules_.log().Calls(), "acm:");
  ASSERT_GE(acm.size(), 2u);
  EXPECT_EQ((std::vector<std::string>{"acm:ResetEncoder", "acm:SetSendTimestamp(0)"}),
            std::vector<std::string>(acm.end() - 2, acm.end()));
}

TEST_F(AudioEngineTest, RawAudioFormatsAcceptTheirRatesChannelsAndModesOnly) {
  Create();
  auto* impl = dynamic_cast<AudioEngineImpl*>(engine_);
  ASSERT_NE(nullptr, impl);
  struct Case {
    int rate, channels, mode;
    int capture, mixed;  // results
    const char* message;
    int lines;  // of the three calls
  } cases[] = {
      {48000, 2, 2, 0, 0, "NOT support", 0},
      {22050, 1, 0, 0, -1, "Tavro Engine does NOT support raw sample rate = 22050", 1},
      {11025, 1, 0, -1, -1, "Tavro Engine does NOT support raw sample rate = 11025", 3},
      {16000, 3, 0, -1, 0, "Tavro Engine does NOT support channel count = 3", 2},
      {16000, 1, 3, -1, 0, "Tavro Engine does NOT support operation mode = 3", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rate << "/" << c.channels << "/" << c.mode);
    ScopedTraceCapture trace;
    EXPECT_EQ(c.capture, base_->SetCaptureRawAudioFormat(c.rate, c.channels, c.mode));
    EXPECT_EQ(c.capture, base_->SetRenderRawAudioFormat(c.rate, c.channels, c.mode));
    EXPECT_EQ(c.mixed, base_->SetMixedRawAudioFormat(c.rate, 480));
    EXPECT_EQ(c.lines, CountLines(trace.Flush(), c.message));
  }
  // The last accepted formats are kept.
  EXPECT_TRUE(impl->hasCaptureRawHandler());
  EXPECT_EQ(22050, impl->captureRawFormat().sampleRate);
  EXPECT_EQ(1, impl->captureRawFormat().channels);
  EXPECT_EQ(16000, impl->mixedRawFormat().sampleRate);
  EXPECT_EQ(1, impl->mixedRawFormat().channels);
  EXPECT_EQ(480, impl->mixedRawFormat().samples);

  // Two render channels make the device play stereo at the rate.
  EXPECT_EQ(1, modules_.log().Count("adm:SetStereoPlayout(1)"));
  EXPECT_EQ(1, modules_.log().Count("adm:SetPlayoutSampleRate(48000)"));
  EXPECT_EQ(1, modules_.log().Count("mixer:SetRenderRawFormat(48000,2,2)"));
  EXPECT_EQ(1, modules_.log().Count("mixer:SetRenderRawFormat(22050,1,0)"));

  EXPECT_EQ(-1, base_->SetRenderRawAudioInterval(79));
  EXPECT_EQ(0, base_->SetRenderRawAudioInterval(80));
  EXPECT_EQ(1, modules_.log().Count("mixer:SetRenderRawInterval(80)"));
}

TEST_F(AudioEngineTest, NotInitialisedQueriesAnswerNotInitialised) {
  Create();
  int route = 0;
  EXPECT_EQ(-1, base_->QueryLoudspeakerStatus(route));
  EXPECT_EQ(8026, base_->LastError());
  EXPECT_EQ(-1, base_->SetDualChannelProcessing(true));
  ASSERT_EQ(0, base_->Init(false));
  modules_.device->route = 4;
  EXPECT_EQ(0, base_->QueryLoudspeakerStatus(route));
  EXPECT_EQ(4, route);
  EXPECT_EQ(0, base_->SetDualChannelProcessing(true));
}

TEST_F(AudioEngineTest, VersionTextAndNullBuffer) {
  Create();
  EXPECT_EQ(-1, base_->GetVersion(nullptr));
  EXPECT_EQ(8005, base_->LastError());
  char text[1024];
  ASSERT_EQ(0, base_->GetVersion(text));
  EXPECT_EQ(0, strncmp(text, "AudioEngine 4.1.0\nBuild: svn:1.0 ", 33));
  EXPECT_NE(nullptr, strstr(text, "\nExternal recording and playout build\n"));
}

TEST_F(AudioEngineTest, TheRecordersOwnStreamFileReachesTheSendCodingModule) {
  CountingFileObserver files;
  ::RegisterICMFileObserver(&files);
  Create();
  ::RegisterICMFileObserver(nullptr);
  EXPECT_EQ(std::vector<unsigned int>{0}, files.uids);
  EXPECT_EQ(static_cast<ACMAudioFileCallback*>(&files.file), modules_.coding->file_callback);
}

TEST_F(AudioEngineTest, WithoutAFileObserverTheCodingModuleGetsNoFile) {
  ::RegisterICMFileObserver(nullptr);
  Create();
  EXPECT_EQ(nullptr, modules_.coding->file_callback);
}

TEST_F(AudioEngineTest, InitAndTerminateTwiceRunTheNamedMonitorThread) {
  Create();
  EXPECT_EQ(0, MonitorThreads());
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(0, base_->Init(false));
    EXPECT_EQ(1, MonitorThreads());
    EXPECT_EQ(0, base_->Terminate());
    EXPECT_EQ(0, MonitorThreads());
    EXPECT_EQ(0, base_->Terminate()) << "terminated already";
  }
  const auto calls = modules_.log().Calls();
  EXPECT_EQ(2, modules_.log().Count("adm:Terminate"));
  EXPECT_EQ(2, modules_.log().Count("acm:RegisterTransportCallback(null)"));
  EXPECT_EQ(2, modules_.log().Count("mixer:SetRemoteAudioStateObserver(null)"));
  EXPECT_EQ(nullptr, modules_.device->callback);
}

TEST_F(AudioEngineTest, TheDeviceLayerAndExternalDeviceComeFromTheParameters) {
  tavro::base::ConfigEngine registry;
  auto* collection = new tavro::media::MediaEngineParameterCollection(&registry);
  collection->writeInt("che.audio.windows.audio.platform", 2);
  collection->writeBool("che.audio.external_device", true);
  tavro::media::MediaEngineContext context{collection, nullptr};
  Create(&context);
  EXPECT_EQ(1, modules_.log().Count("adm:created(layer 2)"));
  ASSERT_EQ(0, base_->Init(false));
  EXPECT_EQ(1, modules_.log().Count("adm:EnableExternalDevice(1)"));
  base_->Release();
  base_ = nullptr;
  AudioEngine::Delete(engine_);
  collection->release();
}

TEST_F(AudioEngineTest, LoopbackStoreIsBoundedAndVadDecidesTheFrameType) {
  Create();
  auto* impl = dynamic_cast<AudioEngineImpl*>(engine_);
  std::vector<int16_t> block(960 * 2, 1);
  for (int i = 0; i < 20; ++i) impl->PushLoopbackData(block.data(), 960, 2);
  EXPECT_EQ(38400u, impl->loopbackSamples());
  ScopedTraceCapture trace;
  impl->PushLoopbackData(block.data(), 960, 2);
  EXPECT_EQ(1920u, impl->loopbackSamples());
  EXPECT_EQ(1, CountLines(trace.Flush(), "Loopback buffer is overflow, length 40320 > 38400"));

  EXPECT_TRUE(impl->sendFrameIsSpeech());
  impl->OnFrameType(2);
  EXPECT_FALSE(impl->sendFrameIsSpeech());
  impl->OnFrameType(1);
  EXPECT_TRUE(impl->sendFrameIsSpeech());
}

TEST_F(AudioEngineTest, DeviceEventsReachTheObserverOnlyWhenOneIsRegistered) {
  Create();
  auto* impl = dynamic_cast<AudioEngineImpl*>(engine_);
  impl->OnRuntimeError(0);  // nobody listens: nothing happens
  RecordingObserver observer;
  ASSERT_EQ(0, base_->RegisterAudioEngineObserver(&observer));
  struct Case {
    const char* what;
    void (*raise)(AudioEngineImpl*);
    std::vector<int> events, errors, warnings, arguments;
  } cases[] = {
      {"recording error", [](AudioEngineImpl* e) { e->OnRuntimeError(0); }, {1017}, {}, {}, {0}},
      {"playout error", [](AudioEngineImpl* e) { e->OnRuntimeError(1); }, {1015}, {}, {}, {0}},
      {"other error", [](AudioEngineImpl* e) { e->OnRuntimeError(7); }, {0}, {}, {}, {0}},
      {"warning 3", [](AudioEngineImpl* e) { e->OnRuntimeWarning(3); }, {1014}, {}, {}, {0}},
      {"warning 9", [](AudioEngineImpl* e) { e->OnRuntimeWarning(9); }, {0}, {}, {}, {0}},
      {"no data", [](AudioEngineImpl* e) { e->OnNoDataReady(7); }, {110}, {}, {1040}, {7}},
      {"failure", [](AudioEngineImpl* e) { e->OnDeviceFailure(3); }, {}, {1027}, {}, {}},
      {"restart", [](AudioEngineImpl* e) { e->OnRestartNeeded(); }, {110}, {}, {1041}, {-1}},
      {"rate", [](AudioEngineImpl* e) { e->OnSampleRateProblem(1051, 44100); }, {110}, {}, {1051},
       {44100}},
      {"odd rate", [](AudioEngineImpl* e) { e->OnSampleRateProblem(1052, 11025); }, {110}, {},
       {1052}, {48000}},
      {"route", [](AudioEngineImpl* e) { e->OnRoutingChanged(2); }, {102}, {}, {}, {0}},
      {"warning", [](AudioEngineImpl* e) { e->OnWarning(1019); }, {}, {}, {1019}, {}},
      {"error", [](AudioEngineImpl* e) { e->OnError(1115); }, {}, {1115}, {}, {}},
      {"device lost", [](AudioEngineImpl* e) { e->OnCurrentDeviceLost(); }, {}, {1115}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    observer.events.clear();
    observer.errors.clear();
    observer.warnings.clear();
    observer.arguments.clear();
    c.raise(impl);
    EXPECT_EQ(c.events, observer.events);
    EXPECT_EQ(c.arguments, observer.arguments);
    EXPECT_EQ(c.errors, observer.errors);
    EXPECT_EQ(c.warnings, observer.warnings);
  }
  // Warnings of type 2 follow the device's runtime state.
  struct State {
    int state, value;
    std::vector<int> events, errors;
    std::vector<bool> interruptions;
  } states[] = {{4, 1, {}, {}, {true}}, {5, 1031, {}, {1031}, {}}, {1, 0, {1016}, {}, {}}};
  for (const State& s : states) {
    SCOPED_TRACE(s.state);
    observer.events.clear();
    observer.errors.clear();
    observer.interruptions.clear();
    modules_.device->runtime_state = s.state;
    modules_.device->runtime_value = s.value;
    impl->OnRuntimeWarning(2);
    EXPECT_EQ(s.events, observer.events);
    EXPECT_EQ(s.errors, observer.errors);
    EXPECT_EQ(s.interruptions, observer.interruptions);
  }
  impl->OnDeviceEvent(1, 2, 3, 4, 5);
  EXPECT_EQ((std::vector<std::vector<int>>{{1, 2, 3, 4, 5}}), observer.deviceEvents);
}

TEST_F(AudioEngineTest, ADeviceListChangeReportsTheDevicesAndRestartsWhatRuns) {
  Create();
  auto* impl = dynamic_cast<AudioEngineImpl*>(engine_);
  ASSERT_NE(nullptr, impl);
  RecordingObserver observer;
  ASSERT_EQ(0, base_->RegisterAudioEngineObserver(&observer));
  ASSERT_EQ(0, base_->Init(false));
  auto device = [&] { return WithPrefix(modules_.log().Calls(), "adm:"); };
  auto since = [&](size_t from) {
    const auto calls = device();
    return std::vector<std::string>(calls.begin() + static_cast<long>(from), calls.end());
  };

  // Nothing changed: nothing is read or selected.
  size_t before = device().size();
  impl->OnDeviceListChanged();
  EXPECT_EQ(before, device().size());

  // A capture change while idle: the devices are reported, device 0 chosen.
  modules_.device->changed_kind = 3;
  modules_.device->changed_devices = {{"usb-1", 1, 0}, {"usb-2", 2, 0}};
  before = device().size();
  impl->OnDeviceListChanged();
  EXPECT_EQ((std::vector<std::string>{"usb-1/1/0", "usb-2/2/0"}), observer.deviceStates);
  EXPECT_EQ((std::vector<std::string>{"adm:RecordingDeviceName", "adm:SetRecordingDevice",
                                      "adm:PlayoutDeviceName", "adm:SetPlayoutDevice"}),
            since(before));

  // While sending and playing both sides are restarted on device 0.
  ASSERT_EQ(0, base_->StartSend());
  ASSERT_EQ(0, base_->StartPlayout());
  modules_.device->changed_kind = 2;
  before = device().size();
  ScopedTraceCapture trace;
  impl->OnDeviceListChanged();
  EXPECT_EQ((std::vector<std::string>{"adm:RecordingDeviceName", "adm:StopRecording",
                                      "adm:SetRecordingDevice", "adm:InitRecording",
                                      "adm:StartRecording", "adm:PlayoutDeviceName",
                                      "adm:StopPlayout", "adm:SetPlayoutDevice",
                                      "adm:InitPlayout", "adm:StartPlayout"}),
            since(before));
  const auto lines = trace.Flush();
  EXPECT_EQ(1, CountLines(lines,
                          "OnWindowsDeviceChange, current recording device name: Loopback Device"));
  EXPECT_EQ(1, CountLines(lines,
                          "OnWindowsDeviceChange, current playout device name: Loopback Device"));
  // Stopping the send at teardown notifies the observer, which ends here.
  base_->DeRegisterAudioEngineObserver();
}

class CountingTransport : public RtpTransport {
 public:
  int SendPacket(int, const void*, int length) override {
    ++packets;
    return answer < 0 ? answer : length;
  }
  int SendRTCPPacket(int, const void*, int length) override {
    ++rtcp;
    return answer < 0 ? answer : length;
  }
  int packets = 0;
  int rtcp = 0;
  int answer = 0;
};

TEST_F(AudioEngineTest, RtpSendingNeedsAnExternalTransport) {
  Create();
  auto* impl = dynamic_cast<AudioEngineImpl*>(engine_);
  const uint8_t packet[12] = {0x80};
  ScopedTraceCapture trace;
  EXPECT_EQ(-1, impl->SendPacket(0, packet, 12));
  EXPECT_EQ(1, CountLines(trace.Flush(),
                          "SendPacket() failed to send RTP packet due to invalid transport object"));
  CountingTransport transport;
  ASSERT_EQ(0, impl->RegisterExternalTransport(&transport));
  EXPECT_EQ(-1, impl->RegisterExternalTransport(&transport));
  EXPECT_EQ(12, impl->SendPacket(0, packet, 12));
  EXPECT_EQ(12, impl->SendRTCPPacket(0, packet, 12));
  transport.answer = -7;
  EXPECT_EQ(-1, impl->SendPacket(0, packet, 12));
  EXPECT_EQ(-1, impl->SendRTCPPacket(0, packet, 12));
  EXPECT_EQ(2, transport.packets);
  EXPECT_EQ(2, transport.rtcp);
  EXPECT_EQ(0, impl->DeRegisterExternalTransport());
  EXPECT_EQ(-1, impl->SendPacket(0, packet, 12));
}

TEST(AudioEngineTraceTest, FilterChangesAreTracedEvenFromAZeroFilter) {
  ScopedTraceCapture trace;
  EXPECT_EQ(0, AudioEngine::SetTraceFilter(0));
  EXPECT_EQ(0u, Trace::level_filter());
  EXPECT_EQ(0, AudioEngine::SetTraceFilter(kTraceAll));
  EXPECT_EQ(static_cast<uint32_t>(kTraceAll), Trace::level_filter());
  const auto lines = trace.Flush();
  EXPECT_EQ(1, CountLines(lines, "SetTraceFilter(filter=0x0)"));
  EXPECT_EQ(1, CountLines(lines, "SetTraceFilter(filter=0xffff)"));
}

TEST_F(AudioEngineTest, PlayoutPullSpreadsTheMixOverTheDevicesChannels) {
  Create();
  ASSERT_EQ(0, base_->Init(false));
  TavroRTC::AudioTransport* transport = modules_.device->callback;
  ASSERT_NE(nullptr, transport);
  // The kit's mixer writes (n, -n) stereo frames or n mono on its n-th pull.
  struct Row {
    uint8_t channels;
    int pulledChannels;
    int pulledBytes;
    std::vector<int16_t> firstFrame;
  };
  const std::vector<Row> rows = {
      {1, 1, 2, {1}},
      {2, 2, 4, {2, -2}},
      {4, 2, 4, {3, 3, -3, -3}},
      {6, 1, 2, {4, 4, 4, 4, 4, 4}},
      {3, 1, 2, {5, 5, 5}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(static_cast<int>(row.channels));
    std::vector<int16_t> device(480 * row.channels, 0x5555);
    uint32_t out = 0;
    EXPECT_EQ(0, transport->NeedMorePlayData(480, static_cast<uint8_t>(2 * row.channels),
                                             row.channels, 48000, device.data(), out));
    EXPECT_EQ(480u, out);
    const auto& pull = modules_.mixer->pulls.back();
    EXPECT_EQ(row.pulledChannels, pull.nChannels);
    EXPECT_EQ(row.pulledBytes, pull.nBytesPerSample);
    for (size_t frame : {size_t{0}, size_t{479}})
      EXPECT_EQ(row.firstFrame, std::vector<int16_t>(device.begin() + frame * row.channels,
                                                     device.begin() + (frame + 1) * row.channels))
          << frame;
  }
}

TEST_F(AudioEngineTest, TheMixerGetsTheStatisticsSinkAtInitAndLosesItOnDeregistration) {
  Create();
  auto* impl = dynamic_cast<AudioEngineImpl*>(engine_);
  ASSERT_NE(nullptr, impl);
  tavro::me_test::RecordingStatisticsSink sink;
  ASSERT_EQ(0, impl->registerJitterStatisticsCallBack(&sink));
  ASSERT_EQ(0, base_->Init(false));
  EXPECT_EQ(&sink, modules_.mixer->sink);
  ASSERT_EQ(0, impl->deRegisterJitterStatisticsCallBack());
  EXPECT_EQ(nullptr, modules_.mixer->sink);
}

TEST_F(AudioEngineTest, MutedOutputIsZeroedAfterThePullAndTheMixerResultPasses) {
  Create();
  ASSERT_EQ(0, base_->Init(false));
  TavroRTC::AudioTransport* transport = modules_.device->callback;
  ASSERT_NE(nullptr, transport);
  ASSERT_EQ(0, base_->SetMuteOutput(true));
  modules_.mixer->pull_result = -1;
  // One spare sample frame past the block shows the zeroing stops at
  // nSamples x nBytesPerSample.
  std::vector<int16_t> device(2 * 481, 0x5555);
  uint32_t out = 0;
  EXPECT_EQ(-1, transport->NeedMorePlayData(480, 4, 2, 48000, device.data(), out));
  EXPECT_EQ(1u, modules_.mixer->pulls.size()) << "the mixer still runs (observers get the mix)";
  EXPECT_EQ(std::vector<int16_t>(960, 0), std::vector<int16_t>(device.begin(), device.begin() + 960));
  EXPECT_EQ(0x5555, device[960]);
  EXPECT_EQ(0x5555, device[961]);

  ASSERT_EQ(0, base_->SetMuteOutput(false));
  modules_.mixer->pull_result = 0;
  EXPECT_EQ(0, transport->NeedMorePlayData(480, 4, 2, 48000, device.data(), out));
  EXPECT_EQ(2, device[0]);
}

}  // namespace
}  // namespace TavroRTC
