// The raw playback stage of the output mixer: gives the application the
// mixed playout in a format of its own (rate, channels, samples per call)
// and, by mode, takes its samples back for playout. Two linear FIFOs
// decouple the 10 ms rhythm from the application's callback size. No lock:
// the mixer runs the setters and the stage under its own.
#pragma once

#include <cstdint>
#include <memory>

#include "IMediaFrameObserver.h"
#include "chat_engine/audio_circular_buffer.h"
#include "common_audio/resampler/include/frame_resampler.h"

namespace TavroRTC {

class AudioFrame;

// An external source buffer, when one exists (the playout pull source, or
// the capture push buffer): fills one application frame instead of the
// observer; 0 on success.
class RawPlayoutSource {
 public:
  virtual int PullPlayoutFrame(tavro::media::IAudioFrameObserver::AudioFrame& frame) = 0;

 protected:
  virtual ~RawPlayoutSource() = default;
};

class RawAudioHandler {
 public:
  enum Mode { kReadOnly = 0, kWriteOnly = 1, kReadWrite = 2 };
  static constexpr uint32_t kFifoSamples = 2048;

  RawAudioHandler();
  ~RawAudioHandler();

  // A later format applies from the next step; FIFOs and resamplers stay.
  void SetFormat(int sampleRate, int channels, int mode);
  void SetSamplesPerCall(int samples) { samples_per_call_ = samples; }
  // Deliveries go to the observer's capture callback instead of the
  // playout one.
  void SetCaptureUse(bool capture) { capture_use_ = capture; }
  // The last step's delivery failed, or it needed a source and had none.
  bool deliveryFailed() const { return delivery_failed_; }

  // One playout step on the working frame. False when the format cannot be
  // served (samples per call below one 10 ms block): the playout step ends.
  bool Process(AudioFrame& frame, tavro::media::IAudioFrameObserver* observer,
               RawPlayoutSource* external);

  int sampleRate() const { return sample_rate_; }
  int channels() const { return channels_; }
  int samplesPerCall() const { return samples_per_call_; }
  int mode() const { return mode_; }
  uint32_t inputHeld() const { return input_.count(); }
  uint32_t outputHeld() const { return output_.count(); }

 private:
  // Pushes the frame, in the application's format, into the input FIFO.
  void PushConverted(const AudioFrame& frame);
  // Hands samples per call samples to the external source or the observer;
  // false when the call failed.
  bool Deliver(int16_t* samples, tavro::media::IAudioFrameObserver* observer,
               RawPlayoutSource* external);
  // Takes one block from the output FIFO into the frame's format.
  void PlayBlock(AudioFrame& frame, int block);

  int sample_rate_ = -1;
  int channels_ = -1;
  int samples_per_call_ = -1;
  int mode_ = kReadWrite;
  bool capture_use_ = false;
  bool delivery_failed_ = false;
  std::unique_ptr<FrameResampler> input_resampler_;
  std::unique_ptr<FrameResampler> output_resampler_;
  AudioCircularBuffer input_;
  AudioCircularBuffer output_;
  int16_t scratch_[960] = {};
  std::unique_ptr<int16_t[]> call_;
  int call_capacity_ = 0;
};

}  // namespace TavroRTC
