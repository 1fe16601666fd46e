#include "rtc_sdk/src/main/video_profile.h"

#include <array>

namespace tavro {
namespace rtc {

namespace {

constexpr VideoProfile::Entry kLandscape[] = {
    {0, 160, 120, 15, 65},      {2, 120, 120, 15, 50},      {10, 320, 180, 15, 140},    {12, 180, 180, 15, 100},
    {13, 240, 180, 15, 120},    {20, 320, 240, 15, 200},    {22, 240, 240, 15, 140},    {23, 424, 240, 15, 220},
    {30, 640, 360, 15, 400},    {32, 360, 360, 15, 260},    {33, 640, 360, 30, 600},    {35, 360, 360, 30, 400},
    {36, 480, 360, 15, 320},    {37, 480, 360, 30, 490},    {38, 640, 360, 15, 800},    {39, 640, 360, 24, 800},
    {100, 640, 360, 24, 1000},  {40, 640, 480, 15, 500},    {42, 480, 480, 15, 400},    {43, 640, 480, 30, 750},
    {45, 480, 480, 30, 600},    {47, 848, 480, 15, 610},    {48, 848, 480, 30, 930},    {49, 640, 480, 10, 400},
    {50, 1280, 720, 15, 1130},  {52, 1280, 720, 30, 1710},  {54, 960, 720, 15, 910},    {55, 960, 720, 30, 1380},
    {60, 1920, 1080, 15, 2080}, {62, 1920, 1080, 30, 3150}, {64, 1920, 1080, 60, 4780}, {66, 2560, 1440, 30, 4850},
    {67, 2560, 1440, 60, 7350}, {70, 3840, 2160, 30, 8190}, {72, 3840, 2160, 60, 13500},
};
constexpr int kLandscapeCount = sizeof(kLandscape) / sizeof(kLandscape[0]);
static_assert(2 + 2 * kLandscapeCount == VideoProfile::kEntries, "two custom slots, landscape and portrait");

std::array<VideoProfile::Entry, VideoProfile::kEntries> build() {
  std::array<VideoProfile::Entry, VideoProfile::kEntries> t{};
  t[0] = {-1, 0, 0, 0, 0};
  t[1] = {-2, 0, 0, 0, 0};
  for (int i = 0; i < kLandscapeCount; ++i) {
    const VideoProfile::Entry& l = kLandscape[i];
    t[2 + i] = l;
    t[2 + kLandscapeCount + i] = {1000 + l.profile, l.height, l.width, l.frameRate, l.bitrate};
  }
  return t;
}

std::array<VideoProfile::Entry, VideoProfile::kEntries>& table() {
  static std::array<VideoProfile::Entry, VideoProfile::kEntries> t = build();
  return t;
}

}  // namespace

int VideoProfile::getSlotByProfile(int profile) {
  if (profile == -1) return 0;
  if (profile == -2) return 1;
  return -1;
}

int VideoProfile::setVideoProfile(int profile, int width, int height, int frameRate, int bitrate) {
  const int slot = getSlotByProfile(profile);
  if (slot < 0) return -2;
  Entry& e = table()[slot];
  e.width = static_cast<int16_t>(width);
  e.height = static_cast<int16_t>(height);
  e.frameRate = static_cast<int16_t>(frameRate);
  e.bitrate = static_cast<int16_t>(bitrate);
  return 0;
}

bool VideoProfile::getVideoOptionsByProfile(int profile, bool swap, VideoNetOptions& options) {
  for (const Entry& e : table()) {
    if (e.profile != profile) continue;
    options.width = swap ? e.height : e.width;
    options.height = swap ? e.width : e.height;
    options.frameRate = e.frameRate;
    options.bitrate = e.bitrate;
    return true;
  }
  return false;
}

const VideoProfile::Entry* VideoProfile::entries() { return table().data(); }

}  // namespace rtc
}  // namespace tavro
