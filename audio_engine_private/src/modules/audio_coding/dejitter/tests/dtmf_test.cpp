#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "audio_multi_vector.h"
#include "dtmf_buffer.h"
#include "dtmf_tone_generator.h"
#include "media_engine/test_signals.h"

namespace TavroRTC {
namespace {

using tavro::me_test::FromS16;
using tavro::me_test::SingleBinLevel;
using tavro::me_test::ToDb;

constexpr double kDtmfFrequencies[8] = {697, 770, 852, 941, 1209, 1336, 1477, 1633};

std::vector<int16_t> Tone(int fs, int event, int attenuation, int samples) {
  DtmfToneGenerator generator;
  EXPECT_EQ(0, generator.Init(fs, event, attenuation));
  AudioMultiVector out(1);
  EXPECT_EQ(samples, generator.Generate(samples, &out));
  std::vector<int16_t> v(out.Size());
  for (size_t i = 0; i < v.size(); ++i) v[i] = out[0][i];
  return v;
}

TEST(DtmfToneGeneratorTest, EveryEventAtEveryRateHoldsItsTwoTonesOnly) {
  const char* names = "0123456789*#ABCD";
  for (int fs : {8000, 16000, 32000, 48000}) {
    for (int event = 0; event < 16; ++event) {
      SCOPED_TRACE(testing::Message() << fs << " Hz, event " << names[event]);
      const std::vector<double> x = FromS16(Tone(fs, event, 0, fs / 5));
      const double low_hz = DtmfToneGenerator::LowToneHz(event);
      const double high_hz = DtmfToneGenerator::HighToneHz(event);
      const double low = ToDb(SingleBinLevel(x, low_hz, fs));
      const double high = ToDb(SingleBinLevel(x, high_hz, fs));
      double others = -200.0;
      for (double f : kDtmfFrequencies) {
        if (f == low_hz || f == high_hz) continue;
        others = std::max(others, ToDb(SingleBinLevel(x, f, fs)));
      }
      EXPECT_GE(std::min(low, high) - others, 30.0);
      EXPECT_NEAR(high - low, 3.0, 0.3);
    }
  }
}

TEST(DtmfToneGeneratorTest, AttenuationScalesTheHighTone) {
  for (int attenuation : {0, 1, 3, 10, 20, 30, 36}) {
    SCOPED_TRACE(attenuation);
    const std::vector<double> x = FromS16(Tone(16000, 5, attenuation, 3200));
    const double level = SingleBinLevel(x, 1336, 16000) * 32767.0;
    const double expected = 16141.0 * std::pow(10.0, -attenuation / 20.0);
    EXPECT_NEAR(20.0 * std::log10(level / expected), 0.0, 0.5);
  }
  EXPECT_EQ(16141, DtmfToneGenerator::Amplitude(0));
  EXPECT_EQ(14386, DtmfToneGenerator::Amplitude(1));
  EXPECT_EQ(12821, DtmfToneGenerator::Amplitude(2));
  EXPECT_EQ(256, DtmfToneGenerator::Amplitude(36));
}

TEST(DtmfToneGeneratorTest, RefusesBadParametersAndUninitialisedUse) {
  DtmfToneGenerator generator;
  AudioMultiVector out(1);
  EXPECT_EQ(DtmfToneGenerator::kNotInitialized, generator.Generate(80, &out));
  struct Case {
    int fs, event, attenuation;
  };
  for (const Case& c : {Case{8000, 0, 37}, Case{8000, 16, 0}, Case{8000, -1, 0},
                        Case{8000, 0, -1}, Case{44100, 0, 0}, Case{0, 3, 3}}) {
    SCOPED_TRACE(testing::Message() << c.fs << "/" << c.event << "/" << c.attenuation);
    ASSERT_EQ(0, generator.Init(8000, 1, 0));
    EXPECT_EQ(DtmfToneGenerator::kParameterError, generator.Init(c.fs, c.event, c.attenuation));
    EXPECT_FALSE(generator.initialized());
    EXPECT_EQ(DtmfToneGenerator::kNotInitialized, generator.Generate(80, &out));
  }
  ASSERT_EQ(0, generator.Init(8000, 1, 0));
  EXPECT_EQ(DtmfToneGenerator::kParameterError, generator.Generate(-1, &out));
  EXPECT_EQ(DtmfToneGenerator::kParameterError, generator.Generate(80, nullptr));
  EXPECT_EQ(0, generator.Generate(0, &out));
  generator.Reset();
  EXPECT_FALSE(generator.initialized());
}

TEST(DtmfToneGeneratorTest, ContinuesThePhaseAcrossCalls) {
  const std::vector<int16_t> whole = Tone(8000, 9, 6, 400);
  DtmfToneGenerator generator;
  ASSERT_EQ(0, generator.Init(8000, 9, 6));
  std::vector<int16_t> pieces;
  for (int n : {80, 13, 107, 200}) {
    AudioMultiVector out(1);
    ASSERT_EQ(n, generator.Generate(n, &out));
    for (size_t i = 0; i < out.Size(); ++i) pieces.push_back(out[0][i]);
  }
  EXPECT_EQ(whole, pieces);
}

TEST(DtmfBufferTest, ParseEvent) {
  DtmfEvent event;
  const uint8_t bytes[4] = {5, 0x8A, 0x03, 0x20};
  ASSERT_EQ(DtmfBuffer::kOK, DtmfBuffer::ParseEvent(1234, bytes, 4, &event));
  EXPECT_EQ(5, event.event_no);
  EXPECT_TRUE(event.end_bit);
  EXPECT_EQ(10, event.volume);
  EXPECT_EQ(800, event.duration);
  EXPECT_EQ(1234u, event.timestamp);

  const uint8_t reserved_bit[4] = {11, 0x4F, 0xFF, 0xFF};  // bit 6 is not volume
  ASSERT_EQ(DtmfBuffer::kOK, DtmfBuffer::ParseEvent(0, reserved_bit, 4, &event));
  EXPECT_FALSE(event.end_bit);
  EXPECT_EQ(15, event.volume);
  EXPECT_EQ(65535, event.duration);

  EXPECT_EQ(DtmfBuffer::kPayloadTooShort, DtmfBuffer::ParseEvent(0, bytes, 3, &event));
  EXPECT_EQ(DtmfBuffer::kInvalidPointer, DtmfBuffer::ParseEvent(0, nullptr, 4, &event));
  EXPECT_EQ(DtmfBuffer::kInvalidPointer, DtmfBuffer::ParseEvent(0, bytes, 4, nullptr));
}

TEST(DtmfBufferTest, RefusesEventsOutOfRange) {
  DtmfBuffer buffer(8000);
  struct Case {
    int event_no, volume, duration;
    int expected;
  };
  for (const Case& c : {Case{15, 36, 65535, DtmfBuffer::kOK}, Case{0, 0, 1, DtmfBuffer::kOK},
                        Case{16, 0, 160, DtmfBuffer::kInvalidEventParameters},
                        Case{-1, 0, 160, DtmfBuffer::kInvalidEventParameters},
                        Case{1, 37, 160, DtmfBuffer::kInvalidEventParameters},
                        Case{1, -1, 160, DtmfBuffer::kInvalidEventParameters},
                        Case{1, 0, 0, DtmfBuffer::kInvalidEventParameters},
                        Case{1, 0, 65536, DtmfBuffer::kInvalidEventParameters}}) {
    SCOPED_TRACE(testing::Message() << c.event_no << "/" << c.volume << "/" << c.duration);
    EXPECT_EQ(c.expected, buffer.InsertEvent(DtmfEvent(1000, c.event_no, c.volume, c.duration,
                                                       false)));
  }
  EXPECT_EQ(2u, buffer.Length());
  EXPECT_EQ(DtmfBuffer::kInvalidSampleRate, buffer.SetSampleRate(44100));
  EXPECT_EQ(560, buffer.max_extrapolation_samples());
  ASSERT_EQ(DtmfBuffer::kOK, buffer.SetSampleRate(48000));
  EXPECT_EQ(3360, buffer.max_extrapolation_samples());
  EXPECT_EQ(480, buffer.frame_len_samples());
  buffer.Flush();
  EXPECT_TRUE(buffer.Empty());
}

TEST(DtmfBufferTest, UpdatesOfOneEventMerge) {
  DtmfBuffer buffer(8000);
  ASSERT_EQ(0, buffer.InsertEvent(DtmfEvent(1000, 3, 10, 400, false)));
  ASSERT_EQ(0, buffer.InsertEvent(DtmfEvent(1000, 3, 10, 240, false)));
  ASSERT_EQ(1u, buffer.Length());
  DtmfEvent out;
  ASSERT_TRUE(buffer.GetEvent(1000, &out));
  EXPECT_EQ(400, out.duration);

  ASSERT_EQ(0, buffer.InsertEvent(DtmfEvent(1000, 3, 10, 800, true)));
  ASSERT_TRUE(buffer.GetEvent(1000, &out));
  EXPECT_TRUE(out.end_bit);
  EXPECT_EQ(800, out.duration);
  // The end bit freezes the duration.
  ASSERT_EQ(0, buffer.InsertEvent(DtmfEvent(1000, 3, 10, 1600, false)));
  ASSERT_TRUE(buffer.GetEvent(1000, &out));
  EXPECT_EQ(800, out.duration);
  EXPECT_TRUE(out.end_bit);
  EXPECT_EQ(1u, buffer.Length());

  // Another digit at the same time, or the same digit later, is a new event.
  ASSERT_EQ(0, buffer.InsertEvent(DtmfEvent(1000, 4, 10, 160, false)));
  ASSERT_EQ(0, buffer.InsertEvent(DtmfEvent(5000, 3, 10, 160, false)));
  EXPECT_EQ(3u, buffer.Length());
}

TEST(DtmfBufferTest, ExtendsARunningEventAtMostToTheNextStart) {
  // 8 kHz: 70 ms is 560 samples.
  struct Case {
    const char* name;
    bool with_next;
    uint32_t next_start;
    uint32_t now;
    bool playing;
  };
  for (const Case& c : {Case{"inside", false, 0, 1400, true},
                        Case{"extrapolated", false, 0, 1000 + 400 + 560, true},
                        Case{"beyond 70 ms", false, 0, 1000 + 400 + 561, true},
                        Case{"cut at next start", true, 1500, 1500, true},
                        Case{"after next start", true, 1500, 1501, true}}) {
    SCOPED_TRACE(c.name);
    DtmfBuffer buffer(8000);
    ASSERT_EQ(0, buffer.InsertEvent(DtmfEvent(1000, 7, 0, 400, false)));
    if (c.with_next) {
      ASSERT_EQ(0, buffer.InsertEvent(DtmfEvent(c.next_start, 8, 0, 400, false)));
    }
    DtmfEvent out;
    ASSERT_EQ(c.playing, buffer.GetEvent(c.now, &out));
    if (std::string(c.name) == "beyond 70 ms") {
      // The expired last event is reported once more and removed.
      EXPECT_EQ(7, out.event_no);
      EXPECT_TRUE(buffer.Empty());
      EXPECT_FALSE(buffer.GetEvent(c.now, nullptr));
    } else if (std::string(c.name) == "after next start") {
      EXPECT_EQ(8, out.event_no);
      EXPECT_EQ(1u, buffer.Length());
    } else {
      EXPECT_EQ(7, out.event_no);
    }
  }
}

TEST(DtmfBufferTest, EndedEventLeavesInItsLastFrame) {
  DtmfBuffer buffer(8000);
  ASSERT_EQ(0, buffer.InsertEvent(DtmfEvent(1000, 1, 0, 800, true)));
  EXPECT_FALSE(buffer.GetEvent(999, nullptr));
  EXPECT_TRUE(buffer.GetEvent(1000, nullptr));
  EXPECT_TRUE(buffer.GetEvent(1719, nullptr));
  EXPECT_EQ(1u, buffer.Length());
  EXPECT_TRUE(buffer.GetEvent(1720, nullptr));  // 1720 + 80 reaches the end at 1800
  EXPECT_TRUE(buffer.Empty());
}

TEST(DtmfBufferTest, OrdersByStartAcrossTimestampWrap) {
  DtmfBuffer buffer(8000);
  ASSERT_EQ(0, buffer.InsertEvent(DtmfEvent(100, 2, 0, 160, true)));
  ASSERT_EQ(0, buffer.InsertEvent(DtmfEvent(0xFFFFFF00u, 1, 0, 160, true)));
  DtmfEvent out;
  ASSERT_TRUE(buffer.GetEvent(0xFFFFFF10u, &out));
  EXPECT_EQ(1, out.event_no);
  ASSERT_TRUE(buffer.GetEvent(150, &out));
  EXPECT_EQ(2, out.event_no);
}

}  // namespace
}  // namespace TavroRTC
