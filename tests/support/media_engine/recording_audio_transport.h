// An AudioTransport that records every call of the device buffer: the
// arguments, whether the recorded samples were silent, and (optionally) a
// playout generator.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "modules/audio_device/include/audio_device_defines.h"

namespace tavro {
namespace me_test {

struct TransportCall {
  uint32_t samples;
  uint8_t bytes_per_sample;
  uint8_t channels;
  uint32_t rate;
  bool silent;  // recorded side: every sample zero
};

class RecordingAudioTransport : public TavroRTC::AudioTransport {
 public:
  // fill(dst, samples per channel, channels, rate) writes one playout block.
  using Fill = std::function<void(int16_t*, uint32_t, uint8_t, uint32_t)>;
  void SetPlayoutFill(Fill fill);
  void SetPlayoutResult(int32_t result);

  int32_t RecordedDataIsAvailable(const void* samples, uint32_t samplesPerChannel,
                                  uint8_t bytesPerSample, uint8_t channels, uint32_t sampleRate,
                                  uint32_t totalDelayMs, int32_t clockDrift, uint32_t micLevel,
                                  bool keyPressed, uint32_t& newMicLevel) override;
  int32_t NeedMorePlayData(uint32_t samplesPerChannel, uint8_t bytesPerSample, uint8_t channels,
                           uint32_t sampleRate, void* samples, uint32_t& samplesOut) override;
  void PushLoopbackData(const int16_t* samples, int samplesPerChannel, int channels) override;
  int32_t Spare() override { return 0; }
  // What ClockDue answers (true at first).
  bool ClockDue() override { return due_; }
  void set_due(bool due) { due_ = due; }

  std::vector<TransportCall> recorded() const;
  std::vector<TransportCall> played() const;
  size_t recorded_count() const;
  size_t played_count() const;
  // Each loopback push: its samples per channel, channels and samples.
  struct LoopbackCall {
    int samples;
    int channels;
    std::vector<int16_t> data;
  };
  std::vector<LoopbackCall> loopback() const;
  // The recorded blocks' samples, in order (kept when keep_samples is set).
  std::vector<int16_t> recorded_samples() const;
  void set_keep_samples(bool keep) { keep_samples_ = keep; }

 private:
  mutable std::mutex mutex_;
  std::vector<TransportCall> recorded_;
  std::vector<TransportCall> played_;
  std::vector<LoopbackCall> loopback_;
  std::vector<int16_t> samples_;
  Fill fill_;
  int32_t play_result_ = 0;
  bool keep_samples_ = false;
  std::atomic<bool> due_{true};
};

}  // namespace me_test
}  // namespace tavro
