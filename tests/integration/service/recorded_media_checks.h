// Checks of recorded files against what a synthetic sender sent: its tone
// (frequency and level) and its pictures (uid and running frame counter).
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "media_engine/coded_streams.h"
#include "media_engine/decoded_audio_file.h"
#include "media_engine/test_signals.h"
#include "media_probe.h"
#include "tools/synthetic_media.h"

namespace service_test {

// The level the senders' tones have (of full scale) and their frame rate.
constexpr double kToneLevel = 0.25;
constexpr int kSenderFps = 15;

// The tone's level by 10 ms blocks from `from` to `to`: within 3 dB in all
// but 1 % of them. A time stretch of the jitter buffer shifts the tone's
// phase, which one long DFT bin would read as a drop.
inline void expect_level_blocks(const std::vector<double>& samples, int rate, size_t from, size_t to,
                                int minBlocks, double level = kToneLevel) {
  const size_t block = static_cast<size_t>(rate) / 100;
  const double rms = level / std::sqrt(2.0);
  int blocks = 0, off = 0;
  for (size_t at = from; at + block <= to; at += block) {
    double sum = 0;
    for (size_t i = at; i < at + block; ++i) sum += samples[i] * samples[i];
    const double r = std::sqrt(sum / static_cast<double>(block));
    if (r > 0.3) continue;  // the beep
    ++blocks;
    if (r < rms / std::sqrt(2.0) || r > rms * std::sqrt(2.0)) ++off;
  }
  ASSERT_GT(blocks, minBlocks);
  EXPECT_LE(off * 100, blocks) << off << " of " << blocks << " blocks off the tone's level";
}

// The tone of an audio file: frequency within 2 % and level within 3 dB
// of what was sent, over `seconds` from half a second after the tone came
// (the file may start with the quiet before the first packet).
inline void expect_tone(const std::string& path, double hz, double seconds = 2) {
  const tavro::me_test::Decoded d = tavro::me_test::DecodeFile(path);
  ASSERT_GT(d.rate, 0) << path;
  size_t first = 0;
  while (first < d.samples.size() && std::fabs(d.samples[first]) < 0.1) ++first;
  const size_t start = first + static_cast<size_t>(d.rate) / 2;
  const size_t length = static_cast<size_t>(d.rate * seconds);
  ASSERT_GE(d.samples.size(), start + length) << path << ": " << d.samples.size() << " samples";
  const double peak = tavro::me_test::PeakFrequency(d.samples, d.rate, start, length, hz);
  EXPECT_NEAR(peak, hz, hz * 0.02) << path;
  expect_level_blocks(d.samples, d.rate, start, start + length, static_cast<int>(75 * seconds));
  std::printf("%s: %.1f Hz\n", path.c_str(), peak);
}

// The pictures of a video file carry the sender's uid (its low 16 bits are
// drawn), and their counters
// run on after the first readable one with no gap over `maxStep` - 1 frames.
inline void expect_counters(const std::string& path, uint32_t uid, int maxStep = 3,
                            int minPictures = kSenderFps * 2) {
  std::vector<int> counters;
  int uids = 0, others = 0;
  ASSERT_TRUE(for_each_picture(path, [&](const uint8_t* y, int stride, int w, int h, double) {
    const int n = tavro::me_test::ReadFrameNumber(y, stride, w, h);
    if (n >= 0) counters.push_back(n);
    (tavro::tools::ReadDrawnUid(y, stride, w, h) == static_cast<int>(uid & 0xFFFF) ? uids : others)++;
  })) << path;
  ASSERT_GE(counters.size(), static_cast<size_t>(minPictures)) << path;
  for (size_t i = 1; i < counters.size(); ++i) {
    const int step = counters[i] - counters[i - 1];
    EXPECT_TRUE(step >= 1 && step <= maxStep)
        << path << ": picture " << i << " counter " << counters[i - 1] << " -> " << counters[i];
  }
  EXPECT_GE(uids, static_cast<int>(counters.size()) - 1) << path;
  EXPECT_LE(others, 1) << path;
}

}  // namespace service_test
