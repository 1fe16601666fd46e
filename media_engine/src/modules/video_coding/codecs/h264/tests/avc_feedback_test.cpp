#include "modules/video_coding/codecs/h264/avc_feedback.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "avc_encoder_test_util.h"
#include "modules/video_coding/codecs/h264/avc_encoder_handle.h"
#include "modules/video_coding/codecs/h264/include/avc_encoder.h"

namespace {

using avc_enc_test::BaseConfig;
using avc_enc_test::Encode;
using avc_enc_test::MovingPattern;
using avc_enc_test::PlaneChecksum;
using avc_enc_test::Yuv;
using TavroRTC::avc_enc::FeedbackDecision;
using TavroRTC::avc_enc::FeedbackTracker;

using avc_enc_test::Handle;

constexpr int kWidth = 320;
constexpr int kHeight = 180;

struct Frame {
  int32_t index = 0;
  int type = 0;
  int connection = 0;
  std::vector<uint8_t> data;
};

// Drives the wrapper as the encoder object does: reports and the
// not-acknowledged flag from the last connection state, then the index.
class FeedbackStream {
 public:
  explicit FeedbackStream(int structure) {
    AvcEncoderConfig c = BaseConfig(kWidth, kHeight);
    c.mode = kAvcModeFeedback;
    c.structure = structure;
    c.maxReferences = 4;
    handle_.reset(initAvcEncoder(&c));
  }
  AvcEncoderHandle* handle() { return handle_.get(); }

  Frame Next(const std::vector<int32_t>& reports) {
    AvcEncFeedbackEntries entries{};
    entries.count = static_cast<int32_t>(reports.size());
    for (size_t i = 0; i < reports.size(); ++i) entries.entries[i] = reports[i];
    setAvcEncFeedbackInfo(handle(), &entries, 1, connection_ == 0 ? 1 : 0);
    setAvcEncUniqueFrameIdx(handle(), index_ + 1);
    setAvcEncRcParameters(handle(), 400, 15);
    Frame f;
    const auto out = Encode(handle(), MovingPattern(kWidth, kHeight, frame_), frame_ * 66);
    ++frame_;
    EXPECT_GT(out.size, 0);
    index_ = getAvcEncUniqueFrameIdx(handle());
    connection_ = getAvcEncConnectionState(handle());
    f.index = index_;
    f.type = getAvcEncFrameType(handle());
    f.connection = connection_;
    f.data = out.data;
    return f;
  }

 private:
  Handle handle_;
  int32_t index_ = 0;
  int connection_ = 0;
  int frame_ = 0;
};

bool Intra(int type) { return type == X264_TYPE_IDR || type == X264_TYPE_I; }

class AvcFeedbackTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { av_log_set_level(AV_LOG_QUIET); }
};

TEST_F(AvcFeedbackTest, WithoutReportsEveryFrameIsIntra) {
  FeedbackStream s(kAvcStructureIpppp);
  ASSERT_NE(nullptr, s.handle());
  std::vector<std::vector<uint8_t>> units;
  for (int i = 0; i < 20; ++i) {
    const Frame f = s.Next({});
    EXPECT_TRUE(Intra(f.type)) << "frame " << i;
    EXPECT_EQ(0, f.connection);
    for (int t : avc_enc_test::ScanUnit(f.data).slice_types) EXPECT_EQ(2, t) << "frame " << i;
    units.push_back(f.data);
  }
  EXPECT_TRUE(avc_enc_test::DecodeAll(units).ok);
}

TEST_F(AvcFeedbackTest, LaterFramesDecodeTheSameWithoutTheUnacknowledgedOnes) {
  FeedbackStream s(kAvcStructureIpppp);
  ASSERT_NE(nullptr, s.handle());
  constexpr int32_t kAcknowledged = 8;
  constexpr int32_t kReportBefore = 12;
  std::vector<Frame> frames;
  for (int32_t index = 1; index <= 45; ++index) {
    std::vector<int32_t> reports;
    if (index == kReportBefore) reports.push_back(kAcknowledged);
    // Later reports, two frames late, for frames that may already be dropped.
    if (index > kReportBefore + 2) reports.push_back(index - 2);
    frames.push_back(s.Next(reports));
    ASSERT_EQ(index, frames.back().index);
  }
  int predicted = 0;
  for (const Frame& f : frames) predicted += (f.index > kReportBefore && !Intra(f.type)) ? 1 : 0;
  EXPECT_GT(predicted, 5) << "the acknowledged frame is predicted from";

  std::vector<std::vector<uint8_t>> full, cut;
  std::vector<bool> kept;
  for (const Frame& f : frames) {
    full.push_back(f.data);
    const bool unacknowledged_before_report = f.index > kAcknowledged && f.index < kReportBefore;
    if (!unacknowledged_before_report) cut.push_back(f.data);
  }
  const auto a = avc_enc_test::DecodeAll(full);
  const auto b = avc_enc_test::DecodeAll(cut);
  EXPECT_TRUE(a.ok);
  ASSERT_EQ(full.size(), a.pictures.size());
  const size_t later = frames.size() - (kReportBefore - 1);  // frames from the report on
  ASSERT_GE(b.pictures.size(), later);
  for (size_t i = 0; i < later; ++i) {
    const Yuv& x = a.pictures[a.pictures.size() - later + i];
    const Yuv& y = b.pictures[b.pictures.size() - later + i];
    SCOPED_TRACE("frame " + std::to_string(kReportBefore + static_cast<int>(i)));
    EXPECT_EQ(PlaneChecksum(x.y), PlaneChecksum(y.y));
    EXPECT_EQ(PlaneChecksum(x.u), PlaneChecksum(y.u));
    EXPECT_EQ(PlaneChecksum(x.v), PlaneChecksum(y.v));
  }
}

TEST_F(AvcFeedbackTest, IppppiKeepsPredictingAndMarksIntraFramesAcknowledged) {
  FeedbackStream s(kAvcStructureIpppi);
  ASSERT_NE(nullptr, s.handle());
  EXPECT_EQ(4, s.handle()->param.x264.i_frame_reference);
  std::vector<std::vector<uint8_t>> units;
  for (int i = 0; i < 40; ++i) {
    const Frame f = s.Next(i > 3 ? std::vector<int32_t>{i - 1} : std::vector<int32_t>{});
    EXPECT_EQ(i % 30 == 0, Intra(f.type)) << "frame " << i;
    if (i % 30 == 0) {
      EXPECT_EQ(2, s.handle()->frame_ack) << "intra frames are taken as acknowledged";
    }
    EXPECT_EQ(1, f.connection) << "frame " << i;
    units.push_back(f.data);
  }
  EXPECT_TRUE(avc_enc_test::DecodeAll(units).ok);
}

// --- the tracker's rules ----------------------------------------------------

TEST_F(AvcFeedbackTest, TrackerRules) {
  FeedbackTracker t;
  t.Configure(kAvcStructureIpppp, 4);

  // Nothing acknowledged: intra, and reports of frames before a restart are
  // ignored.
  FeedbackDecision d = t.Before(1, true);
  EXPECT_FALSE(d.force_intra);
  t.After(1, 0, true, true, d.ack);
  EXPECT_EQ(1, t.first_index());
  d = t.Before(2, false);
  EXPECT_TRUE(d.force_intra);
  t.After(2, 1, false, true, d.ack);

  // A report for a frame outside the window only raises maxAcknowledged.
  const int32_t outside[] = {40};
  t.AddReports(outside, 1, 1, 0);
  d = t.Before(3, false);
  EXPECT_EQ(40, t.max_acknowledged());
  EXPECT_EQ(0, t.ConnectionState());
  EXPECT_TRUE(d.force_intra) << "the report is for the future: index - maxAcknowledged < 0";
  t.After(3, 2, false, true, d.ack);

  // A report for frame 2: acknowledged; the next frame drops frame 3.
  const int32_t two[] = {2};
  t.AddReports(two, 1, 3, 1);
  EXPECT_EQ(3, t.period());
  t.Before(4, false);
  t.After(4, 3, false, true, 0);
  EXPECT_EQ(1, t.ConnectionState());
  t.AddReports(nullptr, 0, 9, 0);
  EXPECT_EQ(6, t.period()) << "the period is clamped to 6";
  t.AddReports(nullptr, 0, 0, 0);
  EXPECT_EQ(1, t.period()) << "and to 1";
  d = t.Before(41, false);
  EXPECT_FALSE(d.force_intra);
  EXPECT_EQ(2, d.drop_from_pts) << "everything newer than frame 2 (pts 1)";
  t.After(41, 4, false, false, d.ack);
  // Dropped frames stay dropped: the next frame drops only the new one.
  d = t.Before(42, false);
  EXPECT_EQ(2, d.drop_from_pts);
  int dropped = 0;
  for (const auto& f : t.window()) dropped += f.dropped ? 1 : 0;
  EXPECT_EQ(3, dropped);

  // The window slides past the acknowledged frame: intra again.
  t.After(42, 5, false, false, 0);
  t.After(43, 6, false, false, 0);
  EXPECT_EQ(0, t.ConnectionState());
  t.AddReports(nullptr, 0, 1, 0);
  EXPECT_TRUE(t.Before(44, false).force_intra);
}

TEST_F(AvcFeedbackTest, DistanceOf16385FramesForcesAnAcknowledgedIntraFrame) {
  FeedbackTracker t;
  t.Configure(kAvcStructureIpppp, 16);
  t.Before(5, true);
  t.After(5, 0, true, true, 0);
  const int32_t five[] = {5};
  t.AddReports(five, 1, 1, 1);
  t.After(6, 1, false, true, t.Before(6, false).ack);
  t.AddReports(nullptr, 0, 1, 0);
  FeedbackDecision near = t.Before(5 + 16384, false);
  EXPECT_FALSE(near.force_intra);
  t.After(5 + 16384, 2, false, false, near.ack);
  t.AddReports(nullptr, 0, 1, 0);
  const FeedbackDecision far = t.Before(5 + 16385, false);
  EXPECT_TRUE(far.force_intra);
  EXPECT_EQ(2, far.ack);
}

TEST_F(AvcFeedbackTest, ReportsRingHoldsThirtyTwo) {
  FeedbackTracker t;
  t.Configure(kAvcStructureIpppp, 40);
  t.Before(0, true);
  for (int i = 0; i < 40; ++i) t.After(i, i, i == 0, i == 0, 0);
  std::vector<int32_t> many(40);
  for (int i = 0; i < 40; ++i) many[i] = i;
  t.AddReports(many.data(), 40, 1, 0);  // more than the ring: the first 32 count
  t.Before(40, false);
  EXPECT_EQ(31, t.max_acknowledged());
}

}  // namespace
