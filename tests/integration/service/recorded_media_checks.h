// Checks of recorded files against what a synthetic sender sent: its tone
// (frequency and level) and its pictures (uid and running frame counter).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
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

// The 10 ms blocks from `from` to `to` that hold the tone (not the beep),
// and how many of them are off it: their level more than 3 dB from the
// tone's, or under half their power at the tone's frequency (noise at the
// tone's level). Blocks, because a time stretch of the jitter buffer shifts
// the tone's phase, which one long DFT bin would read as a drop.
struct LevelBlocks {
  int blocks = 0, off = 0;
  int noisy = 0;       // of those off, the ones at the tone's level
  int longestRun = 0;  // of off blocks one after another
};
inline LevelBlocks level_blocks(const std::vector<double>& samples, int rate, double hz, size_t from, size_t to,
                                double level = kToneLevel) {
  const size_t block = static_cast<size_t>(rate) / 100;
  const double rms = level / std::sqrt(2.0);
  LevelBlocks b;
  int run = 0;
  for (size_t at = from; at + block <= to && at + block <= samples.size(); at += block) {
    double sum = 0;
    for (size_t i = at; i < at + block; ++i) sum += samples[i] * samples[i];
    const double r = std::sqrt(sum / static_cast<double>(block));
    if (r > 0.3) continue;  // the beep
    ++b.blocks;
    const double tone = tavro::me_test::SingleBinLevel(samples, hz, rate, at, block) / std::sqrt(2.0);
    const bool level = r >= rms / std::sqrt(2.0) && r <= rms * std::sqrt(2.0);
    const bool off = !level || tone * tone < r * r / 2;
    if (off) ++b.off;
    if (level && tone * tone < r * r / 2) ++b.noisy;
    run = off ? run + 1 : 0;
    b.longestRun = std::max(b.longestRun, run);
  }
  return b;
}

// The longest single gap a busy machine's late packet makes: the
// concealment of up to 150 ms of sound.
constexpr int kLatePacketBlocks = 15;

// The tone's level within 3 dB in all but 1 % of the blocks. With
// `oneLatePacket`, one gap of up to kLatePacketBlocks is not counted: a
// file too short for a stretch clear of the one late packet of a loaded
// machine still passes, while a second gap, noise or a wrong level fails.
inline void expect_level_blocks(const std::vector<double>& samples, int rate, double hz, size_t from, size_t to,
                                int minBlocks, double level = kToneLevel, bool oneLatePacket = false) {
  const LevelBlocks b = level_blocks(samples, rate, hz, from, to, level);
  ASSERT_GT(b.blocks, minBlocks);
  const int forgiven = oneLatePacket && b.longestRun <= kLatePacketBlocks ? b.longestRun : 0;
  EXPECT_LE((b.off - forgiven) * 100, b.blocks)
      << b.off << " of " << b.blocks << " blocks off the tone's level (" << b.noisy
      << " of them at its level, not at its frequency; " << forgiven << " in one gap not counted)";
}

// Of the stretches of `length` samples from `from` on, a quarter of a
// second apart, the start of the steadiest: a busy machine's late packet
// makes one short concealment, which says nothing of what was recorded,
// while noise, silence or a wrong tone or level is off in every stretch.
inline size_t steadiest_stretch(const std::vector<double>& samples, int rate, double hz, size_t from,
                                size_t length) {
  size_t best = from;
  int fewest = level_blocks(samples, rate, hz, from, from + length).off;
  const size_t step = static_cast<size_t>(rate) / 4;
  for (size_t at = from + step; fewest > 0 && at + length <= samples.size(); at += step) {
    const int off = level_blocks(samples, rate, hz, at, at + length).off;
    if (off < fewest) {
      fewest = off;
      best = at;
    }
  }
  return best;
}

// The tone of an audio file: frequency within 2 % and level within 3 dB
// of what was sent, over the steadiest `seconds` from half a second after
// the tone came (the file may start with the quiet before the first packet).
inline void expect_tone(const std::string& path, double hz, double seconds = 2) {
  const tavro::me_test::Decoded d = tavro::me_test::DecodeFile(path);
  ASSERT_GT(d.rate, 0) << path;
  size_t first = 0;
  while (first < d.samples.size() && std::fabs(d.samples[first]) < 0.1) ++first;
  const size_t length = static_cast<size_t>(d.rate * seconds);
  ASSERT_GE(d.samples.size(), first + static_cast<size_t>(d.rate) / 2 + length)
      << path << ": " << d.samples.size() << " samples";
  const size_t start = steadiest_stretch(d.samples, d.rate, hz, first + static_cast<size_t>(d.rate) / 2, length);
  const double peak = tavro::me_test::PeakFrequency(d.samples, d.rate, start, length, hz);
  EXPECT_NEAR(peak, hz, hz * 0.02) << path;
  // The peak is sought within 10 Hz: a tone further off reads as an edge.
  const double atPeak = tavro::me_test::SingleBinLevel(d.samples, peak, d.rate, start, length);
  for (const double beside : {hz * 0.95, hz * 1.05})
    EXPECT_GT(atPeak, tavro::me_test::SingleBinLevel(d.samples, beside, d.rate, start, length))
        << path << ": stronger at " << beside << " Hz";
  expect_level_blocks(d.samples, d.rate, hz, start, start + length, static_cast<int>(75 * seconds), kToneLevel,
                      true);
  std::printf("%s: %.1f Hz from %.2f s\n", path.c_str(), peak, static_cast<double>(start) / d.rate);
}

// A span of a sender's stay (ms from its join, its pictures' clock) in
// which the media server got no video from it: on a starved machine a
// sender is held off its core for a second or more, and what it never sent
// is missing from any file (the channel's record tells these spans).
struct SenderPause {
  double fromMs = 0, toMs = 0;
};

// The pictures of a video file carry the sender's uid (its low 16 bits are
// drawn), and their counters
// run on after the first readable one with no gap over `maxStep` - 1 frames,
// but where the sender itself sent nothing (`pauses`, see above): a gap
// whose missing pictures fall within a second of such a pause, which is at
// least as long as they would have taken less two frames.
inline void expect_counters(const std::string& path, uint32_t uid, int maxStep = 3,
                            int minPictures = kSenderFps * 2, const std::vector<SenderPause>& pauses = {}) {
  const auto unsent = [&pauses](int from, int to) {
    const double frameMs = 1000.0 / kSenderFps;
    for (const SenderPause& p : pauses)
      if (p.toMs - p.fromMs >= (to - from - 2) * frameMs && p.toMs >= from * frameMs - 1000 &&
          p.fromMs <= to * frameMs + 1000)
        return true;
    return false;
  };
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
    if (step > maxStep && unsent(counters[i - 1], counters[i])) {
      std::printf("%s: counter %d -> %d while its sender sent nothing\n", path.c_str(), counters[i - 1],
                  counters[i]);
      continue;
    }
    EXPECT_TRUE(step >= 1 && step <= maxStep)
        << path << ": picture " << i << " counter " << counters[i - 1] << " -> " << counters[i];
  }
  EXPECT_GE(uids, static_cast<int>(counters.size()) - 1) << path;
  EXPECT_LE(others, 1) << path;
}

}  // namespace service_test
