// VP8 into WebM through the writers' video entry point, with libvpx
// streams; files are read back with libavformat and an EBML walk.
#include <gtest/gtest.h>

#include <vector>

#include "support/legacy_test_support.h"

extern "C" {
#include <libavcodec/codec_id.h>
#include <libavutil/avutil.h>
}

namespace tavro {
namespace recording {
namespace {

using avcodec::test::EncodedFrame;
using avcodec::test::ProbeFile;
using test::Kind;
using test::Rig;
using test::Vp8Frames;

class Vp8IntoWebm : public ::testing::TestWithParam<Kind> {};

TEST_P(Vp8IntoWebm, FramesFromTheFirstKeyFrame) {
  Rig rig(GetParam());
  rig.online();
  const auto& frames = Vp8Frames();  // 45 frames, key frames at 0 and 25
  for (size_t i = 3; i < 45; ++i) {
    ASSERT_EQ(rig.vp8(frames[i], 64, 64), 0);
    if (i < 25) {
      EXPECT_TRUE(rig.files(".webm").empty()) << "nothing before the first key frame";
    }
    rig.clock().advance(40);
  }
  rig.w().stopVideo();
  const auto webms = rig.files(".webm");
  ASSERT_EQ(webms.size(), 1u);
  const test::WebmInfo info = test::ReadWebm(rig.path(webms[0]));
  ASSERT_TRUE(info.opened);
  EXPECT_EQ(info.codec_id, AV_CODEC_ID_VP8);
  EXPECT_EQ(info.time_base_num, 1);
  EXPECT_EQ(info.time_base_den, 1000);
  EXPECT_EQ(info.width, 64);
  EXPECT_EQ(info.height, 64);
  ASSERT_EQ(info.packets.size(), 20u);
  std::vector<bool> keys;
  std::vector<int64_t> times;
  for (size_t i = 25; i < 45; ++i) keys.push_back(frames[i].key);
  for (int64_t i = 0; i < 20; ++i) times.push_back(i * 40);
  if (GetParam() == Kind::kSecond) {
    // Each block carries the previous frame's time: the first two share 0,
    // the second is raised by 1 ms.
    times.insert(times.begin(), 0);
    times.pop_back();
    times[1] = 1;
  }
  EXPECT_EQ(info.block_key_flags, keys);
  EXPECT_EQ(test::PacketTimes(info), times);
  EXPECT_TRUE(info.has_cues);
  const auto probe = ProbeFile(rig.path(webms[0]));
  ASSERT_TRUE(probe.opened);
  EXPECT_EQ(probe.Find(AVMEDIA_TYPE_VIDEO)->decoded_frames, 20);
  EXPECT_EQ(probe.Find(AVMEDIA_TYPE_VIDEO)->decode_errors, 0);
}

TEST_P(Vp8IntoWebm, NewSizeAtAKeyFrameStartsANewFile) {
  Rig rig(GetParam());
  rig.online();
  const auto& small = Vp8Frames(64, 64);
  const auto& big = Vp8Frames(96, 80);
  for (size_t i = 0; i < 10; ++i) {
    ASSERT_EQ(rig.vp8(small[i], 64, 64), 0);
    rig.clock().advance(40);
  }
  // An inter frame claiming another size stays in the current file.
  ASSERT_EQ(rig.vp8(small[10], 96, 80), 0);
  rig.clock().advance(40);
  for (size_t i = 0; i < 10; ++i) {
    ASSERT_EQ(rig.vp8(big[i], 96, 80), 0);
    rig.clock().advance(40);
  }
  rig.w().stopVideo();
  rig.w().cleanupSession();
  const auto webms = rig.files(".webm");
  ASSERT_EQ(webms.size(), 2u);
  const test::WebmInfo first = test::ReadWebm(rig.path(webms[0]));
  const test::WebmInfo second = test::ReadWebm(rig.path(webms[1]));
  EXPECT_EQ(first.packets.size(), 11u);
  EXPECT_EQ(second.packets.size(), 10u);
  EXPECT_EQ(second.width, 96);
  EXPECT_EQ(second.height, 80);
  EXPECT_EQ(test::PacketTimes(second).front(), 0) << "every file's blocks start at 0";
  std::string text;
  for (const auto& name : rig.files(".txt")) {
    if (name[0] != '.') text += test::ReadText(rig.path(name));
  }
  EXPECT_NE(text.find(webms[0] + " close "), std::string::npos) << text;
  EXPECT_NE(text.find(webms[1] + " create "), std::string::npos) << text;
  EXPECT_NE(text.find(webms[1] + " info width=96 height=80 rotation=0"), std::string::npos) << text;
}

TEST_P(Vp8IntoWebm, UnknownSizeGivesAPortraitTrack) {
  Rig rig(GetParam());
  ASSERT_EQ(rig.vp8(Vp8Frames()[0], 0, 0), 0);
  rig.w().stopVideo();
  const auto webms = rig.files(".webm");
  ASSERT_EQ(webms.size(), 1u);
  const test::WebmInfo info = test::ReadWebm(rig.path(webms[0]));
  EXPECT_EQ(info.width, 480);
  EXPECT_EQ(info.height, 640);
}

TEST_P(Vp8IntoWebm, ManyFilesReleaseTheirEncoders) {
  // Under LeakSanitizer a per-file encoder that is not destroyed fails this.
  Rig rig(GetParam());
  const auto& frames = Vp8Frames();
  for (int file = 0; file < 6; ++file) {
    const unsigned int w = file % 2 ? 96 : 64;
    ASSERT_EQ(rig.vp8(frames[0], w, 64), 0);
    rig.clock().advance(40);
  }
  rig.w().stopVideo();
  EXPECT_EQ(rig.files(".webm").size(), 6u);
}

INSTANTIATE_TEST_SUITE_P(Variants, Vp8IntoWebm,
                         ::testing::Values(Kind::kFirst, Kind::kSecond, Kind::kLegacy),
                         test::KindParamName);

struct TimingRow {
  const char* name;
  Kind kind;
  std::vector<uint64_t> arrivals;  // ms after the first frame
  std::vector<int64_t> block_times;
  int64_t file_duration;
  int glitches;
};

void PrintTo(const TimingRow& row, std::ostream* os) { *os << row.name; }

class WebmTiming : public ::testing::TestWithParam<TimingRow> {};

TEST_P(WebmTiming, BlockTimesAndDurations) {
  const TimingRow& row = GetParam();
  Rig rig(row.kind);
  const auto& frames = Vp8Frames();
  const uint64_t start = rig.clock().tickMs();
  for (size_t i = 0; i < row.arrivals.size(); ++i) {
    rig.clock().set(start + row.arrivals[i]);
    ASSERT_EQ(rig.vp8(frames[i], 64, 64), 0);
  }
  rig.w().stopVideo();
  EXPECT_EQ(rig.w().getVideoGlicheCnt(), row.glitches);
  const auto webms = rig.files(".webm");
  ASSERT_EQ(webms.size(), 1u);
  const test::WebmInfo info = test::ReadWebm(rig.path(webms[0]));
  EXPECT_EQ(test::PacketTimes(info), row.block_times);
  EXPECT_EQ(info.duration_ms, row.file_duration);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, WebmTiming,
    ::testing::Values(
        // Durations 66, 66, 67; blocks at the previous frame's time.
        TimingRow{"SecondWriterExample", Kind::kSecond, {0, 66, 133}, {0, 1, 66}, 133, 0},
        TimingRow{"FirstWriterArrivalTimes", Kind::kFirst, {0, 66, 133}, {0, 66, 133}, 200, 0},
        TimingRow{"LegacyArrivalTimes", Kind::kLegacy, {0, 66, 133}, {0, 66, 133}, 200, 0},
        // A corrected duration of 601 is a glitch, 600 is not.
        TimingRow{"GlitchAbove600", Kind::kFirst, {0, 600, 1201}, {0, 600, 1201}, 1802, 1},
        TimingRow{"SecondWriterGlitch", Kind::kSecond, {0, 600, 1201}, {0, 1, 600}, 1201, 1}),
    [](const ::testing::TestParamInfo<TimingRow>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace recording
}  // namespace tavro
