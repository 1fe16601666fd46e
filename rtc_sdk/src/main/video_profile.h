// The process-wide table from a video profile number to size, frame rate
// and bitrate: two custom slots (-1, -2), 35 landscape profiles and their
// portrait twins (1000 + n). No lock: slot -2 is written and read on the
// default worker.
#pragma once

#include <cstdint>

#include "rtc_sdk/src/call/video_net_options.h"

namespace tavro {
namespace rtc {

class VideoProfile {
 public:
  struct Entry {
    int32_t profile;
    int16_t width;
    int16_t height;
    int16_t frameRate;
    int16_t bitrate;  // kbps
  };
  static constexpr int kEntries = 72;

  // 0 for -1, 1 for -2, -1 otherwise.
  static int getSlotByProfile(int profile);
  // 0, or -2 when the profile has no custom slot; values cut to 16 bits.
  static int setVideoProfile(int profile, int width, int height, int frameRate, int bitrate);
  // False (options untouched) for a profile not in the table.
  static bool getVideoOptionsByProfile(int profile, bool swap, VideoNetOptions& options);
  static const Entry* entries();
};

}  // namespace rtc
}  // namespace tavro
