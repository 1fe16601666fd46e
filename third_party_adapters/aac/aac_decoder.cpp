#include "aac_decoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/mem.h>
}

namespace tavro {
namespace aac {

struct AacDecoder {
  AVCodecContext* ctx = nullptr;
  AVPacket* pkt = nullptr;
  AVFrame* frame = nullptr;
  int output_channels = 0;

  ~AacDecoder() {
    avcodec_free_context(&ctx);
    av_packet_free(&pkt);
    av_frame_free(&frame);
  }
};

namespace {

int16_t toS16(float v) {
  const float s = std::round(v * 32768.0f);
  return static_cast<int16_t>(std::clamp(s, -32768.0f, 32767.0f));
}

// Planes past the eighth exist only in extended_data.
float sampleAt(const AVFrame* f, int channel, int i) {
  switch (f->format) {
    case AV_SAMPLE_FMT_FLTP:
      return reinterpret_cast<const float*>(f->extended_data[channel])[i];
    case AV_SAMPLE_FMT_FLT:
      return reinterpret_cast<const float*>(f->data[0])[i * f->ch_layout.nb_channels + channel];
    case AV_SAMPLE_FMT_S16P:
      return reinterpret_cast<const int16_t*>(f->extended_data[channel])[i] / 32768.0f;
    case AV_SAMPLE_FMT_S16:
      return reinterpret_cast<const int16_t*>(f->data[0])[i * f->ch_layout.nb_channels + channel] /
             32768.0f;
    default:
      return 0.0f;
  }
}

}  // namespace

int aac_dec_open(AacDecoder** dec, AacTransport transport, const uint8_t* asc, int asc_size) {
  if (!dec) return -1;
  *dec = nullptr;
  if (transport == AacTransport::kRaw && (!asc || asc_size < 2)) return -1;
  const AVCodec* codec = avcodec_find_decoder_by_name("aac");
  if (!codec) return -1;
  auto* d = new AacDecoder;
  d->ctx = avcodec_alloc_context3(codec);
  d->pkt = av_packet_alloc();
  d->frame = av_frame_alloc();
  if (!d->ctx || !d->pkt || !d->frame) {
    delete d;
    return -1;
  }
  d->ctx->thread_count = 1;
  if (transport == AacTransport::kRaw) {
    d->ctx->extradata = static_cast<uint8_t*>(av_mallocz(asc_size + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!d->ctx->extradata) {
      delete d;
      return -1;
    }
    std::memcpy(d->ctx->extradata, asc, static_cast<size_t>(asc_size));
    d->ctx->extradata_size = asc_size;
  }
  if (avcodec_open2(d->ctx, codec, nullptr) < 0) {
    delete d;
    return -1;
  }
  *dec = d;
  return 0;
}

int aac_dec_set_output_channels(AacDecoder* dec, int channels) {
  if (!dec || channels < 0 || channels > 2) return -1;
  dec->output_channels = channels;
  return 0;
}

int aac_dec_decode(AacDecoder* dec, const uint8_t* data, int size, int16_t* pcm,
                   int pcm_capacity, int* channels) {
  if (!dec || !data || size <= 0 || !pcm) return -1;
  if (av_new_packet(dec->pkt, size) < 0) return -1;
  std::memcpy(dec->pkt->data, data, static_cast<size_t>(size));
  int r = avcodec_send_packet(dec->ctx, dec->pkt);
  av_packet_unref(dec->pkt);
  if (r < 0) return -1;
  r = avcodec_receive_frame(dec->ctx, dec->frame);
  if (r == AVERROR(EAGAIN)) return 0;
  if (r < 0) return -1;

  const AVFrame* f = dec->frame;
  const int in_ch = f->ch_layout.nb_channels;
  const int out_ch = dec->output_channels == 1 ? 1 : in_ch;
  const int n = f->nb_samples;
  int result = -1;
  if (in_ch >= 1 && static_cast<long>(n) * out_ch <= pcm_capacity) {
    for (int i = 0; i < n; ++i) {
      if (out_ch == 1 && in_ch > 1) {
        float sum = 0;
        for (int c = 0; c < in_ch; ++c) sum += sampleAt(f, c, i);
        pcm[i] = toS16(sum / in_ch);
      } else {
        for (int c = 0; c < out_ch; ++c) pcm[i * out_ch + c] = toS16(sampleAt(f, c, i));
      }
    }
    if (channels) *channels = out_ch;
    result = n;
  }
  av_frame_unref(dec->frame);
  return result;
}

void aac_dec_close(AacDecoder** dec) {
  if (!dec || !*dec) return;
  delete *dec;
  *dec = nullptr;
}

}  // namespace aac
}  // namespace tavro
