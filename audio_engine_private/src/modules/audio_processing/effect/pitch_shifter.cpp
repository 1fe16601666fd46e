#include "modules/audio_processing/effect/pitch_shifter.h"

#include <soundtouch/SoundTouch.h>

#include <algorithm>
#include <cstring>

namespace TavroRTC {

PitchShifter* PitchShifter::Create(int sample_rate, float pitch) {
  return new PitchShifter(sample_rate, pitch);
}

float PitchShifter::ClampPitch(float pitch) {
  if (!(pitch > 0.5f)) return 0.5f;
  return std::min(pitch, 2.0f);
}

PitchShifter::PitchShifter(int sample_rate, float pitch)
    : AudioEffectComponent(kPitchShifter),
      sample_rate_(sample_rate),
      pitch_(ClampPitch(pitch)),
      processor_(new soundtouch::SoundTouch()) {
  processor_->setSampleRate(static_cast<unsigned>(std::max(sample_rate, 1)));
  processor_->setChannels(1);
  processor_->setPitch(ClampPitch(pitch));
  active_ = true;
}

PitchShifter::~PitchShifter() = default;

int PitchShifter::Process(int16_t* samples, int count) {
  if (calls_++ % 20 == 0 && !pending_.empty()) {
    processor_->setPitch(ClampPitch(pending_.back()));
    pending_.clear();
  }
  if (!active_ || !samples || count <= 0) return 0;
  if (count * 100 != sample_rate_) SetSampleRate(count * 100);
  in_.resize(static_cast<size_t>(count));
  out_.resize(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) in_[i] = samples[i] / 32768.0f;
  processor_->putSamples(in_.data(), static_cast<unsigned>(count));
  if (processor_->numSamples() > static_cast<unsigned>(count)) {
    processor_->receiveSamples(out_.data(), static_cast<unsigned>(count));
    for (int i = 0; i < count; ++i) {
      const float v = out_[i] * 32768.0f;
      samples[i] = static_cast<int16_t>(std::max(-32768.0f, std::min(32767.0f, v)));
    }
  } else {
    memset(samples, 0, sizeof(int16_t) * static_cast<size_t>(count));
  }
  return 0;
}

int PitchShifter::SetSampleRate(int rate) {
  if (rate == sample_rate_ || rate <= 0) return 1;
  sample_rate_ = rate;
  Reset();
  processor_->setSampleRate(static_cast<unsigned>(rate));
  return 1;
}

void PitchShifter::Reset() { processor_->clear(); }

void PitchShifter::SetParameter(int key, float value) {
  if (key != 0) return;
  pending_.push_back(value);
  pitch_ = ClampPitch(value);
}

}  // namespace TavroRTC
