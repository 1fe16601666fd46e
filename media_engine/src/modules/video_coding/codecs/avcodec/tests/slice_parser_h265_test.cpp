#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <string>
#include <utility>
#include <vector>

#include "media_engine/coded_streams.h"
#include "media_engine/recording_trace_sink.h"
#include "modules/video_coding/codecs/avcodec/parser_h265.h"
#include "modules/video_coding/codecs/avcodec/slice_h265.h"
#include "modules/video_coding/codecs/avcodec/tests/h264_test_util.h"
#include "modules/video_coding/codecs/avcodec/tests/h265_test_util.h"

namespace TavroRTC {
namespace {

using tavro::me_test::CodedFrame;
using tavro::me_test::DecodeStream;
using tavro::me_test::EncodeStream;
using tavro::me_test::ScopedTraceCapture;
using tavro::me_test::SplitAnnexB;
using tavro::me_test::StreamCodec;
using tavro::me_test::StreamOptions;
using test::MakeUnit;

using test::Se;
using test::Ue;
using test::W;

int CeilLog2(int n) {
  int bits = 0;
  while ((1 << bits) < n) ++bits;
  return bits;
}

using test::AnnexB;

int UnitType(const std::vector<uint8_t>& unit) { return (unit[0] >> 1) & 0x3F; }

// Hand-made streams (sets: negative deltas nearest first, then positive): a 64x64 picture of 16x16
// CTBs (16 of them) with the knobs the slice header reads.
struct Stream {
  int log2_lsb = 4;                                         // MaxPicOrderCntLsb 16
  std::vector<std::vector<std::pair<int, bool>>> sps_sets;  // negative deltas
  bool long_term = false;
  bool dependent_slices = false;
  bool lists_modification = false;
  bool weighted_pred = false;
  int l0_default = 1;
  int pps_id = 0;
};

std::vector<uint8_t> Vps() {
  return MakeUnit(32, [](BitstreamH26X* bs) {
    W(bs, 4, 0);
    W(bs, 2, 3);
    W(bs, 6, 0);
    W(bs, 3, 0);
    W(bs, 1, 1);
    W(bs, 16, 0xFFFF);
    test::WritePtl(bs);
    W(bs, 1, 1);
    Ue(bs, 4);
    Ue(bs, 0);
    Ue(bs, 0);
    W(bs, 6, 0);
    Ue(bs, 0);
    W(bs, 1, 0);
    W(bs, 1, 0);
  });
}

void WriteExplicitSet(BitstreamH26X* bs, const std::vector<std::pair<int, bool>>& set,
                      bool may_predict) {
  // Negatives nearest first, then positives nearest first.
  if (may_predict) W(bs, 1, 0);
  std::vector<std::pair<int, bool>> negatives, positives;
  for (const auto& e : set) (e.first < 0 ? negatives : positives).push_back(e);
  Ue(bs, static_cast<int64_t>(negatives.size()));
  Ue(bs, static_cast<int64_t>(positives.size()));
  int prev = 0;
  for (const auto& e : negatives) {
    Ue(bs, prev - e.first - 1);
    W(bs, 1, e.second);
    prev = e.first;
  }
  prev = 0;
  for (const auto& e : positives) {
    Ue(bs, e.first - prev - 1);
    W(bs, 1, e.second);
    prev = e.first;
  }
}

std::vector<uint8_t> Sps(const Stream& s) {
  return MakeUnit(33, [&](BitstreamH26X* bs) {
    W(bs, 4, 0);
    W(bs, 3, 0);
    W(bs, 1, 1);
    test::WritePtl(bs);
    Ue(bs, 0);  // sps id
    Ue(bs, 1);  // 4:2:0
    Ue(bs, 64);
    Ue(bs, 64);
    W(bs, 1, 0);
    Ue(bs, 0);
    Ue(bs, 0);
    Ue(bs, s.log2_lsb - 4);
    W(bs, 1, 1);
    Ue(bs, 4);
    Ue(bs, 0);
    Ue(bs, 0);
    Ue(bs, 0);  // min CB 8
    Ue(bs, 1);  // CTB 16
    Ue(bs, 0);
    Ue(bs, 2);
    Ue(bs, 1);
    Ue(bs, 1);
    W(bs, 1, 0);  // scaling lists
    W(bs, 1, 0);  // amp
    W(bs, 1, 0);  // sao
    W(bs, 1, 0);  // pcm
    Ue(bs, static_cast<int64_t>(s.sps_sets.size()));
    for (size_t i = 0; i < s.sps_sets.size(); ++i) WriteExplicitSet(bs, s.sps_sets[i], i > 0);
    W(bs, 1, s.long_term);
    if (s.long_term) Ue(bs, 0);
    W(bs, 1, 0);  // temporal mvp
    W(bs, 1, 0);
    W(bs, 1, 0);  // vui
    W(bs, 1, 0);
  });
}

std::vector<uint8_t> Pps(const Stream& s) {
  return MakeUnit(34, [&](BitstreamH26X* bs) {
    Ue(bs, s.pps_id);
    Ue(bs, 0);
    W(bs, 1, s.dependent_slices);
    W(bs, 1, 0);
    W(bs, 3, 0);
    W(bs, 1, 0);
    W(bs, 1, 0);
    Ue(bs, s.l0_default - 1);
    Ue(bs, 0);
    Se(bs, 0);
    W(bs, 3, 0);
    Se(bs, 0);
    Se(bs, 0);
    W(bs, 1, 0);
    W(bs, 1, s.weighted_pred);
    W(bs, 1, 0);
    W(bs, 1, 0);
    W(bs, 1, 0);  // tiles
    W(bs, 1, 0);  // wavefront
    W(bs, 1, 0);
    W(bs, 1, 0);
    W(bs, 1, 0);
    W(bs, 1, s.lists_modification);
    Ue(bs, 0);
    W(bs, 1, 0);
    W(bs, 1, 0);
  });
}

struct LongTerm {
  int lsb;
  bool used;
  bool msb_present = false;
  int msb = 0;
};

struct Slice {
  int nal_type = 1;
  bool first = true;
  int pps_id = 0;
  bool dependent = false;
  int address = 0;
  int slice_type = 1;
  int lsb = 1;
  int sps_set = -1;  // -1: the slice's own set
  std::vector<std::pair<int, bool>> own_set = {{-1, true}};
  std::vector<LongTerm> long_terms;
  int qp_delta = 0;
};

std::vector<uint8_t> SliceUnit(const Stream& st, const Slice& s) {
  return MakeUnit(s.nal_type, [&](BitstreamH26X* bs) {
    W(bs, 1, s.first);
    if (s.nal_type >= 16 && s.nal_type <= 23) W(bs, 1, 0);
    Ue(bs, s.pps_id);
    if (!s.first) {
      if (st.dependent_slices) W(bs, 1, s.dependent);
      W(bs, 4, s.address);
    }
    if (s.dependent) {
      W(bs, 8, 0xA5);
      return;
    }
    Ue(bs, s.slice_type);
    const bool idr = s.nal_type == 19 || s.nal_type == 20;
    int total = 0;
    if (!idr) {
      W(bs, st.log2_lsb, s.lsb);
      W(bs, 1, s.sps_set >= 0);
      const int sets = static_cast<int>(st.sps_sets.size());
      if (s.sps_set >= 0) {
        if (sets > 1) W(bs, CeilLog2(sets), s.sps_set);
        if (s.sps_set < sets) {
          for (const auto& e : st.sps_sets[static_cast<size_t>(s.sps_set)]) total += e.second;
        }
      } else {
        WriteExplicitSet(bs, s.own_set, sets > 0);
        for (const auto& e : s.own_set) total += e.second;
      }
      if (st.long_term) {
        Ue(bs, static_cast<int64_t>(s.long_terms.size()));
        for (const LongTerm& lt : s.long_terms) {
          W(bs, st.log2_lsb, lt.lsb);
          W(bs, 1, lt.used);
          W(bs, 1, lt.msb_present);
          if (lt.msb_present) Ue(bs, lt.msb);
          total += lt.used;
        }
      }
    }
    if (s.slice_type != 2) {
      W(bs, 1, 0);  // no override
      if (st.lists_modification && total > 1) W(bs, 1, 0);
      if (s.slice_type == 0) W(bs, 1, 0);  // mvd_l1_zero_flag
      if (st.weighted_pred && s.slice_type == 1) {
        Ue(bs, 0);
        Se(bs, 0);
        for (int i = 0; i < 2 * st.l0_default; ++i) W(bs, 1, 0);
      }
      Ue(bs, 0);
    }
    Se(bs, s.qp_delta);
    W(bs, 8, 0xA5);  // slice data
  });
}

std::vector<std::vector<uint8_t>> Headers(const Stream& st) { return {Vps(), Sps(st), Pps(st)}; }

std::vector<uint8_t> Frame(const Stream& st, const std::vector<Slice>& slices,
                           bool with_headers = false) {
  std::vector<std::vector<uint8_t>> units;
  if (with_headers) units = Headers(st);
  for (const Slice& s : slices) units.push_back(SliceUnit(st, s));
  return AnnexB(units);
}

bool Check(ParserH265* p, const std::vector<uint8_t>& frame, uint32_t id = 1) {
  return p->CheckFrame(frame.data(), static_cast<int>(frame.size()), id, 0);
}

Slice Idr() {
  Slice s;
  s.nal_type = 19;
  s.slice_type = 2;
  return s;
}

Slice P(int lsb, std::vector<std::pair<int, bool>> set = {{-1, true}}) {
  Slice s;
  s.lsb = lsb;
  s.own_set = std::move(set);
  return s;
}

TEST(SliceH265Test, PictureOrderCount) {
  struct Case {
    int log2_lsb;
    int prev_poc_tid0;
    uint32_t lsb;
    int nal_type;
    int poc;
  };
  const Case cases[] = {
      {4, 14, 2, 1, 18},                      // wraps forward
      {4, 18, 14, 1, 14},                     // wraps back
      {4, 3, 5, 1, 5},     {4, 0, 9, 1, -7},  // more than half the range ahead reads as behind
      {4, 40, 3, 16, 3},                      // BLA: the lsb alone
      {8, 250, 4, 1, 260},
  };
  for (const Case& c : cases) {
    SpsH265 sps;
    sps.log2_max_pic_order_cnt_lsb_minus4 = static_cast<uint32_t>(c.log2_lsb - 4);
    EXPECT_EQ(c.poc, ComputePoc(sps, c.lsb, c.prev_poc_tid0, c.nal_type))
        << c.prev_poc_tid0 << " " << c.lsb;
  }
}

TEST(SliceH265Test, HeaderFieldsAndTheirChecks) {
  Stream st;
  st.dependent_slices = true;
  st.lists_modification = true;
  st.sps_sets = {{{-1, true}}, {{-1, true}, {-2, false}}};
  struct Case {
    const char* name;
    std::vector<Slice> slices;
    bool ok;
    const char* message;
  };
  Slice same_pps = P(1);
  same_pps.first = false;
  same_pps.address = 8;
  Slice dependent = same_pps;
  dependent.dependent = true;
  Slice zero_refs = P(1, {{-1, false}});
  Slice b_in_irap = Idr();
  b_in_irap.slice_type = 0;
  Slice from_sps = P(1);
  from_sps.sps_set = 1;
  Slice i_slice = P(1, {});
  i_slice.slice_type = 2;
  const Case cases[] = {
      {"one P slice", {P(1)}, true, nullptr},
      {"a second slice naming the same PPS", {P(1), same_pps}, true, nullptr},
      {"a dependent segment behind an independent one", {P(1), same_pps, dependent}, true, nullptr},
      {"a frame starting with a later segment", {dependent}, false, "PPS changed between slices"},
      {"a P slice predicting from nothing",
       {zero_refs},
       false,
       "Failed to parse: Zero refs for a frame widh P or B slices."},
      {"a B slice in an IDR unit", {b_in_irap}, false, "Inter slices in an IRAP frame."},
      {"a set of the SPS", {from_sps}, true, nullptr},
      {"an I slice with an empty set", {i_slice}, true, nullptr},
  };
  for (const Case& c : cases) {
    ScopedTraceCapture capture;
    ParserH265 parser;
    const std::vector<uint8_t> frame = Frame(st, c.slices, true);
    EXPECT_EQ(c.ok ? 0 : -1, parser.ParseFrame(frame.data(), static_cast<int>(frame.size())))
        << c.name;
    EXPECT_EQ(c.ok, parser.slice().valid) << c.name;
    capture.Flush();
    if (c.message) {
      EXPECT_FALSE(capture.sink().Matching(c.message).empty()) << c.name;
    }
  }

  // A slice naming a set of an SPS that has none.
  {
    Stream bare;
    Slice named = P(1);
    named.sps_set = 0;
    ScopedTraceCapture capture;
    ParserH265 parser;
    const std::vector<uint8_t> frame = Frame(bare, {named}, true);
    EXPECT_EQ(-1, parser.ParseFrame(frame.data(), static_cast<int>(frame.size())));
    capture.Flush();
    EXPECT_EQ(1u, capture.sink().Matching("No ref lists in the SPS.").size());
  }

  // The values a parsed header keeps.
  ParserH265 parser;
  Slice s = P(5, {{-1, true}, {-3, false}});
  s.qp_delta = -4;
  const std::vector<uint8_t> frame = Frame(st, {s}, true);
  ASSERT_EQ(0, parser.ParseFrame(frame.data(), static_cast<int>(frame.size())));
  const SliceH265& slice = parser.slice();
  EXPECT_EQ(5, slice.poc);
  EXPECT_EQ(1, slice.slice_type);
  EXPECT_EQ(22, slice.slice_qp_y);
  EXPECT_EQ(22, parser.SliceQp());
  ASSERT_NE(nullptr, slice.Rps());
  EXPECT_EQ(2, slice.Rps()->num_delta_pocs);
  EXPECT_EQ(1, NumPicTotalCurr(slice));
  EXPECT_EQ(1, slice.num_ref_idx_active[0]);
  EXPECT_EQ(64, parser.PictureWidth());
}

TEST(SliceH265Test, PocHistoryAndSequenceCounter) {
  Stream st;
  ScopedTraceCapture capture;
  ParserH265 parser;
  ASSERT_TRUE(Check(&parser, Frame(st, {Idr()}, true), 1));
  const int after_idr = parser.sequence();
  // A sub-layer non-reference picture leaves the POC history alone: lsb 15
  // behind it reads as -1 (from 0), not as 15 (from 7).
  Slice trail_n = P(7, {{-7, true}});
  trail_n.nal_type = 0;
  ASSERT_TRUE(Check(&parser, Frame(st, {trail_n}), 2));
  EXPECT_EQ(7, parser.LastPoc());
  EXPECT_EQ(0, parser.state().prev_poc_tid0);
  Slice intra = P(15, {});
  intra.slice_type = 2;
  ASSERT_TRUE(Check(&parser, Frame(st, {intra}), 3));
  EXPECT_EQ(-1, parser.LastPoc());
  EXPECT_EQ(-1, parser.state().prev_poc_tid0);
  // A later slice with another POC is read with the first one's.
  Slice second = P(3);
  second.first = false;
  second.address = 5;
  ASSERT_TRUE(Check(&parser, Frame(st, {P(2, {{-3, true}}), second}), 4));
  EXPECT_EQ(2, parser.LastPoc());
  capture.Flush();
  EXPECT_EQ(1u, capture.sink().Matching("Ignoring POC change between slices: 2 -> 3.").size());
  // The counter: one step per first slice, one per end of sequence.
  EXPECT_EQ((after_idr + 3) % 256, parser.sequence());
  std::vector<uint8_t> eos = AnnexB({SliceUnit(st, P(3, {{-1, true}})), {0x48, 0x01, 0x80}});
  EXPECT_TRUE(Check(&parser, eos, 5));
  EXPECT_EQ((after_idr + 5) % 256, parser.sequence());
  for (int i = 0; i < 300; ++i) parser.ParseFrame(eos.data(), static_cast<int>(eos.size()));
  EXPECT_LT(parser.sequence(), 256);
  EXPECT_GE(parser.sequence(), 0);
}

TEST(SliceH265Test, ASecondSliceNamingAnotherPpsFails) {
  Stream st;
  Stream other = st;
  other.pps_id = 1;
  Slice second = P(1);
  second.first = false;
  second.address = 4;
  second.pps_id = 1;
  std::vector<std::vector<uint8_t>> units = Headers(st);
  units.push_back(Pps(other));
  units.push_back(SliceUnit(st, P(1)));
  units.push_back(SliceUnit(st, second));
  ScopedTraceCapture capture;
  ParserH265 parser;
  const std::vector<uint8_t> frame = AnnexB(units);
  EXPECT_EQ(-1, parser.ParseFrame(frame.data(), static_cast<int>(frame.size())));
  capture.Flush();
  EXPECT_EQ(1u, capture.sink().Matching("Failed to parse: PPS changed between slices.").size());
}

TEST(SliceH265Test, DependentSegmentWithoutAnIndependentOne) {
  Stream st;
  st.dependent_slices = true;
  // The first slice fails after its PPS id (a B slice in an IDR unit), so
  // no independent segment of this picture was parsed.
  ParameterSetTablesH265 tables;
  NaluH265 nalu;
  for (const auto& unit : Headers(st)) {
    ASSERT_TRUE(test::Load(&nalu, unit));
    if (UnitType(unit) == 32) {
      ASSERT_EQ(0, VpsH265::Parse(tables.work_vps.get(), &nalu.bitstream));
      tables.StoreVps();
    } else if (UnitType(unit) == 33) {
      ASSERT_EQ(0, SpsH265::Parse(tables.work_sps.get(), &nalu.bitstream, tables.vps));
      tables.StoreSps();
    } else {
      ASSERT_EQ(0, PpsH265::Parse(tables.work_pps.get(), &nalu.bitstream, tables.sps));
      tables.StorePps();
    }
  }
  SliceH265 slice;
  SliceStateH265 state;
  ASSERT_TRUE(test::Load(&nalu, SliceUnit(st, P(1))));
  ASSERT_EQ(0, SliceH265::Parse(&slice, &nalu, tables, &state));
  Slice dependent = P(1);
  dependent.first = false;
  dependent.dependent = true;
  dependent.address = 3;
  ASSERT_TRUE(test::Load(&nalu, SliceUnit(st, dependent)));
  ASSERT_EQ(0, SliceH265::Parse(&slice, &nalu, tables, &state));
  EXPECT_EQ(3u, slice.slice_segment_address);
  EXPECT_EQ(1, slice.poc);  // the rest of the record stays

  state.independent_seen = false;
  ScopedTraceCapture capture;
  ASSERT_TRUE(test::Load(&nalu, SliceUnit(st, dependent)));
  EXPECT_EQ(-1, SliceH265::Parse(&slice, &nalu, tables, &state));
  capture.Flush();
  EXPECT_EQ(1u,
            capture.sink().Matching("Failed to parse: Independent slice segment missing.").size());
}

TEST(ParserH265DpbTest, IdrEmptiesTheBufferAndPocsChain) {
  Stream st;
  ParserH265 parser;
  ASSERT_TRUE(Check(&parser, Frame(st, {Idr()}, true), 1));
  EXPECT_EQ(0, parser.LastPoc());
  EXPECT_EQ(1, parser.IsPocReset());
  EXPECT_TRUE(parser.IsIntraOnly());
  EXPECT_EQ(2, parser.FirstSliceType());
  ASSERT_TRUE(Check(&parser, Frame(st, {P(1)}), 2));
  ASSERT_TRUE(Check(&parser, Frame(st, {P(2)}), 3));
  EXPECT_EQ(2, parser.LastPoc());
  EXPECT_EQ(0, parser.IsPocReset());
  EXPECT_TRUE(parser.IsIntraOnly());  // sticky
  int stored = 0;
  for (const auto& p : parser.dpb()) stored += p != nullptr;
  EXPECT_EQ(3, stored);
  // A P frame naming a POC nobody has.
  ScopedTraceCapture capture;
  EXPECT_FALSE(Check(&parser, Frame(st, {P(6, {{-2, true}})}), 4));
  capture.Flush();
  EXPECT_EQ(1u, capture.sink().Matching("Can't find short ref for poc: 4").size());
  ASSERT_TRUE(Check(&parser, Frame(st, {Idr()}), 5));
  stored = 0;
  for (const auto& p : parser.dpb()) stored += p != nullptr;
  EXPECT_EQ(1, stored);
}

TEST(ParserH265DpbTest, OnlyPicturesUsedByTheCurrentOneMustBePresent) {
  Stream st;
  ParserH265 parser;
  ASSERT_TRUE(Check(&parser, Frame(st, {Idr()}, true), 1));
  ASSERT_TRUE(Check(&parser, Frame(st, {P(1)}), 2));
  // POC 3 keeps POC -5 (never seen) as "foll": not needed now.
  EXPECT_TRUE(Check(&parser, Frame(st, {P(3, {{-2, true}, {-8, false}})}), 3));
  EXPECT_FALSE(Check(&parser, Frame(st, {P(4, {{-1, true}, {-9, true}})}), 4));
}

TEST(ParserH265DpbTest, PocsAtTheEndOfTheRangeFindNothingBeyondIt) {
  Stream st;
  ParserH265 parser;
  ASSERT_TRUE(Check(&parser, Frame(st, {Idr()}, true), 1));
  parser.state().prev_poc_tid0 = INT32_MAX - 3;
  ScopedTraceCapture quiet(kTraceNone);
  // POC INT32_MAX; its positive reference lies past the range.
  EXPECT_FALSE(Check(&parser, Frame(st, {P(15, {{1, true}})}), 2));
  EXPECT_EQ(INT32_MAX, parser.slice().poc);
}

TEST(ParserH265DpbTest, ACraJoinIsDecodableWhateverItsSetNames) {
  Stream st;
  Slice cra;
  cra.nal_type = 21;
  cra.slice_type = 2;
  cra.lsb = 8;
  cra.own_set = {{-2, true}, {-4, false}};  // pictures before the join
  ScopedTraceCapture capture;
  ParserH265 parser;
  EXPECT_TRUE(Check(&parser, Frame(st, {cra}, true), 1));
  EXPECT_EQ(8, parser.LastPoc());
  EXPECT_EQ(0, parser.IsPocReset());
  // A RASL picture of the CRA needs the missing picture; a trailing one
  // only the CRA.
  Slice rasl = P(7, {{-1, true}, {1, true}});
  rasl.nal_type = 9;
  EXPECT_FALSE(Check(&parser, Frame(st, {rasl}), 2));
  EXPECT_TRUE(Check(&parser, Frame(st, {P(9)}), 3));
  capture.Flush();
  // The CRA's own misses are not worth a line; the RASL picture's are.
  EXPECT_TRUE(capture.sink().Matching("Could not find ref with POC :4").empty());
  EXPECT_EQ(1u, capture.sink().Matching("Could not find ref with POC :6").size());
}

TEST(ParserH265DpbTest, LongTermReferencesByLsb) {
  Stream st;
  st.long_term = true;
  // A stored picture of POC 46, put straight into the buffer.
  ParserH265 fresh;
  ASSERT_TRUE(Check(&fresh, Frame(st, {Idr()}, true), 1));
  fresh.current().poc = 46;
  fresh.current().sequence = 7;
  ASSERT_EQ(0, fresh.StorePicture());
  const std::vector<uint8_t> headers = AnnexB(Headers(st));
  ASSERT_EQ(0, fresh.ParseFrame(headers.data(), static_cast<int>(headers.size())));
  Slice s = P(5, {{-1, true}});
  s.long_terms = {{14, true}};
  const std::vector<uint8_t> frame = Frame(st, {s});
  ASSERT_EQ(0, fresh.ParseFrame(frame.data(), static_cast<int>(frame.size())));
  const SliceH265& slice = fresh.slice();
  ASSERT_EQ(1, slice.long_term.count);
  EXPECT_EQ(14, slice.long_term.poc[0]);
  const int lt = fresh.FindRefByPoc(14, slice);
  ASSERT_GE(lt, 0);
  EXPECT_EQ(46, fresh.dpb()[static_cast<size_t>(lt)]->poc);
  ScopedTraceCapture capture;
  EXPECT_EQ(-1, fresh.FindRefByPoc(30, slice));  // a short-term POC of 30 is not 46
  capture.Flush();
  EXPECT_EQ(1u, capture.sink().Matching("Could not find ref with POC :30").size());
  // With the MSB: POC lsb + POC - msb x 16 - slice lsb.
  s.long_terms = {{14, true, true, 1}};
  const std::vector<uint8_t> with_msb = Frame(st, {s});
  ASSERT_EQ(0, fresh.ParseFrame(with_msb.data(), static_cast<int>(with_msb.size())));
  EXPECT_EQ(14 + 5 - 16 - 5, fresh.slice().long_term.poc[0]);
}

TEST(ParserH265DpbTest, FullBufferTakesTheOldestShortTermPicture) {
  ScopedTraceCapture capture;
  ParserH265 parser;
  for (int i = 0; i < ParserH265::kDpbSize; ++i) {
    parser.current().poc = i;
    parser.current().sequence = 1;
    ASSERT_EQ(0, parser.StorePicture()) << i;
  }
  capture.Flush();
  EXPECT_TRUE(capture.sink().Matching("No free picture in dpb").empty());
  parser.current().poc = 32;
  parser.current().sequence = 1;
  ASSERT_EQ(0, parser.StorePicture());
  capture.Flush();
  EXPECT_EQ(1u,
            capture.sink().Matching("No free picture in dpb, will rm some st ref in dpb.").size());
  EXPECT_EQ(32, parser.dpb()[0]->poc);  // POC 0 was the oldest
  // The same POC in the same sequence again.
  parser.current().poc = 5;
  parser.current().sequence = 1;
  EXPECT_EQ(-1, parser.StorePicture());
  capture.Flush();
  EXPECT_EQ(1u, capture.sink().Matching("Duplicate POC in a sequence: 5").size());
  // Long-term references are never taken.
  for (const auto& p : parser.dpb()) p->reference_flags = 3;
  parser.current().poc = 40;
  EXPECT_EQ(-1, parser.StorePicture());
  capture.Flush();
  EXPECT_EQ(1u, capture.sink().Matching("No free picture in dpb, abort here.").size());
}

TEST(ParserH265Test, SeiStore) {
  ParserH265 parser;
  std::vector<uint8_t> body;
  AppendSeiMessage(&body, std::vector<uint8_t>(3, 0x11), 5);
  AppendSeiMessage(&body, std::vector<uint8_t>(4, 0x22), 5);
  AppendSeiMessage(&body, std::vector<uint8_t>(30, 0x64), 100);
  AppendSeiMessage(&body, std::vector<uint8_t>(300, 0x65), 101);
  std::vector<uint8_t> sei = {0x4E, 0x01};
  EncapsulateSeiRbsp(&sei, body);
  Stream st;
  std::vector<std::vector<uint8_t>> units = Headers(st);
  units.push_back(sei);
  units.push_back(SliceUnit(st, Idr()));
  const std::vector<uint8_t> frame = AnnexB(units);
  ASSERT_TRUE(Check(&parser, frame));
  ASSERT_EQ(1u, parser.sei().messages.count(5));
  EXPECT_EQ(std::vector<uint8_t>(4, 0x22), parser.sei().messages.at(5));
  uint8_t buffer[1024];
  EXPECT_EQ(300, parser.TakeSeiPayload(buffer, sizeof(buffer), 101));
  EXPECT_EQ(0x65, buffer[299]);
  EXPECT_EQ(0, parser.TakeSeiPayload(buffer, sizeof(buffer), 101));
  EXPECT_EQ(10, parser.TakeSeiPayload(buffer, 10, 100));  // 30 stored
  EXPECT_EQ(0, parser.TakeSeiPayload(buffer, sizeof(buffer), 100));
  EXPECT_EQ(0, parser.TakeSeiPayload(buffer, sizeof(buffer), 5));
  const uint8_t mine[2] = {1, 2};
  parser.SetSeiPayload(mine, 2, 100);
  parser.SetSeiPayload(mine, 0, 101);
  parser.SetSeiPayload(mine, 2, 7);
  EXPECT_EQ(2, parser.TakeSeiPayload(buffer, sizeof(buffer), 100));
  EXPECT_EQ(0, parser.TakeSeiPayload(buffer, sizeof(buffer), 101));

  // Broken SEI units are ignored; the frame parses.
  for (const std::vector<uint8_t>& broken :
       {std::vector<uint8_t>{0x4E, 0x01, 0x05, 0x10, 0x01, 0x80},  // size past the data
        std::vector<uint8_t>{0x4E, 0x01, 0xFF, 0xFF}}) {
    units = Headers(st);
    units.push_back(broken);
    units.push_back(SliceUnit(st, Idr()));
    const std::vector<uint8_t> f = AnnexB(units);
    ParserH265 p;
    EXPECT_TRUE(Check(&p, f));
  }
  // A payload ending with the data, no trailing bits behind it, is kept.
  units = Headers(st);
  units.push_back({0x4E, 0x01, 100, 2, 0xAA, 0xBB});
  units.push_back(SliceUnit(st, Idr()));
  ParserH265 unterminated;
  ASSERT_TRUE(Check(&unterminated, AnnexB(units)));
  EXPECT_EQ(2, unterminated.TakeSeiPayload(buffer, sizeof(buffer), 100));
  EXPECT_EQ(0xBB, buffer[1]);
}

TEST(ParserH265Test, FramesWithoutSlicesAndBrokenFrames) {
  Stream st;
  ScopedTraceCapture capture;
  ParserH265 parser;
  const std::vector<uint8_t> headers = AnnexB(Headers(st));
  EXPECT_FALSE(Check(&parser, headers));
  capture.Flush();
  EXPECT_EQ(1u, capture.sink().Matching("Fail to parse: Slice null.").size());
  EXPECT_TRUE(parser.tables().sps[0]);  // the tables took the sets all the same
  EXPECT_EQ(2, parser.FirstSliceType());
  EXPECT_EQ(0, parser.PictureWidth());
  const std::vector<uint8_t> zeros(6, 0);
  EXPECT_EQ(0, parser.ParseFrame(zeros.data(), 6));
  EXPECT_EQ(-1, parser.ParseFrame(zeros.data(), 0));
  const std::vector<uint8_t> garbage = {0, 1, 0x40, 1, 5};
  EXPECT_EQ(-1, parser.ParseFrame(garbage.data(), 5));
  EXPECT_EQ(-1, parser.SplitNalUnits(garbage.data(), 5));
  // A slice before any parameter set.
  ParserH265 empty;
  EXPECT_FALSE(Check(&empty, Frame(st, {Idr()})));
  EXPECT_EQ(2, parser.CodecType());
  EXPECT_TRUE(parser.AllSlicesDecodable());
}

TEST(ParserH265Test, SplitNalUnitsTable) {
  const std::vector<uint8_t> frame = {0, 0, 0, 1, 0x40, 1, 7, 0,    0, 1, 0x42, 1,
                                      8, 9, 0, 0, 0,    0, 1, 0x26, 1, 5, 0,    0};
  ParserH265 parser;
  ASSERT_EQ(0, parser.SplitNalUnits(frame.data(), static_cast<int>(frame.size())));
  ASSERT_EQ(3, parser.NalUnitCount());
  const uint32_t offsets[] = {4, 10, 19};
  const uint32_t lengths[] = {3, 4, 3};
  for (uint32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(offsets[i], parser.NalUnitOffset(i)) << i;
    EXPECT_EQ(lengths[i], parser.NalUnitLength(i)) << i;
  }
  EXPECT_EQ(0, parser.SplitNalUnits(frame.data(), 0));
  EXPECT_EQ(3, parser.NalUnitCount());
}

TEST(ParserH265Test, RewrittenSeiUnitOrderAndEscapes) {
  Stream st;
  ParserH265 parser;
  std::vector<uint8_t> body;
  AppendSeiMessage(&body, std::vector<uint8_t>(5, 0), 5);
  std::vector<uint8_t> sei = {0x4E, 0x01};
  EncapsulateSeiRbsp(&sei, body);
  std::vector<std::vector<uint8_t>> units = Headers(st);
  units.push_back(sei);
  units.push_back(SliceUnit(st, Idr()));
  const std::vector<uint8_t> in = AnnexB(units);
  ASSERT_EQ(0, parser.ParseFrame(in.data(), static_cast<int>(in.size())));
  const std::vector<uint8_t> p100(3, 0x64);
  const std::vector<uint8_t> p101(2, 0x65);
  parser.SetSeiPayload(p101.data(), 2, 101);
  parser.SetSeiPayload(p100.data(), 3, 100);
  std::vector<uint8_t> out(in.size() + 100);
  const int32_t n = parser.RewriteFrame(out.data(), static_cast<uint32_t>(out.size()), in.data(),
                                        static_cast<uint32_t>(in.size()), 1, false);
  ASSERT_GT(n, 0);
  out.resize(static_cast<size_t>(n));
  const auto got = SplitAnnexB(out);
  ASSERT_EQ(5u, got.size());
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(units[i], got[i]) << i;
  EXPECT_EQ(units[4], got[4]);
  const std::vector<uint8_t> expected = {0x4E, 0x01, 5,    5,    0,    0,   3, 0,    0,    3,   0,
                                         100,  3,    0x64, 0x64, 0x64, 101, 2, 0x65, 0x65, 0x80};
  EXPECT_EQ(expected, got[3]);
  uint8_t buffer[8];
  EXPECT_EQ(0, parser.TakeSeiPayload(buffer, 8, 101));  // it went into the frame

  // A P slice takes no key-frame payload; nothing to say gives no SEI unit.
  ASSERT_TRUE(Check(&parser, in, 1));
  const std::vector<uint8_t> p = Frame(st, {P(1)});
  ASSERT_EQ(0, parser.ParseFrame(p.data(), static_cast<int>(p.size())));
  parser.SetSeiPayload(p100.data(), 3, 100);
  std::vector<uint8_t> out_p(p.size() + 100);
  const int32_t m = parser.RewriteFrame(out_p.data(), static_cast<uint32_t>(out_p.size()), p.data(),
                                        static_cast<uint32_t>(p.size()), 2, false);
  ASSERT_EQ(static_cast<int32_t>(p.size()), m);
  EXPECT_EQ(3, parser.TakeSeiPayload(buffer, 8, 100));
}

TEST(ParserH265Test, RewriteThatDoesNotFitSendsTheFrameUnchanged) {
  Stream st;
  const std::vector<uint8_t> in = Frame(st, {Idr()}, true);
  ParserH265 parser;
  ASSERT_EQ(0, parser.ParseFrame(in.data(), static_cast<int>(in.size())));
  const std::vector<uint8_t> payload(200, 1);
  parser.SetSeiPayload(payload.data(), 200, 101);
  std::vector<uint8_t> out(in.size() + 10);
  EXPECT_EQ(static_cast<int32_t>(in.size()),
            parser.RewriteFrame(out.data(), static_cast<uint32_t>(out.size()), in.data(),
                                static_cast<uint32_t>(in.size()), 1, false));
  EXPECT_EQ(in, std::vector<uint8_t>(out.begin(), out.begin() + static_cast<long>(in.size())));
  // The payload waits for a rewrite that fits.
  std::vector<uint8_t> roomy(in.size() + 300);
  EXPECT_GT(parser.RewriteFrame(roomy.data(), static_cast<uint32_t>(roomy.size()), in.data(),
                                static_cast<uint32_t>(in.size()), 2, false),
            static_cast<int32_t>(in.size() + 200));
  EXPECT_EQ(-1, parser.RewriteFrame(out.data(), static_cast<uint32_t>(in.size() - 1), in.data(),
                                    static_cast<uint32_t>(in.size()), 3, false));
  // Without a parsed slice: the frame as it came.
  ParserH265 unparsed;
  EXPECT_EQ(static_cast<int32_t>(in.size()),
            unparsed.RewriteFrame(out.data(), static_cast<uint32_t>(out.size()), in.data(),
                                  static_cast<uint32_t>(in.size()), 1, false));
}

TEST(ParserH265Test, PrefixesOfHandMadeUnitsAreRefused) {
  Stream st;
  st.long_term = true;
  st.weighted_pred = true;
  st.l0_default = 2;
  st.sps_sets = {{{-1, true}}, {{-1, true}, {-2, true}}};
  Slice p = P(2, {{-1, true}, {-2, true}});
  p.long_terms = {{14, true, true, 1}};
  Slice from_sps = P(3);
  from_sps.sps_set = 1;
  const std::vector<std::vector<uint8_t>> headers = Headers(st);
  const std::vector<std::vector<uint8_t>> slices = {SliceUnit(st, Idr()), SliceUnit(st, p),
                                                    SliceUnit(st, from_sps)};
  ScopedTraceCapture quiet(kTraceNone);
  ParserH265 whole;
  ASSERT_TRUE(Check(&whole, AnnexB({headers[0], headers[1], headers[2], slices[0]}), 1));
  for (size_t u = 0; u < headers.size() + slices.size(); ++u) {
    const bool is_header = u < headers.size();
    const std::vector<uint8_t>& unit = is_header ? headers[u] : slices[u - headers.size()];
    // Bits of the slice header: its prefixes must be refused; the data behind
    // it may be cut.
    int64_t header_bits = 8 * static_cast<int64_t>(unit.size());
    if (!is_header) {
      NaluH265 nalu;
      ASSERT_TRUE(test::Load(&nalu, unit));
      SliceH265 slice;
      SliceStateH265 state;
      ASSERT_EQ(0, SliceH265::Parse(&slice, &nalu, whole.tables(), &state)) << u;
      header_bits = nalu.bitstream.position;
    }
    for (size_t n = 2; n <= unit.size(); ++n) {
      std::vector<std::vector<uint8_t>> units;
      for (size_t h = 0; h < headers.size(); ++h) {
        if (h != u) units.push_back(headers[h]);
        if (h == u)
          units.push_back(std::vector<uint8_t>(unit.begin(), unit.begin() + static_cast<long>(n)));
      }
      if (is_header) units.push_back(slices[0]);
      if (!is_header)
        units.push_back(std::vector<uint8_t>(unit.begin(), unit.begin() + static_cast<long>(n)));
      ParserH265 parser;
      if (!is_header && u > headers.size()) {
        ASSERT_TRUE(Check(&parser, AnnexB({headers[0], headers[1], headers[2], slices[0]}), 1));
      }
      const std::vector<uint8_t> frame = AnnexB(units);
      const bool ok = parser.ParseFrame(frame.data(), static_cast<int>(frame.size())) == 0 &&
                      parser.slice().valid;
      if (n == unit.size()) {
        EXPECT_TRUE(ok) << u;
      } else if (8 * (static_cast<int64_t>(n) - 2) < header_bits) {
        EXPECT_FALSE(ok) << u << " " << n << "/" << unit.size();
      }
    }
  }
}

// Real streams of libx265.
std::vector<CodedFrame> H265(int width, int height, int frames, const std::string& params,
                             const std::string& profile = "") {
  StreamOptions o;
  o.profile = profile;
  o.chroma444 = profile.find("444") != std::string::npos;
  o.codec = StreamCodec::kH265;
  o.width = width;
  o.height = height;
  o.frames = frames;
  o.params = params;
  return EncodeStream(o);
}

int FirstSliceNalType(const std::vector<uint8_t>& frame) {
  for (const auto& unit : SplitAnnexB(frame)) {
    const int type = UnitType(unit);
    if (type <= 21) return type;
  }
  return -1;
}

struct StreamCaseH265 {
  const char* name;
  const char* params;
  const char* profile;
};

const StreamCaseH265 kCleanStreamsH265[] = {
    {"4 B-frames, closed GOP", "bframes=4:b-adapt=0:open-gop=0:keyint=16:min-keyint=16:scenecut=0",
     ""},
    {"weighted prediction", "bframes=2:weightp=1:weightb=1:ref=3", ""},
    {"3 slices", "bframes=2:slices=3", ""},
    {"wavefront", "bframes=2:pools=1:wpp=1", ""},
    {"open GOP", "bframes=3:open-gop=1:keyint=10:min-keyint=10:scenecut=0", ""},
    {"4:4:4, weighted", "bframes=2:weightp=1:weightb=1", "main444-8"},
};

class CleanStreamsH265 : public ::testing::TestWithParam<StreamCaseH265> {};

TEST_P(CleanStreamsH265, AreDecodableAndPocsFollowDisplayOrder) {
  {
    const StreamCaseH265& c = GetParam();
    const std::vector<CodedFrame> frames = H265(320, 180, 40, c.params, c.profile);
    if (frames.empty()) GTEST_SKIP() << "encoder cannot open " << c.name;
    ASSERT_EQ(40u, frames.size()) << c.name;
    ParserH265 parser;
    struct Seen {
      int epoch;
      int poc;
      int64_t pts;
    };
    std::vector<Seen> seen;
    int epoch = 0;
    int slices_seen = 0;
    for (size_t i = 0; i < frames.size(); ++i) {
      ASSERT_TRUE(parser.CheckFrame(frames[i].data.data(), static_cast<int>(frames[i].data.size()),
                                    static_cast<uint32_t>(i + 1), 0))
          << c.name << " " << i;
      if (i == 0) {
        EXPECT_EQ(1, parser.IsPocReset()) << c.name;
        EXPECT_TRUE(parser.IsIntraOnly()) << c.name;
        EXPECT_EQ(320, parser.PictureWidth());
        EXPECT_EQ(180, parser.PictureHeight());
      }
      if (parser.IsPocReset()) ++epoch;
      seen.push_back({epoch, parser.LastPoc(), frames[i].pts});
      for (const auto& unit : SplitAnnexB(frames[i].data)) slices_seen += UnitType(unit) <= 21;
    }
    std::vector<Seen> by_poc = seen;
    std::stable_sort(by_poc.begin(), by_poc.end(), [](const Seen& a, const Seen& b) {
      return a.epoch != b.epoch ? a.epoch < b.epoch : a.poc < b.poc;
    });
    for (size_t i = 0; i < by_poc.size(); ++i) {
      EXPECT_EQ(static_cast<int64_t>(i), by_poc[i].pts) << c.name << " " << i;
    }
    if (std::string(c.name) == "3 slices") {
      EXPECT_EQ(3 * 40, slices_seen);
    }
    EXPECT_LE(parser.MaxNumReorderFrames(), 4) << c.name;
    if (std::string(c.name).find("B-frames") != std::string::npos) {
      EXPECT_GT(parser.MaxNumReorderFrames(), 0) << c.name;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Libx265, CleanStreamsH265, ::testing::ValuesIn(kCleanStreamsH265),
                         [](const ::testing::TestParamInfo<StreamCaseH265>& info) {
                           std::string name = info.param.name;
                           for (char& ch : name) {
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           }
                           return name;
                         });

TEST(ParserH265StreamTest, JoiningAnOpenGopAtACra) {
  const std::vector<CodedFrame> frames =
      H265(320, 180, 40,
           "bframes=3:b-adapt=0:open-gop=1:keyint=10:min-keyint=10:scenecut=0:repeat-headers=1");
  ASSERT_EQ(40u, frames.size());
  size_t join = 0;
  for (size_t i = 1; i < frames.size() && join == 0; ++i) {
    if (FirstSliceNalType(frames[i].data) == 21) join = i;
  }
  ASSERT_GT(join, 0u) << "no CRA picture";
  ScopedTraceCapture capture;
  ParserH265 parser;
  int rasl = 0;
  bool past_next_irap = false;
  for (size_t i = join; i < frames.size(); ++i) {
    const int type = FirstSliceNalType(frames[i].data);
    if (type >= 16 && type <= 21 && i != join) past_next_irap = true;
    // Only the RASL pictures of the joined CRA miss their references.
    const bool leading_of_join = (type == 8 || type == 9) && !past_next_irap;
    if (leading_of_join) ++rasl;
    EXPECT_EQ(!leading_of_join,
              parser.CheckFrame(frames[i].data.data(), static_cast<int>(frames[i].data.size()),
                                static_cast<uint32_t>(i + 1), 0))
        << i << " type " << type;
  }
  EXPECT_GT(rasl, 0);
}

TEST(ParserH265StreamTest, ALostReferenceStopsDecodingUntilTheNextIrapPicture) {
  const std::vector<CodedFrame> frames =
      H265(320, 180, 30, "bframes=0:open-gop=0:keyint=10:min-keyint=10:scenecut=0");
  ASSERT_EQ(30u, frames.size());
  for (int quiet : {0, 1}) {
    ScopedTraceCapture capture;
    ParserH265 parser(static_cast<uint8_t>(quiet));
    const size_t lost = 13;
    for (size_t i = 0; i < frames.size(); ++i) {
      if (i == lost) continue;
      const bool expect = i < lost || i >= 20;  // 20 is the next IDR
      EXPECT_EQ(expect,
                parser.CheckFrame(frames[i].data.data(), static_cast<int>(frames[i].data.size()),
                                  static_cast<uint32_t>(i + 1), 0))
          << quiet << " " << i;
    }
    capture.Flush();
    const size_t lines = capture.sink().Matching("Can't find short ref").size() +
                         capture.sink().Matching("Could not find ref").size();
    if (quiet) {
      EXPECT_EQ(0u, lines);
    } else {
      EXPECT_GT(lines, 0u);
    }
  }
}

// What the sender does with every frame: parse, payloads, rewrite.
std::vector<CodedFrame> Rewrite(ParserH265* parser, const std::vector<CodedFrame>& in,
                                bool payloads) {
  std::vector<CodedFrame> out;
  const std::vector<uint8_t> p100(100, 0x64);
  const std::vector<uint8_t> p101(101, 0x65);
  uint32_t id = 1;
  for (const CodedFrame& f : in) {
    EXPECT_EQ(0, parser->ParseFrame(f.data.data(), static_cast<int>(f.data.size())));
    if (payloads) {
      if (parser->FirstSliceType() == kSliceIH265) parser->SetSeiPayload(p100.data(), 100, 100);
      parser->SetSeiPayload(p101.data(), 101, 101);
    }
    std::vector<uint8_t> buffer(f.data.size() + 1024);
    const int32_t n =
        parser->RewriteFrame(buffer.data(), static_cast<uint32_t>(buffer.size()), f.data.data(),
                             static_cast<uint32_t>(f.data.size()), id++, false);
    EXPECT_GT(n, 0);
    CodedFrame r = f;
    r.data.assign(buffer.begin(), buffer.begin() + std::max(0, n));
    out.push_back(std::move(r));
  }
  return out;
}

std::vector<uint8_t> UnitOfTypeH265(const std::vector<uint8_t>& frame, int type) {
  for (const auto& unit : SplitAnnexB(frame)) {
    if (UnitType(unit) == type) return unit;
  }
  return {};
}

TEST(ParserH265StreamTest, RewriteCarriesThePayloadsAndReCrops) {
  const std::vector<CodedFrame> frames = H265(320, 180, 20, "bframes=0:keyint=10:min-keyint=10");
  ASSERT_EQ(20u, frames.size());

  // Targets equal to the stream's size: the SPS goes out as it came.
  ParserH265 same;
  same.SetTargetWidth(320);
  same.SetTargetHeight(180);
  const std::vector<CodedFrame> kept = Rewrite(&same, frames, true);
  EXPECT_EQ(UnitOfTypeH265(frames[0].data, 33), UnitOfTypeH265(kept[0].data, 33));
  bool ok = false;
  const auto decoded_kept = DecodeStream(StreamCodec::kH265, kept, &ok);
  EXPECT_TRUE(ok);
  ASSERT_EQ(20u, decoded_kept.size());
  // The receiver takes each payload once, 100 with key frames only.
  ParserH265 receiver;
  for (size_t i = 0; i < kept.size(); ++i) {
    ASSERT_TRUE(receiver.CheckFrame(kept[i].data.data(), static_cast<int>(kept[i].data.size()),
                                    static_cast<uint32_t>(i + 1), 0))
        << i;
    uint8_t buffer[1024];
    EXPECT_EQ(101, receiver.TakeSeiPayload(buffer, sizeof(buffer), 101)) << i;
    EXPECT_EQ(0, receiver.TakeSeiPayload(buffer, sizeof(buffer), 101));
    EXPECT_EQ(receiver.FirstSliceType() == kSliceIH265 ? 100 : 0,
              receiver.TakeSeiPayload(buffer, sizeof(buffer), 100))
        << i;
  }

  // A smaller target re-crops; FFmpeg shows the new size and the pictures.
  ParserH265 cropping;
  cropping.SetTargetWidth(288);
  cropping.SetTargetHeight(160);
  const std::vector<CodedFrame> cropped = Rewrite(&cropping, frames, false);
  NaluH265 nalu;
  ASSERT_TRUE(test::Load(&nalu, UnitOfTypeH265(cropped[0].data, 33)));
  SpsH265 sps;
  ASSERT_EQ(0, SpsH265::Parse(&sps, &nalu.bitstream, cropping.tables().vps));
  EXPECT_EQ(288, sps.cropped_width);
  EXPECT_EQ(160, sps.cropped_height);
  const auto decoded = DecodeStream(StreamCodec::kH265, cropped, &ok);
  EXPECT_TRUE(ok);
  ASSERT_EQ(20u, decoded.size());
  for (size_t i = 0; i < decoded.size(); ++i) {
    EXPECT_EQ(288, decoded[i].width) << i;
    EXPECT_EQ(160, decoded[i].height) << i;
    EXPECT_EQ(static_cast<int>(i), decoded[i].frame_number) << i;
  }

  // A target beyond the coded picture keeps the SPS.
  ParserH265 larger;
  larger.SetTargetWidth(640);
  larger.SetTargetHeight(180);
  const std::vector<CodedFrame> unchanged = Rewrite(&larger, frames, false);
  EXPECT_EQ(UnitOfTypeH265(frames[0].data, 33), UnitOfTypeH265(unchanged[0].data, 33));
}

TEST(ParserH265StreamTest, StrictPrefixesAreRefusedCleanly) {
  const std::vector<CodedFrame> frames = H265(320, 180, 3, "bframes=0:slices=3");
  ASSERT_EQ(3u, frames.size());
  ScopedTraceCapture quiet(kTraceNone);
  for (size_t f = 0; f < frames.size(); ++f) {
    const std::vector<uint8_t>& data = frames[f].data;
    // Where the first slice unit's 2-byte header ends.
    ParserH265 table;
    ASSERT_EQ(0, table.SplitNalUnits(data.data(), static_cast<int>(data.size())));
    size_t header_end = 0;
    for (int i = 0; i < table.NalUnitCount() && header_end == 0; ++i) {
      const uint32_t at = table.NalUnitOffset(static_cast<uint32_t>(i));
      if (((data[at] >> 1) & 0x3F) <= 21) header_end = at + 2;
    }
    ASSERT_GT(header_end, 0u);
    for (size_t n = 1; n < data.size(); ++n) {
      ParserH265 parser;
      if (f > 0) {
        ASSERT_TRUE(parser.CheckFrame(frames[0].data.data(),
                                      static_cast<int>(frames[0].data.size()), 1, 0));
      }
      const std::vector<uint8_t> prefix(data.begin(), data.begin() + static_cast<long>(n));
      const bool ok = parser.CheckFrame(prefix.data(), static_cast<int>(n), 2, 0);
      if (n <= header_end) {
        EXPECT_FALSE(ok) << f << " " << n;
      }
      std::vector<uint8_t> out(prefix.size() + 1024);
      parser.ParseFrame(prefix.data(), static_cast<int>(n));
      parser.RewriteFrame(out.data(), static_cast<uint32_t>(out.size()), prefix.data(),
                          static_cast<uint32_t>(n), 3, false);
    }
  }
  // Each slice unit's prefixes that end inside its header fail.
  ParserH265 parser;
  const auto units = SplitAnnexB(frames[1].data);
  ASSERT_TRUE(
      parser.CheckFrame(frames[0].data.data(), static_cast<int>(frames[0].data.size()), 1, 0));
  SliceH265 slice;
  SliceStateH265 state;
  int slices = 0;
  for (const auto& unit : units) {
    if (UnitType(unit) > 21) continue;
    ++slices;
    const SliceH265 before = slice;
    const SliceStateH265 before_state = state;
    NaluH265 nalu;
    ASSERT_TRUE(test::Load(&nalu, unit));
    ASSERT_EQ(0, SliceH265::Parse(&slice, &nalu, parser.tables(), &state));
    const size_t header_bytes = 2 + static_cast<size_t>(nalu.bitstream.position + 7) / 8;
    for (size_t n = 2; n < header_bytes && n < unit.size(); ++n) {
      const std::vector<uint8_t> prefix(unit.begin(), unit.begin() + static_cast<long>(n));
      NaluH265 cut;
      SliceH265 s = before;
      SliceStateH265 st = before_state;
      const bool loaded = test::Load(&cut, prefix);
      EXPECT_FALSE(loaded && SliceH265::Parse(&s, &cut, parser.tables(), &st) == 0) << n;
    }
  }
  EXPECT_EQ(3, slices);
}

}  // namespace
}  // namespace TavroRTC
