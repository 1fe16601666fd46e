#include "cloud_application_library/avcodec/nodes/format/ff_muxer.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/bsf.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/mathematics.h>
#include <libavutil/mem.h>
}

#include "base/recorded_files.h"
#include "cloud_application_library/avcodec/common/av_log.h"
#include "cloud_application_library/avcodec/common/error_codes.h"
#include "cloud_application_library/avcodec/common/tail_safe_output.h"
#include "cloud_application_library/avcodec/nodes/factory.h"
#include "cloud_application_library/avcodec/nodes/format/ff_muxer_testing.h"
#include "cloud_application_library/avcodec/nodes/format/ffmpeg_utils.h"

namespace tavro {
namespace avcodec {

namespace {

// Longest time bytes wait in the stream before they go to disk.
std::atomic<int64_t> g_flush_interval_ms{1000};
// Packets FFmpeg holds back to interleave the streams wait at most this
// long (AV_TIME_BASE units), so a stalled stream keeps nothing from disk.
constexpr int64_t kMaxInterleaveDelta = 1000000;
// A file's first video packets held to see how far its pictures reorder:
// x264's deepest B-frame run, and well inside the interleaving delta so
// the file's packets keep the order they would have without the hold.
constexpr size_t kReorderHoldPackets = 17;
constexpr int64_t kReorderHoldMs = 300;
constexpr int64_t kReorderMarginMs = 50;

// "clip.mp4" -> "mp4"; "pcm" is raw signed 16-bit little-endian.
std::string FormatNameOf(const std::string& file_name) {
  const size_t dot = file_name.rfind('.');
  if (dot == std::string::npos) return std::string();
  std::string ext = file_name.substr(dot + 1);
  if (ext == "pcm") return "s16le";
  return ext;
}

// Padded copy owned by the codec parameters.
bool SetExtradata(AVCodecParameters* par, const std::string& bytes) {
  uint8_t* copy =
      static_cast<uint8_t*>(av_mallocz(bytes.size() + AV_INPUT_BUFFER_PADDING_SIZE));
  if (copy == nullptr) return false;
  std::memcpy(copy, bytes.data(), bytes.size());
  av_freep(&par->extradata);
  par->extradata = copy;
  par->extradata_size = static_cast<int>(bytes.size());
  return true;
}

// A packet's duration is taken as the gap from the one before: the MP4 writer
// gives the last sample exactly its packet's duration, and a final sample of
// length 0 falls outside the edit list, so players drop the last frame.
int64_t GapDuration(int64_t dts, int64_t* last_dts) {
  const int64_t gap = (*last_dts != AV_NOPTS_VALUE && dts > *last_dts) ? dts - *last_dts : 0;
  *last_dts = dts;
  return gap;
}

}  // namespace

FFMuxer::FFMuxer(const MuxerConfig& config) : config_(config) {
  GlobalInit();
  audio_packet_ = av_packet_alloc();
  video_packet_ = av_packet_alloc();
  if (config_.file_name != nullptr) {
    setFileName(config_.file_name);
  } else {
    AVLOG(AVLOG_WARN) << "FFMuxer" << " MuxerConfig file url not set!";
  }
  // The caller's text need not outlive the constructor.
  config_.file_name = file_name_.c_str();
}

FFMuxer::~FFMuxer() {
  AVLOG(AVLOG_INFO) << "~FFMuxer" << " filename: " << file_name_ << " muxer deconstruct";
  stop();
  av_packet_free(&audio_packet_);
  av_packet_free(&video_packet_);
  av_freep(&raw_buffer_);
  raw_buffer_size_ = 0;
}

int32_t FFMuxer::setFileName(const char* file_name) {
  AVLOG(AVLOG_INFO) << "setFileName" << " filename: " << file_name;
  const std::string name(file_name);
  const std::string format_name = FormatNameOf(name);
  const AVOutputFormat* format = av_guess_format(format_name.c_str(), name.c_str(), nullptr);
  AVFormatContext* ctx = nullptr;
  const int r = avformat_alloc_output_context2(&ctx, format, nullptr, name.c_str());
  if (r < 0 || ctx == nullptr) {
    AVLOG(AVLOG_ERROR) << "setFileName" << "avformat_alloc_output_context2 init file :" << name
                       << " failed, error msg:" << AVErrorToString(r < 0 ? r : AVERROR_UNKNOWN);
    return AVCODEC_ERR_FAILED;
  }
  ctx_ = ctx;
  file_name_ = name;
  return AVCODEC_OK;
}

bool FFMuxer::nameEndsWithMp4() const {
  return file_name_.size() >= 3 && file_name_.compare(file_name_.size() - 3, 3, "mp4") == 0;
}

AVBSFContext* FFMuxer::createFilter(const char* name, const AVStream* stream) {
  const AVBitStreamFilter* filter = av_bsf_get_by_name(name);
  if (filter == nullptr) return nullptr;
  AVBSFContext* bsf = nullptr;
  if (av_bsf_alloc(filter, &bsf) < 0) return nullptr;
  if (avcodec_parameters_copy(bsf->par_in, stream->codecpar) < 0) {
    av_bsf_free(&bsf);
    return nullptr;
  }
  bsf->time_base_in = stream->time_base;
  if (av_bsf_init(bsf) < 0) {
    av_bsf_free(&bsf);
    return nullptr;
  }
  return bsf;
}

int32_t FFMuxer::setAudioMetaData(const AudioMetaData& meta) {
  KeepMetaData(meta, audio_meta_, audio_extradata_);
  DumpAudioMetaData(meta);
  return AVCODEC_OK;
}

int32_t FFMuxer::setVideoMetaData(const VideoMetaData& meta) {
  KeepMetaData(meta, video_meta_, video_extradata_);
  DumpVideoMetaData(meta);
  return AVCODEC_OK;
}

int32_t FFMuxer::addAudioStream(const AudioMetaData& meta) {
  AVLOG(AVLOG_INFO) << "addAudioStream" << " file name:" << file_name_;
  setAudioMetaData(meta);
  if (meta.codec_type == CODEC_NONE) {
    AVLOG(AVLOG_WARN) << "addAudioStream" << " filename: " << file_name_
                      << " audio metadata invalid!";
    return AVCODEC_ERR_FAILED;
  }
  if (ctx_ == nullptr) {
    AVLOG(AVLOG_WARN) << "addAudioStream" << " filename: " << file_name_ << "file not open.";
    return AVCODEC_ERR_NOT_OPEN;
  }
  AVStream* st = avformat_new_stream(ctx_, nullptr);
  if (st == nullptr) return AVCODEC_ERR_FAILED;
  st->id = static_cast<int>(ctx_->nb_streams) - 1;
  AVLOG(AVLOG_INFO) << "Not user ffmepg new api!";

  AVCodecParameters* par = st->codecpar;
  par->codec_type = AVMEDIA_TYPE_AUDIO;
  par->codec_id = ToAVCodecID(meta.codec_type);
  par->codec_tag = 0;
  par->bits_per_raw_sample = meta.bits_per_raw_sample;
  av_channel_layout_uninit(&par->ch_layout);
  if (meta.channels == 1) {
    par->ch_layout = AV_CHANNEL_LAYOUT_MONO;
  } else if (meta.channels == 2) {
    par->ch_layout = AV_CHANNEL_LAYOUT_STEREO;
  } else {
    par->ch_layout.order = AV_CHANNEL_ORDER_UNSPEC;
    par->ch_layout.nb_channels = meta.channels;
  }
  par->format = AV_SAMPLE_FMT_S16;
  par->bit_rate = meta.bitrate;
  par->sample_rate = meta.samplerate;
  par->profile = FF_PROFILE_UNKNOWN;
  par->level = FF_LEVEL_UNKNOWN;
  st->time_base = AVRational{1, meta.samplerate};
  if (!audio_extradata_.empty() && meta.codec_type == CODEC_AAC) {
    if (!SetExtradata(par, audio_extradata_)) return AVCODEC_ERR_FAILED;
  }

  if (nameEndsWithMp4()) {
    if (aac_filter_ != nullptr) av_bsf_free(&aac_filter_);
    aac_filter_ = createFilter("aac_adtstoasc", st);
    if (aac_filter_ != nullptr) {
      AVLOG(AVLOG_INFO) << "addAudioStream" << " create aac_adtstoasc filter success!";
    } else {
      AVLOG(AVLOG_ERROR) << "addAudioStream" << " create aac_adtstoasc filter failed!";
    }
  }
  audio_stream_ = st;
  AVLOG(AVLOG_INFO) << "addAudioStream" << " filename: " << file_name_
                    << " stream->time_base.den " << st->time_base.den;
  return st->index;
}

int32_t FFMuxer::addVideoStream(const VideoMetaData& meta) {
  AVLOG(AVLOG_INFO) << "addVideoStream" << " file name:" << file_name_;
  setVideoMetaData(meta);
  if (meta.codec_type == CODEC_NONE) {
    AVLOG(AVLOG_WARN) << "addVideoStream" << " filename: " << file_name_
                      << " videos metadata invalid!";
    return AVCODEC_ERR_FAILED;
  }
  if (meta.width < 1 || meta.height < 1) return AVCODEC_ERR_INVALID;
  if (ctx_ == nullptr) {
    AVLOG(AVLOG_WARN) << "addVideoStream" << " filename: " << file_name_ << " file not open.";
    return AVCODEC_ERR_NOT_OPEN;
  }
  AVStream* st = avformat_new_stream(ctx_, nullptr);
  if (st == nullptr) return AVCODEC_ERR_FAILED;
  st->id = static_cast<int>(ctx_->nb_streams) - 1;

  AVCodecParameters* par = st->codecpar;
  par->codec_type = AVMEDIA_TYPE_VIDEO;
  par->codec_id = ToAVCodecID(meta.codec_type);
  par->codec_tag = 0;
  par->format = AV_PIX_FMT_YUV420P;
  par->bit_rate = meta.bitrate;
  par->width = meta.width;
  par->height = meta.height;
  par->profile = meta.profile;
  par->level = meta.level;
  if (!video_extradata_.empty()) {
    if (!SetExtradata(par, video_extradata_)) return AVCODEC_ERR_FAILED;
  }
  st->time_base = AVRational{1, 90000};

  if (nameEndsWithMp4()) {
    // No filter of this name exists: packets reach the MP4 writer as they
    // arrive (start codes), which converts them itself.
    if (h264_filter_ != nullptr) av_bsf_free(&h264_filter_);
    h264_filter_ = createFilter("h264_mp4toannnexb", st);
    if (h264_filter_ == nullptr) {
      AVLOG(AVLOG_ERROR) << "addVideoStream" << " create h264_mp4toannnexb filter failed!";
    } else {
      AVLOG(AVLOG_INFO) << "addVideoStream" << " create h264_mp4toannexb filter success!";
    }
  }
  video_stream_ = st;
  AVLOG(AVLOG_INFO) << "addVideoStream" << " filename: " << file_name_
                    << " stream->time_base.den " << st->time_base.den;
  return st->index;
}

int32_t FFMuxer::start() {
  AVLOG(AVLOG_INFO) << "start" << " start begin ";
  if (started_) {
    AVLOG(AVLOG_WARN) << "start" << " filename: " << file_name_
                      << " ff_muxer already started,return";
    return AVCODEC_OK;
  }
  if (ctx_ == nullptr) {
    AVLOG(AVLOG_WARN) << " filename: " << file_name_ << " file not open, ctx_ is null.";
    return AVCODEC_ERR_NOT_OPEN;
  }
  // A retry after a failed header opens the file anew.
  if (ctx_->pb != nullptr) closeOutput();
  failed_ = false;
  duration_slot_ = WebmDurationSlot();
  int r = openOutput();
  if (r < 0) {
    AVLOG(AVLOG_ERROR) << "start" << " filename: " << file_name_
                       << " avio_open failed. Could not open file:" << file_name_
                       << ", error msg:" << AVErrorToString(r);
    base::report_write_failure(file_name_, AVUNERROR(r));
    return AVCODEC_ERR_FAILED;
  }
  base::report_file_created(file_name_);
  ctx_->max_interleave_delta = kMaxInterleaveDelta;
  AVDictionary* options = nullptr;
  r = av_dict_set(&options, "movflags", "faststart", 0);
  if (r < 0) {
    AVLOG(AVLOG_WARN) << "start" << " av_opt_set set moov failed : " << r;
  } else {
    AVLOG(AVLOG_INFO) << "start" << "set moov success,result : " << r;
  }
  if (ctx_->oformat != nullptr && std::strcmp(ctx_->oformat->name, "mpegts") == 0) {
    // A player reads the segments of a playlist as one stream: each file's
    // first packets say their counters start anew, so the last picture of
    // the segment before is not taken for damaged.
    av_dict_set(&options, "mpegts_flags", "+initial_discontinuity", 0);
  }
  r = avformat_write_header(ctx_, &options);
  av_dict_free(&options);
  if (r < 0) {
    AVLOG(AVLOG_ERROR) << "start" << "avformat_write_header failed, error msg:"
                       << AVErrorToString(r);
    reportIoError();
    return AVCODEC_ERR_FAILED;
  }
  started_ = true;
  last_flush_ = std::chrono::steady_clock::now();
  ts_ = std::strcmp(ctx_->oformat->name, "mpegts") == 0;
  ts_held_ms_ = 0;
  durable_bytes_ = 0;
  if (isWebm()) {
    given_end_ms_ = 0;
    durable_end_ms_ = 0;
    avio_flush(ctx_->pb);
    durable_bytes_ = tail_.position;
    uint8_t head[4096];
    const ssize_t n = ::pread(tail_.fd, head, sizeof head, 0);
    if (n <= 0 || !FindWebmDurationSlot(head, static_cast<size_t>(n), &duration_slot_)) {
      duration_slot_ = WebmDurationSlot();
      AVLOG(AVLOG_WARN) << "start" << " filename: " << file_name_
                        << " no place for the duration found in the header";
    }
    noteDurable();
  }
  AVLOG(AVLOG_INFO) << "start" << " start success ";
  return AVCODEC_OK;
}

int32_t FFMuxer::pushMediaPacket(const MediaPacket* packet) {
  if (packet == nullptr) return AVCODEC_ERR_INVALID;
  if (!started_) {
    AVLOG(AVLOG_WARN) << "pushMediaPacket" << " file name : " << file_name_ << " not start!";
    return AVCODEC_ERR_FAILED;
  }
  if (IsAudio(packet->codec_type)) return handleAudioPacket(packet);
  if (IsVideo(packet->codec_type)) return handleVideoPacket(packet);
  return AVCODEC_ERR_INVALID;
}

int32_t FFMuxer::handleAudioPacket(const MediaPacket* packet) {
  if (packet->data == nullptr || packet->size == 0 || packet->size > INT32_MAX) {
    AVLOG(AVLOG_ERROR) << "handleAudioPacket" << " packet codec type error!";
    return AVCODEC_ERR_INVALID;
  }
  if (ctx_ == nullptr || audio_stream_ == nullptr) {
    AVLOG(AVLOG_ERROR) << "handleAudioPacket" << " FFmpeg muxer not init.";
    return AVCODEC_ERR_NOT_OPEN;
  }
  audio_span_.Track(packet->pts, file_name_, "audio");
  AVPacket* pkt = audio_packet_;
  av_packet_unref(pkt);
  pkt->data = packet->data;
  pkt->size = static_cast<int>(packet->size);
  pkt->stream_index = audio_stream_->index;
  const AVRational tb{packet->time_base_num, packet->time_base_den};
  pkt->pts = av_rescale_q(packet->pts, tb, audio_stream_->time_base);
  pkt->dts = pkt->pts;
  pkt->duration = GapDuration(pkt->dts, &audio_last_dts_);
  pkt->flags = 0;
  return writePacket(pkt, aac_filter_, true);
}

int32_t FFMuxer::handleVideoPacket(const MediaPacket* packet) {
  if (packet->data == nullptr || packet->size == 0 || packet->size > INT32_MAX) {
    AVLOG(AVLOG_ERROR) << "handleVideoPacket" << " packet codec type error!";
    return AVCODEC_ERR_INVALID;
  }
  if (ctx_ == nullptr || video_stream_ == nullptr) {
    AVLOG(AVLOG_ERROR) << "handleVideoPacket" << " FFmpeg muxer not init.";
    return AVCODEC_ERR_NOT_OPEN;
  }
  video_span_.Track(packet->pts, file_name_, "video", "handleVideoPacket");
  AVPacket* pkt = video_packet_;
  av_packet_unref(pkt);
  pkt->data = packet->data;
  pkt->size = static_cast<int>(packet->size);
  pkt->stream_index = video_stream_->index;
  const AVRational tb{packet->time_base_num, packet->time_base_den};
  pkt->dts = av_rescale_q(packet->dts, tb, video_stream_->time_base);
  pkt->pts = av_rescale_q(packet->pts, tb, video_stream_->time_base);
  pkt->flags = packet->frame_type == 1 ? AV_PKT_FLAG_KEY : 0;
  const bool may_reorder = packet->codec_type == CODEC_H264 || packet->codec_type == CODEC_H264_ALT ||
                           packet->codec_type == CODEC_HEVC || packet->codec_type == CODEC_HEVC_ALT;
  if (video_shift_known_ || !may_reorder) return writeVideo(pkt);
  AVPacket* held = av_packet_clone(pkt);
  av_packet_unref(pkt);
  if (held == nullptr) return AVCODEC_ERR_FAILED;
  held_video_.push_back(held);
  const int64_t span = av_rescale_q(held->dts - held_video_.front()->dts, video_stream_->time_base, AVRational{1, 1000});
  if (held_video_.size() < kReorderHoldPackets && span < kReorderHoldMs) return AVCODEC_OK;
  return releaseHeldVideo();
}

int32_t FFMuxer::releaseHeldVideo() {
  if (held_video_.empty()) return AVCODEC_OK;
  // How far a picture is shown before the latest shown so far, at most.
  int64_t newest = AV_NOPTS_VALUE;
  for (const AVPacket* p : held_video_) {
    newest = std::max(newest, p->pts);
    video_dts_shift_ = std::max(video_dts_shift_, newest - p->pts);
  }
  if (video_dts_shift_ > 0) {
    video_dts_shift_ += av_rescale_q(kReorderMarginMs, AVRational{1, 1000}, video_stream_->time_base);
    AVLOG(AVLOG_INFO) << "file: " << file_name_ << " pictures reorder: decoded "
                      << av_rescale_q(video_dts_shift_, video_stream_->time_base, AVRational{1, 1000})
                      << " ms before the latest shown";
  }
  video_shift_known_ = true;
  int32_t result = AVCODEC_OK;
  while (!held_video_.empty()) {
    AVPacket* p = held_video_.front();
    held_video_.pop_front();
    av_packet_unref(video_packet_);
    av_packet_move_ref(video_packet_, p);
    av_packet_free(&p);
    if (writeVideo(video_packet_) != AVCODEC_OK) result = AVCODEC_ERR_FAILED;
  }
  return result;
}

int32_t FFMuxer::writeVideo(AVPacket* pkt) {
  if (video_dts_shift_ > 0) {
    // Decoding times from the presentation times, not from arrival: a
    // picture that came late does not push its decoding time past the
    // pictures shown before it.
    video_newest_pts_ = std::max(video_newest_pts_, pkt->pts);
    pkt->dts = video_newest_pts_ - video_dts_shift_;
    // Pictures shown earlier each decode 1 ms after the one before.
    const int64_t ms = av_rescale_q(1, AVRational{1, 1000}, video_stream_->time_base);
    if (video_last_dts_ != AV_NOPTS_VALUE && pkt->dts < video_last_dts_ + ms) pkt->dts = video_last_dts_ + ms;
  }
  // Reordered deeper than the file's first pictures showed: shown at its
  // decoding time rather than refused by the writer.
  if (pkt->pts < pkt->dts) {
    if (!video_late_pts_said_) {
      AVLOG(AVLOG_WARN) << "file: " << file_name_ << " picture shown before its decoding time moved to it";
    }
    video_late_pts_said_ = true;
    pkt->pts = pkt->dts;
  }
  pkt->duration = GapDuration(pkt->dts, &video_last_dts_);
  return writePacket(pkt, h264_filter_, false);
}

int32_t FFMuxer::writePacket(AVPacket* pkt, AVBSFContext* filter, bool audio) {
  // The first failed write ends the file: later packets would count in its
  // duration without reaching the disk.
  if (failed_.load()) {
    av_packet_unref(pkt);
    return AVCODEC_ERR_FAILED;
  }
  const bool packet_was_key = (pkt->flags & AV_PKT_FLAG_KEY) != 0;
  if (isWebm() && pkt->pts != AV_NOPTS_VALUE) {
    const AVStream* st = ctx_->streams[pkt->stream_index];
    const int64_t end = av_rescale_q(pkt->pts + std::max<int64_t>(pkt->duration, 0), st->time_base,
                                     AVRational{1, 1000});
    given_end_ms_ = std::max(given_end_ms_, end);
  }
  int r = 0;
  bool filtered = false;
  if (filter != nullptr && av_bsf_send_packet(filter, pkt) == 0) {
    filtered = true;
    while (r == 0 && av_bsf_receive_packet(filter, pkt) == 0) {
      bytes_written_ += pkt->size;
      r = av_interleaved_write_frame(ctx_, pkt);
      av_packet_unref(pkt);
    }
  }
  if (!filtered) {
    bytes_written_ += pkt->size;
    r = av_interleaved_write_frame(ctx_, pkt);
    av_packet_unref(pkt);
  }
  if (r == 0) {
    keepOnDisk(!audio && packet_was_key);
    if (!reportIoError()) return AVCODEC_OK;
    failed_ = true;
    return AVCODEC_ERR_FAILED;
  }
  if (reportIoError()) failed_ = true;
  if (audio) {
    AVLOG(AVLOG_ERROR) << "handleAudioPacket" << " write audio packet failed. error msg:"
                       << AVErrorToString(r) << " file: " << file_name_;
  } else {
    AVLOG(AVLOG_ERROR) << " write video packet failed. error msg:" << AVErrorToString(r)
                       << " timebase: " << (video_stream_ ? video_stream_->time_base.den : 0)
                       << " file: " << file_name_;
  }
  return AVCODEC_ERR_FAILED;
}

int32_t FFMuxer::stop() {
  AVLOG(AVLOG_INFO) << "stop" << " file name:" << file_name_;
  int32_t result = AVCODEC_OK;
  if (started_ && video_stream_ != nullptr && releaseHeldVideo() != AVCODEC_OK) result = AVCODEC_ERR_FAILED;
  for (AVPacket* p : held_video_) av_packet_free(&p);
  held_video_.clear();
  video_shift_known_ = false;
  video_dts_shift_ = 0;
  video_newest_pts_ = AV_NOPTS_VALUE;
  video_late_pts_said_ = false;
  audio_stream_ = nullptr;
  video_stream_ = nullptr;
  audio_span_.Reset();
  video_span_.Reset();
  audio_last_dts_ = AV_NOPTS_VALUE;
  video_last_dts_ = AV_NOPTS_VALUE;
  if (ctx_ != nullptr) {
    // A WebM that lost bytes keeps what its last flush put on disk; the
    // trailer would give it the duration of everything it was handed.
    if (started_ && isWebm() && ioError() < 0) {
      result = AVCODEC_ERR_FAILED;
    } else if (started_) {
      const int r = av_write_trailer(ctx_);
      if (r < 0) {
        AVLOG(AVLOG_ERROR) << "stop" << " filename: " << file_name_
                           << " av_write_trailer failed, error msg:" << AVErrorToString(r);
        result = AVCODEC_ERR_FAILED;
      }
    }
    if (started_ && isWebm() && ctx_->pb != nullptr) {
      avio_flush(ctx_->pb);
      if (ioError() < 0) {
        failed_ = true;
        cutToDurable();
      }
    }
    if (ctx_->pb != nullptr) {
      // The I/O layer keeps its first write error; closing would drop the
      // error of its own final flush, so flush first.
      avio_flush(ctx_->pb);
      if (started_) reportIoError();
      const int pb_error = ioError();
      const int r = closeOutput();
      if (started_ && (r < 0 || pb_error < 0)) {
        AVLOG(AVLOG_ERROR) << "stop" << " filename: " << file_name_
                           << " closing the file failed, error msg:"
                           << AVErrorToString(r < 0 ? r : pb_error);
        result = AVCODEC_ERR_FAILED;
        if (ts_) {
          failed_ = true;
          cutTsToDurable();
        }
      }
    }
    avformat_free_context(ctx_);
    ctx_ = nullptr;
    AVLOG(AVLOG_INFO) << "stop" << " ff_muxer free context";
  }
  av_bsf_free(&aac_filter_);
  av_bsf_free(&h264_filter_);
  started_ = false;
  return result;
}

void FFMuxerSetFlushIntervalForTesting(int64_t ms) { g_flush_interval_ms.store(ms); }

void FFMuxer::keepOnDisk(bool key_frame) {
  if (ctx_ == nullptr || ctx_->pb == nullptr) return;
  const auto now = std::chrono::steady_clock::now();
  if (!key_frame &&
      now - last_flush_ < std::chrono::milliseconds(g_flush_interval_ms.load())) {
    return;
  }
  last_flush_ = now;
  // TS and WebM hand over what they hold (a WebM cluster ends here); an
  // MP4 of this writer has its index written at the close only.
  if (!nameEndsWithMp4() && (ctx_->oformat->flags & AVFMT_ALLOW_FLUSH) != 0) {
    av_write_frame(ctx_, nullptr);
  }
  avio_flush(ctx_->pb);
  if (isWebm() && ioError() == 0) noteDurable();
  // Whole PES packets up to here: a TS the disk stops taking is cut back
  // to this point.
  if (ts_ && ioError() == 0) durable_bytes_ = avio_tell(ctx_->pb);
}

void FFMuxer::noteDurable() {
  durable_end_ms_ = given_end_ms_;
  durable_bytes_ = tail_.position;
  if (duration_slot_.offset < 0) return;
  const int e = WriteWebmDuration(tail_.fd, duration_slot_, given_end_ms_);
  if (e != 0 && tail_.error == 0) tail_.error = e;
}

void FFMuxer::cutToDurable() {
  const int64_t keep = durable_bytes_;
  if (::ftruncate(tail_.fd, static_cast<off_t>(keep)) != 0) {
    AVLOG(AVLOG_ERROR) << "stop" << " filename: " << file_name_
                       << " could not cut the file at " << keep << ": " << std::strerror(errno);
  }
  // Nothing more lands past the cut.
  tail_.written_end = keep;
  if (duration_slot_.offset >= 0) WriteWebmDuration(tail_.fd, duration_slot_, durable_end_ms_);
  AVLOG(AVLOG_WARN) << "stop" << " filename: " << file_name_ << " the disk took " << keep
                    << " bytes, " << durable_end_ms_.load() << " ms";
}

void FFMuxer::cutTsToDurable() {
  if (::truncate(file_name_.c_str(), static_cast<off_t>(durable_bytes_)) != 0) {
    AVLOG(AVLOG_ERROR) << "stop" << " filename: " << file_name_
                       << " could not cut the file at " << durable_bytes_ << ": "
                       << std::strerror(errno);
  }
  ts_held_ms_ = durable_bytes_ > 0 ? std::max<int64_t>(MediaFileDurationMs(file_name_), 0) : 0;
  AVLOG(AVLOG_WARN) << "stop" << " filename: " << file_name_ << " the disk took "
                    << durable_bytes_ << " bytes, " << ts_held_ms_.load() << " ms";
}

bool FFMuxer::reportIoError() {
  if (ctx_ == nullptr || ctx_->pb == nullptr || ioError() >= 0) return false;
  base::report_write_failure(file_name_, AVUNERROR(ioError()));
  return true;
}

// WebM through the write context that survives a full disk: its trailer
// then still writes the duration into the file.
int FFMuxer::openOutput() {
  const bool webm = file_name_.size() >= 5 &&
                    file_name_.compare(file_name_.size() - 5, 5, ".webm") == 0;
  if (!webm) return avio_open(&ctx_->pb, file_name_.c_str(), AVIO_FLAG_WRITE);
  webm_ = webm;
  tail_ = TailSafeOutput();
  // Read too: the header is read back to find the place of the duration.
  tail_.fd = ::open(file_name_.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (tail_.fd < 0) return AVERROR(errno);
  ctx_->pb = NewTailSafeAvio(&tail_);
  if (ctx_->pb == nullptr) {
    ::close(tail_.fd);
    tail_.fd = -1;
    return AVERROR(ENOMEM);
  }
  ctx_->flags |= AVFMT_FLAG_CUSTOM_IO;
  return 0;
}

int FFMuxer::closeOutput() {
  if (tail_.fd < 0) return avio_closep(&ctx_->pb);
  FreeTailSafeAvio(&ctx_->pb);
  const int r = ::close(tail_.fd) != 0 ? AVERROR(errno) : 0;
  tail_.fd = -1;
  return r;
}

int FFMuxer::ioError() const {
  if (tail_.fd >= 0) return tail_.error != 0 ? AVERROR(tail_.error) : 0;
  return ctx_->pb != nullptr ? ctx_->pb->error : 0;
}

const char* FFMuxer::getFileName() { return file_name_.c_str(); }

int64_t FFMuxer::getFileSize() { return bytes_written_; }

int64_t FFMuxer::getDuration() {
  if (failed_.load() && webm_) return durable_end_ms_.load();
  if (failed_.load() && ts_) return ts_held_ms_.load();
  return LongerSpan(audio_span_, video_span_);
}

}  // namespace avcodec
}  // namespace tavro
