#include "common_audio/cng/include/cng.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "media_engine/test_signals.h"

namespace {

struct EncoderDeleter {
  void operator()(TavroRtcCngEncoderInstance* p) const { TavroRtcCng_FreeEncoderInstance(p); }
};
struct DecoderDeleter {
  void operator()(TavroRtcCngDecoderInstance* p) const { TavroRtcCng_FreeDecoderInstance(p); }
};
using EncoderPtr = std::unique_ptr<TavroRtcCngEncoderInstance, EncoderDeleter>;
using DecoderPtr = std::unique_ptr<TavroRtcCngDecoderInstance, DecoderDeleter>;

EncoderPtr MakeEncoder() {
  TavroRtcCngEncoderInstance* raw = nullptr;
  EXPECT_EQ(0, TavroRtcCng_CreateEncoderInstance(&raw));
  return EncoderPtr(raw);
}
DecoderPtr MakeDecoder() {
  TavroRtcCngDecoderInstance* raw = nullptr;
  EXPECT_EQ(0, TavroRtcCng_CreateDecoderInstance(&raw));
  EXPECT_EQ(0, TavroRtcCng_InitDecoderInstance(raw));
  return DecoderPtr(raw);
}

std::vector<int16_t> WhiteNoise(uint32_t seed, size_t n, double rms) {
  // Uniform noise of amplitude a has RMS a / sqrt(3).
  return tavro::me_test::ToS16(tavro::me_test::SeededNoise(seed, n, rms * std::sqrt(3.0)));
}

// Two-pole low-pass (about 1 kHz at 16 kHz) of white noise, scaled to rms.
std::vector<int16_t> LowPassedNoise(size_t n, double rms) {
  std::vector<double> x = tavro::me_test::SeededNoise(11, n, 1.0);
  double y1 = 0, y2 = 0;
  for (double& v : x) {
    const double y = 0.2 * v + 1.3 * y1 - 0.5 * y2;
    y2 = y1;
    y1 = y;
    v = y;
  }
  const double scale = rms / tavro::me_test::Rms(x);
  for (double& v : x) v *= scale;
  return tavro::me_test::ToS16(x);
}

// Energy below and above `split_hz` by a plain DFT over the block.
double LowToHighRatio(const std::vector<int16_t>& s, int rate, double split_hz) {
  const size_t n = s.size();
  double low = 0, high = 0;
  const double kPi = 3.14159265358979323846;
  for (size_t k = 1; k < n / 2; ++k) {
    double re = 0, im = 0;
    for (size_t i = 0; i < n; ++i) {
      re += s[i] * std::cos(2 * kPi * k * i / n);
      im -= s[i] * std::sin(2 * kPi * k * i / n);
    }
    (k * static_cast<double>(rate) / n < split_hz ? low : high) += re * re + im * im;
  }
  return low / high;
}

TEST(CngEncoderTest, InitialisationAndFrameErrors) {
  EXPECT_EQ(-1, TavroRtcCng_CreateEncoderInstance(nullptr));
  EXPECT_EQ(-1, TavroRtcCng_CreateDecoderInstance(nullptr));
  std::vector<int16_t> frame(641, 0);
  uint8_t sid[13];
  int16_t bytes = -5;
  for (int16_t order : {0, 13, -1}) {
    EncoderPtr enc = MakeEncoder();
    EXPECT_EQ(-1, TavroRtcCng_InitEncoderInstance(enc.get(), 8000, 100, order));
    EXPECT_EQ(6130, TavroRtcCng_LastEncoderError(enc.get()));
    EXPECT_EQ(0, enc->initialised);
    EXPECT_EQ(-1, TavroRtcCng_EncodeFrame(enc.get(), frame.data(), 80, sid, &bytes, 0));
    EXPECT_EQ(6120, TavroRtcCng_LastEncoderError(enc.get()));
  }
  EncoderPtr enc = MakeEncoder();
  ASSERT_EQ(0, TavroRtcCng_InitEncoderInstance(enc.get(), 8000, 100, 12));
  EXPECT_EQ(-1, TavroRtcCng_EncodeFrame(enc.get(), frame.data(), 641, sid, &bytes, 1));
  EXPECT_EQ(6140, TavroRtcCng_LastEncoderError(enc.get()));
  EXPECT_EQ(13, TavroRtcCng_EncodeFrame(enc.get(), frame.data(), 640, sid, &bytes, 1));
  EXPECT_EQ(13, bytes);
}

TEST(CngEncoderTest, FirstRegularPayloadAfterTheInterval) {
  const std::vector<int16_t> noise = WhiteNoise(3, 80 * 30, 0.01);
  for (int forced_first : {0, 1}) {
    EncoderPtr enc = MakeEncoder();
    ASSERT_EQ(0, TavroRtcCng_InitEncoderInstance(enc.get(), 8000, 100, 8));
    std::vector<int> payload_frames;
    for (int f = 1; f <= 25; ++f) {
      uint8_t sid[13];
      int16_t bytes = -1;
      const int16_t force = (forced_first && f == 1) ? 1 : 0;
      const int r = TavroRtcCng_EncodeFrame(enc.get(), &noise[80 * (f - 1)], 80, sid, &bytes,
                                            force);
      ASSERT_GE(r, 0);
      EXPECT_EQ(r, bytes);
      if (r > 0) {
        EXPECT_EQ(9, r);
        payload_frames.push_back(f);
      }
    }
    const std::vector<int> expected =
        forced_first ? std::vector<int>{1, 11, 21} : std::vector<int>{11, 21};
    EXPECT_EQ(expected, payload_frames);
  }
}

TEST(CngEncoderTest, ForcedSilencePayload) {
  EncoderPtr enc = MakeEncoder();
  ASSERT_EQ(0, TavroRtcCng_InitEncoderInstance(enc.get(), 8000, 100, 5));
  const std::vector<int16_t> zeros(80, 0);
  uint8_t sid[13] = {};
  int16_t bytes = 0;
  ASSERT_EQ(6, TavroRtcCng_EncodeFrame(enc.get(), zeros.data(), 80, sid, &bytes, 1));
  const std::vector<uint8_t> expected = {94, 127, 127, 127, 127, 127};
  EXPECT_EQ(expected, std::vector<uint8_t>(sid, sid + 6));
  EXPECT_EQ(1, enc->energy);
}

TEST(CngEncoderTest, EnergyTableEntriesAndWhiteNoiseIndex) {
  EXPECT_EQ(1081109975, kTavroRtcCngLevels[0]);
  EXPECT_EQ(541838517, kTavroRtcCngLevels[3]);
  EXPECT_EQ(108110997, kTavroRtcCngLevels[10]);
  const std::vector<int32_t> tail = {3, 3, 2, 2, 1, 1, 1, 1, 1};
  EXPECT_EQ(tail, std::vector<int32_t>(kTavroRtcCngLevels + 85, kTavroRtcCngLevels + 94));
  for (int i = 1; i < kTavroRtcCngLevelCount; ++i) {
    EXPECT_LE(kTavroRtcCngLevels[i], kTavroRtcCngLevels[i - 1]);
  }

  // -30 dBFS RMS white noise: index 30 or 31, forced or after smoothing.
  const std::vector<int16_t> noise = WhiteNoise(5, 160 * 20, std::pow(10.0, -30.0 / 20));
  for (int order : {4, 12}) {
    EncoderPtr enc = MakeEncoder();
    ASSERT_EQ(0, TavroRtcCng_InitEncoderInstance(enc.get(), 16000, 0, order));
    for (int f = 0; f < 20; ++f) {
      uint8_t sid[13];
      int16_t bytes = 0;
      ASSERT_EQ(order + 1, TavroRtcCng_EncodeFrame(enc.get(), &noise[160 * f], 160, sid, &bytes,
                                                   f == 0 ? 1 : 0));
      EXPECT_GE(sid[0], 30) << f;
      EXPECT_LE(sid[0], 31) << f;
    }
  }
}

TEST(CngDecoderTest, PayloadReadingAndClamping) {
  TavroRtcCngDecoderInstance* raw = nullptr;
  ASSERT_EQ(0, TavroRtcCng_CreateDecoderInstance(&raw));
  DecoderPtr dec(raw);
  uint8_t sid[20] = {40, 127};
  EXPECT_EQ(-1, TavroRtcCng_UpdateSidParameters(dec.get(), sid, 2));
  EXPECT_EQ(6220, TavroRtcCng_LastDecoderError(dec.get()));
  ASSERT_EQ(0, TavroRtcCng_InitDecoderInstance(dec.get()));
  EXPECT_EQ(7777u, dec->seed);
  EXPECT_EQ(5, dec->order);

  sid[0] = 200;
  ASSERT_EQ(0, TavroRtcCng_UpdateSidParameters(dec.get(), sid, 2));
  EXPECT_EQ(93, sid[0]);
  EXPECT_EQ((1 >> 1) + (1 >> 3), dec->target_energy);
  EXPECT_EQ(1, dec->order);

  // Order 12 bytes carry no offset; a 20-byte payload reads 13 bytes.
  uint8_t twelve[20];
  twelve[0] = 10;
  for (int i = 1; i < 20; ++i) twelve[i] = static_cast<uint8_t>(i);
  twelve[1] = 0xFF;
  ASSERT_EQ(0, TavroRtcCng_UpdateSidParameters(dec.get(), twelve, 20));
  EXPECT_EQ(12, dec->order);
  EXPECT_EQ(-256, dec->target_refl[0]);
  EXPECT_EQ(2 << 8, dec->target_refl[1]);
  EXPECT_EQ(12 << 8, dec->target_refl[11]);
  EXPECT_EQ((108110997 >> 1) + (108110997 >> 3), dec->target_energy);

  uint8_t five[6] = {20, 127, 128, 126, 255, 0};
  ASSERT_EQ(0, TavroRtcCng_UpdateSidParameters(dec.get(), five, 6));
  EXPECT_EQ(5, dec->order);
  const int16_t expected[12] = {0, 256, -256, -32768, -127 * 256, 0, 0, 0, 0, 0, 0, 0};
  for (int i = 0; i < 12; ++i) EXPECT_EQ(expected[i], dec->target_refl[i]) << i;

  // A length of zero or below changes nothing.
  const TavroRtcCngDecoderInstance before = *dec;
  EXPECT_EQ(0, TavroRtcCng_UpdateSidParameters(dec.get(), five, 0));
  EXPECT_EQ(0, TavroRtcCng_UpdateSidParameters(dec.get(), five, -3));
  EXPECT_EQ(before.order, dec->order);
  EXPECT_EQ(before.target_energy, dec->target_energy);

  int16_t out[641];
  EXPECT_EQ(-1, TavroRtcCng_GenerateNoise(dec.get(), out, 641, 0));
  EXPECT_EQ(6140, TavroRtcCng_LastDecoderError(dec.get()));
  EXPECT_EQ(0, TavroRtcCng_GenerateNoise(dec.get(), out, 640, 1));
}

// Each payload length is read within its bytes: an exact-size heap copy per
// length lets the address sanitizer catch any read past the end.
TEST(CngDecoderTest, EveryPayloadLengthIsReadWithinItsBytes) {
  DecoderPtr dec = MakeDecoder();
  for (int16_t length = 0; length <= 20; ++length) {
    std::unique_ptr<uint8_t[]> sid(new uint8_t[length > 0 ? length : 1]);
    for (int i = 0; i < length; ++i) sid[i] = static_cast<uint8_t>(60 + 7 * i);
    ASSERT_EQ(0, TavroRtcCng_UpdateSidParameters(dec.get(), length > 0 ? sid.get() : nullptr,
                                                 length));
    if (length > 0) {
      EXPECT_EQ(std::min<int>(length, 13) - 1, dec->order) << length;
      for (int i = dec->order; i < 12; ++i) EXPECT_EQ(0, dec->target_refl[i]) << length;
    }
    int16_t out[160];
    ASSERT_EQ(0, TavroRtcCng_GenerateNoise(dec.get(), out, 160, length == 1));
  }
}

TEST(CngRoundTripTest, LowPassedNoiseKeepsLevelAndTilt) {
  constexpr int kRate = 16000;
  constexpr int kFrame = 320;
  const double source_rms = std::pow(10.0, -26.0 / 20);
  const std::vector<int16_t> source = LowPassedNoise(kFrame * 10, source_rms);
  EncoderPtr enc = MakeEncoder();
  ASSERT_EQ(0, TavroRtcCng_InitEncoderInstance(enc.get(), kRate, 20, 12));
  DecoderPtr dec = MakeDecoder();
  std::vector<int16_t> noise;
  for (int f = 0; f < 10; ++f) {
    uint8_t sid[13];
    int16_t bytes = 0;
    ASSERT_GT(TavroRtcCng_EncodeFrame(enc.get(), &source[kFrame * f], kFrame, sid, &bytes,
                                      f == 0 ? 1 : 0),
              0);
    ASSERT_EQ(0, TavroRtcCng_UpdateSidParameters(dec.get(), sid, bytes));
    int16_t out[kFrame];
    ASSERT_EQ(0, TavroRtcCng_GenerateNoise(dec.get(), out, kFrame, f == 0 ? 1 : 0));
    noise.assign(out, out + kFrame);
  }
  const double below_db = tavro::me_test::ToDb(tavro::me_test::RmsS16(source)) -
                          tavro::me_test::ToDb(tavro::me_test::RmsS16(noise));
  EXPECT_GE(below_db, 0.5);
  EXPECT_LE(below_db, 3.5);
  const double source_tilt = LowToHighRatio(
      std::vector<int16_t>(source.end() - kFrame, source.end()), kRate, 2000.0);
  const double noise_tilt = LowToHighRatio(noise, kRate, 2000.0);
  EXPECT_GT(source_tilt, 1.0);
  EXPECT_GT(noise_tilt, 1.0) << "source tilt " << source_tilt;
}

}  // namespace
