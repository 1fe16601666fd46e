#include "common_audio/resampler/include/frame_resampler.h"

#include <gtest/gtest.h>

#include <vector>

#include "media_engine/recording_trace_sink.h"
#include "media_engine/test_signals.h"

namespace TavroRTC {
namespace {

using tavro::me_test::ScopedTraceCapture;

TEST(ResampleTest, ChannelPlansAndResults) {
  struct Row {
    int samples;
    int src_channels;
    int src_rate;
    int dst_channels;
    int dst_rate;
    int result;
  };
  const Row rows[] = {
      {480, 2, 48000, 1, 16000, 160},  // mixed to mono first
      {160, 1, 16000, 2, 48000, 960},  // duplicated after: the total
      {480, 2, 48000, 2, 16000, 160},  // per channel
      {441, 1, 44100, 1, 48000, 480},
      {220, 1, 22050, 1, 22000, 220},  // 22050 runs as 22000
      {160, 1, 16000, 1, 16000, 160},
  };
  for (const Row& row : rows) {
    FrameResampler resampler;
    std::vector<int16_t> src(static_cast<size_t>(row.samples * row.src_channels), 1000);
    std::vector<int16_t> dst(3840, 0);
    const int capacity = row.dst_rate / 100;
    EXPECT_EQ(row.result, Resample(src.data(), row.samples, row.src_channels, row.src_rate,
                                   dst.data(), capacity, row.dst_channels, row.dst_rate,
                                   &resampler))
        << row.src_rate << " -> " << row.dst_rate;
  }
}

TEST(ResampleTest, ErrorsAreCodedAndTraced) {
  ScopedTraceCapture trace;
  FrameResampler resampler;
  std::vector<int16_t> src(960, 0), dst(3840);
  EXPECT_EQ(-2, Resample(src.data(), 160, 1, 0, dst.data(), 480, 1, 48000, &resampler));
  EXPECT_EQ(-3, Resample(src.data(), 160, 1, 16000, dst.data(), 480, 1, -1, &resampler));
  EXPECT_EQ(-4, Resample(src.data(), 160, 3, 16000, dst.data(), 480, 3, 48000, &resampler));
  EXPECT_EQ(-4, Resample(src.data(), 160, 3, 16000, dst.data(), 480, 1, 48000, &resampler));
  // 100 samples are not 10 ms at 16 kHz.
  EXPECT_EQ(-5, Resample(src.data(), 100, 1, 16000, dst.data(), 480, 1, 48000, &resampler));
  // A destination shorter than 10 ms is refused before anything is written.
  EXPECT_EQ(-5, Resample(src.data(), 160, 1, 16000, dst.data(), 479, 1, 48000, &resampler));
  trace.Flush();
  EXPECT_EQ(1u, trace.sink().Matching("Resample() source sample rate 0 < 0").size());
  EXPECT_EQ(1u, trace.sink().Matching("Resample() destination sample rate -1 < 0").size());
  EXPECT_EQ(1u, trace.sink()
                    .Matching("Resample() unable to resample, src splr 16000 dst splr 48000 chans 3")
                    .size());
  EXPECT_EQ(2u, trace.sink().Matching("Resample() resampling failed").size());
}

// Remote rates the sinc kernel cannot serve (a 10 ms block of 48 samples or
// fewer, also from a 22050-tagged block) are refused, not aborted on; the
// resampler then serves the next good block.
TEST(ResampleTest, SourceBlocksTooShortForTheKernelAreRefused) {
  struct Row {
    int src_rate;
    int samples_per_channel;
    int expected;  // samples per channel written, or the refusal
  } rows[] = {{4800, 48, -4}, {4000, 40, -4}, {100, 1, -4},   {22050, 48, -4},
              {22050, 10, -4}, {4900, 49, 480}, {22050, 49, 480}, {22050, 441, 480}};
  FrameResampler resampler;
  std::vector<int16_t> src(960, 100), dst(3840);
  for (const Row& row : rows) {
    EXPECT_EQ(row.expected, Resample(src.data(), row.samples_per_channel, 1, row.src_rate,
                                     dst.data(), 480, 1, 48000, &resampler))
        << row.src_rate << " Hz, " << row.samples_per_channel << " samples";
    EXPECT_EQ(480, Resample(src.data(), 160, 1, 16000, dst.data(), 480, 1, 48000, &resampler));
  }
}

TEST(FrameResamplerTest, SetupAndLengthChecks) {
  FrameResampler resampler;
  std::vector<int16_t> src(960, 7), dst(3840, 0);
  EXPECT_EQ(-1, resampler.Resample(src.data(), 160, dst.data()));  // not set up
  EXPECT_EQ(-1, resampler.SetupIfChanged(0, 16000, 1));
  EXPECT_EQ(-1, resampler.SetupIfChanged(16000, 16000, 3));
  ASSERT_EQ(0, resampler.SetupIfChanged(16000, 16000, 2));
  EXPECT_EQ(-1, resampler.Resample(src.data(), 100, dst.data()));
  // Equal rates copy.
  src[5] = -1234;
  ASSERT_EQ(320, resampler.Resample(src.data(), 320, dst.data()));
  EXPECT_EQ(std::vector<int16_t>(src.begin(), src.begin() + 320),
            std::vector<int16_t>(dst.begin(), dst.begin() + 320));
  // More than 3840 output samples per 10 ms.
  ASSERT_EQ(0, resampler.SetupIfChanged(16000, 196000, 2));
  EXPECT_EQ(-1, resampler.Resample(src.data(), 320, dst.data()));
}

TEST(FrameResamplerTest, StereoChannelsStaySeparate) {
  FrameResampler resampler;
  ASSERT_EQ(0, resampler.SetupIfChanged(48000, 16000, 2));
  const std::vector<int16_t> left = tavro::me_test::ToS16(tavro::me_test::Tone(1000, 48000, 480 * 20, 0.5));
  std::vector<int16_t> src(960), dst(320);
  std::vector<double> out_left, out_right;
  for (int b = 0; b < 20; ++b) {
    for (int i = 0; i < 480; ++i) {
      src[2 * i] = left[480 * b + i];
      src[2 * i + 1] = 0;
    }
    ASSERT_EQ(320, resampler.Resample(src.data(), 960, dst.data()));
    for (int i = 0; i < 160; ++i) {
      out_left.push_back(dst[2 * i] / 32767.0);
      out_right.push_back(dst[2 * i + 1] / 32767.0);
    }
  }
  EXPECT_NEAR(0.5, tavro::me_test::SingleBinLevel(out_left, 1000, 16000, 800), 0.01);
  EXPECT_LT(tavro::me_test::Rms(out_right), 1e-4);
}

}  // namespace
}  // namespace TavroRTC
