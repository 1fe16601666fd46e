#include "modules/audio_coding/codecs/g722/g722_interface.h"

#include <cstring>
#include <new>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
}

namespace {

constexpr int kSampleRate = 16000;
constexpr int kBitRate = 64000;
// Largest block handed to the encoder at once; the codec takes any smaller
// block as well.
constexpr int kEncoderBlock = 4096;

struct G722Codec {
  AVCodecContext* ctx = nullptr;
  AVFrame* frame = nullptr;
  AVPacket* pkt = nullptr;

  ~G722Codec() { close(); }
  void close() {
    avcodec_free_context(&ctx);
    av_frame_free(&frame);
    av_packet_free(&pkt);
  }

  // A fresh context each time, so an init always starts from the codec's
  // initial state.
  bool open(bool encoder) {
    close();
    const AVCodec* codec = encoder ? avcodec_find_encoder(AV_CODEC_ID_ADPCM_G722)
                                   : avcodec_find_decoder(AV_CODEC_ID_ADPCM_G722);
    if (!codec) return false;
    ctx = avcodec_alloc_context3(codec);
    frame = av_frame_alloc();
    pkt = av_packet_alloc();
    if (!ctx || !frame || !pkt) {
      close();
      return false;
    }
    ctx->sample_rate = kSampleRate;
    av_channel_layout_default(&ctx->ch_layout, 1);
    ctx->bit_rate = kBitRate;
    ctx->bits_per_coded_sample = 8;
    if (encoder) {
      ctx->sample_fmt = AV_SAMPLE_FMT_S16;
      ctx->frame_size = kEncoderBlock;
    }
    if (avcodec_open2(ctx, codec, nullptr) < 0) {
      close();
      return false;
    }
    return true;
  }
};

int16_t copyVersion(const char* text, char* out, int16_t len) {
  const size_t n = std::strlen(text);
  if (!out || len <= 0 || n >= static_cast<size_t>(len)) return -1;
  std::memcpy(out, text, n + 1);
  return 0;
}

}  // namespace

struct TavroRtcG722EncInst {
  G722Codec codec;
};

struct TavroRtcG722DecInst {
  G722Codec codec;
};

extern "C" {

int16_t TavroRtcG722_CreateEncoder(TavroRtcG722EncInst** inst) {
  if (!inst) return -1;
  *inst = new (std::nothrow) TavroRtcG722EncInst;
  return *inst ? 0 : -1;
}

int16_t TavroRtcG722_EncoderInit(TavroRtcG722EncInst* inst) {
  if (!inst) return -1;
  return inst->codec.open(true) ? 0 : -1;
}

int16_t TavroRtcG722_FreeEncoder(TavroRtcG722EncInst* inst) {
  delete inst;
  return 0;
}

int16_t TavroRtcG722_Encode(TavroRtcG722EncInst* inst, const int16_t* speech_in, int16_t len,
                            int16_t* encoded) {
  if (!inst || !inst->codec.ctx || !speech_in || !encoded || len < 0 || (len & 1)) return -1;
  G722Codec& c = inst->codec;
  auto* out = reinterpret_cast<uint8_t*>(encoded);
  int written = 0;
  for (int done = 0; done < len;) {
    const int n = len - done < kEncoderBlock ? len - done : kEncoderBlock;
    c.frame->format = AV_SAMPLE_FMT_S16;
    c.frame->nb_samples = n;
    c.frame->sample_rate = kSampleRate;
    if (av_channel_layout_copy(&c.frame->ch_layout, &c.ctx->ch_layout) < 0 ||
        av_frame_get_buffer(c.frame, 0) < 0) {
      av_frame_unref(c.frame);
      return -1;
    }
    std::memcpy(c.frame->data[0], speech_in + done, static_cast<size_t>(n) * 2);
    const int sent = avcodec_send_frame(c.ctx, c.frame);
    av_frame_unref(c.frame);
    if (sent < 0) return -1;
    while (avcodec_receive_packet(c.ctx, c.pkt) == 0) {
      // Never more than one byte per two samples given.
      if (written + c.pkt->size > len / 2) {
        av_packet_unref(c.pkt);
        return -1;
      }
      std::memcpy(out + written, c.pkt->data, static_cast<size_t>(c.pkt->size));
      written += c.pkt->size;
      av_packet_unref(c.pkt);
    }
    done += n;
  }
  return static_cast<int16_t>(written);
}

int16_t TavroRtcG722_CreateDecoder(TavroRtcG722DecInst** inst) {
  if (!inst) return -1;
  *inst = new (std::nothrow) TavroRtcG722DecInst;
  return *inst ? 0 : -1;
}

int16_t TavroRtcG722_DecoderInit(TavroRtcG722DecInst* inst) {
  if (!inst) return -1;
  return inst->codec.open(false) ? 0 : -1;
}

int16_t TavroRtcG722_FreeDecoder(TavroRtcG722DecInst* inst) {
  delete inst;
  return 0;
}

int16_t TavroRtcG722_Decode(TavroRtcG722DecInst* inst, const int16_t* encoded, int16_t len,
                            int16_t* decoded, int16_t* speech_type) {
  if (speech_type) *speech_type = 1;
  if (!inst || !inst->codec.ctx || !encoded || !decoded || len < 0) return -1;
  if (len == 0) return 0;
  // Two samples per byte must still fit the 16-bit result.
  if (len > 16383) return -1;
  G722Codec& c = inst->codec;
  if (av_new_packet(c.pkt, len) < 0) return -1;
  std::memcpy(c.pkt->data, encoded, static_cast<size_t>(len));
  const int sent = avcodec_send_packet(c.ctx, c.pkt);
  av_packet_unref(c.pkt);
  if (sent < 0) return -1;
  int produced = 0;
  const int room = 2 * len;
  while (avcodec_receive_frame(c.ctx, c.frame) == 0) {
    const int n = c.frame->nb_samples;
    if (c.frame->format != AV_SAMPLE_FMT_S16 || produced + n > room) {
      av_frame_unref(c.frame);
      return -1;
    }
    std::memcpy(decoded + produced, c.frame->data[0], static_cast<size_t>(n) * 2);
    produced += n;
    av_frame_unref(c.frame);
  }
  return static_cast<int16_t>(produced);
}

int16_t TavroRtcG722_Version(char* version, int16_t len) {
  return copyVersion("2.0.0\n", version, len);
}

}  // extern "C"
