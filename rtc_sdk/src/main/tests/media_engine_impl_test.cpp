// The media engine interface over a recording entry-point table.
#include "rtc_sdk/src/main/media_engine_impl.h"

#include <gtest/gtest.h>

#include <vector>

#include "rtc_sdk/src/chat_engine/chat_engine_lib.h"

namespace tavro {
namespace media {
namespace {

using rtc::ChatEngineLib;

struct Delivered {
  void* context;
  const void* buffer;
  int values[9];  // width, height, crops, rotation, format
  long long timestamp;
};

struct Recorder {
  std::vector<VideoSource*> plain;
  std::vector<VideoSource*> extended;
  std::vector<bool> wraps;
  std::vector<Delivered> frames;
} g_rec;

int RecordDeliver(void* context, const void* buffer, int width, int height, int left, int top,
                  int right, int bottom, int rotation, long long timestamp, int format) {
  g_rec.frames.push_back(
      {context, buffer, {width, height, left, top, right, bottom, rotation, format, 0}, timestamp});
  return 0;
}

void FillRecording(ChatEngineLib& lib) {
  lib.registerVideoSource = [](VideoSource* s) { g_rec.plain.push_back(s); };
  lib.registerVideoSourceEx = [](VideoSource* s) {
    g_rec.extended.push_back(s);
    if (s) {
      s->deliver = &RecordDeliver;
      s->context = &g_rec;
    }
  };
  lib.pushAudioFrameDeprecated = [](MEDIA_SOURCE_TYPE, IAudioFrameObserver::AudioFrame*, bool wrap) {
    g_rec.wraps.push_back(wrap);
    return 0;
  };
}

class MediaEngineFacade : public ::testing::Test {
 protected:
  MediaEngineFacade() {
    g_rec = Recorder();
    ChatEngineLib::resetForTesting(&FillRecording);
    ChatEngineLib::bind();
  }
  ~MediaEngineFacade() override { ChatEngineLib::resetForTesting(nullptr); }

  static ExternalVideoFrame Frame(int type, void* buffer) {
    ExternalVideoFrame f{};
    f.type = type;
    f.format = ExternalVideoFrame::VIDEO_PIXEL_I420;
    f.buffer = buffer;
    f.width = 320;
    f.height = 240;
    f.cropLeft = 1;
    f.cropTop = 2;
    f.cropRight = 3;
    f.cropBottom = 4;
    f.rotation = 90;
    f.timestamp = 123456789012LL;
    return f;
  }

  unsigned char pixels_[16] = {};
};

TEST_F(MediaEngineFacade, PushedFramesNeedAnEnabledSourceAndRawData) {
  MediaEngineImpl engine;
  ExternalVideoFrame frame = Frame(1, pixels_);
  EXPECT_EQ(engine.pushVideoFrame(&frame), -7);
  EXPECT_EQ(engine.pushVideoFrame(nullptr), -2);
  ExternalVideoFrame empty = Frame(1, nullptr);
  EXPECT_EQ(engine.pushVideoFrame(&empty), -2);

  ASSERT_EQ(engine.setExternalVideoSource(true, true), 0);
  ExternalVideoFrame texture = Frame(2, pixels_);
  EXPECT_EQ(engine.pushVideoFrame(&texture), -4);
  EXPECT_TRUE(g_rec.frames.empty());

  EXPECT_EQ(engine.pushVideoFrame(&frame), 0);
  ASSERT_EQ(g_rec.frames.size(), 1u);
  const Delivered& d = g_rec.frames[0];
  EXPECT_EQ(d.context, &g_rec);
  EXPECT_EQ(d.buffer, pixels_);
  const std::vector<int> got(d.values, d.values + 8);
  EXPECT_EQ(got, (std::vector<int>{320, 240, 1, 2, 3, 4, 90, ExternalVideoFrame::VIDEO_PIXEL_I420}));
  EXPECT_EQ(d.timestamp, 123456789012LL);
}

TEST_F(MediaEngineFacade, EnablingTwiceKeepsOneSourceAndDisablingLeavesExternalMode) {
  {
    MediaEngineImpl engine;
    EXPECT_EQ(engine.setExternalVideoSource(false, false), 0);
    EXPECT_TRUE(g_rec.plain.empty());
    EXPECT_TRUE(g_rec.extended.empty());

    engine.setExternalVideoSource(true, false);
    engine.setExternalVideoSource(true, false);
    ASSERT_EQ(g_rec.extended.size(), 2u);
    EXPECT_NE(g_rec.extended[0], nullptr);
    EXPECT_EQ(g_rec.extended[0], g_rec.extended[1]);
    EXPECT_STREQ(static_cast<VideoSourceEx*>(g_rec.extended[0])->className(), "VideoSourceEx");

    EXPECT_EQ(engine.setExternalVideoSource(false, false), 0);
    EXPECT_EQ(g_rec.plain, std::vector<VideoSource*>{nullptr});
    ExternalVideoFrame frame = Frame(1, pixels_);
    EXPECT_EQ(engine.pushVideoFrame(&frame), -7);

    // A source still set when the object goes is unregistered first.
    engine.setExternalVideoSource(true, false);
  }
  EXPECT_EQ(g_rec.plain, (std::vector<VideoSource*>{nullptr, nullptr}));
}

TEST_F(MediaEngineFacade, AudioPushDropsTheWrapFlag) {
  MediaEngineImpl engine;
  IAudioFrameObserver::AudioFrame frame{};
  EXPECT_EQ(engine.pushAudioFrame(AUDIO_RECORDING_SOURCE, &frame, true), 0);
  EXPECT_EQ(g_rec.wraps, std::vector<bool>{false});
  // Entry points that are not bound answer -7.
  EXPECT_EQ(engine.pushAudioFrame(&frame), -7);
  EXPECT_EQ(engine.registerVideoFrameObserver(nullptr), -7);
  engine.release();
}

}  // namespace
}  // namespace media
}  // namespace tavro
