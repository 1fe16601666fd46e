#include <algorithm>
#include <set>
#include <vector>

#include "rtc_sdk_private/src/call_engine/fec_video_stream.h"
#include "rtc_sdk_private/src/call_engine/tests/transport_test_support.h"

namespace tavro {
namespace rtc {
namespace testing {
namespace {

constexpr uint16_t kFec2 = (2 << 8) | (2 << 3);  // scheme 2, two FEC packets

class FecStreamTest : public TransportCallTest {
 protected:
  video_packet_t packet(uint16_t seq, uint16_t index, uint16_t count, uint32_t frameId, uint16_t fecFlags = 0) {
    video_packet_t p;
    p.uid = 5;
    p.seq = seq;
    p.packetIndex = index;
    p.packetCount = count;
    p.frameId = frameId;
    p.frameType = 1;
    p.fecFlags = fecFlags;
    p.recvTs = static_cast<int64_t>(now());
    return p;
  }
  int receive(transport::FecVideoStream& s, video_packet_t p) { return s.onFilterPacket(p); }
  std::vector<uint16_t> due(transport::FecVideoStream& s, int64_t at) {
    std::vector<uint16_t> out;
    s.GetPacketsToRetransmit(at, &out, 128);
    return out;
  }
  std::vector<std::vector<uint16_t>> videoRequests() const {
    std::vector<std::vector<uint16_t>> out;
    for (const auto& r : services_.rexferRequests)
      if (r.streamType >= 0) out.push_back(r.seqs);
    return out;
  }
};

TEST_F(FecStreamTest, TheFirstPacketOpensItsFrameAndTheEarlierSlotsAreAskedAtTheNextTick) {
  transport::FecVideoStream s(cc(), 0, 5, 5000, 5);
  EXPECT_EQ(receive(s, packet(105, 5, 10, 1)), 0);
  EXPECT_EQ(s.baseSeq(), 100);
  EXPECT_EQ(s.windowSize(), 10u);
  EXPECT_EQ(s.lastSeq(), 105);
  advance(25);
  ASSERT_EQ(videoRequests().size(), 1u);
  EXPECT_EQ(videoRequests()[0], (std::vector<uint16_t>{100, 101, 102, 103, 104}));
  EXPECT_EQ(services_.rexferRequests[0].uid, 5u);
  EXPECT_EQ(receive(s, packet(105, 5, 10, 1)), 1) << "a duplicate";
}

TEST_F(FecStreamTest, ANewFrameExtendsTheWindowAndItsGapsAreScheduled) {
  transport::FecVideoStream s(cc(), 0, 5, 5000, 5);
  receive(s, packet(105, 5, 10, 1));
  for (uint16_t seq = 100; seq < 110; ++seq)
    if (seq != 105) receive(s, packet(seq, seq - 100, 10, 1));
  ASSERT_EQ(s.lastSeq(), 109);
  EXPECT_EQ(receive(s, packet(110, 0, 5, 2)), 0);
  EXPECT_EQ(receive(s, packet(113, 3, 5, 2)), 0);
  EXPECT_EQ(s.windowSize(), 15u);
  int64_t at = 0;
  EXPECT_TRUE(s.scheduledAt(111, at));
  EXPECT_TRUE(s.scheduledAt(112, at));
  EXPECT_FALSE(s.scheduledAt(114, at));
  EXPECT_EQ(receive(s, packet(111, 1, 5, 2)), 0);
  EXPECT_FALSE(s.scheduledAt(111, at)) << "an arrival removes its entry";
  EXPECT_EQ(due(s, static_cast<int64_t>(now())), (std::vector<uint16_t>{112}));
}

TEST_F(FecStreamTest, AnFecFrameStopsAskingOnceEnoughOfItArrived) {
  transport::FecVideoStream s(cc(), 0, 5, 5000, 5);
  video_packet_t single = packet(0, 0, 1, 1);
  single.codec = 1;
  receive(s, single);
  receive(s, packet(1, 0, 6, 2, kFec2));
  receive(s, packet(3, 2, 6, 2, kFec2));
  int64_t at = 0;
  ASSERT_TRUE(s.scheduledAt(2, at));
  EXPECT_EQ(at, static_cast<int64_t>(now()) + 30) << "gaps inside an FEC frame wait 30 ms";
  receive(s, packet(5, 4, 6, 2, kFec2));
  EXPECT_TRUE(s.scheduledAt(4, at));
  receive(s, packet(6, 5, 6, 2, kFec2));  // the fourth of the four needed
  EXPECT_FALSE(s.scheduledAt(2, at));
  EXPECT_FALSE(s.scheduledAt(4, at));
  EXPECT_EQ(s.lastSeq(), 6);
  EXPECT_EQ(s.frameInfoCount(), 0u);
  advance(500);
  EXPECT_TRUE(videoRequests().empty());
}

TEST_F(FecStreamTest, GapsOutsideAnFecFrameAreDueAtOnce) {
  transport::FecVideoStream s(cc(), 0, 5, 5000, 5);
  receive(s, packet(10, 0, 4, 1));
  receive(s, packet(13, 3, 4, 1));
  int64_t at = 0;
  ASSERT_TRUE(s.scheduledAt(11, at));
  EXPECT_EQ(at, static_cast<int64_t>(now()));
}

// A packet of an FEC frame is asked for five times; one of a stream without
// FEC until its slot ends, however many tries that takes: in a long run of
// loss the asks and the answers are lost too.
TEST_F(FecStreamTest, RepeatsStopAtTheTryLimitOrTheSlotsEnd) {
  struct Case {
    uint16_t fecFlags;
    int maxTries;
  };
  for (const Case& c : std::vector<Case>{{0, 31}, {kFec2, 5}}) {
    SCOPED_TRACE(c.fecFlags);
    transport::FecVideoStream s(cc(), 0, 5, 5000, 5);
    const int64_t created = static_cast<int64_t>(now());
    receive(s, packet(101, 1, 10, 1, c.fecFlags));
    EXPECT_EQ(s.maxTries(), c.maxTries);
    int64_t t = created + 30, last = 0;
    std::vector<int64_t> waits;
    int requests = 0;
    for (int round = 0; round < 40; ++round) {
      const std::vector<uint16_t> got = due(s, t);
      if (got.empty()) break;
      EXPECT_EQ(got, (std::vector<uint16_t>{100}));
      ++requests;
      last = t;
      int64_t next = 0;
      if (!s.scheduledAt(100, next)) break;
      waits.push_back(next - t);
      t = next;
    }
    ASSERT_GE(waits.size(), 2u);
    EXPECT_EQ(waits[0], 180);  // max(50, 150 + 0) x 1.2
    EXPECT_EQ(waits[1], 216);  // x 1.44
    if (c.fecFlags != 0) {
      EXPECT_EQ(requests, 5);
    } else {
      EXPECT_GT(requests, 8);
      EXPECT_LE(last - created, 5000);
      EXPECT_GT(last - created, 5000 - 216) << "given up before its slot ended";
    }
  }
}

// A lost key frame after a quiet while: sixty requests at once, their
// answers slow to come. Repeats go on until the requests have waited 2 s
// unanswered, not from the last answer seen, seconds before any was needed.
TEST_F(FecStreamTest, RepeatsStopOnlyOnceRequestsWentUnansweredForTwoSeconds) {
  transport::FecVideoStream s(cc(), 0, 5, 5000, 5);
  receive(s, packet(100, 0, 2, 1));
  receive(s, packet(101, 1, 2, 1));
  advance(3000);
  receive(s, packet(162, 0, 2, 3));  // 102-161 lost
  const size_t before = videoRequests().size();
  advance(25);
  const int64_t first = static_cast<int64_t>(now());
  ASSERT_EQ(videoRequests().size(), before + 1);
  ASSERT_EQ(videoRequests().back().size(), 60u);
  std::vector<int64_t> asked;  // ms after the first request that 102 was asked again
  for (int64_t t = first; t < first + 3000; t = static_cast<int64_t>(now())) {
    const size_t seen = videoRequests().size();
    advance(25);
    for (size_t i = seen; i < videoRequests().size(); ++i)
      if (videoRequests()[i].front() == 102) asked.push_back(static_cast<int64_t>(now()) - first);
  }
  ASSERT_GE(asked.size(), 2u) << "the repeats go on while the first request is young";
  EXPECT_LE(asked.front(), 200);
  EXPECT_LE(asked.back(), 2025) << "unanswered for 2 s: the repeats are abandoned";
  EXPECT_GT(asked.back(), 1500);
  // The pass stopped with nothing left to ask; a new loss still finds the
  // estimate restarted.
  receive(s, packet(166, 0, 2, 5));  // 164 and 165 lost
  advance(25);
  EXPECT_EQ(s.srtt(), 0) << "and the estimate restarts";
  int64_t next = 0;
  ASSERT_TRUE(s.scheduledAt(164, next));
  EXPECT_EQ(next - static_cast<int64_t>(now()), 60) << "max(50, 0) x 1.2";
}

TEST_F(FecStreamTest, FramesTooFarAheadAreRejectedAndTheSixtyFifthResets) {
  transport::FecVideoStream s(cc(), 0, 5, 5000, 5);
  receive(s, packet(100, 0, 10, 1));
  for (int i = 0; i < 64; ++i) ASSERT_EQ(receive(s, packet(410, 0, 2, 9)), 1) << i;
  EXPECT_EQ(s.windowSize(), 10u);
  EXPECT_EQ(receive(s, packet(410, 0, 2, 9)), 1);
  EXPECT_EQ(s.windowSize(), 0u) << "the 65th rejected packet resets the stream";
  EXPECT_EQ(receive(s, packet(410, 0, 2, 9)), 0);
  EXPECT_EQ(s.baseSeq(), 410);
}

// Frames 254 sequences apart are each allowed, but the window stops at half
// the sequence space: past it slots would alias and gaps be asked twice.
TEST_F(FecStreamTest, LeapsOfAFrameEachStopAtHalfTheSequenceSpace) {
  transport::FecVideoStream s(cc(), 0, 5, 5000, 5);
  uint16_t seq = 0;
  int accepted = 0;
  for (int i = 0; i < 400; ++i, seq = static_cast<uint16_t>(seq + 255)) {
    if (receive(s, packet(seq, 0, 1, static_cast<uint32_t>(i))) == 0) ++accepted;
    ASSERT_LE(s.windowSize(), 0x7FFFu) << "packet " << i;
  }
  EXPECT_GT(accepted, 100);
  EXPECT_LT(accepted, 400) << "some leaps were refused";
  EXPECT_EQ(log_count("hit end packet"), 0) << "no gap met a slot it had already asked for";
  std::set<uint16_t> asked;
  for (int tick = 0; tick < 4; ++tick) {
    for (uint16_t q : due(s, static_cast<int64_t>(now()) + 25 * tick)) EXPECT_TRUE(asked.insert(q).second) << q;
  }
}

TEST_F(FecStreamTest, OtherStreamTypesAndLatePacketsAreDropped) {
  transport::FecVideoStream s(cc(), 0, 5, 5000, 5);
  video_packet_t low = packet(100, 0, 1, 1);
  low.streamType = 1;
  EXPECT_EQ(receive(s, low), 1);
  EXPECT_GE(log_count("[videostream] expected stream: 0, received: 1, pkt: 100"), 1);
  EXPECT_EQ(receive(s, packet(100, 0, 2, 1)), 0);
  EXPECT_EQ(receive(s, packet(90, 0, 2, 0)), 1) << "behind the window";
}

// A copy of packet 61 damaged in its sequence number alone, come as the
// answer to a request for 64, takes 64's slot: the copy may be the one that
// came first. 64 gets its slot back when it comes (or is resent). A slot
// holding its own packet refuses copies of it, byte-equal or not, as
// before: also 61, whose copy in 64 is the one out of place.
TEST_F(FecStreamTest, ASlotHeldByAnotherPacketsCopyGoesToThePacketThatComesForIt) {
  transport::FecVideoStream s(cc(), 0, 5, 5000, 5);
  auto real = [&](uint16_t seq) {
    video_packet_t p = packet(seq, static_cast<uint16_t>((seq - 60) % 3), 3, seq < 63 ? 1 : 2);
    p.payload = "packet " + std::to_string(seq);
    return p;
  };
  for (uint16_t seq = 60; seq <= 65; ++seq) {
    if (seq == 64) continue;
    ASSERT_EQ(receive(s, real(seq)), 0);
  }
  advance(25);
  ASSERT_EQ(videoRequests(), (std::vector<std::vector<uint16_t>>{{64}}));
  video_packet_t copy = real(61);
  copy.seq = 64;  // as a flip of a low bit would move it
  copy.sourceKind = SOURCE_KIND_VUR_VIDEO_REXFER;
  EXPECT_EQ(receive(s, copy), 0) << "an answer for 64: nothing tells it from 64 yet";
  EXPECT_EQ(s.slot(64)->packet.frameId, 1u);

  struct Case {
    const char* what;
    video_packet_t packet;
    int result;
    uint32_t heldFrame;
  };
  video_packet_t resent = real(65), damaged = real(65), damaged61 = real(61);
  resent.sourceKind = SOURCE_KIND_VUR_VIDEO_REXFER;
  damaged.payload[0] ^= 1;
  damaged61.payload[0] ^= 1;
  const Case cases[] = {
      {"61 with a damaged byte: 61 is in place, its copy in 64 is not", damaged61, 1, 1},
      {"64 takes its slot back", real(64), 0, 2},
      {"a second copy of 64", real(64), 1, 2},
      {"65 resent", resent, 1, 2},
      {"65 with a damaged byte", damaged, 1, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(receive(s, c.packet), c.result);
    EXPECT_EQ(s.slot(static_cast<uint16_t>(c.packet.seq))->packet.frameId, c.heldFrame);
  }
  EXPECT_EQ(s.slot(64)->packet.packetIndex, 1);
  EXPECT_EQ(s.slot(61)->packet.digest, transport::FecVideoStream::fromRecord(real(61)).digest);
  EXPECT_EQ(s.retakenSlots(), 1u);
  EXPECT_EQ(log_count("video packet 64 of user 5 stream 0x0: the slot held a copy of packet 1 of frame 1, given to "
                      "the packet of frame 2"),
            1);
}

// Copies of a packet, each damaged in a low bit of its number, for a slot
// still to come though no other frame's packet sits in the slots of the
// frame they name: refused, the packet that comes for the slot takes it,
// and the original still refuses a damaged copy of itself. Frames of three
// packets from 60 on: 60-62 frame 1, 63-65 frame 2, ...
TEST_F(FecStreamTest, ACopyInASlotStillToComeGivesItToThePacketThatComesForIt) {
  struct Case {
    const char* what;
    uint8_t codec;  // 1: VP8, whose frames take one slot each in the window
    uint16_t original;
    uint16_t at;
  };
  const Case cases[] = {
      {"a frame's first packet one on, in its frame's next slot", 0, 63, 64},
      {"the same in a VP8 stream", 1, 63, 64},
      {"a frame's second packet one on, in its frame's last slot", 0, 64, 65},
      {"a frame's last packet one on, in the next frame's first slot (VP8)", 1, 62, 63},
      {"a frame's first packet eight on, past a later frame", 0, 60, 68},
      {"the same in a VP8 stream", 1, 60, 68},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    transport::FecVideoStream s(cc(), 0, 5, 5000, 5);
    auto real = [&](uint16_t seq) {
      video_packet_t p = packet(seq, static_cast<uint16_t>((seq - 60) % 3), 3, 1 + (seq - 60) / 3);
      p.codec = c.codec;
      p.payload = "packet " + std::to_string(seq);
      return p;
    };
    for (uint16_t seq = 60; seq < c.at; ++seq) ASSERT_EQ(receive(s, real(seq)), 0) << seq;
    video_packet_t copy = real(c.original);
    copy.seq = c.at;
    ASSERT_EQ(receive(s, copy), 1) << "its twin is here";
    EXPECT_EQ(receive(s, real(c.at)), 0);
    EXPECT_EQ(s.slot(c.at)->packet.frameId, real(c.at).frameId);
    EXPECT_EQ(s.slot(c.at)->packet.packetIndex, real(c.at).packetIndex);
    EXPECT_EQ(receive(s, real(c.at)), 1) << "a second copy of it";
    video_packet_t damaged = real(c.original);
    damaged.payload[0] ^= 1;
    EXPECT_EQ(receive(s, damaged), 1);
    EXPECT_EQ(s.slot(c.original)->packet.digest, transport::FecVideoStream::fromRecord(real(c.original)).digest);
    // The packets after it go to their own frames.
    for (uint16_t seq = static_cast<uint16_t>(c.at + 1); seq < c.at + 4; ++seq) {
      EXPECT_EQ(receive(s, real(seq)), 0) << seq;
      EXPECT_EQ(s.slot(seq)->frameId, real(seq).frameId) << seq;
    }
    EXPECT_EQ(s.refusedCopies(), 1u);
  }
}

// A copy of a packet damaged in its number lands ahead of packets not sent
// yet: none of them is asked for, while a real loss after it still is.
// Frames of three packets from 60 on.
TEST_F(FecStreamTest, ACopyUnderANumberAheadAsksForNothingBeforeIt) {
  struct Case {
    const char* what;
    uint16_t original, at, lost;
  };
  const Case cases[] = {
      {"16 ahead, past later frames", 61, 77, 63},
      {"2 ahead, in the frame's last slot", 60, 62, 63},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    services_.rexferRequests.clear();
    transport::FecVideoStream s(cc(), 0, 5, 5000, 5);
    auto real = [&](uint16_t seq) {
      video_packet_t p = packet(seq, static_cast<uint16_t>((seq - 60) % 3), 3, 1 + (seq - 60) / 3);
      p.payload = "packet " + std::to_string(seq);
      return p;
    };
    for (uint16_t seq = 60; seq <= c.original; ++seq) ASSERT_EQ(receive(s, real(seq)), 0) << seq;
    video_packet_t copy = real(c.original);
    copy.seq = c.at;
    receive(s, copy);
    advance(100);
    EXPECT_TRUE(videoRequests().empty());
    // The real stream goes on, one packet lost.
    for (uint16_t seq = static_cast<uint16_t>(c.original + 1); seq <= c.lost + 1; ++seq)
      if (seq != c.lost) receive(s, real(seq));
    advance(100);
    std::set<uint16_t> asked;
    for (const auto& r : videoRequests()) asked.insert(r.begin(), r.end());
    EXPECT_EQ(asked, (std::set<uint16_t>{c.lost}));
  }
}

// A packet whose copy took a slot ahead before the packets between came:
// a damaged copy of the packet finds its slot kept, and the packet that
// comes for the other slot takes that one.
TEST_F(FecStreamTest, APacketWhoseCopySitsAheadKeepsItsSlotAgainstADamagedCopy) {
  transport::FecVideoStream s(cc(), 0, 5, 5000, 5);
  auto real = [&](uint16_t seq) {
    video_packet_t p = packet(seq, static_cast<uint16_t>((seq - 60) % 3), 3, 1 + (seq - 60) / 3);
    p.payload = "packet " + std::to_string(seq);
    return p;
  };
  ASSERT_EQ(receive(s, real(60)), 0);
  video_packet_t copy = real(60);
  copy.seq = 63;
  ASSERT_EQ(receive(s, copy), 1);
  video_packet_t damaged = real(60);
  damaged.payload[0] ^= 1;
  EXPECT_EQ(receive(s, damaged), 1);
  EXPECT_EQ(s.slot(60)->packet.digest, transport::FecVideoStream::fromRecord(real(60)).digest);
  for (uint16_t seq = 61; seq < 66; ++seq) EXPECT_EQ(receive(s, real(seq)), 0) << seq;
  EXPECT_EQ(s.slot(63)->packet.frameId, 2u);
  EXPECT_EQ(s.retakenSlots(), 0u);
}

// A copy of a packet under a number still to come takes no slot: when the
// packet of that number is lost it is asked for, and its answer is taken.
// Frames of three packets from 60 on.
TEST_F(FecStreamTest, ACopyUnderANumberStillToComeLeavesItsLossToBeAskedFor) {
  struct Case {
    const char* what;
    uint8_t codec;  // 1: VP8, whose frames take one slot each in the window
    uint16_t original, at;
  };
  const Case cases[] = {
      {"in the window, a later frame's slot", 0, 61, 64},
      {"past the window's end", 0, 61, 77},
      {"a VP8 stream, the next frame's first slot", 1, 62, 63},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    services_.rexferRequests.clear();
    transport::FecVideoStream s(cc(), 0, 5, 5000, 5);
    auto real = [&](uint16_t seq) {
      video_packet_t p = packet(seq, static_cast<uint16_t>((seq - 60) % 3), 3, 1 + (seq - 60) / 3);
      p.codec = c.codec;
      p.payload = "packet " + std::to_string(seq);
      return p;
    };
    const uint16_t first = static_cast<uint16_t>(std::min<int>(c.original + 2, c.at - 1));
    for (uint16_t seq = 60; seq <= first; ++seq) ASSERT_EQ(receive(s, real(seq)), 0) << seq;
    video_packet_t copy = real(c.original);
    copy.seq = c.at;
    EXPECT_EQ(receive(s, copy), 1);
    EXPECT_EQ(s.refusedCopies(), 1u);
    // The real stream goes on without the packet the copy named.
    for (uint16_t seq = static_cast<uint16_t>(first + 1); seq <= c.at + 1; ++seq) {
      if (seq == c.at) continue;
      ASSERT_EQ(receive(s, real(seq)), 0) << seq;
    }
    advance(25);
    std::set<uint16_t> asked;
    for (const auto& r : videoRequests()) asked.insert(r.begin(), r.end());
    EXPECT_EQ(asked, (std::set<uint16_t>{c.at}));
    video_packet_t answer = real(c.at);
    answer.sourceKind = SOURCE_KIND_VUR_VIDEO_REXFER;
    EXPECT_EQ(receive(s, answer), 0);
    ASSERT_NE(s.slot(c.at), nullptr);
    EXPECT_EQ(s.slot(c.at)->packet.frameId, real(c.at).frameId);
  }
}

// A lost packet's copy under the number of a packet to come, which a
// forger saw on its way, comes before the packet: nothing tells it from the
// packet of that number, and that packet is lost too, and so is the next
// one, whose copy came the same way. The answer to the request for each
// lost packet gives its copy's slot back to be asked for. Frames of two
// packets from 60 on.
TEST_F(FecStreamTest, ACopyThatCameBeforeItsTwinGivesItsSlotUpWhenTheTwinAnswers) {
  const struct {
    const char* what;
    uint8_t codec;
  } cases[] = {{"an H.264 stream", 0}, {"a VP8 stream", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    services_.rexferRequests.clear();
    transport::FecVideoStream s(cc(), 0, 5, 5000, 5);
    auto real = [&](uint16_t seq) {
      video_packet_t p = packet(seq, static_cast<uint16_t>((seq - 60) % 2), 2, 1 + (seq - 60) / 2);
      p.codec = c.codec;
      p.payload = "packet " + std::to_string(seq);
      return p;
    };
    auto answer = [&](uint16_t seq) {
      video_packet_t p = real(seq);
      p.sourceKind = SOURCE_KIND_VUR_VIDEO_REXFER;
      return p;
    };
    auto asked = [&] {
      std::set<uint16_t> out;
      for (const auto& r : videoRequests()) out.insert(r.begin(), r.end());
      services_.rexferRequests.clear();
      return out;
    };
    auto copyOf = [&](uint16_t seq) {
      video_packet_t p = real(seq);
      p.seq = static_cast<uint16_t>(seq + 2);
      return p;
    };
    ASSERT_EQ(receive(s, real(60)), 0);
    ASSERT_EQ(receive(s, real(62)), 0);  // 61 lost
    EXPECT_EQ(receive(s, copyOf(61)), 0) << "nothing tells it from 63";
    ASSERT_EQ(receive(s, real(64)), 0);  // 63 lost
    EXPECT_EQ(receive(s, copyOf(63)), 0) << "nothing tells it from 65";
    ASSERT_EQ(receive(s, real(66)), 0);  // 65 lost
    advance(25);
    EXPECT_EQ(asked(), (std::set<uint16_t>{61}));
    for (uint16_t seq = 61; seq <= 65; seq = static_cast<uint16_t>(seq + 2)) {
      EXPECT_EQ(receive(s, answer(seq)), 0) << seq;
      advance(25);
      if (seq < 65) {
        EXPECT_EQ(asked(), (std::set<uint16_t>{static_cast<uint16_t>(seq + 2)})) << seq;
      }
    }
    EXPECT_EQ(s.reopenedSlots(), 2u);
    for (uint16_t seq = 60; seq <= 66; ++seq) {
      ASSERT_NE(s.slot(seq), nullptr) << seq;
      EXPECT_EQ(s.slot(seq)->packet.frameId, real(seq).frameId) << seq;
      EXPECT_EQ(s.slot(seq)->packet.packetIndex, real(seq).packetIndex) << seq;
    }
  }
}

// The copy's twin may leave the window before the packet the copy named
// comes: that packet still takes its slot.
TEST_F(FecStreamTest, APacketWhoseCopyCameFirstIsTakenAfterTheTwinLeftTheWindow) {
  transport::FecVideoStream s(cc(), 0, 5, 5000, 5);
  auto real = [&](uint16_t seq) {
    video_packet_t p = packet(seq, static_cast<uint16_t>((seq - 60) % 3), 3, 1 + (seq - 60) / 3);
    p.payload = "packet " + std::to_string(seq);
    return p;
  };
  for (uint16_t seq = 60; seq <= 62; ++seq) ASSERT_EQ(receive(s, real(seq)), 0);
  advance(3000);
  for (uint16_t seq = 63; seq <= 65; ++seq) ASSERT_EQ(receive(s, real(seq)), 0);
  video_packet_t copy = real(60);
  copy.seq = 66;
  EXPECT_EQ(receive(s, copy), 1);
  advance(2500);  // frame 1's slots expire at the next packet
  EXPECT_EQ(receive(s, real(66)), 0);
  EXPECT_EQ(s.baseSeq(), 63);
  ASSERT_NE(s.slot(66), nullptr);
  EXPECT_EQ(s.slot(66)->packet.frameId, 3u);
}

// A copy of packet 64 that decrypted (its payload is whole) but whose frame
// fields were damaged outside it comes before 64: it does not fit 63, of
// its frame, and is refused; 64 then takes its slot. Frame 2 is 63-65.
TEST_F(FecStreamTest, ACopyDamagedInAFrameFieldIsRefusedBeforeItTakesTheRealPacketsSlot) {
  struct Case {
    const char* what;
    void (*damage)(video_packet_t&);
  };
  const Case cases[] = {
      {"its packet count", [](video_packet_t& p) { p.packetCount ^= 4; }},
      {"its frame kind", [](video_packet_t& p) { p.frameType ^= 1; }},
      {"its codec", [](video_packet_t& p) { p.codec ^= 2; }},
      {"its FEC fields", [](video_packet_t& p) { p.fecFlags ^= 0x10; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    transport::FecVideoStream s(cc(), 0, 5, 5000, 5);
    auto real = [&](uint16_t seq) {
      video_packet_t p = packet(seq, static_cast<uint16_t>((seq - 60) % 3), 3, 1 + (seq - 60) / 3);
      p.payload = "packet " + std::to_string(seq);
      return p;
    };
    for (uint16_t seq = 60; seq <= 63; ++seq) ASSERT_EQ(receive(s, real(seq)), 0) << seq;
    video_packet_t copy = real(64);
    c.damage(copy);
    EXPECT_EQ(receive(s, copy), 1);
    EXPECT_EQ(s.refusedMisfits(), 1u);
    EXPECT_EQ(receive(s, real(64)), 0);
    const NewVideoPacket held = s.slot(64)->packet;
    const NewVideoPacket want = transport::FecVideoStream::fromRecord(real(64));
    EXPECT_EQ(held.packetCount, want.packetCount);
    EXPECT_EQ(held.frameTypeBits, want.frameTypeBits);
    EXPECT_EQ(held.codec, want.codec);
    EXPECT_EQ(held.fecFlags, want.fecFlags);
    EXPECT_EQ(receive(s, real(65)), 0);
  }
}

// Copies of a packet held here, under its own number or another, say the
// stream is where the window is: however many come, the window stays.
TEST_F(FecStreamTest, CopiesOfAPacketHeldHereResetNothing) {
  const struct {
    const char* what;
    uint16_t at;
  } cases[] = {{"under its own number", 61}, {"under a number still to come", 64}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    transport::FecVideoStream s(cc(), 0, 5, 5000, 5);
    auto real = [&](uint16_t seq) {
      video_packet_t p = packet(seq, static_cast<uint16_t>((seq - 60) % 3), 3, 1 + (seq - 60) / 3);
      p.payload = "packet " + std::to_string(seq);
      return p;
    };
    for (uint16_t seq = 60; seq <= 62; ++seq) ASSERT_EQ(receive(s, real(seq)), 0);
    video_packet_t copy = real(61);
    copy.seq = c.at;
    for (int i = 0; i < 100; ++i) ASSERT_EQ(receive(s, copy), 1) << i;
    EXPECT_EQ(s.windowSize(), 3u);
    EXPECT_EQ(s.baseSeq(), 60);
    EXPECT_EQ(receive(s, real(63)), 0);
    EXPECT_EQ(s.windowSize(), 6u);
  }
}

TEST_F(FecStreamTest, RetransmissionsMeasureTheRoundTrip) {
  transport::FecVideoStream s(cc(), 0, 5, 5000, 5);
  receive(s, packet(100, 0, 4, 1));
  advance(1000);
  video_packet_t answer = packet(102, 2, 4, 1);
  answer.sourceKind = SOURCE_KIND_VUR_VIDEO_REXFER;
  answer.echoTs = static_cast<uint32_t>(now() - 50);
  EXPECT_EQ(receive(s, answer), 0);
  EXPECT_EQ(s.srtt(), 130);  // 0.2 x 50 + 0.8 x 150
  EXPECT_EQ(s.rttVar(), 16);
}

TEST_F(FecStreamTest, KeyFramesAreRememberedOnceComplete) {
  transport::FecVideoStream s(cc(), 0, 5, 5000, 5);
  video_packet_t a = packet(20, 0, 2, 3);
  a.frameType = 0;
  video_packet_t b = packet(21, 1, 2, 3);
  b.frameType = 0;
  receive(s, a);
  const NewVideoPacket* out = nullptr;
  uint16_t count = 0;
  EXPECT_FALSE(s.GetLastIntraPacket(&out, &count));
  receive(s, b);
  ASSERT_TRUE(s.GetLastIntraPacket(&out, &count));
  EXPECT_EQ(out->seq, 20);
  EXPECT_EQ(count, 2);
  advance(2001);
  EXPECT_FALSE(s.GetLastIntraPacket(&out, &count)) << "an idle stream offers no key frame";
}

// A copy of a key frame's second packet refused from its slot, as a resend
// or damaged, claims a newer key frame of its own: the cached key frame
// stays the one whose packets hold the slots.
TEST_F(FecStreamTest, ARefusedCopyLeavesTheCachedKeyFrame) {
  const struct {
    const char* what;
    bool damaged;
  } cases[] = {{"the same bytes", false}, {"a damaged byte", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    transport::FecVideoStream s(cc(), 0, 5, 5000, 5);
    for (uint16_t i = 0; i < 2; ++i) {
      video_packet_t p = packet(static_cast<uint16_t>(40 + i), i, 2, 10);
      p.frameType = 0;
      p.payload = "key " + std::to_string(i);
      ASSERT_EQ(receive(s, p), 0);
    }
    video_packet_t copy = packet(41, 0, 1, 11);
    copy.frameType = 0;
    copy.payload = c.damaged ? "kex 1" : "key 1";
    EXPECT_EQ(receive(s, copy), 1);
    const NewVideoPacket* out = nullptr;
    uint16_t count = 0;
    ASSERT_TRUE(s.GetLastIntraPacket(&out, &count));
    EXPECT_EQ(out->seq, 40);
    EXPECT_EQ(out->frameId, 10u);
    EXPECT_EQ(count, 2);
  }
}

// A VP8 key frame's packets each complete their one-packet range: the line
// that tells of the cached frame comes once a second with the count.
TEST_F(FecStreamTest, AKeyFrameCachedAtEachPacketIsToldOnceASecond) {
  transport::FecVideoStream s(cc(), 0, 5, 5000, 5);
  const std::string line = "has been cached at";
  uint16_t seq = 30;
  auto keyFrame = [&](uint32_t frameId) {
    for (uint16_t i = 0; i < 4; ++i) {
      video_packet_t p = packet(seq++, i, 4, frameId);
      p.codec = 1;
      p.frameType = 0;
      receive(s, p);
    }
  };
  keyFrame(7);
  EXPECT_EQ(log_count(line), 1);
  advance(500);
  keyFrame(8);
  EXPECT_EQ(log_count(line), 1);
  advance(500);
  keyFrame(9);
  EXPECT_EQ(log_count(line), 2);
  EXPECT_EQ(log_count("(7 more cached since the last line)"), 1);
  const NewVideoPacket* out = nullptr;
  uint16_t count = 0;
  ASSERT_TRUE(s.GetLastIntraPacket(&out, &count)) << "every packet was still cached";
  EXPECT_EQ(out->frameId, 9u);
}

class FecDelayTest : public FecStreamTest {
 protected:
  void SetUp() override {
    FecStreamTest::SetUp();
    set("{\"rtc.min_playout_delay\":350}");
  }
};

// Without a call minimum there is nothing to ramp to: applying 0 would take
// the decoder's own delay (a recorder's) away, and with it the time that
// repairs have before a later key frame overtakes them.
TEST_F(FecStreamTest, ThePlayoutDelayRampsInStepsWhilePacketsFlow) {
  struct Case {
    int callMinimum;
    std::vector<int> applied;
  };
  for (const Case& c : std::vector<Case>{{350, {100, 200, 300, 350}}, {0, {}}}) {
    SCOPED_TRACE(c.callMinimum);
    set("{\"rtc.min_playout_delay\":" + std::to_string(c.callMinimum) + "}");
    const size_t before = services_.minimumPlayouts.size();
    transport::FecVideoStream s(cc(), 0, 5, 5000, 5);
    uint16_t seq = 0;
    for (int second = 0; second < 5; ++second) {
      video_packet_t p = packet(seq, 0, 1, seq + 1u);
      p.codec = 1;
      ++seq;
      receive(s, p);
      advance(1000);
    }
    std::vector<int> delays;
    for (size_t i = before; i < services_.minimumPlayouts.size(); ++i) {
      EXPECT_EQ(services_.minimumPlayouts[i].first, 5u);
      delays.push_back(services_.minimumPlayouts[i].second);
    }
    if (services_.mediaEnginesAlive == 0) GTEST_SKIP() << "the call made no media engine";
    EXPECT_EQ(delays, c.applied);
    EXPECT_FALSE(s.rampingDelay());
  }
}

TEST_F(FecDelayTest, ASilentSecondAppliesNothing) {
  transport::FecVideoStream s(cc(), 0, 5, 5000, 5);
  advance(3000);
  EXPECT_TRUE(services_.minimumPlayouts.empty());
  EXPECT_EQ(s.currentDelay(), 0);
}

// No timer ages the window while nothing is pending: the next packet finds
// the expired slots gone, as a pass would have left them.
TEST_F(FecStreamTest, SlotsOlderThanTheirLifetimeAreGoneAtTheNextPacket) {
  struct Case {
    uint64_t quietMs;
    int base;
    size_t size;
  };
  for (const Case& c : std::vector<Case>{{4900, 100, 6}, {5001, 103, 3}}) {
    transport::FecVideoStream s(cc(), 0, 5, 5000, 5);
    for (uint16_t seq = 100; seq < 103; ++seq) receive(s, packet(seq, seq - 100, 3, 1));
    advance(c.quietMs);
    EXPECT_EQ(receive(s, packet(103, 0, 3, 2)), 0);
    EXPECT_EQ(s.baseSeq(), c.base) << c.quietMs;
    EXPECT_EQ(s.windowSize(), c.size) << c.quietMs;
  }
}

TEST_F(FecStreamTest, ThePassRunsOnlyWhileARequestIsPendingAndKeepsItsGrid) {
  transport::FecVideoStream s(cc(), 0, 5, 5000, 5);
  for (uint16_t seq = 100; seq < 103; ++seq) receive(s, packet(seq, seq - 100, 3, 1));
  EXPECT_FALSE(s.rexferPassRunning()) << "nothing missing";
  advance(10);
  receive(s, packet(105, 2, 3, 2));  // 103 and 104 lost
  EXPECT_TRUE(s.rexferPassRunning());
  // The request goes at the pass's 25 ms grid from the stream's start, not
  // 25 ms after the gap.
  advance(14);
  EXPECT_TRUE(videoRequests().empty());
  advance(1);
  ASSERT_EQ(videoRequests().size(), 1u);
  EXPECT_EQ(videoRequests()[0], (std::vector<uint16_t>{103, 104}));
  receive(s, packet(103, 0, 3, 2));
  EXPECT_TRUE(s.rexferPassRunning()) << "104 is still asked for";
  advance(200);
  EXPECT_EQ(videoRequests().size(), 2u) << "the repeat of 104";
  receive(s, packet(104, 1, 3, 2));
  advance(25);
  EXPECT_FALSE(s.rexferPassRunning()) << "the pass after the repair stops";
  advance(1000);
  EXPECT_EQ(videoRequests().size(), 2u);
}

}  // namespace
}  // namespace testing
}  // namespace rtc
}  // namespace tavro
