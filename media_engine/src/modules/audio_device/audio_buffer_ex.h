// A byte ring of 16-bit PCM between a producer that pushes frames of any
// size and a consumer that takes frames of its own size, with its backlog
// capped at 100 ms (trimmed on the first read and whenever 300 ms are held).
#pragma once

#include <cstdint>
#include <memory>

#include "IMediaFrameObserver.h"

namespace TavroRTC {

class CriticalSectionWrapper;

class CAudioBufferEx {
 public:
  using AudioFrame = tavro::media::IAudioFrameObserver::AudioFrame;

  CAudioBufferEx();
  ~CAudioBufferEx();
  CAudioBufferEx(const CAudioBufferEx&) = delete;
  CAudioBufferEx& operator=(const CAudioBufferEx&) = delete;

  // New empty storage of that many bytes.
  void resize(uint32_t bytes);
  // 0 when channels is 1 or 2 and the rate is set; else -1 (not valid).
  int setFormat(int channels, int sampleRate);
  // Drops the oldest bytes so that at most 100 ms stay.
  void limitLatency();
  // 0, or -1 when fewer bytes than the frame needs are held.
  int getAudioFrame(AudioFrame& frame);
  // 0; -1 refused (no room with failWhenFull, or a frame unlike the ring:
  // other channel count, not 16-bit, more than 1 s, no samples); -10 no
  // valid format.
  int pushAudioFrame(const AudioFrame& frame, bool failWhenFull);

  uint32_t heldBytes() const;
  uint32_t capacity() const { return capacity_; }
  // As set (-1 until then).
  int channels() const;
  int sampleRate() const;

 private:
  uint32_t Held() const;
  void Write(const uint8_t* data, uint32_t len);
  void Read(uint8_t* data, uint32_t len);
  void ResizeLocked(uint32_t bytes);
  void LimitLocked();

  std::unique_ptr<uint8_t[]> storage_;
  uint32_t capacity_ = 0;
  uint32_t read_ = 0;
  uint32_t write_ = 0;
  uint64_t total_read_ = 0;
  uint64_t total_written_ = 0;
  std::unique_ptr<CriticalSectionWrapper> lock_;
  int channels_ = -1;
  int rate_ = -1;
  bool valid_ = false;
  bool trimmed_ = false;
  uint32_t limit_ = 0;
};

}  // namespace TavroRTC
