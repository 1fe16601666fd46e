#include "modules/rtp_rtcp/source/rtp_sender_video.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <vector>

#include "media_engine/fake_back_channel.h"
#include "media_engine/recording_rtp_transport.h"
#include "modules/rtp_rtcp/interface/fec_receiver.h"
#include "modules/rtp_rtcp/source/paced_sender.h"
#include "modules/rtp_rtcp/tests/null_pacer_callback.h"
#include "modules/rtp_rtcp/source/rtp_sender.h"
#include "modules/rtp_rtcp/source/rtp_utility.h"
#include "modules/utility/interface/codec_mode.h"
#include "modules/vbfec/fec_encoder.h"
#include "modules/vbfec/rs_coder.h"
#include "system_wrappers/interface/clock.h"

namespace TavroRTC {
namespace {

using tavro::me_test::FakeBcEngineConfig;
using tavro::me_test::RecordingRtpTransport;
using Bytes = std::vector<uint8_t>;

constexpr int8_t kGenericType = 96;
constexpr int8_t kH264Type = 107;
constexpr int8_t kH265Type = 98;
constexpr uint8_t kVideoRedType = 116;
constexpr uint8_t kUlpfecType = 117;

using test::NullPacerCallback;

struct Frame {
  Bytes data;
  RTPFragmentationHeader fragmentation;
};

// NAL units of `size` bytes each, behind the given NAL header bytes.
Frame NalFrame(int count, int size, const Bytes& nal_header) {
  Frame f;
  f.fragmentation.VerifyAndAllocateFragmentationHeader(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    f.fragmentation.fragmentationOffset[i] = static_cast<uint32_t>(f.data.size());
    f.fragmentation.fragmentationLength[i] = static_cast<uint32_t>(size);
    f.data.insert(f.data.end(), nal_header.begin(), nal_header.end());
    for (int j = static_cast<int>(nal_header.size()); j < size; ++j) {
      f.data.push_back(static_cast<uint8_t>(i * 31 + j));
    }
  }
  return f;
}

Bytes Pattern(size_t size) {
  Bytes b(size);
  for (size_t i = 0; i < size; ++i) b[i] = static_cast<uint8_t>(i * 7 + 3);
  return b;
}

class RtpSenderVideoTest : public ::testing::Test {
 protected:
  RtpSenderVideoTest()
      : evp_(IsEvpCodecMode()),
        clock_(987654321000),
        config_(0),
        bc_(&config_, &clock_),
        pacer_(&pacer_callback_, 2000, 1.6f),
        sender_(0, false, false, &clock_, &transport_, nullptr, &pacer_, &bc_) {
    SetEvpCodecMode(false);
    pacer_.SetMode(true);
    sender_.SetStorePacketsStatus(true, 600);
    EXPECT_EQ(0, sender_.RegisterPayload("I420", kGenericType, 90000, 0, 0));
    EXPECT_EQ(0, sender_.RegisterPayload("H264", kH264Type, 90000, 0, 0));
    EXPECT_EQ(0, sender_.RegisterPayload("H265", kH265Type, 90000, 0, 0));
    EXPECT_EQ(0, sender_.RegisterPayload("VP8", 100, 90000, 0, 0));
  }
  ~RtpSenderVideoTest() override { SetEvpCodecMode(evp_); }

  int32_t Send(FrameType type, int8_t payload_type, const Bytes& data,
               const RTPFragmentationHeader* fragmentation = nullptr, int stream = 0) {
    clock_.AdvanceMs(33);
    ++frames_;
    return sender_.SendOutgoingData(type, payload_type, 90 * 33 * frames_, clock_.TimeInMilliseconds(),
                                    data.data(), static_cast<uint32_t>(data.size()), fragmentation,
                                    nullptr, nullptr, frames_, stream);
  }
  void UseVideoFec(int key_rate) {
    sender_.SetGenericFECStatus(true, kVideoRedType, kUlpfecType, 2);
    FecProtectionParams delta;
    FecProtectionParams key;
    key.fec_rate = key_rate;
    sender_.SetFecParameters(&delta, &key);
  }

  const bool evp_;
  SimulatedClock clock_;
  FakeBcEngineConfig config_;
  BcManager bc_;
  NullPacerCallback pacer_callback_;
  PacedSender pacer_;
  RecordingRtpTransport transport_;
  RTPSender sender_;
  int frames_ = 0;
};

TEST_F(RtpSenderVideoTest, GenericFrameIsCutIntoEqualPacketsWithItsHeaderByte) {
  ASSERT_EQ(0, sender_.SetMaxPayloadLength(1013, 28));  // 1000 bytes of room
  struct Case {
    FrameType type;
    Bytes header_bytes;
  };
  for (const Case& c : {Case{kVideoFrameKey, {3, 1, 1}}, Case{kVideoFrameDelta, {2, 0, 0}}}) {
    transport_.Clear();
    const Bytes frame = Pattern(3000);
    ASSERT_EQ(0, Send(c.type, kGenericType, frame));
    const auto sent = transport_.packets();
    ASSERT_EQ(3u, sent.size());
    for (size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(12u + 1 + 1000, sent[i].bytes.size());
      EXPECT_EQ(c.header_bytes[i], sent[i].bytes[12]);
      EXPECT_EQ(i == 2, sent[i].marker());
      EXPECT_EQ(Bytes(frame.begin() + 1000 * i, frame.begin() + 1000 * (i + 1)),
                Bytes(sent[i].bytes.begin() + 13, sent[i].bytes.end()));
      EXPECT_EQ(3, sent[i].info.packetCount);
      EXPECT_EQ(i, sent[i].info.packetIndex);
    }
  }
}

TEST_F(RtpSenderVideoTest, H264WithoutItsPacketizerGoesGenericAndPayloadType107Becomes127) {
  ASSERT_EQ(0, Send(kVideoFrameDelta, kH264Type, Pattern(500)));
  const auto sent = transport_.packets();
  ASSERT_EQ(1u, sent.size());
  EXPECT_EQ(127, sent[0].payload_type());
  EXPECT_EQ(1, sent[0].info.codecTag);
}

TEST_F(RtpSenderVideoTest, EmptyFrameOfVideoIsRefused) {
  EXPECT_EQ(-1, Send(kVideoFrameKey, kGenericType, Bytes()));
  EXPECT_EQ(-1, Send(kVideoFrameKey, 55, Pattern(10)));  // not registered
}

// The parity packets of a method-2 H.26x frame, with their symbol length s:
// each media packet's symbol is its 2-byte little-endian length and its
// payload, zero-padded to s.
struct H26xCase {
  const char* name;
  int8_t payload_type;
  Bytes nal_header;
  uint8_t parity_type;
};

TEST_F(RtpSenderVideoTest, VideoFecParityRebuildsALostH26xPacket) {
  config_.bools["che.video.fixed_fec_enable"] = true;
  config_.ints["che.video.max_fixed_fec_level"] = 6;
  sender_.SetH264PacketizationMode(true);
  UseVideoFec(66);  // group and level 256 / 64 = 4
  const H26xCase cases[] = {{"H.264", kH264Type, {0x65}, 45},
                            {"H.265", kH265Type, {0x26, 0x01}, 47}};
  for (const H26xCase& c : cases) {
    transport_.Clear();
    const Frame frame = NalFrame(5, 1000, c.nal_header);
    ASSERT_EQ(0, Send(kVideoFrameKey, c.payload_type, frame.data, &frame.fragmentation)) << c.name;
    const int m = FecEncoder::FecPacketCount(5, 4);
    ASSERT_GT(m, 0);
    const auto sent = transport_.packets();
    ASSERT_EQ(static_cast<size_t>(5 + m), sent.size()) << c.name;
    const int h = 12;
    size_t s = 0;
    for (int i = 0; i < 5; ++i) {
      EXPECT_EQ(c.payload_type, sent[i].payload_type()) << c.name;
      EXPECT_EQ(i == 4, sent[i].marker());
      s = std::max(s, sent[i].bytes.size() - h + 2);
    }
    for (int j = 0; j < m; ++j) {
      const auto& parity = sent[static_cast<size_t>(5 + j)];
      EXPECT_EQ(c.parity_type, parity.payload_type()) << c.name;
      EXPECT_FALSE(parity.marker());
      EXPECT_EQ(s + h, parity.bytes.size()) << c.name;
      EXPECT_EQ(5 + j, parity.info.packetIndex);
      EXPECT_EQ(m, parity.info.fecCount);
    }
    // Lose media packet 2 and rebuild it, column by column.
    const int lost = 2;
    rs_gen_poly(m);
    Bytes rebuilt(s);
    for (size_t col = 0; col < s; ++col) {
      std::vector<uint8_t> word(static_cast<size_t>(5 + m));
      for (int i = 0; i < 5; ++i) {
        if (i == lost) continue;
        const Bytes& p = sent[static_cast<size_t>(i)].bytes;
        const size_t payload = p.size() - h;
        uint8_t v = 0;
        if (col == 0) v = static_cast<uint8_t>(payload & 0xFF);
        else if (col == 1) v = static_cast<uint8_t>(payload >> 8);
        else if (col - 2 < payload) v = p[h + col - 2];
        word[static_cast<size_t>(i)] = v;
      }
      for (int j = 0; j < m; ++j) word[static_cast<size_t>(5 + j)] = sent[static_cast<size_t>(5 + j)].bytes[h + col];
      const int erasure = lost;
      ASSERT_GE(rs_decode_with_erasures(word.data(), &erasure, 1, 5, m), 0);
      rebuilt[col] = word[static_cast<size_t>(lost)];
    }
    const Bytes& original = sent[lost].bytes;
    const size_t length = rebuilt[0] | (rebuilt[1] << 8);
    ASSERT_EQ(original.size() - h, length) << c.name;
    EXPECT_EQ(Bytes(original.begin() + h, original.end()),
              Bytes(rebuilt.begin() + 2, rebuilt.begin() + 2 + static_cast<long>(length)));
  }
}

TEST_F(RtpSenderVideoTest, LowKeyRateGivesNoVideoFecParity) {
  config_.bools["che.video.fixed_fec_enable"] = true;
  config_.ints["che.video.max_fixed_fec_level"] = 6;
  sender_.SetH264PacketizationMode(true);
  UseVideoFec(2);
  const Frame frame = NalFrame(5, 1000, {0x65});
  ASSERT_EQ(0, Send(kVideoFrameKey, kH264Type, frame.data, &frame.fragmentation));
  EXPECT_EQ(5u, transport_.packets().size());
}

TEST_F(RtpSenderVideoTest, TrackViewWritesItsPayloadTypes) {
  SetEvpCodecMode(true);
  struct Case {
    int8_t payload_type;
    uint8_t written;
  };
  for (const Case& c : {Case{100, 36}, Case{kH264Type, 40}, Case{kGenericType, kGenericType}}) {
    transport_.Clear();
    ASSERT_EQ(0, Send(kVideoFrameKey, c.payload_type, Pattern(3000)));
    const auto sent = transport_.packets();
    ASSERT_FALSE(sent.empty());
    for (const auto& p : sent) EXPECT_EQ(c.written, p.payload_type()) << int(c.payload_type);
  }
}

TEST_F(RtpSenderVideoTest, TrackViewOnThePacedPathTakesTheSendersHeader) {
  SetEvpCodecMode(true);
  pacer_.SetStatus(true);
  sender_.SetPacedSenderStatus(true);
  pacer_.SetStatus(false);  // the pacer lets everything go at once
  ASSERT_EQ(0, Send(kVideoFrameKey, 100, Pattern(3000)));
  const auto sent = transport_.packets();
  ASSERT_GT(sent.size(), 1u);
  for (size_t i = 0; i < sent.size(); ++i) {
    EXPECT_EQ(sender_.SSRC(), sent[i].ssrc());
    EXPECT_EQ(36, sent[i].payload_type());
    EXPECT_EQ(i == 0, sent[i].marker());
    if (i > 0) {
      EXPECT_EQ(static_cast<uint16_t>(sent[i - 1].sequence_number() + 1), sent[i].sequence_number());
    }
  }
}

class RecoveredSink : public RecoveredPacketReceiver {
 public:
  bool OnRecoveredPacket(const uint8_t* packet, size_t length) override {
    const uint16_t seq = static_cast<uint16_t>((packet[2] << 8) | packet[3]);
    packets[seq] = Bytes(packet, packet + length);
    return true;
  }
  std::map<uint16_t, Bytes> packets;
};

TEST_F(RtpSenderVideoTest, UlpfecBringsBackADroppedMediaPacket) {
  sender_.SetGenericFECStatus(true, kVideoRedType, kUlpfecType, 1);
  FecProtectionParams params;
  params.fec_rate = 255;
  params.max_fec_frames = 1;
  sender_.SetFecParameters(&params, &params);
  ASSERT_EQ(0, sender_.SetMaxPayloadLength(1013, 28));
  const Bytes frame = Pattern(2000);
  ASSERT_EQ(0, Send(kVideoFrameDelta, kGenericType, frame));
  const auto sent = transport_.packets();
  ASSERT_GT(sent.size(), 2u);
  for (const auto& p : sent) EXPECT_EQ(kVideoRedType, p.payload_type());
  // The first RED block of the media packets names the media type.
  const auto& dropped = sent[0];
  ASSERT_EQ(kGenericType, dropped.bytes[12] & 0x7F);

  RecoveredSink sink;
  std::unique_ptr<FecReceiver> receiver(FecReceiver::Create(0, &sink));
  for (size_t i = 1; i < sent.size(); ++i) {
    RTPHeader header;
    RtpUtility::RTPHeaderParser parser(sent[i].bytes.data(), sent[i].bytes.size());
    ASSERT_TRUE(parser.Parse(header));
    receiver->AddReceivedRedPacket(header, sent[i].bytes.data(), sent[i].bytes.size(), kUlpfecType);
    receiver->ProcessReceivedFec();
  }
  ASSERT_EQ(1u, sink.packets.count(dropped.sequence_number()));
  const Bytes& rebuilt = sink.packets[dropped.sequence_number()];
  ASSERT_GE(rebuilt.size(), 13u);
  EXPECT_EQ(kGenericType, rebuilt[1] & 0x7F);
  EXPECT_EQ(Bytes(dropped.bytes.begin() + 13, dropped.bytes.end()),
            Bytes(rebuilt.begin() + 12, rebuilt.end()));
}

TEST_F(RtpSenderVideoTest, IntraRequestIsAnRtcpFullIntraRequest) {
  sender_.SetSSRC(0x0A0B0C0D);
  ASSERT_EQ(0, sender_.SendRTPIntraRequest());
  const auto sent = transport_.packets();
  ASSERT_EQ(1u, sent.size());
  EXPECT_EQ((Bytes{0x80, 0xC0, 0x00, 0x01, 0x0A, 0x0B, 0x0C, 0x0D}), sent[0].bytes);
}

TEST_F(RtpSenderVideoTest, BackChannelMessagesLeaveThroughTheTransport) {
  BcMessage message;
  message.type = kBcIntraRequest;
  message.body = {1, 2, 3};
  bc_.SendMessage(message, 77);
  const auto messages = transport_.messages();
  ASSERT_EQ(1u, messages.size());
  EXPECT_EQ(77u, messages[0].target);
}

TEST_F(RtpSenderVideoTest, FecParametersAreClamped) {
  FecProtectionParams delta;
  FecProtectionParams key;
  key.fec_rate = 300;
  key.use_uep_protection = true;
  sender_.SetGenericFECStatus(true, kVideoRedType, kUlpfecType, 2);
  sender_.SetFecParameters(&delta, &key);
  // Level from the clamped rate: 256 / 253 = 1, so parity follows.
  config_.bools["che.video.fixed_fec_enable"] = true;
  config_.ints["che.video.max_fixed_fec_level"] = 6;
  sender_.SetH264PacketizationMode(true);
  const Frame frame = NalFrame(5, 1000, {0x65});
  ASSERT_EQ(0, Send(kVideoFrameKey, kH264Type, frame.data, &frame.fragmentation));
  EXPECT_EQ(static_cast<size_t>(5 + FecEncoder::FecPacketCount(5, 1)), transport_.packets().size());
}

}  // namespace
}  // namespace TavroRTC
