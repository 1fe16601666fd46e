#include "modules/rtp_rtcp/source/rtp_rtcp_impl.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "media_engine/recording_rtp_transport.h"
#include "modules/rtp_rtcp/source/paced_sender.h"
#include "modules/rtp_rtcp/source/rtcp_utility.h"
#include "modules/rtp_rtcp/source/rtp_utility.h"
#include "modules/utility/interface/codec_mode.h"
#include "system_wrappers/interface/clock.h"

namespace TavroRTC {
namespace {

using tavro::me_test::RecordingRtpTransport;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t kRemoteSsrc = 0x5EED0001;

void Put32(Bytes* b, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) b->push_back(static_cast<uint8_t>(v >> s));
}

// A receiver report from the remote side with one block about `ssrc`.
Bytes ReceiverReport(uint32_t ssrc) {
  Bytes b{0x81, 201, 0x00, 0x07};
  Put32(&b, kRemoteSsrc);
  Put32(&b, ssrc);
  Put32(&b, 0);       // fraction and cumulative lost
  Put32(&b, 100);     // extended highest sequence number
  Put32(&b, 0);       // jitter
  Put32(&b, 0x1234);  // last SR
  Put32(&b, 0);       // delay since last SR
  return b;
}

// A generic NACK (RTPFB, FMT 1) for `first` and the bitmask behind it.
Bytes Nack(uint32_t media_ssrc, uint16_t first, uint16_t mask) {
  Bytes b{0x81, 205, 0x00, 0x03};
  Put32(&b, kRemoteSsrc);
  Put32(&b, media_ssrc);
  Put32(&b, (uint32_t{first} << 16) | mask);
  return b;
}

// Answers the RTT computation as if our last sender report left
// `rtt_ms` before the report arrives.
class ModuleWithSenderReports : public ModuleRtpRtcpImpl {
 public:
  ModuleWithSenderReports(const Config& config, Clock* clock) : ModuleRtpRtcpImpl(config), clock_(clock) {}
  uint32_t SendTimeOfSendReport(uint32_t) override {
    uint32_t s = 0, f = 0;
    clock_->NtpNow(&s, &f);
    return static_cast<uint32_t>(Clock::NtpPairToMs(s, f)) - rtt_ms;
  }
  uint32_t rtt_ms = 40;

 private:
  Clock* clock_;
};

class NullPacerCallback : public PacedSender::Callback {
 public:
  bool TimeToSendPacket(uint32_t, uint16_t, int64_t) override { return true; }
  int TimeToSendPadding(int) override { return 0; }
};

class ModuleRtpRtcpTest : public ::testing::Test {
 protected:
  ModuleRtpRtcpTest() : clock_(555000000000), pacer_(&pacer_callback_, 2000, 1.6f) {
    RtpRtcp::Config config;
    config.id = 0;
    config.clock = &clock_;
    config.transport = &transport_;
    config.pacedSender = &pacer_;
    module_.reset(new ModuleWithSenderReports(config, &clock_));
    module_->SetRemoteSSRC(kRemoteSsrc);
  }
  std::vector<uint16_t> Nacked() const { return module_->rtcp_sender()->LastNackList(); }
  int32_t SendNack(const std::vector<uint16_t>& list) {
    return module_->SendNACK(list.data(), static_cast<uint16_t>(list.size()));
  }

  SimulatedClock clock_;
  RecordingRtpTransport transport_;
  NullPacerCallback pacer_callback_;
  PacedSender pacer_;
  std::unique_ptr<ModuleWithSenderReports> module_;
};

TEST_F(ModuleRtpRtcpTest, TimeUntilNextProcess) {
  module_->Process();
  EXPECT_EQ(5, module_->TimeUntilNextProcess());
  clock_.AdvanceMs(7);
  EXPECT_EQ(-2, module_->TimeUntilNextProcess());
}

TEST_F(ModuleRtpRtcpTest, MaxTransferUnitAndTransportOverhead) {
  EXPECT_EQ(0, module_->SetMaxTransferUnit(1400));
  EXPECT_EQ(1372, module_->MaxPayloadLength());
  EXPECT_EQ(-1, module_->SetMaxTransferUnit(1401));
  EXPECT_EQ(1372, module_->MaxPayloadLength());

  EXPECT_EQ(0, module_->SetTransportOverhead(true, true, 0));
  EXPECT_EQ(60, module_->PacketOverHead());
  EXPECT_EQ(1340, module_->MaxPayloadLength());
  EXPECT_EQ(0, module_->SetTransportOverhead(true, true, 0));  // unchanged
  EXPECT_EQ(1340, module_->MaxPayloadLength());
  EXPECT_EQ(0, module_->SetTransportOverhead(false, false, 12));
  EXPECT_EQ(40, module_->PacketOverHead());
  EXPECT_EQ(1360, module_->MaxPayloadLength());
  EXPECT_LE(module_->MaxDataPayloadLength(), 1372);
}

TEST_F(ModuleRtpRtcpTest, NackListsArePacedByTheRoundTrip) {
  const Bytes rr = ReceiverReport(module_->SSRC());
  ASSERT_EQ(0, module_->IncomingRtcpPacket(rr.data(), static_cast<uint16_t>(rr.size())));
  int64_t rtt = 0, avg = 0;
  ASSERT_EQ(0, module_->RTT(kRemoteSsrc, &rtt, &avg, nullptr, nullptr));
  ASSERT_EQ(40, avg);

  EXPECT_EQ(0, SendNack({5, 6}));
  EXPECT_EQ((std::vector<uint16_t>{5, 6}), Nacked());
  clock_.AdvanceMs(10);
  EXPECT_EQ(0, SendNack({5, 6, 7}));
  EXPECT_EQ((std::vector<uint16_t>{7}), Nacked());
  module_->rtcp_sender()->SendRTCP(RTCPSender::FeedbackState(), kRtcpFlagNack, 1,
                                   std::vector<uint16_t>{99}.data());
  EXPECT_EQ(0, SendNack({5, 6, 7}));  // nothing new
  EXPECT_EQ((std::vector<uint16_t>{99}), Nacked());
  EXPECT_EQ(0, SendNack({8, 9}));  // the last one sent is not in it: whole
  EXPECT_EQ((std::vector<uint16_t>{8, 9}), Nacked());
  // 5 + 3 x 40 / 2 = 65 ms after the first full list, the next one is due.
  clock_.AdvanceMs(55);
  EXPECT_EQ(0, SendNack({8, 9, 10}));
  EXPECT_EQ((std::vector<uint16_t>{10}), Nacked());
  clock_.AdvanceMs(1);
  EXPECT_EQ(0, SendNack({8, 9, 10}));
  EXPECT_EQ((std::vector<uint16_t>{8, 9, 10}), Nacked());

  std::vector<uint16_t> many;
  for (int i = 0; i < 300; ++i) many.push_back(static_cast<uint16_t>(1000 + i));
  clock_.AdvanceMs(100);
  EXPECT_EQ(0, SendNack(many));
  EXPECT_EQ(253u, Nacked().size());
  EXPECT_EQ(0, module_->SendNACK(nullptr, 0));
}

TEST_F(ModuleRtpRtcpTest, WithoutRoundTripFullListsWait100Ms) {
  EXPECT_EQ(0, SendNack({1}));
  clock_.AdvanceMs(100);
  EXPECT_EQ(0, SendNack({1}));
  EXPECT_EQ((std::vector<uint16_t>{1}), Nacked());
  module_->rtcp_sender()->SendRTCP(RTCPSender::FeedbackState(), kRtcpFlagNack, 1,
                                   std::vector<uint16_t>{99}.data());
  clock_.AdvanceMs(1);
  EXPECT_EQ(0, SendNack({1}));
  EXPECT_EQ((std::vector<uint16_t>{1}), Nacked());
}

TEST_F(ModuleRtpRtcpTest, KeyFrameRequestIsTheRtpIntraRequest) {
  module_->SetSSRC(0x01020304);
  ASSERT_EQ(0, module_->RequestKeyFrame());
  const auto sent = transport_.packets();
  ASSERT_EQ(1u, sent.size());
  EXPECT_EQ((Bytes{0x80, 0xC0, 0x00, 0x01, 0x01, 0x02, 0x03, 0x04}), sent[0].bytes);
  module_->SetKeyFrameRequestMethod(4);
  EXPECT_EQ(-1, module_->RequestKeyFrame());
}

TEST_F(ModuleRtpRtcpTest, OurIntraRequestReadsBackThroughTheRtcpParser) {
  module_->SetSSRC(0x0A0B0C0D);
  ASSERT_EQ(0, module_->RequestKeyFrame());
  const Bytes fir = transport_.packets().at(0).bytes;
  {
    // Alone: a valid RTCP packet of one word after the header, of a type
    // the parser walks over.
    RTCPUtility::RTCPParserV2 parser(fir.data(), static_cast<uint16_t>(fir.size()), true);
    ASSERT_TRUE(parser.IsValid());
    EXPECT_EQ(RTCPUtility::kRtcpNoneCode, parser.Begin());
  }
  // Ahead of a receiver report in one compound: its length field brings
  // the parser exactly to the report.
  Bytes compound = fir;
  const Bytes rr = ReceiverReport(0x0A0B0C0D);
  compound.insert(compound.end(), rr.begin(), rr.end());
  RTCPUtility::RTCPParserV2 parser(compound.data(), static_cast<uint16_t>(compound.size()), true);
  ASSERT_TRUE(parser.IsValid());
  ASSERT_EQ(RTCPUtility::kRtcpRrCode, parser.Begin());
  EXPECT_EQ(kRemoteSsrc, parser.Packet().RR.SenderSSRC);
  ASSERT_EQ(RTCPUtility::kRtcpReportBlockCode, parser.Iterate());
  EXPECT_EQ(0x0A0B0C0Du, parser.Packet().ReportBlockItem.SSRC);
  // Through the module: the report is taken, the request skipped.
  ASSERT_EQ(0, module_->IncomingRtcpPacket(compound.data(), static_cast<uint16_t>(compound.size())));
  int64_t avg = 0;
  EXPECT_EQ(0, module_->RTT(kRemoteSsrc, nullptr, &avg, nullptr, nullptr));
  EXPECT_EQ(40, avg);
}

TEST_F(ModuleRtpRtcpTest, MalformedRtcpIsDropped) {
  const Bytes eight{0x80, 0xC9, 0x00, 0x01, 0, 0, 0, 1};
  EXPECT_EQ(0, module_->IncomingRtcpPacket(eight.data(), 8));
  Bytes v1 = ReceiverReport(module_->SSRC());
  v1[0] = 0x40;
  EXPECT_EQ(0, module_->IncomingRtcpPacket(v1.data(), static_cast<uint16_t>(v1.size())));
  const Bytes short_header{0x80, 0xC9, 0x00};
  EXPECT_EQ(-1, module_->IncomingRtcpPacket(short_header.data(), 3));
  Bytes broken = ReceiverReport(module_->SSRC());
  broken[3] = 0x40;  // length beyond the datagram: the walk stops unread
  EXPECT_EQ(0, module_->IncomingRtcpPacket(broken.data(), static_cast<uint16_t>(broken.size())));
  int64_t rtt = 0;
  EXPECT_EQ(-1, module_->RTT(kRemoteSsrc, &rtt, nullptr, nullptr, nullptr));
}

TEST_F(ModuleRtpRtcpTest, NackDatagramResendsTheStoredPacket) {
  struct CodecModeGuard {
    const bool evp = IsEvpCodecMode();
    ~CodecModeGuard() { SetEvpCodecMode(evp); }
  } guard;
  SetEvpCodecMode(false);
  pacer_.SetMode(true);
  ASSERT_EQ(0, module_->RegisterSendPayload("I420", 96, 90000, 0, -1));
  module_->SetStorePacketsStatus(true, 150);
  const Bytes frame(300, 0x42);
  ASSERT_EQ(0, module_->SendOutgoingData(kVideoFrameKey, 96, 3000, clock_.TimeInMilliseconds(),
                                         frame.data(), static_cast<uint32_t>(frame.size()), nullptr,
                                         nullptr, 1, 0));
  ASSERT_EQ(1u, transport_.packets().size());
  const auto original = transport_.packets()[0];
  clock_.AdvanceMs(200);
  const Bytes nack = Nack(module_->SSRC(), original.sequence_number(), 0);
  ASSERT_EQ(0, module_->IncomingRtcpPacket(nack.data(), static_cast<uint16_t>(nack.size())));
  ASSERT_EQ(2u, transport_.packets().size());
  EXPECT_EQ(original.bytes, transport_.packets()[1].bytes);
}

TEST_F(ModuleRtpRtcpTest, RemoteSsrcCollisionDrawsANewSsrcOnce) {
  const uint32_t own = module_->SSRC();
  module_->SetRemoteSSRC(own);
  const uint32_t renewed = module_->SSRC();
  EXPECT_NE(own, renewed);
  module_->SetRemoteSSRC(renewed);
  EXPECT_EQ(renewed, module_->SSRC());

  module_->SetSSRC(0x77);
  module_->SetSendingStatus(true);
  module_->SetRemoteSSRC(0x77);  // a set SSRC stays
  EXPECT_EQ(0x77u, module_->SSRC());
  EXPECT_EQ(0, module_->SetSendingStatus(true));
}

TEST_F(ModuleRtpRtcpTest, AudioPayloadWithNegativeRateRegistersRateZero) {
  RtpRtcp::Config config;
  config.clock = &clock_;
  config.audio = true;
  config.transport = &transport_;
  ModuleRtpRtcpImpl audio(config);
  EXPECT_EQ(0, audio.RegisterSendPayload("PCMU", 0, 8000, 1, -1));
  EXPECT_EQ(0, audio.RegisterSendPayload("PCMU", 0, 8000, 1, 64000));  // rate 0 matches any
  EXPECT_EQ(-1, audio.RegisterSendPayload("PCMU", 0, 16000, 1, 0));
}

TEST_F(ModuleRtpRtcpTest, SettingsAreKeptAndMediaKindIsChecked) {
  ASSERT_EQ(0, module_->SetCNAME("sender@loopback"));
  char cname[RTCPUtility::kRtcpCnameSize] = {};
  ASSERT_EQ(0, module_->CNAME(cname));
  EXPECT_STREQ("sender@loopback", cname);
  EXPECT_EQ(0, module_->SetTMMBRStatus(true));
  EXPECT_TRUE(module_->TMMBR());
  EXPECT_EQ(0, module_->SetIJStatus(true));
  EXPECT_TRUE(module_->IJ());
  EXPECT_EQ(-1, module_->SetCameraDelay(5000));
  EXPECT_EQ(0, module_->SetCameraDelay(40));
  // Audio operations on the video module.
  EXPECT_EQ(-1, module_->SetAudioPacketSize(160));
  EXPECT_EQ(-1, module_->SendTelephoneEventOutband(1, 100, 0));
  EXPECT_EQ(-1, module_->SetSendREDPayloadType(127));
  EXPECT_EQ(90000, module_->CurrentSendFrequencyHz());
  uint32_t bytes = 1, packets = 1;
  EXPECT_EQ(0, module_->DataCountersRTP(&bytes, &packets));
  EXPECT_EQ(0u, bytes);
  EXPECT_EQ(0u, packets);
}

// A module without children sends every simulcast stream itself: its target
// is the streams' sum, seen in the padding an empty frame asks for at no
// sent rate (target / 240 bytes, in whole padding packets).
TEST_F(ModuleRtpRtcpTest, TargetSendBitrateOfSeveralStreamsIsTheirSum) {
  constexpr uint32_t kHuge = 4000000000u;
  struct Case {
    std::vector<uint32_t> streams;
    int32_t result;
    int padding;  // bytes wanted
  } const cases[] = {
      {{}, -1, 0},                             // target stays 0
      {{300000}, 0, 300000 / 240},             // one value passes on unchanged
      {{300000, 200000}, 0, 500000 / 240},     // simulcast from the packer
      {{150000, 0, 350000}, 0, 500000 / 240},  // a paused stream adds nothing
      {{kHuge, kHuge}, 0, 65535000 / 240},     // saturates, no wrap
  };
  for (const Case& c : cases) {
    RecordingRtpTransport transport;
    RtpRtcp::Config config;
    config.clock = &clock_;
    config.transport = &transport;
    config.pacedSender = &pacer_;  // not enabled: padding is sent at once
    ModuleRtpRtcpImpl module(config);
    ASSERT_EQ(0, module.RegisterSendPayload("I420", 96, 90000, 0, -1));
    EXPECT_EQ(c.result, module.SetTargetSendBitrate(c.streams)) << c.streams.size();
    ASSERT_EQ(0, module.SendOutgoingData(kFrameEmpty, 96, 3000, clock_.TimeInMilliseconds(), nullptr,
                                         0, nullptr, nullptr, 1, 0));
    int padding = 0;
    for (const auto& p : transport.packets()) padding += static_cast<int>(p.bytes.size()) - 12;
    EXPECT_NEAR(c.padding, padding, 31) << c.streams.size();
  }
}

}  // namespace
}  // namespace TavroRTC
