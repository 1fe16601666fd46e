// H.264 into MP4 through the writers' video entry point, with libx264
// streams; files are read back with the MP4 box reader and libavformat.
#include <gtest/gtest.h>

#include <vector>

#include "cloud_application_library/avcodec/common/h264_helpers.h"
#include "cloud_application_library/avcodec/tests/support/mp4_boxes.h"
#include "support/legacy_test_support.h"

extern "C" {
#include <libavutil/avutil.h>
}

namespace tavro {
namespace recording {
namespace {

using avcodec::test::EncodedFrame;
using avcodec::test::Mp4File;
using avcodec::test::ProbeFile;
using test::H264Frames;
using test::Kind;
using test::Rig;

// Feeds frames with the given gaps (ms) between them.
void Feed(Rig& rig, const std::vector<EncodedFrame>& frames, size_t from, size_t to,
          const std::vector<int>& gaps) {
  for (size_t i = from; i < to; ++i) {
    if (i > from) rig.clock().advance(static_cast<uint64_t>(gaps[(i - from - 1) % gaps.size()]));
    ASSERT_EQ(rig.h264(frames[i]), 0) << "frame " << i;
  }
}

const Mp4File ReadMp4(const std::string& path) {
  return Mp4File(avcodec::test::ReadFileBytes(path));
}

class H264IntoMp4 : public ::testing::TestWithParam<Kind> {};

TEST_P(H264IntoMp4, SamplesFromFirstSpsWithStampDeltas) {
  Rig rig(GetParam());
  rig.online();
  const auto& frames = H264Frames();  // key frames at 0, 25, 50
  const std::vector<int> gaps = {40, 33, 50, 47};
  // Joined in the middle: inter frames make no file.
  Feed(rig, frames, 5, 25, gaps);
  EXPECT_TRUE(rig.files(".mp4").empty());
  rig.clock().advance(40);
  Feed(rig, frames, 25, 60, gaps);
  rig.w().stopVideo();

  const auto mp4s = rig.files(".mp4");
  ASSERT_EQ(mp4s.size(), 1u);
  const Mp4File file = ReadMp4(rig.path(mp4s[0]));
  ASSERT_TRUE(file.ok());
  const auto tracks = file.Tracks();
  ASSERT_EQ(tracks.size(), 1u);
  EXPECT_EQ(file.TimeScale(*tracks[0]), 1000u);
  std::vector<uint32_t> expected;
  for (size_t i = 0; i + 1 < 35; ++i)
    expected.push_back(static_cast<uint32_t>(gaps[i % gaps.size()]));
  expected.push_back(100);  // the last sample, written at stop
  EXPECT_EQ(file.SampleDeltas(*tracks[0]), expected);
  EXPECT_EQ(file.Stss(*tracks[0]), (std::vector<uint32_t>{1, 26}));
  avcodec::test::AvcConfig avc;
  ASSERT_TRUE(file.Avc(*tracks[0], &avc));
  EXPECT_EQ(avc.length_size, 4);
  EXPECT_EQ(avc.sps.size(), 1u);
  EXPECT_EQ(avc.pps.size(), 1u);
  EXPECT_EQ(file.Matrix(*tracks[0]),
            std::vector<uint8_t>(mp4rotation_matrix(0), mp4rotation_matrix(0) + 36));
  // Samples are NAL units behind lengths, as the track declares.
  EXPECT_FALSE(avcodec::test::LengthPrefixedNalTypes(file.Sample(*tracks[0], 0)).empty());

  const auto probe = ProbeFile(rig.path(mp4s[0]));
  ASSERT_TRUE(probe.opened) << probe.error;
  const auto* video = probe.Find(AVMEDIA_TYPE_VIDEO);
  ASSERT_NE(video, nullptr);
  EXPECT_EQ(video->packets, 35);
  EXPECT_EQ(video->decoded_frames, 35);
  EXPECT_EQ(video->decode_errors, 0);
  EXPECT_EQ(video->width, 64);
  EXPECT_EQ(video->height, 64);
}

TEST_P(H264IntoMp4, NewPictureSizeStartsASecondFile) {
  Rig rig(GetParam());
  rig.online();
  Feed(rig, H264Frames(64, 64), 0, 30, {40});
  rig.clock().advance(40);
  Feed(rig, H264Frames(96, 80), 0, 30, {40});
  rig.w().stopVideo();
  rig.w().cleanupSession();
  const auto mp4s = rig.files(".mp4");
  ASSERT_EQ(mp4s.size(), 2u);
  EXPECT_NE(mp4s[0], mp4s[1]);
  const int sizes[2][2] = {{64, 64}, {96, 80}};
  for (int i = 0; i < 2; ++i) {
    const auto probe = ProbeFile(rig.path(mp4s[i]));
    ASSERT_TRUE(probe.opened) << probe.error;
    const auto* video = probe.Find(AVMEDIA_TYPE_VIDEO);
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(video->width, sizes[i][0]);
    EXPECT_EQ(video->height, sizes[i][1]);
    EXPECT_EQ(video->packets, 30);
    EXPECT_EQ(video->decode_errors, 0);
  }
  const auto infos = rig.files(".txt");
  ASSERT_FALSE(infos.empty());
  const std::string text = test::ReadText(rig.path(infos.back()));
  EXPECT_NE(text.find(mp4s[0] + " close "), std::string::npos) << text;
  EXPECT_NE(text.find(mp4s[1] + " create "), std::string::npos) << text;
  EXPECT_NE(text.find(mp4s[1] + " info width=96 height=80"), std::string::npos) << text;
}

INSTANTIATE_TEST_SUITE_P(Variants, H264IntoMp4, ::testing::Values(Kind::kFirst, Kind::kSecond),
                         test::KindParamName);

class H264SizeSwitchLegacy : public ::testing::Test {};

TEST_F(H264SizeSwitchLegacy, NewPictureSizeStartsASecondFile) {
  Rig rig(Kind::kLegacy);
  Feed(rig, H264Frames(64, 64), 0, 30, {40});
  rig.clock().advance(40);
  Feed(rig, H264Frames(96, 80), 0, 30, {40});
  rig.w().stopVideo();
  const auto mp4s = rig.files(".mp4");
  ASSERT_EQ(mp4s.size(), 2u);
  for (const auto& name : mp4s) {
    const auto probe = ProbeFile(rig.path(name));
    ASSERT_TRUE(probe.opened) << probe.error;
    EXPECT_EQ(probe.Find(AVMEDIA_TYPE_VIDEO)->packets, 30);
  }
}

// The frame is SPS, PPS, (SEI), IDR; returns the parts split at the SPS.
std::vector<unsigned char> OversizedKeyFrame(size_t sps_size, size_t frame_size) {
  const EncodedFrame& key = H264Frames()[0];
  std::vector<unsigned char> in(key.data.begin(), key.data.end());
  std::vector<unsigned char> out;
  // Walk the start codes; grow the SPS with filler after its own bytes.
  size_t i = 0;
  std::vector<size_t> starts;
  while (i + 3 <= in.size()) {
    if (in[i] == 0 && in[i + 1] == 0 && in[i + 2] == 1) {
      starts.push_back(i + 3);
      i += 3;
    } else {
      ++i;
    }
  }
  for (size_t n = 0; n < starts.size(); ++n) {
    size_t end = n + 1 < starts.size() ? starts[n + 1] - 3 : in.size();
    while (n + 1 < starts.size() && end > starts[n] && in[end - 1] == 0) --end;
    std::vector<unsigned char> nal(in.begin() + static_cast<long>(starts[n]),
                                   in.begin() + static_cast<long>(end));
    if ((nal[0] & 0x1F) == 7) nal.resize(std::max(nal.size(), sps_size), 0xAA);
    out.insert(out.end(), {0, 0, 0, 1});
    out.insert(out.end(), nal.begin(), nal.end());
  }
  if (out.size() < frame_size) out.resize(frame_size, 0xFF);  // the slice runs to the end
  return out;
}

TEST(H264Bounds, HugeKeyFrameAndLongSpsAreHandled) {
  for (Kind kind : {Kind::kFirst, Kind::kSecond, Kind::kLegacy}) {
    Rig rig(kind);
    std::vector<unsigned char> key = OversizedKeyFrame(80, 700 * 1024);
    TavroRTC::VFrameInfo info = test::FrameInfo(2);
    ASSERT_EQ(rig.w().WriteVideo(rig.videoTs(), 107, key.data(),
                                 static_cast<unsigned int>(key.size()), info),
              0);
    Feed(rig, H264Frames(), 1, 4, {40});
    rig.w().stopVideo();
    const auto mp4s = rig.files(".mp4");
    ASSERT_EQ(mp4s.size(), 1u);
    const Mp4File file = ReadMp4(rig.path(mp4s[0]));
    ASSERT_TRUE(file.ok());
    const auto tracks = file.Tracks();
    ASSERT_EQ(tracks.size(), 1u);
    avcodec::test::AvcConfig avc;
    ASSERT_TRUE(file.Avc(*tracks[0], &avc));
    ASSERT_EQ(avc.sps.size(), 1u);
    EXPECT_EQ(avc.sps[0].size(), 80u);
    const auto sizes = file.SampleSizes(*tracks[0]);
    ASSERT_EQ(sizes.size(), 4u);
    EXPECT_GT(sizes[0], 700u * 1024u - 64u);
  }
}

TEST(H264Bounds, FramesWithoutNalUnitsAreRefused) {
  Rig rig(Kind::kSecond);
  unsigned char junk[] = {1, 2, 3, 4, 5, 6, 7, 8};
  TavroRTC::VFrameInfo info = test::FrameInfo(2);
  EXPECT_EQ(rig.w().WriteVideo(1000, 107, junk, sizeof(junk), info), -1);
  EXPECT_EQ(rig.w().WriteVideo(1000, 107, junk, 2, info), -1);
  EXPECT_EQ(rig.w().WriteVideo(1000, 107, nullptr, 0, info), -1);
  EXPECT_TRUE(rig.files().empty());
}

struct StampRow {
  const char* name;
  Kind kind;
  uint32_t first;              // first stamp, in the variant's unit
  std::vector<int64_t> steps;  // stamp steps in milliseconds
  std::vector<uint32_t> deltas;
  int glitches;
};

void PrintTo(const StampRow& row, std::ostream* os) { *os << row.name; }

class H264Stamps : public ::testing::TestWithParam<StampRow> {};

TEST_P(H264Stamps, SampleTableStaysSane) {
  const StampRow& row = GetParam();
  Rig rig(row.kind);
  const uint32_t unit = row.kind == Kind::kSecond ? 1 : 90;
  const auto& frames = H264Frames();
  uint32_t ts = row.first;
  for (size_t i = 0; i <= row.steps.size(); ++i) {
    if (i > 0) ts += static_cast<uint32_t>(row.steps[i - 1] * static_cast<int64_t>(unit));
    std::vector<unsigned char> data(frames[i].data.begin(), frames[i].data.end());
    TavroRTC::VFrameInfo info = test::FrameInfo(frames[i].key ? 2 : 0);
    ASSERT_EQ(
        rig.w().WriteVideo(ts, 107, data.data(), static_cast<unsigned int>(data.size()), info), 0);
  }
  rig.w().stopVideo();
  EXPECT_EQ(rig.w().getVideoGlicheCnt(), row.glitches);
  const auto mp4s = rig.files(".mp4");
  ASSERT_EQ(mp4s.size(), 1u);
  const Mp4File file = ReadMp4(rig.path(mp4s[0]));
  ASSERT_TRUE(file.ok());
  EXPECT_EQ(file.SampleDeltas(*file.Tracks()[0]), row.deltas);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, H264Stamps,
    ::testing::Values(
        StampRow{"GapOver600IsAGlitch",
                 Kind::kSecond,
                 5000,
                 {40, 700, 40, 600, 40},
                 {40, 700, 40, 600, 40, 100},
                 1},
        StampRow{"BackwardStepGivesOneMs", Kind::kSecond, 5000, {40, -20, 40}, {40, 1, 40, 100}, 0},
        StampRow{"RtpClockWrapCountsForward",
                 Kind::kFirst,
                 0xFFFFFFFFu - 90 * 50,
                 {40, 40, 40, 40},
                 {40, 40, 40, 40, 100},
                 0},
        StampRow{"MillisecondClockWrapCountsForward",
                 Kind::kSecond,
                 0xFFFFFFFFu - 50,
                 {40, 40, 40},
                 {40, 40, 40, 100},
                 0}),
    [](const ::testing::TestParamInfo<StampRow>& info) { return std::string(info.param.name); });

TEST(H264Mute, FirstWriterDropsWhileMutedSecondKeepsWriting) {
  for (Kind kind : {Kind::kFirst, Kind::kSecond}) {
    Rig rig(kind);
    EXPECT_EQ(rig.w().set_video_mute(false), 0);  // no change
    EXPECT_EQ(rig.w().set_video_mute(true), 0);
    Feed(rig, H264Frames(), 0, 10, {40});
    rig.w().stopVideo();
    EXPECT_EQ(rig.files(".mp4").size(), kind == Kind::kFirst ? 0u : 1u) << test::KindName(kind);
  }
  Rig legacy(Kind::kLegacy);
  EXPECT_EQ(legacy.w().set_video_mute(true), 1);
  EXPECT_EQ(legacy.w().set_video_mute(true), 0);
}

TEST(H264Rotation, RotationReachesOnlyTheInformationFile) {
  Rig rig(Kind::kSecond);
  rig.online();
  const auto& frames = H264Frames();
  // Other payload types only update the rotation; no event without a file.
  unsigned char h265[] = {0, 0, 0, 1, 0x40, 0x01};
  TavroRTC::VFrameInfo info = test::FrameInfo(2, 64, 64, 90);
  EXPECT_EQ(rig.w().WriteVideo(1000, 109, h265, sizeof(h265), info), 0);
  EXPECT_EQ(rig.w().WriteVideo(1000, 47, h265, sizeof(h265), info), 0);
  EXPECT_TRUE(rig.files().empty());
  rig.clock().advance(40);
  ASSERT_EQ(rig.h264(frames[0], 90), 0);
  rig.clock().advance(40);
  ASSERT_EQ(rig.h264(frames[1], 180), 0);
  rig.clock().advance(40);
  rig.w().stopVideo();
  const auto mp4s = rig.files(".mp4");
  ASSERT_EQ(mp4s.size(), 1u);
  const Mp4File file = ReadMp4(rig.path(mp4s[0]));
  EXPECT_EQ(file.Matrix(*file.Tracks()[0]),
            std::vector<uint8_t>(mp4rotation_matrix(0), mp4rotation_matrix(0) + 36));
  const std::string text = test::ReadText(rig.path(rig.files(".txt").back()));
  EXPECT_NE(text.find("info width=64 height=64 rotation=90"), std::string::npos) << text;
  EXPECT_NE(text.find(mp4s[0] + " rotate rotation=180"), std::string::npos) << text;
}

TEST(H264Stop, StopWithoutVideoDoesNothing) {
  for (Kind kind : {Kind::kFirst, Kind::kSecond, Kind::kLegacy}) {
    Rig rig(kind);
    EXPECT_EQ(rig.w().stopVideo(), 0);
    EXPECT_EQ(rig.w().startVideo(), 1);
    EXPECT_TRUE(rig.files().empty());
  }
}

}  // namespace
}  // namespace recording
}  // namespace tavro
