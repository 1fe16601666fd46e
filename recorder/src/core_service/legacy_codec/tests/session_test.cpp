// Ten-second scripted sessions per writer: exactly the expected files,
// each readable by libavformat.
#include <gtest/gtest.h>

#include <algorithm>

#include "support/legacy_test_support.h"

extern "C" {
#include <libavutil/avutil.h>
}

namespace tavro {
namespace recording {
namespace {

using avcodec::test::EncodedFrame;
using avcodec::test::ProbeFile;
using test::Kind;
using test::Rig;
using test::RigOptions;

enum class Video { kH264, kVp8 };

struct SessionRow {
  Kind kind;
  Video video;
  uint32_t mixed;
};

void PrintTo(const SessionRow& row, std::ostream* os) {
  *os << test::KindName(row.kind) << (row.video == Video::kVp8 ? " VP8" : " H.264")
      << (row.mixed ? " mixed" : "");
}

const std::vector<EncodedFrame>& TenSeconds(Video video) {
  static const std::vector<EncodedFrame> h264 = avcodec::test::EncodeH264(64, 64, 250, 25, 50);
  static const std::vector<EncodedFrame> vp8 = avcodec::test::EncodeVp8(64, 64, 250, 25);
  return video == Video::kH264 ? h264 : vp8;
}

class TenSecondSession : public ::testing::TestWithParam<SessionRow> {};

TEST_P(TenSecondSession, LeavesExactlyTheExpectedReadableFiles) {
  const SessionRow& row = GetParam();
  RigOptions options;
  options.mixed = row.mixed;
  Rig rig(row.kind, options);
  const auto& frames = TenSeconds(row.video);
  rig.w().cleanupSession();  // the service starts recording
  rig.online();
  rig.w().startAudio();
  for (size_t i = 0; i < frames.size(); ++i) {
    ASSERT_EQ(row.video == Video::kH264 ? rig.h264(frames[i]) : rig.vp8(frames[i], 64, 64), 0);
    for (int b = 0; b < 4; ++b) {
      ASSERT_EQ(rig.audio(2, static_cast<int>(i) * 4 + b, true, 64000), 0);
      rig.clock().advance(10);
    }
  }
  rig.w().stopVideo();
  rig.w().stopAudio();
  rig.w().releaseAACEncoder();
  rig.w().cleanupSession();  // the service stops recording
  rig.destroy();

  const std::string stamp = test::StampAt(1000000);
  const std::string video_ext = row.video == Video::kH264 ? ".mp4" : ".webm";
  std::vector<std::string> expected = {"1234_" + stamp + video_ext, "uid_1234_" + stamp + ".txt"};
  const bool audio_in_mp4 = row.mixed != 0 && row.video == Video::kH264;
  if (!audio_in_mp4 && row.mixed == 0) {
    expected.push_back("1234_" + test::StampAt(1000001) + ".aac");
  }
  if (row.mixed != 0 && row.video == Video::kVp8) {
    // The AAC track has its MP4 file of its own.
    expected.push_back("1234_" + test::StampAt(1000001) + ".mp4");
  }
  if (row.kind != Kind::kLegacy) expected.push_back(".uid_1234_" + stamp + ".txt");
  std::sort(expected.begin(), expected.end());
  ASSERT_EQ(test::ListDir(rig.dir()), expected);

  int video_packets = 0;
  int audio_packets = 0;
  for (const std::string& name : expected) {
    if (name.find(".txt") != std::string::npos) continue;
    const auto probe = ProbeFile(rig.path(name));
    ASSERT_TRUE(probe.opened) << name << ": " << probe.error;
    if (const auto* v = probe.Find(AVMEDIA_TYPE_VIDEO)) {
      EXPECT_EQ(v->decode_errors, 0) << name;
      EXPECT_NEAR(v->duration_s, 10.0, 0.2) << name;
      video_packets += v->packets;
    }
    if (const auto* a = probe.Find(AVMEDIA_TYPE_AUDIO)) {
      EXPECT_EQ(a->decode_errors, 0) << name;
      EXPECT_EQ(a->channels, 2) << name;
      EXPECT_NEAR(a->duration_s, 10.0, 0.2) << name;
      audio_packets += a->packets;
    }
  }
  EXPECT_EQ(video_packets, 250);
  EXPECT_NEAR(audio_packets, 10 * 48000 / 1024, 2);
  const std::string info = test::ReadText(rig.path("uid_1234_" + stamp + ".txt"));
  EXPECT_NE(info.find(" info channels=2"), std::string::npos) << info;
  EXPECT_NE(info.find(" info width=64 height=64 rotation=0"), std::string::npos) << info;
}

INSTANTIATE_TEST_SUITE_P(Variants, TenSecondSession,
                         ::testing::Values(SessionRow{Kind::kFirst, Video::kH264, 0},
                                           SessionRow{Kind::kSecond, Video::kH264, 0},
                                           SessionRow{Kind::kLegacy, Video::kH264, 0},
                                           SessionRow{Kind::kFirst, Video::kH264, 1},
                                           SessionRow{Kind::kSecond, Video::kH264, 1},
                                           SessionRow{Kind::kLegacy, Video::kH264, 1},
                                           SessionRow{Kind::kFirst, Video::kVp8, 0},
                                           SessionRow{Kind::kSecond, Video::kVp8, 0},
                                           SessionRow{Kind::kLegacy, Video::kVp8, 0},
                                           SessionRow{Kind::kSecond, Video::kVp8, 1}),
                         [](const ::testing::TestParamInfo<SessionRow>& info) {
                           return std::string(test::KindName(info.param.kind)) +
                                  (info.param.video == Video::kVp8 ? "_Vp8" : "_H264") +
                                  (info.param.mixed ? "_Mixed" : "_Separate");
                         });

}  // namespace
}  // namespace recording
}  // namespace tavro
