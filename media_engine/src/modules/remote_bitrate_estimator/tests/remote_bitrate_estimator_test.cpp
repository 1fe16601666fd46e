#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <memory>
#include <vector>

#include "media_engine/recording_trace_sink.h"
#include "modules/remote_bitrate_estimator/include/remote_bitrate_estimator.h"
#include "modules/remote_bitrate_estimator/include/rtp_to_ntp.h"
#include "modules/remote_bitrate_estimator/overuse_detector.h"
#include "modules/remote_bitrate_estimator/remote_rate_control.h"
#include "system_wrappers/interface/clock.h"

namespace TavroRTC {
namespace {

class RecordingObserver : public RemoteBitrateObserver {
 public:
  struct Estimate {
    int64_t time_ms;
    std::vector<unsigned int> ssrcs;
    unsigned int bitrate;
  };
  explicit RecordingObserver(Clock* clock) : clock_(clock) {}
  void OnRemoteEstimate(const std::vector<unsigned int>& ssrcs, unsigned int bitrate) override {
    estimates.push_back({clock_->TimeInMilliseconds(), ssrcs, bitrate});
  }
  std::vector<Estimate> estimates;

 private:
  Clock* clock_;
};

// A sender of 30 fps into a FIFO link served at a settable capacity; a
// packet arrives when the link has sent its last bit.
class FifoLink {
 public:
  FifoLink(SimulatedClock* clock, RemoteBitrateEstimator* estimator, OveruseDetector* detector)
      : clock_(clock), estimator_(estimator), detector_(detector) {}

  // Runs `ms` of sending at `send_bps` over `link_bps`, driving Process.
  void Run(int64_t ms, int send_bps, int link_bps) {
    const int64_t end = clock_->TimeInMilliseconds() + ms;
    while (clock_->TimeInMilliseconds() < end) {
      const int64_t now = clock_->TimeInMilliseconds();
      if (now >= next_frame_ms_) {
        SendFrame(send_bps / 30 / 8);
        next_frame_ms_ += 1000.0 / 30;
      }
      budget_bits_ += link_bps / 1000;
      while (!queue_.empty() && budget_bits_ >= int64_t{queue_.front().size} * 8) {
        const Packet& p = queue_.front();
        budget_bits_ -= int64_t{p.size} * 8;
        estimator_->IncomingPacket(now, p.size, p.header);
        detector_->Update(static_cast<uint16_t>(p.size), -1, p.header.timestamp, now);
        if (detector_->State() == kBwOverUsing) over_use_seen = true;
        queue_.pop_front();
      }
      if (queue_.empty()) budget_bits_ = 0;
      if (estimator_->TimeUntilNextProcess() <= 0) estimator_->Process();
      clock_->AdvanceMs(1);
    }
  }
  bool over_use_seen = false;

 private:
  struct Packet {
    uint32_t size;
    RTPHeader header;
  };
  void SendFrame(int bytes) {
    timestamp_ += 3000;
    for (int left = bytes; left > 0; left -= 1200) {
      Packet p{static_cast<uint32_t>(std::min(left, 1200)), RTPHeader()};
      p.header.ssrc = 0x1234;
      p.header.timestamp = timestamp_;
      p.header.sequenceNumber = sequence_++;
      queue_.push_back(p);
    }
  }

  SimulatedClock* clock_;
  RemoteBitrateEstimator* estimator_;
  OveruseDetector* detector_;
  std::deque<Packet> queue_;
  double next_frame_ms_ = 0;
  int64_t budget_bits_ = 0;
  uint32_t timestamp_ = 0;
  uint16_t sequence_ = 0;
};

TEST(RemoteBitrateEstimatorTest, FindsOverUseOfAFifoAndFollowsItsCapacity) {
  SimulatedClock clock(0);
  RecordingObserver observer(&clock);
  std::unique_ptr<RemoteBitrateEstimator> estimator(
      RemoteBitrateEstimatorFactory().Create(&observer, &clock));
  OveruseDetector detector{OveruseDetectorOptions()};
  FifoLink link(&clock, estimator.get(), &detector);

  std::vector<unsigned int> ssrcs;
  unsigned int bitrate = 0;
  link.Run(500, 1500000, 1000000);
  EXPECT_FALSE(estimator->LatestEstimate(&ssrcs, &bitrate)) << "not valid within 500 ms";
  EXPECT_TRUE(observer.estimates.empty());

  link.Run(3500, 1500000, 1000000);
  EXPECT_TRUE(link.over_use_seen);
  ASSERT_TRUE(estimator->LatestEstimate(&ssrcs, &bitrate));
  EXPECT_EQ(std::vector<unsigned int>{0x1234}, ssrcs);
  EXPECT_LE(bitrate, 1100000u);
  ASSERT_FALSE(observer.estimates.empty());
  EXPECT_GT(observer.estimates.front().time_ms, 500);
  const unsigned int at_one_mbit = bitrate;

  // The queue drains first (about 4 s), then the estimate rises.
  link.Run(12000, 1500000, 2000000);
  ASSERT_TRUE(estimator->LatestEstimate(&ssrcs, &bitrate));
  EXPECT_GT(bitrate, at_one_mbit);
  EXPECT_GT(bitrate, 1400000u) << "near what is sent once the link carries it";
}

TEST(RemoteBitrateEstimatorTest, SilentStreamsAreDroppedAndTheEstimateGoesInvalid) {
  SimulatedClock clock(1000000);
  RecordingObserver observer(&clock);
  std::unique_ptr<RemoteBitrateEstimator> estimator(
      AbsoluteSendTimeEstimatorFactory().Create(&observer, &clock));
  RTPHeader a;
  a.ssrc = 7;
  RTPHeader b;
  b.ssrc = 3;
  for (int i = 0; i < 60; ++i) {
    a.timestamp = b.timestamp = static_cast<uint32_t>(i * 3000);
    estimator->IncomingPacket(clock.TimeInMilliseconds(), 1000, a);
    if (i < 30) estimator->IncomingPacket(clock.TimeInMilliseconds(), 1000, b);
    clock.AdvanceMs(33);
    if (estimator->TimeUntilNextProcess() <= 0) estimator->Process();
  }
  std::vector<unsigned int> ssrcs;
  unsigned int bitrate = 0;
  ASSERT_TRUE(estimator->LatestEstimate(&ssrcs, &bitrate));
  EXPECT_EQ((std::vector<unsigned int>{3, 7}), ssrcs) << "ascending SSRC order";
  clock.AdvanceMs(2001 - 30 * 33);
  estimator->Process();
  ASSERT_TRUE(estimator->LatestEstimate(&ssrcs, &bitrate));
  EXPECT_EQ(std::vector<unsigned int>{7}, ssrcs);
  clock.AdvanceMs(2001);
  estimator->Process();
  EXPECT_FALSE(estimator->LatestEstimate(&ssrcs, &bitrate));
  estimator->IncomingPacket(clock.TimeInMilliseconds(), 1000, a);
  estimator->RemoveStream(7);
  EXPECT_FALSE(estimator->LatestEstimate(&ssrcs, &bitrate));
}

TEST(OveruseDetectorTest, OnePacketPerFrameRunsTheFilterOncePerNewTimestamp) {
  OveruseDetector detector{OveruseDetectorOptions()};
  // Three packets of frame 0, then frame 1: no delta before two complete frames.
  for (int i = 0; i < 3; ++i) detector.Update(1000, -1, 0, 10 + i);
  detector.Update(1000, -1, 3000, 45);
  EXPECT_EQ(0, detector.num_of_deltas());
  detector.Update(1000, -1, 6000, 78);
  EXPECT_EQ(1, detector.num_of_deltas());
  // An older timestamp changes nothing but the update time.
  detector.Update(1000, -1, 2000, 90);
  EXPECT_EQ(1, detector.num_of_deltas());
  EXPECT_EQ(90, detector.time_of_last_received_packet());
  EXPECT_EQ(kBwNormal, detector.State());
}

TEST(OveruseDetectorTest, ThresholdFollowsTheRegion) {
  OveruseDetector detector{OveruseDetectorOptions()};
  detector.SetRateControlRegion(kRegionNearMax);
  EXPECT_EQ(12.5, detector.threshold());
  detector.SetRateControlRegion(kRegionAboveMax);
  EXPECT_EQ(12.5, detector.threshold());
  detector.SetRateControlRegion(kRegionMaxUnknown);
  EXPECT_EQ(25, detector.threshold());
}

TEST(OveruseDetectorTest, ABrokenCovarianceIsTracedAndReset) {
  OveruseDetectorOptions options;
  options.initial_e[0][1] = options.initial_e[1][0] = 1e6;  // not positive semi-definite
  OveruseDetector detector(options);
  tavro::me_test::ScopedTraceCapture capture;
  detector.UpdateKalman(40, 33.3, 1200, 1000);
  capture.Flush();
  EXPECT_EQ(1u, capture.sink().Matching("covariance no longer positive semi-definite").size());
  EXPECT_EQ(100, detector.E(0, 0));
  EXPECT_EQ(1e6, detector.E(0, 1)) << "reset to the configured start";
}

TEST(RemoteRateControlTest, DecreaseIsNinetyPercentOfTheIncomingRate) {
  RemoteRateControl control;
  int64_t now = 1000;
  const RateControlInput normal(kBwNormal, 1000000, 1.0);
  control.Update(&normal, now);
  now += 501;
  control.Update(&normal, now);
  ASSERT_TRUE(control.ValidEstimate());
  EXPECT_EQ(1000000u, control.LatestEstimate()) << "starts at the incoming rate";
  control.UpdateBandwidthEstimate(now);
  const RateControlInput over(kBwOverUsing, 1000000, 1.0);
  now += 100;
  control.Update(&over, now);
  EXPECT_EQ(900000u, control.UpdateBandwidthEstimate(now));
  EXPECT_EQ(kRcHold, control.state());
  EXPECT_EQ(kRegionNearMax, control.region());
  // Never above the previous estimate.
  const RateControlInput over_more(kBwOverUsing, 2000000, 1.0);
  now += 100;
  control.Update(&over_more, now);
  EXPECT_LE(control.UpdateBandwidthEstimate(now), 900000u);
}

TEST(RtpToNtpTest, WrapAroundAndMapping) {
  struct Case {
    uint32_t new_ts, old_ts;
    bool ok;
    int64_t compensated;
  } cases[] = {
      {0x00000010, 0xFFFFFFF0, true, 0x100000010LL},
      {0xFFFFFFF0, 0x00000010, false, 0},
      {0x00000020, 0x00000010, true, 0x20},
      {0x00000010, 0x00000010, true, 0x10},
  };
  for (const Case& c : cases) {
    int64_t out = 0;
    EXPECT_EQ(c.ok, synchronization::CompensateForWrapAround(c.new_ts, c.old_ts, &out));
    if (c.ok) {
      EXPECT_EQ(c.compensated, out);
    }
  }
  synchronization::RtcpList rtcp;
  rtcp.push_front(synchronization::RtcpMeasurement(1000, 0, 90000));
  rtcp.push_front(synchronization::RtcpMeasurement(1001, 0, 180000));
  int64_t ms = 0;
  ASSERT_TRUE(synchronization::RtpToNtpMs(135000, rtcp, &ms));
  EXPECT_EQ(1000500, ms);
  synchronization::RtcpList same;
  same.push_front(synchronization::RtcpMeasurement(1000, 0, 90000));
  same.push_front(synchronization::RtcpMeasurement(1000, 0, 180000));
  EXPECT_FALSE(synchronization::RtpToNtpMs(135000, same, &ms));
  synchronization::RtcpList one_clock;
  one_clock.push_front(synchronization::RtcpMeasurement(1000, 0, 90000));
  one_clock.push_front(synchronization::RtcpMeasurement(1001, 0, 90000));
  EXPECT_FALSE(synchronization::RtpToNtpMs(135000, one_clock, &ms));
}

}  // namespace
}  // namespace TavroRTC
