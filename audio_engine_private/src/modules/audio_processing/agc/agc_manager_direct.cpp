#include "agc/agc_manager_direct.h"

#include <algorithm>
#include <cmath>

#include "system_wrappers/interface/logging.h"

namespace TavroRTC {
namespace {

constexpr int kMaxMicLevel = 255;
constexpr int kMinMicLevel = 12;
constexpr int kClippedLevelMin = 170;
constexpr int kClippedLevelStep = 15;
constexpr float kClippedRatioThreshold = 0.1f;
constexpr int kClippedWaitFrames = 300;
constexpr int kLevelQuantizationSlack = 25;
constexpr int kDefaultCompressionGain = 7;
constexpr int kMaxCompressionGain = 12;
constexpr int kMinCompressionGain = 2;
constexpr int kMaxResidualGainChange = 15;
constexpr int kSurplusCompressionGain = 6;
constexpr float kCompressionGainStep = 0.05f;

// dB per microphone level.
const int kGainMap[256] = {
    -56, -54, -52, -50, -48, -47, -45, -43, -42, -40, -38, -37, -35, -34, -33, -31, -30, -29, -27,
    -26, -25, -24, -23, -22, -20, -19, -18, -17, -16, -15, -14, -14, -13, -12, -11, -10, -9,  -8,
    -8,  -7,  -6,  -5,  -5,  -4,  -3,  -2,  -2,  -1,  0,   0,   1,   1,   2,   3,   3,   4,   4,
    5,   5,   6,   6,   7,   7,   8,   8,   9,   9,   10,  10,  11,  11,  12,  12,  13,  13,  13,
    14,  14,  15,  15,  15,  16,  16,  17,  17,  17,  18,  18,  18,  19,  19,  19,  20,  20,  21,
    21,  21,  22,  22,  22,  23,  23,  23,  24,  24,  24,  24,  25,  25,  25,  26,  26,  26,  27,
    27,  27,  28,  28,  28,  28,  29,  29,  29,  30,  30,  30,  30,  31,  31,  31,  32,  32,  32,
    32,  33,  33,  33,  33,  34,  34,  34,  35,  35,  35,  35,  36,  36,  36,  36,  37,  37,  37,
    38,  38,  38,  38,  39,  39,  39,  39,  40,  40,  40,  40,  41,  41,  41,  41,  42,  42,  42,
    42,  43,  43,  43,  44,  44,  44,  44,  45,  45,  45,  45,  46,  46,  46,  46,  47,  47,  47,
    47,  48,  48,  48,  48,  49,  49,  49,  49,  50,  50,  50,  50,  51,  51,  51,  51,  52,  52,
    52,  52,  53,  53,  53,  53,  54,  54,  54,  54,  55,  55,  55,  55,  56,  56,  56,  56,  57,
    57,  57,  57,  58,  58,  58,  58,  59,  59,  59,  59,  60,  60,  60,  60,  61,  61,  61,  61,
    62,  62,  62,  62,  63,  63,  63,  63,  64,
};

int ClampInt(int v, int lo, int hi) { return std::max(lo, std::min(hi, v)); }

}  // namespace

int LevelFromGainError(int gain_error, int level) {
  level = ClampInt(level, 0, kMaxMicLevel);
  int new_level = level;
  if (gain_error > 0) {
    while (kGainMap[new_level] - kGainMap[level] < gain_error && new_level < kMaxMicLevel) {
      ++new_level;
    }
  } else {
    while (kGainMap[new_level] - kGainMap[level] > gain_error && new_level > kMinMicLevel) {
      --new_level;
    }
  }
  return new_level;
}

AgcManagerDirect::AgcManagerDirect(GainControl* gctrl, VolumeCallbacks* volume_callbacks,
                                   int startup_min_level)
    : AgcManagerDirect(std::unique_ptr<Agc>(new Agc()), gctrl, volume_callbacks,
                       startup_min_level) {}

AgcManagerDirect::AgcManagerDirect(std::unique_ptr<Agc> agc, GainControl* gctrl,
                                   VolumeCallbacks* volume_callbacks, int startup_min_level)
    : agc_(std::move(agc)),
      gctrl_(gctrl),
      volume_callbacks_(volume_callbacks),
      frames_since_clipped_(kClippedWaitFrames),
      level_(0),
      max_level_(kMaxMicLevel),
      max_compression_gain_(kMaxCompressionGain),
      target_compression_(kDefaultCompressionGain),
      compression_(kDefaultCompressionGain),
      compression_accumulator_(kDefaultCompressionGain),
      capture_muted_(false),
      check_volume_on_next_process_(true),
      startup_(true),
      startup_min_level_(ClampInt(startup_min_level, kMinMicLevel, kMaxMicLevel)),
      configured_(false) {}

AgcManagerDirect::~AgcManagerDirect() = default;

int AgcManagerDirect::Configure() {
  if (configured_) return 0;
  max_level_ = kMaxMicLevel;
  max_compression_gain_ = kMaxCompressionGain;
  target_compression_ = kDefaultCompressionGain;
  compression_ = kDefaultCompressionGain;
  compression_accumulator_ = kDefaultCompressionGain;
  capture_muted_ = false;
  check_volume_on_next_process_ = true;

  if (gctrl_->set_mode(GainControl::kFixedDigital) != 0) {
    TAVRO_LOG(LS_ERROR) << "set_mode"
                        << " failed"
                        << ": "
                        << "kAgcFixedDigital"
                        << "=" << GainControl::kFixedDigital;
    return -1;
  }
  if (gctrl_->set_target_level_dbfs(3) != 0) {
    TAVRO_LOG(LS_ERROR) << "set_target_level_dbfs"
                        << " failed"
                        << ": "
                        << "3"
                        << "=" << 3;
    return -1;
  }
  if (gctrl_->set_compression_gain_db(kDefaultCompressionGain) != 0) {
    TAVRO_LOG(LS_ERROR) << "set_compression_gain_db"
                        << " failed"
                        << ": "
                        << "kDefaultCompressionGain"
                        << "=" << kDefaultCompressionGain;
    return -1;
  }
  if (gctrl_->enable_limiter(true) != 0) {
    TAVRO_LOG(LS_ERROR) << "enable_limiter"
                        << " failed"
                        << ": "
                        << "true"
                        << "=" << 1;
    return -1;
  }
  configured_ = true;
  return 0;
}

void AgcManagerDirect::AnalyzeClipping(int16_t* audio, int num_channels, int samples_per_channel) {
  if (capture_muted_) return;
  if (frames_since_clipped_ < kClippedWaitFrames) {
    ++frames_since_clipped_;
    return;
  }
  const int length = num_channels * samples_per_channel;
  if (audio == nullptr || length <= 0) return;
  const float clipped_ratio = agc_->AnalyzePreproc(audio, length);
  if (clipped_ratio > kClippedRatioThreshold) {
    TAVRO_LOG(LS_TERSE) << "[agc] Clipping detected. clipped_ratio=" << clipped_ratio;
    SetMaxLevel(std::max(kClippedLevelMin, max_level_ - kClippedLevelStep));
    if (level_ > kClippedLevelMin) {
      ApplyMicLevel(std::max(kClippedLevelMin, level_ - kClippedLevelStep));
      agc_->ClearHistogram();
    }
    frames_since_clipped_ = 0;
  }
}

void AgcManagerDirect::SetMaxLevel(int level) {
  max_level_ = level;
  max_compression_gain_ =
      kMaxCompressionGain +
      static_cast<int>(std::floor((1.f * kMaxMicLevel - max_level_) /
                                      (kMaxMicLevel - kClippedLevelMin) * kSurplusCompressionGain +
                                  0.5f));
  TAVRO_LOG(LS_TERSE) << "[agc] max_level_=" << max_level_
                      << ", max_compression_gain_=" << max_compression_gain_;
}

void AgcManagerDirect::ApplyMicLevel(int new_level) {
  const int voe_level = volume_callbacks_->GetMicVolume();
  if (voe_level < 0) return;
  if (voe_level == 0) {
    TAVRO_LOG(LS_TERSE) << "[agc] VolumeCallbacks returned level=0, taking no action.";
    return;
  }
  if (voe_level > kMaxMicLevel) {
    TAVRO_LOG(LS_ERROR) << "VolumeCallbacks returned an invalid level=" << voe_level;
    return;
  }
  if (voe_level > level_ + kLevelQuantizationSlack ||
      voe_level < level_ - kLevelQuantizationSlack) {
    TAVRO_LOG(LS_TERSE) << "[agc] Mic volume was manually adjusted. Updating "
                        << "stored level from " << level_ << " to " << voe_level;
    level_ = voe_level;
    if (level_ > max_level_) SetMaxLevel(level_);
    agc_->ClearHistogram();
    return;
  }
  new_level = std::min(new_level, max_level_);
  if (new_level == level_) return;
  volume_callbacks_->SetMicVolume(new_level);
  TAVRO_LOG(LS_TERSE) << "[agc] voe_level=" << voe_level << ", "
                      << "level_=" << level_ << ", "
                      << "new_level=" << new_level;
  level_ = new_level;
}

void AgcManagerDirect::Process(const int16_t* audio, size_t length, int sample_rate_hz,
                               int /*routing*/) {
  if (capture_muted_) return;
  if (check_volume_on_next_process_) {
    check_volume_on_next_process_ = false;
    CheckStartupVolume();
  }
  if (agc_->Process(audio, length, sample_rate_hz) != 0) {
    TAVRO_LOG(LS_ERROR) << "Agc::Process"
                        << " failed";
  }
  UpdateTargetGain();
  StepCompression();
}

int AgcManagerDirect::CheckStartupVolume() {
  int level = volume_callbacks_->GetMicVolume();
  if (level < 0) return -1;
  if (level == 0 && !startup_) {
    TAVRO_LOG(LS_TERSE) << "[agc] VolumeCallbacks returned level=0, taking no action.";
    return 0;
  }
  if (level > kMaxMicLevel) {
    TAVRO_LOG(LS_ERROR) << "VolumeCallbacks returned an invalid level=" << level;
    return -1;
  }
  TAVRO_LOG(LS_TERSE) << "[agc] Initial GetMicVolume()=" << level;
  const int minimum = startup_ ? startup_min_level_ : kMinMicLevel;
  if (level < minimum) {
    level = minimum;
    TAVRO_LOG(LS_TERSE) << "[agc] Initial volume too low, raising to " << level;
    volume_callbacks_->SetMicVolume(level);
  }
  agc_->ClearHistogram();
  level_ = level;
  startup_ = false;
  return 0;
}

void AgcManagerDirect::UpdateTargetGain() {
  int rms_error = 0;
  if (!agc_->GetRmsErrorDb(&rms_error)) return;
  rms_error += kMinCompressionGain;
  const int raw = ClampInt(rms_error, kMinCompressionGain, max_compression_gain_);
  if ((raw == max_compression_gain_ && target_compression_ == max_compression_gain_ - 1) ||
      (raw == kMinCompressionGain && target_compression_ == kMinCompressionGain + 1)) {
    target_compression_ = raw;
  } else {
    target_compression_ += (raw - target_compression_) / 2;
  }
  const int residual = ClampInt(rms_error - raw, -kMaxResidualGainChange, kMaxResidualGainChange);
  TAVRO_LOG(LS_TERSE) << "[agc] rms_error=" << rms_error << ", "
                      << "target_compression=" << target_compression_ << ", "
                      << "residual_gain=" << residual;
  if (residual == 0) return;
  ApplyMicLevel(LevelFromGainError(residual, level_));
}

void AgcManagerDirect::StepCompression() {
  if (compression_ == target_compression_) return;
  if (target_compression_ > compression_) {
    compression_accumulator_ += kCompressionGainStep;
  } else {
    compression_accumulator_ -= kCompressionGainStep;
  }
  const int new_compression = static_cast<int>(std::floor(compression_accumulator_ + 0.5f));
  if (std::fabs(compression_accumulator_ - new_compression) < kCompressionGainStep / 2 &&
      new_compression != compression_) {
    compression_ = new_compression;
    compression_accumulator_ = new_compression;
    if (gctrl_->set_compression_gain_db(compression_) != 0) {
      TAVRO_LOG(LS_ERROR) << "set_compression_gain_db"
                          << " failed"
                          << ": "
                          << "compression_"
                          << "=" << compression_;
    }
  }
}

void AgcManagerDirect::SetMuted(bool muted) {
  if (muted == capture_muted_) return;
  capture_muted_ = muted;
  if (!muted) check_volume_on_next_process_ = true;
}

float AgcManagerDirect::VoiceProbability() const { return agc_->VoiceProbability(); }

}  // namespace TavroRTC
