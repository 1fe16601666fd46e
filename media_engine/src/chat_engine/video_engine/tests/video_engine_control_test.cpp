// The engine's switches and small operations behind "che.video." keys: the
// local capture and send switches with their status reports, the JSON
// requests, the content hint's hold on the low stream, the paced-sending and
// protection-factor values, the first-frame reports, the file dump and the
// device index of a device id.
#include <chrono>
#include <string>
#include <thread>

#include <cjson/cJSON.h>

#include "chat_engine/video_engine/tests/video_engine_rig.h"
#include "media_engine/fake_engine_listeners.h"
#include "media_engine/recording_trace_sink.h"

namespace tavro {
namespace me_test {
namespace {

using media::VideoEngine;

int StatusCount(EngineCallLog& calls, int category, int code) {
  return calls.Count("observer:OnChatEngineStatus(" + std::to_string((category << 24) | code) + ")");
}

// The observer outlives the engine, whose end still reports.
struct ControlRig {
  explicit ControlRig(bool cameras = false) {
    rig.observer = &observer;
    if (cameras) rig.cameras = {{"front", "cam-0"}, {"back", "cam-1"}};
    rig.Build();
    EXPECT_EQ(engine().Init(), 0);
  }
  VideoEngine& engine() { return *rig.engine; }
  EngineCallLog calls;
  FakeChatEngineObserver observer{&calls};
  EngineRig rig;
};

// The capture switch starts and stops capture, the send switch reports
// itself; both tell the chat engine.
TEST(LocalSwitches, CaptureAndSendReportAndAct) {
  ControlRig c;
  VideoEngine& engine = c.engine();
  ASSERT_EQ(engine.setCaptureDevice(1025), 0);
  ASSERT_EQ(c.rig.Set(R"({"che.video.local.capture":false})"), 0);
  EXPECT_EQ(StatusCount(c.calls, 2, 2), 1);
  EXPECT_FALSE(engine.isCapturingNoWait());
  ASSERT_EQ(c.rig.Set(R"({"che.video.local.capture":true})"), 0);
  ASSERT_TRUE(WaitForTasks(engine));
  EXPECT_EQ(StatusCount(c.calls, 2, 1), 1);
  EXPECT_TRUE(engine.isCapturingNoWait()) << "the switch starts capture";
  ASSERT_EQ(c.rig.Set(R"({"che.video.local.capture":false})"), 0);
  EXPECT_EQ(StatusCount(c.calls, 2, 2), 2);
  EXPECT_FALSE(engine.isCapturingNoWait()) << "and stops it";

  ASSERT_EQ(c.rig.Set(R"({"che.video.local.send":false})"), 0);
  EXPECT_EQ(StatusCount(c.calls, 1, 12), 1);
  ASSERT_FALSE(c.rig.bc->audio_rate_control.empty());
  EXPECT_FALSE(c.rig.bc->audio_rate_control.back());
  ASSERT_EQ(c.rig.Set(R"({"che.video.local.send":true})"), 0);
  EXPECT_EQ(StatusCount(c.calls, 1, 11), 1);
}

// Each JSON request needs both its members and is traced with them.
TEST(JsonRequests, BothMembersAreNeeded) {
  const struct {
    const char* what;
    int (VideoEngine::*op)(const void*);
    const char* json;
    int result;
    const char* traced;
  } rows[] = {
      {"resolution", &VideoEngine::setResolutionNode, R"({"width":320,"height":180})", 0,
       "VideoEngine::setResolution 320 * 180"},
      {"resolution without height", &VideoEngine::setResolutionNode, R"({"width":320})", -22,
       nullptr},
      {"bitrate", &VideoEngine::setVideoBitrateNode, R"({"bitrate":500,"frame_rate":12})", 0,
       "VideoEngine::setVideoBitrate b/f 500/12"},
      {"bitrate without frame rate", &VideoEngine::setVideoBitrateNode, R"({"bitrate":500})", -22,
       nullptr},
      {"render mode", &VideoEngine::setRenderModeNode, R"({"uid":3000000000,"mode":2})", -1,
       "VideoEngine::setRenderMode for uid 3000000000 mode 2"},
      {"render mode without uid", &VideoEngine::setRenderModeNode, R"({"mode":2})", -22, nullptr},
      {"orientation", &VideoEngine::setViewOrientationNode, R"({"uid":7,"orientation":1})", 0,
       "VideoEngine::setViewOrientation for uid 7 orientation 1"},
      {"orientation as text", &VideoEngine::setViewOrientationNode,
       R"({"uid":7,"orientation":"1"})", -22, nullptr},
      {"no orientation again", &VideoEngine::setViewOrientationNode, R"({"uid":7,"orientation":-1})", 0,
       "VideoEngine::setViewOrientation for uid 7 orientation -1"},
      {"no JSON", &VideoEngine::setResolutionNode, nullptr, -22, nullptr},
  };
  ControlRig c;
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    cJSON* json = r.json ? cJSON_Parse(r.json) : nullptr;
    ScopedTraceCapture capture;
    EXPECT_EQ((c.engine().*r.op)(json), r.result);
    capture.Flush();
    if (r.traced) {
      EXPECT_EQ(capture.sink().Matching(r.traced).size(), 1u);
    }
    cJSON_Delete(json);
  }
  // The key reaches the request: the size is registered.
  FakeVideoCodingModule* send = c.rig.ModulesOf(0)[0];
  ASSERT_EQ(c.rig.Set(R"({"che.video.local.resolution":{"width":480,"height":272}})"), 0);
  ASSERT_TRUE(WaitForTasks(c.engine()));
  ASSERT_FALSE(send->registered.empty());
  EXPECT_EQ(send->registered.back().width, 480);
}

// The device orientation turns the camera's pictures: with the rotation
// base of a quarter turn, forwards for a back camera and against it for the
// front one (index 0); the rotation travels with the sent packets. An
// orientation reported again keeps the rotation it gave, whatever the camera;
// -1 (none) gives no turn, and the capture rotation counts only when custom.
TEST(ViewOrientation, TurnsTheCameraByItsIndex) {
  const struct {
    int device, orientation, degrees;
  } rows[] = {{1, 0, 90}, {1, 1, 180}, {1, 3, 0}, {0, 0, 90}, {0, 1, 0},
              {1, 1, 0},  {0, 2, 270}, {1, -1, 0}, {0, -1, 0}};
  ControlRig c(true);
  VideoEngine& engine = c.engine();
  ASSERT_EQ(c.rig.Set(R"({"che.video.capture.rotate":270})"), 0);
  for (const auto& r : rows) {
    SCOPED_TRACE(std::to_string(r.device) + " " + std::to_string(r.orientation));
    ASSERT_EQ(engine.setCaptureDevice(r.device), 0);
    ScopedTraceCapture capture;
    const std::string json = R"({"che.video.view_orientation":{"uid":0,"orientation":)" +
                             std::to_string(r.orientation) + "}}";
    ASSERT_EQ(c.rig.Set(json), 0);
    capture.Flush();
    EXPECT_EQ(capture.sink().Matching("setViewOrientation: called from sdk, uid(0) ori(" +
                                      std::to_string(r.orientation) + ")").size(), 1u);
    EXPECT_EQ(engine.cameraCapture().rotation(), r.degrees);
  }
}

// Detailed screen content holds the low stream back; another hint lets it
// go again. Hints other than 1 and 2 are taken as 0.
TEST(ContentHint, DetailedScreenContentHoldsTheLowStream) {
  ControlRig c;
  c.rig.collection->engineMode = 0;
  ASSERT_EQ(c.rig.Set(R"({"che.video.video_content":2})"), 0);
  c.rig.bc->multi_stream_modes.clear();
  ASSERT_EQ(c.rig.Set(R"({"che.video.screen_capture_content_hint":2})"), 0);
  EXPECT_EQ(c.rig.bc->multi_stream_modes, std::vector<int>{0});
  EXPECT_TRUE(c.engine().lowStreamSuppressed());
  int subclass = -1;
  EXPECT_TRUE(c.rig.collection->readInt("che.video.screen_sharing_subclass", &subclass));
  EXPECT_EQ(subclass, 2);

  ScopedTraceCapture capture;
  ASSERT_EQ(c.rig.Set(R"({"che.video.screen_capture_content_hint":7})"), 0);
  capture.Flush();
  EXPECT_EQ(capture.sink().Matching("start low bit stream").size(), 1u);
  EXPECT_EQ(c.rig.bc->multi_stream_modes, (std::vector<int>{0, 1}));
  EXPECT_FALSE(c.engine().lowStreamSuppressed());
  EXPECT_TRUE(c.rig.collection->readInt("che.video.screen_sharing_subclass", &subclass));
  EXPECT_EQ(subclass, 0) << "7 is applied as 0";
  ASSERT_EQ(c.rig.Set(R"({"che.video.screen_capture_content_hint":1})"), 0);
  EXPECT_EQ(c.rig.bc->multi_stream_modes.size(), 2u) << "nothing held back any more";
}

// Paced sending takes 0 to 2 and keeps anything else as 2; the protection
// factor goes to the packer up to its limit.
TEST(SendSettings, PacedSendingAndProtectionFactor) {
  const struct {
    int requested, kept;
  } rows[] = {{1, 1}, {0, 0}, {5, 2}, {-1, 2}};
  ControlRig c;
  for (const auto& r : rows) {
    SCOPED_TRACE(r.requested);
    ScopedTraceCapture capture;
    ASSERT_EQ(c.rig.Set("{\"che.video.set_dynamic_paced_sender_enabled\":" +
                        std::to_string(r.requested) + "}"),
              0);
    capture.Flush();
    int value = -10;
    EXPECT_TRUE(c.rig.collection->readInt("che.video.set_dynamic_paced_sender_enabled", &value));
    EXPECT_EQ(value, r.kept);
    EXPECT_EQ(capture.sink()
                  .Matching("dynamic sending rate control set to " + std::to_string(r.kept))
                  .size(),
              1u);
  }

  const int forwarded = c.rig.log.Count("packer:ForwardEncoderSetting");
  EXPECT_EQ(c.engine().setFecProtectionFactor(100000001), -1);
  EXPECT_EQ(c.rig.log.Count("packer:ForwardEncoderSetting"), forwarded) << "beyond the limit";
  EXPECT_EQ(c.engine().setFecProtectionFactor(100000000), -1) << "the kit's packer refuses";
  EXPECT_EQ(c.rig.log.Count("packer:ForwardEncoderSetting"), forwarded + 1);
}

// The first picture of a stream is reported as local (uid 0) or remote.
TEST(FirstFrame, LocalAndRemoteReports) {
  ControlRig c;
  ScopedTraceCapture capture;
  c.engine().OnFirstFrame(0, 640, 360);
  c.engine().OnFirstFrame(42, 320, 180);
  capture.Flush();
  const auto local = c.rig.listener.Calls("onLocalFirstFrameDrawed");
  ASSERT_EQ(local.size(), 1u);
  EXPECT_EQ(local[0].a, 640);
  EXPECT_EQ(local[0].b, 360);
  const auto remote = c.rig.listener.Calls("onRemoteFirstFrameDrawed");
  ASSERT_EQ(remote.size(), 1u);
  EXPECT_EQ(remote[0].uid, 42u);
  EXPECT_EQ(remote[0].a, 320);
  EXPECT_EQ(capture.sink().Matching("Local stream (0) first rendered with resolution 640 * 360").size(),
            1u);
  EXPECT_EQ(capture.sink()
                .Matching("FIRST_FRAME_ARRIVED: Remote stream (42) first rendered with resolution 320 * 180")
                .size(),
            1u);
}

TEST(CaptureDevices, TheIndexOfADeviceId) {
  const struct {
    const char* id;
    int index;
  } rows[] = {{"TavroCapExternalDevice", 1024}, {"TavroCapExternalPushDevice", 1025},
              {"TavroCapScreenShare", 2048},    {"TavroCapWindowShare", 2049},
              {"cam-1", 1},                     {"cam-0", 0},
              {"cam-9", -1},                    {nullptr, -1}};
  ControlRig c(true);
  for (const auto& r : rows) {
    SCOPED_TRACE(r.id ? r.id : "null");
    EXPECT_EQ(c.engine().captureIndexFromDeviceId(r.id), r.index);
  }
  ScopedTraceCapture capture;
  c.engine().captureIndexFromDeviceId("cam-9");
  capture.Flush();
  EXPECT_EQ(capture.sink().Matching("failed to get device index for device cam-9").size(), 1u);
}

// Synchronisation needs the initialised engine; the file dump and its stop
// reach the send module.
TEST(SendModuleSwitches, SynchronisationAndTheFileDump) {
  EngineRig rig;
  VideoEngine& engine = rig.Build();
  EXPECT_EQ(engine.enableAvSync(true), -1) << "before Init";
  ASSERT_EQ(engine.Init(), 0);
  EXPECT_EQ(engine.enableAvSync(false), 0);
  ASSERT_EQ(rig.Set(R"({"che.video.start_video_file":"/tmp/none.h264"})"), 0);
  EXPECT_EQ(rig.log.Count("vcm:StartDebugRecording"), 1);
  ASSERT_EQ(rig.Set(R"({"che.video.stopVideoFile":true})"), 0);
  EXPECT_GE(rig.log.Count("vcm:StopDebugRecording"), 1);

  // The SEI request's JSON, printed, becomes the encoder's SEI text.
  FakeVideoCodingModule* send = rig.ModulesOf(0)[0];
  ASSERT_EQ(rig.Set(R"({"che.video.codec.sei":{"layout":3}})"), 0);
  ASSERT_EQ(send->sei_texts.size(), 1u);
  EXPECT_NE(send->sei_texts[0].find("\"layout\""), std::string::npos) << send->sei_texts[0];
  EXPECT_NE(send->sei_texts[0].find('3'), std::string::npos);
}

// Switching views: one uid twice reports 1/21, a user without a participant
// 1/23; both refusals are -22 and leave the views where they were.
TEST(SwitchView, RefusesTheSameUidAndUnknownUsers) {
  ControlRig c;
  int first = 0, second = 0;
  c.rig.table.CreateParticipant(5);
  c.rig.table.CreateParticipant(7);
  auto viewOf = [&](uint32_t uid) {
    void* view = nullptr;
    if (Participant* p = c.rig.table.AcquireParticipant(uid)) {
      view = p->boundView;
      c.rig.table.ReleaseParticipant(uid);
    }
    return view;
  };
  auto bind = [&](uint32_t uid, void* view) {
    Participant* p = c.rig.table.AcquireParticipant(uid);
    ASSERT_NE(p, nullptr);
    p->boundView = view;
    c.rig.table.ReleaseParticipant(uid);
  };
  bind(5, &first);
  bind(7, &second);
  EXPECT_EQ(c.engine().SwitchViewByUid(5, 5), -22);
  EXPECT_EQ(StatusCount(c.calls, 1, 21), 1);
  EXPECT_EQ(c.engine().SwitchViewByUid(5, 9), -22);
  EXPECT_EQ(StatusCount(c.calls, 1, 23), 1);
  EXPECT_EQ(viewOf(5), &first);
  EXPECT_EQ(viewOf(7), &second);
  EXPECT_EQ(c.engine().SwitchViewByUid(7, 5), 0);
  EXPECT_EQ(viewOf(5), &second);
  EXPECT_EQ(viewOf(7), &first);
}

// A payload handed to the engine's send side goes to its send coding module
// with the module's answer.
TEST(SendSide, APayloadReachesTheSendCodingModule) {
  ControlRig c;
  const uint8_t payload[3] = {1, 2, 3};
  TavroRTC::RTPHeader header{};
  const int before = c.rig.log.Count("vcm:ReceivePayload");
  EXPECT_EQ(c.engine().IncomingPayload(payload, 3, header), 0);
  EXPECT_EQ(c.rig.log.Count("vcm:ReceivePayload"), before + 1);
}

}  // namespace
}  // namespace me_test
}  // namespace tavro
