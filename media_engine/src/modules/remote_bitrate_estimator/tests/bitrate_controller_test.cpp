#include "modules/remote_bitrate_estimator/include/bitrate_controller.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "media_engine/fake_rtcp_receiver_owner.h"
#include "modules/remote_bitrate_estimator/send_side_bandwidth_estimation.h"
#include "modules/rtp_rtcp/source/rtcp_receiver.h"
#include "system_wrappers/interface/clock.h"

namespace TavroRTC {
namespace {

constexpr uint32_t kOwnSsrc = 0x1000;
constexpr uint32_t kRemoteSsrc = 0x2000;

class RecordingBitrateObserver : public BitrateObserver {
 public:
  struct Change {
    uint32_t bitrate;
    uint8_t fraction_loss;
    uint32_t rtt;
  };
  void OnNetworkChanged(uint32_t bitrate, uint8_t fraction_loss, uint32_t rtt) override {
    changes.push_back({bitrate, fraction_loss, rtt});
  }
  uint32_t last() const { return changes.empty() ? 0 : changes.back().bitrate; }
  std::vector<Change> changes;
};

void Put32(std::vector<uint8_t>& v, uint32_t x) {
  for (int s = 24; s >= 0; s -= 8) v.push_back(static_cast<uint8_t>(x >> s));
}

// An RR with one block about our stream.
std::vector<uint8_t> ReceiverReport(uint8_t fraction_lost, uint32_t ext_seq) {
  std::vector<uint8_t> v = {0x81, 201, 0x00, 0x07};
  Put32(v, kRemoteSsrc);
  Put32(v, kOwnSsrc);
  Put32(v, static_cast<uint32_t>(fraction_lost) << 24);
  Put32(v, ext_seq);
  Put32(v, 0);           // jitter
  Put32(v, 0x12345678);  // last SR
  Put32(v, 0);           // delay since it
  return v;
}

// A REMB of `bitrate` about our stream (exponent and 18-bit mantissa).
std::vector<uint8_t> Remb(uint32_t bitrate) {
  uint8_t exponent = 0;
  while ((bitrate >> exponent) > 0x3FFFF) ++exponent;
  const uint32_t mantissa = bitrate >> exponent;
  std::vector<uint8_t> v = {0x8F, 206, 0x00, 0x05};
  Put32(v, kRemoteSsrc);
  Put32(v, 0);
  v.insert(v.end(), {'R', 'E', 'M', 'B', 1, static_cast<uint8_t>(exponent << 2 | mantissa >> 16),
                     static_cast<uint8_t>(mantissa >> 8), static_cast<uint8_t>(mantissa)});
  Put32(v, kOwnSsrc);
  return v;
}

// Datagrams go through the real parser and receiver into the controller.
class BitrateControllerTest : public ::testing::Test {
 protected:
  BitrateControllerTest()
      : clock_(1000000000),
        controller_(BitrateController::Create(&clock_, false)),
        rate_observer_(controller_->CreateRtcpRateObserver()),
        receiver_(0, &clock_, &owner_) {
    receiver_.SetSsrcs(kOwnSsrc, {kOwnSsrc});
    receiver_.SetRemoteSSRC(kRemoteSsrc);
    receiver_.RegisterRtcpObservers(nullptr, rate_observer_.get(), nullptr);
  }

  void Receive(const std::vector<uint8_t>& bytes) {
    RTCPUtility::RTCPParserV2 parser(bytes.data(), static_cast<uint16_t>(bytes.size()), true);
    RTCPHelp::RTCPPacketInformation info;
    ASSERT_EQ(0, receiver_.IncomingRTCPPacket(info, &parser));
    receiver_.TriggerCallbacksFromRTCPPacket(info);
  }
  // An RR whose round trip comes out as `rtt` ms.
  void ReportWithRtt(uint8_t fraction_lost, uint32_t ext_seq, uint32_t rtt) {
    uint32_t s = 0, f = 0;
    clock_.NtpNow(&s, &f);
    owner_.sendTimeMs = static_cast<uint32_t>(Clock::NtpPairToMs(s, f)) - rtt;
    Receive(ReceiverReport(fraction_lost, ext_seq));
  }

  SimulatedClock clock_;
  std::unique_ptr<BitrateController> controller_;
  std::unique_ptr<RtcpRateObserver> rate_observer_;
  tavro::me_test::FakeRtcpReceiverOwner owner_;
  RTCPReceiver receiver_;
};

TEST_F(BitrateControllerTest, RembIsSharedByMaximumAmongObservers) {
  RecordingBitrateObserver capped, wide;
  controller_->SetBitrateObserver(&capped, 1000000, 100000, 300000);
  controller_->SetBitrateObserver(&wide, 300000, 100000, 1000000);
  EXPECT_TRUE(capped.changes.empty()) << "registration notifies nobody";
  uint32_t bandwidth = 0;
  ASSERT_TRUE(controller_->AvailableBandwidth(&bandwidth));
  EXPECT_EQ(1000000u, bandwidth) << "the only observer's start rate";

  Receive(Remb(1000000));
  EXPECT_EQ(300000u, capped.last());
  EXPECT_EQ(700000u, wide.last());

  // A lower REMB caps at once; the same value again notifies nobody.
  Receive(Remb(400000));
  EXPECT_EQ(200000u, capped.last());
  EXPECT_EQ(200000u, wide.last());
  const size_t notified = wide.changes.size();
  Receive(Remb(400000));
  clock_.AdvanceMs(25);
  controller_->Process();
  EXPECT_EQ(notified, wide.changes.size());
}

TEST_F(BitrateControllerTest, LowRatesGoToTheMinimumsInOrder) {
  for (bool enforce : {false, true}) {
    SCOPED_TRACE(enforce);
    std::unique_ptr<BitrateController> controller(BitrateController::Create(&clock_, enforce));
    std::unique_ptr<RtcpRateObserver> rtcp(controller->CreateRtcpRateObserver());
    RecordingBitrateObserver first, second;
    controller->SetBitrateObserver(&first, 150000, 100000, 500000);
    controller->SetBitrateObserver(&second, 0, 100000, 500000);
    // The estimate sits at the first's start, 150 kbit/s, below 200; a
    // report of under 20 packets notifies without capping it.
    RTCPReportBlock block;
    block.sourceSSRC = kOwnSsrc;
    block.extendedHighSeqNum = 10;
    rtcp->OnReceiverReport({block}, 50, clock_.TimeInMilliseconds());
    ASSERT_FALSE(first.changes.empty());
    EXPECT_EQ(100000u, first.last());
    EXPECT_EQ(enforce ? 100000u : 50000u, second.last());
    uint32_t bandwidth = 0;
    ASSERT_TRUE(controller->AvailableBandwidth(&bandwidth));
    EXPECT_EQ(enforce ? 200000u : 150000u, bandwidth);
  }
}

TEST_F(BitrateControllerTest, LossRaisesHoldsOrLowersTheEstimate) {
  RecordingBitrateObserver observer;
  controller_->SetBitrateObserver(&observer, 500000, 10000, 2000000);
  uint32_t seq = 0;
  // Fewer than 20 packets: only the round-trip time is taken.
  ReportWithRtt(5, seq += 10, 100);
  ASSERT_EQ(1u, observer.changes.size()) << "the first run notifies";
  EXPECT_EQ(500000u, observer.last());
  EXPECT_EQ(100u, observer.changes.back().rtt);

  ReportWithRtt(5, seq += 100, 100);
  EXPECT_EQ(541000u, observer.last()) << "8 % over the last second's minimum + 1000";
  EXPECT_EQ(5, observer.changes.back().fraction_loss);
  for (uint8_t loss : {6, 26}) {
    clock_.AdvanceMs(100);
    ReportWithRtt(loss, seq += 100, 100);
    EXPECT_EQ(541000u, observer.last()) << int{loss};
  }
  clock_.AdvanceMs(100);
  ReportWithRtt(27, seq += 100, 100);
  const uint32_t once = static_cast<uint32_t>(541000 * 485 * 0.001953125);
  EXPECT_EQ(once, observer.last());
  clock_.AdvanceMs(399);
  ReportWithRtt(27, seq += 100, 100);
  EXPECT_EQ(once, observer.last()) << "within RTT + 300 ms of the last decrease";
  clock_.AdvanceMs(1);
  ReportWithRtt(27, seq += 100, 100);
  EXPECT_EQ(static_cast<uint32_t>(once * 485 * 0.001953125), observer.last());
}

// RFC 5348, section 3.1: X = s / (R*sqrt(2*b*p/3) + t_RTO*(3*sqrt(3*b*p/8))*p*(1+32*p^2)).
double Rfc5348BitsPerSecond(double p, double rtt_s) {
  const double s = 1000, b = 1, t_rto = 4 * rtt_s;
  const double x = s / (rtt_s * std::sqrt(2 * b * p / 3) +
                        t_rto * (3 * std::sqrt(3 * b * p / 8)) * p * (1 + 32 * p * p));
  return 8 * x;
}

TEST_F(BitrateControllerTest, HeavyLossFallsNoLowerThanTheTfrcRate) {
  RecordingBitrateObserver observer;
  controller_->SetBitrateObserver(&observer, 100000, 10000, 2000000);
  ReportWithRtt(60, 100, 10);
  const uint32_t tfrc = static_cast<uint32_t>(Rfc5348BitsPerSecond(60.0 / 255, 0.01));
  EXPECT_GT(tfrc, static_cast<uint32_t>(100000 * 452 * 0.001953125));
  EXPECT_NEAR(tfrc, observer.last(), 1.0);
  EXPECT_NEAR(tfrc, SendSideBandwidthEstimation::TfrcRate(60, 10), 1.0);
}

TEST_F(BitrateControllerTest, ProcessRunsEveryTwentyFiveMilliseconds) {
  RecordingBitrateObserver observer;
  controller_->SetBitrateObserver(&observer, 300000, 10000, 2000000);
  EXPECT_EQ(25, controller_->TimeUntilNextProcess());
  clock_.AdvanceMs(10);
  EXPECT_EQ(15, controller_->TimeUntilNextProcess());
  EXPECT_EQ(0, controller_->Process());
  EXPECT_TRUE(observer.changes.empty()) << "not due yet";
  clock_.AdvanceMs(15);
  controller_->Process();
  ASSERT_EQ(1u, observer.changes.size());
  EXPECT_EQ(300000u, observer.last()) << "no report yet: the start rate";
  clock_.AdvanceMs(25);
  controller_->Process();
  EXPECT_EQ(1u, observer.changes.size()) << "unchanged values notify once";
  controller_->RemoveBitrateObserver(&observer);
}

}  // namespace
}  // namespace TavroRTC
