#include "modules/vbfec/rs_coder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <vector>

namespace TavroRTC {
namespace {

// Field arithmetic written out independently of the coder's tables.
uint8_t GfMul(uint8_t a, uint8_t b) {
  unsigned r = 0;
  unsigned x = a;
  for (int i = 0; i < 8; ++i) {
    if (b & (1u << i)) r ^= x;
    x <<= 1;
    if (x & 0x100) x ^= 0x11D;
  }
  return static_cast<uint8_t>(r);
}

uint8_t GfPow(uint8_t a, int e) {
  uint8_t r = 1;
  for (int i = 0; i < e; ++i) r = GfMul(r, a);
  return r;
}

// Value of the code word (symbol t = coefficient of x^t) at x.
uint8_t EvalWord(const std::vector<uint8_t>& word, uint8_t x) {
  uint8_t r = 0;
  for (int t = static_cast<int>(word.size()) - 1; t >= 0; --t) r = GfMul(r, x) ^ word[t];
  return r;
}

std::vector<uint8_t> FullWord(const std::vector<uint8_t>& compact, int k, int m) {
  std::vector<uint8_t> full(255, 0);
  std::copy(compact.begin(), compact.begin() + k, full.begin());
  std::copy(compact.begin() + k, compact.end(), full.begin() + 255 - m);
  return full;
}

TEST(RsCoderTest, FieldTablesFollowThePolynomial) {
  rs_init();
  EXPECT_EQ(0x1D, rs_antilog(8));
  EXPECT_EQ(255, rs_log(0));
  EXPECT_EQ(0, rs_antilog(255));
  uint8_t a = 1;
  for (int i = 0; i < 255; ++i) {
    ASSERT_EQ(a, rs_antilog(i)) << i;
    ASSERT_EQ(i, rs_log(a)) << i;
    a = GfMul(a, 2);
  }
  for (int x = 0; x < 256; x += 7) {
    for (int y = 0; y < 256; y += 11) {
      ASSERT_EQ(GfMul(static_cast<uint8_t>(x), static_cast<uint8_t>(y)),
                rs_mul(static_cast<uint8_t>(x), static_cast<uint8_t>(y)));
    }
  }
}

TEST(RsCoderTest, SingleParityIsAlphaTimesDataAtAlpha) {
  std::mt19937 rng(7);
  for (int k : {1, 5, 254}) {
    std::vector<uint8_t> w(static_cast<size_t>(k + 1));
    for (int i = 0; i < k; ++i) w[static_cast<size_t>(i)] = static_cast<uint8_t>(rng());
    rs_encode_shortened(w.data(), k, 1);
    std::vector<uint8_t> data(w.begin(), w.begin() + k);
    EXPECT_EQ(GfMul(2, EvalWord(data, 2)), w[static_cast<size_t>(k)]) << k;
  }
  EXPECT_EQ(2, rs_generator_coefficient(1, 0));
  EXPECT_EQ(1, rs_generator_coefficient(1, 1));
  std::vector<uint8_t> zeros(30, 0);
  rs_encode_shortened(zeros.data(), 20, 10);
  EXPECT_TRUE(std::all_of(zeros.begin(), zeros.end(), [](uint8_t v) { return v == 0; }));
}

struct RsCase {
  int k;
  int m;
};

class RsCodeTest : public ::testing::TestWithParam<RsCase> {};

TEST_P(RsCodeTest, WordsAreCodeWordsAndErasuresAndErrorsAreRepaired) {
  const int k = GetParam().k;
  const int m = GetParam().m;
  std::mt19937 rng(static_cast<unsigned>(k * 1000 + m));
  for (int trial = 0; trial < 6; ++trial) {
    std::vector<uint8_t> word(static_cast<size_t>(k + m));
    for (int i = 0; i < k; ++i) word[static_cast<size_t>(i)] = static_cast<uint8_t>(rng());
    rs_encode_shortened(word.data(), k, m);

    // The full form has the roots alpha^1..alpha^m.
    const std::vector<uint8_t> full = FullWord(word, k, m);
    for (int i = 1; i <= m; ++i) ASSERT_EQ(0, EvalWord(full, GfPow(2, i))) << "root " << i;

    // The long form of the encoder gives the same parity.
    std::vector<uint8_t> data(static_cast<size_t>(255 - m), 0);
    std::copy(word.begin(), word.begin() + k, data.begin());
    std::vector<uint8_t> parity(static_cast<size_t>(m));
    rs_encode(data.data(), parity.data(), m);
    ASSERT_TRUE(std::equal(parity.begin(), parity.end(), word.begin() + k));

    // Nothing missing: both decoders leave the word alone.
    std::vector<uint8_t> copy = word;
    EXPECT_EQ(0, rs_decode_with_erasures(copy.data(), nullptr, 0, k, m));
    EXPECT_EQ(word, copy);
    std::vector<uint8_t> full_copy = full;
    EXPECT_EQ(0, rs_decode(full_copy.data(), nullptr, 0, m));
    EXPECT_EQ(full, full_copy);

    // Any m erasures of the compact word.
    std::vector<int> order(static_cast<size_t>(k + m));
    std::iota(order.begin(), order.end(), 0);
    std::shuffle(order.begin(), order.end(), rng);
    std::vector<int> erased(order.begin(), order.begin() + m);
    std::vector<uint8_t> damaged = word;
    for (int p : erased) damaged[static_cast<size_t>(p)] ^= static_cast<uint8_t>(1 + rng() % 255);
    EXPECT_EQ(m, rs_decode_with_erasures(damaged.data(), erased.data(), m, k, m));
    EXPECT_EQ(word, damaged);

    // e errors and f erasures with 2e + f <= m on the full word.
    std::vector<int> used(255);
    std::iota(used.begin(), used.end(), 0);
    // Only positions that carry data or parity.
    used.erase(used.begin() + k, used.begin() + (255 - m));
    std::shuffle(used.begin(), used.end(), rng);
    const int f = static_cast<int>(rng() % static_cast<unsigned>(m + 1));
    const int e = (m - f) / 2;
    std::vector<uint8_t> noisy = full;
    std::vector<int> erasures(used.begin(), used.begin() + f);
    for (int i = 0; i < f + e; ++i) {
      noisy[static_cast<size_t>(used[static_cast<size_t>(i)])] ^=
          static_cast<uint8_t>(1 + rng() % 255);
    }
    const int corrected = rs_decode(noisy.data(), erasures.data(), f, m);
    if (e + f == 0) {
      EXPECT_EQ(0, corrected);
    } else {
      EXPECT_GE(corrected, e);
      EXPECT_LE(corrected, e + f);
    }
    EXPECT_EQ(full, noisy) << "k " << k << " m " << m << " e " << e << " f " << f;
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, RsCodeTest,
                         ::testing::Values(RsCase{1, 1}, RsCase{3, 3}, RsCase{10, 4},
                                           RsCase{100, 20}, RsCase{200, 50}, RsCase{128, 127},
                                           RsCase{254, 1}),
                         [](const ::testing::TestParamInfo<RsCase>& info) {
                           return "k" + std::to_string(info.param.k) + "m" +
                                  std::to_string(info.param.m);
                         });

TEST(RsCoderTest, TooManyErrorsAreReportedOrLeaveNoCodeWordClaimedCorrect) {
  // Three errors with m = 4 exceed the capacity: the decoder must not return
  // success together with a word that is not the original.
  std::mt19937 rng(99);
  int refused = 0;
  for (int trial = 0; trial < 40; ++trial) {
    std::vector<uint8_t> word(14);
    for (int i = 0; i < 10; ++i) word[static_cast<size_t>(i)] = static_cast<uint8_t>(rng());
    rs_encode_shortened(word.data(), 10, 4);
    std::vector<uint8_t> full = FullWord(word, 10, 4);
    std::vector<uint8_t> noisy = full;
    for (int p : {0, 3, 7}) noisy[static_cast<size_t>(p)] ^= static_cast<uint8_t>(1 + rng() % 255);
    const int r = rs_decode(noisy.data(), nullptr, 0, 4);
    if (r < 0) {
      ++refused;
    } else {
      // A miscorrection must still land on a code word.
      for (int i = 1; i <= 4; ++i) EXPECT_EQ(0, EvalWord(noisy, GfPow(2, i)));
    }
  }
  EXPECT_GT(refused, 0);
}

TEST(RsCoderTest, BadArgumentsAreRefused) {
  uint8_t word[255] = {1};
  int too_far[] = {20};
  EXPECT_EQ(-1, rs_decode_with_erasures(word, too_far, 1, 10, 4));
  int one[] = {0};
  EXPECT_EQ(-1, rs_decode_with_erasures(word, one, 5, 10, 4));  // more than m
  EXPECT_EQ(-1, rs_decode_with_erasures(word, one, 1, 250, 10));
  EXPECT_EQ(-1, rs_decode(word, one, 1, 0));
  int outside[] = {255};
  EXPECT_EQ(-1, rs_decode(word, outside, 1, 4));
}

}  // namespace
}  // namespace TavroRTC
