#include "core_service/codec/AudioEncoder.h"

#include <algorithm>
#include <cstring>

#include "core_service/codec/CodecLog.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/mathematics.h>
#include <libavutil/opt.h>
#include <libavutil/samplefmt.h>
}

namespace tavro {
namespace Corvel2 {

namespace {

constexpr int kAacBufferSize = 4096;
constexpr int kAacMaxChannels = 2;

const char* fmtName(int fmt) {
  const char* n = av_get_sample_fmt_name(static_cast<AVSampleFormat>(fmt));
  return n ? n : "none";
}

uint64_t maskOf(const AVChannelLayout& l) {
  return l.order == AV_CHANNEL_ORDER_NATIVE ? l.u.mask : 0;
}

AVChannelLayout layoutFor(int channels) {
  AVChannelLayout l{};
  if (channels <= 1) {
    l = AV_CHANNEL_LAYOUT_MONO;
  } else if (channels == 2) {
    l = AV_CHANNEL_LAYOUT_STEREO;
  } else {
    av_channel_layout_default(&l, channels);
  }
  return l;
}

AVFrame* makeFrame(int fmt, int channels, int rate, int samples) {
  AVFrame* f = av_frame_alloc();
  if (!f) return nullptr;
  f->format = fmt;
  AVChannelLayout l = layoutFor(channels);
  av_channel_layout_copy(&f->ch_layout, &l);
  f->sample_rate = rate;
  f->nb_samples = std::max(samples, 1);
  if (av_frame_get_buffer(f, 0) < 0) av_frame_free(&f);
  return f;
}

bool supports_sample_format(const AVCodec* codec, int fmt) {
  CODEC_SLOG(INFO_LOG) << "frame fmt " << fmtName(fmt);
  if (!codec->sample_fmts) return false;
  for (const AVSampleFormat* p = codec->sample_fmts; *p != AV_SAMPLE_FMT_NONE; ++p) {
    CODEC_SLOG(INFO_LOG) << "checking frame fmt " << fmtName(*p);
    if (*p == fmt) return true;
  }
  return false;
}

}  // namespace

AudioEncoder::AudioEncoder(std::shared_ptr<AudioConfig> config) : config_(std::move(config)) {}

AudioEncoder::~AudioEncoder() {
  CODEC_SLOG(INFO_LOG) << "~AudioEncoder " << sid_;
  swr_free(&swr_ctx_);
  if (fifo_) av_audio_fifo_free(fifo_);
  av_frame_free(&resample_frame_);
  av_frame_free(&fifo_frame_);
  avcodec_free_context(&codec_ctx_);
  aac::aac_enc_close(&aac_handle_);
}

bool AudioEncoder::isAacPath() const {
  return config_->codecType == CODEC_TYPE_AAC || config_->codecType == CODEC_TYPE_AAC_DATA;
}

void AudioEncoder::deriveParams(const AVFrame* in) {
  channels_ = config_->channels >= 1 ? config_->channels : in->ch_layout.nb_channels;
  if (channels_ < 1) channels_ = 1;
  // The AAC encoder takes at most two channels; the resampler mixes down.
  if (isAacPath()) channels_ = std::min(channels_, kAacMaxChannels);
  channel_layout_ = maskOf(layoutFor(channels_));
  sample_rate_ = config_->sample_rate >= 1 ? config_->sample_rate : in->sample_rate;
  bitrate_ = config_->bitrateKpbs >= 1 ? config_->bitrateKpbs * 1000 : channels_ * sample_rate_;
}

void AudioEncoder::recordInput(const AVFrame* in) {
  in_channel_layout_ = maskOf(in->ch_layout);
  in_channels_ = in->ch_layout.nb_channels;
  in_sample_rate_ = in->sample_rate;
  in_sample_fmt_ = in->format;
}

bool AudioEncoder::inputChanged(const AVFrame* in) const {
  return maskOf(in->ch_layout) != in_channel_layout_ ||
         in->ch_layout.nb_channels != in_channels_ || in->format != in_sample_fmt_ ||
         in->sample_rate != in_sample_rate_;
}

int AudioEncoder::prepareResampler(const AVFrame* in, bool reload) {
  if (in->format == sample_fmt_ && in->sample_rate == sample_rate_ &&
      in->ch_layout.nb_channels == channels_)
    return 0;
  CODEC_SLOG(INFO_LOG) << "sid: " << sid_ << (reload ? " reload resample" : " resample")
                       << " format:" << fmtName(in->format) << " sample_rate:" << in->sample_rate
                       << " chanels:" << in->ch_layout.nb_channels
                       << "  -> format:" << fmtName(sample_fmt_) << " sample_rate:" << sample_rate_
                       << " chanels:" << channels_;
  AVChannelLayout out_layout = layoutFor(channels_);
  AVChannelLayout in_layout{};
  if (av_channel_layout_copy(&in_layout, &in->ch_layout) < 0) return -1;
  const int made = swr_alloc_set_opts2(&swr_ctx_, &out_layout, static_cast<AVSampleFormat>(sample_fmt_),
                          sample_rate_, &in_layout, static_cast<AVSampleFormat>(in->format),
                          in->sample_rate, 0, nullptr);
  av_channel_layout_uninit(&in_layout);
  if (made < 0 || swr_init(swr_ctx_) < 0) {
    swr_free(&swr_ctx_);
    return -1;
  }
  const int samples = in->sample_rate > 0
                          ? static_cast<int>(int64_t{sample_rate_} * in->nb_samples / in->sample_rate)
                          : in->nb_samples;
  resample_frame_ = makeFrame(sample_fmt_, channels_, sample_rate_, samples);
  if (!resample_frame_) {
    swr_free(&swr_ctx_);
    return -1;
  }
  CODEC_SLOG(INFO_LOG) << "resample_frame_ format:" << fmtName(sample_fmt_)
                       << " chanels:" << channels_ << " nb_samples:" << resample_frame_->nb_samples;
  return 0;
}

int AudioEncoder::setupAac(const AVData* inData) {
  const AVFrame* in = inData->frame;
  aac_buffer_.assign(kAacBufferSize, 0);
  if (aac::aac_enc_open(&aac_handle_, kAacMaxChannels) < 0) {
    CODEC_LOG(INFO_LOG, "failed to create aac encoder");
    return -1;
  }
  sid_ = inData->sid;
  deriveParams(in);
  sample_fmt_ = AV_SAMPLE_FMT_S16;
  CODEC_SLOG(INFO_LOG) << "init fdk_aac codec, channels:" << channels_ << " bitrate : " << bitrate_
                       << " sampleRate " << sample_rate_;
  aac::AacEncoderInfo info;
  const auto transport = config_->raw ? aac::AacTransport::kRaw : aac::AacTransport::kAdts;
  if (aac::aac_enc_init(aac_handle_, sample_rate_, channels_, bitrate_, transport, &info) < 0) {
    CODEC_SLOG(ERROR_LOG) << "aac encoder init fail, sampleRate " << sample_rate_;
    aac::aac_enc_close(&aac_handle_);
    return -1;
  }
  recordInput(in);
  if (prepareResampler(in, false) < 0) {
    aac::aac_enc_close(&aac_handle_);
    return -1;
  }
  fifo_ = av_audio_fifo_alloc(AV_SAMPLE_FMT_S16, channels_, aac::kAacFrameLength);
  fifo_frame_ = makeFrame(AV_SAMPLE_FMT_S16, channels_, sample_rate_, aac::kAacFrameLength);
  if (!fifo_ || !fifo_frame_) {
    aac::aac_enc_close(&aac_handle_);
    return -1;
  }
  duration_ms_ = aac::kAacFrameLength * 1000 / sample_rate_;
  CODEC_SLOG(INFO_LOG) << "fifo_frame_ format:" << fmtName(AV_SAMPLE_FMT_S16)
                       << " chanels:" << channels_ << " nb_samples:" << aac::kAacFrameLength
                       << " duration:" << duration_ms_ << " ms ";
  return 0;
}

int AudioEncoder::setupFFmpeg(const AVData* inData) {
  const AVFrame* in = inData->frame;
  sid_ = inData->sid;
  const AVCodec* codec = nullptr;
  if (config_->codecType == CODEC_TYPE_MP3) codec = avcodec_find_encoder_by_name("libmp3lame");
  if (!codec) codec = avcodec_find_encoder(codecIdOf(config_->codecType));
  if (!codec) {
    CODEC_LOG(ERROR_LOG, "avcodec_find_encoder fail:%d", codecIdOf(config_->codecType));
    return -1;
  }
  codec_ctx_ = avcodec_alloc_context3(codec);
  if (!codec_ctx_) return -1;
  deriveParams(in);
  codec_ctx_->thread_count = 1;
  codec_ctx_->sample_rate = sample_rate_;
  AVChannelLayout layout = layoutFor(channels_);
  av_channel_layout_copy(&codec_ctx_->ch_layout, &layout);
  codec_ctx_->bit_rate = bitrate_;
  // Frame times count samples, so the codec counts in samples too.
  codec_ctx_->time_base = AVRational{1, sample_rate_};
  if (!codec->sample_fmts || supports_sample_format(codec, in->format)) {
    codec_ctx_->sample_fmt = static_cast<AVSampleFormat>(in->format);
  } else if (supports_sample_format(codec, AV_SAMPLE_FMT_S16P)) {
    codec_ctx_->sample_fmt = AV_SAMPLE_FMT_S16P;
  } else {
    codec_ctx_->sample_fmt = codec->sample_fmts[0];
  }
  if (avcodec_open2(codec_ctx_, codec, nullptr) < 0) {
    CODEC_LOG(ERROR_LOG, "audio encoder init fail.");
    avcodec_free_context(&codec_ctx_);
    return -1;
  }
  sample_fmt_ = codec_ctx_->sample_fmt;
  CODEC_SLOG(INFO_LOG) << "audio encoder init success. name " << codec->name;
  CODEC_SLOG(INFO_LOG) << "sid: " << sid_ << " audio encoder init " << " format:"
                       << fmtName(sample_fmt_) << " sample_rate:" << sample_rate_
                       << " channels:" << channels_ << " frame_size:" << codec_ctx_->frame_size
                       << " time base " << codec_ctx_->time_base.num << "/"
                       << codec_ctx_->time_base.den;
  recordInput(in);
  if (prepareResampler(in, false) < 0) {
    avcodec_free_context(&codec_ctx_);
    return -1;
  }
  int samples = codec_ctx_->frame_size;
  if (samples <= 0) samples = resample_frame_ ? resample_frame_->nb_samples : in->nb_samples;
  fifo_ = av_audio_fifo_alloc(static_cast<AVSampleFormat>(sample_fmt_), channels_, samples);
  fifo_frame_ = makeFrame(sample_fmt_, channels_, sample_rate_, samples);
  if (!fifo_ || !fifo_frame_) {
    avcodec_free_context(&codec_ctx_);
    return -1;
  }
  duration_ms_ = samples * 1000 / sample_rate_;
  CODEC_SLOG(INFO_LOG) << "fifo_frame_ format:" << fmtName(sample_fmt_) << " chanels:" << channels_
                       << " nb_samples:" << samples << " duration:" << duration_ms_ << " ms ";
  return 0;
}

int AudioEncoder::Encode(AVData* inData, AVData* outData) {
  AVFrame* in = inData->frame;
  if (!in || in->nb_samples <= 0 || in->sample_rate <= 0 || !outData->packet || flushing_) return -1;
  if (isAacPath()) {
    if (!aac_handle_ && setupAac(inData) < 0) return -1;
  } else {
    if (!codec_ctx_ && setupFFmpeg(inData) < 0) return -1;
  }

  if (inputChanged(in)) {
    CODEC_SLOG(INFO_LOG) << "InputChannged format:" << fmtName(in->format)
                         << " chanels:" << in->ch_layout.nb_channels
                         << " nb_samples:" << in->nb_samples;
    recordInput(in);
    swr_free(&swr_ctx_);
    av_frame_free(&resample_frame_);
    if (prepareResampler(in, true) < 0) {
      in_sample_rate_ = 0;  // try again with the next record
      return -1;
    }
  }

  if (swr_ctx_) {
    // Room for what the resampler may hand out now, its delay included.
    const int need = swr_get_out_samples(swr_ctx_, in->nb_samples);
    if (need > resample_frame_->nb_samples) {
      av_frame_free(&resample_frame_);
      resample_frame_ = makeFrame(sample_fmt_, channels_, sample_rate_, need);
      if (!resample_frame_) return -1;
    }
    const int n = swr_convert(swr_ctx_, resample_frame_->data, resample_frame_->nb_samples,
                              const_cast<const uint8_t**>(in->extended_data), in->nb_samples);
    if (n < 0) return -1;
    resample_frame_->pts = in->pts;
    if (n > 0 && av_audio_fifo_write(fifo_, reinterpret_cast<void**>(resample_frame_->data), n) < n)
      return -1;
  } else if (av_audio_fifo_write(fifo_, reinterpret_cast<void**>(in->extended_data),
                                 in->nb_samples) < in->nb_samples) {
    return -1;
  }

  if (last_pts_ == 0) {
    last_pts_ = static_cast<double>(av_rescale_q_rnd(in->pts, inData->time_base,
                                                     AVRational{1, sample_rate_},
                                                     AV_ROUND_NEAR_INF));
    next_unit_pts_ = static_cast<int64_t>(last_pts_);
    CODEC_SLOG(INFO_LOG) << "init last_pts_ " << static_cast<int64_t>(last_pts_) << " from pts "
                         << in->pts;
  }

  const int frame_samples = fifo_frame_->nb_samples;
  if (av_audio_fifo_size(fifo_) < frame_samples) return -1;
  if (av_frame_make_writable(fifo_frame_) < 0) return -1;
  if (av_audio_fifo_read(fifo_, reinterpret_cast<void**>(fifo_frame_->data), frame_samples) <
      frame_samples)
    return -1;
  fifo_frame_->pts = static_cast<int64_t>(last_pts_);
  last_pts_ += frame_samples;

  return isAacPath() ? encodeAac(outData) : encodeFFmpeg(outData);
}

int AudioEncoder::encodeAac(AVData* outData) {
  const int samples = aac::kAacFrameLength * channels_;
  const int n = aac::aac_enc_encode(aac_handle_, reinterpret_cast<const int16_t*>(fifo_frame_->data[0]),
                                    samples, aac_buffer_.data(), aacCapacity());
  if (n == 0) return -1;  // the codec is still filling its delay
  if (n < 0) {
    CODEC_LOG(ERROR_LOG, "encoded aac data size is bigger that buffer");
    return -1;
  }
  // The unit carries an earlier frame than the one just given.
  return putAacUnit(outData, n,
                    fifo_frame_->pts - static_cast<int64_t>(aac::kAacEncoderDelayFrames) * aac::kAacFrameLength);
}

int AudioEncoder::aacCapacity() const {
  // A frame larger than its input in bytes is refused, as the buffer is.
  return std::min(kAacBufferSize, aac::kAacFrameLength * channels_ * 2);
}

int AudioEncoder::putAacUnit(AVData* outData, int size, int64_t pts) {
  AVPacket* pkt = outData->packet;
  av_packet_unref(pkt);
  if (av_new_packet(pkt, size) < 0) return -1;
  std::memcpy(pkt->data, aac_buffer_.data(), static_cast<size_t>(size));
  pkt->pts = pts;
  pkt->dts = pts;
  pkt->duration = aac::kAacFrameLength;
  next_unit_pts_ = pts + aac::kAacFrameLength;

  outData->codecType = CODEC_TYPE_AAC;
  outData->time_base = AVRational{1, sample_rate_};
  outData->param.codec_type = AVMEDIA_TYPE_AUDIO;
  outData->param.codec_id = codecIdOf(CODEC_TYPE_AAC);
  outData->param.bit_rate = bitrate_;
  outData->param.format = AV_SAMPLE_FMT_S16;
  outData->param.channel_layout = channel_layout_;
  outData->param.channels = channels_;
  outData->param.sample_rate = sample_rate_;
  return 0;
}

int AudioEncoder::encodeFFmpeg(AVData* outData) {
  if (avcodec_send_frame(codec_ctx_, fifo_frame_) < 0) return -1;
  return takeFFmpegPacket(outData);
}

int AudioEncoder::takeFFmpegPacket(AVData* outData) {
  av_packet_unref(outData->packet);
  if (avcodec_receive_packet(codec_ctx_, outData->packet) < 0) return -1;
  const int extra = codec_ctx_->extradata ? codec_ctx_->extradata_size : 0;
  uint8_t* sd = av_packet_new_side_data(outData->packet, AV_PKT_DATA_NEW_EXTRADATA, extra);
  if (sd && extra > 0) std::memcpy(sd, codec_ctx_->extradata, static_cast<size_t>(extra));

  outData->codecType = config_->codecType;
  outData->time_base = AVRational{1, codec_ctx_->sample_rate};
  outData->param.fromContext(codec_ctx_);
  return 0;
}

// The resampler's rest joins the fifo; then the fifo goes to the codec a
// frame at a time, the last part frame filled with silence, and the codec
// is told the stream ends.
void AudioEncoder::startFlush() {
  flushing_ = true;
  if (!swr_ctx_) return;
  const int need = swr_get_out_samples(swr_ctx_, 0);
  if (need <= 0) return;
  if (need > resample_frame_->nb_samples) {
    av_frame_free(&resample_frame_);
    resample_frame_ = makeFrame(sample_fmt_, channels_, sample_rate_, need);
    if (!resample_frame_) return;
  }
  const int n = swr_convert(swr_ctx_, resample_frame_->data, resample_frame_->nb_samples, nullptr, 0);
  if (n > 0) av_audio_fifo_write(fifo_, reinterpret_cast<void**>(resample_frame_->data), n);
}

int AudioEncoder::Flush(AVData* outData) {
  if (!isInited() || !fifo_ || !fifo_frame_ || !outData->packet) return -1;
  if (!flushing_) startFlush();
  const int frame_samples = fifo_frame_->nb_samples;
  while (!codec_told_end_) {
    const int held = std::min(av_audio_fifo_size(fifo_), frame_samples);
    if (held <= 0) {
      codec_told_end_ = true;
      if (!isAacPath() && avcodec_send_frame(codec_ctx_, nullptr) < 0) return -1;
      break;
    }
    if (av_frame_make_writable(fifo_frame_) < 0 ||
        av_audio_fifo_read(fifo_, reinterpret_cast<void**>(fifo_frame_->data), held) < held)
      return -1;
    fifo_frame_->pts = static_cast<int64_t>(last_pts_);
    last_pts_ += frame_samples;
    if (isAacPath()) {
      // A part frame stays queued in the adapter, which fills it itself.
      const int n = aac::aac_enc_encode(aac_handle_, reinterpret_cast<const int16_t*>(fifo_frame_->data[0]),
                                        held * channels_, aac_buffer_.data(), aacCapacity());
      if (n < 0) return -1;
      if (n > 0) return putAacUnit(outData, n, next_unit_pts_);
    } else {
      av_samples_set_silence(fifo_frame_->data, held, frame_samples - held, channels_,
                             static_cast<AVSampleFormat>(sample_fmt_));
      if (avcodec_send_frame(codec_ctx_, fifo_frame_) < 0) return -1;
      if (takeFFmpegPacket(outData) == 0) return 0;
    }
  }
  if (!isAacPath()) return takeFFmpegPacket(outData);
  const int n = aac::aac_enc_flush(aac_handle_, aac_buffer_.data(), aacCapacity());
  return n > 0 ? putAacUnit(outData, n, next_unit_pts_) : -1;
}

}  // namespace Corvel2
}  // namespace tavro
