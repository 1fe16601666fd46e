// The fixed-point detector in mode 3 over up to 30 ms of 16 kHz audio,
// giving a coarse 0.5 / 0.01 voice probability per 10 ms chunk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

struct TavroRtcVadInstance;

namespace TavroRTC {

class StandaloneVad {
 public:
  static constexpr size_t kChunk = 160;
  static constexpr size_t kCapacity = 3 * kChunk;

  // Null when the detector cannot be created or set up.
  static std::unique_ptr<StandaloneVad> Create();
  ~StandaloneVad();

  // 160 samples; a full buffer is emptied first. -1 for another length.
  int AddAudio(const int16_t* data, size_t length);
  // p[0 .. chunks-1] = 0.5 (speech) or 0.01; returns the decision or -1.
  int GetActivity(double* p, size_t length_p);

 private:
  explicit StandaloneVad(TavroRtcVadInstance* vad);

  TavroRtcVadInstance* vad_;
  int16_t buffer_[kCapacity] = {};
  size_t index_ = 0;
  [[maybe_unused]] int mode_ = 3;
};

}  // namespace TavroRTC
