#include <dirent.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <condition_variable>
#include <cstdint>
#include <fstream>
#include <mutex>
#include <thread>

#include "chat_engine/video_engine/receive_bitrate_estimator_holder.h"
#include "chat_engine/video_engine/tests/video_engine_rig.h"
#include "chat_engine/vie/vie_render_manager.h"
#include "chat_engine/vie/vie_renderer.h"
#include "media_engine/fake_audio_engine.h"
#include "media_engine/fake_video_processing.h"
#include "media_engine/fake_video_renderer.h"
#include "media_engine/recording_trace_sink.h"
#include "media_engine/render_fakes.h"
#include "modules/video_render/include/video_render_hooks.h"
#include "modules/rtp_rtcp/interface/rtp_header.h"
#include "modules/utility/interface/data_recorder.h"
#include "system_wrappers/interface/tick_util.h"

namespace tavro {
namespace me_test {
namespace {

using media::IVideoListener;
using media::VideoEngine;

// The kernel id of the one thread with that name, 0 when there is none.
uint32_t ThreadIdNamed(const std::string& name) {
  uint32_t id = 0;
  DIR* dir = opendir("/proc/self/task");
  if (!dir) return 0;
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
    std::string line;
    std::getline(comm, line);
    if (line == name) id = static_cast<uint32_t>(std::stoul(e->d_name));
  }
  closedir(dir);
  return id;
}

int ThreadsNamed(const std::string& name) {
  int n = 0;
  DIR* dir = opendir("/proc/self/task");
  if (!dir) return -1;
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
    std::string line;
    std::getline(comm, line);
    if (line == name) ++n;
  }
  closedir(dir);
  return n;
}

// ---- codec of a payload -----------------------------------------------------

TEST(FindCodecType, PayloadTypesMapToTheCodecList) {
  struct Row {
    uint8_t secondByte;
    uint32_t codecField;
    uint32_t senderVersion;
    bool standard;
    int expected;
    uint8_t byteAfter;
  };
  const Row rows[] = {
      {100, 1, 10, true, 0, 100},               // VP8
      {0x80 | 37, 1, 10, false, 0, 0x80 | 37},  // 36..39 VP8, marker kept
      {41, 2, 10, false, 1, 41},                // 40..43 H.264
      {127, 2, 9, true, 1, 107},                // old sender: rewritten
      {0x80 | 127, 2, 9, true, 1, 0x80 | 107},  // marker bit stays
      {127, 2, 10, true, 1, 127},               // newer sender: unchanged
      {107, 2, 10, true, 1, 107},               // standard mode only
      {107, 2, 10, false, -1, 107},
      {44, 1, 10, false, 0, 44},  // by the codec field
      {45, 2, 10, false, 1, 45},
      {116, 1, 10, true, 0, 116},
      {116, 3, 10, true, 1, 116},
      {109, 3, 10, true, 2, 109},  // H.265
      {47, 6, 10, false, 2, 47},
      {96, 1, 10, true, -1, 96},
  };
  for (const Row& r : rows) {
    TestPacket p(r.secondByte, r.codecField);
    p.info.sendMode = r.senderVersion;
    EXPECT_EQ(VideoEngine::FindCodecType(p.bytes.data(), static_cast<int>(p.bytes.size()), p.info,
                                         r.standard),
              r.expected)
        << "byte " << int(r.secondByte);
    EXPECT_EQ(p.bytes[1], r.byteAfter) << "byte " << int(r.secondByte);
  }
}

// ---- received packets -----------------------------------------------------------

class ReceivePathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    rig.collection->writeBool("che.video.standardVP8", true);
    rig.Build();
    ASSERT_EQ(rig.engine->Init(), 0);
  }
  EngineRig rig;
};

TEST_F(ReceivePathTest, PacketShorterThanAnRtpHeaderIsRefusedBeforeItIsRead) {
  ScopedTraceCapture capture;
  // Exactly four bytes on the heap: any read past them is caught.
  std::unique_ptr<uint8_t[]> bytes(new uint8_t[4]{0x80, 100, 0, 1});
  TestPacket p(100);
  p.info.payload = bytes.get();
  p.info.length = 4;
  EXPECT_EQ(rig.engine->receiveNetPacket(7, p.info), -1);
  EXPECT_FALSE(rig.engine->remoteStat(7, nullptr)) << "nothing counted for a refused packet";
  EXPECT_TRUE(rig.ModulesOf(7).empty());
  capture.Flush();
  EXPECT_FALSE(capture.sink().Matching("shorter than an RTP header").empty());
}

TEST_F(ReceivePathTest, PacketOfTheOtherFamilyIsCountedAndRefused) {
  ScopedTraceCapture capture;
  TestPacket p(100, /*codecType=*/4);
  EXPECT_EQ(rig.engine->receiveNetPacket(7, p.info), -1);
  IVideoListener::RemoteVideoStat stat;
  ASSERT_TRUE(rig.engine->remoteStat(7, &stat));
  EXPECT_EQ(stat.packetsReceived, 1);
  EXPECT_EQ(stat.bytesReceived, 20);
  EXPECT_EQ(stat.lastCodecType, 4);
  EXPECT_TRUE(rig.ModulesOf(7).empty()) << "no decode module for a refused family";
  capture.Flush();
  EXPECT_FALSE(capture.sink().Matching("recv evp pkgs from 7").empty());
}

TEST_F(ReceivePathTest, StandardModeReachesTheObserverThroughOneDecodeModule) {
  const int threadsBefore = ThreadsNamed("VideoDecodingTh");
  for (int i = 0; i < 3; ++i) {
    TestPacket p(100, 1);
    p.info.frameNumber = 10 + i;
    EXPECT_EQ(rig.engine->receiveNetPacket(7, p.info), 0);
  }
  ASSERT_EQ(rig.ModulesOf(7).size(), 1u) << "one decode module for the user";
  EXPECT_EQ(ThreadsNamed("VideoDecodingTh"), threadsBefore + 1);
  EXPECT_EQ(rig.userUnpackers, std::vector<uint32_t>{7}) << "the user's own unpacker";
  EXPECT_EQ(rig.files.asked(7), 1);
  ASSERT_NE(rig.files.file(7), nullptr);
  EXPECT_EQ(rig.files.file(7)->events, std::vector<std::string>{"startVideoRecord"});
  IVideoListener::RemoteVideoStat stat;
  ASSERT_TRUE(rig.engine->remoteStat(7, &stat));
  EXPECT_EQ(stat.packetsReceived, 3);
  EXPECT_EQ(stat.minFrameNumber, 10u);
  EXPECT_EQ(stat.maxFrameNumber, 12u);

  // The unpacker's payload carries the rotation code.
  TavroRTC::TavroRtcRTPHeader header;
  header.header.extension.videoRotation = 1;
  const uint8_t payload[4] = {1, 2, 3, 4};
  EXPECT_EQ(rig.engine->OnReceivePayload(7, payload, 4, header), 0);
  ASSERT_NE(rig.table.FindParticipant(7), nullptr);
  EXPECT_EQ(rig.table.FindParticipant(7)->videoRotation, 90);

  auto picture = MakePicture(320, 240, 9000, 90);
  rig.ModulesOf(7)[0]->InjectDecodedFrame(*picture);
  ASSERT_TRUE(WaitUntil([&] { return !rig.frames.Pictures().empty(); }));
  const auto got = rig.frames.Pictures()[0];
  EXPECT_EQ(got.uid, 7u);
  EXPECT_EQ(got.record.width, 320);
  EXPECT_EQ(got.record.height, 240);
  EXPECT_EQ(got.record.yStride, 320);
  EXPECT_EQ(got.record.uStride, 160);
  EXPECT_EQ(got.record.vStride, 160);
  EXPECT_EQ(got.record.rotation, 90);
  for (int p = 0; p < 3; ++p) {
    const auto plane = static_cast<TavroRTC::PlaneType>(p);
    const std::vector<uint8_t>& packed = p == 0 ? got.y : p == 1 ? got.u : got.v;
    const int pw = p == 0 ? 320 : 160, ph = p == 0 ? 240 : 120;
    ASSERT_EQ(packed.size(), static_cast<size_t>(pw * ph));
    for (int r = 0; r < ph; ++r)
      ASSERT_EQ(
          0, std::memcmp(&packed[r * pw], picture->buffer(plane) + r * picture->stride(plane), pw))
          << "plane " << p << " row " << r;
  }
  ASSERT_TRUE(WaitUntil([&] { return !rig.listener.Calls("onRemoteFirstFrameDecoded").empty(); }));
  EXPECT_EQ(rig.listener.Calls("onRemoteFirstFrameDecoded")[0].uid, 7u);
}

// The decode module's playout delay follows the engine mode, the audience
// role and the recording scene.
TEST(DecodeModule, PlayoutDelayFollowsModeAudienceAndRecordingScene) {
  struct Case {
    const char* name;
    int mode;
    bool audience, recordingScene;
    int recordingDelay, defaultLiveDelay;  // 0: left unset
    uint32_t expected;
  };
  const Case cases[] = {
      {"communication", 0, true, false, 0, 0, 200},
      {"communication recording", 0, true, true, 350, 0, 350},
      {"communication recording, smaller delay", 0, true, true, 100, 0, 200},
      {"live host", 1, false, false, 0, 0, 400},
      {"live audience", 1, true, false, 0, 0, 200},
      {"live audience, changed default", 1, true, false, 0, 800, 800},
      {"recording, larger delay", 1, true, true, 1500, 0, 1500},
      {"recording, smaller delay", 1, true, true, 100, 0, 200},
      {"recording, delay unset", 1, true, true, 0, 0, 200},
      {"recording host, smaller than 400", 1, false, true, 300, 0, 400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EngineRig rig;
    rig.collection->writeBool("che.video.standardVP8", true);
    rig.collection->engineMode = c.mode;
    rig.collection->writeBool("che.video.audienceMode", c.audience);
    rig.collection->writeBool("che.video.recordingScene", c.recordingScene);
    if (c.recordingDelay) rig.collection->writeInt("che.video.recordingDelay", c.recordingDelay);
    rig.Build();
    ASSERT_EQ(rig.engine->Init(), 0);
    if (c.defaultLiveDelay) {
      ASSERT_TRUE(rig.collection->parameter("che.video.live.default_min_delay")
                      ->setValue(config::AnyValue(c.defaultLiveDelay), false));
    }
    TestPacket p(100, 1);
    ASSERT_EQ(rig.engine->receiveNetPacket(7, p.info), 0);
    ASSERT_EQ(rig.ModulesOf(7).size(), 1u);
    EXPECT_EQ(rig.ModulesOf(7)[0]->min_playout_delays, std::vector<uint32_t>{c.expected});
  }
}

// A minimum delay in the default mode: the recording scene hands it to the
// unpacker's FEC delay; the answer says whether the user's receive track has
// a renderer to take it.
TEST(VideoEngineDelays, MinimumDelayInTheDefaultModeNeedsATrackRenderer) {
  struct Case {
    const char* name;
    bool track, renderer, recording;
    int expected;
  } cases[] = {
      {"no track", false, false, false, -1},
      {"track without renderer", true, false, false, -1},
      {"track with renderer", true, true, false, 0},
      {"recording, no track", false, false, true, -1},
      {"recording, track with renderer", true, true, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EngineRig rig;
    rig.collection->writeBool("che.video.recording", c.recording);
    media::VideoEngine& engine = rig.Build();
    ASSERT_EQ(engine.Init(), 0);
    FakeVideoRenderer renderer;
    if (c.track) {
      VideoReceiveTrack* track = static_cast<media::IVideoEngine&>(engine).CreateVideoReceiveTrack(5);
      if (c.renderer) {
        ASSERT_TRUE(track->UpdateRenderer(&renderer));
      }
    }
    const int before = rig.log.Count("unpacker:SetFecDelayMs");
    EXPECT_EQ(engine.setApplicationMinimumDelay(5, 300), c.expected);
    EXPECT_EQ(rig.log.Count("unpacker:SetFecDelayMs") - before, c.recording ? 1 : 0);
    engine.DestroyVideoReceiveTrack(5);
  }
}

TEST_F(ReceivePathTest, ObserverRefusalStopsThePicturesWay) {
  TestPacket p(100, 1);
  ASSERT_EQ(rig.engine->receiveNetPacket(9, p.info), 0);
  rig.frames.answer = false;
  auto picture = MakePicture(64, 48, 100, 0);
  EXPECT_EQ(rig.engine->FrameToRender(9, *picture), -1);
  EXPECT_EQ(rig.frames.Pictures().size(), 1u);
  EXPECT_TRUE(rig.listener.Calls("onRemoteFirstFrameDecoded").empty());
  IVideoListener::RemoteVideoStat stat;
  ASSERT_TRUE(rig.engine->remoteStat(9, &stat));
  EXPECT_EQ(stat.lastRenderTime, 0) << "no freeze counting";
  EXPECT_FALSE(rig.table.FindParticipant(9)->firstFrameReceived);

  rig.frames.answer = true;
  EXPECT_EQ(rig.engine->FrameToRender(9, *picture), 0);
  EXPECT_EQ(rig.engine->FrameToRender(9, *picture), 0);
  EXPECT_EQ(rig.listener.Calls("onRemoteFirstFrameDecoded").size(), 1u) << "reported once";
}

// A picture showing a decoder's own planes: an observer that only reads is
// handed them as they are, with their keeper to hold them by; any other may
// change pixels in place, so it is handed a copy and the decoder's bytes stay
// as decoded.
TEST_F(ReceivePathTest, OnlyAReadingObserverIsHandedTheDecodersPlanes) {
  TestPacket p(100, 1);
  ASSERT_EQ(rig.engine->receiveNetPacket(9, p.info), 0);
  const auto decoded = MakePicture(64, 48, 100, 0);
  const TavroRTC::I420VideoFrame& bytes = *decoded;
  const std::vector<uint8_t> luma(bytes.buffer(TavroRTC::kYPlane),
                                  bytes.buffer(TavroRTC::kYPlane) + bytes.allocated_size(TavroRTC::kYPlane));
  const auto keeper = std::make_shared<int>(0);
  for (bool reads_only : {true, false}) {
    SCOPED_TRACE(reads_only ? "reads only" : "may write");
    rig.frames.reads_only = reads_only;
    TavroRTC::I420VideoFrame picture;
    ASSERT_EQ(0, picture.ShareFrame(64, 48, bytes.buffer(TavroRTC::kYPlane), bytes.stride(TavroRTC::kYPlane),
                                    bytes.buffer(TavroRTC::kUPlane), bytes.stride(TavroRTC::kUPlane),
                                    bytes.buffer(TavroRTC::kVPlane), bytes.stride(TavroRTC::kVPlane), keeper));
    picture.set_timestamp(100);
    ASSERT_EQ(rig.engine->FrameToRender(9, picture), 0);
    const auto seen = rig.frames.Pictures().back();
    EXPECT_EQ(reads_only, seen.record.yBuffer == bytes.buffer(TavroRTC::kYPlane));
    EXPECT_EQ(reads_only, seen.record.vBuffer == bytes.buffer(TavroRTC::kVPlane));
    EXPECT_EQ(reads_only ? keeper.get() : nullptr, seen.held);
    if (!reads_only) memset(seen.record.yBuffer, 0, static_cast<size_t>(64 * 48));  // what a writer may do
    EXPECT_EQ(std::vector<uint8_t>(luma.begin(), luma.begin() + 64 * 48), seen.y);
    EXPECT_TRUE(std::equal(luma.begin(), luma.end(), bytes.buffer(TavroRTC::kYPlane)));
  }
  // A picture in planes of its own has nothing to be held by.
  rig.frames.reads_only = true;
  ASSERT_EQ(rig.engine->FrameToRender(9, *decoded), 0);
  EXPECT_EQ(nullptr, rig.frames.Pictures().back().held);
}

// Live pictures without a render class get the live class for the render
// queue; other pictures keep theirs.
TEST_F(ReceivePathTest, LivePicturesGetTheLiveRenderClass) {
  TestPacket p(100, 1);
  ASSERT_EQ(rig.engine->receiveNetPacket(9, p.info), 0);
  const struct {
    const char* what;
    int mode, before, after;
  } rows[] = {{"live, no class", 1, 0, 6}, {"live, a class", 1, 1, 1}, {"communication", 0, 0, 0}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    rig.collection->engineMode = r.mode;
    auto picture = MakePicture(64, 48, 100, 0);
    picture->set_frame_type(r.before);
    ASSERT_EQ(rig.engine->FrameToRender(9, *picture), 0);
    EXPECT_EQ(picture->frame_type(), r.after);
  }
}

// With profiling on: the user's render figures, and the picture reaches the
// user's receive track only while that track has a renderer (traced for
// stamps whose ten-thousands digit is 2).
TEST_F(ReceivePathTest, ProfiledPicturesReachTheTrackOnlyWithARenderer) {
  TestPacket p(100, 1);
  ASSERT_EQ(rig.engine->receiveNetPacket(9, p.info), 0);
  TavroRTC::DataRecorder::SetEnabled(true);
  ScopedTraceCapture capture;
  auto render = [&](uint32_t stamp) {
    auto picture = MakePicture(64, 48, stamp, 90);
    ASSERT_EQ(rig.engine->FrameToRender(9, *picture), 0);
  };
  media::IVideoEngine& engine = *rig.engine;
  render(20000);  // no track
  VideoReceiveTrack* track = engine.CreateVideoReceiveTrack(9);
  render(20000);  // a track without renderer
  FakeVideoRenderer renderer;
  ASSERT_TRUE(track->UpdateRenderer(&renderer));
  render(20000);
  render(30000);  // not a traced stamp
  ASSERT_TRUE(track->UpdateRenderer(nullptr));
  render(20000);
  capture.Flush();
  TavroRTC::DataRecorder::SetEnabled(false);
  EXPECT_EQ(capture.sink().Matching("uid:9   render timestamp:20000").size(), 1u);
  const std::string figures = rig.engine->profilingData().ToJson();
  for (const char* key : {"iRenderWidth_00000009", "iRenderHeight_00000009", "iRenderRotation_00000009",
                          "iRenderFrames_00000009"})
    EXPECT_NE(figures.find(key), std::string::npos) << key << " in " << figures;
  engine.DestroyVideoReceiveTrack(9);
}

// A user whose view was bound and whose track has no running renderer gets
// its remote render started by its packets; without a view nothing starts.
TEST_F(ReceivePathTest, APacketStartsTheRenderOfAViewedUser) {
  media::IVideoEngine& engine = *rig.engine;
  engine.CreateVideoReceiveTrack(9);
  engine.CreateVideoReceiveTrack(8);
  int view = 0;
  rig.table.PendingView(9, &view);
  rig.table.BindUserView(9, &view, 1);
  ScopedTraceCapture capture;
  for (uint32_t uid : {8u, 9u}) {
    TestPacket p(100, 1);
    ASSERT_EQ(rig.engine->receiveNetPacket(uid, p.info), 0);
  }
  capture.Flush();
  EXPECT_EQ(capture.sink().Matching("Auto start remote renderer").size(), 1u);
  EXPECT_EQ(capture.sink().Matching("doStartRemoteRender: uid 9").size(), 1u);
  EXPECT_TRUE(capture.sink().Matching("doStartRemoteRender: uid 8").empty());
  engine.DestroyVideoReceiveTrack(9);
  engine.DestroyVideoReceiveTrack(8);
}

// Holds the renderer of one view in its making until let go.
class GatedRenderFactory : public RecordingRenderFactory {
 public:
  explicit GatedRenderFactory(void* gated) : gated_(gated) {}
  media::IExternalVideoRenderer* createRenderer(const media::ExternalVideoRenderContext& context) override {
    if (context.view == gated_) {
      std::unique_lock<std::mutex> lock(gate_);
      held_ = true;
      changed_.notify_all();
      changed_.wait(lock, [this] { return open_; });
    }
    return RecordingRenderFactory::createRenderer(context);
  }
  bool WaitHeld() {
    std::unique_lock<std::mutex> lock(gate_);
    return changed_.wait_for(lock, std::chrono::seconds(5), [this] { return held_; });
  }
  void Open() {
    std::lock_guard<std::mutex> lock(gate_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  void* const gated_;
  std::mutex gate_;
  std::condition_variable changed_;
  bool held_ = false, open_ = false;
};

// A view render's start reads the user's binding and acts on it as one step
// among the other starts and stops. Read apart, a capture start that found
// the local view unbound closed the view a bind had just started, and the
// local view showed nothing; here a start that found a view bound makes its
// renderer after the application has unbound it.
TEST_F(ReceivePathTest, AViewRenderStartActsOnTheBindingItFinds) {
  int busyView = 0, view = 0;
  GatedRenderFactory factory(&busyView);
  media::setVideoRenderFactory(&factory);
  rig.table.PendingView(7, &busyView);
  rig.table.BindUserView(7, &busyView, 1);
  rig.table.PendingView(9, &view);
  rig.table.BindUserView(9, &view, 1);
  // Another user's render start holds the renders while its renderer is made.
  std::thread busy([&] { rig.engine->doStartRemoteRender(7); });
  ASSERT_TRUE(factory.WaitHeld());
  std::thread start([&] { rig.engine->doStartRemoteRender(9); });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // a start reads the binding at once
  rig.table.BindUserView(9, nullptr, 0);
  factory.Open();
  busy.join();
  start.join();
  for (RecordingExternalRenderer* r : factory.Live())
    EXPECT_NE(r->context().view, &view) << "a renderer for the view unbound before the start went on";
  EXPECT_EQ(factory.Created(), 1);
  rig.engine->stopRemoteRenderWithUid(7);
  rig.engine->stopRemoteRenderWithUid(9);
  media::setVideoRenderFactory(nullptr);
}

// The keys read per packet are read from their slots once found: a value
// changed between two packets of a user is seen by the next one.
TEST_F(ReceivePathTest, SettingsChangedBetweenPacketsSteerTheNextPacket) {
  const struct {
    bool avsync, audience;
    int senderFlags, skarFeedbacks;  // calls to the user's decode module so far
  } steps[] = {{false, true, 0, 0}, {true, true, 1, 0}, {true, false, 2, 1}, {false, false, 2, 1},
               {false, true, 2, 2}};
  for (const auto& step : steps) {
    rig.collection->writeBool("che.audio.new_avsync_method", step.avsync);
    rig.collection->writeBool("che.video.audienceMode", step.audience);
    TestPacket p(100, 1);
    p.info.senderFlags = 1u << 6;  // the sender asks for skar feedback
    ASSERT_EQ(rig.engine->receiveNetPacket(7, p.info), 0);
    EXPECT_EQ(rig.log.Count("vcm:SetSenderFlag"), step.senderFlags) << step.avsync << step.audience;
    EXPECT_EQ(rig.log.Count("vcm:SetSkarFeedback"), step.skarFeedbacks) << step.avsync << step.audience;
  }
}

// A user's Fesk flag goes to its own decode module, once per change; the
// engine's hardware-decoding setting, every user's, stays as it was.
TEST_F(ReceivePathTest, TheFeskFlagIsTheUsersAndLeavesTheEnginesDecoderSetting) {
  rig.collection->writeInt("che.hardware_decoding", 1);
  const struct {
    uint32_t uid;
    uint32_t flags;
    int feskChanges;  // calls to a decode module so far
  } steps[] = {{7, 1u << 5, 1}, {7, 1u << 5, 1}, {8, 0, 1}, {7, 0, 2}};
  for (const auto& step : steps) {
    TestPacket p(100, 1);
    p.info.senderFlags = step.flags;
    ASSERT_EQ(rig.engine->receiveNetPacket(step.uid, p.info), 0);
    EXPECT_EQ(rig.log.Count("vcm:SetFeskMode"), step.feskChanges) << step.uid << " " << step.flags;
    int hardware = 0;
    EXPECT_TRUE(rig.collection->readInt("che.hardware_decoding", &hardware));
    EXPECT_EQ(hardware, 1) << step.uid << " " << step.flags;
  }
}

TEST_F(ReceivePathTest, RenderTimesUnwrapPerUser) {
  rig.collection->writeBool("che.audio.new_avsync_method", true);
  for (uint32_t uid : {7u, 8u}) {
    TestPacket p(100, 1);
    ASSERT_EQ(rig.engine->receiveNetPacket(uid, p.info), 0);
  }
  const uint32_t nearTop = 4294967296u - 90;
  struct Step {
    uint32_t uid;
    uint32_t stamp;
    int64_t expectedMs;
  };
  const Step steps[] = {
      {7, nearTop, static_cast<int64_t>(nearTop) / 90},
      {8, 100, 100 / 90},  // another user near 0: no wrap for uid 7
      {7, nearTop + 40, static_cast<int64_t>(nearTop + 40) / 90},
      {7, 200, (4294967296LL + 200) / 90},  // uid 7's own wrap
      {8, 50, 50 / 90},                     // back by a little: no wrap
      {7, 150, (4294967296LL + 150) / 90},
  };
  for (const Step& s : steps) {
    auto picture = MakePicture(32, 32, s.stamp, 0);
    ASSERT_EQ(rig.engine->FrameToRender(s.uid, *picture), 0);
    EXPECT_EQ(rig.frames.Pictures().back().record.renderTimeMs, s.expectedMs)
        << "uid " << s.uid << " stamp " << s.stamp;
  }
}

// The call layer's A/V sync figures go to the decode module of their user
// only: none for a user without one or for fewer than two figures.
TEST_F(ReceivePathTest, AvSyncFiguresReachTheUsersDecodeModule) {
  TestPacket vp8(100, 1);
  ASSERT_EQ(rig.engine->receiveNetPacket(5, vp8.info), 0);
  ASSERT_EQ(rig.engine->GetCodingModule(6, false, -1, -1), nullptr);
  int figures[2] = {40, 300};
  const struct {
    unsigned int uid;
    int count;
    int hints;  // delay hints given so far
  } rows[] = {{6, 2, 0}, {9, 2, 0}, {5, 1, 0}, {5, 2, 1}, {5, 2, 2}};
  for (const auto& row : rows) {
    EXPECT_EQ(rig.engine->getAvSyncFigures(row.uid, figures, row.count), 0);
    EXPECT_EQ(rig.log.Count("vcm:SetNetworkDelayHint"), row.hints) << "uid " << row.uid << " count " << row.count;
  }
  EXPECT_EQ(rig.engine->getAvSyncFigures(5, nullptr, 2), 0);
  // Both figures, in their order.
  const auto modules = rig.ModulesOf(5);
  ASSERT_EQ(modules.size(), 1u);
  EXPECT_EQ(modules[0]->delay_hints, (std::vector<std::pair<int32_t, int32_t>>{{40, 300}, {40, 300}}));
}

// The video settings' A/V-sync report sets the audio engine's flag, which
// is false until then; an engine without the audio interface ignores it.
TEST(VideoEngineAvSync, TheSyncReportSetsTheAudioEnginesFlag) {
  EngineCallLog audioLog;
  FakeAudioEngine audio(&audioLog);
  EngineRig rig;
  rig.sync = &audio;
  rig.Build();
  EXPECT_FALSE(audio.AvSyncFlag());
  rig.engine->OnAvSyncFlag();
  EXPECT_TRUE(audio.AvSyncFlag());
  EngineRig without;
  without.Build();
  without.engine->OnAvSyncFlag();
}

// The render rotation turns the pictures of each user that has a renderer
// and a participant; a renderer without a participant is left alone.
TEST(VideoEngineRender, TheRenderRotationReachesTheRenderersOfKnownUsers) {
  RecordingRenderFactory factory;
  media::setVideoRenderFactory(&factory);
  EngineRig rig;
  rig.Build();
  RecordingRenderListener listener;
  int views[2] = {0, 0};
  // Render ids are uids: 5 has a participant, 7 has none.
  TavroRTC::ViERenderer* known =
      rig.engine->renderManager().AddRenderStream(&listener, 5, &views[0], 0, 0, 0.f, 0.f, 1.f, 1.f, 0);
  TavroRTC::ViERenderer* unknown =
      rig.engine->renderManager().AddRenderStream(&listener, 7, &views[1], 0, 0, 0.f, 0.f, 1.f, 1.f, 0);
  ASSERT_NE(known, nullptr);
  ASSERT_NE(unknown, nullptr);
  ASSERT_EQ(0, known->StartRender());
  ASSERT_EQ(0, unknown->StartRender());
  rig.engine->GetCodingModule(5, false, -1, -1);
  ASSERT_EQ(rig.table.FindParticipant(7), nullptr);
  ScopedTraceCapture trace;
  EXPECT_EQ(0, rig.engine->setRenderRotation(90));
  EXPECT_EQ(90, rig.engine->renderRotation());
  trace.Flush();
  EXPECT_EQ(1u, trace.sink().Matching("setRenderRotation: 90").size());

  const std::vector<RecordingExternalRenderer*> outputs = factory.Live();
  ASSERT_EQ(outputs.size(), 2u);
  // A delivery takes the picture's contents: one picture each.
  TavroRTC::I420VideoFrame frames[2];
  for (TavroRTC::I420VideoFrame& frame : frames) {
    frame.CreateEmptyFrame(16, 16, 16, 8, 8);
    frame.set_timestamp(90000);
    frame.set_rotation(270);
    frame.set_render_time_ms(TavroRTC::TickTime::MillisecondTimestamp());
  }
  known->DeliverFrame(5, &frames[0]);
  unknown->DeliverFrame(7, &frames[1]);
  for (RecordingExternalRenderer* output : outputs) {
    ASSERT_TRUE(WaitUntil([&] { return !output->Calls().empty(); })) << "no picture rendered";
    const int expected = output->context().view == &views[0] ? 180 : 270;
    EXPECT_EQ(expected, output->Calls()[0].rotation);
  }
  rig.engine->renderManager().RemoveRenderStream(5);
  rig.engine->renderManager().RemoveRenderStream(7);
  media::setVideoRenderFactory(nullptr);
}

TEST_F(ReceivePathTest, DecodeModuleResetsFollowTheUsersCodecAndStream) {
  EXPECT_EQ(rig.engine->GetCodingModule(3, false, -1, -1), nullptr);
  EXPECT_NE(rig.table.FindParticipant(3), nullptr) << "participant made, no module";
  EXPECT_TRUE(rig.ModulesOf(3).empty());

  TestPacket vp8(100, 1);
  ASSERT_EQ(rig.engine->receiveNetPacket(3, vp8.info), 0);
  ASSERT_EQ(rig.ModulesOf(3).size(), 1u);
  EXPECT_EQ(rig.engine->HandleIncomingPacketResult(3, -4), -1);
  EXPECT_EQ(rig.log.Count("vcm:ResetDecoder"), 0) << "a VP8 user is not reset";
  EXPECT_EQ(rig.engine->HandleIncomingPacketResult(3, -7), -7);

  const uint8_t bc[2] = {0, 0};
  EXPECT_EQ(rig.engine->receiveBackChannelPacket(3, bc, 2, false), 0);
  EXPECT_EQ(rig.log.Count("vcm:ResetReceiveState"), 0)
      << "a back-channel packet does not flush the receiver";

  TestPacket h264(107, 2);
  ASSERT_EQ(rig.engine->receiveNetPacket(3, h264.info), 0);
  EXPECT_EQ(rig.log.Count("vcm:ResetReceiveState"), 1) << "codec change flushes once";
  EXPECT_EQ(rig.engine->HandleIncomingPacketResult(3, -4), -1);
  EXPECT_EQ(rig.log.Count("vcm:ResetDecoder"), 1) << "an H.264 user is reset";

  TestPacket low(107, 2, /*streamType=*/1);
  ASSERT_EQ(rig.engine->receiveNetPacket(3, low.info), 0);
  EXPECT_EQ(rig.log.Count("vcm:ResetDecoder"), 2) << "the stream switch resets decoding";
  EXPECT_EQ(rig.ModulesOf(3).size(), 1u) << "resets keep the module";
  EXPECT_NE(rig.table.FindParticipant(3)->GetVcm(), nullptr);

  EXPECT_EQ(rig.engine->stopRemoteVideo(3), 0);
  EXPECT_EQ(rig.table.FindParticipant(3)->GetVcm(), nullptr);
  EXPECT_FALSE(rig.table.FindParticipant(3)->DecodingThreadRunning());
  EXPECT_FALSE(rig.engine->remoteStat(3, nullptr));
}

TEST_F(ReceivePathTest, RemoteVideoSwitchesAndTheLastUsersStop) {
  TestPacket p(100, 1);
  ASSERT_EQ(rig.engine->receiveNetPacket(4, p.info), 0);
  EXPECT_EQ(rig.engine->EnableRemoteVideo(4u, true), -22) << "remote video not enabled yet";
  EXPECT_EQ(rig.engine->EnableRemoteVideo(true), -22);
  EXPECT_EQ(rig.engine->startRemoteRender(4), 0);
  EXPECT_EQ(rig.engine->EnableRemoteVideo(4u, true), 0);
  EXPECT_EQ(rig.engine->EnableRemoteVideo(99u, true), -22) << "no participant";

  const int stops = rig.log.Count("unpacker:StopReceive");
  EXPECT_EQ(rig.engine->stopRemoteVideo(4), 0);
  EXPECT_EQ(rig.log.Count("vcm:EnableReCreateFlag"), 0) << "a participant is left";
  ASSERT_EQ(rig.Set("{\"che.video.peer.stop_render\": 4}"), 0);
  EXPECT_GE(rig.log.Count("unpacker:StopReceive"), stops + 1);
  EXPECT_FALSE(rig.engine->isRemoteRendering());
}

// Leaving stops users' decoding threads on the thread that also reads the
// media socket. Each idle thread waits up to 200 ms for a frame: waited
// out one after another, 32 users held that thread about 2 s, and 51 users
// leaving while recording filled the socket's buffer and froze every file
// for 2 s. A stop ends the thread's wait (polled for, it took 10-20 ms).
TEST_F(ReceivePathTest, StoppingUsersDoesNotWaitOutTheirDecodeTurns) {
  struct Row {
    const char* name;
    uint32_t users;
    bool oneByOne;  // else every user at once (the remote render stops)
    int boundMs;
  } rows[] = {{"every user at once", 32, false, 1000}, {"users leaving one after another", 20, true, 200}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const int threadsBefore = ThreadsNamed("VideoDecodingTh");
    for (uint32_t uid = 1; uid <= r.users; ++uid) {
      TestPacket p(100, 1);
      ASSERT_EQ(rig.engine->receiveNetPacket(uid, p.info), 0);
    }
    ASSERT_EQ(ThreadsNamed("VideoDecodingTh"), threadsBefore + static_cast<int>(r.users));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const auto start = std::chrono::steady_clock::now();
    if (r.oneByOne) {
      for (uint32_t uid = 1; uid <= r.users; ++uid) EXPECT_EQ(rig.engine->stopRemoteVideo(uid), 0);
    } else {
      EXPECT_EQ(rig.engine->stopRemoteRender(), 0);
    }
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(ThreadsNamed("VideoDecodingTh"), threadsBefore) << "every user's thread ended";
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(took).count(), r.boundMs);
  }
}

TEST_F(ReceivePathTest, NetworkTypeFollowsTheWeakestRemoteUser) {
  rig.collection->writeBool("che.extSmoothMode", true);
  for (uint32_t uid : {5u, 6u}) {
    TestPacket p(100, 1);
    ASSERT_EQ(rig.engine->receiveNetPacket(uid, p.info), 0);
  }
  struct Row {
    uint32_t uid;
    int type;
    int reapplied;  // codec rates re-applied so far
  };
  const Row rows[] = {
      {5, 1, 0},             // outside 2..5: nothing
      {5, 6, 0}, {5, 3, 1},  // channel minimum 3
      {6, 2, 1},             // 2 counts as 6: the minimum stays 3
      {6, 4, 1},             // still 3
      {5, 2, 2},             // now 4
      {0, 3, 3},             // local changes are followed on their own
      {0, 3, 3},
  };
  const int before = rig.log.Count("vcm:SetMaxBitrate");
  for (const Row& r : rows) {
    EXPECT_EQ(rig.engine->notifyNetworkType(r.uid, r.type), 0);
    EXPECT_EQ(rig.log.Count("vcm:SetMaxBitrate") - before, r.reapplied)
        << "uid " << r.uid << " type " << r.type;
  }
}

// ---- forwards ------------------------------------------------------------------

TEST(VideoEngineForwards, RtcpIsClassifiedInLiveModeOnly) {
  struct Row {
    int engineMode;
    uint8_t third;
    const char* call;
    int64_t type;
  };
  const Row rows[] = {
      {1, 0x03, "sendVideoRtcpFeedbackPacket", 1}, {1, 0x84, "sendVideoRtcpFeedbackPacket", 5},
      {1, 0x04, "sendVideoRtcpFeedbackPacket", 5}, {1, 0x08, "sendVideoRtcpFeedbackPacket", 4},
      {1, 0x05, "sendVideoRtcpPacket", 0},         {0, 0x84, "sendVideoRtcpPacket", 0},
  };
  for (const Row& r : rows) {
    EngineRig rig;
    rig.collection->engineMode = r.engineMode;
    rig.Build();
    const uint8_t packet[6] = {0xAA, 0xAA, r.third, 1, 2, 3};
    EXPECT_EQ(rig.engine->SendRtcp(9, packet, 6), 0);
    auto calls = rig.listener.Calls(r.call);
    ASSERT_EQ(calls.size(), 1u) << int(r.third) << " mode " << r.engineMode;
    EXPECT_EQ(calls[0].uid, 9u);
    if (r.type) {
      EXPECT_EQ(calls[0].a, r.type) << int(r.third);
    }
    rig.engine->clearVideoListener();
    EXPECT_EQ(rig.engine->SendRtcp(9, packet, 6), 0);
    EXPECT_EQ(rig.listener.Calls(r.call).size(), 1u) << "nothing without a listener";
  }
}

TEST(VideoEngineForwards, SeiIsAskedOnlyAfterEachStreamStarted) {
  EngineRig rig;
  VideoEngine& engine = rig.Build();
  ASSERT_EQ(engine.Init(), 0);
  char* buffer = nullptr;
  int length = 0;
  ASSERT_EQ(rig.Set("{\"che.video.local.send\": false}"), 0);
  EXPECT_EQ(engine.QuerySEI(&buffer, &length, 0, 3, 0, false), -1) << "local sending off";
  ASSERT_EQ(rig.Set("{\"che.video.local.send\": true}"), 0);
  EXPECT_EQ(engine.QuerySEI(&buffer, &length, 0, 4, 0, false), -1) << "delta before a key frame";
  EXPECT_EQ(engine.QuerySEI(&buffer, &length, 0, 3, 0, true), -1) << "marks stream 0";
  EXPECT_EQ(engine.QuerySEI(&buffer, &length, 0, 4, 0, false), 0) << "any stream started";
  EXPECT_EQ(engine.QuerySEI(&buffer, &length, 0, 4, 0, true), -1) << "shared needs both";
  EXPECT_EQ(engine.QuerySEI(&buffer, &length, 0, 10, 1, true), -1) << "marks stream 1";
  EXPECT_EQ(engine.QuerySEI(&buffer, &length, 0, 4, 1, true), 0);
  EXPECT_EQ(rig.listener.Calls("onSendSEI").size(), 2u);
  ASSERT_EQ(rig.Set("{\"che.video.local.send\": false}"), 0);
  ASSERT_EQ(rig.Set("{\"che.video.local.send\": true}"), 0);
  EXPECT_EQ(engine.QuerySEI(&buffer, &length, 0, 4, 0, false), -1) << "switching off cleared";
}

TEST(VideoEngineForwards, StatisticsStepAndVisualQuality) {
  EngineRig rig;
  VideoEngine& engine = rig.Build();
  ASSERT_EQ(engine.Init(), 0);
  FakeVideoCodingModule* send = rig.ModulesOf(0)[0];
  send->SetResult("GetEncoderStatistics", 0);
  EXPECT_EQ(engine.periodicStatistics(), 0) << "first step only restarts the intervals";
  media::VideoQualityStats q{{11, 12, 13, 14}};
  EXPECT_EQ(engine.getVisualQualityStats(&q), 0);
  EXPECT_GE(q.values[0], 1) << "a count below 1 is taken as 1";
  EXPECT_EQ(engine.getVisualQualityStats(nullptr), -1);
}

// ---- start-up and bindings ------------------------------------------------------

TEST(VideoEngineInit, WiresTheModulesAndFallsBackFromH265) {
  EngineRig rig;
  rig.collection->writeBool("che.video.standardVP8", true);
  rig.collection->writeInt("che.video.videoCodecIndex", 2);
  rig.collection->writeBool("che.video.h265_dec_enable", true);
  VideoEngine& engine = rig.Build();
  ASSERT_EQ(rig.ModulesOf(0).size(), 1u) << "the send module";
  rig.ModulesOf(0)[0]->SetResult("RegisterSendCodec", -20);
  ScopedTraceCapture capture;
  ASSERT_EQ(engine.Init(), 0);
  EXPECT_TRUE(engine.initialised());

  EXPECT_EQ(rig.rtpConfig.id, 0);
  EXPECT_FALSE(rig.rtpConfig.audio);
  EXPECT_EQ(rig.rtpConfig.outgoingTransport, rig.packer);
  EXPECT_EQ(rig.rtpConfig.receiveStatistics, rig.unpacker);
  EXPECT_EQ(rig.rtpConfig.remoteBitrateEstimator, engine.bitrateEstimatorHolder());
  EXPECT_EQ(rig.rtpConfig.bcManager, static_cast<TavroRTC::BcManager*>(rig.bc));
  EXPECT_NE(rig.rtpConfig.rtcpBandwidthObserver, nullptr) << "the bitrate controller's";
  EXPECT_EQ(rig.rtp->remb, std::vector<bool>{false});
  EXPECT_EQ(rig.rtp->extensions, (std::vector<std::pair<int, int>>{{4, 4}}));
  EXPECT_EQ(rig.rtp->mtu, (std::vector<uint16_t>{1272 + 28, 1272 + 28}))
      << "the default payload at start-up, then once more when it is bound";

  EXPECT_EQ(rig.log.Count("vcm:RegisterSendCodec"), 2) << "H.265, then H.264";
  EXPECT_EQ(engine.codecIndex(), 1);
  int index = -1;
  ASSERT_TRUE(rig.collection->readInt("che.video.videoCodecIndex", &index));
  EXPECT_EQ(index, 1);

  capture.Flush();
  EXPECT_FALSE(capture.sink().Matching("Tavro Engine video codec set to standard mode").empty());
  EXPECT_EQ(engine.Init(), 0);
  capture.Flush();
  EXPECT_FALSE(capture.sink().Matching("VideoEngine have already init").empty());
}

// The send module takes the engine's statistics face and a QM object that
// sets the processing module's target; either refusal ends initialisation.
TEST(VideoEngineInit, SendModuleCallbacks) {
  {
    EngineRig rig;
    media::VideoEngineModules modules = media::videoEngineModules();
    modules.createProcessingModule = [&rig] {
      return std::unique_ptr<TavroRTC::VideoProcessingModule>(new FakeVideoProcessingModule(&rig.log));
    };
    media::setVideoEngineModules(modules);
    VideoEngine& engine = rig.Build();
    ASSERT_EQ(engine.Init(), 0);
    FakeVideoCodingModule* send = rig.ModulesOf(0)[0];
    EXPECT_EQ(rig.log.Count("vcm:RegisterSendStatisticsCallback"), 1);
    ASSERT_NE(send->qm_settings, nullptr);
    const int targets = rig.log.Count("vpm:SetTarget");
    EXPECT_EQ(send->qm_settings->SetVideoQMSettings(15, 320, 180), 0);
    EXPECT_EQ(rig.log.Count("vpm:SetTarget"), targets + 1);
    EXPECT_EQ(engine.SendStatistics(300000, 15), 0);
    engine.terminate();
    EXPECT_EQ(send->qm_settings, nullptr) << "terminate takes the QM object back";
  }
  for (const char* step : {"RegisterSendStatisticsCallback", "RegisterQMCallback"}) {
    SCOPED_TRACE(step);
    EngineRig rig;
    VideoEngine& engine = rig.Build();
    rig.ModulesOf(0)[0]->SetResult(step, -1);
    ScopedTraceCapture capture;
    EXPECT_EQ(engine.Init(), -1);
    EXPECT_FALSE(engine.initialised());
    capture.Flush();
    EXPECT_FALSE(capture.sink().Matching(std::string("VCM::") + step + " failure").empty());
  }
}

TEST(VideoEngineInit, FailingSenderStopsBeforeBinding) {
  EngineRig rig;
  VideoEngine& engine = rig.Build();
  rig.ModulesOf(0)[0]->SetResult("InitializeSender", -1);
  EXPECT_EQ(engine.Init(), -1);
  EXPECT_FALSE(engine.initialised());
  EXPECT_EQ(rig.Set("{\"che.video.peer.stop_render\": 5}"), 0);
  EXPECT_TRUE(rig.bc->removed_users.empty()) << "nothing bound yet";
}

TEST(VideoEngineBindings, ValuesReachTheEngineOnlyWhileItLives) {
  EngineRig rig;
  rig.collection->writeBool("che.video.standardVP8", true);
  VideoEngine& engine = rig.Build();
  // Set before start-up: runs once when bound.
  EXPECT_EQ(rig.Set("{\"che.video.peer.stop_render\": 5}"), 0);
  ASSERT_EQ(engine.Init(), 0);
  EXPECT_EQ(rig.bc->removed_users, std::vector<uint32_t>{5});

  struct Row {
    const char* json;
    const char* key;
    int readBack;
  };
  const Row rows[] = {
      {"{\"che.video.keyFrameInterval\": 0}", "che.video.keyFrameInterval", 2},
      {"{\"che.video.keyFrameInterval\": -5}", "che.video.keyFrameInterval", 2},
      {"{\"che.video.keyFrameInterval\": 7}", "che.video.keyFrameInterval", 7},
  };
  for (const Row& r : rows) {
    rig.Set(r.json);
    int v = 0;
    ASSERT_TRUE(rig.collection->readInt(r.key, &v)) << r.json;
    EXPECT_EQ(v, r.readBack) << r.json;
  }

  // The filter is shown each candidate; a refused one is not stored.
  config::IParameter* delay = rig.collection->parameter("che.video.live.default_min_delay");
  ASSERT_NE(delay, nullptr);
  const struct {
    int value;
    bool accepted;
    int stored;
  } delays[] = {{199, false, 200}, {200, true, 200}, {10000, true, 10000}, {10001, false, 10000}};
  for (const auto& d : delays) {
    EXPECT_EQ(delay->setValue(config::AnyValue(d.value), false), d.accepted) << d.value;
    int v = 0;
    ASSERT_TRUE(rig.collection->readInt("che.video.live.default_min_delay", &v));
    EXPECT_EQ(v, d.stored) << d.value;
    EXPECT_EQ(engine.defaultLiveVideoDelay(), d.stored) << d.value;
  }

  rig.rtp->mtu.clear();
  config::IParameter* payload = rig.collection->parameter("che.video.maxVideoPayload");
  ASSERT_NE(payload, nullptr);
  EXPECT_TRUE(payload->setValue(config::AnyValue(1200), false));
  EXPECT_EQ(rig.rtp->mtu, std::vector<uint16_t>{1228});

  EXPECT_EQ(rig.Set("{\"che.video.startVideoBitRate\": 800}"), 0);
  ASSERT_EQ(rig.listener.Calls("onAppSetVideoStartBitRate").size(), 1u);
  EXPECT_EQ(rig.listener.Calls("onAppSetVideoStartBitRate")[0].a, 800);

  rig.engine.reset();
  // Nothing is connected any more: these reach no engine (ASan would see it).
  EXPECT_EQ(rig.Set("{\"che.video.peer.stop_render\": 9}"), 0);
  EXPECT_EQ(rig.Set("{\"che.video.maxVideoPayload\": 1000}"), 0);
  EXPECT_TRUE(payload->setValue(config::AnyValue(1100), false));
}

// ---- receive-side estimator holder ------------------------------------------------

TEST(ReceiveBitrateEstimatorHolder, FollowsTheAbsoluteSendTimeExtension) {
  std::vector<std::string> made;
  auto factory = [&made](const char* kind) {
    return [&made, kind](TavroRTC::RemoteBitrateObserver*, int, uint32_t) {
      made.push_back(kind);
      return std::unique_ptr<TavroRTC::RemoteBitrateEstimator>(new FakeBitrateEstimator(kind));
    };
  };
  TavroRTC::ReceiveBitrateEstimatorHolder holder(nullptr, 1, 100000, factory("offset"),
                                                 factory("abs"));
  TavroRTC::RTPHeader with, without;
  with.extension.hasAbsoluteSendTime = true;
  EXPECT_FALSE(holder.absoluteSendTimeMode());
  holder.IncomingPacket(0, 100, without);
  EXPECT_EQ(made, std::vector<std::string>{"offset"});
  holder.IncomingPacket(0, 100, with);
  EXPECT_TRUE(holder.absoluteSendTimeMode());
  for (int i = 0; i < 20; ++i) holder.IncomingPacket(0, 100, without);
  holder.IncomingPacket(0, 100, with);  // restarts the count
  for (int i = 0; i < 29; ++i) holder.IncomingPacket(0, 100, without);
  EXPECT_TRUE(holder.absoluteSendTimeMode()) << "29 packets without it keep the mode";
  holder.IncomingPacket(0, 100, without);
  EXPECT_FALSE(holder.absoluteSendTimeMode()) << "the 30th switches back";
  EXPECT_EQ(made, (std::vector<std::string>{"offset", "abs", "offset"}));
}

// ---- task thread ---------------------------------------------------------------

TEST(VideoEngineTasks, PostedTaskRunsOnTheTaskThreadWhileThePosterWaits) {
  EngineRig rig;
  VideoEngine& engine = rig.Build();
  ASSERT_EQ(engine.Init(), 0);
  EXPECT_EQ(ThreadsNamed("VideoAsyncTask"), 1);
  EXPECT_FALSE(engine.isCapturing()) << "nothing queued: answers at once";
  engine.setCaptureDevice(1024);  // no cameras here

  engine.holdTasksForTest(true);
  ScopedTraceCapture capture;
  EXPECT_EQ(engine.startCapture(), 0) << "posting never waits";
  EXPECT_TRUE(engine.taskQueued(VideoEngine::START_CAPTURE));
  EXPECT_TRUE(engine.isCapturingNoWait());

  // Another thread does not wait for this thread's task.
  bool other = true;
  std::thread([&] { other = engine.isCapturing(); }).join();
  EXPECT_FALSE(other);

  engine.setCaptureWaitLimitMs(700);
  EXPECT_FALSE(engine.isCapturing()) << "gives up while the task is held";
  const auto lines = capture.Flush();
  std::vector<std::string> blocking;
  for (const auto& l : lines)
    if (l.text.find("blocking isCapturing()") != std::string::npos) blocking.push_back(l.text);
  ASSERT_EQ(blocking.size(), 3u);
  EXPECT_NE(blocking[0].find("100 ms"), std::string::npos);
  EXPECT_NE(blocking[1].find("200 ms"), std::string::npos);
  EXPECT_NE(blocking[2].find("300 ms"), std::string::npos);
  EXPECT_FALSE(capture.sink().Matching("gave up waiting").empty());

  engine.holdTasksForTest(false);
  engine.setCaptureWaitLimitMs(VideoEngine::kCaptureWaitLimitMs);
  EXPECT_TRUE(engine.isCapturing()) << "waits until the task ran";
  EXPECT_EQ(engine.pendingTasks(), 0);
  EXPECT_NE(engine.lastTaskRunnerId(), 0u);
  EXPECT_EQ(engine.lastTaskRunnerId(), ThreadIdNamed("VideoAsyncTask"));
  EXPECT_NE(engine.lastTaskRunnerId(), TavroRTC::ThreadWrapper::GetThreadId());
}

TEST(VideoEngineLifecycle, UninitialisedEngineAnswersAndTerminateKeepsLocalSend) {
  EngineRig rig;
  VideoEngine& engine = rig.Build();
  ScopedTraceCapture capture;
  EXPECT_EQ(engine.terminate(), 0);
  EXPECT_EQ(engine.stopCall(), 0);
  EXPECT_EQ(engine.stopRemoteRenderWithUid(3), -1);
  capture.Flush();
  EXPECT_EQ(capture.sink().Matching("VideoEngine haven't init").size(), 3u);

  ASSERT_EQ(engine.Init(), 0);
  EXPECT_EQ(engine.CreateVideoReceiveTrack(4), engine.CreateVideoReceiveTrack(4));
  EXPECT_EQ(engine.CreateVideoReceiveTrack(4)->trackType, 2);
  EXPECT_EQ(engine.terminate(), 0);
  EXPECT_FALSE(engine.initialised());
  EXPECT_EQ(engine.Init(), 0) << "a later start-up runs again";
}

// ---- send codec and captured pictures --------------------------------------------

TEST(VideoEngineSend, VideoParametersSizeTheSendCodecOnTheTaskThread) {
  EngineRig rig;
  rig.collection->writeBool("che.video.standardVP8", true);
  rig.collection->writeInt("che.video.videoCodecIndex", 1);
  VideoEngine& engine = rig.Build();
  EXPECT_EQ(engine.setVideoParameters(640, 360, 15, -1, 400000, 0, 0, -1), -1) << "before Init";
  ASSERT_EQ(engine.Init(), 0);
  FakeVideoCodingModule* send = rig.ModulesOf(0)[0];
  const size_t atStart = send->registered.size();

  // The request is validated first: an open bitrate takes the live value.
  EXPECT_EQ(engine.setVideoParameters(640, 360, 15, -1, 0, 0, 0, -1), 0);
  ASSERT_TRUE(WaitForTasks(engine));
  ASSERT_EQ(send->registered.size(), atStart + 1);
  const TavroRTC::VideoCodec first = send->registered.back();
  EXPECT_STREQ(first.plName, "H264");
  EXPECT_EQ(first.width, 640);
  EXPECT_EQ(first.height, 360);
  EXPECT_EQ(first.maxFramerate, 15);
  EXPECT_EQ(first.maxBitrate, 800u);

  // The same request again registers nothing.
  send->send_codec = first;
  EXPECT_EQ(engine.setVideoParameters(640, 360, 15, -1, 800000, 0, 0, -1), 0);
  ASSERT_TRUE(WaitForTasks(engine));
  EXPECT_EQ(send->registered.size(), atStart + 1);

  // A queued size off the multiples of 4 is raised to them.
  ScopedTraceCapture capture;
  EXPECT_EQ(engine.queueSetCodec(1, 638, 358), 0);
  ASSERT_TRUE(WaitForTasks(engine));
  EXPECT_EQ(send->registered.size(), atStart + 1) << "640 x 360 is what is registered";
  // The task may still be tracing when the queue is empty.
  EXPECT_TRUE(capture.sink().WaitFor("Change it to 640 x 360", 2000));

  // Another codec at the same size, with a key frame to start it.
  const size_t requests = send->intra_requests.size();
  EXPECT_EQ(engine.setCodec(9), -1);
  EXPECT_EQ(engine.setCodec(0), 0);
  ASSERT_TRUE(WaitForTasks(engine));
  ASSERT_EQ(send->registered.size(), atStart + 2);
  EXPECT_STREQ(send->registered.back().plName, "VP8");
  EXPECT_EQ(send->registered.back().width, 640);
  EXPECT_EQ(engine.codecIndex(), 0);
  EXPECT_EQ(send->intra_requests.size(), requests + 1);
}

TEST(VideoEngineSend, CapturedPicturesAreEncodedOnlyWhileCapturing) {
  EngineRig rig;
  rig.collection->writeBool("che.video.standardVP8", true);
  VideoEngine& engine = rig.Build();
  ASSERT_EQ(engine.Init(), 0);
  auto picture = MakePicture(320, 240, 0, 0);
  picture->set_render_time_ms(1000);
  engine.DeliverFrame(-1, picture.get(), 0, nullptr);
  EXPECT_EQ(rig.log.Count("packer:DeliverEncodedFrame"), 0);

  engine.setCaptureDevice(1024);  // no cameras here
  ASSERT_EQ(engine.startCapture(), 0);
  ASSERT_TRUE(WaitForTasks(engine));
  engine.DeliverFrame(-1, picture.get(), 0, nullptr);
  EXPECT_EQ(rig.log.Count("packer:DeliverEncodedFrame"), 1);
  EXPECT_EQ(picture->timestamp(), 90000u) << "the 90 kHz stamp of the render time";
  const IVideoListener::LocalVideoStat stat = engine.localStat();
  EXPECT_EQ(stat.highWidth, 320);
  EXPECT_EQ(stat.highHeight, 240);
  EXPECT_EQ(stat.lowWidth, 160) << "half the encoded picture";
  EXPECT_EQ(stat.lowHeight, 120);

  rig.Set("{\"che.video.audienceMode\":true}");
  engine.DeliverFrame(-1, picture.get(), 0, nullptr);
  EXPECT_EQ(rig.log.Count("packer:DeliverEncodedFrame"), 1) << "receive-only mode encodes nothing";
  engine.stopCapture();
}

// The application's pre-processor sees each captured picture first and may
// change it; the scaler takes it to the codec size; the encoder gets it
// only while the send module runs an encoder of the send codec's type.
TEST(VideoEngineSend, CapturedPicturesPassThePreProcessorAndWaitForTheirEncoder) {
  struct Seen {
    int calls = 0, width = 0, height = 0, yStride = 0;
    static void Run(void* context, unsigned char* y, unsigned char*, unsigned char*, int yStride,
                    int, int, int width, int height) {
      Seen* s = static_cast<Seen*>(context);
      ++s->calls;
      s->width = width;
      s->height = height;
      s->yStride = yStride;
      for (int r = 0; r < height; ++r)
        for (int c = 0; c < width; ++c) y[r * yStride + c] = 200;
    }
  } seen;
  EngineRig rig;
  rig.withScaler = true;
  rig.collection->writeBool("che.video.standardVP8", true);
  VideoEngine& engine = rig.Build();
  ASSERT_EQ(engine.Init(), 0);
  engine.setCaptureDevice(1024);
  ASSERT_EQ(engine.startCapture(), 0);
  ASSERT_TRUE(WaitForTasks(engine));
  FakeVideoCodingModule* send = rig.ModulesOf(0)[0];
  registerVideoPreProcessor(&Seen::Run, &seen);
  TavroRTC::DataRecorder::SetEnabled(true);
  auto picture = MakePicture(320, 240, 0, 0);
  engine.DeliverFrame(-1, picture.get(), 0, nullptr);
  registerVideoPreProcessor(nullptr, nullptr);
  EXPECT_EQ(seen.calls, 1);
  EXPECT_EQ(seen.width, 320);
  EXPECT_EQ(seen.height, 240);
  EXPECT_EQ(seen.yStride, picture->stride(TavroRTC::kYPlane));
  int w = 0, h = 0;
  std::vector<uint8_t> luma;
  send->LastInput(&w, &h, &luma);
  ASSERT_EQ(luma.size(), 320u * 240u);
  EXPECT_EQ(luma[0], 200) << "the pre-processor's change is encoded";
  EXPECT_EQ(luma[luma.size() - 1], 200);
  const auto processed = rig.scaler->Preprocessed();
  ASSERT_EQ(processed.size(), 1u);
  EXPECT_EQ(processed[0].width, 640) << "a camera picture goes to the codec size";
  EXPECT_EQ(processed[0].height, 360);
  EXPECT_FALSE(processed[0].screen);

  // An encoder of another type than the send codec's takes nothing.
  const int encoded = rig.log.Count("packer:DeliverEncodedFrame");
  send->running_codec_type = TavroRTC::kVideoCodecH264;
  engine.DeliverFrame(-1, picture.get(), 0, nullptr);
  EXPECT_EQ(rig.log.Count("packer:DeliverEncodedFrame"), encoded);
  EXPECT_EQ(engine.localStat().capturedPictures, 2) << "still counted";
  TavroRTC::DataRecorder::SetEnabled(false);

  TavroRTC::DataRecorder& d = engine.profilingData();
  TavroRTC::DataRecorder::Token token = d.Lock();
  EXPECT_EQ(d.GetState(token, "iWidth0"), "320");
  EXPECT_EQ(d.GetState(token, "iHeight0"), "240");
  EXPECT_EQ(d.GetState(token, "iEncType"), "0");
  EXPECT_EQ(d.GetState(token, "iEncHardware"), "0");
  EXPECT_EQ(d.GetCounter(token, "iFrameToEnc"), 1);
  d.Unlock(token);
  engine.stopCapture();
}

}  // namespace
}  // namespace me_test
}  // namespace tavro
