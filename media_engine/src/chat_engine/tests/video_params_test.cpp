#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "chat_engine/video_params.h"
#include "media_engine_api.h"

namespace {

using tavro::media::ValidateVideoParameters;
using tavro::media::VideoParameterOptions;

struct Case {
  const char* name;
  int width, height, frameRate, bitrate;
  bool communication;
  VideoParameterOptions options;
  bool withOptions;
  int wantWidth, wantHeight, wantFrameRate, wantBitrate;
  int wantMask;
};

VideoParameterOptions Opts(bool rawAudio, bool freestyle, int content, bool screenSharing) {
  VideoParameterOptions o;
  o.rawAudioMode = rawAudio;
  o.freestyleCustomer = freestyle;
  o.videoContent = content;
  o.screenSharingBitrate = screenSharing;
  return o;
}

const VideoParameterOptions kNone;

// Expected bitrates are the base figure 200000 x (fps/15)^0.6 x (area/640/360)^0.75
// worked out by hand for each size.
const std::vector<Case> kCases = {
    {"360p communication default bitrate", 640, 360, 15, 0, true, kNone, false,
     640, 360, 15, 400000, 0},
    {"360p live default bitrate", 640, 360, 15, 0, false, kNone, false, 640, 360, 15, 800000, 0},
    {"720p30 live bitrate 0 takes four times base", 1280, 720, 30, 0, false, kNone, false,
     1280, 720, 30, 3429672, 0},
    {"720p30 live bitrate -1 takes twice base", 1280, 720, 30, -1, false, kNone, false,
     1280, 720, 30, 1714836, 0},
    {"sizes round up to a multiple of 4 without a bit", 638, 358, 15, 0, true, kNone, false,
     640, 360, 15, 400000, 0},
    {"odd width rounds and stays", 1922, 1080, 30, 2000000, true, kNone, false,
     1924, 1080, 30, 2000000, 0},
    {"too wide is cut to 4096", 5000, 300, 15, 0, true, kNone, false,
     4096, 300, 15, 1403812, 0x01},
    {"4100x2000 cut to 4096", 4100, 2000, 15, 0, true, kNone, false,
     4096, 2000, 15, 2 * 2912128, 0x01},
    {"tiny picture raised to 64x64", 10, 10, 15, 0, true, kNone, false,
     64, 64, 15, 19474, 0x02 | 0x08},
    {"raw audio mode lowers the minimum to 16", 10, 10, 15, 0, true,
     Opts(true, false, 0, false), true, 16, 16, 15, 2434, 0x02 | 0x08},
    {"portrait 1080x1920 accepted", 1080, 1920, 30, 0, true, kNone, false,
     1080, 1920, 30, 2 * 1575178, 0},
    {"portrait width limit is 2160", 2200, 3000, 15, 0, true, kNone, false,
     2160, 3000, 15, 2 * 2442583, 0x01},
    {"negative width wraps and is cut to the maximum", -8, 360, 15, 0, true, kNone, false,
     2160, 360, 15, -1, 0x01},
    {"frame rate 0 raised to 1", 640, 360, 0, 0, true, kNone, false,
     640, 360, 1, 78778, 0x20},
    {"frame rate 75 cut to 60", 640, 360, 75, 0, true, kNone, false,
     640, 360, 60, -1, 0x10},
    {"negative frame rate cut to 60", 640, 360, -5, 0, true, kNone, false,
     640, 360, 60, -1, 0x10},
    {"bitrate above three times base cut", 640, 360, 15, 10000000, true, kNone, false,
     640, 360, 15, 600000, 0x40},
    {"bitrate below base raised", 640, 360, 15, 1000, true, kNone, false,
     640, 360, 15, 200000, 0x80},
    {"negative bitrate other than -1 ends at the upper limit", 640, 360, 15, -7, true, kNone,
     false, 640, 360, 15, 600000, 0x40},
    {"4K60 communication capped at 6500000", 4096, 2160, 60, 20000000, true, kNone, false,
     4096, 2160, 60, 6500000, 0x40},
    {"4K60 live default above the cap", 4096, 2160, 60, 0, false, kNone, false,
     4096, 2160, 60, 6500000, 0x40},
    {"screen content small picture raised to a third of base", 320, 240, 15, -1, true,
     Opts(false, false, 2, false), true, 320, 240, 15, 29246, 0x80},
    {"screen content default by area capped at 1500000", 1920, 1080, 15, 0, true,
     Opts(false, false, 2, false), true, 1920, 1080, 15, 1500000, 0},
    {"screen sharing bitrate uses its own limits", 1280, 720, 15, 20000000, true,
     Opts(false, false, 2, true), true, 1280, 720, 15, 3394110, 0x40},
    {"screen sharing default by area", 1280, 720, 15, -1, true, Opts(false, false, 2, true),
     true, 1280, 720, 15, 1200000, 0},
    {"screen content value other than 2 uses the normal rules", 640, 360, 15, 0, true,
     Opts(false, false, 1, false), true, 640, 360, 15, 400000, 0},
    {"freestyle only rounds the size", 641, 479, 0, 99999999, true,
     Opts(false, true, 0, false), true, 644, 480, 0, 99999999, 0},
};

TEST(ValidateVideoParameters, CorrectsEachCaseOfTheTable) {
  for (const Case& c : kCases) {
    int w = c.width, h = c.height, fps = c.frameRate, rate = c.bitrate;
    const int mask = ValidateVideoParameters(w, h, fps, rate, c.communication,
                                             c.withOptions ? &c.options : nullptr);
    EXPECT_EQ(mask, c.wantMask) << c.name;
    EXPECT_EQ(w, c.wantWidth) << c.name;
    EXPECT_EQ(h, c.wantHeight) << c.name;
    EXPECT_EQ(fps, c.wantFrameRate) << c.name;
    if (c.wantBitrate >= 0) {
      EXPECT_EQ(rate, c.wantBitrate) << c.name;
    }
  }
}

// Frame rate 60 keeps the bitrate between base and three times base for the
// corrected values, whatever was asked.
TEST(ValidateVideoParameters, ResultAlwaysWithinTheLimitsOfTheCorrectedValues) {
  const int requests[] = {0, -1, -7, 1, 150000, 400000, 10000000};
  for (int request : requests) {
    int w = 640, h = 360, fps = 75, rate = request;
    ValidateVideoParameters(w, h, fps, rate, true, nullptr);
    const int base = tavro::media::BaseVideoBitrate(640, 360, 60);
    EXPECT_GE(rate, base) << request;
    EXPECT_LE(rate, 3 * base) << request;
  }
}

bool g_readerCalled = false;
bool ScreenContentReader(tavro::config::IParameterCollection*, VideoParameterOptions* options) {
  g_readerCalled = true;
  options->videoContent = 2;
  return true;
}

TEST(ValidateVideoParametersEntryPoint, ReadsOptionsOnlyThroughAnInstalledReader) {
  int storage = 0;
  auto* collection = reinterpret_cast<tavro::config::IParameterCollection*>(&storage);

  int w = 320, h = 240, fps = 15, rate = -1;
  tavro::media::SetVideoParameterReader(nullptr);
  EXPECT_EQ(validateVideoParameters(&w, &h, &fps, &rate, true, collection), 0);
  EXPECT_EQ(rate, 2 * tavro::media::BaseVideoBitrate(320, 240, 15));

  tavro::media::SetVideoParameterReader(&ScreenContentReader);
  w = 320, h = 240, fps = 15, rate = -1;
  EXPECT_EQ(validateVideoParameters(&w, &h, &fps, &rate, true, collection), 0x80);
  EXPECT_TRUE(g_readerCalled);

  // Without a collection the reader is not asked.
  g_readerCalled = false;
  w = 320, h = 240, fps = 15, rate = -1;
  EXPECT_EQ(validateVideoParameters(&w, &h, &fps, &rate, true, nullptr), 0);
  EXPECT_FALSE(g_readerCalled);
  tavro::media::SetVideoParameterReader(nullptr);
}

TEST(ValidateVideoParametersEntryPoint, NullValuePointersChangeNothing) {
  int w = 10, h = 10, fps = 0;
  EXPECT_EQ(validateVideoParameters(&w, &h, &fps, nullptr, true, nullptr), 0);
  EXPECT_EQ(w, 10);
  EXPECT_EQ(h, 10);
  EXPECT_EQ(fps, 0);
}

}  // namespace
