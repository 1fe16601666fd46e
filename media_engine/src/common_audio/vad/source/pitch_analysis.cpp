// Band split, weighting, lag search and gain optimisation of the pitch
// analysis.
#include "common_audio/vad/include/pitch_analysis.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace TavroRTC {
namespace {

// Band-split high-pass and all-pass factors.
const float kSplitHighpassOut[2] = {-0.051018260f, 0.050154839f};
const float kSplitHighpassState[2] = {1.9489596f, -0.94984514f};
const float kUpperFactors[2] = {0.0347f, 0.3826f};
const float kLowerFactors[2] = {0.1544f, 0.744f};
const float kCompositeFactors[4] = {0.0347f, 0.1544f, 0.3826f, 0.744f};
const float kUpperTransform[8] = {-0.0015867851f, 0.0012715781f, -0.0010480568f,
                                  0.0008483725f,  0.0013446799f, -0.0010775655f,
                                  0.0008881479f,  -0.0007189307f};
const float kLowerTransform[8] = {-0.0017068604f, 0.0013678011f, -0.0011273653f,
                                  0.0009125706f,  0.0010309428f, -0.0008261508f,
                                  0.0006809275f,  -0.0005511917f};

const double kDecimatorUpper[2] = {0.0347, 0.3826};
const double kDecimatorLower[2] = {0.1544, 0.744};

const double kHalfStep[8] = {-0.0006755602864, 0.02184247643159, -0.12203175715679,
                             0.6008648410116,  0.6008648410116,  -0.12203175715679,
                             0.02184247643159, -0.0006755602864};

const double kGainWeights[5][5] = {
    {0.29714285714286, -0.30857142857143, -0.05714285714286, 0.05142857142857,
     0.01714285714286},
    {-0.30857142857143, 0.67428571428571, -0.27142857142857, -0.14571428571429,
     0.05142857142857},
    {-0.05714285714286, -0.27142857142857, 0.65714285714286, -0.27142857142857,
     -0.05714285714286},
    {0.05142857142857, -0.14571428571429, -0.27142857142857, 0.67428571428571,
     -0.30857142857143},
    {0.01714285714286, 0.05142857142857, -0.05714285714286, -0.30857142857143,
     0.29714285714286}};

const double kDamping[5] = {-0.07, 0.25, 0.64, 0.25, -0.07};

const double kFractionTaps[8][9] = {
    {-0.02239172458614, 0.06653315052934, -0.16515880017569, 0.60701333734125,
     0.64671399919202, -0.20249000396417, 0.09926548334755, -0.04765933793109,
     0.01754159521746},
    {-0.01985640750434, 0.05816126837866, -0.13991265473714, 0.44560418147643,
     0.79117042386876, -0.20266133815188, 0.09585268418555, -0.04533310458084,
     0.01654127246314},
    {-0.01463300534216, 0.04229888475060, -0.09897034715253, 0.28284326017787,
     0.90385267956632, -0.16976950138649, 0.07704272393639, -0.03584218578311,
     0.01295781500709},
    {-0.00764851320885, 0.02184035544377, -0.04985561057281, 0.13083306574393,
     0.97545011664662, -0.10177807997561, 0.04400901776474, -0.02010737175166,
     0.00719783432422},
    {0, 0, 0, 0, 1, 0, 0, 0, 0},
    {0.00719783432422, -0.02010737175166, 0.04400901776474, -0.10177807997561,
     0.97545011664662, 0.13083306574393, -0.04985561057281, 0.02184035544377,
     -0.00764851320885},
    {0.01295781500709, -0.03584218578311, 0.07704272393639, -0.16976950138649,
     0.90385267956632, 0.28284326017787, -0.09897034715253, 0.04229888475060,
     -0.01463300534216},
    {0.01654127246314, -0.04533310458084, 0.09585268418555, -0.20266133815188,
     0.79117042386876, 0.44560418147643, -0.13991265473714, 0.05816126837866,
     -0.01985640750434}};

constexpr int kLagSpan = 65;      // half-rate lags searched
constexpr int kHalfMinLag = 8;    // first half-rate lag
constexpr int kBandwidth = 11;    // surface half-width
constexpr int kColumns = kLagSpan + 4;
constexpr int kRows = 2 * kBandwidth + 3;
constexpr int kMaxPeaks = 10;
constexpr int kCorrelationLength = 60;
constexpr int kDecimatedLength = 192;
constexpr int kDecimatedHistory = 72;
// Zero cells before and after the surface: the grid around a peak on the
// first or last scanned rows reaches up to 143 cells beyond it.
constexpr int kSurfacePad = 160;

inline double Clamp(double v, double lo, double hi) { return std::max(lo, std::min(hi, v)); }

}  // namespace

void ResetBandSplitState(BandSplitState* state) { std::memset(state, 0, sizeof(*state)); }

void InitWeightingWindow(WeightingFilterState* state) {
  for (int k = 0; k < kPitchFrameLength; ++k) {
    const double t = k + 0.5;
    const double s = std::sin(3.14159265 * (0.3 * t / 240.0 + 0.7 * t * t / (240.0 * 240.0)));
    state->window[k] = s * s;
  }
}

void ResetPitchEstimator(PitchEstimatorState* state) {
  std::memset(state, 0, sizeof(*state));
  state->weighted_filter.lag = 50.0;
  state->lookahead_filter.lag = 50.0;
  InitWeightingWindow(&state->weighting);
}

void AllPassCascadeFloat(float* inout, const float* factors, int length, int sections,
                         float* state) {
  for (int j = 0; j < sections; ++j) {
    for (int n = 0; n < length; ++n) {
      const float t = state[j] + factors[j] * inout[n];
      state[j] = inout[n] - factors[j] * t;
      inout[n] = t;
    }
  }
}

void SplitBandsWithLookahead(const float* in_raw, float* lower, float* upper, double* lower_la,
                             double* upper_la, BandSplitState* state) {
  constexpr int kHalf = kPitchFrameLength;
  constexpr int kLa = kPitchLookahead;
  float in[2 * kHalf];
  for (int i = 0; i < 2 * kHalf; ++i) {
    const float x = in_raw[i];
    const float s0 = state->highpass[0];
    const float s1 = state->highpass[1];
    in[i] = x + kSplitHighpassOut[0] * s0 + kSplitHighpassOut[1] * s1;
    state->highpass[0] = x + kSplitHighpassState[0] * s0 + kSplitHighpassState[1] * s1;
    state->highpass[1] = s0;
  }

  float c1[kHalf + kLa], c2[kHalf + kLa];
  float transform_state1[4], transform_state2[4];
  for (int channel = 0; channel < 2; ++channel) {
    // Channel 1 holds the odd samples, channel 2 the even ones.
    const int first = channel == 0 ? 1 : 0;
    float* c = channel == 0 ? c1 : c2;
    float* la_buffer = channel == 0 ? state->lookahead_buffer1 : state->lookahead_buffer2;
    float* kept = channel == 0 ? transform_state1 : transform_state2;
    float reversed[kHalf];
    for (int i = 0; i < kHalf; ++i) reversed[i] = in[2 * kHalf - 2 + first - 2 * i];
    float composite[4] = {0, 0, 0, 0};
    AllPassCascadeFloat(reversed, kCompositeFactors, kHalf, 4, composite);
    for (int j = 0; j < kHalf; ++j) c[kLa + j] = reversed[kHalf - 1 - j];
    std::memcpy(kept, composite, sizeof(composite));
    float la[kLa];
    std::memcpy(la, la_buffer, sizeof(la));
    AllPassCascadeFloat(la, kCompositeFactors, kLa, 4, composite);
    for (int j = 0; j < kLa; ++j) c[j] = la[kLa - 1 - j];
    for (int i = 0; i < kLa; ++i) la_buffer[i] = in[2 * kHalf - 2 + first - 2 * i];
  }
  for (int k = 0; k < 2; ++k) {
    for (int n = 0; n < 4; ++n) {
      state->forward1[k] += transform_state1[n] * kUpperTransform[2 * k + n];
      state->forward2[k] += transform_state2[n] * kLowerTransform[2 * k + n];
    }
  }
  AllPassCascadeFloat(c1, kUpperFactors, kHalf, 2, state->forward1);
  AllPassCascadeFloat(c2, kLowerFactors, kHalf, 2, state->forward2);
  for (int k = 0; k < kHalf; ++k) {
    lower[k] = 0.5f * (c1[k] + c2[k]);
    upper[k] = 0.5f * (c1[k] - c2[k]);
  }

  float odd[kHalf], even[kHalf];
  for (int k = 0; k < kHalf; ++k) {
    odd[k] = in[2 * k + 1];
    even[k] = in[2 * k];
  }
  AllPassCascadeFloat(odd, kUpperFactors, kHalf, 2, state->lookahead1);
  AllPassCascadeFloat(even, kLowerFactors, kHalf, 2, state->lookahead2);
  for (int k = 0; k < kHalf; ++k) {
    lower_la[k] = 0.5f * (odd[k] + even[k]);
    upper_la[k] = 0.5f * (odd[k] - even[k]);
  }
}

void HighpassFilterPitch(const double* in, double* out, double* state, int length) {
  for (int n = 0; n < length; ++n) {
    const double x = in[n];
    const double y = x + state[1];
    state[1] = state[0] - 1.9952459171827 * x + 1.86864659625574 * y;
    state[0] = 0.996004 * x - 0.8836 * y;
    out[n] = y;
  }
}

void AllPassPairForDecimation(double* inout, const double* factors, int length,
                              double* state) {
  for (int j = 0; j < 2; ++j) {
    for (int n = 0; n < length; n += 2) {
      const double y = state[j] + factors[j] * inout[n];
      state[j] = inout[n] - factors[j] * y;
      inout[n] = y;
    }
  }
}

void DecimateAllpass(const double* in, double* state, int length, double* out) {
  double v[kPitchFrameLength];
  v[0] = state[4];
  std::memcpy(v + 1, in, sizeof(double) * (length - 1));
  state[4] = in[length - 1];
  AllPassPairForDecimation(v + 1, kDecimatorUpper, length - 1, state);
  AllPassPairForDecimation(v, kDecimatorLower, length, state + 2);
  for (int n = 0; n < length / 2; ++n) out[n] = v[2 * n] + v[2 * n + 1];
}

void AutoCorrelationFloat(double* r, const double* x, size_t length, size_t order) {
  for (size_t lag = 0; lag <= order; ++lag) {
    double sum = 0.0;
    for (size_t n = 0; n + lag < length; ++n) sum += x[n] * x[n + lag];
    r[lag] = sum;
  }
}

double LevinsonDurbinFloat(double* a, double* k, const double* r, size_t order) {
  a[0] = 1.0;
  if (r[0] < 1e-10) {
    for (size_t i = 0; i < order; ++i) {
      k[i] = 0.0;
      a[i + 1] = 0.0;
    }
    return 0.0;
  }
  k[0] = -r[1] / r[0];
  a[1] = k[0];
  double alpha = r[0] + r[1] * k[0];
  for (size_t m = 1; m < order; ++m) {
    double s = r[m + 1];
    for (size_t i = 0; i < m; ++i) s += a[i + 1] * r[m - i];
    const double km = -s / alpha;
    alpha += km * s;
    for (size_t i = 1; i <= (m + 1) / 2; ++i) {
      const size_t j = m + 1 - i;
      const double ai = a[i];
      const double aj = a[j];
      a[i] = ai + km * aj;
      if (j != i) a[j] = aj + km * ai;
    }
    a[m + 1] = km;
    k[m] = km;
  }
  return alpha;
}

void AllZeroSection(const double* in, const double* coefficients, int length, int order,
                    double* out) {
  for (int n = 0; n < length; ++n) {
    double sum = 0.0;
    for (int k = 0; k <= order; ++k) sum += coefficients[k] * in[n - k];
    out[n] = sum;
  }
}

void AllPoleSection(double* inout, const double* coefficients, int length, int order) {
  const double a0 = coefficients[0];
  const bool unit = a0 > 0.9999 && a0 < 1.0001;
  for (int n = 0; n < length; ++n) {
    double y = unit ? inout[n] : inout[n] / a0;
    for (int k = 1; k <= order; ++k) {
      y -= (unit ? coefficients[k] : coefficients[k] / a0) * inout[n - k];
    }
    inout[n] = y;
  }
}

void FilterPoleZero(const double* in, const double* zeros, const double* poles, int length,
                    int order, double* out) {
  AllZeroSection(in, zeros, length, order, out);
  AllPoleSection(out, poles, length, order);
}

void WeightAndWhiten(const double* in, double* weighted, double* whitened,
                     WeightingFilterState* state) {
  constexpr int kOrder = kPitchWeightingOrder;
  double buffer[2 * kPitchFrameLength];
  std::memcpy(buffer, state->history, sizeof(state->history));
  std::memcpy(buffer + kPitchFrameLength, in, sizeof(double) * kPitchFrameLength);
  std::memcpy(state->history, buffer + kPitchFrameLength, sizeof(state->history));

  double weighted_out[kOrder + kPitchFrameLength];
  double whitened_out[kOrder + kPitchFrameLength];
  std::memcpy(weighted_out, state->weighted_state, sizeof(state->weighted_state));
  std::memcpy(whitened_out, state->whitened_state, sizeof(state->whitened_state));
  const double no_poles[kOrder + 1] = {1.0, 0, 0, 0, 0, 0, 0};
  for (int n = 0; n < kPitchSubframes; ++n) {
    const int end = kPitchFrameLength + kPitchSubframeLength * (n + 1);
    double windowed[kPitchFrameLength];
    for (int i = 0; i < kPitchFrameLength; ++i) {
      windowed[i] = buffer[end - kPitchFrameLength + i] * state->window[i];
    }
    double r[kOrder + 1];
    AutoCorrelationFloat(r, windowed, kPitchFrameLength, kOrder);
    r[0] = 1.01 * r[0] + 1.0;
    double a[kOrder + 1], k[kOrder], a_r[kOrder + 1];
    LevinsonDurbinFloat(a, k, r, kOrder);
    double factor = 1.0;
    for (int i = 0; i <= kOrder; ++i) {
      a_r[i] = a[i] * factor;
      factor *= 0.9;
    }
    const double* sub_in = buffer + kPitchFrameLength + kPitchSubframeLength * n;
    double* we = weighted_out + kOrder + kPitchSubframeLength * n;
    double* wh = whitened_out + kOrder + kPitchSubframeLength * n;
    FilterPoleZero(sub_in, a, a_r, kPitchSubframeLength, kOrder, we);
    FilterPoleZero(sub_in, a_r, no_poles, kPitchSubframeLength, kOrder, wh);
  }
  std::memcpy(state->weighted_state, weighted_out + kPitchFrameLength,
              sizeof(state->weighted_state));
  std::memcpy(state->whitened_state, whitened_out + kPitchFrameLength,
              sizeof(state->whitened_state));
  std::memcpy(weighted, weighted_out + kOrder, sizeof(double) * kPitchFrameLength);
  std::memcpy(whitened, whitened_out + kOrder, sizeof(double) * kPitchFrameLength);
}

void NormalizedLagCorrelation(const double* in, double* out) {
  const double* x = in + kDecimatedHistory;
  double energy = 1e-13;
  for (int n = 0; n < kCorrelationLength; ++n) energy += in[n] * in[n];
  for (int j = 0; j < kLagSpan; ++j) {
    double sum = 0.0;
    for (int n = 0; n < kCorrelationLength; ++n) sum += x[n] * in[n + j];
    out[kLagSpan - 1 - j] = sum / std::sqrt(energy);
    energy += in[j + kCorrelationLength] * in[j + kCorrelationLength] - in[j] * in[j];
  }
}

namespace {

struct Surface {
  double cells[kSurfacePad + 10 + kRows * kColumns + kSurfacePad];
  double& At(int flat) { return cells[kSurfacePad + 10 + flat]; }
  double C(int flat) { return At(flat); }
  double I(int q) {
    double sum = 0.0;
    for (int j = 0; j < 8; ++j) sum += kHalfStep[j] * At(q - 3 + j);
    return sum;
  }
};

}  // namespace

void InitialPitchSearch(const double* weighted, double old_lag, double old_gain,
                        PitchEstimatorState* state, double* lags) {
  double buffer[kDecimatedLength];
  std::memcpy(buffer, state->decimated, sizeof(state->decimated));
  DecimateAllpass(weighted, state->decimator, kPitchFrameLength, buffer + kDecimatedHistory);
  for (int k = kDecimatedHistory; k < kDecimatedLength; ++k) {
    buffer[k] += 0.75 * buffer[k - 1] - 0.25 * buffer[k - 2];
  }
  std::memcpy(state->decimated, buffer + kDecimatedLength - kDecimatedHistory,
              sizeof(state->decimated));

  double c1[kLagSpan], c2[kLagSpan];
  NormalizedLagCorrelation(buffer, c1);
  NormalizedLagCorrelation(buffer + kCorrelationLength, c2);

  const double bias = std::min(0.8, 4.0 * old_gain * old_gain);
  const double log_old = std::log(0.5 * old_lag);
  for (int k = 0; k < kLagSpan; ++k) {
    const double d = std::log(static_cast<double>(k + kHalfMinLag)) - log_old;
    c1[k] *= 1.0 + bias * std::exp(-5.0 * d * d);
  }
  const double taper[3] = {0.2, 0.5, 0.98};
  for (int k = 0; k < 3; ++k) {
    c1[k] *= taper[k];
    c2[k] *= taper[k];
    c1[kLagSpan - 1 - k] *= taper[k];
    c2[kLagSpan - 1 - k] *= taper[k];
  }

  Surface surface;
  std::memset(surface.cells, 0, sizeof(surface.cells));
  double max_value = 0.0;
  int max_index = 0;
  bool any = false;
  auto put = [&](int row, int column, double value) {
    const int flat = kColumns * row + column;
    surface.At(flat) = value;
    if (!any || value > max_value) {
      max_value = value;
      max_index = flat;
      any = true;
    }
  };
  for (int k = 0; k < kLagSpan; ++k) put(kBandwidth, 2 + k, c1[k] + c2[k]);
  for (int m = 0; m < kBandwidth; ++m) {
    const double extra = m == 0 ? 0.2 : (m == 1 ? 0.9 : 1.0);
    for (int k = 0; k <= 53 + m; ++k) {
      const int i1 = k;
      const int i2 = k + kBandwidth - m;
      const double rho = static_cast<double>(i1 + 12) / (i2 + 12);
      const double f = rho * (2.0 - rho) * extra;
      put(m, 2 + k, f * (c1[i1] + c2[i2]));
      put(2 * kBandwidth - m, 13 - m + k, f * (c1[i2] + c2[i1]));
    }
  }

  const double threshold = 0.6 * max_value;
  int peaks[kMaxPeaks];
  int peak_count = 0;
  auto consider = [&](int row, int column) {
    if (peak_count >= kMaxPeaks) return;
    const int p = kColumns * row + column;
    const double v = surface.C(p);
    if (v > threshold && v > surface.C(p - 70) && v > surface.C(p - 69) &&
        v > surface.C(p + 69) && v > surface.C(p + 70)) {
      peaks[peak_count++] = p;
    }
  };
  for (int m = 1; m <= 11; ++m) {
    for (int k = 2; k <= 51 + m; ++k) consider(m, 2 + k);
  }
  for (int m = 12; m <= 21; ++m) {
    for (int k = m - 9; k <= 62; ++k) consider(m, 2 + k);
  }

  double best = 0.0;
  double best_lag1 = 0.0, best_lag2 = 0.0;
  bool found = false;
  for (int i = 0; i < peak_count; ++i) {
    const int p = peaks[i];
    const double ia = surface.I(p - 70), ib = surface.I(p - 1), ic = surface.I(p),
                 id = surface.I(p + 69);
    const int row = p / kColumns;
    double lag1 = (p - kColumns * row) + 6;
    double lag2 = lag1 + 11 - row;
    // The grid's other two corners (T20, T02) do not enter the refinement.
    double t00, t11, t22, t10, t01, t21, t12;
    const double cell = surface.C(p);
    if (cell > ia && cell > ib && cell > ic && cell > id) {
      t00 = surface.C(p - 70); t11 = cell; t22 = surface.C(p + 70);
      t10 = ia; t01 = ib; t21 = ic; t12 = id;
    } else {
      int largest = 0;
      const double values[4] = {ia, ib, ic, id};
      for (int j = 1; j < 4; ++j) {
        if (values[j] > values[largest]) largest = j;
      }
      switch (largest) {
        case 0:
          lag1 -= 0.5; lag2 += 0.5;
          t00 = surface.I(p - 140); t11 = ia; t22 = ic;
          t10 = surface.C(p - 139); t01 = surface.C(p - 70); t21 = surface.C(p - 69);
          t12 = surface.C(p);
          break;
        case 1:
          lag1 -= 0.5; lag2 -= 0.5;
          t00 = surface.I(p - 71); t11 = ib; t22 = id;
          t10 = surface.C(p - 70); t01 = surface.C(p - 1); t21 = surface.C(p);
          t12 = surface.C(p + 69);
          break;
        case 2:
          lag1 += 0.5; lag2 += 0.5;
          t00 = ia; t11 = ic; t22 = surface.I(p + 70);
          t10 = surface.C(p - 69); t01 = surface.C(p); t21 = surface.C(p + 1);
          t12 = surface.C(p + 70);
          break;
        default:
          lag1 += 0.5; lag2 -= 0.5;
          t00 = ib; t11 = id; t22 = surface.I(p + 139);
          t10 = surface.C(p); t01 = surface.C(p + 69); t21 = surface.C(p + 70);
          t12 = surface.C(p + 138);
          break;
      }
    }

    const double c = t11;
    const double b0 = 0.5 * (t12 + t21 - t01 - t10);
    const double b1 = 0.5 * (t10 + t21 - t01 - t12);
    double a01 = -0.5 * (t00 + t22 - t10 - t12);
    const double s1 = 0.5 * (t01 + t21) - c;
    const double s2 = 0.5 * (t10 + t12) - c;
    const double d = t01 + t12 + t10 + t21 - 4.0 * c - s1 - s2;
    double a00 = -s1 - d / 2.0;
    double a11 = -s2 - d / 2.0;
    double value;
    if (a00 < 1e-7 || a00 * a11 - a01 * a01 < 1e-7) {
      value = c;
    } else {
      a00 = std::sqrt(a00);
      a01 = a01 / a00;
      a11 = std::sqrt(a11 - a01 * a01);
      const double u1 = b0 / a00;
      const double u2 = (b1 - u1 * a01) / a11;
      double delta2 = u2 / a11;
      double delta1 = 0.5 * (u1 - delta2 * a01) / a00;
      delta2 *= 0.5;
      const double norm = delta1 * delta1 + delta2 * delta2;
      if (norm > 1.0) {
        delta1 /= norm;
        delta2 /= norm;
      }
      value = 0.5 * (b0 * delta1 + b1 * delta2) + c;
      lag1 += delta1;
      lag2 += delta2;
    }
    const double score = value * std::pow(0.85, std::log(lag1 + lag2));
    if (score > best) {
      best = score;
      best_lag1 = lag1;
      best_lag2 = lag2;
      found = true;
    }
  }

  double lag1, lag2;
  if (found) {
    lag1 = Clamp(2.0 * best_lag1, kPitchMinLag, kPitchMaxLag);
    lag2 = Clamp(2.0 * best_lag2, kPitchMinLag, kPitchMaxLag);
  } else {
    // No peak with a positive value: the surface's maximum, undoubled.
    const double l1 = (max_index % kColumns) + 6;
    const double l2 = l1 + 11 - max_index / kColumns;
    lag1 = Clamp(l1, kPitchMinLag, kPitchMaxLag);
    lag2 = Clamp(l2, kPitchMinLag, kPitchMaxLag);
  }
  lags[0] = lags[1] = lag1;
  lags[2] = lags[3] = lag2;
}

// ---- Pitch filter -------------------------------------------------------------

struct PitchFilterWork {
  PitchFilterMode mode;
  double buffer[kPitchBufferLength + kPitchFrameLength + kPitchLookahead];
  int index;  // samples filtered so far in this frame
  double damping[5];
  double lag, gain;
  int offset, row;
  int subframe;
  double multiplier[kPitchSubframes];
  double damping_dg[kPitchSubframes][5];
};

void PitchFilterSegment(const double* in, PitchFilterWork* work, double* out, double* out_dg,
                        int count) {
  constexpr int kRowLength = kPitchFrameLength + kPitchLookahead;
  const double* taps = kFractionTaps[work->row];
  for (int s = 0; s < count; ++s) {
    const int n = work->index;
    const int pos = kPitchBufferLength + n;
    for (int j = 4; j > 0; --j) work->damping[j] = work->damping[j - 1];
    double sum = 0.0;
    for (int j = 0; j < 9; ++j) sum += work->buffer[pos - work->offset + j] * taps[j];
    work->damping[0] = work->gain * sum;
    double y = in[n];
    for (int j = 0; j < 5; ++j) y -= kDamping[j] * work->damping[j];
    out[n] = y;
    work->buffer[pos] = in[n] + y;

    if (work->mode == PitchFilterMode::kPreGains) {
      for (int k = 0; k <= work->subframe; ++k) {
        double* dk = out_dg + kRowLength * k;
        double dsum = 0.0;
        for (int j = 0; j < 9; ++j) {
          const int at = n - work->offset + j;
          if (at >= 0) dsum += dk[at] * taps[j];
        }
        double* st = work->damping_dg[k];
        for (int j = 4; j > 0; --j) st[j] = st[j - 1];
        st[0] = work->multiplier[k] * sum + work->gain * dsum;
        double d = 0.0;
        for (int j = 0; j < 5; ++j) d -= kDamping[j] * st[j];
        dk[n] = d;
      }
    }
    ++work->index;
  }
}

void PitchFilterFrame(const double* in, PitchFilterState* state, const double* lags,
                      const double* gains, PitchFilterMode mode, double* out, double* out_dg) {
  constexpr int kSteps = 5;
  constexpr int kStepLength = kPitchSubframeLength / kSteps;
  constexpr int kRowLength = kPitchFrameLength + kPitchLookahead;
  PitchFilterWork work;
  std::memset(&work, 0, sizeof(work));
  work.mode = mode;
  std::memcpy(work.buffer, state->history, sizeof(state->history));
  std::memcpy(work.damping, state->damping, sizeof(state->damping));
  if (mode == PitchFilterMode::kPreGains) {
    std::memset(out_dg, 0, sizeof(double) * kRowLength * kPitchSubframes);
  }
  double old_lag = state->lag;
  double old_gain = state->gain;
  if (lags[0] > 1.5 * old_lag || lags[0] < 0.67 * old_lag) {
    old_lag = lags[0];
    old_gain = gains[0];
    if (mode == PitchFilterMode::kPreGains) work.multiplier[0] = 1.0;
  }
  for (int m = 0; m < kPitchSubframes; ++m) {
    work.subframe = m;
    const double lag_step = (lags[m] - old_lag) / kSteps;
    const double gain_step = (gains[m] - old_gain) / kSteps;
    work.lag = old_lag;
    work.gain = old_gain;
    old_lag = lags[m];
    old_gain = gains[m];
    for (int step = 0; step < kSteps; ++step) {
      work.lag += lag_step;
      work.gain += gain_step;
      work.offset = static_cast<int>(std::nearbyint(work.lag + 1.5 + 0.5));
      const int row = static_cast<int>(std::nearbyint(8.0 * (work.offset - (work.lag + 1.5)) - 0.5));
      // A lag exactly halfway between offsets rounds to row 8: the nearest
      // existing row is 7.
      work.row = std::max(0, std::min(7, row));
      if (mode == PitchFilterMode::kPreGains) {
        work.multiplier[m] = std::min(1.0, work.multiplier[m] + 0.2);
        if (m > 0) work.multiplier[m - 1] -= 0.2;
      }
      PitchFilterSegment(in, &work, out, out_dg, kStepLength);
    }
  }
  if (mode != PitchFilterMode::kPreGains) {
    std::memcpy(state->history, work.buffer + kPitchFrameLength, sizeof(state->history));
    std::memcpy(state->damping, work.damping, sizeof(state->damping));
    state->lag = old_lag;
    state->gain = old_gain;
  }
  if (mode != PitchFilterMode::kPre) {
    work.subframe = kPitchSubframes - 1;
    PitchFilterSegment(in, &work, out, out_dg, kPitchLookahead);
  }
}

void PitchPreFilter(const double* in, double* out, PitchFilterState* state, const double* lags,
                    const double* gains) {
  PitchFilterFrame(in, state, lags, gains, PitchFilterMode::kPre, out, nullptr);
}

void PitchPreFilterLookahead(const double* in, double* out, PitchFilterState* state,
                             const double* lags, const double* gains) {
  PitchFilterFrame(in, state, lags, gains, PitchFilterMode::kPreLookahead, out, nullptr);
}

void PitchPreFilterGains(const double* in, double* out, double* out_dg,
                         PitchFilterState* state, const double* lags, const double* gains) {
  PitchFilterFrame(in, state, lags, gains, PitchFilterMode::kPreGains, out, out_dg);
}

// ---- Estimator ---------------------------------------------------------------

namespace {

// Solves H d = rhs for a symmetric 4 x 4 H given by its lower triangle.
void SolveLdlt(const double h[4][4], const double* rhs, double* d) {
  double l[4][4] = {};
  double diag[4];
  for (int i = 0; i < 4; ++i) {
    double v = h[i][i];
    for (int k = 0; k < i; ++k) v -= l[i][k] * l[i][k] * diag[k];
    diag[i] = v;
    l[i][i] = 1.0;
    for (int j = i + 1; j < 4; ++j) {
      double w = h[j][i];
      for (int k = 0; k < i; ++k) w -= l[j][k] * l[i][k] * diag[k];
      l[j][i] = w / diag[i];
    }
  }
  double y[4];
  for (int i = 0; i < 4; ++i) {
    y[i] = rhs[i];
    for (int k = 0; k < i; ++k) y[i] -= l[i][k] * y[k];
  }
  for (int i = 3; i >= 0; --i) {
    d[i] = y[i] / diag[i];
    for (int k = i + 1; k < 4; ++k) d[i] -= l[k][i] * d[k];
  }
}

}  // namespace

void EstimatePitch(const double* in, double* out, PitchEstimatorState* state, double* lags,
                   double* gains) {
  constexpr int kTotal = kPitchFrameLength + kPitchLookahead;
  double highpassed[kPitchFrameLength];
  HighpassFilterPitch(in, highpassed, state->highpass, kPitchFrameLength);

  double whitened[kTotal];
  double weighted[kPitchFrameLength];
  std::memcpy(whitened, state->whitened_lookahead, sizeof(state->whitened_lookahead));
  WeightAndWhiten(highpassed, weighted, whitened + kPitchLookahead, &state->weighting);
  std::memcpy(state->whitened_lookahead, whitened + kPitchFrameLength,
              sizeof(state->whitened_lookahead));

  InitialPitchSearch(weighted, state->weighted_filter.lag, state->weighted_filter.gain, state,
                     lags);

  double energy = 0.0;
  for (int n = 0; n < kTotal; ++n) energy += whitened[n] * whitened[n];
  for (int k = 0; k < kPitchSubframes; ++k) gains[k] = 0.27;
  const double old_gain = state->weighted_filter.gain;
  for (int iteration = 0; iteration < 2; ++iteration) {
    double filtered[kTotal];
    double derivatives[kPitchSubframes * kTotal];
    PitchFilterState scratch = state->weighted_filter;
    PitchPreFilterGains(whitened, filtered, derivatives, &scratch, lags, gains);
    double g[4] = {};
    double h[4][4] = {};
    // A silent block carries no data term; only the priors shape the step.
    if (energy > 0.0) {
      for (int k = 0; k < 4; ++k) {
        const double* dk = derivatives + kTotal * k;
        double sum = 0.0;
        for (int n = 0; n < kTotal; ++n) sum += filtered[n] * dk[n];
        g[k] = sum / energy;
        for (int m = 0; m <= k; ++m) {
          const double* dm = derivatives + kTotal * m;
          double hs = 0.0;
          for (int n = 0; n < kTotal; ++n) hs += dm[n] * dk[n];
          h[k][m] = hs / energy;
        }
      }
    }
    for (int k = 0; k < 4; ++k) {
      double fluct = kGainWeights[k + 1][0] * old_gain;
      for (int m = 0; m < 4; ++m) fluct += kGainWeights[k + 1][m + 1] * gains[m];
      g[k] += 3.0 * fluct;
      for (int m = 0; m <= k; ++m) h[k][m] += 3.0 * kGainWeights[k + 1][m + 1];
    }
    for (int k = 0; k < 4; ++k) {
      const double t = 1.0 / (1.0 - gains[k]);
      const double scale = k < 3 ? 1.0 : 1.33;
      g[k] += scale * 0.005 * t * t;
      h[k][k] += 2.0 * scale * t * 0.005 * t * t;
    }
    double rhs[4], d[4];
    for (int k = 0; k < 4; ++k) rhs[k] = -g[k];
    SolveLdlt(h, rhs, d);
    for (int k = 0; k < 4; ++k) {
      const double v = gains[k] + d[k];
      gains[k] = std::isfinite(v) ? Clamp(v, 0.0, 0.45) : 0.0;
    }
  }

  PitchPreFilter(whitened, out, &state->weighted_filter, lags, gains);

  double lookahead_in[kTotal];
  std::memcpy(lookahead_in, state->input_lookahead, sizeof(state->input_lookahead));
  std::memcpy(lookahead_in + kPitchLookahead, in, sizeof(double) * kPitchFrameLength);
  std::memcpy(state->input_lookahead, in + kPitchFrameLength - kPitchLookahead,
              sizeof(state->input_lookahead));
  PitchPreFilterLookahead(lookahead_in, out, &state->lookahead_filter, lags, gains);
}

}  // namespace TavroRTC
