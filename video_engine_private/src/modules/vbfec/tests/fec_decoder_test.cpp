#include "modules/vbfec/fec_decoder.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <random>
#include <vector>

#include "media_engine/fake_back_channel.h"
#include "media_engine/recording_trace_sink.h"
#include "modules/vbfec/bc_manager.h"
#include "modules/vbfec/fec_encoder.h"
#include "modules/rtp_rtcp/interface/rtp_header.h"
#include "modules/vbfec/fec_rtp.h"
#include "system_wrappers/interface/clock.h"
#include "system_wrappers/interface/event_wrapper.h"

namespace TavroRTC {
namespace {

std::vector<uint8_t> RandomFrame(int length, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> f(static_cast<size_t>(length));
  for (auto& b : f) b = static_cast<uint8_t>(rng());
  return f;
}

// A packet with the given header values and a payload of `payload` bytes.
std::vector<uint8_t> Packet(uint32_t frame_number, int k, int m, int index, int payload,
                            uint16_t sequence = 1, uint8_t payload_type = 36,
                            uint32_t timestamp = 0) {
  std::vector<uint8_t> p(static_cast<size_t>(kFecHeaderLength + payload), 0x5A);
  p[0] = 0x80;
  p[1] = payload_type;
  p[2] = static_cast<uint8_t>(sequence >> 8);
  p[3] = static_cast<uint8_t>(sequence);
  for (int i = 0; i < 4; ++i) p[4 + i] = static_cast<uint8_t>(timestamp >> (24 - 8 * i));
  for (int i = 8; i < 12; ++i) p[i] = 0;
  for (int i = 0; i < 4; ++i) p[12 + i] = static_cast<uint8_t>(frame_number >> (24 - 8 * i));
  p[16] = static_cast<uint8_t>(k);
  p[17] = static_cast<uint8_t>(m);
  p[18] = static_cast<uint8_t>(index);
  p[19] = 0;
  return p;
}

FecPacketRecord Record(const std::vector<uint8_t>& p, int frame_type = 1) {
  FecPacketRecord r;
  r.data = p.data();
  r.length = static_cast<int>(p.size());
  r.frame_type = frame_type;
  return r;
}

struct Encoded {
  std::vector<std::vector<uint8_t>> packets;
  int k = 0;
};

Encoded Encode(const std::vector<uint8_t>& frame, uint32_t frame_number, int level) {
  FecEncoder enc(nullptr);
  Encoded e;
  const int total = enc.EncodeFrame(frame.data(), static_cast<int>(frame.size()), 220, 90000,
                                    &e.k, frame_number, level);
  for (int i = 0; i < total; ++i) {
    std::vector<uint8_t> p(static_cast<size_t>(enc.packet_length()));
    EXPECT_EQ(enc.packet_length(), enc.GetPacket(p.data(), i));
    e.packets.push_back(p);
  }
  return e;
}

TEST(FecDecoderTest, HeadersAndLengthsOutsideTheFormatAreRefused) {
  struct Case {
    const char* name;
    int k, m, index, payload;
    int expected;
  };
  const Case cases[] = {
      {"k = m = 3", 3, 3, 0, 100, 0},
      {"k < m", 2, 3, 0, 100, -1},
      {"k + m = 256", 200, 56, 0, 100, -1},
      {"k + m = 255", 200, 55, 0, 100, 0},
      {"index past k + m", 3, 1, 4, 100, -1},
      {"last parity index", 3, 1, 3, 100, 0},
      {"1500 bytes", 3, 1, 0, 1480, 0},
      {"1501 bytes", 3, 1, 0, 1481, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tavro::me_test::ScopedTraceCapture capture;
    FecDecoder decoder(1, 0);
    EXPECT_EQ(c.expected, decoder.IncomingPacket(Record(Packet(5, c.k, c.m, c.index, c.payload))));
    capture.Flush();
    EXPECT_EQ(c.expected < 0 ? 1u : 0u,
              capture.sink().Matching("GetPacketInfo: invalid evp packet").size());
  }
  FecDecoder decoder(1, 0);
  const std::vector<uint8_t> header_only = Packet(5, 1, 0, 0, 0);
  FecPacketRecord short_record = Record(header_only);
  short_record.length = kFecHeaderLength - 1;
  EXPECT_EQ(-1, decoder.IncomingPacket(short_record));
}

// Seeded frames at FEC levels 1-4: any m lost packets are rebuilt
// byte-exact; m + 1 lost leave the frame undelivered.
TEST(FecDecoderTest, AnyMLostPacketsAreRestoredByteExact) {
  SimulatedClock clock(1000000);
  for (int level = 1; level <= 4; ++level) {
    SCOPED_TRACE(level);
    const std::vector<uint8_t> frame = RandomFrame(3000 + 17 * level, 40u + level);
    const Encoded e = Encode(frame, 0, level);
    const int k = e.k;
    const int m = static_cast<int>(e.packets.size()) - k;
    ASSERT_GE(m, 1);
    // Lost: the first m, the last m, every other from the start.
    std::vector<std::vector<int>> patterns(3);
    for (int i = 0; i < m; ++i) {
      patterns[0].push_back(i);
      patterns[1].push_back(k + m - 1 - i);
      patterns[2].push_back((2 * i) % (k + m));
    }
    for (const std::vector<int>& lost : patterns) {
      FecDecoder decoder(1, 0, &clock);
      int ready = 0;
      for (int i = 0; i < k + m; ++i) {
        if (std::find(lost.begin(), lost.end(), i) != lost.end()) continue;
        if (decoder.IncomingPacket(Record(e.packets[i])) == 1) ++ready;
      }
      EXPECT_EQ(1, ready);
      std::vector<uint8_t> out;
      uint32_t number = 99;
      ASSERT_EQ(k * (static_cast<int>(e.packets[0].size()) - kFecHeaderLength),
                decoder.RestoreReadyFrame(&out, &number, nullptr));
      EXPECT_EQ(0u, number);
      EXPECT_TRUE(std::equal(frame.begin(), frame.end(), out.begin()));
      EXPECT_TRUE(std::all_of(out.begin() + frame.size(), out.end(), [](uint8_t b) { return b == 0; }));
    }
    // One more lost than parity: never complete.
    FecDecoder decoder(1, 0, &clock);
    for (int i = m + 1; i < k + m; ++i) EXPECT_EQ(0, decoder.IncomingPacket(Record(e.packets[i])));
    EXPECT_EQ(0u, decoder.ready_frames());
  }
}

TEST(FecDecoderTest, AFrameBehindAGapWaitsThirtyMilliseconds) {
  SimulatedClock clock(1000000);
  const Encoded e0 = Encode(RandomFrame(400, 0), 0, 1), e1 = Encode(RandomFrame(400, 1), 1, 1),
                e2 = Encode(RandomFrame(400, 2), 2, 1);

  // 1 incomplete, 2 complete: 2 goes out only after more than 30 ms.
  {
    FecDecoder decoder(1, 0, &clock);
    for (const auto& p : e0.packets) decoder.IncomingPacket(Record(p));
    ASSERT_EQ(0, decoder.last_output_frame());
    decoder.IncomingPacket(Record(e1.packets[0]));
    for (const auto& p : e2.packets) EXPECT_EQ(0, decoder.IncomingPacket(Record(p)));
    clock.AdvanceMs(30);
    EXPECT_EQ(0, decoder.TakeNextFrame());
    clock.AdvanceMs(1);
    EXPECT_EQ(1, decoder.TakeNextFrame());
    EXPECT_EQ(2, decoder.last_output_frame());
    // A late packet of 1 is dropped.
    EXPECT_EQ(0, decoder.IncomingPacket(Record(e1.packets[1])));
  }
  // 1 completes within the wait: 1, then 2, in order.
  {
    FecDecoder decoder(1, 0, &clock);
    for (const auto& p : e0.packets) decoder.IncomingPacket(Record(p));
    for (const auto& p : e2.packets) decoder.IncomingPacket(Record(p));
    clock.AdvanceMs(10);
    int ready = 0;
    for (const auto& p : e1.packets) ready += decoder.IncomingPacket(Record(p));
    EXPECT_EQ(1, ready);
    EXPECT_EQ(1, decoder.TakeNextFrame());
    std::vector<uint8_t> out;
    uint32_t number = 9;
    for (uint32_t n = 0; n < 3; ++n) {
      ASSERT_GT(decoder.RestoreReadyFrame(&out, &number, nullptr), 0);
      EXPECT_EQ(n, number);
    }
    EXPECT_EQ(0, decoder.RestoreReadyFrame(&out, &number, nullptr));
  }
  // A first frame other than 0 also waits for the frames before it.
  FecDecoder decoder(1, 0, &clock);
  for (const auto& p : e2.packets) EXPECT_EQ(0, decoder.IncomingPacket(Record(p)));
  clock.AdvanceMs(31);
  EXPECT_EQ(1, decoder.TakeNextFrame());
}

TEST(FecDecoderTest, SenderRestartResetsAndDuplicatesAreDropped) {
  SimulatedClock clock(1000000);
  FecDecoder decoder(1, 0, &clock);
  // Frame 500 out (after the first frame's gap wait).
  const Encoded e500 = Encode(RandomFrame(300, 500), 500, 1);
  for (const auto& p : e500.packets) decoder.IncomingPacket(Record(p));
  clock.AdvanceMs(31);
  ASSERT_EQ(1, decoder.TakeNextFrame());
  ASSERT_EQ(500, decoder.last_output_frame());
  // An old frame within 60 is only dropped.
  EXPECT_EQ(0, decoder.IncomingPacket(Record(Packet(450, 1, 0, 0, 100))));
  tavro::me_test::ScopedTraceCapture capture;
  EXPECT_EQ(-4, decoder.IncomingPacket(Record(Packet(3, 1, 0, 0, 100))));
  capture.Flush();
  EXPECT_EQ(1u, capture.sink().Matching("Fec decoder reset, last output frn 500 curr 3").size());
  EXPECT_EQ(-1, decoder.last_output_frame());
  EXPECT_EQ(0u, decoder.ready_frames());
  // The next frame 0 starts the new numbering; its duplicate is dropped.
  const std::vector<uint8_t> p0 = Packet(0, 2, 0, 0, 100);
  EXPECT_EQ(0, decoder.IncomingPacket(Record(p0)));
  EXPECT_EQ(0, decoder.IncomingPacket(Record(p0)));
  EXPECT_EQ(1, decoder.IncomingPacket(Record(Packet(0, 2, 0, 1, 100))));
}

TEST(FecDecoderTest, PayloadKindFollowsThePayloadTypeBits) {
  const struct {
    uint8_t payload_type;
    uint8_t kind;
  } cases[] = {{0x28, 107}, {0x2B, 107}, {0x24, 100}, {0x26, 100}, {36 + 64, 100}, {0x11, 0x11}};
  for (const auto& c : cases) {
    FecDecoder decoder(1, 0);
    decoder.IncomingPacket(Record(Packet(1, 1, 0, 0, 10, 1, c.payload_type)));
    EXPECT_EQ(c.kind, decoder.payload_kind()) << static_cast<int>(c.payload_type);
  }
}

// Records delivered frames and the thread that delivered them.
class RecordingSink : public FecFrameSink {
 public:
  void HandleFecFrame(uint32_t uid, const uint8_t* frame, int length,
                      const TavroRtcRTPHeader& header, int) override {
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    std::lock_guard<std::mutex> lock(mutex_);
    uids_ok_ = uids_ok_ && uid == 7;
    threads_.push_back(name);
    numbers_.push_back(header.frameNumber);
    frames_.emplace_back(frame, frame + length);
    marker_ok_ = marker_ok_ && header.header.markerBit;
    changed_.notify_all();
  }
  // Waits (real time, bounded) until n frames arrived.
  bool WaitFor(size_t n, int timeout_ms = 2000) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                             [&] { return numbers_.size() >= n; });
  }
  size_t count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return numbers_.size();
  }
  std::vector<uint32_t> numbers() {
    std::lock_guard<std::mutex> lock(mutex_);
    return numbers_;
  }
  std::vector<std::vector<uint8_t>> frames() {
    std::lock_guard<std::mutex> lock(mutex_);
    return frames_;
  }
  std::vector<std::string> threads() {
    std::lock_guard<std::mutex> lock(mutex_);
    return threads_;
  }
  bool uids_ok() const { return uids_ok_; }
  bool marker_ok() const { return marker_ok_; }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<uint32_t> numbers_;
  std::vector<std::vector<uint8_t>> frames_;
  std::vector<std::string> threads_;
  bool uids_ok_ = true;
  bool marker_ok_ = true;
};

// Gives the decode thread time for the passes that are due.
void LetThreadRun() { std::this_thread::sleep_for(std::chrono::milliseconds(60)); }

TEST(FecDecoderTest, FramesReachTheSinkInOrderOnTheDecodeThread) {
  SimulatedClock clock(1000000);
  FecDecoder decoder(7, 0, &clock);
  ASSERT_TRUE(decoder.has_thread());
  RecordingSink sink;
  decoder.SetUnpacker(&sink);
  std::vector<std::vector<uint8_t>> sent;
  for (uint32_t n = 0; n < 5; ++n) {
    sent.push_back(RandomFrame(900, 70 + n));
    const Encoded e = Encode(sent.back(), n, 2);
    // One source packet lost each.
    for (size_t i = 1; i < e.packets.size(); ++i) decoder.IncomingPacket(Record(e.packets[i]));
  }
  ASSERT_TRUE(sink.WaitFor(5));
  EXPECT_EQ(std::vector<uint32_t>({0, 1, 2, 3, 4}), sink.numbers());
  const auto frames = sink.frames();
  for (size_t n = 0; n < frames.size(); ++n) {
    EXPECT_TRUE(std::equal(sent[n].begin(), sent[n].end(), frames[n].begin())) << n;
  }
  for (const std::string& name : sink.threads()) EXPECT_EQ("videoDecodeThre", name);
  EXPECT_DOUBLE_EQ(1.0, decoder.FecRatio()) << "every frame needed restoration";
  EXPECT_TRUE(sink.uids_ok());
  EXPECT_TRUE(sink.marker_ok());
  EXPECT_EQ(1, decoder.StopDecodeThread());
  EXPECT_FALSE(decoder.has_thread());
}

TEST(FecDecoderTest, EngineModeOneStartsNoThread) {
  FecDecoder decoder(7, 1);
  EXPECT_FALSE(decoder.has_thread());
  EXPECT_EQ(1, decoder.StopDecodeThread());
}

// Frames 33 ms (2970 ticks) apart under a 200 ms minimum delay: the oldest
// ready frame waits until the newest is 200 ms later, or 150 ms of holding,
// or more than 180 ready frames.
TEST(FecDecoderTest, MinimumDelayHoldsFramesBack) {
  EXPECT_EQ(-1, FecDecoder(7, 1).SetMinimumDelayMs(-1));
  SimulatedClock clock(1000000);
  constexpr uint32_t kBase = 90000;
  {
    FecDecoder decoder(7, 0, &clock);
    EXPECT_EQ(0, decoder.SetMinimumDelayMs(200));
    EXPECT_EQ(-1, decoder.SetMinimumDelayMs(-5));
    EXPECT_EQ(200, decoder.MinimumDelayMs());
    RecordingSink sink;
    decoder.SetUnpacker(&sink);
    auto send = [&](uint32_t n, uint32_t timestamp) {
      decoder.IncomingPacket(
          Record(Packet(n, 1, 0, 0, 50, static_cast<uint16_t>(n), 36, kBase + timestamp)));
    };
    send(0, 0);
    ASSERT_TRUE(sink.WaitFor(1));  // far past the start value 0
    for (uint32_t n = 1; n <= 6; ++n) send(n, n * 2970);
    LetThreadRun();
    EXPECT_EQ(1u, sink.count()) << "17820 ticks ahead: held";
    send(7, 7 * 2970);  // 20790 ticks past frame 0
    ASSERT_TRUE(sink.WaitFor(2));
    LetThreadRun();
    EXPECT_EQ(2u, sink.count()) << "frame 7 is only 17820 past frame 1";
    clock.AdvanceMs(150);
    LetThreadRun();
    EXPECT_EQ(2u, sink.count());
    clock.AdvanceMs(1);
    ASSERT_TRUE(sink.WaitFor(3));
    EXPECT_EQ(std::vector<uint32_t>({0, 1, 2}), sink.numbers());
  }
  {
    FecDecoder decoder(7, 0, &clock);
    decoder.SetMinimumDelayMs(200);
    RecordingSink sink;
    decoder.SetUnpacker(&sink);
    decoder.IncomingPacket(Record(Packet(0, 1, 0, 0, 50, 0, 36, kBase)));
    ASSERT_TRUE(sink.WaitFor(1));
    for (uint32_t n = 1; n <= 180; ++n) {
      decoder.IncomingPacket(
          Record(Packet(n, 1, 0, 0, 50, static_cast<uint16_t>(n), 36, kBase + 1)));
    }
    LetThreadRun();
    EXPECT_EQ(1u, sink.count()) << "180 ready frames are held";
    decoder.IncomingPacket(Record(Packet(181, 1, 0, 0, 50, 181, 36, kBase + 1)));
    ASSERT_TRUE(sink.WaitFor(2));
    LetThreadRun();
    EXPECT_EQ(2u, sink.count());
  }
}


// The decode thread sleeps until a frame is due: without packets it makes
// no pass; behind a gap it wakes when the gap wait ends, under the minimum
// delay when the hold ends.
TEST(FecDecoderTest, TheDecodeThreadSleepsUntilAFrameIsDue) {
  SimulatedClock clock(1000000);
  {
    FecDecoder decoder(7, 0, &clock);
    RecordingSink sink;
    decoder.SetUnpacker(&sink);
    LetThreadRun();
    const int64_t idle = decoder.passes();
    EXPECT_EQ(kEventInfinite, decoder.NextWaitMs());
    LetThreadRun();
    LetThreadRun();
    EXPECT_EQ(idle, decoder.passes()) << "no packets, no passes";

    for (const auto& p : Encode(RandomFrame(400, 0), 0, 1).packets) decoder.IncomingPacket(Record(p));
    ASSERT_TRUE(sink.WaitFor(1));
    LetThreadRun();
    EXPECT_EQ(kEventInfinite, decoder.NextWaitMs());
    const int64_t after_frame = decoder.passes();
    EXPECT_GT(after_frame, idle);
    // Frame 1 is missing: frame 2 waits out the gap.
    for (const auto& p : Encode(RandomFrame(400, 2), 2, 1).packets) decoder.IncomingPacket(Record(p));
    EXPECT_EQ(static_cast<unsigned long>(FecDecoder::kGapWaitMs + 1), decoder.NextWaitMs());
    clock.AdvanceMs(20);
    EXPECT_EQ(static_cast<unsigned long>(FecDecoder::kGapWaitMs + 1 - 20), decoder.NextWaitMs());
    clock.AdvanceMs(11);
    // Due now; the thread's own timed wake may have taken it already (a
    // frame still pending never reads as an endless wait).
    const unsigned long due = decoder.NextWaitMs();
    EXPECT_TRUE(due == 0u || due == kEventInfinite) << due;
    ASSERT_TRUE(sink.WaitFor(2));
    EXPECT_EQ(std::vector<uint32_t>({0, 2}), sink.numbers());
    LetThreadRun();
    EXPECT_EQ(kEventInfinite, decoder.NextWaitMs());
  }
  FecDecoder decoder(7, 0, &clock);
  decoder.SetMinimumDelayMs(200);
  RecordingSink sink;
  decoder.SetUnpacker(&sink);
  decoder.IncomingPacket(Record(Packet(0, 1, 0, 0, 50, 0, 36, 90000)));
  ASSERT_TRUE(sink.WaitFor(1));
  decoder.IncomingPacket(Record(Packet(1, 1, 0, 0, 50, 1, 36, 90000 + 2970)));
  LetThreadRun();
  EXPECT_EQ(1u, sink.count()) << "held";
  EXPECT_EQ(static_cast<unsigned long>(FecDecoder::kMaxHoldMs + 1), decoder.NextWaitMs());
  const int64_t held = decoder.passes();
  LetThreadRun();
  // One timed wake may fall in the window on a busy machine; a spin makes many.
  EXPECT_LE(decoder.passes() - held, 1) << "a held frame does not make the thread spin";
  clock.AdvanceMs(100);
  EXPECT_EQ(static_cast<unsigned long>(FecDecoder::kMaxHoldMs + 1 - 100), decoder.NextWaitMs());
}

using tavro::me_test::FakeBcEngineConfig;
using tavro::me_test::RecordingBcMessageSender;

std::vector<uint8_t> Body(const RecordingBcMessageSender::Sent& sent) {
  return std::vector<uint8_t>(sent.bytes.begin() + 5, sent.bytes.end());
}

// A decoder whose messages leave through a manager into a recording sender.
struct FeedbackRig {
  explicit FeedbackRig(int engine_mode = 0)
      : clock(1000000), config(engine_mode), manager(&config, &clock),
        decoder(7, engine_mode, &clock) {
    manager.SetMessageSender(&sender);
    decoder.SetBcManager(&manager);
  }
  // The sent messages parsed at another manager, as from user 7.
  BcManager::BackChannel ParsedElsewhere(const std::vector<RecordingBcMessageSender::Sent>& sent) {
    FakeBcEngineConfig other_config(0);
    BcManager other(&other_config, &clock);
    for (const auto& m : sent) {
      EXPECT_EQ(1, other.ProcessIncomingMessage(7, m.bytes.data(), static_cast<int>(m.bytes.size()),
                                                false, 0));
    }
    BcManager::BackChannel bc;
    EXPECT_TRUE(other.GetBackChannel(7, &bc));
    return bc;
  }
  SimulatedClock clock;
  FakeBcEngineConfig config;
  BcManager manager;
  RecordingBcMessageSender sender;
  FecDecoder decoder;
};

// Frames of 4 + 2 packets: frame 1 loses one packet (restored), frame 2
// loses three (never complete).
TEST(FecDecoderFeedbackTest, LossStatisticsReachTheSenderAsSent) {
  FeedbackRig rig;
  rig.config.bools["che.video.recording"] = true;
  const std::vector<std::vector<int>> received = {
      {0, 1, 2, 3, 4, 5}, {0, 2, 3, 4, 5}, {0, 1, 2}, {0, 1, 2, 3, 4, 5}};
  for (uint32_t n = 0; n < received.size(); ++n) {
    for (int index : received[n]) {
      rig.decoder.IncomingPacket(Record(Packet(
          n, 4, 2, index, 100, static_cast<uint16_t>(1000 + 6 * n + index), 36, n * 3000)));
    }
  }
  rig.clock.AdvanceMs(31);
  ASSERT_EQ(1, rig.decoder.TakeNextFrame());
  EXPECT_EQ(3, rig.decoder.last_output_frame());
  // The range ends with frame 3 once the highest sequence is past it.
  ASSERT_EQ(0, rig.decoder.ReportLossStatistics(500, 3, -7, 1024));
  const FecDecoder::LossStatistics loss = rig.decoder.last_loss_statistics();
  EXPECT_EQ(4, loss.lost);
  EXPECT_EQ(3, loss.unrecovered);
  EXPECT_EQ(20, loss.received);
  EXPECT_EQ(3, loss.largest_burst);
  EXPECT_EQ(3, loss.frequent_burst) << "a tie goes to the longer burst";
  EXPECT_EQ(1, loss.frequent_burst_count);
  EXPECT_DOUBLE_EQ(3.0 * 0.125 / 8, rig.decoder.SmoothedResidualLoss());

  const auto feedback = rig.sender.OfType(4);
  ASSERT_EQ(1u, feedback.size());
  EXPECT_EQ(0x84, feedback[0].bytes[2]);
  const BcManager::BackChannel bc = rig.ParsedElsewhere(feedback);
  EXPECT_EQ(500, bc.receive_rate_kbps);
  EXPECT_NEAR(4.0 / 24, bc.raw_loss, 1.0 / 32768);
  EXPECT_DOUBLE_EQ(0.125, bc.residual_loss);
  EXPECT_EQ(3, bc.largest_burst);
  EXPECT_EQ(3, bc.frequent_burst);
  EXPECT_EQ(1, bc.frequent_burst_count);
  EXPECT_EQ(3, bc.delay_trend);
  EXPECT_EQ(7, bc.delay);
  EXPECT_EQ(2, bc.role) << "a recording client";
}

TEST(FecDecoderFeedbackTest, FirstAndKeyFramesAreReportedThriceAndFarFramesRestartTheWindow) {
  FeedbackRig rig;
  ASSERT_EQ(1, rig.decoder.IncomingPacket(Record(Packet(0, 1, 0, 0, 50, 1))));
  ASSERT_EQ(1, rig.decoder.IncomingPacket(Record(Packet(1, 1, 0, 0, 50, 2), /*frame_type=*/0)));
  auto reports = rig.sender.OfType(8);
  ASSERT_EQ(6u, reports.size());
  EXPECT_EQ((std::vector<uint8_t>{1, 0, 0, 0, 0, 0x80}), Body(reports[0]));
  // Frame 1 good, then the history: frame 0 good.
  EXPECT_EQ((std::vector<uint8_t>{1, 0, 0, 0, 1, 0xC0}), Body(reports[3]));
  for (int i : {1, 2}) EXPECT_EQ(reports[0].bytes, reports[i].bytes);

  rig.sender.Clear();
  EXPECT_EQ(-1, rig.decoder.IncomingPacket(Record(Packet(2001, 1, 0, 0, 50, 3))));
  reports = rig.sender.OfType(8);
  ASSERT_EQ(1u, reports.size());
  EXPECT_EQ((std::vector<uint8_t>{1, 0, 0, 0x07, 0xD1, 0x00}), Body(reports[0]));
}

TEST(FecDecoderFeedbackTest, DecodingResultsComeBackAsGoodBadReports) {
  FeedbackRig rig;
  rig.manager.RegisterFecDecoder(7, &rig.decoder);
  RecordingSink sink;
  rig.decoder.SetUnpacker(&sink);
  rig.decoder.IncomingPacket(Record(Packet(0, 1, 0, 0, 50, 1)));
  ASSERT_TRUE(sink.WaitFor(1));
  rig.sender.Clear();
  rig.manager.OnDecodingResult(7, false, -1, 0);
  rig.decoder.IncomingPacket(Record(Packet(1, 1, 0, 0, 50, 2)));
  ASSERT_TRUE(sink.WaitFor(2));
  rig.manager.OnDecodingResult(7, false, 0, 1);
  const auto reports = rig.sender.OfType(8);
  ASSERT_EQ(2u, reports.size());
  EXPECT_EQ((std::vector<uint8_t>{1, 0, 0, 0, 0, 0x00}), Body(reports[0]));
  EXPECT_EQ((std::vector<uint8_t>{1, 0, 0, 0, 1, 0x80}), Body(reports[1]));
  const BcManager::BackChannel bc = rig.ParsedElsewhere(reports);
  EXPECT_EQ(0u, bc.window_start);
  EXPECT_EQ(2, bc.window_count);
  EXPECT_EQ(0, bc.results[0]);
  EXPECT_EQ(1, bc.results[1]);
  EXPECT_EQ(1, rig.decoder.StopDecodeThread());
}

TEST(FecDecoderFeedbackTest, SmallStreamOfTheOwnCodecSendsOnlyIntraRequests) {
  FeedbackRig rig;
  rig.decoder.SetStreamMode(5);
  // Payload type 40: the own codec (kind 107).
  ASSERT_EQ(1, rig.decoder.IncomingPacket(Record(Packet(0, 1, 0, 0, 50, 1, 40))));
  EXPECT_EQ(107, rig.decoder.payload_kind());
  EXPECT_TRUE(rig.sender.sent().empty());
  rig.decoder.RequestRemoteKeyFrame();
  ASSERT_EQ(1u, rig.sender.sent().size());
  EXPECT_EQ((std::vector<uint8_t>{0xAA, 0xAA, 3, 0, 0}), rig.sender.sent()[0].bytes);
  EXPECT_EQ(7u, rig.sender.sent()[0].uid);
}

TEST(FecDecoderFeedbackTest, EngineModeOneKeepsOnlyTheFrameOrder) {
  FeedbackRig rig(1);
  ASSERT_FALSE(rig.decoder.has_thread());
  auto packet = [&](uint32_t frame, uint16_t sequence) {
    std::vector<uint8_t> p = Packet(frame, 1, 0, 0, 50, sequence);
    FecPacketRecord r = Record(p);
    r.frame_number = frame;
    r.packet_count = 1;
    return rig.decoder.IncomingPacket(r);
  };
  EXPECT_EQ(1, packet(10, 100));
  EXPECT_EQ(0, packet(10, 101));
  EXPECT_EQ(0, packet(11, 90)) << "ten behind the newest: skipped";
  EXPECT_EQ(1, packet(11, 98)) << "three behind, within 10 ms";
  rig.clock.AdvanceMs(11);
  EXPECT_EQ(0, packet(12, 99)) << "behind and late: skipped";
  EXPECT_EQ(1, packet(200, 102));
  EXPECT_EQ(-1, packet(3, 103)) << "the sender restarted its numbers";
  EXPECT_EQ(1, packet(4, 104));
  rig.clock.AdvanceMs(5001);
  EXPECT_EQ(0, packet(4, 105));
  EXPECT_EQ(-1, rig.decoder.last_output_frame()) << "5000 ms without a new frame";
  EXPECT_TRUE(rig.sender.sent().empty());
}

}  // namespace
}  // namespace TavroRTC
