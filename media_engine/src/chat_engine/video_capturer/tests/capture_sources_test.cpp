// The desktop and camera sources over the kit's desktop capturer, cursor
// monitor and synthetic capture module, and over this platform's own
// capturers (no screen capturer, a window capturer without pictures).
#include <gtest/gtest.h>

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "chat_engine/video_capturer/tavro_camera_capture.h"
#include "chat_engine/video_capturer/tavro_desktop_capture.h"
#include "common_video/interface/i420_video_frame.h"
#include "media_engine/capture_fakes.h"
#include "media_engine/desktop_fakes.h"
#include "system_wrappers/interface/clock.h"

namespace tavro {
namespace me_test {
namespace {

int64_t ClockNowMs() { return TavroRTC::Clock::SystemClockInstance()->TimeInMilliseconds(); }

// Keeps the last delivery: its record, centre pixel and thread.
struct PictureSink : VideoFrameSink {
  void onFrame(const TrackVideoFrame& f) override {
    std::lock_guard<std::mutex> lock(mutex);
    ++count;
    type = f.type;
    width = f.width;
    height = f.height;
    rotation = f.rotation;
    stampError = ClockNowMs() - f.timestamp;
    timestamp = f.timestamp;
    if (f.frame) {
      const int cx = f.width / 2, cy = f.height / 2;
      y = f.frame->buffer(TavroRTC::kYPlane)[cy * f.frame->stride(TavroRTC::kYPlane) + cx];
      u = f.frame->buffer(TavroRTC::kUPlane)[cy / 2 * f.frame->stride(TavroRTC::kUPlane) + cx / 2];
      v = f.frame->buffer(TavroRTC::kVPlane)[cy / 2 * f.frame->stride(TavroRTC::kVPlane) + cx / 2];
      ystride = f.frame->stride(TavroRTC::kYPlane);
      frameRotation = f.frame->rotation();
    }
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof(name));
    thread = name;
    cv.notify_all();
  }
  bool WaitFor(int n, int ms = 3000) {
    std::unique_lock<std::mutex> lock(mutex);
    return cv.wait_for(lock, std::chrono::milliseconds(ms), [&] { return count >= n; });
  }
  int Count() {
    std::lock_guard<std::mutex> lock(mutex);
    return count;
  }
  std::mutex mutex;
  std::condition_variable cv;
  int count = 0, type = 0, width = 0, height = 0, rotation = -1, ystride = 0, frameRotation = -1;
  int y = -1, u = -1, v = -1;
  int64_t stampError = 0, timestamp = 0;
  std::string thread;
};

VideoCaptureCapability Capability(int w, int h, int fps) {
  VideoCaptureCapability c;
  c.width = w;
  c.height = h;
  c.frameRate = fps;
  return c;
}

// The kit's capturer (and monitor, when asked) behind a desktop source.
struct DesktopRig {
  explicit DesktopRig(bool withMonitor = false) {
    TavroDesktopCapture::Platform platform;
    platform.capturer = [this](bool window) {
      asked.push_back(window ? 'w' : 's');
      capturer = new ArgbDesktopCapturer(64, 48);
      capturer->flat = flat;
      std::memcpy(capturer->flat_pixel, pixel, 4);
      return capturer;
    };
    platform.cursorMonitor = [this, withMonitor](bool, int64_t id) -> TavroRTC::MouseCursorMonitor* {
      monitorId = id;
      if (!withMonitor) return nullptr;
      monitor = new ScriptedCursorMonitor();
      return monitor;
    };
    source.reset(new TavroDesktopCapture(std::move(platform)));
    source->setFrameSink(&sink);
  }
  std::string asked;
  ArgbDesktopCapturer* capturer = nullptr;
  ScriptedCursorMonitor* monitor = nullptr;
  int64_t monitorId = -1;
  bool flat = false;
  uint8_t pixel[4] = {0, 0, 0, 255};
  PictureSink sink;
  std::unique_ptr<TavroDesktopCapture> source;
};

TEST(DesktopCapture, ThisPlatformHasNoScreenCapturerAndNoWindowPictures) {
  PictureSink sink;
  {
    TavroDesktopCapture screen;
    screen.setFrameSink(&sink);
    EXPECT_FALSE(screen.Initialize("Screen Sharing Device"));
    EXPECT_FALSE(screen.windowMode());
    EXPECT_TRUE(screen.Dispose());
  }
  TavroDesktopCapture window;
  window.setFrameSink(&sink);
  ASSERT_TRUE(window.Initialize("Window Sharing Device"));
  EXPECT_TRUE(window.windowMode());
  EXPECT_EQ(window.Start(Capability(1920, 1080, 30)), 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(window.Stop(), 0);
  EXPECT_TRUE(window.Dispose());
  EXPECT_EQ(sink.Count(), 0) << "a capture without a frame delivers nothing";
}

TEST(DesktopCapture, DeviceNameChoosesWindowOrScreenAndTheSelectedId) {
  struct Case {
    const char* name;
    bool window;
    int64_t id;
  } cases[] = {{"Window Sharing Device", true, 77},
               {"Screen Sharing Device", false, 3},
               {"Window Sharing", false, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DesktopRig rig;
    rig.source->selectWindow(77);
    rig.source->selectScreen(3);
    ASSERT_TRUE(rig.source->Initialize(c.name));
    EXPECT_EQ(rig.source->windowMode(), c.window);
    EXPECT_EQ(rig.asked, c.window ? "w" : "s");
    EXPECT_EQ(rig.monitorId, c.id);
    EXPECT_EQ(c.window ? rig.capturer->selected_window : rig.capturer->selected_screen, c.id);
    EXPECT_EQ(c.window ? rig.capturer->selected_screen : rig.capturer->selected_window, -1);
    EXPECT_TRUE(rig.source->Dispose());
  }
}

TEST(DesktopCapture, FrameRateIsClampedBeforeTheTimerPeriod) {
  struct Case {
    int fps, period;
  } cases[] = {{0, 1000}, {-3, 1000}, {5, 200}, {60, 16}, {1001, 16}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fps);
    DesktopRig rig;
    ASSERT_TRUE(rig.source->Initialize("Screen Sharing Device"));
    EXPECT_EQ(rig.source->Start(Capability(64, 48, c.fps)), 1);
    EXPECT_EQ(rig.source->periodMs(), c.period);
    EXPECT_EQ(rig.source->Stop(), 0);
    EXPECT_TRUE(rig.source->Dispose());
  }
}

// The desktop's ARGB pixels arrive as I420 on the capture thread: a red
// screen stays red (a wrong byte order would make it blue).
TEST(DesktopCapture, CapturedPixelsAreConvertedToI420OnTheCaptureThread) {
  struct Case {
    uint8_t bgra[4];
    int y, u, v;
  } cases[] = {{{0, 0, 255, 255}, 82, 90, 240},
               {{255, 0, 0, 255}, 41, 240, 110},
               {{255, 255, 255, 255}, 235, 128, 128}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.y);
    DesktopRig rig;
    rig.flat = true;
    std::memcpy(rig.pixel, c.bgra, 4);
    ASSERT_TRUE(rig.source->Initialize("Screen Sharing Device"));
    ASSERT_EQ(rig.source->Start(Capability(1280, 720, 30)), 1);
    ASSERT_TRUE(rig.sink.WaitFor(2));
    rig.source->Stop();
    std::lock_guard<std::mutex> lock(rig.sink.mutex);
    EXPECT_EQ(rig.sink.type, TrackVideoFrame::kI420Frame);
    EXPECT_EQ(rig.sink.width, 64) << "the captured size, not the asked one";
    EXPECT_EQ(rig.sink.height, 48);
    EXPECT_EQ(rig.sink.ystride, 64);
    EXPECT_NEAR(rig.sink.y, c.y, 2);
    EXPECT_NEAR(rig.sink.u, c.u, 2);
    EXPECT_NEAR(rig.sink.v, c.v, 2);
    EXPECT_EQ(rig.sink.rotation, 0);
    EXPECT_LE(std::llabs(rig.sink.stampError), 50);
    EXPECT_EQ(rig.sink.thread, std::string("ScreenCaptureThread").substr(0, 15));
    EXPECT_EQ(rig.source->width(), 64);
  }
}

TEST(DesktopCapture, NullFramesAreIgnoredAndStopEndsDeliveriesUntilTheNextStart) {
  DesktopRig rig;
  ASSERT_TRUE(rig.source->Initialize("Screen Sharing Device"));
  rig.capturer->fail = true;
  ASSERT_EQ(rig.source->Start(Capability(64, 48, 30)), 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  rig.source->Stop();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(rig.sink.Count(), 0);
  rig.capturer->fail = false;
  ASSERT_EQ(rig.source->Start(Capability(64, 48, 30)), 1);
  ASSERT_TRUE(rig.sink.WaitFor(3));
  rig.source->Stop();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const int atStop = rig.sink.Count();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(rig.sink.Count(), atStop);
  ASSERT_EQ(rig.source->Start(Capability(64, 48, 30)), 1);
  EXPECT_TRUE(rig.sink.WaitFor(atStop + 2)) << "the thread survives a stop";
  EXPECT_TRUE(rig.source->Dispose());
  // A new run after Dispose builds a new capturer and thread.
  ASSERT_TRUE(rig.source->Initialize("Window Sharing Device"));
  const int before = rig.sink.Count();
  ASSERT_EQ(rig.source->Start(Capability(64, 48, 30)), 1);
  EXPECT_TRUE(rig.sink.WaitFor(before + 2));
  EXPECT_EQ(rig.asked, "sw");
}

TEST(DesktopCapture, WithACursorMonitorCapturesGoThroughTheComposingCapturer) {
  DesktopRig rig(true);
  ASSERT_TRUE(rig.source->Initialize("Screen Sharing Device"));
  rig.source->setCaptureCursor(true);
  ASSERT_EQ(rig.source->Start(Capability(64, 48, 30)), 1);
  ASSERT_TRUE(rig.sink.WaitFor(2));
  rig.source->Stop();
  EXPECT_GT(rig.monitor->captures, 0) << "the composing capturer asks the monitor each time";
  EXPECT_TRUE(rig.source->Dispose());
}

// ---- camera ---------------------------------------------------------------

TEST(CameraCapture, WithoutAModuleInitializeFailsAndEveryControlAnswersMinusOne) {
  TavroCameraCapture camera;
  int made = 0;
  camera.setModuleMaker([&](const char*) -> TavroRTC::VideoCaptureModule* {
    ++made;
    return nullptr;
  });
  EXPECT_FALSE(camera.Initialize("cam-3"));
  EXPECT_EQ(made, 1);
  EXPECT_FALSE(camera.hasModule());
  EXPECT_EQ(camera.Start(Capability(640, 360, 15)), 3);
  EXPECT_EQ(camera.Stop(), 0);
  const int answers[] = {camera.setZoomFactor(2.0f),     camera.isZoomSupported(),
                         camera.isAutoFaceFocusSupported(), camera.isTorchSupported(),
                         camera.setTorchOn(true),        camera.isFocusSupported(),
                         camera.setFocusPosition(.5f, .5f), camera.isExposureSupported(),
                         camera.setExposurePosition(.5f, .5f), camera.setAutoFaceFocus(true),
                         camera.setFaceDetection(true),  camera.isFlashSupported(),
                         camera.setFlash(true)};
  for (int a : answers) EXPECT_EQ(a, -1);
  EXPECT_EQ(camera.maxZoomFactor(), -1.0f);
  EXPECT_EQ(camera.capturedWidth(), -1);
  EXPECT_TRUE(camera.Dispose());
}

// The module is held by the test too, so it can be read after Dispose.
struct CameraRig {
  CameraRig() : module(SyntheticCaptureModule::Create(1)) {
    module->AddRef();
    camera.setModuleMaker([this](const char* device) -> TavroRTC::VideoCaptureModule* {
      asked = device;
      return module;
    });
    camera.setFrameSink(&sink);
  }
  ~CameraRig() {
    camera.Dispose();
    module->Release();
  }
  SyntheticCaptureModule* module;
  std::string asked;
  TavroCameraCapture camera;
  PictureSink sink;
};

TEST(CameraCapture, StartChoosesTheCaptureSizeByAreaAndTheModeBySetting) {
  struct Case {
    int w, h, fps;
    bool hasMode;
    int mode;
    int capW, capH, captureMode;
  } cases[] = {
      {1280, 720, 15, false, 0, 1280, 720, 1}, {1920, 1088, 30, true, 0, 1920, 1080, 1},
      {640, 360, 15, true, 2, 640, 480, 1},    {800, 600, 24, true, 1, 1280, 720, 0},
      {1280, 720, 15, true, 7, 1280, 720, 0},  {960, 960, 15, false, 0, 1280, 720, 1},
      {921601, 1, 15, false, 0, 1920, 1080, 1}, {307201, 1, 15, false, 0, 1280, 720, 1},
      {307200, 1, 15, false, 0, 640, 480, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    CameraRig rig;
    rig.camera.setModeReader([&](int* v) {
      *v = c.mode;
      return c.hasMode;
    });
    ASSERT_TRUE(rig.camera.Initialize("cam-0"));
    EXPECT_EQ(rig.asked, "cam-0");
    EXPECT_EQ(rig.camera.Start(Capability(c.w, c.h, c.fps)), 1);
    const TavroRTC::VideoCaptureCapability started = rig.module->started_capability();
    EXPECT_EQ(started.width, c.capW);
    EXPECT_EQ(started.height, c.capH);
    EXPECT_EQ(started.max_frame_rate, c.fps);
    EXPECT_EQ(rig.camera.captureMode(), c.captureMode);
    EXPECT_EQ(rig.camera.Stop(), 0);
    EXPECT_FALSE(rig.module->IsStarted());
  }
}

TEST(CameraCapture, ModuleRefusalsAnswerThree) {
  CameraRig rig;
  ASSERT_TRUE(rig.camera.Initialize("cam-0"));
  rig.module->refuse_start = true;
  EXPECT_EQ(rig.camera.Start(Capability(640, 360, 15)), 3);
  rig.module->refuse_start = false;
  EXPECT_EQ(rig.camera.Start(Capability(640, 360, 15)), 1);
  rig.module->refuse_stop = true;
  EXPECT_EQ(rig.camera.Stop(), 3);
  rig.module->refuse_stop = false;
  EXPECT_EQ(rig.camera.Stop(), 0);
}

TEST(CameraCapture, ModulePicturesReachTheSinkWithTheSourcesRotation) {
  CameraRig rig;
  ASSERT_TRUE(rig.camera.Initialize("cam-0"));
  ASSERT_EQ(rig.camera.Start(Capability(640, 360, 15)), 1);
  rig.camera.setRotation(270);
  ASSERT_EQ(rig.module->CaptureNext(1234), 0);
  ASSERT_EQ(rig.sink.Count(), 1);
  {
    std::lock_guard<std::mutex> lock(rig.sink.mutex);
    EXPECT_EQ(rig.sink.width, 640);
    EXPECT_EQ(rig.sink.height, 480);
    EXPECT_EQ(rig.sink.rotation, 270);
    EXPECT_EQ(rig.sink.frameRotation, 270);
    EXPECT_EQ(rig.sink.type, TrackVideoFrame::kI420Frame);
  }
  EXPECT_EQ(rig.camera.capturedWidth(), 640);
  EXPECT_EQ(rig.camera.capturedHeight(), 480);
  // Controls reach the module once it exists.
  EXPECT_EQ(rig.camera.isFocusSupported(), 0);
  EXPECT_EQ(rig.camera.maxZoomFactor(), 1.0f);
  // Dispose lets go of the module: its pictures reach nobody.
  EXPECT_TRUE(rig.camera.Dispose());
  EXPECT_FALSE(rig.module->IsStarted());
  EXPECT_EQ(rig.module->CaptureNext(2000), -1);
  EXPECT_EQ(rig.sink.Count(), 1);
}

}  // namespace
}  // namespace me_test
}  // namespace tavro
