// The service opens libavcodec, and the codec libraries its packaging
// brings (SVG, HEVC, AV1, GLib, ICU among them), only when a codec, packet
// or bit-stream filter is first used: an idle service does not carry them.
// Each libavcodec function the program calls is defined here, hidden, and
// forwards to the library's own, as lazy_avformat.cpp does for libavformat.
#include "lazy_library.h"

#pragma GCC visibility push(hidden)
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/bsf.h>
#include <libavcodec/packet.h>
}
#pragma GCC visibility pop

namespace {

void* library() {
  static void* const handle = tavro::lazy::open("avcodec", LIBAVCODEC_VERSION_MAJOR);
  return handle;
}

using tavro::lazy::forward;

}  // namespace

#define TAVRO_LAZY(name) TAVRO_LAZY_FROM(library, "avcodec", name)

extern "C" {

int av_bsf_alloc(const AVBitStreamFilter* filter, AVBSFContext** ctx) {
  TAVRO_LAZY(av_bsf_alloc)
  if (!fn && ctx) *ctx = nullptr;
  return forward(fn, filter, ctx);
}

void av_bsf_free(AVBSFContext** ctx) {
  TAVRO_LAZY(av_bsf_free)
  forward(fn, ctx);
}

const AVBitStreamFilter* av_bsf_get_by_name(const char* name) {
  TAVRO_LAZY(av_bsf_get_by_name)
  return forward(fn, name);
}

int av_bsf_init(AVBSFContext* ctx) {
  TAVRO_LAZY(av_bsf_init)
  return forward(fn, ctx);
}

int av_bsf_receive_packet(AVBSFContext* ctx, AVPacket* pkt) {
  TAVRO_LAZY(av_bsf_receive_packet)
  return forward(fn, ctx, pkt);
}

int av_bsf_send_packet(AVBSFContext* ctx, AVPacket* pkt) {
  TAVRO_LAZY(av_bsf_send_packet)
  return forward(fn, ctx, pkt);
}

int av_new_packet(AVPacket* pkt, int size) {
  TAVRO_LAZY(av_new_packet)
  return forward(fn, pkt, size);
}

AVPacket* av_packet_alloc(void) {
  TAVRO_LAZY(av_packet_alloc)
  return forward(fn);
}

AVPacket* av_packet_clone(const AVPacket* src) {
  TAVRO_LAZY(av_packet_clone)
  return forward(fn, src);
}

void av_packet_free(AVPacket** pkt) {
  TAVRO_LAZY(av_packet_free)
  forward(fn, pkt);
}

int av_packet_from_data(AVPacket* pkt, uint8_t* data, int size) {
  TAVRO_LAZY(av_packet_from_data)
  return forward(fn, pkt, data, size);
}

uint8_t* av_packet_get_side_data(const AVPacket* pkt, enum AVPacketSideDataType type, size_t* size) {
  TAVRO_LAZY(av_packet_get_side_data)
  return forward(fn, pkt, type, size);
}

uint8_t* av_packet_new_side_data(AVPacket* pkt, enum AVPacketSideDataType type, size_t size) {
  TAVRO_LAZY(av_packet_new_side_data)
  return forward(fn, pkt, type, size);
}

int av_packet_ref(AVPacket* dst, const AVPacket* src) {
  TAVRO_LAZY(av_packet_ref)
  return forward(fn, dst, src);
}

void av_packet_move_ref(AVPacket* dst, AVPacket* src) {
  TAVRO_LAZY(av_packet_move_ref)
  forward(fn, dst, src);
}

void av_packet_rescale_ts(AVPacket* pkt, AVRational tb_src, AVRational tb_dst) {
  TAVRO_LAZY(av_packet_rescale_ts)
  forward(fn, pkt, tb_src, tb_dst);
}

void av_packet_unref(AVPacket* pkt) {
  TAVRO_LAZY(av_packet_unref)
  forward(fn, pkt);
}

AVCodecContext* avcodec_alloc_context3(const AVCodec* codec) {
  TAVRO_LAZY(avcodec_alloc_context3)
  return forward(fn, codec);
}

const AVCodec* avcodec_find_decoder(enum AVCodecID id) {
  TAVRO_LAZY(avcodec_find_decoder)
  return forward(fn, id);
}

const AVCodec* avcodec_find_decoder_by_name(const char* name) {
  TAVRO_LAZY(avcodec_find_decoder_by_name)
  return forward(fn, name);
}

const AVCodec* avcodec_find_encoder(enum AVCodecID id) {
  TAVRO_LAZY(avcodec_find_encoder)
  return forward(fn, id);
}

const AVCodec* avcodec_find_encoder_by_name(const char* name) {
  TAVRO_LAZY(avcodec_find_encoder_by_name)
  return forward(fn, name);
}

void avcodec_flush_buffers(AVCodecContext* avctx) {
  TAVRO_LAZY(avcodec_flush_buffers)
  forward(fn, avctx);
}

void avcodec_free_context(AVCodecContext** avctx) {
  TAVRO_LAZY(avcodec_free_context)
  forward(fn, avctx);
}

int avcodec_open2(AVCodecContext* avctx, const AVCodec* codec, AVDictionary** options) {
  TAVRO_LAZY(avcodec_open2)
  return forward(fn, avctx, codec, options);
}

int avcodec_parameters_copy(AVCodecParameters* dst, const AVCodecParameters* src) {
  TAVRO_LAZY(avcodec_parameters_copy)
  return forward(fn, dst, src);
}

int avcodec_parameters_to_context(AVCodecContext* codec, const AVCodecParameters* par) {
  TAVRO_LAZY(avcodec_parameters_to_context)
  return forward(fn, codec, par);
}

int avcodec_receive_frame(AVCodecContext* avctx, AVFrame* frame) {
  TAVRO_LAZY(avcodec_receive_frame)
  return forward(fn, avctx, frame);
}

int avcodec_receive_packet(AVCodecContext* avctx, AVPacket* avpkt) {
  TAVRO_LAZY(avcodec_receive_packet)
  return forward(fn, avctx, avpkt);
}

int avcodec_send_frame(AVCodecContext* avctx, const AVFrame* frame) {
  TAVRO_LAZY(avcodec_send_frame)
  return forward(fn, avctx, frame);
}

int avcodec_send_packet(AVCodecContext* avctx, const AVPacket* avpkt) {
  TAVRO_LAZY(avcodec_send_packet)
  return forward(fn, avctx, avpkt);
}

}  // extern "C"
