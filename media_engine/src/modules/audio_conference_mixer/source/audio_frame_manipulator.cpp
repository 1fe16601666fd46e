#include "modules/audio_conference_mixer/interface/audio_frame_manipulator.h"

namespace TavroRTC {
namespace {

constexpr int kRampSize = 80;

// j / 79 to four decimals.
const float kRamp[kRampSize] = {
    0.0000f, 0.0127f, 0.0253f, 0.0380f, 0.0506f, 0.0633f, 0.0759f, 0.0886f, 0.1013f, 0.1139f,
    0.1266f, 0.1392f, 0.1519f, 0.1646f, 0.1772f, 0.1899f, 0.2025f, 0.2152f, 0.2278f, 0.2405f,
    0.2532f, 0.2658f, 0.2785f, 0.2911f, 0.3038f, 0.3165f, 0.3291f, 0.3418f, 0.3544f, 0.3671f,
    0.3797f, 0.3924f, 0.4051f, 0.4177f, 0.4304f, 0.4430f, 0.4557f, 0.4684f, 0.4810f, 0.4937f,
    0.5063f, 0.5190f, 0.5316f, 0.5443f, 0.5570f, 0.5696f, 0.5823f, 0.5949f, 0.6076f, 0.6203f,
    0.6329f, 0.6456f, 0.6582f, 0.6709f, 0.6835f, 0.6962f, 0.7089f, 0.7215f, 0.7342f, 0.7468f,
    0.7595f, 0.7722f, 0.7848f, 0.7975f, 0.8101f, 0.8228f, 0.8354f, 0.8481f, 0.8608f, 0.8734f,
    0.8861f, 0.8987f, 0.9114f, 0.9241f, 0.9367f, 0.9494f, 0.9620f, 0.9747f, 0.9873f, 1.0000f,
};

int Channels(const AudioFrame& frame) { return frame.num_channels_ > 0 ? frame.num_channels_ : 1; }

bool Fits(const AudioFrame& frame) {
  return frame.samples_per_channel_ >= kRampSize &&
         static_cast<int64_t>(frame.samples_per_channel_) * Channels(frame) <=
             AudioFrame::kMaxDataSizeSamples;
}

}  // namespace

void UpdateFrameEnergy(AudioFrame& frame) {
  const int channels = Channels(frame);
  int samples = frame.samples_per_channel_;
  if (samples < 0) samples = 0;
  if (static_cast<int64_t>(samples) * channels > AudioFrame::kMaxDataSizeSamples) {
    samples = AudioFrame::kMaxDataSizeSamples / channels;
  }
  uint32_t energy = 0;
  for (int i = 0; i < samples; ++i) {
    const int32_t scaled = frame.data_[i * channels] / 10;
    energy += static_cast<uint32_t>(scaled * scaled);
  }
  frame.energy_ = energy;
}

void RampInFrame(AudioFrame& frame) {
  if (!Fits(frame)) return;
  const int channels = Channels(frame);
  for (int j = 0; j < kRampSize; ++j) {
    for (int c = 0; c < channels; ++c) {
      int16_t& s = frame.data_[j * channels + c];
      s = static_cast<int16_t>(kRamp[j] * s);
    }
  }
}

void RampOut(AudioFrame& frame) {
  if (!Fits(frame)) return;
  const int channels = Channels(frame);
  for (int j = 0; j < kRampSize; ++j) {
    for (int c = 0; c < channels; ++c) {
      int16_t& s = frame.data_[j * channels + c];
      s = static_cast<int16_t>(kRamp[kRampSize - 1 - j] * s);
    }
  }
  for (int i = kRampSize * channels; i < frame.samples_per_channel_ * channels; ++i) {
    frame.data_[i] = 0;
  }
}

}  // namespace TavroRTC
