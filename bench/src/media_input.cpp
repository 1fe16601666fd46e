#include "media_input.h"

#include <sys/stat.h>

extern "C" {
#include <libavformat/avformat.h>
}

namespace tavro {
namespace bench {

PacketReader::~PacketReader() {
  av_packet_free(&pkt_);
  avformat_close_input(&fmt_);
}

bool PacketReader::open(const std::string& path) {
  if (avformat_open_input(&fmt_, path.c_str(), nullptr, nullptr) < 0) return false;
  if (avformat_find_stream_info(fmt_, nullptr) < 0) return false;
  video_index_ = av_find_best_stream(fmt_, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  audio_index_ = av_find_best_stream(fmt_, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  if (video_index_ >= 0) {
    width_ = fmt_->streams[video_index_]->codecpar->width;
    height_ = fmt_->streams[video_index_]->codecpar->height;
  }
  if (audio_index_ >= 0) channels_ = fmt_->streams[audio_index_]->codecpar->ch_layout.nb_channels;
  if (fmt_->duration > 0) duration_s_ = fmt_->duration / static_cast<double>(AV_TIME_BASE);
  pkt_ = av_packet_alloc();
  return pkt_ != nullptr;
}

bool PacketReader::next(Packet* out) {
  for (;;) {
    av_packet_unref(pkt_);
    if (av_read_frame(fmt_, pkt_) < 0) return false;
    const int i = pkt_->stream_index;
    if (i != video_index_ && i != audio_index_) continue;
    const AVStream* st = fmt_->streams[i];
    const int64_t ts = pkt_->pts != AV_NOPTS_VALUE ? pkt_->pts : pkt_->dts;
    const int64_t us = ts == AV_NOPTS_VALUE ? 0 : av_rescale_q(ts, st->time_base, AVRational{1, 1000000});
    if (first_us_ == INT64_MIN) first_us_ = us;
    out->video = i == video_index_;
    out->key = (pkt_->flags & AV_PKT_FLAG_KEY) != 0;
    out->ms = (us - first_us_) / 1000;
    out->data = pkt_->data;
    out->size = pkt_->size;
    return true;
  }
}

PcmReader::~PcmReader() {
  if (file_) std::fclose(file_);
}

bool PcmReader::open(const std::string& path) {
  file_ = std::fopen(path.c_str(), "rb");
  if (!file_) return false;
  duration_s_ = pcmSeconds(path);
  return true;
}

bool PcmReader::next(int16_t* block) {
  return std::fread(block, sizeof(int16_t), kBlockSamples, file_) ==
         static_cast<size_t>(kBlockSamples);
}

double mediaSeconds(const std::string& path) {
  PacketReader r;
  return r.open(path) ? r.durationSeconds() : 0;
}

double pcmSeconds(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return static_cast<double>(st.st_size) / (2.0 * PcmReader::kRate);
}

}  // namespace bench
}  // namespace tavro
