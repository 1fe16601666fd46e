// The assembled engine's call layer at its seams, against the
// loopback stand-ins: token renewal after a refusal, the UDP port range on
// every socket, the in-call access-point answers of a peer-to-peer call,
// the application's packet observer, the data streams' sync, late
// channel-allocation answers and a join no server answers.
#include <arpa/inet.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "IRtcEngineEx.h"
#include "rtc_sdk/src/base/json_wrapper.h"
#include "rtc_sdk/src/call/call_context.h"
#include "rtc_sdk/src/call/call_manager.h"
#include "rtc_sdk/src/call/call_signal_collection.h"
#include "rtc_sdk/src/main/rtc_context.h"
#include "rtc_sdk/src/main/rtc_engine.h"
#include "rtc_sdk/src/main/tests/support/member_audio.h"
#include "rtc_sdk/src/main/tests/support/recording_engine_handler.h"
#include "rtc_sdk/src/ap/ap_protocol.h"
#include "rtc_sdk_private/src/call_engine/packet_screener.h"
#include "rtc_sdk_private/src/call_engine/protocol/media_packets.h"
#include "rtc_sdk_private/src/call_engine/protocol/stream_packets.h"
#include "tests/support/network/ap_standin.h"
#include "tests/support/network/scripted_vur_client.h"
#include "tests/support/network/stun_standin.h"
#include "tests/support/network/vur_standin.h"
#include "tests/support/network/zezi_standin.h"

namespace tavro {
namespace rtc {
namespace {

using test_support::ApStandIn;
using test_support::ScriptedVurClient;
using test_support::StunStandIn;
using test_support::VurStandIn;
using test_support::ZeziStandIn;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kSeamsUid = 4242;
const char kAppId[] = "0123456789abcdef0123456789abcdef";

// An engine started on a temporary folder whose configuration file holds
// `settings` (members of one JSON object, without the braces).
class SeamEngine : public ::testing::Test {
 protected:
  void start(const std::string& settings) {
    char pattern[] = "/tmp/engine_call_seams_test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    std::ofstream(dir_ + "/tavrosdk.json") << "{\"rtc.ping_gateway\":false" << (settings.empty() ? "" : ",")
                                           << settings << "}";
    engine_ = dynamic_cast<IRtcEngineEx*>(createTavroRtcEngine());
    ASSERT_NE(engine_, nullptr);
    RtcEngineContextEx r{};
    r.eventHandler = &handler_;
    r.isExHandler = true;
    r.appId = kAppId;
    r.configDir = dir_.c_str();
    r.dataDir = dir_.c_str();
    ASSERT_EQ(engine_->initializeEx(r), 0);
  }
  void TearDown() override {
    if (engine_) engine_->release(true);
    if (!dir_.empty()) {
      const std::string cmd = "rm -rf '" + dir_ + "'";
      if (system(cmd.c_str()) != 0) {
      }
    }
  }
  static std::string zeziSettings(const ZeziStandIn& zezi, const std::string& list = "\"127.0.0.1\"") {
    return "\"rtc.zezi_list\":[" + list + "],\"rtc.zezi_port\":" + std::to_string(zezi.port());
  }

  std::string dir_;
  test_support::RecordingEngineHandler handler_;
  IRtcEngineEx* engine_ = nullptr;
};

// A refused token fails the join; the application's new token is reported
// as a reconnection with reason 12 before the join goes through with it.
TEST_F(SeamEngine, ARenewedTokenAfterARefusalReconnectsWithReason12AndJoins) {
  ZeziStandIn zezi;
  VurStandIn vur;
  ASSERT_TRUE(zezi.ok() && vur.ok());
  zezi.setVurPort(vur.port());
  ZeziStandIn::Behavior refused;
  refused.code = 12;  // the token is invalid
  zezi.setBehavior(42, refused);
  start(zeziSettings(zezi));
  ASSERT_EQ(engine_->joinChannel("old-token", "room", nullptr, kSeamsUid), 0);
  ASSERT_GE(handler_.waitFor("state 5 8", 3000), 0) << handler_.dump();

  zezi.setBehavior(42, ZeziStandIn::Behavior());
  ASSERT_EQ(engine_->renewToken("new-token"), 0);
  ASSERT_GE(handler_.waitFor("state 4 12", 2000), 0) << handler_.dump();
  // The refusing server is asked again once its back-off ends.
  ASSERT_GE(handler_.waitFor("join room " + std::to_string(kSeamsUid), 8000), 0) << handler_.dump();
  EXPECT_EQ(handler_.matching("state "),
            (std::vector<std::string>{"state 2 0", "state 5 8", "state 4 12", "state 3 1"}));
  const std::vector<ZeziStandIn::Request> requests = zezi.requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.back().create.key, "new-token");
}

// The UDP sockets of this process in the namespace: local address and port,
// from /proc (hex "ADDR:PORT" in the second column).
struct SocketEntry {
  std::string address;
  uint16_t port;
};
std::vector<SocketEntry> udpSockets() {
  std::vector<SocketEntry> out;
  for (const char* file : {"/proc/net/udp", "/proc/net/udp6"}) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);  // header
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local;
      fields >> slot >> local;
      const size_t colon = local.find(':');
      if (colon == std::string::npos) continue;
      out.push_back({local.substr(0, colon), static_cast<uint16_t>(std::stoul(local.substr(colon + 1), nullptr, 16))});
    }
  }
  return out;
}

// Behind a firewall that opens only the configured range, every socket of
// the engine binds inside it and no TCP link is opened: the configuration,
// the account registration, the channel allocation and the media server
// are all asked from the range.
TEST_F(SeamEngine, EverySocketOfAnAccountJoinBindsInTheConfiguredPortRange) {
  constexpr uint16_t kLow = 42000, kHigh = 42100;
  ApStandIn ap;
  ZeziStandIn zezi;
  VurStandIn vur;
  ASSERT_TRUE(ap.ok() && zezi.ok() && vur.ok());
  zezi.setVurPort(vur.port());
  // From the configuration file: set before the engine asks anybody.
  start(zeziSettings(zezi) + ",\"rtc.ap_list\":[\"127.0.0.1\"],\"rtc.ap_port\":" + std::to_string(ap.port()) +
        ",\"rtc.udp_port_range\":[" + std::to_string(kLow) + "," + std::to_string(kHigh) + "]");
  ASSERT_EQ(engine_->joinChannelWithUserAccount(nullptr, "room", "alice"), 0);
  const uint32_t uid = ApStandIn::uidFor(kAppId, "alice");
  ASSERT_GE(handler_.waitFor("join room " + std::to_string(uid), 5000), 0) << handler_.dump();

  auto inRange = [&](uint16_t port) { return port >= kLow && port <= kHigh; };
  std::set<uint16_t> asked;
  for (const ApStandIn::Request& r : ap.requests()) {
    EXPECT_FALSE(r.tcp) << "access-point uri " << r.uri;
    EXPECT_TRUE(inRange(r.sourcePort)) << "access-point uri " << r.uri << " from " << r.sourcePort;
    asked.insert(r.uri);
  }
  EXPECT_EQ(asked.count(protocol::kApCdsTdsReqUri), 1u);
  EXPECT_EQ(asked.count(protocol::kApRegisterUserAccountReqUri), 1u);
  ASSERT_FALSE(zezi.requests().empty());
  for (const ZeziStandIn::Request& r : zezi.requests()) {
    EXPECT_FALSE(r.tcp);
    EXPECT_TRUE(inRange(r.sourcePort)) << "channel allocation from " << r.sourcePort;
  }
  size_t logins = 0;
  for (const VurStandIn::Datagram& d : vur.record()) {
    if (d.direction != VurStandIn::kToServer || d.uri != protocol::PLoginVur_v7::kUri) continue;
    ++logins;
    EXPECT_TRUE(inRange(ntohs(d.peer.sin.sin_port))) << "media-server login from " << ntohs(d.peer.sin.sin_port);
  }
  EXPECT_GE(logins, 1u);
  // The stand-ins bind 127.0.0.1; the engine binds the wildcard address.
  size_t engineSockets = 0;
  for (const SocketEntry& s : udpSockets()) {
    if (s.address != "00000000" && s.address != "00000000000000000000000000000000") continue;
    ++engineSockets;
    EXPECT_TRUE(inRange(s.port)) << "a socket of the engine on port " << s.port;
  }
  EXPECT_GE(engineSockets, 4u);  // configuration, account, allocation, media server
}

// A communication-profile call in channel mode 3 asks the call's
// access-point client for STUN servers and logs in to the one answered.
TEST_F(SeamEngine, APeerToPeerCallGetsItsStunServerFromTheAccessPoint) {
  ApStandIn ap;
  ZeziStandIn zezi;
  VurStandIn vur;
  StunStandIn stun;
  ASSERT_TRUE(ap.ok() && zezi.ok() && vur.ok() && stun.ok());
  zezi.setVurPort(vur.port());
  ap.setStunAddress("127.0.0.1", stun.port());
  start(zeziSettings(zezi) + ",\"rtc.ap_list\":[\"127.0.0.1\"],\"rtc.ap_port\":" + std::to_string(ap.port()) +
        ",\"rtc.channel_mode\":3");
  ASSERT_EQ(engine_->setChannelProfile(CHANNEL_PROFILE_COMMUNICATION), 0);
  ASSERT_EQ(engine_->joinChannel(nullptr, "room", nullptr, kSeamsUid), 0);
  ASSERT_GE(handler_.waitFor("join room " + std::to_string(kSeamsUid), 3000), 0) << handler_.dump();
  EXPECT_TRUE(StunStandIn::waitUntil([&] { return stun.count(1) >= 1; }, 3000))
      << "in-call requests: " << ap.count(protocol::kApAddrsReq8Uri);
  bool askedForStun = false;
  for (const ApStandIn::Request& r : ap.requests())
    if (r.uri == protocol::kApAddrsReq8Uri && (r.flag & 2)) askedForStun = true;
  EXPECT_TRUE(askedForStun);
  for (const StunStandIn::Arrival& a : stun.arrivals())
    if (a.uri == 1) {
      EXPECT_EQ(a.uid, kSeamsUid);
    }
}

// With retransmission on (the default), the call's sent audio packets stay
// in its audio cache until the direct path stops; then the cache is empty.
TEST_F(SeamEngine, ACallKeepsItsSentAudioPacketsUntilTheDirectPathStops) {
  ApStandIn ap;
  ZeziStandIn zezi;
  VurStandIn vur;
  StunStandIn stun;
  ASSERT_TRUE(ap.ok() && zezi.ok() && vur.ok() && stun.ok());
  zezi.setVurPort(vur.port());
  ap.setStunAddress("127.0.0.1", stun.port());
  start(zeziSettings(zezi) + ",\"rtc.ap_list\":[\"127.0.0.1\"],\"rtc.ap_port\":" + std::to_string(ap.port()) +
        ",\"rtc.channel_mode\":3");
  ASSERT_EQ(engine_->setChannelProfile(CHANNEL_PROFILE_COMMUNICATION), 0);
  ASSERT_EQ(engine_->joinChannel(nullptr, "room", nullptr, kSeamsUid), 0);
  ASSERT_GE(handler_.waitFor("join room " + std::to_string(kSeamsUid), 3000), 0) << handler_.dump();
  RtcContext* context = dynamic_cast<RtcEngine*>(engine_)->getRtcContext();
  struct Seen {
    bool cache = false, direct = false;
    size_t kept = 0, afterStop = 0;
    std::string payload;
  } seen;
  // The call manager's own thread, where sending and the stop both run.
  context->worker()->await_async_call(
      [&] {
        CallContext* call = context->getCallContext();
        CallManager* cm = call ? dynamic_cast<CallManager*>(call->getCallManager()) : nullptr;
        const AudioPacketCache* cache = cm ? dynamic_cast<const AudioPacketCache*>(cm->audioPacketCache()) : nullptr;
        if (!cache) return commons::cjson::JsonWrapper();
        seen.cache = true;
        seen.direct = cm->p2pController() != nullptr;
        for (uint32_t seq = 40; seq < 45; ++seq) {
          audio_packet_t p;
          p.seq = seq;
          p.frameFlag = 1;
          p.payload = "voice " + std::to_string(seq);
          cm->onSendAudioPacket(p);
        }
        seen.kept = cache->cache().size();
        if (const audio_packet_t* p = cache->cache().find(42)) seen.payload = p->payload;
        // As the direct path's controller announces its stop.
        call->signals().p2pStopped.emit("stopped by the test");
        seen.afterStop = cache->cache().size();
        return commons::cjson::JsonWrapper();
      },
      nullptr, 5000);
  ASSERT_TRUE(seen.cache) << "no audio packet cache in the call";
  EXPECT_TRUE(seen.direct);
  EXPECT_EQ(seen.kept, 5u);
  EXPECT_EQ(seen.payload, "voice 42");
  EXPECT_EQ(seen.afterStop, 0u);
  EXPECT_EQ(engine_->leaveChannel(), 0);
}

// Counts the packets it is shown and lets them all pass.
class CountingPacketObserver : public IPacketObserver {
 public:
  bool onSendAudioPacket(Packet&) override { return true; }
  bool onSendVideoPacket(Packet&) override { return true; }
  bool onReceiveAudioPacket(Packet& p) override {
    if (p.size > 0) ++audio;
    return true;
  }
  bool onReceiveVideoPacket(Packet& p) override {
    if (p.size > 0) ++video;
    return true;
  }
  std::atomic<int> audio{0}, video{0};
};

// The observer the application registers is shown each packet a member
// sends through the loopback channel.
TEST_F(SeamEngine, ARegisteredPacketObserverIsShownEachReceivedPacket) {
  constexpr uint32_t kMember = 101;
  constexpr int kPackets = 10;
  ZeziStandIn zezi;
  VurStandIn vur;
  ASSERT_TRUE(zezi.ok() && vur.ok());
  zezi.setVurPort(vur.port());
  start(zeziSettings(zezi));
  CountingPacketObserver observer;
  ASSERT_EQ(engine_->registerPacketObserver(&observer), 0);
  ASSERT_EQ(engine_->setChannelProfile(CHANNEL_PROFILE_LIVE_BROADCASTING), 0);
  ASSERT_EQ(engine_->setClientRole(CLIENT_ROLE_AUDIENCE), 0);
  ASSERT_EQ(engine_->enableVideo(), 0);
  const uint32_t cid = ZeziStandIn::cidFor("room");
  ScriptedVurClient member(vur.address(), cid, kMember);
  ASSERT_TRUE(member.login({}));
  me_test::TonePayloads tone(440, 0.25);
  ASSERT_TRUE(tone.ok());
  ASSERT_EQ(engine_->joinChannel(nullptr, "room", nullptr, kSeamsUid), 0);
  ASSERT_GE(handler_.waitFor("join room " + std::to_string(kSeamsUid), 3000), 0) << handler_.dump();
  ASSERT_GE(handler_.waitFor("user " + std::to_string(kMember), 3000), 0) << handler_.dump();

  const auto begin = Clock::now();
  for (int i = 0; i < kPackets; ++i) {
    EXPECT_TRUE(member.send(test_support::memberAudio(cid, kMember, static_cast<uint16_t>(i), 0, tone)));
    protocol::PVideoData4 v;
    v.cid = cid;
    v.uid = kMember;
    v.seq = static_cast<uint16_t>(i + 1);
    v.sentTs = static_cast<uint16_t>(20 * i);
    v.frameId = static_cast<uint32_t>(i + 1);
    v.packetCount = 1;
    v.streamInfo = 1 << 4;
    v.videoInfo1 = 1;
    v.videoInfo3 = 10;
    v.payload.assign(200, static_cast<char>(i));
    EXPECT_TRUE(member.send(v));
    std::this_thread::sleep_until(begin + std::chrono::milliseconds(me_test::TonePayloads::kPacketMs * (i + 1)));
  }
  EXPECT_TRUE(VurStandIn::waitUntil([&] { return observer.audio >= kPackets && observer.video >= kPackets; }, 2000))
      << observer.audio << " audio, " << observer.video << " video";
  EXPECT_EQ(observer.audio, kPackets);
  EXPECT_EQ(observer.video, kPackets);
}

// A reliable data stream is kept in step: once a second the call sends the
// stream's sync packet with its own count and the last message's number.
TEST_F(SeamEngine, AReliableDataStreamIsSyncedEverySecond) {
  ZeziStandIn zezi;
  VurStandIn vur;
  ASSERT_TRUE(zezi.ok() && vur.ok());
  zezi.setVurPort(vur.port());
  start(zeziSettings(zezi));
  ASSERT_EQ(engine_->setChannelProfile(CHANNEL_PROFILE_LIVE_BROADCASTING), 0);
  ASSERT_EQ(engine_->setClientRole(CLIENT_ROLE_BROADCASTER), 0);
  ASSERT_EQ(engine_->joinChannel(nullptr, "room", nullptr, kSeamsUid), 0);
  ASSERT_GE(handler_.waitFor("join room " + std::to_string(kSeamsUid), 3000), 0) << handler_.dump();
  int stream = 0;
  ASSERT_EQ(engine_->createDataStream(&stream, true, true), 0);
  ASSERT_EQ(engine_->sendStreamMessage(stream, "hello", 5), 0);
  auto syncs = [&] {
    std::vector<protocol::PStreamMessageSync> out;
    for (const VurStandIn::Datagram& d : vur.record()) {
      protocol::PStreamMessageSync p;
      if (d.direction == VurStandIn::kToServer && d.uri == protocol::PStreamMessageSync::kUri &&
          commons::unpack_whole(d.bytes.data(), d.bytes.size(), p))
        out.push_back(p);
    }
    return out;
  };
  ASSERT_TRUE(VurStandIn::waitUntil([&] { return syncs().size() >= 2; }, 3500)) << syncs().size();
  const std::vector<protocol::PStreamMessageSync> got = syncs();
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(got[i].streamId, static_cast<uint16_t>(stream));
    EXPECT_EQ(got[i].uid, kSeamsUid);
    EXPECT_EQ(got[i].seq, i + 1);
    EXPECT_EQ(got[i].latestSeq, 1u);
  }
}

// Six servers, three of them dead, every answer 3.2 s late: the answers
// come after their servers' 2 s wait, and they still lead to the join.
TEST_F(SeamEngine, LateChannelAllocationAnswersStillLeadToTheJoin) {
  ZeziStandIn zezi({"127.0.0.2", "127.0.0.3"});
  VurStandIn vur;
  ASSERT_TRUE(zezi.ok() && vur.ok());
  zezi.setVurPort(vur.port());
  ZeziStandIn::Behavior late;
  late.delayMs = 3200;
  zezi.setBehavior(42, late);
  start(zeziSettings(zezi, "\"127.0.0.1\",\"127.0.0.2\",\"127.0.0.3\",\"127.0.0.4\",\"127.0.0.5\",\"127.0.0.6\""));
  ASSERT_EQ(engine_->joinChannel(nullptr, "room", nullptr, kSeamsUid), 0);
  EXPECT_GE(handler_.waitFor("join room " + std::to_string(kSeamsUid), 12000), 0) << handler_.dump();
}

// Process CPU time (user and system) in ms.
int64_t cpuMs() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000LL + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1000;
}

// With no channel allocator configured nothing can answer: the connection
// time-out ends the join as failed, and the engine idles while it waits.
TEST_F(SeamEngine, AJoinNoServerAnswersFailsAtTheConnectionTimeoutWhileTheEngineIdles) {
  constexpr int kPeriodMs = 4000;
  start("\"rtc.connection_timeout_period\":" + std::to_string(kPeriodMs));
  const auto begin = Clock::now();
  ASSERT_EQ(engine_->joinChannel(nullptr, "room", nullptr, kSeamsUid), 0);
  ASSERT_GE(handler_.waitFor("state 2 0", 2000), 0) << handler_.dump();
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));  // past the start-up
  const int64_t cpuBefore = cpuMs();
  const auto waitBegin = Clock::now();
  ASSERT_GE(handler_.waitFor("state 5 4", kPeriodMs + 3000), 0) << handler_.dump();
  const int64_t waited =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - waitBegin).count();
  const int64_t cpu = cpuMs() - cpuBefore;
  const int64_t failedAfter = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - begin).count();
  EXPECT_GE(failedAfter, kPeriodMs);
  EXPECT_EQ(handler_.matching("state "), (std::vector<std::string>{"state 2 0", "state 5 4"}));
  // Waiting costs little: well under a tenth of one core.
  EXPECT_LT(cpu * 10, waited) << cpu << " ms of CPU in " << waited << " ms";
}

}  // namespace
}  // namespace rtc
}  // namespace tavro
