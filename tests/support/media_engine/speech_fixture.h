// Speech for codec tests: an espeak-ng sentence resampled with sox,
// generated at test time in a temporary folder, and the measures the codec
// tests judge it by.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tavro {
namespace me_test {

// Whether espeak-ng and sox can be run.
bool SpeechToolsAvailable();

// The sentence as 16-bit PCM at sample_rate with `channels` interleaved
// channels; empty when a tool failed.
std::vector<int16_t> GenerateSpeech(int sample_rate, int channels = 1);

// The delay (0..max_delay samples) at which `decoded` matches `reference`
// best (largest normalised cross-correlation).
int FindDelay(const std::vector<int16_t>& reference, const std::vector<int16_t>& decoded,
              int max_delay);

// Mean SNR in dB over segments of `segment` samples of `reference`,
// comparing reference[i] with decoded[i + delay]. Segments quieter than
// -50 dBFS are skipped; each segment's value is limited to -10..35 dB.
double SegmentalSnr(const std::vector<int16_t>& reference, const std::vector<int16_t>& decoded,
                    int delay, int segment);

// Level in dBFS (0 dB: a full-scale sine) of samples [begin, end).
double LevelDbfs(const std::vector<int16_t>& pcm, size_t begin, size_t end);

}  // namespace me_test
}  // namespace tavro
