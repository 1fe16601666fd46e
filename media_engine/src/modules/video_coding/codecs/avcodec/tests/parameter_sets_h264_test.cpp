#include <gtest/gtest.h>

#include <vector>

#include "media_engine/recording_trace_sink.h"
#include "modules/video_coding/codecs/avcodec/parameter_sets_h264.h"
#include "modules/video_coding/codecs/avcodec/tests/h264_test_util.h"

namespace TavroRTC {
namespace {

using tavro::me_test::DecodeStream;
using tavro::me_test::EncodeStream;
using tavro::me_test::ScopedTraceCapture;
using tavro::me_test::StreamCodec;
using test::LoadUnit;
using test::MakeUnit;
using test::UnitOfType;

struct SpsShape {
  int profile = 66;
  uint32_t sps_id = 0;
  uint32_t bit_depth_luma = 0;
  uint32_t num_ref_frames = 1;
  uint32_t width_mbs_minus1 = 119;
  uint32_t height_units_minus1 = 67;
  uint32_t crop_bottom = 4;
  bool explicit_list = false;
};

std::vector<uint8_t> MakeSps(const SpsShape& s) {
  return MakeUnit(3, 7, [&](BitstreamH26X* bs) {
    VlcH26X::WriteBits(bs, 8, s.profile);
    VlcH26X::WriteBits(bs, 8, 0);
    VlcH26X::WriteBits(bs, 8, 40);
    VlcH26X::WriteVlcSymbol(bs, s.sps_id);
    if (s.profile == 100 || s.profile == 118) {
      VlcH26X::WriteVlcSymbol(bs, 1);
      VlcH26X::WriteVlcSymbol(bs, s.bit_depth_luma);
      VlcH26X::WriteVlcSymbol(bs, 0);
      VlcH26X::WriteBits(bs, 1, 0);
      VlcH26X::WriteBits(bs, 1, s.explicit_list);
      if (s.explicit_list) {
        VlcH26X::WriteBits(bs, 1, 1);  // list 0 present: 16 deltas, all 0
        for (int j = 0; j < 16; ++j) VlcH26X::WriteSvlcSymbol(bs, j == 0 ? 8 : 0);
        for (int i = 1; i < 8; ++i) VlcH26X::WriteBits(bs, 1, 0);
      }
    }
    VlcH26X::WriteVlcSymbol(bs, 0);
    VlcH26X::WriteVlcSymbol(bs, 2);  // POC type 2
    VlcH26X::WriteVlcSymbol(bs, s.num_ref_frames);
    VlcH26X::WriteBits(bs, 1, 0);
    VlcH26X::WriteVlcSymbol(bs, s.width_mbs_minus1);
    VlcH26X::WriteVlcSymbol(bs, s.height_units_minus1);
    VlcH26X::WriteBits(bs, 1, 1);
    VlcH26X::WriteBits(bs, 1, 1);
    VlcH26X::WriteBits(bs, 1, s.crop_bottom != 0);
    if (s.crop_bottom != 0) {
      VlcH26X::WriteVlcSymbol(bs, 0);
      VlcH26X::WriteVlcSymbol(bs, 0);
      VlcH26X::WriteVlcSymbol(bs, 0);
      VlcH26X::WriteVlcSymbol(bs, s.crop_bottom);
    }
    VlcH26X::WriteBits(bs, 1, 0);
  });
}

struct PpsShape {
  uint32_t sps_id = 0;
  uint32_t groups_minus1 = 0;
  uint32_t map_type = 0;
  uint32_t map_units_minus1 = 0;
  bool tail = true;
};

std::vector<uint8_t> MakePps(const PpsShape& p) {
  return MakeUnit(3, 8, [&](BitstreamH26X* bs) {
    VlcH26X::WriteVlcSymbol(bs, 0);
    VlcH26X::WriteVlcSymbol(bs, p.sps_id);
    VlcH26X::WriteBits(bs, 1, 0);
    VlcH26X::WriteBits(bs, 1, 0);
    VlcH26X::WriteVlcSymbol(bs, p.groups_minus1);
    if (p.groups_minus1 > 0) {
      VlcH26X::WriteVlcSymbol(bs, p.map_type);
      if (p.map_type == 0) {
        for (uint32_t i = 0; i <= p.groups_minus1; ++i) VlcH26X::WriteVlcSymbol(bs, 3);
      } else if (p.map_type == 6) {
        VlcH26X::WriteVlcSymbol(bs, p.map_units_minus1);
        // Just a few ids: a refused size must fail before they are read.
        for (int i = 0; i < 16; ++i) VlcH26X::WriteBits(bs, 2, 1);
      }
    }
    VlcH26X::WriteVlcSymbol(bs, 0);
    VlcH26X::WriteVlcSymbol(bs, 0);
    VlcH26X::WriteBits(bs, 1, 0);
    VlcH26X::WriteBits(bs, 2, 0);
    VlcH26X::WriteSvlcSymbol(bs, 0);
    VlcH26X::WriteSvlcSymbol(bs, 0);
    VlcH26X::WriteSvlcSymbol(bs, -3);  // chroma_qp_index_offset
    VlcH26X::WriteBits(bs, 1, 1);
    VlcH26X::WriteBits(bs, 1, 0);
    VlcH26X::WriteBits(bs, 1, 0);
    if (p.tail) {
      VlcH26X::WriteBits(bs, 1, 1);
      VlcH26X::WriteBits(bs, 1, 0);
      VlcH26X::WriteSvlcSymbol(bs, 2);
    }
  });
}

TEST(SpsH264Test, HandMadeSetsAndTheirBounds) {
  struct Row {
    const char* name;
    SpsShape shape;
    int result;
    const char* message;
  } rows[] = {
      {"baseline 1080p", {}, 0, nullptr},
      {"profile 118", {118}, -1, "Fail to parse: Profile is not supported 118. (986)"},
      {"16 references", {66, 0, 0, 16}, 0, nullptr},
      {"17 references", {66, 0, 0, 17}, -1, "Fail to parse: num_ref_frames exceed.(1100)"},
      {"id 32", {66, 32}, -1, "Fail to parse: seq_parameter_set_id is 32. (1005)"},
      {"bit depth 9 above 8", {100, 0, 9}, -1, "Fail to parse: Unsupported bit depth. (1034)"},
      {"explicit scaling list", {100, 0, 0, 1, 119, 67, 4, true}, 0, nullptr},
  };
  for (const Row& r : rows) {
    ScopedTraceCapture capture;
    NaluH264 nalu;
    ASSERT_TRUE(LoadUnit(&nalu, MakeSps(r.shape))) << r.name;
    SpsH264 sps(&nalu);
    EXPECT_EQ(r.result, sps.ParseSps()) << r.name;
    EXPECT_EQ(r.result == 0, sps.valid) << r.name;
    capture.Flush();
    if (r.message != nullptr) {
      EXPECT_EQ(1u, capture.sink().Matching(r.message).size()) << r.name;
    }
  }
}

TEST(SpsH264Test, BaselineKeepsDefaultsAndDerivesTheCroppedSize) {
  NaluH264 nalu;
  ASSERT_TRUE(LoadUnit(&nalu, MakeSps({})));
  SpsH264 sps(&nalu);
  ASSERT_EQ(0, sps.ParseSps());
  EXPECT_EQ(1, sps.chroma_format_idc);
  EXPECT_EQ(0, sps.bit_depth_luma_minus8);
  EXPECT_EQ(1920, sps.width);
  EXPECT_EQ(1080, sps.height);
  EXPECT_EQ(16, sps.MaxFrameNum);
  EXPECT_EQ(5, sps.vui.video_format);
  sps.SetCroppedHeight(1072);
  EXPECT_EQ(8, sps.frame_crop_bottom_offset);
  const bool flag = sps.frame_cropping_flag;
  sps.SetCroppedWidth(1920);
  EXPECT_EQ(0, sps.frame_crop_right_offset);
  EXPECT_EQ(flag, sps.frame_cropping_flag);
  sps.SetCroppedWidth(1900);
  EXPECT_EQ(10, sps.frame_crop_right_offset);
  EXPECT_TRUE(sps.frame_cropping_flag);
}

TEST(SpsH264Test, ExplicitScalingListsAreReadButNotWritten) {
  NaluH264 nalu;
  ASSERT_TRUE(LoadUnit(&nalu, MakeSps({100, 0, 0, 1, 119, 67, 4, true})));
  SpsH264 sps(&nalu);
  ASSERT_EQ(0, sps.ParseSps());
  EXPECT_TRUE(sps.HasExplicitScalingList());
  EXPECT_EQ(16, sps.ScalingList4x4[0][0]);  // 8 + 8, then kept
  EXPECT_EQ(16, sps.ScalingList4x4[0][15]);
  EXPECT_EQ(1920, sps.width);
  EXPECT_EQ(static_cast<uint32_t>(-1), sps.WriteSps());
}

// Deltas wrap modulo 256; a corrupt one at the int limit must wrap too, not overflow.
TEST(SpsH264Test, ScalingDeltasAtTheIntLimitWrap) {
  BitstreamH26X bs;
  VlcH26X::WriteSvlcSymbol(&bs, 2147483647);  // 8 + 0x7FFFFFFF wraps to 7
  VlcH26X::WriteSvlcSymbol(&bs, -2147483647);  // 7 - 0x7FFFFFFF wraps to 8
  for (int i = 0; i < 14; ++i) VlcH26X::WriteSvlcSymbol(&bs, 0);
  bs.position = 0;
  int list[16] = {};
  bool use_default = true;
  ParseScalingList(&bs, list, 16, &use_default);
  EXPECT_FALSE(bs.failed);
  EXPECT_FALSE(use_default);
  EXPECT_EQ(7, list[0]);
  EXPECT_EQ(8, list[1]);
  EXPECT_EQ(8, list[15]);
}

TEST(PpsH264Test, HandMadeSetsAndTheirBounds) {
  NaluH264 nalu;
  SpsTableH264 table;
  ASSERT_TRUE(LoadUnit(&nalu, MakeSps({66, 0, 0, 1, 19, 14, 0})));  // 320x240: 300 map units
  table[0] = std::make_shared<SpsH264>(&nalu);
  ASSERT_EQ(0, table[0]->ParseSps());
  struct Row {
    const char* name;
    PpsShape shape;
    int result;
    const char* message;
  } rows[] = {
      {"8 slice groups more", {0, 8, 0}, 0, nullptr},
      {"9 slice groups more", {0, 9, 0}, -1, "MAXnum_slice_groups_minus1 exceed 8. (1443)"},
      {"SPS slot empty", {1}, -1, "Wrong SPS id or PPS id."},
      {"map type 6 above the picture", {0, 3, 6, 300}, -1, "pic_size_in_map_units_minus1 300"},
      {"map type 6 huge", {0, 3, 6, 0xFFFFFFF0u}, -1, "pic_size_in_map_units_minus1"},
  };
  for (const Row& r : rows) {
    ScopedTraceCapture capture;
    ASSERT_TRUE(LoadUnit(&nalu, MakePps(r.shape))) << r.name;
    PpsH264 pps(&nalu);
    EXPECT_EQ(r.result, pps.ParsePps(table)) << r.name;
    EXPECT_TRUE(pps.slice_group_id.empty()) << r.name;
    capture.Flush();
    if (r.message != nullptr) {
      EXPECT_EQ(1u, capture.sink().Matching(r.message).size()) << r.name;
    }
  }
  // Type 6 within the picture reads its ids (the unit then runs out early,
  // which refuses it as truncated, without reading past its end).
  ASSERT_TRUE(LoadUnit(&nalu, MakePps({0, 3, 6, 15})));
  PpsH264 small(&nalu);
  EXPECT_EQ(0, small.ParsePps(table));
  EXPECT_EQ(16u, small.slice_group_id.size());
  EXPECT_EQ(1, small.slice_group_id[15]);

  ASSERT_TRUE(LoadUnit(&nalu, MakePps({0, 0, 0, 0, false})));
  PpsH264 no_tail(&nalu);
  ASSERT_EQ(0, no_tail.ParsePps(table));
  EXPECT_EQ(-3, no_tail.second_chroma_qp_index_offset);
  ASSERT_TRUE(LoadUnit(&nalu, MakePps({})));
  PpsH264 tail(&nalu);
  ASSERT_EQ(0, tail.ParsePps(table));
  EXPECT_TRUE(tail.transform_8x8_mode_flag);
  EXPECT_EQ(2, tail.second_chroma_qp_index_offset);
}

struct ProfileCase {
  const char* profile;
  const char* params;
  int profile_idc;
};

TEST(SpsH264Test, EncodedSetsMatchTheDecoderAndWriteBackBitForBit) {
  const ProfileCase profiles[] = {
      {"baseline", "", 66}, {"main", "", 77}, {"high", "", 100}, {"", "qp=0", 244}};
  const std::pair<int, int> sizes[] = {{176, 144}, {640, 360}, {1280, 720}, {1920, 1080}, {1366, 768}};
  for (const ProfileCase& p : profiles) {
    for (const auto& size : sizes) {
      const auto frames = EncodeStream(test::H264(size.first, size.second, 1, p.params, p.profile));
      ASSERT_EQ(1u, frames.size());
      const auto pictures = DecodeStream(StreamCodec::kH264, frames);
      ASSERT_EQ(1u, pictures.size());
      const std::vector<uint8_t> unit = UnitOfType(frames[0].data, 7);
      NaluH264 nalu;
      ASSERT_TRUE(LoadUnit(&nalu, unit));
      const std::vector<uint8_t> sodb = nalu.bitstream.bytes;
      SpsH264 sps(&nalu);
      ASSERT_EQ(0, sps.ParseSps()) << p.profile_idc << " " << size.first;
      EXPECT_EQ(p.profile_idc, sps.profile_idc);
      EXPECT_EQ(pictures[0].width, sps.width) << p.profile_idc;
      EXPECT_EQ(pictures[0].height, sps.height) << p.profile_idc;
      ASSERT_EQ(0u, sps.WriteSps());
      nalu.WriteTrailingBits();
      EXPECT_EQ(sodb, nalu.bitstream.bytes) << p.profile_idc << " " << size.first;

      SpsTableH264 table;
      table[sps.seq_parameter_set_id] = std::make_shared<SpsH264>(&nalu);
      table[sps.seq_parameter_set_id]->CopyFrom(sps);
      ASSERT_TRUE(LoadUnit(&nalu, UnitOfType(frames[0].data, 8)));
      PpsH264 pps(&nalu);
      EXPECT_EQ(0, pps.ParsePps(table));
    }
  }
}

TEST(ParameterSetsH264Test, StrictPrefixesAreRefusedOrReadAsShorterSets) {
  const auto frames = EncodeStream(test::H264(640, 360, 1, "", "high"));
  ASSERT_EQ(1u, frames.size());
  const std::vector<uint8_t> sps_unit = UnitOfType(frames[0].data, 7);
  const std::vector<uint8_t> pps_unit = UnitOfType(frames[0].data, 8);
  NaluH264 nalu;
  SpsTableH264 table;
  ASSERT_TRUE(LoadUnit(&nalu, sps_unit));
  table[0] = std::make_shared<SpsH264>(&nalu);
  ASSERT_EQ(0, table[0]->ParseSps());
  for (size_t n = 2; n < sps_unit.size(); ++n) {
    std::vector<uint8_t> prefix(sps_unit.begin(), sps_unit.begin() + static_cast<long>(n));
    if (!LoadUnit(&nalu, prefix)) continue;
    SpsH264 sps(&nalu);
    EXPECT_EQ(-1, sps.ParseSps()) << n;
  }
  for (size_t n = 2; n < pps_unit.size(); ++n) {
    std::vector<uint8_t> prefix(pps_unit.begin(), pps_unit.begin() + static_cast<long>(n));
    if (!LoadUnit(&nalu, prefix)) continue;
    PpsH264 pps(&nalu);
    // A cut that ends on a byte whose last set bit reads as the stop bit is
    // a complete PPS without its optional tail; anything else is refused.
    if (pps.ParsePps(table) == 0) {
      EXPECT_FALSE(pps.transform_8x8_mode_flag) << n;
    }
  }
}

}  // namespace
}  // namespace TavroRTC
