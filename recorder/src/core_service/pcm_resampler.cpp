#include "core_service/pcm_resampler.h"

#include <algorithm>
#include <climits>
#include <utility>

extern "C" {
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

namespace tavro {
namespace recording {

namespace {

constexpr int kInitialSamples = 1024;

bool same(const pcm_resampler::format& a, const pcm_resampler::format& b) {
  return a.channels == b.channels && a.sample_rate == b.sample_rate &&
         a.sample_format == b.sample_format;
}

bool usable(const pcm_resampler::format& f) {
  return f.channels > 0 && f.sample_rate > 0 && f.sample_format >= 0 &&
         f.sample_format < AV_SAMPLE_FMT_NB;
}

AVFrame* make_frame(int channels, int sample_format, int samples) {
  AVFrame* frame = av_frame_alloc();
  if (frame == nullptr) return nullptr;
  av_channel_layout_default(&frame->ch_layout, channels);
  frame->format = sample_format;
  frame->nb_samples = samples;
  if (av_frame_get_buffer(frame, 64) < 0) av_frame_free(&frame);
  return frame;
}

}  // namespace

pcm_resampler::~pcm_resampler() { Reset(); }

pcm_resampler::pcm_resampler(pcm_resampler&& other) noexcept {
  *this = std::move(other);
}

pcm_resampler& pcm_resampler::operator=(pcm_resampler&& other) noexcept {
  if (this != &other) {
    Reset();
    in_ = other.in_;
    out_ = other.out_;
    built_ = other.built_;
    swr_ = std::exchange(other.swr_, nullptr);
    fifo_ = std::exchange(other.fifo_, nullptr);
    frame_ = std::exchange(other.frame_, nullptr);
    other.in_ = format();
    other.out_ = format();
    other.built_ = false;
  }
  return *this;
}

void pcm_resampler::Reset() {
  av_frame_free(&frame_);
  if (fifo_ != nullptr) {
    av_audio_fifo_free(fifo_);
    fifo_ = nullptr;
  }
  swr_free(&swr_);
}

int pcm_resampler::Init(const format& in, const format& out) {
  if (!usable(in) || !usable(out)) return AVERROR(EINVAL);
  AVChannelLayout in_layout;
  AVChannelLayout out_layout;
  av_channel_layout_default(&in_layout, in.channels);
  av_channel_layout_default(&out_layout, out.channels);
  SwrContext* swr = nullptr;
  int ret = swr_alloc_set_opts2(
      &swr, &out_layout, static_cast<AVSampleFormat>(out.sample_format),
      out.sample_rate, &in_layout, static_cast<AVSampleFormat>(in.sample_format),
      in.sample_rate, 0, nullptr);
  av_channel_layout_uninit(&in_layout);
  av_channel_layout_uninit(&out_layout);
  if (ret >= 0) ret = swr_init(swr);
  if (ret < 0) {
    swr_free(&swr);
    return ret;
  }
  AVAudioFifo* fifo = av_audio_fifo_alloc(
      static_cast<AVSampleFormat>(out.sample_format), out.channels,
      kInitialSamples);
  AVFrame* frame = make_frame(out.channels, out.sample_format, kInitialSamples);
  if (fifo == nullptr || frame == nullptr) {
    if (fifo != nullptr) av_audio_fifo_free(fifo);
    av_frame_free(&frame);
    swr_free(&swr);
    return AVERROR(ENOMEM);
  }
  Reset();
  swr_ = swr;
  fifo_ = fifo;
  frame_ = frame;
  return ret;
}

bool pcm_resampler::EnsureFrame(int samples) {
  if (frame_ != nullptr && frame_->nb_samples >= samples) return true;
  AVFrame* frame = make_frame(out_.channels, out_.sample_format, samples);
  if (frame == nullptr) return false;
  av_frame_free(&frame_);
  frame_ = frame;
  return true;
}

int pcm_resampler::SendFrame(const uint8_t* const* data, int samples,
                             const format& in, const format& out) {
  if (!built_ || !same(in, in_) || !same(out, out_)) {
    const int ret = Init(in, out);
    if (ret < 0) return ret;
    in_ = in;
    out_ = out;
    built_ = true;
  }
  if (data == nullptr || samples <= 0) return 0;
  const int64_t wanted =
      int64_t{out_.sample_rate} * samples / in_.sample_rate + 1;
  // Also room for what the filter still holds from earlier blocks.
  const int64_t capacity =
      std::max<int64_t>(wanted, swr_get_out_samples(swr_, samples));
  if (capacity > INT_MAX / 2) return AVERROR(EINVAL);
  if (!EnsureFrame(static_cast<int>(capacity))) return AVERROR(ENOMEM);
  const int converted =
      swr_convert(swr_, frame_->data, frame_->nb_samples,
                  const_cast<const uint8_t**>(data), samples);
  if (converted < 0) return converted;
  if (converted == 0) return 0;
  if (av_audio_fifo_space(fifo_) < converted) {
    const int ret =
        av_audio_fifo_realloc(fifo_, av_audio_fifo_size(fifo_) + converted);
    if (ret < 0) return ret;
  }
  return av_audio_fifo_write(fifo_, reinterpret_cast<void**>(frame_->data),
                             converted);
}

int pcm_resampler::ReceiveFrame(uint8_t* const* data, int samples) {
  if (fifo_ == nullptr || samples <= 0 || data == nullptr) return 0;
  if (av_audio_fifo_size(fifo_) < samples) return 0;
  return av_audio_fifo_read(
      fifo_, reinterpret_cast<void**>(const_cast<uint8_t**>(data)), samples);
}

int pcm_resampler::GetSampleAmount() const {
  return fifo_ == nullptr ? 0 : av_audio_fifo_size(fifo_);
}

}  // namespace recording
}  // namespace tavro
