#include "music_detection_impl.h"

#include <algorithm>
#include <cstring>

#include "audio_buffer.h"
#include "audio_processing_impl.h"
#include "include/audio_processing_errors.h"
#include "music/music_detector.h"
#include "system_wrappers/interface/critical_section_wrapper.h"

namespace TavroRTC {

MusicDetectionImpl::MusicDetectionImpl(const AudioProcessingImpl* apm, CriticalSectionWrapper* crit)
    : ProcessingComponent(apm), apm_(apm), crit_(crit) {}

MusicDetectionImpl::~MusicDetectionImpl() {}

int MusicDetectionImpl::ProcessCaptureAudio(AudioBuffer* audio, int /*frame_rate*/) {
  if (!component_enabled()) return kNoError;
  const int n = audio->samples_per_split_channel();
  if (buffered_ + n > static_cast<int>(sizeof(buffer_) / sizeof(buffer_[0]))) return kUnspecifiedError;
  std::memcpy(buffer_ + buffered_, audio->low_pass_split_data(0), sizeof(int16_t) * n);
  buffered_ += n;
  if (buffered_ < analysis_length_) return kNoError;
  const int k = buffered_ - buffered_ % analysis_length_;
  float music = 0.f, activity = 0.f;
  if (MusicDetector_Process(static_cast<MusicDetector*>(handle(0)), buffer_,
                            static_cast<int16_t>(k), &music, &activity) != 0) {
    return kUnspecifiedError;
  }
  ++analysis_calls_;
  const float x = music * activity;
  float p = music_probability_;
  if (x <= p) {
    p = 0.985f * p + 0.014999986f * x;
  } else if (x > 0.9f) {
    const float w = 2.795f - 2.f * x;
    p = w < 0.f ? 0.f : w * p + (1.f - w) * x;
  } else {
    p = 0.995f * p + 0.004999995f * x;
  }
  music_probability_ = std::min(p, 1.0f);
  const int rest = buffered_ % analysis_length_;
  std::memmove(buffer_, buffer_ + k, sizeof(int16_t) * rest);
  buffered_ = rest;
  return kNoError;
}

int MusicDetectionImpl::Enable(bool enable) {
  CriticalSectionScoped lock(crit_);
  return EnableComponent(enable);
}

bool MusicDetectionImpl::is_enabled() const { return component_enabled(); }

ProcessingComponent::Handle MusicDetectionImpl::CreateHandle() const {
  MusicDetector* h = nullptr;
  if (MusicDetector_Create(&h) != 0) return nullptr;
  return h;
}

int MusicDetectionImpl::InitializeHandle(Handle handle) const {
  return MusicDetector_Init(static_cast<MusicDetector*>(handle), detector_rate_) == 0
             ? kNoError
             : kUnspecifiedError;
}

int MusicDetectionImpl::ConfigureHandle(Handle /*handle*/) const { return kNoError; }

int MusicDetectionImpl::DestroyHandle(Handle handle) const {
  return MusicDetector_Free(static_cast<MusicDetector*>(handle)) == 0 ? kNoError
                                                                       : kUnspecifiedError;
}

int MusicDetectionImpl::GetHandleError(Handle /*handle*/) const { return kUnspecifiedError; }

}  // namespace TavroRTC
