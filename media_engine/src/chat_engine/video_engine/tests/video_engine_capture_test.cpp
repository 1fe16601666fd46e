// The capture road over real threads and time: the server-mode switch
// attaches the push source, the input adapter hands its pictures through
// the frame observer to the kit's encoder; and the start's refusals.
#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "media_engine/fake_engine_listeners.h"
#include "media_engine/fake_video_capturer.h"
#include "media_engine/fake_video_renderer.h"
#include "video_engine_rig.h"

namespace tavro {
namespace me_test {
namespace {

bool WaitUntil(const std::function<bool()>& done, int ms) {
  for (int i = 0; i < ms / 5 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return done();
}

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
  struct Case {
    const char* what;
    int device;
    bool attach;
    int status;
  } cases[] = {
      {"no capturer on the send track", 1025, false, 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EngineRig rig;
    EngineCallLog calls;
    FakeChatEngineObserver observer(&calls);
    rig.observer = &observer;
    media::VideoEngine& engine = rig.Build();
    ASSERT_EQ(engine.Init(), 0);
    TavroExternalCapture source;
    if (c.attach) {
      ASSERT_EQ(engine.attachCaptureSource(&source), 0);
    }
    engine.setCaptureDevice(c.device);
    EXPECT_EQ(engine.startCapture(), 0) << "posted";
    ASSERT_TRUE(WaitUntil([&] { return engine.pendingTasks() == 0; }, 2000));
    EXPECT_FALSE(engine.isCapturing());
    EXPECT_EQ(calls.Count("observer:OnChatEngineStatus(" + std::to_string((2 << 24) | c.status) + ")"),
              1);
    engine.attachCaptureSource(nullptr);
    rig.engine.reset();
  }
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
    EXPECT_NE(json.find(", \"Capturer\":{"), std::string::npos) << json;
    EXPECT_LT(json.find("\"Capturer\""), json.find("\"Vcm\"")) << json;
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

  EXPECT_TRUE(track->UpdateCapturer(&a));
  EXPECT_EQ(track->capturer(), &a);
  EXPECT_TRUE(a.HasSink());
  engine.setCaptureDevice(1025);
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
  EXPECT_NE(api.CreateTavroDefaultCapture(2), nullptr) << "the external push source";
  EXPECT_EQ(api.CreateTavroDefaultCapture(2), api.CreateTavroDefaultCapture(2));
  for (int type : {-1, 0, 1, 3}) EXPECT_EQ(api.CreateTavroDefaultCapture(type), nullptr) << type;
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

}  // namespace
}  // namespace me_test
}  // namespace tavro
