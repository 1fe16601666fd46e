// One peer's receive stage and its data streams, reached through the peer
// manager of a real call: screening, path changes, first-frame notices, the
// move into the table, lost-message requests and the request's wire form.
#include "rtc_sdk/src/call/peer.h"

#include <gtest/gtest.h>

#include "rtc_sdk/src/call/tests/peer_test_support.h"
#include "rtc_sdk_private/src/call_engine/protocol/tests/wire_support.h"

namespace tavro {
namespace rtc {
namespace {

using protocol::testing::bytes;
using protocol::testing::packed;
using protocol::testing::wire;
using testing::PeerLayerTest;

class PeerTest : public PeerLayerTest {
 protected:
  void SetUp() override {
    PeerLayerTest::SetUp();
    join();
    announce({9});
    audio_packet_t a = audio(9, 100);
    ASSERT_EQ(pm().onFilterAudioPacket(a), 0);
    peer_ = pm().findPeer(9);
    ASSERT_NE(peer_, nullptr);
  }
  fake_call::FakeReceiveStat* stat(int i) { return kit_.receiveStats.at(static_cast<size_t>(i)); }
  Peer* peer_ = nullptr;
};

TEST_F(PeerTest, AudioCodecsNinetyEightToHundredSkipTheScreenerNotTheRetransmission) {
  struct Case {
    uint8_t codec;
    int secondResult;
  };
  // A user per codec: a codec other than its stream's is a damaged copy's.
  announce({9, 21, 22, 23, 24, 25});
  uint32_t uid = 20;
  for (const Case& c : {Case{1, 1}, Case{98, 0}, Case{99, 0}, Case{100, 0}, Case{101, 1}}) {
    SCOPED_TRACE(c.codec);
    ++uid;
    audio_packet_t first = audio(uid, 1), again = audio(uid, 1);
    first.codec = again.codec = c.codec;
    EXPECT_EQ(pm().onFilterAudioPacket(first), 0);
    EXPECT_EQ(pm().onFilterAudioPacket(again), c.secondResult);
  }
  fake_call::FakeAudioDLinkRexfer* rexfer = kit_.rexfer(9);
  ASSERT_NE(rexfer, nullptr);
  EXPECT_EQ(rexfer->size, 128);
  rexfer->result = 3;
  audio_packet_t held = audio(9, 50);
  held.codec = 99;
  EXPECT_EQ(pm().onFilterAudioPacket(held), 3) << "the retransmission may still hold it";
  EXPECT_EQ(held.sourceKind & 0x8, 0) << "a held packet is not marked";
}

// Copies of the user's records damaged in their sequence numbers are
// dropped before the duplicate screening: the records they would have
// stood for are taken when they come. One line a second, every one counted.
TEST_F(PeerTest, RecordsOffTheUsersStreamTakeNoSlotOfARecordToCome) {
  audio_packet_t far = audio(9, 164);  // a copy of 100 with bit 6 flipped
  far.mediaTs = 100 * 960;
  EXPECT_EQ(pm().onFilterAudioPacket(far), 1);
  SAudioFrame near = frame(9, 132);  // bit 5, its time stamp still 100's
  near.mediaTs = 100 * 960;
  EXPECT_EQ(pm().onFilterAudioFrame(near), 1);
  audio_packet_t next = audio(9, 101);
  EXPECT_EQ(pm().onFilterAudioPacket(next), 0);
  advance(620);
  SAudioFrame real = frame(9, 132);
  EXPECT_EQ(pm().onFilterAudioFrame(real), 0) << "the copy took no slot";
  video_packet_t first = video(9, 40), leap = video(9, 40 + 256), second = video(9, 41);
  EXPECT_EQ(pm().onFilterVideoPacket(first), 0);
  EXPECT_EQ(pm().onFilterVideoPacket(leap), 1);
  EXPECT_EQ(pm().onFilterVideoPacket(second), 0);
  advance(1000);
  EXPECT_EQ(pm().onFilterVideoPacket(leap), 1);
  EXPECT_EQ(peer_->leapDrops(), 4u);
  EXPECT_EQ(log_count("of user 9 dropped: sequence"), 2) << "one line a second";
  EXPECT_EQ(log_count("video packet of user 9 dropped: sequence 296 does not follow its stream's 41 (2 more dropped"),
            1);
  EXPECT_EQ(log_count("audio packet of user 9 dropped: sequence 164, time stamp 96000 do not follow its stream's "
                      "100, 96000"),
            1);
}

// Behind the real frame, a copy damaged in its time stamp (an earlier one)
// and then one damaged in its number alone: neither takes a slot, and the
// frames after it are taken when they come.
TEST_F(PeerTest, AFrameCopyNumberedAheadTakesNoSlotAfterACopyWithAnEarlierTimeStamp) {
  advance(20);
  SAudioFrame front = frame(9, 101), earlier = frame(9, 101), ahead = frame(9, 103);
  earlier.mediaTs ^= 0x1000;  // a set bit
  ahead.mediaTs = front.mediaTs;  // bit 1 of 101 flipped
  EXPECT_EQ(pm().onFilterAudioFrame(front), 0);
  EXPECT_EQ(pm().onFilterAudioFrame(earlier), 1) << "a duplicate";
  EXPECT_EQ(pm().onFilterAudioFrame(ahead), 1);
  for (uint16_t seq : {102, 103}) {
    advance(20);
    SAudioFrame real = frame(9, seq);
    EXPECT_EQ(pm().onFilterAudioFrame(real), 0) << seq;
  }
}

// A copy damaged in its time stamp alone, right ahead of the real frame,
// waits: the real frame takes the number's slot and the copy never goes on.
// A copy whose real frame never comes goes on when its wait is over, and
// takes the slot as before.
TEST_F(PeerTest, AFrameCopyOffTheStreamsCadenceLeavesTheSlotToTheRealFrame) {
  std::vector<std::pair<uint16_t, uint32_t>> later;
  std::vector<uint16_t> dropped;
  pm().setHeldAudioOnward([&later, &dropped](SAudioFrame& f, bool goesOn) {
    if (goesOn)
      later.emplace_back(f.seq, f.mediaTs);
    else
      dropped.push_back(f.seq);
  });
  for (uint16_t seq : {101, 102, 103}) {
    advance(20);
    SAudioFrame f = frame(9, seq);
    ASSERT_EQ(pm().onFilterAudioFrame(f), 0) << seq;
  }
  advance(20);
  SAudioFrame copy = frame(9, 104), real = frame(9, 104);
  copy.mediaTs ^= 0x1000;  // an unset bit: raised
  EXPECT_EQ(pm().onFilterAudioFrame(copy), IPeerManager::kHeldAudio);
  EXPECT_EQ(pm().onFilterAudioFrame(real), 0) << "the real frame, not a duplicate";
  EXPECT_EQ(dropped, std::vector<uint16_t>{104}) << "the replaced copy is told dropped";
  advance(20);
  SAudioFrame next = frame(9, 105), lone = frame(9, 106), lateReal = frame(9, 106);
  EXPECT_EQ(pm().onFilterAudioFrame(next), 0);
  EXPECT_TRUE(later.empty()) << "the replaced copy went on";
  lone.mediaTs ^= 0x1000;
  EXPECT_EQ(pm().onFilterAudioFrame(lone), IPeerManager::kHeldAudio);
  advance(AudioCadence::kHoldMs - 1);
  EXPECT_TRUE(later.empty()) << "went on before its wait was over";
  advance(AudioCadence::kHoldMs);
  EXPECT_EQ(later, (std::vector<std::pair<uint16_t, uint32_t>>{{106, lone.mediaTs}}));
  EXPECT_EQ(pm().onFilterAudioFrame(lateReal), 1) << "a duplicate of the copy that went on";
  EXPECT_EQ(log_count("audio frame of user 9 dropped: sequence 104, time stamp " + std::to_string(copy.mediaTs) +
                      " break its stream's cadence"),
            1);
}

// A copy of a frame damaged in its codec byte, ahead of the real frame, is
// dropped and takes no slot of it; a sender that changes its codec is
// followed at the third frame of the new one in a row.
TEST_F(PeerTest, AnAudioFrameOfAnotherCodecIsFollowedOnlyInARow) {
  const struct {
    uint16_t seq;
    uint8_t codec;
    int result;
  } steps[] = {{1, 1, 0},  {2, 9, 1},  {2, 1, 0},  {3, 9, 1},  {3, 9, 1},  {3, 9, 1}, {3, 1, 0},
               {4, 9, 1},  {5, 9, 1},  {6, 9, 0},  {7, 1, 1},  {8, 9, 0},  {9, 98, 0}};
  for (const auto& step : steps) {
    SAudioFrame f = frame(9, step.seq);
    f.codec = step.codec;
    EXPECT_EQ(pm().onFilterAudioFrame(f), step.result) << step.seq << " codec " << static_cast<int>(step.codec);
  }
  EXPECT_EQ(log_count("audio of user 9 dropped: codec 9 while its codec 1 flows"), 1) << "one line a second";
}

TEST_F(PeerTest, RetransmittedVideoOfAnotherStreamTypeIsDroppedButCounts) {
  video_packet_t v = video(9, 1, 0);
  EXPECT_EQ(pm().onFilterVideoPacket(v), 0);
  EXPECT_EQ(v.sourceKind & 0x8, 0x8);
  advance(500);
  video_packet_t r = video(9, 2, 1, SOURCE_KIND_VUR_VIDEO_REXFER);
  EXPECT_EQ(pm().onFilterVideoPacket(r), 1);
  EXPECT_EQ(peer_->activityTime, now());
  EXPECT_EQ(pm().getLastVideoTick(), now());
  int type = -1;
  pm().getPeerActualVideoStreamType(9, type);
  EXPECT_EQ(type, 0);
  EXPECT_EQ(events_->count("remoteVideoEnable 9 1"), 1) << "the first video packet enables video";
}

TEST_F(PeerTest, PathFlipsResetBothReceiveStatisticsOncePerFlip) {
  // The two statistics the peer made first: audio, then video.
  fake_call::FakeReceiveStat* audioStat = stat(0);
  fake_call::FakeReceiveStat* videoStat = stat(1);
  const uint8_t kinds[] = {SOURCE_KIND_VUR, SOURCE_KIND_PEER, SOURCE_KIND_PEER, SOURCE_KIND_PEER_REXFER,
                           SOURCE_KIND_VUR, SOURCE_KIND_VUR};
  uint32_t seq = 1;
  for (uint8_t k : kinds) {
    audio_packet_t a = audio(9, seq++, k);
    pm().onFilterAudioPacket(a);
  }
  EXPECT_EQ(audioStat->resets, 2);
  EXPECT_EQ(videoStat->resets, 2);
  bool fromVur = false;
  pm().getPeerLastRxAVSourceFromVur(9, fromVur);
  EXPECT_TRUE(fromVur);
}

TEST_F(PeerTest, FirstAudioIsTracedAgainAfterAMuteButNotifiedOnce) {
  EXPECT_EQ(host_.count("onFirstRemoteAudioFrame 9"), 1);
  EXPECT_EQ(events_->count("tracedAudio 9 1"), 1);
  pm().setPeerRemoteMuteAudioState(9, true);
  pm().setPeerRemoteMuteAudioState(9, false);
  audio_packet_t a = audio(9, 101);
  pm().onFilterAudioPacket(a);
  EXPECT_EQ(events_->count("tracedAudio 9 1"), 2);
  EXPECT_EQ(events_->count("firstAudio 9"), 1);
  EXPECT_EQ(host_.count("onFirstRemoteAudioFrame 9"), 1);
  EXPECT_EQ(log_count("onTracerFirstRemoteAudio uid 9 codec 1"), 2);
}

TEST_F(PeerTest, VideoNotEnabledByTheSenderReportsMutedRemotely) {
  EXPECT_EQ(events_->count("videoState 9 101"), 1);
  pm().updatePeerState(9, 0x10 | 0x100);
  EXPECT_EQ(events_->lines.back(), "videoState 9 000");
}

TEST_F(PeerTest, AudioBitrateIsZeroAfterAQuietPeriod) {
  for (uint16_t s = 1; s <= 10; ++s) {
    SAudioFrame f = frame(9, s);
    pm().onFilterAudioFrame(f);
  }
  advance(1000);
  std::map<uint32_t, int> rates;
  pm().getAllPeerAudioBitrates(rates);
  EXPECT_EQ(rates[9], 8) << "10 frames of 72 + 28 bytes in one second";
  std::map<uint32_t, int> again{{9, -1}};
  pm().getAllPeerAudioBitrates(again);
  EXPECT_EQ(again[9], -1) << "an existing key keeps its value";
  advance(1000);
  rates.clear();
  pm().getAllPeerAudioBitrates(rates);
  EXPECT_EQ(rates[9], 0);
}

TEST_F(PeerTest, AMovedPeerRestartsItsBitrateAndRebindsItsSubscription) {
  std::unique_ptr<Peer> first(new Peer(*call_, 11));
  SAudioFrame f = frame(11, 1);
  first->incAudioRecvBytes(f);
  advance(100);
  Peer moved(std::move(*first));
  first.reset();
  events_->clear();
  EXPECT_TRUE(moved.setLocalMuteAudioState(true, kSubscriptionPriority2));
  EXPECT_EQ(events_->lines, (std::vector<std::string>{"subscription 11 5 4 2"}));
  EXPECT_EQ(moved.getAudioBitrates(), 0);
  EXPECT_EQ(moved.uid(), 11u);
}

TEST_F(PeerTest, RoundTripsReachTheRetransmissionHelpers) {
  fake_call::FakeAudioDLinkRexfer* rexfer = kit_.rexfer(9);
  ASSERT_NE(rexfer, nullptr);
  rexfer->minRtt_ = 500;
  pm().setLocalVurRtt(120);
  EXPECT_EQ(rexfer->rtt_, 120);
  EXPECT_EQ(rexfer->minRtt_, 120) << "the first positive value lowers the minimum";
  EXPECT_EQ(rexfer->calculations, 0);
  pm().onVurRttUpdated(80);
  EXPECT_EQ(rexfer->rtt_, 80);
  EXPECT_EQ(rexfer->calculations, 1);
}

TEST_F(PeerTest, FecPathInALiveBroadcastFollowsTheStreamType) {
  call_->leaveChannel();
  ASSERT_EQ(host_.set("{\"rtc.channel_profile\":1}"), 0);
  join();
  announce({9});
  video_packet_t v = video(9, 1, 0);
  EXPECT_EQ(pm().onFilterVideoPacket(v), 0);
  fake_call::FakeFecVideoStream* fec = kit_.fecStream(9);
  ASSERT_NE(fec, nullptr);
  EXPECT_EQ(fec->streamType, 0);
  EXPECT_EQ(fec->holdMs, 5000);
  EXPECT_EQ(fec->depth, 5);
  // A record of the other type while this one flows (a copy flipped in its
  // type byte) keeps the stream's window.
  video_packet_t flipped = video(9, 2, 1);
  EXPECT_EQ(pm().onFilterVideoPacket(flipped), 1);
  EXPECT_EQ(kit_.fecStream(9), fec);
  EXPECT_EQ(kit_.fecStreamsMade, 1);
  EXPECT_EQ(log_count("video packet of user 9 dropped: stream type 1 while its type 0 flows"), 1);
  advance(199);
  video_packet_t high = video(9, 2, 0);
  EXPECT_EQ(pm().onFilterVideoPacket(high), 0);
  advance(200);
  video_packet_t low = video(9, 2, 1);
  EXPECT_EQ(pm().onFilterVideoPacket(low), 0) << "the other type once this one is quiet";
  ASSERT_EQ(kit_.fecStreams.size(), 1u) << "the old stream was replaced";
  EXPECT_EQ(kit_.fecStream(9)->streamType, 1);
  kit_.fecStream(9)->result = 1;
  video_packet_t held = video(9, 3, 1);
  EXPECT_EQ(pm().onFilterVideoPacket(held), 1);
  kit_.fecStream(9)->result = 0;
  pm().onVurRttUpdated(50);
  EXPECT_EQ(kit_.fecStream(9)->rtt, 200) << "at least 200 ms";

  // Bit 2 of the FEC flags passes without statistics.
  fake_call::FakeReceiveStat* videoStat = nullptr;
  for (fake_call::FakeReceiveStat* s : kit_.receiveStats) videoStat = s;  // the newest peer's video
  const int before = videoStat->received;
  video_packet_t fecOnly = video(9, 4, 1);
  fecOnly.fecFlags = 0x4;
  EXPECT_EQ(pm().onFilterVideoPacket(fecOnly), 0);
  EXPECT_EQ(videoStat->received, before);
  const int made = kit_.fecStreamsMade;
  pm().onMutePeerVideo(9, true);
  EXPECT_EQ(kit_.fecStreamsMade, made + 1) << "muting a user's video resets its stream";
}

// A record of another stream type than the flowing (high) one: followed at
// once when it is the server's real switch (the first packet of a key
// frame, or a packet of the type the subscription asks, numbered in a
// stream of its own) or once the flowing one went quiet; refused when it
// keeps a number of the flowing stream (a copy flipped in its type byte).
TEST_F(PeerTest, AnotherStreamTypeIsFollowedAtOnceWhenItIsTheServersSwitch) {
  struct Case {
    const char* name;
    bool flowing;  // the high stream flows first, at 1000 to 1002
    bool subscribeLow;
    uint32_t seq;
    uint8_t frameType;  // 0 key frame
    uint16_t index;
    int afterMs;
    bool followed;
  };
  const Case cases[] = {
      {"first_video", false, false, 5000, 1, 2, 1, true},
      {"fall_back_to_a_key_frame", true, false, 5000, 0, 0, 1, true},
      {"key_frame_at_a_flowing_number", true, false, 1001, 0, 0, 1, false},
      {"key_frame_behind_the_flowing_numbers", true, false, 990, 0, 0, 1, false},
      {"later_packet_of_a_key_frame", true, false, 5000, 0, 3, 1, false},
      {"delta_frame", true, false, 5000, 1, 0, 1, false},
      {"subscribed_type", true, true, 5000, 1, 2, 1, true},
      {"subscribed_type_at_a_flowing_number", true, true, 1001, 1, 2, 1, false},
      {"flowing_type_quiet", true, false, 5000, 1, 2, 200, true},
      {"flowing_type_not_yet_quiet", true, false, 5000, 1, 2, 199, false},
  };
  call_->leaveChannel();
  ASSERT_EQ(host_.set("{\"rtc.channel_profile\":1}"), 0);
  join();
  uint32_t uid = 30;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    announce({++uid});
    if (c.flowing) {
      for (uint32_t seq = 1000; seq <= 1002; ++seq) {
        video_packet_t high = video(uid, seq, 0);
        high.frameType = seq == 1000 ? 0 : 1;
        high.packetIndex = static_cast<uint16_t>(seq - 1000);
        ASSERT_EQ(pm().onFilterVideoPacket(high), 0);
      }
    }
    if (c.subscribeLow) {
      ASSERT_EQ(pm().setPeerExpectedVideoStreamType(uid, 1, kSubscriptionPriority2), 1);
    }
    advance(c.afterMs);
    video_packet_t low = video(uid, c.seq, 1);
    low.frameType = c.frameType;
    low.packetIndex = c.index;
    EXPECT_EQ(pm().onFilterVideoPacket(low), c.followed ? 0 : 1);
    fake_call::FakeFecVideoStream* fec = kit_.fecStream(uid);
    ASSERT_NE(fec, nullptr);
    EXPECT_EQ(fec->streamType, c.followed ? 1 : 0) << "the user's video window is that of the stream followed";
    int type = -1;
    EXPECT_EQ(pm().getPeerActualVideoStreamType(uid, type), 1);
    EXPECT_EQ(type, c.followed ? 1 : 0);
  }
}

// ---- data streams ----

TEST_F(PeerTest, RequestIntervalFollowsTheLargerDelayWithAFloorAndACap) {
  struct Case {
    uint16_t vur, p2p, interval;
  };
  const Case cases[] = {{0, 0, 100},     {33, 0, 100},        {0, 33, 100},        {40, 0, 120},
                        {0, 40, 120},    {21846, 0, 65535},   {30000, 0, 65535},   {100, 30000, 65535}};
  data_stream_packet_t m = message(9, 3, 1);
  ASSERT_EQ(pm().onFilterDataStreamPacket(m), 0);
  fake_call::FakeStreamMessageScreener* s = kit_.streamScreener(9, 3);
  ASSERT_NE(s, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.vur) + "/" + std::to_string(c.p2p));
    pm().setPeerVurDelay(9, c.vur);
    pm().setPeerP2PDelay(9, c.p2p);
    advance(50);
    ASSERT_FALSE(s->intervals.empty());
    EXPECT_EQ(s->intervals.back(), c.interval);
  }
}

TEST_F(PeerTest, AtMostTenNumbersPerStreamAndCheckAndNoEmptyRequest) {
  data_stream_packet_t m = message(9, 3, 1);
  pm().onFilterDataStreamPacket(m);
  advance(200);
  EXPECT_TRUE(services_.naks.empty()) << "nothing missing, nothing sent";
  std::vector<uint32_t> missing;
  for (uint32_t s = 2; s < 27; ++s) missing.push_back(s);
  kit_.streamScreener(9, 3)->setMissing(missing);
  advance(50);
  ASSERT_EQ(services_.naks.size(), 1u);
  const protocol::PStreamMessageNak& nak = services_.naks[0];
  EXPECT_EQ(nak.seqs, (std::vector<uint32_t>{2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
  EXPECT_EQ(nak.cid, 4242u);
  EXPECT_EQ(nak.uid, 7u);
  EXPECT_EQ(nak.peerUid, 9u);
  EXPECT_EQ(nak.streamId, 3);
  EXPECT_EQ(nak.requestTs, static_cast<uint32_t>(now()));
  advance(100);
  for (const protocol::PStreamMessageNak& n : services_.naks) {
    EXPECT_FALSE(n.seqs.empty());
    EXPECT_LE(n.seqs.size(), 10u);
  }
  EXPECT_GE(services_.naks.size(), 3u);
}

TEST_F(PeerTest, ABrokenStreamGoesAfterTheCheckSentTheOtherRequests) {
  data_stream_packet_t a = message(9, 3, 1), b = message(9, 5, 1);
  pm().onFilterDataStreamPacket(a);
  pm().onFilterDataStreamPacket(b);
  size_t naksWhenGone = 99;
  fake_call::FakeStreamMessageScreener* broken = kit_.streamScreener(9, 3);
  broken->broken = true;
  broken->setMissing({7});
  broken->onDestroyed = [this, &naksWhenGone] { naksWhenGone = services_.naks.size(); };
  kit_.streamScreener(9, 5)->setMissing({2});
  advance(50);
  EXPECT_EQ(naksWhenGone, 1u);
  ASSERT_EQ(services_.naks.size(), 1u);
  EXPECT_EQ(services_.naks[0].streamId, 5) << "the broken stream asks for nothing";
  EXPECT_FALSE(peer_->hasDataStream(3));
  const int made = kit_.streamScreenersMade;
  data_stream_packet_t again = message(9, 3, 2);
  EXPECT_EQ(pm().onFilterDataStreamPacket(again), 0);
  EXPECT_EQ(kit_.streamScreenersMade, made + 1) << "a fresh stream";
}

TEST_F(PeerTest, EmptyMessagesEndStreamsAndCreateNothing) {
  data_stream_packet_t empty = message(9, 3, 1, "");
  EXPECT_EQ(pm().onFilterDataStreamPacket(empty), 1);
  EXPECT_EQ(peer_->dataStreamCount(), 0u);
  EXPECT_EQ(events_->count("tracedStream"), 0);
  EXPECT_EQ(kit_.streamScreenersMade, 0);

  data_stream_packet_t m = message(9, 3, 1);
  EXPECT_EQ(pm().onFilterDataStreamPacket(m), 0);
  EXPECT_EQ(pm().onFilterDataStreamPacket(m), 1) << "a duplicate";
  EXPECT_EQ(events_->count("tracedStream 9 3"), 1);
  EXPECT_EQ(pm().onFilterDataStreamPacket(empty), 1);
  EXPECT_FALSE(peer_->hasDataStream(3)) << "the sender ended it";

  data_stream_rexferred_packet_t r = rexferred(9, 4, 6, "again");
  EXPECT_EQ(pm().onFilterDataStreamRexferredPacket(r), 0);
  EXPECT_TRUE(peer_->hasDataStream(4));
  EXPECT_EQ(kit_.streamScreener(9, 4)->rexferred, 1);
  EXPECT_EQ(events_->count("tracedStream"), 1) << "a retransmission traces nothing";
}

TEST_F(PeerTest, SyncsReachOnlyAKnownStreamOfAnOnlineUser) {
  data_stream_packet_t m = message(9, 3, 1);
  pm().onFilterDataStreamPacket(m);
  protocol::PStreamMessageSync sync;
  sync.uid = 9;
  sync.streamId = 3;
  sync.latestSeq = 12;
  pm().syncStreamMessage(sync);
  sync.streamId = 4;
  pm().syncStreamMessage(sync);
  sync.uid = 10;
  sync.streamId = 3;
  pm().syncStreamMessage(sync);
  EXPECT_EQ(kit_.streamScreener(9, 3)->touched, (std::vector<uint32_t>{12}));
  EXPECT_EQ(pm().getPeerCount(), 1) << "a sync creates no user";
}

TEST(StreamMessageNakWire, HandBuiltBytesRoundTrip) {
  struct Case {
    std::vector<uint32_t> seqs;
    size_t size;
  };
  const Case cases[] = {{{}, 26}, {{77}, 30}, {{1, 2, 3, 4, 5, 6, 7, 8, 9, 0xfffffffe}, 66}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    wire w(1, 120);
    w.u32(4242).u32(7).u32(9).u16(0x8003).u16(static_cast<uint16_t>(c.seqs.size()));
    for (uint32_t s : c.seqs) w.u32(s);
    const bytes expected = w.u32(0x01020304).done();
    ASSERT_EQ(expected.size(), c.size);

    protocol::PStreamMessageNak nak;
    nak.cid = 4242;
    nak.uid = 7;
    nak.peerUid = 9;
    nak.streamId = 0x8003;
    nak.seqs = c.seqs;
    nak.requestTs = 0x01020304;
    EXPECT_EQ(packed(nak), expected);

    protocol::PStreamMessageNak back;
    commons::unpacker u(reinterpret_cast<const char*>(expected.data()), expected.size());
    back.unmarshall(u);
    ASSERT_TRUE(u.ok());
    EXPECT_EQ(back.cid, 4242u);
    EXPECT_EQ(back.peerUid, 9u);
    EXPECT_EQ(back.streamId, 0x8003);
    EXPECT_EQ(back.seqs, c.seqs);
    EXPECT_EQ(back.requestTs, 0x01020304u);
    for (size_t n = 0; n < expected.size(); ++n) {
      protocol::PStreamMessageNak cut;
      commons::unpacker short_(reinterpret_cast<const char*>(expected.data()), n);
      cut.unmarshall(short_);
      EXPECT_FALSE(short_.ok()) << n;
    }
  }
}

}  // namespace
}  // namespace rtc
}  // namespace tavro
