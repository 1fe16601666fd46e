#include "modules/video_coding/codecs/h264/include/visual_quality_controller.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <numeric>

#include "modules/video_coding/main/source/vcm_parameters.h"
#include "system_wrappers/interface/clock.h"
#include "system_wrappers/interface/trace.h"

namespace TavroRTC {
namespace {

constexpr int kCommunication = 0;
constexpr int kLiveBroadcasting = 1;
constexpr int kScenarioCamera = 512;
constexpr int kScenarioScreen = 513;
constexpr int kScenarioOther = 514;
constexpr int kMethodScreen = 513;
constexpr int kSmallPicture = 57600;

int RoundUp4(int v) { return (v + 3) & ~3; }

}  // namespace

VisualQualityController::VisualQualityController(Clock* clock)
    : clock_(clock ? clock : Clock::SystemClockInstance()) {
  Reset();
}

void VisualQualityController::Reset() {
  ladderIndex_ = -1;
  rateAtResize_ = -1.0f;
  rateControlMethod_ = -1;
  config_ = nullptr;
  encoder_ = nullptr;
  codecType_ = 1;
  lowSinceMs_ = highSinceMs_ = 0;
  newLadder_ = false;
  frameRateOverride_ = 0;
  disabled_ = false;
  info_ = VqcInfo();
  frameInfo_ = EncoderFrameInfo();
  record_ = VqcEncoderConfig();
  recordFilled_ = false;
  requestedFrameRate_ = -1;
  lastFrameRateSet_ = -1;
}

int VisualQualityController::SetEncoderHandle(VqcEncoderHandle* handle) {
  if (handle == nullptr) return -1;
  encoder_ = handle;
  return 0;
}

int VisualQualityController::SetRateControlMode(int mode) {
  if (mode == 2048 || mode == 2049) rateControlMethod_ = kMethodScreen;
  return 0;
}

int VisualQualityController::ReadInt(const char* key, int* value) const {
  return vcm::ReadIntParameter(config_, key, value) ? 1 : 0;
}

double VisualQualityController::ReadDouble(const char* key) const {
  double value = 0;
  return vcm::ReadDoubleParameter(config_, key, &value) ? value : 0;
}

bool VisualQualityController::IsTrue(const char* key) const {
  return vcm::ParameterIsTrue(config_, key);
}

int VisualQualityController::EstimateBaseBitrate(int width, int height, int fps, int codecType) {
  double blocks;
  if (codecType == 1) {
    blocks = static_cast<double>(((width + 15) / 16) * ((height + 15) / 16)) / 920.0;
  } else if (codecType == 2) {
    blocks = static_cast<double>(((width + 31) / 32) * ((height + 31) / 32)) / 240.0;
  } else {
    return 0;
  }
  return static_cast<int>(200.0 * std::pow(fps / 15.0, 0.6) * std::pow(blocks, 0.75));
}

void VisualQualityController::BuildClassicLadder(int width, int height) {
  for (int i = 0; i < kLadderSize; ++i) ladderWidth_[i] = ladderHeight_[i] = 0;
  ladderWidth_[0] = width;
  ladderHeight_[0] = height;
  const double ratio = static_cast<double>(height) / width;
  double w = width;
  for (int i = 1; i < kLadderSize; ++i) {
    w *= 0.70711;
    const int ew = static_cast<int>(w + 3) & ~3;
    const int eh = (static_cast<int>(ew * ratio) + 1) & ~1;
    if (eh < 63 || ew < 61) break;
    ladderWidth_[i] = ew;
    ladderHeight_[i] = eh;
  }
}

void VisualQualityController::BuildNewLadder(int width, int height) {
  for (int i = 0; i < kLadderSize; ++i) ladderWidth_[i] = ladderHeight_[i] = 0;
  const int longSide = std::max(width, height);
  const int shortSide = std::min(width, height);
  const bool common = longSide == shortSide || longSide * 3 == shortSide * 4 || longSide * 9 == shortSide * 16;
  static const int kLongSides[] = {3840, 2560, 1920, 1280, 960, 640, 480};
  const int* start = std::find(std::begin(kLongSides), std::end(kLongSides), longSide);
  if (common && start != std::end(kLongSides)) {
    int n = 0;
    for (const int* l = start; l != std::end(kLongSides) && n < kLadderSize; ++l, ++n) {
      const int s = RoundUp4((shortSide * *l + longSide - 1) / longSide);
      if (*l * s < 39999) break;
      ladderWidth_[n] = width >= height ? *l : s;
      ladderHeight_[n] = width >= height ? s : *l;
    }
  } else {
    int c = width, d = height;
    while (d != 0) {
      const int t = c % d;
      c = d;
      d = t;
    }
    const int k = c / 2;
    for (int i = 0; i < 7 && k > 0; ++i) {
      const double s = std::pow(0.5, i / 2.0);
      const double h = k * s;
      const int l = static_cast<int>(h + 0.5);
      int ew, eh;
      if (l > 0 && std::fabs(1.0 - l / h) < 0.05) {
        ew = l * (width / k);
        eh = l * (height / k);
      } else {
        const double o = width * s;
        double best = 1e30;
        ew = eh = 0;
        const int from = static_cast<int>(0.95 * o) & ~1;
        const int to = static_cast<int>(1.05 * o + 1) & ~1;
        for (int j = from; j < to; j += 2) {
          const int cand = ((width / 2 + height * j) / width) & ~1;
          if (cand <= 0 || j <= 0) continue;
          const double score = std::fabs(1.0 - static_cast<double>(cand) * width / (static_cast<double>(height) * j)) +
                               std::fabs(1.0 - j / o);
          if (score < best) {
            best = score;
            ew = j;
            eh = cand;
          }
        }
      }
      ew = RoundUp4(ew);
      eh = RoundUp4(eh);
      if (ew * eh <= 129599) break;
      ladderWidth_[i] = ew;
      ladderHeight_[i] = eh;
    }
  }
  if (ladderWidth_[0] == 0) {
    ladderWidth_[0] = width;
    ladderHeight_[0] = height;
  }
}

bool VisualQualityController::CheckInitialize(int preference, int width, int height,
                                              VqcEncoderConfig* cfg, const Config* config,
                                              const VideoCodec* codec, int streamNo, int keepSize) {
  config_ = config;
  engineMode_ = vcm::EngineMode(config);
  const bool live = engineMode_ == kLiveBroadcasting;
  // Stream 1 takes the codec record's values; stream 0 lets parameters override them.
  int autoResize = codec->vqcValue < 0 ? (live ? 0 : 1) : (codec->vqcValue >= 2 ? 1 : codec->vqcValue);
  float startRate = codec->targetFramerate;
  float minRate = codec->minFramerate;
  int qpMaxRead = 51, qpMinRead = 10;
  int value = 0;
  if (streamNo == 0) {
    qpMaxRead = qpMinRead = -1;
    if (ReadInt("che.video.enableAutoVideoResize", &value)) {
      if (value >= 0) autoResize = value >= 2 ? 1 : value;
    } else {
      autoResize = 0;
    }
    if (ReadInt("che.video.startFramerate", &value) && value > 0) startRate = static_cast<float>(value);
    if (ReadInt("che.video.minFramerate", &value) && value > 0) minRate = static_cast<float>(value);
    if (ReadInt("che.video.maxQP", &value) && value >= 1) qpMaxRead = value;
    if (ReadInt("che.video.minQP", &value) && value > 0) qpMinRead = value;
  }

  const bool ladderExists = ladderIndex_ >= 0 && ladderWidth_[0] != 0;
  if (ladderExists && ladderWidth_[0] == codec->width && ladderHeight_[0] == codec->height) {
    if (keepSize) {
      resizeDecision_ = 0;
      return false;
    }
    if (ladderWidth_[ladderIndex_] != width || ladderHeight_[ladderIndex_] != height) {
      if (encoder_) {
        encoder_->Resize(ladderWidth_[ladderIndex_], ladderHeight_[ladderIndex_], ladderIndex_, current_);
      }
      if (width == cfg->width && height == cfg->height) {
        resizeDecision_ = 0;
        return false;
      }
    }
  } else {
    newLadder_ = IsTrue("che.video.new_vqc");
    ladderIndex_ = 0;
    if (newLadder_) {
      BuildNewLadder(codec->width, codec->height);
    } else {
      BuildClassicLadder(codec->width, codec->height);
    }
  }

  preference_ = preference;
  int scenario = kScenarioCamera;
  if (streamNo == 1) {
    cfg->mode = 0;
    cfg->structure = 257;
    cfg->complexity = 1536;
  } else {
    if (!IsTrue("che.video.compact_memory") && live && IsTrue("che.video.enable_fesk")) {
      Trace::Add(kTraceStateInfo, kTraceVideoCoding, -1, "Enable FESK mode for broadcast!");
      cfg->broadcastMode = 2;
    }
    cfg->complexity = 1537;
    if (live) {
      cfg->structure = 257;
      cfg->distance = 1;
      if (IsTrue("che.video.skar_encode")) {
        cfg->distance = ReadInt("che.video.skar_largest_distance", &value) ? value : 0;
      }
    }
    cfg->mode = 0;
    cfg->structure = 257;
    if (rateControlMethod_ == kMethodScreen) {
      scenario = kScenarioScreen;
      cfg->scenarioSubtype = 517;
      if (ReadInt("che.video.screen_sharing_subclass", &value) && (value == 1 || value == 2)) {
        cfg->scenarioSubtype = value == 1 ? 515 : 516;
      }
    }
    if (scenario == kScenarioCamera && ReadInt("che.video.video_content", &value)) {
      if (value == 1) {
        scenario = kScenarioOther;
      } else if (value == 2) {
        scenario = kScenarioScreen;
        cfg->scenarioSubtype = 517;
      }
    }
  }
  cfg->scenario = scenario_ = scenario;
  frameRateControl_ = scenario == kScenarioScreen;
  if (frameRateControl_ && engineMode_ == kCommunication) {
    autoResize = ReadInt("che.video.enableAutoVideoResize", &value) && value > 0 ? 1 : 0;
  }

  cfg->streamAndIndex = ladderIndex_ + 16 * streamNo;
  cfg->bitrate = static_cast<int32_t>(codec->maxBitrate);
  cfg->width = ladderWidth_[ladderIndex_];
  cfg->height = ladderHeight_[ladderIndex_];
  const float t = std::max<float>(codec->maxFramerate, 1);
  if (!frameRateControl_) {
    minRate = startRate = t;
  } else {
    if (minRate < 1) {
      if (scenario == kScenarioScreen) {
        minRate = 5;
      } else if (engineMode_ == kCommunication) {
        minRate = std::max(1.0f, t > 15 ? (t - 15) * 0.4f + 9 : t * 0.6f);
      } else {
        minRate = 5;
      }
    }
    if (minRate >= t) {
      minRate = t;
      frameRateControl_ = false;
    }
    if (startRate < 1) startRate = t * 0.6f;
    startRate = std::max(startRate, minRate);
  }
  cfg->frameRate = t;
  cfg->minFrameRate = minRate;
  cfg->startFrameRate = startRate;
  cfg->frameRateControl = frameRateControl_ ? 1 : 0;
  cfg->autoResizeLevel = autoResize_ = autoResize;

  int qpMin = qpMinRead > 0 ? qpMinRead : (scenario == kScenarioScreen ? 20 : 18);
  int qpMax = 45;
  if (qpMaxRead >= 1) {
    qpMax = qpMaxRead;
  } else {
    if (live && newLadder_) qpMax = 36;
    if (scenario == kScenarioScreen) qpMax = live ? 40 : 43;
    if (cfg->width * cfg->height <= kSmallPicture) qpMax = 38;
  }
  if (qpMax < qpMin) std::swap(qpMax, qpMin);
  if (qpMax - qpMin < 12) {
    const int apart = (qpMin - qpMax + 12) / 2;
    qpMax = std::min(51, qpMax + apart);
    qpMin = std::max(1, qpMin - apart);
  }
  const float H = static_cast<float>(qpMax - qpMin);
  th28_ = qpMin + 3 * H / 8;
  th27_ = qpMin + 4 * H / 8;
  th26_ = qpMin + 5 * H / 8;
  th25_ = qpMin + 6 * H / 8;
  th24_ = qpMin + 7 * H / 8;
  qpMaxFloat_ = static_cast<float>(qpMax);
  qpMax_ = qpMax;
  cfg->maxQp = qpMax;
  cfg->minQp = qpMin;
  rateControlField_ = 1;
  if (scenario == kScenarioScreen) {
    rateControlField_ = 2;
    cfg->complexity = 1536;
  }
  cfg->rateControlMethod = rateControlField_;
  cfg->frameSizeLimit = ReadInt("che.video.frameMaxSize", &value) ? value : 0;
  const int interval = codec->codecSpecific.H264.keyFrameInterval;
  cfg->keyFrameInterval = streamNo == 1 ? 1 : (interval < 1 ? 2 : interval);

  target_ = t;
  floor_ = reference_ = minRate;
  current_ = startRate;
  frameCount_ = 0;
  resizeDecision_ = 0;
  outputFrameRate_ = std::max(static_cast<int>(startRate + 0.5f), 1);
  currentRounded_ = outputFrameRate_;
  codecType_ = codec->codecType == kVideoCodecH265 ? 2 : 1;
  disabled_ = codec->controllerMode != 0;
  Trace::Add(kTraceStateInfo, kTraceVideoCoding, -1,
             "VQC module init done. stream no %d, mode %d, structure %d, scenario %d, preference %d, "
             "disableVQC %d,.",
             streamNo, cfg->mode, cfg->structure, cfg->scenario, preference, disabled_ ? 1 : 0);
  return true;
}

bool VisualQualityController::CheckInitialize(bool hardware, int width, int height,
                                              AvcEncoderConfig* config, const Config* context,
                                              const VideoCodec& settings, int streamIndex,
                                              bool lowMark) {
  if (config == nullptr) return false;
  if (recordFilled_ && settingsWidth_ == settings.width && settingsHeight_ == settings.height &&
      settingsBitrate_ == settings.maxBitrate && settingsFrameRate_ == settings.maxFramerate) {
    return false;
  }
  if (!CheckInitialize(hardware ? 1 : 0, width, height, &record_, context, &settings, streamIndex,
                       lowMark ? 1 : 0)) {
    return false;
  }
  recordFilled_ = true;
  settingsWidth_ = settings.width;
  settingsHeight_ = settings.height;
  settingsBitrate_ = settings.maxBitrate;
  settingsFrameRate_ = settings.maxFramerate;
  const int32_t profile = config->profile;
  *config = AvcEncoderConfig{};
  config->profile = profile;
  config->mode = record_.mode;
  config->structure = record_.structure;
  config->contentType = record_.scenario;
  config->screenScenario = record_.scenarioSubtype;
  // 1537 switches the encoder's denoiser on, 1536 leaves it off.
  config->denoiseSetting = record_.complexity;
  config->bitrateKbps = record_.bitrate;
  config->width = record_.width;
  config->height = record_.height;
  config->maxFrameRate = record_.frameRate;
  config->minFrameRate = record_.minFrameRate;
  config->frameRate = record_.startFrameRate;
  config->qpMax = record_.maxQp;
  config->qpMin = record_.minQp;
  // The encoder picks its rate-control method from the parameters when it opens.
  config->rcMethod = 2;
  config->complexity = kAvcComplexityHigh;
  config->keyFrameInterval = record_.keyFrameInterval;
  config->referenceCount = 1;
  config->maxReferences = 1;
  config->threads = 1;
  RefreshInfo();
  return true;
}

int VisualQualityController::SetRateControlMode(AvcEncoderConfig* config, int mode) {
  const bool screen = mode == 2048 || mode == 2049;
  if (config != nullptr) config->contentType = screen ? kAvcContentScreen : kAvcContentCamera;
  return SetRateControlMode(mode);
}

void VisualQualityController::UpdateQuality(const EncoderFrameInfo& info) {
  frameInfo_ = info;
  stats.width = info.width;
  stats.height = info.height;
  stats.bitrateKbps = info.targetBitrateKbps;
  stats.qp = info.skip != 0 ? 0 : info.qp;
  stats.scene = info.vbvRatio;
  stats.level = info.contentClass;
  UpdateQuality();
  RefreshInfo();
}

void VisualQualityController::ForceFrameRate(int fps) {
  if (fps < 1) return;
  target_ = current_ = static_cast<float>(fps);
  outputFrameRate_ = currentRounded_ = fps;
  RefreshInfo();
}

void VisualQualityController::RefreshInfo() {
  info_.frameRate = outputFrameRate_;
  info_.qpMax = qpMax_;
}

float VisualQualityController::TakeRequestedFrameRate() {
  const float rate = requestedFrameRate_;
  requestedFrameRate_ = -1;
  return rate;
}

int VisualQualityController::SetFrameRate(int fps) {
  lastFrameRateSet_ = fps;
  if (fps < 1) return -1;
  const float f = static_cast<float>(fps);
  if (frameRateControl_) {
    target_ = f;
    floor_ = std::min(floor_, f);
    current_ = std::max(std::min(current_, f), floor_);
  } else {
    target_ = floor_ = current_ = f;
  }
  reference_ = floor_;
  outputFrameRate_ = currentRounded_ = std::max(static_cast<int>(current_ + 0.5f), 1);
  RefreshInfo();
  return 0;
}

void VisualQualityController::UpdateQuality() {
  const int q = stats.qp;
  if (q < 1 || q > 51) return;
  ++frameCount_;
  for (int i = kQpHistory - 1; i > 0; --i) qpHistory_[i] = qpHistory_[i - 1];
  qpHistory_[0] = static_cast<float>(q);
  const bool large = stats.width * stats.height > kSmallPicture;
  if (frameCount_ > kQpHistory) {
    smoothedQp_ = large ? 0.98f * smoothedQp_ + 0.02f * q : 0.97f * smoothedQp_ + 0.03f * q;
  } else {
    float sum = 0;
    for (int i = 0; i < frameCount_; ++i) sum += qpHistory_[i];
    smoothedQp_ = sum / frameCount_;
  }
  const float s = smoothedQp_;
  const bool pref = preference_ != 0;
  const float floorBase = pref ? 5.0f : 3.0f;
  const int n = std::min(frameCount_, 4);
  float a = 0;
  for (int i = 0; i < n; ++i) a += qpHistory_[i];
  a /= n;
  const bool fourth = frameCount_ % 4 == 0;

  float step = 0;
  const bool early = pref && current_ > frameCount_;
  if (frameRateControl_) {
    if (!early) {
      if (frameRateOverride_ > 0) target_ = frameRateOverride_;
      if (!fourth) {
        if (target_ < 1) target_ = 1;
        const float M = stats.scene;
        const float I = M < 0.45f ? 0 : M < 0.6f ? 1 : M < 0.75f ? 2 : M < 0.9f ? 3 : 5;
        const float r = current_ / target_;
        const float K = r > 0.8f ? 0 : r > 0.6f ? 0.1f : r > 0.5f ? 0.2f : r > 0.4f ? 0.4f
                        : r > 0.3f ? 0.6f : r > 0.2f ? 0.8f : 1.0f;
        const float L = q > th26_ ? 0 : q > th27_ ? 0.1f : q > th28_ ? 0.2f : q > th28_ - 3 ? 0.3f : 0.5f;
        step = I * K * L;
      } else if (a > th25_) {
        step = pref ? -0.5f : -1.0f;
      } else if (a > th26_) {
        step = pref ? -0.25f : -0.5f;
      } else if (a > th27_) {
        step = 0.1f;
      } else if (a > th28_) {
        step = 0.5f;
      } else {
        step = pref ? 2.0f : 1.0f;
      }
    }
  } else if (!early && fourth) {
    if ((s > th24_ && a > th24_) || (s > th25_ && s <= th24_ && a > (qpMaxFloat_ + th24_) / 2 && a > th24_)) {
      step = pref ? -0.5f : -1.0f;
    } else if (current_ >= target_ || a > th24_) {
      step = 0;
    } else if (a > th25_) {
      step = 0.1f;
    } else if (a > th26_) {
      step = 0.5f;
    } else if (a > th27_) {
      step = pref ? 1.5f : 1.0f;
    } else {
      step = pref ? 2.0f : 1.5f;
    }
  }
  const float previous = current_;
  current_ = std::min(std::max(current_ + step, floorBase), target_);
  float candidate = reference_;
  if (rateControlMethod_ == kMethodScreen && stats.level >= 1 && stats.level <= 3) {
    qpMax_ = static_cast<int32_t>(qpMaxFloat_);
    if (stats.level == 3) candidate = 0.6f * target_;
    if (stats.level == 2) candidate = 0.4f * target_;
  }
  floor_ = (floorBase > candidate || s > th25_) ? floorBase : candidate;
  const float raise = std::min(floor_, previous);
  if (current_ < raise) current_ = raise;

  if (autoResize_ && !(newLadder_ && IsTrue("che.video.new_vqc"))) {
    resizeDecision_ = 0;
    const bool fpsHigh = !frameRateControl_ || current_ > target_ - 0.4f;
    const bool fpsLow = !frameRateControl_ || current_ < reference_ + 0.4f;
    if (frameCount_ > 10 * target_ && s < th28_ && fpsHigh) resizeDecision_ = 2;
    const float need = large ? 10 * target_ : 2 * target_;
    if (frameCount_ > need && s > th25_ && fpsLow) resizeDecision_ = 1;
  }
  outputFrameRate_ = std::max(static_cast<int>(current_ + 0.5f), static_cast<int>(floorBase));
  currentRounded_ = outputFrameRate_;

  int enable = 0;
  if (engineMode_ == kLiveBroadcasting && IsTrue("che.video.new_vqc") &&
      ReadInt("che.video.enableAutoVideoResize", &enable) && enable == 1 && !disabled_) {
    NewLadderRules(floorBase);
  }

  aboveFloor_ = outputFrameRate_ > std::max(1.0f, floor_) + 0.5f;
  rateControlState_ = 1;
  if (rateControlField_ == 2) rateControlState_ = outputFrameRate_ < (floor_ + target_) / 2 ? 1 : 2;
}

void VisualQualityController::NewLadderRules(float) {
  const int b = stats.bitrateKbps;
  const int index = std::max(0, ladderIndex_);
  auto base = [&](int i, float fps) {
    return 2 * EstimateBaseBitrate(ladderWidth_[i], ladderHeight_[i], static_cast<int>(fps), codecType_);
  };
  const float R = static_cast<float>(base(index, floor_));
  const double lowCoeff = ReadDouble("che.video.low_br_coeff_for_auto_resize");
  const double highCoeff = ReadDouble("che.video.high_br_coeff_for_auto_resize");
  int holdOut = 0, holdIn = 0;
  ReadInt("che.video.min_holdtime_auto_resize_zoomout", &holdOut);
  ReadInt("che.video.min_holdtime_auto_resize_zoomin", &holdIn);
  const int64_t now = clock_->TimeInMilliseconds();
  const float mid = (target_ + floor_) / 2;
  int decision = 0;
  if (b < lowCoeff * R) {
    highSinceMs_ = 0;
    if (lowSinceMs_ == 0) lowSinceMs_ = now;
    if (now - lowSinceMs_ > holdOut * 1000LL) {
      for (int i = index; i < kLadderSize && ladderWidth_[i] != 0; ++i) {
        if (base(i, mid) <= b) {
          if (i != index) decision = 1;
          break;
        }
      }
      lowSinceMs_ = 0;
    }
  } else if (b > highCoeff * R) {
    lowSinceMs_ = 0;
    if (highSinceMs_ == 0) highSinceMs_ = now;
    if (now - highSinceMs_ > holdIn * 1000LL) {
      for (int i = 0; i < index; ++i) {
        if (base(i, mid) <= b) {
          decision = 2;
          break;
        }
      }
      highSinceMs_ = 0;
    }
  } else {
    lowSinceMs_ = highSinceMs_ = 0;
  }
  if (decision == 0) return;
  resizeDecision_ = decision;
  static const int kRates[] = {60, 30, 24, 15, 10, 7};
  frameRateOverride_ = target_;
  for (int i = 0; i < 6; ++i) {
    if (static_cast<int>(target_) != kRates[i] || target_ != kRates[i]) continue;
    if (decision == 1 && i < 5) frameRateOverride_ = static_cast<float>(kRates[i + 1]);
    if (decision == 2 && i > 0) frameRateOverride_ = static_cast<float>(kRates[i - 1]);
    break;
  }
}

int VisualQualityController::NotifyResize() {
  if (encoder_ == nullptr || resizeDecision_ > 2) return -1;
  int enable = 0;
  if (!ReadInt("che.video.enableAutoVideoResize", &enable) || enable == 0) return -1;
  if (ladderIndex_ < 0 || ladderIndex_ > 15) return -1;
  if (resizeDecision_ == 0) return 0;
  if (resizeDecision_ == 1) {
    if (ladderIndex_ == kLadderSize - 1 || ladderWidth_[ladderIndex_ + 1] == 0) return 0;
    ++ladderIndex_;
  } else {
    if (ladderIndex_ == 0) return 0;
    --ladderIndex_;
  }
  // Taken once: the new-ladder rules keep a decision across frames.
  resizeDecision_ = 0;
  const int w = ladderWidth_[ladderIndex_], h = ladderHeight_[ladderIndex_];
  if (w <= minWidth || h <= minHeight) return 0;
  rateAtResize_ = current_;
  frameCount_ = 0;
  return encoder_->Resize(w, h, ladderIndex_, current_);
}

}  // namespace TavroRTC
