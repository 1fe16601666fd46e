// Pitch analysis of 30 ms blocks of 16 kHz audio: a band split into two
// 8 kHz half bands (with look-ahead), LPC weighting of the lower band, a
// coarse-to-fine lag search and a Newton optimisation of four pitch gains
// through a fractional-delay pitch pre-filter. Lower-band geometry: frame
// 240, four subframes of 60, look-ahead 24; lags in [20, 140].
#pragma once

#include <cstddef>

namespace TavroRTC {

constexpr int kPitchFrameLength = 240;
constexpr int kPitchSubframes = 4;
constexpr int kPitchSubframeLength = 60;
constexpr int kPitchLookahead = 24;
constexpr int kPitchBufferLength = 190;
constexpr int kPitchWeightingOrder = 6;
constexpr double kPitchMinLag = 20.0;
constexpr double kPitchMaxLag = 140.0;

struct BandSplitState {
  float forward1[2];
  float forward2[2];
  float lookahead1[2];
  float lookahead2[2];
  float lookahead_buffer1[kPitchLookahead];
  float lookahead_buffer2[kPitchLookahead];
  float highpass[2];
};

struct PitchFilterState {
  double history[kPitchBufferLength];
  double damping[5];
  double lag;
  double gain;
};

struct WeightingFilterState {
  double history[kPitchFrameLength];
  double weighted_state[kPitchWeightingOrder];
  double whitened_state[kPitchWeightingOrder];
  double window[kPitchFrameLength];
};

struct PitchEstimatorState {
  double decimated[72];
  double decimator[5];
  double highpass[2];
  double whitened_lookahead[kPitchLookahead];
  double input_lookahead[kPitchLookahead];
  PitchFilterState weighted_filter;
  PitchFilterState lookahead_filter;
  WeightingFilterState weighting;
};

void ResetBandSplitState(BandSplitState* state);
void ResetPitchEstimator(PitchEstimatorState* state);
void InitWeightingWindow(WeightingFilterState* state);

// 480 samples at 16 kHz into 240-sample lower and upper bands, plus the
// look-ahead variants of both.
void SplitBandsWithLookahead(const float* in, float* lower, float* upper, double* lower_la,
                             double* upper_la, BandSplitState* state);
// Four lags (lower-band samples) and four gains of a 240-sample frame; out
// receives 264 pitch-filtered samples.
void EstimatePitch(const double* in, double* out, PitchEstimatorState* state, double* lags,
                   double* gains);

// ---- Helpers ----------------------------------------------------------------

void AllPassCascadeFloat(float* inout, const float* factors, int length, int sections,
                         float* state);
void HighpassFilterPitch(const double* in, double* out, double* state, int length);
void DecimateAllpass(const double* in, double* state, int length, double* out);
void AllPassPairForDecimation(double* inout, const double* factors, int length, double* state);
void WeightAndWhiten(const double* in, double* weighted, double* whitened,
                     WeightingFilterState* state);
void NormalizedLagCorrelation(const double* in, double* out);
void InitialPitchSearch(const double* weighted, double old_lag, double old_gain,
                        PitchEstimatorState* state, double* lags);
// r[lag] = sum x[n] x[n + lag], lag = 0..order.
void AutoCorrelationFloat(double* r, const double* x, size_t length, size_t order);
// a[0..order] and reflection k[0..order-1] from r[0..order]; returns the
// residual energy (0 with all-zero coefficients when r[0] < 1e-10).
double LevinsonDurbinFloat(double* a, double* k, const double* r, size_t order);
void AllZeroSection(const double* in, const double* coefficients, int length, int order,
                    double* out);
void AllPoleSection(double* inout, const double* coefficients, int length, int order);
// in[-order .. -1] and out[-order .. -1] hold the filter's history.
void FilterPoleZero(const double* in, const double* zeros, const double* poles, int length,
                    int order, double* out);

enum class PitchFilterMode { kPre, kPreLookahead, kPreGains };
struct PitchFilterWork;
void PitchFilterSegment(const double* in, PitchFilterWork* work, double* out, double* out_dg,
                        int count);
// in/out hold 240 samples (kPre) or 264 (the other modes); out_dg holds four
// rows of 264 derivative samples in kPreGains mode.
void PitchFilterFrame(const double* in, PitchFilterState* state, const double* lags,
                      const double* gains, PitchFilterMode mode, double* out, double* out_dg);
void PitchPreFilter(const double* in, double* out, PitchFilterState* state, const double* lags,
                    const double* gains);
void PitchPreFilterLookahead(const double* in, double* out, PitchFilterState* state,
                             const double* lags, const double* gains);
void PitchPreFilterGains(const double* in, double* out, double* out_dg,
                         PitchFilterState* state, const double* lags, const double* gains);

}  // namespace TavroRTC
