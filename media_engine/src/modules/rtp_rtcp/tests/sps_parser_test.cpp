#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "media_engine/coded_streams.h"
#include "media_engine/recording_trace_sink.h"
#include "modules/rtp_rtcp/source/h264_sps_parser.h"
#include "modules/rtp_rtcp/source/h265_sps_parser.h"

namespace TavroRTC {
namespace {

using tavro::me_test::CodedFrame;
using tavro::me_test::EncodeStream;
using tavro::me_test::ScopedTraceCapture;
using tavro::me_test::SplitAnnexB;
using tavro::me_test::StreamCodec;
using tavro::me_test::StreamOptions;

// MSB-first writer for hand-made SPS payloads.
class Bits {
 public:
  void U(int n, uint32_t v) {
    for (int i = n - 1; i >= 0; --i) Bit((v >> i) & 1);
  }
  void Ue(uint32_t v) {
    const uint64_t x = uint64_t{v} + 1;
    int len = 0;
    while ((x >> (len + 1)) != 0) ++len;
    U(len, 0);
    for (int i = len; i >= 0; --i) Bit((x >> i) & 1);
  }
  std::vector<uint8_t> Done() {
    Bit(1);
    while (count_ % 8) Bit(0);
    return bytes_;
  }

 private:
  void Bit(int b) {
    if (count_ % 8 == 0) bytes_.push_back(0);
    if (b) bytes_.back() |= static_cast<uint8_t>(0x80 >> (count_ % 8));
    ++count_;
  }
  std::vector<uint8_t> bytes_;
  int count_ = 0;
};

struct H264Sps {
  uint32_t profile = 100;
  bool matrix = false;
  int list_flag = -1;  // index of a set seq_scaling_list_present_flag
  uint32_t width_mbs_minus1 = 79;
  uint32_t height_units_minus1 = 44;
  bool crop = false;
  uint32_t crop_bottom = 0;
  uint32_t poc_type = 0;
  uint32_t sps_id = 0;
};

std::vector<uint8_t> MakeH264Sps(const H264Sps& s) {
  Bits b;
  b.U(8, s.profile);
  b.U(8, 0);
  b.U(8, 31);
  b.Ue(s.sps_id);
  if (s.profile == 100) {
    b.Ue(1);  // chroma_format_idc
    b.Ue(0);
    b.Ue(0);
    b.U(1, 0);
    b.U(1, s.matrix);
    if (s.matrix) {
      for (int i = 0; i < 8; ++i) b.U(1, i == s.list_flag);
      if (s.list_flag >= 0) b.Ue(0);  // a delta the reader never gets to
    }
  }
  b.Ue(0);  // log2_max_frame_num_minus4
  b.Ue(s.poc_type);
  if (s.poc_type == 0) b.Ue(2);
  if (s.poc_type == 1) {
    b.U(1, 0);
    b.Ue(1);
    b.Ue(2);
    b.Ue(3);
    for (int i = 0; i < 3; ++i) b.Ue(i);
  }
  b.Ue(1);  // max_num_ref_frames
  b.U(1, 0);
  b.Ue(s.width_mbs_minus1);
  b.Ue(s.height_units_minus1);
  b.U(1, 1);  // frame_mbs_only_flag
  b.U(1, 1);
  b.U(1, s.crop);
  if (s.crop) {
    b.Ue(0);
    b.Ue(0);
    b.Ue(0);
    b.Ue(s.crop_bottom);
  }
  b.U(1, 0);  // no VUI
  return b.Done();
}

std::vector<uint8_t> MakeH265Sps(uint32_t width, uint32_t height, bool window) {
  Bits b;
  b.U(4, 0);
  b.U(3, 0);
  b.U(1, 1);
  b.U(2, 0);
  b.U(1, 0);
  b.U(5, 1);
  b.U(32, 0x60000000);
  b.U(32, 0x90000000);
  b.U(16, 0);
  b.U(8, 93);
  b.Ue(0);
  b.Ue(1);
  b.Ue(width);
  b.Ue(height);
  b.U(1, window);
  if (window) {
    b.Ue(0);
    b.Ue(4);
    b.Ue(0);
    b.Ue(4);
  }
  b.Ue(0);
  b.Ue(0);
  b.Ue(4);
  b.U(1, 1);
  return b.Done();
}

TEST(H264SpsParserTest, HandMadeSpsTable) {
  struct Row {
    const char* name;
    H264Sps sps;
    bool ok;
    int width;
    int height;
  } rows[] = {
      {"720p, no cropping", {}, true, 1280, 720},
      {"1080p, bottom crop 4", {100, false, -1, 119, 67, true, 4}, true, 1920, 1080},
      {"baseline reads the size after the id", {66}, true, 1280, 720},
      {"matrix with every list flag clear", {100, true, -1}, true, 1280, 720},
      {"matrix with list 3", {100, true, 3}, false, 0, 0},
      {"POC type 1", {100, false, -1, 79, 44, false, 0, 1}, true, 1280, 720},
  };
  for (const Row& r : rows) {
    ScopedTraceCapture capture;
    const std::vector<uint8_t> sps = MakeH264Sps(r.sps);
    H264SpsParser parser(sps.data(), sps.size());
    EXPECT_EQ(r.ok, parser.Parse()) << r.name;
    EXPECT_EQ(r.width, parser.width()) << r.name;
    EXPECT_EQ(r.height, parser.height()) << r.name;
    capture.Flush();
    EXPECT_EQ(r.ok ? 0u : 1u,
              capture.sink().Matching("SPS contains scaling lists, which are unsupported.").size())
        << r.name;
  }
}

TEST(H264SpsParserTest, EmulationPreventionBytesAreRemovedFirst) {
  // Level 0 and seq_parameter_set_id 127 (00000001 0000000) put 00 00 01
  // behind the profile byte; the sender escapes it as 00 00 03 01.
  H264Sps s{66};
  s.width_mbs_minus1 = 39;
  s.height_units_minus1 = 22;
  s.sps_id = 127;
  std::vector<uint8_t> sps = MakeH264Sps(s);
  sps[2] = 0;  // level_idc 0
  ASSERT_EQ(0, sps[1]);
  ASSERT_EQ(1, sps[3]);
  std::vector<uint8_t> escaped(sps.begin(), sps.begin() + 3);
  escaped.push_back(3);
  escaped.insert(escaped.end(), sps.begin() + 3, sps.end());
  H264SpsParser parser(escaped.data(), escaped.size());
  ASSERT_TRUE(parser.Parse());
  EXPECT_EQ(640, parser.width());
  EXPECT_EQ(368, parser.height());
}

TEST(H265SpsParserTest, SizeRangeAndConformanceWindow) {
  struct Row {
    uint32_t width, height;
    bool window;
    bool ok;
  } rows[] = {{4096, 2160, false, true}, {4112, 2160, false, false}, {1280, 8, false, false},
              {1928, 1088, true, true},  {16, 16, false, true}};
  for (const Row& r : rows) {
    const std::vector<uint8_t> sps = MakeH265Sps(r.width, r.height, r.window);
    H265SpsParser parser(sps.data(), sps.size());
    EXPECT_EQ(r.ok, parser.Parse()) << r.width << "x" << r.height;
    EXPECT_EQ(r.width & 0xFFFF, parser.width());
    EXPECT_EQ(r.height, parser.height());
  }
  H265SpsParser empty(nullptr, 0);
  EXPECT_FALSE(empty.Parse());
  const uint8_t one[] = {0x01};
  H265SpsParser zero_length(one, 0);
  EXPECT_FALSE(zero_length.Parse());
}

TEST(SpsParsersTest, StrictPrefixesNeverGiveAWrongSize) {
  const std::vector<uint8_t> h264 = MakeH264Sps({100, false, -1, 119, 67, true, 4});
  const std::vector<uint8_t> h265 = MakeH265Sps(1920, 1080, false);
  for (size_t n = 0; n < h264.size(); ++n) {
    const std::vector<uint8_t> prefix(h264.begin(), h264.begin() + static_cast<long>(n));
    H264SpsParser parser(prefix.data(), prefix.size());
    if (parser.Parse()) {
      EXPECT_EQ(1920, parser.width()) << n;
      EXPECT_EQ(1080, parser.height()) << n;
    }
  }
  for (size_t n = 0; n < h265.size(); ++n) {
    const std::vector<uint8_t> prefix(h265.begin(), h265.begin() + static_cast<long>(n));
    H265SpsParser parser(prefix.data(), prefix.size());
    EXPECT_FALSE(parser.Parse()) << n;
  }
}

// The SPS payload (behind the NAL header) of the first frame of a stream.
std::vector<uint8_t> FirstSps(StreamCodec codec, int width, int height) {
  StreamOptions o;
  o.codec = codec;
  o.width = width;
  o.height = height;
  o.frames = 1;
  const std::vector<CodedFrame> frames = EncodeStream(o);
  if (frames.empty()) return {};
  for (const std::vector<uint8_t>& unit : SplitAnnexB(frames[0].data)) {
    if (codec == StreamCodec::kH264 && !unit.empty() && (unit[0] & 0x1F) == 7) {
      return std::vector<uint8_t>(unit.begin() + 1, unit.end());
    }
    if (codec == StreamCodec::kH265 && unit.size() > 2 && ((unit[0] >> 1) & 0x3F) == 33) {
      return std::vector<uint8_t>(unit.begin() + 2, unit.end());
    }
  }
  return {};
}

TEST(SpsParsersTest, EncodedStreamsGiveTheirSizes) {
  const std::pair<int, int> sizes[] = {{176, 144}, {640, 360}, {1280, 720}, {1920, 1080}, {1366, 768}};
  for (const auto& size : sizes) {
    const std::vector<uint8_t> h264 = FirstSps(StreamCodec::kH264, size.first, size.second);
    ASSERT_FALSE(h264.empty());
    H264SpsParser p264(h264.data(), h264.size());
    ASSERT_TRUE(p264.Parse()) << size.first;
    EXPECT_EQ(size.first, p264.width());
    EXPECT_EQ(size.second, p264.height());

    const std::vector<uint8_t> h265 = FirstSps(StreamCodec::kH265, size.first, size.second);
    ASSERT_FALSE(h265.empty());
    H265SpsParser p265(h265.data(), h265.size());
    ASSERT_TRUE(p265.Parse()) << size.first;
    // The coded size: the picture padded to the encoder's 8-sample minimum
    // coding block; the conformance window is not applied.
    EXPECT_EQ((size.first + 7) / 8 * 8, p265.width());
    EXPECT_EQ((size.second + 7) / 8 * 8, p265.height());
  }
}

}  // namespace
}  // namespace TavroRTC
