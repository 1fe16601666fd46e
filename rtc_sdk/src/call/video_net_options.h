// The video options of a profile, shared between the engine interface and
// the call layer; a fresh record has every field at -1.
#pragma once

#include <cstdint>

namespace tavro {
namespace rtc {

struct VideoNetOptions {
  int32_t width = -1;
  int32_t height = -1;
  int32_t bitrate = -1;  // kbps
  int32_t minBitrate = -1;
  int32_t frameRate = -1;
  int32_t minFrameRate = -1;
  int32_t orientationMode = -1;
  int32_t degradationPreference = -1;
  int32_t codecIndex = -1;
  int32_t adjustFrameRate = -1;
  int32_t dualStreamMode = -1;  // 0 off, otherwise on
};

}  // namespace rtc
}  // namespace tavro
