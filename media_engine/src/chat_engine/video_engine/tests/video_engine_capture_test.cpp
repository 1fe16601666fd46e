// The capture road over real threads and time: the server-mode switch
// attaches the push source, the input adapter hands its pictures through
// the frame observer to the kit's encoder; and the start's refusals.
#include <gtest/gtest.h>

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "chat_engine/pipeline_manager.h"
#include "media_engine/fake_audio_engine.h"
#include "media_engine/fake_engine_listeners.h"
#include "media_engine/fake_video_capturer.h"
#include "media_engine/fake_video_renderer.h"
#include "media_engine/recording_trace_sink.h"
#include "media_engine/vie_capture_fakes.h"
#include "modules/rtp_rtcp/source/paced_sender.h"
#include "video_engine_rig.h"

namespace tavro {
namespace me_test {
namespace {


// Luma x+y (mod 256): what the observer draws.
uint8_t Pattern(int x, int y) { return static_cast<uint8_t>((x + 3 * y) & 0xff); }

TEST(VideoEngineCapture, ServerModeRecordsTheObserversPictureAtTheFrameRate) {
  EngineRig rig;
  rig.collection->writeBool("che.video.standardVP8", true);
  media::VideoEngine& engine = rig.Build();
  ASSERT_EQ(engine.Init(), 0);
  ASSERT_EQ(rig.Set("{\"che.video.maxVideoFrameRate\":15}"), 0);

  std::atomic<int> captured{0};
  std::atomic<bool> answer{true};
  std::atomic<bool> offThread{false};
  rig.frames.onCapture = [&](media::IVideoFrameObserver::VideoFrame& f) {
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof(name));
    if (std::string(name) != std::string("TavroInputThread").substr(0, 15)) offThread = true;
    for (int y = 0; y < f.height; ++y)
      for (int x = 0; x < f.width; ++x)
        static_cast<uint8_t*>(f.yBuffer)[y * f.yStride + x] = Pattern(x, y);
    ++captured;
    return answer.load();
  };

  ASSERT_EQ(rig.Set("{\"che.video.server_mode\":true}"), 0);
  ASSERT_TRUE(WaitUntil([&] { return engine.pendingTasks() == 0 && engine.isCapturingNoWait(); }, 2000));
  EXPECT_EQ(engine.captureDeviceIndex(), 1025);
  const int atStart = captured;
  std::this_thread::sleep_for(std::chrono::milliseconds(2000));
  const int inTwoSeconds = captured - atStart;
  EXPECT_GE(inTwoSeconds, 26);
  EXPECT_LE(inTwoSeconds, 34);
  EXPECT_FALSE(offThread) << "the observer is asked on the input adapter's thread";

  auto modules = rig.ModulesOf(0);
  ASSERT_FALSE(modules.empty());
  FakeVideoCodingModule* encoder = modules.front();
  int w = 0, h = 0;
  std::vector<uint8_t> luma;
  encoder->LastInput(&w, &h, &luma);
  ASSERT_EQ(w, 640);
  ASSERT_EQ(h, 360);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      ASSERT_EQ(luma[static_cast<size_t>(y) * w + x], Pattern(x, y)) << x << "," << y;
  EXPECT_GT(rig.log.Count("packer:DeliverEncodedFrame"), 20) << "encoded pictures go on to the packer";

  answer = false;
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const int encoded = rig.log.Count("packer:DeliverEncodedFrame");
  const int asked = captured;
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_GT(captured.load(), asked);
  EXPECT_EQ(rig.log.Count("packer:DeliverEncodedFrame"), encoded) << "a refused picture is not encoded";

  ASSERT_EQ(rig.Set("{\"che.video.server_mode\":false}"), 0);
  EXPECT_FALSE(engine.isCapturingNoWait());
  bool audience = false, recording = false;
  EXPECT_TRUE(rig.collection->readBool("che.video.audienceMode", &audience) && audience);
  EXPECT_TRUE(rig.collection->readBool("che.video.recording", &recording) && recording);
}

TEST(VideoEngineCapture, StartRefusalsReportTheirStatus) {
  // Device -1 keeps the engine's first device (camera 1); camera 3 names
  // no device here, so the choice is refused and camera 1 stays.
  struct Case {
    const char* what;
    int device;
    int chosen;
    bool detach;
    int status;
    bool noCamera;
  } cases[] = {
      {"no capturer on the send track", 1025, 0, true, 9, false},
      {"the first camera without devices", -1, 0, false, 6, true},
      {"camera 3 without devices", 3, -1, false, 6, true},
      {"the screen without a screen capturer", 2048, 0, false, 5, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EngineRig rig;
    EngineCallLog calls;
    FakeChatEngineObserver observer(&calls);
    rig.observer = &observer;
    media::VideoEngine& engine = rig.Build();
    ASSERT_EQ(engine.Init(), 0);
    if (c.device >= 0) {
      EXPECT_EQ(engine.setCaptureDevice(c.device), c.chosen);
    }
    if (c.device < 0 || c.chosen != 0) {
      ASSERT_EQ(engine.attachCaptureSource(), 0) << "the camera source of the first device";
    }
    if (c.detach) {
      ASSERT_EQ(engine.attachCaptureSource(nullptr), 0);
    }
    EXPECT_EQ(engine.startCapture(), 0) << "posted";
    ASSERT_TRUE(WaitUntil([&] { return engine.pendingTasks() == 0; }, 2000));
    EXPECT_FALSE(engine.isCapturing());
    EXPECT_EQ(engine.noCamera(), c.noCamera);
    EXPECT_EQ(calls.Count("observer:OnChatEngineStatus(" + std::to_string((2 << 24) | c.status) + ")"),
              1);
    EXPECT_EQ(engine.captureSourceKind(), 0);
    engine.attachCaptureSource(nullptr);
    rig.engine.reset();
  }
}

// Sets a parameter without running its handler, as a stored setting would be.
void Quiet(EngineRig& rig, const char* key, const config::AnyValue& value) {
  config::IParameter* p = rig.collection->parameter(key);
  ASSERT_NE(p, nullptr) << key;
  p->setValue(value, false);
}

int StatusCount(EngineCallLog& calls, int code) {
  return calls.Count("observer:OnChatEngineStatus(" + std::to_string((2 << 24) | code) + ")");
}

// The settings the start reads decide the device, the paced sending and
// what the listener and the back channel are told.
TEST(VideoEngineCapture, StartFollowsItsSettings) {
  struct Case {
    const char* what;
    int device;
    std::vector<std::pair<const char*, config::AnyValue>> settings;
    bool capturing;
    int chosenDevice;
    int audienceStatus;
    std::vector<int> pacedModes;
    int pacedNotices;
    int bweLevel;  // -1: no level told
  } cases[] = {
      {"local capture off", 1025, {{"che.video.local.capture", config::AnyValue(false)}}, false, 1025, 0,
       {}, 0, -1},
      {"the push source", 1025, {}, true, 1025, 0, {}, 0, 1},
      {"receive-only mode still captures", 1025, {{"che.video.audienceMode", config::AnyValue(true)}}, true,
       1025, 1, {}, 0, 1},
      {"texture input forces the push device", 1024,
       {{"che.video.enable_external_texture_input", config::AnyValue(true)}}, true, 1025, 0, {}, 0, 1},
      {"dynamic pacing while live", 1025, {{"che.video.set_dynamic_paced_sender_enabled", config::AnyValue(2)}},
       true, 1025, 0, {0}, 1, 1},
      {"aggressive bandwidth level", 1025, {{"che.video.bandwidth_aggressive_level", config::AnyValue(2)}},
       true, 1025, 0, {}, 0, 2},
      {"a negative level is not told", 1025, {{"che.video.bandwidth_aggressive_level", config::AnyValue(-1)}},
       true, 1025, 0, {}, 0, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EngineRig rig;
    EngineCallLog calls;
    FakeChatEngineObserver observer(&calls);
    rig.observer = &observer;
    media::VideoEngine& engine = rig.Build();
    ASSERT_EQ(engine.Init(), 0);
    Quiet(rig, "che.video.set_dynamic_paced_sender_enabled", config::AnyValue(0));
    Quiet(rig, "che.video.bandwidth_aggressive_level", config::AnyValue(1));
    for (const auto& s : c.settings) Quiet(rig, s.first, s.second);
    if (!c.capturing) {
      ASSERT_EQ(rig.Set("{\"che.video.local.capture\":false}"), 0);
    }
    ASSERT_EQ(engine.setCaptureDevice(c.device), 0);
    const int resetsBefore = rig.bc->resets;
    EXPECT_EQ(engine.startCapture(), 0);
    ASSERT_TRUE(WaitUntil([&] { return engine.pendingTasks() == 0; }, 2000));
    EXPECT_EQ(engine.isCapturing(), c.capturing);
    EXPECT_EQ(engine.captureDeviceIndex(), c.chosenDevice);
    EXPECT_EQ(StatusCount(calls, 3), c.audienceStatus);
    EXPECT_EQ(rig.listener.Calls("onStartCaptureSuccess").size(), c.capturing ? 1u : 0u);
    EXPECT_EQ(engine.localVideoState(), c.capturing ? 1 : 0);
    EXPECT_EQ(rig.rtp->pacedModes, c.pacedModes);
    EXPECT_EQ(static_cast<int>(rig.listener.Calls("onSendVideoPaced").size()), c.pacedNotices);
    const auto levels = rig.listener.Calls("onBWELevel");
    if (c.bweLevel < 0) {
      EXPECT_TRUE(levels.empty());
    } else {
      ASSERT_EQ(levels.size(), 1u);
      EXPECT_EQ(levels[0].a, c.bweLevel);
      EXPECT_EQ(rig.bc->aggressive_levels.back(), c.bweLevel);
    }
    if (c.capturing) {
      EXPECT_EQ(rig.bc->resets, resetsBefore + 1);
      EXPECT_EQ(rig.bc->multi_stream_modes.back(), 0);
      if (c.pacedModes.empty()) {
        ASSERT_FALSE(rig.rtp->paced.empty());
        EXPECT_FALSE(rig.rtp->paced.back());
      }
    }
    EndRun(rig);
  }
}

// A stop without a running capture changes nothing; a stop after a run
// clears the state, the paced sending and the content kind.
TEST(VideoEngineCapture, StopReportsAMissingCaptureAndUndoesTheStart) {
  EngineRig rig;
  EngineCallLog calls;
  FakeChatEngineObserver observer(&calls);
  rig.observer = &observer;
  media::VideoEngine& engine = rig.Build();
  EXPECT_EQ(engine.stopCapture(), -1) << "before Init";
  ASSERT_EQ(engine.Init(), 0);
  EXPECT_EQ(engine.stopCapture(), 0);
  EXPECT_EQ(StatusCount(calls, 12), 1);

  Quiet(rig, "che.video.set_dynamic_paced_sender_enabled", config::AnyValue(1));
  ASSERT_NO_FATAL_FAILURE(StartOnThePushDevice(engine));
  ASSERT_EQ(rig.rtp->paced, std::vector<bool>{true});
  const int resets = rig.bc->resets;
  EXPECT_EQ(engine.stopCapture(), 0);
  EXPECT_FALSE(engine.isCapturing());
  EXPECT_EQ(engine.localVideoState(), 0);
  EXPECT_EQ(rig.rtp->paced.back(), false);
  EXPECT_EQ(rig.rtp->stored.back(), (std::pair<bool, uint16_t>(false, 600)));
  EXPECT_EQ(rig.bc->resets, resets + 1);
  int content = -1;
  EXPECT_TRUE(rig.collection->readInt("che.video.video_content", &content));
  EXPECT_EQ(content, 0);
  EXPECT_EQ(StatusCount(calls, 12), 1) << "a stop after a run is no refusal";
  engine.attachCaptureSource(nullptr);
  rig.engine.reset();
}

// A run that starts resets what the last one left: the back channel's sums,
// the unpacker's receive state and the bandwidth report; the file object of
// the local stream hears of the start and the coding module of its observer.
TEST(VideoEngineCapture, AStartBeginsTheRunAfresh) {
  EngineRig rig;
  EngineCallLog calls;
  FakeChatEngineObserver observer(&calls);
  rig.observer = &observer;
  ASSERT_EQ(rig.Set("{\"che.video.maxVideoFrameRate\":12}"), 0);
  media::VideoEngine& engine = rig.Build();
  ASSERT_EQ(engine.Init(), 0);
  // A low bandwidth held for 500 ms is reported once and then kept.
  engine.OnBandwidthLevel(10);
  std::this_thread::sleep_for(std::chrono::milliseconds(520));
  engine.OnBandwidthLevel(10);
  ASSERT_EQ(rig.listener.Calls("onBandWidthLevelChanged").size(), 1u);

  const int observers = rig.log.Count("vcm:SetStreamObserver");
  const int mode = TavroRTC::ProcessApplicationMode();
  TavroRTC::SetProcessApplicationMode(1);
  ASSERT_NO_FATAL_FAILURE(StartOnThePushDevice(engine));
  TavroRTC::SetProcessApplicationMode(mode);
  ASSERT_FALSE(rig.ModulesOf(0)[0]->content_modes.empty());
  EXPECT_EQ(rig.ModulesOf(0)[0]->content_modes.back(), 1) << "the engine mode for all but a share";
  EXPECT_EQ(rig.bc->statistic_zeroings, 1);
  EXPECT_EQ(rig.log.Count("unpacker:ResetReceiveState"), 1);
  EXPECT_GT(rig.log.Count("vcm:SetStreamObserver"), observers);
  ASSERT_NE(rig.files.file(0), nullptr);
  EXPECT_EQ(std::count(rig.files.file(0)->events.begin(), rig.files.file(0)->events.end(),
                       std::string("startVideoRecord")),
            1);
  int fps = 0;
  EXPECT_TRUE(rig.collection->readInt("che.video.capture_fps", &fps));
  EXPECT_EQ(fps, 12);

  // The state is good again: a new low period is reported anew.
  engine.OnBandwidthLevel(10);
  std::this_thread::sleep_for(std::chrono::milliseconds(520));
  engine.OnBandwidthLevel(10);
  const auto levels = rig.listener.Calls("onBandWidthLevelChanged");
  ASSERT_EQ(levels.size(), 2u);
  EXPECT_EQ(levels[1].a, 0);
  EXPECT_EQ(levels[1].b, 1);

  EXPECT_EQ(calls.Count("observer:OnChatEngineError(1003)"), 0);
  EndRun(rig);
}

// The audio is told at every stop that the video no longer holds its rate.
TEST(VideoEngineCapture, AStopLetsTheAudioRateGo) {
  EngineCallLog audioCalls;
  FakeAudioEngine audio(&audioCalls);
  EngineRig rig;
  rig.sync = &audio;
  media::VideoEngine& engine = rig.Build();
  ASSERT_EQ(engine.Init(), 0);
  ASSERT_NO_FATAL_FAILURE(StartOnThePushDevice(engine));
  const int before = audioCalls.Count("che:SetAudioBitrateControl");
  EXPECT_EQ(engine.stopCapture(), 0);
  EXPECT_EQ(audioCalls.Count("che:SetAudioBitrateControl"), before + 1);
  EXPECT_EQ(audio.Args("SetAudioBitrateControl"), "-1,-1");
  EndRun(rig);
}

// A camera that refuses to start is a chat engine error besides its status.
TEST(VideoEngineCapture, ACameraThatWillNotStartIsAnError) {
  EngineRig rig;
  EngineCallLog calls;
  FakeChatEngineObserver observer(&calls);
  rig.observer = &observer;
  rig.cameras = {{"front", "cam-0"}, {"back", "cam-1"}};
  media::VideoEngine& engine = rig.Build();
  engine.cameraCapture().setModuleMaker([&](const char*) {
    SyntheticCaptureModule* module = SyntheticCaptureModule::Create(1);
    module->refuse_start = true;
    rig.cameraModule = module;
    return module;
  });
  ASSERT_EQ(engine.Init(), 0);
  ASSERT_EQ(engine.attachCaptureSource(), 0);
  ASSERT_EQ(engine.startCapture(), 0);
  ASSERT_TRUE(WaitUntil([&] { return engine.pendingTasks() == 0; }, 2000));
  EXPECT_FALSE(engine.isCapturing());
  EXPECT_EQ(StatusCount(calls, 11), 1);
  EXPECT_EQ(calls.Count("observer:OnChatEngineError(1003)"), 1);
  engine.attachCaptureSource(nullptr);
  rig.engine.reset();
}

// The kit's packer with a real pacer behind it.
class PacerPacker : public FakeViEPacker {
 public:
  PacerPacker(EngineCallLog* log, TavroRTC::PacedSender* pacer) : FakeViEPacker(log), pacer_(pacer) {}
  TavroRTC::PacedSender* SendPacer() override { return pacer_; }

 private:
  TavroRTC::PacedSender* const pacer_;
};

// The standard form's pacer starts at the supported maximum.
TEST(VideoEngineCapture, TheStandardFormPacesAtTheSupportedMaximum) {
  for (bool standard : {true, false}) {
    SCOPED_TRACE(standard ? "standard" : "evp");
    EngineRig rig;
    rig.collection->writeBool("che.video.standardVP8", standard);
    ASSERT_EQ(rig.Set("{\"che.video.maxBitRateSupported\":900000}"), 0);
    TavroRTC::PacedSender pacer(nullptr, 100, 1.0f);
    media::VideoEngineModules modules = media::videoEngineModules();
    modules.createPacker = [&](int32_t, TavroRTC::ProcessThread*, TavroRTC::VideoCodingModule*) {
      auto p = std::make_unique<PacerPacker>(&rig.log, &pacer);
      rig.packer = p.get();
      return std::unique_ptr<TavroRTC::ViEPacker>(std::move(p));
    };
    media::setVideoEngineModules(modules);
    media::VideoEngine& engine = rig.Build();
    ASSERT_EQ(engine.Init(), 0);
    const int before = pacer.MediaBudgetTargetKbps();
    ASSERT_NO_FATAL_FAILURE(StartOnThePushDevice(engine));
    EXPECT_EQ(pacer.MediaBudgetTargetKbps(), standard ? 900 : before);
    EndRun(rig);
  }
}

// With an application's source registered the start takes the push-off
// external device: the pipeline brings every picture, the push source's
// timer none in between.
TEST(VideoEngineCapture, AnApplicationSourceRunsTheExternalDevice) {
  EngineRig rig;
  rig.collection->writeBool("che.video.standardVP8", true);
  media::VideoEngine& engine = rig.Build();
  ASSERT_EQ(engine.Init(), 0);
  std::atomic<int> captured{0};
  rig.frames.onCapture = [&](media::IVideoFrameObserver::VideoFrame&) {
    ++captured;
    return true;
  };
  VideoSource source;
  media::PipelineManager::Instance().attachSource(&source, false);
  ASSERT_EQ(engine.attachCaptureSource(), 0);
  ScopedTraceCapture trace;
  ASSERT_EQ(engine.startCapture(), 0);
  ASSERT_TRUE(WaitUntil([&] { return engine.pendingTasks() == 0; }, 2000));
  EXPECT_TRUE(engine.isCapturing());
  EXPECT_EQ(engine.captureDeviceIndex(), 1024);
  trace.Flush();
  EXPECT_EQ(trace.sink().Matching("Use external video source").size(), 1u);
  EXPECT_EQ(trace.sink().Matching("Assert external camera failed! Force using 1024").size(), 1u);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(captured.load(), 0) << "no picture of the push source's own";
  std::vector<uint8_t> picture(64 * 36 * 3 / 2, 128);
  media::PipelineManager::Deliver(&media::PipelineManager::Instance(), picture.data(), 64, 36, 0, 0, 0,
                                  0, 0, 1000, 1);
  EXPECT_GT(rig.log.Count("packer:DeliverEncodedFrame"), 0);
  engine.stopCapture();
  media::PipelineManager::Instance().attachSource(nullptr, false);
  engine.attachCaptureSource(nullptr);
  rig.engine.reset();
}

// The capture side of the statistics on the push source at 15 fps: the
// capturer's frame rate, the pictures it delivered per second, its device in
// the feature word and its part of the state text; none of it for a live
// audience.
TEST(VideoEngineCapture, StatisticsCarryTheCapturersFigures) {
  struct Case {
    int engineMode;
    bool figures;
  } cases[] = {{0, true}, {1, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.engineMode);
    EngineRig rig;
    rig.collection->writeBool("che.video.standardVP8", true);
    rig.collection->engineMode = c.engineMode;
    media::VideoEngine& engine = rig.Build();
    ASSERT_EQ(engine.Init(), 0);
    ASSERT_EQ(rig.Set("{\"che.video.maxVideoFrameRate\":15}"), 0);
    ASSERT_EQ(rig.Set("{\"che.video.local.send\":true}"), 0);
    ASSERT_EQ(rig.Set("{\"che.video.server_mode\":true}"), 0);
    ASSERT_TRUE(WaitUntil([&] { return engine.pendingTasks() == 0 && engine.isCapturingNoWait(); }, 2000));
    if (!c.figures) rig.collection->writeBool("che.video.audienceMode", true);
    engine.periodicStatistics();  // starts the period
    std::this_thread::sleep_for(std::chrono::milliseconds(2000));
    engine.periodicStatistics();
    const media::IVideoListener::LocalVideoStat& l = rig.listener.lastLocal;
    EXPECT_EQ(l.featureWord & 0x1FFF, 1025 & 0x1FFF);
    EXPECT_GE(l.capturedPictures, 24);
    EXPECT_LE(l.capturedPictures, 36);
    if (c.figures) {
      EXPECT_EQ(l.captureFrameRate, 15);
      EXPECT_GE(l.captureRate, 12);
      EXPECT_LE(l.captureRate, 18);
    } else {
      EXPECT_EQ(l.captureFrameRate, 0);
      EXPECT_EQ(l.captureRate, 0);
    }
    const std::string json = engine.stateJson();
    EXPECT_NE(json.find(",\"Capturer\":{"), std::string::npos) << json;
    EXPECT_LT(json.find("\"Capturer\""), json.find("\"Vcm\"")) << json;
    ASSERT_EQ(rig.Set("{\"che.video.server_mode\":false}"), 0);
  }
}

// While profiling is on, the capturer's part of the state text carries the
// pictures' size and count and the sending stream's start stamp, and the
// engine's own data the capture type; with it off, none of them.
TEST(VideoEngineCapture, CapturerFiguresAreRecordedOnlyWhileProfiling) {
  for (bool profiling : {true, false}) {
    SCOPED_TRACE(profiling);
    EngineRig rig;
    rig.collection->writeBool("che.video.standardVP8", true);
    media::VideoEngine& engine = rig.Build();
    ASSERT_EQ(engine.Init(), 0);
    ASSERT_NE(rig.rtp, nullptr);
    rig.rtp->SetResult("StartTimestamp", 123456);
    ASSERT_EQ(rig.Set("{\"che.video.maxVideoFrameRate\":15}"), 0);
    TavroRTC::DataRecorder::SetEnabled(profiling);
    ASSERT_EQ(rig.Set("{\"che.video.server_mode\":true}"), 0);
    ASSERT_TRUE(WaitUntil([&] { return engine.pendingTasks() == 0 && engine.isCapturingNoWait(); }, 2000));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const std::string json = engine.stateJson();
    TavroRTC::DataRecorder::SetEnabled(false);
    const size_t capturer = json.find(",\"Capturer\":{");
    const size_t vcm = json.find("\"Vcm\"");
    ASSERT_NE(capturer, std::string::npos) << json;
    const std::string part = json.substr(capturer, vcm - capturer);
    const std::string data = json.substr(0, capturer);
    for (const char* key : {"\"iWidth\":\"", "\"iHeight\":\"", "\"iFrames\":\"",
                            "\"iStartTimeStamp\":\"123456\""})
      EXPECT_EQ(part.find(key) != std::string::npos, profiling) << key << " in " << part;
    EXPECT_EQ(data.find("\"iCapture\":\"1025\"") != std::string::npos, profiling) << data;
    if (profiling) {
      const size_t at = part.find("\"iFrames\":\"") + 11;
      EXPECT_GE(std::atoi(part.c_str() + at), 3) << part;
    }
    ASSERT_EQ(rig.Set("{\"che.video.server_mode\":false}"), 0);
  }
}

// The send track as the media I/O side drives it through the engine's
// interface: a swap while capturing stops the old source and starts the new
// one; after a stop a swap starts nothing; the same capturer again is left.
TEST(VideoEngineTracks, ASendTrackSwapRestartsCaptureOnlyWhenItHadBeenStarted) {
  EngineRig rig;
  media::VideoEngine& engine = rig.Build();
  ASSERT_EQ(engine.Init(), 0);
  VideoSendTrack* track = static_cast<media::IVideoEngine&>(engine).CreateVideoSendTrack();
  ASSERT_NE(track, nullptr);
  EngineCallLog logA, logB, logC;
  FakeVideoCapturer a(&logA), b(&logB), c(&logC);

  // Choosing the device gives the track the push source; the capturer
  // given afterwards replaces it.
  engine.setCaptureDevice(1025);
  EXPECT_TRUE(track->UpdateCapturer(&a));
  EXPECT_EQ(track->capturer(), &a);
  EXPECT_TRUE(a.HasSink());
  engine.startCapture();
  ASSERT_TRUE(WaitUntil([&] { return engine.pendingTasks() == 0 && engine.isCapturingNoWait(); }, 2000));
  EXPECT_EQ(logA.Count("capturer:Start"), 1);

  EXPECT_TRUE(track->UpdateCapturer(&a));
  EXPECT_EQ(logA.Count("capturer:Stop"), 0) << "the same capturer again changes nothing";

  EXPECT_TRUE(track->UpdateCapturer(&b));
  ASSERT_TRUE(WaitUntil([&] { return engine.pendingTasks() == 0 && engine.isCapturingNoWait(); }, 2000));
  EXPECT_EQ(logA.Count("capturer:Stop"), 1);
  EXPECT_EQ(logA.Count("capturer:Dispose"), 1);
  EXPECT_EQ(logB.Count("capturer:Start"), 1) << "capture had been started: it starts again";
  EXPECT_EQ(track->capturer(), &b);

  engine.stopCapture();
  EXPECT_TRUE(track->UpdateCapturer(&c));
  ASSERT_TRUE(WaitUntil([&] { return engine.pendingTasks() == 0; }, 2000));
  EXPECT_EQ(logC.Count("capturer:Start"), 0) << "stopped capture stays stopped";
  EXPECT_FALSE(engine.isCapturing());
  EXPECT_TRUE(track->UpdateCapturer(nullptr));
  EXPECT_EQ(track->capturer(), nullptr);
}

TEST(VideoEngineTracks, RenderersAreHeldSwappedAndCleared) {
  EngineRig rig;
  media::VideoEngine& engine = rig.Build();
  ASSERT_EQ(engine.Init(), 0);
  media::IVideoEngine& api = engine;
  EngineCallLog log;
  FakeVideoRenderer first(&log, "first"), second(&log, "second");

  VideoReceiveTrack* remote = api.CreateVideoReceiveTrack(9);
  ASSERT_NE(remote, nullptr);
  VideoReceiveTrackImpl* impl = engine.CreateVideoReceiveTrack(9);
  EXPECT_EQ(remote->renderer(), nullptr);
  EXPECT_TRUE(remote->UpdateRenderer(&first));
  EXPECT_EQ(remote->renderer(), &first);
  EXPECT_EQ(impl->renderingFlag(), 1);
  EXPECT_FALSE(impl->rendering()) << "output adapters are never started here";
  EXPECT_TRUE(remote->UpdateRenderer(&first));
  EXPECT_TRUE(remote->UpdateRenderer(&second));
  EXPECT_EQ(remote->renderer(), &second);
  EXPECT_TRUE(remote->UpdateRenderer(nullptr));
  EXPECT_EQ(remote->renderer(), nullptr);
  EXPECT_EQ(impl->renderingFlag(), 0);

  VideoSendTrack* local = api.CreateVideoSendTrack();
  EXPECT_TRUE(local->UpdateRenderer(&first));
  EXPECT_EQ(local->renderer(), &first);
  EXPECT_TRUE(local->UpdateRenderer(nullptr));
  EXPECT_EQ(local->renderer(), nullptr);
  EXPECT_TRUE(log.Calls().empty()) << "a track never deletes a renderer it was given";
}

TEST(VideoEngineTracks, BuiltInCapturesAndRenderers) {
  EngineRig rig;
  media::VideoEngine& engine = rig.Build();
  media::IVideoEngine& api = engine;
  EXPECT_EQ(api.CreateTavroDefaultCapture(0), &engine.cameraCapture());
  EXPECT_EQ(api.CreateTavroDefaultCapture(1), &engine.desktopCapture());
  EXPECT_NE(api.CreateTavroDefaultCapture(2), nullptr) << "the external push source";
  EXPECT_EQ(api.CreateTavroDefaultCapture(2), api.CreateTavroDefaultCapture(2));
  for (int type : {-1, 3}) EXPECT_EQ(api.CreateTavroDefaultCapture(type), nullptr) << type;
  api.ReleaseDefaultCapture(api.CreateTavroDefaultCapture(2));
  EXPECT_NE(api.CreateTavroDefaultCapture(2), nullptr) << "handing a source back keeps it";

  VideoRendererInterface* one = api.CreateTavroDefaultRender(0, nullptr);
  VideoRendererInterface* two = api.CreateTavroDefaultRender(0, nullptr);
  ASSERT_NE(one, nullptr);
  EXPECT_NE(one, two);
  EXPECT_EQ(one->type(), 100);
  api.ReleaseDefaultRender(one);
  api.ReleaseDefaultRender(nullptr);
  EngineCallLog log;
  FakeVideoRenderer foreign(&log, "foreign");
  api.ReleaseDefaultRender(&foreign);
  EXPECT_TRUE(log.Calls().empty()) << "only the engine's own renderers are destroyed";
  EXPECT_EQ(api.StartRemoteRender(5), 0);
}


// Attaching by the current device kind: the push source for the external
// kinds, the desktop source for screen and window, the camera source for
// cameras (a running capture moves over to it). Choosing a device attaches
// its source already; an application capturer given after it is replaced.
TEST(VideoEngineTracks, AttachByDeviceKindGivesThatKindsSource) {
  struct Case {
    int device;
    int source;  // CreateTavroDefaultCapture's type
  } cases[] = {{1024, 2}, {1025, 2}, {2048, 1}, {2049, 1}, {1, 0}, {0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.device);
    EngineRig rig;
    rig.cameras = {{"front", "cam-0"}, {"back", "cam-1"}};
    media::VideoEngine& engine = rig.Build();
    ASSERT_EQ(engine.Init(), 0);
    media::IVideoEngine& api = engine;
    VideoSendTrack* track = api.CreateVideoSendTrack();
    ASSERT_EQ(engine.setCaptureDevice(c.device), 0);
    EXPECT_EQ(track->capturer(), api.CreateTavroDefaultCapture(c.source));
    EngineCallLog log;
    FakeVideoCapturer app(&log);
    ASSERT_TRUE(track->UpdateCapturer(&app));
    EXPECT_EQ(api.attachCaptureSource(), 0);
    EXPECT_EQ(track->capturer(), api.CreateTavroDefaultCapture(c.source));
    EXPECT_FALSE(app.HasSink()) << "a replaced capturer loses its adapter";
    track->UpdateCapturer(nullptr);
  }

  EngineRig rig;
  media::VideoEngine& engine = rig.Build();
  ASSERT_EQ(engine.Init(), 0);
  media::IVideoEngine& api = engine;
  EngineCallLog log;
  FakeVideoCapturer app(&log);
  engine.setCaptureDevice(1025);
  ASSERT_TRUE(api.CreateVideoSendTrack()->UpdateCapturer(&app));
  engine.startCapture();
  ASSERT_TRUE(WaitUntil([&] { return engine.pendingTasks() == 0 && engine.isCapturingNoWait(); }, 2000));
  EXPECT_EQ(api.attachCaptureSource(), 0);
  ASSERT_TRUE(WaitUntil([&] { return engine.pendingTasks() == 0 && engine.isCapturingNoWait(); }, 2000));
  EXPECT_EQ(log.Count("capturer:Stop"), 1);
  EXPECT_EQ(api.CreateVideoSendTrack()->capturer(), api.CreateTavroDefaultCapture(2));
  EXPECT_TRUE(engine.isCapturing()) << "capture restarts on the push source";
  engine.stopCapture();
  ASSERT_TRUE(WaitUntil([&] { return engine.pendingTasks() == 0; }, 2000));
  api.CreateVideoSendTrack()->UpdateCapturer(nullptr);
}

// The engine is a picture source of its own, id 0: consumers register once,
// take its pictures, and it re-reads no preferences.
TEST(VideoEngineTracks, TheEngineIsAPictureSourceWithIdZero) {
  EngineRig rig;
  media::VideoEngine& engine = rig.Build();
  TavroRTC::ViEFrameProviderBase& provider = engine;
  RecordingFrameConsumer consumer;
  EXPECT_EQ(provider.Id(), 0);
  EXPECT_EQ(provider.RegisterFrameCallback(0, &consumer), 0);
  EXPECT_EQ(provider.RegisterFrameCallback(0, &consumer), -1) << "once only";
  EXPECT_TRUE(provider.IsFrameCallbackRegistered(&consumer));
  EXPECT_EQ(provider.OnCallbacksChanged(), -1);

  TavroRTC::I420VideoFrame frame;
  ASSERT_EQ(frame.CreateEmptyFrame(16, 8, 16, 8, 8), 0);
  provider.DeliverFrame(&frame);
  ASSERT_EQ(consumer.deliveries().size(), 1u);
  EXPECT_EQ(consumer.deliveries()[0].id, 0);
  EXPECT_EQ(consumer.deliveries()[0].width, 16);

  EXPECT_EQ(provider.DeregisterFrameCallback(&consumer), 0);
  EXPECT_FALSE(provider.IsFrameCallbackRegistered(&consumer));
}


// The engine as a capturer's consumer: the frame observer is asked before
// the capturer copies the picture for it, so the observer's drawing is
// encoded and its refusal drops the picture.
TEST(VideoEngineTracks, TheEngineTakesACapturersPicturesThroughTheCaptureHook) {
  EngineRig rig;
  rig.collection->writeBool("che.video.standardVP8", true);
  media::VideoEngine& engine = rig.Build();
  ASSERT_EQ(engine.Init(), 0);
  engine.setCaptureDevice(1024);  // "External Device": makes no pictures of its own
  ASSERT_EQ(engine.startCapture(), 0);
  ASSERT_TRUE(WaitUntil([&] { return engine.pendingTasks() == 0 && engine.isCapturingNoWait(); }, 2000));

  FakeViECapturer capturer(4096, 0, nullptr, nullptr, nullptr);
  ASSERT_EQ(capturer.RegisterFrameCallback(0, &engine), 0);
  bool answer = true;
  int asked = 0;
  rig.frames.onCapture = [&](media::IVideoFrameObserver::VideoFrame& f) {
    ++asked;
    for (int y = 0; y < f.height; ++y) std::memset(static_cast<uint8_t*>(f.yBuffer) + y * f.yStride, 222, f.width);
    return answer;
  };
  auto picture = MakePicture(320, 240, 0, 0);
  picture->set_render_time_ms(1000);
  capturer.DeliverFrame(picture.get());
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(rig.log.Count("packer:DeliverEncodedFrame"), 1);
  auto modules = rig.ModulesOf(0);
  ASSERT_FALSE(modules.empty());
  int w = 0, h = 0;
  std::vector<uint8_t> luma;
  modules.front()->LastInput(&w, &h, &luma);
  ASSERT_FALSE(luma.empty());
  EXPECT_EQ(std::count(luma.begin(), luma.end(), 222), static_cast<long>(luma.size()))
      << "the observer draws before the copy";

  answer = false;
  capturer.DeliverFrame(picture.get());
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(rig.log.Count("packer:DeliverEncodedFrame"), 1) << "a refused picture is not encoded";

  answer = true;
  NullNativeHandle handle;
  TavroRTC::TextureVideoFrame texture(&handle, 320, 240, 0, 1000);
  capturer.DeliverFrame(&texture);
  EXPECT_EQ(asked, 2) << "a texture has no planes to show the observer";
  EXPECT_EQ(rig.log.Count("packer:DeliverEncodedFrame"), 1);
  EXPECT_EQ(capturer.DeregisterFrameCallback(&engine), 0);
  engine.stopCapture();
  ASSERT_TRUE(WaitUntil([&] { return engine.pendingTasks() == 0; }, 2000));
}

}  // namespace
}  // namespace me_test
}  // namespace tavro
