#include "modules/rtp_rtcp/source/rtp_utility.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "media_engine/recording_trace_sink.h"
#include "media_engine/rtp_packet_builder.h"
#include "modules/rtp_rtcp/interface/rtp_header_parser.h"
#include "modules/rtp_rtcp/source/rtp_header_extension.h"

namespace TavroRTC {
namespace {

using tavro::me_test::RtpPacketBuilder;
using tavro::me_test::ScopedTraceCapture;

bool ParseCopy(const std::vector<uint8_t>& bytes, size_t length, RTPHeader* h,
               const RtpHeaderExtensionMap* map) {
  // An exactly sized heap copy, so a read past the end shows under ASan.
  std::unique_ptr<uint8_t[]> copy(new uint8_t[length == 0 ? 1 : length]);
  std::copy(bytes.begin(), bytes.begin() + static_cast<long>(length), copy.get());
  *h = RTPHeader{};
  return RtpUtility::RTPHeaderParser(length == 0 ? nullptr : copy.get(), length).Parse(*h, map);
}

RtpHeaderExtensionMap StandardMap() {
  RtpHeaderExtensionMap map;
  EXPECT_EQ(0, map.Register(kExtFrameId, 3));
  EXPECT_EQ(0, map.Register(kExtVideoRotation, 5));
  EXPECT_EQ(0, map.Register(kExtTransmissionTimeOffset, 9));
  EXPECT_EQ(0, map.Register(kExtAbsoluteSendTime, 2));
  EXPECT_EQ(0, map.Register(kExtAudioLevel, 7));
  return map;
}

struct HeaderRow {
  const char* name;
  std::vector<uint8_t> bytes;
  RtpPacketBuilder fields;  // the same packet described field by field
  uint16_t header_length;
  uint8_t padding;
  int32_t tto;
  uint32_t abs_time;
  uint8_t rotation;
  uint32_t frame_id;
};

RtpPacketBuilder Fields(bool marker, uint8_t pt, uint16_t seq, uint32_t ts, uint32_t ssrc) {
  RtpPacketBuilder b;
  b.marker = marker;
  b.payload_type = pt;
  b.sequence_number = seq;
  b.timestamp = ts;
  b.ssrc = ssrc;
  return b;
}

std::vector<HeaderRow> HeaderRows() {
  std::vector<HeaderRow> rows;
  // Fixed header only: V=2, PT 96, seq 1, ts 2, ssrc 3.
  rows.push_back({"minimum",
                  {0x80, 0x60, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x03},
                  Fields(false, 96, 1, 2, 3), 12, 0, 0, 0, 0, 0});
  {
    // Marker, two CSRCs, two payload bytes.
    RtpPacketBuilder b = Fields(true, 100, 0xFFFF, 0x01020304, 0xDEADBEEF);
    b.csrcs = {0x11111111, 0x22222222};
    b.payload = {0xAA, 0xBB};
    rows.push_back({"csrcs",
                    {0x82, 0xE4, 0xFF, 0xFF, 0x01, 0x02, 0x03, 0x04, 0xDE, 0xAD, 0xBE, 0xEF,
                     0x11, 0x11, 0x11, 0x11, 0x22, 0x22, 0x22, 0x22, 0xAA, 0xBB},
                    b, 20, 0, 0, 0, 0, 0});
  }
  {
    // P bit: one payload byte and three padding bytes, the last holding 3.
    RtpPacketBuilder b = Fields(false, 0, 7, 8, 9);
    b.payload = {0x55};
    b.padding = 3;
    rows.push_back({"padding",
                    {0xA0, 0x00, 0x00, 0x07, 0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x09,
                     0x55, 0x00, 0x00, 0x03},
                    b, 12, 3, 0, 0, 0, 0});
  }
  {
    // 0xBEDE block of 4 words: frame id (id 3, len 3) + 3 zero bytes,
    // rotation (id 5, len 0) + 2 zero bytes, TTO (id 9, len 2) = 0xFFFFFF.
    RtpPacketBuilder b = Fields(false, 96, 2, 3, 4);
    b.Element(3, {0x12, 0x34, 0x56, 0x78});
    b.extension_data.insert(b.extension_data.end(), {0, 0, 0});
    b.Element(5, {0x02});
    b.extension_data.insert(b.extension_data.end(), {0, 0});
    b.Element(9, {0xFF, 0xFF, 0xFF});
    rows.push_back({"bede",
                    {0x90, 0x60, 0x00, 0x02, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x04,
                     0xBE, 0xDE, 0x00, 0x04, 0x33, 0x12, 0x34, 0x56, 0x78, 0x00, 0x00, 0x00,
                     0x50, 0x02, 0x00, 0x00, 0x92, 0xFF, 0xFF, 0xFF},
                    b, 32, 0, -1, 0, 2, 0x12345678});
  }
  {
    // Absolute send time (id 2) and an audio level (id 7) stepped over
    // before a positive TTO.
    RtpPacketBuilder b = Fields(false, 96, 5, 6, 7);
    b.Element(7, {0x7F});
    b.Element(2, {0x01, 0x02, 0x03});
    b.Element(9, {0x00, 0x00, 0x10});
    rows.push_back({"audio_level_skipped",
                    {0x90, 0x60, 0x00, 0x05, 0x00, 0x00, 0x00, 0x06, 0x00, 0x00, 0x00, 0x07,
                     0xBE, 0xDE, 0x00, 0x03, 0x70, 0x7F, 0x22, 0x01, 0x02, 0x03, 0x92, 0x00,
                     0x00, 0x10, 0x00, 0x00},
                    b, 28, 0, 16, 0x010203, 0, 0});
  }
  {
    // Another profile: counted, not read.
    RtpPacketBuilder b = Fields(false, 96, 1, 1, 1);
    b.extension_profile = 0x1000;
    b.has_extension = true;
    b.extension_data = {0x92, 0x00, 0x00, 0x10};
    b.payload = {1, 2, 3};
    rows.push_back({"other_profile",
                    {0x90, 0x60, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01,
                     0x10, 0x00, 0x00, 0x01, 0x92, 0x00, 0x00, 0x10, 1, 2, 3},
                    b, 20, 0, 0, 0, 0, 0});
  }
  return rows;
}

TEST(RtpHeaderParserTest, GoldenHeadersParseRebuildAndRefuseEveryShortPrefix) {
  const RtpHeaderExtensionMap map = StandardMap();
  for (const HeaderRow& row : HeaderRows()) {
    SCOPED_TRACE(row.name);
    RTPHeader h;
    ASSERT_TRUE(ParseCopy(row.bytes, row.bytes.size(), &h, &map));
    EXPECT_EQ(row.fields.marker, h.markerBit);
    EXPECT_EQ(row.fields.payload_type, h.payloadType);
    EXPECT_EQ(row.fields.sequence_number, h.sequenceNumber);
    EXPECT_EQ(row.fields.timestamp, h.timestamp);
    EXPECT_EQ(row.fields.ssrc, h.ssrc);
    ASSERT_EQ(row.fields.csrcs.size(), h.numCSRCs);
    for (size_t i = 0; i < row.fields.csrcs.size(); ++i) EXPECT_EQ(row.fields.csrcs[i], h.arrOfCSRCs[i]);
    EXPECT_EQ(row.header_length, h.headerLength);
    EXPECT_EQ(row.padding, h.paddingLength);
    EXPECT_EQ(row.tto, h.extension.transmissionTimeOffset);
    EXPECT_EQ(row.abs_time, h.extension.absoluteSendTime);
    EXPECT_EQ(row.rotation, h.extension.videoRotation);
    EXPECT_EQ(row.frame_id, h.extension.frameId);
    EXPECT_EQ(row.bytes, row.fields.Build());
    // Everything shorter than the header is refused.
    for (size_t cut = 0; cut < row.header_length; ++cut) {
      EXPECT_FALSE(ParseCopy(row.bytes, cut, &h, &map)) << "prefix " << cut;
    }
  }
}

TEST(RtpHeaderParserTest, BadVersionsAndPaddingAreRefused) {
  struct Bad {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  const Bad rows[] = {
      {"eleven_bytes", {0x80, 0x60, 0, 1, 0, 0, 0, 2, 0, 0, 0}},
      {"version_1", {0x40, 0x60, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3}},
      {"version_3", {0xC0, 0x60, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3}},
      {"version_0", {0x00, 0x60, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3}},
      {"padding_past_packet", {0xA0, 0x60, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0x00, 0x05}},
      {"csrc_past_packet", {0x81, 0x60, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 1, 2, 3}},
      {"extension_head_missing", {0x90, 0x60, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0xBE, 0xDE}},
      {"extension_block_past_packet",
       {0x90, 0x60, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0xBE, 0xDE, 0x00, 0x02, 0x92, 0, 0, 1}},
  };
  const RtpHeaderExtensionMap map = StandardMap();
  for (const Bad& row : rows) {
    RTPHeader h;
    EXPECT_FALSE(ParseCopy(row.bytes, row.bytes.size(), &h, &map)) << row.name;
  }
  // Oversized padding still fills the record.
  RTPHeader h;
  EXPECT_FALSE(ParseCopy(rows[4].bytes, rows[4].bytes.size(), &h, &map));
  EXPECT_EQ(5, h.paddingLength);
  EXPECT_EQ(1, h.sequenceNumber);
}

struct ElementRow {
  const char* name;
  std::vector<uint8_t> block;  // elements, padded to words by the builder
  const char* message;         // expected trace, or null
  int32_t tto;
  uint32_t frame_id;
  uint8_t rotation;
};

TEST(RtpHeaderParserTest, ElementReadingStopsWhereTheBlockSays) {
  const ElementRow rows[] = {
      {"id15_stops", {0x92, 0x00, 0x00, 0x05, 0xF0, 0x50, 0x01}, "Ext id: 15 encountered, parsing terminated.", 5, 0, 0},
      {"unregistered_stops", {0x92, 0x00, 0x00, 0x05, 0xC0, 0x00, 0x50, 0x01}, nullptr, 5, 0, 0},
      {"frame_id_len_2", {0x92, 0x00, 0x00, 0x06, 0x32, 1, 2, 3, 0x50, 0x01}, "Incorrect frame id len: 2", 6, 0, 0},
      {"tto_len_1", {0x91, 0x00, 0x00, 0x50, 0x01}, "Incorrect transmission time offset len: 1", 0, 0, 0},
      {"abs_len_3", {0x23, 1, 2, 3, 4}, "Incorrect absolute send time len: 3", 0, 0, 0},
      {"cvo_len_1", {0x51, 1, 2}, "Incorrect cvo len: 1", 0, 0, 0},
      {"leading_zero_is_id0", {0x00, 0x92, 0x00, 0x00, 0x05}, nullptr, 0, 0, 0},
      {"padding_between", {0x50, 0x03, 0x00, 0x00, 0x00, 0x33, 0, 0, 0, 9}, nullptr, 0, 9, 3},
      {"element_past_block", {0x00, 0x00, 0x00, 0x3F}, nullptr, 0, 0, 0},
  };
  const RtpHeaderExtensionMap map = StandardMap();
  for (const ElementRow& row : rows) {
    SCOPED_TRACE(row.name);
    ScopedTraceCapture capture;
    RtpPacketBuilder b = Fields(false, 96, 1, 1, 1);
    b.has_extension = true;
    b.extension_data = row.block;
    const std::vector<uint8_t> bytes = b.Build();
    RTPHeader h;
    EXPECT_TRUE(ParseCopy(bytes, bytes.size(), &h, &map));
    EXPECT_EQ(row.tto, h.extension.transmissionTimeOffset);
    EXPECT_EQ(row.frame_id, h.extension.frameId);
    EXPECT_EQ(row.rotation, h.extension.videoRotation);
    capture.Flush();
    if (row.message != nullptr) {
      EXPECT_EQ(1u, capture.sink().Matching(row.message).size());
    } else {
      EXPECT_TRUE(capture.sink().Matching("Incorrect").empty());
      EXPECT_TRUE(capture.sink().Matching("Ext id").empty());
    }
  }
  // Without a map the block is stepped over unread.
  RtpPacketBuilder b = Fields(false, 96, 1, 1, 1);
  b.Element(9, {0, 0, 7});
  RTPHeader h;
  const std::vector<uint8_t> bytes = b.Build();
  EXPECT_TRUE(ParseCopy(bytes, bytes.size(), &h, nullptr));
  EXPECT_EQ(0, h.extension.transmissionTimeOffset);
  EXPECT_EQ(20, h.headerLength);
}

TEST(RtpHeaderExtensionMapTest, RegistrationRulesAndOffsets) {
  RtpHeaderExtensionMap map;
  EXPECT_EQ(-1, map.Register(kExtFrameId, 0));
  EXPECT_EQ(-1, map.Register(kExtFrameId, 15));
  EXPECT_EQ(-1, map.Register(kExtNone, 4));
  EXPECT_EQ(0u, map.TotalLengthInBytes());
  EXPECT_EQ(kExtNone, map.First());
  EXPECT_EQ(0, map.Register(kExtFrameId, 3));
  EXPECT_EQ(0, map.Register(kExtFrameId, 3));
  EXPECT_EQ(-1, map.Register(kExtVideoRotation, 3));
  EXPECT_EQ(0, map.Register(kExtVideoRotation, 5));
  EXPECT_EQ(0, map.Register(kExtTransmissionTimeOffset, 9));
  EXPECT_EQ(20u, map.TotalLengthInBytes());
  EXPECT_EQ(4, map.LengthUntilBlockStart(kExtFrameId));
  EXPECT_EQ(12, map.LengthUntilBlockStart(kExtVideoRotation));
  EXPECT_EQ(16, map.LengthUntilBlockStart(kExtTransmissionTimeOffset));
  EXPECT_EQ(-1, map.LengthUntilBlockStart(kExtAbsoluteSendTime));
  EXPECT_EQ(kExtFrameId, map.First());
  EXPECT_EQ(kExtVideoRotation, map.Next(kExtFrameId));
  EXPECT_EQ(kExtNone, map.Next(kExtTransmissionTimeOffset));
  uint8_t id = 0;
  EXPECT_EQ(0, map.GetId(kExtVideoRotation, &id));
  EXPECT_EQ(5, id);
  RtpHeaderExtensionMap copy;
  copy.Register(kExtAbsoluteSendTime, 5);  // held for another kind: skipped
  map.GetCopy(&copy);
  EXPECT_EQ(3, copy.Size());
  EXPECT_EQ(0, map.Deregister(kExtVideoRotation));
  EXPECT_EQ(0, map.Deregister(kExtVideoRotation));
  EXPECT_EQ(12u, map.TotalLengthInBytes() - 4);
  // An audio level reserves nothing.
  RtpHeaderExtensionMap audio;
  audio.Register(kExtAudioLevel, 1);
  EXPECT_EQ(0u, audio.TotalLengthInBytes());
}

TEST(RtpHeaderParserTest, RtcpIsToldApart) {
  const uint8_t sr[] = {0x80, 200, 0x00, 0x06, 0x01, 0x02, 0x03, 0x04};
  EXPECT_TRUE(RtpUtility::RTPHeaderParser(sr, sizeof(sr)).IsRtcp());
  EXPECT_TRUE(RtpHeaderParser::IsRtcp(sr, 4));
  EXPECT_FALSE(RtpHeaderParser::IsRtcp(sr, 3));
  EXPECT_FALSE(RtpHeaderParser::IsRtcp(nullptr, 0));
  RTPHeader h{};
  EXPECT_TRUE(RtpUtility::RTPHeaderParser(sr, sizeof(sr)).ParseRtcp(&h));
  EXPECT_EQ(200, h.payloadType);
  EXPECT_EQ(0x01020304u, h.ssrc);
  EXPECT_EQ(28, h.headerLength);
  EXPECT_FALSE(RtpUtility::RTPHeaderParser(sr, 7).ParseRtcp(&h));
  for (uint8_t pt : {192, 195, 207}) {
    const uint8_t p[] = {0x80, pt, 0, 0};
    EXPECT_TRUE(RtpHeaderParser::IsRtcp(p, 4)) << int(pt);
  }
  for (uint8_t pt : {193, 199, 208, 96}) {
    const uint8_t p[] = {0x80, pt, 0, 0};
    EXPECT_FALSE(RtpHeaderParser::IsRtcp(p, 4)) << int(pt);
  }
}

TEST(RtpHeaderParserTest, StandaloneParserUsesItsOwnMap) {
  ScopedTraceCapture capture(kTraceAll);
  std::unique_ptr<RtpHeaderParser> parser(RtpHeaderParser::Create());
  RtpPacketBuilder b = Fields(false, 96, 1, 1, 1);
  b.Element(4, {0, 0, 0, 42});
  b.extension_data.insert(b.extension_data.end(), {0, 0, 0});
  const std::vector<uint8_t> bytes = b.Build();
  RTPHeader h;
  h.extension.frameId = 7;
  ASSERT_TRUE(parser->Parse(bytes.data(), bytes.size(), &h));
  EXPECT_EQ(0u, h.extension.frameId);  // zero-filled, id 4 not registered
  EXPECT_TRUE(parser->RegisterRtpHeaderExtension(kExtFrameId, 4));
  ASSERT_TRUE(parser->Parse(bytes.data(), bytes.size(), &h));
  EXPECT_EQ(42u, h.extension.frameId);
  EXPECT_TRUE(parser->DeregisterRtpHeaderExtension(kExtFrameId));
  EXPECT_FALSE(parser->RegisterRtpHeaderExtension(kExtFrameId, 15));
  EXPECT_FALSE(parser->Parse(bytes.data(), 11, &h));
  capture.Flush();
  EXPECT_EQ(1u, capture.sink().Matching("IncomingPacket invalid RTP header").size());
}

TEST(RtpUtilityTest, ByteOrderAndTimeHelpers) {
  uint8_t b[4];
  RtpUtility::WriteUWord32(b, 0x01020304);
  EXPECT_EQ(0x01020304u, RtpUtility::ReadUWord32(b));
  RtpUtility::WriteUWord24(b, 0xAABBCCDD);
  EXPECT_EQ(0xBBCCDDu, RtpUtility::ReadUWord24(b));
  RtpUtility::WriteUWord16(b, 0x1234);
  EXPECT_EQ(0x12, b[0]);
  EXPECT_TRUE(RtpUtility::StringCompare("vp8", "VP8", 3));
  EXPECT_FALSE(RtpUtility::StringCompare("vp9", "VP8", 3));
  EXPECT_EQ(1u << 3, RtpUtility::Pow2(35));
  EXPECT_EQ(135000u, RtpUtility::ConvertNtpTimeToRtp(1, 0x80000000u, 90000));
  EXPECT_EQ(2250u, RtpUtility::ConvertNtpTimeToMs(2, 0x40000000u));
  EXPECT_STREQ("video_key", RtpUtility::FrameTypeName(kVideoFrameKey));
  EXPECT_STREQ("video_fesk", RtpUtility::FrameTypeName(kVideoFrameFESK));
  EXPECT_STREQ("", RtpUtility::FrameTypeName(static_cast<FrameType>(5)));
}

struct Vp8Row {
  const char* name;
  std::vector<uint8_t> payload;
  bool ok;
  int frame_type;
  int picture_id;
  int tl0;
  int tid;
  int key_idx;
  int width;
  int height;
  int data_offset;
};

TEST(VideoPayloadParserTest, Vp8DescriptorTable) {
  const Vp8Row rows[] = {
      // S=1 PID 0, key frame header with 320x180 (little-endian, 14 bits).
      {"key_frame", {0x10, 0x00, 0, 0, 0x9D, 0x01, 0x2A, 0x40, 0x01, 0xB4, 0xC0}, true, 0, -1, -1, -1, -1, 320, 180, 1},
      {"key_frame_nine_bytes", {0x10, 0x00, 0, 0, 0x9D, 0x01, 0x2A, 0x40, 0x01, 0xB4}, false, 0, -1, -1, -1, -1, 0, 0, 0},
      // A delta frame whose key-frame bit a damage cleared: no start code.
      {"key_frame_bit_without_start_code", {0x10, 0x30, 0x12, 0x05, 0x48, 0x1F, 0xAF, 0x10, 0xBB, 0xE0, 0x01},
       false, 0, -1, -1, -1, -1, 0, 0, 0},
      {"key_frame_of_no_width", {0x10, 0x00, 0, 0, 0x9D, 0x01, 0x2A, 0x00, 0xC0, 0xB4, 0x00}, false, 0, -1, -1, -1, -1, 0,
       0, 0},
      {"x_without_extension", {0x90}, false, 0, -1, -1, -1, -1, 0, 0, 0},
      {"partition_9", {0x19, 0x01}, false, 0, -1, -1, -1, -1, 0, 0, 0},
      {"long_picture_id", {0x80, 0x80, 0x81, 0x23, 0x01}, true, 1, 0x0123, -1, -1, -1, 0, 0, 4},
      {"short_picture_id_missing_second", {0x80, 0x80, 0x81}, false, 0, -1, -1, -1, -1, 0, 0, 0},
      {"all_fields", {0x90, 0xF0, 0x05, 0x07, 0xB3, 0x01}, true, 1, 5, 7, 2, 0x13, 0, 0, 5},
      {"no_payload", {0x80, 0x40, 0x07}, false, 0, -1, -1, -1, -1, 0, 0, 0},
  };
  for (const Vp8Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::unique_ptr<uint8_t[]> copy(new uint8_t[row.payload.size()]);
    std::copy(row.payload.begin(), row.payload.end(), copy.get());
    RtpUtility::VideoPayloadParser parser(0, copy.get(), static_cast<uint16_t>(row.payload.size()),
                                          kRtpVideoVp8);
    RtpUtility::VideoPayloadInfo info{};
    ASSERT_EQ(row.ok, parser.Parse(info));
    if (!row.ok) continue;
    EXPECT_EQ(row.frame_type, info.frameType);
    EXPECT_EQ(row.picture_id, info.pictureID);
    EXPECT_EQ(row.tl0, info.tl0PicIdx);
    EXPECT_EQ(row.tid, info.tID);
    if (row.key_idx >= 0) {
      EXPECT_EQ(row.key_idx, info.keyIdx);
    }
    EXPECT_EQ(row.width, info.frameWidth);
    EXPECT_EQ(row.height, info.frameHeight);
    EXPECT_EQ(copy.get() + row.data_offset, info.data);
    EXPECT_EQ(row.payload.size() - static_cast<size_t>(row.data_offset), info.dataLength);
  }
  RtpUtility::VideoPayloadInfo info{};
  const uint8_t any[] = {0x10, 0x01};
  EXPECT_FALSE(RtpUtility::VideoPayloadParser(0, any, 2, kRtpVideoH264).Parse(info));
  EXPECT_EQ(kRtpVideoH264, info.codecType);
}

}  // namespace
}  // namespace TavroRTC
