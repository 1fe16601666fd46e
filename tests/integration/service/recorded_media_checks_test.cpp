// The tone check of the session tests on files made here: a steady tone
// and one with a single short concealment pass, as WAV and as AAC; noise,
// silence, a wrong tone or level, ciphertext read as samples, a file with
// concealments all through it and one too short fail. The picture check on
// files of counted pictures: a gap fails unless its sender sent nothing then.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "media_engine/audio_generators.h"
#include "media_engine/test_signals.h"
#include "recorded_media_checks.h"
#include "tools/synthetic_media.h"

namespace service_test {
namespace {

using tavro::me_test::Rms;
using tavro::me_test::SeededNoise;
using tavro::me_test::Tone;

constexpr int kRate = 48000;
constexpr double kHz = 440;

// `ms` of the signal from `atS` seconds on at a tenth of its level: a
// jitter buffer's concealment of a late packet.
void conceal(std::vector<double>& s, double atS, int ms) {
  const size_t from = static_cast<size_t>(atS * kRate);
  for (size_t i = from; i < from + static_cast<size_t>(kRate) * ms / 1000 && i < s.size(); ++i) s[i] *= 0.1;
}

std::vector<double> tone(double seconds, double hz = kHz, double level = kToneLevel) {
  return Tone(hz, kRate, static_cast<size_t>(seconds * kRate), level);
}

// Noise of the tone's power.
std::vector<double> noise(double seconds) {
  std::vector<double> s = SeededNoise(7, static_cast<size_t>(seconds * kRate), 1.0);
  const double scale = kToneLevel / std::sqrt(2.0) / Rms(s);
  for (double& v : s) v *= scale;
  return s;
}

struct ToneCase {
  const char* name;
  std::vector<double> (*signal)();
  bool passes;
};

const ToneCase kCases[] = {
    {"SteadyTone", [] { return tone(4); }, true},
    {"OneConcealmentInTheFirstStretch",
     [] {
       std::vector<double> s = tone(4);
       conceal(s, 1.2, 60);
       return s;
     },
     true},
    {"ConcealmentsAllThrough",
     [] {
       std::vector<double> s = tone(4);
       for (double at = 0.6; at < 4; at += 0.5) conceal(s, at, 40);
       return s;
     },
     false},
    {"Silence", [] { return std::vector<double>(4 * kRate, 0.0); }, false},
    {"NoiseAtTheTonesLevel", [] { return noise(4); }, false},
    {"CiphertextReadAsSamples",
[] { return SeededNoise(11, 4 * kRate, 1.0); }, false},
    {"ToneFivePercentHigh", [] { return tone(4, kHz * 1.05); }, false},
    {"AnotherTone", [] { return tone(4, 2 * kHz); }, false},
    {"ToneSixDbLow", [] { return tone(4, kHz, kToneLevel / 2); }, false},
    {"ShorterThanAStretch", [] { return tone(2.4); }, false},
    // Too short for a stretch clear of its middle: one late packet's gap
    // passes, a second one does not.
    {"OneGapInTheMiddleOfAShortFile",
     [] {
       std::vector<double> s = tone(3.4);
       conceal(s, 1.7, 110);
       return s;
     },
     true},
    {"TwoGapsInTheMiddleOfAShortFile",
     [] {
       std::vector<double> s = tone(3.4);
       conceal(s, 1.3, 60);
       conceal(s, 2.0, 60);
       return s;
     },
     false},
};

// Whether expect_tone reports no failure on the file.
bool tone_passes(const std::string& path) {
  ::testing::TestPartResultArray failures;
  {
    ::testing::ScopedFakeTestPartResultReporter reporter(
        ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
    expect_tone(path, kHz);
  }
  for (int i = 0; i < failures.size(); ++i) std::printf("  %s\n", failures.GetTestPartResult(i).message());
  return failures.size() == 0;
}

class ToneCheck : public ::testing::TestWithParam<ToneCase> {};

TEST_P(ToneCheck, PassesOnlyTheSentTone) {
  const std::string base = ::testing::TempDir() + "tone_check_" + std::to_string(getpid()) + "_" + GetParam().name;
  const std::string wav = base + ".wav", aac = base + ".aac";
  ASSERT_TRUE(tavro::me_test::WriteWav(wav, tavro::me_test::ToS16(GetParam().signal()), kRate, 1));
  EXPECT_EQ(tone_passes(wav), GetParam().passes) << wav;
  // What the recorder writes: the same through FFmpeg's AAC encoder.
  const std::string encode = "ffmpeg -nostdin -loglevel error -y -i '" + wav + "' -c:a aac -b:a 96k '" + aac + "'";
  ASSERT_EQ(std::system(encode.c_str()), 0) << encode;
  EXPECT_EQ(tone_passes(aac), GetParam().passes) << aac;
  std::remove(wav.c_str());
  std::remove(aac.c_str());
}

INSTANTIATE_TEST_SUITE_P(Files, ToneCheck, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ToneCase>& info) { return std::string(info.param.name); });


// Whether expect_counters reports no failure on the file.
bool counters_pass(const std::string& path, const std::vector<SenderPause>& pauses) {
  ::testing::TestPartResultArray failures;
  {
    ::testing::ScopedFakeTestPartResultReporter reporter(
        ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
    expect_counters(path, 201, 3, kSenderFps * 2, pauses);
  }
  for (int i = 0; i < failures.size(); ++i) std::printf("  %s\n", failures.GetTestPartResult(i).message());
  return failures.size() == 0;
}

// Four seconds of a sender's pictures (H.264 through FFmpeg) without the
// counters 20 to 30 (1.33 to 2 s): such a gap passes only where the media
// server got no video from the sender for about as long, then.
TEST(CounterCheck, AGapPassesOnlyWhereItsSenderSentNothing) {
  const std::string base = ::testing::TempDir() + "counter_check_" + std::to_string(getpid());
  const std::string yuv = base + ".yuv", mp4 = base + ".mp4";
  tavro::tools::PatternSource pattern(320, 180, 201, -1);
  {
    std::ofstream out(yuv, std::ios::binary);
    for (int n = 0; n < 60; ++n) {
      if (n >= 20 && n <= 30) continue;
      const std::vector<uint8_t>& picture = pattern.draw(n);
      out.write(reinterpret_cast<const char*>(picture.data()), static_cast<std::streamsize>(picture.size()));
    }
  }
  const std::string encode = "ffmpeg -nostdin -loglevel error -y -f rawvideo -pix_fmt yuv420p -s 320x180 -r 15 -i '" +
                             yuv + "' -c:v libx264 -qp 10 '" + mp4 + "'";
  ASSERT_EQ(std::system(encode.c_str()), 0) << encode;
  const struct {
    const char* name;
    std::vector<SenderPause> pauses;
    bool passes;
  } cases[] = {
      {"no pause", {}, false},
      {"a pause over the missing pictures", {{1300, 2100}}, true},
      {"a pause in the second before them", {{500, 1200}}, true},
      {"a pause seconds away", {{3400, 4200}}, false},
      {"a pause far shorter than the gap", {{1400, 1600}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(counters_pass(mp4, c.pauses), c.passes) << mp4;
  }
  std::remove(yuv.c_str());
  std::remove(mp4.c_str());
}

}  // namespace
}  // namespace service_test
