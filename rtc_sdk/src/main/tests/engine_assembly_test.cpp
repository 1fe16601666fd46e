// The engine as the product assembles it (its call-service creators and the
// ZEZI client's environment), joining a channel of the loopback ZEZI and
// VUR stand-ins; a scripted member is there before the join.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "IMediaEngine.h"
#include "IRtcEngineEx.h"
#include "ITavroService.h"
#include "media_engine/coded_audio_payloads.h"
#include "media_engine/coded_rtp_packets.h"
#include "media_engine/coded_streams.h"
#include "media_engine/recording_audio_frame_observer.h"
#include "media_engine/recording_file_object.h"
#include "media_engine/recording_trace_sink.h"
#include "media_engine/recording_video_observers.h"
#include "media_engine/render_fakes.h"
#include "media_engine/test_png.h"
#include "media_engine_api.h"
#include "rtc_sdk/src/base/object_pool.h"
#include "rtc_sdk/src/base/packet.h"
#include "rtc_sdk/src/call/broadcast_packets.h"
#include "rtc_sdk/src/call/call_context.h"
#include "rtc_sdk/src/call/call_context_impl.h"
#include "rtc_sdk/src/call/call_manager.h"
#include "rtc_sdk/src/call/call_signal_collection.h"
#include "rtc_sdk/src/call/call_signal_records.h"
#include "rtc_sdk/src/call/capability_manager_interface.h"
#include "rtc_sdk/src/call/receive_filters.h"
#include "rtc_sdk/src/chat_engine/media_engine_facade.h"
#include "rtc_sdk/src/main/engine_assembly.h"
#include "rtc_sdk/src/main/rtc_context.h"
#include "rtc_sdk/src/main/rtc_engine.h"
#include "rtc_sdk/src/main/vur_call_adapter.h"
#include "rtc_sdk/src/main/tests/support/member_audio.h"
#include "rtc_sdk/src/main/tests/support/recording_engine_handler.h"
#include "rtc_sdk/src/plugin_manager/program_symbols.h"
#include "rtc_sdk/src/main/tests/support/billing_view.h"
#include "rtc_sdk/src/ombris/protobuf-c/report_messages.h"
#include "rtc_sdk_private/src/call_engine/protocol/media_packets.h"
#include "rtc_sdk_private/src/call_engine/protocol/session_packets.h"
#include "rtc_sdk_private/src/call_engine/protocol/stream_packets.h"
#include "rtc_sdk_private/src/paced_sender/paced_sender.h"
#include "tests/support/network/ap_standin.h"
#include "tests/support/network/loopback_socket.h"
#include "tests/support/network/proxy_standin.h"
#include "tests/support/network/report_standin.h"
#include "tests/support/network/scripted_vur_client.h"
#include "tests/support/network/vur_standin.h"
#include "tests/support/network/zezi_standin.h"

namespace tavro {
namespace rtc {
namespace {

using test_support::ScriptedVurClient;
using test_support::VurStandIn;
using test_support::ZeziStandIn;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kUid = 4242;

using Handler = test_support::RecordingEngineHandler;

// The i-th picture of a pushed stream at `fps`, in I420.
media::ExternalVideoFrame pushedPicture(std::vector<uint8_t>& picture, int width, int height, int i, int fps);

// Makes `engine` a live broadcaster of pushed 320x240 video on the external
// audio device: its media engine, null when a step failed.
media::IMediaEngine* pushingLiveBroadcaster(IRtcEngineEx* engine) {
  void* p = nullptr;
  if (engine->setParameters("{\"che.audio.external_device\":true}") != 0 ||
      engine->setChannelProfile(CHANNEL_PROFILE_LIVE_BROADCASTING) != 0 ||
      engine->setClientRole(CLIENT_ROLE_BROADCASTER) != 0 || engine->enableVideo() != 0 ||
      engine->setVideoProfile(VIDEO_PROFILE_320x240_15, false) != 0 ||
      engine->queryInterface(static_cast<tavro::INTERFACE_ID_TYPE>(4), &p) != 0 || !p)
    return nullptr;
  media::IMediaEngine* mediaEngine = static_cast<media::IMediaEngine*>(p);
  return mediaEngine->setExternalVideoSource(true, false) == 0 ? mediaEngine : nullptr;
}

// A member's VP8 packets as the media server relays them.
me_test::RtpVideoOptions vp8Packets(uint32_t ssrc) {
  me_test::RtpVideoOptions rtp;
  rtp.codec = me_test::StreamCodec::kVp8;
  rtp.payloadType = 100;
  rtp.ssrc = ssrc;
  rtp.maxPayload = 900;
  return rtp;
}

// A member's RTP video packet as the media server relays it, in frame
// `frameId`, its codec named as the server's packets name it (1 VP8, 2 H.264).
protocol::PVideoData4 relayedVideo(uint32_t cid, uint32_t uid, uint16_t seq, uint32_t frameId,
                                   const me_test::RtpVideoPacket& p, uint8_t wireCodec = 1) {
  protocol::PVideoData4 v;
  v.cid = cid;
  v.uid = uid;
  v.seq = seq;
  v.frameId = frameId;
  v.packetCount = static_cast<uint16_t>(p.count);
  v.packetIndex = static_cast<uint16_t>(p.index);
  v.streamInfo = static_cast<uint8_t>((p.key ? 0 : 1) << 4);
  v.videoInfo1 = wireCodec;
  v.videoInfo3 = 10;
  v.payload.assign(p.bytes.begin(), p.bytes.end());
  return v;
}

// The frame numbers drawn into the pictures of `uid`, in their order.
std::vector<int> frameNumbersOf(me_test::RecordingVideoFrameObserver& video, uint32_t uid) {
  std::vector<int> numbers;
  for (const auto& p : video.Pictures())
    if (p.uid == uid)
      numbers.push_back(me_test::ReadFrameNumber(p.y.data(), p.record.width, p.record.width, p.record.height));
  return numbers;
}

// An engine made and initialised in a folder of its own (with `config` as
// its configuration file when given), with its worker at hand.
struct WorkerEngine {
  ~WorkerEngine() { stop(); }
  bool start(const std::string& config = std::string()) {
    char pattern[] = "/tmp/engine_assembly_test.XXXXXX";
    if (!mkdtemp(pattern)) return false;
    dir = pattern;
    if (!config.empty()) std::ofstream(dir + "/tavrosdk.json") << config;
    engine = static_cast<RtcEngine*>(createTavroRtcEngine());
    RtcEngineContextEx r{};
    r.eventHandler = &handler;
    r.isExHandler = true;
    r.appId = "0123456789abcdef0123456789abcdef";
    r.configDir = dir.c_str();
    r.dataDir = dir.c_str();
    if (engine->initializeEx(r) != 0) return false;
    context = engine->getRtcContext();
    return context != nullptr;
  }
  // The call context is made on the worker after the start: wait for it.
  bool waitForCallContext() {
    return test_support::wait_scaled(
        [&] {
          bool made = false;
          onWorker([&] { made = context->getCallContext() != nullptr; });
          return made;
        },
        2000, "the call context", 10);
  }
  // Runs fn on the engine's worker and waits for it.
  void onWorker(const std::function<void()>& fn) {
    context->worker()->await_async_call(
        [&fn] {
          fn();
          return commons::cjson::JsonWrapper();
        },
        nullptr, -1);
  }
  void stop() {
    if (engine) engine->release(true);
    engine = nullptr;
    context = nullptr;
    if (dir.empty()) return;
    const std::string cmd = "rm -rf '" + dir + "'";
    if (system(cmd.c_str()) != 0) {
    }
    dir.clear();
  }
  std::string dir;
  Handler handler;
  RtcEngine* engine = nullptr;
  RtcContext* context = nullptr;
};

// Holds an engine's worker up, as a machine too busy to run it does:
// begin() (from any thread, once) puts a task on the worker that returns
// at release() or after `ms`.
class WorkerHold {
 public:
  WorkerHold(WorkerEngine& engine, int ms)
      : thread_([this, &engine, ms] {
          if (!go_.get_future().get()) return;
          engine.onWorker([this, ms] {
            entered_.set_value();
            released_.wait_for(std::chrono::milliseconds(ms));
          });
          over_ = true;
        }) {}
  ~WorkerHold() {
    release();
    if (!begun_.exchange(true)) go_.set_value(false);
    thread_.join();
  }
  // Asks for the hold, which begins once the worker comes to it.
  void start() {
    if (!begun_.exchange(true)) go_.set_value(true);
  }
  // True once the worker is held up (within a few seconds).
  bool begin() {
    start();
    return held_.wait_for(std::chrono::milliseconds(test_support::scaled_ms(5000))) == std::future_status::ready;
  }
  bool begun() const { return begun_; }
  // The worker is free again after a hold.
  bool over() const { return over_; }
  void release() {
    std::call_once(releasedOnce_, [this] { release_.set_value(); });
  }

 private:
  std::promise<bool> go_;
  std::promise<void> entered_;
  std::future<void> held_ = entered_.get_future();
  std::promise<void> release_;
  std::shared_future<void> released_ = release_.get_future().share();
  std::once_flag releasedOnce_;
  std::atomic<bool> begun_{false};
  std::atomic<bool> over_{false};
  std::thread thread_;
};

class AssembledEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(zezi_.ok() && vur_.ok() && reports_.ok());
    zezi_.setVurPort(vur_.port());
    ASSERT_TRUE(startWithTheStandIns(base_));
    engine_ = base_.engine;
  }
  // Starts `engine` with the stand-ins as its report and ZEZI servers.
  bool startWithTheStandIns(WorkerEngine& engine) {
    if (!engine.start(std::string(R"({"rtc.report_server":["127.0.0.1",)") + std::to_string(reports_.port()) +
                      "]}"))
      return false;
    // No gateway pings from a test: only the loopback ZEZI stand-in is pinged.
    const std::string servers = "{\"rtc.zezi_list\":[\"127.0.0.1\"],\"rtc.zezi_port\":" +
                                std::to_string(zezi_.port()) + ",\"rtc.ping_gateway\":false}";
    return engine.engine->setParameters(servers.c_str()) == 0;
  }
  void TearDown() override { base_.stop(); }

  void pushedToneReachesTheMember(CHANNEL_PROFILE_TYPE profile, int encryptionMode = 0,
                                  IPacketObserver* observer = nullptr);
  void aListenerSendsNoAudio(CHANNEL_PROFILE_TYPE profile);
  // The recorder's role: a live audience with video.
  void liveAudienceWithVideo() {
    ASSERT_EQ(engine_->setChannelProfile(CHANNEL_PROFILE_LIVE_BROADCASTING), 0);
    ASSERT_EQ(engine_->setClientRole(CLIENT_ROLE_AUDIENCE), 0);
    ASSERT_EQ(engine_->enableVideo(), 0);
  }
  // The recorder's settings (the engine's own audio clock, a live audience
  // with video) and member `uid` of "room", logged in before the join.
  std::unique_ptr<ScriptedVurClient> recorderBesideMember(uint32_t uid) {
    EXPECT_EQ(engine_->setParameters("{\"che.audio.external_device\":true}"), 0);
    liveAudienceWithVideo();
    std::unique_ptr<ScriptedVurClient> member(new ScriptedVurClient(vur_.address(), ZeziStandIn::cidFor("room"), uid));
    EXPECT_TRUE(member->login({}));
    return member;
  }
  // Joins "room" as kUid and hears of `member`, there before the join.
  void joinAndHearOf(uint32_t member) {
    ASSERT_EQ(engine_->joinChannel(nullptr, "room", nullptr, kUid), 0);
    ASSERT_GE(handler_.waitFor("join room " + std::to_string(kUid), 3000), 0) << handler_.dump();
    ASSERT_GE(handler_.waitFor("user " + std::to_string(member), 3000), 0) << handler_.dump();
  }
  // Joins "room" as a live broadcaster on the external device: the call, null
  // when a step failed.
  CallContext* joinAsLiveBroadcaster() {
    if (engine_->setParameters("{\"che.audio.external_device\":true}") != 0 ||
        engine_->setChannelProfile(CHANNEL_PROFILE_LIVE_BROADCASTING) != 0 ||
        engine_->setClientRole(CLIENT_ROLE_BROADCASTER) != 0)
      return nullptr;
    return joinRoom();
  }
  // Joins "room" as kUid once `member` logged in and is seen there; false
  // when a step failed.
  bool joinAfter(ScriptedVurClient& member) {
    return member.login({}) && engine_->joinChannel(nullptr, "room", nullptr, kUid) == 0 &&
           handler_.waitFor("join room " + std::to_string(kUid), 3000) >= 0 &&
           handler_.waitFor("user " + std::to_string(member.uid()), 3000) >= 0;
  }
  // Joins "room" as kUid: the engine's call, null when the join failed.
  CallContext* joinRoom() {
    if (engine_->joinChannel(nullptr, "room", nullptr, kUid) != 0) return nullptr;
    if (handler_.waitFor("join room " + std::to_string(kUid), 3000) < 0) return nullptr;
    RtcEngine* engine = dynamic_cast<RtcEngine*>(engine_);
    return engine ? engine->getRtcContext()->getCallContext() : nullptr;
  }

  ZeziStandIn zezi_;
  VurStandIn vur_;
  test_support::ReportServerStandIn reports_{"127.0.0.1", 0};
  WorkerEngine base_;
  Handler& handler_ = base_.handler;
  const std::string& dir_ = base_.dir;
  IRtcEngineEx* engine_ = nullptr;
};

TEST_F(AssembledEngine, JoinsWithinTwoSecondsAndLeavesWithTheQuitAndTheCallsEnd) {
  // A member already in the channel, announced by a state broadcast.
  ScriptedVurClient member(vur_.address(), ZeziStandIn::cidFor("room"), 101);
  ASSERT_TRUE(member.login({}));
  // As the recorder joins: a server has no sound card, and the dummy device
  // refuses playout and recording (errors 1008 and 1011).
  ASSERT_EQ(engine_->setParameters("{\"che.audio.external_device\":true}"), 0);
  // The client asks over UDP at once and over TCP once that link is up; the
  // first answer ends the job, so an answer quicker than the TCP connect
  // would leave the second question unasked.
  ZeziStandIn::Behavior slower;
  slower.delayMs = 300;
  zezi_.setBehavior(42, slower);

  const auto start = Clock::now();
  ASSERT_EQ(engine_->joinChannel(nullptr, "room", nullptr, kUid), 0);
  const int elapsed = handler_.waitFor("join room " + std::to_string(kUid), 2000);
  const auto joinedAfter = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  ASSERT_GE(elapsed, 0) << handler_.dump();
  // Two seconds of a quiet machine.
  EXPECT_LT(elapsed, test_support::scaled_ms(2000));
  EXPECT_LT(joinedAfter, test_support::scaled_ms(2000));
  // Asked once over UDP and once over the TCP link, with the uid; the join
  // takes the first answer, the other request may still be on its way.
  EXPECT_TRUE(ZeziStandIn::waitUntil([&] { return zezi_.count(42) >= 2; }, 1000));
  EXPECT_EQ(zezi_.count(42), 2u);
  for (const auto& r : zezi_.requests()) {
    if (r.uri == 42) {
      EXPECT_EQ(r.create.uid, kUid);
    }
  }
  EXPECT_GE(handler_.waitFor("user 101", 3000), 0) << handler_.dump();

  EXPECT_EQ(engine_->leaveChannel(), 0);
  EXPECT_GE(handler_.waitFor("leave", 3000), 0) << handler_.dump();
  EXPECT_TRUE(VurStandIn::waitUntil(
      [&] {
        int quits = 0;
        for (const auto& d : vur_.record())
          if (d.direction == VurStandIn::kToServer && d.uid == kUid && d.uri == 3) ++quits;
        return quits == 2;
      },
      2000));
  EXPECT_EQ(handler_.dump().find("error "), std::string::npos) << handler_.dump();
}

// A peer's stream request that the media server relays reaches the media
// engine, which tells the call the requested type; one for another user
// is not ours.
TEST_F(AssembledEngine, APeersStreamRequestFromTheMediaServerReachesTheMediaEngine) {
  constexpr uint32_t kMember = 101;
  struct Heard : sigslot::has_slots<> {
    std::mutex lock;
    std::vector<int> types;
  } heard;
  ASSERT_EQ(engine_->setParameters("{\"che.audio.external_device\":true}"), 0);
  ASSERT_EQ(engine_->enableVideo(), 0);
  const uint32_t cid = ZeziStandIn::cidFor("room");
  ScriptedVurClient member(vur_.address(), cid, kMember);
  ASSERT_TRUE(member.login({}));
  CallContext* call = joinRoom();
  ASSERT_NE(call, nullptr) << handler_.dump();
  call->signals().videoStreamTypeRequested.connect(&heard, [&heard](int type) {
    std::lock_guard<std::mutex> guard(heard.lock);
    heard.types.push_back(type);
  });
  auto request = [&](uint32_t toUid, uint32_t type) {
    protocol::PVideoSwitchStreamReq req;
    req.value1 = cid;
    req.fromUid = kMember;
    req.toUid = toUid;
    req.streamType = type;
    return vur_.push(kUid, req);
  };
  ASSERT_TRUE(request(kUid + 1, 1));
  ASSERT_TRUE(request(kUid, 2));
  auto types = [&] {
    std::lock_guard<std::mutex> guard(heard.lock);
    return heard.types;
  };
  EXPECT_TRUE(VurStandIn::waitUntil([&] { return !types().empty(); }, 2000));
  EXPECT_EQ(types(), std::vector<int>{2});
  EXPECT_EQ(engine_->leaveChannel(), 0);
  EXPECT_GE(handler_.waitFor("leave", 3000), 0) << handler_.dump();
}

// The media server's presenter report steers the call's video rate, and its
// speaker report the uplink audio's frames per packet (a mono music codec:
// stereo audio, as with video, is not adapted).
TEST_F(AssembledEngine, TheMediaServersPresenterAndSpeakerReportsReachTheirControllers) {
  CallContext* call = joinAsLiveBroadcaster();
  ASSERT_NE(call, nullptr) << handler_.dump();
  ASSERT_EQ(engine_->setParameters("{\"che.audio.codec.name\":\"OPUSFB\"}"), 0);
  pacing::BitrateController* bitrate = nullptr;
  int before = 0;
  base_.onWorker([&] {
    if (auto* manager = dynamic_cast<CallManager*>(call->getCallManager()))
      bitrate = dynamic_cast<pacing::BitrateController*>(manager->bitrateController());
    if (bitrate) before = bitrate->currentBitrate();
  });
  ASSERT_NE(bitrate, nullptr);
  ASSERT_GT(before, 300);
  auto current = [&] {
    int now = 0;
    base_.onWorker([&] { now = bitrate->currentBitrate(); });
    return now;
  };
  // High loss: the lower limit plus 5 %.
  protocol::PPresenterReport presenter;
  protocol::video_stat stat;
  stat.lossRate = 20;
  stat.lowerLimit = 300;
  stat.raiseLimit = 2000;
  presenter.videoStats.push_back(stat);
  ASSERT_TRUE(vur_.push(kUid, presenter));
  EXPECT_TRUE(VurStandIn::waitUntil([&] { return current() != before; }, 3000));
  EXPECT_EQ(current(), 315);

  auto fecFrame = [&] {
    unsigned char frames = 0, interleave = 0;
    base_.onWorker([&] {
      if (auto* manager = dynamic_cast<CallManager*>(call->getCallManager()))
        manager->getAudioFecFrame(frames, interleave);
    });
    return std::make_pair(static_cast<int>(frames), static_cast<int>(interleave));
  };
  ASSERT_EQ(fecFrame(), std::make_pair(1, 0));
  // Two reports in a row of a lossy uplink: two frames a packet, interleaved.
  protocol::PSpeakerReport speaker;
  speaker.stat.lossRate = 10;
  speaker.stat.lossRate800 = 10;
  speaker.stat.lossRate400 = 10;
  // Sent again every 100 ms until the codec switch has landed.
  bool adapted = false;
  for (int round = 0; round < 30 && !adapted; ++round) {
    ASSERT_TRUE(vur_.push(kUid, speaker));
    adapted = VurStandIn::waitUntil([&] { return fecFrame() != std::make_pair(1, 0); }, 100);
  }
  EXPECT_TRUE(adapted);
  EXPECT_EQ(fecFrame(), std::make_pair(2, 1));
  EXPECT_EQ(engine_->leaveChannel(), 0);
}

// The call's media engine answers with its codes: -7 while it has no video
// engine, the video engine's own result once video is on.
TEST_F(AssembledEngine, TheCallsMediaEngineAnswersItsVideoAndModeCalls) {
  CallContext* call = joinAsLiveBroadcaster();
  ASSERT_NE(call, nullptr) << handler_.dump();
  auto answers = [&] {
    std::vector<int> codes;
    base_.onWorker([&] {
      if (MediaEngine* media = call->impl().mediaEngine.get())
        codes = {media->applyVideoProfile(), media->updateVideoBitrate(), media->onApplicationModeChanged(true)};
    });
    return codes;
  };
  EXPECT_EQ(answers(), (std::vector<int>{-7, -7, 0}));
  ASSERT_EQ(engine_->enableVideo(), 0);
  EXPECT_EQ(answers(), (std::vector<int>{0, 0, 0}));
  EXPECT_EQ(engine_->leaveChannel(), 0);
}

// The adapter's timer counts, on the call's own reporter, the ticks of an
// unmuted call from two seconds after its start.
TEST_F(AssembledEngine, TheAdaptersTimerCountsUnmutedTicksOnTheCallsReporter) {
  CallContext* call = joinAsLiveBroadcaster();
  ASSERT_NE(call, nullptr) << handler_.dump();
  const auto joined = Clock::now();
  int counted = 0;
  EXPECT_TRUE(VurStandIn::waitUntil(
      [&] {
        base_.onWorker([&] {
          ICallManager* manager = call->getCallManager();
          if (ICallCounterReporter* reporter = manager ? manager->getCallCounterReporter() : nullptr)
            counted = reporter->eventCounter(2);
        });
        return counted > 0;
      },
      15000));
  EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - joined).count(), 2000)
      << "counted " << counted << " before two seconds";
  EXPECT_EQ(engine_->leaveChannel(), 0);
}

// Switching the views of two users: one uid twice, or a user the engine does
// not know, changes nothing; the local user and a member swap their views,
// so the local pictures go to the view the member's were bound to.
TEST_F(AssembledEngine, ViewsSwitchBetweenKnownUsersOnly) {
  constexpr uint32_t kMember = 101;
  constexpr int kWidth = 320, kHeight = 240;
  media::IMediaEngine* mediaEngine = pushingLiveBroadcaster(engine_);
  ASSERT_NE(mediaEngine, nullptr);
  me_test::RecordingRenderFactory views;
  ASSERT_EQ(mediaEngine->registerVideoRenderFactory(&views), 0);
  ScriptedVurClient member(vur_.address(), ZeziStandIn::cidFor("room"), kMember);
  ASSERT_TRUE(member.login({}));
  ASSERT_NE(joinRoom(), nullptr) << handler_.dump();
  ASSERT_GE(handler_.waitFor("user " + std::to_string(kMember), 3000), 0) << handler_.dump();
  int localView = 0, memberView = 0;
  ASSERT_EQ(engine_->setupLocalVideo(VideoCanvas{&localView, 1, 0, nullptr}), 0);
  ASSERT_EQ(engine_->setupRemoteVideo(VideoCanvas{&memberView, 1, kMember, nullptr}), 0);
  std::vector<uint8_t> picture(kWidth * kHeight * 3 / 2, 128);
  int i = 0;
  // Pushes pictures until the view has drawn one more than it had.
  auto drawnOn = [&](void* view) {
    auto drawn = [&] {
      size_t n = 0;
      for (auto* r : views.Live())
        if (r->context().view == view) n += r->Calls().size();
      return n;
    };
    const size_t before = drawn();
    return VurStandIn::waitUntil(
        [&] {
          media::ExternalVideoFrame frame = pushedPicture(picture, kWidth, kHeight, i++, 15);
          mediaEngine->pushVideoFrame(&frame);
          std::this_thread::sleep_for(std::chrono::milliseconds(30));
          return drawn() > before;
        },
        3000);
  };
  ASSERT_TRUE(drawnOn(&localView));
  auto switchViews = [&](const std::string& body) {
    return engine_->setParameters(("{\"che.video.switch_view_by_uid\":" + body + "}").c_str());
  };
  for (const char* refused : {R"({"uid1":0,"uid2":0})", R"({"uid1":0,"uid2":777})", R"({"uid1":0})"}) {
    switchViews(refused);
    EXPECT_TRUE(drawnOn(&localView)) << refused;
  }
  switchViews(R"({"uid1":101,"uid2":0})");
  EXPECT_TRUE(drawnOn(&memberView)) << "the local pictures did not move to the member's view";
  EXPECT_EQ(engine_->leaveChannel(), 0);
  // The renderers are the factory's: the engine goes first.
  base_.stop();
}

// The application's own media-server setting ("rtc.vur_list" with
// "rtc.vur_port", as the recorder's "vur" setting gives it) replaces the
// servers the channel allocator hands out.
TEST_F(AssembledEngine, TheConfiguredMediaServerReplacesTheAllocatorsOnes) {
  VurStandIn other;
  ASSERT_TRUE(other.ok());
  zezi_.setVurPort(other.port());
  const std::string configured = "{\"rtc.vur_list\":[\"127.0.0.1\"],\"rtc.vur_port\":" + std::to_string(vur_.port()) + "}";
  ASSERT_EQ(engine_->setParameters(configured.c_str()), 0);
  ASSERT_EQ(engine_->joinChannel(nullptr, "room", nullptr, kUid), 0);
  ASSERT_GE(handler_.waitFor("join room " + std::to_string(kUid), 3000), 0) << handler_.dump();
  auto logins = [&](const VurStandIn& server) {
    int n = 0;
    for (const auto& d : server.record())
      if (d.direction == VurStandIn::kToServer && d.uri == 71) ++n;
    return n;
  };
  EXPECT_GE(logins(vur_), 1);
  EXPECT_EQ(logins(other), 0);
}

// Two members' media in the engine's formats (Opus frames behind the packet
// assembler; VP8 and H.264 cut into RTP), relayed by the VUR stand-in, reach
// the frame observers through the real call's media engine as decoded PCM and
// pictures.
TEST_F(AssembledEngine, MembersAudioAndVideoComeOutOfTheRealMediaEngine) {
  struct Member {
    uint32_t uid;
    me_test::StreamCodec codec;
    uint8_t payloadType;
    uint8_t wireCodec;  // as the media server's packets name it: 1 VP8, 2 H.264
    int toneHz;
  };
  const Member members[] = {{101, me_test::StreamCodec::kVp8, 100, 1, 440},
                            {102, me_test::StreamCodec::kH264, 107, 2, 660}};
  constexpr size_t kFrames = 25;
  me_test::RecordingAudioFrameObserver audio;
  me_test::RecordingVideoFrameObserver video;
  // The recorder's settings: the engine's own audio clock, set before the
  // call has a media engine, and a live audience (standard RTP video).
  ASSERT_EQ(engine_->setParameters("{\"che.audio.external_device\":true}"), 0);
  liveAudienceWithVideo();
  const uint32_t cid = ZeziStandIn::cidFor("room");
  std::vector<std::unique_ptr<ScriptedVurClient>> clients;
  std::vector<std::vector<me_test::RtpVideoPacket>> packets;
  std::vector<std::unique_ptr<me_test::TonePayloads>> tones;
  for (const Member& m : members) {
    clients.emplace_back(new ScriptedVurClient(vur_.address(), cid, m.uid));
    ASSERT_TRUE(clients.back()->login({}));
    me_test::StreamOptions options;
    options.codec = m.codec;
    options.frames = static_cast<int>(kFrames);
    options.profile = m.codec == me_test::StreamCodec::kH264 ? "baseline" : "";
    const auto coded = me_test::EncodeStream(options);
    ASSERT_EQ(coded.size(), kFrames);
    me_test::RtpVideoOptions rtp;
    rtp.codec = m.codec;
    rtp.payloadType = m.payloadType;
    rtp.ssrc = m.uid;
    rtp.maxPayload = 900;
    packets.push_back(me_test::PacketizeStream(coded, rtp));
    tones.emplace_back(new me_test::TonePayloads(m.toneHz, 0.25));
    ASSERT_TRUE(tones.back()->ok());
  }
  ASSERT_EQ(engine_->joinChannel(nullptr, "room", nullptr, kUid), 0);
  ASSERT_GE(handler_.waitFor("join room " + std::to_string(kUid), 3000), 0) << handler_.dump();
  for (const Member& m : members)
    ASSERT_GE(handler_.waitFor("user " + std::to_string(m.uid), 3000), 0) << handler_.dump();
  // As the recorder's compositor: it only reads, and may hold the planes.
  video.reads_only = true;
  ASSERT_EQ(RegisterAudioFrameObserver(&audio), 0);
  ASSERT_EQ(RegisterVideoFrameObserver(&video), 0);

  // 2 s of audio at its pace, the video frames spread over the first second.
  const auto start = Clock::now();
  std::vector<size_t> sentVideo(clients.size(), 0);
  for (int i = 0; i < 50; ++i) {
    for (size_t n = 0; n < clients.size(); ++n) {
      const Member& m = members[n];
      EXPECT_TRUE(clients[n]->send(test_support::memberAudio(cid, m.uid, static_cast<uint16_t>(i), 0, *tones[n])));
      for (int k = 0; k < 4 && sentVideo[n] < packets[n].size(); ++k, ++sentVideo[n]) {
        const me_test::RtpVideoPacket& p = packets[n][sentVideo[n]];
        EXPECT_TRUE(clients[n]->send(relayedVideo(cid, m.uid, static_cast<uint16_t>(sentVideo[n] + 1),
                                                  static_cast<uint32_t>(p.frame), p, m.wireCodec)));
      }
    }
    std::this_thread::sleep_until(start + std::chrono::milliseconds(me_test::TonePayloads::kPacketMs * (i + 1)));
  }
  for (size_t n = 0; n < clients.size(); ++n) ASSERT_EQ(sentVideo[n], packets[n].size());
  auto numbersOf = [&video](uint32_t uid) { return frameNumbersOf(video, uid); };
  test_support::wait_scaled(
      [&] {
        bool all = true;
        for (const Member& m : members) all = all && numbersOf(m.uid).size() + 1 >= kFrames;
        return all;
      },
      2000, "every member's pictures", 5);
  // Each member's audio as heard, and where its tone starts.
  auto heardOf = [&audio](uint32_t uid, int* rate) {
    std::vector<int16_t> mono;
    for (const auto& c : audio.Calls("before")) {
      if (c.uid != uid) continue;
      *rate = c.sampleRate;
      for (size_t i = 0; i < c.data.size(); i += static_cast<size_t>(c.channels)) mono.push_back(c.data[i]);
    }
    return mono;
  };
  auto toneStart = [](const std::vector<int16_t>& mono) {
    size_t first = 0;
    while (first < mono.size() && std::abs(mono[first]) < 1000) ++first;
    return first;
  };
  // A live audience's playout delay holds the tone back by about a second,
  // so the pictures can be out before a second of it has been heard.
  test_support::wait_scaled(
      [&] {
        for (const Member& m : members) {
          int rate = 0;
          const std::vector<int16_t> mono = heardOf(m.uid, &rate);
          if (rate == 0 || mono.size() < toneStart(mono) + static_cast<size_t>(rate)) return false;
        }
        return true;
      },
      3000, "a second of every member's tone", 20);
  RegisterAudioFrameObserver(nullptr);
  RegisterVideoFrameObserver(nullptr);
  EXPECT_EQ(engine_->leaveChannel(), 0);
  EXPECT_GE(handler_.waitFor("leave", 3000), 0) << handler_.dump();

  for (const Member& m : members) {
    SCOPED_TRACE(m.uid);
    const std::vector<int> numbers = numbersOf(m.uid);
    EXPECT_GE(numbers.size() + 1, kFrames);
    for (size_t i = 0; i < numbers.size(); ++i) EXPECT_EQ(numbers[i], static_cast<int>(i));
    if (m.codec == me_test::StreamCodec::kH264) {
      // The decoder's own pictures, handed over to be held, not copied.
      for (const auto& p : video.Pictures())
        if (p.uid == m.uid) {
          EXPECT_NE(p.held, nullptr);
        }
    }
    int rate = 0;
    const std::vector<int16_t> mono = heardOf(m.uid, &rate);
    ASSERT_GT(rate, 0) << "no decoded audio of the member";
    // Half a second of the tone once it has settled; silence follows its end.
    const size_t first = toneStart(mono);
    ASSERT_GE(mono.size(), first + static_cast<size_t>(rate)) << "the tone is shorter than a second";
    const std::vector<int16_t> steady =
        me_test::StrongestToneStretch(mono, first + rate / 4, rate / 2, rate, m.toneHz);
    EXPECT_NEAR(me_test::TonePeakHz(steady, rate, m.toneHz), m.toneHz, m.toneHz * 0.02);
    EXPECT_NEAR(me_test::ToneLevelDb(steady, rate, m.toneHz), -12, 3);
  }
}

// A member's steady media as the media server relays it: per 40 ms tick
// one audio packet of a 440 Hz tone and one frame of a VP8 160x120 second
// whose pictures come again every second, with RTP numbers and times that
// go on.
class SteadyMember {
 public:
  SteadyMember(uint32_t cid, uint32_t uid, int ticks) : cid_(cid), uid_(uid), tone_(440, 0.25) {
    me_test::StreamOptions options;
    options.codec = me_test::StreamCodec::kVp8;
    options.width = 160;
    options.height = 120;
    options.frames = 25;
    const auto coded = me_test::EncodeStream(options);
    ok_ = coded.size() == 25u && tone_.ok();
    for (int s = 0; ok_ && s < ticks / 25; ++s) {
      me_test::RtpVideoOptions rtp = vp8Packets(uid);
      rtp.firstSequence = static_cast<uint16_t>(1 + s * (seconds_.empty() ? 0 : seconds_[0].size()));
      rtp.firstTimestamp = static_cast<uint32_t>(9000 + s * 25 * 3600);
      seconds_.push_back(me_test::PacketizeStream(coded, rtp));
    }
  }
  bool ok() const { return ok_; }
  // Sends tick `i` stamped `sentTs` (the sender's clock); the video packets
  // it sent.
  size_t sendTick(ScriptedVurClient& member, int i, uint16_t sentTs) {
    protocol::PAudioData_v3 a;
    a.cid = cid_;
    a.uid = uid_;
    a.seq = static_cast<uint16_t>(i);
    a.sentTs = sentTs;
    protocol::AudioFrame f;
    f.seq = static_cast<uint16_t>(i);
    f.sentTs = sentTs;
    f.codec = me_test::TonePayloads::kPayloadType;
    f.payload = tone_.Next(&f.mediaTs);
    f.len = static_cast<uint16_t>(f.payload.size() + 7);
    a.frames.push_back(f);
    EXPECT_TRUE(member.send(a));
    const int loop = i / 25;
    const std::vector<me_test::RtpVideoPacket>& packets = seconds_[loop];
    size_t sent = 0;
    do {
      const me_test::RtpVideoPacket& p = packets[next_];
      protocol::PVideoData4 v =
          relayedVideo(cid_, uid_, ++videoSeq_, static_cast<uint32_t>(loop * 25 + p.frame), p);
      v.sentTs = sentTs;
      EXPECT_TRUE(member.send(v));
      ++sent;
      next_ = (next_ + 1) % packets.size();
    } while (next_ != 0 && packets[next_].index != 0);
    return sent;
  }

 private:
  const uint32_t cid_;
  const uint32_t uid_;
  me_test::TonePayloads tone_;
  bool ok_ = false;
  std::vector<std::vector<me_test::RtpVideoPacket>> seconds_;
  uint16_t videoSeq_ = 0;
  size_t next_ = 0;
};

// A member's steady audio and video, as the recorder receives them: once
// the first second warmed the pools up, the received audio frames, the
// jitter buffer's packets and the video payload copies come from them
// again, and the heap makes (almost) no new ones. Without the pools nothing
// is reused.
TEST_F(AssembledEngine, AMembersSteadyAudioAndVideoReuseTheReceivedBlocks) {
  constexpr uint32_t kMember = 101;
  constexpr int kPackets = 100;  // 40 ms each
  constexpr int kWarmUp = 25;
  const char* const kAudioFrames = "received audio frames";
  const char* const kVideoPayloads = "received video payloads";
  const char* const kJitterPackets = "jitter buffer packets";
  const uint32_t cid = ZeziStandIn::cidFor("room");
  SteadyMember media(cid, kMember, kPackets);
  ASSERT_TRUE(media.ok());
  const std::unique_ptr<ScriptedVurClient> member = recorderBesideMember(kMember);
  ASSERT_FALSE(HasFailure());
  ASSERT_NO_FATAL_FAILURE(joinAndHearOf(kMember));
  me_test::RecordingVideoFrameObserver pictures;
  pictures.reads_only = true;
  ASSERT_EQ(RegisterVideoFrameObserver(&pictures), 0);

  commons::pool_counts audioBefore, videoBefore, jitterBefore;
  size_t videoSent = 0;
  const auto start = Clock::now();
  for (int i = 0; i < kPackets; ++i) {
    if (i == kWarmUp) {
      audioBefore = commons::pool_totals(kAudioFrames);
      videoBefore = commons::pool_totals(kVideoPayloads);
      jitterBefore = commons::pool_totals(kJitterPackets);
      videoSent = 0;
    }
    const uint16_t sentTs =
        static_cast<uint16_t>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
    videoSent += media.sendTick(*member, i, sentTs);
    std::this_thread::sleep_until(start + std::chrono::milliseconds(me_test::TonePayloads::kPacketMs * (i + 1)));
  }
  const size_t audioSent = kPackets - kWarmUp;
  auto reused = [](const char* name, const commons::pool_counts& before) {
    return commons::pool_totals(name).reused - before.reused;
  };
  // Everything sent was taken in (loopback loses nothing), or nearly.
  test_support::wait_scaled(
      [&] {
        return reused(kAudioFrames, audioBefore) >= audioSent && reused(kVideoPayloads, videoBefore) >= videoSent &&
               reused(kJitterPackets, jitterBefore) >= audioSent;
      },
      3000, "the last blocks", 10);
  RegisterVideoFrameObserver(nullptr);
  const commons::pool_counts audioAfter = commons::pool_totals(kAudioFrames);
  const commons::pool_counts videoAfter = commons::pool_totals(kVideoPayloads);
  const commons::pool_counts jitterAfter = commons::pool_totals(kJitterPackets);
  EXPECT_GE(audioAfter.reused - audioBefore.reused, audioSent * 9 / 10);
  EXPECT_GE(videoAfter.reused - videoBefore.reused, videoSent * 9 / 10);
  // Each frame is one packet at least (an in-band FEC copy another).
  EXPECT_GE(jitterAfter.reused - jitterBefore.reused, audioSent * 9 / 10);
  // A block held a little longer on a busy machine may take a new one.
  EXPECT_LE(audioAfter.made - audioBefore.made, 4u);
  EXPECT_LE(videoAfter.made - videoBefore.made, 4u);
  // The buffer may hold more after a late pull on a busy machine.
  EXPECT_LE(jitterAfter.made - jitterBefore.made, audioSent / 4);
  EXPECT_FALSE(frameNumbersOf(pictures, kMember).empty()) << "no picture of the member";
  EXPECT_EQ(engine_->leaveChannel(), 0);
  EXPECT_GE(handler_.waitFor("leave", 3000), 0) << handler_.dump();
}

// Every creator the product installs makes a real object: installed, and
// made (on the worker, for the engine's call) where that is cheap. A missing
// creator leaves a pass-all stand-in or no neighbour at all.
TEST_F(AssembledEngine, EveryInstalledCreatorMakesARealObject) {
  ASSERT_EQ(engine_->setParameters("{\"che.audio.external_device\":true}"), 0);
  CallContext* call = joinRoom();
  ASSERT_NE(call, nullptr) << handler_.dump();
  base::BaseServiceWorker* worker = dynamic_cast<RtcEngine*>(engine_)->getRtcContext()->worker();
  const CallServiceCreators& s = callServiceCreators();
  const ReceiveFilterCreators& r = receiveFilterCreators();
  struct Row {
    const char* name;
    bool installed;
    // Null: installation alone is checked (the object needs a live call).
    std::function<bool(CallContext&)> makes;
  };
  // Made with the call alone, or with nothing.
  auto forCall = [](const auto& creator) {
    return std::function<bool(CallContext&)>([&creator](CallContext& c) { return creator(c) != nullptr; });
  };
  auto alone = [](std::function<bool()> make) {
    return std::function<bool(CallContext&)>([make](CallContext&) { return make(); });
  };
#define INSTALLED(f) Row{#f, bool(s.f), nullptr}
#define FOR_CALL(set, f) Row{#f, bool(set.f), forCall(set.f)}
  const Row rows[] = {
      INSTALLED(vurController), INSTALLED(p2pController), INSTALLED(mediaEngine), INSTALLED(proxyManager),
      INSTALLED(crossChannelManager), INSTALLED(lastmileProbe), INSTALLED(networkTestController),
      INSTALLED(apEventReport), INSTALLED(customizedDataReport), INSTALLED(callRating),
      INSTALLED(timeConsumptionReport), INSTALLED(logUploadStarted), INSTALLED(logUploadEnded),
      FOR_CALL(s, callStat), FOR_CALL(s, callReporter), FOR_CALL(s, tracerManager), FOR_CALL(s, videoEncoderProfile),
      FOR_CALL(s, lastMileTest), FOR_CALL(s, audioPacketAssembler), FOR_CALL(s, audioPacketCache),
      FOR_CALL(s, videoPacketCache),
      FOR_CALL(s, dataStreamPacketCache), FOR_CALL(s, bitrateController), FOR_CALL(s, encryptedMediaScreen),
      FOR_CALL(r, listenerStat2),
      Row{"mediaEngineParameters", bool(s.mediaEngineParameters),
          [&](CallContext& c) { return s.mediaEngineParameters(c) != nullptr; }},
      Row{"capabilityManager", bool(s.capabilityManager),
          alone([&] { return s.capabilityManager(nullptr, nullptr) != nullptr; })},
      Row{"packetScreener", bool(r.packetScreener), alone([&] { return r.packetScreener(0) != nullptr; })},
      Row{"receiveStat", bool(r.receiveStat), alone([&] { return r.receiveStat(5000) != nullptr; })},
      Row{"audioRexfer", bool(r.audioRexfer), [&](CallContext& c) { return r.audioRexfer(c, 7, 128) != nullptr; }},
      Row{"fecVideoStream", bool(r.fecVideoStream),
          [&](CallContext& c) { return r.fecVideoStream(c, 0, 7, 5000, 5) != nullptr; }},
      Row{"streamMessageScreener", bool(r.streamMessageScreener),
          [&](CallContext& c) { return r.streamMessageScreener(c, 7, 1) != nullptr; }},
  };
#undef FOR_CALL
#undef INSTALLED
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_TRUE(row.installed);
    if (!row.installed || !row.makes) continue;
    bool made = false;
    worker->await_async_call(
        [&] {
          made = row.makes(*call);
          return commons::cjson::JsonWrapper();
        },
        nullptr, 5000);
    EXPECT_TRUE(made);
  }
  // What a peer gets through the same path measures: two seconds of packets
  // give a window with figures (the stand-in never does).
  std::unique_ptr<IReceiveStat> stat = makeReceiveStat(1000);
  for (uint16_t i = 0; i < 100; ++i) stat->onReceive(i, static_cast<uint16_t>(i * 20), 10000 + i * 20u, 100);
  protocol::simple_receive_stat_data figures;
  ASSERT_TRUE(stat->calculate(10000 + 4000, 1000, -1, figures));
  EXPECT_GT(figures.bitrate, 0);
  EXPECT_GE(figures.seqCount, 10);
  EXPECT_EQ(engine_->leaveChannel(), 0);
}

// A member's audio and video for 14 s with 2 s of heavy loss, then 3 s of
// server delay, towards the engine: the media server hears the engine's
// listener, audio and billing reports with the member's real figures, the
// application's transport and call statistics carry the member's figures and
// follow the loss and the delay, and the report server gets counters with the
// member's audio bitrate.
TEST_F(AssembledEngine, AMembersFiguresReachTheMediaServerTheApplicationAndTheReportServer) {
  constexpr uint32_t kMember = 101;
  constexpr int kPackets = 350;  // 40 ms each
  const uint32_t cid = ZeziStandIn::cidFor("room");
  SteadyMember media(cid, kMember, kPackets);
  ASSERT_TRUE(media.ok());
  const std::unique_ptr<ScriptedVurClient> member = recorderBesideMember(kMember);
  // Lost packets stay lost: no retransmission hides the loss window.
  ASSERT_EQ(engine_->setParameters("{\"rtc.resend\":false}"), 0);
  ASSERT_FALSE(HasFailure());
  ASSERT_NO_FATAL_FAILURE(joinAndHearOf(kMember));
  // As the recorder does: decoded pictures go to a frame observer.
  me_test::RecordingVideoFrameObserver pictures;
  ASSERT_EQ(RegisterVideoFrameObserver(&pictures), 0);

  // One audio packet and one video frame (the pattern again every second) per 40 ms.
  const auto start = Clock::now();
  for (int i = 0; i < kPackets; ++i) {
    if (i == 50) vur_.setLoss(VurStandIn::kToClient, 0.4);
    if (i == 100) vur_.setLoss(VurStandIn::kToClient, 0);
    // The server's peer delay rises while the windows of the loss come in.
    if (i == 150) vur_.setDelay(VurStandIn::kToClient, 150);
    if (i == 225) vur_.setDelay(VurStandIn::kToClient, 0);
    // The sender's clock in its packets, as a real sender stamps them: when
    // they leave, which on a busy machine is behind their schedule.
    const uint16_t sentTs =
        static_cast<uint16_t>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
    media.sendTick(*member, i, sentTs);
    std::this_thread::sleep_until(start + std::chrono::milliseconds(me_test::TonePayloads::kPacketMs * (i + 1)));
  }
  // A billing report goes every 10 s, the first before any picture.
  auto billed = [&] {
    for (const auto& d : vur_.record()) {
      std::vector<test_billing::PeerPicture> peers;
      if (d.direction != VurStandIn::kToServer || d.uri != 34 || d.innerUri != 126) continue;
      if (!test_billing::peerPictures(d.inner, peers)) return false;
      for (const auto& s : peers)
        if (s.uid == kMember && s.width == 160 && s.height == 120 && s.frameRate > 0) return true;
    }
    return false;
  };
  // Polled slowly: copying the whole record holds the stand-in back.
  EXPECT_TRUE(test_support::wait_scaled(billed, 4000, "a billing report with the member's picture", 200));
  RegisterVideoFrameObserver(nullptr);

  // ---- the media server ----
  std::vector<protocol::S2LInfo> audioWindows, videoWindows;
  bool audioReport = false;
  const std::string device = dynamic_cast<RtcEngine*>(engine_)->getRtcContext()->getServiceContext().deviceId();
  ASSERT_FALSE(device.empty());
  int logins = 0;
  for (const auto& d : vur_.record()) {
    if (d.direction == VurStandIn::kToServer && d.uid == kUid && d.uri == protocol::PLoginVur_v7::kUri) {
      protocol::PLoginVur_v7 login;
      ASSERT_TRUE(commons::unpack_whole(d.bytes.data(), d.bytes.size(), login));
      EXPECT_EQ(login.detail[3], device.substr(0, 64)) << "the login names the device";
      ++logins;
    }
    if (d.direction != VurStandIn::kToServer || d.uid != kUid || d.uri != 34) continue;
    if (d.innerUri == protocol::PListenerAudioReport_v2::kUri || d.innerUri == protocol::PListenerVideoReport::kUri) {
      protocol::PListenerAudioReport_v2 r;  // one body for both
      ASSERT_TRUE(commons::unpack_whole(d.inner.data(), d.inner.size(), r));
      if (r.peerUid != kMember) continue;
      protocol::S2LInfo s;
      static_cast<protocol::simple_receive_stat_data&>(s) = r.stat;
      (d.innerUri == protocol::PListenerAudioReport_v2::kUri ? audioWindows : videoWindows).push_back(s);
    } else if (d.innerUri == 35) {
      protocol::PAudioReport_v4 r;
      ASSERT_TRUE(commons::unpack_whole(d.inner.data(), d.inner.size(), r));
      audioReport = audioReport || (r.peerUid == kMember && r.field2 == kUid);
    }
  }
  EXPECT_GE(logins, 1);
  ASSERT_FALSE(audioWindows.empty()) << "no listener audio report";
  ASSERT_FALSE(videoWindows.empty()) << "no listener video report";
  int lossyAudio = 0;
  for (const auto& s : audioWindows) {
    EXPECT_GT(s.bitrate, 0);
    EXPECT_GE(s.seqCount, 10);
    if (s.lossRate > 10) ++lossyAudio;
  }
  EXPECT_GE(lossyAudio, 1) << "no window saw the loss";
  EXPECT_LE(audioWindows.front().lossRate, 5) << "loss before the loss window";
  for (const auto& s : videoWindows) EXPECT_GT(s.bitrate, 0);
  EXPECT_TRUE(audioReport) << "no audio report of the member";

  // ---- the application ----
  // In order: a lossy call, a delayed one, and a short delay after it.
  int audioCalls = 0, videoCalls = 0, lossyCalls = 0;
  bool delayed = false, delayFell = false;
  for (const auto& t : handler_.transport()) {
    if (t.uid != kMember) continue;
    EXPECT_GT(t.kbps, 0u);
    (t.audio ? audioCalls : videoCalls)++;
    if (!t.audio) continue;
    if (t.lost > 10) ++lossyCalls;
    if (t.delay >= 150) delayed = true;
    if (delayed && t.delay < 100) delayFell = true;
  }
  EXPECT_EQ(audioCalls, static_cast<int>(audioWindows.size()));
  EXPECT_GE(videoCalls, 1);
  EXPECT_GE(lossyCalls, 1);
  EXPECT_TRUE(delayed) << "the server's peer delay never showed";
  EXPECT_TRUE(delayFell) << "the delay stayed after the server's went";
  bool callFigures = false;
  for (const RtcStats& r : handler_.rtcStats())
    callFigures = callFigures || (r.rxAudioKBitRate > 0 && r.rxVideoKBitRate > 0 && r.userCount == 2);
  EXPECT_TRUE(callFigures) << "no call statistics with the member's media";

  // ---- the report server ----
  bool memberBitrate = false, counters = false;
  for (const auto& g : reports_.received()) {
    if (!g.envelope || g.reportId != 1) continue;
    auto* m = base::ProtobufMaker<Io__Tavro__Pb__Counter__Counter>::unpack(
        nullptr, g.item.size(), reinterpret_cast<const uint8_t*>(g.item.data()));
    if (!m) continue;
    for (size_t i = 0; i < m->n_items; ++i) {
      if (m->items[i]->value != 0) counters = true;
      if (m->peer == kMember && m->items[i]->id == 509 && m->items[i]->value > 0) memberBitrate = true;
    }
    base::ProtobufMaker<Io__Tavro__Pb__Counter__Counter>::free_unpacked(m, nullptr);
  }
  EXPECT_TRUE(counters) << "no counter report with figures";
  EXPECT_TRUE(memberBitrate) << "no audio bitrate of the member";
  EXPECT_EQ(engine_->leaveChannel(), 0);
}

// The engine as a broadcaster with the external device and pushed audio: its
// Opus packets reach the VUR stand-in under its uid. A member sends the
// payloads it is relayed back as its own, and the engine's receive road
// decodes them to the pushed tone.
// Pushes 3 s of a tone in a call joined with `profile` (and, in live
// broadcasting, as a broadcaster); the tone must reach the member. With an
// encryption mode every frame leaves encrypted, and the member's frames
// (the same bytes) are decrypted on their way in.
void AssembledEngine::pushedToneReachesTheMember(CHANNEL_PROFILE_TYPE profile, int encryptionMode,
                                                 IPacketObserver* observer) {
  constexpr uint32_t kMember = 101;
  constexpr int kRate = 16000;
  constexpr double kHz = 440;
  me_test::RecordingAudioFrameObserver audio;
  ASSERT_EQ(engine_->setParameters("{\"che.audio.external_device\":true}"), 0);
  ASSERT_EQ(engine_->setChannelProfile(profile), 0);
  if (profile == CHANNEL_PROFILE_LIVE_BROADCASTING) {
    ASSERT_EQ(engine_->setClientRole(CLIENT_ROLE_BROADCASTER), 0);
  }
  ASSERT_EQ(engine_->setExternalAudioSource(true, kRate, 1), 0);
  if (encryptionMode != 0) {
    // The ciphers of this program's own crypto library, as the service has them.
    setTavroSdkExternalSymbolLoader(&get_symbol_address);
    EncryptionConfig config{encryptionMode, "assembly-secret"};
    ASSERT_EQ(engine_->enableEncryption(true, config), 0);
  }
  if (observer) {
    ASSERT_EQ(engine_->registerPacketObserver(observer), 0);
  }
  const uint32_t cid = ZeziStandIn::cidFor("room");
  ScriptedVurClient member(vur_.address(), cid, kMember);
  ASSERT_TRUE(member.login({}));
  ASSERT_EQ(engine_->joinChannel(nullptr, "room", nullptr, kUid), 0);
  ASSERT_GE(handler_.waitFor("join room " + std::to_string(kUid), 3000), 0) << handler_.dump();
  ASSERT_GE(handler_.waitFor("user " + std::to_string(kMember), 3000), 0) << handler_.dump();
  // Opus, 16 kHz (the engine's own default is another codec).
  ASSERT_EQ(engine_->setParameters("{\"che.audio.codec.name\":\"OPUS\"}"), 0);
  ASSERT_EQ(RegisterAudioFrameObserver(&audio), 0);

  // 3 s of the tone at -12 dBFS in 10 ms blocks, at their pace.
  const auto start = Clock::now();
  long n = 0;
  uint16_t seq = 0;
  int pushed = 0;
  int opus = 0, other = 0, clear = 0;
  // The encrypted layout: 10 header bytes (the frame's seq at 4, the clear
  // length at 6, both big-endian), then whole cipher blocks.
  auto encrypted = [](const protocol::AudioFrame& f) {
    const std::string& p = f.payload;
    if (p.size() <= 10 || (p.size() - 10) % 16 != 0) return false;
    const auto byte = [&p](size_t i) { return static_cast<unsigned>(static_cast<uint8_t>(p[i])); };
    const unsigned seq = byte(4) << 8 | byte(5), length = byte(6) << 8 | byte(7);
    return seq == f.seq && length > 0 && length <= p.size() - 10;
  };
  for (int block = 0; block < 300; ++block) {
    std::vector<int16_t> pcm(kRate / 100);
    for (int16_t& v : pcm)
      v = static_cast<int16_t>(std::lround(0.25 * 32767 * std::sin(2 * 3.14159265358979323846 * kHz * n++ / kRate)));
    media::IAudioFrameObserver::AudioFrame frame{};
    frame.samples = kRate / 100;
    frame.bytesPerSample = 2;
    frame.channels = 1;
    frame.samplesPerSec = kRate;
    frame.buffer = pcm.data();
    if (PushAudioFrame(&frame) == 0) ++pushed;
    for (const std::string& bytes : member.takeAll()) {
      protocol::PAudioData_v3 a;
      if (!commons::unpack_whole(bytes.data(), bytes.size(), a) || a.uid != kUid) continue;
      a.uid = kMember;
      for (const auto& f : a.frames) {
        (f.codec == me_test::TonePayloads::kPayloadType ? opus : other)++;
        if (encryptionMode != 0 && !encrypted(f)) ++clear;
      }
      a.seq = seq++;
      EXPECT_TRUE(member.send(a));
    }
    std::this_thread::sleep_until(start + std::chrono::milliseconds(10 * (block + 1)));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(test_support::scaled_ms(300)));  // the last packets' way
  RegisterAudioFrameObserver(nullptr);
  EXPECT_EQ(pushed, 300);
  EXPECT_EQ(clear, 0) << "frames sent in clear";
  setTavroSdkExternalSymbolLoader(nullptr);

  size_t sent = 0;
  for (const auto& d : vur_.record())
    if (d.direction == VurStandIn::kToServer && d.uid == kUid && d.uri == protocol::PAudioData_v3::kUri) ++sent;
  // 20 ms Opus frames over 3 s, the start aside.
  EXPECT_GE(sent, 100u);
  EXPECT_GE(seq, 100);
  EXPECT_GE(opus, 100);
  EXPECT_EQ(other, 0);

  std::vector<int16_t> mono;
  int rate = 0;
  for (const auto& c : audio.Calls("before")) {
    if (c.uid != kMember) continue;
    rate = c.sampleRate;
    for (size_t i = 0; i < c.data.size(); i += static_cast<size_t>(c.channels)) mono.push_back(c.data[i]);
  }
  ASSERT_GT(rate, 0) << "no decoded audio of the relayed packets";
  size_t first = 0;
  while (first < mono.size() && std::abs(mono[first]) < 1000) ++first;
  ASSERT_GE(mono.size(), first + static_cast<size_t>(rate)) << "the tone is shorter than a second";
  const std::vector<int16_t> steady = me_test::StrongestToneStretch(mono, first + rate / 4, rate / 2, rate, kHz);
  EXPECT_NEAR(me_test::TonePeakHz(steady, rate, kHz), kHz, kHz * 0.02);
  EXPECT_NEAR(me_test::ToneLevelDb(steady, rate, kHz), -12, 3);
  EXPECT_EQ(engine_->leaveChannel(), 0);
}

TEST_F(AssembledEngine, PushedAudioGoesOutAsOpusPacketsThatDecodeToTheTone) {
  pushedToneReachesTheMember(CHANNEL_PROFILE_LIVE_BROADCASTING);
}

// The profile the user set reaches the servers at login; the channel's
// capability set they answer with makes the call a communication call.
TEST_F(AssembledEngine, ACommunicationProfileUserSendsItsPushedAudio) {
  pushedToneReachesTheMember(CHANNEL_PROFILE_COMMUNICATION);
}

// A recorder makes itself a listener before it joins; the call then takes the
// live audience's mode and, in the communication profile, falls back to
// communication once the channel's capabilities arrive. Its external device's
// capture clock runs all along, and no audio of its own may leave.
void AssembledEngine::aListenerSendsNoAudio(CHANNEL_PROFILE_TYPE profile) {
  constexpr uint32_t kMember = 101;
  ASSERT_EQ(engine_->setParameters("{\"che.audio.external_device\":true}"), 0);
  ASSERT_EQ(engine_->setChannelProfile(profile), 0);
  if (profile == CHANNEL_PROFILE_LIVE_BROADCASTING) {
    ASSERT_EQ(engine_->setClientRole(CLIENT_ROLE_AUDIENCE), 0);
  }
  ASSERT_EQ(engine_->setParameters("{\"che.audio.audienceMode\":true}"), 0);
  ScriptedVurClient member(vur_.address(), ZeziStandIn::cidFor("room"), kMember);
  ASSERT_TRUE(member.login({}));
  ASSERT_NE(joinRoom(), nullptr) << handler_.dump();
  ASSERT_GE(handler_.waitFor("user " + std::to_string(kMember), 3000), 0) << handler_.dump();
  // A sender's first packets leave within the first 100 ms of a second.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  int audio = 0;
  for (const auto& d : vur_.record()) {
    if (d.direction != VurStandIn::kToServer || d.uid != kUid) continue;
    if (d.uri == protocol::PAudioData_v3::kUri || d.uri == protocol::PAudioData_v2::kUri) ++audio;
  }
  EXPECT_EQ(audio, 0);
  EXPECT_EQ(engine_->leaveChannel(), 0);
}

TEST_F(AssembledEngine, AListenerInTheCommunicationProfileSendsNoAudio) {
  aListenerSendsNoAudio(CHANNEL_PROFILE_COMMUNICATION);
}

TEST_F(AssembledEngine, AListenerInTheLiveProfileSendsNoAudio) {
  aListenerSendsNoAudio(CHANNEL_PROFILE_LIVE_BROADCASTING);
}

// With channel encryption the call's packet encryption is in both roads:
// SM4 of the call itself and an AES mode of the crypto plug-in.
TEST_F(AssembledEngine, EncryptedAudioLeavesEncryptedAndIsDecryptedOnArrivalSm4) {
  pushedToneReachesTheMember(CHANNEL_PROFILE_LIVE_BROADCASTING, 4);
}
TEST_F(AssembledEngine, EncryptedAudioLeavesEncryptedAndIsDecryptedOnArrivalAesXts) {
  pushedToneReachesTheMember(CHANNEL_PROFILE_LIVE_BROADCASTING, 1);
}

// The application's packet observer sees the call's audio in clear both ways,
// and the channel stays encrypted: what it is handed of the member's frames
// (the engine's own, relayed back) is what it was handed when they left.
TEST_F(AssembledEngine, APacketObserverSeesClearAudioOfAnEncryptedChannel) {
  struct Keeping : IPacketObserver {
    bool onSendAudioPacket(Packet& p) override { return keep(p, sent); }
    bool onSendVideoPacket(Packet&) override { return true; }
    bool onReceiveAudioPacket(Packet& p) override { return keep(p, received); }
    bool onReceiveVideoPacket(Packet&) override { return true; }
    bool keep(const Packet& p, std::set<std::string>& into) {
      std::lock_guard<std::mutex> guard(lock);
      into.insert(std::string(reinterpret_cast<const char*>(p.buffer), p.size));
      return true;
    }
    std::mutex lock;
    std::set<std::string> sent, received;
  } observer;
  pushedToneReachesTheMember(CHANNEL_PROFILE_LIVE_BROADCASTING, 4, &observer);
  // The call holds the observer until the engine goes.
  base_.stop();
  std::lock_guard<std::mutex> guard(observer.lock);
  EXPECT_GE(observer.sent.size(), 50u);
  EXPECT_GE(observer.received.size(), 50u);
  size_t known = 0;
  for (const std::string& p : observer.received) known += observer.sent.count(p);
  EXPECT_GE(known * 10, observer.received.size() * 9) << "the observer was handed cipher text";
}

// A member's audio and video with a packet missing from each: the live
// audience asks the media server for both (audio by the frame's sequence,
// video by its stream's), and asks nothing for what arrived.
TEST_F(AssembledEngine, AMembersLostAudioAndVideoPacketsAreAskedFor) {
  constexpr uint32_t kMember = 101;
  constexpr uint16_t kLostAudio = 12, kLostVideo = 7;
  liveAudienceWithVideo();
  const uint32_t cid = ZeziStandIn::cidFor("room");
  ScriptedVurClient member(vur_.address(), cid, kMember);
  ASSERT_TRUE(member.login({}));
  me_test::StreamOptions options;
  options.codec = me_test::StreamCodec::kVp8;
  options.frames = 10;
  const auto coded = me_test::EncodeStream(options);
  const me_test::RtpVideoOptions rtp = vp8Packets(kMember);
  const std::vector<me_test::RtpVideoPacket> packets = me_test::PacketizeStream(coded, rtp);
  ASSERT_GT(packets.size(), static_cast<size_t>(kLostVideo));
  me_test::TonePayloads tone(440, 0.25);
  ASSERT_TRUE(tone.ok());
  ASSERT_EQ(engine_->joinChannel(nullptr, "room", nullptr, kUid), 0);
  ASSERT_GE(handler_.waitFor("join room " + std::to_string(kUid), 3000), 0) << handler_.dump();
  ASSERT_GE(handler_.waitFor("user " + std::to_string(kMember), 3000), 0) << handler_.dump();

  const auto start = Clock::now();
  for (int i = 0; i < 25; ++i) {
    const protocol::PAudioData_v2 a = test_support::memberAudio(cid, kMember, static_cast<uint16_t>(i), 0, tone);
    if (a.seq != kLostAudio) {
      EXPECT_TRUE(member.send(a));
    }
    const size_t n = static_cast<size_t>(i);
    if (n < packets.size() && n + 1 != kLostVideo) {
      const me_test::RtpVideoPacket& p = packets[n];
      EXPECT_TRUE(
          member.send(relayedVideo(cid, kMember, static_cast<uint16_t>(n + 1), static_cast<uint32_t>(p.frame), p)));
    }
    std::this_thread::sleep_until(start + std::chrono::milliseconds(me_test::TonePayloads::kPacketMs * (i + 1)));
  }
  std::set<uint16_t> askedAudio, askedVideo;
  auto collect = [&] {
    askedAudio.clear();
    askedVideo.clear();
    for (const VurStandIn::Datagram& d : vur_.record()) {
      if (d.direction != VurStandIn::kToServer || d.uid != kUid) continue;
      if (d.uri == protocol::PAudioRexferReq_v3::kUri) {
        protocol::PAudioRexferReq_v3 r;
        if (commons::unpack_whole(d.bytes.data(), d.bytes.size(), r) && r.toUid == kMember)
          askedAudio.insert(r.seqs.begin(), r.seqs.end());
      } else if (d.uri == protocol::PVideoRexferReq4::kUri) {
        protocol::PVideoRexferReq4 r;
        if (commons::unpack_whole(d.bytes.data(), d.bytes.size(), r) && r.toUid == kMember)
          askedVideo.insert(r.seqs.begin(), r.seqs.end());
      }
    }
    return askedAudio.count(kLostAudio) && askedVideo.count(kLostVideo);
  };
  EXPECT_TRUE(VurStandIn::waitUntil(collect, 2000));
  EXPECT_EQ(engine_->leaveChannel(), 0);
  EXPECT_EQ(askedAudio, std::set<uint16_t>{kLostAudio});
  EXPECT_EQ(askedVideo, std::set<uint16_t>{kLostVideo});
}

// The channel allocator's answers captured at the join, played again
// mid-call from its own address (as they were and with 1 to 4 bits
// flipped) and from a port of its own, 500 a second: the engine acts on
// none of them (no connection state, no warning), its member stays and is
// heard, and its log gives each kind of drop a line a second.
TEST_F(AssembledEngine, AllocatorAnswersPlayedAgainMidCallAreDroppedWithALineASecond) {
  constexpr uint32_t kMember = 101;
  constexpr int kFloodMs = 2000;
  const uint32_t cid = ZeziStandIn::cidFor("room");
  const std::unique_ptr<ScriptedVurClient> member = recorderBesideMember(kMember);
  me_test::TonePayloads tone(440, 0.25);
  ASSERT_TRUE(tone.ok());
  ASSERT_NO_FATAL_FAILURE(joinAndHearOf(kMember));
  std::vector<ZeziStandIn::Answer> answers;
  for (const ZeziStandIn::Answer& a : zezi_.answers())
    if (a.uri == 43) answers.push_back(a);
  ASSERT_FALSE(answers.empty());
  const uint16_t enginePort = answers[0].toPort;
  // What the join left: its lines of taken answers, its states.
  commons::flush_log();
  auto logLines = [this](const std::string& text) {
    commons::flush_log();
    std::ifstream log(dir_ + "/tavrosdk.log");
    int n = 0;
    for (std::string line; std::getline(log, line);) n += line.find(text) != std::string::npos;
    return n;
  };
  const int taken = logLines("**responsed from");
  const size_t states = handler_.matching("state ").size();
  const size_t warnings = handler_.warnings().size();
  uint16_t strangerPort = 0;
  const int stranger = test_support::open_loopback_udp(&strangerPort);
  ASSERT_GE(stranger, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(enginePort);
  inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);

  std::mt19937 rng(156);
  const auto start = Clock::now();
  int sent = 0;
  for (int i = 0; i * 2 < kFloodMs; ++i) {
    std::string bytes = answers[static_cast<size_t>(i) % answers.size()].bytes;
    // Every other one damaged past its length field, in 1 to 4 bits.
    if (i % 2 == 1) {
      const int flips = 1 + static_cast<int>(rng() % 4);
      for (int f = 0; f < flips; ++f) {
        const size_t at = 2 + rng() % (bytes.size() - 2);
        bytes[at] = static_cast<char>(bytes[at] ^ (1 << (rng() % 8)));
      }
    }
    if (i % 10 == 9) {
      EXPECT_EQ(sendto(stranger, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to)),
                static_cast<ssize_t>(bytes.size()));
    } else {
      EXPECT_TRUE(zezi_.sendFrom("127.0.0.1", enginePort, bytes));
    }
    ++sent;
    if (i % 10 == 0) {
      EXPECT_TRUE(member->send(test_support::memberAudio(cid, kMember, static_cast<uint16_t>(i / 10), 0, tone)));
    }
    std::this_thread::sleep_until(start + std::chrono::milliseconds(2 * (i + 1)));
  }
  close(stranger);
  const double seconds =
      std::chrono::duration<double>(Clock::now() - start).count() + 0.5;  // the worker's lag behind its socket
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(handler_.matching("state ").size(), states) << handler_.dump();
  EXPECT_EQ(handler_.warnings().size(), warnings);
  EXPECT_TRUE(handler_.matching("offline ").empty()) << handler_.dump();
  EXPECT_TRUE(handler_.matching("error ").empty()) << handler_.dump();
  EXPECT_EQ(logLines("**responsed from"), taken) << "an answer played again was taken";
  // A line a second for each kind, the first at once.
  for (const char* kind : {"to no request of ours, dropped", "not a server of the list, dropped"}) {
    const int lines = logLines(kind);
    std::printf("%d datagrams sent; %d lines \"%s\"\n", sent, lines, kind);
    EXPECT_GE(lines, 1) << kind;
    EXPECT_LE(lines, static_cast<int>(seconds) + 2) << kind;
  }
  int zeziLines = 0;
  {
    commons::flush_log();
    std::ifstream log(dir_ + "/tavrosdk.log");
    for (std::string line; std::getline(log, line);) zeziLines += line.find("[zezi") != std::string::npos;
  }
  EXPECT_LT(zeziLines, 100) << "zezi lines in all: a line per datagram?";
  EXPECT_EQ(engine_->leaveChannel(), 0);
}

// Copies of what the server sends, damaged or replayed, beside a member's
// voice packets: from the server's own address (a forger on the path of a
// clear channel) and from another port. The decoded voice of the member
// stays its tone and no other user is heard of.
struct DamagedAudioCase {
  const char* name;
  int copies;  // bit-flipped copies from the server's address, after each datagram
  int stranger;  // datagrams from another port, after each datagram
  // The copies go before each datagram, as a forger faster than the server.
  bool ahead = false;
  // The channel and the member's packets encrypted ("sm4-128-ecb"): a copy
  // damaged in what the cipher covers fails its check (a byte sum, so now
  // and then one passes); one damaged in its time stamp or codec does not.
  bool encrypted = false;
};

class AssembledEngineDamagedAudio : public AssembledEngine, public ::testing::WithParamInterface<DamagedAudioCase> {};

// The 10 ms blocks of `mono` more than 3 dB off the tone's level, from half
// a second after it came to half a second before it ended.
int blocksOffTheTone(const std::vector<int16_t>& mono, int rate, double amplitude) {
  size_t first = 0, last = mono.size();
  while (first < last && std::abs(mono[first]) < 1000) ++first;
  while (last > first && std::abs(mono[last - 1]) < 1000) --last;
  const size_t half = static_cast<size_t>(rate) / 2, block = static_cast<size_t>(rate) / 100;
  const double rms = amplitude * 32767.0 / std::sqrt(2.0);
  int off = 0;
  for (size_t at = first + half; at + block + half <= last; at += block) {
    double sum = 0;
    for (size_t i = at; i < at + block; ++i) sum += static_cast<double>(mono[i]) * mono[i];
    const double r = std::sqrt(sum / static_cast<double>(block));
    if (r < rms / std::sqrt(2.0) || r > rms * std::sqrt(2.0)) ++off;
  }
  return off;
}

TEST_P(AssembledEngineDamagedAudio, AMembersVoicePacketsStayItsToneAndNameNoOtherUser) {
  const DamagedAudioCase& c = GetParam();
  constexpr uint32_t kMember = 101;
  constexpr int kPackets = 75;  // 3 s
  constexpr double kAmplitude = 0.25;
  me_test::RecordingAudioFrameObserver audio;
  const uint32_t cid = ZeziStandIn::cidFor("room");
  const std::unique_ptr<ScriptedVurClient> member = recorderBesideMember(kMember);
  me_test::TonePayloads tone(440, kAmplitude);
  ASSERT_TRUE(tone.ok());
  test_support::Sm4Member sealer("0123456789abcdef0123456789abcdef", "room", "assembly-secret");
  if (c.encrypted) {
    ASSERT_TRUE(sealer.ok());
    EncryptionConfig config{4, "assembly-secret"};
    ASSERT_EQ(engine_->enableEncryption(true, config), 0);
  }
  ASSERT_NO_FATAL_FAILURE(joinAndHearOf(kMember));
  ASSERT_EQ(RegisterAudioFrameObserver(&audio), 0);
  if (c.copies > 0) vur_.setDamage(kUid, c.copies, c.ahead);
  if (c.stranger > 0) vur_.setStranger(kUid, c.stranger);

  const auto start = Clock::now();
  for (int i = 0; i < kPackets; ++i) {
    protocol::PAudioData_v2 a = test_support::memberAudio(cid, kMember, static_cast<uint16_t>(i), 0, tone);
    if (c.encrypted) {
      ASSERT_TRUE(sealer.seal(a));
    }
    EXPECT_TRUE(member->send(a));
    std::this_thread::sleep_until(start + std::chrono::milliseconds(me_test::TonePayloads::kPacketMs * (i + 1)));
  }
  // The engine plays out what it holds after the last packet: wait until
  // the member's decoded audio has gone quiet after its tone (on a quiet
  // machine that takes longer than half a second).
  const auto playedOut = [&audio] {
    size_t quietTail = 0;
    bool tone = false;
    for (const auto& call : audio.Calls("before")) {
      if (call.uid != kMember) continue;
      for (int16_t s : call.data) {
        if (std::abs(s) >= 1000) {
          tone = true;
          quietTail = 0;
        } else {
          ++quietTail;
        }
      }
    }
    return tone && quietTail >= 32000 / 5;  // 200 ms at the observer's rate or more
  };
  EXPECT_TRUE(test_support::wait_scaled(playedOut, 3000, "the member's tone played out and quiet after it", 20));
  vur_.setDamage(kUid, 0);
  vur_.setStranger(kUid, 0);
  RegisterAudioFrameObserver(nullptr);
  EXPECT_EQ(engine_->leaveChannel(), 0);

  EXPECT_EQ(handler_.matching("user "), std::vector<std::string>{"user " + std::to_string(kMember)})
      << handler_.dump();
  std::map<unsigned int, std::vector<int16_t>> mono;
  int rate = 0;
  for (const auto& call : audio.Calls("before")) {
    if (call.uid == kMember) rate = call.sampleRate;
    for (size_t i = 0; i < call.data.size(); i += static_cast<size_t>(call.channels))
      mono[call.uid].push_back(call.data[i]);
  }
  ASSERT_GT(rate, 0) << "no decoded audio of the member";
  for (const auto& m : mono) EXPECT_EQ(m.first, kMember) << "audio of another user decoded";
  const std::vector<int16_t>& voice = mono[kMember];
  size_t heard = 0;
  for (int16_t s : voice) heard += std::abs(s) >= 1000 ? 1 : 0;
  std::printf("%s: %zu samples of the tone heard at %d Hz, %d blocks off it\n", c.name, heard, rate,
              blocksOffTheTone(voice, rate, kAmplitude));
  EXPECT_LE(blocksOffTheTone(voice, rate, kAmplitude), 3);
  // A sine of the level is at 1000 or more 92 % of the time: most of the
  // member's 3 s are heard (the control run hears all of them).
  EXPECT_GE(static_cast<double>(heard), 0.85 * rate * kPackets * me_test::TonePayloads::kPacketMs / 1000.0);
  // Loopback loses nothing: a number asked again is a damaged copy's.
  std::set<uint16_t> asked;
  for (const VurStandIn::Datagram& d : vur_.record()) {
    if (d.direction != VurStandIn::kToServer || d.uid != kUid || d.uri != protocol::PAudioRexferReq_v3::kUri) continue;
    protocol::PAudioRexferReq_v3 r;
    if (commons::unpack_whole(d.bytes.data(), d.bytes.size(), r) && r.toUid == kMember)
      asked.insert(r.seqs.begin(), r.seqs.end());
  }
  EXPECT_TRUE(asked.empty()) << asked.size() << " numbers asked again, the first " << *asked.begin();
}

INSTANTIATE_TEST_SUITE_P(Copies, AssembledEngineDamagedAudio,
                         ::testing::Values(DamagedAudioCase{"none", 0, 0}, DamagedAudioCase{"flipped", 10, 0},
                                           DamagedAudioCase{"stranger", 0, 10},
                                           DamagedAudioCase{"encrypted", 0, 0, false, true},
                                           DamagedAudioCase{"encryptedFlippedAhead", 10, 0, true, true}),
                         [](const ::testing::TestParamInfo<DamagedAudioCase>& info) {
                           return std::string(info.param.name);
                         });

// Every three seconds the member's audio stalls on its way for 130 ms (a
// sender's or a relay's periodic hold) and what waited comes at once: three
// packets 130, 90 and 50 ms late, the next 10 ms, the rest on time. Played
// live, the delay they add is won back by time-compression, which cuts
// received audio away. Into a file (a recorder's file object for the user)
// it is kept: the user's stay ends saying nothing was time-stretched away,
// and the file has every 10 ms block of the member's tone. (Time-compression
// takes whole periods out of a tone, so the blocks alone cannot tell.)
class AssembledEngineLateAudio : public AssembledEngine, public ::testing::WithParamInterface<bool> {};

TEST_P(AssembledEngineLateAudio, AUsersFileKeepsItsPacketsThatCameLate) {
  const bool toFile = GetParam();
  constexpr uint32_t kMember = 101;
  constexpr int kPacketMs = me_test::TonePayloads::kPacketMs;
  constexpr int kPackets = 15000 / kPacketMs;
  constexpr int kCycle = 3000 / kPacketMs, kStallMs = 130;
  constexpr double kAmplitude = 0.25;
  me_test::RecordingFileObserver files;
  me_test::RecordingAudioFrameObserver audio;
  const uint32_t cid = ZeziStandIn::cidFor("room");
  const std::unique_ptr<ScriptedVurClient> member = recorderBesideMember(kMember);
  me_test::TonePayloads tone(440, kAmplitude);
  ASSERT_TRUE(tone.ok());
  // As the recorder does: its file objects are asked for as a user's audio starts.
  if (toFile) {
    ASSERT_EQ(::RegisterICMFileObserver(&files), 0);
  }
  ASSERT_NO_FATAL_FAILURE(joinAndHearOf(kMember));
  ASSERT_EQ(RegisterAudioFrameObserver(&audio), 0);
  me_test::ScopedTraceCapture trace(TavroRTC::kTraceWarning | TavroRTC::kTraceStateInfo);

  // Packet i is due at (i + 1) packets from the start; one due within a
  // stall (from the due time of each cycle's packet 40 on) goes at its end.
  const auto start = Clock::now();
  for (int i = 0; i < kPackets; ++i) {
    int dueMs = kPacketMs * (i + 1);
    const int stallAt = kPacketMs * ((i / kCycle) * kCycle + 40 + 1);
    if (i % kCycle >= 40 && dueMs < stallAt + kStallMs) dueMs = stallAt + kStallMs;
    std::this_thread::sleep_until(start + std::chrono::milliseconds(dueMs));
    EXPECT_TRUE(member->send(test_support::memberAudio(cid, kMember, static_cast<uint16_t>(i), 0, tone)));
  }
  // The member's audio in one channel, and its rate (each call is 10 ms).
  size_t rate = 0;
  const auto mono = [&]() {
    std::vector<int16_t> out;
    if (toFile) {
      me_test::RecordingFileObject* file = files.file(kMember);
      if (file == nullptr) return out;
      std::lock_guard<std::mutex> lock(file->mutex);
      const size_t channels = std::max(1u, file->last_channels);
      for (size_t i = 0; i < file->audio.size(); i += channels) out.push_back(file->audio[i]);
      if (file->decode_calls > 0) rate = out.size() * 100 / static_cast<size_t>(file->decode_calls);
      return out;
    }
    for (const auto& call : audio.Calls("before")) {
      if (call.uid != kMember) continue;
      rate = static_cast<size_t>(call.sampleRate);
      for (size_t i = 0; i < call.data.size(); i += static_cast<size_t>(call.channels)) out.push_back(call.data[i]);
    }
    return out;
  };
  // What the buffer holds plays out: the audio has gone quiet after the tone.
  const auto playedOut = [&] {
    const std::vector<int16_t> m = mono();
    size_t quietTail = 0;
    while (quietTail < m.size() && std::abs(m[m.size() - 1 - quietTail]) < 1000) ++quietTail;
    return quietTail < m.size() && quietTail >= m.size() / 100;
  };
  EXPECT_TRUE(test_support::wait_scaled(playedOut, 5000, "the member's tone played out and quiet after it", 50));
  RegisterAudioFrameObserver(nullptr);
  EXPECT_EQ(engine_->leaveChannel(), 0);
  EXPECT_GE(handler_.waitFor("leave", 3000), 0) << handler_.dump();
  // The user's player (and its file) goes with the engine.
  base_.stop();
  if (toFile) ::RegisterICMFileObserver(nullptr);

  // The stay's line: "... N ms time-stretched away, ...".
  trace.Flush();
  const auto stay = trace.sink().Matching("audio of user " + std::to_string(kMember) + " over ");
  ASSERT_EQ(stay.size(), 1u) << "no line of the user's stay";
  const std::string& line = stay[0].text;
  const size_t at = line.find(" ms time-stretched away");
  ASSERT_NE(at, std::string::npos) << line;
  size_t from = at;
  while (from > 0 && std::isdigit(static_cast<unsigned char>(line[from - 1]))) --from;
  const int awayMs = std::atoi(line.c_str() + from);

  const std::vector<int16_t> voice = mono();
  ASSERT_FALSE(voice.empty()) << "no audio of the member";
  ASSERT_GE(rate, 8000u);
  size_t first = 0, last = voice.size();
  while (first < last && std::abs(voice[first]) < 1000) ++first;
  while (last > first && std::abs(voice[last - 1]) < 1000) --last;
  // 10 ms blocks within 3 dB of the tone's level.
  const size_t block = rate / 100;
  const double rms = kAmplitude * 32767.0 / std::sqrt(2.0);
  int onTone = 0;
  for (size_t b = first; b + block <= last; b += block) {
    double sum = 0;
    for (size_t i = b; i < b + block; ++i) sum += static_cast<double>(voice[i]) * voice[i];
    const double r = std::sqrt(sum / static_cast<double>(block));
    onTone += r >= rms / std::sqrt(2.0) && r <= rms * std::sqrt(2.0);
  }
  const int sent = kPackets * kPacketMs / 10;
  std::printf("%s: %d ms time-stretched away; %d of the %d blocks sent on the tone\n", toFile ? "file" : "live",
              awayMs, onTone, sent);
  if (!toFile) {
    EXPECT_GT(awayMs, 0) << "the fixture no longer makes the buffer cut: " << line;
    return;
  }
  EXPECT_EQ(awayMs, 0) << line;
  EXPECT_GE(onTone, sent * 99 / 100);
}

INSTANTIATE_TEST_SUITE_P(Audio, AssembledEngineLateAudio, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "IntoAFile" : "PlayedLive");
                         });

// What a registered transport observer is told, as it was told.
class RecordingTransportObserver : public IRtcAvTransportPacketInfoObserver {
 public:
  void onVideoTransportPacketInfo(const video_transport_packet_info& info) override {
    std::lock_guard<std::mutex> guard(lock_);
    video_.push_back(info);
  }
  void onAudioTransportPacketInfo(const audio_transport_packet_info& info) override {
    std::lock_guard<std::mutex> guard(lock_);
    audio_.push_back(info);
  }
  std::vector<video_transport_packet_info> video() {
    std::lock_guard<std::mutex> guard(lock_);
    return video_;
  }
  std::vector<audio_transport_packet_info> audio() {
    std::lock_guard<std::mutex> guard(lock_);
    return audio_;
  }

 private:
  std::mutex lock_;
  std::vector<video_transport_packet_info> video_;
  std::vector<audio_transport_packet_info> audio_;
};

// A transport observer registered before the join (as the recorder does for
// its A/V sync) is told of each received audio packet (its media time stamp
// and send time) and video packet (its frame, send time and RTP time stamp).
// The media server link's socket is read ahead of the engine's worker: a
// burst of more than the socket's buffer holds, coming while the worker is
// held up, is read whole and none of it dropped by the kernel. It comes from
// another source than the server, which the link drops once read: what
// counts here is that it was read, not left to overflow the socket.
TEST_F(AssembledEngine, ABurstWhileTheWorkerIsHeldUpOverflowsNoSocket) {
  ASSERT_NE(joinRoom(), nullptr);
  uint16_t port = 0;
  for (const auto& d : vur_.record())
    if (d.direction == VurStandIn::kToServer && d.uid == kUid) port = ntohs(d.peer.sin.sin_port);
  ASSERT_NE(port, 0);
  ASSERT_EQ(test_support::udp_socket_drops(port), 0);

  WorkerHold hold(base_, 60000);
  ASSERT_TRUE(hold.begin());
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // 48 MB: the socket's 16 MiB buffer, where the kernel counts each such
  // datagram at about twice its size, holds some 14 000 of them.
  const std::string datagram(1200, 'x');
  constexpr int kBurst = 40000;
  int sent = 0;
  for (int i = 0; i < kBurst; ++i)
    sent += ::sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to)) > 0;
  ::close(fd);
  EXPECT_EQ(sent, kBurst);
  const bool emptied = VurStandIn::waitUntil([&] { return test_support::udp_socket_queued(port) == 0; }, 10000);
  const int64_t drops = test_support::udp_socket_drops(port);
  hold.release();
  EXPECT_TRUE(emptied) << "the socket still holds datagrams while the worker is held up";
  EXPECT_EQ(drops, 0);
}

// Users joining together while the worker is seconds behind its reader:
// the server's answer naming them waits in the reader's queue behind their
// later records, and the worker comes to it long after it asked. Each
// becomes a user with all its media: its first key frame and the records
// after it, held for the answer, come out whole.
TEST_F(AssembledEngine, UsersJoiningWhileTheWorkerIsBehindItsReaderKeepTheirFirstFrames) {
  constexpr uint32_t kFirst = 2001, kMembers = 24;
  constexpr int kFrames = 8, kHeldUpMs = 2500;
  me_test::RecordingVideoFrameObserver video;
  ASSERT_EQ(engine_->setParameters("{\"che.audio.external_device\":true}"), 0);
  liveAudienceWithVideo();
  ASSERT_NE(joinRoom(), nullptr) << handler_.dump();
  video.reads_only = true;
  ASSERT_EQ(RegisterVideoFrameObserver(&video), 0);
  // They log in after the join: only a request for users not announced yet
  // names them.
  const uint32_t cid = ZeziStandIn::cidFor("room");
  me_test::StreamOptions options;
  options.codec = me_test::StreamCodec::kVp8;
  options.frames = kFrames;
  const auto coded = me_test::EncodeStream(options);
  ASSERT_EQ(coded.size(), static_cast<size_t>(kFrames));
  std::vector<std::unique_ptr<ScriptedVurClient>> members;
  std::vector<std::vector<me_test::RtpVideoPacket>> packets;
  for (uint32_t i = 0; i < kMembers; ++i) {
    members.emplace_back(new ScriptedVurClient(vur_.address(), cid, kFirst + i));
    ASSERT_TRUE(members.back()->login({}));
    packets.push_back(me_test::PacketizeStream(coded, vp8Packets(kFirst + i)));
  }
  me_test::TonePayloads tone(440, 0.25);
  ASSERT_TRUE(tone.ok());
  // The first request once their records come holds the worker up; its
  // answer comes while the worker is held.
  WorkerHold hold(base_, kHeldUpMs);
  std::atomic<bool> armed{false};
  vur_.setUsersListHook([&](uint32_t uid) {
    if (uid != kUid || !armed.exchange(false)) return 0;
    hold.start();
    return 500;
  });
  struct Unhook {
    VurStandIn& vur;
    ~Unhook() { vur.setUsersListHook(nullptr); }
  } unhook{vur_};

  // Their audio goes on until the worker is free again: a silence would end
  // their burst in the network's time, as a stay that ended.
  const auto start = Clock::now();
  const int lastRound = test_support::scaled_ms(10000) / me_test::TonePayloads::kPacketMs;
  int i = 0;
  for (; i < lastRound && !(hold.over() && i >= 2 * kFrames); ++i) {
    for (uint32_t n = 0; n < kMembers; ++n) {
      EXPECT_TRUE(members[n]->send(test_support::memberAudio(cid, kFirst + n, static_cast<uint16_t>(i), 0, tone)));
      for (size_t k = 2 * static_cast<size_t>(i); k < 2 * static_cast<size_t>(i) + 2 && k < packets[n].size(); ++k)
        EXPECT_TRUE(members[n]->send(relayedVideo(cid, kFirst + n, static_cast<uint16_t>(k + 1),
                                                  static_cast<uint32_t>(packets[n][k].frame), packets[n][k])));
    }
    if (i == 0) armed = true;  // once the first of them were asked for
    std::this_thread::sleep_until(start + std::chrono::milliseconds(me_test::TonePayloads::kPacketMs * (i + 1)));
  }
  for (const auto& p : packets) ASSERT_LE(p.size(), 2u * static_cast<size_t>(i));
  const auto allPictures = [&] {
    for (uint32_t n = 0; n < kMembers; ++n)
      if (frameNumbersOf(video, kFirst + n).size() + 1 < static_cast<size_t>(kFrames)) return false;
    return true;
  };
  test_support::wait_scaled(allPictures, kHeldUpMs + 3000, "every member's pictures", 10);
  RegisterVideoFrameObserver(nullptr);
  EXPECT_TRUE(hold.begun()) << "no request for them while they were sending";
  for (uint32_t n = 0; n < kMembers; ++n) {
    const uint32_t uid = kFirst + n;
    SCOPED_TRACE(uid);
    EXPECT_GE(handler_.waitFor("user " + std::to_string(uid), 0), 0);
    const std::vector<int> numbers = frameNumbersOf(video, uid);
    EXPECT_GE(numbers.size() + 1, static_cast<size_t>(kFrames));
    for (size_t i = 0; i < numbers.size(); ++i) EXPECT_EQ(numbers[i], static_cast<int>(i));
  }
}

// Many users whose links die together: the worker takes them all offline
// in one turn, and the media engine's news of each (its video stopped)
// waits on the worker's queue until that turn is over, far beyond the
// queue's bound, which is for outgoing media only. The application hears
// every user leave and every user's video stop.
TEST_F(AssembledEngine, ManyUsersLeavingAtOnceAreAllHeardOf) {
  constexpr uint32_t kFirst = 3001, kMembers = 1200;
  ASSERT_EQ(engine_->setParameters("{\"che.audio.external_device\":true}"), 0);
  liveAudienceWithVideo();
  // In the channel before the join, so that the join's users list names
  // them all; then they leave the server without a word.
  const uint32_t cid = ZeziStandIn::cidFor("room");
  std::vector<std::unique_ptr<ScriptedVurClient>> members;
  for (uint32_t i = 0; i < kMembers; ++i) {
    members.emplace_back(new ScriptedVurClient(vur_.address(), cid, kFirst + i));
    ASSERT_TRUE(members.back()->login({}));
  }
  ASSERT_NE(joinRoom(), nullptr) << handler_.dump();
  ASSERT_TRUE(test_support::wait_scaled([&] { return handler_.matching("user ").size() == kMembers; }, 5000,
                                        "every member joined", 10))
      << handler_.matching("user ").size();
  for (const auto& m : members) {
    protocol::PQuitVur quit;
    quit.cid = cid;
    quit.uid = m->uid();
    ASSERT_TRUE(m->send(quit));
  }
  ASSERT_TRUE(VurStandIn::waitUntil([&] { return vur_.members(cid).size() == 1; }, test_support::scaled_ms(2000)));
  // Their silence outlasts the time a user is given from now on: the
  // worker's next look takes them all offline.
  ASSERT_EQ(engine_->setParameters("{\"rtc.peer.offline_period\":1}"), 0);
  const auto heard = [&] {
    return handler_.matching("offline ").size() >= kMembers && handler_.matching("remote video ").size() >= kMembers;
  };
  test_support::wait_scaled(heard, 3000, "every member's leave", 10);
  EXPECT_EQ(handler_.matching("offline ").size(), kMembers);
  EXPECT_EQ(handler_.matching("remote video ").size(), kMembers);
  std::vector<uint32_t> unheard;
  for (uint32_t uid = kFirst; uid < kFirst + kMembers; ++uid) {
    const std::string offline = "offline " + std::to_string(uid);
    const std::string stopped = "remote video " + std::to_string(uid) + " " +
                                std::to_string(REMOTE_VIDEO_STATE_STOPPED) + " " +
                                std::to_string(REMOTE_VIDEO_REASON_OFFLINE);
    if (handler_.matching(offline).size() != 1 || handler_.matching(stopped).size() != 1) unheard.push_back(uid);
  }
  EXPECT_TRUE(unheard.empty()) << unheard.size() << " users not heard of whole, the first " << unheard.front();
  EXPECT_EQ(handler_.waitFor("offline " + std::to_string(kFirst), 0), static_cast<int>(USER_OFFLINE_DROPPED));
}

// A 10 ms block of received audio: its level (of a sine of `amplitude`)
// and the frequency its zero crossings give.
struct ToneBlock {
  double level = 0;
  double hz = 0;
};
std::vector<ToneBlock> toneBlocksOf(const me_test::RecordingAudioFrameObserver& audio, uint32_t uid,
                                    double amplitude) {
  std::vector<ToneBlock> blocks;
  for (const auto& c : audio.Calls("before")) {
    if (c.uid != uid || c.data.empty() || c.sampleRate <= 0) continue;
    double sum = 0;
    int crossings = 0;
    for (size_t i = 0; i < c.data.size(); i += static_cast<size_t>(c.channels)) {
      sum += static_cast<double>(c.data[i]) * c.data[i];
      if (i > 0 && (c.data[i - static_cast<size_t>(c.channels)] < 0) != (c.data[i] < 0)) ++crossings;
    }
    const double samples = static_cast<double>(c.data.size()) / c.channels;
    ToneBlock b;
    b.level = std::sqrt(sum / samples) / (amplitude * 32767 / std::sqrt(2.0));
    b.hz = crossings * c.sampleRate / (2 * samples);
    blocks.push_back(b);
  }
  return blocks;
}

// Members who play a tone and leave together: each sends its last packets
// in another tone, counted apart from what was concealed meanwhile; the
// application's offline notice of each takes the count of its last tone
// out so far (the recorder closes a user's files then).
class AssembledEngineLeaves : public AssembledEngine {
 protected:
  static constexpr double kAmplitude = 0.25, kHz = 440, kLastHz = 1320;

  void TearDown() override {
    RegisterAudioFrameObserver(nullptr);
    RegisterVideoFrameObserver(nullptr);
    handler_.on_offline = nullptr;
    handler_.on_remote_video = nullptr;
    handler_.on_remote_audio = nullptr;
    heldAudio().release();
    AssembledEngine::TearDown();
  }
  // Members first .. first + count - 1 in the channel before the recorder
  // (a live audience with video) joins; then its audio observer is on.
  void joinWithMembers(uint32_t first, uint32_t count) {
    first_ = first;
    handler_.on_offline = [this](unsigned int uid) {
      const int n = lastToneBlocks(uid);
      const size_t pictures = frameNumbersOf(video_, uid).size();
      std::lock_guard<std::mutex> guard(toldLock_);
      toldAt_[uid] = n;
      picturesAt_[uid] = pictures;
    };
    ASSERT_EQ(engine_->setParameters("{\"che.audio.external_device\":true}"), 0);
    liveAudienceWithVideo();
    for (uint32_t i = 0; i < count; ++i) {
      members_.emplace_back(new ScriptedVurClient(vur_.address(), cid_, first + i));
      ASSERT_TRUE(members_.back()->login({}));
    }
    codeAudio(kCodedPackets);
    if (HasFatalFailure()) return;
    ASSERT_NE(joinRoom(), nullptr) << handler_.dump();
    for (uint32_t i = 0; i < count; ++i)
      ASSERT_GE(handler_.waitFor("user " + std::to_string(first + i), 3000), 0) << handler_.dump();
    ASSERT_EQ(RegisterAudioFrameObserver(&audio_), 0);
  }
  // The first `packets` of both tones, coded ahead: the members stand for
  // other machines, and twelve or more of them coding as they send could
  // not keep their pace on a busy machine (the jitter buffer then ran dry
  // before the leaves). Both coders go on, so that the time stamps run on
  // across the change.
  void codeAudio(int packets) {
    me_test::TonePayloads tone(kHz, kAmplitude), lastTone(kLastHz, kAmplitude);
    ASSERT_TRUE(tone.ok() && lastTone.ok());
    for (int i = static_cast<int>(toneCoded_.size()); i < packets; ++i) {
      CodedPacket t, l;
      t.payload = tone.Next(&t.ts);
      l.payload = lastTone.Next(&l.ts);
      ASSERT_FALSE(t.payload.empty() || l.payload.empty());
      toneCoded_.push_back(t);
      lastCoded_.push_back(l);
    }
  }
  // Packet i of member n, at its pace from `start`: the last tone when
  // `last`.
  void sendAudio(size_t n, int i, bool last) {
    if (i >= static_cast<int>(toneCoded_.size())) codeAudio(i + 1);
    ASSERT_LT(i, static_cast<int>(toneCoded_.size()));
    const CodedPacket& sent = (last ? lastCoded_ : toneCoded_)[static_cast<size_t>(i)];
    EXPECT_TRUE(members_[n]->send(
        test_support::memberAudio(cid_, uid(n), static_cast<uint16_t>(i), 0, sent.payload, sent.ts)));
  }
  // Each of the first `count` quits as our own client does: four quit
  // broadcasts after its last audio.
  void quit(uint32_t count) {
    for (uint32_t n = 0; n < count; ++n)
      for (uint16_t k = 0; k < 4; ++k) broadcast(n, static_cast<uint16_t>(k + 1), protocol::broadcast::PQuit());
  }
  void waitUntilOffline(uint32_t count, int ms) {
    for (uint32_t n = 0; n < count; ++n)
      EXPECT_GE(handler_.waitFor("offline " + std::to_string(uid(n)), ms), 0) << handler_.dump();
  }
  int lastToneBlocks(uint32_t uid) {
    int n = 0;
    for (const ToneBlock& b : toneBlocksOf(audio_, uid, kAmplitude))
      n += b.level >= 0.7 && std::fabs(b.hz - kLastHz) < 0.25 * kLastHz;
    return n;
  }
  // Of the first `count`: each user's last tone was out at its offline
  // notice, at its length, and nothing was made up past it.
  void expectEveryLastTone(uint32_t count, int lastBlocks) {
    std::lock_guard<std::mutex> guard(toldLock_);
    for (uint32_t n = 0; n < count; ++n) {
      SCOPED_TRACE(uid(n));
      EXPECT_GE(toldAt_[uid(n)], lastBlocks - 5) << "the end of the user's audio came after its leave, or never";
      EXPECT_LE(lastToneBlocks(uid(n)), lastBlocks + 1) << "concealment past the user's last record";
    }
  }
  // Of the first `count`: each user's pictures were out in order at the
  // notice (`what`) that `told` counted them at, and none came after it.
  void expectEveryPictureAt(std::map<uint32_t, size_t>& told, uint32_t count, int frames, const std::string& what) {
    std::lock_guard<std::mutex> guard(toldLock_);
    for (uint32_t n = 0; n < count; ++n) {
      SCOPED_TRACE(uid(n));
      const std::vector<int> numbers = frameNumbersOf(video_, uid(n));
      // The last picture may be told complete only by a next one.
      EXPECT_GE(told[uid(n)] + 1, static_cast<size_t>(frames)) << "pictures out after the " << what << ", or never";
      EXPECT_EQ(numbers.size(), told[uid(n)]) << "pictures out after the " << what;
      for (size_t i = 0; i < numbers.size(); ++i) EXPECT_EQ(numbers[i], static_cast<int>(i));
    }
  }
  uint32_t uid(size_t n) const { return first_ + static_cast<uint32_t>(n); }

  // On the video thread, before each packet goes into the engine: the
  // thread falls behind as on a busy machine. It outlives the engine, which
  // holds it until it goes.
  struct SlowVideo : IPacketObserver {
    bool onSendAudioPacket(Packet&) override { return true; }
    bool onSendVideoPacket(Packet&) override { return true; }
    bool onReceiveAudioPacket(Packet&) override { return true; }
    bool onReceiveVideoPacket(Packet&) override {
      std::this_thread::sleep_for(std::chrono::milliseconds(heldMs.load()));
      return true;
    }
    std::atomic<int> heldMs{0};
  };
  static SlowVideo& slowVideo() {
    static SlowVideo slow;
    return slow;
  }
  // On the audio thread, before each packet goes into the engine: once
  // held, the thread waits there until released, as a busy machine holds
  // it. It outlives the engine, which holds it until it goes.
  struct HeldAudio : IPacketObserver {
    bool onSendAudioPacket(Packet&) override { return true; }
    bool onSendVideoPacket(Packet&) override { return true; }
    bool onReceiveAudioPacket(Packet&) override {
      std::unique_lock<std::mutex> guard(lock);
      held += holding;
      changed.wait(guard, [this] { return !holding; });
      return true;
    }
    bool onReceiveVideoPacket(Packet&) override { return true; }
    void hold() {
      std::lock_guard<std::mutex> guard(lock);
      holding = true;
      held = 0;
    }
    void release() {
      std::lock_guard<std::mutex> guard(lock);
      holding = false;
      changed.notify_all();
    }
    std::mutex lock;
    std::condition_variable changed;
    bool holding = false;
    int held = 0;  // packets that came while holding
  };
  static HeldAudio& heldAudio() {
    static HeldAudio held;
    return held;
  }
  // The VP8 stream of `options` as members first .. first + count - 1 send
  // it through the server.
  void codeVideo(uint32_t first, uint32_t count, const me_test::StreamOptions& options) {
    const auto coded = me_test::EncodeStream(options);
    ASSERT_EQ(coded.size(), static_cast<size_t>(options.frames));
    for (uint32_t n = 0; n < count; ++n) packets_.push_back(me_test::PacketizeStream(coded, vp8Packets(first + n)));
    sentVideo_.assign(count, 0);
  }
  // Member n's packets up to those of frame `last`.
  void sendVideo(size_t n, int last) {
    for (; sentVideo_[n] < packets_[n].size() && packets_[n][sentVideo_[n]].frame <= last; ++sentVideo_[n]) {
      const me_test::RtpVideoPacket& p = packets_[n][sentVideo_[n]];
      EXPECT_TRUE(members_[n]->send(relayedVideo(cid_, uid(n), static_cast<uint16_t>(sentVideo_[n] + 1),
                                                 static_cast<uint32_t>(p.frame), p)));
    }
  }
  // A broadcast of member n, as its client sends one.
  template <typename Message>
  void broadcast(size_t n, uint16_t seq, const Message& message) {
    protocol::PBroadcastPacket3 packet;
    packet.cid = cid_;
    packet.uid = uid(n);
    packet.seq = seq;
    packet.payload = commons::packed_bytes(message);
    EXPECT_TRUE(members_[n]->send(packet));
  }

  // The longest answer of a worker that waits on no media thread: 300 ms
  // of a quiet machine, scaled, but never as long as the stalls of a worker
  // that does wait (0.8 s and more), or a slow machine would hide them.
  static int64_t answerBoundMs() { return std::min(test_support::scaled_ms(300), kStallCapMs); }
  static constexpr int kStallCapMs = 500;

  // The worker's longest answer to a task while it runs.
  class WorkerProbe {
   public:
    explicit WorkerProbe(WorkerEngine& engine)
        : thread_([this, &engine] {
            while (probing_) {
              const auto asked = Clock::now();
              engine.onWorker([] {});
              const int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - asked).count();
              if (ms > longest_) longest_ = ms;
              std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
          }) {}
    ~WorkerProbe() { stop(); }
    int64_t stop() {
      probing_ = false;
      if (thread_.joinable()) thread_.join();
      return longest_;
    }

   private:
    std::atomic<bool> probing_{true};
    std::atomic<int64_t> longest_{0};
    std::thread thread_;
  };

  const uint32_t cid_ = ZeziStandIn::cidFor("room");
  uint32_t first_ = 0;
  me_test::RecordingAudioFrameObserver audio_;
  me_test::RecordingVideoFrameObserver video_;
  std::vector<std::unique_ptr<ScriptedVurClient>> members_;
  // The tones' packets coded ahead (every member sends the same).
  struct CodedPacket {
    std::string payload;
    uint32_t ts = 0;
  };
  static constexpr int kCodedPackets = 40;
  std::vector<CodedPacket> toneCoded_, lastCoded_;
  std::vector<std::vector<me_test::RtpVideoPacket>> packets_;  // of each member's video
  std::vector<size_t> sentVideo_;                              // of each member's packets
  std::mutex toldLock_;
  std::map<uint32_t, int> toldAt_;          // blocks of the last tone out at the offline notice
  std::map<uint32_t, size_t> picturesAt_;   // pictures out at the offline notice
  // What the application hears once the mutes, then the unmutes, are sent.
  enum Phase { kBefore, kMuted, kUnmuted };
  std::atomic<int> phase_{kBefore};
  std::map<uint32_t, size_t> picturesAtMute_;  // pictures out at the mute notice
  std::set<uint32_t> unmuted_;                 // told of the unmute
};

// Users who leave together while the worker is behind its reader: their
// last records and their quits wait in the reader's queue, and the worker
// comes to them in a burst, after the clock has concealed past their time.
// By the time the application hears of a user's leave (the recorder
// closes its files then) the user's audio up to its last record is out, at
// its own length, and nothing is made up past it.
TEST_F(AssembledEngineLeaves, UsersLeavingWhileTheWorkerIsBehindItsReaderKeepTheEndOfTheirAudio) {
  constexpr uint32_t kMembers = 12;
  constexpr int kPackets = 40, kLastPackets = 8, kHeldAfterQuitMs = 150;
  const int lastBlocks = kLastPackets * me_test::TonePayloads::kPacketMs / 10;
  joinWithMembers(2201, kMembers);
  if (HasFatalFailure()) return;

  // The worker is held from the first of the last records until after the
  // quits.
  WorkerHold hold(base_, test_support::scaled_ms(10000));
  const auto start = Clock::now();
  for (int i = 0; i < kPackets; ++i) {
    const bool last = i >= kPackets - kLastPackets;
    if (last) hold.start();
    for (uint32_t n = 0; n < kMembers; ++n) sendAudio(n, i, last);
    std::this_thread::sleep_until(start + std::chrono::milliseconds(me_test::TonePayloads::kPacketMs * (i + 1)));
  }
  quit(kMembers);
  std::this_thread::sleep_for(std::chrono::milliseconds(kHeldAfterQuitMs));
  EXPECT_TRUE(hold.begun() && !hold.over()) << "the worker was not held over the members' last records";
  hold.release();
  waitUntilOffline(kMembers, 5000);
  // What the clock might still make of them after their leave.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  RegisterAudioFrameObserver(nullptr);
  handler_.on_offline = nullptr;
  // 31 or 32 on a quiet machine; on a busy one down to 28 (where the
  // tones meet and what the clock's own steps blurred). Without the
  // drain's bound by the packets held, busy runs had 0 to 13 for the first
  // user to leave and at most 27 for the others.
  expectEveryLastTone(kMembers, lastBlocks);
}

// Many users leaving at once while each step of the audio clock holds the
// users for most of its 10 ms (as 200 users' decodes do): the worker goes
// on with each leave without waiting for a step, and still every user's
// last audio is out by the time the application hears that it left.
TEST_F(AssembledEngineLeaves, ManyUsersLeavingAtOnceNeitherHoldTheWorkerOnTheAudioClockNorLoseTheirLastAudio) {
  constexpr uint32_t kLeaving = 24;
  constexpr int kPackets = 30, kLastPackets = 8, kLongStepMs = 9;
  const int lastBlocks = kLastPackets * me_test::TonePayloads::kPacketMs / 10;
  std::atomic<bool> longSteps{false};
  // The staying user's pull comes in every step, on the clock's thread.
  const uint32_t staying = 2301 + kLeaving;
  audio_.on_before = [&](unsigned int uid) {
    if (uid == staying && longSteps) std::this_thread::sleep_for(std::chrono::milliseconds(kLongStepMs));
  };
  joinWithMembers(2301, kLeaving + 1);
  if (HasFatalFailure()) return;

  const auto start = Clock::now();
  for (int i = 0; i < kPackets; ++i) {
    for (uint32_t n = 0; n <= kLeaving; ++n) sendAudio(n, i, i >= kPackets - kLastPackets && n < kLeaving);
    std::this_thread::sleep_until(start + std::chrono::milliseconds(me_test::TonePayloads::kPacketMs * (i + 1)));
  }
  longSteps = true;
  WorkerProbe probe(base_);
  quit(kLeaving);
  waitUntilOffline(kLeaving, 10000);
  const int64_t longestMs = probe.stop();
  longSteps = false;
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  RegisterAudioFrameObserver(nullptr);
  handler_.on_offline = nullptr;
  audio_.on_before = nullptr;

  // Waiting for the clock's steps, the leaves held the worker for 0.8 to
  // 1 s; handed to the clock, its longest answer took 4 to 22 ms.
  EXPECT_LE(longestMs, answerBoundMs()) << "the worker waited on the audio clock";
  expectEveryLastTone(kLeaving, lastBlocks);
}

// Many users leaving at once while the video thread is far behind (every
// video packet held up on its way, as a busy machine does): the worker
// goes on with each leave without waiting for that thread, and still every
// user's pictures, and its last audio, are out by the time the application
// hears that it left.
TEST_F(AssembledEngineLeaves, ManyUsersLeavingAtOnceNeitherHoldTheWorkerOnTheVideoThreadNorLoseTheirLastPictures) {
  constexpr uint32_t kLeaving = 8;
  constexpr int kFrames = 10, kPackets = 30, kLastPackets = 8;
  const int lastBlocks = kLastPackets * me_test::TonePayloads::kPacketMs / 10;
  slowVideo().heldMs = 12;
  ASSERT_EQ(engine_->registerPacketObserver(&slowVideo()), 0);
  me_test::StreamOptions options;
  options.codec = me_test::StreamCodec::kVp8;
  options.frames = kFrames;
  codeVideo(2401, kLeaving, options);
  if (HasFatalFailure()) return;
  video_.reads_only = true;
  ASSERT_EQ(RegisterVideoFrameObserver(&video_), 0);
  joinWithMembers(2401, kLeaving);
  if (HasFatalFailure()) return;

  // Every user's pictures go out with its audio, a frame every third
  // packet: the video thread falls behind by seconds.
  const auto start = Clock::now();
  for (int i = 0; i < kPackets; ++i) {
    for (uint32_t n = 0; n < kLeaving; ++n) {
      sendAudio(n, i, i >= kPackets - kLastPackets);
      if (i % 3 == 0) sendVideo(n, i / 3);
    }
    std::this_thread::sleep_until(start + std::chrono::milliseconds(me_test::TonePayloads::kPacketMs * (i + 1)));
  }
  for (uint32_t n = 0; n < kLeaving; ++n) ASSERT_EQ(sentVideo_[n], packets_[n].size());
  WorkerProbe probe(base_);
  quit(kLeaving);
  waitUntilOffline(kLeaving, 15000);
  const int64_t longestMs = probe.stop();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  RegisterAudioFrameObserver(nullptr);
  RegisterVideoFrameObserver(nullptr);
  handler_.on_offline = nullptr;

  // Waiting for the video thread, the leaves held the worker for a second
  // each.
  EXPECT_LE(longestMs, answerBoundMs()) << "the worker waited on the video thread";
  expectEveryLastTone(kLeaving, lastBlocks);
  expectEveryPictureAt(picturesAt_, kLeaving, kFrames, "user's leave");
}

// Members muting their video while the video thread is seconds behind
// (every video packet held up on its way, as a busy machine does): the
// worker goes on with each mute without waiting for that thread, and every
// picture a member sent before its mute is out by the time the application
// hears of the mute; after the unmute its pictures come again.
TEST_F(AssembledEngineLeaves, MembersMutingTheirVideoNeitherHoldTheWorkerOnTheVideoThreadNorLoseTheirLastPictures) {
  constexpr uint32_t kMuting = 8;
  constexpr int kFrames = 10;  // before the mute; as many after the unmute, from a key frame
  slowVideo().heldMs = 25;
  ASSERT_EQ(engine_->registerPacketObserver(&slowVideo()), 0);
  me_test::StreamOptions options;
  options.codec = me_test::StreamCodec::kVp8;
  options.frames = 2 * kFrames;
  options.keyInterval = kFrames;
  codeVideo(2501, kMuting, options);
  if (HasFatalFailure()) return;
  video_.reads_only = true;
  ASSERT_EQ(RegisterVideoFrameObserver(&video_), 0);
  handler_.on_remote_video = [this](unsigned int user, int state, int reason) {
    const size_t pictures = frameNumbersOf(video_, user).size();
    std::lock_guard<std::mutex> guard(toldLock_);
    if (phase_ == kMuted && state == 0 && reason == 5) picturesAtMute_.emplace(user, pictures);
    if (phase_ == kUnmuted && state == 2 && reason == 6) unmuted_.insert(user);
  };
  joinWithMembers(2501, kMuting);
  if (HasFatalFailure()) return;
  // Each member's video is on (it joins with it off, which is a mute).
  protocol::broadcast::PPeerState on;
  on.state = protocol::broadcast::kPeerStateVideoEnabled | protocol::broadcast::kPeerStateVideoCapture;
  for (uint32_t n = 0; n < kMuting; ++n) broadcast(n, 1, on);
  // A frame a packet time, with the members' audio (which keeps them in).
  const auto sendFrames = [&](int from, int to) {
    const auto start = Clock::now();
    for (int i = from; i < to; ++i) {
      for (uint32_t n = 0; n < kMuting; ++n) {
        sendAudio(n, i, false);
        sendVideo(n, i);
      }
      std::this_thread::sleep_until(start + std::chrono::milliseconds(me_test::TonePayloads::kPacketMs * (i - from + 1)));
    }
  };
  const auto waitUntil = [&](const std::function<bool()>& done) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(test_support::scaled_ms(15000));
    for (;;) {
      {
        std::lock_guard<std::mutex> guard(toldLock_);
        if (done()) return true;
      }
      if (Clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  };
  sendFrames(0, kFrames);
  WorkerProbe probe(base_);
  phase_ = kMuted;
  for (uint32_t n = 0; n < kMuting; ++n) broadcast(n, 2, protocol::broadcast::PMuteVideo());
  EXPECT_TRUE(waitUntil([&] { return picturesAtMute_.size() == kMuting; })) << handler_.dump();
  const int64_t longestMs = probe.stop();
  // Waiting for the video thread, the first mutes held the worker for a
  // second each, and the users' last pictures met a reset receiver.
  EXPECT_LE(longestMs, answerBoundMs()) << "the worker waited on the video thread";
  expectEveryPictureAt(picturesAtMute_, kMuting, kFrames, "user's mute");

  // The unmuted video needs no slow thread.
  slowVideo().heldMs = 0;
  phase_ = kUnmuted;
  for (uint32_t n = 0; n < kMuting; ++n) broadcast(n, 3, protocol::broadcast::PUnmuteVideo());
  EXPECT_TRUE(waitUntil([&] { return unmuted_.size() == kMuting; })) << handler_.dump();
  sendFrames(kFrames, 2 * kFrames);
  const auto picturesAfterUnmute = [&](uint32_t user) {
    const std::vector<int> numbers = frameNumbersOf(video_, user);
    return std::count_if(numbers.begin(), numbers.end(), [](int number) { return number >= kFrames; });
  };
  EXPECT_TRUE(waitUntil([&] {
    for (uint32_t n = 0; n < kMuting; ++n)
      if (picturesAfterUnmute(uid(n)) + 1 < kFrames) return false;
    return true;
  })) << "no pictures after the unmute";
  RegisterVideoFrameObserver(nullptr);
}

// Members muting their audio while the audio thread is held with their
// last packets (as a busy machine holds it): the worker goes on with each
// mute, the application hears of it once the engine has the packets sent
// before it, and each member's last tone is heard to its end.
TEST_F(AssembledEngineLeaves, MembersMutingTheirAudioWhileItIsQueuedAreHeardToTheEnd) {
  constexpr uint32_t kMuting = 8;
  constexpr int kPackets = 30, kLastPackets = 8;
  const int lastBlocks = kLastPackets * me_test::TonePayloads::kPacketMs / 10;
  ASSERT_EQ(engine_->registerPacketObserver(&heldAudio()), 0);
  std::set<uint32_t> mutedBeforeRelease;
  std::atomic<bool> released{false};
  handler_.on_remote_audio = [&](unsigned int user, int state, int reason) {
    if (state != 0 || reason != 5) return;
    std::lock_guard<std::mutex> guard(toldLock_);
    if (!released) mutedBeforeRelease.insert(user);
  };
  joinWithMembers(2601, kMuting);
  if (HasFatalFailure()) return;

  const auto start = Clock::now();
  for (int i = 0; i < kPackets; ++i) {
    const bool last = i >= kPackets - kLastPackets;
    if (i == kPackets - kLastPackets) heldAudio().hold();
    for (uint32_t n = 0; n < kMuting; ++n) sendAudio(n, i, last);
    std::this_thread::sleep_until(start + std::chrono::milliseconds(me_test::TonePayloads::kPacketMs * (i + 1)));
  }
  WorkerProbe probe(base_);
  for (uint32_t n = 0; n < kMuting; ++n) broadcast(n, 1, protocol::broadcast::PMuteAudio());
  // The mutes reach the worker and go on meanwhile.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const int64_t longestMs = probe.stop();
  {
    std::lock_guard<std::mutex> guard(heldAudio().lock);
    EXPECT_GT(heldAudio().held, 0) << "the audio thread was not held over the members' last packets";
  }
  released = true;
  heldAudio().release();
  for (uint32_t n = 0; n < kMuting; ++n)
    EXPECT_GE(handler_.waitFor("remote audio " + std::to_string(uid(n)) + " 0 5", 5000), 0) << handler_.dump();
  // What the users' jitter buffers still hold plays out: a muted player
  // still plays what it decodes (28 of the 32 blocks, as before the order
  // was mended), and conceals nothing.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  RegisterAudioFrameObserver(nullptr);
  handler_.on_remote_audio = nullptr;

  EXPECT_LE(longestMs, answerBoundMs()) << "the worker waited on the audio thread";
  std::lock_guard<std::mutex> guard(toldLock_);
  EXPECT_TRUE(mutedBeforeRelease.empty()) << "told of a mute ahead of the user's queued audio";
  for (uint32_t n = 0; n < kMuting; ++n) {
    SCOPED_TRACE(uid(n));
    const int heard = lastToneBlocks(uid(n));
    EXPECT_GE(heard, lastBlocks - 5) << "the user's last tone was lost at its mute";
    EXPECT_LE(heard, lastBlocks + 1) << "concealment past the user's last packet";
  }
}

TEST_F(AssembledEngine, ARegisteredTransportObserverIsToldOfEachReceivedPacket) {
  constexpr uint32_t kMember = 101;
  constexpr int kPackets = 10;
  RecordingTransportObserver observer;
  ASSERT_EQ(engine_->registerAvTransportPacketInfoObserver(&observer), 0);
  liveAudienceWithVideo();
  const uint32_t cid = ZeziStandIn::cidFor("room");
  ScriptedVurClient member(vur_.address(), cid, kMember);
  ASSERT_TRUE(member.login({}));
  me_test::StreamOptions options;
  options.codec = me_test::StreamCodec::kVp8;
  options.frames = 5;
  const me_test::RtpVideoOptions rtp = vp8Packets(kMember);
  const std::vector<me_test::RtpVideoPacket> packets = me_test::PacketizeStream(me_test::EncodeStream(options), rtp);
  ASSERT_GE(packets.size(), static_cast<size_t>(kPackets));
  me_test::TonePayloads tone(440, 0.25);
  ASSERT_TRUE(tone.ok());
  ASSERT_EQ(engine_->joinChannel(nullptr, "room", nullptr, kUid), 0);
  ASSERT_GE(handler_.waitFor("join room " + std::to_string(kUid), 3000), 0) << handler_.dump();
  ASSERT_GE(handler_.waitFor("user " + std::to_string(kMember), 3000), 0) << handler_.dump();

  std::map<uint16_t, uint32_t> audioSent;  // send time -> media time stamp
  std::map<uint16_t, std::pair<uint32_t, uint32_t>> videoSent;  // send time -> frame, RTP time stamp
  const auto start = Clock::now();
  for (int i = 0; i < kPackets; ++i) {
    const protocol::PAudioData_v2 a =
        test_support::memberAudio(cid, kMember, static_cast<uint16_t>(i), static_cast<uint16_t>(5000 + 20 * i), tone);
    audioSent[a.sentTs] = a.mediaTs;
    EXPECT_TRUE(member.send(a));
    const me_test::RtpVideoPacket& p = packets[static_cast<size_t>(i)];
    protocol::PVideoData4 v =
        relayedVideo(cid, kMember, static_cast<uint16_t>(i + 1), static_cast<uint32_t>(p.frame), p);
    v.sentTs = static_cast<uint16_t>(7000 + 20 * i);
    const uint32_t rtpTs = (static_cast<uint32_t>(p.bytes[4]) << 24) | (static_cast<uint32_t>(p.bytes[5]) << 16) |
                           (static_cast<uint32_t>(p.bytes[6]) << 8) | p.bytes[7];
    videoSent[v.sentTs] = {v.frameId, rtpTs};
    EXPECT_TRUE(member.send(v));
    std::this_thread::sleep_until(start + std::chrono::milliseconds(me_test::TonePayloads::kPacketMs * (i + 1)));
  }
  EXPECT_TRUE(VurStandIn::waitUntil(
      [&] { return observer.audio().size() >= audioSent.size() && observer.video().size() >= videoSent.size(); },
      2000))
      << observer.audio().size() << " audio, " << observer.video().size() << " video";
  EXPECT_EQ(engine_->leaveChannel(), 0);

  std::set<uint16_t> audioSeen, videoSeen;
  for (const audio_transport_packet_info& info : observer.audio()) {
    ASSERT_EQ(info.uid, kMember);
    const auto it = audioSent.find(static_cast<uint16_t>(info.sent_ts));
    ASSERT_NE(it, audioSent.end()) << "audio sent at " << info.sent_ts;
    EXPECT_EQ(info.ts, it->second) << "audio sent at " << info.sent_ts;
    audioSeen.insert(it->first);
  }
  for (const video_transport_packet_info& info : observer.video()) {
    ASSERT_EQ(info.uid, kMember);
    const auto it = videoSent.find(static_cast<uint16_t>(info.sent_ts));
    ASSERT_NE(it, videoSent.end()) << "video sent at " << info.sent_ts;
    EXPECT_EQ(info.frame_num, it->second.first) << "video sent at " << info.sent_ts;
    EXPECT_EQ(info.ts, it->second.second) << "video sent at " << info.sent_ts;
    videoSeen.insert(it->first);
  }
  EXPECT_EQ(audioSeen.size(), audioSent.size());
  EXPECT_EQ(videoSeen.size(), videoSent.size());
}

// With an access point configured, the engine's start asks it for the
// server configuration before a uid join asks the channel allocator, and
// each answer goes to the report server as an access-point event. The order
// is the one the engine sent in, by the line it logs before each send: on a
// starved machine the kernel may hand a datagram to its socket after one
// sent later to another socket, so no stand-in's stamp gives it.
TEST(AssembledEngineConfiguration, AccessPointAnswersOfTheConfigurationComeFirstAndAreReported) {
  test_support::ApStandIn ap;
  test_support::ReportServerStandIn reports("127.0.0.1", 0);
  ZeziStandIn zezi;
  VurStandIn vur;
  ASSERT_TRUE(ap.ok() && reports.ok() && zezi.ok() && vur.ok());
  zezi.setVurPort(vur.port());
  ap.setCdsConfig(R"({"configs":{"rtc.client_type":3},"version":"v1"})");
  WorkerEngine e;
  ASSERT_TRUE(e.start(R"({"rtc.ap_list":["127.0.0.1"],"rtc.ap_port":)" + std::to_string(ap.port()) +
                      R"(,"rtc.report_server":["127.0.0.1",)" + std::to_string(reports.port()) +
                      R"(],"rtc.zezi_list":["127.0.0.1"],"rtc.zezi_port":)" + std::to_string(zezi.port()) +
                      R"(,"rtc.ping_gateway":false})"));
  IRtcEngineEx* engine = e.engine;
  Handler& handler = e.handler;
  ASSERT_EQ(engine->joinChannel(nullptr, "room", nullptr, kUid), 0);
  EXPECT_GE(handler.waitFor("join room " + std::to_string(kUid), 3000), 0) << handler.dump();
  EXPECT_GT(ap.count(rtc::protocol::kApCdsTdsReqUri), 0u);
  size_t asked = 0;
  for (const auto& q : zezi.requests()) asked += q.uri == 42;
  EXPECT_GT(asked, 0u) << "no channel allocator request";
  // The first send to each, over UDP or TCP, as the engine logged it.
  const std::string toAp = "creating channel with 127.0.0.1:" + std::to_string(ap.port()) + ",";
  const std::string toZezi = "creating channel with 127.0.0.1:" + std::to_string(zezi.port()) + ",";
  int lineAp = -1, lineZezi = -1;
  commons::flush_log();
  std::ifstream log(e.dir + "/tavrosdk.log");
  int n = 0;
  for (std::string line; std::getline(log, line); ++n) {
    if (lineAp < 0 && line.find("[ap] ") != std::string::npos && line.find(toAp) != std::string::npos) lineAp = n;
    if (lineZezi < 0 && line.find("[zezi] ") != std::string::npos && line.find(toZezi) != std::string::npos)
      lineZezi = n;
  }
  ASSERT_GE(lineAp, 0) << "no configuration request logged in " << n << " lines";
  ASSERT_GE(lineZezi, 0) << "no channel allocator request logged in " << n << " lines";
  EXPECT_LT(lineAp, lineZezi) << "the channel allocator was asked first";
  auto apEvents = [&] {
    size_t n = 0;
    for (const auto& d : reports.received())
      if (d.envelope && d.reportId == 144) ++n;
    return n;
  };
  EXPECT_TRUE(test_support::ApStandIn::waitUntil([&] { return apEvents() >= 1; }, 5000))
      << "configuration requests: " << ap.count(rtc::protocol::kApCdsTdsReqUri);
}


// The application's proxy settings reach the product's proxy manager: a
// fixed list is watched by pings through the listed proxy.
TEST(AssembledEngineConfiguration, AFixedProxyListIsPingedThroughTheProxy) {
  test_support::ProxyStandIn proxy;
  ASSERT_TRUE(proxy.ok());
  WorkerEngine e;
  ASSERT_TRUE(e.start(R"({"rtc.ping_gateway":false})"));
  IRtcEngineEx* engine = e.engine;
  const std::string list = "{\"rtc.proxy_server\":[3,\"[\\\"127.0.0.1\\\"]\"," + std::to_string(proxy.port()) + "]}";
  ASSERT_EQ(engine->setParameters("{\"rtc.enable_proxy\":true}"), 0);
  ASSERT_EQ(engine->setParameters(list.c_str()), 0);
  EXPECT_TRUE(test_support::ProxyStandIn::waitUntil([&] { return proxy.pings() >= 1; }, 5000));
  if (proxy.pings() >= 1) {
    EXPECT_EQ(proxy.received()[0].destination, "127.0.0.1:" + std::to_string(proxy.port()));
  }
}

// The engine as a live broadcaster with an external video source: pushed
// pictures of the moving pattern leave as its video packets; a member sends
// them back as its own and the engine's receive road decodes them; the
// member's bound view renders them through the application's render
// factory, and the bound local view draws each pushed picture, mirrored
// unless the application turned mirroring off. In an encrypted channel every
// packet leaves flagged as encrypted and is decrypted on its way back in. A
// watermark the application adds is stamped on every picture sent.
// The packet records of an rtpdump file (the "#!rtpplay1.0" line and a
// zero file header first); false for a file that is not one.
bool ReadRtpDump(const std::string& path, std::vector<std::string>* packets) {
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.size() < 30 || bytes.compare(0, 14, "#!rtpplay1.0 \n") != 0 ||
      bytes.find_first_not_of('\0', 14) < 30)
    return false;
  for (size_t at = 30; at < bytes.size();) {
    if (bytes.size() - at < 8) return false;
    const auto u16 = [&](size_t i) { return static_cast<size_t>(static_cast<uint8_t>(bytes[i]) << 8 | static_cast<uint8_t>(bytes[i + 1])); };
    const size_t length = u16(at), rtpLength = u16(at + 2);
    if (length < 8 || length > bytes.size() - at || (rtpLength != 0 && rtpLength != length - 8)) return false;
    packets->push_back(bytes.substr(at + 8, length - 8));
    at += length;
  }
  return true;
}

// The i-th I420 picture of a push at `fps` pictures a second, in `picture`.
media::ExternalVideoFrame pushedPicture(std::vector<uint8_t>& picture, int width, int height, int i, int fps) {
  media::ExternalVideoFrame frame{};
  frame.type = media::ExternalVideoFrame::VIDEO_BUFFER_RAW_DATA;
  frame.format = media::ExternalVideoFrame::VIDEO_PIXEL_I420;
  frame.buffer = picture.data();
  frame.width = width;
  frame.height = height;
  frame.timestamp = 1000 + i * 1000 / fps;
  return frame;
}

struct PushedVideoCase {
  const char* codec;
  int wireCodec;  // as the packets name it: 1 VP8, 2 H.264
  bool encoderConfiguration;  // sized by the encoder configuration, else by the profile
  int encryptionMode;  // 0: in clear
  bool watermark;  // an opaque black PNG stamped in the bottom right corner
  VIDEO_MIRROR_MODE_TYPE localMirror;
  bool metadata;  // the application's metadata rides with the pictures
  const char* name;
};

// Gives "m<n>" with each picture that may carry metadata and records what
// comes back, on the engine's encoder and decoder threads.
class NumberedMetadata : public IMetadataObserver {
 public:
  int getMaxMetadataSize() override { return 64; }
  bool onReadyToSendMetadata(Metadata& metadata) override {
    std::lock_guard<std::mutex> lock(mutex_);
    const std::string text = "m" + std::to_string(++given_);
    if (!metadata.buffer || text.size() > 64) return false;
    std::copy(text.begin(), text.end(), metadata.buffer);
    metadata.size = static_cast<unsigned int>(text.size());
    stamps_[text] = metadata.timeStampMs;
    return true;
  }
  void onMetadataReceived(const Metadata& metadata) override {
    std::lock_guard<std::mutex> lock(mutex_);
    const std::string text(reinterpret_cast<const char*>(metadata.buffer), metadata.size);
    received_.emplace_back(metadata.uid, text);
    receivedStamps_[text] = metadata.timeStampMs;
  }
  // Per text: the stamp it was given with and the one it came back with.
  std::map<std::string, std::pair<long long, long long>> stamps() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::map<std::string, std::pair<long long, long long>> out;
    for (const auto& r : receivedStamps_) {
      auto given = stamps_.find(r.first);
      out[r.first] = {given == stamps_.end() ? -1 : given->second, r.second};
    }
    return out;
  }
  int given() {
    std::lock_guard<std::mutex> lock(mutex_);
    return given_;
  }
  std::vector<std::pair<unsigned int, std::string>> received() {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
  }

 private:
  std::mutex mutex_;
  int given_ = 0;
  std::vector<std::pair<unsigned int, std::string>> received_;
  std::map<std::string, long long> stamps_, receivedStamps_;
};
void PrintTo(const PushedVideoCase& c, std::ostream* out) { *out << c.name; }

class PushedVideo : public AssembledEngine, public ::testing::WithParamInterface<PushedVideoCase> {};

TEST_P(PushedVideo, PicturesGoOutAndDecodeToThePattern) {
  constexpr uint32_t kMember = 101;
  constexpr int kWidth = 320, kHeight = 240, kFps = 15, kFrames = 45, kMarkW = 64, kMarkH = 48;
  {
    const PushedVideoCase& c = GetParam();
    me_test::RecordingVideoFrameObserver video;
    NumberedMetadata metadata;
    if (c.metadata) {
      ASSERT_EQ(engine_->registerMediaMetadataObserver(&metadata, IMetadataObserver::METADATA_VIDEO), 0);
    }
    const std::string codec = std::string("{\"rtc.video.codec\":\"") + c.codec + "\"}";
    ASSERT_EQ(engine_->setParameters("{\"che.audio.external_device\":true}"), 0);
    ASSERT_EQ(engine_->setParameters(codec.c_str()), 0);
    ASSERT_EQ(engine_->setChannelProfile(CHANNEL_PROFILE_LIVE_BROADCASTING), 0);
    ASSERT_EQ(engine_->setClientRole(CLIENT_ROLE_BROADCASTER), 0);
    ASSERT_EQ(engine_->enableVideo(), 0);
    if (c.encoderConfiguration) {
      const VideoEncoderConfiguration config{kWidth, kHeight, kFps, -1, 300, -1, 0, 0};
      ASSERT_EQ(engine_->setVideoEncoderConfiguration(config), 0);
    } else {
      ASSERT_EQ(engine_->setVideoProfile(VIDEO_PROFILE_320x240_15, false), 0);
    }
    void* p = nullptr;
    ASSERT_EQ(engine_->queryInterface(static_cast<tavro::INTERFACE_ID_TYPE>(4), &p), 0);
    media::IMediaEngine* mediaEngine = static_cast<media::IMediaEngine*>(p);
    ASSERT_EQ(mediaEngine->setExternalVideoSource(true, false), 0);
    if (c.encryptionMode != 0) {
      setTavroSdkExternalSymbolLoader(&get_symbol_address);
      EncryptionConfig config{c.encryptionMode, "assembly-secret"};
      ASSERT_EQ(engine_->enableEncryption(true, config), 0);
    }

    const uint32_t cid = ZeziStandIn::cidFor("room");
    ScriptedVurClient member(vur_.address(), cid, kMember);
    ASSERT_TRUE(member.login({}));
    ASSERT_EQ(engine_->joinChannel(nullptr, "room", nullptr, kUid), 0);
    ASSERT_GE(handler_.waitFor("join room " + std::to_string(kUid), 3000), 0) << handler_.dump();
    ASSERT_GE(handler_.waitFor("user " + std::to_string(kMember), 3000), 0) << handler_.dump();
    ASSERT_EQ(mediaEngine->registerVideoFrameObserver(&video), 0);
    me_test::RecordingRenderFactory views;
    ASSERT_EQ(mediaEngine->registerVideoRenderFactory(&views), 0);
    int view = 0, localView = 0;
    const std::string profiling = R"({"che.video.render.profiling":true,"che.video.render.profiling.path":")" +
                                  dir_ + "/\"}";
    ASSERT_EQ(engine_->setParameters(profiling.c_str()), 0);
    ASSERT_EQ(engine_->setupRemoteVideo(VideoCanvas{&view, 1, kMember, nullptr}), 0);
    ASSERT_EQ(engine_->setLocalVideoMirrorMode(c.localMirror), 0);
    const std::string dump = dir_ + "/received.rtpdump";
    ASSERT_EQ(engine_->setParameters(("{\"che.video.start_rtp_dump\":\"" + dump + "\"}").c_str()), 0);
    ASSERT_EQ(engine_->setupLocalVideo(VideoCanvas{&localView, 1, 0, nullptr}), 0);
    if (c.watermark) {
      const std::string png = me_test::WritePng(dir_, "mark.png", kMarkW, kMarkH,
                                                [](int, int) { return std::vector<int>{0, 0, 0, 255}; });
      ASSERT_EQ(engine_->addVideoWatermark(RtcImage{png.c_str(), kWidth - kMarkW, kHeight - kMarkH, kMarkW, kMarkH}),
                0);
      // A box too large to hold is refused and the mark before it stays.
      ASSERT_EQ(engine_->addVideoWatermark(RtcImage{png.c_str(), 0, 0, 24000, 24000}), 0);
      // A question waits for the worker, so the watermark is set before the first picture.
      commons::cjson::JsonWrapper answer;
      engine_->getParameters("[\"rtc.channel_profile\"]", answer);
    }

    std::vector<uint8_t> picture(kWidth * kHeight * 3 / 2);
    uint8_t* planes[3] = {picture.data(), picture.data() + kWidth * kHeight,
                          picture.data() + kWidth * kHeight * 5 / 4};
    const int strides[3] = {kWidth, kWidth / 2, kWidth / 2};
    const auto start = Clock::now();
    uint16_t seq = 0;
    int pushed = 0, relayed = 0, unflagged = 0;
    std::map<int, int> codecs;
    std::map<int, int> payloadTypes;
    auto relay = [&] {
      for (const std::string& bytes : member.takeAll()) {
        uint16_t service = 0, uri = 0;
        if (!commons::peek_header(bytes.data(), bytes.size(), &service, &uri) ||
            uri != protocol::PVideoData4::kUri)
          continue;
        protocol::PVideoData4 v;
        if (!commons::unpack_whole(bytes.data(), bytes.size(), v) || v.uid != kUid) continue;
        ++codecs[v.videoInfo1];
        v.uid = kMember;
        if (c.encryptionMode != 0) {
          // The encrypted payload names its own sequence number.
          if ((v.flags & protocol::kVideoFlagEncrypted) == 0) ++unflagged;
        } else {
          if (v.payload.size() > 1) ++payloadTypes[static_cast<uint8_t>(v.payload[1]) & 0x7F];
          v.seq = ++seq;
        }
        if (member.send(v)) ++relayed;
      }
    };
    for (int i = 0; i < kFrames; ++i) {
      me_test::DrawTestPicture(planes, strides, kWidth, kHeight, i);
      media::ExternalVideoFrame frame = pushedPicture(picture, kWidth, kHeight, i, kFps);
      if (mediaEngine->pushVideoFrame(&frame) == 0) ++pushed;
      relay();
      std::this_thread::sleep_until(start + std::chrono::milliseconds(1000 * (i + 1) / kFps));
    }
    // The last pictures' way.
    const auto relayEnd = Clock::now() + std::chrono::milliseconds(test_support::scaled_ms(500));
    while (Clock::now() < relayEnd) {
      relay();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    mediaEngine->registerVideoFrameObserver(nullptr);
    ASSERT_EQ(engine_->setParameters("{\"che.video.stop_rtp_dump\":true}"), 0);
    EXPECT_GE(handler_.waitFor("first local frame " + std::to_string(kWidth) + "x" + std::to_string(kHeight), 1000), 0)
        << "the local view's first picture drawn: " << handler_.dump();
    std::vector<me_test::ExternalRenderCall> drawn, drawnLocally;
    for (me_test::RecordingExternalRenderer* r : views.Live()) {
      if (r->context().view == &view) drawn = r->Calls();
      if (r->context().view == &localView) drawnLocally = r->Calls();
    }
    EXPECT_EQ(mediaEngine->setExternalVideoSource(false, false), 0);
    EXPECT_EQ(engine_->leaveChannel(), 0);
    EXPECT_GE(handler_.waitFor("leave", 3000), 0) << handler_.dump();
    EXPECT_EQ(views.Created(), 2) << "the member's view and the local view";
    // Each view's stream keeps its render statistics, the local one as 4097:
    // a line for every picture it handed out after the first.
    for (const std::string& stream : {std::to_string(kMember), std::string("4097")}) {
      for (const char* stem : {"OutgoingUneven", "RenderMissedFrames", "OutFps"})
        EXPECT_TRUE(std::ifstream(dir_ + "/" + stem + stream + ".dump").good()) << stem << stream;
      std::ifstream lines(dir_ + "/OutgoingUneven" + stream + ".dump");
      int delivered = 0;
      for (std::string line; std::getline(lines, line);)
        if (line.compare(0, stream.size() + 2, stream + "  ") == 0) ++delivered;
      EXPECT_GE(delivered, kFrames / 2) << "delivery lines of stream " << stream;
    }
    // Every packet the member sent back is in the dump of its receive side
    // (the engine's own one, or in the standard form the member's own).
    std::vector<std::string> engineDumped, memberDumped;
    EXPECT_TRUE(ReadRtpDump(dump, &engineDumped)) << dump;
    ReadRtpDump(dump + "." + std::to_string(kMember), &memberDumped);
    const std::vector<std::string>& dumped = memberDumped.empty() ? engineDumped : memberDumped;
    EXPECT_GE(dumped.size(), static_cast<size_t>(relayed) * 9 / 10) << "of " << relayed;
    EXPECT_LE(dumped.size(), static_cast<size_t>(relayed));
    for (const std::string& packet : dumped) {
      ASSERT_GE(packet.size(), 12u);
      ASSERT_EQ(static_cast<uint8_t>(packet[0]) >> 6, 2) << "an RTP packet";
    }
    EXPECT_GE(drawn.size(), static_cast<size_t>(kFrames / 2)) << "pictures drawn in the member's view";
    for (const me_test::ExternalRenderCall& call : drawn) {
      ASSERT_EQ(call.width, kWidth);
      ASSERT_EQ(call.height, kHeight);
    }
    // The local view shows the pushed pictures themselves, in their order.
    std::vector<int> shown;
    for (const me_test::ExternalRenderCall& call : drawnLocally) {
      ASSERT_EQ(call.width, kWidth);
      ASSERT_EQ(call.height, kHeight);
      ASSERT_EQ(call.y.size(), static_cast<size_t>(kWidth * kHeight));
      std::vector<uint8_t> luma = call.y;
      if (c.localMirror != VIDEO_MIRROR_DISABLED)
        for (int row = 0; row < kHeight; ++row)
          std::reverse(luma.begin() + row * kWidth, luma.begin() + (row + 1) * kWidth);
      shown.push_back(me_test::ReadFrameNumber(luma.data(), kWidth, kWidth, kHeight));
    }
    std::string shownText;
    for (int n : shown) shownText += std::to_string(n) + " ";
    EXPECT_GE(shown.size(), static_cast<size_t>(kFrames / 2)) << "pictures drawn in the local view: " << shownText;
    for (size_t i = 0; i < shown.size(); ++i) {
      EXPECT_GE(shown[i], 0) << "picture " << i << " of " << shownText;
      if (i > 0) {
        EXPECT_GT(shown[i], shown[i - 1]) << shownText;
      }
    }
    mediaEngine->registerVideoRenderFactory(nullptr);
    EXPECT_EQ(pushed, kFrames);
    EXPECT_GT(relayed, kFrames) << "packets of our uid at the stand-in";
    EXPECT_EQ(unflagged, 0) << "packets not flagged as encrypted";
    setTavroSdkExternalSymbolLoader(nullptr);
    std::string seen;
    for (const auto& kv : codecs) seen += std::to_string(kv.first) + ":" + std::to_string(kv.second) + " ";
    for (const auto& kv : payloadTypes) seen += "pt" + std::to_string(kv.first) + ":" + std::to_string(kv.second) + " ";
    EXPECT_EQ(codecs.size(), 1u) << seen;
    if (!codecs.empty()) {
      EXPECT_EQ(codecs.begin()->first, c.wireCodec);
    }

    std::vector<int> numbers;
    double worstPsnr = 100;
    std::vector<uint8_t> expected(kWidth * kHeight * 3 / 2);
    uint8_t* ePlanes[3] = {expected.data(), expected.data() + kWidth * kHeight,
                           expected.data() + kWidth * kHeight * 5 / 4};
    for (const auto& pic : video.Pictures()) {
      if (pic.uid != kMember) continue;
      ASSERT_EQ(pic.record.width, kWidth);
      ASSERT_EQ(pic.record.height, kHeight);
      const int n = me_test::ReadFrameNumber(pic.y.data(), kWidth, kWidth, kHeight);
      numbers.push_back(n);
      if (n < 0) continue;
      me_test::DrawTestPicture(ePlanes, strides, kWidth, kHeight, n);
      double sum = 0, markSum = 0;
      int count = 0;
      for (int k = 0; k < kWidth * kHeight; ++k) {
        if (k % kWidth >= kWidth - kMarkW && k / kWidth >= kHeight - kMarkH) {
          markSum += pic.y[k];
          continue;
        }
        const double d = static_cast<double>(pic.y[k]) - expected[k];
        sum += d * d;
        ++count;
      }
      // Black is luma 16; the pattern there is 64 or brighter.
      const double markLuma = markSum / (kMarkW * kMarkH);
      if (c.watermark)
        EXPECT_LT(markLuma, 32) << "picture " << n;
      else
        EXPECT_GT(markLuma, 48) << "picture " << n;
      const double mse = sum / count;
      worstPsnr = std::min(worstPsnr, mse > 0 ? 10 * std::log10(255.0 * 255.0 / mse) : 100.0);
    }
    std::string got;
    for (int n : numbers) got += std::to_string(n) + " ";
    ASSERT_GE(numbers.size(), static_cast<size_t>(kFrames * 3 / 4)) << "decoded pictures: " << got << " sent " << seen;
    for (size_t i = 1; i < numbers.size(); ++i) {
      EXPECT_GT(numbers[i], numbers[i - 1]) << i;
      EXPECT_LE(numbers[i] - numbers[i - 1], 3) << "a gap over 2 frames at " << i;
    }
    EXPECT_GT(worstPsnr, 30.0);
    if (c.metadata) {
      // Each relayed picture brings back the text given with it, under the member's uid.
      const auto received = metadata.received();
      std::set<std::string> texts;
      for (const auto& r : received) {
        EXPECT_EQ(r.first, kMember) << r.second;
        EXPECT_EQ(r.second.rfind('m', 0), 0u) << r.second;
        texts.insert(r.second);
      }
      EXPECT_EQ(texts.size(), received.size()) << "a text came back twice";
      // Stamped in milliseconds both ways: the received stamps (the sender's
      // RTP clock, whose origin is its own) step as the given ones.
      std::map<int, std::pair<long long, long long>> byNumber;
      for (const auto& s : metadata.stamps()) byNumber[std::stoi(s.first.substr(1))] = s.second;
      ASSERT_GE(byNumber.size(), 2u);
      const auto first = byNumber.begin()->second;
      for (const auto& n : byNumber) {
        ASSERT_GE(n.second.first, 0) << "m" << n.first << " was never given";
        EXPECT_NEAR(n.second.second - first.second, n.second.first - first.first, 1) << "m" << n.first;
      }
      EXPECT_GE(std::prev(byNumber.end())->second.second - first.second, 1000) << "45 pictures at 15 fps";
      EXPECT_GE(metadata.given(), kFrames * 3 / 4);
      EXPECT_GE(received.size(), static_cast<size_t>(kFrames * 3 / 4)) << "of " << metadata.given() << " given";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Codecs, PushedVideo,
                         ::testing::Values(PushedVideoCase{"h264", 2, true, 0, false, VIDEO_MIRROR_DEFAULT, false, "h264"},
                                           PushedVideoCase{"vp8", 1, false, 0, false, VIDEO_MIRROR_DISABLED, false, "vp8"},
                                           PushedVideoCase{"h264", 2, false, 1, false, VIDEO_MIRROR_FORCE, false,
                                                           "h264_aes_128_xts"},
                                           PushedVideoCase{"vp8", 1, false, 4, false, VIDEO_MIRROR_DEFAULT, false,
                                                           "vp8_sm4_128_ecb"},
                                           PushedVideoCase{"h264", 2, true, 0, true, VIDEO_MIRROR_DEFAULT, false,
                                                           "h264_watermark"},
                                           PushedVideoCase{"h264", 2, true, 0, false, VIDEO_MIRROR_DEFAULT, true,
                                                           "h264_metadata"}),
                         [](const ::testing::TestParamInfo<PushedVideoCase>& info) {
                           return std::string(info.param.name);
                         });

// The view table outlives an engine. A local view left bound by a released
// engine was drawn by the next one as soon as its capture started, before it
// was given a view; given the same view, it kept that early renderer, made
// before its own render settings.
TEST_F(AssembledEngine, TheNextEngineDrawsNoLocalViewOfAReleasedOne) {
  int releasedView = 0;
  ASSERT_EQ(engine_->setupLocalVideo(VideoCanvas{&releasedView, 1, 0, nullptr}), 0);
  base_.stop();

  me_test::RecordingRenderFactory views;
  {
    WorkerEngine next;
    ASSERT_TRUE(startWithTheStandIns(next));
    IRtcEngineEx* engine = next.engine;
    media::IMediaEngine* mediaEngine = pushingLiveBroadcaster(engine);
    ASSERT_NE(mediaEngine, nullptr);
    // Registered before the capture starts, as a busy machine may order it.
    ASSERT_EQ(mediaEngine->registerVideoRenderFactory(&views), 0);
    ScriptedVurClient member(vur_.address(), ZeziStandIn::cidFor("room"), 101);
    ASSERT_TRUE(member.login({}));
    ASSERT_EQ(engine->joinChannel(nullptr, "room", nullptr, kUid), 0);
    ASSERT_GE(next.handler.waitFor("join room " + std::to_string(kUid), 3000), 0) << next.handler.dump();
    ASSERT_GE(next.handler.waitFor("user 101", 3000), 0) << next.handler.dump();

    constexpr int kWidth = 320, kHeight = 240, kFps = 15;
    std::vector<uint8_t> picture(kWidth * kHeight * 3 / 2, 128);
    const auto start = Clock::now();
    for (int i = 0; i < 8; ++i) {
      media::ExternalVideoFrame frame = pushedPicture(picture, kWidth, kHeight, i, kFps);
      EXPECT_EQ(mediaEngine->pushVideoFrame(&frame), 0);
      std::this_thread::sleep_until(start + std::chrono::milliseconds(1000 * (i + 1) / kFps));
    }
    // Pictures going out show that the capture ran.
    int sent = 0;
    EXPECT_TRUE(test_support::wait_scaled(
        [&] {
          for (const std::string& bytes : member.takeAll()) {
            uint16_t service = 0, uri = 0;
            if (commons::peek_header(bytes.data(), bytes.size(), &service, &uri) &&
                uri == protocol::PVideoData4::kUri)
              ++sent;
          }
          return sent > 0;
        },
        3000, "video packets at the stand-in", 10));
    for (me_test::RecordingExternalRenderer* r : views.Live())
      EXPECT_NE(r->context().view, &releasedView) << r->Calls().size() << " pictures drawn";
    EXPECT_EQ(views.Created(), 0) << "no view was set up";
    EXPECT_EQ(mediaEngine->setExternalVideoSource(false, false), 0);
    EXPECT_EQ(engine->leaveChannel(), 0);
    EXPECT_GE(next.handler.waitFor("leave", 3000), 0) << next.handler.dump();
    mediaEngine->registerVideoRenderFactory(nullptr);
  }
}

// The links read the channel profile from its slot per media packet: one
// adapter made before the changes sees each value the application sets, as
// the key reads by name.
TEST(AssembledEngineVurCall, TheLinksSeeEachChannelProfileTheApplicationSets) {
  WorkerEngine e;
  ASSERT_TRUE(e.start());
  RtcContext* context = e.context;
  ASSERT_TRUE(e.waitForCallContext());
  e.onWorker([&] {
    VurCallAdapter adapter(*context->getCallContext(), *context);
    for (int profile : {0, 1, 0}) {
      const std::string json = "{\"rtc.channel_profile\":" + std::to_string(profile) + "}";
      EXPECT_EQ(context->onSetParameters(json, false, false, ""), 0);
      EXPECT_EQ(adapter.channelProfile(), profile);
      EXPECT_EQ(adapter.channelProfile(), adapter.intParameter("rtc.channel_profile"));
    }
  });
}

// The media engine's parameter collection is made once, with the call
// context, and every media engine the context makes reads that one.
TEST(AssembledEngineMediaParameters, OneCollectionServesEveryMediaEngineOfTheCall) {
  int made = 0;
  CallServiceCreators creators = assembledCallServiceCreators();
  auto make = creators.mediaEngineParameters;
  ASSERT_TRUE(make);
  creators.mediaEngineParameters = [&made, make](CallContext& call) {
    ++made;
    return make(call);
  };
  installCallServiceCreators(creators);

  WorkerEngine e;
  ASSERT_TRUE(e.start());
  RtcContext* context = e.context;
  ASSERT_TRUE(e.waitForCallContext());
  config::IParameterCollection* atStart = nullptr;
  bool engineAtStart = true;
  std::vector<config::IParameterCollection*> read;
  e.onWorker([&] {
    CallContext& call = *context->getCallContext();
    atStart = call.mediaEngineParameters();
    engineAtStart = call.getMediaEngine() != nullptr;
    // Two media engines one after the other: the reference rule destroys the
    // first before the second is made.
    commons::cjson::JsonWrapper answer;
    for (int round = 0; round < 2; ++round) {
      context->parameters().onGetParameters(R"(["rtc.addref_media_engine"])", answer);
      MediaEngine* media = call.getMediaEngine();
      read.push_back(media ? media->mediaParameters() : nullptr);
      context->parameters().onGetParameters(R"(["rtc.delref_media_engine"])", answer);
    }
    read.push_back(call.mediaEngineParameters());
  });
  e.stop();
  installEngineAssembly();

  EXPECT_EQ(made, 1);
  ASSERT_NE(atStart, nullptr) << "the collection exists before any media engine";
  EXPECT_FALSE(engineAtStart);
  ASSERT_EQ(read.size(), 3u);
  for (config::IParameterCollection* p : read) EXPECT_EQ(p, atStart);
}

// The video checks of the call read the media engine's collection: the
// application's "che.video" keys change what a requested profile becomes.
// The call's media engine passes render starts to the real adapter, which
// answers -7 while it has no video engine.
TEST(AssembledEngineMediaParameters, TheVideoChecksReadTheCollectionAndRenderStartsReachTheAdapter) {
  const struct {
    const char* keys;
    int width, height;  // asked
    int wantWidth, wantHeight;
  } rows[] = {
      {"{}", 10, 10, 64, 64},
      {R"({"che.video.raw_audio_mode":true})", 10, 10, 16, 16},
      {R"({"che.video.freestyle_customer":true})", 5000, 10, 5000, 12},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.keys);
    WorkerEngine e;
    ASSERT_TRUE(e.start());
    RtcEngine* engine = e.engine;
    RtcContext* context = e.context;
    ASSERT_EQ(engine->setParameters(row.keys), 0);
    const VideoEncoderConfiguration config{row.width, row.height, 15, -1, 0, -1, 0, 0};
    ASSERT_EQ(engine->setVideoEncoderConfiguration(config), 0);
    VideoNetOptions options;
    bool haveCall = false, haveOptions = false;
    int remoteRender = 0, localRender = 0;
    e.onWorker([&] {
      CallContext* call = context->getCallContext();
      if (!call) return;
      haveCall = true;
      haveOptions = call->getVideoProfileOptions(options);
      commons::cjson::JsonWrapper answer;
      context->parameters().onGetParameters(R"(["rtc.addref_media_engine"])", answer);
      if (MediaEngine* media = call->getMediaEngine()) {
        remoteRender = media->startVideoRenderer(7);
        localRender = media->startVideoRenderer(0);
      }
      context->parameters().onGetParameters(R"(["rtc.delref_media_engine"])", answer);
    });
    e.stop();
    ASSERT_TRUE(haveCall && haveOptions);
    EXPECT_EQ(options.width, row.wantWidth);
    EXPECT_EQ(options.height, row.wantHeight);
    EXPECT_EQ(remoteRender, -7);
    EXPECT_EQ(localRender, -7);
  }
}

}  // namespace
}  // namespace rtc
}  // namespace tavro
