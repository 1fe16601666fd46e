// Blocks injected into the engine's outgoing audio: the injection queue
// (replace or mix, with the publish volume) and the mix queue. A queue
// starts after ten blocks and then gives one block per 10 ms frame until
// it runs empty, which absorbs the jitter between pusher and capture clock.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "chat_engine/audio_engine/audio_engine_impl.h"
#include "common_audio/resampler/include/frame_resampler.h"

namespace TavroRTC {

namespace {

int16_t Saturate(long value) {
  return static_cast<int16_t>(value > 32767 ? 32767 : value < -32768 ? -32768 : value);
}

constexpr uint8_t kMixThreshold = 10;

}  // namespace

ChEBaseImpl::InjectedBlock ChEBaseImpl::Block(const int16_t* samples, int samplesPerChannel,
                                             int channels, int sampleRate) {
  const size_t n = static_cast<size_t>(samplesPerChannel) * static_cast<size_t>(channels);
  return InjectedBlock{static_cast<uint16_t>(samplesPerChannel), static_cast<uint16_t>(channels),
                       sampleRate, std::vector<int16_t>(samples, samples + n)};
}

int ChEBaseImpl::PushInjectedAudio(const int16_t* samples, int samplesPerChannel, int channels,
                                   int sampleRate, int mode) {
  if (!samples || samplesPerChannel <= 0 || channels <= 0 || channels > 2 ||
      samplesPerChannel * channels > kWorkSamples || sampleRate <= 0)
    return -1;
  std::lock_guard<std::mutex> lock(injection_.lock);
  if (CaptureParameter("che.audio.audienceMode")) return 0;
  injection_mode_ = mode;
  InjectedBlock block = Block(samples, samplesPerChannel, channels, sampleRate);
  // Rounded half away from zero.
  for (int16_t& s : block.samples) s = Saturate(std::lround(s * injection_gain_));
  injection_.blocks.push_back(std::move(block));
  return 0;
}

int ChEBaseImpl::PushMixedAudio(const int16_t* samples, int samplesPerChannel, int channels,
                                int sampleRate) {
  if (!samples || samplesPerChannel <= 0 || channels <= 0 || channels > 2 ||
      samplesPerChannel * channels > kWorkSamples || sampleRate <= 0)
    return -1;
  std::lock_guard<std::mutex> lock(mix_queue_.lock);
  if (CaptureParameter("che.audio.audienceMode")) return 0;
  mix_queue_.blocks.push_back(Block(samples, samplesPerChannel, channels, sampleRate));
  return 0;
}

int ChEBaseImpl::ClearInjectedAudio() {
  std::lock_guard<std::mutex> lock(injection_.lock);
  injection_.blocks.clear();
  return 0;
}

int ChEBaseImpl::ClearMixedAudio() {
  std::lock_guard<std::mutex> lock(mix_queue_.lock);
  mix_queue_.blocks.clear();
  return 0;
}

void ChEBaseImpl::SetInjectionGain(float gain) {
  std::lock_guard<std::mutex> lock(injection_.lock);
  injection_gain_ = gain < 0.f ? 0.f : gain > 1.f ? 1.f : gain;
}

std::vector<int16_t> ChEBaseImpl::frontInjectedBlock() {
  std::lock_guard<std::mutex> lock(injection_.lock);
  return injection_.blocks.empty() ? std::vector<int16_t>() : injection_.blocks.front().samples;
}

size_t ChEBaseImpl::injectedBlocks() {
  std::lock_guard<std::mutex> lock(injection_.lock);
  return injection_.blocks.size();
}

bool ChEBaseImpl::TakeQueuedBlock(InjectionQueue& queue, uint8_t threshold, AudioFrame& record,
                                  bool mix) {
  if (!queue.active && queue.blocks.size() < threshold) return false;
  queue.active = !queue.blocks.empty();
  if (!queue.active) return false;
  const InjectedBlock& block = queue.blocks.front();
  if (codec_stereo_ && block.channels == 2 && record.num_channels_ == 1 &&
      record.samples_per_channel_ <= kWorkSamples) {
    for (int i = record.samples_per_channel_ - 1; i >= 0; --i) {
      record.data_[2 * i] = record.data_[i];
      record.data_[2 * i + 1] = record.data_[i];
    }
    record.num_channels_ = 2;
  }
  if (!queue.work) queue.work.reset(new int16_t[kWorkSamples]);
  if (!queue.resampler) queue.resampler.reset(new FrameResampler());
  const int channels = record.num_channels_ > 0 ? record.num_channels_ : 1;
  const int produced =
      record.sample_rate_hz_ > 0
          ? Resample(block.samples.data(), block.samplesPerChannel, block.channels,
                     block.sampleRate, queue.work.get(), kWorkSamples / channels, channels,
                     record.sample_rate_hz_, queue.resampler.get())
          : -1;
  if (produced > 0) {
    // A 1 -> 2 conversion reports the total.
    const int perChannel = block.channels == 1 && channels == 2 ? produced / 2 : produced;
    const int n = std::min(perChannel, record.samples_per_channel_) * channels;
    int16_t* out = record.data_;
    const int16_t* in = queue.work.get();
    if (mix) {
      for (int i = 0; i < n; ++i) out[i] = Saturate(static_cast<long>(out[i]) + in[i]);
    } else {
      std::memcpy(out, in, sizeof(int16_t) * static_cast<size_t>(n));
    }
  }
  queue.blocks.pop_front();
  return true;
}

void ChEBaseImpl::InjectQueuedAudio(AudioFrame& record) {
  std::lock_guard<std::mutex> lock(injection_.lock);
  audible_injection_ = false;
  if (TakeQueuedBlock(injection_, injection_threshold_, record, injection_mode_ == 1))
    audible_injection_ = injection_gain_ > 0.05f;
}

void ChEBaseImpl::MixQueuedAudio(AudioFrame& record) {
  std::lock_guard<std::mutex> lock(mix_queue_.lock);
  TakeQueuedBlock(mix_queue_, kMixThreshold, record, true);
}

// ---- the near-end effect hook -----------------------------------------

int ChEBaseImpl::SetNearEndEffectMode(int mode) {
  std::lock_guard<std::recursive_mutex> lock(recording_lock_);
  if (mode == 0 && near_end_hook_) near_end_hook_->Stop();
  if (!near_end_hook_) {
    if (!near_end_work_) near_end_work_.reset(new int16_t[kNearEndWorkSamples]);
    return 0;
  }
  if (!near_end_hook_->SetMode(mode)) {
    near_end_hook_.reset();
    return 1;
  }
  return 0;
}

void ChEBaseImpl::SetNearEndEffectParameters(int a, int b, int c, int d, int e) {
  std::lock_guard<std::recursive_mutex> lock(recording_lock_);
  if (near_end_hook_) near_end_hook_->SetParameters(a, b, c, d, e);
}

void ChEBaseImpl::InstallNearEndEffectHook(std::unique_ptr<NearEndEffectHook> hook) {
  std::lock_guard<std::recursive_mutex> lock(recording_lock_);
  near_end_hook_ = std::move(hook);
}

bool ChEBaseImpl::hasNearEndEffectHook() {
  std::lock_guard<std::recursive_mutex> lock(recording_lock_);
  return near_end_hook_ != nullptr;
}

int ChEBaseImpl::ApplyNearEndEffect(int channels, int sampleRate, int16_t* samples) {
  std::lock_guard<std::recursive_mutex> lock(recording_lock_);
  if (!near_end_hook_ || channels <= 0 || sampleRate < 100) return -1;
  if (!near_end_work_) near_end_work_.reset(new int16_t[kNearEndWorkSamples]);
  const int perChannel = sampleRate / 100;
  const int produced = near_end_hook_->Process(samples, perChannel, channels, sampleRate,
                                               near_end_work_.get(), kNearEndWorkSamples);
  if (produced <= 0) {
    near_end_hook_->Reset();
    return 0;
  }
  const int hookChannels = near_end_hook_->Channels();
  if (hookChannels <= 0 || produced * hookChannels > kNearEndWorkSamples) return -1;
  if (!near_end_resampler_) near_end_resampler_.reset(new FrameResampler());
  const int back = Resample(near_end_work_.get(), produced, hookChannels,
                            near_end_hook_->SampleRate(), samples, perChannel, channels,
                            sampleRate, near_end_resampler_.get());
  return back < 0 ? -1 : 0;
}

// ---- the output mixer's events, passed on -----------------------------

void ChEBaseImpl::OnAudioFileFinished() {
  std::lock_guard<std::recursive_mutex> lock(callback_lock_);
  if (observer_) observer_->onEngineEvent(10, 0);
}

void ChEBaseImpl::OnAudioEffectFinished(int soundId) {
  std::lock_guard<std::recursive_mutex> lock(callback_lock_);
  if (observer_) observer_->onAudioEffectFinished(soundId);
}

void ChEBaseImpl::OnFirstRemoteAudioDecoded(unsigned int uid) {
  std::lock_guard<std::recursive_mutex> lock(callback_lock_);
  if (observer_) observer_->onFirstRemoteAudioDecoded(uid);
}

void ChEBaseImpl::OnRemoteAudioFrozen(unsigned int uid, int frozen) {
  std::lock_guard<std::recursive_mutex> lock(callback_lock_);
  if (observer_) observer_->onAudioFrameFrozen(uid, frozen != 0);
}

void ChEBaseImpl::OnRemoteAudioUndecodable(unsigned int uid, const char* codec) {
  std::lock_guard<std::recursive_mutex> lock(callback_lock_);
  if (observer_) observer_->onRemoteAudioUndecodable(uid, codec);
}

void ChEBaseImpl::OnRemoteAudioStateChanged(unsigned int uid, int state, int) {
  std::lock_guard<std::recursive_mutex> lock(callback_lock_);
  if (observer_) observer_->onAudioPlayerDestroyed(uid, state != 0);
}

void ChEBaseImpl::OnRemoteFlagSet() {
  std::lock_guard<std::recursive_mutex> lock(callback_lock_);
  if (observer_) observer_->onEngineEvent(12, 0);
}

void ChEBaseImpl::OnRemoteFlagCleared() {
  std::lock_guard<std::recursive_mutex> lock(callback_lock_);
  if (observer_) observer_->onEngineEvent(13, 0);
}

int ChEBaseImpl::InjectAudio(const int16_t* samples, int samplesPerChannel, int channels,
                             int sampleRate, int mode) {
  return PushInjectedAudio(samples, samplesPerChannel, channels, sampleRate, mode);
}

int ChEBaseImpl::MixAudio(const int16_t* samples, int samplesPerChannel, int channels,
                          int sampleRate) {
  return PushMixedAudio(samples, samplesPerChannel, channels, sampleRate);
}

void ChEBaseImpl::OnAudioFileEvent(int code) {
  std::lock_guard<std::recursive_mutex> lock(callback_lock_);
  if (observer_) observer_->onEngineEvent(code, 0);
}

void ChEBaseImpl::OnAudioFileError(int code) {
  std::lock_guard<std::recursive_mutex> lock(callback_lock_);
  if (!observer_) return;
  observer_->onEngineWarning(code);
  observer_->onEngineEvent(code, 0);
}

}  // namespace TavroRTC
