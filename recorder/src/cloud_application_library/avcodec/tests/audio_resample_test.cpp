#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "cloud_application_library/avcodec/common/audio_resample.h"

namespace tavro {
namespace avcodec {
namespace {

constexpr int32_t kS16 = 1;  // AV_SAMPLE_FMT_S16, interleaved

AudioParameter Mono(int rate) { return AudioParameter{1, rate, kS16}; }

std::vector<int16_t> Sine(int rate, double hz, int samples, int64_t offset = 0) {
  std::vector<int16_t> out(samples);
  for (int i = 0; i < samples; ++i) {
    out[i] = static_cast<int16_t>(
        std::lround(12000.0 * std::sin(2 * M_PI * hz * static_cast<double>(offset + i) / rate)));
  }
  return out;
}

int32_t Send(AudioResample& r, const std::vector<int16_t>& pcm, const AudioParameter& in,
             const AudioParameter& out) {
  const uint8_t* planes[1] = {reinterpret_cast<const uint8_t*>(pcm.data())};
  const size_t channels = in.channels > 0 ? static_cast<size_t>(in.channels) : 1;
  return r.SendFrame(planes, static_cast<int32_t>(pcm.size() / channels), in, out);
}

int32_t Receive(AudioResample& r, std::vector<int16_t>& into, int samples, int channels = 1) {
  std::vector<int16_t> block(static_cast<size_t>(samples) * channels);
  uint8_t* planes[1] = {reinterpret_cast<uint8_t*>(block.data())};
  const int32_t got = r.ReceiveFrame(planes, samples);
  if (got > 0) into.insert(into.end(), block.begin(), block.begin() + got * channels);
  return got;
}

int ZeroCrossings(const std::vector<int16_t>& pcm, size_t from) {
  int n = 0;
  for (size_t i = from + 1; i < pcm.size(); ++i) {
    n += (pcm[i - 1] < 0) != (pcm[i] < 0);
  }
  return n;
}

TEST(AudioResampleTest, UpsampledSineKeepsItsFrequency) {
  AudioResample r;
  const AudioParameter in = Mono(16000), out = Mono(48000);
  std::vector<int16_t> output;
  // The compositor's way: 10 ms in, whole 10 ms blocks out.
  for (int block = 0; block < 100; ++block) {
    const auto pcm = Sine(16000, 1000, 160, block * 160);
    ASSERT_GE(Send(r, pcm, in, out), 0);
    while (r.GetSampleAmount() >= 480) ASSERT_EQ(Receive(r, output, 480), 480);
  }
  // About three output samples per input sample, less the filter's delay.
  EXPECT_GE(output.size(), 47000u);
  EXPECT_LE(output.size(), 48000u);
  // Skip the filter's start; 1 kHz crosses zero twice per millisecond.
  const size_t skip = 480;
  const double seconds = static_cast<double>(output.size() - skip) / 48000;
  EXPECT_NEAR(ZeroCrossings(output, skip), 2000 * seconds, 4);
}

TEST(AudioResampleTest, LargeBlockIsConvertedWhole) {
  AudioResample r;
  const auto pcm = Sine(16000, 440, 2000);
  const int32_t queued = Send(r, pcm, Mono(16000), Mono(48000));
  // Needs 6001 samples of room, far beyond the first scratch frame.
  EXPECT_GT(queued, 5900);
  EXPECT_LE(queued, 6001);
  EXPECT_EQ(r.GetSampleAmount(), queued);
}

TEST(AudioResampleTest, ReceiveTakesExactlyTheAskedCountOrNothing) {
  AudioResample r;
  std::vector<int16_t> sink;
  EXPECT_EQ(r.GetSampleAmount(), 0);
  EXPECT_EQ(Receive(r, sink, 10), 0);

  ASSERT_GT(Send(r, Sine(16000, 440, 320), Mono(16000), Mono(48000)), 0);
  const int32_t queued = r.GetSampleAmount();
  ASSERT_GT(queued, 0);
  EXPECT_EQ(Receive(r, sink, queued + 1), 0);
  EXPECT_EQ(r.GetSampleAmount(), queued);
  EXPECT_TRUE(sink.empty());
  EXPECT_EQ(Receive(r, sink, queued), queued);
  EXPECT_EQ(r.GetSampleAmount(), 0);
  EXPECT_EQ(static_cast<int32_t>(sink.size()), queued);
}

TEST(AudioResampleTest, FormatChangeRebuildsAndDropsTheQueue) {
  struct Case {
    const char* name;
    AudioParameter in, out;
  } cases[] = {
      {"input rate", Mono(8000), Mono(48000)},
      {"output rate", Mono(16000), Mono(32000)},
      {"channels", AudioParameter{2, 16000, kS16}, AudioParameter{2, 48000, kS16}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AudioResample r;
    for (int i = 0; i < 5; ++i) {
      ASSERT_GT(Send(r, Sine(16000, 440, 160), Mono(16000), Mono(48000)), 0);
    }
    ASSERT_GT(r.GetSampleAmount(), 480);
    std::vector<int16_t> pcm(static_cast<size_t>(160) * c.in.channels, 1000);
    const int32_t queued = Send(r, pcm, c.in, c.out);
    ASSERT_GE(queued, 0);
    EXPECT_EQ(r.GetSampleAmount(), queued);
  }
}

TEST(AudioResampleTest, SameFormatsPassUnchanged) {
  AudioResample r;
  const auto pcm = Sine(16000, 440, 800);
  ASSERT_EQ(Send(r, pcm, Mono(16000), Mono(16000)), 800);
  std::vector<int16_t> out;
  ASSERT_EQ(Receive(r, out, 800), 800);
  EXPECT_EQ(out, pcm);
}

TEST(AudioResampleTest, FailedBuildIsRetriedAndMoveHandsOverTheQueue) {
  AudioResample r;
  const auto pcm = Sine(16000, 440, 160);
  EXPECT_LT(Send(r, pcm, AudioParameter{0, 16000, kS16}, Mono(48000)), 0);
  EXPECT_LT(Send(r, pcm, Mono(16000), AudioParameter{1, 48000, 99}), 0);
  EXPECT_EQ(r.GetSampleAmount(), 0);
  const int32_t queued = Send(r, pcm, Mono(16000), Mono(48000));
  ASSERT_GT(queued, 0);

  AudioResample moved(std::move(r));
  EXPECT_EQ(moved.GetSampleAmount(), queued);
  EXPECT_EQ(r.GetSampleAmount(), 0);  // NOLINT(bugprone-use-after-move)
  AudioResample assigned;
  assigned = std::move(moved);
  EXPECT_EQ(assigned.GetSampleAmount(), queued);
  // The moved-to object keeps converting without a rebuild.
  EXPECT_GT(Send(assigned, pcm, Mono(16000), Mono(48000)), 0);
  EXPECT_GT(assigned.GetSampleAmount(), queued);
}

}  // namespace
}  // namespace avcodec
}  // namespace tavro
