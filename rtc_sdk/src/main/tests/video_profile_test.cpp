#include "rtc_sdk/src/main/video_profile.h"

#include <gtest/gtest.h>

#include <set>

using tavro::rtc::VideoNetOptions;
using tavro::rtc::VideoProfile;

namespace {

TEST(VideoProfileTest, LookupsWithAndWithoutSwap) {
  struct Case {
    int profile;
    bool swap;
    int width, height, fps, kbps;
  };
  const Case cases[] = {
      {30, false, 640, 360, 15, 400}, {30, true, 360, 640, 15, 400},     {1030, false, 360, 640, 15, 400},
      {1030, true, 640, 360, 15, 400}, {1000, false, 120, 160, 15, 65},  {1100, false, 360, 640, 24, 1000},
      {1072, false, 2160, 3840, 60, 13500}, {72, false, 3840, 2160, 60, 13500},
  };
  for (const Case& c : cases) {
    VideoNetOptions o;
    o.minBitrate = 77;
    ASSERT_TRUE(VideoProfile::getVideoOptionsByProfile(c.profile, c.swap, o)) << c.profile;
    EXPECT_EQ(o.width, c.width) << c.profile;
    EXPECT_EQ(o.height, c.height) << c.profile;
    EXPECT_EQ(o.frameRate, c.fps) << c.profile;
    EXPECT_EQ(o.bitrate, c.kbps) << c.profile;
    EXPECT_EQ(o.minBitrate, 77) << "only the four fields are written";
  }
}

TEST(VideoProfileTest, UnknownProfileLeavesTheOptions) {
  VideoNetOptions o;
  o.width = 5;
  EXPECT_FALSE(VideoProfile::getVideoOptionsByProfile(31, false, o));
  EXPECT_EQ(o.width, 5);
  EXPECT_EQ(o.height, -1);
}

TEST(VideoProfileTest, TableShapeAndUniqueProfiles) {
  const VideoProfile::Entry* e = VideoProfile::entries();
  std::set<int> seen;
  for (int i = 0; i < VideoProfile::kEntries; ++i) EXPECT_TRUE(seen.insert(e[i].profile).second) << e[i].profile;
  EXPECT_EQ(e[0].profile, -1);
  EXPECT_EQ(e[1].profile, -2);
  EXPECT_EQ(e[2].profile, 0);
  EXPECT_EQ(e[36].profile, 72);
  EXPECT_EQ(e[37].profile, 1000);
  EXPECT_EQ(e[71].profile, 1072);
}

TEST(VideoProfileTest, OnlyTheCustomSlotsAreWritable) {
  EXPECT_EQ(VideoProfile::getSlotByProfile(-1), 0);
  EXPECT_EQ(VideoProfile::getSlotByProfile(-2), 1);
  EXPECT_EQ(VideoProfile::getSlotByProfile(30), -1);
  VideoNetOptions o;
  ASSERT_TRUE(VideoProfile::getVideoOptionsByProfile(-1, false, o));
  EXPECT_EQ(o.width, 0);
  EXPECT_EQ(VideoProfile::setVideoProfile(-2, 1280, 720, 30, 1500), 0);
  ASSERT_TRUE(VideoProfile::getVideoOptionsByProfile(-2, false, o));
  EXPECT_EQ(o.width, 1280);
  EXPECT_EQ(o.height, 720);
  EXPECT_EQ(o.frameRate, 30);
  EXPECT_EQ(o.bitrate, 1500);
  EXPECT_EQ(VideoProfile::setVideoProfile(30, 1, 1, 1, 1), -2);
  ASSERT_TRUE(VideoProfile::getVideoOptionsByProfile(30, false, o));
  EXPECT_EQ(o.width, 640);
  EXPECT_EQ(VideoProfile::setVideoProfile(-2, 0, 0, 0, 0), 0);
}

}  // namespace
