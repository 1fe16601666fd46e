// Many senders of one captured stream: a capture holds one sender's stay
// from its login to its leave, survives its file whole and nothing else,
// and a group sends it again over a link per member, under each member's
// uid and the channel's cid.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "rtc_sdk/src/call/broadcast_packets.h"
#include "rtc_sdk_private/src/call_engine/protocol/media_packets.h"
#include "rtc_sdk_private/src/call_engine/protocol/session_packets.h"
#include "rtc_sdk_private/src/call_engine/protocol/stream_packets.h"
#include "tests/support/network/scripted_vur_client.h"
#include "tests/support/network/vur_standin.h"
#include "tools/replay_group.h"

namespace tavro {
namespace tools {
namespace {

using namespace rtc::protocol;
using test_support::ScriptedVurClient;
using test_support::VurStandIn;

constexpr uint32_t kCid = 77, kUid = 501;

VurStandIn::Datagram datagram(int64_t atMs, const commons::packet& pk, uint32_t uid = kUid) {
  VurStandIn::Datagram d;
  d.atMs = atMs;
  d.uid = uid;
  d.bytes = commons::packed_bytes(pk);
  commons::peek_header(d.bytes.data(), d.bytes.size(), &d.service, &d.uri);
  return d;
}

PAudioData_v3 audio(uint16_t seq, uint32_t cid = kCid, uint32_t uid = kUid) {
  PAudioData_v3 a;
  a.cid = cid;
  a.uid = uid;
  a.seq = seq;
  AudioFrame f;
  f.seq = seq;
  f.mediaTs = 960u * seq;
  f.payload = std::string(40, static_cast<char>(seq));
  a.frames.push_back(f);
  return a;
}

// A stay as a stand-in records it: login at 1000 ms, two audio packets, a
// capability answer (ids after its seq), the leave; another member's
// datagrams between.
std::vector<VurStandIn::Datagram> stay() {
  PLoginVur_v7 login;
  login.cid = kCid;
  login.uid = kUid;
  login.detail = {{11, "1"}, {18, "x"}};
  PSyncCapabilitySetRes capability;
  capability.cid = kCid;
  capability.uid = kUid;
  PQuitVur quit;
  quit.cid = kCid;
  quit.uid = kUid;
  return {datagram(990, audio(9)), datagram(1000, login), datagram(1010, login), datagram(1020, audio(1)),
          datagram(1025, audio(7, kCid, 502), 502), datagram(1040, capability), datagram(1060, audio(2)),
          datagram(1100, quit), datagram(1200, audio(3))};
}

TEST(SenderCaptureTest, HoldsTheStayFromItsLoginToItsLeaveAndRefusesWhatIsNotOne) {
  SenderCapture c;
  ASSERT_TRUE(CaptureFromRecord(stay(), kUid, &c));
  EXPECT_EQ(c.cid, kCid);
  EXPECT_EQ(c.loginAtMs, 1000);
  EXPECT_EQ(c.loginDetail, (std::map<int32_t, std::string>{{11, "1"}, {18, "x"}}));
  std::vector<std::pair<int64_t, uint16_t>> got;
  for (const auto& d : c.datagrams) {
    uint16_t service = 0, uri = 0;
    commons::peek_header(d.bytes.data(), d.bytes.size(), &service, &uri);
    got.emplace_back(d.atMs, uri);
  }
  // A login sent again is not the stay's; nothing before the login or
  // after the leave is.
  EXPECT_EQ(got, (std::vector<std::pair<int64_t, uint16_t>>{
                     {20, PAudioData_v3::kUri}, {40, PSyncCapabilitySetRes::kUri}, {60, PAudioData_v3::kUri},
                     {100, PQuitVur::kUri}}));

  struct Case {
    const char* what;
    std::vector<VurStandIn::Datagram> record;
  };
  std::vector<Case> cases = {{"no leave", stay()}, {"another channel's packet", stay()}, {"no login", stay()}};
  cases[0].record.erase(cases[0].record.begin() + 7);
  cases[1].record.insert(cases[1].record.begin() + 3, datagram(1030, audio(5, kCid + 1)));
  cases[2].record.erase(cases[2].record.begin() + 1, cases[2].record.begin() + 3);
  for (const Case& k : cases) {
    SenderCapture refused;
    EXPECT_FALSE(CaptureFromRecord(k.record, kUid, &refused)) << k.what;
  }
}

TEST(SenderCaptureTest, ItsFileComesBackWholeAndACutOrDamagedOneIsRefused) {
  SenderCapture c;
  ASSERT_TRUE(CaptureFromRecord(stay(), kUid, &c));
  c.report = R"({"uid":501,"joined_ms":5,"video_sent":[[0,9]]})";
  c.joinedAfterLoginMs = 35;
  const std::string bytes = SerializeCapture(c);
  SenderCapture back;
  ASSERT_TRUE(ParseCapture(bytes, &back));
  EXPECT_EQ(SerializeCapture(back), bytes);
  EXPECT_EQ(back.report, c.report);
  EXPECT_EQ(back.joinedAfterLoginMs, 35);
  for (size_t cut = 0; cut < bytes.size(); ++cut) {
    SenderCapture refused;
    EXPECT_FALSE(ParseCapture(bytes.substr(0, cut), &refused)) << "cut at " << cut;
  }
  std::string damaged = bytes;
  damaged[0] ^= 1;
  EXPECT_FALSE(ParseCapture(damaged, &back));
  EXPECT_FALSE(ParseCapture(bytes + "x", &back));
}

TEST(SenderCaptureTest, AMembersReportHoldsThePicturesOfItsOwnStayOnly) {
  SenderCapture c;
  c.report = R"({"uid":501,"joined_ms":5,"video_sent":[[0,9],[15,29]],"replayed":30,"live":0})";
  c.joinedAfterLoginMs = 100;  // pictures of 10 fps from 100 ms into the capture on
  const struct {
    int64_t sentMs;
    SkippedSpans skipped;
    const char* runs;
  } rows[] = {{50, {}, "[]"},
              {100, {}, "[[0,0]]"},
              {1100, {}, "[[0,9]]"},
              {2000, {}, "[[0,9],[15,19]]"},
              {100000, {}, "[[0,9],[15,29]]"},
              // A jump over pictures 3-6 took the video 400 ms ahead.
              {600, {{350, 750}}, "[[0,2],[7,9]]"},
              // Two jumps, one of them across the sender's own gap.
              {1500, {{350, 750}, {1050, 1650}}, "[[0,2],[7,9],[16,24]]"}};
  for (const auto& row : rows) {
    EXPECT_EQ(MemberReport(c, 7, 42, row.sentMs, 10, row.skipped),
              std::string(R"({"uid":7,"joined_ms":42,"video_sent":)") + row.runs + R"(,"replayed":30,"live":0})")
        << row.sentMs;
  }
  c.report = R"({"uid":501,"joined_ms":5,"video_sent":[],"replayed":0,"live":0})";
  EXPECT_EQ(MemberReport(c, 7, 42, 5000, 10), R"({"uid":7,"joined_ms":42,"video_sent":[],"replayed":0,"live":0})");
}

// A member that left early sent part of the sender's audio: its share of
// the capture's frames, each frame counted once however often it went out.
TEST(SenderCaptureTest, AMembersReportHoldsTheAudioOfItsOwnStayOnly) {
  SenderCapture c;
  PAudioData_v2 resent;
  resent.cid = kCid;
  resent.uid = kUid;
  resent.mediaTs = 960u * 2;
  resent.payload = "again";
  PAudioData_v3 two = audio(3);
  two.frames.push_back(audio(4).frames.front());
  c.datagrams = {{20, commons::packed_bytes(audio(1))},
                 {40, commons::packed_bytes(audio(2))},
                 {50, commons::packed_bytes(resent)},
                 {60, commons::packed_bytes(two)},
                 {80, commons::packed_bytes(audio(5))}};
  c.report = R"({"uid":501,"joined_ms":5,"video_sent":[],"audio_sent_ms":100,"live":0})";
  const struct {
    int64_t sentMs;
    const char* audioMs;
  } rows[] = {{10, "0"}, {20, "20"}, {59, "40"}, {60, "80"}, {100000, "100"}};
  for (const auto& row : rows) {
    EXPECT_EQ(MemberReport(c, 7, 42, row.sentMs, 10),
              std::string(R"({"uid":7,"joined_ms":42,"video_sent":[],"audio_sent_ms":)") + row.audioMs +
                  R"(,"live":0})")
        << row.sentMs;
  }
}

TEST(ReplayGroupTest, EachMemberSendsTheStreamOverItsOwnLinkUnderItsOwnIds) {
  VurStandIn server;
  ASSERT_TRUE(server.ok());
  SenderCapture c;
  ASSERT_TRUE(CaptureFromRecord(stay(), kUid, &c));
  constexpr uint32_t kChannel = 4321, kFirst = 900, kCount = 3;
  ReplayGroup group(std::make_shared<SenderCapture>(c), server.address(), kChannel, kFirst, kCount);
  group.start();
  ASSERT_TRUE(VurStandIn::waitUntil([&] { return !group.running(); }, 5000));
  EXPECT_EQ(group.joined(), kCount);
  std::map<uint32_t, std::vector<uint16_t>> seqs;
  std::map<uint32_t, std::set<std::string>> links;
  std::map<uint32_t, int> quits;
  for (const VurStandIn::Datagram& d : server.record()) {
    if (d.direction != VurStandIn::kToServer) continue;
    links[d.uid].insert(commons::ip::to_string(d.peer));
    if (d.uri == PQuitVur::kUri) ++quits[d.uid];
    PAudioData_v3 a;
    if (d.uri != PAudioData_v3::kUri || !commons::unpack_whole(d.bytes.data(), d.bytes.size(), a)) continue;
    EXPECT_EQ(a.cid, kChannel);
    seqs[a.uid].push_back(a.seq);
  }
  std::set<std::string> ports;
  for (uint32_t uid = kFirst; uid < kFirst + kCount; ++uid) {
    SCOPED_TRACE(uid);
    EXPECT_EQ(seqs[uid], (std::vector<uint16_t>{1, 2}));
    ASSERT_EQ(links[uid].size(), 1u);
    EXPECT_TRUE(ports.insert(*links[uid].begin()).second);
    EXPECT_EQ(quits[uid], 1) << "its capture's leave, and no other";
    EXPECT_GT(group.startMs(uid - kFirst), 0);
    EXPECT_GE(group.sentMs(uid - kFirst), 100) << "its capture ran to its leave";
  }
  EXPECT_EQ(server.members(kChannel), std::vector<uint32_t>{});
}

// A stay of 20 fps video in one packet a picture, a key frame every second
// (every 20 pictures), and audio beside it, each stamped with its capture
// time.
constexpr int kPictureMs = 50, kKeyEvery = 20;
SenderCapture videoStay(int pictures) {
  SenderCapture c;
  c.cid = kCid;
  c.uid = kUid;
  for (int n = 0; n < pictures; ++n) {
    PVideoData4 v;
    v.cid = kCid;
    v.uid = kUid;
    v.seq = static_cast<uint16_t>(n);
    v.sentTs = static_cast<uint16_t>(kPictureMs * n);
    v.frameId = static_cast<uint32_t>(n);
    v.packetCount = 1;
    v.streamInfo = static_cast<uint8_t>((n % kKeyEvery == 0 ? 0 : 1) << 4);
    v.payload = std::string(100, 'v');
    c.datagrams.push_back({kPictureMs * n, commons::packed_bytes(v)});
    c.datagrams.push_back({kPictureMs * n + 5, commons::packed_bytes(audio(static_cast<uint16_t>(n)))});
  }
  PQuitVur quit;
  quit.cid = kCid;
  quit.uid = kUid;
  c.datagrams.push_back({kPictureMs * pictures, commons::packed_bytes(quit)});
  c.report = R"({"uid":501,"joined_ms":5,"video_sent":[[0,)" + std::to_string(pictures - 1) + "]]}";
  return c;
}

// A real sender answers a key-frame request with a key frame at once; a
// member can only send its capture's next one sooner, its stamps moved back
// so that its pictures stay in place against its audio, its sequence
// numbers going on from the picture before it as a real sender's do. Asked in each form:
// a receiver's intra request in a broadcast (twice in a row: one key frame
// answers both), in a video feedback packet, and the server's request for a
// newcomer.
TEST(ReplayGroupTest, AMemberAskedForAKeyFrameSendsTheCapturesNextOneAtOnce) {
  VurStandIn server;
  ASSERT_TRUE(server.ok());
  constexpr uint32_t kChannel = 4321, kMember = 900, kAsker = 999;
  constexpr int kPictures = 80;
  ScriptedVurClient asker(server.address(), kChannel, kAsker);
  ASSERT_TRUE(asker.login());
  const SenderCapture c = videoStay(kPictures);
  ReplayGroup group(std::make_shared<SenderCapture>(c), server.address(), kChannel, kMember, 1);
  group.start();
  const std::string intra("\xAA\xAA\x03\x00\x00", 5);
  broadcast::PVideoRtcp rtcp;
  rtcp.targetUid = kMember;
  rtcp.payload = intra;
  PBroadcastPacket3 inBroadcast;
  inBroadcast.cid = kChannel;
  inBroadcast.uid = kAsker;
  inBroadcast.payload = commons::packed_bytes(rtcp);
  PVideoRtcpFeedback inFeedback;
  inFeedback.cid = kChannel;
  inFeedback.uid = kAsker;
  inFeedback.toUid = kMember;
  inFeedback.data.assign(intra.begin(), intra.end());
  PVideoBitrateReq forNewcomer;
  forNewcomer.cid = kChannel;
  forNewcomer.uid = kAsker;
  forNewcomer.peerUid = kMember;
  ASSERT_TRUE(VurStandIn::waitUntil([&] { return group.sentMs(0) >= 600; }, 5000));
  asker.send(inBroadcast);
  ++inBroadcast.seq;
  asker.send(inBroadcast);
  const commons::packet* later[] = {&inFeedback, &forNewcomer};
  for (size_t i = 0; i < 2; ++i) {
    ASSERT_TRUE(VurStandIn::waitUntil([&] { return group.skipped(0).size() == i + 1; }, 2000)) << i;
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    asker.send(*later[i]);
  }
  ASSERT_TRUE(VurStandIn::waitUntil([&] { return !group.running(); }, 8000));

  struct Sent {
    int64_t atMs;
    uint32_t frameId;
    uint16_t sentTs;
    uint16_t seq;
  };
  std::vector<std::vector<Sent>> runs;  // of consecutive pictures
  std::vector<uint16_t> audioSeqs;
  for (const VurStandIn::Datagram& d : server.record()) {
    if (d.direction != VurStandIn::kToServer || d.uid != kMember) continue;
    PVideoData4 v;
    PAudioData_v3 a;
    if (d.uri == PVideoData4::kUri && commons::unpack_whole(d.bytes.data(), d.bytes.size(), v)) {
      if (runs.empty() || runs.back().back().frameId + 1 != v.frameId) runs.emplace_back();
      runs.back().push_back({d.atMs, v.frameId, v.sentTs, v.seq});
    } else if (d.uri == PAudioData_v3::kUri && commons::unpack_whole(d.bytes.data(), d.bytes.size(), a)) {
      audioSeqs.push_back(a.seq);
    }
  }
  // The audio goes on as it was sent.
  ASSERT_EQ(audioSeqs.size(), static_cast<size_t>(kPictures));
  for (int n = 0; n < kPictures; ++n) EXPECT_EQ(audioSeqs[n], n);

  // Pictures 0..a, then from each key frame on: 20, 40 and 60.
  ASSERT_EQ(runs.size(), 4u);
  EXPECT_EQ(group.skipped(0).size(), 3u);
  for (size_t r = 0; r < runs.size(); ++r) {
    SCOPED_TRACE(r);
    EXPECT_EQ(runs[r].front().frameId, kKeyEvery * r);
    if (r == 0) continue;
    const Sent& before = runs[r - 1].back();
    const Sent& key = runs[r].front();
    EXPECT_LT(before.frameId + 1, key.frameId);
    // It went out soon after the request, not at its own time, stamped on
    // from the picture before it.
    EXPECT_LT(key.atMs - before.atMs, 400);
    const int stampStep = static_cast<uint16_t>(key.sentTs - before.sentTs);
    EXPECT_LE(stampStep, 400);
    EXPECT_EQ(key.seq, static_cast<uint16_t>(before.seq + 1)) << "a leap of " << key.seq - before.seq;
    for (size_t i = 1; i < runs[r].size(); ++i) EXPECT_EQ(runs[r][i].seq, static_cast<uint16_t>(key.seq + i));
  }
  // The pictures after a jump keep their pace and their stamps' steps.
  const Sent& key = runs[3].front();
  const Sent& last = runs[3].back();
  EXPECT_EQ(last.frameId, static_cast<uint32_t>(kPictures - 1));
  EXPECT_GE(last.atMs - key.atMs, 19 * kPictureMs * 9 / 10);
  EXPECT_EQ(static_cast<uint16_t>(last.sentTs - key.sentTs), 19 * kPictureMs);

  // Its report holds the pictures it sent.
  const std::string report =
      MemberReport(c, kMember, 0, group.sentMs(0), 1000 / kPictureMs, group.skipped(0));
  std::vector<std::pair<long, long>> reported;
  const size_t listAt = report.find("\"video_sent\":[");
  ASSERT_NE(listAt, std::string::npos) << report;
  long a = 0, b = 0;
  int used = 0;
  for (size_t at = listAt + 14; std::sscanf(report.c_str() + at, "[%ld,%ld]%n", &a, &b, &used) == 2; at += used + 1)
    reported.emplace_back(a, b);
  ASSERT_EQ(reported.size(), runs.size()) << report;
  for (size_t i = 0; i < runs.size(); ++i) {
    EXPECT_NEAR(reported[i].first, runs[i].front().frameId, 1) << report;
    EXPECT_NEAR(reported[i].second, runs[i].back().frameId, 1) << report;
  }
}

TEST(ReplayGroupTest, AStoppedGroupsMembersLeave) {
  VurStandIn server;
  ASSERT_TRUE(server.ok());
  SenderCapture c;
  ASSERT_TRUE(CaptureFromRecord(stay(), kUid, &c));
  // A stay far longer than the test: its leave an hour on.
  c.datagrams.back().atMs = 3600 * 1000;
  ReplayGroup group(std::make_shared<SenderCapture>(c), server.address(), 4321, 900, 2);
  group.start();
  ASSERT_TRUE(VurStandIn::waitUntil([&] { return server.members(4321).size() == 2; }, 5000));
  group.stop();
  EXPECT_FALSE(group.running());
  ASSERT_TRUE(VurStandIn::waitUntil([&] { return server.members(4321).empty(); }, 2000));
}

}  // namespace
}  // namespace tools
}  // namespace tavro
