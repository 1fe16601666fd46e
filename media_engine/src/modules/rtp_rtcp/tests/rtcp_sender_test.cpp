#include "modules/rtp_rtcp/source/rtcp_sender.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "system_wrappers/interface/clock.h"
#include "media_engine/recording_trace_sink.h"

namespace TavroRTC {
namespace {

using tavro::me_test::ScopedTraceCapture;

class RtcpSenderTest : public ::testing::Test {
 protected:
  RtcpSenderTest() : clock_(1000000), video_(7, false, &clock_, nullptr), audio_(8, true, &clock_, nullptr) {}
  SimulatedClock clock_;
  RTCPSender video_;
  RTCPSender audio_;
};

TEST_F(RtcpSenderTest, CameraDelayWithinOneSecond) {
  struct Case {
    int32_t delay;
    int32_t result;
  } cases[] = {{1000, 0}, {-1000, 0}, {0, 0}, {1001, -1}, {-1001, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.delay);
    ASSERT_EQ(0, video_.SetCameraDelay(5));
    ScopedTraceCapture capture;
    EXPECT_EQ(c.result, video_.SetCameraDelay(c.delay));
    EXPECT_EQ(c.result == 0 ? c.delay : 5, video_.CameraDelay());
    capture.Flush();
    EXPECT_EQ(c.result == 0 ? 0u : 1u,
              capture.sink().Matching("delay can't be larger than 1 sec").size());
  }
}

TEST_F(RtcpSenderTest, MixedCnamesHoldFifteenAndRenameWhenFull) {
  for (uint32_t ssrc = 1; ssrc <= 15; ++ssrc) {
    ASSERT_EQ(0, video_.AddMixedCNAME(ssrc, ("user" + std::to_string(ssrc)).c_str()));
  }
  EXPECT_EQ(-1, video_.AddMixedCNAME(16, "sixteenth"));
  EXPECT_EQ(0, video_.AddMixedCNAME(3, "renamed"));
  EXPECT_EQ(15u, video_.MixedCNAMECount());
  EXPECT_EQ(-1, video_.RemoveMixedCNAME(16));
  EXPECT_EQ(0, video_.RemoveMixedCNAME(3));
  EXPECT_EQ(0, video_.AddMixedCNAME(16, "now fits"));
}

TEST_F(RtcpSenderTest, CnameKeepsAtMost255Characters) {
  EXPECT_EQ(-1, video_.SetCNAME(nullptr));
  const std::string longName(300, 'c');
  ASSERT_EQ(0, video_.SetCNAME(longName.c_str()));
  char out[RTCPUtility::kRtcpCnameSize];
  std::memset(out, 'x', sizeof(out));
  ASSERT_EQ(0, video_.CNAME(out));
  EXPECT_EQ(std::string(255, 'c'), std::string(out));
}

TEST_F(RtcpSenderTest, ExternalReportBlocksStopAtThirtyOne) {
  RTCPReportBlock block;
  EXPECT_EQ(-1, video_.AddExternalReportBlock(1, nullptr));
  for (uint32_t ssrc = 1; ssrc <= 31; ++ssrc) {
    block.sourceSSRC = ssrc;
    ASSERT_EQ(0, video_.AddExternalReportBlock(ssrc, &block)) << ssrc;
  }
  // The size is checked before the SSRC, so a held one is refused too.
  EXPECT_EQ(-1, video_.AddExternalReportBlock(32, &block));
  EXPECT_EQ(-1, video_.AddExternalReportBlock(5, &block));
  EXPECT_EQ(31u, video_.ExternalReportBlockCount());
  EXPECT_EQ(0, video_.RemoveExternalReportBlock(5));
  EXPECT_EQ(-1, video_.RemoveExternalReportBlock(5));
  EXPECT_EQ(0, video_.AddExternalReportBlock(5, &block));
  // With 30 held a held SSRC is replaced, not added.
  EXPECT_EQ(0, video_.RemoveExternalReportBlock(6));
  EXPECT_EQ(0, video_.RemoveExternalReportBlock(7));
  EXPECT_EQ(0, video_.AddExternalReportBlock(8, &block));
  EXPECT_EQ(29u, video_.ExternalReportBlockCount());
}

TEST_F(RtcpSenderTest, ApplicationDataInWholeWords) {
  const uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(-1, video_.SetApplicationSpecificData(1, 0x41424344, data, 6));
  EXPECT_FALSE(video_.AppPending());
  ASSERT_EQ(0, video_.SetApplicationSpecificData(2, 0x41424344, data, 8));
  EXPECT_TRUE(video_.AppPending());
  uint8_t subType = 0;
  uint32_t name = 0;
  EXPECT_EQ(std::vector<uint8_t>(data, data + 8), video_.AppData(&subType, &name));
  EXPECT_EQ(2, subType);
  EXPECT_EQ(0x41424344u, name);
  // A refused call leaves the earlier data.
  EXPECT_EQ(-1, video_.SetApplicationSpecificData(3, 1, data, 3));
  EXPECT_EQ(8u, video_.AppData(nullptr, nullptr).size());
}

TEST_F(RtcpSenderTest, CsrcsAtMostFifteen) {
  uint32_t csrcs[16];
  for (uint32_t i = 0; i < 16; ++i) csrcs[i] = 100 + i;
  EXPECT_EQ(-1, video_.SetCSRCs(csrcs, 16));
  EXPECT_TRUE(video_.CSRCs().empty());
  ASSERT_EQ(0, video_.SetCSRCs(csrcs, 15));
  EXPECT_EQ(std::vector<uint32_t>(csrcs, csrcs + 15), video_.CSRCs());
}

TEST_F(RtcpSenderTest, RembListGrowsToTheCountAndKeepsItsCapacity) {
  const uint32_t three[3] = {1, 2, 3};
  const uint32_t one[1] = {9};
  ASSERT_EQ(0, video_.SetREMBData(300000, 3, three));
  EXPECT_EQ((std::vector<uint32_t>{1, 2, 3}), video_.RembSsrcs());
  ASSERT_EQ(0, video_.SetREMBData(200000, 1, one));
  EXPECT_EQ((std::vector<uint32_t>{9}), video_.RembSsrcs());
  EXPECT_EQ(200000u, video_.RembBitrate());
  EXPECT_TRUE(video_.RembPending());
}

TEST_F(RtcpSenderTest, ReportTimingFollowsStatusAndSsrc) {
  EXPECT_FALSE(audio_.TimeToSendRTCPReport());
  ASSERT_EQ(0, audio_.SetRTCPStatus(kRtcpCompound));
  EXPECT_EQ(3500, audio_.NextTimeToSendRTCP());
  clock_.AdvanceMs(2500);
  EXPECT_FALSE(audio_.TimeToSendRTCPReport());
  EXPECT_FALSE(audio_.TimeToSendRTCPReport(true));  // audio ignores the key-frame lead
  clock_.AdvanceMs(1);
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(audio_.TimeToSendRTCPReport());
    clock_.AdvanceMs(1000);
  }

  ASSERT_EQ(0, video_.SetRTCPStatus(kRtcpNonCompound));
  const int64_t due = clock_.TimeInMilliseconds() + 500;
  EXPECT_EQ(due, video_.NextTimeToSendRTCP());
  clock_.AdvanceMs(401);
  EXPECT_FALSE(video_.TimeToSendRTCPReport());
  EXPECT_TRUE(video_.TimeToSendRTCPReport(true));  // a key frame brings it 100 ms forward

  // The first SSRC leaves the schedule alone, a change sets it 100 ms ahead.
  ASSERT_EQ(0, video_.SetSSRC(0x1234));
  EXPECT_EQ(due, video_.NextTimeToSendRTCP());
  ASSERT_EQ(0, video_.SetSSRC(0x5678));
  EXPECT_EQ(clock_.TimeInMilliseconds() + 100, video_.NextTimeToSendRTCP());
  EXPECT_EQ(0x5678u, video_.SSRC());

  ASSERT_EQ(0, video_.SetRTCPStatus(kRtcpOff));
  clock_.AdvanceMs(10000);
  EXPECT_FALSE(video_.TimeToSendRTCPReport());
}

TEST(RtcpSenderWrapTest, ScheduleWrappedAt32BitsIsDueEarlyInTheClock) {
  SimulatedClock clock(4294901761LL * 1000);
  RTCPSender sender(0, false, &clock, nullptr);
  ASSERT_EQ(0, sender.SetRTCPStatus(kRtcpCompound));
  ASSERT_EQ(4294902261LL, sender.NextTimeToSendRTCP());
  clock.AdvanceMs(65535 - clock.TimeInMilliseconds());
  EXPECT_FALSE(sender.TimeToSendRTCPReport());
  clock.AdvanceMs(-1);
  EXPECT_TRUE(sender.TimeToSendRTCPReport());
}

TEST_F(RtcpSenderTest, LastRtpTimeTakesTheClockForANegativeCaptureTime) {
  ASSERT_EQ(0, video_.SetLastRtpTime(9000, 1234));
  EXPECT_EQ(1234, video_.LastFrameCaptureTimeMs());
  ASSERT_EQ(0, video_.SetLastRtpTime(12000, -1));
  EXPECT_EQ(12000u, video_.LastRtpTimestamp());
  EXPECT_EQ(clock_.TimeInMilliseconds(), video_.LastFrameCaptureTimeMs());
}

TEST_F(RtcpSenderTest, NothingIsSentAndNoReportTimeIsKnown) {
  RTCPSender::FeedbackState state;
  for (uint32_t flags : {0u, 0x1u, 0x2u | 0x20u, 0xFFFFFFFFu}) {
    const uint16_t nacks[2] = {1, 2};
    EXPECT_EQ(0, video_.SendRTCP(state, flags, 2, nacks, true, 5));
  }
  uint32_t last = 99;
  EXPECT_EQ(0u, video_.LastSendReport(last));
  EXPECT_EQ(0u, last);
  EXPECT_EQ(0u, video_.SendTimeOfSendReport(0xABCD1234));
  ASSERT_EQ(0, video_.SetTargetBitrate(1234567));
  EXPECT_EQ(1234u, video_.TargetBitrateKbit());
}

TEST_F(RtcpSenderTest, TmmbnStoresTheCappedBoundingSet) {
  TMMBRSet set;
  set.ResizeAndClear(2);
  set.AddEntry(500, 40, 0x11);
  set.AddEntry(900, 40, 0x22);
  ASSERT_EQ(0, video_.SetTMMBN(&set, 800));
  EXPECT_TRUE(video_.TmmbnPending());
  TMMBRSet* toSend = video_.TmmbrHelp()->BoundingSetToSend();
  ASSERT_EQ(2u, toSend->lengthOfSet());
  EXPECT_EQ(500u, toSend->Tmmbr(0));
  EXPECT_EQ(800u, toSend->Tmmbr(1));
}

}  // namespace
}  // namespace TavroRTC
