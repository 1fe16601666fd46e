#include "pitch_handler.h"

#include <algorithm>
#include <cmath>

#include "audio_buffer.h"

namespace TavroRTC {

PitchHandler::PitchHandler(const AudioProcessingImpl* owner, int rate)
    : owner_(owner), rate_(rate), work_(rate / 100, 0) {}

PitchHandler::~PitchHandler() {}

void PitchHandler::Init() {
  history_.assign(history_length_, 0.f);
  scaler_.reset(new VoiceTimeScaler(rate_));
  to_rate_.reset(new FrameResampler());
  from_rate_.reset(new FrameResampler());
  // 20 frames of silence (200 ms) as one backlog.
  const std::vector<int16_t> silence(history_length_ * (rate_ / 100), 0);
  scaler_->Prime(silence.data(), static_cast<int>(silence.size()));
}

int PitchHandler::Process(AudioBuffer* audio, float p) {
  if (!enabled_ || !scaler_) return 0;
  // The current frame counts as the newest entry of the run, so four frames
  // in a row switch on the fourth.
  int run = p >= 0.2f ? 1 : 0;
  int longest = run;
  for (int i = history_length_ - 1; i >= 0 && run > 0; --i) {
    if (history_[i] < 0.2f) break;
    longest = ++run;
  }
  const bool voice = longest >= 4 || (history_[0] > 0.2f && p > 0.2f);
  float peak = *std::max_element(history_.begin(), history_.end());
  std::rotate(history_.begin(), history_.begin() + 1, history_.end());
  history_.back() = p;
  if (!voice) peak = 0.01f;

  const int samples = audio->samples_per_channel();
  const int in_rate = samples * 100;
  int16_t* data = audio->data(0);
  const int n = rate_ / 100;
  if (Resample(data, samples, 1, in_rate, work_.data(), n, 1, rate_, to_rate_.get()) == n) {
    scaler_->Process(voice, work_.data(), n, work_.data());
    Resample(work_.data(), n, 1, rate_, data, samples, 1, in_rate, from_rate_.get());
  }

  float m = gain_;
  float l = 0.0001f;
  for (int i = 0; i < samples; ++i) {
    if (peak > m) {
      m = 0.1f * peak + 0.9f * m;
    } else {
      l = (1.f - peak) * l;
      l *= m > 0.82f ? 0.95f : 1.05f;
      m = l * peak + (1.f - l) * m;
    }
    if (m < 0.011f) {
      data[i] = 0;
    } else {
      const float v = std::round(static_cast<float>(data[i]) * m);
      data[i] = static_cast<int16_t>(std::min(32767.f, std::max(-32768.f, v)));
    }
  }
  gain_ = m;
  // Other channels carry the processed first channel.
  for (int c = 1; c < audio->num_channels(); ++c) {
    std::copy(data, data + samples, audio->data(c));
  }
  ++calls_;
  return 0;
}

}  // namespace TavroRTC
