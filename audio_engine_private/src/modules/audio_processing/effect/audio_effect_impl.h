// The effects active on one capture channel, run in the order they were
// added; the audio profiles build fixed combinations of them.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "modules/audio_processing/effect/audio_effect_component.h"

namespace TavroRTC {

class GraphicEQ;
class PitchShifter;
class Reverb;

class AudioEffectImpl {
 public:
  explicit AudioEffectImpl(int sample_rate);
  ~AudioEffectImpl();

  int Process(int16_t* samples, int samples_per_channel, int channels);
  int SetEnabled(bool enabled);
  int SetPitch(float factor);
  int SetReverb(int key, int value);
  int SetEqualizer(int band, int gain);
  // Mode 1 picks a reverb preset (profile preset + 7), else a voice changer.
  int SetProfile(int mode, int preset);

  bool enabled() const { return enabled_; }
  int profile() const { return profile_; }
  const std::vector<std::unique_ptr<AudioEffectComponent>>& effects() const { return effects_; }

 private:
  void Clear();
  bool BuildReverb(int dry, int wet, int room, int pre_delay, int reverberance);

  bool enabled_ = false;
  int profile_ = 0;
  std::vector<std::unique_ptr<AudioEffectComponent>> effects_;
  int sample_rate_;
  PitchShifter* pitch_shifter_ = nullptr;
  Reverb* reverb_ = nullptr;
  GraphicEQ* equalizer_ = nullptr;
};

}  // namespace TavroRTC
