#include "modules/audio_processing/effect/audio_effect_impl.h"

#include "modules/audio_processing/effect/graphic_eq.h"
#include "modules/audio_processing/effect/pitch_shifter.h"
#include "modules/audio_processing/effect/reverb.h"
#include "system_wrappers/interface/trace.h"

namespace TavroRTC {
namespace {

struct Profile {
  float pitch;
  int band0;
  int bands[9];
  int dry, wet, room, pre_delay, reverberance;
};

// Voice changers 1-6 (pitch, equaliser, reverb); 0 and 7 have none.
const Profile kVoiceChangers[7] = {
    {},
    {0.8f, -15, {0, 6, 1, -4, 1, -10, -5, 3, 3}, -12, -12, 0, 90, 43},
    {1.23f, 15, {11, -3, -5, -7, -7, -9, -15, -15, -15}, 4, 2, 0, 91, 44},
    {1.45f, 10, {6, 1, 1, -6, 13, 7, -14, 13, -13}, -11, -7, 0, 31, 44},
    {0.6f, 12, {-9, -9, 3, -3, 11, 1, -8, -8, -9}, -14, -8, 34, 0, 39},
    {0.8f, -15, {0, 6, 1, -4, 1, -10, -5, 3, 3}, -12, -12, 0, 90, 43},
    {0.5f, -15, {3, -9, -8, -6, -4, -3, -2, -1, 1}, 10, -9, 76, 124, 78},
};

// Reverb presets, profiles 8-14: dry, wet, room, pre-delay, reverberance.
const int kReverbPresets[7][5] = {
    {-1, 1, 80, 76, 64},  {-1, 1, 80, 76, 44}, {-7, -7, 95, 170, 58}, {-1, -4, 96, 24, 70},
    {1, 2, 48, 57, 68},   {-1, -1, 62, 76, 69}, {4, 0, 26, 0, 50},
};

void Error(const char* text) { Trace::Add(kTraceError, kTraceAudioProcessing, -1, "%s", text); }

}  // namespace

AudioEffectImpl::AudioEffectImpl(int sample_rate) : sample_rate_(sample_rate) {}

AudioEffectImpl::~AudioEffectImpl() {}

int AudioEffectImpl::Process(int16_t* samples, int n, int channels) {
  if (!enabled_) return 0;
  if (channels == 2) {
    for (int i = 0; i < n; ++i) samples[i] = static_cast<int16_t>((samples[2 * i] + samples[2 * i + 1]) >> 1);
  }
  const int rate = n * 100;
  if (rate != sample_rate_) {
    sample_rate_ = rate;
    for (auto& e : effects_) e->SetSampleRate(rate);
  }
  for (auto& e : effects_) {
    const int r = e->Process(samples, n);
    if (r != 0) return r;
  }
  if (channels == 2) {
    for (int i = n - 1; i >= 0; --i) samples[2 * i] = samples[2 * i + 1] = samples[i];
  }
  return 0;
}

int AudioEffectImpl::SetEnabled(bool enabled) {
  for (auto& e : effects_) e->SetEnabled(enabled);
  enabled_ = enabled;
  return 0;
}

int AudioEffectImpl::SetPitch(float factor) {
  bool found = false;
  for (auto& e : effects_) {
    if (e->type() != AudioEffectComponent::kPitchShifter) continue;
    e->SetParameter(0, factor);
    e->SetEnabled(true);
    found = true;
  }
  if (!found) {
    std::unique_ptr<PitchShifter> shifter(PitchShifter::Create(sample_rate_, factor));
    shifter->SetEnabled(true);
    pitch_shifter_ = shifter.get();
    effects_.push_back(std::move(shifter));
  }
  enabled_ = true;
  return 0;
}

int AudioEffectImpl::SetReverb(int key, int value) {
  bool found = false;
  for (auto& e : effects_) {
    if (e->type() != AudioEffectComponent::kReverb) continue;
    e->SetParameter(key, static_cast<float>(value));
    e->SetEnabled(true);
    found = true;
  }
  if (!found) {
    std::unique_ptr<Reverb> reverb(Reverb::Create(sample_rate_, key, value));
    reverb->SetEnabled(true);
    reverb_ = reverb.get();
    effects_.push_back(std::move(reverb));
  }
  enabled_ = true;
  return 0;
}

int AudioEffectImpl::SetEqualizer(int band, int gain) {
  bool found = false;
  for (auto& e : effects_) {
    if (e->type() != AudioEffectComponent::kGraphicEQ) continue;
    e->SetParameter(band, static_cast<float>(gain));
    e->SetEnabled(true);
    found = true;
  }
  if (!found) {
    std::unique_ptr<GraphicEQ> eq(GraphicEQ::Create(sample_rate_, band, gain));
    eq->SetEnabled(true);
    equalizer_ = eq.get();
    effects_.push_back(std::move(eq));
  }
  enabled_ = true;
  return 0;
}

void AudioEffectImpl::Clear() {
  effects_.clear();
  pitch_shifter_ = nullptr;
  reverb_ = nullptr;
  equalizer_ = nullptr;
}

bool AudioEffectImpl::BuildReverb(int dry, int wet, int room, int pre_delay, int reverberance) {
  std::unique_ptr<Reverb> reverb(Reverb::Create(sample_rate_, 0, dry));
  if (!reverb) {
    Error("Create Reverb fail!");
    return false;
  }
  reverb->SetParameter(1, static_cast<float>(wet));
  reverb->SetParameter(2, static_cast<float>(room));
  reverb->SetParameter(3, static_cast<float>(pre_delay));
  reverb->SetParameter(4, static_cast<float>(reverberance));
  reverb->SetEnabled(true);
  reverb_ = reverb.get();
  effects_.push_back(std::move(reverb));
  return true;
}

int AudioEffectImpl::SetProfile(int mode, int preset) {
  const int profile = mode == 1 && preset != 0 ? preset + 7 : preset;
  // Profile 7 has no values: refused like one out of range.
  if (profile < 0 || profile > 14 || profile == 7) {
    Trace::Add(kTraceError, kTraceAudioProcessing, -1, "Setting Invalid Audio Profile = %d",
               profile);
    return -1;
  }
  enabled_ = profile > 0;
  Clear();
  if (profile == 0) return 0;
  profile_ = profile;
  if (profile >= 8) {
    const int* r = kReverbPresets[profile - 8];
    return BuildReverb(r[0], r[1], r[2], r[3], r[4]) ? 0 : -1;
  }
  const Profile& p = kVoiceChangers[profile];
  std::unique_ptr<PitchShifter> shifter(PitchShifter::Create(sample_rate_, p.pitch));
  if (!shifter) {
    Error("Create PitchShifter fail!");
    return -1;
  }
  shifter->SetEnabled(true);
  pitch_shifter_ = shifter.get();
  effects_.push_back(std::move(shifter));
  std::unique_ptr<GraphicEQ> eq(GraphicEQ::Create(sample_rate_, 0, p.band0));
  if (!eq) {
    Error("Create GraphicEQ fail!");
    return -1;
  }
  for (int b = 1; b <= 9; ++b) eq->SetParameter(b, static_cast<float>(p.bands[b - 1]));
  eq->SetEnabled(true);
  equalizer_ = eq.get();
  effects_.push_back(std::move(eq));
  return BuildReverb(p.dry, p.wet, p.room, p.pre_delay, p.reverberance) ? 0 : -1;
}

}  // namespace TavroRTC
