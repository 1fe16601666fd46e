// The external-capture push buffer: format, overflow, latency limit, reads.
#include "chat_engine/audio_push_buffer.h"

#include <gtest/gtest.h>

#include <vector>

namespace tavro {
namespace media {
namespace {

using Frame = IAudioFrameObserver::AudioFrame;

Frame FrameOf(std::vector<int16_t>& samples, int rate, int channels) {
  Frame f{};
  f.samples = static_cast<int>(samples.size()) / channels;
  f.bytesPerSample = 2;
  f.channels = channels;
  f.samplesPerSec = rate;
  f.buffer = samples.data();
  return f;
}

std::vector<int16_t> Ramp(int from, int count) {
  std::vector<int16_t> v(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) v[static_cast<size_t>(i)] = static_cast<int16_t>(from + i);
  return v;
}

TEST(AudioPushBuffer, PushedSamplesAreReadBackInOrderInTheBuffersFormatOnly) {
  AudioPushBuffer buffer;
  std::vector<int16_t> in = Ramp(0, 320);
  EXPECT_EQ(buffer.pushAudioFrame(FrameOf(in, 16000, 2), false), -10);  // no format yet
  buffer.SetFormat(16000, 2);
  EXPECT_EQ(buffer.sampleRate(), 16000);
  EXPECT_EQ(buffer.channels(), 2);
  ASSERT_EQ(buffer.pushAudioFrame(FrameOf(in, 16000, 2), false), 0);

  std::vector<int16_t> out(320);
  Frame other = FrameOf(out, 48000, 2);
  EXPECT_EQ(buffer.getAudioFrame(other), -1);  // another format
  Frame read = FrameOf(out, 16000, 2);
  read.samples = 100;
  ASSERT_EQ(buffer.getAudioFrame(read), 0);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[199], 199);
  ASSERT_EQ(buffer.getAudioFrame(read), -1);  // 120 held, 200 asked
  read.samples = 60;
  ASSERT_EQ(buffer.getAudioFrame(read), 0);
  EXPECT_EQ(out[0], 200);
  EXPECT_EQ(out[119], 319);

  // A format change drops what is held; an invalid one clears the format.
  ASSERT_EQ(buffer.pushAudioFrame(FrameOf(in, 16000, 2), false), 0);
  buffer.SetFormat(16000, 1);
  read = FrameOf(out, 16000, 1);
  read.samples = 1;
  EXPECT_EQ(buffer.getAudioFrame(read), -1);
  buffer.SetFormat(16000, 3);
  EXPECT_EQ(buffer.channels(), 0);
  EXPECT_EQ(buffer.pushAudioFrame(FrameOf(in, 16000, 1), false), -10);
}

TEST(AudioPushBuffer, AFullBufferRefusesOrDropsTheOldestAndTheLatencyLimitKeeps100Ms) {
  AudioPushBuffer buffer;
  buffer.SetFormat(48000, 2);
  const int block = static_cast<int>(AudioPushBuffer::kCapacity) / 4;
  for (int i = 0; i < 4; ++i) {
    std::vector<int16_t> in = Ramp(i * 100, block);
    ASSERT_EQ(buffer.pushAudioFrame(FrameOf(in, 48000, 2), true), 0);
  }
  std::vector<int16_t> more = Ramp(1000, 960);
  EXPECT_EQ(buffer.pushAudioFrame(FrameOf(more, 48000, 2), true), -1);
  ASSERT_EQ(buffer.pushAudioFrame(FrameOf(more, 48000, 2), false), 0);

  // 100 ms of 48 kHz stereo stay: the newest 9600 samples, ending in `more`.
  buffer.limitLatency();
  std::vector<int16_t> out(9600);
  Frame read = FrameOf(out, 48000, 2);
  ASSERT_EQ(buffer.getAudioFrame(read), 0);
  EXPECT_EQ(out.back(), 1000 + 959);
  EXPECT_EQ(out[9600 - 960], 1000);
  read.samples = 1;
  EXPECT_EQ(buffer.getAudioFrame(read), -1);
}

}  // namespace
}  // namespace media
}  // namespace tavro
