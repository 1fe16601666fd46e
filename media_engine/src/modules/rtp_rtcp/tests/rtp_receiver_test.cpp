#include "modules/rtp_rtcp/interface/rtp_receiver.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "media_engine/recording_trace_sink.h"
#include "media_engine/rtp_packet_builder.h"
#include "media_engine/rtp_receiver_fakes.h"
#include "modules/rtp_rtcp/interface/rtp_payload_registry.h"
#include "system_wrappers/interface/clock.h"

namespace TavroRTC {
namespace {

using Bytes = std::vector<uint8_t>;
using tavro::me_test::RecordingRtpData;
using tavro::me_test::RecordingRtpFeedback;
using tavro::me_test::RtpPacketBuilder;
using tavro::me_test::ScopedTraceCapture;

TEST(RtpPayloadRegistryTest, RegistrationTable) {
  struct Row {
    const char* name;
    bool audio;
    int8_t pt;
    uint32_t freq;
    uint8_t channels;
    int32_t result;
    bool created;
  };
  // Applied in order to one video and one audio registry.
  const Row rows[] = {
      {"VP8", false, 64, 90000, 1, -1, false},
      {"VP8", false, 77, 90000, 1, -1, false},
      {"VP8", false, 63, 90000, 1, 0, true},
      {"H264", false, 71, 90000, 1, 0, true},
      {"H265", false, 80, 90000, 1, 0, true},
      {"VP8", false, 100, 90000, 1, 0, true},
      {"VP8", false, 100, 90000, 1, 0, false},  // again: rate updated
      {"H264", false, 100, 90000, 1, 0, false},  // VP8 stays
      {"red", false, 116, 90000, 1, 0, false},
      {"ULPfec", false, 117, 90000, 1, 0, false},
      {"opus", true, 110, 48000, 2, 0, true},
      {"opus", true, 111, 48000, 2, 0, true},  // replaces 110
      {"PCMU", true, 111, 8000, 1, -1, false},  // audio clash
      {"low", true, 0, 500, 1, -1, false},
  };
  ScopedTraceCapture capture;
  RTPPayloadRegistry video(5, RTPPayloadStrategy::CreateStrategy(false));
  RTPPayloadRegistry audio(6, RTPPayloadStrategy::CreateStrategy(true));
  for (const Row& row : rows) {
    bool created = true;
    RTPPayloadRegistry& r = row.audio ? audio : video;
    EXPECT_EQ(row.result, r.RegisterReceivePayload(row.name, row.pt, row.freq, row.channels, 0, &created))
        << row.name << " " << int(row.pt);
    EXPECT_EQ(row.created, created) << row.name << " " << int(row.pt);
  }
  PayloadUnion specifics;
  ASSERT_TRUE(video.GetPayloadSpecifics(100, &specifics));
  EXPECT_EQ(kRtpVideoVp8, specifics.Video.videoCodecType);
  ASSERT_TRUE(video.GetPayloadSpecifics(80, &specifics));
  EXPECT_EQ(kRtpVideoH265, specifics.Video.videoCodecType);
  EXPECT_EQ(116, video.red_payload_type());
  EXPECT_EQ(117, video.ulpfec_payload_type());
  EXPECT_EQ(90000, video.GetPayloadTypeFrequency(63));
  EXPECT_EQ(-1, video.GetPayloadTypeFrequency(99));
  EXPECT_FALSE(audio.GetPayloadSpecifics(110, &specifics));
  EXPECT_EQ(48000, audio.GetPayloadTypeFrequency(111));
  int8_t pt = 0;
  EXPECT_EQ(0, video.ReceivePayloadType("vp8", 90000, 1, 0, &pt));
  EXPECT_EQ(63, pt);
  EXPECT_EQ(0, audio.ReceivePayloadType("OPUS", 48000, 2, 64000, &pt) == 0 ? -1 : 0);
  EXPECT_EQ(0, audio.ReceivePayloadType("OPUS", 48000, 2, 0, &pt));
  EXPECT_EQ(111, pt);
  EXPECT_EQ(-1, audio.ReceivePayloadType("opus", 48000, 1, 0, &pt));
  EXPECT_EQ(-1, video.ReceivePayloadType("vp8", 90000, 1, 0, nullptr));
  EXPECT_EQ(-1, video.DeRegisterReceivePayload(99));
  EXPECT_EQ(0, video.DeRegisterReceivePayload(63));
  capture.Flush();
  EXPECT_EQ(1u, capture.sink().Matching("RegisterReceivePayload invalid payloadtype:64").size());
  EXPECT_EQ(1u, capture.sink().Matching("RegisterReceivePayload invalid payloadtype:77").size());
  EXPECT_EQ(1u, capture.sink().Matching("invalid argument payload_type:111 already registered").size());
  EXPECT_EQ(1u, capture.sink().Matching("DeRegisterReceivePayload failed to find payload_type:99").size());
}

TEST(RtpPayloadRegistryTest, RtxRestoration) {
  ScopedTraceCapture capture;
  RTPPayloadRegistry r(1, RTPPayloadStrategy::CreateStrategy(false));
  r.SetRtxSsrc(true, 0xAAAA);
  RtpPacketBuilder b;
  b.payload_type = 97;
  b.marker = true;
  b.sequence_number = 500;
  b.ssrc = 0xAAAA;
  b.payload = {0x12, 0x34, 7, 8, 9};
  const Bytes rtx = b.Build();
  RTPHeader h{};
  ASSERT_TRUE(RtpUtility::RTPHeaderParser(rtx.data(), rtx.size()).Parse(h));
  EXPECT_TRUE(r.IsRtx(h));
  EXPECT_TRUE(r.IsEncapsulated(h));
  uint8_t out[64];
  size_t length = rtx.size();
  ASSERT_TRUE(r.RestoreOriginalPacket(out, sizeof(out), rtx.data(), &length, 0xBBBB, h));
  EXPECT_EQ(rtx.size() - 2, length);
  EXPECT_EQ(0x1234, RtpUtility::ReadUWord16(out + 2));
  EXPECT_EQ(0xBBBBu, RtpUtility::ReadUWord32(out + 8));
  EXPECT_EQ((Bytes{7, 8, 9}), Bytes(out + 12, out + length));
  EXPECT_EQ(0x80 | 97, out[1]);  // no RTX payload type set: kept
  // The output buffer's size is respected.
  length = rtx.size();
  EXPECT_FALSE(r.RestoreOriginalPacket(out, rtx.size() - 3, rtx.data(), &length, 0xBBBB, h));
  // Fewer than two bytes behind the header.
  const Bytes short_rtx(rtx.begin(), rtx.begin() + 13);
  length = short_rtx.size();
  EXPECT_FALSE(r.RestoreOriginalPacket(out, sizeof(out), short_rtx.data(), &length, 0xBBBB, h));
  // RTX type set, nothing else seen yet: dropped.
  r.SetRtxPayloadType(97);
  length = rtx.size();
  EXPECT_FALSE(r.RestoreOriginalPacket(out, sizeof(out), rtx.data(), &length, 0xBBBB, h));
  capture.Flush();
  EXPECT_EQ(1u, capture.sink().Matching("Incorrect RTX configuration, dropping packet.").size());
  RTPHeader media = h;
  media.ssrc = 0xBBBB;
  media.payloadType = 100;
  r.SetIncomingPayloadType(media);
  length = rtx.size();
  ASSERT_TRUE(r.RestoreOriginalPacket(out, sizeof(out), rtx.data(), &length, 0xBBBB, h));
  EXPECT_EQ(0x80 | 100, out[1]);
}

class RtpReceiverTest : public ::testing::Test {
 protected:
  RtpReceiverTest()
      : clock_(1000000),
        registry_(0, RTPPayloadStrategy::CreateStrategy(false)),
        receiver_(RtpReceiver::CreateVideoReceiver(0, &clock_, &data_, &feedback_, &registry_)) {
    receiver_->RegisterReceivePayload("VP8", 100, 90000, 1, 0);
    receiver_->RegisterReceivePayload("H264", 107, 90000, 1, 0);
    receiver_->RegisterReceivePayload("H265", 108, 90000, 1, 0);
    receiver_->RegisterReceivePayload("I420", 96, 90000, 1, 0);
    receiver_->RegisterReceivePayload("red", 116, 90000, 1, 0);
  }

  bool Receive(RtpPacketBuilder b, uint8_t peer_version = 10, int frame_kind = 1) {
    Bytes packet = b.Build();
    RTPHeader h{};
    EXPECT_TRUE(RtpUtility::RTPHeaderParser(packet.data(), packet.size()).Parse(h));
    h.payload_type_frequency = 90000;
    IncomingPayloadInfo info;
    info.payload = packet.data() + h.headerLength;
    info.payload_length = static_cast<uint32_t>(packet.size() - h.headerLength);
    info.peer_version = peer_version;
    info.frame_kind = frame_kind;
    PayloadUnion specifics{};
    return receiver_->IncomingRtpPacket(h, &info, specifics, true, 42);
  }

  static RtpPacketBuilder Packet(uint8_t pt, uint16_t seq, uint32_t ts, Bytes payload, uint32_t ssrc = 7) {
    RtpPacketBuilder b;
    b.payload_type = pt;
    b.sequence_number = seq;
    b.timestamp = ts;
    b.ssrc = ssrc;
    b.payload = std::move(payload);
    return b;
  }

  SimulatedClock clock_;
  RecordingRtpData data_;
  RecordingRtpFeedback feedback_;
  RTPPayloadRegistry registry_;
  std::unique_ptr<RtpReceiver> receiver_;
};

TEST_F(RtpReceiverTest, FirstPacketTakesTheSsrcChangePath) {
  ASSERT_TRUE(Receive(Packet(96, 10, 3000, {0x03, 0xAA})));
  // A new payload type then resets the statistics of the current SSRC.
  EXPECT_EQ((std::vector<std::string>{"reset:0", "ssrc:7", "init:96:I420:90000:1:0", "reset:7"}),
            feedback_.calls);
  ASSERT_EQ(1u, data_.payloads.size());
  const auto& p = data_.payloads[0];
  EXPECT_EQ(Bytes{0xAA}, p.bytes);
  EXPECT_EQ(kVideoFrameKey, p.header.frameType);
  EXPECT_TRUE(p.header.type.Video.isFirstPacket);
  EXPECT_EQ(kRtpVideoGeneric, p.header.type.Video.codec);
  EXPECT_EQ(42, p.header.arrivalTimeMs);
  EXPECT_EQ(7u, receiver_->SSRC());
  EXPECT_EQ(3000u, receiver_->Timestamp());

  // A new SSRC with the same payload type re-creates the decoder.
  feedback_.calls.clear();
  ASSERT_TRUE(Receive(Packet(96, 11, 6000, {0x00, 0xBB}, 8)));
  EXPECT_EQ((std::vector<std::string>{"reset:7", "ssrc:8", "init:96:I420:90000:1:0"}), feedback_.calls);
  EXPECT_EQ(kVideoFrameDelta, data_.payloads.back().header.frameType);
}

TEST_F(RtpReceiverTest, PayloadTypesRedAndGenericReading) {
  struct Row {
    const char* name;
    RtpPacketBuilder packet;
    uint8_t peer_version;
    bool accepted;
    size_t delivered;  // payloads delivered by this packet
  };
  const Row rows[] = {
      {"unknown_type", Packet(99, 1, 1, {1, 2}), 10, false, 0},
      {"empty_unknown", Packet(99, 2, 1, {}), 10, true, 0},
      {"padding_only_unknown", [] {
         RtpPacketBuilder b = Packet(99, 2, 1, {});
         b.padding = 4;
         return b;
       }(), 10, true, 0},
      {"red_in_red", Packet(116, 3, 1, {116, 1, 2}), 10, false, 0},
      {"red_with_i420", Packet(116, 4, 1, {96, 0x02, 9}), 10, true, 1},
      {"h264_peer_9_generic", Packet(107, 5, 2, {0x01, 0x65, 0x88}), 9, true, 1},
      {"h264_peer_10_nal", Packet(107, 6, 3, {0x65, 0x88}), 10, true, 1},
      {"h265_idr", Packet(108, 7, 4, {19 << 1, 1, 0x77}), 10, true, 1},
      {"bad_h264", Packet(107, 8, 5, {0x78, 0, 9}), 10, false, 0},
      // An RFC 6184 fragment read as the engine's own payload: its first
      // byte is no generic byte.
      {"h264_peer_9_standard", Packet(107, 9, 6, {0x7C, 0x85, 0x88}), 9, false, 0},
  };
  ScopedTraceCapture capture;
  for (const Row& row : rows) {
    const size_t before = data_.payloads.size();
    EXPECT_EQ(row.accepted, Receive(row.packet, row.peer_version)) << row.name;
    EXPECT_EQ(row.delivered, data_.payloads.size() - before) << row.name;
  }
  EXPECT_EQ(std::vector<uint16_t>{9}, data_.unreadable) << "only the foreign payload is refused";
  // Generic reading of H.264 from an old peer: the first byte is stripped
  // and gives the frame kind.
  const auto& generic = data_.payloads[1];
  EXPECT_EQ((Bytes{0x65, 0x88}), generic.bytes);
  EXPECT_EQ(kVideoFrameKey, generic.header.frameType);
  EXPECT_EQ((Bytes{0x65, 0x88}), data_.payloads[2].bytes);
  EXPECT_EQ(5, data_.payloads[2].header.type.Video.codecHeader.H26x.nalu_type);
  EXPECT_EQ(kVideoFrameDelta, data_.payloads[2].header.frameType);  // H.264 keeps the frame kind
  EXPECT_EQ(kVideoFrameKey, data_.payloads[3].header.frameType);   // H.265 takes the parse
  capture.Flush();
  // The unknown type and RED inside RED: one line within the second, the
  // other counted for the next.
  EXPECT_EQ(1u, capture.sink().Matching("IncomingRtpPacket received invalid payloadtype").size());
}

TEST_F(RtpReceiverTest, FirstPacketFlagAndCsrcReports) {
  RtpPacketBuilder b = Packet(96, 65535, 100, {0x02, 1});
  b.csrcs = {11, 12};
  ASSERT_TRUE(Receive(b));
  EXPECT_TRUE(data_.payloads.back().header.type.Video.isFirstPacket);  // from the generic byte
  b = Packet(96, 0, 200, {0x00, 1});
  b.csrcs = {12, 13};
  ASSERT_TRUE(Receive(b));
  EXPECT_EQ((std::vector<std::string>{"reset:0", "ssrc:7", "init:96:I420:90000:1:0", "reset:7", "csrc+:11",
                                      "csrc+:12", "csrc+:13", "csrc-:11"}),
            feedback_.calls);
  uint32_t csrcs[kRtpCsrcSize];
  ASSERT_EQ(2, receiver_->CSRCs(csrcs));
  EXPECT_EQ(13u, csrcs[1]);
  // VP8: first packet from the descriptor, size from the key frame header.
  ASSERT_TRUE(Receive(Packet(100, 1, 300, {0x10, 0x00, 0, 0, 0x9D, 0x01, 0x2A, 0x80, 0x02, 0x68, 0x01})));
  const auto& vp8 = data_.payloads.back().header;
  EXPECT_EQ(kVideoFrameKey, vp8.frameType);
  EXPECT_EQ(640, vp8.type.Video.width);
  EXPECT_EQ(360, vp8.type.Video.height);
  EXPECT_EQ(kNoPictureId, vp8.type.Video.codecHeader.VP8.pictureId);
  EXPECT_FALSE(Receive(Packet(100, 2, 300, {0x19, 0x00})));  // partition 9
  // A refused delivery leaves the receive times alone.
  data_.payload_result = -1;
  EXPECT_FALSE(Receive(Packet(96, 3, 999, {0x00, 1})));
  EXPECT_EQ(300u, receiver_->Timestamp());
}

// Damaged VP8 payloads (a copy can come with every packet) are refused,
// counted, and written at most once a second; a good one is not counted.
TEST_F(RtpReceiverTest, RefusedVp8PayloadsAreCountedWithOneLineASecond) {
  struct Row {
    const char* name;
    Bytes payload;
    bool accepted;
  };
  const Row rows[] = {
      {"partition_9", {0x19, 0x00}, false},
      {"descriptor_only", {0x90, 0x80}, false},
      {"key_frame_without_start_code", {0x10, 0x00, 0, 0, 0x9D, 0x01, 0x2B, 0x80, 0x02, 0x68, 0x01}, false},
      {"key_frame_of_no_width", {0x10, 0x00, 0, 0, 0x9D, 0x01, 0x2A, 0x00, 0x00, 0x68, 0x01}, false},
      {"key_frame_cut", {0x10, 0x00, 0, 0, 0x9D, 0x01}, false},
      {"delta_frame", {0x10, 0x01, 0, 0}, true},
  };
  ScopedTraceCapture capture;
  uint16_t seq = 1;
  uint64_t refused = 0;
  for (const Row& row : rows) {
    EXPECT_EQ(row.accepted, Receive(Packet(100, seq++, 300, row.payload))) << row.name;
    if (!row.accepted) ++refused;
    EXPECT_EQ(refused, receiver_->RefusedPayloads()) << row.name;
  }
  capture.Flush();
  EXPECT_EQ(1u, capture.sink().Matching("VP8 payload of 2 bytes refused (seq 1, ts 300)").size());
  EXPECT_EQ(1u, capture.sink().Matching("VP8 payload of").size()) << "the rest within the second are counted";
}

TEST_F(RtpReceiverTest, TwoPayloadTypesOfOneCodecReinitialiseOnlyOnAChange) {
  receiver_->RegisterReceivePayload("I420", 97, 90000, 1, 0);
  ASSERT_TRUE(Receive(Packet(96, 1, 1, {0x00, 1})));
  ASSERT_TRUE(Receive(Packet(97, 2, 2, {0x00, 1})));
  ASSERT_TRUE(Receive(Packet(97, 3, 3, {0x00, 1})));
  ASSERT_TRUE(Receive(Packet(96, 4, 4, {0x00, 1})));
  int inits = 0;
  for (const std::string& c : feedback_.calls) inits += c.rfind("init:", 0) == 0;
  EXPECT_EQ(3, inits);
}

TEST(RtpReceiverAudioTest, TelephoneEventsAndComfortNoise) {
  SimulatedClock clock(1000000);
  RecordingRtpData data;
  RecordingRtpFeedback feedback;
  RTPPayloadRegistry registry(0, RTPPayloadStrategy::CreateStrategy(true));
  std::unique_ptr<RtpReceiver> receiver(
      RtpReceiver::CreateAudioReceiver(0, &clock, nullptr, &data, &feedback, &registry));
  receiver->RegisterReceivePayload("telephone-event", 101, 8000, 1, 0);
  receiver->RegisterReceivePayload("CN", 13, 8000, 1, 0);
  receiver->RegisterReceivePayload("PCMU", 0, 8000, 1, 64000);
  auto receive = [&](uint8_t pt, uint16_t seq, Bytes payload) {
    RtpPacketBuilder b;
    b.payload_type = pt;
    b.sequence_number = seq;
    b.ssrc = 1;
    b.payload = std::move(payload);
    Bytes packet = b.Build();
    RTPHeader h{};
    RtpUtility::RTPHeaderParser(packet.data(), packet.size()).Parse(h);
    IncomingPayloadInfo info;
    info.payload = packet.data() + 12;
    info.payload_length = static_cast<uint32_t>(packet.size() - 12);
    PayloadUnion specifics{};
    return receiver->IncomingRtpPacket(h, &info, specifics, true, 0);
  };
  ASSERT_TRUE(receive(0, 1, {1, 2, 3}));
  EXPECT_EQ(kAudioFrameSpeech, data.payloads.back().header.frameType);
  EXPECT_EQ(1, data.payloads.back().header.type.Audio.channel);
  ASSERT_TRUE(receive(13, 2, {40}));
  EXPECT_EQ(kAudioFrameCN, data.payloads.back().header.frameType);
  EXPECT_TRUE(data.payloads.back().header.type.Audio.isCNG);
  const size_t before = data.payloads.size();
  EXPECT_FALSE(receive(101, 3, {1, 0, 0, 0, 2, 0}));  // not a multiple of 4
  EXPECT_TRUE(receive(101, 4, {5, 0x00, 0, 160}));     // forwarding off
  EXPECT_EQ(before, data.payloads.size());
  receiver->GetTelephoneEventHandler()->SetTelephoneEventForwardToDecoder(true);
  EXPECT_TRUE(receive(101, 5, {5, 0x00, 0, 160}));
  EXPECT_EQ(before + 1, data.payloads.size());
  EXPECT_TRUE(receive(101, 6, {5, 0x80, 0, 160, 16, 0x00, 0, 160}));  // 5 ends, 16 starts
  EXPECT_EQ(before + 1, data.payloads.size());
  Bytes twelve;
  for (int i = 0; i < 12; ++i) twelve.insert(twelve.end(), {static_cast<uint8_t>(i), 0x00, 0, 160});
  EXPECT_TRUE(receive(101, 7, twelve));  // only ten events read; 0 is lowest now
  EXPECT_EQ(before + 2, data.payloads.size());
  EXPECT_TRUE(receiver->GetTelephoneEventHandler()->TelephoneEventPayloadType(101));
}

}  // namespace
}  // namespace TavroRTC
