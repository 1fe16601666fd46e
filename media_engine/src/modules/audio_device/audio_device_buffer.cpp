#include "modules/audio_device/audio_device_buffer.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "chat_engine/audio_circular_buffer.h"
#include "common_audio/resampler/include/frame_resampler.h"
#include "modules/audio_conference_mixer/interface/audio_conference_mixer.h"
#include "modules/audio_processing/effect/graphic_eq.h"
#include "modules/audio_processing/effect/pitch_shifter.h"
#include "modules/audio_processing/effect/reverb.h"
#include "modules/utility/interface/audio_frame_operations.h"
#include "system_wrappers/interface/trace.h"

namespace TavroRTC {

namespace {
constexpr uint32_t kInitialStorage = 960;
constexpr uint32_t kMonitorFifoSamples = 2048;
}  // namespace

AudioDeviceBuffer::AudioDeviceBuffer(const ApmEngineContext* /*context*/)
    : lock_(CriticalSectionWrapper::CreateCriticalSection()),
      callback_lock_(CriticalSectionWrapper::CreateCriticalSection()),
      rec_storage_(new uint8_t[kInitialStorage]()),
      rec_capacity_(kInitialStorage),
      loop_storage_(new uint8_t[kInitialStorage]()),
      loop_capacity_(kInitialStorage),
      play_storage_(new uint8_t[kInitialStorage]()),
      play_capacity_(kInitialStorage) {
  Trace::Add(kTraceMemory, kTraceAudioDevice, id_, "%s created", "AudioDeviceBuffer");
}

AudioDeviceBuffer::~AudioDeviceBuffer() {
  Trace::Add(kTraceMemory, kTraceAudioDevice, id_, "%s destroyed", "~AudioDeviceBuffer");
}

int32_t AudioDeviceBuffer::SetId(int32_t id) {
  Trace::Add(kTraceMemory, kTraceAudioDevice, id, "AudioDeviceBuffer::SetId(id=%d)", id);
  id_ = id;
  return 0;
}

int32_t AudioDeviceBuffer::RegisterAudioCallback(AudioTransport* transport) {
  CriticalSectionScoped cs(callback_lock_.get());
  transport_ = transport;
  return 0;
}

bool AudioDeviceBuffer::ClockDue() {
  CriticalSectionScoped cs(callback_lock_.get());
  return !transport_ || transport_->ClockDue();
}

int32_t AudioDeviceBuffer::RegisterEventObserver(AudioDeviceObserver* observer) {
  CriticalSectionScoped cs(callback_lock_.get());
  observer_ = observer;
  return 0;
}

int32_t AudioDeviceBuffer::InitPlayout() {
  Trace::Add(kTraceMemory, kTraceAudioDevice, id_, "%s", "InitPlayout");
  return 0;
}

int32_t AudioDeviceBuffer::InitRecording() {
  Trace::Add(kTraceMemory, kTraceAudioDevice, id_, "%s", "InitRecording");
  return 0;
}

int32_t AudioDeviceBuffer::SetRecordingSampleRate(uint32_t fsHz) {
  Trace::Add(kTraceMemory, kTraceAudioDevice, id_,
             "AudioDeviceBuffer::SetRecordingSampleRate(fsHz=%u)", fsHz);
  CriticalSectionScoped cs(lock_.get());
  rec_rate_ = fsHz;
  return 0;
}

int32_t AudioDeviceBuffer::SetPlayoutSampleRate(uint32_t fsHz) {
  Trace::Add(kTraceMemory, kTraceAudioDevice, id_,
             "AudioDeviceBuffer::SetPlayoutSampleRate(fsHz=%u)", fsHz);
  CriticalSectionScoped cs(lock_.get());
  play_rate_ = fsHz;
  return 0;
}

uint32_t AudioDeviceBuffer::RecordingSampleRate() const {
  CriticalSectionScoped cs(lock_.get());
  return rec_rate_;
}

uint32_t AudioDeviceBuffer::PlayoutSampleRate() const {
  CriticalSectionScoped cs(lock_.get());
  return play_rate_;
}

int32_t AudioDeviceBuffer::SetRecordingChannels(uint8_t channels) {
  Trace::Add(kTraceMemory, kTraceAudioDevice, id_,
             "AudioDeviceBuffer::SetRecordingChannels(channels=%u)", channels);
  CriticalSectionScoped cs(lock_.get());
  rec_channels_ = channels;
  rec_bytes_per_sample_ = static_cast<uint8_t>(2 * channels);
  return 0;
}

int32_t AudioDeviceBuffer::SetPlayoutChannels(uint8_t channels) {
  Trace::Add(kTraceMemory, kTraceAudioDevice, id_,
             "AudioDeviceBuffer::SetPlayoutChannels(channels=%u)", channels);
  CriticalSectionScoped cs(lock_.get());
  play_channels_ = channels;
  play_bytes_per_sample_ = static_cast<uint8_t>(2 * channels);
  return 0;
}

uint8_t AudioDeviceBuffer::RecordingChannels() const {
  CriticalSectionScoped cs(lock_.get());
  return rec_channels_;
}

uint8_t AudioDeviceBuffer::PlayoutChannels() const {
  CriticalSectionScoped cs(lock_.get());
  return play_channels_;
}

int32_t AudioDeviceBuffer::SetRecordingChannel(int32_t channel) {
  CriticalSectionScoped cs(lock_.get());
  if (rec_channels_ == 1) return -1;
  rec_channel_ = channel;
  rec_bytes_per_sample_ = channel == 2 ? 4 : 2;
  return 0;
}

int32_t AudioDeviceBuffer::RecordingChannel(int32_t& channel) const {
  CriticalSectionScoped cs(lock_.get());
  channel = rec_channel_;
  return 0;
}

int32_t AudioDeviceBuffer::SetLoopbackSampleRate(uint32_t fsHz) {
  Trace::Add(kTraceMemory, kTraceAudioDevice, id_,
             "AudioDeviceBuffer::SetLoopbackSampleRate(fsHz=%u)", fsHz);
  CriticalSectionScoped cs(lock_.get());
  loop_rate_ = fsHz;
  return 0;
}

int32_t AudioDeviceBuffer::SetLoopbackChannels(uint8_t channels) {
  Trace::Add(kTraceMemory, kTraceAudioDevice, id_,
             "AudioDeviceBuffer::SetLoopbackChannels(channels=%u)", channels);
  CriticalSectionScoped cs(lock_.get());
  loop_channels_ = channels;
  loop_bytes_per_sample_ = static_cast<uint8_t>(2 * channels);
  return 0;
}

int32_t AudioDeviceBuffer::StartInputFileRecording(const char*) {
  Trace::Add(kTraceMemory, kTraceAudioDevice, id_, "%s", "StartInputFileRecording");
  return 0;
}

int32_t AudioDeviceBuffer::StopInputFileRecording() {
  Trace::Add(kTraceMemory, kTraceAudioDevice, id_, "%s", "StopInputFileRecording");
  return 0;
}

int32_t AudioDeviceBuffer::StartOutputFileRecording(const char*) {
  Trace::Add(kTraceMemory, kTraceAudioDevice, id_, "%s", "StartOutputFileRecording");
  return 0;
}

int32_t AudioDeviceBuffer::StopOutputFileRecording() {
  Trace::Add(kTraceMemory, kTraceAudioDevice, id_, "%s", "StopOutputFileRecording");
  return 0;
}

void AudioDeviceBuffer::SetHeadsetMonitoring(bool enable) {
  CriticalSectionScoped cs(callback_lock_.get());
  monitoring_ = enable;
}

void AudioDeviceBuffer::SetHeadsetMonitoringVolume(int32_t percent) {
  CriticalSectionScoped cs(callback_lock_.get());
  monitoring_volume_ = percent;
}

int32_t AudioDeviceBuffer::SetHeadsetMonitoringEffect(int32_t type, int32_t parameter,
                                                      float value) {
  CriticalSectionScoped cs(callback_lock_.get());
  switch (type) {
    case 0:
      if (pitch_)
        pitch_->SetParameter(0, value / 100);
      else
        pitch_.reset(PitchShifter::Create(48000, value / 100));
      return 0;
    case 1:
      if (reverb_)
        reverb_->SetParameter(parameter, value);
      else
        reverb_.reset(Reverb::Create(48000, parameter, static_cast<int>(value)));
      return 0;
    case 2:
      if (equaliser_)
        equaliser_->SetParameter(parameter, value);
      else
        equaliser_.reset(GraphicEQ::Create(48000, parameter, static_cast<int>(value)));
      return 0;
    default:
      return -1;
  }
}

void AudioDeviceBuffer::Grow(std::unique_ptr<uint8_t[]>& storage, uint32_t& capacity,
                             uint32_t size) {
  if (size <= capacity) return;
  storage.reset(new uint8_t[size]());
  capacity = size;
}

int32_t AudioDeviceBuffer::SetRecordedBuffer(const void* samples, uint32_t nSamples) {
  return SetRecordedBuffer(samples, nSamples, 0xffffffffu);
}

int32_t AudioDeviceBuffer::SetRecordedBuffer(const void* samples, uint32_t nSamples,
                                             uint32_t size) {
  CriticalSectionScoped cs(lock_.get());
  if (rec_bytes_per_sample_ == 0) {
    Trace::Add(kTraceError, kTraceAudioDevice, id_, "recording format is not set");
    return -1;
  }
  // The source holds interleaved samples of every recorded channel.
  const uint64_t needed =
      static_cast<uint64_t>(nSamples) * 2u * std::max<uint8_t>(rec_channels_, 1);
  if (!samples || needed > size) return -1;
  rec_samples_ = nSamples;
  rec_size_ = rec_bytes_per_sample_ * nSamples;
  Grow(rec_storage_, rec_capacity_, rec_size_);
  if (rec_channel_ == 2) {
    memcpy(rec_storage_.get(), samples, rec_size_);
  } else {
    const int16_t* in = static_cast<const int16_t*>(samples);
    int16_t* out = reinterpret_cast<int16_t*>(rec_storage_.get());
    const uint32_t offset = rec_channel_ == 1 ? 1 : 0;
    for (uint32_t i = 0; i < nSamples; ++i) out[i] = in[2 * i + offset];
  }
  return 0;
}

int32_t AudioDeviceBuffer::DeliverRecordedData() {
  CriticalSectionScoped cs(callback_lock_.get());
  // The formats are set from other threads under the main lock.
  uint32_t rec_rate, play_rate;
  uint8_t rec_channels, bytes_per_sample;
  {
    CriticalSectionScoped format(lock_.get());
    rec_rate = rec_rate_;
    play_rate = play_rate_;
    rec_channels = rec_channels_;
    bytes_per_sample = rec_bytes_per_sample_;
  }
  if (rec_rate == 0 || rec_samples_ == 0 || bytes_per_sample == 0 || rec_channels == 0) {
    Trace::Add(kTraceError, kTraceAudioDevice, id_, "recording format or data is not set");
    return -1;
  }
  if (!transport_) {
    Trace::Add(kTraceWarning, kTraceAudioDevice, id_,
               "failed to deliver recorded data (AudioTransport does not exist)");
    return 0;
  }
  // The storage holds one channel when a side was picked out of stereo.
  const uint8_t stored_channels = static_cast<uint8_t>(bytes_per_sample / 2);
  FeedMonitoring(reinterpret_cast<const int16_t*>(rec_storage_.get()), rec_samples_,
                 stored_channels, rec_rate, play_rate);
  uint32_t new_level = 0;
  const int32_t rc = transport_->RecordedDataIsAvailable(
      rec_storage_.get(), rec_samples_, bytes_per_sample, rec_channels, rec_rate,
      static_cast<uint32_t>(play_delay_ms_ + rec_delay_ms_), clock_drift_, mic_level_, key_pressed_,
      new_level);
  ++recorded_count_;
  if (rc != -1) new_mic_level_ = new_level;
  return 0;
}

int32_t AudioDeviceBuffer::SetLoopbackBuffer(const void* samples, uint32_t nSamples) {
  return SetLoopbackBuffer(samples, nSamples, 0xffffffffu);
}

int32_t AudioDeviceBuffer::SetLoopbackBuffer(const void* samples, uint32_t nSamples,
                                             uint32_t size) {
  CriticalSectionScoped cs(lock_.get());
  if (loop_bytes_per_sample_ == 0) {
    Trace::Add(kTraceError, kTraceAudioDevice, id_, "loopback format is not set");
    return -1;
  }
  const uint64_t needed = static_cast<uint64_t>(nSamples) * loop_bytes_per_sample_;
  if (!samples || needed > size) return -1;
  loop_samples_ = nSamples;
  loop_size_ = static_cast<uint32_t>(needed);
  Grow(loop_storage_, loop_capacity_, loop_size_);
  memcpy(loop_storage_.get(), samples, loop_size_);
  return 0;
}

int32_t AudioDeviceBuffer::DeliverLoopbackData() {
  CriticalSectionScoped cs(callback_lock_.get());
  uint32_t rate, samples, size;
  uint8_t channels, bytes_per_sample;
  {
    CriticalSectionScoped format(lock_.get());
    rate = loop_rate_;
    channels = loop_channels_;
    bytes_per_sample = loop_bytes_per_sample_;
    samples = loop_samples_;
    size = loop_size_;
  }
  // A format widened after the block was set would read past it.
  if (rate == 0 || samples == 0 || bytes_per_sample == 0 || channels == 0 ||
      static_cast<uint64_t>(samples) * bytes_per_sample > size) {
    Trace::Add(kTraceError, kTraceAudioDevice, id_, "loopback format or data is not set");
    return -1;
  }
  if (!transport_) {
    Trace::Add(kTraceWarning, kTraceAudioDevice, id_,
               "failed to deliver loopback data (AudioTransport does not exist)");
    return 0;
  }
  transport_->PushLoopbackData(reinterpret_cast<const int16_t*>(loop_storage_.get()),
                               static_cast<int>(samples), channels);
  return 0;
}

void AudioDeviceBuffer::FeedMonitoring(const int16_t* samples, uint32_t n, uint8_t channels,
                                       uint32_t rec_rate, uint32_t play_rate) {
  if (!pitch_ && !reverb_ && !equaliser_ && !monitoring_) return;
  std::vector<int16_t> mono(n);
  if (channels > 2)
    AudioFrameOperations::DownmixChannels(samples, channels, static_cast<int>(n), 1, mono.data());
  else if (channels == 2)
    for (uint32_t i = 0; i < n; ++i) mono[i] = samples[2 * i];
  else
    memcpy(mono.data(), samples, n * sizeof(int16_t));
  if (!monitoring_) return;
  if (!monitor_fifo_) {
    monitor_fifo_.reset(new AudioCircularBuffer());
    monitor_fifo_->Init(kMonitorFifoSamples, true);
  }
  if (play_rate == rec_rate) {
    monitor_fifo_->Push(mono.data(), static_cast<int>(n));
    return;
  }
  if (!monitor_resampler_) monitor_resampler_.reset(new FrameResampler());
  const int out_capacity = static_cast<int>(play_rate / 100);
  std::vector<int16_t> out(static_cast<size_t>(std::max(out_capacity, 1)));
  const int written =
      Resample(mono.data(), static_cast<int>(n), 1, static_cast<int>(n * 100), out.data(),
               out_capacity, 1, static_cast<int>(play_rate), monitor_resampler_.get());
  if (written > 0) monitor_fifo_->Push(out.data(), written);
}

void AudioDeviceBuffer::MixMonitoring(int16_t* playout, uint32_t n, uint8_t channels) {
  if (!monitoring_) return;
  if (!monitor_fifo_) {
    monitor_fifo_.reset(new AudioCircularBuffer());
    monitor_fifo_->Init(kMonitorFifoSamples, true);
  }
  if (n == 0 || !monitor_fifo_->HasSamples(static_cast<int>(n))) return;
  std::vector<int16_t> mono(n);
  monitor_fifo_->Pop(mono.data(), static_cast<int>(n));
  std::vector<int16_t> mix(n * (channels == 2 ? 2 : 1));
  if (channels == 2)
    AudioFrameOperations::MonoToStereo(mono.data(), static_cast<int>(n), mix.data());
  else
    mix.assign(mono.begin(), mono.end());
  if (monitoring_volume_ != 100) {
    const float scale = monitoring_volume_ / 100.0f;
    for (int16_t& v : mix) v = static_cast<int16_t>(static_cast<float>(v) * scale);
  }
  MixSamplesSaturated(playout, mix.data(), mix.size());
}

int32_t AudioDeviceBuffer::RequestPlayoutData(uint32_t nSamples) {
  // One consistent format for the whole request: the storage is sized for it.
  uint8_t bytes_per_sample, channels;
  uint32_t rate;
  uint8_t* storage;
  {
    CriticalSectionScoped cs(lock_.get());
    if (play_bytes_per_sample_ == 0 || play_channels_ == 0 || play_rate_ == 0) {
      Trace::Add(kTraceError, kTraceAudioDevice, id_, "playout format is not set");
      return -1;
    }
    play_samples_ = nSamples;
    play_size_ = nSamples * play_bytes_per_sample_;
    Grow(play_storage_, play_capacity_, play_size_);
    bytes_per_sample = play_bytes_per_sample_;
    channels = play_channels_;
    rate = play_rate_;
    storage = play_storage_.get();
  }
  CriticalSectionScoped cs(callback_lock_.get());
  if (!transport_) {
    Trace::Add(kTraceWarning, kTraceAudioDevice, id_,
               "failed to feed data to playout (AudioTransport does not exist)");
    return 0;
  }
  uint32_t samples_out = 0;
  const int32_t rc = transport_->NeedMorePlayData(nSamples, bytes_per_sample, channels, rate,
                                                  storage, samples_out);
  MixMonitoring(reinterpret_cast<int16_t*>(storage), std::min(samples_out, nSamples), channels);
  ++playout_count_;
  if (rc != 0) Trace::Add(kTraceError, kTraceAudioDevice, id_, "NeedMorePlayData() failed");
  return static_cast<int32_t>(samples_out);
}

int32_t AudioDeviceBuffer::GetPlayoutData(void* dst) { return GetPlayoutData(dst, 0xffffffffu); }

int32_t AudioDeviceBuffer::GetPlayoutData(void* dst, uint32_t capacity) {
  CriticalSectionScoped cs(lock_.get());
  if (!dst || play_size_ > capacity) return -1;
  memcpy(dst, play_storage_.get(), play_size_);
  return static_cast<int32_t>(play_samples_);
}

}  // namespace TavroRTC
