#include "chat_engine/vie/vie_remb.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>
#include <vector>

#include "media_engine/engine_call_log.h"
#include "media_engine/fake_rtp_rtcp.h"
#include "media_engine/manual_media_clock.h"

namespace {

using tavro::me_test::EngineCallLog;
using tavro::me_test::FakeRtpRtcp;
using tavro::me_test::ManualMediaClock;

// The kit's module, keeping what each report carried.
class ReportingRtpRtcp : public FakeRtpRtcp {
 public:
  using FakeRtpRtcp::FakeRtpRtcp;
  int32_t SetREMBData(uint32_t bitrate, const std::vector<uint32_t>& ssrcs) override {
    FakeRtpRtcp::SetREMBData(bitrate, ssrcs);
    reports.push_back(bitrate);
    last_ssrcs = ssrcs;
    if (on_report) on_report();
    return 0;
  }
  std::vector<uint32_t> reports;
  std::vector<uint32_t> last_ssrcs;
  std::function<void()> on_report;
};

class VieRembTest : public ::testing::Test {
 protected:
  ManualMediaClock clock_;
  EngineCallLog log_;
  ReportingRtpRtcp receive_{&log_};
  ReportingRtpRtcp sender_{&log_};
  const std::vector<uint32_t> ssrcs_{7, 8};
};

TEST_F(VieRembTest, FirstReportWaitsForTheIntervalThenGoesToThePreferredSender) {
  TavroRTC::VieRemb remb;
  remb.AddReceiveChannel(&receive_);
  remb.HandleBitrateEstimate(ssrcs_, 500000);
  clock_.AdvanceMs(199);
  remb.HandleBitrateEstimate(ssrcs_, 500000);
  EXPECT_TRUE(receive_.reports.empty());
  clock_.AdvanceMs(1);
  remb.HandleBitrateEstimate(ssrcs_, 600000);
  EXPECT_EQ(receive_.reports, std::vector<uint32_t>{600000});
  EXPECT_EQ(receive_.last_ssrcs, ssrcs_);

  remb.AddRembSender(&sender_);
  clock_.AdvanceMs(200);
  remb.HandleBitrateEstimate(ssrcs_, 650000);
  EXPECT_EQ(sender_.reports, std::vector<uint32_t>{650000});
  EXPECT_EQ(receive_.reports.size(), 1u);
}

// After a report of 1,000,000 bit/s, a drop below 97 % goes at once, a
// smaller one waits for the 200 ms interval.
TEST_F(VieRembTest, DropBelowThresholdIsSentAtOnce) {
  struct Case {
    uint32_t next;
    bool at_once;
  };
  for (const Case& c : {Case{960000, true}, Case{969999, true}, Case{970000, false},
                        Case{980000, false}, Case{1100000, false}}) {
    SCOPED_TRACE(c.next);
    ReportingRtpRtcp module(&log_);
    TavroRTC::VieRemb remb;
    remb.AddReceiveChannel(&module);
    clock_.AdvanceMs(200);
    remb.HandleBitrateEstimate(ssrcs_, 1000000);
    ASSERT_EQ(module.reports.size(), 1u);
    clock_.AdvanceMs(50);
    remb.HandleBitrateEstimate(ssrcs_, c.next);
    EXPECT_EQ(module.reports.size(), c.at_once ? 2u : 1u);
    if (!c.at_once) {
      clock_.AdvanceMs(149);
      remb.HandleBitrateEstimate(ssrcs_, c.next);
      EXPECT_EQ(module.reports.size(), 1u);
      clock_.AdvanceMs(1);
      remb.HandleBitrateEstimate(ssrcs_, c.next);
      EXPECT_EQ(module.reports.size(), 2u);
    }
    EXPECT_EQ(module.reports.back(), c.next);
  }
}

TEST_F(VieRembTest, HighBitratesDoNotWrapTheThreshold) {
  TavroRTC::VieRemb remb;
  remb.AddReceiveChannel(&receive_);
  clock_.AdvanceMs(200);
  remb.HandleBitrateEstimate(ssrcs_, 100000000);
  clock_.AdvanceMs(10);
  remb.HandleBitrateEstimate(ssrcs_, 99000000);
  EXPECT_EQ(receive_.reports.size(), 1u);
  remb.HandleBitrateEstimate(ssrcs_, 90000000);
  EXPECT_EQ(receive_.reports.size(), 2u);
}

TEST_F(VieRembTest, NothingToSendStillRestartsTheInterval) {
  TavroRTC::VieRemb remb;
  clock_.AdvanceMs(200);
  remb.HandleBitrateEstimate(ssrcs_, 400000);  // no module
  remb.AddReceiveChannel(&receive_);
  remb.HandleBitrateEstimate(ssrcs_, 400000);
  EXPECT_TRUE(receive_.reports.empty()) << "the interval restarted";
  clock_.AdvanceMs(200);
  remb.HandleBitrateEstimate({}, 400000);  // no SSRC
  clock_.AdvanceMs(199);
  remb.HandleBitrateEstimate(ssrcs_, 400000);
  EXPECT_TRUE(receive_.reports.empty());
  clock_.AdvanceMs(1);
  remb.HandleBitrateEstimate(ssrcs_, 400000);
  EXPECT_EQ(receive_.reports.size(), 1u);
  EXPECT_EQ(log_.Count("rtp:SetREMBData"), 1);
}

TEST_F(VieRembTest, SenderMayCallBackWithoutDeadlock) {
  TavroRTC::VieRemb remb;
  remb.AddReceiveChannel(&receive_);
  bool inner_done = false;
  receive_.on_report = [&] {
    // Another thread entering while the report is sent must not block.
    std::thread other([&] {
      remb.HandleBitrateEstimate(ssrcs_, 1);
      remb.AddRembSender(&sender_);
      inner_done = true;
    });
    other.join();
  };
  clock_.AdvanceMs(200);
  remb.HandleBitrateEstimate(ssrcs_, 300000);
  EXPECT_TRUE(inner_done);
  EXPECT_TRUE(remb.InUse());
}

TEST_F(VieRembTest, ListsHoldNoDuplicatesAndRemoveOneEntry) {
  TavroRTC::VieRemb remb;
  EXPECT_FALSE(remb.InUse());
  remb.AddReceiveChannel(&receive_);
  remb.AddReceiveChannel(&receive_);
  remb.RemoveReceiveChannel(&receive_);
  EXPECT_FALSE(remb.InUse());
  remb.AddRembSender(&sender_);
  EXPECT_TRUE(remb.InUse());
  remb.RemoveRembSender(&sender_);
  remb.RemoveRembSender(&sender_);
  EXPECT_FALSE(remb.InUse());
}

TEST(VieRembDeathTest, NullModuleIsFatal) {
  TavroRTC::VieRemb remb;
  EXPECT_DEATH(remb.AddReceiveChannel(nullptr), "rtp_rtcp");
  EXPECT_DEATH(remb.AddRembSender(nullptr), "rtp_rtcp");
  EXPECT_DEATH(remb.RemoveReceiveChannel(nullptr), "rtp_rtcp");
  EXPECT_DEATH(remb.RemoveRembSender(nullptr), "rtp_rtcp");
}

}  // namespace
