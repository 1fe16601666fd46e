// The frame receiver on the manual media clock: delay bounds, render waits,
// live hand-out, and a lossy, jittery libx264 stream with retransmissions
// received on one thread while another takes frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "media_engine/manual_media_clock.h"
#include "modules/video_coding/main/source/receiver.h"
#include "modules/video_coding/main/source/tests/frame_test_util.h"

namespace TavroRTC {
namespace test {
namespace {

const uint8_t kData[12] = {0x65, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};

class ReceiverTest : public ::testing::Test {
 protected:
  ReceiverTest() : timing_(&clock_), receiver_(&timing_, &clock_) { receiver_.Initialize(); }

  // A one-packet H.264 frame; frame numbers follow the sequence numbers.
  static TavroRtcRTPHeader OneFrameHeader(uint32_t timestamp, uint16_t seq, bool key) {
    TavroRtcRTPHeader rtp{};
    rtp.type.Video.codecHeader.H26x.frame_number = seq;
    rtp.header.sequenceNumber = seq;
    rtp.header.timestamp = timestamp;
    rtp.header.markerBit = true;
    rtp.frameType = key ? kVideoFrameKey : kVideoFrameDelta;
    rtp.type.Video.codec = kRtpVideoH264;
    rtp.type.Video.isFirstPacket = true;
    rtp.packetizationVersion = 10;
    return rtp;
  }
  static VCMPacket OnePacket(uint32_t timestamp, uint16_t seq, bool key) {
    return VCMPacket(kData, sizeof(kData), OneFrameHeader(timestamp, seq, key));
  }
  static VCMPacket MakeKeyPacket(uint32_t timestamp, uint16_t seq) { return OnePacket(timestamp, seq, true); }
  int32_t InsertKeyFrame(uint32_t timestamp, uint16_t seq) {
    return receiver_.InsertPacket(OnePacket(timestamp, seq, true));
  }
  int32_t InsertFrame(uint32_t timestamp, uint16_t seq, bool key) {
    return receiver_.InsertPacket(OnePacket(timestamp, seq, key));
  }

  // The render time the receiver will compute for a frame inserted now.
  int64_t ExpectedRender(uint32_t timestamp) {
    timing_.SetJitterDelayMs(receiver_.jitter_buffer()->JitterDelayMs());
    timing_.MoveCurrentDelay(timestamp);
    return timing_.RenderTimeOf(timestamp, clock_.TimeInMilliseconds());
  }

  tavro::me_test::ManualMediaClock manual_;
  RealTimeClock clock_;
  VCMTiming timing_;
  VCMReceiver receiver_;
};

TEST_F(ReceiverTest, FramesOutsideTheDelayBoundFlush) {
  struct Case {
    uint32_t min_delay;
    int64_t late_ms;  // now - render when the frame is asked for
    bool handed_out;
  } cases[] = {{0, 10000, true}, {0, 10001, false}, {500, 10500, true}, {500, 10501, false}};
  uint32_t timestamp = 9000;
  uint16_t seq = 1;
  for (const Case& c : cases) {
    receiver_.Reset();
    timing_.Reset();
    ASSERT_EQ(0, receiver_.SetMinDelay(c.min_delay));
    ASSERT_EQ(0, InsertKeyFrame(timestamp, seq++));
    const int64_t render = ExpectedRender(timestamp);
    manual_.AdvanceMs(render + c.late_ms - clock_.TimeInMilliseconds());
    int64_t render_out = 0;
    VCMEncodedFrame* frame = receiver_.NextFrameForDecode(0, &render_out);
    EXPECT_EQ(c.handed_out, frame != nullptr) << c.min_delay << " " << c.late_ms;
    if (frame != nullptr) {
      EXPECT_EQ(render, render_out);
      receiver_.ReleaseFrame(frame);
    } else {
      uint32_t ts = 0;
      EXPECT_FALSE(receiver_.jitter_buffer()->PeekCompleteTimestamp(0, &ts));  // flushed
    }
    timestamp += 900000;
  }
  EXPECT_EQ(-1, receiver_.SetMinDelay(10001));
}

TEST_F(ReceiverTest, RenderWaitBeyondTheBudgetWaitsItAllAndGivesNothing) {
  ASSERT_EQ(0, receiver_.SetMinDelay(310));  // due in 310 ms: 300 ms before decode
  std::atomic<bool> done{false};
  VCMEncodedFrame* result = reinterpret_cast<VCMEncodedFrame*>(1);
  const int64_t start = clock_.TimeInMilliseconds();
  int64_t returned_at = 0;
  std::thread decoder([&] {
    int64_t render = 0;
    result = receiver_.NextFrameForDecode(200, &render, false);
    returned_at = clock_.TimeInMilliseconds();
    done = true;
  });
  ASSERT_TRUE(manual_.WaitForSleepers(1));
  manual_.AdvanceMs(30);
  const uint64_t before = tavro::me_test::ManualMediaClock::Registrations();
  ASSERT_EQ(0, InsertKeyFrame(9000, 1));
  ASSERT_TRUE(manual_.WaitForNewSleep(before, 1));
  // Packets still go in while the decoder waits for its frame to fall due.
  auto insert = std::async(std::launch::async, [&] { return InsertFrame(12000, 2, false); });
  const bool inserted = insert.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  if (!inserted) {
    manual_.AdvanceMs(1000);  // frees the decoder so the test can end
    decoder.join();
    FAIL() << "a packet waited for the decoder's render wait";
  }
  EXPECT_EQ(0, insert.get());
  manual_.AdvanceMs(199);
  ASSERT_TRUE(manual_.WaitForSleepers(1));
  EXPECT_FALSE(done);
  manual_.AdvanceMs(1);
  decoder.join();
  EXPECT_EQ(nullptr, result);
  EXPECT_EQ(start + 230, returned_at);
}

// A key frame complete while the frame before it still waits for a resent
// packet: taken at once, it left that frame behind with its repair on the way
// (the picture before every key frame lost under loss).
TEST_F(ReceiverTest, AKeyFrameWaitsUntilDueForTheFramesBeforeItStillBeingRepaired) {
  struct Case {
    const char* name;
    bool render_timing;
    int repair_ms;                   // when the delta frame's missing packet comes; -1 never
    std::vector<uint32_t> taken;     // timestamps handed out after the first key frame
    int64_t key_earliest_ms, key_latest_ms;  // when the second key frame is handed out
  } cases[] = {
      {"repaired, decoder schedules its renders", true, 60, {6000, 9000}, 60, 60},
      {"repaired, render wait", false, 60, {6000, 9000}, 240, 400},
      {"never repaired", true, -1, {9000}, 240, 400},
      {"nothing missing", true, 0, {6000, 9000}, 0, 0},
  };
  const auto vp8 = [](uint32_t timestamp, uint16_t seq, bool key, bool first, bool marker) {
    return VCMPacket(kData, sizeof(kData), Vp8Header(seq, timestamp, key, first, marker));
  };
  uint16_t seq = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    receiver_.Reset();
    timing_.Reset();
    ASSERT_EQ(0, receiver_.SetMinDelay(300));
    ASSERT_EQ(0, receiver_.InsertPacket(vp8(3000, seq, true, true, true)));
    int64_t render = 0;
    VCMEncodedFrame* first = receiver_.NextFrameForDecode(0, &render, c.render_timing);
    if (!c.render_timing && first == nullptr) {
      manual_.AdvanceMs(300);
      first = receiver_.NextFrameForDecode(0, &render, c.render_timing);
    }
    ASSERT_NE(nullptr, first);
    receiver_.ReleaseFrame(first);

    std::mutex lock;
    std::vector<std::pair<uint32_t, int64_t>> taken;  // timestamp, when
    std::atomic<bool> stop{false};
    std::thread decoder([&] {
      while (!stop) {
        int64_t at = 0;
        VCMEncodedFrame* frame = receiver_.NextFrameForDecode(200, &at, c.render_timing);
        if (frame == nullptr) continue;
        std::lock_guard<std::mutex> hold(lock);
        taken.emplace_back(frame->TimeStamp(), clock_.TimeInMilliseconds());
        receiver_.ReleaseFrame(frame);
      }
    });
    ASSERT_TRUE(manual_.WaitForSleepers(1));
    const int64_t t0 = clock_.TimeInMilliseconds();
    // The delta frame's two packets, the second one late or lost; then the key frame.
    const uint16_t delta = static_cast<uint16_t>(seq + 1);
    // A packet that completes a frame wakes the decoder: it parks again before time moves on.
    const auto complete = [&](const VCMPacket& packet) {
      const uint64_t before = tavro::me_test::ManualMediaClock::Registrations();
      receiver_.InsertPacket(packet);
      EXPECT_TRUE(manual_.WaitForNewSleep(before, 1, 2000));
    };
    receiver_.InsertPacket(vp8(6000, delta, false, true, false));
    if (c.repair_ms == 0) complete(vp8(6000, static_cast<uint16_t>(delta + 1), false, false, true));
    complete(vp8(9000, static_cast<uint16_t>(delta + 2), true, true, true));
    for (int ms = 1; ms <= 400; ++ms) {
      manual_.AdvanceMs(1);
      if (ms == c.repair_ms) complete(vp8(6000, static_cast<uint16_t>(delta + 1), false, false, true));
      manual_.WaitForSleepers(1, 2000);
    }
    stop = true;
    receiver_.jitter_buffer()->Stop();
    decoder.join();
    receiver_.jitter_buffer()->Start();
    seq = static_cast<uint16_t>(seq + 10);

    std::vector<uint32_t> timestamps;
    int64_t key_at = -1;
    for (const auto& t : taken) {
      timestamps.push_back(t.first);
      if (t.first == 9000) key_at = t.second - t0;
    }
    EXPECT_EQ(c.taken, timestamps);
    EXPECT_GE(key_at, c.key_earliest_ms);
    EXPECT_LE(key_at, c.key_latest_ms);
  }
}

TEST_F(ReceiverTest, LiveModeHandsOutFramesDueWithin50Ms) {
  struct Case {
    uint32_t due_ms;
    bool handed_out;
    int64_t due_in_ms;  // what the decoding thread is told to sleep
  } cases[] = {{40, true, 0}, {60, false, 10}, {300, false, 250}};
  uint32_t timestamp = 9000;
  uint16_t seq = 1;
  int64_t render = 0;
  int16_t wait = 0;
  int64_t due_in = 0;
  EXPECT_EQ(nullptr, receiver_.NextLiveFrame(0, &render, &wait, nullptr, &due_in));
  EXPECT_EQ(-1, due_in) << "no whole frame: wait on the next one";
  for (const Case& c : cases) {
    receiver_.Reset();
    timing_.Reset();
    ASSERT_EQ(0, receiver_.SetMinDelay(c.due_ms));
    ASSERT_EQ(0, InsertKeyFrame(timestamp, seq++));
    VCMEncodedFrame* frame = receiver_.NextLiveFrame(0, &render, &wait, nullptr, &due_in);
    EXPECT_EQ(c.handed_out, frame != nullptr) << c.due_ms;
    EXPECT_EQ(c.due_in_ms, due_in) << c.due_ms;
    if (frame != nullptr) {
      EXPECT_EQ(clock_.TimeInMilliseconds() + c.due_ms, render);
      receiver_.ReleaseFrame(frame);
    }
    timestamp += 3000;
  }
}

TEST_F(ReceiverTest, LiveFramesLongNotDueFlushAfterFiveSecondsOnlyWithAKeyFrameBacklog) {
  struct Case {
    int frames;  // a key frame, then deltas
    bool flushed;
  } cases[] = {{51, true}, {50, false}};
  uint32_t timestamp = 9000;
  uint16_t seq = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.frames);
    receiver_.Reset();
    timing_.Reset();
    // Due 9 s after arrival: never within 50 ms during the test.
    ASSERT_EQ(0, receiver_.SetMinDelay(9000));
    for (int i = 0; i < c.frames; ++i) {
      ASSERT_EQ(0, InsertFrame(timestamp, seq++, i == 0));
      timestamp += 3000;
    }
    int64_t render = 0;
    int16_t wait = 0;
    EXPECT_EQ(nullptr, receiver_.NextLiveFrame(0, &render, &wait));
    manual_.AdvanceMs(4999);
    EXPECT_EQ(nullptr, receiver_.NextLiveFrame(0, &render, &wait));
    uint32_t ts = 0;
    EXPECT_TRUE(receiver_.jitter_buffer()->PeekCompleteTimestamp(0, &ts)) << "not yet";
    manual_.AdvanceMs(1);
    EXPECT_EQ(nullptr, receiver_.NextLiveFrame(0, &render, &wait));
    EXPECT_EQ(!c.flushed, receiver_.jitter_buffer()->PeekCompleteTimestamp(0, &ts));
    timestamp += 900000;
  }
}

TEST_F(ReceiverTest, ADualReceiverCatchesUpOnThePrimarysNextFrame) {
  VCMTiming dual_timing(&clock_);
  VCMReceiver dual(&dual_timing, &clock_, 0, 2, false);
  dual.Initialize();
  ASSERT_EQ(0, InsertKeyFrame(9000, 1));
  ASSERT_EQ(0, dual.InsertPacket(MakeKeyPacket(9000, 1)));
  ASSERT_EQ(0, dual.InsertPacket(MakeKeyPacket(12000, 2)));
  int64_t render = 0;
  VCMEncodedFrame* first = dual.NextFrameForDecode(0, &render);
  ASSERT_NE(nullptr, first);
  VCMEncodedFrame* second = dual.NextFrameForDecode(0, &render);
  ASSERT_NE(nullptr, second);
  dual.UpdateState(kReceiving);
  EXPECT_FALSE(dual.DualCaughtUp(nullptr, &receiver_));
  EXPECT_FALSE(dual.DualCaughtUp(second, &receiver_)) << "the primary's next frame is 9000";
  EXPECT_EQ(kReceiving, dual.State());
  EXPECT_TRUE(dual.DualCaughtUp(first, &receiver_));
  EXPECT_EQ(kWaitForPrimaryDecode, dual.State());
  dual.ReleaseFrame(first);
  dual.ReleaseFrame(second);
}

TEST_F(ReceiverTest, AStartUpJumpBetweenKeyFramesResetsTheTimingOnce) {
  timing_.SetJitterDelayMs(100);
  ASSERT_EQ(0, InsertKeyFrame(0, 1));
  EXPECT_EQ(100u, timing_.CurrentDelayMs());
  ASSERT_EQ(0, InsertKeyFrame(90000, 2));  // 1 s ahead: the timing starts again
  EXPECT_EQ(0u, timing_.CurrentDelayMs());
  timing_.SetJitterDelayMs(100);
  ASSERT_EQ(0, InsertKeyFrame(180000, 3));
  EXPECT_EQ(100u, timing_.CurrentDelayMs());
}

// A remote sender's time stamps must not hold its live picture back: a key
// frame whose stamp leaps (damaged, or the sender's clock restarted) or a
// stall in arrival used to reach the jitter estimate as a frame delay of
// seconds, and the estimate (up to 10 s) kept every later frame from falling
// due; an estimate run past the 10 s bound now flushes and starts again.
TEST_F(ReceiverTest, TimeStampLeapsAndStallsDoNotHoldLiveFramesBack) {
  struct Case {
    const char* name;
    int at;              // the frame (a large key frame) that leaps or stalls
    int64_t leap_ticks;  // added to its stamp and every later one
    int64_t stall_ms;    // it arrives this much later
    int max_late;        // frames not handed out within 10 ms of arrival
  } cases[] = {
      {"steady", 30, 0, 0, 0},
      {"leap_536_s_live_damaged_time_stamps", 30, 536 * 90000LL, 0, 0},  // the video fuzzer's finding
      {"leap_11_s", 30, 11 * 90000LL, 0, 0},
      {"leap_2_s", 30, 2 * 90000LL, 0, 0},
      {"stall_11_s", 30, 0, 11000, 0},
      // The second frame 4.3 s late runs the young estimate to its cap (the
      // fuzzer's second finding): the buffer is flushed and takes frames
      // again from the next key frame (held up to 10 s before).
      {"stall_4_s_at_the_start", 1, 0, 4340, 14},
  };
  std::vector<uint8_t> small(300, 0x41), large(3000, 0x65);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    receiver_.Reset();
    timing_.Reset();
    uint32_t timestamp = 9000;
    int late = 0;
    for (int i = 0; i < 60; ++i) {
      if (i == c.at) {
        timestamp = static_cast<uint32_t>(timestamp + c.leap_ticks);
        manual_.AdvanceMs(c.stall_ms);
      }
      const bool key = i % 15 == 0 || i == c.at;  // a key frame each 0.5 s
      const TavroRtcRTPHeader rtp = OneFrameHeader(timestamp, static_cast<uint16_t>(i + 1), key);
      const std::vector<uint8_t>& data = key ? large : small;
      // After a flush the buffer may signal a long incomplete span (5).
      ASSERT_LE(0, receiver_.InsertPacket(VCMPacket(data.data(), static_cast<uint32_t>(data.size()), rtp)));
      // Live mode asks at once and again 10 ms later; a frame not out by then
      // is held back.
      int64_t render = 0;
      int16_t wait = 0;
      VCMEncodedFrame* frame = receiver_.NextLiveFrame(0, &render, &wait);
      manual_.AdvanceMs(10);
      if (frame == nullptr) frame = receiver_.NextLiveFrame(0, &render, &wait);
      if (frame == nullptr) {
        ++late;
      } else {
        receiver_.ReleaseFrame(frame);
      }
      manual_.AdvanceMs(23);
      timestamp += 3000;
    }
    EXPECT_LE(late, c.max_late);
    EXPECT_LT(receiver_.jitter_buffer()->JitterDelayMs(), 200u);
  }
}

// One packet on its way: when it arrives and what it carries.
struct Flight {
  int64_t arrival_ms;
  size_t index;  // into the sent packets
};

TEST_F(ReceiverTest, LossyJitteryStreamComesOutWholeAndInOrder) {
  tavro::me_test::StreamOptions options;
  options.frames = 60;
  options.fps = 30;
  options.params = "bframes=0:keyint=60";
  const std::vector<tavro::me_test::CodedFrame> stream = tavro::me_test::EncodeStream(options);
  ASSERT_EQ(60u, stream.size());

  // Every packet of the stream, sequence numbers running across 65535 -> 0.
  std::deque<WirePacket> wires;  // the packets point into these
  std::vector<VCMPacket> packets;
  std::vector<int64_t> send_ms;
  uint16_t seq = 65400;
  for (size_t f = 0; f < stream.size(); ++f) {
    const std::vector<WirePacket> cut = CutFrame(kRtpVideoH264, stream[f].data, 200);
    ASSERT_FALSE(cut.empty());
    for (size_t i = 0; i < cut.size(); ++i) {
      wires.push_back(cut[i]);
      wires.back().header.codecHeader.H26x.frame_number = static_cast<uint32_t>(f);
      VCMPacket packet = MakePacket(wires.back(), seq++, 3000u * static_cast<uint32_t>(f + 1),
                                    stream[f].key);
      packet.fecIndex = static_cast<int32_t>(i);
      packets.push_back(packet);
      send_ms.push_back(static_cast<int64_t>(f * 1000 / 30));
    }
  }
  ASSERT_LT(packets.back().seqNum, packets.front().seqNum);  // runs across 65535 -> 0

  receiver_.SetNackMode(kNackOn, -1, -1);
  receiver_.SetNackSettings(250, 450, 0);
  std::mt19937 rng(11);
  const int64_t t0 = clock_.TimeInMilliseconds();
  std::multimap<int64_t, size_t> schedule;
  std::set<size_t> lost;
  for (size_t i = 0; i < packets.size(); ++i) {
    // The last packet always arrives: no later number could reveal its loss.
    if (i > 0 && i + 1 < packets.size() && rng() % 100 < 5) {
      lost.insert(i);
      continue;
    }
    schedule.emplace(t0 + send_ms[i] + 40 + static_cast<int64_t>(rng() % 81) - 40, i);
  }
  ASSERT_FALSE(lost.empty());

  std::atomic<bool> stop{false};
  std::atomic<int> taken{0};
  std::vector<Bytes> frames;
  std::vector<uint32_t> timestamps;
  std::vector<int64_t> renders;
  bool all_complete = true;
  std::thread decoder([&] {
    while (!stop) {
      int64_t render = 0;
      VCMEncodedFrame* frame = receiver_.NextFrameForDecode(200, &render);
      if (frame == nullptr) continue;
      frames.emplace_back(frame->Buffer(), frame->Buffer() + frame->Length());
      timestamps.push_back(frame->TimeStamp());
      renders.push_back(render);
      all_complete &= frame->Complete() && !frame->MissingFrame();
      receiver_.ReleaseFrame(frame);
      ++taken;
    }
  });

  std::set<size_t> arrived;
  std::set<size_t> resent;
  std::map<uint16_t, size_t> by_seq;
  for (size_t i = 0; i < packets.size(); ++i) by_seq[packets[i].seqNum] = i;
  bool nack_exact = true;
  ASSERT_TRUE(manual_.WaitForSleepers(1));
  for (int step = 0; step < 4000 && taken < 60; ++step) {
    const int64_t now = clock_.TimeInMilliseconds();
    while (!schedule.empty() && schedule.begin()->first <= now) {
      const size_t i = schedule.begin()->second;
      schedule.erase(schedule.begin());
      arrived.insert(i);
      receiver_.InsertPacket(packets[i]);
    }
    uint16_t list[300];
    uint16_t length = 0;
    EXPECT_EQ(0, receiver_.BuildNackList(list, 300, &length));
    for (uint16_t k = 0; k < length; ++k) {
      const size_t i = by_seq.at(list[k]);
      // Only packets that have not arrived are ever asked for.
      nack_exact &= arrived.count(i) == 0;
      if (lost.count(i) && !resent.count(i)) {
        resent.insert(i);
        schedule.emplace(now + 50, i);
      }
    }
    manual_.AdvanceMs(1);
    if (taken < 60) manual_.WaitForSleepers(1, 2000);
  }
  stop = true;
  receiver_.jitter_buffer()->Stop();
  decoder.join();

  EXPECT_TRUE(nack_exact);
  EXPECT_EQ(lost, resent);  // every lost packet was listed
  ASSERT_EQ(60u, frames.size());
  EXPECT_TRUE(all_complete);
  for (size_t i = 0; i < frames.size(); ++i) {
    EXPECT_EQ(3000u * (i + 1), timestamps[i]);
    if (i > 0) {
      // The extrapolator's line moves with ±40 ms arrivals: render times never fall.
      EXPECT_GE(renders[i], renders[i - 1]) << i;
    }
    EXPECT_EQ(AnnexB4(stream[i].data), frames[i]) << i;
  }
  std::vector<tavro::me_test::CodedFrame> coded;
  for (size_t i = 0; i < frames.size(); ++i) {
    tavro::me_test::CodedFrame c;
    c.data = frames[i];
    c.pts = static_cast<int64_t>(i);
    coded.push_back(c);
  }
  bool ok = false;
  const auto pictures = tavro::me_test::DecodeStream(tavro::me_test::StreamCodec::kH264, coded, &ok);
  EXPECT_TRUE(ok);
  ASSERT_EQ(60u, pictures.size());
  for (size_t i = 0; i < pictures.size(); ++i) EXPECT_EQ(static_cast<int>(i), pictures[i].frame_number);
}

}  // namespace
}  // namespace test
}  // namespace TavroRTC
