// The video send side on the manual clock with the kit's send module and
// coding module, its own real paced sender and the real bitrate controller.
#include "chat_engine/vie/vie_packer_impl.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "media_engine/engine_call_log.h"
#include "media_engine/fake_rtp_rtcp.h"
#include "media_engine/fake_video_coding_module.h"
#include "media_engine/manual_media_clock.h"
#include "media_engine/recording_trace_sink.h"
#include "media_engine/recording_send_observer.h"
#include "modules/rtp_rtcp/source/producer_fec.h"
#include "modules/rtp_rtcp/source/rtcp_receiver.h"
#include "modules/rtp_rtcp/source/rtp_rtcp_impl.h"
#include "modules/utility/interface/codec_mode.h"
#include "system_wrappers/interface/clock.h"

namespace TavroRTC {
namespace {

using tavro::me_test::EngineCallLog;
using tavro::me_test::FakeRtpRtcp;
using tavro::me_test::FakeVideoCodingModule;
using tavro::me_test::ManualMediaClock;

VideoCodec Simulcast(std::vector<uint32_t> maxKbps) {
  VideoCodec c{};
  c.plType = 107;
  c.numberOfSimulcastStreams = static_cast<uint8_t>(maxKbps.size());
  for (size_t i = 0; i < maxKbps.size(); ++i) c.simulcastStream[i].maxBitrate = maxKbps[i];
  return c;
}

struct EvpMode {
  explicit EvpMode(bool on) : saved(IsEvpCodecMode()) { SetEvpCodecMode(on); }
  ~EvpMode() { SetEvpCodecMode(saved); }
  bool saved;
};

class ViEPackerTest : public ::testing::Test {
 protected:
  ViEPackerTest() : rtp(&log), vcm(0, &log) {
    rtp.ssrc = 4321;
    packer.reset(new ViEPackerImpl(3, 0, nullptr, nullptr, &vcm));
    packer->SetSendModule(&rtp);
  }
  ManualMediaClock clock;
  EngineCallLog log;
  FakeRtpRtcp rtp;
  FakeVideoCodingModule vcm;
  SimulatedClock simulated{1000000};
  std::unique_ptr<BitrateController> controller{BitrateController::Create(&simulated, false)};
  std::unique_ptr<ViEPackerImpl> packer;
};

TEST_F(ViEPackerTest, SendCodecSplitsTheStartBitrateAndStartsSending) {
  struct Case {
    const char* name;
    VideoCodec codec;
    uint32_t start;
    std::vector<uint32_t> split;
  } cases[] = {{"no simulcast", Simulcast({}), 500, {500000}},
               {"three streams", Simulcast({150, 500, 1200}), 700, {150000, 500000, 50000}},
               {"less than the first", Simulcast({150, 500, 1200}), 100, {100000, 0, 0}}};
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.codec.startBitrate = c.start;
    EXPECT_EQ(c.split, ViEPackerImpl::SplitStreamBitrates(c.start * 1000, c.codec));
    ASSERT_EQ(0, packer->SetSendCodec(c.codec, true));
    EXPECT_EQ(c.split, rtp.target_bitrates.back());
    EXPECT_TRUE(rtp.sending);
    EXPECT_EQ(c.codec.numberOfSimulcastStreams > 1, packer->padding_allowed());
  }
  rtp.SetResult("RegisterSendPayload", -1);
  tavro::me_test::ScopedTraceCapture trace;
  EXPECT_EQ(-1, packer->SetSendCodec(Simulcast({}), false));
  trace.Flush();
  EXPECT_FALSE(trace.sink().Matching("Could register RTP module video payload").empty());
}

TEST_F(ViEPackerTest, BandwidthControllerIsToldAMaximumOf3Mbps) {
  EvpMode standard(false);
  packer->SetBandwidthController(controller.get());
  // A start above the ceiling and a larger receiver estimate: what reaches
  // the coding module is the ceiling the packer gave.
  VideoCodec codec = Simulcast({});
  codec.startBitrate = 5000;
  codec.minBitrate = 100;
  vcm.send_codec = codec;
  ASSERT_EQ(0, packer->SetSendCodec(codec, false));
  std::unique_ptr<RtcpRateObserver> remb(controller->CreateRtcpRateObserver());
  remb->OnEstimatedBitrate(10000000);
  ASSERT_FALSE(vcm.network_conditions.empty());
  EXPECT_EQ(3000000u, vcm.network_conditions.back());
  EXPECT_EQ(std::vector<uint32_t>{3000000}, rtp.target_bitrates.back());
}

TEST_F(ViEPackerTest, ProtectionFollowsTheModulesFecStateOnlyWhenItChanges) {
  struct Case {
    bool fec, nack;
    uint32_t mode;
    int method;
    bool callback;
  } cases[] = {{false, true, 0, 1, true}, {false, false, 0, 6, false}, {true, true, 0, 5, true},
               {true, false, 2, 9, true}, {true, false, 1, 4, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    rtp.fec_enabled = c.fec;
    rtp.fec_mode = c.mode;
    const size_t before = vcm.protections.size();
    ASSERT_EQ(0, packer->RefreshProtection(c.nack));
    ASSERT_EQ(before + 1, vcm.protections.size());
    EXPECT_EQ(c.method, vcm.protections.back().first);
    EXPECT_TRUE(vcm.protections.back().second);
    EXPECT_EQ(c.callback, vcm.protection_callback != nullptr);
    ASSERT_EQ(0, packer->RefreshProtection(c.nack));  // a repeat changes nothing
    EXPECT_EQ(before + 1, vcm.protections.size());
  }
  rtp.SetResult("GenericFECStatus", -1);
  EXPECT_EQ(-1, packer->RefreshProtection(true));
}

TEST_F(ViEPackerTest, ProtectionRequestPassesParametersAndReportsSentRates) {
  rtp.sent_video_bps = 400000;
  rtp.sent_fec_bps = 30000;
  rtp.sent_nack_bps = 5000;
  FecProtectionParams delta, key;
  delta.fec_rate = 20;
  key.fec_rate = 60;
  uint32_t video = 0, nack = 0, fec = 0;
  EXPECT_EQ(0, packer->ProtectionRequest(&delta, &key, &video, &nack, &fec));
  EXPECT_EQ(1, log.Count("rtp:SetFecParameters"));
  EXPECT_EQ(400000u, video);
  EXPECT_EQ(30000u, fec);
  EXPECT_EQ(5000u, nack);
}

TEST_F(ViEPackerTest, EncodedFramesReachTheModuleOnlyWhileItSends) {
  const uint8_t data[4] = {0, 0, 1, 0x65};
  EXPECT_EQ(0, packer->DeliverEncodedFrame(3, 9000, 10, data, 4, 320, 240, 0, 1, 0));
  EXPECT_TRUE(rtp.sent_frames.empty());
  VideoCodec codec = Simulcast({});
  codec.startBitrate = 300;
  ASSERT_EQ(0, packer->SetSendCodec(codec, false));
  rtp.SetResult("SendOutgoingData", 7);
  EXPECT_EQ(7, packer->DeliverEncodedFrame(3, 9000, 10, data, 4, 320, 240, 0, 41, 1));
  ASSERT_EQ(1u, rtp.sent_frames.size());
  EXPECT_EQ(107, rtp.sent_frames[0].payload_type);
  EXPECT_EQ(3, rtp.sent_frames[0].frame_type);
  EXPECT_EQ(41, rtp.sent_frames[0].frame_number);
  EXPECT_EQ(1, rtp.sent_frames[0].stream_selector);
}

TEST_F(ViEPackerTest, EstimatesSetPacerRatesAndPaddingStopsAfterTwoIdleSeconds) {
  PacedSender* pacer = packer->pacer();
  EXPECT_FLOAT_EQ(1.6f, pacer->RateMultiplier());
  EXPECT_EQ(3200, pacer->MediaBudgetTargetKbps()) << "2000 kbit/s x 1.6 from the start";
  EvpMode standard(false);
  VideoCodec codec = Simulcast({});
  codec.minBitrate = 30;
  vcm.send_codec = codec;
  const uint8_t data[1] = {0};
  packer->DeliverEncodedData(1, 107, 0, 0, data, 1, nullptr, nullptr);
  packer->HandleNetworkEstimate(600000, 0, 40);
  EXPECT_EQ(960, pacer->MediaBudgetTargetKbps());
  EXPECT_EQ(30, pacer->PaddingBudgetTargetKbps());
  EXPECT_EQ(0, pacer->PadUpToBudgetTargetKbps());
  vcm.suspended = true;
  clock.AdvanceMs(2000);
  packer->HandleNetworkEstimate(20000, 0, 40);
  EXPECT_EQ(30, pacer->PaddingBudgetTargetKbps()) << "2000 ms is not yet idle";
  EXPECT_EQ(20, pacer->PadUpToBudgetTargetKbps()) << "never above the estimate";
  clock.AdvanceMs(1);
  packer->HandleNetworkEstimate(600000, 0, 40);
  EXPECT_EQ(0, pacer->PaddingBudgetTargetKbps());
  EXPECT_EQ(30, pacer->PadUpToBudgetTargetKbps());
}

TEST_F(ViEPackerTest, SimulcastPaddingTakesTheLastStreamThatGotBits) {
  VideoCodec three = Simulcast({150, 500, 1200});
  for (int i = 0; i < 3; ++i) {
    three.simulcastStream[i].minBitrate = 50 + 50 * static_cast<uint32_t>(i);
    three.simulcastStream[i].targetBitrate = 100 * static_cast<uint32_t>(i + 1);
  }
  const auto p = ViEPackerImpl::PaddingFor(three, {150000, 500000, 50000}, 700, true, 0);
  EXPECT_EQ(50u, p.maxPaddingKbps);            // the 50 kbit/s it got, under its minimum 150
  EXPECT_EQ(150u + 100 + 200, p.padUpToKbps);  // its minimum and the others' targets
  const auto none = ViEPackerImpl::PaddingFor(three, {0, 0, 0}, 700, false, 0);
  EXPECT_EQ(0u, none.maxPaddingKbps);
}

TEST_F(ViEPackerTest, EstimatesChangeNothingInEvpMode) {
  EvpMode evp(true);
  packer->HandleNetworkEstimate(800000, 0, 50);
  EXPECT_TRUE(vcm.network_conditions.empty());
  EXPECT_EQ(3200, packer->pacer()->MediaBudgetTargetKbps());
  EXPECT_TRUE(rtp.target_bitrates.empty());
}

TEST_F(ViEPackerTest, PacerFlagAndQueueAgesGoToThePacedSender) {
  PacedSender* pacer = packer->pacer();
  packer->SetPacerActive(false);
  EXPECT_TRUE(pacer->Paused());
  packer->SetPacerActive(true);
  EXPECT_FALSE(pacer->Paused());
  EXPECT_EQ(0, packer->PacerQueuingDelayMs()) << "nothing queued";
  // What the RTP sender does while pacing: switch it on and hand it a packet.
  pacer->SetStatus(true);
  pacer->SetMode(true);
  const int64_t captured = clock.NowMs();
  EXPECT_FALSE(pacer->SendPacket(PacedSender::kNormalPriority, 4321, 7, captured, 1200));
  clock.AdvanceMs(120);
  EXPECT_EQ(120, packer->PacerQueuingDelayMs());
  // The pacer's release reaches the send module.
  EXPECT_FALSE(packer->pacer_callback()->TimeToSendPacket(4321, 7, captured));
  EXPECT_EQ(1, log.Count("rtp:TimeToSendPacket"));
  // Padding reaches the module only while the codec allows it.
  rtp.SetResult("TimeToSendPadding", 200);
  EXPECT_EQ(0, packer->pacer_callback()->TimeToSendPadding(200));
  ASSERT_EQ(0, packer->SetSendCodec(Simulcast({100, 300}), false));
  EXPECT_EQ(200, packer->pacer_callback()->TimeToSendPadding(200));
}

TEST_F(ViEPackerTest, IntraRequestsForOurSsrcAreThrottledTo300Ms) {
  tavro::me_test::ScopedTraceCapture trace;
  packer->OnReceivedIntraFrameRequest(4321);  // nothing registered yet
  EXPECT_TRUE(vcm.intra_requests.empty());
  ASSERT_EQ(0, packer->SetSendCodec(Simulcast({}), false));
  EXPECT_EQ(0, packer->ssrc_streams().at(4321));
  packer->OnReceivedIntraFrameRequest(4321);
  EXPECT_EQ(std::vector<int>{0}, vcm.intra_requests);
  clock.AdvanceMs(299);
  packer->OnReceivedIntraFrameRequest(4321);
  EXPECT_EQ(1u, vcm.intra_requests.size());
  trace.Flush();
  EXPECT_FALSE(trace.sink()
                   .Matching("OnReceivedIntraFrameRequest: Not encoding new intra due to timing")
                   .empty());
  clock.AdvanceMs(1);
  packer->OnReceivedIntraFrameRequest(4321);
  EXPECT_EQ(2u, vcm.intra_requests.size()) << "300 ms after the first";
  clock.AdvanceMs(300);
  packer->OnReceivedIntraFrameRequest(4321);
  EXPECT_EQ(3u, vcm.intra_requests.size());
  // A renamed SSRC keeps its stream and its last request time.
  packer->HandleLocalSsrcChange(4321, 5678);
  EXPECT_EQ(0u, packer->ssrc_streams().count(4321));
  packer->OnReceivedIntraFrameRequest(5678);
  EXPECT_EQ(3u, vcm.intra_requests.size());
  clock.AdvanceMs(300);
  packer->OnReceivedIntraFrameRequest(5678);
  EXPECT_EQ(4u, vcm.intra_requests.size());
}

TEST_F(ViEPackerTest, InitRegistersThreeCodecsCompoundRtcpAndOurSsrc) {
  EXPECT_EQ(0, packer->Init());
  EXPECT_EQ((std::vector<int>{107, 109, 100}), rtp.payload_types);
  EXPECT_EQ(1, log.Count("rtp:SetRTCPStatus"));
  EXPECT_EQ(1u, packer->ssrc_streams().count(4321));
  rtp.SetResult("RegisterSendPayload", -1);
  EXPECT_EQ(-1, packer->Init());
}

TEST_F(ViEPackerTest, CsrcsKeepFifteenAndNameOurOwnSsrc) {
  std::vector<uint32_t> many(20);
  for (size_t i = 0; i < many.size(); ++i) many[i] = static_cast<uint32_t>(100 + i);
  many[3] = 1;
  EXPECT_EQ(0, packer->SetCSRCs(many.data(), 20));
  ASSERT_EQ(15u, rtp.csrcs.size());
  EXPECT_EQ(4321u, rtp.csrcs[3]);
  EXPECT_EQ(114u, rtp.csrcs[14]);
  EXPECT_EQ(0, packer->SetCSRCs(many.data(), 0));
  EXPECT_EQ(1, log.Count("rtp:SetCSRCs"));
}

TEST_F(ViEPackerTest, TransportGoesToTheSendObserverOrAnswersZero) {
  const uint8_t bytes[3] = {1, 2, 3};
  RtpPacketInfo info;
  info.data = bytes;
  info.length = 3;
  info.frameNumber = 12;
  info.packetCount = 4;
  info.packetIndex = 2;
  info.fecCount = 1;
  info.codecTag = 1;
  info.frameType = kVideoFrameDelta;
  info.streamSelector = 1;
  EXPECT_EQ(0, packer->SendPacket(0, &info));
  EXPECT_EQ(0, packer->SendMessage(9, bytes, 3));
  tavro::me_test::RecordingSendObserver observer;
  observer.result = 5;
  packer->SetSendObserver(&observer);
  EXPECT_EQ(5, packer->SendPacket(0, &info));
  EXPECT_EQ(5, packer->SendMessage(9, bytes, 3));
  {
    const auto packets = observer.Packets();
    ASSERT_EQ(1u, packets.size());
    const RtpPacketInfo& sent = packets[0].record;
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 3), packets[0].bytes);
    EXPECT_EQ(12, sent.frameNumber);
    EXPECT_EQ(4, sent.packetCount);
    EXPECT_EQ(2, sent.packetIndex);
    EXPECT_EQ(1, sent.fecCount);
    EXPECT_EQ(1, sent.codecTag);
    EXPECT_EQ(kVideoFrameDelta, sent.frameType);
    EXPECT_EQ(1, sent.streamSelector);
  }
  // Untagged packets of a frame (RED, FEC) name the send codec; packets of
  // no frame stay untagged.
  VideoCodec vp8 = Simulcast({});
  vp8.codecType = kVideoCodecVP8;
  ASSERT_EQ(0, packer->SetSendCodec(vp8, false));
  info.codecTag = -1;
  packer->SendPacket(0, &info);
  info.frameNumber = -1;
  packer->SendPacket(0, &info);
  const auto packets = observer.Packets();
  ASSERT_EQ(3u, packets.size());
  EXPECT_EQ(0, packets[1].record.codecTag) << "VP8";
  EXPECT_EQ(-1, packets[2].record.codecTag);
  const auto messages = observer.Messages();
  ASSERT_EQ(1u, messages.size());
  EXPECT_EQ(9u, messages[0].uid);
  EXPECT_EQ(3u, messages[0].bytes.size());
  packer->SetSendObserver(nullptr);
}

// The real send module over the packer: the packer is its transport and
// its pacer is the module's pacer, so paced packets leave through the
// packer's adapter and transport to the send observer.
TEST_F(ViEPackerTest, RealModuleSendsThroughThePackerUnpacedAndPaced) {
  EvpMode standard(false);
  RtpRtcp::Config config;
  config.clock = &simulated;
  config.transport = packer.get();
  config.pacedSender = packer->pacer();
  ModuleRtpRtcpImpl module(config);
  packer->SetSendModule(&module);
  tavro::me_test::RecordingSendObserver observer;
  observer.result = 1;
  packer->SetSendObserver(&observer);

  VideoCodec codec = Simulcast({});
  std::strcpy(codec.plName, "I420");
  codec.startBitrate = 500;
  ASSERT_EQ(0, packer->SetSendCodec(codec, false));
  ASSERT_TRUE(module.Sending());
  EXPECT_EQ(0, packer->ssrc_streams().at(module.SSRC()));

  const std::vector<uint8_t> frame(300, 0x42);
  ASSERT_EQ(0, packer->DeliverEncodedFrame(kVideoFrameKey, 9000, clock.NowMs(), frame.data(),
                                           static_cast<uint32_t>(frame.size()), 320, 240, 0, 41, 0));
  ASSERT_EQ(1u, observer.Packets().size()) << "unpaced: at once";
  EXPECT_EQ(41, observer.Packets().back().record.frameNumber);
  EXPECT_GT(observer.Packets().back().record.length, frame.size());
  EXPECT_EQ(kVideoFrameKey, observer.Packets().back().record.frameType);

  module.SetStorePacketsStatus(true, 150);
  module.SetPacedSenderStatus(true);
  module.SetPacedSenderMode(1);
  ASSERT_EQ(0, packer->DeliverEncodedFrame(kVideoFrameDelta, 12000, clock.NowMs(), frame.data(),
                                           static_cast<uint32_t>(frame.size()), 320, 240, 0, 42, 0));
  EXPECT_EQ(1u, observer.Packets().size()) << "held by the pacer";
  EXPECT_GT(packer->pacer()->PendingBytes(), 0);
  clock.AdvanceMs(5);
  packer->pacer()->Process();
  ASSERT_EQ(2u, observer.Packets().size()) << "released through the packer";
  EXPECT_EQ(42, observer.Packets().back().record.frameNumber);
  EXPECT_EQ(0, packer->pacer()->PendingBytes());
  packer->SetSendModule(nullptr);
}

}  // namespace
}  // namespace TavroRTC
