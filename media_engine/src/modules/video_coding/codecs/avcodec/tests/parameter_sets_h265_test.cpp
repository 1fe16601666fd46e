#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "media_engine/coded_streams.h"
#include "media_engine/recording_trace_sink.h"
#include "modules/video_coding/codecs/avcodec/nalu_h264.h"
#include "modules/video_coding/codecs/avcodec/nalu_h265.h"
#include "modules/video_coding/codecs/avcodec/parameter_sets_h265.h"
#include "modules/video_coding/codecs/avcodec/tests/h265_test_util.h"

namespace TavroRTC {
namespace {

using tavro::me_test::DecodeStream;
using tavro::me_test::EncodeStream;
using tavro::me_test::ScopedTraceCapture;
using tavro::me_test::SplitAnnexB;
using tavro::me_test::StreamCodec;
using tavro::me_test::StreamOptions;

using test::Load;
using test::MakeUnit;
using test::WritePtl;
using test::Writer;

using test::Se;
using test::Ue;
using test::W;

struct VpsShape {
  int dec_minus1 = 2;
  int reorder = 1;
  int reserved = 0xFFFF;
  bool timing_hrd = false;
};

std::vector<uint8_t> MakeVps(const VpsShape& v) {
  return MakeUnit(32, [&](BitstreamH26X* bs) {
    W(bs, 4, 0);
    W(bs, 1, 1);
    W(bs, 1, 1);
    W(bs, 6, 0);
    W(bs, 3, 0);
    W(bs, 1, 1);
    W(bs, 16, v.reserved);
    WritePtl(bs);
    W(bs, 1, 1);
    Ue(bs, v.dec_minus1);
    Ue(bs, v.reorder);
    Ue(bs, 0);
    W(bs, 6, 0);
    Ue(bs, 0);
    W(bs, 1, v.timing_hrd);
    if (v.timing_hrd) {
      W(bs, 32, 1);
      W(bs, 32, 25);
      W(bs, 1, 0);
      Ue(bs, 1);  // one HRD
      Ue(bs, 0);
      W(bs, 1, 1);  // nal
      W(bs, 1, 0);
      W(bs, 1, 0);  // no sub-pictures
      W(bs, 8, 0x11);
      W(bs, 15, 0);
      W(bs, 1, 1);  // fixed_pic_rate_general_flag
      Ue(bs, 0);    // elemental duration
      Ue(bs, 0);    // cpb_cnt_minus1
      Ue(bs, 999);
      Ue(bs, 999);
      W(bs, 1, 0);
    }
    W(bs, 1, 0);
  });
}

struct SpsShapeH265 {
  int sps_id = 0;
  int chroma = 1;
  int width = 1920;
  int height = 1088;
  int conf_bottom = 4;  // coded: chroma rows
  int dec_minus1 = 2;
  int reorder = 1;
  int log2_min_cb_minus3 = 0;
  int log2_diff_cb = 3;
  std::vector<std::vector<int>> explicit_sets;  // negative deltas, all used
  bool vui = false;
  int aspect_ratio_idc = -1;
  bool vui_short_timing = false;  // timing flag set, too few bits behind it
};

std::vector<uint8_t> MakeSpsH265(const SpsShapeH265& s) {
  return MakeUnit(33, [&](BitstreamH26X* bs) {
    W(bs, 4, 0);
    W(bs, 3, 0);
    W(bs, 1, 1);
    WritePtl(bs);
    Ue(bs, s.sps_id);
    Ue(bs, s.chroma);
    if (s.chroma == 3) W(bs, 1, 0);
    Ue(bs, s.width);
    Ue(bs, s.height);
    W(bs, 1, s.conf_bottom != 0);
    if (s.conf_bottom != 0) {
      Ue(bs, 0);
      Ue(bs, 0);
      Ue(bs, 0);
      Ue(bs, s.conf_bottom);
    }
    Ue(bs, 0);
    Ue(bs, 0);
    Ue(bs, 4);  // POC lsb of 8 bits
    W(bs, 1, 1);
    Ue(bs, s.dec_minus1);
    Ue(bs, s.reorder);
    Ue(bs, 0);
    Ue(bs, s.log2_min_cb_minus3);
    Ue(bs, s.log2_diff_cb);
    Ue(bs, 0);
    Ue(bs, 3);
    Ue(bs, 1);
    Ue(bs, 1);
    W(bs, 1, 0);  // scaling lists
    W(bs, 1, 0);
    W(bs, 1, 1);
    W(bs, 1, 0);  // PCM
    Ue(bs, static_cast<int64_t>(s.explicit_sets.size()));
    for (size_t i = 0; i < s.explicit_sets.size(); ++i) {
      if (i > 0) W(bs, 1, 0);  // not predicted
      Ue(bs, static_cast<int64_t>(s.explicit_sets[i].size()));
      Ue(bs, 0);
      int prev = 0;
      for (int d : s.explicit_sets[i]) {
        Ue(bs, prev - d - 1);
        W(bs, 1, 1);
        prev = d;
      }
    }
    W(bs, 1, 0);
    W(bs, 1, 1);
    W(bs, 1, 1);
    W(bs, 1, s.vui);
    if (s.vui) {
      W(bs, 1, s.aspect_ratio_idc >= 0);
      if (s.aspect_ratio_idc >= 0) {
        W(bs, 8, s.aspect_ratio_idc);
        if (s.aspect_ratio_idc == 255) {
          W(bs, 16, 7);
          W(bs, 16, 5);
        }
      }
      W(bs, 1, 0);
      W(bs, 1, 0);
      W(bs, 1, 0);
      W(bs, 1, 0);
      W(bs, 1, 0);
      W(bs, 1, 0);
      W(bs, 1, 0);  // default display window
      W(bs, 1, s.vui_short_timing);
      if (!s.vui_short_timing) W(bs, 1, 0);
    }
    if (!s.vui_short_timing) W(bs, 1, 0);  // sps_extension_present_flag
  });
}

struct PpsShapeH265 {
  int sps_id = 0;
  int cb_offset = 0;
  bool tiles = false;
  int tile_columns = 1;
  int tile_rows = 1;
  int merge_level_minus2 = 0;
  bool range_extension = false;
};

std::vector<uint8_t> MakePpsH265(const PpsShapeH265& p) {
  return MakeUnit(34, [&](BitstreamH26X* bs) {
    Ue(bs, 0);
    Ue(bs, p.sps_id);
    W(bs, 1, 0);
    W(bs, 1, 0);
    W(bs, 3, 0);
    W(bs, 1, 0);
    W(bs, 1, 0);
    Ue(bs, 0);
    Ue(bs, 0);
    Se(bs, 0);
    W(bs, 1, 0);
    W(bs, 1, 0);
    W(bs, 1, 0);
    Se(bs, p.cb_offset);
    Se(bs, 0);
    W(bs, 4, 0);
    W(bs, 1, p.tiles);
    W(bs, 1, 0);
    if (p.tiles) {
      Ue(bs, p.tile_columns - 1);
      Ue(bs, p.tile_rows - 1);
      W(bs, 1, 1);  // uniform
      W(bs, 1, 1);
    }
    W(bs, 1, 1);
    W(bs, 1, 0);
    W(bs, 1, 0);
    W(bs, 1, 0);
    Ue(bs, p.merge_level_minus2);
    W(bs, 1, 0);
    W(bs, 1, p.range_extension);
    if (p.range_extension) {
      W(bs, 1, 1);
      W(bs, 7, 0);
      W(bs, 16, 0xFFFF);  // would not parse as a range extension
    }
  });
}

bool ParseVps(ParameterSetTablesH265* t, const std::vector<uint8_t>& unit) {
  NaluH265 nalu;
  if (!Load(&nalu, unit)) return false;
  return VpsH265::Parse(t->work_vps.get(), &nalu.bitstream) == 0 && t->StoreVps();
}
bool ParseSps(ParameterSetTablesH265* t, const std::vector<uint8_t>& unit) {
  NaluH265 nalu;
  if (!Load(&nalu, unit)) return false;
  return SpsH265::Parse(t->work_sps.get(), &nalu.bitstream, t->vps) == 0 && t->StoreSps();
}
bool ParsePps(ParameterSetTablesH265* t, const std::vector<uint8_t>& unit) {
  NaluH265 nalu;
  if (!Load(&nalu, unit)) return false;
  return PpsH265::Parse(t->work_pps.get(), &nalu.bitstream, t->sps) == 0 && t->StorePps();
}

TEST(NaluH265Test, StartCodesAndHeader) {
  struct Case {
    std::vector<uint8_t> data;
    int end;
    const char* message;
  };
  const Case cases[] = {
      {{0, 0, 1, 0x40, 0x01, 0x0C, 0, 0, 1, 0x42}, 6, nullptr},
      {{0, 0, 0, 0, 1, 0x40, 0x01, 0x0C}, 8, nullptr},
      {{0, 1, 0x40, 0x01, 0x0C}, -1, "Failed to parse: Incorrect bitstream."},
      {{0, 0, 1}, -1, "Failed to parse: Incorrect bitstream."},
      {{0, 0, 1, 0xC0, 0x01, 0x0C}, -1, "Failed to parse: Nalu forbidden bit is 1."},
      {{0, 0, 1, 0x40, 0x01}, -1, "Failed to parse: Nalu is empty."},
      {{0, 0, 1, 0x40}, -1, "Failed to parse: Nalu is empty."},
  };
  for (const Case& c : cases) {
    ScopedTraceCapture capture;
    NaluH265 nalu;
    EXPECT_EQ(c.end, nalu.ReadOneNalu(c.data.data(), static_cast<int>(c.data.size()), 0));
    capture.Flush();
    if (c.message != nullptr) {
      EXPECT_EQ(1u, capture.sink().Matching(c.message).size()) << c.message;
    } else {
      EXPECT_EQ(32, nalu.nal_unit_type);
      EXPECT_EQ(0, nalu.nuh_layer_id);
      EXPECT_EQ(1, nalu.nuh_temporal_id_plus1);
      EXPECT_EQ(std::vector<uint8_t>{0x0C}, nalu.bitstream.bytes);
    }
  }
  // Layer id spans both header bytes.
  const uint8_t layered[] = {0, 0, 1, 0x43, 0x2B, 0x55};
  NaluH265 nalu;
  EXPECT_EQ(6, nalu.ReadOneNalu(layered, 6, 0));
  EXPECT_EQ(33, nalu.nal_unit_type);
  EXPECT_EQ(0x25, nalu.nuh_layer_id);
  EXPECT_EQ(3, nalu.nuh_temporal_id_plus1);
}

TEST(NaluH265Test, EmulationPreventionAndStopBit) {
  struct Case {
    std::vector<uint8_t> in;
    int result;
    std::vector<uint8_t> out;
    const char* message;
  };
  const Case cases[] = {
      {{0x11, 0, 0, 3, 1, 0x80}, 0, {0x11, 0, 0, 1, 0x80}, nullptr},
      {{0x11, 0, 0, 3, 4, 0x80}, -1, {}, "Failed to parse: Incorrect bitstream. 0 0 3 4"},
      {{0x11, 0, 0, 2, 0x80}, -1, {}, "Failed to parse: Incorrect bitstream."},
      {{0x11, 0, 0, 3}, 0, {0x11, 0, 0, 3}, nullptr},
      {{0x80, 0, 0}, 0, {0x80}, nullptr},
      {{0, 0}, -1, {}, "Failed to parse: RbspToSodb."},
  };
  for (const Case& c : cases) {
    ScopedTraceCapture capture;
    NaluH265 nalu;
    nalu.bitstream.bytes = c.in;
    EXPECT_EQ(c.result, nalu.NaluToSodb());
    capture.Flush();
    if (c.result == 0) { EXPECT_EQ(c.out, nalu.bitstream.bytes); }
    if (c.message != nullptr) {
      EXPECT_EQ(1u, capture.sink().Matching(c.message).size()) << c.message;
    }
  }
  ScopedTraceCapture capture;
  NaluH265 nalu;
  EXPECT_EQ(-1, nalu.NaluToSodb());
  capture.Flush();
  EXPECT_EQ(1u, capture.sink().Matching("Failed to parse: No EBSP bitstream.").size());
}

TEST(VpsH265Test, FieldsChecksAndTable) {
  ParameterSetTablesH265 t;
  ASSERT_TRUE(ParseVps(&t, MakeVps({})));
  ASSERT_TRUE(t.vps[0]);
  EXPECT_EQ(2, t.vps[0]->vps_max_dec_pic_buffering_minus1[0]);
  EXPECT_EQ(1, t.vps[0]->ptl.general.profile_idc);
  EXPECT_EQ(93, t.vps[0]->ptl.general.level_idc);
  VpsShape hrd;
  hrd.timing_hrd = true;
  ASSERT_TRUE(ParseVps(&t, MakeVps(hrd)));
  EXPECT_EQ(25u, t.vps[0]->vps_time_scale);
  EXPECT_EQ(1, t.vps[0]->vps_num_hrd_parameters);

  struct Case {
    VpsShape shape;
    const char* message;
  };
  const Case cases[] = {
      {{2, 3, 0xFFFF, false}, "Failed to parse: vps_max_num_reorder_pics (3) out of range."},
      {{16, 0, 0xFFFF, false}, "vps_max_dec_pic_buffering_minus1 (16) out of range."},
      {{2, 1, 0xFFFE, false}, "vps_reserved_0xffff_16bits is not 0xffff."},
  };
  for (const Case& c : cases) {
    ScopedTraceCapture capture;
    const std::shared_ptr<VpsH265> before = t.vps[0];
    EXPECT_FALSE(ParseVps(&t, MakeVps(c.shape)));
    capture.Flush();
    EXPECT_EQ(1u, capture.sink().Matching(c.message).size()) << c.message;
    EXPECT_EQ(before, t.vps[0]);  // a failed parse leaves the table
    EXPECT_FALSE(t.work_vps->valid);
  }
}

TEST(VpsH265Test, ProfileFromCompatibilityFlag) {
  ScopedTraceCapture capture;
  BitstreamH26X bs;
  WritePtl(&bs, 0, 1);
  W(&bs, 1, 1);  // stop bit
  bs.position = 0;
  PtlH265 ptl;
  ASSERT_EQ(0, PtlH265::ParsePtl(&ptl, &bs, 0));
  EXPECT_EQ(1, ptl.general.profile_idc);
  capture.Flush();
  EXPECT_EQ(1u, capture.sink().Matching("Unknown HEVC profile bitstream").size());

  BitstreamH26X short_bs;
  for (int i = 0; i < 10; ++i) W(&short_bs, 8, 0);
  W(&short_bs, 1, 1);
  short_bs.position = 0;
  EXPECT_EQ(-1, PtlH265::ParsePtl(&ptl, &short_bs, 0));
}

TEST(VpsH265Test, TableSwapKeepsSharedRecords) {
  ParameterSetTablesH265 t;
  ASSERT_TRUE(ParseVps(&t, MakeVps({})));
  const std::shared_ptr<VpsH265> held = t.vps[0];  // as a slice holds it
  VpsShape other;
  other.dec_minus1 = 4;
  ASSERT_TRUE(ParseVps(&t, MakeVps(other)));
  EXPECT_EQ(4, t.vps[0]->vps_max_dec_pic_buffering_minus1[0]);
  EXPECT_EQ(2, held->vps_max_dec_pic_buffering_minus1[0]);
  EXPECT_NE(held, t.work_vps);
  // Unshared, the replaced record becomes the working one.
  VpsH265* stored = t.vps[0].get();
  ASSERT_TRUE(ParseVps(&t, MakeVps({})));
  EXPECT_EQ(stored, t.work_vps.get());
  EXPECT_FALSE(t.work_vps->valid);
}

SpsH265 SpsWithSets(const std::vector<std::vector<int>>& sets) {
  SpsH265 sps;
  sps.num_short_term_ref_pic_sets = static_cast<uint32_t>(sets.size());
  for (size_t i = 0; i < sets.size(); ++i) {
    ShortTermRpsH265& r = sps.st_rps[i];
    for (int d : sets[i]) {
      r.delta_poc[r.num_delta_pocs] = d;
      r.used_by_curr_pic[r.num_delta_pocs] = 1;
      ++r.num_delta_pocs;
      ++(d < 0 ? r.num_negative_pics : r.num_positive_pics);
    }
  }
  return sps;
}

BitstreamH26X Bits(const Writer& write) {
  BitstreamH26X bs;
  write(&bs);
  W(&bs, 1, 1);
  bs.position = 0;
  return bs;
}

TEST(ShortTermRpsH265Test, PredictedSetsComeOutSorted) {
  // In the SPS the reference is the previous entry.
  SpsH265 sps = SpsWithSets({{-1, -3}, {}});
  BitstreamH26X bs = Bits([](BitstreamH26X* b) {
    W(b, 1, 1);   // predicted
    W(b, 1, 1);   // delta_rps_sign
    Ue(b, 0);     // deltaRps -1
    for (int j = 0; j < 3; ++j) W(b, 1, 1);
  });
  ShortTermRpsH265 set;
  ASSERT_EQ(0, ShortTermRpsH265::Parse(&set, &bs, 1, false, sps));
  ASSERT_EQ(3, set.num_delta_pocs);
  EXPECT_EQ(3, set.num_negative_pics);
  EXPECT_EQ(-1, set.delta_poc[0]);
  EXPECT_EQ(-2, set.delta_poc[1]);
  EXPECT_EQ(-4, set.delta_poc[2]);

  // In a slice header: entry num_short_term_ref_pic_sets - delta_idx; a
  // positive delta gives positives nearest first, an unused entry dropped.
  sps = SpsWithSets({{-2, 1}, {-1}});
  bs = Bits([](BitstreamH26X* b) {
    W(b, 1, 1);
    Ue(b, 1);    // delta_idx 2: entry 0
    W(b, 1, 0);  // deltaRps +3
    Ue(b, 2);
    W(b, 1, 1);  // -2 + 3 = 1
    W(b, 1, 0);  // 1 + 3 dropped
    W(b, 1, 0);
    W(b, 1, 0);  // 3, kept but unused
    W(b, 1, 1);
  });
  ASSERT_EQ(0, ShortTermRpsH265::Parse(&set, &bs, 2, true, sps));
  EXPECT_EQ(2, set.ref_num_delta_pocs);
  ASSERT_EQ(2, set.num_delta_pocs);
  EXPECT_EQ(2, set.num_positive_pics);
  EXPECT_EQ(1, set.delta_poc[0]);
  EXPECT_EQ(1, set.used_by_curr_pic[0]);
  EXPECT_EQ(3, set.delta_poc[1]);
  EXPECT_EQ(0, set.used_by_curr_pic[1]);
}

TEST(ShortTermRpsH265Test, ExplicitSetsAndLimits) {
  const SpsH265 sps = SpsWithSets({});
  struct Case {
    int negatives;
    int positives;
    int result;
    const char* message;
  };
  const Case cases[] = {
      {2, 1, 0, nullptr},
      {16, 0, -1, "Too many refs in a short term RPS"},
      {0, 16, -1, "Too many refs in a short term RPS"},
      {9, 8, -1, "Too many refs in a short term RPS"},  // each fits, the sum does not
      {8, 8, 0, nullptr},
  };
  for (const Case& c : cases) {
    ScopedTraceCapture capture;
    BitstreamH26X bs = Bits([&](BitstreamH26X* b) {
      Ue(b, c.negatives);
      Ue(b, c.positives);
      for (int i = 0; i < c.negatives + c.positives; ++i) {
        Ue(b, i);
        W(b, 1, 1);
      }
    });
    ShortTermRpsH265 set;
    EXPECT_EQ(c.result, ShortTermRpsH265::Parse(&set, &bs, 0, false, sps)) << c.negatives;
    capture.Flush();
    if (c.message) { EXPECT_EQ(1u, capture.sink().Matching(c.message).size()); }
  }
  BitstreamH26X bs = Bits([](BitstreamH26X* b) {
    Ue(b, 2);
    Ue(b, 1);
    Ue(b, 0);
    W(b, 1, 1);
    Ue(b, 1);
    W(b, 1, 0);
    Ue(b, 3);
    W(b, 1, 1);
  });
  ShortTermRpsH265 set;
  ASSERT_EQ(0, ShortTermRpsH265::Parse(&set, &bs, 0, false, sps));
  EXPECT_EQ(-1, set.delta_poc[0]);
  EXPECT_EQ(-3, set.delta_poc[1]);
  EXPECT_EQ(0, set.used_by_curr_pic[1]);
  EXPECT_EQ(4, set.delta_poc[2]);

  BitstreamH26X bad = Bits([](BitstreamH26X* b) {
    W(b, 1, 1);
    Ue(b, 1);  // delta_idx 2 with one set
  });
  const SpsH265 one = SpsWithSets({{-1}});
  EXPECT_EQ(-1, ShortTermRpsH265::Parse(&set, &bad, 1, true, one));
}

ParameterSetTablesH265 WithVps() {
  ParameterSetTablesH265 t;
  EXPECT_TRUE(ParseVps(&t, MakeVps({})));
  return t;
}

TEST(SpsH265Test, SizesAndDerivedValues) {
  ParameterSetTablesH265 t = WithVps();
  ASSERT_TRUE(ParseSps(&t, MakeSpsH265({})));
  const SpsH265& s = *t.sps[0];
  EXPECT_EQ(1920, s.cropped_width);
  EXPECT_EQ(1080, s.cropped_height);
  EXPECT_EQ(6, s.log2_ctb_size);
  EXPECT_EQ(30, s.ctb_width);
  EXPECT_EQ(17, s.ctb_height);
  EXPECT_EQ(510, s.ctb_size);
  EXPECT_EQ(240, s.min_cb_width);
  EXPECT_EQ(5, s.log2_max_trafo_size);
  EXPECT_EQ(15, s.tb_mask);
  EXPECT_EQ(0, s.vui.sar_width);
  EXPECT_EQ(1, s.vui.sar_height);
  // The re-write positions bracket the size and the window.
  EXPECT_GT(s.conf_win_end_bit_position, s.pic_width_bit_position);

  SpsShapeH265 reorder;
  reorder.reorder = 4;
  ASSERT_TRUE(ParseSps(&t, MakeSpsH265(reorder)));
  EXPECT_EQ(4u, t.sps[0]->sps_max_dec_pic_buffering_minus1[0]);
  EXPECT_EQ(4, t.sps[0]->max_num_reorder_pics);

  SpsShapeH265 id15;
  id15.sps_id = 15;
  EXPECT_TRUE(ParseSps(&t, MakeSpsH265(id15)));
}

TEST(SpsH265Test, Refusals) {
  struct Case {
    const char* name;
    std::function<void(SpsShapeH265*)> change;
    const char* message;
  };
  const Case cases[] = {
      {"reorder 16", [](SpsShapeH265* s) { s->dec_minus1 = 15; s->reorder = 16; },
       "sps_max_num_reorder_pics (16) out of range"},
      {"ctb 8", [](SpsShapeH265* s) { s->log2_diff_cb = 0; }, "differs from the bonds of any known"},
      {"ctb 128", [](SpsShapeH265* s) { s->log2_diff_cb = 4; }, "CTB size out of range: 2^7."},
      {"sps id 16", [](SpsShapeH265* s) { s->sps_id = 16; }, "SPS id out of range: 16."},
      {"width 0", [](SpsShapeH265* s) { s->width = 0; }, "picture size"},
      {"height 0", [](SpsShapeH265* s) { s->height = 0; }, "picture size"},
      {"side", [](SpsShapeH265* s) { s->width = 16896; s->height = 64; }, "picture size"},
      {"area", [](SpsShapeH265* s) { s->width = 8192; s->height = 8192; }, "picture size"},
      {"window", [](SpsShapeH265* s) { s->height = 64; s->conf_bottom = 32; }, "conformance window"},
      {"16 refs", [](SpsShapeH265* s) { s->explicit_sets = {{-1, -2, -3, -4, -5, -6, -7, -8, -9, -10, -11, -12, -13, -14, -15, -16}}; },
       "Too many refs in a short term RPS"},
  };
  for (const Case& c : cases) {
    ParameterSetTablesH265 t = WithVps();
    ASSERT_TRUE(ParseSps(&t, MakeSpsH265({})));
    const std::shared_ptr<SpsH265> before = t.sps[0];
    SpsShapeH265 shape;
    c.change(&shape);
    ScopedTraceCapture capture;
    EXPECT_FALSE(ParseSps(&t, MakeSpsH265(shape))) << c.name;
    capture.Flush();
    EXPECT_EQ(1u, capture.sink().Matching(c.message).size()) << c.name;
    EXPECT_EQ(before, t.sps[0]) << c.name;
  }
  // Level 6.2's largest picture passes.
  ParameterSetTablesH265 t = WithVps();
  SpsShapeH265 big;
  big.width = 8192;
  big.height = 4352;
  big.conf_bottom = 0;
  EXPECT_TRUE(ParseSps(&t, MakeSpsH265(big)));

  ParameterSetTablesH265 empty;
  EXPECT_FALSE(ParseSps(&empty, MakeSpsH265({})));  // no VPS 0
  EXPECT_FALSE(empty.sps[0]);
}

TEST(SpsH265Test, Vui) {
  struct Case {
    int idc;
    int sar_w;
    int sar_h;
    const char* message;
  };
  const Case cases[] = {{2, 12, 11, nullptr},
                        {255, 7, 5, nullptr},
                        {20, 0, 1, "Unknown SAR index: 20."},
                        {0, 0, 1, nullptr}};
  for (const Case& c : cases) {
    ParameterSetTablesH265 t = WithVps();
    SpsShapeH265 shape;
    shape.vui = true;
    shape.aspect_ratio_idc = c.idc;
    ScopedTraceCapture capture;
    ASSERT_TRUE(ParseSps(&t, MakeSpsH265(shape))) << c.idc;
    EXPECT_EQ(c.sar_w, t.sps[0]->vui.sar_width);
    EXPECT_EQ(c.sar_h, t.sps[0]->vui.sar_height);
    capture.Flush();
    if (c.message) { EXPECT_EQ(1u, capture.sink().Matching(c.message).size()); }
  }
  // Timing that runs out of bits is read again from the display window flag.
  ParameterSetTablesH265 t = WithVps();
  SpsShapeH265 shape;
  shape.vui = true;
  shape.vui_short_timing = true;
  ScopedTraceCapture capture;
  ParseSps(&t, MakeSpsH265(shape));
  capture.Flush();
  EXPECT_EQ(1u, capture.sink().Matching("Strange VUI timing information, retrying...").size());
  // The second reading takes the timing flag for bitstream_restriction_flag.
  EXPECT_EQ(1u, capture.sink().Matching("Strange VUI bitstream restriction information").size());
}

ParameterSetTablesH265 WithSps() {
  ParameterSetTablesH265 t = WithVps();
  EXPECT_TRUE(ParseSps(&t, MakeSpsH265({})));
  return t;
}

TEST(PpsH265Test, FieldsAndChecks) {
  struct Case {
    const char* name;
    std::function<void(PpsShapeH265*)> change;
    bool ok;
    const char* message;
  };
  const Case cases[] = {
      {"plain", [](PpsShapeH265*) {}, true, nullptr},
      {"cb -12", [](PpsShapeH265* p) { p->cb_offset = -12; }, true, nullptr},
      {"cb 12", [](PpsShapeH265* p) { p->cb_offset = 12; }, true, nullptr},
      {"cb -13", [](PpsShapeH265* p) { p->cb_offset = -13; }, false,
       "Failed to parse: pps_cb_qp_offset (-13) out of range"},
      {"no sps", [](PpsShapeH265* p) { p->sps_id = 3; }, false, "Failed to parse: SPS 3 does not exist."},
      {"merge 4", [](PpsShapeH265* p) { p->merge_level_minus2 = 4; }, true, nullptr},
      {"merge 5", [](PpsShapeH265* p) { p->merge_level_minus2 = 5; }, false,
       "log2_parallel_merge_level_minus2 (5) out of range"},
      {"tiles 30x17", [](PpsShapeH265* p) { p->tiles = true; p->tile_columns = 30; p->tile_rows = 17; },
       true, nullptr},
      {"tiles 31", [](PpsShapeH265* p) { p->tiles = true; p->tile_columns = 31; }, false,
       "num_tile_columns_minus1 (30) out of range"},
      {"tiles 18 rows", [](PpsShapeH265* p) { p->tiles = true; p->tile_rows = 18; }, false,
       "num_tile_rows_minus1 (17) out of range"},
      // Main profile: the range extension is never read.
      {"range ext", [](PpsShapeH265* p) { p->range_extension = true; }, true, nullptr},
  };
  for (const Case& c : cases) {
    ParameterSetTablesH265 t = WithSps();
    PpsShapeH265 shape;
    c.change(&shape);
    ScopedTraceCapture capture;
    EXPECT_EQ(c.ok, ParsePps(&t, MakePpsH265(shape))) << c.name;
    capture.Flush();
    if (c.message) {
      EXPECT_EQ(1u, capture.sink().Matching(c.message).size()) << c.name;
    }
    if (c.ok) {
      EXPECT_EQ(c.name == std::string("cb 12") ? 12 : c.name == std::string("cb -12") ? -12 : 0,
                t.pps[0]->pps_cb_qp_offset);
      if (shape.tiles) {
        EXPECT_EQ(static_cast<size_t>(shape.tile_columns), t.pps[0]->column_width_minus1.size());
        EXPECT_EQ(static_cast<size_t>(shape.tile_rows), t.pps[0]->row_height_minus1.size());
      }
    } else {
      EXPECT_FALSE(t.pps[0]);
    }
  }
}

TEST(ScalingListH265Test, DefaultsAndExplicitLists) {
  ScalingListH265 lists;
  ScalingListH265::SetDefaults(&lists);
  EXPECT_EQ(16, lists.coefficients[0][3][15]);
  EXPECT_EQ(115, lists.coefficients[1][0][63]);  // last of the diagonal scan: bottom right
  EXPECT_EQ(91, lists.coefficients[3][3][63]);
  EXPECT_EQ(16, lists.dc[1][0]);
  // sizeId 0 matrix 0 explicit (all 8 then +1 steps), matrix 1 copies it,
  // the rest keep their defaults; sizeId 3 delta 1 means matrix 3 - 3.
  BitstreamH26X bs = Bits([](BitstreamH26X* b) {
    W(b, 1, 1);
    for (int i = 0; i < 16; ++i) Se(b, i == 0 ? 0 : 1);
    W(b, 1, 0);
    Ue(b, 1);
    for (int m = 2; m < 6; ++m) {
      W(b, 1, 0);
      Ue(b, 0);
    }
    for (int size = 1; size < 3; ++size) {
      for (int m = 0; m < 6; ++m) {
        W(b, 1, 0);
        Ue(b, 0);
      }
    }
    W(b, 1, 1);
    Se(b, 4);  // DC 12
    for (int i = 0; i < 64; ++i) Se(b, 0);
    W(b, 1, 0);
    Ue(b, 1);
  });
  ASSERT_EQ(0, ScalingListH265::Parse(&lists, &bs, 1));
  EXPECT_EQ(8, lists.coefficients[0][0][0]);
  EXPECT_EQ(9, lists.coefficients[0][0][4]);   // second in the diagonal scan
  EXPECT_EQ(23, lists.coefficients[0][1][15]);
  EXPECT_EQ(12, lists.dc[1][3]);
  EXPECT_EQ(12, lists.coefficients[3][3][63]);

  BitstreamH26X bad = Bits([](BitstreamH26X* b) {
    W(b, 1, 0);
    Ue(b, 1);  // matrix 0 has nothing to copy from
  });
  EXPECT_EQ(-1, ScalingListH265::Parse(&lists, &bad, 1));
}

// Coefficient deltas wrap modulo 256, even a corrupt one at the int limit.
TEST(ScalingListH265Test, DeltasAtTheIntLimitWrap) {
  ScalingListH265 lists;
  ScalingListH265::SetDefaults(&lists);
  BitstreamH26X bs = Bits([](BitstreamH26X* b) {
    W(b, 1, 1);
    Se(b, 2147483647);   // 8 + 0x7FFFFFFF wraps to 7
    Se(b, -2147483647);  // back to 8
    for (int i = 2; i < 16; ++i) Se(b, 0);
    for (int m = 1; m < 6; ++m) {
      W(b, 1, 0);
      Ue(b, 0);
    }
    for (int size = 1; size < 3; ++size) {
      for (int m = 0; m < 6; ++m) {
        W(b, 1, 0);
        Ue(b, 0);
      }
    }
    W(b, 1, 1);
    Se(b, 2147483647);  // DC 8 + 0x7FFFFFFF wraps to 7
    for (int i = 0; i < 64; ++i) Se(b, 0);
    W(b, 1, 0);
    Ue(b, 0);
  });
  ASSERT_EQ(0, ScalingListH265::Parse(&lists, &bs, 1));
  EXPECT_EQ(7, lists.coefficients[0][0][0]);
  EXPECT_EQ(8, lists.coefficients[0][0][15]);
  EXPECT_EQ(7, lists.dc[1][0]);
  EXPECT_EQ(7, lists.coefficients[3][0][63]);
}

struct RealStream {
  const char* name;
  int width;
  int height;
  const char* params;
  const char* profile;
};

class RealStreamsH265 : public ::testing::TestWithParam<RealStream> {};

TEST_P(RealStreamsH265, ParameterSetsParseAndPrefixesFail) {
  const RealStream& r = GetParam();
  StreamOptions o;
  o.codec = StreamCodec::kH265;
  o.width = r.width;
  o.height = r.height;
  o.frames = 3;
  o.params = r.params;
  o.profile = r.profile;
  o.chroma444 = std::string(r.profile).find("444") != std::string::npos;
  const auto frames = EncodeStream(o);
  if (frames.empty()) GTEST_SKIP() << "encoder cannot open " << r.name;
  ParameterSetTablesH265 t;
  int seen = 0;
  std::vector<std::vector<uint8_t>> units;
  for (const auto& unit : SplitAnnexB(frames[0].data)) {
    const int type = (unit[0] >> 1) & 0x3F;
    if (type == 32) {
      EXPECT_TRUE(ParseVps(&t, unit)) << r.name;
    }
    if (type == 33) {
      EXPECT_TRUE(ParseSps(&t, unit)) << r.name;
    }
    if (type == 34) {
      EXPECT_TRUE(ParsePps(&t, unit)) << r.name;
    }
    if (type >= 32 && type <= 34) {
      ++seen;
      units.push_back(unit);
    }
  }
  ASSERT_EQ(3, seen) << r.name;
  bool ok = false;
  const auto pictures = DecodeStream(StreamCodec::kH265, frames, &ok);
  ASSERT_FALSE(pictures.empty());
  ASSERT_TRUE(t.sps[0]);
  EXPECT_EQ(pictures[0].width, t.sps[0]->cropped_width) << r.name;
  EXPECT_EQ(pictures[0].height, t.sps[0]->cropped_height) << r.name;
  // Each stream carries the feature it was made for.
  const std::string name = r.name;
  ASSERT_TRUE(t.pps[0]);
  if (name == "wavefront") {
    EXPECT_TRUE(t.pps[0]->entropy_coding_sync_enabled_flag);
  }
  if (name == "scaling_lists") {
    EXPECT_TRUE(t.sps[0]->scaling_list_enabled_flag);
  }
  if (name == "hrd") {
    EXPECT_TRUE(t.sps[0]->vui.vui_hrd_parameters_present_flag);
  }
  if (name == "main444") {
    EXPECT_EQ(3, t.sps[0]->chroma_format_idc);
    EXPECT_EQ(4, t.sps[0]->ptl.general.profile_idc);
  }

  // Every strict prefix of each unit is refused.
  ScopedTraceCapture quiet(kTraceNone);
  for (const auto& unit : units) {
    const int type = (unit[0] >> 1) & 0x3F;
    for (size_t n = 3; n < unit.size(); ++n) {
      ParameterSetTablesH265 fresh = t;
      fresh.work_vps = std::make_shared<VpsH265>();
      fresh.work_sps = std::make_shared<SpsH265>();
      fresh.work_pps = std::make_shared<PpsH265>();
      const std::vector<uint8_t> prefix(unit.begin(), unit.begin() + static_cast<long>(n));
      bool parsed = false;
      if (type == 32) parsed = ParseVps(&fresh, prefix);
      if (type == 33) parsed = ParseSps(&fresh, prefix);
      if (type == 34) parsed = ParsePps(&fresh, prefix);
      if (type == 33 && parsed) {
        // The VUI's second reading may accept a VUI cut short; what comes
        // before it must be whole.
        EXPECT_EQ(t.sps[0]->cropped_width, fresh.sps[0]->cropped_width);
        EXPECT_EQ(t.sps[0]->ctb_size, fresh.sps[0]->ctb_size);
        EXPECT_EQ(t.sps[0]->num_short_term_ref_pic_sets,
                  fresh.sps[0]->num_short_term_ref_pic_sets);
        EXPECT_TRUE(t.sps[0]->vui_parameters_present_flag);
        continue;
      }
      EXPECT_FALSE(parsed) << r.name << " type " << type << " prefix " << n << "/"
                           << unit.size();
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Libx265, RealStreamsH265,
    ::testing::Values(RealStream{"main_1366x768", 1366, 768, "", ""},
                      RealStream{"wavefront", 320, 180, "pools=1:wpp=1", ""},
                      RealStream{"scaling_lists", 320, 180, "scaling-list=default", ""},
                      RealStream{"hrd", 320, 180, "hrd=1:vbv-bufsize=800:vbv-maxrate=800", ""},
                      RealStream{"main444", 320, 180, "", "main444-8"}),
    [](const ::testing::TestParamInfo<RealStream>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace TavroRTC
