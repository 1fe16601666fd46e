// The conference mixer's view of its engine as a settable record: the
// parameters, the low-complexity flag and a peak level meter (0..255 from the
// frame's largest magnitude, 128 per 16384).
#pragma once

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "media_engine/fake_apm_engine_context.h"
#include "modules/audio_conference_mixer/interface/audio_conference_mixer.h"

namespace tavro {
namespace me_test {

class PeakLevelMeter : public TavroRTC::MixerLevelMeter {
 public:
  void ComputeLevel(const TavroRTC::AudioFrame& frame) override {
    int peak = 0;
    for (int i = 0; i < frame.samples_per_channel_ * frame.num_channels_; ++i)
      peak = std::max(peak, std::abs(static_cast<int>(frame.data_[i])));
    level_ = static_cast<uint8_t>(std::min(255, peak / 128));
  }
  uint8_t Level() const override { return level_; }

 private:
  uint8_t level_ = 0;
};

class FakeMixerContext : public TavroRTC::AudioConferenceMixerContext {
 public:
  const TavroRTC::ApmEngineContext* parameters() const override { return &apm; }
  bool low_complexity() const override { return low_complexity_flag; }
  std::unique_ptr<TavroRTC::MixerLevelMeter> CreateLevelMeter() const override {
    return std::make_unique<PeakLevelMeter>();
  }

  FakeApmEngineContext apm;
  bool low_complexity_flag = false;
};

}  // namespace me_test
}  // namespace tavro
