#include "media_engine/recording_audio_transport.h"

#include <cstring>

namespace tavro {
namespace me_test {

void RecordingAudioTransport::SetPlayoutFill(Fill fill) {
  std::lock_guard<std::mutex> lock(mutex_);
  fill_ = std::move(fill);
}

void RecordingAudioTransport::SetPlayoutResult(int32_t result) {
  std::lock_guard<std::mutex> lock(mutex_);
  play_result_ = result;
}

int32_t RecordingAudioTransport::RecordedDataIsAvailable(const void* samples,
                                                         uint32_t samplesPerChannel,
                                                         uint8_t bytesPerSample, uint8_t channels,
                                                         uint32_t sampleRate, uint32_t, int32_t,
                                                         uint32_t, bool, uint32_t& newMicLevel) {
  std::lock_guard<std::mutex> lock(mutex_);
  const int16_t* s = static_cast<const int16_t*>(samples);
  const size_t n = static_cast<size_t>(samplesPerChannel) * (bytesPerSample / 2);
  bool silent = true;
  for (size_t i = 0; i < n; ++i) silent = silent && s[i] == 0;
  if (keep_samples_) samples_.insert(samples_.end(), s, s + n);
  recorded_.push_back({samplesPerChannel, bytesPerSample, channels, sampleRate, silent});
  newMicLevel = 0;
  return 0;
}

int32_t RecordingAudioTransport::NeedMorePlayData(uint32_t samplesPerChannel,
                                                  uint8_t bytesPerSample, uint8_t channels,
                                                  uint32_t sampleRate, void* samples,
                                                  uint32_t& samplesOut) {
  std::lock_guard<std::mutex> lock(mutex_);
  played_.push_back({samplesPerChannel, bytesPerSample, channels, sampleRate, false});
  if (fill_)
    fill_(static_cast<int16_t*>(samples), samplesPerChannel, channels, sampleRate);
  else
    memset(samples, 0, static_cast<size_t>(samplesPerChannel) * bytesPerSample);
  samplesOut = samplesPerChannel;
  return play_result_;
}

void RecordingAudioTransport::PushLoopbackData(const int16_t* samples, int samplesPerChannel,
                                               int channels) {
  std::lock_guard<std::mutex> lock(mutex_);
  const size_t n = samples && samplesPerChannel > 0 && channels > 0
                       ? static_cast<size_t>(samplesPerChannel) * static_cast<size_t>(channels)
                       : 0;
  loopback_.push_back({samplesPerChannel, channels, std::vector<int16_t>(samples, samples + n)});
}

std::vector<RecordingAudioTransport::LoopbackCall> RecordingAudioTransport::loopback() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return loopback_;
}

std::vector<TransportCall> RecordingAudioTransport::recorded() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return recorded_;
}

std::vector<TransportCall> RecordingAudioTransport::played() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return played_;
}

size_t RecordingAudioTransport::recorded_count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return recorded_.size();
}

size_t RecordingAudioTransport::played_count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return played_.size();
}

std::vector<int16_t> RecordingAudioTransport::recorded_samples() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return samples_;
}

}  // namespace me_test
}  // namespace tavro
