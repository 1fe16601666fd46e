#include "modules/rtp_rtcp/source/rtcp_receiver.h"
#include "modules/rtp_rtcp/source/rtcp_sender.h"
#include "media_engine/fake_rtcp_receiver_owner.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "system_wrappers/interface/clock.h"
#include "system_wrappers/interface/event_tracer.h"

namespace TavroRTC {
namespace {

constexpr uint32_t kOwnSsrc = 0x1000;
constexpr uint32_t kRemoteSsrc = 0x2000;

using TestOwner = tavro::me_test::FakeRtcpReceiverOwner;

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

// The "RR_RTT" counters emitted while the RTP category is on.
std::vector<std::pair<unsigned long long, unsigned long long>> g_rttCounters;
const unsigned char kCategoryOn = 1;
const unsigned char* CategoryOn(const char*) { return &kCategoryOn; }
void RecordCounter(char phase, const unsigned char*, const char* name, unsigned long long id,
                   int numArgs, const char**, const unsigned char*,
                   const unsigned long long* values, unsigned char) {
  if (phase == 'C' && std::string(name) == "RR_RTT" && numArgs == 1) {
    g_rttCounters.emplace_back(id, values[0]);
  }
}

TEST_F(RtcpReceiverTest, RttCounterReportsZeroWithoutASentReport) {
  g_rttCounters.clear();
  InstallEventTracer(&CategoryOn, &RecordCounter);
  Receive(ReceiverReport(kRemoteSsrc, kOwnSsrc, 1, 0, 0));
  clock_.AdvanceMs(500);
  owner_.sendTimeMs = NowNtpMs() - 40;
  Receive(ReceiverReport(kRemoteSsrc, kOwnSsrc, 2, 1, 0));
  InstallEventTracer(nullptr, nullptr);
  using Counter = std::pair<unsigned long long, unsigned long long>;
  EXPECT_EQ((std::vector<Counter>{{kOwnSsrc, 0}, {kOwnSsrc, 40}}), g_rttCounters);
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

// The module's owner asks its real RTCP sender, which never sends a report.
class SenderOwner : public TestOwner {
 public:
  explicit SenderOwner(RTCPSender* sender) : sender_(sender) {}
  uint32_t SendTimeOfSendReport(uint32_t lastSR) override {
    return sender_->SendTimeOfSendReport(lastSR);
  }

 private:
  RTCPSender* sender_;
};

TEST(RtcpReceiverWithSenderTest, RttStaysZeroBecauseNoReportIsSent) {
  SimulatedClock clock(1000000000);
  RTCPSender sender(0, false, &clock, nullptr);
  ASSERT_EQ(0, sender.SetRTCPStatus(kRtcpCompound));
  ASSERT_EQ(0, sender.SetSSRC(kOwnSsrc));
  SenderOwner owner(&sender);
  RTCPReceiver receiver(0, &clock, &owner);
  receiver.SetSsrcs(kOwnSsrc, {kOwnSsrc});
  receiver.SetRemoteSSRC(kRemoteSsrc);

  g_rttCounters.clear();
  InstallEventTracer(&CategoryOn, &RecordCounter);
  for (uint32_t i = 1; i <= 3; ++i) {
    clock.AdvanceMs(1000);
    const std::vector<uint8_t> rr = ReceiverReport(kRemoteSsrc, kOwnSsrc, i, 0x12340000 + i, 0x8000);
    RTCPUtility::RTCPParserV2 parser(rr.data(), static_cast<uint16_t>(rr.size()), true);
    RTCPHelp::RTCPPacketInformation info;
    ASSERT_EQ(0, receiver.IncomingRTCPPacket(info, &parser));
    EXPECT_EQ(0, info.rtt);
  }
  InstallEventTracer(nullptr, nullptr);
  using Counter = std::pair<unsigned long long, unsigned long long>;
  EXPECT_EQ((std::vector<Counter>(3, Counter{kOwnSsrc, 0})), g_rttCounters);
  uint16_t rtt = 99, avg = 99, mn = 99, mx = 99;
  ASSERT_EQ(0, receiver.RTT(kRemoteSsrc, &rtt, &avg, &mn, &mx));
  EXPECT_EQ(0, rtt);
  EXPECT_EQ(0, avg);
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

// Records every observer call as one line.
class RecordingObservers : public KeyFrameRequestObserver,
                           public RtcpRateObserver,
                           public RtcpInfoObserver {
 public:
  void OnKeyFrameRequest(uint32_t ssrc) override { Add("key " + std::to_string(ssrc)); }
  void OnSliceLoss(uint32_t ssrc, uint8_t id) override {
    Add("sli " + std::to_string(ssrc) + " " + std::to_string(id));
  }
  void OnReferencePictureSelection(uint32_t ssrc, uint64_t id) override {
    Add("rpsi " + std::to_string(ssrc) + " " + std::to_string(id));
  }
  void OnLocalSsrcChanged(uint32_t o, uint32_t n) override {
    Add("ssrc " + std::to_string(o) + " " + std::to_string(n));
  }
  void OnEstimatedBitrate(uint32_t bps) override { Add("bitrate " + std::to_string(bps)); }
  void OnReceiverReport(const std::vector<RTCPReportBlock>& blocks, uint16_t rtt, int64_t) override {
    Add("report " + std::to_string(blocks.size()) + " " + std::to_string(rtt));
  }
  void OnApplicationData(int32_t, uint8_t sub, uint32_t, uint16_t length, const uint8_t*) override {
    Add("app " + std::to_string(sub) + " " + std::to_string(length));
  }
  void OnVoipMetrics(int32_t, const RTCPUtility::RTCPPacketXRVOIPMetricItem& m) override {
    Add("voip " + std::to_string(m.lossRate));
  }
  void OnReceiveReport(int32_t, uint32_t ssrc) override { Add("rr " + std::to_string(ssrc)); }
  void Add(const std::string& s) { calls.push_back(s); }
  std::vector<std::string> calls;
};

TEST_F(RtcpReceiverTest, CallbacksFollowTheFlags) {
  RecordingObservers obs;
  receiver_.RegisterRtcpObservers(&obs, &obs, &obs);
  receiver_.SetSsrcs(kOwnSsrc, {kOwnSsrc});
  receiver_.SetSsrcs(0x1001, {kOwnSsrc});
  receiver_.SetSsrcs(kOwnSsrc, {kOwnSsrc});
  EXPECT_EQ((std::vector<std::string>{"ssrc 4096 4097", "ssrc 4097 4096"}), obs.calls);
  obs.calls.clear();

  std::vector<uint8_t> datagram = ReceiverReport(kRemoteSsrc, kOwnSsrc, 1, 0, 0);
  for (const auto& fb : {Feedback(1, 206, kRemoteSsrc, kOwnSsrc, {}),
                         Feedback(2, 206, kRemoteSsrc, 0, {0x03203221}),
                         Feedback(15, 206, kRemoteSsrc, 0, {0x52454D42, 0x010C0001, 0x1234}),
                         Feedback(1, 205, kRemoteSsrc, kOwnSsrc, {0x00070001}),
                         Feedback(5, 205, kRemoteSsrc, 0, {})}) {
    datagram.insert(datagram.end(), fb.begin(), fb.end());
  }
  const std::vector<uint8_t> app = {0x81, 204, 0, 3, 0, 0, 0, 1, 'N', 'A', 'M', 'E', 1, 2, 3, 4};
  datagram.insert(datagram.end(), app.begin(), app.end());
  receiver_.TriggerCallbacksFromRTCPPacket(Receive(datagram));
  EXPECT_EQ((std::vector<std::string>{"key 4096", "sli 4096 33", "bitrate 8", "report 1 0",
                                      "rr 8192", "app 1 4"}),
            obs.calls);
  EXPECT_EQ((std::vector<uint16_t>{7, 8}), owner_.nacks);
  EXPECT_EQ(1, owner_.sendReportRequests);

  obs.calls.clear();
  receiver_.TriggerCallbacksFromRTCPPacket(
      Receive(Feedback(3, 205, kRemoteSsrc, 0, {kOwnSsrc, 0x2807D028})));
  // Only reports name the remote SSRC of a datagram.
  EXPECT_EQ((std::vector<std::string>{"bitrate 1024000", "rr 0"}), obs.calls);
  EXPECT_EQ(std::vector<uint32_t>{1024}, owner_.tmmbn);
}

// exponent 10, mantissa 1000 (1024 kbps), overhead 40
constexpr uint32_t k1024Kbps = 0x2807D028;

TEST_F(RtcpReceiverTest, TmmbrRequestsFeedTheBoundingSet) {
  EXPECT_EQ(-1, receiver_.TMMBRReceived(0, 0, nullptr));
  Receive(ReceiverReport(kRemoteSsrc, kOwnSsrc, 1, 0, 0));
  struct Case {
    const char* name;
    uint32_t ssrc, word;
    bool stored;
  } cases[] = {{"to another SSRC", 0x4444, k1024Kbps, false},
               {"bitrate 0", kOwnSsrc, 0x28000028, false},
               {"to the own SSRC", kOwnSsrc, k1024Kbps, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RTCPHelp::RTCPPacketInformation info =
        Receive(Feedback(3, 205, kRemoteSsrc, 0, {c.ssrc, c.word}));
    EXPECT_EQ(c.stored ? uint32_t{kRtcpFlagTmmbr} : 0u, info.rtcpPacketTypeFlags);
    EXPECT_EQ(c.stored ? 1 : 0, receiver_.TMMBRReceived(0, 0, nullptr));
  }
  // Renewing the request of the same owner overwrites it.
  Receive(Feedback(3, 205, kRemoteSsrc, 0, {kOwnSsrc, 0x2803E828}));  // 512 kbps
  EXPECT_EQ(1, receiver_.TMMBRReceived(0, 0, nullptr));
  ASSERT_EQ(0, receiver_.UpdateTMMBR());
  EXPECT_EQ(std::vector<uint32_t>{512}, owner_.tmmbn);
  uint32_t minKbit = 0;
  ASSERT_TRUE(receiver_.MinBitrateKbit(&minKbit));
  EXPECT_EQ(512u, minKbit);

  // Unrenewed for 25 s the request is forgotten.
  clock_.AdvanceMs(25001);
  EXPECT_TRUE(receiver_.UpdateRTCPReceiveInformationTimers());
  EXPECT_EQ(0, receiver_.TMMBRReceived(0, 0, nullptr));
}

TEST_F(RtcpReceiverTest, TmmbrWithoutTheSenderOrPastTwoHundredEntriesIsSkipped) {
  EXPECT_EQ(0u, Receive(Feedback(3, 205, kRemoteSsrc, 0, {kOwnSsrc, k1024Kbps})).rtcpPacketTypeFlags);
  Receive(ReceiverReport(kRemoteSsrc, kOwnSsrc, 1, 0, 0));
  std::vector<uint8_t> datagram = Feedback(3, 205, kRemoteSsrc, 0, {kOwnSsrc, k1024Kbps});
  // 1608 bytes left after the feedback header: 201 entries' worth.
  std::vector<uint8_t> app = {0x80, 204, 0, 0};
  const size_t appLength = 1608 - (datagram.size() - 12);
  app[2] = static_cast<uint8_t>((appLength / 4 - 1) >> 8);
  app[3] = static_cast<uint8_t>(appLength / 4 - 1);
  app.resize(appLength, 0);
  datagram.insert(datagram.end(), app.begin(), app.end());
  const RTCPHelp::RTCPPacketInformation info = Receive(datagram);
  EXPECT_EQ(uint32_t{kRtcpFlagApp}, info.rtcpPacketTypeFlags);
  EXPECT_EQ(0, receiver_.TMMBRReceived(0, 0, nullptr));
}

TEST_F(RtcpReceiverTest, TmmbnOfTheRemoteSsrcIsTheBoundingSet) {
  bool owner = false;
  TMMBRSet set;
  EXPECT_EQ(-1, receiver_.BoundingSet(&owner, &set));
  Receive(ReceiverReport(kRemoteSsrc, kOwnSsrc, 1, 0, 0));
  EXPECT_EQ(0, receiver_.BoundingSet(&owner, &set));
  const RTCPHelp::RTCPPacketInformation info =
      Receive(Feedback(4, 205, kRemoteSsrc, 0, {0x4444, k1024Kbps, kOwnSsrc, 0x2803E828}));
  EXPECT_EQ(uint32_t{kRtcpFlagTmmbn}, info.rtcpPacketTypeFlags);
  ASSERT_EQ(2, receiver_.BoundingSet(&owner, &set));
  EXPECT_TRUE(owner);
  EXPECT_EQ(1024u, set.Tmmbr(0));
  EXPECT_EQ(40u, set.PacketOH(0));
  EXPECT_EQ(512u, set.Tmmbr(1));
}

TEST_F(RtcpReceiverTest, PayloadFeedbackAndApplicationData) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    uint32_t flags;
    std::function<void(const RTCPHelp::RTCPPacketInformation&)> check;
  } cases[] = {
      {"SLI", Feedback(2, 206, kRemoteSsrc, 0, {0x03203221}), kRtcpFlagSli,
       [](const RTCPHelp::RTCPPacketInformation& i) { EXPECT_EQ(33, i.sliPictureId); }},
      {"RPSI of 16 bits", Feedback(3, 206, kRemoteSsrc, 0, {0x00600182}), kRtcpFlagRpsi,
       [](const RTCPHelp::RTCPPacketInformation& i) { EXPECT_EQ((1u << 7) | 2u, i.rpsiPictureId); }},
      {"RPSI of 13 bits keeps the id", Feedback(3, 206, kRemoteSsrc, 0, {0x03600182}), kRtcpFlagRpsi,
       [](const RTCPHelp::RTCPPacketInformation& i) { EXPECT_EQ(0u, i.rpsiPictureId); }},
      {"RPSI with a wrapped bit count keeps the id", Feedback(3, 206, kRemoteSsrc, 0, {0xF0600182}),
       kRtcpFlagRpsi,
       [](const RTCPHelp::RTCPPacketInformation& i) { EXPECT_EQ(0u, i.rpsiPictureId); }},
      {"REMB", Feedback(15, 206, kRemoteSsrc, 0, {0x52454D42, 0x010C0001, 0x1234}), kRtcpFlagRemb,
       [](const RTCPHelp::RTCPPacketInformation& i) { EXPECT_EQ(8u, i.receiverEstimatedMaxBitrate); }},
      {"extended jitter", {0x82, 195, 0, 2, 0, 0, 0, 5, 0, 0, 0, 9}, kRtcpFlagIj,
       [](const RTCPHelp::RTCPPacketInformation& i) { EXPECT_EQ(9u, i.interArrivalJitter); }},
      {"APP", {0x83, 204, 0, 3, 0, 0, 0, 1, 'N', 'A', 'M', 'E', 1, 2, 3, 4}, kRtcpFlagApp,
       [](const RTCPHelp::RTCPPacketInformation& i) {
         EXPECT_EQ(3, i.applicationSubType);
         EXPECT_EQ(0x4E414D45u, i.applicationName);
         EXPECT_EQ((std::vector<uint8_t>{1, 2, 3, 4}), i.applicationData);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RTCPHelp::RTCPPacketInformation info = Receive(c.bytes);
    EXPECT_EQ(c.flags, info.rtcpPacketTypeFlags);
    c.check(info);
  }
}

std::vector<uint8_t> VoipMetrics(uint32_t source) {
  std::vector<uint8_t> v = {0x80, 207, 0x00, 0x0A, 0, 0, 0, 9, 0x07, 0x00, 0x00, 0x08};
  Put32(v, source);
  v.push_back(12);  // loss rate
  v.resize(v.size() + 27, 0);
  return v;
}

TEST_F(RtcpReceiverTest, VoipMetricsAboutTheOwnSsrcReachTheObserver) {
  RecordingObservers obs;
  receiver_.RegisterRtcpObservers(nullptr, nullptr, &obs);
  receiver_.TriggerCallbacksFromRTCPPacket(Receive(VoipMetrics(kOwnSsrc)));
  receiver_.TriggerCallbacksFromRTCPPacket(Receive(VoipMetrics(0x4444)));
  EXPECT_EQ((std::vector<std::string>{"rr 0", "voip 12", "rr 0"}), obs.calls);
}

TEST_F(RtcpReceiverTest, RemoteNtpOfTheLastSenderReport) {
  clock_.AdvanceMs(1234);
  Receive(SenderReport(kRemoteSsrc));
  uint32_t secs = 0, frac = 0, arrivalSecs = 0, arrivalFrac = 0, rtp = 0, nowSecs = 0, nowFrac = 0;
  clock_.NtpNow(&nowSecs, &nowFrac);
  ASSERT_EQ(0, receiver_.RemoteNTP(&secs, &frac, &arrivalSecs, &arrivalFrac, &rtp));
  EXPECT_EQ(0x11u, secs);
  EXPECT_EQ(0x22u, frac);
  EXPECT_EQ(0x33u, rtp);
  EXPECT_EQ(nowSecs, arrivalSecs);
  EXPECT_EQ(nowFrac, arrivalFrac);
  EXPECT_EQ(0, receiver_.RemoteNTP(nullptr, nullptr, nullptr, nullptr, nullptr));
}

TEST_F(RtcpReceiverTest, SenderInfoAndTimeouts) {
  uint32_t sender[5] = {};
  EXPECT_EQ(-1, receiver_.SenderInfoReceived(sender));
  EXPECT_EQ(-1, receiver_.SenderInfoReceived(nullptr));
  Receive(SenderReport(kRemoteSsrc));
  ASSERT_EQ(0, receiver_.SenderInfoReceived(sender));
  EXPECT_EQ(0x55u, sender[4]);
  receiver_.SetRemoteSSRC(kRemoteSsrc);
  EXPECT_EQ(-1, receiver_.SenderInfoReceived(sender));

  EXPECT_EQ(0, receiver_.SetRTT(77));
  EXPECT_FALSE(receiver_.RtcpRrTimeout(1000));
  Receive(ReceiverReport(kRemoteSsrc, kOwnSsrc, 5, 0, 0));
  EXPECT_EQ(-1, receiver_.SetRTT(77));
  EXPECT_EQ(clock_.TimeInMilliseconds(), receiver_.LastReceivedReceiverReport());
  clock_.AdvanceMs(3000);
  EXPECT_FALSE(receiver_.RtcpRrTimeout(1000));
  Receive(ReceiverReport(kRemoteSsrc, kOwnSsrc, 5, 0, 0));  // no growth
  clock_.AdvanceMs(3001);
  EXPECT_TRUE(receiver_.RtcpRrTimeout(1000));
  EXPECT_FALSE(receiver_.RtcpRrTimeout(1000));
  EXPECT_TRUE(receiver_.RtcpRrSequenceNumberTimeout(1000));
  EXPECT_EQ(0, receiver_.ResetRTT(kRemoteSsrc));
  EXPECT_EQ(-1, receiver_.ResetRTT(0x4444));
}

}  // namespace
}  // namespace TavroRTC
