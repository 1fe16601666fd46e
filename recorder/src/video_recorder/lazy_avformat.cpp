// The service opens libavformat, and the forty-odd libraries it brings,
// only when a container, playlist or picture file is first opened: an idle
// service does not carry them. Each libavformat function the program calls
// is defined here and forwards to the library's own; the definitions are
// hidden, so the library's calls among its own functions stay inside it.
#include "lazy_library.h"

#pragma GCC visibility push(hidden)
extern "C" {
#include <libavformat/avformat.h>
#include <libavformat/avio.h>
}
#pragma GCC visibility pop

namespace {

void* library() {
  static void* const handle = tavro::lazy::open("avformat", LIBAVFORMAT_VERSION_MAJOR);
  return handle;
}

using tavro::lazy::forward;

}  // namespace

#define TAVRO_LAZY(name) TAVRO_LAZY_FROM(library, "avformat", name)

extern "C" {

int av_find_best_stream(AVFormatContext* ic, enum AVMediaType type, int wanted, int related,
                        const AVCodec** decoder, int flags) {
  TAVRO_LAZY(av_find_best_stream)
  return forward(fn, ic, type, wanted, related, decoder, flags);
}

enum AVCodecID av_guess_codec(const AVOutputFormat* fmt, const char* short_name, const char* filename,
                              const char* mime_type, enum AVMediaType type) {
  TAVRO_LAZY(av_guess_codec)
  if (!fn) return AV_CODEC_ID_NONE;
  return fn(fmt, short_name, filename, mime_type, type);
}

const AVOutputFormat* av_guess_format(const char* short_name, const char* filename, const char* mime_type) {
  TAVRO_LAZY(av_guess_format)
  return forward(fn, short_name, filename, mime_type);
}

int av_interleaved_write_frame(AVFormatContext* s, AVPacket* pkt) {
  TAVRO_LAZY(av_interleaved_write_frame)
  return forward(fn, s, pkt);
}

int av_read_frame(AVFormatContext* s, AVPacket* pkt) {
  TAVRO_LAZY(av_read_frame)
  return forward(fn, s, pkt);
}

int av_read_pause(AVFormatContext* s) {
  TAVRO_LAZY(av_read_pause)
  return forward(fn, s);
}

int av_read_play(AVFormatContext* s) {
  TAVRO_LAZY(av_read_play)
  return forward(fn, s);
}

int av_write_frame(AVFormatContext* s, AVPacket* pkt) {
  TAVRO_LAZY(av_write_frame)
  return forward(fn, s, pkt);
}

int av_write_trailer(AVFormatContext* s) {
  TAVRO_LAZY(av_write_trailer)
  return forward(fn, s);
}

int avformat_alloc_output_context2(AVFormatContext** ctx, const AVOutputFormat* oformat, const char* format_name,
                                   const char* filename) {
  TAVRO_LAZY(avformat_alloc_output_context2)
  if (!fn && ctx) *ctx = nullptr;
  return forward(fn, ctx, oformat, format_name, filename);
}

void avformat_close_input(AVFormatContext** s) {
  TAVRO_LAZY(avformat_close_input)
  forward(fn, s);
}

int avformat_find_stream_info(AVFormatContext* ic, AVDictionary** options) {
  TAVRO_LAZY(avformat_find_stream_info)
  return forward(fn, ic, options);
}

void avformat_free_context(AVFormatContext* s) {
  TAVRO_LAZY(avformat_free_context)
  forward(fn, s);
}

AVStream* avformat_new_stream(AVFormatContext* s, const AVCodec* c) {
  TAVRO_LAZY(avformat_new_stream)
  return forward(fn, s, c);
}

int avformat_open_input(AVFormatContext** ps, const char* url, const AVInputFormat* fmt, AVDictionary** options) {
  TAVRO_LAZY(avformat_open_input)
  return forward(fn, ps, url, fmt, options);
}

int avformat_seek_file(AVFormatContext* s, int stream_index, int64_t min_ts, int64_t ts, int64_t max_ts, int flags) {
  TAVRO_LAZY(avformat_seek_file)
  return forward(fn, s, stream_index, min_ts, ts, max_ts, flags);
}

int avformat_write_header(AVFormatContext* s, AVDictionary** options) {
  TAVRO_LAZY(avformat_write_header)
  return forward(fn, s, options);
}

AVIOContext* avio_alloc_context(unsigned char* buffer, int buffer_size, int write_flag, void* opaque,
                                int (*read_packet)(void* opaque, uint8_t* buf, int buf_size),
                                int (*write_packet)(void* opaque, uint8_t* buf, int buf_size),
                                int64_t (*seek)(void* opaque, int64_t offset, int whence)) {
  TAVRO_LAZY(avio_alloc_context)
  return forward(fn, buffer, buffer_size, write_flag, opaque, read_packet, write_packet, seek);
}

int avio_closep(AVIOContext** s) {
  TAVRO_LAZY(avio_closep)
  return forward(fn, s);
}

void avio_context_free(AVIOContext** s) {
  TAVRO_LAZY(avio_context_free)
  forward(fn, s);
}

void avio_flush(AVIOContext* s) {
  TAVRO_LAZY(avio_flush)
  forward(fn, s);
}

int avio_open(AVIOContext** s, const char* url, int flags) {
  TAVRO_LAZY(avio_open)
  return forward(fn, s, url, flags);
}

// avio_tell() is inline over it.
int64_t avio_seek(AVIOContext* s, int64_t offset, int whence) {
  TAVRO_LAZY(avio_seek)
  return forward(fn, s, offset, whence);
}

}  // extern "C"
