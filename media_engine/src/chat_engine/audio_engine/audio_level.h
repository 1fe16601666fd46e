// Speech level of a stream of 10 ms frames (0 ... 255, refreshed every 11th
// frame) and the engine's last-error record with its error traces.
#pragma once

#include <cstdint>
#include <mutex>

namespace TavroRTC {

class AudioFrame;

class AudioLevel {
 public:
  AudioLevel() = default;
  void ComputeLevel(const AudioFrame& frame);
  // The same over interleaved samples (samples per channel x channels).
  void ComputeLevel(const int16_t* samples, int count);
  uint8_t Level() const;
  int16_t LevelFullRange() const;
  void Clear();

 private:
  mutable std::mutex lock_;
  int16_t abs_max_ = 0;
  int16_t count_ = 0;
  uint8_t level_ = 0;
  int16_t full_range_ = 0;
};

class Statistics {
 public:
  explicit Statistics(int32_t instanceId) : instance_id_(instanceId) {}
  int32_t SetInitialized();
  int32_t SetUnInitialized();
  bool Initialized() const;
  int32_t SetLastError(int32_t error) const;
  // Traced when level is at most the debug level (2048).
  int32_t SetLastError(int32_t error, uint32_t level) const;
  int32_t SetLastError(int32_t error, uint32_t level, const char* message) const;
  int32_t LastError() const;

 private:
  mutable std::mutex lock_;
  const int32_t instance_id_;
  mutable int32_t last_error_ = 0;
  bool initialized_ = false;
};

// The profile lookup behind findChatEngineProfile: there are no profiles.
int FindEngineProfile(const char* deviceName, char* profile = nullptr, int length = 0);

}  // namespace TavroRTC
