// Many senders of one captured stream: a capture holds one sender's stay
// from its login to its leave, survives its file whole and nothing else,
// and a group sends it again over a link per member, under each member's
// uid and the channel's cid.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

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
    const char* runs;
  } rows[] = {{50, "[]"}, {100, "[[0,0]]"}, {1100, "[[0,9]]"}, {2000, "[[0,9],[15,19]]"}, {100000, "[[0,9],[15,29]]"}};
  for (const auto& row : rows) {
    EXPECT_EQ(MemberReport(c, 7, 42, row.sentMs, 10),
              std::string(R"({"uid":7,"joined_ms":42,"video_sent":)") + row.runs + R"(,"replayed":30,"live":0})")
        << row.sentMs;
  }
  c.report = R"({"uid":501,"joined_ms":5,"video_sent":[],"replayed":0,"live":0})";
  EXPECT_EQ(MemberReport(c, 7, 42, 5000, 10), R"({"uid":7,"joined_ms":42,"video_sent":[],"replayed":0,"live":0})");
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
