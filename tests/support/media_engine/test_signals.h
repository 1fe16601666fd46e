// Generated test signals and level measures for audio tests: tones, sweeps,
// chirps and seeded noise; RMS and single-bin (one DFT frequency) levels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tavro {
namespace me_test {

constexpr double kPi = 3.14159265358979323846;
// -12 dBFS as a linear full-scale amplitude.
constexpr double kMinus12dB = 0.2511886;
// The payload type of L16 at 16 kHz (160 samples per packet) in the engine's
// codec table.
constexpr uint8_t kL16Wb = 108;

// amplitude is linear full scale (1.0 = 32767 for the int16 forms).
std::vector<double> Tone(double frequency_hz, int sample_rate_hz, size_t samples,
                         double amplitude, double phase = 0.0);
// Stepped sine: one tone after another, `samples_per_step` each.
std::vector<double> SteppedTones(const std::vector<double>& frequencies_hz, int sample_rate_hz,
                                 size_t samples_per_step, double amplitude);
// Logarithmic sweep from f0 to f1 over `samples`.
std::vector<double> Sweep(double f0_hz, double f1_hz, int sample_rate_hz, size_t samples,
                          double amplitude);
// Linear chirp from f0 to f1 over `samples`.
std::vector<double> Chirp(double f0_hz, double f1_hz, int sample_rate_hz, size_t samples,
                          double amplitude);
// Uniform noise in [-amplitude, amplitude] from a fixed seed.
std::vector<double> SeededNoise(uint32_t seed, size_t samples, double amplitude);

std::vector<int16_t> ToS16(const std::vector<double>& signal);
std::vector<double> FromS16(const std::vector<int16_t>& samples);
// Interleaves a mono signal into `channels` identical channels.
std::vector<int16_t> Interleave(const std::vector<int16_t>& mono, int channels);

// RMS in full-scale units (1.0 = 32767 for the int16 form).
double Rms(const std::vector<double>& signal);
double RmsS16(const std::vector<int16_t>& samples);
// Amplitude of the component at frequency_hz over the span, by one DFT bin
// with a Hann window (1.0 for a full-scale sine).
double SingleBinLevel(const std::vector<double>& signal, double frequency_hz,
                      int sample_rate_hz, size_t start = 0, size_t length = 0);
double ToDb(double linear);

}  // namespace me_test
}  // namespace tavro
