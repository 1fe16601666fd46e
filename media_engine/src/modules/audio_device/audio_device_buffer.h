// Stands between a platform device and the registered AudioTransport: keeps
// both directions' formats, copies the samples into storage of its own and
// carries headset monitoring (recorded audio mixed into the playout).
#pragma once

#include <cstdint>
#include <memory>

#include "modules/audio_device/include/audio_device_defines.h"
#include "system_wrappers/interface/critical_section_wrapper.h"

namespace TavroRTC {

class ApmEngineContext;
class AudioCircularBuffer;
class FrameResampler;
class PitchShifter;
class Reverb;
class GraphicEQ;

class AudioDeviceBuffer {
 public:
  explicit AudioDeviceBuffer(const ApmEngineContext* context);
  virtual ~AudioDeviceBuffer();
  AudioDeviceBuffer(const AudioDeviceBuffer&) = delete;
  AudioDeviceBuffer& operator=(const AudioDeviceBuffer&) = delete;

  // Samples supplied (per channel), or -1 when the playout format is unset.
  virtual int32_t RequestPlayoutData(uint32_t nSamples);
  // Copies the last playout block to dst; returns its samples per channel.
  virtual int32_t GetPlayoutData(void* dst);
  // The same into a buffer of capacity bytes; -1 when the block is larger.
  int32_t GetPlayoutData(void* dst, uint32_t capacity);

  int32_t SetId(int32_t id);
  int32_t RegisterAudioCallback(AudioTransport* transport);
  // The transport's answer; true without a transport.
  bool ClockDue();
  int32_t RegisterEventObserver(AudioDeviceObserver* observer);
  int32_t InitPlayout();
  int32_t InitRecording();

  int32_t SetRecordingSampleRate(uint32_t fsHz);
  int32_t SetPlayoutSampleRate(uint32_t fsHz);
  uint32_t RecordingSampleRate() const;
  uint32_t PlayoutSampleRate() const;
  int32_t SetRecordingChannels(uint8_t channels);
  int32_t SetPlayoutChannels(uint8_t channels);
  uint8_t RecordingChannels() const;
  uint8_t PlayoutChannels() const;
  // 0 left, 1 right, 2 both; -1 on a mono recording.
  int32_t SetRecordingChannel(int32_t channel);
  int32_t RecordingChannel(int32_t& channel) const;

  // The loopback side, twin of the recorded one; its blocks go to the
  // transport's loopback push. No device of this system feeds it.
  int32_t SetLoopbackSampleRate(uint32_t fsHz);
  int32_t SetLoopbackChannels(uint8_t channels);

  int32_t StartInputFileRecording(const char* fileName);
  int32_t StopInputFileRecording();
  int32_t StartOutputFileRecording(const char* fileName);
  int32_t StopOutputFileRecording();

  void SetHeadsetMonitoring(bool enable);
  void SetHeadsetMonitoringVolume(int32_t percent);
  // type 0 pitch (value in percent), 1 reverb, 2 equaliser; else -1.
  int32_t SetHeadsetMonitoringEffect(int32_t type, int32_t parameter, float value);

  int32_t SetRecordedBuffer(const void* samples, uint32_t nSamples);
  // The same from a source of size bytes; -1 when the block is larger.
  int32_t SetRecordedBuffer(const void* samples, uint32_t nSamples, uint32_t size);
  int32_t DeliverRecordedData();
  int32_t SetLoopbackBuffer(const void* samples, uint32_t nSamples);
  // The same from a source of size bytes; -1 when the block is larger.
  int32_t SetLoopbackBuffer(const void* samples, uint32_t nSamples, uint32_t size);
  int32_t DeliverLoopbackData();

  uint32_t RecordedFrameCount() const { return recorded_count_; }
  uint32_t PlayoutFrameCount() const { return playout_count_; }

 private:
  void FeedMonitoring(const int16_t* samples, uint32_t n, uint8_t channels, uint32_t rec_rate,
                      uint32_t play_rate);
  void MixMonitoring(int16_t* playout, uint32_t n, uint8_t channels);
  static void Grow(std::unique_ptr<uint8_t[]>& storage, uint32_t& capacity, uint32_t size);

  bool monitoring_ = false;
  int32_t monitoring_volume_ = 100;
  std::unique_ptr<AudioCircularBuffer> monitor_fifo_;
  std::unique_ptr<FrameResampler> monitor_resampler_;
  std::unique_ptr<PitchShifter> pitch_;
  std::unique_ptr<Reverb> reverb_;
  std::unique_ptr<GraphicEQ> equaliser_;
  int32_t id_ = -1;
  std::unique_ptr<CriticalSectionWrapper> lock_;
  std::unique_ptr<CriticalSectionWrapper> callback_lock_;
  AudioTransport* transport_ = nullptr;
  AudioDeviceObserver* observer_ = nullptr;

  uint32_t rec_rate_ = 0;
  uint32_t play_rate_ = 0;
  uint8_t rec_channels_ = 0;
  uint8_t play_channels_ = 0;
  int32_t rec_channel_ = 2;
  uint8_t rec_bytes_per_sample_ = 0;
  uint8_t play_bytes_per_sample_ = 0;

  std::unique_ptr<uint8_t[]> rec_storage_;
  uint32_t rec_capacity_ = 0;
  uint32_t rec_samples_ = 0;
  uint32_t rec_size_ = 0;
  // Loopback blocks keep every channel.
  uint32_t loop_rate_ = 0;
  uint8_t loop_channels_ = 0;
  uint8_t loop_bytes_per_sample_ = 0;
  std::unique_ptr<uint8_t[]> loop_storage_;
  uint32_t loop_capacity_ = 0;
  uint32_t loop_samples_ = 0;
  uint32_t loop_size_ = 0;
  std::unique_ptr<uint8_t[]> play_storage_;
  uint32_t play_capacity_ = 0;
  uint32_t play_samples_ = 0;
  uint32_t play_size_ = 0;

  uint32_t mic_level_ = 0;
  uint32_t new_mic_level_ = 0;
  bool key_pressed_ = false;
  int32_t play_delay_ms_ = 0;
  int32_t rec_delay_ms_ = 0;
  int32_t clock_drift_ = 0;
  uint32_t recorded_count_ = 0;
  uint32_t playout_count_ = 0;
};

}  // namespace TavroRTC
