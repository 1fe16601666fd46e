// The peer manager on the real call context: who is online (the media
// server's users list, never a record naming its uid), offline
// detection on the manual clock, the quit window, wishes kept for users not
// online, the users list, the 50-user rule and the aggregates.
#include "rtc_sdk/src/call/peer_manager.h"

#include <gtest/gtest.h>

#include "rtc_sdk/src/call/offline_peer_state_manager.h"
#include "rtc_sdk/src/call/tests/peer_test_support.h"
#include "rtc_sdk_private/src/call_engine/protocol/tests/wire_support.h"

namespace tavro {
namespace rtc {
namespace {

using testing::PeerLayerTest;

class PeerManagerTest : public PeerLayerTest {
 protected:
  // One record of each kind from `uid` through its filter: how many passed.
  int passedByEveryFilter(uint32_t uid) {
    audio_packet_t a = audio(uid, 1);
    SAudioFrame f = frame(uid, 1);
    video_packet_t v = video(uid, 1);
    data_stream_packet_t m = message(uid, 3, 1);
    data_stream_rexferred_packet_t r;
    r.uid = uid;
    r.payload = "x";
    broadcast_packet_t b = broadcast(uid, 1);
    return (pm().onFilterAudioPacket(a) == 0) + (pm().onFilterAudioFrame(f) == 0) +
           (pm().onFilterVideoPacket(v) == 0) + (pm().onFilterDataStreamPacket(m) == 0) +
           (pm().onFilterDataStreamRexferredPacket(r) == 0) + (pm().onFilterBroadcastPacket(b) == 0);
  }
  // A broadcast of `uid` by its sender's numbering and clock.
  broadcast_packet_t stamped(uint32_t uid, uint16_t seq, uint16_t sentTs) {
    broadcast_packet_t b = broadcast(uid, seq);
    b.sentTs = sentTs;
    return b;
  }
  // A leave broadcast as the call manager hands it on: admitted, then the quit.
  void leave(uint32_t uid, uint16_t seq, uint16_t sentTs, int reason) {
    broadcast_packet_t b = stamped(uid, seq, sentTs);
    b.payload = "leave";
    if (pm().admitLeaving(b)) pm().setPeerQuit(uid, reason);
  }
  // The user's audio, one packet every 20 ms for `ms`, from `seq` on.
  uint32_t sendAudio(uint32_t uid, uint32_t seq, uint64_t ms) {
    for (uint64_t t = 0; t < ms; t += 20, ++seq) {
      audio_packet_t a = audio(uid, seq);
      pm().onFilterAudioPacket(a);
      advance(20);
    }
    return seq;
  }
  std::vector<std::string> callManagerCalls() const {
    std::vector<std::string> out;
    for (const std::string& c : services_.calls)
      if (c.rfind("cm.", 0) == 0) out.push_back(c);
    return out;
  }
};

TEST_F(PeerManagerTest, TheUsersListJoinsAUserSilenceDropsItAfterTheOfflinePeriod) {
  join();
  advance(250);
  announce({9});
  EXPECT_EQ(events_->count("joined 9 250"), 1);
  audio_packet_t a = audio(9, 1);
  EXPECT_EQ(pm().onFilterAudioPacket(a), 0);
  EXPECT_TRUE(pm().isPeerOnline(9));
  EXPECT_EQ(pm().getPeerCount(), 1);
  EXPECT_EQ(a.sourceKind & 0x8, 0x8) << "a passed packet is marked";

  // The timer ticks every second from the join; equal to the period is still online.
  advance(19750);
  EXPECT_EQ(events_->count("offline"), 0);
  advance(1000);
  EXPECT_EQ(events_->count("offline 9 dropped 1"), 1);
  EXPECT_FALSE(pm().isPeerOnline(9));
  EXPECT_EQ(log_count("[pm] peer 9 is offline: dropped(1)"), 1);
}

TEST_F(PeerManagerTest, NoOfflineDetectionWithoutAPeriodOrAMediaLink) {
  struct Case {
    const char* name;
    int period;
    bool linkUp;
  };
  for (const Case& c : {Case{"period 0", 0, true}, Case{"negative period", -5, true}, Case{"link down", 20000, false}}) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(host_.set("{\"rtc.peer.offline_period\":" + std::to_string(c.period) + "}"), 0);
    join(c.linkUp);
    announce({9});
    advance(100000);
    EXPECT_TRUE(pm().isPeerOnline(9));
    EXPECT_EQ(events_->count("offline"), 0);
    call_->leaveChannel();
  }
}

TEST_F(PeerManagerTest, QuitWindowRefusesTheListThenTheUserReturnsWithItsWishes) {
  join();
  announce({9});
  pm().onMutePeerVideo(9, true);
  pm().updatePeerState(9, 0x1);  // remote audio muted
  uint16_t state = 0;
  ASSERT_EQ(pm().getPeerState(9, state), 1);
  EXPECT_EQ(state & 0x1, 0x1);

  pm().setPeerQuit(9, 0);
  EXPECT_EQ(events_->count("offline 9 quit 0"), 1);
  advance(999);
  announce({9});
  audio_packet_t early = audio(9, 2);
  EXPECT_EQ(pm().onFilterAudioPacket(early), 1);
  EXPECT_FALSE(pm().isPeerOnline(9));
  EXPECT_EQ(log_count("[pm] recv packet from peer 9 too quickly, drop it"), 1);
  EXPECT_EQ(events_->count("joined 9"), 1);
  // A flood inside the window is one line, not one a packet.
  for (uint16_t seq = 10; seq < 30; ++seq) {
    announce({9});
    audio_packet_t again = audio(9, seq);
    EXPECT_EQ(pm().onFilterAudioPacket(again), 1);
  }
  EXPECT_EQ(log_count("[pm] recv packet from peer 9 too quickly, drop it"), 1);
  EXPECT_FALSE(pm().isPeerOnline(9));

  advance(1);
  announce({9});
  broadcast_packet_t late = broadcast(9, 3);  // touches no flag of its own
  EXPECT_EQ(pm().onFilterBroadcastPacket(late), 0);
  ASSERT_TRUE(pm().isPeerOnline(9));
  EXPECT_EQ(events_->count("joined 9"), 2);
  ASSERT_EQ(pm().getPeerState(9, state), 1);
  EXPECT_EQ(state, 0) << "a returning user starts with every flag clear";
  bool muted = false;
  ASSERT_EQ(pm().getPeerLocalMuteVideoState(9, muted, kSubscriptionPriorityInForce), 1);
  EXPECT_TRUE(muted) << "its earlier wish came back";
  EXPECT_EQ(d().offlinePeers->getPeer(9, false), nullptr) << "the record went online with it";
}

TEST_F(PeerManagerTest, QuitReasonsAndUnknownUsers) {
  join();
  struct Case {
    int reason;
    const char* line;
  };
  uint32_t uid = 20;
  for (const Case& c : {Case{0, "quit 0"}, Case{1, "dropped 1"}, Case{2, "become audience 2"}, Case{9, "unknown 9"}}) {
    announce({uid});
    pm().setPeerQuit(uid, c.reason);
    EXPECT_EQ(events_->count("offline " + std::to_string(uid) + " " + c.line), 1);
    ++uid;
  }
  events_->clear();
  pm().setPeerQuit(99, 0);
  pm().updatePeerHeartbeat(99);
  EXPECT_EQ(pm().setPeerRemoteMuteAudioState(99, true), 0);
  uint16_t delay = 1;
  EXPECT_EQ(pm().getPeerDelay(99, delay), 0);
  EXPECT_EQ(delay, 1);
  EXPECT_FALSE(pm().setPeerVurDelay(99, 5));
  EXPECT_TRUE(events_->lines.empty());
  EXPECT_EQ(pm().getPeerCount(), 0);
  EXPECT_EQ(d().offlinePeers->getPeer(99, false), nullptr) << "queries create no record";
}

// A leave broadcast (quit or audience) can be a forged copy: while the
// user's media comes (within half a second) it is taken only once that
// media has stopped a fifth of a second, and dropped
// once the media has gone on for two seconds; with no media it is taken
// at once.
TEST_F(PeerManagerTest, ALeaveBroadcastWhileTheUsersMediaComesWaitsForTheMediaToStop) {
  struct Case {
    const char* name;
    uint64_t mediaBeforeMs;  // audio up to the leave
    uint64_t mediaAfterMs;   // and after it
    uint64_t offlineAfterMs;  // 0: stays online
  };
  const Case cases[] = {
      {"media goes on", 1000, 3000, 0},
      {"media stops at the leave", 1000, 0, 200},
      {"media stops a second after the leave", 1000, 1000, 1200},
      {"no media", 0, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    join();
    events_->clear();
    announce({9});
    uint32_t seq = sendAudio(9, 1, c.mediaBeforeMs);
    leave(9, 5, 5000, 2);
    const uint64_t leftAt = now();
    seq = sendAudio(9, seq, c.mediaAfterMs);
    for (int i = 0; i < 40 && pm().isPeerOnline(9); ++i) advance(20);
    if (c.offlineAfterMs == 0) {
      EXPECT_TRUE(pm().isPeerOnline(9));
      EXPECT_EQ(events_->count("offline"), 0);
      EXPECT_EQ(log_count("[pm] leave broadcast of user 9 dropped: its media kept coming"), 1);
      sendAudio(9, seq, 3000);
      EXPECT_TRUE(pm().isPeerOnline(9)) << "the dropped leave takes it offline later neither";
    } else {
      EXPECT_FALSE(pm().isPeerOnline(9));
      EXPECT_EQ(events_->count("offline 9 become audience 2"), 1);
      // A fifth of a second after its last record, on the leave check's 100 ms.
      EXPECT_LE(now() - leftAt, c.offlineAfterMs + 100) << "the leave goes as soon as the media stopped";
      EXPECT_GE(now() - leftAt + 20, c.offlineAfterMs);
      EXPECT_FALSE(pm().hasLeaveTimer());
    }
    call_->leaveChannel();
  }
}

// A forged leave of a user without media takes it offline; its next
// broadcast, after the leave in its number and its clock and past the
// quit window, brings it back. A replay of an earlier broadcast, one
// within the quit window or long after, and any broadcast of a uid no
// list named make nobody; a leave behind the user's newest broadcast is
// dropped.
TEST_F(PeerManagerTest, AUserTakenOfflineByALeaveBroadcastComesBackWithItsNextBroadcast) {
  struct Next {
    const char* name;
    uint64_t afterMs;
    uint16_t seq;
    uint16_t sentTs;
    bool back;
  };
  const Next nexts[] = {
      {"its next state broadcast", 3000, 12, 4000, true},
      {"a replay of an earlier one", 3000, 10, 1000, false},
      {"an earlier one with a number ahead", 3000, 40, 1000, false},
      {"an earlier one with a clock ahead", 3000, 9, 4000, false},
      {"within the quit window", 500, 12, 1500, false},
      {"long after", 11000, 12, 12000, false},
  };
  for (const Next& n : nexts) {
    SCOPED_TRACE(n.name);
    join();
    events_->clear();
    announce({9});
    broadcast_packet_t state = stamped(9, 10, 1000);
    ASSERT_EQ(pm().onFilterBroadcastPacket(state), 0);
    leave(9, 11, 1000, 2);  // the state's next number, an audience bit flipped in
    ASSERT_FALSE(pm().isPeerOnline(9));
    EXPECT_TRUE(pm().endedByBroadcast(9));
    advance(n.afterMs);
    broadcast_packet_t next = stamped(9, n.seq, n.sentTs);
    EXPECT_EQ(pm().onFilterBroadcastPacket(next), n.back ? 0 : 1);
    EXPECT_EQ(pm().isPeerOnline(9), n.back);
    EXPECT_EQ(events_->count("joined 9"), n.back ? 2 : 1);
    call_->leaveChannel();
  }

  join();
  events_->clear();
  // Nobody named uid 77: no broadcast of it makes a user.
  for (uint16_t seq = 1; seq < 5; ++seq) {
    broadcast_packet_t b = stamped(77, seq, static_cast<uint16_t>(seq * 3000));
    EXPECT_EQ(pm().onFilterBroadcastPacket(b), 1);
  }
  leave(77, 6, 20000, 0);
  EXPECT_FALSE(pm().isPeerOnline(77));
  EXPECT_FALSE(pm().endedByBroadcast(77));
  EXPECT_EQ(events_->count("joined 77"), 0);
  EXPECT_EQ(events_->count("offline 77"), 0);

  // A leave behind the newest broadcast: a copy of an earlier one.
  announce({9});
  broadcast_packet_t state = stamped(9, 20, 2000);
  ASSERT_EQ(pm().onFilterBroadcastPacket(state), 0);
  leave(9, 19, 1000, 2);
  leave(9, 25, 1500, 0);
  EXPECT_TRUE(pm().isPeerOnline(9));
  EXPECT_EQ(pm().staleLeaveDrops(), 2u);
  leave(9, 21, 2080, 0);
  EXPECT_EQ(events_->count("offline 9 quit 0"), 1) << "the real leave after it";
}

TEST_F(PeerManagerTest, UidZeroIsDroppedByEveryFilter) {
  join();
  announce({0});
  EXPECT_EQ(passedByEveryFilter(0), 0);
  EXPECT_EQ(pm().getPeerCount(), 0);
  EXPECT_EQ(events_->count("joined"), 0);
}

// A record names a uid, which a damaged or forged datagram can set to
// anything: no record makes a user, each one of a user the server has not
// announced is dropped and counted, and a flood of them writes a line a
// second.
TEST_F(PeerManagerTest, RecordsOfUsersNotAnnouncedAreDroppedAndCounted) {
  join();
  for (uint32_t uid = 100; uid < 600; ++uid) {
    EXPECT_EQ(passedByEveryFilter(uid), 0) << uid;
    EXPECT_FALSE(pm().admitAudioSender(uid));
  }
  EXPECT_EQ(pm().getPeerCount(), 0);
  EXPECT_EQ(events_->count("joined"), 0);
  EXPECT_EQ(pm().strangerDrops(), 3500u);
  EXPECT_EQ(log_count("not announced by the server, dropped"), 1) << "the flood took no clock time";
  advance(1000);
  audio_packet_t late = audio(7000, 1);
  pm().onFilterAudioPacket(late);
  EXPECT_EQ(log_count("[pm] audio packet of user 7000, not announced by the server, dropped (3499 more dropped since "
                      "the last line)"),
            1);

  // Once announced the same records pass; a damaged stream type is dropped
  // and counted apart.
  announce({100});
  EXPECT_TRUE(pm().admitAudioSender(100));
  video_packet_t v = video(100, 1);
  EXPECT_EQ(pm().onFilterVideoPacket(v), 0);
  video_packet_t damaged = video(100, 2, 9);
  EXPECT_EQ(pm().onFilterVideoPacket(damaged), 1);
  EXPECT_EQ(pm().damagedDrops(), 1u);
  EXPECT_EQ(log_count("[pm] video packet of user 100 with stream type 9, dropped"), 1);
}

TEST_F(PeerManagerTest, PacketsThatCreateNoUser) {
  join();
  broadcast_packet_t rtcp = broadcast(9, 1);
  rtcp.relayedVideoRtcp = true;
  EXPECT_EQ(pm().onFilterBroadcastPacket(rtcp), 0) << "relayed video RTCP passes";
  broadcast_packet_t quit = broadcast(9, 2);
  quit.quit = true;
  EXPECT_EQ(pm().onFilterBroadcastPacket(quit), 1);
  data_stream_packet_t empty = message(9, 3, 1, "");
  EXPECT_EQ(pm().onFilterDataStreamPacket(empty), 1);
  data_stream_rexferred_packet_t emptyRexfer;
  emptyRexfer.uid = 9;
  EXPECT_EQ(pm().onFilterDataStreamRexferredPacket(emptyRexfer), 1);
  EXPECT_EQ(pm().getPeerCount(), 0);
  EXPECT_EQ(kit_.streamScreenersMade, 0);

  // A known user's quit broadcast is taken too; its relayed RTCP is screened.
  announce({9});
  broadcast_packet_t b = broadcast(9, 3);
  EXPECT_EQ(pm().onFilterBroadcastPacket(b), 0);
  EXPECT_EQ(pm().onFilterBroadcastPacket(quit), 1);
  EXPECT_EQ(pm().onFilterBroadcastPacket(b), 1) << "a duplicate";
}

TEST_F(PeerManagerTest, WishBeforeJoiningMutesTheFirstAudioFrame) {
  for (bool inCall : {false, true}) {
    SCOPED_TRACE(inCall ? "peer manager present" : "no call yet");
    if (inCall) join();
    events_->clear();
    ASSERT_EQ(host_.set("{\"rtc.audio.mute_peer\":{\"uid\":5,\"mute\":true}}"), 0);
    EXPECT_EQ(events_->count("localAudioMute 5 1"), 1);
    EXPECT_EQ(log_count("[pm] mute audio peer 5 muted true"), inCall ? 2 : 1);
    if (!inCall) {
      join();
      advance(1);
    }
    announce({5});
    SAudioFrame f = frame(5, 1);
    EXPECT_EQ(pm().onFilterAudioFrame(f), 1) << "dropped by the subscription";
    EXPECT_TRUE(pm().isPeerOnline(5));
    EXPECT_EQ(events_->count("audioState 5 110"), 1) << "muted, locally";
    call_->leaveChannel();
    EXPECT_EQ(d().offlinePeers->size(), 0u) << "the end of a call forgets the wishes";
  }
}

TEST_F(PeerManagerTest, MalformedWishesChangeNothing) {
  join();
  const char* wishes[] = {
      "{\"rtc.audio.mute_peer\":{\"uid\":5,\"mute\":1}}",   "{\"rtc.audio.mute_peer\":{\"uid\":0,\"mute\":true}}",
      "{\"rtc.video.mute_peer\":{\"mute\":true}}",          "{\"rtc.video.mute_peer\":{\"uid\":-3,\"mute\":true}}",
      "{\"rtc.video.set_remote_video_stream\":{\"uid\":5,\"stream\":4}}",
      "{\"rtc.video.set_remote_video_stream\":{\"uid\":5}}",
      "{\"rtc.video.set_remote_video_stream\":{\"uid\":7,\"stream\":1}}",  // the local user
  };
  for (const char* w : wishes) {
    SCOPED_TRACE(w);
    host_.set(w);
    EXPECT_EQ(d().offlinePeers->size(), 0u);
    EXPECT_TRUE(events_->lines.empty());
  }
  EXPECT_EQ(dataSet_.version, 1u);
  // A good stream wish for a user not online is kept, with its notice.
  ASSERT_EQ(host_.set("{\"rtc.video.set_remote_video_stream\":{\"uid\":5,\"stream\":1}}"), 0);
  EXPECT_EQ(events_->count("expectedStream 5 1"), 1);
  EXPECT_EQ(log_count("[pm] cannot find peer 5"), 1);
  EXPECT_NE(d().offlinePeers->getPeer(5, false), nullptr);
}

TEST_F(PeerManagerTest, MoreThanFiftyKnownUsersRaiseTheDataSetVersionOnEachArrival) {
  join();
  // 48 users known only by a wish (a stream type that changes no mask).
  for (uint32_t uid = 1000; uid < 1048; ++uid) pm().onSwitchVideoStream(uid, 0);
  ASSERT_EQ(d().offlinePeers->size(), 48u);
  const uint32_t base = dataSet_.version;
  announce({1});  // 49 known
  announce({2});  // 50
  EXPECT_EQ(dataSet_.version, base);
  announce({3});  // 51
  EXPECT_EQ(dataSet_.version, base + 1);
  announce({4});  // 52
  EXPECT_EQ(dataSet_.version, base + 2);

  // Offline records join the subscriptions only with 50 known users or fewer.
  std::unordered_map<uint32_t, uint32_t> subs;
  EXPECT_TRUE(pm().getAllPeerStreamSubscriptions(subs));
  EXPECT_EQ(subs.size(), 4u);
  for (uint32_t uid = 1; uid <= 4; ++uid) pm().setPeerQuit(uid, 0);
  ASSERT_EQ(d().offlinePeers->size(), 52u);
  for (uint32_t uid = 1000; uid < 1002; ++uid) d().offlinePeers->erasePeer(uid);
  subs.clear();
  EXPECT_TRUE(pm().getAllPeerStreamSubscriptions(subs));
  EXPECT_EQ(subs.size(), 50u);
  EXPECT_EQ(subs[1], 5u) << "audio and the high stream from the record";
}

TEST_F(PeerManagerTest, UsersListSkipsTheLocalUserAndEntriesOlderThanTheQuit) {
  join();
  announce({9, 10});
  pm().setPeerQuit(9, 0);
  pm().setPeerQuit(10, 0);
  const uint64_t quit = now();
  advance(2000);  // past the packet window: only the list's own rule applies
  const uint64_t base = 500000, offset = 100;
  // On the common scale the quits are at quit + base; entry times land at offset + ts.
  const uint64_t q = quit + base - offset;
  struct Case {
    const char* name;
    uint32_t uid;
    uint32_t type;
    uint64_t ts;
    bool online;
  };
  const Case cases[] = {
      {"local user", 7, 1, q + 50000, false},
      {"within 1000 ms of the quit", 9, 1, q + 999, false},
      {"1000 ms after the quit", 9, 1, q + 1000, true},
      {"type 0 within 10000 ms", 10, 0, q + 9999, false},
      {"type 0 at 10000 ms", 10, 0, q + 10000, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    protocol::PUsersStreamInfoRes list;
    list.streams.push_back({c.uid, c.type, c.ts});
    pm().updateUsersStreamInfo(list, base, offset);
    EXPECT_EQ(pm().isPeerOnline(c.uid), c.online);
    if (c.online) {
      int sent = -1;
      ASSERT_EQ(pm().getPeerSentStreamType(c.uid, sent), 1);
      EXPECT_EQ(sent, static_cast<int>(c.type));
    }
  }
  EXPECT_EQ(log_count("is earlier than quit, ignore it"), 2);

  // A newer entry for an online user refreshes it; an older one does nothing.
  protocol::PUsersStreamInfoRes newer;
  newer.streams.push_back({9, 2, q + 2000});
  pm().updateUsersStreamInfo(newer, base, offset);
  int sent = -1;
  pm().getPeerSentStreamType(9, sent);
  EXPECT_EQ(sent, 2);
  protocol::PUsersStreamInfoRes older;
  older.streams.push_back({9, 3, q + 1500});
  pm().updateUsersStreamInfo(older, base, offset);
  pm().getPeerSentStreamType(9, sent);
  EXPECT_EQ(sent, 2);
}

// After a user leaves, a copy of a list of its stay with one bit of its
// uid flipped names everyone still online and a newcomer one bit off it,
// with a time of that stay; a datagram of another kind read as a list
// names uids with times from nowhere, ahead of the server's clock. Neither
// makes a user; a newcomer one bit off the leaver with a time after it
// left does, and so does one with a time as far ahead as the clocks part.
TEST_F(PeerManagerTest, UsersListEntriesOfALeaversStayOrFromNowhereMakeNoUser) {
  join();
  const uint64_t base = 500000, offset = now();  // the last pong's server and local times
  const auto serverNow = [&] { return base + (now() - offset); };
  protocol::PUsersStreamInfoRes first;
  first.streams.push_back({201, 7, serverNow()});
  pm().updateUsersStreamInfo(first, base, offset);
  ASSERT_TRUE(pm().isPeerOnline(201));
  advance(2000);
  const uint64_t stay = serverNow();
  pm().setPeerQuit(201, 0);
  advance(1000);
  struct Case {
    const char* name;
    uint32_t uid;
    bool ofTheStay;  // a time of 201's stay, else the server's time now plus `aheadMs`
    int64_t aheadMs;
    bool online;
  };
  const Case cases[] = {
      {"bit 31 of 201 flipped, a time of its stay", 201u | 0x80000000u, true, 0, false},
      {"bit 11 of 201 flipped, a time of its stay", 201u ^ 0x800u, true, 0, false},
      {"a time a minute ahead of the server's clock", 393245, false, 60001, false},
      {"bit 7 of 201 flipped, a time after it left", 201u ^ 0x80u, false, 0, true},
      {"two bits off 201, a time of its stay", 201u ^ 0x6u, true, 0, true},
      {"a time as far ahead as the clocks may part", 4242000, false, 60000, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    protocol::PUsersStreamInfoRes list;
    list.streams.push_back({202, 7, serverNow()});
    list.streams.push_back({c.uid, 7, c.ofTheStay ? stay : serverNow() + c.aheadMs});
    pm().updateUsersStreamInfo(list, base, offset);
    EXPECT_EQ(pm().isPeerOnline(c.uid), c.online);
    EXPECT_EQ(events_->count("joined " + std::to_string(c.uid)), c.online ? 1 : 0);
    advance(1000);  // past the drops' line of a second
  }
  EXPECT_EQ(log_count("[pm] users list entry of user 2147483849 is one bit off the uid of a user who left, with a "
                      "time of its stay, ignored"),
            1);
  EXPECT_EQ(log_count("[pm] users list entry of user 393245 has a time ahead of the server's clock, ignored"), 1);
}

TEST_F(PeerManagerTest, PeerStateBitsToggleFlagsAndNotify) {
  join();
  host_.set("{\"rtc.video.enabled\":true}");
  host_.set("{\"rtc.client_type\":3}");
  announce({9});
  events_->clear();
  pm().updatePeerState(9, 0x1 | 0x2 | 0x10 | 0x100 | 0x20);
  EXPECT_EQ(events_->count("remoteAudioMute 9 1"), 1);
  EXPECT_EQ(events_->count("remoteVideoEnable 9 1"), 1);
  EXPECT_EQ(events_->count("remoteLocalVideoEnable 9 1"), 1);
  EXPECT_EQ(events_->count("remoteVideoMute 9 1"), 1);
  EXPECT_TRUE(pm().getAnyPeerInUnifiedCommunicationMode()) << "a web user with client type 3";
  std::vector<std::string> expected = {"cm.join room", "cm.notifyWebPeerJoined", "cm.checkCommunicationMode"};
  EXPECT_EQ(callManagerCalls(), expected);

  events_->clear();
  pm().updatePeerState(9, 0x1 | 0x2 | 0x10 | 0x100);  // same states, no longer a web user
  EXPECT_TRUE(events_->lines.empty());
  EXPECT_FALSE(pm().getAnyPeerInUnifiedCommunicationMode());
  EXPECT_EQ(callManagerCalls().back(), "cm.checkUnifiedCommunicationMode");

  // Video mute is read only while local video is enabled.
  host_.set("{\"rtc.video.enabled\":false}");
  pm().updatePeerState(9, 0x1 | 0x10 | 0x100);
  bool muted = false;
  pm().getPeerRemoteMuteVideoState(9, muted);
  EXPECT_TRUE(muted);
  pm().updatePeerState(42, 0x1);  // not online: nothing
  EXPECT_EQ(events_->count("remoteAudioMute 42"), 0);
}

TEST_F(PeerManagerTest, VideoBillingCarriesOneSeventeenByteRecordPerPeer) {
  join();
  announce({9, 10});
  for (uint32_t uid : {9u, 10u}) {
    video_packet_t v = video(uid, 1, 1, SOURCE_KIND_PEER);
    pm().onFilterVideoPacket(v);
  }
  protocol::PRemoteVideoStat stat;
  stat.uid = 9;
  stat.width = 640;
  stat.height = 360;
  stat.decoderOutputFrameRate = 15;
  stat.count7 = 3;
  stat.stat8 = 4;
  stat.receivedBitrate = 10;
  pm().updateVideoStats(stat);
  pm().updateVideoStats(stat);
  EXPECT_EQ(pm().getVideoReceivedBytes(9), 80u) << "seven times the old figure plus the new";
  pm().onMutePeerAudio(10, true);

  std::vector<protocol::PPeerState_v3> states;
  ASSERT_TRUE(pm().getAllPeerStates(states));
  ASSERT_EQ(states.size(), 2u);
  std::map<uint32_t, protocol::PPeerState_v3> byUid;
  for (const auto& s : states) byUid[s.uid] = s;
  EXPECT_EQ(byUid[9].state, 0x40u | 0x4u) << "over the peer-to-peer path, low stream";
  EXPECT_EQ(byUid[10].state, 0x40u | 0x4u | 0x1u);
  EXPECT_EQ(byUid[9].width, 640);
  EXPECT_EQ(byUid[9].extra, 4);
  commons::packer p;
  const uint16_t start = p.position();
  byUid[9].write(p);
  const protocol::testing::bytes golden =
      protocol::testing::wire().u32(9).u32(0x44).u16(640).u16(360).u16(15).u16(3).u8(4).body();
  ASSERT_EQ(golden.size(), 17u);
  EXPECT_EQ(protocol::testing::bytes(p.buffer() + start, p.buffer() + p.position()), golden);

  std::vector<protocol::PStreamInfo> sends;
  protocol::PLocalVideoStat local;
  local.highWidth = 1280;
  local.highHeight = 720;
  local.highFrames = 30;
  local.highCodecType = 5;
  local.lowWidth = 320;
  local.lowHeight = 180;
  local.lowFrames = 15;
  local.lowCodecType = 6;
  pm().updateLocalVideoStats(local);
  ASSERT_TRUE(pm().getAllSendStates(sends));
  ASSERT_EQ(sends.size(), 2u);
  EXPECT_EQ(sends[0].width, 1280);
  EXPECT_EQ(sends[0].streamType, 0);
  EXPECT_EQ(sends[1].frameRate, 15);
  EXPECT_EQ(sends[1].streamType, 1);
}

TEST_F(PeerManagerTest, RequestsAtAPriorityActOnOnlineUsersOnly) {
  join();
  EXPECT_EQ(pm().setPeerLocalMuteAudioState(9, true, kSubscriptionPriority2), 0);
  EXPECT_EQ(log_count("setPeerLocalMuteAudioState"), 0);
  announce({9});
  events_->clear();
  const uint32_t v0 = dataSet_.version;
  EXPECT_EQ(pm().setPeerLocalMuteAudioState(9, true, kSubscriptionPriority2), 1);
  EXPECT_EQ(log_count("[pm] setPeerLocalMuteAudioState uid: 9, muted: true, priority: 2"), 1);
  EXPECT_EQ(events_->count("localAudioMute 9 1"), 1);
  EXPECT_EQ(events_->count("subscription 9 5 4 2"), 1);
  EXPECT_EQ(dataSet_.version, v0 + 1);
  EXPECT_EQ(pm().unsetPeerLocalMuteAudioState(9, kSubscriptionPriority2), 1);
  EXPECT_EQ(events_->count("localAudioMute 9 0"), 1) << "the value now in force";
  EXPECT_EQ(dataSet_.version, v0 + 2);

  // Video muted at priority 1 tells the bridge of the fallback but raises no mute notice.
  EXPECT_EQ(pm().setPeerLocalMuteVideoState(9, true, kSubscriptionPriority1), 1);
  EXPECT_EQ(events_->count("localVideoMute"), 0);
  EXPECT_EQ(host_.count("onRemoteSubscribeFallbackToAudioOnly 9 true"), 1);
  EXPECT_EQ(pm().unsetPeerLocalMuteVideoState(9, kSubscriptionPriority1), 1);
  EXPECT_EQ(host_.count("onRemoteSubscribeFallbackToAudioOnly 9 false"), 1);

  EXPECT_EQ(pm().setPeerExpectedVideoStreamType(9, 1, kSubscriptionPriority3), 1);
  EXPECT_EQ(events_->count("expectedStream 9 1"), 1);
  EXPECT_EQ(pm().unsetPeerExpectedVideoStreamType(9, kSubscriptionPriority3), 1);
  EXPECT_EQ(events_->count("expectedStream 9 0"), 1);
}

TEST_F(PeerManagerTest, TheSecondTimerStartsAtTheFirstJoinSuccessOnly) {
  protocol::CmdJoinChannel cmd;
  cmd.channelKey = "k";
  cmd.channelName = "room";
  cmd.uid = 7;
  ASSERT_EQ(call_->joinChannel(cmd), 0);
  EXPECT_FALSE(pm().hasTimer());
  const size_t before = host_.clock.pendingTimers();
  call_->signals().joinSuccess.emit(0);
  EXPECT_TRUE(pm().hasTimer());
  EXPECT_FALSE(pm().hasQuickTimer()) << "nobody online: nothing for the 50 ms timer";
  EXPECT_EQ(host_.clock.pendingTimers(), before + 1);
  call_->signals().joinSuccess.emit(0);
  EXPECT_EQ(host_.clock.pendingTimers(), before + 1) << "a second join success keeps it";
  call_->leaveChannel();
  EXPECT_FALSE(d().peerManager);
  EXPECT_EQ(host_.clock.pendingTimers(), before);
}

// A session must not wake 20 times a second for nothing: the 50 ms timer
// runs while some online user has a data stream, however the last one ends.
TEST_F(PeerManagerTest, TheQuickTimerRunsWhileSomeUserHasADataStream) {
  join();
  announce({9, 10});
  EXPECT_FALSE(pm().hasQuickTimer()) << "online users without data streams";
  data_stream_packet_t m9 = message(9, 3, 1), m10 = message(10, 4, 1);
  pm().onFilterDataStreamPacket(m9);
  EXPECT_TRUE(pm().hasQuickTimer());
  pm().onFilterDataStreamPacket(m10);
  data_stream_packet_t end9 = message(9, 3, 2, "");
  pm().onFilterDataStreamPacket(end9);
  EXPECT_TRUE(pm().hasQuickTimer()) << "user 10's stream is still open";
  pm().setPeerQuit(10, 0);
  EXPECT_FALSE(pm().hasQuickTimer()) << "the last stream left with its user";

  data_stream_rexferred_packet_t r = rexferred(9, 5, 6);
  pm().onFilterDataStreamRexferredPacket(r);
  EXPECT_TRUE(pm().hasQuickTimer()) << "a retransmission opens a stream too";
  data_stream_packet_t end5 = message(9, 5, 7, "");
  pm().onFilterDataStreamPacket(end5);
  pm().updatePeerHeartbeat(9);
  advance(1000);
  ASSERT_TRUE(pm().isPeerOnline(9));
  EXPECT_FALSE(pm().hasQuickTimer()) << "an ended stream stops it on the 1 s timer";

  pm().onFilterDataStreamPacket(m9);
  EXPECT_TRUE(pm().hasQuickTimer());
  // Silence past the offline period drops the user and its stream.
  advance(25000);
  EXPECT_FALSE(pm().isPeerOnline(9));
  EXPECT_FALSE(pm().hasQuickTimer());
}

TEST_F(PeerManagerTest, SweepsEveryScreenerAndAFullSweepOnceAMinute) {
  join();
  announce({9});
  audio_packet_t a = audio(9, 1);
  pm().onFilterAudioPacket(a);
  data_stream_packet_t m = message(9, 3, 1);
  pm().onFilterDataStreamPacket(m);
  pm().updatePeerHeartbeat(9);
  for (int i = 0; i < 60; ++i) {
    advance(1000);
    pm().updatePeerHeartbeat(9);
  }
  ASSERT_FALSE(kit_.screeners.empty());
  for (fake_call::FakePacketScreener* s : kit_.screeners) {
    EXPECT_EQ(s->sweeps, 60);
    EXPECT_EQ(s->fullSweeps, 1);
  }
  EXPECT_EQ(kit_.streamScreener(9, 3)->fullSweeps, 1);
}

TEST_F(PeerManagerTest, ReceiveStatisticsEverySecondWithThePeersDelay) {
  join();
  announce({9});
  audio_packet_t a = audio(9, 1);
  pm().onFilterAudioPacket(a);
  ASSERT_TRUE(pm().setPeerVurDelay(9, 30));
  d().rtt = 40;
  video_packet_t v = video(9, 1);
  pm().onFilterVideoPacket(v);
  data_stream_packet_t m = message(9, 3, 1);
  pm().onFilterDataStreamPacket(m);
  advance(1000);
  EXPECT_EQ(events_->count("audioStats 9 1 delay 50"), 1) << "half the round trip plus the VUR delay";
  uint16_t delay = 0;
  ASSERT_TRUE(pm().setPeerVurDelay(9, 65530));
  EXPECT_EQ(pm().getPeerDelay(9, delay), 1);
  EXPECT_EQ(delay, 65535) << "the sum saturates instead of wrapping to a short delay";
  ASSERT_TRUE(pm().setPeerVurDelay(9, 30));
  EXPECT_EQ(events_->count("videoStats 9 1"), 1);
  EXPECT_EQ(events_->count("jitter 9 0 0 0"), 1);
  EXPECT_EQ(events_->count("streamStats 9 3 1"), 1);
  EXPECT_EQ(kit_.fecStream(9), nullptr) << "the plain path in a communication profile";
  advance(1000);
  EXPECT_EQ(events_->count("audioStats"), 1) << "nothing new, no figures";

  audio_packet_t a2 = audio(9, 2);
  pm().onFilterAudioPacket(a2);
  advance(1000);
  EXPECT_EQ(events_->count("jitter 9 0 -1 -1"), 1) << "audio only";
}

TEST_F(PeerManagerTest, ResendListsFollowTheResendSetting) {
  join();
  announce({9});
  audio_packet_t a = audio(9, 1);
  pm().onFilterAudioPacket(a);
  kit_.screeners.front()->resendList = {3, 4};
  std::set<uint16_t> seqs;
  EXPECT_TRUE(pm().getAudioResendList(9, 0, seqs));
  EXPECT_EQ(seqs, (std::set<uint16_t>{3, 4}));
  EXPECT_FALSE(pm().getAudioResendList(10, 0, seqs));
  host_.set("{\"rtc.resend\":false}");
  seqs.clear();
  EXPECT_FALSE(pm().getAudioResendList(9, 0, seqs));
  EXPECT_TRUE(seqs.empty());
}

}  // namespace
}  // namespace rtc
}  // namespace tavro
