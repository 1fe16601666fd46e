#include "chat_engine/video_params.h"

#include <atomic>
#include <cmath>
#include <cstdint>

#include "media_engine_api.h"

namespace tavro {
namespace media {
namespace {

const uint32_t kMaxLongSide = 4096;
const uint32_t kMaxShortSide = 2160;
const uint32_t kMinSide = 64;
const uint32_t kMinSideRawAudio = 16;
const uint32_t kMaxFrameRate = 60;
const int64_t kMaxBitrateLimit = 6500000;
const int kMaxScreenDefaultBitrate = 1500000;

std::atomic<VideoParameterReader> g_reader(nullptr);

// Rounds up to a multiple of 4 in unsigned arithmetic, so that negative and
// huge requests wrap to large values and are then cut to the maximum.
uint32_t RoundUp4(int value) { return (static_cast<uint32_t>(value) + 3u) & ~3u; }

int ClampSide(int& side, uint32_t maxSide, uint32_t minSide, int cutBit, int raisedBit) {
  const uint32_t rounded = RoundUp4(side);
  if (rounded > maxSide) {
    side = static_cast<int>(maxSide);
    return cutBit;
  }
  if (rounded < minSide) {
    side = static_cast<int>(minSide);
    return raisedBit;
  }
  side = static_cast<int>(rounded);
  return 0;
}

int64_t Capped(int64_t limit) { return limit > kMaxBitrateLimit ? kMaxBitrateLimit : limit; }

}  // namespace

int BaseVideoBitrate(int width, int height, int frameRate, double scale,
                     double frameRateExponent) {
  const double area = static_cast<double>(static_cast<int32_t>(width * height)) / 640.0 / 360.0;
  const double value = scale * std::pow(static_cast<double>(frameRate) / 15.0, frameRateExponent) *
                       std::pow(area, 0.75);
  return static_cast<int>(value);
}

int ValidateVideoParameters(int& width, int& height, int& frameRate, int& bitrate,
                            bool isCommunication, const VideoParameterOptions* options) {
  const uint32_t minSide = (options && options->rawAudioMode) ? kMinSideRawAudio : kMinSide;

  if (options && options->freestyleCustomer) {
    width = static_cast<int>(RoundUp4(width));
    height = static_cast<int>(RoundUp4(height));
    return 0;
  }

  // Landscape when the request (before rounding) is wider than high.
  const bool landscape = width > height;
  const uint32_t maxWidth = landscape ? kMaxLongSide : kMaxShortSide;
  const uint32_t maxHeight = landscape ? kMaxShortSide : kMaxLongSide;

  int result = 0;
  result |= ClampSide(width, maxWidth, minSide, kWidthCutToMax, kWidthRaisedToMin);
  result |= ClampSide(height, maxHeight, minSide, kHeightCutToMax, kHeightRaisedToMin);

  if (static_cast<uint32_t>(frameRate) > kMaxFrameRate) {
    frameRate = static_cast<int>(kMaxFrameRate);
    result |= kFrameRateCutTo60;
  } else if (frameRate == 0) {
    frameRate = 1;
    result |= kFrameRateZeroRaised;
  }

  const int64_t base = BaseVideoBitrate(width, height, frameRate);
  int64_t upper = 0;
  int64_t lower = 0;
  if (options && options->videoContent == 2) {
    upper = 10 * base;
    lower = static_cast<uint32_t>(base) / 3u;
    if (options->screenSharingBitrate) {
      const int64_t screen = BaseVideoBitrate(width, height, frameRate, 400000.0, 0.3);
      upper = 3 * screen;
      lower = static_cast<uint32_t>(screen) / 4u;
    }
    if (bitrate == 0 || bitrate == -1) {
      const int byArea = (width * height / 230400) * 300000;
      bitrate = byArea > kMaxScreenDefaultBitrate ? kMaxScreenDefaultBitrate : byArea;
    }
  } else if (isCommunication) {
    upper = 3 * base;
    lower = base;
    if (bitrate == 0 || bitrate == -1) bitrate = static_cast<int>(2 * base);
  } else {
    upper = 6 * base;
    lower = 2 * base;
    if (bitrate == 0) {
      bitrate = static_cast<int>(4 * base);
    } else if (bitrate == -1) {
      bitrate = static_cast<int>(2 * base);
    }
  }

  upper = Capped(upper);
  lower = Capped(lower);
  // A negative request other than -1 compares as a huge unsigned value and
  // therefore ends at the upper limit.
  const uint32_t requested = static_cast<uint32_t>(bitrate);
  if (requested > static_cast<uint64_t>(upper)) {
    bitrate = static_cast<int>(upper);
    result |= kBitrateCutToUpper;
  } else if (requested < static_cast<uint64_t>(lower)) {
    bitrate = static_cast<int>(lower);
    result |= kBitrateRaisedToLower;
  }
  return result;
}

void SetVideoParameterReader(VideoParameterReader reader) { g_reader.store(reader); }

}  // namespace media
}  // namespace tavro

extern "C" int validateVideoParameters(int* width, int* height, int* frameRate, int* bitrate,
                                       bool isCommunication,
                                       tavro::config::IParameterCollection* parameters) {
  if (!width || !height || !frameRate || !bitrate) return 0;
  tavro::media::VideoParameterOptions options;
  const tavro::media::VideoParameterOptions* used = nullptr;
  if (parameters) {
    tavro::media::VideoParameterReader reader = tavro::media::g_reader.load();
    if (reader && reader(parameters, &options)) used = &options;
  }
  return tavro::media::ValidateVideoParameters(*width, *height, *frameRate, *bitrate,
                                               isCommunication, used);
}
