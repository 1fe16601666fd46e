#include "modules/rtp_rtcp/source/rtcp_receiver.h"

#include <gtest/gtest.h>

#include <vector>

#include "system_wrappers/interface/clock.h"

namespace TavroRTC {
namespace {

constexpr uint32_t kOwnSsrc = 0x1000;
constexpr uint32_t kRemoteSsrc = 0x2000;

// Answers the send time of a sender report as the test sets it.
class TestOwner : public RtcpReceiverOwner {
 public:
  uint32_t SendTimeOfSendReport(uint32_t lastSR) override {
    lastSRAsked = lastSR;
    return sendTimeMs;
  }
  uint32_t sendTimeMs = 0;
  uint32_t lastSRAsked = 0;
};

void Put32(std::vector<uint8_t>& v, uint32_t x) {
  for (int s = 24; s >= 0; s -= 8) v.push_back(static_cast<uint8_t>(x >> s));
}

// An RR from `sender` with one block about `source`.
std::vector<uint8_t> ReceiverReport(uint32_t sender, uint32_t source, uint32_t extSeq,
                                    uint32_t lastSR, uint32_t dlsr) {
  std::vector<uint8_t> v = {0x81, 201, 0x00, 0x07};
  Put32(v, sender);
  Put32(v, source);
  Put32(v, 0x05000003);  // fraction lost 5, cumulative 3
  Put32(v, extSeq);
  Put32(v, 7);  // jitter
  Put32(v, lastSR);
  Put32(v, dlsr);
  return v;
}

std::vector<uint8_t> SenderReport(uint32_t sender) {
  std::vector<uint8_t> v = {0x80, 200, 0x00, 0x06};
  Put32(v, sender);
  for (uint32_t x : {0x11u, 0x22u, 0x33u, 0x44u, 0x55u}) Put32(v, x);
  return v;
}

std::vector<uint8_t> Feedback(uint8_t format, uint8_t pt, uint32_t sender, uint32_t media,
                              const std::vector<uint32_t>& fci) {
  std::vector<uint8_t> v = {static_cast<uint8_t>(0x80 | format), pt, 0,
                            static_cast<uint8_t>(2 + fci.size())};
  Put32(v, sender);
  Put32(v, media);
  for (uint32_t w : fci) Put32(v, w);
  return v;
}

class RtcpReceiverTest : public ::testing::Test {
 protected:
  RtcpReceiverTest() : clock_(1000000000), receiver_(0, &clock_, &owner_) {
    receiver_.SetSsrcs(kOwnSsrc, {kOwnSsrc});
    receiver_.SetRemoteSSRC(kRemoteSsrc);
  }

  RTCPHelp::RTCPPacketInformation Receive(const std::vector<uint8_t>& bytes) {
    RTCPUtility::RTCPParserV2 parser(bytes.data(), static_cast<uint16_t>(bytes.size()), true);
    EXPECT_TRUE(parser.IsValid());
    RTCPHelp::RTCPPacketInformation info;
    EXPECT_EQ(0, receiver_.IncomingRTCPPacket(info, &parser));
    return info;
  }

  uint32_t NowNtpMs() {
    uint32_t s = 0, f = 0;
    clock_.NtpNow(&s, &f);
    return static_cast<uint32_t>(Clock::NtpPairToMs(s, f));
  }

  SimulatedClock clock_;
  TestOwner owner_;
  RTCPReceiver receiver_;
};

TEST_F(RtcpReceiverTest, RttIsReceiveMinusSendAndDelayAveraged) {
  const uint32_t dlsr = 0x00018000;  // 1.5 s
  struct Step {
    uint32_t rtt, avg, min, max;
  } steps[] = {{40, 40, 40, 40}, {80, 60, 40, 80}, {20, 47, 20, 80}};
  for (const Step& s : steps) {
    SCOPED_TRACE(s.rtt);
    clock_.AdvanceMs(1000);
    owner_.sendTimeMs = NowNtpMs() - 1500 - s.rtt;
    const RTCPHelp::RTCPPacketInformation info =
        Receive(ReceiverReport(kRemoteSsrc, kOwnSsrc, 100, 0xABCD1234, dlsr));
    EXPECT_EQ(0xABCD1234u, owner_.lastSRAsked);
    EXPECT_EQ(s.rtt, info.rtt);
    ASSERT_EQ(1u, info.report_blocks.size());
    uint16_t rtt = 0, avg = 0, mn = 0, mx = 0;
    ASSERT_EQ(0, receiver_.RTT(kRemoteSsrc, &rtt, &avg, &mn, &mx));
    EXPECT_EQ(s.rtt, rtt);
    EXPECT_EQ(s.avg, avg);
    EXPECT_EQ(s.min, mn);
    EXPECT_EQ(s.max, mx);
  }
}

TEST_F(RtcpReceiverTest, WithoutASentReportTheRttStaysZero) {
  const RTCPHelp::RTCPPacketInformation info =
      Receive(ReceiverReport(kRemoteSsrc, kOwnSsrc, 100, 0, 0));
  EXPECT_EQ(kRtcpFlagRr, info.rtcpPacketTypeFlags);
  ASSERT_EQ(1u, info.report_blocks.size());
  EXPECT_EQ(kRemoteSsrc, info.report_blocks[0].remoteSSRC);
  EXPECT_EQ(5, info.report_blocks[0].fractionLost);
  EXPECT_EQ(3u, info.report_blocks[0].cumulativeLost);
  EXPECT_EQ(0, info.rtt);
  uint16_t rtt = 99;
  ASSERT_EQ(0, receiver_.RTT(kRemoteSsrc, &rtt, nullptr, nullptr, nullptr));
  EXPECT_EQ(0, rtt);
}

TEST_F(RtcpReceiverTest, BlockAboutAnotherSourceIsIgnored) {
  const RTCPHelp::RTCPPacketInformation info =
      Receive(ReceiverReport(kRemoteSsrc, 0x9999, 100, 0, 0));
  EXPECT_TRUE(info.report_blocks.empty());
  EXPECT_EQ(-1, receiver_.RTT(kRemoteSsrc, nullptr, nullptr, nullptr, nullptr));
  std::vector<RTCPReportBlock> blocks;
  EXPECT_EQ(0, receiver_.StatisticsReceived(&blocks));
  EXPECT_TRUE(blocks.empty());
}

TEST_F(RtcpReceiverTest, OnlyTheFollowedSenderReportCounts) {
  const RTCPHelp::RTCPPacketInformation followed = Receive(SenderReport(kRemoteSsrc));
  EXPECT_EQ(kRtcpFlagSr, followed.rtcpPacketTypeFlags);
  EXPECT_EQ(0x11u, followed.ntp_secs);
  EXPECT_EQ(0x22u, followed.ntp_frac);
  EXPECT_EQ(0x33u, followed.rtp_timestamp);
  const RTCPHelp::RTCPPacketInformation other = Receive(SenderReport(0x7777));
  EXPECT_EQ(kRtcpFlagRr, other.rtcpPacketTypeFlags);
  EXPECT_EQ(0x7777u, other.remoteSSRC);
}

TEST_F(RtcpReceiverTest, NackExpandsTheMaskWithWrap) {
  struct Case {
    uint32_t media;
    uint32_t fci;
    std::vector<uint16_t> ids;
  } cases[] = {
      {kOwnSsrc, 0xFFFF0001, {65535, 0}},
      {kOwnSsrc, 0x00108001, {16, 17, 32}},
      {0x4444, 0x00100000, {}},
  };
  for (const Case& c : cases) {
    const RTCPHelp::RTCPPacketInformation info =
        Receive(Feedback(1, 205, kRemoteSsrc, c.media, {c.fci}));
    EXPECT_EQ(std::vector<uint16_t>(info.nackSequenceNumbers.begin(), info.nackSequenceNumbers.end()),
              c.ids);
    EXPECT_EQ(c.ids.empty() ? 0u : uint32_t{kRtcpFlagNack}, info.rtcpPacketTypeFlags);
  }
}

TEST_F(RtcpReceiverTest, FirIsDeduplicatedBySequenceAndTime) {
  Receive(ReceiverReport(kRemoteSsrc, kOwnSsrc, 1, 0, 0));  // creates the sender's state
  auto fir = [&](uint8_t seq) {
    return Receive(Feedback(4, 206, kRemoteSsrc, 0, {kOwnSsrc, uint32_t{seq} << 24}))
               .rtcpPacketTypeFlags &
           kRtcpFlagFir;
  };
  clock_.AdvanceMs(100);
  EXPECT_TRUE(fir(1));
  clock_.AdvanceMs(100);
  EXPECT_FALSE(fir(1)) << "same sequence number";
  EXPECT_TRUE(fir(2));
  clock_.AdvanceMs(10);
  EXPECT_FALSE(fir(3)) << "10 ms after the last accepted";
  clock_.AdvanceMs(8);
  EXPECT_TRUE(fir(3)) << "18 ms after the last accepted";
  EXPECT_FALSE(Receive(Feedback(4, 206, kRemoteSsrc, 0, {0x5555, 9u << 24})).rtcpPacketTypeFlags &
               kRtcpFlagFir)
      << "addressed to another SSRC";
  EXPECT_TRUE(Receive(Feedback(4, 206, 0x6666, 0, {kOwnSsrc, 9u << 24})).rtcpPacketTypeFlags &
              kRtcpFlagFir)
      << "unknown sender";
}

TEST_F(RtcpReceiverTest, PliAndSenderReportRequestSetTheirFlags) {
  EXPECT_EQ(kRtcpFlagPli, Receive(Feedback(1, 206, kRemoteSsrc, kOwnSsrc, {})).rtcpPacketTypeFlags);
  EXPECT_EQ(0u, Receive(Feedback(1, 206, kRemoteSsrc, 0x4444, {})).rtcpPacketTypeFlags);
  EXPECT_EQ(kRtcpFlagSrReq, Receive(Feedback(5, 205, kRemoteSsrc, 0, {})).rtcpPacketTypeFlags);
}

TEST_F(RtcpReceiverTest, CnameIsStoredAndByeForgetsIt) {
  std::vector<uint8_t> sdes = {0x81, 202, 0x00, 0x03};
  Put32(sdes, kRemoteSsrc);
  for (uint8_t b : std::vector<uint8_t>{1, 5, 'h', 'e', 'l', 'l', 'o', 0}) sdes.push_back(b);
  std::vector<uint8_t> datagram = ReceiverReport(kRemoteSsrc, kOwnSsrc, 1, 0, 0);
  datagram.insert(datagram.end(), sdes.begin(), sdes.end());
  Receive(datagram);
  char name[RTCPUtility::kRtcpCnameSize] = {};
  ASSERT_EQ(0, receiver_.CNAME(kRemoteSsrc, name));
  EXPECT_STREQ("hello", name);
  std::vector<uint8_t> bye = {0x81, 203, 0x00, 0x01};
  Put32(bye, kRemoteSsrc);
  Receive(bye);
  EXPECT_EQ(-1, receiver_.CNAME(kRemoteSsrc, name));
  EXPECT_EQ(-1, receiver_.RTT(kRemoteSsrc, nullptr, nullptr, nullptr, nullptr));
}

}  // namespace
}  // namespace TavroRTC
