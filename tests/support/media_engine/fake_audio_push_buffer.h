// The external-capture push buffer with a fixed format: records what a push
// copied, and serves capture reads from samples the test holds in it.
#pragma once

#include <cstdint>
#include <cstring>
#include <deque>
#include <vector>

#include "chat_engine/audio_io_slots.h"

namespace tavro {
namespace me_test {

class FakePushBuffer : public tavro::media::IAudioPushBuffer {
 public:
  using Frame = tavro::media::IAudioFrameObserver::AudioFrame;
  FakePushBuffer(int channels, int rate) : channels_(channels), rate_(rate) {}
  int channels() const override { return channels_; }
  int sampleRate() const override { return rate_; }
  int pushAudioFrame(const Frame& frame, bool refuse) override {
    if (channels_ == 0) return -10;
    const auto* samples = static_cast<const int16_t*>(frame.buffer);
    copied.assign(samples, samples + frame.samples * channels_);  // reads what its format says
    refused_when_full = refuse;
    return 0;
  }
  // -1 when fewer samples are held than the frame asks for.
  int getAudioFrame(Frame& frame) override {
    const size_t n = static_cast<size_t>(frame.samples) * static_cast<size_t>(frame.channels);
    ++reads;
    if (held.size() < n) return -1;
    auto* out = static_cast<int16_t*>(frame.buffer);
    for (size_t i = 0; i < n; ++i) {
      out[i] = held.front();
      held.pop_front();
    }
    return 0;
  }
  void limitLatency() override { ++limits; }

  std::vector<int16_t> copied;
  bool refused_when_full = true;
  std::deque<int16_t> held;
  int reads = 0;
  int limits = 0;

 private:
  int channels_, rate_;
};

}  // namespace me_test
}  // namespace tavro
