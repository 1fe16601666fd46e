#include "cloud_application_library/avcodec/tests/support/ts_writer.h"

#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mathematics.h>
}

#include "cloud_application_library/avcodec/tests/support/test_media.h"

namespace tavro {
namespace avcodec {
namespace test {

namespace {

constexpr int kTsClock = 90000;
constexpr int kSampleRate = 16000;

bool WritePacket(AVFormatContext* ctx, int stream, const std::vector<uint8_t>& bytes,
                 int64_t pts, int64_t dts, bool key) {
  AVPacket* pkt = av_packet_alloc();
  if (pkt == nullptr || av_new_packet(pkt, static_cast<int>(bytes.size())) < 0) {
    av_packet_free(&pkt);
    return false;
  }
  std::copy(bytes.begin(), bytes.end(), pkt->data);
  pkt->stream_index = stream;
  pkt->pts = pts;
  pkt->dts = dts;
  if (key) pkt->flags |= AV_PKT_FLAG_KEY;
  const int r = av_interleaved_write_frame(ctx, pkt);
  av_packet_free(&pkt);
  return r == 0;
}

}  // namespace

TsWritten WriteTs(const std::string& path, const TsContent& c) {
  TsWritten written;
  const auto video = EncodeH264(160, 120, c.video_frames);
  const auto audio = EncodeAacAdts(kSampleRate, 1, c.audio_frames);
  AVFormatContext* ctx = nullptr;
  if (avformat_alloc_output_context2(&ctx, nullptr, "mpegts", path.c_str()) < 0) return written;
  int vi = -1, ai = -1, di = -1;
  if (!video.empty()) {
    AVStream* st = avformat_new_stream(ctx, nullptr);
    st->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
    st->codecpar->codec_id = AV_CODEC_ID_H264;
    st->codecpar->width = 160;
    st->codecpar->height = 120;
    st->time_base = AVRational{1, kTsClock};
    vi = st->index;
  }
  if (!audio.empty()) {
    AVStream* st = avformat_new_stream(ctx, nullptr);
    st->codecpar->codec_type = AVMEDIA_TYPE_AUDIO;
    st->codecpar->codec_id = AV_CODEC_ID_AAC;
    st->codecpar->sample_rate = kSampleRate;
    st->codecpar->ch_layout = AV_CHANNEL_LAYOUT_MONO;
    st->time_base = AVRational{1, kTsClock};
    ai = st->index;
  }
  if (c.data_packets > 0) {
    AVStream* st = avformat_new_stream(ctx, nullptr);
    st->codecpar->codec_type = AVMEDIA_TYPE_DATA;
    st->codecpar->codec_id = AV_CODEC_ID_SMPTE_KLV;
    st->time_base = AVRational{1, kTsClock};
    di = st->index;
  }
  bool ok = avio_open(&ctx->pb, path.c_str(), AVIO_FLAG_WRITE) >= 0 &&
            avformat_write_header(ctx, nullptr) >= 0;
  for (size_t i = 0; ok && i < video.size(); ++i) {
    const auto& f = video[i];
    ok = WritePacket(ctx, vi, f.data, f.pts * 90, f.dts * 90, f.key);
    written.video_packets += ok ? 1 : 0;
  }
  for (size_t i = 0; ok && i < audio.size(); ++i) {
    const auto& f = audio[i];
    const int64_t ts = av_rescale(f.pts, kTsClock, f.time_base_den);
    ok = WritePacket(ctx, ai, f.data, ts, ts, true);
    written.audio_packets += ok ? 1 : 0;
  }
  for (int i = 0; ok && i < c.data_packets; ++i) {
    // A KLV triplet: 16-byte universal key, BER length, value.
    std::vector<uint8_t> klv = {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x0B, 0x01, 0x01,
                                0x0E, 0x01, 0x03, 0x01, 0x01, 0x00, 0x00, 0x00,
                                0x04, 0x01, 0x02, 0x03, static_cast<uint8_t>(i)};
    const int64_t ts = static_cast<int64_t>(i) * kTsClock / 5;
    ok = WritePacket(ctx, di, klv, ts, ts, true);
    written.data_packets += ok ? 1 : 0;
  }
  if (ok) ok = av_write_trailer(ctx) == 0;
  if (ctx->pb != nullptr) avio_closep(&ctx->pb);
  avformat_free_context(ctx);
  written.ok = ok;
  return written;
}

}  // namespace test
}  // namespace avcodec
}  // namespace tavro
