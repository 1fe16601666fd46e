// The VUR stand-in against scripted clients over real loopback sockets.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "rtc_sdk_private/src/call_engine/protocol/media_packets.h"
#include "rtc_sdk_private/src/call_engine/protocol/session_packets.h"
#include "rtc_sdk_private/src/call_engine/protocol/stream_packets.h"
#include "tests/support/network/loopback_socket.h"
#include "tests/support/network/scripted_vur_client.h"
#include "tests/support/network/vur_standin.h"

namespace tavro {
namespace test_support {
namespace {

using namespace rtc::protocol;  // NOLINT: the packet classes

constexpr uint32_t kCid = 7;
constexpr uint32_t kA = 100;
constexpr uint32_t kB = 200;
constexpr int kWait = 1000;   // an answer that must come
constexpr int kQuiet = 150;   // a window in which nothing must come

using commons::ip::port_of;

class VurStandInTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.ok());
    ASSERT_TRUE(a_.ok());
    ASSERT_TRUE(b_.ok());
  }

  void login_both() {
    ASSERT_TRUE(a_.login({{18, "5"}}));
    ASSERT_TRUE(b_.login({{18, "6"}}));
  }

  PAudioData_v3 audio3(uint32_t uid, uint16_t seq) {
    PAudioData_v3 p;
    p.cid = kCid;
    p.uid = uid;
    p.seq = seq;
    AudioFrame f;
    f.seq = static_cast<uint16_t>(seq * 2);
    f.payload = "aa";
    p.frames = {f};
    return p;
  }

  PVideoData4 video(uint32_t uid, uint16_t seq, uint8_t streamType) {
    PVideoData4 p;
    p.cid = kCid;
    p.uid = uid;
    p.seq = seq;
    p.frameId = seq;
    p.streamInfo = streamType;
    p.flags = kVideoFlagFecExtension;
    p.fecList = {seq};
    p.payload = "frame" + std::to_string(seq);
    return p;
  }

  VurStandIn server_;
  ScriptedVurClient a_{server_.address(), kCid, kA};
  ScriptedVurClient b_{server_.address(), kCid, kB};
};

TEST_F(VurStandInTest, TwoClientsLogInPingAndListEachOther) {
  PLoginVurRes_v3 res;
  ASSERT_TRUE(a_.login({{18, "5"}}, &res));
  EXPECT_EQ(res.res, 0u);
  EXPECT_EQ(res.detail.at(1), "127.0.0.1");
  ASSERT_TRUE(b_.login({{18, "6"}}, &res));
  EXPECT_EQ(res.detail.at(1), "127.0.0.1");
  ASSERT_TRUE(b_.login({{18, "6"}}, &res)) << "a repeated login is answered the same way";
  EXPECT_EQ(server_.members(kCid), (std::vector<uint32_t>{kA, kB}));

  PPing1_v7 ping;
  ping.cid = kCid;
  ping.uid = kA;
  ping.seq = 41;
  ping.ts = 0x123456789ull;
  ASSERT_TRUE(a_.send(ping));
  PPong1_v7 pong;
  ASSERT_TRUE(a_.waitFor(&pong, kWait));
  EXPECT_EQ(pong.seq, 41);
  EXPECT_EQ(pong.ts, 0x123456789ull);
  EXPECT_EQ(pong.sync, 5u);
  EXPECT_EQ(pong.audioCounters.size(), 2u);
  EXPECT_EQ(pong.audioCounters.count(0) + pong.audioCounters.count(1), 2u);
  EXPECT_EQ(pong.videoCounters.count(3) + pong.videoCounters.count(5) + pong.videoCounters.count(7), 3u);
  EXPECT_NE(pong.serverTs, 0u);
  EXPECT_EQ(pong.peerDelays.count(kB), 1u);

  // A later data set's version is what the pong carries.
  PSynchronizeStatus sync;
  sync.cid = kCid;
  sync.uid = kA;
  sync.sync = 9;
  sync.dataset = "{\"streamType\":7}";
  ASSERT_TRUE(a_.send(sync));
  ASSERT_TRUE(a_.send(ping));
  ASSERT_TRUE(a_.waitFor(&pong, kWait));
  EXPECT_EQ(pong.sync, 9u);

  PUsersStreamInfoReq req;
  req.cid = kCid;
  req.uid = kB;
  ASSERT_TRUE(b_.send(req));
  PUsersStreamInfoRes info;
  ASSERT_TRUE(b_.waitFor(&info, kWait));
  std::vector<uint32_t> uids;
  for (const PUserStreamInfo& s : info.streams) uids.push_back(s.uid);
  EXPECT_EQ(uids, (std::vector<uint32_t>{kA, kB}));
}

// A users list longer than a datagram can carry goes out in parts of even
// size, each under the recorder's MTU, every entry once and in order.
TEST(UsersListParts, ALongListIsSplitEvenlyUnderTheMtu) {
  struct Row {
    size_t users;
    size_t parts;
  } rows[] = {{0, 1}, {1, 1}, {87, 1}, {88, 2}, {120, 2}, {200, 3}, {1000, 12}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.users);
    std::vector<PUserStreamInfo> entries;
    for (uint32_t i = 0; i < r.users; ++i) entries.push_back({1000 + i, 7, 50u + i});
    const auto parts = users_list_parts(entries);
    ASSERT_EQ(parts.size(), r.parts);
    std::vector<uint32_t> uids;
    for (const auto& part : parts) {
      PUsersStreamInfoRes res;
      res.streams = part;
      EXPECT_LE(commons::packed_bytes(res).size(), kUsersListPartBytes);
      if (r.parts > 1) {
        EXPECT_GE(part.size(), r.users / r.parts);
      }
      for (const PUserStreamInfo& e : part) uids.push_back(e.uid);
    }
    ASSERT_EQ(uids.size(), r.users);
    for (size_t i = 0; i < uids.size(); ++i) EXPECT_EQ(uids[i], 1000 + i);
  }
}

TEST_F(VurStandInTest, MediaReachesSubscribersByteForByteAndFollowsTheirDataSet) {
  login_both();
  const std::string audio = commons::packed_bytes(audio3(kA, 1));
  const std::string vid = commons::packed_bytes(video(kA, 1, 0));
  ASSERT_TRUE(a_.sendBytes(audio));
  ASSERT_TRUE(a_.sendBytes(vid));
  std::string got;
  ASSERT_TRUE(b_.waitFor(PAudioData_v3::kUri, &got, kWait));
  EXPECT_EQ(got, audio);
  ASSERT_TRUE(b_.waitFor(PVideoData4::kUri, &got, kWait));
  EXPECT_EQ(got, vid);
  EXPECT_EQ(a_.countAfter(PAudioData_v3::kUri, kQuiet) + a_.countAfter(PVideoData4::kUri, 0), 0u);

  PSynchronizeStatus sync;
  sync.cid = kCid;
  sync.uid = kB;
  sync.sync = 2;
  sync.dataset = "{\"streamType\":1}";
  ASSERT_TRUE(b_.send(sync));
  ASSERT_TRUE(VurStandIn::waitUntil([this] { return server_.subscription(kB, kA) == 1; }, kWait));
  ASSERT_TRUE(a_.send(audio3(kA, 2)));
  ASSERT_TRUE(a_.send(video(kA, 2, 0)));
  ASSERT_TRUE(b_.waitFor(PAudioData_v3::kUri, &got, kWait));
  EXPECT_EQ(b_.countAfter(PVideoData4::kUri, kQuiet), 0u);
}

TEST_F(VurStandInTest, VideoStreamTypesFollowTheSubscriptionBits) {
  login_both();
  // B takes the low stream only; a peers entry overrides the default.
  PSynchronizeStatus sync;
  sync.cid = kCid;
  sync.uid = kB;
  sync.dataset = "{\"streamType\":5,\"peers\":[[100,3]]}";
  ASSERT_TRUE(b_.send(sync));
  ASSERT_TRUE(VurStandIn::waitUntil([this] { return server_.subscription(kB, kA) == 3; }, kWait));
  // A lone high stream goes to any video subscriber.
  ASSERT_TRUE(a_.send(video(kA, 1, 0)));
  EXPECT_TRUE(b_.waitFor(PVideoData4::kUri, nullptr, kWait));
  // With both streams published, only the low one.
  ASSERT_TRUE(a_.send(video(kA, 2, 1)));
  ASSERT_TRUE(a_.send(video(kA, 3, 0)));
  PVideoData4 v;
  ASSERT_TRUE(b_.waitFor(&v, kWait));
  EXPECT_EQ(v.seq, 2);
  EXPECT_EQ(b_.countAfter(PVideoData4::kUri, kQuiet), 0u);
}

TEST_F(VurStandInTest, VideoRetransmissionsComeFromTheCacheToTheRequesterOnly) {
  login_both();
  ScriptedVurClient c(server_.address(), kCid, 300);
  ASSERT_TRUE(c.login());
  ASSERT_TRUE(a_.send(video(kA, 10, 0)));
  ASSERT_TRUE(a_.send(video(kA, 11, 0)));
  ASSERT_TRUE(b_.waitFor(PVideoData4::kUri, nullptr, kWait));
  ASSERT_TRUE(b_.waitFor(PVideoData4::kUri, nullptr, kWait));

  PVideoRexferReq4 req;
  req.cid = kCid;
  req.uid = kB;
  req.toUid = kA;
  req.seqs = {10, 11, 12};  // 12 was never sent
  req.echoTs = 0xCAFEBABE;
  req.streamType = 0;
  ASSERT_TRUE(b_.send(req));
  for (uint16_t seq : {10, 11}) {
    std::string got;
    ASSERT_TRUE(b_.waitFor(PVideo4RexferRes::kUri, &got, kWait));
    uint32_t echo = 0;
    ASSERT_GE(got.size(), 22u);
    std::memcpy(&echo, got.data() + 18, 4);
    EXPECT_EQ(echo, 0xCAFEBABEu);
    PVideo4RexferRes res;
    ASSERT_TRUE(commons::unpack_whole(got.data(), got.size(), res));
    EXPECT_EQ(res.seq, seq);
    EXPECT_EQ(res.payload, "frame" + std::to_string(seq));
    EXPECT_EQ(res.fecList, std::vector<uint32_t>{seq});
  }
  EXPECT_EQ(b_.countAfter(PVideo4RexferRes::kUri, kQuiet), 0u);
  EXPECT_EQ(a_.countAfter(PVideo4RexferRes::kUri, 0), 0u);
  EXPECT_EQ(c.countAfter(PVideo4RexferRes::kUri, 0), 0u);
}

TEST_F(VurStandInTest, AudioRetransmissionsComeFromTheCache) {
  login_both();
  PAudioData_v2 one;
  one.cid = kCid;
  one.uid = kA;
  one.seq = 5;
  one.payload = "x";
  ASSERT_TRUE(a_.send(one));
  ASSERT_TRUE(a_.send(audio3(kA, 3)));  // carries frame 6
  ASSERT_TRUE(b_.waitFor(PAudioData_v2::kUri, nullptr, kWait));
  ASSERT_TRUE(b_.waitFor(PAudioData_v3::kUri, nullptr, kWait));

  PAudioRexferReq_v3 req;
  req.cid = kCid;
  req.uid = kB;
  req.toUid = kA;
  req.seqs = {5, 6, 9};
  req.echoTs = 77;
  ASSERT_TRUE(b_.send(req));
  PAudioRexferRes_v3 res;
  ASSERT_TRUE(b_.waitFor(&res, kWait));
  ASSERT_EQ(res.items.size(), 1u);
  EXPECT_EQ(res.items[0].echoTs, 77u);
  EXPECT_EQ(res.items[0].packet, commons::packed_bytes(one));
  PAudioRexferRes_v4 again;
  ASSERT_TRUE(b_.waitFor(&again, kWait));
  EXPECT_EQ(again.seq, 3);
  EXPECT_EQ(a_.countAfter(PAudioRexferRes_v3::kUri, kQuiet), 0u);
}

// Bursts lose their share in runs, delayed datagrams are overtaken, and
// the counters tell the retransmission requests and the answers from the
// cache apart.
TEST_F(VurStandInTest, BurstsReorderingAndRetransmissionsAreCounted) {
  login_both();
  server_.setBurstLoss(VurStandIn::kToClient, 0.2, 5);
  server_.setReorderDelay(VurStandIn::kToClient, 10, 0.2);
  constexpr int kSent = 500;
  std::vector<uint16_t> got;
  auto take = [&] {
    const std::vector<std::string> all = b_.takeAll();
    for (const std::string& bytes : all) {
      PVideoData4 v;
      if (commons::unpack_whole(bytes.data(), bytes.size(), v)) got.push_back(v.seq);
    }
    return !all.empty();
  };
  // Paced, so that no socket buffer drops any.
  for (uint16_t seq = 1; seq <= kSent; ++seq) {
    ASSERT_TRUE(a_.send(video(kA, seq, 0)));
    if (seq % 10 == 0) {
      take();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  // Every packet is either relayed or counted lost.
  EXPECT_TRUE(wait_until(
      [&] {
        take();
        return got.size() + server_.counters().lost[VurStandIn::kToClient] >= static_cast<size_t>(kSent);
      },
      2000));
  const VurStandIn::Counters c = server_.counters();
  EXPECT_EQ(c.burstLost[VurStandIn::kToClient], c.lost[VurStandIn::kToClient]);
  EXPECT_EQ(c.burstLost[VurStandIn::kToClient] % 5, 0u) << "runs of five";
  EXPECT_NEAR(static_cast<double>(c.lost[VurStandIn::kToClient]) / kSent, 0.2, 0.08);
  EXPECT_EQ(got.size() + c.lost[VurStandIn::kToClient], static_cast<size_t>(kSent));
  EXPECT_GT(c.reordered[VurStandIn::kToClient], 0u);
  size_t overtaken = 0;
  for (size_t i = 1; i < got.size(); ++i) overtaken += got[i] < got[i - 1];
  EXPECT_GT(overtaken, 0u);
  server_.setBurstLoss(VurStandIn::kToClient, 0, 1);
  server_.setReorderDelay(VurStandIn::kToClient, 0, 0);

  PVideoRexferReq4 req;
  req.cid = kCid;
  req.uid = kB;
  req.toUid = kA;
  req.seqs = {1, static_cast<uint16_t>(kSent + 1)};  // the second was never sent
  req.streamType = 0;
  ASSERT_TRUE(b_.send(req));
  ASSERT_TRUE(b_.waitFor(PVideo4RexferRes::kUri, nullptr, kWait));
  EXPECT_TRUE(VurStandIn::waitUntil([&] { return server_.counters().rexferRequests == 1; }, kWait));
  EXPECT_EQ(server_.counters().rexferAnswered, 1u);
  EXPECT_EQ(server_.counters().rexferUnsent, 1u) << "the number never sent";
}

TEST_F(VurStandInTest, RelayModeHandsRetransmissionRequestsToTheOwner) {
  login_both();
  server_.setRexferRelay(true);
  PVideoRexferReq4 vreq;
  vreq.cid = kCid;
  vreq.uid = kB;
  vreq.toUid = kA;
  vreq.seqs = {1};
  vreq.echoTs = 31;
  ASSERT_TRUE(b_.send(vreq));
  std::string got;
  ASSERT_TRUE(a_.waitFor(PVideoRexferReq4::kUri, &got, kWait));
  EXPECT_EQ(got, commons::packed_bytes(vreq));
  // The owner's answer goes back to the requester.
  PVideo4RexferRes answer;
  static_cast<PVideoData4Body&>(answer) = video(kA, 1, 0);
  answer.uri = PVideo4RexferRes::kUri;
  answer.echoTs = 31;
  ASSERT_TRUE(a_.send(answer));
  ASSERT_TRUE(b_.waitFor(PVideo4RexferRes::kUri, &got, kWait));
  EXPECT_EQ(got, commons::packed_bytes(answer));

  // Two members miss audio of the same owner; the answer carries no
  // requester, so each frame goes to those that asked for it.
  ScriptedVurClient c{server_.address(), kCid, 300};
  ASSERT_TRUE(c.login({{18, "7"}}));
  PAudioRexferReq_v3 areq;
  areq.cid = kCid;
  areq.uid = kB;
  areq.toUid = kA;
  areq.seqs = {4, 2};
  ASSERT_TRUE(b_.send(areq));
  PAudioRexferReq_v2 asked;
  ASSERT_TRUE(a_.waitFor(&asked, kWait));
  EXPECT_EQ(asked.uid, kB);
  EXPECT_EQ(asked.toUid, kA);
  EXPECT_EQ(asked.seqs, (std::set<uint16_t>{2, 4}));
  areq.uid = 300;
  areq.seqs = {6};
  ASSERT_TRUE(c.send(areq));
  ASSERT_TRUE(a_.waitFor(&asked, kWait));
  PAudioRexferRes_v4 resent;
  static_cast<PAudioDataV3Body&>(resent) = audio3(kA, 2);  // frame 4
  resent.uri = PAudioRexferRes_v4::kUri;
  ASSERT_TRUE(a_.send(resent));
  EXPECT_TRUE(b_.waitFor(PAudioRexferRes_v4::kUri, nullptr, kWait));
  EXPECT_FALSE(c.waitFor(PAudioRexferRes_v4::kUri, nullptr, kQuiet)) << "it asked for another frame";
  static_cast<PAudioDataV3Body&>(resent) = audio3(kA, 3);  // frame 6
  resent.uri = PAudioRexferRes_v4::kUri;
  ASSERT_TRUE(a_.send(resent));
  EXPECT_TRUE(c.waitFor(PAudioRexferRes_v4::kUri, nullptr, kWait));
  EXPECT_FALSE(b_.waitFor(PAudioRexferRes_v4::kUri, nullptr, kQuiet));
  const VurStandIn::Counters counted = server_.counters();
  EXPECT_EQ(counted.rexferRequests, 3u);
  EXPECT_EQ(counted.rexferAnswered, 3u) << "the relayed answers";
}

TEST_F(VurStandInTest, SessionRequestsAreAnswered) {
  login_both();
  PClientRoleChangeReq role;
  role.cid = kCid;
  role.uid = kA;
  role.seq = 3;
  role.role = 2;
  ASSERT_TRUE(a_.send(role));
  PClientRoleChangeRes roleRes;
  ASSERT_TRUE(a_.waitFor(&roleRes, kWait));
  EXPECT_EQ(roleRes.seq, 3);
  EXPECT_EQ(roleRes.role, 2);
  EXPECT_EQ(roleRes.code, 0u);

  PRenewTokenReq renew;
  renew.cid = kCid;
  renew.uid = kA;
  renew.token = "fresh";
  ASSERT_TRUE(a_.send(renew));
  PRenewTokenRes renewRes;
  ASSERT_TRUE(a_.waitFor(&renewRes, kWait));
  EXPECT_EQ(renewRes.token, "fresh");

  PVideoStreamSwitchReq sw;
  sw.cid = kCid;
  sw.uid = kA;
  sw.peerUid = kB;
  sw.requestId = 4;
  sw.streamType = 1;
  ASSERT_TRUE(a_.send(sw));
  PVideoStreamSwitchRes swRes;
  ASSERT_TRUE(a_.waitFor(&swRes, kWait));
  EXPECT_EQ(swRes.peerUid, kB);
  EXPECT_EQ(swRes.requestId, 4);
  EXPECT_EQ(swRes.streamType, 1);

  PVideoBitrateReq bitrate;
  bitrate.cid = kCid;
  bitrate.uid = kA;
  bitrate.peerUid = kB;
  bitrate.streamType = 1;
  ASSERT_TRUE(a_.send(bitrate));
  PVideoSwitchStreamReq key;
  ASSERT_TRUE(b_.waitFor(&key, kWait));
  EXPECT_EQ(key.fromUid, kA);
  EXPECT_EQ(key.toUid, kB);
  EXPECT_EQ(key.streamType, 1u);

  PQuitVur quit;
  quit.cid = kCid;
  quit.uid = kA;
  ASSERT_TRUE(a_.send(quit));
  EXPECT_TRUE(VurStandIn::waitUntil([this] { return server_.members(kCid) == std::vector<uint32_t>{kB}; }, kWait));
}

TEST_F(VurStandInTest, ANewcomerGetsAKeyFrameFromEveryVideoPublisher) {
  login_both();
  ASSERT_TRUE(a_.send(video(kA, 1, 0)));
  ASSERT_TRUE(b_.waitFor(PVideoData4::kUri, nullptr, kWait));
  ScriptedVurClient c(server_.address(), kCid, 300);
  ASSERT_TRUE(c.login());
  PVideoSwitchStreamReq key;
  ASSERT_TRUE(a_.waitFor(&key, kWait));
  EXPECT_EQ(key.fromUid, 300u);
  EXPECT_EQ(key.toUid, kA);
  EXPECT_EQ(b_.countAfter(PVideoSwitchStreamReq::kUri, kQuiet), 0u) << "B published no video";
  // A newcomer that takes no video asks nobody for a key frame.
  ScriptedVurClient audioOnly(server_.address(), kCid, 301);
  ASSERT_TRUE(audioOnly.login({{11, "1"}}));
  EXPECT_EQ(a_.countAfter(PVideoSwitchStreamReq::kUri, kQuiet), 0u);
}

TEST_F(VurStandInTest, StreamsAndBroadcastsAreRelayed) {
  login_both();
  ScriptedVurClient c(server_.address(), kCid, 300);
  ASSERT_TRUE(c.login());
  ScriptedVurClient other(server_.address(), kCid + 1, 400);
  ASSERT_TRUE(other.login());

  PBroadcastPacket3 b3;
  PBroadcastPacket b1;
  PStreamMessage reliable;
  PStreamMessageUnreliable unreliable;
  PStreamMessageSync syncMark;
  std::vector<commons::packet*> to_all = {&b3, &b1, &reliable, &unreliable, &syncMark};
  for (commons::packet* pk : to_all) {
    SCOPED_TRACE(pk->uri);
    // Every one of these begins with cid and uid.
    std::string bytes = commons::packed_bytes(*pk);
    std::memcpy(&bytes[6], &kCid, 4);
    std::memcpy(&bytes[10], &kA, 4);
    ASSERT_TRUE(a_.sendBytes(bytes));
    std::string got;
    ASSERT_TRUE(b_.waitFor(pk->uri, &got, kWait));
    EXPECT_EQ(got, bytes);
    ASSERT_TRUE(c.waitFor(pk->uri, &got, kWait));
    EXPECT_EQ(a_.countAfter(pk->uri, 0), 0u);
  }
  EXPECT_EQ(other.countAfter(b3.uri, kQuiet), 0u) << "another channel";

  // A NAK goes to the stream's sender, its answer back to the requester.
  PStreamMessageNak nak;
  nak.cid = kCid;
  nak.uid = kB;
  nak.peerUid = kA;
  nak.streamId = 0x8001;
  nak.seqs = {3};
  nak.requestTs = 555;
  ASSERT_TRUE(b_.send(nak));
  ASSERT_TRUE(a_.waitFor(PStreamMessageNak::kUri, nullptr, kWait));
  PStreamMessageRexferred again;
  again.cid = kCid;
  again.uid = kA;
  again.streamId = 0x8001;
  again.seq = 3;
  again.nakTs = 555;
  ASSERT_TRUE(a_.send(again));
  ASSERT_TRUE(b_.waitFor(PStreamMessageRexferred::kUri, nullptr, kWait));
  EXPECT_EQ(c.countAfter(PStreamMessageRexferred::kUri, kQuiet), 0u);

  PVideoRtcpFeedback fb;
  fb.cid = kCid;
  fb.uid = kA;
  fb.toUid = 300;
  ASSERT_TRUE(a_.send(fb));
  ASSERT_TRUE(c.waitFor(PVideoRtcpFeedback::kUri, nullptr, kWait));
  EXPECT_EQ(b_.countAfter(PVideoRtcpFeedback::kUri, kQuiet), 0u);

  PTavroRTCPToVur rtcp;
  rtcp.cid = kCid;
  rtcp.uid = kA;
  rtcp.payload = "sr";
  ASSERT_TRUE(a_.send(rtcp));
  PTavroRTCPToClient out;
  ASSERT_TRUE(b_.waitFor(&out, kWait));
  EXPECT_EQ(out.uid, kA);
  EXPECT_EQ(out.payload, "sr");
}

TEST_F(VurStandInTest, CapabilitySetsAreAcknowledgedAndTheCommonSetIsRepeatedUntilAcknowledged) {
  login_both();
  auto text = [](std::vector<Capability> entries) {
    commons::packer p;
    p << entries;
    p.finish();
    return std::string(p.buffer(), p.length());
  };
  PSyncCapabilitySetReq mine;
  mine.seq = 1;
  mine.cid = kCid;
  mine.uid = kA;
  mine.capabilities = text({{1, "\x03"}, {2, "\x01"}});
  ASSERT_TRUE(a_.send(mine));
  PSyncCapabilitySetRes ack;
  ASSERT_TRUE(a_.waitFor(&ack, kWait));
  EXPECT_EQ(ack.seq, 1u);
  PSyncCapabilitySetReq toB;
  ASSERT_TRUE(b_.waitFor(&toB, kWait));
  EXPECT_EQ(toB.capabilities, mine.capabilities) << "A's set alone";

  PSyncCapabilitySetReq theirs = mine;
  theirs.uid = kB;
  theirs.capabilities = text({{1, "\x01"}});
  ASSERT_TRUE(b_.send(theirs));
  ASSERT_TRUE(b_.waitFor(PSyncCapabilitySetRes::kUri, nullptr, kWait));
  PSyncCapabilitySetReq toA;
  ASSERT_TRUE(a_.waitFor(&toA, kWait));
  // The audio items both have; B offers no video type, so A's stays.
  EXPECT_EQ(toA.capabilities, text({{1, "\x01"}, {2, "\x01"}}));
  EXPECT_GE(a_.countAfter(PSyncCapabilitySetReq::kUri, 450), 1u) << "repeated every 200 ms";
  PSyncCapabilitySetRes done;
  done.seq = toA.seq;
  done.cid = kCid;
  done.uid = kA;
  ASSERT_TRUE(a_.send(done));
  a_.countAfter(PSyncCapabilitySetReq::kUri, 50);
  a_.takeAll();
  EXPECT_EQ(a_.countAfter(PSyncCapabilitySetReq::kUri, 450), 0u);
}

// A member logged in with the communication profile (detail 12 "0") makes
// the channel's set lose engine mode 1 (live broadcasting), and is told so
// itself; a lone member whose set is the channel's is told nothing.
TEST_F(VurStandInTest, ACommunicationLoginTakesLiveBroadcastingOutOfTheChannelSet) {
  auto text = [](std::vector<Capability> entries) {
    commons::packer p;
    p << entries;
    p.finish();
    return std::string(p.buffer(), p.length());
  };
  const std::string offer = text({{0, "\x07"}, {1, "\x04"}});  // modes 0, 1, 2; audio codec 2
  const std::string channel = text({{0, "\x05"}, {1, "\x04"}});
  ASSERT_TRUE(b_.login({{12, "1"}}));
  PSyncCapabilitySetReq theirs;
  theirs.seq = 1;
  theirs.cid = kCid;
  theirs.uid = kB;
  theirs.capabilities = offer;
  ASSERT_TRUE(b_.send(theirs));
  ASSERT_TRUE(b_.waitFor(PSyncCapabilitySetRes::kUri, nullptr, kWait));
  EXPECT_EQ(b_.countAfter(PSyncCapabilitySetReq::kUri, 300), 0u);

  ASSERT_TRUE(a_.login({{12, "0"}}));
  PSyncCapabilitySetReq mine = theirs;
  mine.uid = kA;
  ASSERT_TRUE(a_.send(mine));
  PSyncCapabilitySetReq toA, toB;
  ASSERT_TRUE(a_.waitFor(&toA, kWait));
  EXPECT_EQ(toA.capabilities, channel);
  ASSERT_TRUE(b_.waitFor(&toB, kWait));
  EXPECT_EQ(toB.capabilities, channel);
}

TEST_F(VurStandInTest, ControlsShapeWhatClientsGet) {
  server_.setLoginResult(kB, 17);
  PLoginVurRes_v3 res;
  EXPECT_FALSE(b_.login({}, &res));
  EXPECT_EQ(res.res, 17u);
  EXPECT_TRUE(server_.members(kCid).empty());
  server_.setLoginResult(kB, 0);
  login_both();

  PPing1_v7 ping;
  ping.cid = kCid;
  ping.uid = kB;
  // Each control is undone only once the server has handled the ping it
  // shaped, so that no late answer reaches a later step.
  server_.setBlackhole(kB, true);
  ASSERT_TRUE(b_.send(ping));
  EXPECT_TRUE(wait_until([&] { return server_.counters().blackholed >= 1; }, kWait));
  EXPECT_EQ(b_.countAfter(PPong1_v7::kUri, kQuiet), 0u);
  server_.setBlackhole(kB, false);
  ASSERT_TRUE(b_.send(ping));
  EXPECT_TRUE(b_.waitFor(PPong1_v7::kUri, nullptr, kWait));

  server_.setLoss(VurStandIn::kToClient, 1.0);
  ASSERT_TRUE(b_.send(ping));
  EXPECT_TRUE(wait_until([&] { return server_.counters().lost[VurStandIn::kToClient] >= 1; }, kWait));
  EXPECT_EQ(b_.countAfter(PPong1_v7::kUri, kQuiet), 0u);
  EXPECT_EQ(server_.counters().lost[VurStandIn::kToClient], 1u);
  server_.setLoss(VurStandIn::kToClient, 0);
  server_.setLoss(VurStandIn::kToServer, 1.0);
  ASSERT_TRUE(b_.send(ping));
  EXPECT_TRUE(wait_until([&] { return server_.counters().lost[VurStandIn::kToServer] >= 1; }, kWait));
  EXPECT_EQ(b_.countAfter(PPong1_v7::kUri, kQuiet), 0u);
  EXPECT_EQ(server_.counters().lost[VurStandIn::kToServer], 1u);
  EXPECT_EQ(server_.record().back().dropped, "lost");
  server_.setLoss(VurStandIn::kToServer, 0);
  const uint64_t blackholed = server_.counters().blackholed;
  server_.setBlackhole(0, true);
  ASSERT_TRUE(b_.send(ping));
  EXPECT_TRUE(wait_until([&] { return server_.counters().blackholed > blackholed; }, kWait));
  EXPECT_EQ(b_.countAfter(PPong1_v7::kUri, kQuiet), 0u) << "the whole server silenced";
  server_.setBlackhole(0, false);

  server_.setDelay(VurStandIn::kToClient, 120);
  const auto sent = std::chrono::steady_clock::now();
  ASSERT_TRUE(b_.send(ping));
  ASSERT_TRUE(b_.waitFor(PPong1_v7::kUri, nullptr, kWait));
  EXPECT_GE(std::chrono::steady_clock::now() - sent, std::chrono::milliseconds(120));
  server_.setDelay(VurStandIn::kToClient, 0);

  server_.setReorder(VurStandIn::kToClient, true);
  PBroadcastPacket3 first, second;
  first.cid = second.cid = kCid;
  first.uid = second.uid = kA;
  first.seq = 1;
  second.seq = 2;
  ASSERT_TRUE(a_.send(first));
  ASSERT_TRUE(a_.send(second));
  PBroadcastPacket3 got;
  ASSERT_TRUE(b_.waitFor(&got, kWait));
  EXPECT_EQ(got.seq, 2);
  ASSERT_TRUE(b_.waitFor(&got, kWait));
  EXPECT_EQ(got.seq, 1);
  server_.setReorder(VurStandIn::kToClient, false);

  ASSERT_TRUE(server_.changeSourcePort());
  ASSERT_TRUE(b_.send(ping));
  ASSERT_TRUE(b_.waitFor(PPong1_v7::kUri, nullptr, kWait));
  EXPECT_EQ(port_of(b_.lastSource()), server_.sourcePort());
  EXPECT_NE(server_.sourcePort(), server_.port());

  // Replies follow a client that moved to another port.
  ASSERT_TRUE(b_.changePort());
  ASSERT_TRUE(b_.send(ping));
  EXPECT_TRUE(b_.waitFor(PPong1_v7::kUri, nullptr, kWait));
}

// A member whose server stalls: the other member is served throughout and
// its media waits for the held one, which gets nothing until the hold ends
// and then its answers and the whole backlog in order.
TEST_F(VurStandInTest, AMemberOnHoldGetsTheWholeBacklogLateWhileTheOthersAreServed) {
  login_both();
  constexpr int kHoldMs = 1500, kFrames = 20;
  const auto start = std::chrono::steady_clock::now();
  server_.holdMember(kB, kHoldMs);
  PPing1_v7 ping;
  ping.cid = kCid;
  ping.uid = kB;
  ASSERT_TRUE(b_.send(ping));
  ping.uid = kA;
  ASSERT_TRUE(a_.send(ping));
  EXPECT_TRUE(a_.waitFor(PPong1_v7::kUri, nullptr, kWait)) << "the others are served";
  for (uint16_t seq = 1; seq <= kFrames; ++seq) ASSERT_TRUE(a_.send(audio3(kA, seq)));
  EXPECT_EQ(b_.countAfter(PAudioData_v3::kUri, kQuiet) + b_.countAfter(PPong1_v7::kUri, 0), 0u);
  ASSERT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(kHoldMs)) << "too slow to tell";
  EXPECT_TRUE(b_.waitFor(PPong1_v7::kUri, nullptr, kHoldMs + kWait));
  // The stand-in counts whole milliseconds: its hold may end up to one
  // before `start` + kHoldMs.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(kHoldMs - 2));
  for (uint16_t seq = 1; seq <= kFrames; ++seq) {
    PAudioData_v3 got;
    ASSERT_TRUE(b_.waitFor(&got, kWait)) << seq;
    EXPECT_EQ(got.seq, seq);
  }
}

TEST_F(VurStandInTest, PushesReachTheMember) {
  login_both();
  ASSERT_TRUE(server_.pushConnectionReset(kA, 2, "old", "new"));
  PConnectionReset reset;
  ASSERT_TRUE(a_.waitFor(&reset, kWait));
  EXPECT_EQ(reset.reason, 2u);
  EXPECT_EQ(reset.addresses.at(1), "new");
  ASSERT_TRUE(server_.pushUserNotification(kA, 9));
  PUserNotificationRes note;
  ASSERT_TRUE(a_.waitFor(&note, kWait));
  EXPECT_EQ(note.code, 9u);
  ASSERT_TRUE(server_.pushTestCommand(kA, "{\"rtc.x\":1}"));
  PTestCommand cmd;
  ASSERT_TRUE(a_.waitFor(&cmd, kWait));
  EXPECT_EQ(cmd.command, "{\"rtc.x\":1}");
  ASSERT_TRUE(server_.pushPrivilegeWillExpire(kA, 1, "tok", {{1, 30, 99}}));
  PPrivilegeWillExpireRes expire;
  ASSERT_TRUE(a_.waitFor(&expire, kWait));
  EXPECT_EQ(expire.token, "tok");
  ASSERT_EQ(expire.privilegeExpireInfos.size(), 1u);
  EXPECT_EQ(expire.privilegeExpireInfos[0].expireTs, 99u);
  EXPECT_FALSE(server_.pushUserNotification(999, 1)) << "not a member";
  EXPECT_EQ(b_.countAfter(PConnectionReset::kUri, kQuiet), 0u);
}

TEST_F(VurStandInTest, BadDatagramsAreDroppedAndEverythingIsRecorded) {
  login_both();
  std::string ping = commons::packed_bytes(PPing1_v7());
  std::string longer = ping;
  longer[0] = static_cast<char>(ping.size() + 1);
  std::string shorter = ping + "x";  // one byte the length does not cover
  std::string service = ping;
  service[2] = 9;
  std::string cut = ping.substr(0, 20);
  cut[0] = 20;
  std::string unknown = ping;
  unknown[4] = static_cast<char>(0xE7);
  unknown[5] = 0x03;
  for (const std::string& bad : {longer, shorter, service, cut, unknown}) ASSERT_TRUE(a_.sendBytes(bad));

  PListenerAudioReport_v2 inner;
  inner.cid = kCid;
  inner.uid = kA;
  inner.peerUid = kB;
  inner.stat.bitrate = 64;
  PUserReport report;
  report.cid = kCid;
  report.uid = kA;
  ASSERT_TRUE(report.setReport(inner));
  ASSERT_TRUE(a_.send(report));

  ASSERT_TRUE(VurStandIn::waitUntil(
      [this] {
        const auto c = server_.counters();
        return c.lengthMismatch == 2 && c.serviceMismatch == 1 && c.malformed == 1 && c.unknownUri == 1;
      },
      kWait))
      << "length " << server_.counters().lengthMismatch << " service " << server_.counters().serviceMismatch;
  EXPECT_EQ(a_.countAfter(PPong1_v7::kUri, kQuiet), 0u);

  bool found = false;
  for (const VurStandIn::Datagram& d : server_.record()) {
    if (d.direction != VurStandIn::kToServer || d.uri != PUserReport::kUri) continue;
    found = true;
    EXPECT_EQ(d.uid, kA);
    EXPECT_EQ(d.innerUri, PListenerAudioReport_v2::kUri);
    PListenerAudioReport_v2 parsed;
    ASSERT_TRUE(commons::unpack_whole(d.inner.data(), d.inner.size(), parsed));
    EXPECT_EQ(parsed.peerUid, kB);
    EXPECT_EQ(parsed.stat.bitrate, 64);
  }
  EXPECT_TRUE(found);
  size_t answers = 0;
  for (const VurStandIn::Datagram& d : server_.record())
    if (d.direction == VurStandIn::kToClient && d.uri == PLoginVurRes_v3::kUri) ++answers;
  EXPECT_EQ(answers, 2u);
}

}  // namespace
}  // namespace test_support
}  // namespace tavro

namespace tavro {
namespace test_support {
namespace {

// A channel's load through the stand-in towards one subscriber, which
// takes it all and asks for every 50th video packet of each publisher
// again. Everything arrives once, every request is answered from the cache,
// and no socket of the namespace drops a datagram.
struct LoadCase {
  const char* name;
  int publishers;
  int videoEvery;      // ticks (10 ms) between video packets of a publisher
  int videoPerTick;    // video packets in such a tick
  size_t videoBytes;
  int audioEvery;      // ticks between audio packets
  double megabits;     // the rate the case stands for (both ways)
  int stallTick;       // the stand-in's threads do not run from then, -1 never
  int stallMs;
};

// A production channel on a busy machine: four publishers at 16 Mbit/s,
// and midway the stand-in does not run for 300 ms. A channel of 64 senders
// as our replay senders send (about 50 video packets of 450 kbit/s and 50
// audio packets a second each) towards one recorder: 34 Mbit/s.
const LoadCase kLoadCases[] = {
    {"FourPublishersAtFifteenMegabitsThroughAStall", 4, 1, 4, 1200, 2, 15, 100, 300},
    {"SixtyFourPublishersAtThirtyMegabits", 64, 2, 1, 1150, 2, 30, -1, 0},
};

void PrintTo(const LoadCase& c, std::ostream* out) { *out << c.name; }

class VurStandInLoadTest : public ::testing::TestWithParam<LoadCase> {};

TEST_P(VurStandInLoadTest, RelaysAndRetransmitsEverythingWithoutDrops) {
  using namespace rtc::protocol;  // NOLINT: the packet classes
  const LoadCase& c = GetParam();
  constexpr int kTicks = 200;  // 10 ms ticks
  const int64_t dropsBefore = udp_counter("RcvbufErrors");
  ASSERT_GE(dropsBefore, 0);
  VurStandIn server;
  ASSERT_TRUE(server.ok());
  ScriptedVurClient subscriber(server.address(), kCid, 900);
  ASSERT_TRUE(subscriber.login());
  std::vector<std::unique_ptr<ScriptedVurClient>> publishers;
  for (int i = 0; i < c.publishers; ++i) {
    publishers.emplace_back(new ScriptedVurClient(server.address(), kCid, 901 + i));
    ASSERT_TRUE(publishers.back()->login({{11, "0"}}));
  }

  size_t media = 0, answers = 0, requested = 0, sent = 0;
  uint64_t bytes = 0;
  const auto take = [&] {
    for (const std::string& d : subscriber.takeAll()) {
      uint16_t service = 0, uri = 0;
      commons::peek_header(d.data(), d.size(), &service, &uri);
      if (uri == PVideoData4::kUri || uri == PAudioData_v3::kUri) ++media;
      if (uri == PVideo4RexferRes::kUri) ++answers;
    }
  };
  // The publishers' packets spread over the tick, as independent senders'.
  std::vector<uint16_t> videoSeq(c.publishers, 0), audioSeq(c.publishers, 0);
  const auto start = std::chrono::steady_clock::now();
  for (int tick = 0; tick < kTicks; ++tick) {
    std::this_thread::sleep_until(start + std::chrono::milliseconds(10 * tick));
    if (tick == c.stallTick) server.stall(c.stallMs);
    for (int i = 0; i < c.publishers; ++i) {
      const uint32_t uid = 901 + i;
      if ((tick + i) % c.videoEvery == 0) {
        for (int k = 0; k < c.videoPerTick; ++k) {
          const uint16_t seq = videoSeq[i]++;
          PVideoData4 v;
          v.cid = kCid;
          v.uid = uid;
          v.seq = seq;
          v.frameId = static_cast<uint16_t>(seq / 4);
          v.payload.assign(c.videoBytes, static_cast<char>(seq));
          ASSERT_TRUE(publishers[i]->send(v));
          bytes += commons::packed_bytes(v).size();
          ++sent;
          if (seq % 50 != 0) continue;
          PVideoRexferReq4 req;
          req.cid = kCid;
          req.uid = 900;
          req.toUid = uid;
          req.seqs = {seq};
          ASSERT_TRUE(subscriber.send(req));
          ++requested;
        }
      }
      if ((tick + i) % c.audioEvery == 0) {
        PAudioData_v3 a;
        a.cid = kCid;
        a.uid = uid;
        a.seq = audioSeq[i]++;
        AudioFrame f;
        f.seq = a.seq;
        f.payload.assign(120, 'a');
        a.frames = {f};
        ASSERT_TRUE(publishers[i]->send(a));
        bytes += commons::packed_bytes(a).size();
        ++sent;
      }
    }
    take();
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  wait_scaled(
      [&] {
        take();
        return media >= sent && answers >= requested;
      },
      5000, "every packet and retransmission at the subscriber", 10);
  std::printf("%.1f Mbit/s each way for %.2f s\n", static_cast<double>(bytes) * 8 / seconds / 1e6, seconds);
  EXPECT_GE(static_cast<double>(bytes) * 8 / 2.0, c.megabits * 1e6) << "the volume of two seconds at the case's rate";
  EXPECT_EQ(media, sent);
  EXPECT_EQ(answers, requested);
  EXPECT_EQ(server.counters().rexferAnswered, requested);
  EXPECT_EQ(udp_socket_drops(server.port()), 0);
  EXPECT_EQ(udp_counter("RcvbufErrors") - dropsBefore, 0);
}

INSTANTIATE_TEST_SUITE_P(Rates, VurStandInLoadTest, ::testing::ValuesIn(kLoadCases),
                         [](const ::testing::TestParamInfo<LoadCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace test_support
}  // namespace tavro
