#include "chat_engine/output_mixer/raw_audio_handler.h"

#include <cstring>

#include "modules/utility/interface/audio_frame.h"
#include "system_wrappers/interface/trace.h"

namespace TavroRTC {

using tavro::media::IAudioFrameObserver;

RawAudioHandler::RawAudioHandler() {
  input_.Init(kFifoSamples, false);
  output_.Init(kFifoSamples, false);
}

RawAudioHandler::~RawAudioHandler() = default;

void RawAudioHandler::SetFormat(int sampleRate, int channels, int mode) {
  sample_rate_ = sampleRate;
  channels_ = channels;
  mode_ = mode;
}

bool RawAudioHandler::Process(AudioFrame& frame, IAudioFrameObserver* observer,
                              RawPlayoutSource* external) {
  delivery_failed_ = false;
  if (sample_rate_ == -1) sample_rate_ = frame.sample_rate_hz_;
  if (channels_ == -1) channels_ = frame.num_channels_;
  if (samples_per_call_ == -1) samples_per_call_ = channels_ * (sample_rate_ / 100);
  const int block = channels_ * (sample_rate_ / 100);
  // The scratch holds one 10 ms block of at most 48 kHz stereo.
  if (samples_per_call_ < block || block <= 0 || block > static_cast<int>(sizeof(scratch_) / 2) ||
      (channels_ != 1 && channels_ != 2)) {
    Trace::Add(kTraceError, kTraceVoice, -1,
               "The required raw format is not supported, required samples = %d",
               samples_per_call_);
    return false;
  }
  if (call_capacity_ < samples_per_call_) {
    call_.reset(new int16_t[static_cast<size_t>(samples_per_call_)]);
    call_capacity_ = samples_per_call_;
  }
  int16_t* call = call_.get();

  switch (mode_) {
    case kReadOnly:
      PushConverted(frame);
      if (input_.HasSamples(samples_per_call_)) {
        input_.Pop(call, samples_per_call_);
        delivery_failed_ = !Deliver(call, observer, external);
      }
      return true;
    case kWriteOnly:
      if (!output_.HasSamples(block)) {
        // The application writes into a buffer of its own call size (the
        // frame's memory could be smaller than one call).
        std::memset(call, 0, static_cast<size_t>(samples_per_call_) * sizeof(int16_t));
        if (!Deliver(call, observer, external)) {
          delivery_failed_ = true;
          return true;
        }
        output_.Push(call, samples_per_call_);
      }
      PlayBlock(frame, block);
      return true;
    default:
      PushConverted(frame);
      if (input_.HasSamples(samples_per_call_)) {
        input_.Pop(call, samples_per_call_);
        if (!Deliver(call, observer, external)) {
          delivery_failed_ = true;
          return true;
        }
        output_.Push(call, samples_per_call_);
      }
      if (!output_.HasSamples(block)) {
        std::memset(frame.data_, 0,
                    static_cast<size_t>(frame.samples_per_channel_ * frame.num_channels_) *
                        sizeof(int16_t));
        return true;
      }
      PlayBlock(frame, block);
      return true;
  }
}

void RawAudioHandler::PushConverted(const AudioFrame& frame) {
  if (sample_rate_ == frame.sample_rate_hz_ && channels_ == frame.num_channels_) {
    input_.Push(frame.data_, frame.samples_per_channel_ * frame.num_channels_);
    return;
  }
  if (!input_resampler_) input_resampler_.reset(new FrameResampler());
  const int per_channel = static_cast<int>(sizeof(scratch_) / 2) / channels_;
  if (Resample(frame.data_, frame.samples_per_channel_, frame.num_channels_,
               frame.sample_rate_hz_, scratch_, per_channel, channels_, sample_rate_,
               input_resampler_.get()) < 0)
    return;
  input_.Push(scratch_, sample_rate_ * channels_ / 100);
}

bool RawAudioHandler::Deliver(int16_t* samples, IAudioFrameObserver* observer,
                              RawPlayoutSource* external) {
  IAudioFrameObserver::AudioFrame record;
  record.type = IAudioFrameObserver::FRAME_TYPE_PCM16;
  record.samples = samples_per_call_ / channels_;
  record.bytesPerSample = 2;
  record.channels = channels_;
  record.samplesPerSec = sample_rate_;
  record.buffer = samples;
  record.renderTimeMs = 0;
  record.avsyncType = 0;
  if (external) return external->PullPlayoutFrame(record) == 0;
  if (observer && capture_use_) return observer->onRecordAudioFrame(record);
  if (observer) return observer->onPlaybackAudioFrame(record);
  return false;
}

void RawAudioHandler::PlayBlock(AudioFrame& frame, int block) {
  if (sample_rate_ == frame.sample_rate_hz_ && channels_ == frame.num_channels_) {
    output_.Pop(frame.data_, frame.samples_per_channel_ * frame.num_channels_);
    return;
  }
  output_.Pop(scratch_, block);
  if (!output_resampler_) output_resampler_.reset(new FrameResampler());
  const int capacity =
      AudioFrame::kMaxDataSizeSamples / (frame.num_channels_ > 0 ? frame.num_channels_ : 1);
  Resample(scratch_, sample_rate_ / 100, channels_, sample_rate_, frame.data_, capacity,
           frame.num_channels_, frame.sample_rate_hz_, output_resampler_.get());
}

}  // namespace TavroRTC
