// The H.265 levels by their luma limits, each with a configurable share of
// bitrate an H.265 encoder may save against H.264 at that level.
#ifndef CHAT_ENGINE_VIDEO_ENGINE_H265_LEVEL_TABLE_H_
#define CHAT_ENGINE_VIDEO_ENGINE_H265_LEVEL_TABLE_H_

#include <cstdint>

struct cJSON;

namespace tavro {
namespace media {

constexpr int kH265LevelCount = 12;

// The row's name as the ratio object names it; nullptr outside 0..11.
const char* H265LevelName(int level);
// The first level whose picture size and sample rate hold width x height at
// frameRate (32-bit unsigned products); -1 for non-positive arguments or
// when no level does.
int H265LevelFor(int width, int height, int frameRate);
// Level 0..11 and ratio 0..99 (percent), else -1.
int setH265SaveBitrateRatioForLevel(int level, int ratio);
// Every level named in `ratios` (integer members) takes its ratio, in table
// order; -1 without an object or at the first refused value.
int SetH265SaveBitrateRatios(const cJSON* ratios);
// The level's ratio as a fraction; 0.0 outside 0..11.
double H265SaveBitrateRatio(int level);
double H265SaveBitrateRatioFor(int width, int height, int frameRate);

}  // namespace media
}  // namespace tavro

#endif  // CHAT_ENGINE_VIDEO_ENGINE_H265_LEVEL_TABLE_H_
