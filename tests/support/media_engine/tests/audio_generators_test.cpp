#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

#include "media_engine/audio_generators.h"
#include "media_engine/test_signals.h"

namespace tavro {
namespace me_test {
namespace {

TEST(AudioGeneratorsTest, DtmfDigitsCarryTheirTwoTones) {
  const std::vector<double> five = FromS16(DtmfDigit('5', 8000, 800, 0.3));
  EXPECT_NEAR(0.3, SingleBinLevel(five, 770, 8000), 0.03);
  EXPECT_NEAR(0.3, SingleBinLevel(five, 1336, 8000), 0.03);
  EXPECT_LT(SingleBinLevel(five, 697, 8000), 0.05);
  EXPECT_EQ(0.0, RmsS16(DtmfDigit('x', 8000, 80, 0.3)));
}

TEST(AudioGeneratorsTest, LcgNoiseIsRepeatableWithTheAskedRms) {
  const std::vector<int16_t> a = LcgNoise(11, 8000, 100);
  EXPECT_EQ(a, LcgNoise(11, 8000, 100));
  EXPECT_NE(a, LcgNoise(12, 8000, 100));
  EXPECT_NEAR(100.0, RmsS16(a) * 32767.0, 5.0);
  // White: neighbours barely correlate.
  EXPECT_LT(std::abs(Correlation(a, a, 1)), 0.05);
}

TEST(AudioGeneratorsTest, VowelRepeatsAtItsPitchPeriod) {
  const std::vector<int16_t> v = Vowel(125, 16000, 4000, 0.5);
  double c = 0;
  EXPECT_EQ(128, BestLag(v, v, 100, 160, &c));  // 16000 / 125
  EXPECT_GT(c, 0.99);
  EXPECT_NEAR(0.5 * 32767, *std::max_element(v.begin(), v.end()), 400);
}

TEST(AudioGeneratorsTest, StepAndFrequencyMeasures) {
  const std::vector<int16_t> tone = ToS16(Tone(440, 48000, 48000, 0.5));
  EXPECT_NEAR(440.0, EstimateFrequency(tone, 48000), 0.1);
  EXPECT_LT(MaxStep(tone), 1000);
  std::vector<int16_t> spliced = tone;
  spliced.insert(spliced.begin() + 1000, static_cast<int16_t>(tone[1000] > 0 ? -16000 : 16000));
  EXPECT_GT(MaxStep(spliced), 15000);
  const std::vector<int16_t> stereo = Interleave(tone, 2);
  EXPECT_EQ(tone, Channel(stereo, 2, 1));
  EXPECT_NEAR(440.0, EstimateFrequency(stereo, 48000, 0, 0, 2, 1), 0.1);
}

TEST(AudioGeneratorsTest, WavFilesReopenWithLibavformat) {
  char dir[] = "/tmp/wav_test_XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(dir));
  const std::string path = std::string(dir) + "/tone.wav";
  const std::vector<int16_t> tone = Interleave(ToS16(Tone(1000, 16000, 1600, 0.5)), 2);
  ASSERT_TRUE(WriteWav(path, tone, 16000, 2));
  EXPECT_FALSE(WriteWav(std::string(dir) + "/missing/x.wav", tone, 16000, 2));

  AVFormatContext* fmt = nullptr;
  ASSERT_EQ(0, avformat_open_input(&fmt, path.c_str(), nullptr, nullptr));
  ASSERT_GE(avformat_find_stream_info(fmt, nullptr), 0);
  ASSERT_EQ(1u, fmt->nb_streams);
  const AVCodecParameters* par = fmt->streams[0]->codecpar;
  EXPECT_EQ(AV_CODEC_ID_PCM_S16LE, par->codec_id);
  EXPECT_EQ(16000, par->sample_rate);
  EXPECT_EQ(2, par->ch_layout.nb_channels);
  std::vector<int16_t> read;
  AVPacket* pkt = av_packet_alloc();
  while (av_read_frame(fmt, pkt) >= 0) {
    const int16_t* s = reinterpret_cast<const int16_t*>(pkt->data);
    read.insert(read.end(), s, s + pkt->size / 2);
    av_packet_unref(pkt);
  }
  av_packet_free(&pkt);
  avformat_close_input(&fmt);
  EXPECT_EQ(tone, read);
  unlink(path.c_str());
  rmdir(dir);
}

}  // namespace
}  // namespace me_test
}  // namespace tavro
