#include "core_service/legacy_codec/webm_helpers.h"

#include <vpx/vp8cx.h>

#include <cerrno>
#include <cstring>
#include <string>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/mathematics.h>
}

namespace {

constexpr int64_t kNsPerMs = 1000000;
constexpr int64_t kFlushIntervalNs = 1000 * kNsPerMs;

const VpxCodecEntry kEncoders[] = {
    {"vp8", VP8_FOURCC, &vpx_codec_vp8_cx},
};

void releaseMuxer(WebmWriterState* state) {
  tavro::avcodec::FreeTailSafeAvio(&state->writer);
  if (state->error == 0) state->error = state->output.error;
  avformat_free_context(state->segment);
  state->segment = nullptr;
}

}  // namespace

extern "C" {

int write_webm_file_header(WebmWriterState* state, const vpx_codec_enc_cfg_t* cfg, int stereoMode,
                           unsigned int fourcc) {
  if (state == nullptr || cfg == nullptr || state->stream == nullptr) return -1;
  releaseMuxer(state);
  state->fourcc = fourcc;

  // The caller's stream is used through its descriptor only.
  std::fflush(state->stream);
  const off_t start = ftello(state->stream);
  state->output = tavro::avcodec::TailSafeOutput();
  state->output.fd = fileno(state->stream);
  state->output.position = start > 0 ? static_cast<int64_t>(start) : 0;
  state->writer = tavro::avcodec::NewTailSafeAvio(&state->output);
  if (state->writer == nullptr) return -1;
  if (avformat_alloc_output_context2(&state->segment, nullptr, "webm", nullptr) < 0 ||
      state->segment == nullptr) {
    releaseMuxer(state);
    return -1;
  }
  AVFormatContext* oc = state->segment;
  oc->pb = state->writer;
  oc->flags |= AVFMT_FLAG_CUSTOM_IO;
  const std::string app = std::string("vpxenc ") + vpx_codec_version_str();
  av_dict_set(&oc->metadata, "encoding_tool", app.c_str(), 0);

  AVStream* st = avformat_new_stream(oc, nullptr);
  if (st == nullptr) {
    releaseMuxer(state);
    return -1;
  }
  st->id = 1;
  st->time_base = AVRational{1, 1000};
  st->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
  st->codecpar->codec_id = fourcc == VP8_FOURCC ? AV_CODEC_ID_VP8 : AV_CODEC_ID_VP9;
  st->codecpar->width = static_cast<int>(cfg->g_w);
  st->codecpar->height = static_cast<int>(cfg->g_h);
  if (stereoMode != 0) {
    av_dict_set(&st->metadata, "stereo_mode", std::to_string(stereoMode).c_str(), 0);
  }
  if (avformat_write_header(oc, nullptr) < 0) {
    releaseMuxer(state);
    return -1;
  }
  return 0;
}

void write_webm_block(WebmWriterState* state, const vpx_codec_enc_cfg_t* cfg,
                      const vpx_codec_cx_pkt_t* pkt) {
  if (state == nullptr || state->segment == nullptr || cfg == nullptr || pkt == nullptr) return;
  if (pkt->data.frame.buf == nullptr || pkt->data.frame.sz == 0 ||
      pkt->data.frame.sz > static_cast<size_t>(INT32_MAX)) {
    return;
  }
  if (cfg->g_timebase.den <= 0) return;
  const __int128 scaled = static_cast<__int128>(pkt->data.frame.pts) * kNsPerMs *
                          cfg->g_timebase.num / cfg->g_timebase.den;
  int64_t time_ns = scaled > INT64_MAX / 2 ? INT64_MAX / 2 : static_cast<int64_t>(scaled);
  if (time_ns <= state->last_pts_ns) time_ns = state->last_pts_ns + kNsPerMs;
  state->last_pts_ns = time_ns;

  const uint8_t* data = static_cast<const uint8_t*>(pkt->data.frame.buf);
  bool key;
  if (state->fourcc == VP8_FOURCC) {
    key = (data[0] & 0x01) == 0;  // frame tag: bit 0 clear on a key frame
  } else {
    key = (pkt->data.frame.flags & VPX_FRAME_IS_KEY) != 0;
  }

  AVPacket* p = av_packet_alloc();
  if (p == nullptr) return;
  p->data = const_cast<uint8_t*>(data);
  p->size = static_cast<int>(pkt->data.frame.sz);
  p->stream_index = 0;
  p->pts = p->dts =
      av_rescale_q(time_ns, AVRational{1, 1000000000}, state->segment->streams[0]->time_base);
  const unsigned long duration = pkt->data.frame.duration;
  p->duration =
      duration > static_cast<unsigned long>(INT32_MAX) ? INT32_MAX : static_cast<int64_t>(duration);
  if (key) p->flags |= AV_PKT_FLAG_KEY;
  av_write_frame(state->segment, p);  // a refused block is dropped
  av_packet_free(&p);
  if (key || state->flushed_ns < 0 || time_ns - state->flushed_ns >= kFlushIntervalNs) {
    state->flushed_ns = time_ns;
    av_write_frame(state->segment, nullptr);  // ends the cluster
    avio_flush(state->writer);
  }
  if (state->error == 0) state->error = state->output.error;
}

void write_webm_file_footer(WebmWriterState* state) {
  if (state == nullptr) return;
  if (state->segment != nullptr) {
    av_write_trailer(state->segment);
    avio_flush(state->writer);
  }
  releaseMuxer(state);
}

int get_vpx_encoder_count() { return static_cast<int>(sizeof(kEncoders) / sizeof(kEncoders[0])); }

const VpxCodecEntry* get_vpx_encoder_by_index(int i) {
  if (i < 0 || i >= get_vpx_encoder_count()) return nullptr;
  return &kEncoders[i];
}

const VpxCodecEntry* get_vpx_encoder_by_name(const char* name) {
  if (name == nullptr) return nullptr;
  for (int i = 0; i < get_vpx_encoder_count(); ++i) {
    if (std::strcmp(kEncoders[i].name, name) == 0) return &kEncoders[i];
  }
  return nullptr;
}

}  // extern "C"
