// Stateless fixed-point routines shared by concealment, merge, normal output
// and time stretching: gain ramps, cross-fades, peak search with parabolic
// refinement, minimum-distortion lag search and decimation to 4 kHz.
// Gains are Q14 (16384 = 1.0); ramp increments Q20 per sample.
#pragma once

#include <cstddef>
#include <cstdint>

#include "audio_multi_vector.h"

namespace TavroRTC {

// Left shifts that bring x to where bit 30 differs from the sign bit; 0 for 0.
int NormW32(int32_t x);

class DspHelper {
 public:
  // Q12 decimation filters towards 4 kHz, by input rate.
  static const int16_t kDownsample8kHzTbl[3];
  static const int16_t kDownsample16kHzTbl[5];
  static const int16_t kDownsample32kHzTbl[7];
  static const int16_t kDownsample48kHzTbl[7];
  // Rows of (threshold, a, b) for the parabolic fit.
  static const int16_t kParabolaCoefficients[17][3];

  // Returns the factor after the last sample.
  static int RampSignal(const int16_t* input, size_t length, int factor, int increment,
                        int16_t* output);
  static int RampSignal(int16_t* signal, size_t length, int factor, int increment);
  // Every channel over [start_index, start_index + length); a range beyond
  // the size does nothing and returns the factor.
  static int RampSignal(AudioMultiVector* signal, size_t start_index, size_t length, int factor,
                        int increment);

  static void CrossFade(const int16_t* input1, const int16_t* input2, size_t length,
                        int16_t* mix_factor, int16_t factor_decrement, int16_t* output);
  static void UnmuteSignal(const int16_t* input, size_t length, int16_t* factor, int16_t increment,
                           int16_t* output);
  static void MuteSignal(int16_t* signal, int mute_slope, size_t length);

  // Peaks of a 4 kHz-rate sequence at full-rate positions; data is cleared
  // around every peak but the last. A single peak reads data[data_length].
  static void PeakDetection(int16_t* data, size_t data_length, size_t num_peaks, int fs_mult,
                            size_t* peak_index, int16_t* peak_value);
  // signal_points[0..2] around a peak at *peak_index (4 kHz rate).
  static void ParabolicFit(const int16_t* signal_points, int fs_mult, size_t* peak_index,
                           int16_t* peak_value);
  // The lag in [min_lag, max_lag] of least absolute difference; -1 and
  // INT32_MAX when max_lag < min_lag. Reads max_lag samples before signal.
  static int MinDistortion(const int16_t* signal, int min_lag, int max_lag, size_t length,
                           int32_t* distortion_value);
  // 0, or -1 when the input is too short or the rate is not 8/16/32/48 kHz.
  static int DownsampleTo4kHz(const int16_t* input, size_t input_length, size_t output_length,
                              int input_rate_hz, bool compensate_delay, int16_t* output);
};

}  // namespace TavroRTC
