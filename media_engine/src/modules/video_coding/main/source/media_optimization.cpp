#include "modules/video_coding/main/source/media_optimization.h"

#include <cassert>

#include "system_wrappers/interface/clock.h"

namespace TavroRTC {
namespace media_optimization {
namespace {
constexpr float kDefaultThresholds[4] = {0.0f, 0.0f, 0.15f, 0.3f};
}  // namespace

VCMFecMethod::VCMFecMethod() : lock_(CriticalSectionWrapper::CreateCriticalSection()) {
  for (int i = 0; i < 4; ++i) thresholds_[i] = kDefaultThresholds[i];
}

bool VCMFecMethod::SetFecLossThresholds(int32_t code) {
  if (code > 99999999) return false;
  CriticalSectionScoped guard(lock_.get());
  if (code == 0) {
    for (int i = 0; i < 4; ++i) thresholds_[i] = kDefaultThresholds[i];
    return true;
  }
  if (code < 0) return false;  // no two-digit groups to read
  int32_t groups[4];
  int32_t rest = code;
  for (int i = 3; i >= 0; --i) {
    groups[i] = rest % 100;
    rest /= 100;
  }
  for (int i = 1; i < 4; ++i) {
    if (groups[i] < groups[i - 1]) return false;
  }
  for (int i = 0; i < 4; ++i) thresholds_[i] = static_cast<float>(groups[i]) / 100.0f;
  return true;
}

void VCMFecMethod::LossThresholds(float out[4]) const {
  CriticalSectionScoped guard(lock_.get());
  for (int i = 0; i < 4; ++i) out[i] = thresholds_[i];
}

VCMNackFecMethod::VCMNackFecMethod(int32_t lowRttNackThresholdMs, int32_t highRttNackThresholdMs)
    : lowRttNackMs_(lowRttNackThresholdMs), highRttNackMs_(highRttNackThresholdMs) {
  assert(lowRttNackThresholdMs >= -1 && highRttNackThresholdMs >= -1);
  assert(highRttNackThresholdMs == -1 || lowRttNackThresholdMs <= highRttNackThresholdMs);
  assert(lowRttNackThresholdMs > -1 || highRttNackThresholdMs == -1);
}

ProtectionState::ProtectionState(Clock* clock)
    : lock_(CriticalSectionWrapper::CreateCriticalSection()), clock_(clock) {
  (void)clock_;
}

void ProtectionState::SetMode(ProtectionMode mode, uint32_t maxFecFrames) {
  CriticalSectionScoped guard(lock_.get());
  maxFecFrames_ = maxFecFrames;
  if (mode == mode_) return;
  mode_ = mode;
  switch (mode) {
    case kProtectionModeNack:
      method_.reset(new VCMNackMethod());
      break;
    case kProtectionModeFec:
      method_.reset(new VCMFecMethod());
      break;
    case kProtectionModeNackFec:
      method_.reset(new VCMNackFecMethod(20, -1));
      break;
    case kProtectionModeNone:
      method_.reset();
      break;
  }
}

ProtectionMode ProtectionState::Mode() const {
  CriticalSectionScoped guard(lock_.get());
  return mode_;
}

uint32_t ProtectionState::MaxFecFrames() const {
  CriticalSectionScoped guard(lock_.get());
  return maxFecFrames_;
}

void ProtectionState::SetCallback(VCMProtectionCallback* callback) {
  CriticalSectionScoped guard(lock_.get());
  callback_ = callback;
}

VCMProtectionCallback* ProtectionState::Callback() const {
  CriticalSectionScoped guard(lock_.get());
  return callback_;
}

void ProtectionState::SetEncodingData(uint16_t width, uint16_t height, int32_t layers,
                                      int32_t maxPayloadSize) {
  CriticalSectionScoped guard(lock_.get());
  width_ = width;
  height_ = height;
  layers_ = layers < 1 ? 1 : layers;
  maxPayloadSize_ = maxPayloadSize;
}

void ProtectionState::UpdateFrameSize(uint32_t bytes) {
  CriticalSectionScoped guard(lock_.get());
  lastFrameSize_ = bytes;
}

bool ProtectionState::SetFecLossThresholds(int32_t code) {
  CriticalSectionScoped guard(lock_.get());
  if (!method_) return true;
  return method_->SetFecLossThresholds(code);
}

bool ProtectionState::LossThresholds(float out[4]) const {
  CriticalSectionScoped guard(lock_.get());
  const VCMFecMethod* fec = dynamic_cast<const VCMFecMethod*>(method_.get());
  if (fec == nullptr) return false;
  fec->LossThresholds(out);
  return true;
}

MediaOptimizer::MediaOptimizer(Clock* clock)
    : lock_(CriticalSectionWrapper::CreateCriticalSection()), clock_(clock), protection_(clock) {
  for (int64_t& t : incomingFrameTimes_) t = -1;
}

MediaOptimizer::~MediaOptimizer() = default;

void MediaOptimizer::SetEncodingFigures(uint32_t maxBitrateBps, float frameRate,
                                        uint32_t targetBitrateBps, uint16_t width,
                                        uint16_t height, int32_t layers, int32_t maxPayloadSize) {
  CriticalSectionScoped guard(lock_.get());
  maxBitrate_ = maxBitrateBps;
  frameRate_ = frameRate;
  targetBitrate_ = targetBitrateBps;
  width_ = width;
  height_ = height;
  layers_ = layers < 1 ? 1 : layers;
  maxPayloadSize_ = maxPayloadSize;
  frameDropper_.Reset();
  frameDropper_.SetTargetRates(static_cast<float>(targetBitrateBps) / 1000.0f, frameRate);
}

void MediaOptimizer::Reset() {
  CriticalSectionScoped guard(lock_.get());
  maxBitrate_ = 0;
  frameRate_ = 0.0f;
  targetBitrate_ = 0;
  width_ = 0;
  height_ = 0;
  for (int64_t& t : incomingFrameTimes_) t = -1;
  incomingFrameRate_ = 0.0f;
  frameDropper_.Reset();
  frameDropper_.SetTargetRates(0.0f, 0.0f);
  encodedSamples_.clear();
  layers_ = 1;
}

void MediaOptimizer::SetDropperEnabled(bool enable) {
  CriticalSectionScoped guard(lock_.get());
  frameDropper_.Enable(enable);
}

bool MediaOptimizer::DropperEnabled() const {
  CriticalSectionScoped guard(lock_.get());
  return frameDropper_.Enabled();
}

bool MediaOptimizer::DropFrame() {
  CriticalSectionScoped guard(lock_.get());
  UpdateIncomingFrameRate(clock_->TimeInMilliseconds());
  frameDropper_.Drain(static_cast<float>(static_cast<uint32_t>(incomingFrameRate_ + 0.5f)));
  return frameDropper_.ShouldDrop();
}

uint32_t MediaOptimizer::IncomingFrameRate() {
  CriticalSectionScoped guard(lock_.get());
  ProcessIncomingFrameRate(clock_->TimeInMilliseconds());
  return static_cast<uint32_t>(incomingFrameRate_ + 0.5f);
}

void MediaOptimizer::UpdateIncomingFrameRate(int64_t nowMs) {
  if (incomingFrameTimes_[0] != 0) {
    for (int i = kFrameCountHistorySize - 1; i > 0; --i) incomingFrameTimes_[i] = incomingFrameTimes_[i - 1];
  }
  incomingFrameTimes_[0] = nowMs;
  ProcessIncomingFrameRate(nowMs);
}

void MediaOptimizer::ProcessIncomingFrameRate(int64_t nowMs) {
  int n = 0;
  for (int i = 1; i < kFrameCountHistorySize - 1; ++i) {
    if (incomingFrameTimes_[i] <= 0 || nowMs - incomingFrameTimes_[i] > kFrameHistoryWindowMs) break;
    ++n;
  }
  if (n == 0) return;
  const int64_t span = incomingFrameTimes_[0] - incomingFrameTimes_[n];
  incomingFrameRate_ = span <= 0 ? 0.0f : static_cast<float>(n) * 1000.0f / static_cast<float>(span);
}

void MediaOptimizer::AddEncodedFrame(uint32_t size, uint32_t timestamp, FrameType) {
  CriticalSectionScoped guard(lock_.get());
  const int64_t now = clock_->TimeInMilliseconds();
  while (!encodedSamples_.empty() && now - encodedSamples_.front().timeMs > 1000) {
    encodedSamples_.pop_front();
  }
  if (encodedSamples_.empty() || encodedSamples_.back().timestamp != timestamp) {
    encodedSamples_.push_back({size, timestamp, now});
  } else {
    encodedSamples_.back().size += size;
    encodedSamples_.back().timeMs = now;
  }
  if (size > 0) {
    // Key frames too: the encoder spreads its own key frames.
    frameDropper_.AddFrame(size, true);
    protection_.UpdateFrameSize(size);
  }
}

void MediaOptimizer::SetProtection(bool fecOn, bool nackOn, uint32_t maxFecFrames) {
  ProtectionMode mode;
  uint32_t frames;
  if (fecOn && nackOn) {
    mode = kProtectionModeNackFec;
    frames = maxFecFrames < 1 ? 1 : maxFecFrames;
  } else if (nackOn) {
    mode = kProtectionModeNack;
    frames = 0;
  } else if (fecOn) {
    mode = kProtectionModeFec;
    frames = maxFecFrames < 1 ? 1 : maxFecFrames;
  } else {
    mode = kProtectionModeNone;
    frames = 0;
  }
  protection_.SetMode(mode, frames);
}

void MediaOptimizer::SetProtectionCallback(VCMProtectionCallback* callback) {
  protection_.SetCallback(callback);
}

int32_t MediaOptimizer::LayerCount() const {
  CriticalSectionScoped guard(lock_.get());
  return layers_;
}

size_t MediaOptimizer::EncodedSamples() const {
  CriticalSectionScoped guard(lock_.get());
  return encodedSamples_.size();
}

}  // namespace media_optimization
}  // namespace TavroRTC
