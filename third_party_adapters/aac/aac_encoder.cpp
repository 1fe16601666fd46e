#include "aac_encoder.h"

#include <algorithm>
#include <cstring>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
}

namespace tavro {
namespace aac {

namespace {

constexpr int kQueueFrames = 2;     // the queue holds up to two frames
constexpr int kMaxAuPerChannel = 768;  // 6144 bits per channel and frame

const int kSampleRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                            22050, 16000, 12000, 11025, 8000,  7350};

}  // namespace

struct AacEncoder {
  int max_channels = 2;
  AVCodecContext* ctx = nullptr;
  AVFrame* frame = nullptr;
  AVPacket* pkt = nullptr;
  int sample_rate = 0;
  int channels = 0;
  int bitrate = 0;
  AacTransport transport = AacTransport::kAdts;
  std::vector<int16_t> queue;    // interleaved samples not encoded yet
  std::vector<int16_t> last;     // the frame handed to the codec last
  int64_t next_pts = 0;
  int padding_units = 0;  // leading access units still to be dropped
  bool ended = false;     // flushed: the codec takes no more frames

  ~AacEncoder() { release(); }

  void release() {
    avcodec_free_context(&ctx);
    av_frame_free(&frame);
    av_packet_free(&pkt);
  }
};

int aac_sample_rate_index(int sample_rate) {
  for (int i = 0; i < static_cast<int>(sizeof kSampleRates / sizeof kSampleRates[0]); ++i) {
    if (kSampleRates[i] == sample_rate) return i;
  }
  return -1;
}

int aac_write_adts_header(uint8_t* out, int sample_rate, int channels, int payload_size) {
  const int sfi = aac_sample_rate_index(sample_rate);
  const int length = payload_size + kAdtsHeaderSize;
  if (!out || sfi < 0 || channels < 1 || channels > 7 || payload_size < 0 || length > 0x1fff)
    return -1;
  const int profile = 1;  // object type 2 (LC) minus one
  out[0] = 0xff;
  out[1] = 0xf1;  // MPEG-4, layer 0, no CRC
  out[2] = static_cast<uint8_t>((profile << 6) | (sfi << 2) | ((channels >> 2) & 1));
  out[3] = static_cast<uint8_t>(((channels & 3) << 6) | ((length >> 11) & 3));
  out[4] = static_cast<uint8_t>((length >> 3) & 0xff);
  out[5] = static_cast<uint8_t>(((length & 7) << 5) | 0x1f);  // buffer fullness 0x7ff
  out[6] = 0xfc;  // one raw data block
  return 0;
}

namespace {

// Hands one frame of interleaved samples to the codec as planar float.
int sendFrame(AacEncoder* e, const int16_t* pcm) {
  AVFrame* f = e->frame;
  if (av_frame_make_writable(f) < 0) return -1;
  for (int c = 0; c < e->channels; ++c) {
    auto* dst = reinterpret_cast<float*>(f->data[c]);
    for (int i = 0; i < kAacFrameLength; ++i)
      dst[i] = static_cast<float>(pcm[i * e->channels + c]) / 32768.0f;
  }
  f->pts = e->next_pts;
  e->next_pts += kAacFrameLength;
  e->last.assign(pcm, pcm + kAacFrameLength * e->channels);
  return avcodec_send_frame(e->ctx, f) < 0 ? -1 : 0;
}

// Opens the codec. The codec emits a frame's access unit only once it has
// seen the next frame, so it is primed with `prime` to give one access unit
// per frame from the first frame on. An empty `prime` defers the priming to
// the first frame, which then primes with a copy of itself: a silent priming
// frame throws the codec's rate control off for the whole stream (about a
// fifth above the set bit rate on speech).
int openCodec(AacEncoder* e, const std::vector<int16_t>& prime) {
  const AVCodec* codec = avcodec_find_encoder_by_name("aac");
  if (!codec) return -1;
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  AVFrame* frame = av_frame_alloc();
  AVPacket* pkt = av_packet_alloc();
  if (!ctx || !frame || !pkt) {
    avcodec_free_context(&ctx);
    av_frame_free(&frame);
    av_packet_free(&pkt);
    return -1;
  }
  ctx->sample_fmt = AV_SAMPLE_FMT_FLTP;
  ctx->sample_rate = e->sample_rate;
  av_channel_layout_default(&ctx->ch_layout, e->channels);
  ctx->bit_rate = e->bitrate;
  ctx->profile = FF_PROFILE_AAC_LOW;
  ctx->time_base = AVRational{1, e->sample_rate};
  ctx->thread_count = 1;
  // The default two-loop search lifts single frames of a steady tone by
  // 3 to 5 dB (a click in the recording); the fast search keeps the level.
  av_opt_set(ctx->priv_data, "aac_coder", "fast", 0);
  // Temporal noise shaping analyses every frame (a windowed LPC, hundreds of
  // cos calls) and on voice and tones never takes effect: the same bytes
  // come out. On sharp attacks its output had no less pre-echo than without.
  av_opt_set_int(ctx->priv_data, "aac_tns", 0, 0);
  frame->format = AV_SAMPLE_FMT_FLTP;
  frame->nb_samples = kAacFrameLength;
  frame->sample_rate = e->sample_rate;
  if (avcodec_open2(ctx, codec, nullptr) < 0 ||
      av_channel_layout_copy(&frame->ch_layout, &ctx->ch_layout) < 0 ||
      av_frame_get_buffer(frame, 0) < 0) {
    avcodec_free_context(&ctx);
    av_frame_free(&frame);
    av_packet_free(&pkt);
    return -1;
  }
  e->release();
  e->ctx = ctx;
  e->frame = frame;
  e->pkt = pkt;
  e->next_pts = 0;
  e->ended = false;
  if (!prime.empty() && sendFrame(e, prime.data()) < 0) {
    e->release();
    return -1;
  }
  return 0;
}

}  // namespace

int aac_enc_open(AacEncoder** enc, int max_channels) {
  if (!enc) return -1;
  *enc = nullptr;
  if (max_channels < 1 || max_channels > 2) return -1;
  if (!avcodec_find_encoder_by_name("aac")) return -1;
  auto* e = new AacEncoder;
  e->max_channels = max_channels;
  *enc = e;
  return 0;
}

int aac_enc_init(AacEncoder* enc, int sample_rate, int channels, int bitrate,
                 AacTransport transport, AacEncoderInfo* info) {
  if (!enc || channels < 1 || channels > enc->max_channels || bitrate < 1 ||
      aac_sample_rate_index(sample_rate) < 0)
    return -1;
  AacEncoder probe;  // keep the old state until the new one works
  probe.sample_rate = sample_rate;
  probe.channels = channels;
  probe.bitrate = bitrate;
  if (openCodec(&probe, {}) < 0) return -1;

  enc->release();
  enc->ctx = probe.ctx;
  enc->frame = probe.frame;
  enc->pkt = probe.pkt;
  probe.ctx = nullptr;
  probe.frame = nullptr;
  probe.pkt = nullptr;
  enc->sample_rate = sample_rate;
  enc->channels = channels;
  enc->bitrate = bitrate;
  enc->transport = transport;
  enc->next_pts = probe.next_pts;
  enc->last = std::move(probe.last);
  enc->queue.clear();
  // The priming frame and the codec's padding come out first.
  enc->padding_units = kAacEncoderDelayFrames;
  enc->queue.reserve(static_cast<size_t>(kQueueFrames) * kAacFrameLength * channels);

  if (info) {
    const int sfi = aac_sample_rate_index(sample_rate);
    if (enc->ctx->extradata && enc->ctx->extradata_size >= 2) {
      info->asc[0] = enc->ctx->extradata[0];
      info->asc[1] = enc->ctx->extradata[1];
    } else {
      const int asc = (2 << 11) | (sfi << 7) | (channels << 3);
      info->asc[0] = static_cast<uint8_t>(asc >> 8);
      info->asc[1] = static_cast<uint8_t>(asc & 0xff);
    }
    info->frame_length = kAacFrameLength;
    info->max_out_bytes = kMaxAuPerChannel * channels +
                          (transport == AacTransport::kAdts ? kAdtsHeaderSize : 0);
  }
  return 0;
}

int aac_enc_return_priming_units(AacEncoder* enc) {
  if (!enc || !enc->ctx) return -1;
  enc->padding_units = 0;
  return 0;
}

int aac_enc_set_bitrate(AacEncoder* enc, int bitrate) {
  if (!enc || !enc->ctx || bitrate < 1) return -1;
  if (bitrate == enc->bitrate) return 0;
  const int old = enc->bitrate;
  // A fresh codec primed with the last frame goes on where the old one was.
  std::vector<int16_t> prime = enc->last;
  const int64_t pts = enc->next_pts;
  enc->bitrate = bitrate;
  if (openCodec(enc, prime) < 0) {
    enc->bitrate = old;
    // openCodec only replaces the codec once the new one is open.
    return -1;
  }
  enc->next_pts = pts;
  return 0;
}

namespace {

constexpr int kNoUnit = -2;

// The codec's next access unit into out: its bytes, 0 for a priming unit
// dropped, kNoUnit when the codec has none ready, -1 when it failed or the
// unit does not fit out_capacity (that unit is lost).
int takeUnit(AacEncoder* enc, uint8_t* out, int out_capacity) {
  const int r = avcodec_receive_packet(enc->ctx, enc->pkt);
  if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return kNoUnit;
  if (r < 0) return -1;
  if (enc->padding_units > 0) {
    --enc->padding_units;
    av_packet_unref(enc->pkt);
    return 0;
  }
  const int header = enc->transport == AacTransport::kAdts ? kAdtsHeaderSize : 0;
  const int total = enc->pkt->size + header;
  int written = -1;
  if (out && total <= out_capacity) {
    if (header) aac_write_adts_header(out, enc->sample_rate, enc->channels, enc->pkt->size);
    std::memcpy(out + header, enc->pkt->data, static_cast<size_t>(enc->pkt->size));
    written = total;
  }
  av_packet_unref(enc->pkt);
  return written;
}

}  // namespace

int aac_enc_encode(AacEncoder* enc, const int16_t* pcm, int num_samples, uint8_t* out,
                   int out_capacity) {
  if (!enc || !enc->ctx) return 0;
  if (num_samples < 0 || (num_samples > 0 && !pcm)) return -1;
  const size_t frame_samples = static_cast<size_t>(kAacFrameLength) * enc->channels;
  const size_t limit = frame_samples * kQueueFrames;
  if (enc->queue.size() + static_cast<size_t>(num_samples) > limit) return -1;
  enc->queue.insert(enc->queue.end(), pcm, pcm + num_samples);
  if (enc->queue.size() < frame_samples) return 0;

  // No frame handed over yet: the deferred priming.
  if (enc->last.empty() && sendFrame(enc, enc->queue.data()) < 0) return -1;
  if (sendFrame(enc, enc->queue.data()) < 0) return -1;
  enc->queue.erase(enc->queue.begin(), enc->queue.begin() + static_cast<long>(frame_samples));

  // One frame in gives at most one access unit out.
  const int n = takeUnit(enc, out, out_capacity);
  return n == kNoUnit ? 0 : n;
}

int aac_enc_flush(AacEncoder* enc, uint8_t* out, int out_capacity) {
  if (!enc || !enc->ctx) return 0;
  if (!enc->ended) {
    enc->ended = true;
    const size_t frame_samples = static_cast<size_t>(kAacFrameLength) * enc->channels;
    if (!enc->queue.empty()) {
      enc->queue.resize(frame_samples, 0);
      if (enc->last.empty() && sendFrame(enc, enc->queue.data()) < 0) return -1;
      if (sendFrame(enc, enc->queue.data()) < 0) return -1;
      enc->queue.clear();
    }
    // A codec never given a frame holds nothing.
    if (enc->last.empty() || avcodec_send_frame(enc->ctx, nullptr) < 0) return 0;
  }
  // 0 from takeUnit is a priming unit dropped: the next one.
  int n = 0;
  while ((n = takeUnit(enc, out, out_capacity)) == 0) {
  }
  return n == kNoUnit ? 0 : n;
}

int aac_enc_queued_samples(const AacEncoder* enc) {
  if (!enc || !enc->ctx || enc->channels < 1) return 0;
  return static_cast<int>(enc->queue.size()) / enc->channels;
}

void aac_enc_close(AacEncoder** enc) {
  if (!enc || !*enc) return;
  delete *enc;
  *enc = nullptr;
}

}  // namespace aac
}  // namespace tavro
