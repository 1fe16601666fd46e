// Voicing probability from pitch features scored against a voice and a
// noise Gaussian mixture, with a prior that follows the recent posteriors.
#pragma once

#include <memory>

#include "common_audio/vad/include/vad_audio_proc.h"
#include "common_audio/vad/include/vad_circular_buffer.h"

namespace TavroRTC {

struct GmmParameters {
  int dimension;
  int num_mixtures;
  const double* weight;    // log-weights
  const double* mean;      // num_mixtures x dimension
  const double* covar_inverse;  // num_mixtures x dimension x dimension
};

// Mixture density at x; -1 when the dimension exceeds 10.
double EvaluateGmm(const double* x, const GmmParameters& gmm);

class PitchVoicingDetector {
 public:
  static constexpr int kPosteriorHistory = 500;

  PitchVoicingDetector();
  ~PitchVoicingDetector();

  // Refines p_combined[0 .. num_frames-1]; 0, or -1 when the posterior
  // history fails.
  int VoicingProbability(const AudioFeatures& features, double* p_combined);
  double prior() const { return p_prior_; }

 private:
  GmmParameters noise_gmm_;
  GmmParameters voice_gmm_;
  double p_prior_ = 0.3;
  std::unique_ptr<VadCircularBuffer> posterior_history_;
};

}  // namespace TavroRTC
