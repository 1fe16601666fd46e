// Local video on the engine: the video parameters, the local video switch,
// the state reports, the camera list and answers, and the settings the
// engine's input adapters read.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "media_engine/fake_engine_listeners.h"
#include "chat_engine/vie/vie_input_manager.h"
#include "media_engine/fake_video_capturer.h"
#include "media_engine/recording_trace_sink.h"
#include "video_engine_rig.h"

namespace tavro {
namespace me_test {
namespace {

using media::IChatEngineObserver;
using media::VideoEngine;

// The chat engine's observer, keeping the last camera list.
struct CameraListObserver : FakeChatEngineObserver {
  using FakeChatEngineObserver::FakeChatEngineObserver;
  void onVideoDeviceDataReport(const std::vector<_tagCameraInfo>& c) override {
    FakeChatEngineObserver::onVideoDeviceDataReport(c);
    cameras = c;
  }
  std::vector<_tagCameraInfo> cameras;
};

struct CodecAnswer {
  int result, width, height, mode;
  bool prerotation;
};

CodecAnswer QueryCodec(VideoEngine& engine) {
  CodecAnswer a{};
  a.result = engine.sendCodecQuery(&a.width, &a.height, &a.prerotation, &a.mode);
  return a;
}

// Each orientation mode sets or keeps the pre-rotation feature (a recording
// server never pre-rotates), and mode 2 gives the codec the turned size.
TEST(LocalVideo, VideoParametersFollowTheOrientationMode) {
  EngineRig rig;
  rig.collection->writeBool("che.video.standardVP8", true);
  rig.collection->writeInt("che.video.videoCodecIndex", 1);
  VideoEngine& engine = rig.Build();
  ASSERT_EQ(engine.Init(), 0);
  FakeVideoCodingModule* send = rig.ModulesOf(0)[0];
  struct Step {
    int mode;
    bool serverMode;
    bool prerotation;
    int codecWidth, codecHeight;
  } steps[] = {
      {1, false, true, 640, 360},  {3, false, true, 640, 360},  // other modes keep it
      {0, false, false, 640, 360}, {2, false, true, 360, 640},
      {1, true, false, 640, 360},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE("mode " + std::to_string(s.mode) + (s.serverMode ? " on a server" : ""));
    // Stored only: the key's own switch would clear the feature itself.
    ASSERT_TRUE(rig.collection->writeBool("che.video.server_mode", s.serverMode));
    EXPECT_EQ(engine.setVideoParameters(640, 360, 15, -1, 800000, s.mode, 0, -1), 0);
    ASSERT_TRUE(WaitForTasks(engine, 3000));
    ASSERT_FALSE(send->registered.empty());
    EXPECT_EQ(send->registered.back().width, s.codecWidth);
    EXPECT_EQ(send->registered.back().height, s.codecHeight);
    const CodecAnswer a = QueryCodec(engine);
    EXPECT_EQ(a.result, 0);
    EXPECT_EQ(a.prerotation, s.prerotation);
    EXPECT_EQ(a.mode, s.mode);
  }

  // Without a send codec the query answers nothing.
  send->SetResult("SendCodec", -1);
  const CodecAnswer none = QueryCodec(engine);
  EXPECT_EQ(none.result, -1);
  EXPECT_EQ(none.width, 0);
  EXPECT_FALSE(none.prerotation);
  EXPECT_EQ(none.mode, -1);
  send->SetResult("SendCodec", 0);

  // While sharing the parameters are refused and nothing is registered.
  const size_t registered = send->registered.size();
  engine.switchToScreenSharing();
  EXPECT_EQ(engine.setVideoParameters(1280, 720, 15, -1, 800000, 0, 0, -1), -1);
  ASSERT_TRUE(WaitForTasks(engine, 3000));
  EXPECT_EQ(send->registered.size(), registered);
}

// A running camera asked for more than it captures is stopped and started
// again at the new size; a request within the capture leaves it running.
TEST(LocalVideo, ACameraAskedForMoreThanItCapturesStartsOver) {
  EngineRig rig;
  rig.cameras = {{"Front", "cam-0"}};
  rig.collection->writeBool("che.video.standardVP8", true);
  VideoEngine& engine = rig.Build();
  ASSERT_EQ(engine.Init(), 0);
  ASSERT_EQ(engine.setVideoParameters(640, 360, 15, -1, 800000, 0, 0, -1), 0);
  ASSERT_EQ(engine.setCaptureDevice(0), 0);
  ASSERT_EQ(engine.startCapture(), 0);
  ASSERT_TRUE(WaitUntil([&] { return WaitForTasks(engine, 3000) && engine.isCapturingNoWait(); }));
  EXPECT_EQ(engine.cameraCapture().requested().width, 640);
  EXPECT_EQ(engine.cameraCapture().requested().height, 480);

  EXPECT_EQ(engine.setVideoParameters(640, 480, 15, -1, 800000, 0, 0, -1), 0);
  ASSERT_TRUE(WaitForTasks(engine, 3000));
  EXPECT_EQ(rig.listener.Calls("onStartCaptureSuccess").size(), 1u) << "within the capture";

  EXPECT_GE(engine.setVideoParameters(1280, 720, 15, -1, 800000, 0, 0, -1), 0);
  ASSERT_TRUE(WaitUntil([&] { return WaitForTasks(engine, 3000) && engine.isCapturingNoWait(); }));
  EXPECT_EQ(rig.listener.Calls("onStartCaptureSuccess").size(), 2u);
  EXPECT_EQ(engine.cameraCapture().requested().width, 1280);
  EXPECT_EQ(engine.cameraCapture().requested().height, 720);
  EndRun(rig);
}

// Camera 3 chosen while it was there, then unplugged with the others: the
// start finds no device, reports status 2/6 and does not capture.
TEST(LocalVideo, ACameraStartWithoutDevicesReportsStatusSix) {
  EngineRig rig;
  EngineCallLog calls;
  FakeChatEngineObserver observer(&calls);
  rig.observer = &observer;
  rig.cameras = {{"A", "cam-0"}, {"B", "cam-1"}, {"C", "cam-2"}, {"D", "cam-3"}};
  VideoEngine& engine = rig.Build();
  ASSERT_EQ(engine.Init(), 0);
  ASSERT_EQ(engine.setCaptureDevice(3), 0);
  engine.inputManager()->SetDeviceList(new NamedCameraList({}));
  ScopedTraceCapture trace;
  ASSERT_EQ(engine.startCapture(), 0);
  ASSERT_TRUE(WaitForTasks(engine, 3000));
  EXPECT_FALSE(engine.isCapturing());
  EXPECT_TRUE(engine.noCamera());
  EXPECT_EQ(engine.captureDeviceIndex(), 3);
  EXPECT_EQ(calls.Count("observer:OnChatEngineStatus(" + std::to_string((2 << 24) | 6) + ")"), 1);
  EXPECT_TRUE(trace.sink().WaitFor("no video capture devices found on this device", 2000));
  EXPECT_EQ(engine.cameraCapture().requested().width, 0) << "the camera was not started";
  engine.attachCaptureSource(nullptr);
  rig.engine.reset();
}

TEST(LocalVideo, TheSwitchStartsAndStopsCaptureAndMarksTheLocalUser) {
  EngineRig rig;
  VideoEngine& engine = rig.Build();
  ASSERT_EQ(engine.Init(), 0);
  ASSERT_EQ(engine.setCaptureDevice(1025), 0);
  auto localVideo = [&] {
    Participant* p = rig.table.AcquireParticipant(0);
    if (!p) return -1;
    const int enabled = p->videoEnabled;
    rig.table.ReleaseParticipant(0);
    return enabled;
  };
  EXPECT_EQ(engine.enableLocalVideo(false), 0) << "nothing to stop";
  EXPECT_EQ(localVideo(), 0);
  EXPECT_EQ(engine.enableLocalVideo(true), 0) << "the local render's answer";
  EXPECT_EQ(localVideo(), 1);
  ASSERT_TRUE(WaitUntil([&] { return WaitForTasks(engine, 3000) && engine.isCapturingNoWait(); }));
  EXPECT_EQ(engine.enableLocalVideo(true), 1) << "already capturing";
  EXPECT_EQ(engine.enableLocalVideo(false), 0);
  EXPECT_FALSE(engine.isCapturing());
  EXPECT_EQ(localVideo(), 0);
  engine.attachCaptureSource(nullptr);
  rig.engine.reset();
}

// Before the stream runs (state 0) neither the encoding state 2 nor an
// encode failure (error 5) is reported; a state is reported once.
TEST(LocalVideo, StreamStatesAreReportedOnceAndNotBeforeTheStreamStarts) {
  EngineRig rig;
  EngineCallLog calls;
  FakeChatEngineObserver observer(&calls);
  rig.observer = &observer;
  VideoEngine& engine = rig.Build();
  struct Step {
    int state, error;
    bool reported;
  } steps[] = {{2, 0, false}, {3, 5, false}, {1, 0, true}, {1, 0, false},
               {2, 0, true},  {3, 5, true},  {0, 0, true}, {3, 3, true}};
  std::map<std::string, int> reports;
  for (const Step& s : steps) {
    const std::string call = "observer:OnLocalVideoStateChanged(" + std::to_string(s.state) + "," +
                             std::to_string(s.error) + ")";
    SCOPED_TRACE(call);
    engine.SetStreamState(s.state, s.error);
    if (s.reported) ++reports[call];
    EXPECT_EQ(calls.Count(call), reports[call]);
  }
  EXPECT_EQ(engine.localVideoState(), 3);
}

// Each capture start reports the cameras with the one it starts marked.
TEST(LocalVideo, CameraListMarksTheChosenDevice) {
  EngineRig rig;
  EngineCallLog calls;
  CameraListObserver observer(&calls);
  rig.observer = &observer;
  rig.cameras = {{"Front", "cam-0"}, {"Back", "cam-1"}};
  VideoEngine& engine = rig.Build();
  ASSERT_EQ(engine.Init(), 0);
  ASSERT_EQ(engine.setCaptureDevice(1), 0);
  ASSERT_EQ(engine.attachCaptureSource(), 0);
  ASSERT_EQ(engine.startCapture(), 0);
  ASSERT_TRUE(WaitForTasks(engine, 3000));
  ASSERT_TRUE(engine.isCapturing());
  EXPECT_EQ(calls.Count("observer:onVideoDeviceDataReport(2)"), 1);
  ASSERT_EQ(observer.cameras.size(), 2u);
  EXPECT_STREQ(observer.cameras[0].name, "Front");
  EXPECT_STREQ(observer.cameras[0].uniqueId, "cam-0");
  EXPECT_FALSE(observer.cameras[0].chosen);
  EXPECT_STREQ(observer.cameras[1].name, "Back");
  EXPECT_TRUE(observer.cameras[1].chosen);
  // The push device is none of them.
  ASSERT_EQ(engine.setCaptureDevice(1025), 0);
  ASSERT_TRUE(WaitForTasks(engine, 3000));
  ASSERT_TRUE(engine.isCapturing());
  EXPECT_EQ(calls.Count("observer:onVideoDeviceDataReport(2)"), 2);
  ASSERT_EQ(observer.cameras.size(), 2u);
  EXPECT_FALSE(observer.cameras[0].chosen || observer.cameras[1].chosen);
  EndRun(rig);
}

// Without a camera every answer is -1; a camera's answers come through.
// While profiling, support is recorded as 1 for a supported (0) answer.
TEST(LocalVideo, CameraAnswersAndTheirProfilingFigures) {
  for (bool camera : {false, true}) {
    SCOPED_TRACE(camera ? "a camera" : "no camera");
    EngineRig rig;
    if (camera) rig.cameras = {{"Front", "cam-0"}};
    VideoEngine& engine = rig.Build();
    if (camera) {
      ASSERT_TRUE(engine.cameraCapture().Initialize("cam-0"));
    }
    TavroRTC::DataRecorder::SetEnabled(true);
    const int expected = camera ? 0 : -1;
    EXPECT_EQ(engine.cameraTorchSupported(), expected);
    EXPECT_EQ(engine.cameraFocusSupported(), expected);
    EXPECT_EQ(engine.cameraExposureSupported(), expected);
    EXPECT_EQ(engine.cameraZoomSupported(), expected);
    EXPECT_EQ(engine.cameraAutoFaceFocusSupported(), expected);
    EXPECT_EQ(engine.cameraMaxZoom(), camera ? 1.0f : -1.0f);
    TavroRTC::DataRecorder::SetEnabled(false);
    TavroRTC::DataRecorder& figures = engine.profilingData();
    TavroRTC::DataRecorder::Token token = figures.Lock();
    for (const char* key : {"iTorchSupported", "iFocusSupported", "iExposureSupported",
                            "iZoomSupported", "iAutoFaceFocusSupported"})
      EXPECT_EQ(figures.GetState(token, key), camera ? "1" : "0") << key;
    EXPECT_EQ(figures.GetState(token, "iMaxZoom"), camera ? "1.0" : "-1.0");
    figures.Unlock(token);
  }
}

TEST(LocalVideo, DeviceNameCaptureModeAndTheAdaptersSettings) {
  EngineRig rig;
  VideoEngine& engine = rig.Build();
  std::string name;
  EXPECT_FALSE(engine.currentDeviceName(&name)) << "camera 1 does not exist here";
  EXPECT_EQ(name, "TavroCapInvalid");
  ASSERT_EQ(engine.setCaptureDevice(1025), 0);
  EXPECT_TRUE(engine.currentDeviceName(&name));
  EXPECT_EQ(name, "TavroCapExternalPushDevice");

  EXPECT_TRUE(engine.cameraCaptureModeCheck()) << "no value";
  for (const auto& c : std::vector<std::pair<int, bool>>{{0, true}, {2, true}, {1, false}, {7, false}}) {
    rig.collection->writeInt("che.video.camera_capture_mode", c.first);
    EXPECT_EQ(engine.cameraCaptureModeCheck(), c.second) << c.first;
  }

  // The engine's adapters tell it whether a source carries its own rotation.
  for (const auto& c : std::vector<std::pair<int, bool>>{{7, true}, {100, false}}) {
    SCOPED_TRACE(c.first);
    FakeVideoCapturer capturer(&rig.log);
    capturer.kind = c.first;
    std::unique_ptr<TavroVideoInput> input(engine.makeVideoInput(&capturer));
    ASSERT_TRUE(input->Init("Custom Video Device"));
    bool custom = !c.second;
    EXPECT_TRUE(rig.collection->readBool("che.video.customRotation", &custom));
    EXPECT_EQ(custom, c.second);
    input.reset();
  }
}

}  // namespace
}  // namespace me_test
}  // namespace tavro
