#include <gtest/gtest.h>

#include <vector>

#include "media_engine/recording_trace_sink.h"
#include "modules/video_coding/codecs/avcodec/parser_h264.h"
#include "modules/video_coding/codecs/avcodec/tests/h264_test_util.h"

namespace TavroRTC {
namespace {

using tavro::me_test::ScopedTraceCapture;
using test::AnnexB;
using test::MakePpsUnit;
using test::MakeSliceUnit;
using test::MakeSpsUnit;
using test::SliceSpec;
using test::SpsSpec;

// A parser fed with hand-made frames of one SPS and PPS.
class HandMadeStream {
 public:
  explicit HandMadeStream(const SpsSpec& sps = SpsSpec()) : sps_(sps) {}

  SliceSpec Slice(int type, int frame_num) const {
    SliceSpec s;
    s.type = type;
    s.frame_num = frame_num;
    s.log2_max_frame_num = sps_.log2_max_frame_num_minus4 + 4;
    s.log2_lsb = sps_.poc_type == 0 ? sps_.log2_lsb_minus4 + 4 : 0;
    return s;
  }
  SliceSpec Idr(int frame_num = 0) const {
    SliceSpec s = Slice(2, frame_num);
    s.idr = true;
    s.ref_idc = 3;
    return s;
  }
  // Parameter sets go in front of every IDR.
  bool Check(const std::vector<SliceSpec>& slices, uint32_t frame_id) {
    std::vector<std::vector<uint8_t>> units;
    if (slices[0].idr) {
      units.push_back(MakeSpsUnit(sps_));
      units.push_back(MakePpsUnit());
    }
    for (const SliceSpec& s : slices) units.push_back(MakeSliceUnit(s));
    const std::vector<uint8_t> frame = AnnexB(units);
    return parser.CheckFrame(frame.data(), static_cast<int>(frame.size()), frame_id, 0);
  }
  bool Check(const SliceSpec& slice, uint32_t frame_id) {
    return Check(std::vector<SliceSpec>{slice}, frame_id);
  }
  std::vector<int> StoredFrameNums() const {
    std::vector<int> nums;
    for (int i = 0; i < parser.dpb().StoredCount(); ++i) nums.push_back(parser.dpb().stored(i)->frame_num);
    return nums;
  }
  std::vector<int> List0FrameNums() const {
    std::vector<int> nums;
    for (int i = 0; i < ParserH264::kMaxRefList && parser.ref_list(0, i); ++i) {
      nums.push_back(parser.ref_list(0, i)->frame_num);
    }
    return nums;
  }

  ParserH264 parser;

 private:
  SpsSpec sps_;
};

TEST(SliceH264Test, SliceTypesAndUnsupportedFeatures) {
  ScopedTraceCapture capture;
  HandMadeStream s;
  SliceSpec i7 = s.Idr();
  i7.type = 7;
  EXPECT_TRUE(s.Check(i7, 1));
  EXPECT_EQ(kSliceI, s.parser.FirstSliceType());
  SliceSpec sp = s.Slice(8, 1);
  const std::vector<uint8_t> frame = AnnexB({MakeSliceUnit(sp)});
  EXPECT_EQ(-2, s.parser.ParseFrame(frame.data(), static_cast<int>(frame.size())));
  // An unsupported slice lets the frame through unevaluated.
  EXPECT_TRUE(s.parser.CheckFrame(frame.data(), static_cast<int>(frame.size()), 2, 0));
  EXPECT_TRUE(s.parser.AllSlicesDecodable());
  capture.Flush();
  EXPECT_FALSE(capture.sink().Matching("Fail to parse: SP/SI is not supported. (1762)").empty());
}

TEST(SliceH264Test, MoreThanOneActiveReferenceIsReportedAndParsed) {
  ScopedTraceCapture capture;
  HandMadeStream s;
  ASSERT_TRUE(s.Check(s.Idr(), 1));
  ASSERT_TRUE(s.Check(s.Slice(0, 1), 2));
  capture.Flush();
  EXPECT_TRUE(capture.sink().Matching("Ref Larger than 1").empty());
  SliceSpec two = s.Slice(0, 2);
  two.l0_override = 2;
  EXPECT_TRUE(s.Check(two, 3));
  capture.Flush();
  EXPECT_EQ(1u, capture.sink().Matching("Fail to parse: Ref Larger than 1. (1890)").size());
  SliceSpec too_many = s.Slice(0, 3);
  too_many.l0_override = 33;
  EXPECT_FALSE(s.Check(too_many, 4));
  capture.Flush();
  EXPECT_EQ(1u, capture.sink().Matching("Fail to parse: Ref exceeds . (1880)").size());
}

// Offsets are coded halved within [-6, 6]; a corrupt one near the int limit
// once overflowed when doubled.
TEST(SliceH264Test, DeblockingOffsetsOutsideTheirRangeRejectTheSlice) {
  struct Case {
    int alpha_div2;
    int beta_div2;
    bool parsed;
  } const cases[] = {
      {0, 0, true},   {-6, 6, true},         {6, -6, true},          {7, 0, false},
      {0, -7, false}, {1098907648, 0, false}, {0, -1098907648, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.alpha_div2 << ", " << c.beta_div2);
    ParserH264 parser;
    SliceSpec slice;
    slice.type = 7;
    slice.idr = true;
    slice.ref_idc = 3;
    slice.deblocking = true;
    slice.alpha_div2 = c.alpha_div2;
    slice.beta_div2 = c.beta_div2;
    const std::vector<uint8_t> frame =
        AnnexB({MakeSpsUnit(SpsSpec()), MakePpsUnit(0, 0, true), MakeSliceUnit(slice)});
    const int result = parser.ParseFrame(frame.data(), static_cast<int>(frame.size()));
    EXPECT_EQ(c.parsed, result >= 0);
    if (c.parsed) {
      ASSERT_EQ(1u, parser.slices().size());
      EXPECT_EQ(2 * c.alpha_div2, parser.slices()[0]->slice_alpha_c0_offset);
      EXPECT_EQ(2 * c.beta_div2, parser.slices()[0]->slice_beta_offset);
    }
  }
}

TEST(SliceH264Test, PocTypeZeroWrapsItsMsb) {
  SpsSpec spec;
  spec.poc_type = 0;
  spec.log2_lsb_minus4 = 0;  // MaxPicOrderCntLsb 16
  HandMadeStream s(spec);
  ASSERT_TRUE(s.Check(s.Idr(), 1));
  EXPECT_EQ(0, s.parser.LastPoc());
  EXPECT_EQ(1, s.parser.IsPocReset());
  SliceSpec p = s.Slice(0, 1);
  p.poc_lsb = 7;
  ASSERT_TRUE(s.Check(p, 2));
  p = s.Slice(0, 2);
  p.poc_lsb = 14;
  ASSERT_TRUE(s.Check(p, 2));
  EXPECT_EQ(14, s.parser.LastPoc());
  EXPECT_EQ(0, s.parser.IsPocReset());
  p = s.Slice(0, 3);
  p.poc_lsb = 2;
  ASSERT_TRUE(s.Check(p, 3));
  EXPECT_EQ(18, s.parser.LastPoc());
  EXPECT_EQ(16, s.parser.slices()[0]->PicOrderCntMsb);
}

TEST(SliceH264Test, PocTypeTwoFollowsFrameNumbers) {
  HandMadeStream s;  // MaxFrameNum 16
  ASSERT_TRUE(s.Check(s.Idr(), 1));
  EXPECT_EQ(0, s.parser.LastPoc());
  SliceSpec non_ref = s.Slice(0, 1);
  non_ref.ref_idc = 0;
  ASSERT_TRUE(s.Check(non_ref, 2));
  EXPECT_EQ(1, s.parser.LastPoc());
  ASSERT_TRUE(s.Check(s.Slice(0, 1), 3));
  EXPECT_EQ(2, s.parser.LastPoc());
  for (int f = 2; f < 16; ++f) ASSERT_TRUE(s.Check(s.Slice(0, f), 2 + f)) << f;
  EXPECT_EQ(30, s.parser.LastPoc());
  ASSERT_TRUE(s.Check(s.Slice(0, 0), 20));  // wraps: FrameNumOffset 16
  EXPECT_EQ(32, s.parser.LastPoc());
}

TEST(SliceH264Test, ListZeroOrderAndModification) {
  HandMadeStream s;
  ASSERT_TRUE(s.Check(s.Idr(2), 1));
  ASSERT_TRUE(s.Check(s.Slice(0, 3), 2));
  ASSERT_TRUE(s.Check(s.Slice(0, 4), 3));
  ASSERT_TRUE(s.Check(s.Slice(0, 5), 4));
  EXPECT_EQ((std::vector<int>{2, 3, 4, 5}), s.StoredFrameNums());
  SliceSpec p = s.Slice(0, 6);
  ASSERT_TRUE(s.Check(p, 5));
  EXPECT_EQ((std::vector<int>{5, 4, 3, 2}), s.List0FrameNums());
  EXPECT_EQ(4u, s.parser.FirstReferenceFrameId());  // frame 5 had id 4
  p = s.Slice(0, 7);
  p.modifications = {{0, 1}, {3, 0}};  // 7 - 2 = 5 first
  ASSERT_TRUE(s.Check(p, 6));
  EXPECT_EQ((std::vector<int>{5, 6, 4, 3}), s.List0FrameNums());
  EXPECT_EQ(4u, s.parser.FirstReferenceFrameId());
  p = s.Slice(0, 8);
  p.modifications = {{0, 15}, {3, 0}};  // nothing with frame_num 8 - 16
  EXPECT_FALSE(s.Check(p, 7));
}

TEST(SliceH264Test, ModificationThatNamesFourMovesItFirst) {
  SpsSpec spec;
  spec.num_ref_frames = 3;
  HandMadeStream s(spec);
  ASSERT_TRUE(s.Check(s.Idr(3), 1));
  ASSERT_TRUE(s.Check(s.Slice(0, 4), 2));
  ASSERT_TRUE(s.Check(s.Slice(0, 5), 3));
  SliceSpec p = s.Slice(0, 6);
  ASSERT_TRUE(s.Check(p, 4));
  EXPECT_EQ((std::vector<int>{5, 4, 3}), s.List0FrameNums());
  // The next frame's list is built again from 6, 5, 4; a fresh parser state
  // is not needed to show the move: abs_diff_pic_num_minus1 1 from 6 is 4.
  HandMadeStream t(spec);
  ASSERT_TRUE(t.Check(t.Idr(3), 1));
  ASSERT_TRUE(t.Check(t.Slice(0, 4), 2));
  ASSERT_TRUE(t.Check(t.Slice(0, 5), 3));
  p = t.Slice(0, 6);
  p.modifications = {{0, 1}, {3, 0}};
  ASSERT_TRUE(t.Check(p, 4));
  EXPECT_EQ((std::vector<int>{4, 5, 3}), t.List0FrameNums());
}

TEST(SliceH264Test, SixteenModificationEntriesAreReported) {
  ScopedTraceCapture capture;
  HandMadeStream s;
  ASSERT_TRUE(s.Check(s.Idr(), 1));
  SliceSpec p = s.Slice(0, 1);
  for (int i = 0; i < 14; ++i) p.modifications.push_back({1, 15});  // +16: the same picture
  p.modifications.push_back({3, 0});
  s.Check(p, 2);
  capture.Flush();
  EXPECT_TRUE(capture.sink().Matching("RefPicListReordering").empty());
  p = s.Slice(0, 2);
  for (int i = 0; i < 15; ++i) p.modifications.push_back({1, 15});
  p.modifications.push_back({3, 0});
  s.Check(p, 3);
  capture.Flush();
  EXPECT_EQ(1u, capture.sink().Matching("Fail to parse: RefPicListReordering than 16. (1987)").size());
}

// The parser reads a slice's first bytes only; a header that runs past them
// (99 marking operations of two long codes each, about 1 KB) is read whole,
// and one that ends inside its unit is still refused.
TEST(SliceH264Test, AHeaderLongerThanTheBytesReadFirstIsReadWhole) {
  SliceSpec slice;
  slice.frame_num = 1;
  for (int i = 0; i < 98; ++i) slice.mmco.push_back({3, (1 << 20) + i, (1 << 20) + i});
  const std::vector<uint8_t> unit = MakeSliceUnit(slice);
  ASSERT_GT(unit.size(), 1000u);
  const struct {
    const char* what;
    size_t keep;  // bytes of the unit
    bool parsed;
  } rows[] = {{"whole", unit.size(), true}, {"cut inside its header", 700, false}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    ParserH264 parser;
    const std::vector<uint8_t> frame = AnnexB(
        {MakeSpsUnit(SpsSpec()), MakePpsUnit(), std::vector<uint8_t>(unit.begin(), unit.begin() + row.keep)});
    EXPECT_EQ(row.parsed, parser.ParseFrame(frame.data(), static_cast<int>(frame.size())) >= 0);
    if (!row.parsed) continue;
    ASSERT_EQ(1u, parser.slices().size());
    const SliceH264& parsed = *parser.slices()[0];
    ASSERT_GE(parsed.mmco.size(), 99u);
    EXPECT_EQ((1 << 20) + 97, parsed.mmco[97].difference_of_pic_nums_minus1);
    EXPECT_EQ((1 << 20) + 97, parsed.mmco[97].long_term_frame_idx);
    EXPECT_EQ(0, parsed.mmco[98].memory_management_control_operation);
    EXPECT_EQ(2, parsed.slice_qp_delta);
  }
}

TEST(DpbH264Test, SlidingWindow) {
  SpsSpec one;
  one.num_ref_frames = 1;
  HandMadeStream a(one);
  ASSERT_TRUE(a.Check(a.Idr(), 1));
  for (int f = 1; f < 4; ++f) {
    ASSERT_TRUE(a.Check(a.Slice(0, f), 1 + f));
    EXPECT_EQ(std::vector<int>{f}, a.StoredFrameNums());
  }
  HandMadeStream b;  // 4 references
  ASSERT_TRUE(b.Check(b.Idr(10), 1));
  for (int f = 11; f <= 14; ++f) ASSERT_TRUE(b.Check(b.Slice(0, f), f));
  EXPECT_EQ((std::vector<int>{11, 12, 13, 14}), b.StoredFrameNums());
}

TEST(DpbH264Test, GapsBecomePlaceholdersThatNothingCanUse) {
  HandMadeStream s;
  ASSERT_TRUE(s.Check(s.Idr(5), 1));
  const int base = s.parser.LastPoc();
  EXPECT_FALSE(s.Check(s.Slice(0, 8), 2));  // list 0 starts with placeholder 7
  EXPECT_EQ((std::vector<int>{5, 6, 7}), s.StoredFrameNums());
  EXPECT_EQ(base + 2, s.parser.dpb().stored(1)->poc);
  EXPECT_EQ(base + 4, s.parser.dpb().stored(2)->poc);
  EXPECT_EQ(0u, s.parser.dpb().stored(2)->decodable_mask);
  EXPECT_FALSE(s.parser.IsIntraOnly());
  // The same frame_num again is refused.
  EXPECT_FALSE(s.Check(s.Slice(0, 7), 3));
}

TEST(DpbH264Test, LargeFrameNumberGapsAreFilledOrReset) {
  ScopedTraceCapture capture;
  SpsSpec spec;
  spec.log2_max_frame_num_minus4 = 12;  // MaxFrameNum 65536
  struct Row {
    int last, next;
    bool reset;
    int last_after;
  } rows[] = {{65000, 10, false, 9}, {40000, 5, false, 4}, {40000, 39000, true, -1}};
  for (const Row& r : rows) {
    capture.sink().Clear();
    HandMadeStream s(spec);
    ASSERT_TRUE(s.Check(s.Idr(r.last), 1));
    EXPECT_FALSE(s.Check(s.Slice(0, r.next), 2));
    EXPECT_EQ(r.last_after, s.parser.dpb().last_frame_num()) << r.next;
    capture.Flush();
    EXPECT_EQ(r.reset ? 1u : 0u, capture.sink().Matching("Idr miss, internal frn wrap around").size());
    if (!r.reset) {
      EXPECT_EQ(4, s.parser.dpb().StoredCount());
    }
  }
}

TEST(DpbH264Test, IdrEmptiesAndResolutionChangeWaitsForAnIntraSlice) {
  ScopedTraceCapture capture;
  HandMadeStream s;
  ASSERT_TRUE(s.Check(s.Idr(), 1));
  ASSERT_TRUE(s.Check(s.Slice(0, 1), 2));
  ASSERT_TRUE(s.Check(s.Idr(), 3));
  EXPECT_EQ(std::vector<int>{0}, s.StoredFrameNums());
  // A new SPS with another size, then a P frame: refused until an I slice.
  SpsSpec bigger;
  bigger.width_mbs = 40;
  const std::vector<uint8_t> p = AnnexB({MakeSpsUnit(bigger), MakePpsUnit(), MakeSliceUnit(s.Slice(0, 1))});
  EXPECT_FALSE(s.parser.CheckFrame(p.data(), static_cast<int>(p.size()), 4, 0));
  capture.Flush();
  EXPECT_EQ(1u, capture.sink().Matching("Fail to parse: Wait for I frame to reinit. (2662)").size());
  const std::vector<uint8_t> i = AnnexB({MakeSliceUnit(s.Slice(2, 2))});
  EXPECT_TRUE(s.parser.CheckFrame(i.data(), static_cast<int>(i.size()), 5, 0));
  EXPECT_EQ(640, s.parser.PictureWidth());
}

TEST(DpbH264Test, LongTermPictures) {
  SpsSpec spec;
  spec.num_ref_frames = 5;
  HandMadeStream s(spec);
  SliceSpec idr = s.Idr();
  idr.long_term_reference = true;  // long-term index 0
  ASSERT_TRUE(s.Check(idr, 1));
  for (int f = 1; f <= 4; ++f) {
    SliceSpec p = s.Slice(0, f);
    p.mmco = {{6, 0, f}};  // the current picture becomes long-term f
    ASSERT_TRUE(s.Check(p, 1 + f)) << f;
  }
  ASSERT_EQ(5, s.parser.dpb().StoredCount());
  for (int i = 0; i < 5; ++i) {
    EXPECT_TRUE(s.parser.dpb().stored(i)->long_term);
    EXPECT_EQ(4 - i, s.parser.dpb().stored(i)->long_term_frame_idx);
  }
  // A sixth long-term picture pushes out the smallest index.
  SliceSpec sixth = s.Slice(0, 5);
  sixth.mmco = {{6, 0, 7}};
  ASSERT_TRUE(s.Check(sixth, 6));
  EXPECT_EQ(7, s.parser.dpb().stored(0)->long_term_frame_idx);
  EXPECT_EQ(1, s.parser.dpb().stored(4)->long_term_frame_idx);
  // A short-term picture while every slot is long-term takes the slot of
  // the smallest index; nothing goes past slot N - 1.
  ASSERT_TRUE(s.Check(s.Slice(0, 6), 7));
  EXPECT_EQ(5, s.parser.dpb().StoredCount());
  EXPECT_FALSE(s.parser.dpb().stored(4)->long_term);
  EXPECT_EQ(6, s.parser.dpb().stored(4)->frame_num);
  EXPECT_FALSE(s.parser.dpb().stored(5));
  // MMCO 2 and 4 remove long-term pictures.
  SliceSpec remove = s.Slice(0, 7);
  remove.mmco = {{2, 7}, {4, 3}};  // drop 7, then every index >= 2
  ASSERT_TRUE(s.Check(remove, 8));
  std::vector<int> long_terms;
  for (int i = 0; i < s.parser.dpb().StoredCount(); ++i) {
    if (s.parser.dpb().stored(i)->long_term) long_terms.push_back(s.parser.dpb().stored(i)->long_term_frame_idx);
  }
  EXPECT_EQ(std::vector<int>{2}, long_terms);
}

TEST(DpbH264Test, MmcoFiveResetsThePocHistory) {
  HandMadeStream s;
  ASSERT_TRUE(s.Check(s.Idr(), 1));
  SliceSpec p = s.Slice(0, 1);
  ASSERT_TRUE(s.Check(s.Slice(0, 1), 2));
  ASSERT_TRUE(s.Check(s.Slice(0, 2), 3));
  EXPECT_EQ(4, s.parser.LastPoc());
  p = s.Slice(0, 3);
  p.mmco = {{5}};
  ASSERT_TRUE(s.Check(p, 4));
  EXPECT_EQ(0, s.parser.IsPocReset());
  // The picture after it restarts its count: FrameNumOffset and the
  // previous frame_num are 0, so POC 2 x 4.
  ASSERT_TRUE(s.Check(s.Slice(0, 4), 5));
  EXPECT_EQ(1, s.parser.IsPocReset());
  EXPECT_EQ(8, s.parser.LastPoc());
  ASSERT_TRUE(s.Check(s.Slice(0, 5), 6));
  EXPECT_EQ(0, s.parser.IsPocReset());
  EXPECT_EQ(10, s.parser.LastPoc());
}

}  // namespace
}  // namespace TavroRTC
