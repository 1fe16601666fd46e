#include "cloud_application_library/avcodec/common/audio_resample.h"

#include <climits>
#include <utility>

extern "C" {
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libswresample/swresample.h>
}

namespace tavro {
namespace avcodec {

namespace {

constexpr int kInitialSamples = 1024;
constexpr int kFrameAlign = 64;

bool SameParameter(const AudioParameter& a, const AudioParameter& b) {
  return a.channels == b.channels && a.sample_rate == b.sample_rate &&
         a.sample_format == b.sample_format;
}

}  // namespace

AudioResample::~AudioResample() { Release(); }

AudioResample::AudioResample(AudioResample&& other) noexcept { *this = std::move(other); }

AudioResample& AudioResample::operator=(AudioResample&& other) noexcept {
  if (this == &other) return *this;
  Release();
  in_ = other.in_;
  out_ = other.out_;
  swr_ = std::exchange(other.swr_, nullptr);
  fifo_ = std::exchange(other.fifo_, nullptr);
  frame_ = std::exchange(other.frame_, nullptr);
  other.in_ = AudioParameter();
  other.out_ = AudioParameter();
  return *this;
}

void AudioResample::Release() {
  av_frame_free(&frame_);
  if (fifo_ != nullptr) av_audio_fifo_free(fifo_);
  fifo_ = nullptr;
  swr_free(&swr_);
}

AVFrame* AudioResample::NewFrame(int32_t samples) const {
  AVFrame* frame = av_frame_alloc();
  if (frame == nullptr) return nullptr;
  av_channel_layout_default(&frame->ch_layout, out_.channels);
  frame->format = out_.sample_format;
  frame->nb_samples = samples;
  av_frame_get_buffer(frame, kFrameAlign);
  return frame;
}

int32_t AudioResample::Init(const AudioParameter& in, const AudioParameter& out) {
  AVChannelLayout in_layout;
  AVChannelLayout out_layout;
  av_channel_layout_default(&in_layout, in.channels);
  av_channel_layout_default(&out_layout, out.channels);
  SwrContext* swr = nullptr;
  int r = swr_alloc_set_opts2(&swr, &out_layout, static_cast<AVSampleFormat>(out.sample_format),
                              out.sample_rate, &in_layout,
                              static_cast<AVSampleFormat>(in.sample_format), in.sample_rate, 0,
                              nullptr);
  av_channel_layout_uninit(&in_layout);
  av_channel_layout_uninit(&out_layout);
  swr_free(&swr_);
  swr_ = swr;
  if (r < 0) return r;
  r = swr_init(swr_);
  if (r < 0) return r;

  AVAudioFifo* fifo =
      av_audio_fifo_alloc(static_cast<AVSampleFormat>(out.sample_format), out.channels,
                          kInitialSamples);
  if (fifo == nullptr) return AVERROR(ENOMEM);
  if (fifo_ != nullptr) av_audio_fifo_free(fifo_);
  fifo_ = fifo;

  // NewFrame reads the output side from out_, which SendFrame sets after us.
  const AudioParameter saved = out_;
  out_ = out;
  AVFrame* frame = NewFrame(kInitialSamples);
  out_ = saved;
  if (frame == nullptr) return AVERROR(ENOMEM);
  av_frame_free(&frame_);
  frame_ = frame;
  return r;
}

int32_t AudioResample::SendFrame(const uint8_t* const* data, int32_t samples,
                                 const AudioParameter& in, const AudioParameter& out) {
  if (data == nullptr || samples < 0) return AVERROR(EINVAL);
  // A converter left uninitialised by a failed rebuild is rebuilt too.
  if (swr_ == nullptr || swr_is_initialized(swr_) == 0 || fifo_ == nullptr ||
      frame_ == nullptr || !SameParameter(in, in_) || !SameParameter(out, out_)) {
    const int32_t r = Init(in, out);
    if (r < 0) return r;
    in_ = in;
    out_ = out;
  }
  int64_t needed = static_cast<int64_t>(out_.sample_rate) * samples / in_.sample_rate + 1;
  if (needed > INT_MAX) return AVERROR(EINVAL);
  if (frame_->nb_samples < needed) {
    AVFrame* frame = NewFrame(static_cast<int32_t>(needed));
    if (frame == nullptr) return AVERROR(ENOMEM);
    av_frame_free(&frame_);
    frame_ = frame;
  }
  const int converted = swr_convert(swr_, frame_->data, frame_->nb_samples,
                                    const_cast<const uint8_t**>(data), samples);
  if (converted < 0) return converted;
  if (av_audio_fifo_space(fifo_) < converted) {
    const int r = av_audio_fifo_realloc(fifo_, av_audio_fifo_size(fifo_) + converted);
    if (r < 0) return r;
  }
  return av_audio_fifo_write(fifo_, reinterpret_cast<void**>(frame_->data), converted);
}

int32_t AudioResample::ReceiveFrame(uint8_t* const* data, int32_t samples) {
  if (fifo_ == nullptr || data == nullptr || samples <= 0) return 0;
  if (av_audio_fifo_size(fifo_) < samples) return 0;
  return av_audio_fifo_read(fifo_, reinterpret_cast<void**>(const_cast<uint8_t**>(data)),
                            samples);
}

int32_t AudioResample::GetSampleAmount() const {
  return fifo_ == nullptr ? 0 : av_audio_fifo_size(fifo_);
}

}  // namespace avcodec
}  // namespace tavro
