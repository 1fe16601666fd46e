#include "modules/rtp_rtcp/source/rtp_sender.h"

#include <gtest/gtest.h>

#include <list>
#include <string>
#include <vector>

#include "media_engine/manual_media_clock.h"
#include "media_engine/recording_event_tracer.h"
#include "media_engine/recording_rtp_transport.h"
#include "modules/rtp_rtcp/source/paced_sender.h"
#include "system_wrappers/interface/clock.h"

namespace TavroRTC {
namespace {

using tavro::me_test::ManualMediaClock;
using tavro::me_test::RecordingEventTracer;
using tavro::me_test::RecordingRtpTransport;

constexpr int8_t kPayloadType = 96;
constexpr int kPayloadBytes = 100;

// Hands the pacer's releases to the sender.
class PacerToSender : public PacedSender::Callback {
 public:
  RTPSender* sender = nullptr;
  bool TimeToSendPacket(uint32_t, uint16_t sequence_number, int64_t capture_time_ms) override {
    return sender->TimeToSendPacket(sequence_number, capture_time_ms);
  }
  int TimeToSendPadding(int bytes) override { return sender->TimeToSendPadding(bytes); }
};

class RtpSenderTest : public ::testing::Test {
 protected:
  RtpSenderTest()
      : clock_(123456789000), pacer_(&pacer_callback_, 2000, 1.6f),
        sender_(0, false, false, &clock_, &transport_, nullptr, &pacer_, nullptr) {
    pacer_callback_.sender = &sender_;
    pacer_.SetMode(true);  // rate control on: the sender keeps its packets
    sender_.SetStorePacketsStatus(true, 150);
  }

  // One media packet through the fresh-packet door; its sequence number.
  uint16_t SendMediaPacket(StorageType storage = kAllowRetransmission) {
    uint8_t packet[RTPSender::kPacketBufferSize] = {};
    const uint16_t sequence_number = sender_.SequenceNumber();
    const int h = sender_.BuildRTPheader(packet, kPayloadType, false, 1000, clock_.TimeInMilliseconds(),
                                         true, true, 0);
    last_result_ = sender_.SendToNetwork(packet, kPayloadBytes, h, clock_.TimeInMilliseconds(),
                                         storage, 2, PacketInformation{});
    return sequence_number;
  }

  SimulatedClock clock_;
  RecordingRtpTransport transport_;
  PacerToSender pacer_callback_;
  PacedSender pacer_;
  RTPSender sender_;
  int32_t last_result_ = 0;
};

TEST_F(RtpSenderTest, FrameIdExtensionBlock) {
  ASSERT_EQ(0, sender_.RegisterRtpHeaderExtension(kExtFrameId, 3));
  sender_.SetFrameIdExtension(0x11223344);
  uint8_t packet[64] = {};
  const int h = sender_.BuildRTPheader(packet, kPayloadType, true, 0, 0, true, true, 0);
  ASSERT_EQ(24, h);
  EXPECT_EQ(0x90, packet[0]);  // version 2 and the X bit
  const std::vector<uint8_t> block(packet + 12, packet + 24);
  EXPECT_EQ((std::vector<uint8_t>{0xBE, 0xDE, 0x00, 0x02, 0x33, 0x11, 0x22, 0x33, 0x44, 0, 0, 0}),
            block);
  EXPECT_EQ(h, sender_.RTPHeaderLength());
}

TEST_F(RtpSenderTest, AudioLevelAloneGivesNoBlock) {
  ASSERT_EQ(0, sender_.RegisterRtpHeaderExtension(kExtAudioLevel, 1));
  uint8_t packet[64] = {};
  EXPECT_EQ(12, sender_.BuildRTPheader(packet, kPayloadType, false, 0, 0, true, true, 0));
  EXPECT_EQ(0x80, packet[0]);
}

TEST_F(RtpSenderTest, FifteenCsrcsGiveA72ByteHeader) {
  uint32_t csrcs[kRtpCsrcSize];
  for (int i = 0; i < kRtpCsrcSize; ++i) csrcs[i] = 0x1000u + static_cast<uint32_t>(i);
  sender_.SetCSRCs(csrcs, kRtpCsrcSize);
  uint8_t packet[128] = {};
  EXPECT_EQ(72, sender_.BuildRTPheader(packet, kPayloadType, false, 0, 0, true, true, 0));
  EXPECT_EQ(0x8F, packet[0]);
  EXPECT_EQ(0x10, packet[70]);
  EXPECT_EQ(0x0E, packet[71]);
  sender_.SetCSRCStatus(false);
  EXPECT_EQ(12, sender_.BuildRTPheader(packet, kPayloadType, false, 0, 0, true, true, 0));
}

TEST_F(RtpSenderTest, HeaderFieldsAndTimestamps) {
  sender_.SetStartTimestamp(1000, true);
  sender_.SetSequenceNumber(0xFFFF);
  uint8_t packet[64] = {};
  sender_.BuildRTPheader(packet, kPayloadType, true, 500, 0, true, true, 0);
  EXPECT_EQ(0x80 | kPayloadType, packet[1]);
  EXPECT_EQ(0xFF, packet[2]);
  EXPECT_EQ(0xFF, packet[3]);
  EXPECT_EQ(1500u, sender_.Timestamp());
  EXPECT_EQ(0, sender_.SequenceNumber());  // wrapped
  sender_.BuildRTPheader(packet, kPayloadType, false, 0, 0, false, true, 0);  // no timestamp
  EXPECT_EQ(1501u, sender_.Timestamp());
}

TEST_F(RtpSenderTest, PaddingPacketSizes) {
  struct Case {
    int bytes;
    std::vector<size_t> padding;
  };
  const Case cases[] = {
      {15, {}}, {16, {32}}, {47, {32}}, {48, {64}}, {500, {224, 224, 64}}};
  for (const Case& c : cases) {
    transport_.Clear();
    uint8_t last[64] = {};
    sender_.BuildRTPheader(last, kPayloadType, true, 0, 0, true, true, 0);
    sender_.SendPadData(kPayloadType, 0, 0, c.bytes, kDontStore, false, false);
    const auto sent = transport_.packets();
    ASSERT_EQ(c.padding.size(), sent.size()) << c.bytes;
    for (size_t i = 0; i < sent.size(); ++i) {
      EXPECT_EQ(12 + c.padding[i], sent[i].bytes.size()) << c.bytes;
      EXPECT_EQ(0xA0, sent[i].bytes[0]);  // the P bit
      EXPECT_EQ(c.padding[i], sent[i].bytes.back());
    }
  }
}

TEST_F(RtpSenderTest, PaddingOnRequestWaitsForAMarkerBit) {
  ASSERT_EQ(0, sender_.RegisterPayload("VP8", kPayloadType, 90000, 0, 0));
  RtpVideoCodecTypes kind;
  ASSERT_EQ(0, sender_.CheckPayloadType(kPayloadType, &kind));
  uint8_t packet[64] = {};
  sender_.BuildRTPheader(packet, kPayloadType, false, 0, 0, true, true, 0);
  EXPECT_EQ(0, sender_.TimeToSendPadding(500));
  sender_.BuildRTPheader(packet, kPayloadType, true, 0, 0, true, true, 0);
  EXPECT_EQ(448, sender_.TimeToSendPadding(300));  // forced full size
  sender_.SetSendingMediaStatus(false);
  EXPECT_EQ(0, sender_.TimeToSendPadding(300));
}

TEST_F(RtpSenderTest, RtxResendCarriesTheOriginalSequenceNumberFirst) {
  sender_.SetRTXStatus(kRtxRetransmitted, true, 0xAABBCCDD);
  const uint16_t sequence_number = SendMediaPacket();
  const auto original = transport_.packets().at(0);
  transport_.Clear();
  clock_.AdvanceMs(100);
  EXPECT_EQ(static_cast<int32_t>(original.bytes.size() + 2), sender_.ReSendPacket(sequence_number));
  const auto rtx = transport_.packets().at(0);
  ASSERT_EQ(original.bytes.size() + 2, rtx.bytes.size());
  EXPECT_EQ(0xAABBCCDDu, rtx.ssrc());
  EXPECT_NE(sequence_number, rtx.sequence_number());
  EXPECT_EQ(sequence_number >> 8, rtx.bytes[12]);
  EXPECT_EQ(sequence_number & 0xFF, rtx.bytes[13]);
  EXPECT_EQ(std::vector<uint8_t>(original.bytes.begin() + 12, original.bytes.end()),
            std::vector<uint8_t>(rtx.bytes.begin() + 14, rtx.bytes.end()));
  // The next RTX packet takes the next RTX number.
  clock_.AdvanceMs(100);
  sender_.ReSendPacket(sequence_number);
  EXPECT_EQ(static_cast<uint16_t>(rtx.sequence_number() + 1), transport_.packets().at(1).sequence_number());
}

TEST_F(RtpSenderTest, NackWalkStopsPastTheRttBudget) {
  sender_.SetTargetSendBitrate(100000);
  std::list<uint16_t> nack;
  for (int i = 0; i < 20; ++i) nack.push_back(SendMediaPacket());
  transport_.Clear();
  clock_.AdvanceMs(200);
  sender_.OnReceivedNACK(nack, 80);
  // 100 kbit/s x 80 ms / 8 = 1000 bytes; each resend is 112 bytes.
  EXPECT_EQ(9u, transport_.packets().size());
}

TEST_F(RtpSenderTest, NackWithinMinimumResendTimeGivesNothing) {
  const uint16_t sequence_number = SendMediaPacket();
  clock_.AdvanceMs(100);
  EXPECT_GT(sender_.ReSendPacket(sequence_number, 45), 0);
  clock_.AdvanceMs(44);
  EXPECT_EQ(0, sender_.ReSendPacket(sequence_number, 45));
  clock_.AdvanceMs(1);
  EXPECT_GT(sender_.ReSendPacket(sequence_number, 45), 0);
  EXPECT_EQ(0, sender_.ReSendPacket(static_cast<uint16_t>(sequence_number + 7), 45));  // never sent
  const uint16_t not_resendable = SendMediaPacket(kDontRetransmit);
  EXPECT_EQ(0, sender_.ReSendPacket(not_resendable));
}

TEST_F(RtpSenderTest, FullHistoryKeepsTheNewest149PlusTheNewOne) {
  std::vector<uint16_t> numbers;
  for (int i = 0; i < 151; ++i) numbers.push_back(SendMediaPacket());
  transport_.Clear();
  clock_.AdvanceMs(100);
  EXPECT_EQ(0, sender_.ReSendPacket(numbers[0]));
  for (int i = 1; i < 151; ++i) EXPECT_GT(sender_.ReSendPacket(numbers[i]), 0) << i;
}

TEST_F(RtpSenderTest, HistoryOfCapacityZeroStoresNothing) {
  sender_.SetStorePacketsStatus(true, 0);
  const uint16_t sequence_number = SendMediaPacket();
  EXPECT_EQ(0, last_result_);
  EXPECT_EQ(1u, transport_.packets().size());
  clock_.AdvanceMs(100);
  EXPECT_EQ(0, sender_.ReSendPacket(sequence_number));
}

TEST_F(RtpSenderTest, PacedOutPacketIsStillResentOnNack) {
  pacer_.SetStatus(true);
  pacer_.UpdateBitrate(2000, 0, 0);
  const uint16_t sequence_number = SendMediaPacket();
  EXPECT_EQ(0, last_result_);
  EXPECT_TRUE(transport_.packets().empty());  // queued in the pacer
  ManualMediaClock tick;
  tick.AdvanceMs(5);
  pacer_.Process();
  ASSERT_EQ(1u, transport_.packets().size());
  clock_.AdvanceMs(50);
  sender_.OnReceivedNACK({sequence_number}, 20);
  // The resend goes through the pacer's high list and leaves at its release.
  tick.AdvanceMs(5);
  pacer_.Process();
  const auto sent = transport_.packets();
  ASSERT_EQ(2u, sent.size());
  EXPECT_EQ(sent[0].bytes, sent[1].bytes);
  EXPECT_EQ(2u, sender_.Packets());
}

TEST_F(RtpSenderTest, PacedRetransmissionLeavesAsRtxWhenRtxIsOn) {
  sender_.SetRTXStatus(kRtxRetransmitted, true, 0xAABBCCDD);
  pacer_.SetStatus(true);
  pacer_.UpdateBitrate(2000, 0, 0);
  const uint16_t sequence_number = SendMediaPacket();
  ManualMediaClock tick;
  tick.AdvanceMs(5);
  pacer_.Process();
  ASSERT_EQ(1u, transport_.packets().size());
  const auto original = transport_.packets().at(0);
  clock_.AdvanceMs(50);
  EXPECT_EQ(static_cast<int32_t>(original.bytes.size() + 2), sender_.ReSendPacket(sequence_number));
  EXPECT_EQ(1u, transport_.packets().size());  // queued in the pacer
  tick.AdvanceMs(5);
  pacer_.Process();
  ASSERT_EQ(2u, transport_.packets().size());
  const auto rtx = transport_.packets().at(1);
  EXPECT_EQ(0xAABBCCDDu, rtx.ssrc());
  ASSERT_EQ(original.bytes.size() + 2, rtx.bytes.size());
  EXPECT_EQ(sequence_number >> 8, rtx.bytes[12]);
  EXPECT_EQ(sequence_number & 0xFF, rtx.bytes[13]);
  // The RTX number is taken at release, so the next resend follows without a gap.
  clock_.AdvanceMs(50);
  pacer_.SetStatus(false);
  sender_.ReSendPacket(sequence_number);
  ASSERT_EQ(3u, transport_.packets().size());
  EXPECT_EQ(static_cast<uint16_t>(rtx.sequence_number() + 1), transport_.packets().at(2).sequence_number());
  // A later release of the same number, with no resend asked, is the original again.
  EXPECT_TRUE(sender_.TimeToSendPacket(sequence_number, 0));
  EXPECT_EQ(original.ssrc(), transport_.packets().at(3).ssrc());
}

TEST_F(RtpSenderTest, TimeToSendPacketOfAnUnknownNumberIsDone) {
  EXPECT_TRUE(sender_.TimeToSendPacket(4242, 0));
  EXPECT_TRUE(transport_.packets().empty());
}

TEST_F(RtpSenderTest, RefusedPacketsFailFreshAndResendPathsButNotThePacer) {
  transport_.set_result(-1);
  const uint16_t sequence_number = SendMediaPacket();
  EXPECT_EQ(-1, last_result_);
  clock_.AdvanceMs(100);
  EXPECT_EQ(-1, sender_.ReSendPacket(sequence_number));
  EXPECT_TRUE(sender_.TimeToSendPacket(sequence_number, 0));
  EXPECT_EQ(3u, sender_.SendFailures());
}

TEST_F(RtpSenderTest, MaxPayloadLengthBounds) {
  struct Case {
    uint16_t length;
    int32_t result;
  };
  for (const Case& c : {Case{99, -1}, Case{100, 0}, Case{1400, 0}, Case{1401, -1}}) {
    EXPECT_EQ(c.result, sender_.SetMaxPayloadLength(c.length, 28)) << c.length;
  }
  EXPECT_EQ(1400, sender_.MaxPayloadLength());
}

TEST_F(RtpSenderTest, SetSsrcTwiceKeepsTheSequenceNumbers) {
  sender_.SetSSRC(0x01020304);
  const uint16_t sequence_number = sender_.SequenceNumber();
  sender_.SetSSRC(0x01020304);
  EXPECT_EQ(sequence_number, sender_.SequenceNumber());
  EXPECT_EQ(0x01020304u, sender_.SSRC());
  // A forced SSRC survives the end of sending.
  sender_.SetSendingStatus(false);
  EXPECT_EQ(0x01020304u, sender_.SSRC());
  EXPECT_EQ(0u, sender_.GenerateNewSSRC());
}

TEST_F(RtpSenderTest, TraceEventsOfEachDoor) {
  ASSERT_EQ(0, sender_.RegisterPayload("VP8", kPayloadType, 90000, 0, 0));
  RecordingEventTracer tracer;
  const uint16_t sequence_number = SendMediaPacket();
  clock_.AdvanceMs(100);
  transport_.set_result(-1);
  sender_.OnReceivedNACK({sequence_number, static_cast<uint16_t>(sequence_number + 50)}, 20);
  EXPECT_EQ(0, sender_.SendOutgoingData(kFrameEmpty, kPayloadType, 3000, 777, nullptr, 0, nullptr,
                                        nullptr, nullptr, 0, 0));
  const std::string seq = std::to_string(sequence_number);
  EXPECT_EQ((std::vector<std::string>{
                "I RTPSender::SendPacketToNetwork size=112 sent=112",
                "B RTPSender::OnReceivedNACK num_seqnum=2 avg_rtt=20",
                "I RTPSender::ReSendPacket timestamp=1000 seqnum=" + seq,
                "I RTPSender::SendPacketToNetwork size=112 sent=-1",
                "E RTPSender::OnReceivedNACK",
                "T Video #777 step=Send type=empty",
            }),
            tracer.events());
}

TEST_F(RtpSenderTest, PayloadRegistration) {
  EXPECT_EQ(0, sender_.RegisterPayload("H264", 107, 90000, 0, 0));
  EXPECT_EQ(0, sender_.RegisterPayload("h264", 107, 90000, 0, 0));  // same name again
  EXPECT_EQ(-1, sender_.RegisterPayload("VP8", 107, 90000, 0, 0));
  RtpVideoCodecTypes kind = kRtpVideoGeneric;
  EXPECT_EQ(0, sender_.CheckPayloadType(107, &kind));
  EXPECT_EQ(kRtpVideoH264, kind);
  EXPECT_EQ(-1, sender_.CheckPayloadType(100, &kind));
  EXPECT_EQ(-1, sender_.CheckPayloadType(-1, &kind));
  EXPECT_EQ(0, sender_.DeRegisterSendPayload(107));
  EXPECT_EQ(-1, sender_.DeRegisterSendPayload(107));
}

}  // namespace
}  // namespace TavroRTC
