#include "modules/utility/interface/audio_frame.h"

#include <cstring>

#include "system_wrappers/interface/checks.h"

namespace TavroRTC {
namespace {

// The published locations of the frame's precondition reports.
constexpr const char* kFrameSource = "media_engine/src/modules/interface/module_common_types";

int16_t Saturate(int32_t v) {
  if (v > 32767) return 32767;
  if (v < -32768) return -32768;
  return static_cast<int16_t>(v);
}

// Never beyond the buffer, whatever the counts say.
int ValidSamples(const AudioFrame& f) {
  const int64_t n = static_cast<int64_t>(f.samples_per_channel_) * f.num_channels_;
  if (n < 0) return 0;
  return n > AudioFrame::kMaxDataSizeSamples ? AudioFrame::kMaxDataSizeSamples : static_cast<int>(n);
}

}  // namespace

AudioFrame::AudioFrame()
    : id_(-1),
      timestamp_(0),
      data_(),
      samples_per_channel_(0),
      sample_rate_hz_(0),
      num_channels_(1),
      speech_type_(kUndefined),
      vad_activity_(kVadUnknown),
      energy_(0xffffffff),
      mix_weight_(0.0f),
      playout_frequency_(0),
      reserved_(0),
      avsync_(0) {}

void AudioFrame::CopyFrom(const AudioFrame& src) {
  if (this == &src) return;
  id_ = src.id_;
  timestamp_ = src.timestamp_;
  samples_per_channel_ = src.samples_per_channel_;
  sample_rate_hz_ = src.sample_rate_hz_;
  speech_type_ = src.speech_type_;
  vad_activity_ = src.vad_activity_;
  num_channels_ = src.num_channels_;
  energy_ = src.energy_;
  mix_weight_ = src.mix_weight_;
  playout_frequency_ = src.playout_frequency_;
  reserved_ = src.reserved_;
  avsync_ = src.avsync_;
  const int64_t length = static_cast<int64_t>(samples_per_channel_) * num_channels_;
  TAVRO_ASSERT_AT(length <= kMaxDataSizeSamples && length >= 0,
                  "length <= kMaxDataSizeSamples && length >= 0", kFrameSource, 1017);
  memcpy(data_, src.data_, sizeof(int16_t) * static_cast<size_t>(length));
}

void AudioFrame::Mono2Stereo() {
  TAVRO_ASSERT_AT(samples_per_channel_ <= kMaxDataSizeSamples / 2,
                  "samples_per_channel_ <= kMaxDataSizeSamples / 2", kFrameSource, 1032);
  for (int i = samples_per_channel_ - 1; i >= 0; --i) {
    data_[2 * i + 1] = data_[i];
    data_[2 * i] = data_[i];
  }
  num_channels_ = 2;
}

void AudioFrame::Stereo2Mono() {
  TAVRO_ASSERT_AT(samples_per_channel_ <= kMaxDataSizeSamples / 2,
                  "samples_per_channel_ <= kMaxDataSizeSamples / 2", kFrameSource, 1045);
  for (int i = 0; i < samples_per_channel_; ++i) {
    data_[i] = static_cast<int16_t>((data_[2 * i] + data_[2 * i + 1]) >> 1);
  }
  num_channels_ = 1;
}

AudioFrame& AudioFrame::operator>>=(const int rhs) {
  TAVRO_ASSERT_AT((num_channels_ > 0) && (num_channels_ < 3),
                  "(num_channels_ > 0) && (num_channels_ < 3)", kFrameSource, 1065);
  const int n = ValidSamples(*this);
  for (int i = 0; i < n; ++i) data_[i] = static_cast<int16_t>(data_[i] >> rhs);
  return *this;
}

AudioFrame& AudioFrame::operator+=(const AudioFrame& rhs) {
  TAVRO_ASSERT_AT((num_channels_ > 0) && (num_channels_ < 3),
                  "(num_channels_ > 0) && (num_channels_ < 3)", kFrameSource, 1121);
  if (num_channels_ != rhs.num_channels_) return *this;
  bool no_previous_data = false;
  if (samples_per_channel_ != rhs.samples_per_channel_) {
    if (samples_per_channel_ != 0) return *this;
    samples_per_channel_ = rhs.samples_per_channel_;
    no_previous_data = true;
  }
  if (vad_activity_ == kVadActive || rhs.vad_activity_ == kVadActive) {
    vad_activity_ = kVadActive;
  } else if (vad_activity_ == kVadUnknown || rhs.vad_activity_ == kVadUnknown) {
    vad_activity_ = kVadUnknown;
  }
  if (speech_type_ != rhs.speech_type_) speech_type_ = kUndefined;
  const int n = ValidSamples(*this);
  if (no_previous_data) {
    memcpy(data_, rhs.data_, sizeof(int16_t) * static_cast<size_t>(n));
  } else {
    for (int i = 0; i < n; ++i) data_[i] = Saturate(int32_t{data_[i]} + rhs.data_[i]);
  }
  energy_ = 0xffffffff;
  return *this;
}

AudioFrame& AudioFrame::operator*=(const float scale) {
  TAVRO_ASSERT_AT((num_channels_ > 0) && (num_channels_ < 3),
                  "(num_channels_ > 0) && (num_channels_ < 3)", kFrameSource, 1232);
  const int n = ValidSamples(*this);
  for (int i = 0; i < n; ++i) {
    data_[i] = static_cast<int16_t>(static_cast<int32_t>(scale * static_cast<float>(data_[i])));
  }
  return *this;
}

}  // namespace TavroRTC
