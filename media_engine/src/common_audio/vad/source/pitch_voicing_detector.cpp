#include "common_audio/vad/include/pitch_voicing_detector.h"

#include <algorithm>
#include <cmath>

#include "common_audio/vad/source/voicing_tables.h"

namespace TavroRTC {
namespace {

constexpr int kMaxDimension = 10;
constexpr double kMinProbability = 0.01;
constexpr double kMaxProbability = 0.99;
constexpr double kSmallDensity = 1e-12;

double ClampProbability(double p) { return std::max(kMinProbability, std::min(kMaxProbability, p)); }

}  // namespace

double EvaluateGmm(const double* x, const GmmParameters& gmm) {
  if (gmm.dimension > kMaxDimension) return -1;
  const int dim = gmm.dimension;
  double density = 0.0;
  for (int c = 0; c < gmm.num_mixtures; ++c) {
    double d[kMaxDimension];
    for (int i = 0; i < dim; ++i) d[i] = x[i] - gmm.mean[c * dim + i];
    const double* inv = gmm.covar_inverse + c * dim * dim;
    double q = 0.0;
    for (int i = 0; i < dim; ++i) {
      double row = 0.0;
      for (int j = 0; j < dim; ++j) row += inv[i * dim + j] * d[j];
      q += d[i] * row;
    }
    density += std::exp(-0.5 * q + gmm.weight[c]);
  }
  return density;
}

PitchVoicingDetector::PitchVoicingDetector()
    : posterior_history_(VadCircularBuffer::Create(kPosteriorHistory)) {
  using namespace voicing_tables;
  noise_gmm_ = {kDimension, kComponents, kNoiseLogWeights, kNoiseMeans,
                kNoiseInverseCovariances};
  voice_gmm_ = {kDimension, kComponents, kVoiceLogWeights, kVoiceMeans,
                kVoiceInverseCovariances};
}

PitchVoicingDetector::~PitchVoicingDetector() = default;

int PitchVoicingDetector::VoicingProbability(const AudioFeatures& features,
                                             double* p_combined) {
  if (posterior_history_ == nullptr) return -1;
  for (size_t n = 0; n < features.num_frames; ++n) {
    const double x[3] = {features.log_pitch_gain[n], features.spectral_peak[n],
                         features.pitch_lag_hz[n]};
    double pv = EvaluateGmm(x, voice_gmm_);
    double pn = EvaluateGmm(x, noise_gmm_);
    if (features.spectral_peak[n] < 200 || features.spectral_peak[n] > 2000 ||
        features.log_pitch_gain[n] < -2.0) {
      pv = kSmallDensity * pn;
    } else if (features.log_pitch_gain[n] > -0.9) {
      pn = kSmallDensity * pv;
    }
    const double denominator = pv * p_prior_ + pn * (1 - p_prior_);
    // Both densities underflow far from every component: no evidence, so
    // the prior stands instead of 0 / 0.
    const double p = ClampProbability(denominator > 0 ? p_prior_ * pv / denominator : p_prior_);
    const double q = p_combined[n];
    p_combined[n] = p * q / (p * q + (1 - p) * (1 - q));
    posterior_history_->Insert(p_combined[n]);
    if (posterior_history_->RemoveTransient(7, 0.2) < 0) return -1;
    p_prior_ = ClampProbability(posterior_history_->Mean());
  }
  return 0;
}

}  // namespace TavroRTC
