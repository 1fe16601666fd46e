// The external push source and the capture input adapter over real threads
// and the real clock, with the kit's scripted capturer and video engine.
#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "chat_engine/video_capturer/tavro_external_capture.h"
#include "chat_engine/video_capturer/tavro_video_input.h"
#include "common_video/interface/i420_video_frame.h"
#include "media_engine/engine_call_log.h"
#include "media_engine/fake_video_capturer.h"
#include "media_engine/fake_video_engine.h"
#include "media_engine/manual_media_clock.h"
#include "media_engine/real_clock_run.h"
#include "media_engine/recording_trace_sink.h"
#include "system_wrappers/interface/clock.h"

namespace tavro {
namespace me_test {
namespace {

int64_t NowMs() { return TavroRTC::Clock::SystemClockInstance()->TimeInMilliseconds(); }

std::string ThreadName() {
  char name[32] = {};
  pthread_getname_np(pthread_self(), name, sizeof(name));
  return name;
}

// Luma y*w+x (mod 251) so a crop or a shift shows.
void Fill(TavroRTC::I420VideoFrame* f, int w, int h) {
  const int stride = (w + 15) / 16 * 16;
  f->CreateEmptyFrame(w, h, stride, stride / 2, stride / 2);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) f->buffer(TavroRTC::kYPlane)[y * stride + x] = (y * w + x) % 251;
  std::memset(f->buffer(TavroRTC::kUPlane), 128, f->allocated_size(TavroRTC::kUPlane));
  std::memset(f->buffer(TavroRTC::kVPlane), 128, f->allocated_size(TavroRTC::kVPlane));
}

TrackVideoFrame Record(TavroRTC::I420VideoFrame* f, int64_t at) {
  TrackVideoFrame r;
  r.type = TrackVideoFrame::kI420Frame;
  r.width = f->width();
  r.height = f->height();
  r.timestamp = at;
  r.frame = f;
  return r;
}

// Collects what reaches the engine's encoding entry.
struct Delivered {
  std::mutex mutex;
  std::condition_variable cv;
  int count = 0;
  int hooks = 0;
  int width = 0, height = 0, rotation = -1;
  int u = -1, v = -1;  // the centre's chroma
  std::vector<uint8_t> luma;
  std::string hookThread;
  void Take(TavroRTC::I420VideoFrame* f) {
    std::lock_guard<std::mutex> lock(mutex);
    ++count;
    width = f->width();
    height = f->height();
    rotation = f->rotation();
    u = f->buffer(TavroRTC::kUPlane)[height / 4 * f->stride(TavroRTC::kUPlane) + width / 4];
    v = f->buffer(TavroRTC::kVPlane)[height / 4 * f->stride(TavroRTC::kVPlane) + width / 4];
    luma.assign(static_cast<size_t>(width) * height, 0);
    for (int y = 0; y < height; ++y)
      std::memcpy(&luma[static_cast<size_t>(y) * width],
                  f->buffer(TavroRTC::kYPlane) + y * f->stride(TavroRTC::kYPlane), width);
    cv.notify_all();
  }
  bool WaitFor(int n, int ms = 2000) {
    std::unique_lock<std::mutex> lock(mutex);
    return cv.wait_for(lock, std::chrono::milliseconds(ms), [&] { return count >= n; });
  }
};

// A preview sink counting records on the caller's thread.
struct CountingPreview : VideoFrameSink {
  void onFrame(const TrackVideoFrame& f) override {
    ++count;
    type = f.type;
  }
  int count = 0;
  int type = 0;
};

struct InputRig {
  InputRig() : capturer(&log), engine(&log) {
    engine.onDeliverFrame = [this](int id, TavroRTC::I420VideoFrame* f) {
      EXPECT_EQ(id, -1);
      delivered.Take(f);
    };
    engine.onCaptureHook = [this](TavroRTC::I420VideoFrame*) {
      std::lock_guard<std::mutex> lock(delivered.mutex);
      ++delivered.hooks;
      delivered.hookThread = ThreadName();
      return hookAnswer.load();
    };
  }
  EngineCallLog log;
  FakeVideoCapturer capturer;
  FakeVideoEngine engine;
  Delivered delivered;
  std::atomic<bool> hookAnswer{true};
};

TEST(ExternalCapture, DeviceNamesChoosePushMode) {
  struct Case {
    const char* name;
    bool ok;
    bool push;
  } cases[] = {
      {"External Push Device", true, true},
      {"External Push De", true, true},  // the first 16 characters decide
      {"External Device", true, false},
      {"External Push", false, false},
      {"External", false, false},
      {"Custom Video Device", false, false},
      {nullptr, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name ? c.name : "null");
    TavroExternalCapture source;
    EXPECT_EQ(source.Initialize(c.name), c.ok);
    EXPECT_EQ(source.pushMode(), c.push);
    EXPECT_TRUE(source.Dispose());
  }
  // Each Initialize decides anew; the push thread still ends with Dispose.
  TavroExternalCapture source;
  ASSERT_TRUE(source.Initialize("External Push Device"));
  ASSERT_TRUE(source.Initialize("External Device"));
  EXPECT_FALSE(source.pushMode());
  EXPECT_TRUE(source.Dispose());
}

TEST(ExternalCapture, FrameRateIsClampedBeforeTheTimerPeriod) {
  struct Case {
    int fps, period;
  } cases[] = {{0, 1000}, {-5, 1000}, {1, 1000}, {15, 66}, {60, 16}, {1001, 16}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fps);
    TavroExternalCapture source;
    ASSERT_TRUE(source.Initialize("External Push Device"));
    VideoCaptureCapability cap;
    cap.width = 16;
    cap.height = 16;
    cap.frameRate = c.fps;
    EXPECT_EQ(source.Start(cap), 1);
    EXPECT_EQ(source.periodMs(), c.period);
    EXPECT_EQ(source.Stop(), 0);
    EXPECT_TRUE(source.Dispose());
  }
}

// A sink counting deliveries, their stamps and threads.
struct CountingSink : VideoFrameSink {
  void onFrame(const TrackVideoFrame& f) override {
    std::lock_guard<std::mutex> lock(mutex);
    ++count;
    EXPECT_EQ(f.type, TrackVideoFrame::kI420Frame);
    ASSERT_NE(f.frame, nullptr);
    EXPECT_EQ(f.frame->width(), f.width);
    EXPECT_EQ(f.frame->stride(TavroRTC::kYPlane) % 16, 0);
    worstStampError = std::max<int64_t>(worstStampError, std::llabs(NowMs() - f.timestamp));
    rotation = f.rotation;
    thread = ThreadName();
  }
  int Count() {
    std::lock_guard<std::mutex> lock(mutex);
    return count;
  }
  std::mutex mutex;
  int count = 0;
  int64_t worstStampError = 0;
  int rotation = -1;
  std::string thread;
};

TEST(ExternalCapture, PushModeDeliversAtTheFrameRateUntilStopped) {
  TavroExternalCapture source;
  CountingSink sink;
  source.setFrameSink(&sink);
  source.setRotation(90);
  ASSERT_TRUE(source.Initialize("External Push Device"));
  VideoCaptureCapability cap;
  cap.width = 100;
  cap.height = 60;
  cap.frameRate = 15;
  ASSERT_EQ(source.Start(cap), 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  const int inOneSecond = sink.Count();
  EXPECT_GE(inOneSecond, 12);
  EXPECT_LE(inOneSecond, 17);
  EXPECT_LE(sink.worstStampError, 5) << "each frame is stamped with the current time";
  EXPECT_EQ(sink.rotation, 90);
  EXPECT_EQ(sink.thread, std::string("ExternalCaptureThread").substr(0, 15));

  ASSERT_EQ(source.Stop(), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  const int atStop = sink.Count();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(sink.Count(), atStop) << "stopped: no more deliveries";
  EXPECT_EQ(source.Start(cap), 1) << "the thread still runs";
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_GT(sink.Count(), atStop);
  EXPECT_TRUE(source.Dispose());
}

// Over 9.99 s of the fake clock the push source makes exactly its rate's
// pictures: a whole-ms timer period makes 151 at 15, 302 at 30, 243 at 24.
// (The span ends between two deadlines, so the last picture has had time to
// arrive.)
TEST(ExternalCapture, PushModeKeepsItsFrameRateExactly) {
  RunOnTheManualClock([] {
    const int rates[] = {15, 30, 24};
    for (int rate : rates) {
      SCOPED_TRACE(rate);
      ManualMediaClock clock;
      TavroExternalCapture source;
      CountingSink sink;
      source.setFrameSink(&sink);
      ASSERT_TRUE(source.Initialize("External Push Device"));
      VideoCaptureCapability cap;
      cap.width = cap.height = 16;
      cap.frameRate = rate;
      const uint64_t since = ManualMediaClock::Registrations();
      ASSERT_EQ(source.Start(cap), 1);
      // The push thread's wait and the timer's.
      ASSERT_TRUE(clock.WaitForNewSleep(since, 2));
      ASSERT_TRUE(clock.AdvanceSettledMs(9990, 2));
      EXPECT_EQ(sink.Count(), 9990 * rate / 1000);
      EXPECT_EQ(source.Stop(), 0);
      EXPECT_TRUE(source.Dispose());
    }
  });
}

TEST(ExternalCapture, ExternalDeviceAcceptsStartAndStopButDeliversNothing) {
  TavroExternalCapture source;
  CountingSink sink;
  source.setFrameSink(&sink);
  ASSERT_TRUE(source.Initialize("External Device"));
  VideoCaptureCapability cap;
  cap.width = 100;
  cap.height = 60;
  cap.frameRate = 30;
  EXPECT_EQ(source.Start(cap), 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(source.Stop(), 0);
  EXPECT_EQ(sink.Count(), 0);
}

TEST(VideoInput, LifecycleFollowsTheSourcesAnswers) {
  {
    ScopedTraceCapture trace;
    EngineCallLog log;
    FakeVideoEngine engine(&log);
    TavroVideoInput input(nullptr, &engine);
    EXPECT_FALSE(input.Init("External Push Device"));
    EXPECT_EQ(input.Start(VideoCaptureCapability()), -1);
    trace.Flush();
    EXPECT_FALSE(trace.sink().Matching("unable to initialize with null capturer").empty());
    EXPECT_FALSE(trace.sink().Matching("unable to start with null capturer").empty());
  }
  struct Case {
    const char* what;
    bool initialize;
    int start, stop;
    bool inited;
    int started, stopped;
  } cases[] = {
      {"all well", true, 1, 0, true, 0, 0},
      {"state 2 is started too", true, 2, 0, true, 0, 0},
      {"refused start", true, 3, 0, true, -1, 0},
      {"refused stop", true, 1, 3, true, 0, -1},
      {"refused initialise", false, 1, 0, false, -1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    InputRig rig;
    rig.capturer.initialize = c.initialize;
    rig.capturer.start = c.start;
    rig.capturer.stop = c.stop;
    {
      TavroVideoInput input(&rig.capturer, &rig.engine);
      EXPECT_TRUE(rig.capturer.HasSink());
      EXPECT_EQ(input.Init("External Push Device"), c.inited);
      VideoCaptureCapability cap;
      cap.width = 320;
      cap.height = 180;
      cap.frameRate = 15;
      EXPECT_EQ(input.Start(cap), c.started);
      EXPECT_EQ(input.Stop(), c.stopped);
      EXPECT_TRUE(input.Destroy());
    }
    EXPECT_FALSE(rig.capturer.HasSink()) << "the adapter leaves the source without its sink";
  }
}

TEST(VideoInput, TinyFramesAreIgnoredAndOthersReachTheHookThenTheEncoder) {
  InputRig rig;
  TavroVideoInput input(&rig.capturer, &rig.engine);
  ASSERT_TRUE(input.Init("External Push Device"));
  VideoCaptureCapability cap;
  cap.width = 4;
  cap.height = 4;
  cap.frameRate = 15;
  ASSERT_EQ(input.Start(cap), 0);
  EXPECT_EQ(rig.capturer.started.width, 4);

  TavroRTC::I420VideoFrame tiny, small;
  Fill(&tiny, 2, 2);
  Fill(&small, 4, 4);
  rig.capturer.Push(Record(&tiny, 1000));
  rig.capturer.Push(Record(&small, 1000));
  ASSERT_TRUE(rig.delivered.WaitFor(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::lock_guard<std::mutex> lock(rig.delivered.mutex);
  EXPECT_EQ(rig.delivered.count, 1) << "2x2 is ignored";
  EXPECT_EQ(rig.delivered.width, 4);
  EXPECT_EQ(rig.delivered.hookThread, std::string("TavroInputThread").substr(0, 15));
}

TEST(VideoInput, HookAnswerDecidesWhetherThePictureIsEncoded) {
  InputRig rig;
  TavroVideoInput input(&rig.capturer, &rig.engine);
  ASSERT_TRUE(input.Init("External Push Device"));
  VideoCaptureCapability cap;
  cap.width = 64;
  cap.height = 36;
  cap.frameRate = 15;
  ASSERT_EQ(input.Start(cap), 0);
  TavroRTC::I420VideoFrame picture;
  Fill(&picture, 64, 36);

  rig.hookAnswer = false;
  rig.capturer.Push(Record(&picture, 1000));
  for (int i = 0; i < 50 && rig.log.Count("video:OnCaptureFrameHook") == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(rig.log.Count("video:OnCaptureFrameHook"), 1);
  EXPECT_EQ(rig.log.Count("video:DeliverFrame"), 0) << "the observer said no";

  rig.hookAnswer = true;
  Fill(&picture, 64, 36);  // a source fills its frame anew for every delivery
  rig.capturer.Push(Record(&picture, 1040));
  ASSERT_TRUE(rig.delivered.WaitFor(1));
  std::lock_guard<std::mutex> lock(rig.delivered.mutex);
  ASSERT_EQ(rig.delivered.width, 64);
  ASSERT_EQ(rig.delivered.height, 36);
  for (int y = 0; y < 36; ++y)
    for (int x = 0; x < 64; ++x)
      ASSERT_EQ(rig.delivered.luma[static_cast<size_t>(y) * 64 + x], (y * 64 + x) % 251)
          << "at the target size the picture is unchanged";
}

TEST(VideoInput, FramesAreCutToTheTargetAspectAndScaledOnlyWhenAsked) {
  struct Case {
    int w, h, tw, th, captureMode, ow, oh, x0, y0;  // x0 < 0: scaled, origin unchecked
  } cases[] = {
      {640, 480, 640, 360, 0, 640, 360, 0, 60},
      {640, 360, 320, 180, 0, 640, 360, 0, 0},
      {640, 360, 320, 180, 2, 640, 360, 0, 0},
      {640, 360, 320, 180, 1, 320, 180, -1, -1},
      {640, 360, 320, 180, 7, 320, 180, -1, -1},
      {360, 640, 320, 320, 0, 360, 360, 0, 140},
      {360, 640, 320, 320, 1, 320, 320, -1, -1},
      {400, 200, 200, 200, 0, 200, 200, 100, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " to " + std::to_string(c.tw) +
                 "x" + std::to_string(c.th) + " mode " + std::to_string(c.captureMode));
    InputRig rig;
    TavroVideoInput input(&rig.capturer, &rig.engine);
    TavroVideoInput::Settings settings;
    settings.captureMode = [&] { return c.captureMode; };
    input.setSettings(settings);
    input.SetTargetWidthHeight(c.tw, c.th);
    ASSERT_TRUE(input.Init("External Push Device"));
    VideoCaptureCapability cap;
    cap.width = c.w;
    cap.height = c.h;
    cap.frameRate = 15;
    ASSERT_EQ(input.Start(cap), 0);
    TavroRTC::I420VideoFrame picture;
    Fill(&picture, c.w, c.h);
    rig.capturer.Push(Record(&picture, 1000));
    ASSERT_TRUE(rig.delivered.WaitFor(1));
    std::lock_guard<std::mutex> lock(rig.delivered.mutex);
    EXPECT_EQ(rig.delivered.width, c.ow);
    EXPECT_EQ(rig.delivered.height, c.oh);
    if (c.x0 >= 0 && rig.delivered.width == c.ow && rig.delivered.height == c.oh) {
      for (int y = 0; y < c.oh; y += 7)
        for (int x = 0; x < c.ow; x += 5)
          ASSERT_EQ(rig.delivered.luma[static_cast<size_t>(y) * c.ow + x],
                    ((y + c.y0) * c.w + x + c.x0) % 251)
              << "the centre is cut out unchanged at " << x << "," << y;
    }
  }
}

TEST(VideoInput, TargetOfTheOtherOrientationIsSwapped) {
  struct Case {
    int tw, th, mode, w, h, rotation;
    bool swapped, codecSet;
  } cases[] = {
      {640, 360, 0, 360, 640, 0, true, true},
      {640, 360, 0, 640, 360, 90, false, false},
      {640, 360, 1, 640, 360, 90, true, false},
      {640, 360, 1, 640, 360, 0, false, false},
      {640, 360, 2, 640, 360, 180, true, false},
      {640, 360, -1, 360, 640, 90, false, false},
      {360, 640, 0, 640, 360, 0, true, true},
      {360, 640, 1, 360, 640, 270, false, false},
      {360, 640, 2, 360, 640, 90, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.tw) + "x" + std::to_string(c.th) + " mode " +
                 std::to_string(c.mode) + " frame " + std::to_string(c.w) + "x" +
                 std::to_string(c.h) + " @" + std::to_string(c.rotation));
    InputRig rig;
    TavroVideoInput input(&rig.capturer, &rig.engine);
    TavroVideoInput::Settings settings;
    settings.orientationMode = [&] { return c.mode; };
    input.setSettings(settings);
    input.SetTargetWidthHeight(c.tw, c.th);
    ASSERT_TRUE(input.Init("External Push Device"));
    VideoCaptureCapability cap;
    cap.width = c.w;
    cap.height = c.h;
    cap.frameRate = 15;
    ASSERT_EQ(input.Start(cap), 0);
    TavroRTC::I420VideoFrame picture;
    Fill(&picture, c.w, c.h);
    picture.set_rotation(c.rotation);
    rig.capturer.Push(Record(&picture, 1000));
    ASSERT_TRUE(rig.delivered.WaitFor(1));
    int tw = 0, th = 0;
    input.targetSize(&tw, &th);
    EXPECT_EQ(tw, c.swapped ? c.th : c.tw);
    EXPECT_EQ(th, c.swapped ? c.tw : c.th);
    EXPECT_EQ(rig.log.Count("video:setCodecResolution"), c.codecSet ? 1 : 0);
  }
}

TEST(VideoInput, FramesArrivingWhileOneWaitsAreDroppedAndEveryTenthIsLogged) {
  InputRig rig;
  std::mutex gate;
  std::unique_lock<std::mutex> held(gate);
  rig.engine.onCaptureHook = [&](TavroRTC::I420VideoFrame*) {
    std::lock_guard<std::mutex> wait(gate);  // holds the first frame in processing
    return true;
  };
  ScopedTraceCapture trace;
  TavroVideoInput input(&rig.capturer, &rig.engine);
  ASSERT_TRUE(input.Init("External Push Device"));
  VideoCaptureCapability cap;
  cap.width = 16;
  cap.height = 16;
  cap.frameRate = 15;
  ASSERT_EQ(input.Start(cap), 0);
  TavroRTC::I420VideoFrame picture;
  Fill(&picture, 16, 16);
  rig.capturer.Push(Record(&picture, 1000));
  for (int i = 0; i < 100 && rig.log.Count("video:OnCaptureFrameHook") == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  Fill(&picture, 16, 16);  // the first was taken
  for (int i = 0; i < 21; ++i) rig.capturer.Push(Record(&picture, 1001 + i));
  EXPECT_EQ(input.droppedFrames(), 21);
  held.unlock();
  ASSERT_TRUE(rig.delivered.WaitFor(1));
  trace.Flush();
  const auto lines = trace.sink().Matching("captured frames due to device performance");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].text.find("drop 10 "), std::string::npos);
  EXPECT_NE(lines[1].text.find("drop 20 "), std::string::npos);

  rig.capturer.Push(Record(&picture, 2000));
  EXPECT_TRUE(rig.delivered.WaitFor(2)) << "the next frame after the wait is taken";
}

TEST(VideoInput, PushSourceThroughTheAdapterAtFifteenFrames) {
  InputRig rig;
  TavroExternalCapture source;
  std::atomic<int> hooks{0};
  rig.engine.onCaptureHook = [&](TavroRTC::I420VideoFrame* f) {
    EXPECT_EQ(ThreadName(), std::string("TavroInputThread").substr(0, 15));
    // The observer draws the picture.
    std::memset(f->buffer(TavroRTC::kYPlane), 77, f->allocated_size(TavroRTC::kYPlane));
    ++hooks;
    return true;
  };
  {
    TavroVideoInput input(&source, &rig.engine);
    ASSERT_TRUE(input.Init("External Push Device"));
    VideoCaptureCapability cap;
    cap.width = 640;
    cap.height = 360;
    cap.frameRate = 15;
    ASSERT_EQ(input.Start(cap), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(2000));
    EXPECT_EQ(input.Stop(), 0);
    EXPECT_TRUE(input.Destroy());
  }
  EXPECT_GE(hooks.load(), 26);
  EXPECT_LE(hooks.load(), 34);
  std::lock_guard<std::mutex> lock(rig.delivered.mutex);
  EXPECT_EQ(rig.delivered.count, hooks.load());
  EXPECT_EQ(rig.delivered.width, 640);
  EXPECT_EQ(rig.delivered.luma[640 * 100 + 5], 77) << "what the observer drew is encoded";
}


// A raw record of a buffer, stamped at 1000 ms.
TrackVideoFrame RawRecord(int type, int w, int h, std::vector<uint8_t>& buffer) {
  TrackVideoFrame r;
  r.type = type;
  r.width = w;
  r.height = h;
  r.buffer = buffer.data();
  r.bufferSize = static_cast<int>(buffer.size());
  r.timestamp = 1000;
  return r;
}

// An adapter over the kit's capturer, started at w x h with the settings.
struct StartedInput {
  StartedInput(InputRig& rig, int w, int h, TavroVideoInput::Settings settings = {})
      : input(&rig.capturer, &rig.engine) {
    input.setSettings(std::move(settings));
    EXPECT_TRUE(input.Init("Custom Video Device"));
    VideoCaptureCapability cap;
    cap.width = w;
    cap.height = h;
    cap.frameRate = 15;
    EXPECT_EQ(input.Start(cap), 0);
  }
  TavroVideoInput input;
};

// Each raw type is read in its own byte order: a red picture stays red
// (another order gives black, blue or green; alpha is 0 so that orders
// differing only in it show), and planar chroma keeps its planes.
TEST(VideoInput, RawBuffersAreConvertedByTheirType) {
  struct Case {
    int type;
    const char* what;
    std::vector<uint8_t> pixel;  // one pixel's bytes (packed types)
    int y, u, v;                 // expected, within 3
  } packed[] = {
      {2, "BGRA: A R G B in memory", {0, 255, 0, 0}, 81, 90, 240},
      {4, "RGBA: A B G R in memory", {0, 0, 0, 255}, 81, 90, 240},
      {6, "ABGR: R G B A in memory", {255, 0, 0, 0}, 81, 90, 240},
      {7, "ARGB: B G R A in memory", {0, 0, 255, 0}, 81, 90, 240},
      {9, "24BG: B G R in memory", {0, 0, 255}, 81, 90, 240},
  };
  const int w = 32, h = 16;
  for (const Case& c : packed) {
    SCOPED_TRACE(c.what);
    InputRig rig;
    rig.capturer.kind = c.type;
    StartedInput started(rig, w, h);
    std::vector<uint8_t> buffer;
    for (int i = 0; i < w * h; ++i) buffer.insert(buffer.end(), c.pixel.begin(), c.pixel.end());
    TrackVideoFrame r = RawRecord(c.type, w, h, buffer);
    r.rotation = 90;
    rig.capturer.Push(r);
    ASSERT_TRUE(rig.delivered.WaitFor(1));
    std::lock_guard<std::mutex> lock(rig.delivered.mutex);
    EXPECT_EQ(rig.delivered.width, w);
    EXPECT_EQ(rig.delivered.height, h);
    EXPECT_NEAR(rig.delivered.luma[static_cast<size_t>(h / 2) * w + w / 2], c.y, 3);
    EXPECT_NEAR(rig.delivered.u, c.u, 3);
    EXPECT_NEAR(rig.delivered.v, c.v, 3);
    EXPECT_EQ(rig.delivered.rotation, 90) << "the record's rotation goes with the picture";
  }

  // Planar and semi-planar layouts: luma 100, U 50, V 200.
  struct Layout {
    int type;
    const char* what;
  } layouts[] = {{3, "NV21: V U pairs"}, {8, "NV12: U V pairs"},
                 {5, "U and V rows side by side"}, {1, "other types as I420"}};
  for (const Layout& c : layouts) {
    SCOPED_TRACE(c.what);
    InputRig rig;
    rig.capturer.kind = c.type;
    StartedInput started(rig, w, h);
    std::vector<uint8_t> buffer(w * h, 100);
    for (int row = 0; row < h / 2; ++row) {
      for (int i = 0; i < w / 2; ++i) {
        if (c.type == 3) {
          buffer.push_back(200);
          buffer.push_back(50);
        } else if (c.type == 8) {
          buffer.push_back(50);
          buffer.push_back(200);
        }
      }
      if (c.type == 5) {
        buffer.insert(buffer.end(), w / 2, 50);
        buffer.insert(buffer.end(), w / 2, 200);
      }
    }
    if (c.type == 1) {
      buffer.insert(buffer.end(), w * h / 4, 50);
      buffer.insert(buffer.end(), w * h / 4, 200);
    }
    rig.capturer.Push(RawRecord(c.type, w, h, buffer));
    ASSERT_TRUE(rig.delivered.WaitFor(1));
    std::lock_guard<std::mutex> lock(rig.delivered.mutex);
    EXPECT_EQ(rig.delivered.luma[static_cast<size_t>(h / 2) * w + w / 2], 100);
    EXPECT_EQ(rig.delivered.u, 50);
    EXPECT_EQ(rig.delivered.v, 200);
  }
}

// The visible part keeps the whole picture's aspect ratio, centred; a
// buffer too small for its size is dropped and the next one is taken.
TEST(VideoInput, RawCropsKeepTheAspectAndShortBuffersAreDropped) {
  const int w = 64, h = 48;
  std::vector<uint8_t> buffer(w * h * 3 / 2, 128);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) buffer[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(x + 4 * y);
  struct Case {
    int left, right, top, bottom;
    int ow, oh, x0, y0;
  } cases[] = {
      {0, 0, 0, 0, 64, 48, 0, 0},
      {16, 0, 0, 0, 48, 36, 16, 6},   // narrower: the height follows
      {0, 0, 0, 12, 48, 36, 8, 0},    // lower: the width follows
      {4, 4, 6, 6, 48, 36, 8, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.left) + "," + std::to_string(c.right) + "," +
                 std::to_string(c.top) + "," + std::to_string(c.bottom));
    InputRig rig;
    rig.capturer.kind = 1;
    StartedInput started(rig, c.ow, c.oh);
    TrackVideoFrame r = RawRecord(1, w, h, buffer);
    r.cropLeft = c.left;
    r.cropRight = c.right;
    r.cropTop = c.top;
    r.cropBottom = c.bottom;
    r.bufferSize = static_cast<int>(buffer.size()) - 1;
    rig.capturer.Push(r);  // one byte short
    r.bufferSize = static_cast<int>(buffer.size());
    rig.capturer.Push(r);
    ASSERT_TRUE(rig.delivered.WaitFor(1));
    std::lock_guard<std::mutex> lock(rig.delivered.mutex);
    EXPECT_EQ(rig.delivered.count, 1);
    ASSERT_EQ(rig.delivered.width, c.ow);
    ASSERT_EQ(rig.delivered.height, c.oh);
    for (int y = 0; y < c.oh; y += 5)
      for (int x = 0; x < c.ow; x += 3)
        ASSERT_EQ(rig.delivered.luma[static_cast<size_t>(y) * c.ow + x],
                  static_cast<uint8_t>(x + c.x0 + 4 * (y + c.y0)))
            << x << "," << y;
    EXPECT_EQ(started.input.droppedFrames(), 0) << "a refused buffer is no pending frame";
  }
}

TEST(VideoInput, InitTellsWhetherTheSourceCarriesItsOwnRotation) {
  struct Case {
    int kind;
    bool custom;
  } cases[] = {{100, false}, {7, true}, {10, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    InputRig rig;
    rig.capturer.kind = c.kind;
    std::vector<bool> told;
    TavroVideoInput::Settings settings;
    settings.customRotation = [&](bool v) { told.push_back(v); };
    StartedInput started(rig, 64, 36, settings);
    EXPECT_EQ(told, std::vector<bool>{c.custom});
  }
}

// A texture source has no thread of the adapter: its records go, on the
// source's thread, only to the preview; in orientation mode 0 the target
// follows the record's shape and rotation.
TEST(VideoInput, TextureRecordsGoOnlyToThePreview) {
  struct Case {
    int w, h, rotation;
    bool swapped;
  } cases[] = {{360, 640, 90, true}, {640, 360, 0, true}, {640, 360, 90, false}, {360, 640, 0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + "@" + std::to_string(c.rotation));
    InputRig rig;
    rig.capturer.kind = 10;
    TavroVideoInput::Settings settings;
    settings.orientationMode = [] { return 0; };
    StartedInput started(rig, 640, 360, settings);
    CountingPreview preview;
    started.input.setPreviewSink(&preview);
    TrackVideoFrame r;
    r.type = 10;
    r.width = c.w;
    r.height = c.h;
    r.rotation = c.rotation;
    r.timestamp = 1000;
    rig.capturer.Push(r);
    EXPECT_EQ(preview.count, 1) << "at once, on the source's thread";
    EXPECT_EQ(preview.type, 10);
    EXPECT_EQ(rig.log.Count("video:OnCaptureFrameHook"), 0);
    EXPECT_EQ(rig.log.Count("video:DeliverFrame"), 0);
    int tw = 0, th = 0;
    started.input.targetSize(&tw, &th);
    EXPECT_EQ(tw, c.swapped ? 360 : 640);
    EXPECT_EQ(rig.log.Count("video:setCodecResolution"), c.swapped ? 1 : 0);
    started.input.clearPreviewSink();
  }
}

// Screen pictures above the dimension's area are scaled into it; smaller
// ones pass unchanged. The codec follows each new target once.
TEST(VideoInput, ScreenPicturesAreScaledIntoTheDimension) {
  InputRig rig;
  StartedInput started(rig, 640, 360);
  started.input.SetScreenShareDimension(1920, 1080);
  TavroRTC::I420VideoFrame big, small;
  Fill(&big, 3840, 2160);
  Fill(&small, 1280, 720);
  rig.capturer.Push(Record(&big, 1000));
  ASSERT_TRUE(rig.delivered.WaitFor(1));
  int tw = 0, th = 0;
  started.input.targetSize(&tw, &th);
  EXPECT_EQ(tw, 1920);
  EXPECT_EQ(th, 1080);
  {
    std::lock_guard<std::mutex> lock(rig.delivered.mutex);
    EXPECT_EQ(rig.delivered.width, 1920);
    EXPECT_EQ(rig.delivered.height, 1080);
  }
  EXPECT_EQ(rig.log.Count("video:setCodecResolution"), 1);
  Fill(&big, 3840, 2160);
  rig.capturer.Push(Record(&big, 1100));
  ASSERT_TRUE(rig.delivered.WaitFor(2));
  EXPECT_EQ(rig.log.Count("video:setCodecResolution"), 1) << "the same target again";

  rig.capturer.Push(Record(&small, 1200));
  ASSERT_TRUE(rig.delivered.WaitFor(3));
  started.input.targetSize(&tw, &th);
  EXPECT_EQ(tw, 1280);
  EXPECT_EQ(th, 720);
  EXPECT_EQ(rig.log.Count("video:setCodecResolution"), 2);
  std::lock_guard<std::mutex> lock(rig.delivered.mutex);
  ASSERT_EQ(rig.delivered.width, 1280);
  for (int y = 0; y < 720; y += 37)
    for (int x = 0; x < 1280; x += 41)
      ASSERT_EQ(rig.delivered.luma[static_cast<size_t>(y) * 1280 + x], (y * 1280 + x) % 251)
          << "within the area the picture is unchanged";
}

}  // namespace
}  // namespace me_test
}  // namespace tavro
