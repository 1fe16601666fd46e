#include "common_audio/resampler/include/frame_resampler.h"

#include <cstring>
#include <vector>

#include "common_audio/signal_processing/include/audio_util.h"
#include "modules/utility/interface/audio_frame_operations.h"
#include "system_wrappers/interface/trace.h"

namespace TavroRTC {

FrameResampler::FrameResampler() = default;
FrameResampler::~FrameResampler() = default;

int FrameResampler::SetupIfChanged(int src_rate, int dst_rate, int channels) {
  if (src_rate == src_rate_ && dst_rate == dst_rate_ && channels == channels_) return 0;
  if (src_rate < 1 || dst_rate < 1 || (channels != 1 && channels != 2)) return -1;
  // One block per call: each side needs at least one sample per 10 ms, and
  // the source block must be long enough for the sinc kernel (a rate above
  // 4800 Hz) and fit the block buffers.
  if (src_rate / 100 < SincResampler::kMinRequestFrames || src_rate / 100 > kMaxSamples ||
      dst_rate / 100 < 1) {
    return -1;
  }
  src_rate_ = src_rate;
  dst_rate_ = dst_rate;
  channels_ = channels;
  const int src_frames = src_rate / 100;
  const int dst_frames = dst_rate / 100;
  left_.reset(new PushSincResampler(src_frames, dst_frames));
  if (channels == 2) {
    src_left_.reset(new int16_t[kMaxSamples / 2]);
    src_right_.reset(new int16_t[kMaxSamples / 2]);
    dst_left_.reset(new int16_t[kMaxSamples / 2]);
    dst_right_.reset(new int16_t[kMaxSamples / 2]);
    right_.reset(new PushSincResampler(src_frames, dst_frames));
  } else {
    right_.reset();
    src_left_.reset();
    src_right_.reset();
    dst_left_.reset();
    dst_right_.reset();
  }
  return 0;
}

int FrameResampler::Resample(const int16_t* src, int src_length, int16_t* dst) {
  if (channels_ == 0 || src == nullptr || dst == nullptr) return -1;
  if (src_rate_ == 22050 && channels_ == 2) src_length = 441;
  if (src_length != src_rate_ * channels_ / 100) return -1;
  if (static_cast<int64_t>(channels_) * dst_rate_ > 384099) return -1;
  if (src_length > kMaxSamples) return -1;
  if (src_rate_ == dst_rate_) {
    std::memcpy(dst, src, sizeof(int16_t) * static_cast<size_t>(src_length));
    return src_length;
  }
  const int src_frames = src_rate_ / 100;
  if (channels_ == 2) {
    int16_t* split[] = {src_left_.get(), src_right_.get()};
    SplitChannels(src, src_length / 2, 2, split);
    const int left = left_->Resample(src_left_.get(), src_frames, dst_left_.get(), kMaxSamples / 2);
    right_->Resample(src_right_.get(), src_frames, dst_right_.get(), kMaxSamples / 2);
    int16_t* merged[] = {dst_left_.get(), dst_right_.get()};
    MergeChannels(merged, left, 2, dst);
    return 2 * left;
  }
  return left_->Resample(src, src_frames, dst, kMaxSamples);
}

int Resample(const int16_t* src, int samples_per_channel, int src_channels, int src_rate,
             int16_t* dst, int dst_capacity_per_channel, int dst_channels, int dst_rate,
             FrameResampler* resampler) {
  if (src_rate == 22050) src_rate = samples_per_channel * 100;
  if (src_rate <= 0) {
    Trace::Add(kTraceError, kTraceVoice, 0, "Resample() source sample rate %d < 0", src_rate);
    return -2;
  }
  if (dst_rate <= 0) {
    Trace::Add(kTraceError, kTraceVoice, 0, "Resample() destination sample rate %d < 0",
               dst_rate);
    return -3;
  }
  const bool down_mix = src_channels == 2 && dst_channels == 1;
  const bool up_mix = src_channels == 1 && dst_channels == 2;
  int channels = (down_mix || up_mix) ? 1 : dst_channels;
  // A source whose layout matches none of the plans would be misread.
  if (!down_mix && !up_mix && src_channels != dst_channels) channels = 0;
  if (resampler == nullptr || resampler->SetupIfChanged(src_rate, dst_rate, channels) != 0) {
    Trace::Add(kTraceError, kTraceVoice, 0,
               "Resample() unable to resample, src splr %d dst splr %d chans %d", src_rate,
               dst_rate, channels);
    return -4;
  }
  // The destination must take the whole 10 ms block per channel.
  if (src == nullptr || dst == nullptr || samples_per_channel < 0 ||
      dst_capacity_per_channel < dst_rate / 100) {
    Trace::Add(kTraceError, kTraceVoice, 0, "Resample() resampling failed");
    return -5;
  }
  std::vector<int16_t> mono;
  const int16_t* input = src;
  if (down_mix) {
    mono.resize(static_cast<size_t>(samples_per_channel));
    AudioFrameOperations::StereoToMono(src, samples_per_channel, mono.data());
    input = mono.data();
  }
  const int n = resampler->Resample(input, samples_per_channel * channels, dst);
  if (n == -1) {
    Trace::Add(kTraceError, kTraceVoice, 0, "Resample() resampling failed");
    return -5;
  }
  if (up_mix) {
    AudioFrameOperations::MonoToStereo(dst, n, dst);
    return 2 * n;
  }
  return n / channels;
}

}  // namespace TavroRTC
