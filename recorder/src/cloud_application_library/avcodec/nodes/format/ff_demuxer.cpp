#include "cloud_application_library/avcodec/nodes/format/ff_demuxer.h"

#include <pthread.h>

#include <cstdint>
#include <cstdio>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/mathematics.h>
#include <libswscale/swscale.h>
}

#include "cloud_application_library/avcodec/common/av_log.h"
#include "cloud_application_library/avcodec/common/error_codes.h"
#include "cloud_application_library/avcodec/nodes/factory.h"
#include "cloud_application_library/avcodec/nodes/format/ffmpeg_utils.h"

namespace tavro {
namespace avcodec {

namespace {

constexpr AVRational kMillis{1, 1000};

// A missing time stamp stays "unknown" rather than becoming a huge number.
int64_t ToMillis(int64_t ts, AVRational time_base) {
  if (ts == AV_NOPTS_VALUE) return -1;
  return av_rescale_q(ts, time_base, kMillis);
}

int RoundUp16(int v) { return (v + 15) / 16 * 16; }

// Everything decodeImage holds; freed on every exit.
struct ImageDecodeState {
  AVFormatContext* input = nullptr;
  AVCodecContext* codec = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* decoded = nullptr;
  AVFrame* scaled = nullptr;
  SwsContext* sws = nullptr;
  MediaPacket* result = nullptr;

  ~ImageDecodeState() {
    sws_freeContext(sws);
    av_frame_free(&scaled);
    av_frame_free(&decoded);
    av_packet_free(&packet);
    avcodec_free_context(&codec);
    if (input != nullptr) avformat_close_input(&input);
    DestoryMediaPacket(&result);
  }
};

}  // namespace

Demuxer::Demuxer(const DemuxerConfig& config)
    : loop_(config.loop),
      deferred_open_(config.deferred_open),
      file_path_(config.file_path != nullptr ? config.file_path : "") {
  GlobalInit();
  if (deferred_open_ <= 0) open(config.file_path);
}

Demuxer::~Demuxer() {
  stop();
  close();
}

int32_t Demuxer::open(const char* path) {
  if (path == nullptr) return AVCODEC_ERR_INVALID;
  if (isOpen()) close();
  if (avformat_open_input(&fmt_ctx_, file_path_.c_str(), nullptr, nullptr) < 0) {
    fmt_ctx_ = nullptr;
    AVLOG(AVLOG_ERROR) << "open" << " av demuxer open input fail, return" << file_path_;
    return -1;
  }
  AVLOG(AVLOG_INFO) << " av demuxer open input success " << file_path_;
  if (avformat_find_stream_info(fmt_ctx_, nullptr) < 0) {
    AVLOG(AVLOG_ERROR) << "open" << " av demuxer find stream fail, return" << file_path_;
    avformat_close_input(&fmt_ctx_);
    return -1;
  }

  audio_index_ = av_find_best_stream(fmt_ctx_, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  if (audio_index_ < 0) {
    AVLOG(AVLOG_WARN) << "file:" << path << " not found audio stream.";
  } else {
    AVLOG(AVLOG_INFO) << "file:" << path << " found audio stream, index:" << audio_index_;
    GetAudioMetaData(fmt_ctx_->streams[audio_index_], audio_meta_);
  }
  video_index_ = av_find_best_stream(fmt_ctx_, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (video_index_ >= 0) {
    AVLOG(AVLOG_INFO) << "file:" << path << " found video stream, index:" << video_index_;
    GetVideoMetaData(fmt_ctx_->streams[video_index_], video_meta_);
  }
  av_packet_ = av_packet_alloc();
  return AVCODEC_OK;
}

int32_t Demuxer::close() {
  AVLOG(AVLOG_INFO) << "close" << " av demuxer end, close fmt_ctx_ file_path_ : " << file_path_;
  if (av_packet_ != nullptr) {
    av_packet_unref(av_packet_);
    av_packet_free(&av_packet_);
  }
  if (fmt_ctx_ != nullptr) avformat_close_input(&fmt_ctx_);
  return AVCODEC_OK;
}

int32_t Demuxer::start() {
  if (!stop_flag_) {
    AVLOG(AVLOG_WARN) << " Demuxer already started!";
    return AVCODEC_ERR_ALREADY_RUNNING;
  }
  stop_flag_ = false;
  thread_ = std::thread([this] { readLoop(); });
  return AVCODEC_OK;
}

int32_t Demuxer::stop() {
  AVLOG(AVLOG_WARN) << "stop" << file_path_;
  stop_flag_ = true;
  if (thread_.joinable()) thread_.join();
  return AVCODEC_OK;
}

void Demuxer::readLoop() {
  pthread_setname_np(pthread_self(), "demux_reader");
  open(file_path_.c_str());
  if (!isOpen()) return;
  // Without a packet since the last rewind there is nothing to loop over.
  bool pushed_since_rewind = false;
  while (!stop_flag_) {
    MediaPacket* packet = nullptr;
    const int32_t r = readPacket(&packet);
    if (r == AVCODEC_OK && packet != nullptr) {
      pushToAllSinks(packet);
      DestoryMediaPacket(&packet);
      pushed_since_rewind = true;
      continue;
    }
    // A skipped packet (other stream, empty payload) is not the end.
    if (r != DEMUXER_ERR_END_OF_INPUT) continue;
    if (loop_ == 0 || !pushed_since_rewind) break;
    seek(0.0f, -1);
    pushed_since_rewind = false;
  }
}

int32_t Demuxer::pushMediaPacket(const MediaPacket*) { return AVCODEC_OK; }

bool Demuxer::isOpen() { return fmt_ctx_ != nullptr; }

int32_t Demuxer::pause() {
  AVLOG(AVLOG_WARN) << "pause" << file_path_;
  if (!isOpen()) {
    AVLOG(AVLOG_WARN) << " file not open.";
    return AVCODEC_ERR_FILE_NOT_OPEN;
  }
  av_read_pause(fmt_ctx_);
  return AVCODEC_OK;
}

int32_t Demuxer::resume() {
  AVLOG(AVLOG_WARN) << "resume" << file_path_;
  if (!isOpen()) {
    AVLOG(AVLOG_WARN) << " file not open.";
    return AVCODEC_ERR_FILE_NOT_OPEN;
  }
  av_read_play(fmt_ctx_);
  return AVCODEC_OK;
}

int32_t Demuxer::seek(float pos, int32_t stream_index) {
  AVLOG(AVLOG_ERROR) << "seek file pos:" << pos << ", stream_index:" << stream_index
                     << ", file path:" << file_path_;
  if (!isOpen()) return DEMUXER_ERR_SEEK_NOT_OPEN;
  if (stream_index >= 0 && static_cast<unsigned>(stream_index) < fmt_ctx_->nb_streams) {
    const AVStream* st = fmt_ctx_->streams[stream_index];
    const int64_t ms = static_cast<int64_t>(pos * 1000.0f);
    const int64_t target = av_rescale_q(ms, kMillis, st->time_base);
    const int r =
        avformat_seek_file(fmt_ctx_, stream_index, INT64_MIN, target, INT64_MAX, AVSEEK_FLAG_ANY);
    if (r < 0) {
      AVLOG(AVLOG_ERROR) << "seek failed pos:" << pos << ", stream pos:" << target
                         << ", file path:" << file_path_;
      return AVCODEC_ERR_FAILED;
    }
    return AVCODEC_OK;
  }
  avformat_seek_file(fmt_ctx_, -1, INT64_MIN, 0, INT64_MAX, AVSEEK_FLAG_ANY);
  return AVCODEC_OK;
}

int32_t Demuxer::videoStreamIndex() { return video_index_; }

int32_t Demuxer::audioStreamIndex() { return audio_index_; }

int32_t Demuxer::readPacket(MediaPacket** out) {
  if (!isOpen()) {
    AVLOG(AVLOG_ERROR) << "readPacket" << " file not open!";
    return AVCODEC_ERR_FILE_NOT_OPEN;
  }
  if (out == nullptr) return AVCODEC_ERR_NULL;
  AVPacket* pkt = av_packet_;
  av_packet_unref(pkt);
  const int r = av_read_frame(fmt_ctx_, pkt);
  if (r < 0) {
    AVLOG(AVLOG_WARN) << " av_read_frame fail, result = " << r << " file_path_ " << file_path_;
    return DEMUXER_ERR_END_OF_INPUT;
  }
  if (pkt->stream_index != audio_index_ && pkt->stream_index != video_index_) {
    AVLOG(AVLOG_WARN) << " read one packet not belong to audio and video stream, return fail ";
    av_packet_unref(pkt);
    return DEMUXER_ERR_OTHER_STREAM;
  }
  if (pkt->data == nullptr || pkt->size <= 0) {
    AVLOG(AVLOG_ERROR) << " av_packet_ params invalid!";
    av_packet_unref(pkt);
    return AVCODEC_ERR_NOT_OPEN;
  }
  MediaPacket* packet = CreateMediaPacket(pkt->data, static_cast<size_t>(pkt->size));
  *out = packet;
  if (packet == nullptr) {
    AVLOG(AVLOG_ERROR) << "CreateMediaPacket failed!";
    av_packet_unref(pkt);
    return DEMUXER_ERR_NO_MEMORY;
  }
  const AVStream* st = fmt_ctx_->streams[pkt->stream_index];
  const AVCodecParameters* par = st->codecpar;
  packet->stream_index = static_cast<int16_t>(pkt->stream_index);
  packet->codec_type = ToCodecType(par->codec_id);
  if (par->codec_type == AVMEDIA_TYPE_VIDEO) {
    packet->frame_type = (pkt->flags & AV_PKT_FLAG_KEY) != 0 ? 1 : 2;
    packet->width = par->width;
    packet->height = par->height;
  } else if (par->codec_type == AVMEDIA_TYPE_AUDIO) {
    packet->sample_rate = par->sample_rate;
    packet->channels = par->ch_layout.nb_channels;
    packet->bits_per_sample = par->bits_per_raw_sample;
  } else {
    AVLOG(AVLOG_WARN) << " packet type not support, codec_type:" << par->codec_type;
    DestoryMediaPacket(out);
    av_packet_unref(pkt);
    return DEMUXER_ERR_OTHER_STREAM;
  }
  packet->pts = ToMillis(pkt->pts, st->time_base);
  packet->dts = ToMillis(pkt->dts, st->time_base);
  av_packet_unref(pkt);
  return AVCODEC_OK;
}

const AudioMetaData* Demuxer::audioMetaData() { return &audio_meta_; }

const VideoMetaData* Demuxer::videoMetaData() { return &video_meta_; }

int64_t Demuxer::durationMs(int32_t stream_index) {
  if (!isOpen()) {
    AVLOG(AVLOG_ERROR) << "durationMs" << " error, fmt_ctx_ is nil ";
    return 0;
  }
  if (stream_index == -1) {
    const int64_t ms = fmt_ctx_->duration == AV_NOPTS_VALUE
                           ? 0
                           : av_rescale_q(fmt_ctx_->duration, AVRational{1, AV_TIME_BASE}, kMillis);
    AVLOG(AVLOG_ERROR) << "durationMs" << " format duration : " << ms;
    return ms;
  }
  if (stream_index < 0 || static_cast<unsigned>(stream_index) >= fmt_ctx_->nb_streams ||
      fmt_ctx_->streams[stream_index] == nullptr) {
    AVLOG(AVLOG_ERROR) << "durationMs" << " stream is nil, stream index :" << stream_index;
    return 0;
  }
  const AVStream* st = fmt_ctx_->streams[stream_index];
  // An unknown duration cannot be told: 0, not a converted marker value.
  const int64_t ms =
      st->duration == AV_NOPTS_VALUE ? 0 : av_rescale_q(st->duration, st->time_base, kMillis);
  AVLOG(AVLOG_INFO) << "durationMs" << " stream duration " << st->duration << " ms " << ms;
  return ms;
}

MediaPacket* Demuxer::decodeImage(const char* file, int32_t dest_format) {
  AVLOG(AVLOG_INFO) << "decodeImage" << " file name : " << (file != nullptr ? file : "")
                    << ", dest_format:" << dest_format;
  if (file == nullptr) return nullptr;
  if (dest_format != PIXEL_FORMAT_I420 && dest_format != PIXEL_FORMAT_RGB24) {
    dest_format = PIXEL_FORMAT_I420;
  }
  ImageDecodeState s;
  int r = avformat_open_input(&s.input, file, nullptr, nullptr);
  if (r < 0) {
    s.input = nullptr;
    AVLOG(AVLOG_INFO) << " DecodeImage Could not open source file is : " << file
                      << ", ret : " << r;
    return nullptr;
  }
  if (avformat_find_stream_info(s.input, nullptr) < 0) {
    AVLOG(AVLOG_WARN) << " DecodeImage find stream fail";
    return nullptr;
  }
  const int index = av_find_best_stream(s.input, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (index < 0) {
    AVLOG(AVLOG_WARN) << "DecodeImage can't find video stream";
    return nullptr;
  }
  const AVCodecParameters* par = s.input->streams[index]->codecpar;
  const AVCodec* decoder = avcodec_find_decoder(par->codec_id);
  if (decoder == nullptr) {
    AVLOG(AVLOG_WARN) << "DecodeImage avcodec_find_decoder fail";
    return nullptr;
  }
  s.codec = avcodec_alloc_context3(decoder);
  if (s.codec == nullptr || avcodec_parameters_to_context(s.codec, par) < 0 ||
      avcodec_open2(s.codec, decoder, nullptr) < 0) {
    AVLOG(AVLOG_WARN) << "DecodeImage avcodec_open2 fail";
    return nullptr;
  }
  s.packet = av_packet_alloc();
  if (s.packet == nullptr || av_read_frame(s.input, s.packet) < 0) {
    AVLOG(AVLOG_WARN) << "DecodeImage av_read_frame fail";
    return nullptr;
  }
  // One packet in, then a drain: a decoder that buffers still hands over
  // its picture. No picture at all is a failure, not an empty frame.
  s.decoded = av_frame_alloc();
  r = s.decoded == nullptr ? AVERROR(ENOMEM) : avcodec_send_packet(s.codec, s.packet);
  if (r >= 0) {
    r = avcodec_receive_frame(s.codec, s.decoded);
    if (r == AVERROR(EAGAIN)) {
      avcodec_send_packet(s.codec, nullptr);
      r = avcodec_receive_frame(s.codec, s.decoded);
    }
  }
  if (r < 0 || s.decoded->width < 1 || s.decoded->height < 1) {
    AVLOG(AVLOG_WARN) << "DecodeImage avcodec_decode_video2 fail";
    return nullptr;
  }
  std::fprintf(stderr, "frame->fmt:%d\n", s.decoded->format);
  std::fflush(stderr);

  const int width = RoundUp16(s.decoded->width);
  const int height = RoundUp16(s.decoded->height);
  const AVPixelFormat dst_fmt = ToAVPixelFormat(dest_format);
  s.sws = sws_getContext(s.decoded->width, s.decoded->height,
                         static_cast<AVPixelFormat>(s.decoded->format), width, height, dst_fmt, 0,
                         nullptr, nullptr, nullptr);
  if (s.sws == nullptr) {
    AVLOG(AVLOG_ERROR) << "sws_getContext failed!";
    return nullptr;
  }
  AVLOG(AVLOG_INFO) << "same as dest format";
  const int size = av_image_get_buffer_size(dst_fmt, width, height, 1);
  std::vector<uint8_t> bytes;
  if (size > 0) bytes.resize(static_cast<size_t>(size));
  s.scaled = av_frame_alloc();
  if (size <= 0 || s.scaled == nullptr) {
    AVLOG(AVLOG_WARN) << "can't malloc memory size:" << size;
    return nullptr;
  }
  s.scaled->format = dst_fmt;
  s.scaled->width = width;
  s.scaled->height = height;
  if (av_frame_get_buffer(s.scaled, 32) < 0) {
    AVLOG(AVLOG_WARN) << "can't malloc memory size:" << size;
    return nullptr;
  }
  r = sws_scale(s.sws, s.decoded->data, s.decoded->linesize, 0, s.decoded->height,
                s.scaled->data, s.scaled->linesize);
  if (r <= 0) {
    AVLOG(AVLOG_WARN) << "sws_scale fail, ret:" << r;
    return nullptr;
  }
  av_image_copy_to_buffer(bytes.data(), size, s.scaled->data, s.scaled->linesize, dst_fmt,
                          width, height, 1);
  s.result = CreateMediaPacket(bytes.data(), bytes.size());
  if (s.result == nullptr) return nullptr;
  s.result->codec_type = CODEC_RAW;
  s.result->reserved_a = dest_format;
  s.result->width = width;
  s.result->height = height;
  MediaPacket* result = s.result;
  s.result = nullptr;
  return result;
}

}  // namespace avcodec
}  // namespace tavro
