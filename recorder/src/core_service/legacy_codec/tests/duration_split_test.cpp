// Duration bounds and drift correction of the first and legacy writers, and
// the splits of the second and legacy writers; on a fake clock.
#include <gtest/gtest.h>

#include <vector>

#include "cloud_application_library/avcodec/tests/support/mp4_boxes.h"
#include "core_service/legacy_codec/media_file_legacy.h"
#include "support/legacy_test_support.h"

extern "C" {
#include <libavutil/avutil.h>
}

namespace tavro {
namespace recording {
namespace {

using avcodec::test::Mp4File;
using avcodec::test::ProbeFile;
using test::H264Frames;
using test::Kind;
using test::Rig;
using test::Vp8Frames;

struct GapRow {
  const char* name;
  Kind kind;
  bool unmute_first;
  std::vector<uint64_t> gaps;  // before frames 1..n; frame 0 and the last are key frames
  std::vector<std::vector<int64_t>> files;  // block times per file
};

void PrintTo(const GapRow& row, std::ostream* os) { *os << row.name; }

class WebmDurations : public ::testing::TestWithParam<GapRow> {};

TEST_P(WebmDurations, CorrectedOrSplit) {
  const GapRow& row = GetParam();
  Rig rig(row.kind);
  if (row.unmute_first) {
    rig.w().set_video_mute(true);
    rig.w().set_video_mute(false);
  }
  const auto& frames = Vp8Frames();
  ASSERT_EQ(rig.vp8(frames[0], 64, 64), 0);
  for (size_t i = 0; i < row.gaps.size(); ++i) {
    rig.clock().advance(row.gaps[i]);
    // The last frame is the next key frame.
    const auto& f = i + 1 == row.gaps.size() ? frames[25] : frames[i + 1];
    ASSERT_EQ(rig.vp8(f, 64, 64), 0);
  }
  rig.w().stopVideo();
  const auto webms = rig.files(".webm");
  ASSERT_EQ(webms.size(), row.files.size());
  for (size_t i = 0; i < webms.size(); ++i) {
    EXPECT_EQ(test::PacketTimes(test::ReadWebm(rig.path(webms[i]))), row.files[i]) << webms[i];
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, WebmDurations,
    ::testing::Values(
        // Below 10 ms counts as 10; 25,000 passes; the block lands at the
        // previous arrival plus the corrected duration.
        GapRow{"ShortAndLongDurations",
               Kind::kFirst,
               false,
               {5, 9, 10, 25000, 40},
               {{0, 10, 15, 24, 25024, 25064}}},
        // A 30 s gap ends the file and drops the frame; the next key frame
        // opens a new one.
        GapRow{"ThirtySecondGapSplits", Kind::kFirst, false, {40, 30000, 40, 40}, {{0, 40}, {0}}},
        GapRow{"ThirtySecondGapSplitsLegacy",
               Kind::kLegacy,
               false,
               {40, 30000, 40, 40},
               {{0, 40}, {0}}},
        // Right after an unmute the gap is the frame's real duration; the
        // check is armed again for the next one.
        GapRow{"GapAfterUnmuteIsKept",
               Kind::kFirst,
               true,
               {30000, 40, 30000, 40},
               {{0, 30000, 30040}, {0}}}),
    [](const ::testing::TestParamInfo<GapRow>& info) { return std::string(info.param.name); });

TEST(LegacyDurations, AdjustTowardTheClock) {
  Rig rig(Kind::kLegacy);
  auto& legacy = dynamic_cast<LegacyMediaFile&>(rig.w());
  struct Row {
    long now, duration, expected;
  } rows[] = {{100, 66, 72}, {1000, 66, 99}, {-500, 66, 33}, {66, 66, 66}};
  for (const Row& r : rows) {
    long now = r.now;
    long d = r.duration;
    legacy.adjust_duration(now, d);  // the clock of a fresh writer is 0
    EXPECT_EQ(d, r.expected) << r.now;
  }
}

TEST(LegacyDurations, H264SamplesFollowTheClockAndLongGapsTakeTheArrivalTime) {
  Rig rig(Kind::kLegacy);
  const auto& frames = H264Frames();
  // Stamps 66 ms apart arriving 100 ms apart: each duration moves a fifth
  // of the way toward the clock.
  uint32_t ts = 90000;
  auto frame = [&](size_t i, uint32_t step_ms, uint64_t arrive_ms) {
    ts += step_ms * 90;
    rig.clock().advance(arrive_ms);
    std::vector<unsigned char> d(frames[i].data.begin(), frames[i].data.end());
    TavroRTC::VFrameInfo info = test::FrameInfo(frames[i].key ? 2 : 0);
    ASSERT_EQ(rig.w().WriteVideo(ts, 107, d.data(), static_cast<unsigned int>(d.size()), info), 0);
  };
  frame(0, 0, 0);
  frame(1, 66, 100);
  frame(2, 66, 100);
  frame(3, 66, 100);
  // A 40 s stamp jump arriving 50 ms later: the arrival gap is used.
  frame(4, 40000, 50);
  rig.w().stopVideo();
  const auto mp4s = rig.files(".mp4");
  ASSERT_EQ(mp4s.size(), 1u);
  const Mp4File file(avcodec::test::ReadFileBytes(rig.path(mp4s[0])));
  ASSERT_TRUE(file.ok());
  // 72, 78, 82; then the jump gives 50; the last lasts from its nominal
  // start (the clock of durations given) to the stop.
  EXPECT_EQ(file.SampleDeltas(*file.Tracks()[0]), (std::vector<uint32_t>{72, 78, 82, 50, 68}));
}

struct SplitRow {
  Kind kind;
  bool vp8;
};

void PrintTo(const SplitRow& row, std::ostream* os) {
  *os << test::KindName(row.kind) << (row.vp8 ? " VP8" : " H.264");
}

class SplitTest : public ::testing::TestWithParam<SplitRow> {};

TEST_P(SplitTest, SplitOpensNewVideoAudioAndInformationFiles) {
  const SplitRow& row = GetParam();
  Rig rig(row.kind);
  rig.online();
  EXPECT_EQ(rig.w().set_split(1), 1) << "before the session has begun: nothing";
  rig.w().startAudio();
  const auto& h264 = H264Frames();  // key frames at 0, 25, 50
  const auto& vp8 = Vp8Frames();    // key frames at 0, 25
  const size_t frames = row.vp8 ? 45 : 60;
  const size_t split_at = row.vp8 ? 25 : 50;
  for (size_t i = 0; i < frames; ++i) {
    if (row.vp8) {
      ASSERT_EQ(rig.vp8(vp8[i], 64, 64), 0);
    } else {
      ASSERT_EQ(rig.h264(h264[i]), 0);
    }
    for (int b = 0; b < 4; ++b) {
      ASSERT_EQ(rig.audio(1, static_cast<int>(i) * 4 + b), 0);
      rig.clock().advance(10);
    }
    // Asked for once the session is more than a second old; carried out at
    // the next key frame.
    if (i == split_at - 4) {
      EXPECT_EQ(rig.w().set_split(row.vp8 ? 0 : 1), 1);
      EXPECT_EQ(rig.files(row.vp8 ? ".webm" : ".mp4").size(), 1u);
    }
  }
  rig.w().stopVideo();
  rig.w().stopAudio();
  rig.w().releaseAACEncoder();
  rig.w().cleanupSession();

  const auto videos = rig.files(row.vp8 ? ".webm" : ".mp4");
  ASSERT_EQ(videos.size(), 2u);
  const auto aacs = rig.files(".aac");
  ASSERT_EQ(aacs.size(), 2u);
  std::vector<std::string> infos;
  for (const auto& name : rig.files(".txt")) {
    if (name[0] != '.') infos.push_back(name);
  }
  ASSERT_EQ(infos.size(), 2u);
  const std::string first = test::ReadText(rig.path(infos[0]));
  const std::string second = test::ReadText(rig.path(infos[1]));
  EXPECT_NE(first.find(videos[0] + " close "), std::string::npos) << first;
  EXPECT_NE(first.find(aacs[0] + " close "), std::string::npos) << first;
  EXPECT_EQ(first.find(videos[1]), std::string::npos) << first;
  EXPECT_NE(second.find(videos[1] + " create "), std::string::npos) << second;
  EXPECT_NE(second.find(aacs[1] + " create "), std::string::npos) << second;
  for (const auto& name : videos) {
    const auto probe = ProbeFile(rig.path(name));
    ASSERT_TRUE(probe.opened) << name;
    EXPECT_EQ(probe.Find(AVMEDIA_TYPE_VIDEO)->packets,
              static_cast<int>(name == videos[0] ? split_at : frames - split_at));
    EXPECT_EQ(probe.Find(AVMEDIA_TYPE_VIDEO)->decode_errors, 0);
  }
  for (const auto& name : aacs) {
    const auto probe = ProbeFile(rig.path(name));
    ASSERT_TRUE(probe.opened) << name;
    EXPECT_GT(probe.Find(AVMEDIA_TYPE_AUDIO)->packets, 10);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Variants, SplitTest,
    ::testing::Values(SplitRow{Kind::kSecond, false}, SplitRow{Kind::kLegacy, false},
                      SplitRow{Kind::kSecond, true}, SplitRow{Kind::kLegacy, true}),
    [](const ::testing::TestParamInfo<SplitRow>& info) {
      return std::string(test::KindName(info.param.kind)) + (info.param.vp8 ? "_Vp8" : "_H264");
    });

TEST(Split, AudioOnlySplitsAtOnceAndTheFirstWriterDoesNotSplit) {
  for (Kind kind : {Kind::kSecond, Kind::kLegacy}) {
    Rig rig(kind);
    rig.online();
    rig.w().startAudio();
    for (int b = 0; b < 150; ++b) {
      ASSERT_EQ(rig.audio(1, b), 0);
      rig.clock().advance(10);
      if (b == 120) {
        EXPECT_EQ(rig.w().set_split(1), 1);
      }
    }
    rig.w().stopAudio();
    rig.w().cleanupSession();
    EXPECT_EQ(rig.files(".aac").size(), 2u) << test::KindName(kind);
  }
  Rig first(Kind::kFirst);
  first.online();
  first.w().startAudio();
  for (int b = 0; b < 150; ++b) {
    ASSERT_EQ(first.audio(1, b), 0);
    first.clock().advance(10);
  }
  EXPECT_EQ(first.w().set_split(1), 0);
  for (int b = 0; b < 10; ++b) ASSERT_EQ(first.audio(1, b), 0);
  first.w().stopAudio();
  EXPECT_EQ(first.files(".aac").size(), 1u);
}

}  // namespace
}  // namespace recording
}  // namespace tavro
