#include "chat_engine/video_engine/h265_level_table.h"

#include <cjson/cJSON.h>

#include <atomic>

#include "system_wrappers/interface/trace.h"

namespace tavro {
namespace media {
namespace {

struct Level {
  const char* name;
  uint32_t maxSampleRate;
  uint32_t maxPictureSize;
};

const Level kLevels[kH265LevelCount] = {
    {"H265_128X96_30FPS", 552960u, 36864u},
    {"H265_320X240_30FPS", 3686400u, 122880u},
    {"H265_640X360_30FPS", 7372800u, 245760u},
    {"H265_960X540_30FPS", 16588800u, 552960u},
    {"H265_1280X720_30FPS", 33177600u, 983040u},
    {"H265_1920X1080_30FPS", 66846720u, 2228224u},
    {"H265_1920X1080_60FPS", 133693440u, 2228224u},
    {"H265_3840X2160_30FPS", 267386880u, 8912896u},
    {"H265_3840X2160_60FPS", 534773760u, 8912896u},
    {"H265_3840X2160_120FPS", 1069547520u, 35651584u},
    {"H265_8K_60FPS", 2139095040u, 35651584u},
    {"H265_8K_120FPS", 4278190080u, 35651584u},
};

// Written at start-up and by parameter changes, read by the encoders.
std::atomic<int> g_ratios[kH265LevelCount];

}  // namespace

const char* H265LevelName(int level) {
  return level >= 0 && level < kH265LevelCount ? kLevels[level].name : nullptr;
}

int H265LevelFor(int width, int height, int frameRate) {
  if (width <= 0 || height <= 0 || frameRate <= 0) return -1;
  const uint32_t size = static_cast<uint32_t>(width) * static_cast<uint32_t>(height);
  const uint32_t rate = size * static_cast<uint32_t>(frameRate);
  for (int i = 0; i < kH265LevelCount; ++i)
    if (kLevels[i].maxPictureSize >= size && kLevels[i].maxSampleRate >= rate) return i;
  return -1;
}

int setH265SaveBitrateRatioForLevel(int level, int ratio) {
  if (level < 0 || level >= kH265LevelCount || ratio < 0 || ratio > 99) return -1;
  g_ratios[level].store(ratio);
  return 0;
}

int SetH265SaveBitrateRatios(const cJSON* ratios) {
  if (!ratios || !cJSON_IsObject(ratios)) return -1;
  for (int i = 0; i < kH265LevelCount; ++i) {
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(ratios, kLevels[i].name);
    if (!item || !cJSON_IsNumber(item)) continue;
    const int value = item->valueint;
    TavroRTC::Trace::Add(TavroRTC::kTraceDebug, TavroRTC::kTraceChatEngine, -1,
                         "h265SaveBrRatio parameter %s : %d", kLevels[i].name, value);
    if (setH265SaveBitrateRatioForLevel(i, value) != 0) {
      TavroRTC::Trace::Add(TavroRTC::kTraceError, TavroRTC::kTraceChatEngine, -1,
                           "setH265SaveBitrateRatioForLevel fail, level = %s, saveBrRatio = %d",
                           kLevels[i].name, value);
      return -1;
    }
  }
  return 0;
}

double H265SaveBitrateRatio(int level) {
  if (level < 0 || level >= kH265LevelCount) return 0.0;
  return g_ratios[level].load() / 100.0;
}

double H265SaveBitrateRatioFor(int width, int height, int frameRate) {
  return H265SaveBitrateRatio(H265LevelFor(width, height, frameRate));
}

}  // namespace media
}  // namespace tavro
