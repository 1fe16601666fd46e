// Test clips made with libx264/libx265 through libavcodec, and a direct
// send/receive decode of them to compare against.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/pixfmt.h>
}

namespace avc_test {

struct ClipSpec {
  std::string encoder;  // "libx264" or "libx265"
  AVPixelFormat format;
  int width;
  int height;
  int frames;
  int bframes;
  int keyint;
};

// One picture as packed planes (each plane's own width x height, no padding).
struct Picture {
  int width = 0;
  int height = 0;
  int chroma_width = 0;
  int chroma_height = 0;
  std::vector<uint8_t> y, u, v;
};

struct Clip {
  std::vector<std::vector<uint8_t>> units;  // access units, decode order
  std::vector<Picture> sources;             // display order, 8-bit values
};

// Empty units on failure.
Clip EncodeClip(const ClipSpec& spec);

// Decodes every unit with a fresh default decoder and drains it at the end;
// pictures in output order, converted to nothing (native layout).
std::vector<Picture> DirectDecode(bool hevc, const std::vector<std::vector<uint8_t>>& units,
                                  size_t first_unit = 0);

// The parameter-set NAL units (H.264 types 7 and 8) of an Annex B unit, with
// their start codes; a small scan for the tests only.
std::vector<uint8_t> H264ParameterSets(const std::vector<uint8_t>& unit);

double PlanePsnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b);

// Box average of a plane down to the target size (whole factors 1 or 2).
std::vector<uint8_t> Subsample(const std::vector<uint8_t>& plane, int width, int height,
                               int target_width, int target_height);

}  // namespace avc_test
