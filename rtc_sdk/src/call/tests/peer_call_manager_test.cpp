// The peer layer behind the real call manager: account announcements run
// first in the incoming data-stream chain and reach the engine's lookups,
// and received broadcasts reach the peers.
#include <gtest/gtest.h>

#include "rtc_sdk/src/call/broadcast_packets.h"
#include "rtc_sdk/src/call/call_manager.h"
#include "rtc_sdk/src/call/tests/peer_test_support.h"
#include "tests/support/call/fake_call_transport.h"

namespace tavro {
namespace rtc {
namespace {

namespace bc = protocol::broadcast;

std::string packedString(const commons::packet& payload) {
  commons::packer p;
  payload.pack(p);
  return std::string(p.buffer(), p.length());
}

std::string asText(const std::vector<unsigned char>& b) { return std::string(b.begin(), b.end()); }

class PeerCallManagerTest : public testing::PeerLayerTest {
 protected:
  void SetUp() override {
    PeerLayerTest::SetUp();
    CallServiceCreators c;
    fake_call::addFakeCallTransport(c, transport_);
    c.mediaEngine = [this](CallContext&) { return std::unique_ptr<MediaEngine>(new fake_call::FakeMediaEngine(services_)); };
    installCallServiceCreators(c);
  }
  void TearDown() override {
    PeerLayerTest::TearDown();
    installCallServiceCreators(CallServiceCreators());
  }
  CallManager& cm() { return static_cast<CallManager&>(*d().callManager); }
  std::vector<std::string> accountSends() const {
    std::vector<std::string> out;
    for (const std::string& s : transport_.vurSends)
      if (s.rfind("stream 8192 ", 0) == 0) out.push_back(s.substr(12));
    return out;
  }
  broadcast_packet_t received(uint32_t uid, const commons::packet& payload) {
    broadcast_packet_t p = broadcast(uid, ++seq_);
    p.payload = packedString(payload);
    return p;
  }

  fake_call::TransportLog transport_;
  uint32_t seq_ = 0;
};

TEST_F(PeerCallManagerTest, AccountAnnouncementsGoFirstAndReachTheEngineLookups) {
  protocol::CmdJoinChannel cmd;
  cmd.channelKey = "abcdefgh";
  cmd.channelName = "room";
  cmd.uid = 7;
  cmd.startTs = static_cast<int64_t>(now());
  ASSERT_EQ(call_->joinChannel(cmd), 0);
  ASSERT_TRUE(d().callManager);
  d().joined = true;
  // A join with an account (the context's own join first registers it).
  cmd.userAccount = "alice";
  cm().joinChannel(cmd);
  ASSERT_TRUE(host_.userAccounts);
  UserInfo info;
  ASSERT_TRUE(host_.userAccounts->GetUserInfoByUid(7, &info));
  EXPECT_STREQ(info.userAccount, "alice");

  data_stream_packet_t bob = message(9, 0x2000, 1,
                                     asText({0x0d, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x03, 0x00, 'b', 'o', 'b'}));
  cm().onRecvStreamMessagePacket(bob);
  EXPECT_FALSE(pm().isPeerOnline(9)) << "taken by the account manager before the peers";
  EXPECT_EQ(host_.count("onUserInfoUpdated 9 bob"), 1);
  ASSERT_TRUE(host_.userAccounts->GetUserInfoByUserAccount("bob", &info));
  EXPECT_EQ(info.uid, 9u);
  std::vector<std::string> sends = accountSends();
  ASSERT_EQ(sends.size(), 1u) << "the answer to a newcomer";
  EXPECT_EQ(static_cast<uint8_t>(sends[0][4]), 2);

  cm().onJoinChannelSuccess(0);
  sends = accountSends();
  ASSERT_EQ(sends.size(), 2u);
  EXPECT_EQ(static_cast<uint8_t>(sends[1][4]), 1) << "the broadcaster starts with a key-1 packet";
  advance(1000);
  EXPECT_EQ(accountSends().size(), 4u);

  // Other streams go on to the peers, for a user the server announced.
  data_stream_packet_t m = message(9, 3, 1);
  cm().onRecvStreamMessagePacket(m);
  EXPECT_EQ(pm().strangerDrops(), 1u);
  announce({9});
  data_stream_packet_t again = message(9, 3, 1);
  cm().onRecvStreamMessagePacket(again);
  EXPECT_EQ(pm().strangerDrops(), 1u) << "the announced user's message passed";
}

// The compatible path carries no numbers: its states, notices and quits
// (the audience bit only updates the state there) count only from a user
// whose numbered broadcasts do not come: an old one replayed, or a mute
// notice one bit off a quit, would set it back or take it away.
TEST_F(PeerCallManagerTest, AudienceStateTakesTheSenderOfflineOverTheCurrentPathOnly) {
  ASSERT_EQ(host_.set("{\"rtc.peer.offline_period\":0}"), 0);  // quiet users stay
  join();
  bc::PPeerState plain;
  announce({9, 10});
  broadcast_packet_t hello = received(9, plain);
  cm().onRecvBroadcastPacket3(hello);
  ASSERT_TRUE(pm().isPeerOnline(9));

  bc::PPeerState audience;
  audience.state = bc::kPeerStateAudience | bc::kPeerStateAudioMuted;
  rtc_packet_t compat = received(10, audience);
  cm().onRecvBroadcastPacket(compat, false);
  EXPECT_TRUE(pm().isPeerOnline(10)) << "the compatible path only updates the state";
  bool muted = false;
  pm().getPeerRemoteMuteAudioState(10, muted);
  EXPECT_TRUE(muted);
  const bc::PMuteAudio notice;
  const bc::PQuit compatQuit;
  const commons::packet* unnumberedStates[] = {&audience, &notice, &compatQuit};
  for (const commons::packet* p : unnumberedStates) {
    rtc_packet_t unnumbered = received(9, *p);
    cm().onRecvBroadcastPacket(unnumbered, false);
  }
  pm().getPeerRemoteMuteAudioState(9, muted);
  EXPECT_FALSE(muted) << "9's numbered broadcasts come";
  EXPECT_TRUE(pm().isPeerOnline(9));
  EXPECT_EQ(pm().unnumberedStateDrops(), 3u);
  advance(26000);
  rtc_packet_t late = received(9, notice);
  cm().onRecvBroadcastPacket(late, false);
  pm().getPeerRemoteMuteAudioState(9, muted);
  EXPECT_TRUE(muted) << "its numbered broadcasts went quiet";

  broadcast_packet_t current = received(9, audience);
  cm().onRecvBroadcastPacket3(current);
  EXPECT_FALSE(pm().isPeerOnline(9));
  EXPECT_EQ(events_->count("offline 9 become audience 2"), 1);

  // A quit from a stranger creates nobody.
  bc::PQuit quit;
  broadcast_packet_t q = received(12, quit);
  cm().onRecvBroadcastPacket3(q);
  EXPECT_FALSE(pm().isPeerOnline(12));
  EXPECT_EQ(events_->count("joined 12"), 0);
}

// A damaged copy of a broadcast repeats its sequence number: a quit or an
// audience state on a number already seen takes nobody offline.
TEST_F(PeerCallManagerTest, QuitAndAudienceOnARepeatedSequenceNumberAreDropped) {
  join();
  announce({9});
  bc::PPeerState plain;
  broadcast_packet_t hello = received(9, plain);
  cm().onRecvBroadcastPacket3(hello);
  bc::PPeerState audience;
  audience.state = bc::kPeerStateAudience;
  broadcast_packet_t flipped = received(9, audience);
  flipped.seq = hello.seq;
  cm().onRecvBroadcastPacket3(flipped);
  bc::PQuit quit;
  broadcast_packet_t copy = received(9, quit);
  copy.seq = hello.seq;
  cm().onRecvBroadcastPacket3(copy);
  EXPECT_TRUE(pm().isPeerOnline(9));
  EXPECT_EQ(pm().staleLeaveDrops(), 2u) << "not after the newest broadcast taken";
  broadcast_packet_t fresh = received(9, quit);
  cm().onRecvBroadcastPacket3(fresh);
  EXPECT_FALSE(pm().isPeerOnline(9));
  EXPECT_EQ(events_->count("offline 9 quit 0"), 1);
}

// A copy of a user's first broadcast, sent ahead of it with a number bit
// flipped upwards, became the user's newest: the sender's own broadcasts
// are numbered behind it. Its leave, on from that copy in its clock as
// the time since, still ends the stay.
TEST_F(PeerCallManagerTest, ALeaveOnInItsClockEndsAStayWhoseFirstNumberWasForgedAhead) {
  ASSERT_EQ(host_.set("{\"rtc.peer.offline_period\":0}"), 0);  // quiet users stay
  join();
  announce({9});
  const auto send = [this](const commons::packet& payload, uint16_t seq, uint16_t sentTs) {
    broadcast_packet_t b = received(9, payload);
    b.seq = seq;
    b.sentTs = sentTs;
    cm().onRecvBroadcastPacket3(b);
  };
  send(bc::PPeerState(), 1 ^ 0x20, 10000);
  send(bc::PPeerState(), 1, 10000);
  advance(3000);
  send(bc::PPeerState(), 2, 13000);
  advance(1000);
  ASSERT_TRUE(pm().isPeerOnline(9));
  send(bc::PQuit(), 3, 14000);
  EXPECT_FALSE(pm().isPeerOnline(9));
  EXPECT_EQ(events_->count("offline 9 quit 0"), 1);
}

// A forger on the server's path sends copies of a user's state broadcast
// right behind it, each with one bit flipped, and the peers' sweep may come
// between them: a copy renumbered as the next record takes no number from
// the records to come, and one with a flipped mute bit mutes nobody.
TEST_F(PeerCallManagerTest, DamagedCopiesOfAStateBroadcastHoldNoNumberAndSwitchNoMute) {
  join();
  announce({9});
  bc::PPeerState plain;
  broadcast_packet_t hello = received(9, plain);
  cm().onRecvBroadcastPacket3(hello);
  ASSERT_TRUE(pm().isPeerOnline(9));
  broadcast_packet_t renumbered = hello;
  renumbered.seq = hello.seq + 1;
  cm().onRecvBroadcastPacket3(renumbered);
  pm().onTimer();
  bc::PPeerState muted;
  muted.state = bc::kPeerStateAudioMuted;
  broadcast_packet_t flipped = hello;
  flipped.payload = packedString(muted);
  cm().onRecvBroadcastPacket3(flipped);
  bool audioMuted = true;
  ASSERT_TRUE(pm().getPeerRemoteMuteAudioState(9, audioMuted));
  EXPECT_FALSE(audioMuted) << "the flipped copy was taken";
  EXPECT_EQ(log_count("[pm] broadcast 1 of user 9 dropped: a copy of one taken under another number"), 0)
      << "renumbered: the line names the copy's own number";
  EXPECT_EQ(log_count("[pm] state broadcast 2 of user 9 dropped: a copy of one on the millisecond of its newest "
                      "broadcast 1 under another number"),
            1);

  // The user's next record, a mute, under the number the copy named.
  broadcast_packet_t mute = received(9, muted);
  ASSERT_EQ(mute.seq, renumbered.seq);
  cm().onRecvBroadcastPacket3(mute);
  ASSERT_TRUE(pm().getPeerRemoteMuteAudioState(9, audioMuted));
  EXPECT_TRUE(audioMuted) << "the copy held the record's number";
}

TEST_F(PeerCallManagerTest, VideoRtcpForAnotherUserStillKeepsTheSenderAlive) {
  join();
  bc::PPeerState plain;
  announce({9});
  broadcast_packet_t hello = received(9, plain);
  cm().onRecvBroadcastPacket3(hello);
  ASSERT_TRUE(pm().isPeerOnline(9));
  advance(15000);
  bc::PVideoRtcp rtcp;
  rtcp.targetUid = 55;
  rtcp.payload = "rtcp";
  broadcast_packet_t r = received(9, rtcp);
  cm().onRecvBroadcastPacket3(r);
  advance(10000);
  EXPECT_TRUE(pm().isPeerOnline(9)) << "the heartbeat moved its activity time";
  advance(11000);
  EXPECT_FALSE(pm().isPeerOnline(9));

  // A relayed video RTCP from a stranger passes the peers without a record.
  broadcast_packet_t stranger = received(30, rtcp);
  cm().onRecvBroadcastPacket3(stranger);
  EXPECT_FALSE(pm().isPeerOnline(30));
}

TEST_F(PeerCallManagerTest, QuitBroadcastTakesTheUserOfflineAndItsEchoIsDropped) {
  join();
  bc::PPeerState plain;
  announce({9});
  broadcast_packet_t hello = received(9, plain);
  cm().onRecvBroadcastPacket3(hello);
  bc::PQuit quit;
  broadcast_packet_t q = received(9, quit);
  cm().onRecvBroadcastPacket3(q);
  EXPECT_EQ(events_->count("offline 9 quit 0"), 1);
  advance(500);
  announce({9});
  broadcast_packet_t late = received(9, plain);
  cm().onRecvBroadcastPacket3(late);
  EXPECT_FALSE(pm().isPeerOnline(9)) << "within the quit window";
  advance(500);
  announce({9});
  broadcast_packet_t back = received(9, plain);
  cm().onRecvBroadcastPacket3(back);
  EXPECT_TRUE(pm().isPeerOnline(9));
  EXPECT_EQ(events_->count("joined 9"), 2);
}

// A sender repeats its quit four times, 80 ms apart; the link can hand
// repeats that came while the user was offline on once the user is back.
// A repeat of the quit that ended a stay never ends the next stay, in
// whichever order it comes; the next stay's own quit still does, however
// soon it comes and whatever numbers its sender uses.
TEST_F(PeerCallManagerTest, ARepeatOfTheQuitThatEndedAStayNeverEndsTheNext) {
  enum What { kAnnounce, kState, kQuit };
  struct Step {
    uint64_t atMs;
    What what;
    uint16_t seq;
    uint16_t sentTs;  // the sender's clock
    bool online;      // after the step
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  // The first stay: seq 0 at its sender's 1000 ms, its quits from seq 2 at 4000.
  const std::vector<Step> firstStay = {{0, kAnnounce, 0, 0, true}, {0, kState, 0, 1000, true},
                                       {3000, kQuit, 2, 4000, false}, {3080, kQuit, 3, 4080, false}};
  const auto with = [&firstStay](std::vector<Step> rest) {
    std::vector<Step> steps = firstStay;
    steps.insert(steps.end(), rest.begin(), rest.end());
    return steps;
  };
  const Case cases[] = {
      {"held repeats right after the return, then the new stay's own quit",
       with({{4500, kAnnounce, 0, 0, true},
             {4501, kQuit, 4, 4160, true},
             {4502, kQuit, 5, 4240, true},
             {4510, kState, 0, 5500, true},
             {8000, kQuit, 2, 9000, false}})},
      {"repeats after the new stay's first broadcasts",
       with({{4500, kAnnounce, 0, 0, true},
             {4510, kState, 0, 5500, true},
             {4530, kState, 1, 5520, true},
             {4600, kQuit, 5, 4240, true},
             {8000, kQuit, 2, 9000, false}})},
      {"the first quit overtaken by its repeat comes after the return",
       {{0, kAnnounce, 0, 0, true},
        {0, kState, 0, 1000, true},
        {3000, kQuit, 3, 4080, false},
        {4500, kAnnounce, 0, 0, true},
        {4501, kQuit, 2, 4000, true}}},
      {"back after the quit window, quitting again at once on the same numbers",
       with({{4000, kAnnounce, 0, 0, true}, {4010, kState, 0, 5010, true}, {4100, kQuit, 2, 5100, false}})},
      {"back on another sender's clock, quitting at once",
       with({{4000, kAnnounce, 0, 0, true}, {4050, kQuit, 2, 60000, false}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    join();
    events_->clear();
    const uint64_t start = now();
    const uint64_t refusedBefore = pm().endedStayDrops();
    int quits = 0, refused = 0;
    for (const Step& step : c.steps) {
      SCOPED_TRACE(step.atMs);
      ASSERT_GE(start + step.atMs, now());
      advance(start + step.atMs - now());
      if (step.what == kAnnounce) {
        announce({9});
      } else {
        broadcast_packet_t b = step.what == kQuit ? received(9, bc::PQuit()) : received(9, bc::PPeerState());
        b.seq = step.seq;
        b.sentTs = step.sentTs;
        const bool online = pm().isPeerOnline(9);
        cm().onRecvBroadcastPacket3(b);
        if (online && !step.online) ++quits;
        if (online && step.online && step.what == kQuit) ++refused;
      }
      EXPECT_EQ(pm().isPeerOnline(9), step.online);
    }
    EXPECT_EQ(events_->count("offline 9 quit 0"), quits);
    EXPECT_EQ(pm().endedStayDrops() - refusedBefore, static_cast<uint64_t>(refused)) << "refused as repeats";
    call_->leaveChannel();
  }
}

// A user's state broadcasts take effect in its sender's order only: a
// replay of an earlier one (its number forgotten by the screen), or a copy
// damaged in its number or its clock, is behind the newest taken in the
// other, and mutes nobody. Its real changes are taken at once: in order,
// across the wrap of either field, after a long quiet, in a new stay on
// new numbers.
TEST_F(PeerCallManagerTest, AStateBroadcastIsTakenOnlyAfterTheUsersNewest) {
  struct Stamp {
    uint16_t seq;
    uint16_t sentTs;  // the sender's clock
  };
  struct Case {
    const char* name;
    Stamp newest;     // a plain state, the newest taken
    uint64_t quietMs;  // then nothing from the user for this long
    bool newStay;     // its quit comes first, then the users list names it again
    bool notice;      // the mute comes as a mute notice, not in a state
    Stamp mute;
    bool taken;
    bool copyFirst = false;  // a copy of the newest under its next number, on its clock
  };
  const Case cases[] = {
      {"its next", {100, 10000}, 3000, false, false, {101, 13000}, true},
      {"its next number on the same millisecond", {100, 10000}, 3000, false, false, {101, 10000}, true},
      {"an older number", {100, 10000}, 3000, false, false, {99, 13000}, false},
      {"an older clock", {100, 10000}, 3000, false, false, {101, 9000}, false},
      {"the newest replayed, its payload flipped", {100, 10000}, 3000, false, false, {100, 10000}, false},
      {"an earlier one, a number bit flipped ahead", {100, 10000}, 3000, false, false, {96 ^ 0x1000, 7000}, false},
      {"an earlier one, a clock bit flipped ahead", {100, 10000}, 3000, false, false, {96, 7000 ^ 0x4000}, false},
      {"its next across the wrap of both", {65535, 65000}, 3000, false, false, {0, 2464}, true},
      {"an earlier one across the wrap of both", {1, 500}, 3000, false, false, {65534, 63000}, false},
      {"after a quiet of 20 s", {100, 10000}, 20000, false, false, {107, 30000}, true},
      {"after a quiet its clock ran longer than ours", {100, 10000}, 29900, false, false, {110, 40500}, true},
      {"in a new stay on new numbers", {100, 10000}, 3000, true, false, {0, 500}, true},
      {"a mute notice after the newest", {100, 10000}, 3000, false, true, {101, 13000}, true},
      {"a mute notice behind it", {100, 10000}, 3000, false, true, {99, 9000}, false},
      {"its next after a copy of the newest renumbered as it", {100, 10000}, 3000, false, false, {101, 13000}, true,
       true},
  };
  ASSERT_EQ(host_.set("{\"rtc.peer.offline_period\":0}"), 0);  // quiet users stay
  const auto send = [this](const commons::packet& payload, Stamp at) {
    broadcast_packet_t b = received(9, payload);
    b.seq = at.seq;
    b.sentTs = at.sentTs;
    cm().onRecvBroadcastPacket3(b);
  };
  bc::PPeerState muted;
  muted.state = bc::kPeerStateAudioMuted;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    join();
    announce({9});
    send(bc::PPeerState(), c.newest);
    if (c.newStay) {
      send(bc::PQuit(), {static_cast<uint16_t>(c.newest.seq + 1), static_cast<uint16_t>(c.newest.sentTs + 80)});
      ASSERT_FALSE(pm().isPeerOnline(9));
    }
    advance(c.quietMs);
    if (c.newStay) announce({9});
    ASSERT_TRUE(pm().isPeerOnline(9));
    events_->clear();
    const uint64_t dropsBefore = pm().staleStateDrops();
    if (c.copyFirst) send(bc::PPeerState(), {static_cast<uint16_t>(c.newest.seq + 1), c.newest.sentTs});
    if (c.notice)
      send(bc::PMuteAudio(), c.mute);
    else
      send(muted, c.mute);
    bool audioMuted = false;
    ASSERT_TRUE(pm().getPeerRemoteMuteAudioState(9, audioMuted));
    EXPECT_EQ(audioMuted, c.taken);
    EXPECT_EQ(events_->count("remoteAudioMute 9 1"), c.taken ? 1 : 0);
    EXPECT_EQ(pm().staleStateDrops() - dropsBefore, (c.taken ? 0u : 1u) + (c.copyFirst ? 1u : 0u));
    call_->leaveChannel();
  }

  // Two states on one millisecond of the sender's clock, then a copy of the
  // first renumbered as the second's next: it sets nothing back, and the
  // sender's real next is taken.
  join();
  announce({9});
  send(bc::PPeerState(), {100, 10000});
  send(muted, {101, 10000});
  advance(3000);
  send(bc::PPeerState(), {102, 10000});
  bool sameMsMuted = false;
  ASSERT_TRUE(pm().getPeerRemoteMuteAudioState(9, sameMsMuted));
  EXPECT_TRUE(sameMsMuted) << "the copy set the mute back";
  send(bc::PPeerState(), {102, 13000});
  ASSERT_TRUE(pm().getPeerRemoteMuteAudioState(9, sameMsMuted));
  EXPECT_FALSE(sameMsMuted) << "the real next held off";
  call_->leaveChannel();

  // A copy of the sender's next state sent ahead of it, damaged upwards in
  // its clock or its number, is taken but does not become the newest: the
  // sender's real record after it still is.
  for (const Stamp forged : {Stamp{101, 13000 ^ 0x2000}, Stamp{101 ^ 0x100, 13000}}) {
    SCOPED_TRACE("forged " + std::to_string(forged.seq) + " at " + std::to_string(forged.sentTs));
    join();
    announce({9});
    send(bc::PPeerState(), {100, 10000});
    advance(3000);
    send(bc::PPeerState(), forged);
    advance(100);
    send(muted, {102, 13100});
    bool realMuted = false;
    ASSERT_TRUE(pm().getPeerRemoteMuteAudioState(9, realMuted));
    EXPECT_TRUE(realMuted) << "the real record held behind the copy";
    call_->leaveChannel();
  }

  // A forger's stream of such copies is counted whole, written a line a second.
  join();
  announce({9});
  send(bc::PPeerState(), {100, 10000});
  advance(3000);
  const int linesBefore = log_count("is not after its newest broadcast");
  const uint64_t dropsBefore = pm().staleStateDrops();
  for (uint16_t seq = 50; seq < 60; ++seq) send(muted, {seq, 9000});
  EXPECT_EQ(pm().staleStateDrops() - dropsBefore, 10u);
  EXPECT_EQ(log_count("is not after its newest broadcast") - linesBefore, 1);
  bool audioMuted = true;
  ASSERT_TRUE(pm().getPeerRemoteMuteAudioState(9, audioMuted));
  EXPECT_FALSE(audioMuted);
}

TEST_F(PeerCallManagerTest, MoreOnlineUsersThanTheBroadcastCountSilenceTheQuit) {
  for (unsigned limit : {2u, 1u}) {
    SCOPED_TRACE(limit);
    ASSERT_EQ(host_.set("{\"rtc.max_broadcast_count\":" + std::to_string(limit) + "}"), 0);
    join();
    for (uint32_t uid : {9u, 10u}) {
      bc::PPeerState plain;
      announce({uid});
      broadcast_packet_t hello = received(uid, plain);
      cm().onRecvBroadcastPacket3(hello);
    }
    ASSERT_EQ(pm().getPeerCount(), 2);
    transport_.vurBroadcasts.clear();
    cm().leaveChannel(false);
    EXPECT_EQ(transport_.vurBroadcasts.size(), limit == 2 ? 4u : 0u);
    call_->leaveChannel();
  }
}

TEST_F(PeerCallManagerTest, UnsupportedAudioCodecChoosesTheCodecAndKeepsTheSenderAlive) {
  join();
  bc::PPeerState plain;
  announce({9});
  broadcast_packet_t hello = received(9, plain);
  cm().onRecvBroadcastPacket3(hello);
  advance(15000);
  bc::PUnsupportedAudioCodec empty;
  broadcast_packet_t nothing = received(9, empty);
  cm().onRecvBroadcastPacket3(nothing);
  EXPECT_TRUE(services_.audioCodecs.empty()) << "an empty list changes nothing";
  advance(10000);
  ASSERT_TRUE(pm().isPeerOnline(9)) << "but refreshes the sender";
  bc::PUnsupportedAudioCodec opus;
  opus.codecs = {'x', 'U'};
  broadcast_packet_t r = received(9, opus);
  cm().onRecvBroadcastPacket3(r);
  EXPECT_EQ(services_.audioCodecs, (std::vector<std::string>{"OPUS"}));
}

// What reaches the media engine of the received audio packets: "seq ts codec".
class EngineAudioPackets : public AudioPacketFilter {
 public:
  int onFilterAudioPacket(audio_packet_t& p) override {
    seen.push_back(std::to_string(p.seq) + " " + std::to_string(p.mediaTs) + " " + std::to_string(p.codec));
    return 0;
  }
  std::vector<std::string> seen;
};

class AudioPacketEngine : public fake_call::FakeMediaEngine {
 public:
  AudioPacketEngine(fake_call::ServiceLog& log, EngineAudioPackets& filter) : FakeMediaEngine(log), filter_(filter) {}
  AudioPacketFilter* audioPacketFilter() override { return &filter_; }

 private:
  EngineAudioPackets& filter_;
};

class PeerCallManagerAudioTest : public PeerCallManagerTest {
 protected:
  void SetUp() override {
    PeerCallManagerTest::SetUp();
    CallServiceCreators c;
    fake_call::addFakeCallTransport(c, transport_);
    c.mediaEngine = [this](CallContext&) { return std::unique_ptr<MediaEngine>(new AudioPacketEngine(services_, engine_)); };
    installCallServiceCreators(c);
  }
  // A packet of user 9 in line with its stream: number `seq`, 20 ms apart.
  audio_packet_t next(uint32_t seq) {
    advance(20);
    return audio(9, seq);
  }
  static std::string seen(uint32_t seq) { return std::to_string(seq) + " " + std::to_string(seq * 960) + " 1"; }

  EngineAudioPackets engine_;
};

// A damaged record among a user's audio packets (from a forger of the
// server's address in a clear channel, or damaged on the way) reaches the
// engine in none of its kinds; the packets around it all do.
TEST_F(PeerCallManagerAudioTest, DamagedAudioPacketsStopBeforeTheEngineAndTheRealOnesGoOn) {
  struct Row {
    const char* what;
    std::function<void(audio_packet_t&)> damage;  // of a copy of the third packet
    bool stranger;  // counted as a user the server never named, else as a leap
    // A copy of the fourth instead, sent just ahead of it, as a forger
    // faster than the server sends it.
    bool ahead = false;
  };
  const Row rows[] = {
      {"a uid the users list never named", [](audio_packet_t& p) { p.uid = 457; }, true},
      {"uid 0", [](audio_packet_t& p) { p.uid = 0; }, false},
      {"a repeated number, the payload damaged", [](audio_packet_t& p) { p.payload = "damaged"; }, false},
      {"a repeated number, the time stamp damaged", [](audio_packet_t& p) { p.mediaTs ^= 0x100; }, false},
      {"the next number at the same time stamp", [](audio_packet_t& p) { p.seq = 4; }, false},
      {"a number far ahead", [](audio_packet_t& p) { p.seq += 0x400; }, false},
      {"a number behind with a later time stamp", [](audio_packet_t& p) {
         p.seq = 1;
         p.mediaTs += 960;
       }, false},
      {"the next number with a time stamp far ahead", [](audio_packet_t& p) {
         p.seq = 4;
         p.mediaTs += 1u << 24;
       }, false},
      {"the next number with a time stamp behind", [](audio_packet_t& p) {
         p.seq = 4;
         p.mediaTs -= 960 * 2;
       }, false},
      {"the next number in another codec", [](audio_packet_t& p) {
         p.seq = 4;
         p.mediaTs += 960;
         p.codec = 5;
       }, false},
      {"ahead of its packet, the time stamp damaged", [](audio_packet_t& p) { p.mediaTs ^= 0x100; }, false, true},
      {"ahead of its packet, the payload damaged and the time stamp too", [](audio_packet_t& p) {
         p.payload = "damaged";
         p.mediaTs += 7;
       }, false, true},
  };
  join();
  announce({9});
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // A user of its own per row: a stream of its own.
    pm().setPeerQuit(9, 0);
    advance(2000);
    announce({9});
    ASSERT_TRUE(pm().isPeerOnline(9));
    engine_.seen.clear();
    const uint64_t strangers = pm().strangerDrops();
    audio_packet_t third;
    for (uint32_t seq = 1; seq <= 3; ++seq) {
      audio_packet_t p = next(seq);
      if (seq == 3) third = p;
      cm().onRecvAudioPacket(p);
    }
    audio_packet_t copy = third;
    if (!row.ahead) {
      row.damage(copy);
      cm().onRecvAudioPacket(copy);
    }
    for (uint32_t seq = 4; seq <= 5; ++seq) {
      audio_packet_t p = next(seq);
      if (row.ahead && seq == 4) {
        copy = p;
        row.damage(copy);
        cm().onRecvAudioPacket(copy);
      }
      cm().onRecvAudioPacket(p);
    }
    EXPECT_EQ(engine_.seen, (std::vector<std::string>{seen(1), seen(2), seen(3), seen(4), seen(5)}));
    EXPECT_EQ(pm().strangerDrops() - strangers, row.stranger ? 1u : 0u);
    EXPECT_EQ(events_->count("joined 457"), 0);
  }
}

// A user muted here gets no audio packet to the engine; unmuted, its
// stream goes on.
TEST_F(PeerCallManagerAudioTest, AMutedUsersAudioPacketsStopBeforeTheEngine) {
  join();
  announce({9});
  audio_packet_t first = next(1);
  cm().onRecvAudioPacket(first);
  pm().onMutePeerAudio(9, true);
  audio_packet_t muted = next(2);
  cm().onRecvAudioPacket(muted);
  pm().onMutePeerAudio(9, false);
  audio_packet_t again = next(3);
  cm().onRecvAudioPacket(again);
  EXPECT_EQ(engine_.seen, (std::vector<std::string>{seen(1), seen(3)}));
}

// A packet off its stream's cadence with no copy of its number to replace
// it (the sender's first after a pause) waits a frame's time and then goes
// on to the engine: later, never lost; the stream goes on from it.
TEST_F(PeerCallManagerAudioTest, APacketOffTheCadenceGoesOnAFrameLater) {
  join();
  announce({9});
  for (uint32_t seq = 1; seq <= 3; ++seq) {
    audio_packet_t p = next(seq);
    cm().onRecvAudioPacket(p);
  }
  audio_packet_t afterPause = next(4);
  afterPause.mediaTs += 10 * 960;
  cm().onRecvAudioPacket(afterPause);
  EXPECT_EQ(engine_.seen, (std::vector<std::string>{seen(1), seen(2), seen(3)}));
  advance(AudioCadence::kHoldMs + AudioCadence::kHoldMs / 4);
  const std::string paused = "4 " + std::to_string(14 * 960) + " 1";
  EXPECT_EQ(engine_.seen, (std::vector<std::string>{seen(1), seen(2), seen(3), paused}));
  audio_packet_t fifth = next(5);
  fifth.mediaTs += 10 * 960;
  cm().onRecvAudioPacket(fifth);
  EXPECT_EQ(engine_.seen.back(), "5 " + std::to_string(15 * 960) + " 1");
}

// A record the cadence hold took is counted in the receive statistics
// once, as what it turns out to be: received when it goes on later,
// dropped when a copy of its number replaces it or its user leaves first.
// Audio packets, and audio frames with the packets that carry them.
TEST_F(PeerCallManagerAudioTest, AHeldAudioRecordIsCountedOnceAsWhatItTurnsOutToBe) {
  enum Fate { kWaitOver, kNextComes, kReplaced, kUserLeaves };
  struct Row {
    const char* what;
    Fate fate;
    size_t delivered;  // counted from the held record on
    size_t dropped;
  };
  const Row rows[] = {
      {"its wait is over", kWaitOver, 1, 0},
      {"the next record comes", kNextComes, 2, 0},
      {"the real record of its number replaces it", kReplaced, 1, 1},
      {"its user leaves first", kUserLeaves, 0, 1},
  };
  join();
  for (bool frames : {false, true}) {
    // One record `ms` after the last: a packet, or a packet carrying one frame.
    auto send = [&](uint32_t seq, uint32_t tsShift, uint64_t ms) {
      advance(ms);
      if (!frames) {
        audio_packet_t p = audio(9, seq);
        p.mediaTs += tsShift;
        cm().onRecvAudioPacket(p);
        return;
      }
      auto f = std::make_shared<SAudioFrame>(frame(9, static_cast<uint16_t>(seq)));
      f->mediaTs += tsShift;
      SAudioPacket carrier;
      carrier.frames.push_back(f);
      cm().onRecvAudioPacket(carrier);
    };
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(frames ? "frames: " : "packets: ") + row.what);
      pm().setPeerQuit(9, 0);
      advance(2000);
      announce({9});
      ASSERT_TRUE(pm().isPeerOnline(9));
      for (uint32_t seq = 1; seq <= 3; ++seq) send(seq, 0, 20);
      transport_.statCounts.clear();
      // Off the cadence: the sender's first after a pause, or a copy of
      // the next record damaged in its time stamp, just ahead of it.
      const uint32_t shift = row.fate == kReplaced ? 0x100 : 10 * 960;
      send(4, shift, 20);
      switch (row.fate) {
        case kWaitOver:
          advance(AudioCadence::kHoldMs + AudioCadence::kHoldMs / 4);
          break;
        case kNextComes:
          send(5, shift, 0);
          break;
        case kReplaced:
          send(4, 0, 0);
          break;
        case kUserLeaves:
          // Dropped: a leave broadcast right after its media waits for the
          // media to stop, longer than the hold.
          pm().setPeerQuit(9, 1);
          break;
      }
      advance(AudioCadence::kHoldMs * 2);
      std::vector<std::string> kinds{"recv 1 "};
      if (frames) kinds.push_back("recv 0 ");
      for (const std::string& kind : kinds) {
        SCOPED_TRACE(kind);
        size_t delivered = 0, dropped = 0;
        for (const std::string& line : transport_.statCounts) {
          if (line.rfind(kind + "delivered ", 0) == 0) ++delivered;
          if (line.rfind(kind + "dropped ", 0) == 0) ++dropped;
        }
        EXPECT_EQ(delivered, row.delivered);
        EXPECT_EQ(dropped, row.dropped);
      }
    }
  }
}

}  // namespace
}  // namespace rtc
}  // namespace tavro
