#include "modules/rtp_rtcp/source/rtp_rtcp_impl.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "media_engine/recording_rtp_transport.h"
#include "modules/rtp_rtcp/source/paced_sender.h"
#include "modules/rtp_rtcp/tests/null_pacer_callback.h"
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

using test::NullPacerCallback;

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


// A parent module with three children A, B and C; B does not send media.
class ChildModulesTest : public ::testing::Test {
 protected:
  static constexpr uint32_t kSsrcs[3] = {0xA0000001, 0xB0000002, 0xC0000003};

  ChildModulesTest() : clock_(555000000000), pacer_(&pacer_callback_, 2000, 1.6f) {
    SetEvpCodecMode(false);  // plain RTP headers
    parent_.reset(new ModuleRtpRtcpImpl(Config(nullptr)));
    for (int i = 0; i < 3; ++i) {
      children_.emplace_back(new ModuleRtpRtcpImpl(Config(parent_.get())));
      ModuleRtpRtcpImpl& child = *children_.back();
      child.SetSSRC(kSsrcs[i]);
      EXPECT_EQ(0, child.RegisterSendPayload("I420", 96, 90000, 0, -1));
      child.SetSendingMediaStatus(i != 1);
    }
  }
  ~ChildModulesTest() override {
    children_.clear();  // children leave before their parent
    parent_.reset();
    SetEvpCodecMode(evp_);
  }
  RtpRtcp::Config Config(ModuleRtpRtcpImpl* parent) {
    RtpRtcp::Config config;
    config.clock = &clock_;
    config.transport = &transport_;
    config.pacedSender = &pacer_;  // not enabled: packets leave at once
    config.defaultModule = parent;
    return config;
  }
  int32_t SendFrame(FrameType type, const RTPVideoHeader* header) {
    const Bytes frame(300, 0x42);
    const bool empty = type == kFrameEmpty;
    return parent_->SendOutgoingData(type, 96, 3000, clock_.TimeInMilliseconds(),
                                     empty ? nullptr : frame.data(),
                                     empty ? 0 : static_cast<uint32_t>(frame.size()), nullptr, header,
                                     1, 0);
  }
  // The SSRCs of the packets sent since the last call.
  std::vector<uint32_t> SentSsrcs() {
    std::vector<uint32_t> out;
    for (const auto& p : transport_.packets()) out.push_back(p.ssrc());
    transport_.Clear();
    return out;
  }
  static RTPVideoHeader Simulcast(uint8_t index) {
    RTPVideoHeader h{};
    h.simulcastIdx = index;
    h.codec = kRtpVideoGeneric;
    return h;
  }

  const bool evp_ = IsEvpCodecMode();
  SimulatedClock clock_;
  RecordingRtpTransport transport_;
  NullPacerCallback pacer_callback_;
  PacedSender pacer_;
  std::unique_ptr<ModuleRtpRtcpImpl> parent_;
  std::vector<std::unique_ptr<ModuleRtpRtcpImpl>> children_;
};
constexpr uint32_t ChildModulesTest::kSsrcs[3];

TEST_F(ChildModulesTest, FramesGoToEverySendingChildWithoutSimulcast) {
  EXPECT_EQ(0, SendFrame(kVideoFrameKey, nullptr));
  EXPECT_EQ((std::vector<uint32_t>{kSsrcs[0], kSsrcs[2]}), SentSsrcs());
  EXPECT_TRUE(parent_->SendingMedia());
  children_[0]->SetSendingMediaStatus(false);
  children_[2]->SetSendingMediaStatus(false);
  EXPECT_FALSE(parent_->SendingMedia());
  EXPECT_EQ(-1, SendFrame(kVideoFrameDelta, nullptr));
  EXPECT_TRUE(SentSsrcs().empty());
}

TEST_F(ChildModulesTest, SimulcastStreamNGoesToTheNthSendingChild) {
  ASSERT_EQ(0, parent_->RegisterSendVideoPayload("I420", 96, 0, 2));
  struct Case {
    int index;  // -1: no video header
    int32_t result;
    std::vector<uint32_t> ssrcs;
  } const cases[] = {
      {0, 0, {kSsrcs[0]}},
      {1, 0, {kSsrcs[2]}},  // B does not send: C carries stream 1
      {2, -1, {}},
      {-1, -1, {}},
  };
  for (const Case& c : cases) {
    const RTPVideoHeader header = Simulcast(static_cast<uint8_t>(c.index < 0 ? 0 : c.index));
    EXPECT_EQ(c.result, SendFrame(kVideoFrameKey, c.index < 0 ? nullptr : &header)) << c.index;
    EXPECT_EQ(c.ssrcs, SentSsrcs()) << c.index;
  }
}

TEST_F(ChildModulesTest, TargetBitratesAreSpreadOverTheChildren) {
  struct Case {
    int simulcast_streams;
    std::vector<uint32_t> streams;
    int32_t result;
    int padding[3];  // bytes each child asks for with an empty frame
  } const cases[] = {
      {2, {240000, 480000}, 0, {1000, 0, 2000}},  // B takes no value
      {1, {240000}, 0, {1000, 1000, 1000}},  // every child, sending or not
      {1, {240000, 480000}, -1, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    children_.clear();
    parent_.reset(new ModuleRtpRtcpImpl(Config(nullptr)));
    for (int i = 0; i < 3; ++i) {
      children_.emplace_back(new ModuleRtpRtcpImpl(Config(parent_.get())));
      children_.back()->SetSSRC(kSsrcs[i]);
      ASSERT_EQ(0, children_.back()->RegisterSendPayload("I420", 96, 90000, 0, -1));
    }
    ASSERT_EQ(0, parent_->RegisterSendVideoPayload("I420", 96, 0, c.simulcast_streams));
    children_[1]->SetSendingMediaStatus(false);
    EXPECT_EQ(c.result, parent_->SetTargetSendBitrate(c.streams)) << c.streams.size();
    children_[1]->SetSendingMediaStatus(true);
    transport_.Clear();
    for (auto& child : children_) {
      ASSERT_EQ(0, child->SendOutgoingData(kFrameEmpty, 96, 3000, clock_.TimeInMilliseconds(),
                                           nullptr, 0, nullptr, nullptr, 1, 0));
    }
    int padding[3] = {0, 0, 0};
    for (const auto& p : transport_.packets()) {
      for (int i = 0; i < 3; ++i) {
        if (p.ssrc() == kSsrcs[i]) padding[i] += static_cast<int>(p.bytes.size()) - 12;
      }
    }
    for (int i = 0; i < 3; ++i) {
      EXPECT_NEAR(c.padding[i], padding[i], 31) << c.simulcast_streams << " child " << i;
    }
  }
}

TEST_F(ChildModulesTest, PacerCallsFindTheChildOfTheSsrc) {
  pacer_.SetMode(true);  // stored packets, sent while the budget lasts
  children_[2]->SetStorePacketsStatus(true, 150);
  ASSERT_EQ(0, SendFrame(kVideoFrameKey, nullptr));
  std::vector<RecordingRtpTransport::Sent> sent = transport_.packets();
  ASSERT_EQ(2u, sent.size());
  transport_.Clear();
  const uint16_t sequence = sent[1].sequence_number();
  EXPECT_TRUE(parent_->TimeToSendPacket(kSsrcs[2], sequence, clock_.TimeInMilliseconds()));
  // The stored packet of C went out again through C.
  ASSERT_EQ(1u, transport_.packets().size());
  EXPECT_EQ(sent[1].bytes, transport_.packets()[0].bytes);
  transport_.Clear();
  EXPECT_TRUE(parent_->TimeToSendPacket(kSsrcs[1], 1, 0));  // B does not send media
  EXPECT_TRUE(parent_->TimeToSendPacket(0x12345678, 1, 0));
  EXPECT_TRUE(transport_.packets().empty());
}

TEST_F(ChildModulesTest, SettingsAndReadingsCoverTheChildren) {
  children_[1]->SetMaxTransferUnit(1000);
  EXPECT_EQ(children_[1]->MaxDataPayloadLength(), parent_->MaxDataPayloadLength());
  EXPECT_LT(parent_->MaxDataPayloadLength(), children_[0]->MaxDataPayloadLength());

  const uint32_t csrcs[2] = {11, 22};
  EXPECT_EQ(0, parent_->SetCSRCs(csrcs, 2));
  for (auto& child : children_) {
    uint32_t got[kRtpCsrcSize] = {};
    EXPECT_EQ(2, child->CSRCs(got));
    EXPECT_EQ(22u, got[1]);
  }
  uint32_t own[kRtpCsrcSize] = {};
  EXPECT_EQ(0, parent_->CSRCs(own));

  bool enable = false;
  uint8_t red = 0, fec = 0;
  int method = 0;
  parent_->GenericFECStatus(&enable, &red, &fec, &method);
  EXPECT_FALSE(enable);
  ASSERT_EQ(0, children_[2]->SetGenericFECStatus(true, 127, 45, 2));
  parent_->GenericFECStatus(&enable, &red, &fec, &method);
  EXPECT_TRUE(enable);

  // The largest rate of the children: C sent twice what A sent.
  ASSERT_EQ(0, SendFrame(kVideoFrameKey, nullptr));
  const Bytes frame(300, 0x42);
  ASSERT_EQ(0, children_[2]->SendOutgoingData(kVideoFrameDelta, 96, 6000, clock_.TimeInMilliseconds(),
                                              frame.data(), 300, nullptr, nullptr, 2, 0));
  clock_.AdvanceMs(100);
  uint32_t a = 0, c = 0, total = 0;
  children_[0]->BitrateSent(&a, nullptr, nullptr, nullptr);
  children_[2]->BitrateSent(&c, nullptr, nullptr, nullptr);
  parent_->BitrateSent(&total, nullptr, nullptr, nullptr);
  EXPECT_GT(c, a);
  EXPECT_EQ(c, total);
}

TEST_F(ChildModulesTest, AChildLeavesWhenDeleted) {
  children_.pop_back();
  children_.erase(children_.begin());
  EXPECT_FALSE(parent_->SendingMedia());  // only B is left
  children_.clear();
  EXPECT_TRUE(parent_->SendingMedia());  // without children the own sender answers
}

}  // namespace
}  // namespace TavroRTC
