#include "media_engine/decoded_audio_file.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <cstdint>

#include "media_engine/test_signals.h"

namespace tavro {
namespace me_test {

Decoded DecodeFile(const std::string& path) {
  Decoded out;
  AVFormatContext* fmt = nullptr;
  if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0) return out;
  if (avformat_find_stream_info(fmt, nullptr) < 0) {
    avformat_close_input(&fmt);
    return out;
  }
  out.format = fmt->iformat->name;
  const int index = av_find_best_stream(fmt, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  const AVCodec* codec =
      index >= 0 ? avcodec_find_decoder(fmt->streams[index]->codecpar->codec_id) : nullptr;
  AVCodecContext* ctx = codec ? avcodec_alloc_context3(codec) : nullptr;
  if (!ctx || avcodec_parameters_to_context(ctx, fmt->streams[index]->codecpar) < 0 ||
      avcodec_open2(ctx, codec, nullptr) < 0) {
    avcodec_free_context(&ctx);
    avformat_close_input(&fmt);
    return out;
  }
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  auto drain = [&]() {
    while (avcodec_receive_frame(ctx, frame) == 0) {
      out.rate = frame->sample_rate;
      out.channels = frame->ch_layout.nb_channels;
      for (int i = 0; i < frame->nb_samples; ++i) {
        double v = 0;
        switch (frame->format) {
          case AV_SAMPLE_FMT_S16:
            v = reinterpret_cast<const int16_t*>(frame->data[0])[i * out.channels] / 32767.0;
            break;
          case AV_SAMPLE_FMT_FLTP:
            v = reinterpret_cast<const float*>(frame->data[0])[i];
            break;
          case AV_SAMPLE_FMT_FLT:
            v = reinterpret_cast<const float*>(frame->data[0])[i * out.channels];
            break;
          default:
            break;
        }
        out.samples.push_back(v);
      }
    }
  };
  while (av_read_frame(fmt, pkt) >= 0) {
    if (pkt->stream_index == index && avcodec_send_packet(ctx, pkt) == 0) drain();
    av_packet_unref(pkt);
  }
  avcodec_send_packet(ctx, nullptr);
  drain();
  av_frame_free(&frame);
  av_packet_free(&pkt);
  avcodec_free_context(&ctx);
  avformat_close_input(&fmt);
  return out;
}

double PeakFrequency(const std::vector<double>& s, int rate, size_t start, size_t length,
                     double center_hz) {
  double best = 0;
  double best_f = 0;
  for (double f = center_hz - 10.0; f <= center_hz + 10.0; f += 0.5) {
    const double level = SingleBinLevel(s, f, rate, start, length);
    if (level > best) {
      best = level;
      best_f = f;
    }
  }
  return best_f;
}

}  // namespace me_test
}  // namespace tavro
