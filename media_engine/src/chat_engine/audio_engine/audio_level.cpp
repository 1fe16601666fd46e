#include "chat_engine/audio_engine/audio_level.h"

#include <cstdio>
#include <cstdlib>

#include "modules/utility/interface/audio_frame.h"
#include "system_wrappers/interface/trace.h"

namespace TavroRTC {

namespace {

// Indexed by the largest absolute sample / 128.
const uint8_t kLevelTable[256] = {
    0,   4,   7,   11,  14,  18,  21,  25,  28,  32,  35,  39,  42,  46,  49,  53,  56,  60,  63,
    67,  70,  74,  77,  81,  84,  88,  91,  95,  98,  102, 105, 109,
    112, 112, 112, 112, 112, 112, 112, 112, 112, 116, 119, 123, 126, 130, 133, 137, 140, 140, 140,
    140, 140, 140, 140, 140, 140, 140, 140, 140, 140, 140, 140, 140,
    140, 140, 140, 140, 140, 140, 140, 140, 140, 144, 147, 151, 154, 158, 161, 165, 168, 168, 168,
    168, 168, 168, 168, 168, 168, 168, 168, 168, 168, 168, 168, 168,
    168, 168, 168, 168, 168, 168, 168, 168, 168, 168, 168, 168, 168, 168, 168, 168, 168, 172, 175,
    179, 182, 186, 189, 193, 196, 196, 196, 196, 196, 196, 196, 196,
    196, 196, 196, 196, 196, 196, 196, 196, 196, 196, 196, 196, 196, 196, 196, 196, 196, 200, 203,
    207, 210, 214, 217, 221, 224, 224, 224, 224, 224, 224, 224, 224,
    224, 224, 224, 224, 224, 224, 224, 224, 224, 228, 231, 235, 238, 242, 245, 249, 252, 252, 252,
    252, 252, 252, 252, 252, 252, 252, 252, 252, 252, 252, 252, 252,
    252, 252, 252, 252, 252, 252, 252, 252, 252, 252, 252, 252, 252, 252, 252, 252, 252, 252, 252,
    252, 252, 252, 252, 252, 252, 252, 252, 252, 252, 252, 252, 252,
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
};

int16_t MaxAbsValue(const int16_t* samples, int count) {
  int max = 0;
  for (int i = 0; i < count; ++i) {
    const int a = std::abs(static_cast<int>(samples[i]));
    if (a > max) max = a;
  }
  return static_cast<int16_t>(max > 32767 ? 32767 : max);
}

}  // namespace

void AudioLevel::ComputeLevel(const AudioFrame& frame) {
  int count = frame.samples_per_channel_ * frame.num_channels_;
  if (count < 0) count = 0;
  if (count > AudioFrame::kMaxDataSizeSamples) count = AudioFrame::kMaxDataSizeSamples;
  ComputeLevel(frame.data_, count);
}

void AudioLevel::ComputeLevel(const int16_t* samples, int count) {
  const int16_t m = samples && count > 0 ? MaxAbsValue(samples, count) : 0;
  std::lock_guard<std::mutex> lock(lock_);
  if (m > abs_max_) abs_max_ = m;
  if (count_++ == 10) {
    count_ = 0;
    full_range_ = abs_max_;
    level_ = kLevelTable[abs_max_ / 128];
    abs_max_ = static_cast<int16_t>(abs_max_ >> 2);
  }
}

uint8_t AudioLevel::Level() const {
  std::lock_guard<std::mutex> lock(lock_);
  return level_;
}

int16_t AudioLevel::LevelFullRange() const {
  std::lock_guard<std::mutex> lock(lock_);
  return full_range_;
}

void AudioLevel::Clear() {
  std::lock_guard<std::mutex> lock(lock_);
  abs_max_ = 0;
  count_ = 0;
  level_ = 0;
  full_range_ = 0;
}

int32_t Statistics::SetInitialized() {
  std::lock_guard<std::mutex> lock(lock_);
  initialized_ = true;
  return 0;
}

int32_t Statistics::SetUnInitialized() {
  std::lock_guard<std::mutex> lock(lock_);
  initialized_ = false;
  return 0;
}

bool Statistics::Initialized() const {
  std::lock_guard<std::mutex> lock(lock_);
  return initialized_;
}

int32_t Statistics::SetLastError(int32_t error) const {
  std::lock_guard<std::mutex> lock(lock_);
  last_error_ = error;
  return 0;
}

int32_t Statistics::SetLastError(int32_t error, uint32_t level) const {
  std::lock_guard<std::mutex> lock(lock_);
  last_error_ = error;
  if (level <= kTraceDebug)
    Trace::Add(static_cast<TraceLevel>(level), kTraceVoice, instance_id_, "error code is set to %d",
               error);
  return 0;
}

int32_t Statistics::SetLastError(int32_t error, uint32_t level, const char* message) const {
  std::lock_guard<std::mutex> lock(lock_);
  last_error_ = error;
  if (level <= kTraceDebug) {
    char text[256];
    snprintf(text, sizeof(text), "%s (error=%d)", message ? message : "", error);
    Trace::Add(static_cast<TraceLevel>(level), kTraceVoice, instance_id_, "%s", text);
  }
  return 0;
}

int32_t Statistics::LastError() const {
  std::lock_guard<std::mutex> lock(lock_);
  Trace::Add(kTraceStateInfo, kTraceVoice, instance_id_, "LastError() => %d", last_error_);
  return last_error_;
}

int FindEngineProfile(const char* deviceName, char*, int) {
  if (deviceName && deviceName[0] != '\0')
    Trace::Add(kTraceStateInfo, kTraceChatEngine, -1, "found 'NULL' device: '%s'", deviceName);
  return 0;
}

}  // namespace TavroRTC
