// More generated audio and measures for the codec and jitter-buffer tests:
// a vowel-like harmonic signal, linear-congruential noise of a set RMS,
// DTMF digits; normalised correlation with a lag search, sample-step and
// frequency measures; and a 16-bit PCM WAV writer for inspecting output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tavro {
namespace me_test {

// Harmonics of f0 shaped by three formants (an open vowel), peak amplitude
// `amplitude` of full scale.
std::vector<int16_t> Vowel(double f0_hz, int sample_rate_hz, size_t samples, double amplitude);
// Uniform noise from the generator state = state x 69069 + 1 (mod 2^31),
// scaled to the RMS given in sample units; the same seed gives the same noise.
std::vector<int16_t> LcgNoise(uint32_t seed, size_t samples, double rms);
// The two tones of a telephone keypad digit ('0'..'9', '*', '#', 'A'..'D'),
// each at `amplitude` of full scale; an unknown digit gives silence.
std::vector<int16_t> DtmfDigit(char digit, int sample_rate_hz, size_t samples, double amplitude);

// Normalised correlation of a against b shifted by lag (b[i + lag]), over
// the overlap; 0 when either is silent.
double Correlation(const std::vector<int16_t>& a, const std::vector<int16_t>& b, int lag = 0);
// The lag in [min_lag, max_lag] of the largest correlation, with its value.
int BestLag(const std::vector<int16_t>& a, const std::vector<int16_t>& b, int min_lag, int max_lag,
            double* correlation);
// Largest |x[i] - x[i-1]| from `start` on: a click or an unsmoothed splice.
int MaxStep(const std::vector<int16_t>& samples, size_t start = 0);
// Frequency from interpolated rising zero crossings of one interleaved
// channel, over [start, start + length) (length 0: to the end).
double EstimateFrequency(const std::vector<int16_t>& samples, int sample_rate_hz, size_t start = 0,
                         size_t length = 0, int channels = 1, int channel = 0);
// De-interleaves one channel.
std::vector<int16_t> Channel(const std::vector<int16_t>& interleaved, int channels, int channel);

// Writes interleaved 16-bit PCM as a RIFF/WAVE file; false on a write error.
bool WriteWav(const std::string& path, const std::vector<int16_t>& interleaved, int sample_rate_hz,
              int channels);

}  // namespace me_test
}  // namespace tavro
