// The media-server link over loopback: against the VUR stand-in and against
// a raw socket the test answers by hand, with the manual clock.
#include "rtc_sdk_private/src/call_engine/vur_controller/vur_client.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "rtc_sdk_private/src/call_engine/tests/log_lines.h"
#include "rtc_sdk_private/src/call_engine/vur_controller/tests/link_fixture.h"
#include "tests/support/call/fake_call_transport.h"
#include "tests/support/network/scripted_vur_client.h"

namespace tavro {
namespace rtc {
namespace {

using namespace link_test;
using test_support::VurStandIn;
namespace p = protocol;

struct FixedCapabilities : ICapabilityManager {
  void OnRemoteCapabilitySetChanged(const std::string&) override {}
  std::string CapabilitiesString() override { return text; }
  std::string text;
};

class LinkTest : public ::testing::Test {
 protected:
  LinkTest() : events(call.callSignals) {
    call.cid_ = 77;
    call.uid_ = 2;
  }
  std::unique_ptr<VurClient> makeLink(int id = 0) {
    return std::unique_ptr<VurClient>(new VurClient(call, owner, id, [this] { ++notices; }));
  }
  // Joins `link` to the raw server and answers the login with `res`.
  void loginRaw(VurClient& link, RawServer& raw, uint32_t res = 0) {
    ASSERT_EQ(link.join(raw.address(), "ticket", 2), 0);
    ASSERT_TRUE(raw.waitCount(p::PLoginVur_v7::kUri, 1));
    p::PLoginVurRes_v3 answer;
    answer.res = res;
    raw.send(answer);
    ASSERT_TRUE(call.pump([&] { return link.lastReceiveTs() != 0; }));
  }
  // Logs `link` in, in the communication profile, with the join's own users
  // list answered: nobody yet.
  void loginWithNobodyAnnounced(VurClient& link, RawServer& raw) {
    loginRaw(link, raw);
    call.params.setInt("rtc.channel_profile", 0);
    call.pumpFor(50);
    ASSERT_EQ(call.peerTable.streamInfos.size(), 0u);
    p::PUsersStreamInfoRes atJoin;
    ASSERT_TRUE(raw.send(atJoin));
    ASSERT_TRUE(call.pump([&] { return call.peerTable.streamInfos.size() == 1; }));
  }
  // Logs `link` in, in the communication profile; the join's users-list
  // request is out, its answer not yet sent.
  void loginAwaitingTheUsersList(VurClient& link, RawServer& raw) {
    loginRaw(link, raw);
    call.params.setInt("rtc.channel_profile", 0);
    ASSERT_TRUE(raw.waitCount(p::PUsersStreamInfoReq::kUri, 1));
  }
  // A case of a table: no users, a new link logged in, the join's users-list
  // request out and its answer not yet sent.
  std::unique_ptr<VurClient> newCaseAwaitingTheUsersList(RawServer& raw) {
    startWithNoPeers();
    std::unique_ptr<VurClient> link = makeLink();
    loginAwaitingTheUsersList(*link, raw);
    return link;
  }
  // `count` video records of `uid`, their sequence numbers `step` apart.
  void sendVideoOf(RawServer& raw, uint32_t uid, int count, int step = 1) {
    p::PVideoData4 video;
    video.uid = uid;
    for (int i = 0; i < count; ++i) {
      video.seq = static_cast<uint16_t>(i * step);
      video.payload = "frame" + std::to_string(i);
      ASSERT_TRUE(raw.send(video));
    }
  }
  // A case of a table starts with no users and no media taken; each list
  // taken puts its users online.
  void startWithNoPeers() {
    call.peerTable.onlinePeers.clear();
    call.peerTable.streamInfos.clear();
    call.peerTable.listsMakeOnline = true;
    call.log.video.clear();
    call.log.broadcasts3.clear();
  }
  p::PLoginVur_v7 lastLogin(RawServer& raw) {
    p::PLoginVur_v7 login;
    EXPECT_TRUE(raw.last(&login));
    return login;
  }

  fake_call::FakeVurCall call;
  EventLog events;
  OwnerStub owner;
  int notices = 0;
};

TEST_F(LinkTest, LoginRoundsToAMutedServerByStrategy) {
  struct Row {
    int strategy;
    int joinResult;
    size_t at0, at200, at400, at1000;
  } rows[] = {
      {2, 0, 1, 2, 3, 3},
      {1, 0, 1, 1, 1, 1},
      {3, -20, 0, 0, 0, 0},
  };
  for (const Row& r : rows) {
    RawServer muted;
    call.loginStrategy_ = r.strategy;
    auto link = makeLink();
    EXPECT_EQ(link->join(muted.address(), "ticket", 1), r.joinResult) << r.strategy;
    EXPECT_EQ(link->joinBudget(), 0) << "a round is used either way";
    call.pumpFor(20);
    EXPECT_EQ(muted.count(p::PLoginVur_v7::kUri), r.at0);
    call.advance(199);
    call.pumpFor(20);
    EXPECT_EQ(muted.count(p::PLoginVur_v7::kUri), r.at0) << "nothing before 200 ms";
    call.advance(1);
    call.pumpFor(20);
    EXPECT_EQ(muted.count(p::PLoginVur_v7::kUri), r.at200);
    call.advance(200);
    call.pumpFor(20);
    EXPECT_EQ(muted.count(p::PLoginVur_v7::kUri), r.at400);
    call.advance(600);
    call.pumpFor(20);
    EXPECT_EQ(muted.count(p::PLoginVur_v7::kUri), r.at1000) << r.strategy;
    EXPECT_FALSE(link->loginTimerRunning());
    EXPECT_EQ(link->join(0), -11) << "no budget left";
  }
}

TEST_F(LinkTest, ResetReasonThreeGivesOneRoundBack) {
  for (uint32_t reason : {1u, 3u}) {
    RawServer raw;
    auto link = makeLink();
    loginRaw(*link, raw);
    ASSERT_TRUE(link->joined());
    ASSERT_EQ(link->joinBudget(), 1);
    EXPECT_EQ(link->join(0), -5) << "joined";
    ASSERT_EQ(link->join(-1), -5);
    // Spend the last round first so only the reset can give one back.
    p::PConnectionReset reset;
    reset.reason = reason;
    link->leave(0);
    link->join(1);
    raw.send(p::PPong1_v7());
    ASSERT_TRUE(call.pump([&] { return link->joined(); }));
    ASSERT_EQ(link->joinBudget(), 0);
    raw.send(reset);
    ASSERT_TRUE(call.pump([&] { return events.countOf(130 + static_cast<int>(reason)) > 0; })) << reason;
    EXPECT_FALSE(link->joined());
    EXPECT_EQ(link->join(0), reason == 3 ? 0 : -11) << reason;
  }
}

TEST_F(LinkTest, CapabilityEntryGoesAtComputedSize1199NotAt1200) {
  FixedCapabilities caps;
  call.capabilities = &caps;
  RawServer raw;
  caps.text = "x";
  auto probe = makeLink();
  ASSERT_EQ(probe->join(raw.address(), "ticket", 1), 0);
  ASSERT_TRUE(raw.waitCount(p::PLoginVur_v7::kUri, 1));
  p::PLoginVur_v7 first = lastLogin(raw);
  ASSERT_EQ(first.detail.count(30), 1u);
  size_t base = 2 + first.ticket.size();
  for (const auto& kv : first.detail)
    if (kv.first != 30) base += kv.second.size() + 6;
  struct Row {
    size_t total;
    bool sent;
  } rows[] = {{1199, true}, {1200, false}};
  size_t seen = 1;
  for (const Row& r : rows) {
    caps.text.assign(r.total - base, 'c');
    auto link = makeLink(1);
    ASSERT_EQ(link->join(raw.address(), "ticket", 1), 0);
    ASSERT_TRUE(raw.waitCount(p::PLoginVur_v7::kUri, ++seen));
    EXPECT_EQ(lastLogin(raw).detail.count(30), r.sent ? 1u : 0u) << r.total;
  }
}

TEST_F(LinkTest, LoginDetailEntries) {
  struct Row {
    std::string device;
    std::string sent;
  } rows[] = {
      {std::string(70, 'd'), std::string(64, 'd')},
      {std::string(63, 'e'), std::string(63, 'e')},
      {std::string(64, 'f'), std::string(64, 'f')},
  };
  RawServer raw;
  size_t seen = 0;
  for (const Row& r : rows) {
    call.device = r.device;
    call.netInfo.ipv4 = "172.16.5.9";
    call.netInfo.ipv4_gateway = "";
    call.netInfo.ipv6 = "2001:db8::9";
    call.netInfo.ipv6_gateway = "fe80::1";
    call.netInfo.network_type = 1;
    auto link = makeLink();
    ASSERT_EQ(link->join(raw.address(), "ticket", 1), 0);
    ASSERT_TRUE(raw.waitCount(p::PLoginVur_v7::kUri, ++seen));
    p::PLoginVur_v7 login = lastLogin(raw);
    EXPECT_EQ(login.detail[3], r.sent);
    EXPECT_EQ(login.detail[4], "2001:db8::9");
    EXPECT_EQ(login.detail[2], "LAN");
    EXPECT_EQ(login.detail[13], "6");
    EXPECT_EQ(login.detail[29], "23");
    EXPECT_EQ(login.detail[24], "1");
    EXPECT_EQ(login.detail.count(21), 0u) << "no channel key given";
    EXPECT_EQ(login.cid, 77u);
    EXPECT_EQ(login.uid, 2u);
    EXPECT_EQ(login.proto, 12u);
  }
}

TEST(LinkAddressRule, LocalAddressEntry) {
  struct Row {
    const char* v4;
    const char* gw4;
    const char* v6;
    const char* gw6;
    int type;
    const char* sent;
  } rows[] = {
      {"172.16.5.9", "", "2001:db8::9", "fe80::1", 1, "2001:db8::9"},
      {"172.16.20.9", "", "2001:db8::9", "fe80::1", 1, "172.16.20.9"},
      {"172.17.1.9", "", "2001:db8::9", "fe80::1", 1, "172.17.1.9"},
      {"172.16.5.9", "172.16.5.1", "2001:db8::9", "fe80::1", 1, "172.16.5.9"},
      {"172.16.5.9", "", "2001:db8::9", "", 1, "172.16.5.9"},
      {"172.16.5.9", "", "2001:db8::9", "fe80::1", 5, "172.16.5.9"},
      {"192.168.0.3", "", "fd00::1", "fe80::1", 2, "192.168.0.3"},
      {"", "", "2001:db8::9", "", 2, "2001:db8::9"},
      {"127.0.0.1", "10.0.0.1", "", "", 1, "127.0.0.1"},
      {"0.0.0.0", "", "", "", 1, "0.0.0.0"},
      {"8.8.4.4", "", "2001:db8::9", "fe80::1", 1, "8.8.4.4"},
  };
  for (const Row& r : rows) {
    commons::network::network_info_t info;
    info.ipv4 = r.v4;
    info.ipv4_gateway = r.gw4;
    info.ipv6 = r.v6;
    info.ipv6_gateway = r.gw6;
    info.network_type = r.type;
    EXPECT_EQ(VurClient::loginAddress(info), r.sent) << r.v4 << " " << r.v6;
  }
}

TEST_F(LinkTest, WithoutSocketFactoryJoinIsRefusedAndSendsToo) {
  fake_call::FakeVurCall bare(false);
  VurClient link(bare, owner, 0, nullptr);
  EXPECT_FALSE(link.hasSocket());
  EXPECT_EQ(link.join(commons::ip::to_address("127.0.0.1", 9), "ticket", 1), -13);
  audio_packet_t a;
  EXPECT_EQ(link.sendAudioPacket(a), -3);
  EXPECT_EQ(link.sendQuitReq(), -3);
  link.quit();
}

TEST_F(LinkTest, EmptyTicketOutsideEchoTestIsRefused) {
  RawServer raw;
  auto link = makeLink();
  EXPECT_EQ(link->join(raw.address(), "", 1), -2);
  call.lists["rtc.vur_list"] = {"127.0.0.1:1"};
  EXPECT_EQ(link->join(1), 0);
}

TEST_F(LinkTest, LoginAnswerOrEarlierDatagramJoinsExactlyOnce) {
  for (bool datagramFirst : {false, true}) {
    RawServer raw;
    EventLog log(call.callSignals);
    auto link = makeLink();
    ASSERT_EQ(link->join(raw.address(), "ticket", 1), 0);
    ASSERT_TRUE(raw.waitCount(p::PLoginVur_v7::kUri, 1));
    // A reset while logging in is no implicit success.
    p::PConnectionReset reset;
    reset.reason = 1;
    raw.send(reset);
    if (datagramFirst) raw.send(p::PPong1_v7());
    p::PLoginVurRes_v3 answer;
    answer.detail[1] = "203.0.113.7";
    raw.send(answer);
    if (!datagramFirst) raw.send(p::PPong1_v7());
    call.pumpFor(100);
    EXPECT_EQ(log.codes, std::vector<int>{0}) << datagramFirst;
    EXPECT_EQ(link->joinCount(), 1u);
    EXPECT_TRUE(log.firstJoins[0]);
    EXPECT_TRUE(link->joined());
    EXPECT_FALSE(owner.wanIps.empty());
    EXPECT_EQ(owner.wanIps.back(), std::make_pair(std::string("203.0.113.7"), 1));
    // Join success pings and asks for the users' streams at once.
    EXPECT_TRUE(raw.waitCount(p::PPing1_v7::kUri, 1));
    EXPECT_TRUE(raw.waitCount(p::PUsersStreamInfoReq::kUri, 1));
    // A copy of the answer damaged into a refusal, once joined: dropped.
    p::PLoginVurRes_v3 refusal = answer;
    refusal.res = 1u << 20;
    raw.send(refusal);
    call.pumpFor(100);
    EXPECT_TRUE(link->joined());
    EXPECT_EQ(log.codes, std::vector<int>{0}) << "no failure after the join";
  }
}

TEST_F(LinkTest, SilenceOfExactlyTheTimeoutKeepsTheLinkOneMoreMsLosesIt) {
  struct Row {
    uint64_t lastDatagramAt;  // ms after the join
    bool lost;
  } rows[] = {{200, false}, {199, true}};
  for (const Row& r : rows) {
    RawServer raw;
    EventLog log(call.callSignals);
    auto link = makeLink();
    loginRaw(*link, raw);
    uint64_t joinedAt = call.manualClock.steadyMs();
    call.advance(r.lastDatagramAt, 1);
    raw.send(p::PPong1_v7());
    ASSERT_TRUE(call.pump([&] { return link->lastReceiveTs() == joinedAt + r.lastDatagramAt; }));
    // Ticks run every 600 ms from the join; the seventh is at 4200 ms.
    call.advance(4200 - r.lastDatagramAt - 1, 50);
    EXPECT_EQ(log.countOf(106), 0);
    call.advance(1, 1);
    EXPECT_EQ(log.countOf(106), r.lost ? 1 : 0) << r.lastDatagramAt;
    EXPECT_EQ(link->keepAliveRunning(), !r.lost);
  }
}

// Only the server the link logs in to is heard. From any other address,
// even one port apart, nothing counts: not the login answer, nor a record,
// notice or command, nor damaged bytes. Each such datagram is counted and
// the drops written at most once a second.
TEST_F(LinkTest, NothingFromAnotherAddressIsHeardEachIsCountedALineASecond) {
  call_engine_test::LogLines lines;
  RawServer raw, other;
  call.lists[VurClient::kTestCommandKeys] = {"che.audio.level"};
  auto link = makeLink();
  ASSERT_EQ(link->join(raw.address(), "ticket", 1), 0);
  ASSERT_TRUE(raw.waitCount(p::PLoginVur_v7::kUri, 1));
  other.setPeer(raw.peer());
  p::PLoginVurRes_v3 refused;
  refused.res = 8;
  p::PUserNotificationRes notice;
  notice.code = 8;
  p::PTestCommand command;
  command.command = "{\"che.audio.level\":3}";
  p::PVideoData4 video;
  video.uid = 9;
  video.payload = "frame";
  p::PConnectionReset reset;
  reset.reason = 1;
  const std::string packed = commons::packed_bytes(video);
  const std::vector<std::string> raws = {packed.substr(0, 9), std::string("\x06\x00\x01\x00\x48\x00", 6),
                                         std::string(40, '\xA5')};
  auto fromOther = [&] {
    ASSERT_TRUE(other.send(refused));
    ASSERT_TRUE(other.send(p::PLoginVurRes_v3()));
    ASSERT_TRUE(other.send(p::PPong1_v7()));
    ASSERT_TRUE(other.send(notice));
    ASSERT_TRUE(other.send(command));
    ASSERT_TRUE(other.send(video));
    ASSERT_TRUE(other.send(reset));
    for (const std::string& b : raws) ASSERT_TRUE(other.sendRaw(b));
  };
  const uint64_t perRound = 7 + raws.size();
  fromOther();
  ASSERT_TRUE(call.pump([&] { return link->otherSourceDatagrams() == perRound; }));
  EXPECT_FALSE(link->joined()) << "no login answer from elsewhere";
  EXPECT_EQ(link->lastReceiveTs(), 0u) << "nor a sign of the server's life";
  EXPECT_EQ(notices, 0);

  raw.send(p::PLoginVurRes_v3());
  ASSERT_TRUE(call.pump([&] { return link->joined(); }));
  call.params.setInt("rtc.channel_profile", 0);
  const uint64_t heardAt = link->lastReceiveTs();
  call.advance(10, 1);
  fromOther();
  ASSERT_TRUE(call.pump([&] { return link->otherSourceDatagrams() == 2 * perRound; }));
  EXPECT_TRUE(link->joined());
  EXPECT_EQ(link->lastReceiveTs(), heardAt);
  EXPECT_EQ(events.codes, std::vector<int>{0});
  EXPECT_TRUE(call.log.video.empty());
  EXPECT_TRUE(call.appliedParameters.empty());
  EXPECT_EQ(lines.count("dropped: not the server"), 1u) << "one line within the second";
  EXPECT_EQ(lines.count("damaged udp packet"), 0u) << "dropped before the framing is read";
  call.advance(1000, 1);
  ASSERT_TRUE(other.send(video));
  ASSERT_TRUE(call.pump([&] { return link->otherSourceDatagrams() == 2 * perRound + 1; }));
  EXPECT_EQ(lines.count("dropped: not the server"), 2u);
  EXPECT_EQ(lines.count("(" + std::to_string(2 * perRound - 1) + " more from other sources since the last line)"),
            1u);

  // The same from the server itself is heard.
  raw.send(command);
  raw.send(notice);
  ASSERT_TRUE(call.pump([&] { return events.countOf(122) == 1; }));
  EXPECT_EQ(call.appliedParameters, std::vector<std::string>{"{\"che.audio.level\":3}"});
  EXPECT_FALSE(link->joined());
  link.reset();
  EXPECT_EQ(lines.count(std::to_string(2 * perRound + 1) + " datagrams from other sources than the server dropped"),
            1u);
}

// The users list makes users: one answer per request is taken, so a copy
// from the server's own address (replayed, or damaged in a uid) announces
// nobody.
TEST_F(LinkTest, OneUsersListIsTakenPerRequest) {
  RawServer raw;
  auto link = makeLink();
  loginRaw(*link, raw);
  call.pumpFor(50);
  const size_t asked = call.peerTable.streamInfos.size();
  p::PUsersStreamInfoRes list;
  list.streams.push_back({9, 7, 100});
  for (int copy = 0; copy < 3; ++copy) ASSERT_TRUE(raw.send(list));
  call.pumpFor(100);
  // The join asked once: its answer counts, the copies do not.
  ASSERT_EQ(call.peerTable.streamInfos.size(), asked + 1);
  EXPECT_EQ(call.peerTable.streamInfos.back().res.streams[0].uid, 9u);
  EXPECT_EQ(link->usersStreamInfoReq(), 0);
  list.streams[0].type = 8;
  ASSERT_TRUE(raw.send(list));
  ASSERT_TRUE(raw.send(list));
  ASSERT_TRUE(call.pump([&] { return call.peerTable.streamInfos.size() == asked + 2; }));
  call.pumpFor(50);
  EXPECT_EQ(call.peerTable.streamInfos.size(), asked + 2);
  EXPECT_EQ(call.peerTable.streamInfos.back().res.streams[0].type, 8u);
}

// The keep-alive asks for the users list again; a copy of an answer from
// the server's address, a uid flipped in it, can come before the answer. A
// newcomer is taken from an answer only when the answer names every user
// listed before, and only once its own records came in sequence or the
// answers of the round before named it too; a copy so names nobody new, and
// what it made up is no user later answers are judged against.
TEST_F(LinkTest, AKeepAlivesAnswerNamesANewcomerOnlyBesideEveryListedUser) {
  constexpr uint32_t kA = 201, kB = 202, kNewcomer = 300, kLocal = 2;
  constexpr uint32_t kFlipped = kA ^ (1u << 8), kLocalFlipped = kLocal ^ (1u << 10);
  constexpr uint32_t kNewcomerFlipped = kNewcomer ^ (1u << 4);
  struct Step {
    bool ask;  // the keep-alive's request first
    std::vector<uint32_t> names;
  };
  struct Case {
    const char* name;
    int records;  // of the newcomer, in sequence, before the steps
    std::vector<Step> steps;
    std::set<uint32_t> online;
  };
  const Case cases[] = {
      {"the answer names a newcomer with records beside the listed users",
       20,
       {{true, {kA, kB, kLocal, kNewcomer}}},
       {kA, kB, kLocal, kNewcomer}},
      {"a newcomer without records is named by one round's answer", 0, {{true, {kA, kB, kLocal, kNewcomer}}},
       {kA, kB, kLocal}},
      {"a newcomer without records is named by two rounds' answers",
       0,
       {{true, {kA, kB, kLocal, kNewcomer}}, {true, {kA, kB, kLocal, kNewcomer}}},
       {kA, kB, kLocal, kNewcomer}},
      {"a copy with a listed user's uid flipped comes first",
       0,
       {{true, {kFlipped, kB, kLocal}}, {false, {kA, kB, kLocal}}},
       {kA, kB, kLocal}},
      {"a copy with the local user's uid flipped comes first",
       0,
       {{true, {kA, kB, kLocalFlipped}}, {false, {kA, kB, kLocal}}},
       {kA, kB, kLocal}},
      {"a list that names a newcomer but lacks a listed user", 20, {{true, {kNewcomer, kB, kLocal}}},
       {kA, kB, kLocal}},
      {"the copy crowds out the answer; the next one brings the newcomer",
       0,
       {{true, {kFlipped, kB, kLocal}}, {false, {kA, kB, kLocal, kNewcomer}}, {true, {kA, kB, kLocal, kNewcomer}}},
       {kA, kB, kLocal, kNewcomer}},
      {"a copy with the newcomer's uid flipped comes first, its records came",
       20,
       {{true, {kA, kB, kLocal, kNewcomerFlipped}}, {false, {kA, kB, kLocal, kNewcomer}}},
       {kA, kB, kLocal, kNewcomer}},
      {"a copy with the newcomer's uid flipped comes first in two rounds, no records",
       0,
       {{true, {kA, kB, kLocal, kNewcomerFlipped}},
        {false, {kA, kB, kLocal, kNewcomer}},
        {true, {kA, kB, kLocal, kNewcomer ^ (1u << 9)}},
        {false, {kA, kB, kLocal, kNewcomer}},
        {true, {kA, kB, kLocal, kNewcomer}}},
       {kA, kB, kLocal, kNewcomer}},
  };
  // The stand-in peer table puts every listed uid online, the local one too.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawServer raw;
    auto link = newCaseAwaitingTheUsersList(raw);
    p::PUsersStreamInfoRes atJoin;
    atJoin.streams = {{kA, 7, 100}, {kB, 7, 100}, {kLocal, 7, 100}};
    ASSERT_TRUE(raw.send(atJoin));
    ASSERT_TRUE(call.pump([&] { return call.peerTable.onlinePeers.size() == 3; }));
    if (c.records) {
      const size_t asked = raw.count(p::PUsersStreamInfoReq::kUri);
      sendVideoOf(raw, kNewcomer, c.records);
      call.pumpFor(30);
      ASSERT_TRUE(raw.waitCount(p::PUsersStreamInfoReq::kUri, asked + 1)) << "the stranger is asked for";
    }
    for (const Step& step : c.steps) {
      if (step.ask) {
        ASSERT_EQ(link->usersStreamInfoReq(), 0);
      }
      p::PUsersStreamInfoRes list;
      for (uint32_t uid : step.names) list.streams.push_back({uid, 7, 200});
      ASSERT_TRUE(raw.send(list));
      call.pumpFor(30);
    }
    EXPECT_EQ(call.peerTable.onlinePeers, c.online);
    if (c.online.count(kNewcomer) != 0) {
      EXPECT_EQ(call.log.video.size(), static_cast<size_t>(c.records));
    }
  }
}

// A copy of the join's answer with a uid flipped can come first too, and
// nobody is known then to tell it by: the user it made up goes once the
// answers of two rounds in a row lack it, and the user it crowded out joins
// a round later. A user of the join's answer that every round's answers
// name stays, whatever copies lack it.
TEST_F(LinkTest, AUserOnlyTheJoinsAnswerNamedGoesOnceTwoRoundsOfAnswersLackIt) {
  constexpr uint32_t kA = 201, kB = 202, kLocal = 2, kFlipped = kA ^ (1u << 12);
  using Lists = std::vector<std::vector<uint32_t>>;
  struct Case {
    const char* name;
    Lists atJoin;
    std::vector<Lists> rounds;  // each after its keep-alive's request
    std::set<uint32_t> online;
    std::vector<uint32_t> dropped;
  };
  const Lists real = {{kA, kB, kLocal}};
  const Lists copyFirst = {{kFlipped, kB, kLocal}, {kA, kB, kLocal}};
  const Case cases[] = {
      {"a copy of the join's answer came first", copyFirst, {real, real, real}, {kA, kB, kLocal}, {kFlipped}},
      {"a copy lacking a user of the join's answer comes first in every round",
       real,
       {copyFirst, copyFirst, copyFirst},
       {kA, kB, kLocal},
       {}},
      {"a round's only answer is a copy lacking that user",
       real,
       {{{kFlipped, kB, kLocal}}, real, {{kFlipped, kB, kLocal}}, real},
       {kA, kB, kLocal},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawServer raw;
    auto link = newCaseAwaitingTheUsersList(raw);
    call.peerTable.dropped.clear();
    const auto send = [&](const Lists& lists) {
      for (const auto& names : lists) {
        p::PUsersStreamInfoRes list;
        for (uint32_t uid : names) list.streams.push_back({uid, 7, 100});
        ASSERT_TRUE(raw.send(list));
        call.pumpFor(20);
      }
    };
    send(c.atJoin);
    for (const Lists& round : c.rounds) {
      ASSERT_EQ(link->usersStreamInfoReq(), 0);
      send(round);
    }
    EXPECT_EQ(call.peerTable.onlinePeers, c.online);
    EXPECT_EQ(call.peerTable.dropped, c.dropped);
  }
}

// Video of a user nobody announced asks the server for its users list as
// soon as two of its records came in sequence (a flood of it asks once) and
// waits for the answer: a user the answer names gets its packets, in order;
// an answer that does not name the user asked for is not taken, and what
// waits past its request's wait is dropped.
TEST_F(LinkTest, MediaOfAStrangerWaitsForTheUsersList) {
  RawServer raw;
  auto link = makeLink();
  loginWithNobodyAnnounced(*link, raw);
  const size_t asked = raw.count(p::PUsersStreamInfoReq::kUri);
  p::PVideoData4 video;
  video.uid = 9;
  for (uint16_t i = 0; i < 20; ++i) {
    video.seq = i;
    video.payload = "frame" + std::to_string(i);
    ASSERT_TRUE(raw.send(video));
  }
  call.pumpFor(50);
  EXPECT_TRUE(raw.waitCount(p::PUsersStreamInfoReq::kUri, asked + 1));
  EXPECT_EQ(raw.count(p::PUsersStreamInfoReq::kUri), asked + 1);
  EXPECT_TRUE(call.log.video.empty()) << "held for the answer";
  call.peerTable.onlinePeers = {9};
  p::PUsersStreamInfoRes list;
  list.streams.push_back({9, 7, 100});
  ASSERT_TRUE(raw.send(list));
  ASSERT_TRUE(call.pump([&] { return call.log.video.size() == 20; }));
  for (uint16_t i = 0; i < 20; ++i) EXPECT_EQ(call.log.video[i].seq, i);
  // A stranger the server never names: asked for, then dropped.
  call.advance(500, 500);
  video.uid = 10;
  for (uint16_t i = 0; i < 5; ++i) {
    video.seq = i;
    ASSERT_TRUE(raw.send(video));
  }
  call.pumpFor(50);
  EXPECT_TRUE(raw.waitCount(p::PUsersStreamInfoReq::kUri, asked + 2));
  call.advance(600, 600);
  ASSERT_TRUE(raw.send(list));
  call.pumpFor(50);
  EXPECT_EQ(call.peerTable.streamInfos.size(), 2u) << "names only a user already there";
  EXPECT_EQ(call.log.video.size(), 20u);
}

// What waits for the users list comes out whole: a stranger's first audio
// packets and frames and its first video packets carry the bytes they came
// with (a packet read before it was held went on empty, the user's first
// audio lost).
struct StrangerMedia {
  const char* kind;
  bool (*send)(RawServer& raw, uint16_t i);
  std::vector<std::string> (*received)(const fake_call::ServiceLog& log);
};

void PrintTo(const StrangerMedia& media, std::ostream* os) { *os << media.kind; }

constexpr uint32_t kStranger = 9;
std::string strangerBytes(uint16_t i) { return "record " + std::to_string(i); }

const StrangerMedia kStrangerMedia[] = {
    {"OneFrameAudio",
     [](RawServer& raw, uint16_t i) {
       p::PAudioData_v2 a;
       a.uid = kStranger;
       a.seq = i;
       a.codec = 122;
       a.mediaTs = 960u * i;
       a.payload = strangerBytes(i);
       return raw.send(a);
     },
     [](const fake_call::ServiceLog& log) {
       std::vector<std::string> got;
       for (const audio_packet_t& a : log.audio) got.push_back(a.payload);
       return got;
     }},
    {"SeveralFrameAudio",
     [](RawServer& raw, uint16_t i) {
       p::PAudioData_v3 a;
       a.uid = kStranger;
       a.seq = i;
       p::AudioFrame f;
       f.seq = i;
       f.codec = 122;
       f.mediaTs = 960u * i;
       f.payload = strangerBytes(i);
       a.frames.push_back(f);
       return raw.send(a);
     },
     [](const fake_call::ServiceLog& log) {
       std::vector<std::string> got;
       for (const SAudioPacket& a : log.audio3)
         for (const auto& f : a.frames)
           if (f) got.push_back(f->payload);
       return got;
     }},
    {"Video",
     [](RawServer& raw, uint16_t i) {
       p::PVideoData4 v;
       v.uid = kStranger;
       v.seq = i;
       v.payload = strangerBytes(i);
       return raw.send(v);
     },
     [](const fake_call::ServiceLog& log) {
       std::vector<std::string> got;
       for (const video_packet_t& v : log.video) got.push_back(v.payload);
       return got;
     }},
};

class StrangerMediaTest : public LinkTest, public ::testing::WithParamInterface<StrangerMedia> {};

TEST_P(StrangerMediaTest, ItKeepsItsBytesWhileItWaitsForTheUsersList) {
  const StrangerMedia& media = GetParam();
  constexpr uint16_t kRecords = 3;
  RawServer raw;
  auto link = makeLink();
  loginWithNobodyAnnounced(*link, raw);
  const size_t asked = raw.count(p::PUsersStreamInfoReq::kUri);
  for (uint16_t i = 0; i < kRecords; ++i) ASSERT_TRUE(media.send(raw, i));
  call.pumpFor(50);
  EXPECT_TRUE(raw.waitCount(p::PUsersStreamInfoReq::kUri, asked + 1));
  EXPECT_TRUE(media.received(call.log).empty()) << "held for the answer";
  call.peerTable.onlinePeers = {kStranger};
  p::PUsersStreamInfoRes list;
  list.streams.push_back({kStranger, 7, 100});
  ASSERT_TRUE(raw.send(list));
  ASSERT_TRUE(call.pump([&] { return media.received(call.log).size() == kRecords; }))
      << media.received(call.log).size();
  const std::vector<std::string> got = media.received(call.log);
  for (uint16_t i = 0; i < kRecords; ++i) EXPECT_EQ(got[i], strangerBytes(i)) << i;
}

INSTANTIATE_TEST_SUITE_P(Kinds, StrangerMediaTest, ::testing::ValuesIn(kStrangerMedia),
                         [](const ::testing::TestParamInfo<StrangerMedia>& info) { return std::string(info.param.kind); });

// At a stay start the join's users list and a newcomer's can be out at
// once; the request carries nothing the answer echoes, so an answer is tied
// to a request by what it names: the join's request takes one whole answer,
// a newcomer's takes the entry of the uid it asked for, once. The held
// packets of a named newcomer all come out, also when a busy machine takes
// a second over the answer; a damaged copy of an answer (one uid flipped,
// as a forger on the path sends) and copies of other users' records damaged
// into the uid announce nobody.
TEST_F(LinkTest, EachUsersListAnswerIsTakenForTheRequestItCanBeTiedTo) {
  constexpr uint32_t kNewcomer = 201, kListed = 300;
  struct Case {
    const char* name;
    int records;       // of the newcomer, before any answer
    uint16_t seqStep;  // between its records' sequence numbers
    uint64_t answersAfterMs;
    std::vector<std::vector<uint32_t>> answers;
    size_t requests;  // users-list requests, the join's included
    size_t lists;     // answers the peer manager got
    std::set<uint32_t> online;
    size_t delivered;
  };
  const Case cases[] = {
      {"the join's answer predates the newcomer, its own answer names it",
       20,
       1,
       0,
       {{}, {kNewcomer}},
       2,
       2,
       {kNewcomer},
       20},
      {"the answers come a second late", 20, 1, 1000, {{}, {kNewcomer}}, 2, 2, {kNewcomer}, 20},
      {"the join's answer names the newcomer already", 20, 1, 0, {{kNewcomer}, {kNewcomer}}, 2, 1, {kNewcomer}, 20},
      {"damaged copies of the newcomer's answer follow it",
       20,
       1,
       0,
       {{}, {kNewcomer}, {kNewcomer ^ (1u << 17)}, {kNewcomer, kNewcomer ^ 1u}, {kNewcomer}},
       2,
       2,
       {kNewcomer},
       20},
      {"a copy of a list without a user it named before, its uid flipped into the newcomer's",
       20,
       1,
       0,
       {{kListed}, {kNewcomer}},
       2,
       1,
       {kListed},
       0},
      {"a later answer naming the newcomer beside the users named before is taken",
       20,
       1,
       0,
       {{kListed}, {kNewcomer}, {kListed, kNewcomer}},
       2,
       2,
       {kListed, kNewcomer},
       20},
      {"copies of another user's records damaged into the uid carry that user's numbers",
       20,
       37,
       0,
       {{}, {kNewcomer}},
       1,
       1,
       {},
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawServer raw;
    auto link = newCaseAwaitingTheUsersList(raw);
    sendVideoOf(raw, kNewcomer, c.records, c.seqStep);
    call.pumpFor(50);
    EXPECT_TRUE(call.log.video.empty()) << "held for the answer";
    if (c.answersAfterMs) call.advance(c.answersAfterMs, 100);
    for (const auto& names : c.answers) {
      p::PUsersStreamInfoRes list;
      for (uint32_t uid : names) list.streams.push_back({uid, 7, 100});
      ASSERT_TRUE(raw.send(list));
      call.pumpFor(20);
    }
    call.pumpFor(30);
    EXPECT_EQ(raw.count(p::PUsersStreamInfoReq::kUri), c.requests);
    EXPECT_EQ(call.peerTable.streamInfos.size(), c.lists);
    EXPECT_EQ(call.peerTable.onlinePeers, c.online);
    ASSERT_EQ(call.log.video.size(), c.delivered);
    for (size_t i = 0; i < c.delivered; ++i) EXPECT_EQ(call.log.video[i].seq, i);
  }
}

// A users list of 200 comes in parts of under a datagram each (the stand-in
// splits it so). Every part of the join's answer is taken, in any order; a
// lost part leaves its users out, and nobody else; damaged copies of a part
// (a uid flipped) make nobody; a newcomer's entry comes from an answer only
// once its parts together name everyone listed.
TEST_F(LinkTest, ALongUsersListIsTakenInAllItsPartsAndNoCopyOfAPartMakesAUser) {
  constexpr uint32_t kFirst = 1000, kUsers = 200, kNewcomer = 5000;
  struct Case {
    const char* name;
    std::vector<int> order;  // the join's answer's parts (of three) as they come
    bool copies;             // each part followed by two copies, a uid flipped in each
    std::vector<int> newcomerOrder;  // then a newcomer's answer's parts (it is in the last); none: no newcomer
    size_t online;
    size_t delivered;  // the newcomer's records
  };
  const Case cases[] = {
      {"the join's answer in three parts", {0, 1, 2}, false, {}, 200, 0},
      {"its parts reordered", {2, 0, 1}, false, {}, 200, 0},
      {"a part lost", {0, 2}, false, {}, 133, 0},
      {"damaged copies follow every part", {0, 1, 2}, true, {}, 200, 0},
      {"a newcomer's answer in parts", {0, 1, 2}, false, {0, 1, 2}, 201, 20},
      {"a newcomer's answer reordered, damaged copies after each part", {1, 0, 2}, true, {2, 1, 0}, 201, 20},
      {"a newcomer's answer lacking a part", {0, 1, 2}, false, {0, 2}, 200, 0},
  };
  std::vector<rtc::protocol::PUserStreamInfo> everyone;
  for (uint32_t i = 0; i < kUsers; ++i) everyone.push_back({kFirst + i, 7, 100});
  const auto sendParts = [](RawServer& raw, const std::vector<std::vector<rtc::protocol::PUserStreamInfo>>& parts,
                            const std::vector<int>& order, bool copies) {
    for (int i : order) {
      p::PUsersStreamInfoRes list;
      list.streams = parts[static_cast<size_t>(i)];
      ASSERT_TRUE(raw.send(list));
      if (!copies) continue;
      for (uint32_t bit : {17u, 20u}) {
        p::PUsersStreamInfoRes copy = list;
        copy.streams[bit == 17u ? 0 : 1].uid ^= 1u << bit;
        ASSERT_TRUE(raw.send(copy));
      }
    }
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawServer raw;
    auto link = newCaseAwaitingTheUsersList(raw);
    const auto parts = test_support::users_list_parts(everyone);
    ASSERT_EQ(parts.size(), 3u);
    sendParts(raw, parts, c.order, c.copies);
    call.pumpFor(50);
    if (!c.newcomerOrder.empty()) {
      call.advance(600, 100);
      sendVideoOf(raw, kNewcomer, 20);
      call.pumpFor(30);
      ASSERT_TRUE(raw.waitCount(p::PUsersStreamInfoReq::kUri, 2));
      std::vector<rtc::protocol::PUserStreamInfo> withNewcomer = everyone;
      withNewcomer.push_back({kNewcomer, 7, 200});
      const auto newcomerParts = test_support::users_list_parts(withNewcomer);
      ASSERT_EQ(newcomerParts.size(), 3u);
      sendParts(raw, newcomerParts, c.newcomerOrder, c.copies);
      call.pumpFor(50);
    }
    for (uint32_t uid : call.peerTable.onlinePeers)
      EXPECT_TRUE((uid >= kFirst && uid < kFirst + kUsers) || uid == kNewcomer) << "a user nobody listed: " << uid;
    EXPECT_EQ(call.peerTable.onlinePeers.size(), c.online);
    ASSERT_EQ(call.log.video.size(), c.delivered);
    for (size_t i = 0; i < c.delivered; ++i) EXPECT_EQ(call.log.video[i].seq, i);
  }
}

// The keep-alive's answer brings the users of a part the join's answer
// lost; a part of that older answer coming late (after the user it named
// left) brings back nobody.
TEST_F(LinkTest, TheNextAnswerMakesUpALostPartAndALatePartOfAnOlderOneBringsNobodyBack) {
  constexpr uint32_t kFirst = 1000, kUsers = 200;
  const uint32_t leaver = kFirst + kUsers;
  std::vector<rtc::protocol::PUserStreamInfo> stay, before;
  for (uint32_t i = 0; i < kUsers; ++i) stay.push_back({kFirst + i, 7, 100});
  before = stay;
  before.push_back({leaver, 7, 100});
  startWithNoPeers();
  RawServer raw;
  auto link = makeLink();
  loginRaw(*link, raw);
  ASSERT_TRUE(raw.waitCount(p::PUsersStreamInfoReq::kUri, 1));
  const auto old = test_support::users_list_parts(before);
  ASSERT_EQ(old.size(), 3u);
  for (size_t i : {0u, 2u}) {
    p::PUsersStreamInfoRes list;
    list.streams = old[i];
    ASSERT_TRUE(raw.send(list));
  }
  ASSERT_TRUE(call.pump([&] { return call.peerTable.onlinePeers.size() == 134; }));
  EXPECT_EQ(call.peerTable.onlinePeers.count(leaver), 1u);
  call.peerTable.onlinePeers.erase(leaver);
  // The keep-alive asks again every two seconds. The lost part's users sent
  // no records: the answers of two rounds vouch for them.
  for (size_t round : {1u, 2u}) {
    SCOPED_TRACE(round);
    const size_t asked = raw.count(p::PUsersStreamInfoReq::kUri);
    call.advance(2100, 100);
    ASSERT_TRUE(raw.waitCount(p::PUsersStreamInfoReq::kUri, asked + 1));
    for (const auto& part : test_support::users_list_parts(stay)) {
      p::PUsersStreamInfoRes list;
      list.streams = part;
      ASSERT_TRUE(raw.send(list));
    }
    p::PUsersStreamInfoRes late;
    late.streams = old[2];
    ASSERT_TRUE(raw.send(late));
    call.pumpFor(50);
    EXPECT_EQ(call.peerTable.onlinePeers.size(), round == 1 ? 133u : kUsers);
    EXPECT_EQ(call.peerTable.onlinePeers.count(leaver), 0u) << "brought back by a late part";
  }
}

// A long list's parts are judged together: a copy of a part, the uid of a
// user online flipped into a newcomer's whose records came, that beats the
// part makes no user, even with that part's users unvouched (the round
// before lost it); the real newcomer of a part is taken.
TEST_F(LinkTest, ACopyOfALongListsPartNamesNoNewcomerOneBitOffAUserOnline) {
  constexpr uint32_t kFirst = 1000, kUsers = 200;
  constexpr uint32_t kNear = kFirst, kNewcomer = kNear ^ (1u << 20);
  std::vector<rtc::protocol::PUserStreamInfo> everyone;
  for (uint32_t i = 0; i < kUsers; ++i) everyone.push_back({kFirst + i, 7, 100});
  struct Case {
    const char* name;
    bool copyFirst;  // else the newcomer is listed beside everyone
    bool taken;
  };
  for (const Case& c : {Case{"a copy of the part with the user, flipped into the newcomer's uid", true, false},
                        Case{"the newcomer listed beside everyone", false, true}}) {
    SCOPED_TRACE(c.name);
    startWithNoPeers();
    RawServer raw;
    auto link = makeLink();
    loginRaw(*link, raw);
    ASSERT_TRUE(raw.waitCount(p::PUsersStreamInfoReq::kUri, 1));
    const auto parts = test_support::users_list_parts(everyone);
    ASSERT_EQ(parts.size(), 3u);
    ASSERT_EQ(parts[0][0].uid, kNear);
    const auto send = [&raw](const std::vector<rtc::protocol::PUserStreamInfo>& part) {
      p::PUsersStreamInfoRes list;
      list.streams = part;
      ASSERT_TRUE(raw.send(list));
    };
    for (const auto& part : parts) send(part);
    ASSERT_TRUE(call.pump([&] { return call.peerTable.onlinePeers.size() == kUsers; }));
    // The keep-alive's answer loses the part of the user.
    size_t asked = raw.count(p::PUsersStreamInfoReq::kUri);
    call.advance(2100, 100);
    ASSERT_TRUE(raw.waitCount(p::PUsersStreamInfoReq::kUri, asked + 1));
    send(parts[1]);
    send(parts[2]);
    call.pumpFor(50);
    ASSERT_EQ(call.peerTable.onlinePeers.size(), kUsers);
    asked = raw.count(p::PUsersStreamInfoReq::kUri);
    sendVideoOf(raw, kNewcomer, 20);
    call.pumpFor(30);
    ASSERT_TRUE(raw.waitCount(p::PUsersStreamInfoReq::kUri, asked + 1)) << "the stranger is asked for";
    asked = raw.count(p::PUsersStreamInfoReq::kUri);
    call.advance(2100, 100);
    ASSERT_TRUE(raw.waitCount(p::PUsersStreamInfoReq::kUri, asked + 1));
    if (c.copyFirst) {
      std::vector<rtc::protocol::PUserStreamInfo> copy = parts[0];
      copy[0].uid = kNewcomer;
      send(copy);
      for (const auto& part : {parts[1], parts[2], parts[0]}) send(part);
    } else {
      std::vector<rtc::protocol::PUserStreamInfo> withNewcomer = everyone;
      withNewcomer.push_back({kNewcomer, 7, 200});
      for (const auto& part : test_support::users_list_parts(withNewcomer)) send(part);
    }
    call.pumpFor(50);
    EXPECT_EQ(call.peerTable.onlinePeers.count(kNewcomer), c.taken ? 1u : 0u);
    EXPECT_EQ(call.peerTable.onlinePeers.count(kNear), 1u);
  }
}

// A newcomer whose records come slowly (a recorder's key-frame requests
// every few hundred ms, video of a picture a second) is asked for at its
// second record in sequence, however long it took, and none of its records
// is lost before its answer, also when the answer comes late.
TEST_F(LinkTest, ASlowNewcomerIsAskedForAndLosesNoRecord) {
  constexpr uint32_t kNewcomer = 4242;
  struct Case {
    const char* name;
    bool video;  // else broadcasts
    uint64_t gapMs;
    int records;
    uint64_t answerAfterMs;  // from the ask
    size_t requests;         // the join's included; an unanswered ask is repeated each half second
  };
  const Case cases[] = {
      {"key-frame requests every 270 ms", false, 270, 6, 0, 2},
      {"a picture every 900 ms", true, 900, 3, 0, 2},
      {"pictures every 300 ms, the answer 1.5 s after the ask", true, 300, 10, 1500, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    startWithNoPeers();
    RawServer raw;
    auto link = makeLink();
    loginWithNobodyAnnounced(*link, raw);
    uint64_t sinceAsk = 0;
    bool asked = false, answered = false;
    for (int i = 0; i < c.records; ++i) {
      if (i > 0) call.advance(c.gapMs, 30);
      if (c.video) {
        p::PVideoData4 video;
        video.uid = kNewcomer;
        video.seq = static_cast<uint16_t>(i);
        video.payload = "frame";
        ASSERT_TRUE(raw.send(video));
      } else {
        p::PBroadcastPacket3 request;
        request.uid = kNewcomer;
        request.seq = static_cast<uint16_t>(100 + i);
        request.payload = "key frame, please";
        ASSERT_TRUE(raw.send(request));
      }
      call.pumpFor(20);
      if (raw.count(p::PUsersStreamInfoReq::kUri) >= 2) asked = true;
      if (asked && !answered) {
        if (sinceAsk >= c.answerAfterMs) {
          p::PUsersStreamInfoRes list;
          list.streams.push_back({kNewcomer, 7, 100});
          ASSERT_TRUE(raw.send(list));
          call.pumpFor(20);
          answered = true;
        }
        sinceAsk += c.gapMs;
      }
    }
    call.pumpFor(30);
    EXPECT_TRUE(answered) << "asked for: " << asked;
    EXPECT_EQ(raw.count(p::PUsersStreamInfoReq::kUri), c.requests);
    EXPECT_EQ(call.peerTable.onlinePeers, std::set<uint32_t>{kNewcomer});
    std::vector<uint16_t> seqs;
    for (const auto& v : call.log.video) seqs.push_back(v.seq);
    for (const auto& b : call.log.broadcasts3) seqs.push_back(static_cast<uint16_t>(b.seq - 100));
    ASSERT_EQ(seqs.size(), static_cast<size_t>(c.records));
    for (size_t i = 0; i < seqs.size(); ++i) EXPECT_EQ(seqs[i], i);
  }
}

// The last records of a stay that ended (a quit, repeated) come after the
// user went offline and wait like a stranger's. When the user comes back
// after a silence far beyond their pace they go to the peers as they are,
// while the user is still offline, whether the new stay's first record or
// the answer that names the user comes first, and also when an answer
// between the repeats named the user and the peers refused it (an entry
// older than the quit), leaving one repeat held: an old quit replayed once
// the user is online would take the new stay offline again.
TEST_F(LinkTest, RecordsOfAStayThatEndedDoNotReachTheNextStay) {
  struct Case {
    const char* name;
    bool answerFirst;
    bool refusedBetweenRepeats;
  };
  const Case cases[] = {
      {"the new stay's record first", false, false},
      {"the answer first", true, false},
      {"a refused answer between the repeats, then the new stay's record", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    startWithNoPeers();
    RawServer raw;
    auto link = makeLink();
    loginWithNobodyAnnounced(*link, raw);
    call.peerTable.listsMakeOnline = true;
    call.log.online = [this](uint32_t uid) { return call.peerTable.isPeerOnline(uid); };
    call.log.broadcasts3Online.clear();
    p::PBroadcastPacket3 record;
    record.uid = 201;
    record.payload = "quit";
    const auto sent = [&](std::vector<uint16_t> seqs) {
      for (uint16_t seq : seqs) {
        record.seq = seq;
        ASSERT_TRUE(raw.send(record));
        call.pumpFor(10);
        call.advance(20, 20);
      }
    };
    const auto delivered = [&] {
      std::vector<uint32_t> seqs;
      for (const auto& b : call.log.broadcasts3) seqs.push_back(b.seq);
      return seqs;
    };
    const auto answer = [&] {
      const size_t lists = call.peerTable.streamInfos.size();
      p::PUsersStreamInfoRes list;
      list.streams.push_back({201, 7, 100});
      ASSERT_TRUE(raw.send(list));
      ASSERT_TRUE(call.pump([&] { return call.peerTable.streamInfos.size() > lists; }));
    };
    if (c.refusedBetweenRepeats) {
      sent({50, 51, 52});
      call.peerTable.listsMakeOnline = false;
      answer();
      call.peerTable.listsMakeOnline = true;
      sent({53});
    } else {
      sent({50, 51, 52, 53});
      EXPECT_TRUE(delivered().empty());
    }
    call.advance(1500, 100);
    record.payload = "peer state";
    if (c.answerFirst) {
      answer();
      sent({0, 1});
    } else {
      sent({0, 1});
      EXPECT_EQ(delivered(), (std::vector<uint32_t>{50, 51, 52, 53})) << "handed on at the new stay's first record";
      answer();
    }
    ASSERT_TRUE(call.pump([&] { return call.log.broadcasts3.size() == 6; }));
    call.pumpFor(30);
    EXPECT_EQ(delivered(), (std::vector<uint32_t>{50, 51, 52, 53, 0, 1}));
    EXPECT_EQ(call.log.broadcasts3Online, (std::vector<bool>{false, false, false, false, true, true}))
        << "the old stay's records reach the peers while the user is offline";
    EXPECT_EQ(call.peerTable.onlinePeers, std::set<uint32_t>{201});
  }
}

// A user a leave broadcast took offline a moment ago: its broadcasts go
// to the peers at once, where its next one brings it back; anyone else's
// wait for the users list.
TEST_F(LinkTest, BroadcastsOfAUserALeaveEndedGoToThePeersAtOnce) {
  startWithNoPeers();
  RawServer raw;
  auto link = makeLink();
  loginWithNobodyAnnounced(*link, raw);
  call.peerTable.returning = {201};
  p::PBroadcastPacket3 record;
  record.payload = "peer state";
  for (uint32_t uid : {201u, 202u}) {
    record.uid = uid;
    record.seq = static_cast<uint16_t>(uid);
    ASSERT_TRUE(raw.send(record));
  }
  ASSERT_TRUE(call.pump([&] { return !call.log.broadcasts3.empty(); }));
  call.pumpFor(30);
  ASSERT_EQ(call.log.broadcasts3.size(), 1u);
  EXPECT_EQ(call.log.broadcasts3[0].uid, 201u);
}

// Several users joining at once send their first key frames together: all
// of it waits for the one answer that names them, far beyond a few hundred
// packets, and each user's packets come out in their order.
TEST_F(LinkTest, StrangersJoiningTogetherAllWaitForTheUsersList) {
  RawServer raw;
  auto link = makeLink();
  loginWithNobodyAnnounced(*link, raw);
  constexpr uint16_t kPerUser = 200;
  const std::vector<uint32_t> uids = {21, 22, 23};
  p::PVideoData4 video;
  for (uint16_t i = 0; i < kPerUser; ++i) {
    for (uint32_t uid : uids) {
      video.uid = uid;
      video.seq = i;
      video.payload = std::string(600, static_cast<char>('a' + i % 26));
      ASSERT_TRUE(raw.send(video));
    }
    if (i % 50 == 49) call.pumpFor(5);  // as they come, not one flood
  }
  call.pumpFor(50);
  EXPECT_TRUE(call.log.video.empty()) << "held for the answer";
  call.peerTable.onlinePeers = {21, 22, 23};
  p::PUsersStreamInfoRes list;
  for (uint32_t uid : uids) list.streams.push_back({uid, 7, 100});
  ASSERT_TRUE(raw.send(list));
  ASSERT_TRUE(call.pump([&] { return call.log.video.size() == uids.size() * kPerUser; }))
      << call.log.video.size() << " of " << uids.size() * kPerUser;
  std::map<uint32_t, uint16_t> next;
  for (const auto& v : call.log.video) EXPECT_EQ(v.seq, next[v.uid]++) << v.uid;
}

// A channel's users joining together on a busy machine: the worker is
// seconds behind its reader, so the answer naming them waits in the
// reader's queue behind their own later records. Whatever its delay, the
// answer is the one asked for and every record comes out, in order: all
// 200 users are strangers at once, their records beyond a few thousand.
TEST_F(LinkTest, StrangersJoiningWhileTheWorkerIsBehindItsReaderLoseNothing) {
  RawServer raw;
  auto link = makeLink();
  loginWithNobodyAnnounced(*link, raw);
  startWithNoPeers();
  constexpr uint32_t kFirst = 1001, kUsers = 200;
  constexpr uint16_t kBefore = 8, kBehind = 4;  // records before the worker is held up, and meanwhile
  p::PVideoData4 video;
  video.payload = std::string(1000, 'v');
  const auto sendRound = [&](uint16_t seq) {
    for (uint32_t u = 0; u < kUsers; ++u) {
      video.uid = kFirst + u;
      video.seq = seq;
      ASSERT_TRUE(raw.send(video));
    }
  };
  const size_t asked = raw.count(p::PUsersStreamInfoReq::kUri);
  for (uint16_t seq = 0; seq < kBefore; ++seq) {
    sendRound(seq);
    call.pumpFor(5);
    call.advance(20, 5);
  }
  call.pumpFor(50);
  ASSERT_GT(raw.count(p::PUsersStreamInfoReq::kUri), asked);
  EXPECT_TRUE(call.log.video.empty()) << "held for the answer";
  // Held up: more of their records, then the answer (in parts of under a
  // datagram each), wait for the worker.
  for (uint16_t seq = kBefore; seq < kBefore + kBehind; ++seq) sendRound(seq);
  constexpr uint32_t kPart = 50;
  for (uint32_t first = 0; first < kUsers; first += kPart) {
    p::PUsersStreamInfoRes list;
    for (uint32_t u = first; u < first + kPart; ++u) list.streams.push_back({kFirst + u, 7, 100});
    ASSERT_TRUE(raw.send(list));
  }
  constexpr uint64_t kHeldUpMs = 2500;
  std::this_thread::sleep_for(std::chrono::milliseconds(kHeldUpMs));
  call.manualClock.advance(kHeldUpMs);
  const size_t all = kUsers * (kBefore + kBehind);
  ASSERT_TRUE(call.pump([&] { return call.log.video.size() == all; }, 3000)) << call.log.video.size() << " of " << all;
  EXPECT_EQ(call.peerTable.onlinePeers.size(), kUsers);
  std::map<uint32_t, uint16_t> next;
  for (const auto& v : call.log.video) EXPECT_EQ(v.seq, next[v.uid]++) << v.uid;
}

// Users joining together come tens of milliseconds apart: each is asked
// for once two of its records came in sequence, not when the gap that holds
// back a repeated request is over (its held audio would come out as a burst
// its jitter buffer plays faster); a stranger already asked for is not asked
// again within that gap, nor is anyone within 10 ms of the last request.
TEST_F(LinkTest, AStrangerJoiningJustAfterAnotherIsAskedForAtOnce) {
  RawServer raw;
  auto link = makeLink();
  loginWithNobodyAnnounced(*link, raw);
  const size_t asked = raw.count(p::PUsersStreamInfoReq::kUri);
  const auto requestsAfter = [&](uint32_t uid, int records) {
    sendVideoOf(raw, uid, records);
    call.pumpFor(30);
    return raw.count(p::PUsersStreamInfoReq::kUri) - asked;
  };
  EXPECT_EQ(requestsAfter(21, 2), 1u);
  call.advance(5, 5);
  EXPECT_EQ(requestsAfter(22, 2), 1u) << "within 10 ms of the last request";
  call.advance(15, 5);
  EXPECT_EQ(requestsAfter(23, 2), 2u) << "20 ms behind the first, asked for at once (with 22)";
  call.advance(20, 5);
  EXPECT_EQ(requestsAfter(21, 4), 2u) << "asked for already";
  call.advance(20, 5);
  EXPECT_EQ(requestsAfter(24, 2), 3u);
  call.peerTable.onlinePeers = {21, 22, 23, 24};
  p::PUsersStreamInfoRes list;
  for (uint32_t uid : {21u, 22u, 23u, 24u}) list.streams.push_back({uid, 7, 100});
  ASSERT_TRUE(raw.send(list));
  ASSERT_TRUE(call.pump([&] { return call.log.video.size() == 12; })) << call.log.video.size();
}

TEST_F(LinkTest, TestCommandAppliesOnlyAllowedKeys) {
  RawServer raw;
  auto link = makeLink();
  loginRaw(*link, raw);
  p::PTestCommand command;
  command.command = "{\"rtc.vur_list\":[\"198.51.100.1:1\"],\"che.audio.level\":3}";
  raw.send(command);
  call.pumpFor(50);
  EXPECT_TRUE(call.appliedParameters.empty()) << "empty allow-list by default";
  call.lists[VurClient::kTestCommandKeys] = {"che.audio.level"};
  raw.send(command);
  ASSERT_TRUE(call.pump([&] { return !call.appliedParameters.empty(); }));
  EXPECT_EQ(call.appliedParameters[0], "{\"che.audio.level\":3}");
}

TEST_F(LinkTest, UnansweredRenewalSendsThirteenRequestsAndStops) {
  RawServer raw;
  auto link = makeLink();
  loginRaw(*link, raw);
  call.callSignals.renewToken(std::string("renewed-token"));
  call.advance(20000, 100);
  EXPECT_TRUE(raw.waitCount(p::PRenewTokenReq::kUri, 13));
  call.pumpFor(50);
  EXPECT_EQ(raw.count(p::PRenewTokenReq::kUri), 13u);
  EXPECT_FALSE(link->renewTimerRunning());
}

TEST_F(LinkTest, RenewalAnswerForAnotherTokenIsIgnored) {
  RawServer raw;
  auto link = makeLink();
  loginRaw(*link, raw);
  std::vector<int> results;
  struct Slot : sigslot::has_slots<> {} slot;
  call.callSignals.renewTokenResult.connect(&slot, [&](int code) { results.push_back(code); });
  link->renewToken("mine");
  p::PRenewTokenRes res;
  res.token = "other";
  raw.send(res);
  call.pumpFor(50);
  EXPECT_TRUE(results.empty());
  EXPECT_TRUE(link->renewTimerRunning());
  res.token = "mine";
  res.code = 4;
  raw.send(res);
  ASSERT_TRUE(call.pump([&] { return !results.empty(); }));
  EXPECT_EQ(results[0], 4);
  EXPECT_FALSE(link->renewTimerRunning());
}

TEST_F(LinkTest, UnansweredRoleChangeSendsSixAndWarnsOnce) {
  RawServer raw;
  call.params.setInt("rtc.vur_timeout_period", 60000);  // the raw server answers no pings
  auto link = makeLink();
  loginRaw(*link, raw);
  size_t roles = call.rolesChanged.size();
  ASSERT_EQ(link->sendClientRoleChangeRequest(), 0);
  ASSERT_TRUE(raw.waitCount(p::PClientRoleChangeReq::kUri, 1));
  p::PClientRoleChangeReq req;
  ASSERT_TRUE(raw.last(&req));
  p::PClientRoleChangeRes stale;
  stale.seq = static_cast<uint16_t>(req.seq + 7);
  stale.role = req.role;
  raw.send(stale);
  call.pumpFor(30);
  EXPECT_TRUE(link->roleChangeTimerRunning()) << "a mismatched seq is ignored";
  call.advance(8000, 100);
  EXPECT_TRUE(raw.waitCount(p::PClientRoleChangeReq::kUri, 6));
  call.pumpFor(30);
  EXPECT_EQ(raw.count(p::PClientRoleChangeReq::kUri), 6u);
  EXPECT_EQ(call.warnings, std::vector<int>{118});
  EXPECT_EQ(call.rolesChanged.size(), roles);
}

TEST_F(LinkTest, VideoFromAScriptedSenderReachesTheCallManager) {
  VurStandIn server;
  ASSERT_TRUE(server.ok());
  auto link = makeLink(4);
  ASSERT_EQ(link->join(server.address(), "ticket", 1), 0);
  ASSERT_TRUE(call.pump([&] { return link->joined(); }));
  test_support::ScriptedVurClient sender(server.address(), 77, 9);
  ASSERT_TRUE(sender.login());
  call.peerTable.onlinePeers = {9};
  p::PVideoData4 video;
  video.cid = 77;
  video.uid = 9;
  video.seq = 31;
  video.frameId = 5;
  video.streamInfo = 0x20;  // frame type 2, stream type 0
  video.flags = 0x0301;
  video.payload = "frame-bytes";
  ASSERT_TRUE(sender.send(video));
  ASSERT_TRUE(call.pump([&] { return !call.log.video.empty(); }));
  const video_packet_t& rec = call.log.video[0];
  EXPECT_EQ(rec.uid, 9u);
  EXPECT_EQ(rec.seq, 31u);
  EXPECT_EQ(rec.frameType, 2);
  EXPECT_EQ(rec.streamType, 0);
  EXPECT_EQ(rec.fecFlags, 0x0301);
  EXPECT_EQ(rec.sourceKind, SOURCE_KIND_VUR);
  EXPECT_EQ(rec.linkId, 4);
  EXPECT_EQ(static_cast<uint64_t>(rec.recvTs), link->lastReceiveTs());
  EXPECT_EQ(rec.payload, "frame-bytes");
  // Encrypted without encryption on: dropped.
  video.flags = 0x2;
  ASSERT_TRUE(sender.send(video));
  call.pumpFor(100);
  EXPECT_EQ(call.log.video.size(), 1u);
  call.encryption = true;
  ASSERT_TRUE(sender.send(video));
  ASSERT_TRUE(call.pump([&] { return call.log.video.size() == 2; }));
}

// The one socket of the link carries every user's media: while its worker
// is held up (users joining, a busy machine) nothing that comes may be lost.
// Each row is a stall of the worker at a channel's full rate: per user 15
// video datagrams of 1200 bytes a second in about 3 per frame (about
// 450 kbit/s) and 50 audio datagrams of 150 bytes. The last is more than the
// socket's own buffer holds (some 66 MB as the kernel counts it): the
// link's reader, which does not wait for the worker, takes it into its queue.
TEST_F(LinkTest, SocketKeepsEveryDatagramOfAStallAtFullChannelRate) {
  if (geteuid() != 0) GTEST_SKIP() << "the system's socket buffer cap binds only an unprivileged process";
  struct Row {
    int users;
    int stallMs;
  } rows[] = {{64, 2000}, {200, 500}, {200, 3000}};
  for (const Row& r : rows) {
    RawServer raw;
    ASSERT_TRUE(raw.ok());
    auto link = makeLink();
    loginRaw(*link, raw);
    const int64_t dropsBefore = test_support::udp_counter("RcvbufErrors");
    ASSERT_GE(dropsBefore, 0);
    const std::string video(1200, '\0'), audio(150, '\0');
    const int videoCount = r.users * 48 * r.stallMs / 1000;
    const int audioCount = r.users * 50 * r.stallMs / 1000;
    int sent = 0;
    // Interleaved as the users' streams arrive.
    for (int i = 0; i < std::max(videoCount, audioCount); ++i) {
      if (i < videoCount) sent += raw.sendRaw(video) ? 1 : 0;
      if (i < audioCount) sent += raw.sendRaw(audio) ? 1 : 0;
    }
    EXPECT_EQ(sent, videoCount + audioCount) << r.users;
    EXPECT_EQ(test_support::udp_counter("RcvbufErrors") - dropsBefore, 0)
        << r.users << " users, a stall of " << r.stallMs << " ms";
  }
}

TEST_F(LinkTest, VideoWithoutVideoSubscribedIsDroppedAndSubscriptionResent) {
  RawServer raw;
  call.params.setInt("rtc.channel_profile", 0);
  auto link = makeLink();
  loginRaw(*link, raw);
  call.params.setBool("rtc.video.enabled", false);
  call.dataSet().updateSubscribedStreams();
  call.advance(300);
  size_t before = raw.count(p::PSynchronizeStatus::kUri);
  p::PVideoData4 video;
  video.uid = 9;
  raw.send(video);
  ASSERT_TRUE(call.pump([&] { return call.counters.count(75) != 0; }));
  ASSERT_TRUE(raw.waitCount(p::PSynchronizeStatus::kUri, before + 1));
  EXPECT_TRUE(call.log.video.empty());
  EXPECT_EQ(call.counters[75], 1) << "audio only";
}

TEST_F(LinkTest, AudioRetransmissionStopsAtTheFirstOfflineSender) {
  RawServer raw;
  auto link = makeLink();
  loginRaw(*link, raw);
  call.peerTable.onlinePeers = {9};
  p::PAudioRexferRes_v3 res;
  for (uint32_t uid : {9u, 10u, 9u}) {
    p::PAudioData_v2 a;
    a.uid = uid;
    a.seq = static_cast<uint16_t>(uid * 10);
    a.payload = "aa";
    commons::packer pk;
    a.pack(pk);
    p::PAudioRexferRes_v3::Item item;
    item.echoTs = 1000 + uid;
    item.packet.assign(pk.buffer(), pk.length());
    res.items.push_back(item);
  }
  raw.send(res);
  ASSERT_TRUE(call.pump([&] { return !call.log.audio.empty(); }));
  call.pumpFor(30);
  ASSERT_EQ(call.log.audio.size(), 1u);
  EXPECT_EQ(call.log.audio[0].sourceKind, SOURCE_KIND_VUR_AUDIO_REXFER);
  EXPECT_EQ(call.log.audio[0].echoTs, 1009u);
  EXPECT_EQ(call.log.audio[0].uid, 9u);
}

TEST_F(LinkTest, DataStreamIdsTakenAndDropped) {
  RawServer raw;
  auto link = makeLink();
  loginRaw(*link, raw);
  struct Row {
    uint16_t id;
    bool taken;
  } rows[] = {{0x2005, true}, {5, true}, {1, true}, {6, false}, {0, false}, {0x8003, true}};
  size_t expected = 0;
  for (const Row& r : rows) {
    p::PStreamMessage msg;
    msg.uid = 9;
    msg.streamId = r.id;
    msg.payload = "m";
    raw.send(msg);
    if (r.taken) ++expected;
    call.pumpFor(20);
    EXPECT_EQ(call.log.streamMessages.size(), expected) << r.id;
  }
}

TEST_F(LinkTest, VideoStreamSwitchIsLimitedAndSilentInLiveBroadcasting) {
  RawServer raw;
  call.params.setInt("rtc.channel_profile", 0);
  auto link = makeLink();
  loginRaw(*link, raw);
  EXPECT_EQ(link->switchVideoStream(9, 1, false), 0);
  call.advance(1999);
  EXPECT_EQ(link->switchVideoStream(9, 0, false), -12);
  EXPECT_EQ(link->switchVideoStream(9, 0, true), 0);
  ASSERT_TRUE(raw.waitCount(p::PVideoBitrateReq::kUri, 2));
  call.params.setInt("rtc.channel_profile", 1);
  call.advance(2000);
  EXPECT_EQ(link->switchVideoStream(9, 1, false), 0);
  call.pumpFor(30);
  EXPECT_EQ(raw.count(p::PVideoBitrateReq::kUri), 2u);
}

TEST_F(LinkTest, KeepAliveOverAMinuteAndQuitAtLeave) {
  VurStandIn server;
  ASSERT_TRUE(server.ok());
  auto link = makeLink();
  ASSERT_EQ(link->join(server.address(), "ticket", 1), 0);
  ASSERT_TRUE(call.pump([&] { return link->joined(); }));
  // A member talking in the channel keeps the link hearing its server.
  test_support::ScriptedVurClient talker(server.address(), 77, 9);
  ASSERT_TRUE(talker.login());
  for (int i = 0; i < 600; ++i) {
    if (i % 2 == 0) {
      p::PAudioData_v2 a;
      a.cid = 77;
      a.uid = 9;
      a.seq = static_cast<uint16_t>(i);
      a.payload = "tone";
      talker.send(a);
    }
    // Each answer is in before the clock moves on, however loaded the host.
    call.pump([&] { return !link->pongPending(); }, 500);
    call.pumpFor(2);
    call.advance(100, 100);
  }
  call.pumpFor(50);
  size_t pings = countToServer(server, p::PPing1_v7::kUri);
  // One at the join, then one on the first 600 ms tick past 1999 ms.
  EXPECT_GE(pings, 24u);
  EXPECT_LE(pings, 27u);
  ASSERT_FALSE(call.peerTable.streamInfos.empty());
  std::set<uint64_t> pongServerTs;
  for (const auto& d : server.record()) {
    if (d.direction != VurStandIn::kToClient || d.uri != p::PPong1_v7::kUri) continue;
    p::PPong1_v7 pong;
    if (commons::unpack_whole(d.bytes.data(), d.bytes.size(), pong)) pongServerTs.insert(pong.serverTs);
  }
  for (const auto& info : call.peerTable.streamInfos) {
    if (info.serverTs == 0) continue;  // the answer to the join's request can beat the first pong
    EXPECT_TRUE(pongServerTs.count(info.serverTs)) << info.serverTs;
  }
  EXPECT_TRUE(link->joined());
  call.callSignals.callLeft();
  EXPECT_FALSE(link->joined());
  EXPECT_TRUE(VurStandIn::waitUntil([&] { return countToServer(server, p::PQuitVur::kUri) == 2; }, 1000));
}


TEST_F(LinkTest, LegacyVideoFlagBytes) {
  RawServer raw;
  call.params.setInt("rtc.channel_profile", 0);
  auto link = makeLink();
  loginRaw(*link, raw);
  struct Row {
    int kind;  // 0 high, 1 low, 2 medium
    uint8_t flags;
    uint8_t streamType, frameType, codec;
  } rows[] = {
      {1, 0x18, 1, 2, 1}, {1, 0x90, 1, 0, 3}, {0, 0x10, 0, 2, 3}, {2, 0x08, 2, 0, 1},
  };
  size_t n = 0;
  for (const Row& r : rows) {
    p::PVideoDataHigh high;
    p::PVideoDataLow low;
    p::PVideoDataMedium medium;
    p::PVideoDataLegacyBody* pk = r.kind == 0 ? static_cast<p::PVideoDataLegacyBody*>(&high)
                                  : r.kind == 1 ? static_cast<p::PVideoDataLegacyBody*>(&low)
                                                : &medium;
    pk->uid = 9;
    pk->flags = r.flags;
    pk->payload = "v";
    raw.send(*pk);
    ASSERT_TRUE(call.pump([&] { return call.log.video.size() == n + 1; }));
    const video_packet_t& rec = call.log.video[n++];
    EXPECT_EQ(rec.streamType, r.streamType) << int(r.flags);
    EXPECT_EQ(rec.frameType, r.frameType) << int(r.flags);
    EXPECT_EQ(rec.codec, r.codec) << int(r.flags);
    EXPECT_EQ(rec.sourceKind, SOURCE_KIND_VUR);
  }
}

TEST_F(LinkTest, ExpiredTokenAnswer) {
  struct Row {
    int strategyBefore;
    std::vector<int> events;
  } rows[] = {{2, {109}}, {3, {}}};
  for (const Row& r : rows) {
    RawServer raw;
    EventLog log(call.callSignals);
    std::vector<bool> expired;
    struct Slot : sigslot::has_slots<> {} slot;
    call.callSignals.tokenExpired.connect(&slot, [&](bool e) { expired.push_back(e); });
    call.loginStrategy_ = 2;
    auto link = makeLink();
    ASSERT_EQ(link->join(raw.address(), "ticket", 2), 0);
    ASSERT_TRUE(raw.waitCount(p::PLoginVur_v7::kUri, 1));
    call.loginStrategy_ = r.strategyBefore;
    p::PLoginVurRes_v3 answer;
    answer.res = 2;
    raw.send(answer);
    call.pumpFor(60);
    EXPECT_EQ(log.codes, r.events) << r.strategyBefore;
    EXPECT_EQ(call.loginStrategy(), 3);
    EXPECT_EQ(expired, r.events.empty() ? std::vector<bool>{} : std::vector<bool>{true});
    EXPECT_EQ(link->sendLoginRequest(), -20);
  }
}

TEST_F(LinkTest, ExpiryNoticesForwardedOnceAndNeverEmpty) {
  RawServer raw;
  auto link = makeLink();
  loginRaw(*link, raw);
  std::vector<std::string> tokens;
  struct Slot : sigslot::has_slots<> {} slot;
  call.callSignals.privilegeWillExpire.connect(
      &slot, [&](const p::PPrivilegeWillExpireRes& n) { tokens.push_back(n.token); });
  p::PPrivilegeWillExpireRes notice;
  notice.privilegeExpireInfos.push_back(p::PrivilegeExpireInfo{1, 30, 5000});
  raw.send(notice);  // empty token
  notice.token = "t1";
  raw.send(notice);
  notice.privilegeExpireInfos[0].remainingTime = 29;  // only the remaining time differs
  raw.send(notice);
  notice.privilegeExpireInfos[0].expireTs = 6000;
  raw.send(notice);
  call.pumpFor(80);
  EXPECT_EQ(tokens, (std::vector<std::string>{"t1", "t1"}));
}

TEST_F(LinkTest, RoleChangeAnswers) {
  for (uint32_t code : {0u, 5u}) {
    RawServer raw;
    call.rolesChanged.clear();
    call.errors.clear();
    auto link = makeLink();
    loginRaw(*link, raw);
    size_t roles = call.rolesChanged.size();
    ASSERT_EQ(link->sendClientRoleChangeRequest(), 0);
    ASSERT_TRUE(raw.waitCount(p::PClientRoleChangeReq::kUri, 1));
    p::PClientRoleChangeReq req;
    ASSERT_TRUE(raw.last(&req));
    p::PClientRoleChangeRes res;
    res.seq = req.seq;
    res.role = req.role;
    res.code = code;
    raw.send(res);
    ASSERT_TRUE(call.pump([&] { return !link->roleChangeTimerRunning(); }));
    EXPECT_EQ(call.rolesChanged.size(), roles + (code == 0 ? 1 : 0));
    EXPECT_EQ(call.errors, code == 0 ? std::vector<int>{} : std::vector<int>{119});
  }
}

TEST_F(LinkTest, LiveStreamSwitchAnswersCountOnce) {
  RawServer raw;
  auto link = makeLink();
  loginRaw(*link, raw);
  struct Slot : sigslot::has_slots<> {} slot;
  std::vector<int> seen;  // the kind of each emission: 1 request, 2 answer
  call.callSignals.videoStreamSwitched.connect(
      &slot, [&](uint32_t kind, int, int, int, uint64_t, uint64_t) { seen.push_back(static_cast<int>(kind)); });
  link->onSwitchVideoStream(9, 1);  // live broadcasting: a request is announced
  ASSERT_EQ(link->requestLiveVideoStream(9, 1), 0);
  p::PVideoStreamSwitchRes res;
  res.peerUid = 9;
  res.code = 3;
  raw.send(res);
  res.code = 0;
  raw.send(res);
  raw.send(res);
  call.pumpFor(80);
  EXPECT_EQ(seen, (std::vector<int>{1, 2}));
}

TEST_F(LinkTest, AudienceMayNotBroadcastUnlessTheRecordAllows) {
  RawServer raw;
  auto link = makeLink();
  loginRaw(*link, raw);
  call.params.role = 2;
  broadcast_packet_t b;
  b.payload = "state";
  EXPECT_EQ(link->sendBroadcast(b), -5);
  EXPECT_EQ(link->sendBroadcast_compat("x"), -5);
  b.audienceFlag = 1;
  EXPECT_EQ(link->sendBroadcast(b), 0);
  EXPECT_EQ(b.payload, "state");
  call.params.role = 1;
  EXPECT_EQ(link->sendBroadcast_compat("x"), 0);
  EXPECT_TRUE(raw.waitCount(p::PBroadcastPacket3::kUri, 1));
  EXPECT_TRUE(raw.waitCount(p::PBroadcastPacket::kUri, 1));
}

TEST_F(LinkTest, BroadcastAndStreamDatagramsCountIntoTheCallStatistics) {
  RawServer raw;
  auto link = makeLink();
  loginRaw(*link, raw);
  fake_call::TransportLog statLog;
  fake_call::FakeCallStat callStat(statLog);
  static_cast<fake_call::ScriptedCallManager*>(call.callManager())->stat = &callStat;

  broadcast_packet_t b;
  b.payload = "state";
  ASSERT_EQ(link->sendBroadcast(b), 0);
  ASSERT_TRUE(raw.waitCount(p::PBroadcastPacket3::kUri, 1));
  data_stream_packet_t d;
  d.streamId = 0x8001;
  d.payload = "hello";
  ASSERT_EQ(link->sendStreamMessage(d), 0);
  ASSERT_TRUE(raw.waitCount(p::PStreamMessage::kUri, 1));
  const size_t broadcastSize = raw.got[raw.got.size() - 2].size(), streamSize = raw.got.back().size();

  call.peerTable.onlinePeers = {9};
  p::PBroadcastPacket3 in;
  in.uid = 9;
  in.payload = "peer state";
  commons::packer packed;
  in.pack(packed);
  raw.send(in);
  ASSERT_TRUE(call.pump([&] { return statLog.statCounts.size() >= 3; }));
  EXPECT_EQ(statLog.statCounts,
            (std::vector<std::string>{"broadcast tx " + std::to_string(broadcastSize + 28),
                                      "broadcast tx " + std::to_string(streamSize + 28),
                                      // The network engine counts the headers too.
                                      "broadcast rx " + std::to_string(packed.length() + 28)}));
  static_cast<fake_call::ScriptedCallManager*>(call.callManager())->stat = nullptr;
}

TEST_F(LinkTest, SendRefusals) {
  RawServer raw;
  auto link = makeLink();
  audio_packet_t a;
  SAudioPacket a3;
  video_packet_t v;
  data_stream_packet_t d;
  data_stream_sync_packet_t ds;
  broadcast_packet_t b;
  p::PStreamMessageNak nak;
  uint16_t seqs[2] = {1, 2};
  struct Row {
    const char* what;
    std::function<int()> send;
  } notJoined[] = {
      {"audio", [&] { return link->sendAudioPacket(a); }},
      {"audio3", [&] { return link->sendAudioPacket(a3); }},
      {"video", [&] { return link->sendVideoPacket(v); }},
      {"stream", [&] { return link->sendStreamMessage(d); }},
      {"sync", [&] { return link->sendStreamMessageSync(ds); }},
      {"nak", [&] { return link->sendStreamMessageNak(nak); }},
      {"broadcast", [&] { return link->sendBroadcast(b); }},
      {"rtcp", [&] { return link->sendTavroRTCPPacket("r"); }},
      {"feedback", [&] { return link->sendVideoRtcpFeedbackPacket(1, 9, "f"); }},
      {"audio rexfer", [&] { return link->sendAudioRexferReq3(9, 1, 2, seqs); }},
      {"video rexfer", [&] { return link->sendVideoRexferReq4(9, 1, 2, seqs, 0); }},
      {"switch", [&] { return link->switchVideoStream(9, 1, true); }},
      {"live", [&] { return link->requestLiveVideoStream(9, 1); }},
      {"streams", [&] { return link->usersStreamInfoReq(); }},
      {"quit", [&] { return link->sendQuitReq(); }},
      {"role", [&] { return link->sendClientRoleChangeRequest(); }},
      {"leave", [&] { return link->leave(0); }},
  };
  for (const Row& r : notJoined) EXPECT_EQ(r.send(), -3) << r.what;
  loginRaw(*link, raw);
  struct Gate {
    const char* key;
    bool value;
    bool audio;
  } gates[] = {{"rtc.audio.enabled", false, true}, {"rtc.audio.paused", true, true}, {"rtc.video.enabled", false, false}};
  for (const Gate& g : gates) {
    bool before = call.params.boolParameter(g.key);
    call.params.setBool(g.key, g.value);
    EXPECT_EQ(g.audio ? link->sendAudioPacket(a) : link->sendVideoPacket(v), -5) << g.key;
    if (g.audio) {
      EXPECT_EQ(link->sendAudioPacket(a3), -5) << g.key;
    }
    call.params.setBool(g.key, before);
  }
  call.audioMuted = call.videoMuted = true;
  EXPECT_EQ(link->sendAudioPacket(a), -5);
  EXPECT_EQ(link->sendVideoPacket(v), -5);
  call.audioMuted = call.videoMuted = false;
  EXPECT_EQ(link->sendAudioPacket(a), 0);
  v.payload = std::string(100, 'v');
  uint64_t bytes = link->sentVideoBytes();
  EXPECT_EQ(link->sendVideoPacket(v), 0);
  EXPECT_EQ(link->sentVideoBytes(), bytes + 180);
  EXPECT_EQ(v.payload.size(), 100u) << "the payload is back in the record";
  std::set<uint16_t> wanted = {4, 5};
  EXPECT_EQ(link->sendAudioResendReq(9, std::move(wanted)), 0);
  EXPECT_TRUE(wanted.empty());
  ASSERT_TRUE(raw.waitCount(p::PAudioRexferReq_v3::kUri, 1));
  p::PAudioRexferReq_v3 req;
  ASSERT_TRUE(raw.last(&req));
  EXPECT_EQ(req.seqs, (std::set<uint16_t>{4, 5}));
  EXPECT_EQ(req.toUid, 9u);
}

TEST_F(LinkTest, EncryptedVideoGoesOutFlagged) {
  RawServer raw;
  auto link = makeLink();
  loginRaw(*link, raw);
  call.encryption = true;
  video_packet_t v;
  v.frameType = 1;
  v.streamType = 2;
  v.fecFlags = 0x0100;
  v.payload = "x";
  ASSERT_EQ(link->sendVideoPacket(v), 0);
  ASSERT_TRUE(raw.waitCount(p::PVideoData4::kUri, 1));
  p::PVideoData4 pk;
  ASSERT_TRUE(raw.last(&pk));
  EXPECT_EQ(pk.flags, 0x0102u);
  EXPECT_EQ(pk.streamInfo, 0x12);
}

TEST_F(LinkTest, PacedRetransmissionReportsItsRateOncePerSecond) {
  RawServer raw;
  call.unified = true;
  auto link = makeLink();
  loginRaw(*link, raw);
  ASSERT_EQ(call.rexfer.paced, 1) << "paced at the join in unified communication mode";
  ASSERT_NE(link->rexferController(), nullptr);
  video_packet_t v;
  v.payload = std::string(920, 'v');  // 1000 bytes counted
  ASSERT_EQ(link->sendVideoPacket(v), 0);
  call.advance(1000, 20);
  EXPECT_GE(call.rexfer.processed, 49);
  EXPECT_TRUE(call.rexfer.bitrates.empty()) << "not yet 1001 ms";
  call.advance(20, 20);
  ASSERT_EQ(call.rexfer.bitrates.size(), 1u);
  EXPECT_EQ(call.rexfer.bitrates[0].first, 1000 * 8 * 1000 / 1020);
  EXPECT_TRUE(call.rexferRates.empty()) << "no retransmission sent";
  EXPECT_EQ(call.actualBitrates, std::vector<int>{0});
  // The unified-communication signal replaces it with an unpaced one.
  call.callSignals.communicationModeChanged(false);
  EXPECT_EQ(call.rexfer.made, 2);
  EXPECT_EQ(call.rexfer.paced, 1);
}

// A pong's data-set version is the server's word: a higher one takes ours
// one past it, once; the highest wraps ours to 0 (found by the VUR records
// fuzz target: taking it looped until the stack ran out).
TEST_F(LinkTest, TheHighestServerDataSetVersionIsTakenOnce) {
  RawServer raw;
  auto link = makeLink();
  loginRaw(*link, raw);
  for (uint32_t version : {7u, 0xFFFFFFFFu}) {
    p::PPong1_v7 pong;
    pong.sync = version;
    ASSERT_TRUE(raw.send(pong));
    call.pumpFor(30);
    EXPECT_EQ(call.dataSet().version(), version + 1u) << version;
  }
  EXPECT_TRUE(link->joined());
}

TEST_F(LinkTest, DataSetChangesAreSentAtMostEvery200Ms) {
  RawServer raw;
  auto link = makeLink();
  loginRaw(*link, raw);
  call.advance(300);
  size_t base = raw.count(p::PSynchronizeStatus::kUri);
  call.dataSet().incVersion();
  call.pumpFor(20);
  EXPECT_EQ(raw.count(p::PSynchronizeStatus::kUri), base + 1);
  call.advance(100);
  call.dataSet().incVersion();
  call.pumpFor(20);
  EXPECT_EQ(raw.count(p::PSynchronizeStatus::kUri), base + 1) << "within 199 ms: the timer takes it";
  call.advance(200, 10);
  EXPECT_TRUE(raw.waitCount(p::PSynchronizeStatus::kUri, base + 2));
  p::PSynchronizeStatus sync;
  ASSERT_TRUE(raw.last(&sync));
  EXPECT_EQ(sync.sync, call.dataSet().version());
}
}  // namespace
}  // namespace rtc
}  // namespace tavro
