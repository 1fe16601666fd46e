#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "cloud_application_library/avcodec/common/h264_helpers.h"
#include "cloud_application_library/avcodec/tests/support/test_media.h"

namespace tavro {
namespace recording {
namespace {

using Bytes = std::vector<unsigned char>;

// "0100 1" -> packed MSB-first bytes, padded with zero bits.
Bytes Bits(const std::string& bits) {
  Bytes out((bits.size() + 7) / 8, 0);
  size_t i = 0;
  for (char c : bits) {
    if (c != '0' && c != '1') continue;
    if (c == '1') out[i / 8] |= static_cast<unsigned char>(0x80 >> (i % 8));
    ++i;
  }
  out.resize((i + 7) / 8);
  return out;
}

TEST(FindStartCode, ThreeAndFourByteCodesWithinTheBuffer) {
  struct Row {
    Bytes bytes;
    int64_t from;
    int64_t at;
    int length;
  } rows[] = {
      {{0, 0, 1, 0x65}, 0, 0, 3},
      {{0, 0, 0, 1, 0x65}, 0, 0, 4},
      {{0, 0, 0, 0, 1, 0x65}, 0, 1, 4},   // one zero before 00 00 01 only
      {{0, 0, 0, 1, 0x65}, 1, 1, 3},      // nothing before `from` counts
      {{0x65, 7, 0, 0, 1, 0x41}, 0, 2, 3},
      {{0x65, 0, 0, 1}, 0, -1, 0},        // no byte behind the code
      {{0, 0, 2, 0, 1, 0x41}, 0, -1, 0},
      {{0x65, 0, 0, 0, 1}, 0, 1, 4},
  };
  for (const Row& r : rows) {
    int length = 0;
    EXPECT_EQ(r.at, find_start_code(r.bytes.data(), r.from, static_cast<int64_t>(r.bytes.size()), &length));
    if (r.at >= 0) {
      EXPECT_EQ(r.length, length);
    }
  }
}

TEST(Parse264Nalu, FindsUnitsByStartCode) {
  struct Row {
    const char* name;
    Bytes bytes;
    int result;
    unsigned int type;
    int start;  // offset of the NAL header byte, -1 for null
    int length;
  };
  const Row rows[] = {
      {"too short", {0, 0, 1}, -1, 0, -1, 0},
      {"no start code", {5, 6, 7, 8, 9, 10}, -1, 0, -1, 0},
      {"4-byte SPS up to next code", {0, 0, 0, 1, 0x67, 1, 2, 0, 0, 1, 0x68, 3}, 0, 7, 4, 3},
      {"3-byte IDR to the end", {0, 0, 1, 0x65, 1, 2, 0, 0, 1, 0x68, 3, 4}, 0, 5, 3, 9},
      {"non-IDR slice to the end", {0, 0, 0, 1, 0x41, 9, 0, 0, 0, 1, 0x41, 2}, 0, 1, 4, 8},
      {"junk before the code", {9, 9, 7, 0, 0, 1, 0x68, 5, 5, 5}, 0, 8, 6, 4},
      {"4-byte code ending the buffer", {7, 7, 7, 0, 0, 0, 1}, -1, 0, -1, 0},
  };
  for (const Row& r : rows) {
    unsigned int type = 99;
    const unsigned char* start = reinterpret_cast<const unsigned char*>(1);
    int length = -1;
    const int result =
        parse_264nalu(r.bytes.data(), static_cast<int>(r.bytes.size()), &type, &start, &length);
    EXPECT_EQ(result, r.result) << r.name;
    EXPECT_EQ(type, r.type) << r.name;
    EXPECT_EQ(length, r.length) << r.name;
    if (r.start < 0) {
      EXPECT_EQ(start, nullptr) << r.name;
    } else {
      EXPECT_EQ(start, r.bytes.data() + r.start) << r.name;
    }
  }
}

TEST(Parse264SpecificNalu, WalksAtMostFiveUnits) {
  const Bytes frame = {0, 0, 0, 1, 0x67, 0x42, 0x00, 0x1e, 0, 0, 0, 1, 0x68, 0xce,
                       0x38, 0x80, 0, 0, 0, 1, 0x65, 0x88, 0x84, 0x00, 0x10};
  unsigned int type = 0;
  const unsigned char* start = nullptr;
  int length = 0;
  EXPECT_EQ(2, parse_264_specific_nalu(frame.data(), static_cast<int>(frame.size()), &type,
                                       &start, &length, 8));
  EXPECT_EQ(type, 8u);
  EXPECT_EQ(start, frame.data() + 12);
  EXPECT_EQ(length, 4);

  EXPECT_EQ(3, parse_264_specific_nalu(frame.data(), static_cast<int>(frame.size()), &type,
                                       &start, &length, 6));
  EXPECT_EQ(type, 0u);
  EXPECT_EQ(start, nullptr);
  EXPECT_EQ(length, 0);

  Bytes six;
  for (int i = 0; i < 6; ++i) {
    six.insert(six.end(), {0, 0, 1, static_cast<unsigned char>(0x06), 0x05,
                           static_cast<unsigned char>(0x10 + i)});
  }
  EXPECT_EQ(5, parse_264_specific_nalu(six.data(), static_cast<int>(six.size()), &type, &start,
                                       &length, 7));
  EXPECT_EQ(type, 6u);
  EXPECT_EQ(start, six.data() + 4 * 6 + 3);  // the fifth unit
  EXPECT_EQ(0, parse_264_specific_nalu(six.data(), 2, &type, &start, &length, 7));
}

TEST(Bitstream, ExpGolombCodes) {
  struct Row {
    const char* bits;
    uint32_t ue;
    int32_t se;
  };
  const Row rows[] = {
      {"1", 0, 0},
      {"010", 1, 1},
      {"011", 2, -1},
      {"00100", 3, 2},
      {"00101", 4, -2},
      {"0001000", 7, 4},
  };
  for (const Row& r : rows) {
    // Code followed by a one bit so trailing padding cannot extend it.
    const Bytes data = Bits(std::string(r.bits) + "1");
    bitstream ue(data.data(), static_cast<int>(data.size()) * 8);
    EXPECT_EQ(ue.read_exponential_golombcode(), r.ue) << r.bits;
    EXPECT_EQ(ue.position(), static_cast<int>(std::strlen(r.bits))) << r.bits;
    bitstream se(data.data(), static_cast<int>(data.size()) * 8);
    EXPECT_EQ(se.read_signed_exponential_golombcode(), r.se) << r.bits;
  }
}

TEST(Bitstream, ReadsPastTheEndRepeatTheLastBit) {
  const Bytes one = {0x01};
  bitstream bs(one.data(), 8);
  EXPECT_EQ(bs.readnbits(0), 0u);
  EXPECT_EQ(bs.readnbits(8), 1u);
  EXPECT_EQ(bs.readnbits(4), 0xFu);
  const Bytes zero = {0x80};
  bitstream z(zero.data(), 8);
  z.readnbits(8);
  EXPECT_EQ(z.readnbits(3), 0u);
  // All zeros: the count stops at 31 zeros and the code stays bounded.
  bitstream golomb(zero.data(), 8);
  golomb.readnbits(1);
  EXPECT_EQ(golomb.read_exponential_golombcode(), 0xFFFFFFFFu);
}

TEST(Mp4RotationMatrix, KnownRotationsAndIdentity) {
  const unsigned char* identity = mp4rotation_matrix(0);
  EXPECT_EQ(identity, mp4rotation_matrix(45));
  EXPECT_EQ(identity, mp4rotation_matrix(-90));
  EXPECT_EQ(identity, mp4rotation_matrix(360));
  const unsigned char expected90[36] = {0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0,
                                        0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                        0, 0, 0, 0, 0, 0, 0, 0, 0x40, 0, 0, 0};
  EXPECT_EQ(0, std::memcmp(mp4rotation_matrix(90), expected90, 36));
  const unsigned char* m180 = mp4rotation_matrix(180);
  EXPECT_EQ(m180[0], 0xFF);
  EXPECT_EQ(m180[16], 0xFF);
  const unsigned char* m270 = mp4rotation_matrix(270);
  EXPECT_EQ(m270[4], 0xFF);
  EXPECT_EQ(m270[13], 0x01);
  EXPECT_EQ(identity[1], 0x01);
  EXPECT_EQ(identity[17], 0x01);
  EXPECT_EQ(identity[32], 0x40);
}

Bytes FirstSps(const std::vector<avcodec::test::EncodedFrame>& frames) {
  if (frames.empty()) return {};
  const auto& key = frames.front().data;
  unsigned int type = 0;
  const unsigned char* start = nullptr;
  int length = 0;
  parse_264_specific_nalu(key.data(), static_cast<int>(key.size()), &type, &start, &length, 7);
  if (type != 7) return {};
  return Bytes(start, start + length);
}

TEST(ParseSpsInfo, PictureSizesFromEncodedStreams) {
  struct Row {
    int width;
    int height;
  };
  for (const Row& r : {Row{1280, 720}, Row{1920, 1080}, Row{640, 360}}) {
    const Bytes sps = FirstSps(avcodec::test::EncodeH264(r.width, r.height, 1));
    ASSERT_FALSE(sps.empty()) << r.width;
    int id = -1, w = 0, h = 0;
    parse_sps_info(sps.data(), static_cast<int>(sps.size()), &id, &w, &h);
    EXPECT_EQ(id, 0);
    EXPECT_EQ(w, r.width);
    EXPECT_EQ(h, r.height);
  }
}

TEST(ParseSpsInfo, HostileCycleCountStaysBounded) {
  // Baseline SPS with pic_order_cnt_type 1 and a cycle count near 2^32: the
  // reader must not loop over billions of offsets.
  Bytes sps = {0x67, 66, 0, 30};
  const Bytes tail = Bits("1" "1" "010" "1" "1" "1" + std::string(31, '0') + "1" +
                          std::string(31, '1'));
  sps.insert(sps.end(), tail.begin(), tail.end());
  int id = -1, w = 0, h = 0;
  const auto before = std::chrono::steady_clock::now();
  parse_sps_info(sps.data(), static_cast<int>(sps.size()), &id, &w, &h);
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(1));
  EXPECT_EQ(id, 0);
}

TEST(ParseVideoFrame, ByPayloadType) {
  const auto frames = avcodec::test::EncodeH264(640, 360, 1);
  ASSERT_FALSE(frames.empty());
  Bytes key = frames.front().data;
  unsigned char sps[64];

  VideoFrameInfo h264;
  EXPECT_EQ(0, parse_video_frame(107, key.data(), static_cast<unsigned>(key.size()), sps,
                                 sizeof(sps), 0, 0, h264));
  EXPECT_EQ(h264.codec, 0);
  EXPECT_EQ(h264.nal_type, 7);
  EXPECT_EQ(h264.sps, sps);
  EXPECT_EQ(sps[0] & 0x1F, 7);
  EXPECT_EQ(h264.width, 640);
  EXPECT_EQ(h264.height, 360);
  EXPECT_EQ(h264.sps_end, key.data() + 4 + h264.sps_length);

  VideoFrameInfo vp8;
  EXPECT_EQ(0, parse_video_frame(100, nullptr, 0, sps, sizeof(sps), 320, 240, vp8));
  EXPECT_EQ(vp8.codec, 1);
  EXPECT_EQ(vp8.width, 320);
  EXPECT_EQ(vp8.height, 240);

  VideoFrameInfo hevc;
  EXPECT_EQ(0, parse_video_frame(109, nullptr, 0, sps, sizeof(sps), 1280, 720, hevc));
  EXPECT_EQ(hevc.codec, 2);
  EXPECT_EQ(hevc.width, 1280);

  VideoFrameInfo other;
  EXPECT_EQ(-1, parse_video_frame(47, key.data(), static_cast<unsigned>(key.size()), sps,
                                  sizeof(sps), 1, 1, other));
  EXPECT_EQ(other.codec, -1);

  Bytes junk = {1, 2, 3, 4, 5, 6};
  VideoFrameInfo none;
  EXPECT_EQ(-1, parse_video_frame(40, junk.data(), static_cast<unsigned>(junk.size()), sps,
                                  sizeof(sps), 0, 0, none));

  // A slice without SPS: accepted, size unknown.
  Bytes slice = {0, 0, 0, 1, 0x41, 0x9a, 0x00, 0x10};
  VideoFrameInfo no_sps;
  EXPECT_EQ(0, parse_video_frame(40, slice.data(), static_cast<unsigned>(slice.size()), sps,
                                 sizeof(sps), 0, 0, no_sps));
  EXPECT_EQ(no_sps.nal_type, 0);  // the slice ends the walk
  EXPECT_EQ(no_sps.width, 0);
}

TEST(ParseVideoFrame, OversizeSpsIsRefused) {
  avcodec::test::LogCapture log;
  Bytes frame = {0, 0, 0, 1, 0x67, 66, 0, 30};
  frame.insert(frame.end(), 80, 0x55);  // longer than the caller's buffer
  frame.insert(frame.end(), {0, 0, 0, 1, 0x68, 0xce});
  std::vector<unsigned char> buffer(64 + 8, 0xEE);
  VideoFrameInfo info;
  EXPECT_EQ(-1, parse_video_frame(107, frame.data(), static_cast<unsigned>(frame.size()),
                                  buffer.data(), 64, 0, 0, info));
  for (size_t i = 0; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], 0xEE) << i;
  EXPECT_TRUE(log.Contains("exceeds the buffer"));
}

}  // namespace
}  // namespace recording
}  // namespace tavro
