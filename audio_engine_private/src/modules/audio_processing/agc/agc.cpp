#include "agc/agc.h"

#include <cmath>

#include "system_wrappers/interface/checks.h"

namespace TavroRTC {
namespace {

constexpr double kLoudnessScale = 5.8195460575138;
constexpr double kDbPerNeper = 8.6858896380803;  // 20 / ln 10
constexpr int kDefaultLevelDbfs = -18;
constexpr int kNumAnalysisFrames = 100;
constexpr double kActivityThreshold = 30;

double Dbfs2Loudness(double dbfs) { return (dbfs + 90) * kLoudnessScale / kDbPerNeper; }
double Loudness2Db(double loudness) { return loudness * kDbPerNeper / kLoudnessScale; }
double Linear2Loudness(double rms) {
  if (rms == 0) return -15;
  return kLoudnessScale * std::log(rms);
}

}  // namespace

Agc::Agc()
    : target_level_loudness_(Dbfs2Loudness(kDefaultLevelDbfs)),
      target_level_dbfs_(kDefaultLevelDbfs),
      histogram_(Histogram::Create(kNumAnalysisFrames)) {}

Agc::~Agc() = default;

float Agc::AnalyzePreproc(const int16_t* audio, size_t length) {
  TAVRO_CHECK(length > 0);
  size_t clipped = 0;
  for (size_t i = 0; i < length; ++i) {
    if (audio[i] == 32767 || audio[i] == -32768) ++clipped;
  }
  return static_cast<float>(clipped) / length;
}

int Agc::Process(const int16_t* audio, size_t length, int sample_rate_hz) {
  vad_.ProcessChunk(audio, length, sample_rate_hz, histogram_->SpeechContent());
  const auto& rms = vad_.chunkwise_rms();
  const auto& probabilities = vad_.chunkwise_voice_probabilities();
  TAVRO_CHECK(rms.size() == probabilities.size());
  for (size_t i = 0; i < rms.size(); ++i) histogram_->AddSample(rms[i], probabilities[i]);
  return 0;
}

bool Agc::GetRmsErrorDb(int* error) {
  if (error == nullptr) return false;
  if (histogram_->num_updates() < kNumAnalysisFrames) return false;
  if (histogram_->SpeechContent() < kActivityThreshold) return false;
  const double loudness = Linear2Loudness(histogram_->MeanRms());
  *error = static_cast<int>(std::floor(Loudness2Db(target_level_loudness_ - loudness) + 0.5));
  histogram_->Clear();
  return true;
}

void Agc::ClearHistogram() { histogram_->Clear(); }

int Agc::SetTargetLevelDbfs(int level) {
  if (level >= 0 || level < -99) return -1;
  target_level_dbfs_ = level;
  target_level_loudness_ = Dbfs2Loudness(level);
  return 0;
}

float Agc::VoiceProbability() const { return vad_.last_voice_probability(); }

}  // namespace TavroRTC
