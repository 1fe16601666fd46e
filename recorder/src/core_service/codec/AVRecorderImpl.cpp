#include "core_service/codec/AVRecorderImpl.h"

#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <set>

#include "base/time_helpers.h"
#include "cloud_application_library/avcodec/avapp/multi_muxer.h"
#include "cloud_application_library/avcodec/common/media_packet.h"
#include "core_service/codec/CodecHelpers.h"
#include "core_service/codec/CodecLog.h"
#include "core_service/session_temp_files.h"

extern "C" {
#include <libavutil/mathematics.h>
}

namespace tavro {
namespace Corvel2 {

namespace {

using avcodec::MultiMuxerConfig;

constexpr AVRational kMs{1, 1000};
// The information file takes no codec for audio lines.
constexpr auto kAudioCodecNumber = static_cast<recording::MediaCodecType>(0);

bool validTimeBase(AVRational tb) { return tb.num > 0 && tb.den > 0; }

int64_t rescale(int64_t ts, AVRational from, AVRational to) {
  if (!validTimeBase(from) || !validTimeBase(to)) return ts;
  return av_rescale_q(ts, from, to);
}

int64_t toMs(int64_t ts, AVRational tb) { return rescale(ts, tb, kMs); }

int64_t utcMsOf(const StartTime& t) {
  return base::tick_ms_to_utc_ms(static_cast<uint64_t>(toMs(t.ts, t.time_base)));
}

// Media-packet codec of a video CODEC_TYPE; -1 for one without a mapping.
int32_t videoPacketCodec(int32_t codec_type) {
  switch (codec_type) {
    case CODEC_TYPE_VP8: return avcodec::CODEC_VP8;
    case CODEC_TYPE_H264: return avcodec::CODEC_H264;
    case CODEC_TYPE_H265: return avcodec::CODEC_HEVC;
    default: return -1;
  }
}

int32_t audioPacketCodec(int32_t codec_type) {
  return codec_type == CODEC_TYPE_MP3 ? avcodec::CODEC_MP3 : avcodec::CODEC_AAC;
}

// Points the reusable media packet at new bytes, creating it at first use.
avcodec::MediaPacket* pointPacket(avcodec::MediaPacket** packet, const uint8_t* data,
                                  size_t size) {
  if (*packet == nullptr) {
    *packet = avcodec::CreateMediaPacketNoneCopy(data, size);
  } else {
    (*packet)->data = const_cast<uint8_t*>(data);
    (*packet)->size = size;
  }
  return *packet;
}

std::mutex& leaseMutex() {
  static std::mutex m;
  return m;
}

std::set<std::string>& heldPaths() {
  static std::set<std::string> paths;
  return paths;
}

avcodec::IMultiMuxer* makeMuxer(int32_t mode, const std::string& file_name,
                                const std::vector<int32_t>& targets) {
  const std::string base = muxerBaseName(file_name);
  MultiMuxerConfig config;
  config.mode = mode;
  config.initial_type = MultiMuxerConfig::MUXER_TYPE_NONE;
  config.base_file_name = base.c_str();
  avcodec::IMultiMuxer* muxer = avcodec::CreateMultiMuxer(config);
  if (muxer == nullptr) return nullptr;
  for (int32_t t : targets) muxer->addTargetFile(t);
  return muxer;
}

void destroyMuxer(avcodec::IMultiMuxer** muxer, avcodec::MediaPacket** a,
                  avcodec::MediaPacket** b) {
  if (*muxer == nullptr) return;
  (*muxer)->stop();
  avcodec::DestoryMultiMuxer(muxer);
  if (a && *a) avcodec::DestoryMediaPacketNoneCopy(a);
  if (b && *b) avcodec::DestoryMediaPacketNoneCopy(b);
}

}  // namespace

// ---- file names ----

FileNameLease::~FileNameLease() { release(); }

FileNameLease::FileNameLease(FileNameLease&& other) noexcept : paths_(std::move(other.paths_)) {
  other.paths_.clear();
}

FileNameLease& FileNameLease::operator=(FileNameLease&& other) noexcept {
  if (this != &other) {
    release();
    paths_ = std::move(other.paths_);
    other.paths_.clear();
  }
  return *this;
}

bool FileNameLease::tryAcquire(const std::vector<std::string>& paths, FileNameLease* lease) {
  std::lock_guard<std::mutex> lk(leaseMutex());
  auto& held = heldPaths();
  for (const auto& p : paths) {
    if (held.count(p) != 0 || ::access(p.c_str(), F_OK) == 0) return false;
  }
  if (lease) lease->release();
  for (const auto& p : paths) held.insert(p);
  if (lease) lease->paths_ = paths;
  return true;
}

void FileNameLease::release() {
  if (paths_.empty()) return;
  std::lock_guard<std::mutex> lk(leaseMutex());
  for (const auto& p : paths_) heldPaths().erase(p);
  paths_.clear();
}

std::string muxerBaseName(const std::string& file_name) {
  const size_t dot = file_name.rfind('.');
  return dot == std::string::npos ? std::string() : file_name.substr(0, dot);
}

std::string targetExtension(int32_t type) {
  switch (type) {
    case MultiMuxerConfig::MUXER_TYPE_MP4_MP4V2:
    case MultiMuxerConfig::MUXER_TYPE_MP4: return ".mp4";
    case MultiMuxerConfig::MUXER_TYPE_TS: return ".ts";
    case MultiMuxerConfig::MUXER_TYPE_WEBM: return ".webm";
    case MultiMuxerConfig::MUXER_TYPE_AAC: return ".aac";
    case MultiMuxerConfig::MUXER_TYPE_MP3: return ".mp3";
    default: return std::string();
  }
}

std::vector<int32_t> mixingTargets(int32_t mixed_video_audio, int64_t limit_ms) {
  switch (mixed_video_audio) {
    case 6: return {MultiMuxerConfig::MUXER_TYPE_TS};
    case 7: return {MultiMuxerConfig::MUXER_TYPE_TS, MultiMuxerConfig::MUXER_TYPE_MP4};
    case 0:
      return {limit_ms >= 0 ? MultiMuxerConfig::MUXER_TYPE_MP4_MP4V2
                            : MultiMuxerConfig::MUXER_TYPE_NONE};
    // Segmented, the playlist lists each file under its ".ts" name, and an
    // MP4 is no segment a player takes: the TS is written beside it.
    default:
      if (limit_ms > 0) return {MultiMuxerConfig::MUXER_TYPE_TS, MultiMuxerConfig::MUXER_TYPE_MP4};
      return {MultiMuxerConfig::MUXER_TYPE_MP4};
  }
}

std::vector<int32_t> separateTargets(const std::string& file_name, int32_t mixed_video_audio,
                                     int32_t codec_type, int64_t limit_ms) {
  const size_t slash = file_name.rfind('/');
  const std::string base = slash == std::string::npos ? file_name : file_name.substr(slash + 1);
  const std::string ext = getFormatName(base);
  if (ext == "aac") return {MultiMuxerConfig::MUXER_TYPE_AAC};
  if (ext == "mp3") return {MultiMuxerConfig::MUXER_TYPE_MP3};
  if (ext == "webm") return {MultiMuxerConfig::MUXER_TYPE_WEBM};
  const int32_t mp4 = (codec_type == CODEC_TYPE_H265 || limit_ms < 0)
                          ? MultiMuxerConfig::MUXER_TYPE_MP4
                          : MultiMuxerConfig::MUXER_TYPE_MP4_MP4V2;
  switch (mixed_video_audio) {
    case 4:
    case 6: return {MultiMuxerConfig::MUXER_TYPE_TS};
    case 5:
    case 7: return {MultiMuxerConfig::MUXER_TYPE_TS, mp4};
    // Segmented recording names its files ".ts" and lists them so in the
    // playlist; an MP4 target would leave the playlist pointing at nothing.
    default: return {ext == "ts" ? MultiMuxerConfig::MUXER_TYPE_TS : mp4};
  }
}

namespace {

// In the TS-and-MP4 modes the TS file only backs the MP4 up; the end of
// the session removes the ones noted here.
void noteTemporaryTs(const std::string& file_name, const std::vector<int32_t>& targets,
                     int32_t mixed_video_audio) {
  if (mixed_video_audio != 5 && mixed_video_audio != 7) return;
  for (int32_t t : targets) {
    if (t == MultiMuxerConfig::MUXER_TYPE_TS) {
      recording::note_session_temp_file(muxerBaseName(file_name) + targetExtension(t));
    }
  }
}

}  // namespace

std::vector<std::string> targetFiles(const std::string& file_name,
                                     const std::vector<int32_t>& targets) {
  std::vector<std::string> files;
  const std::string base = muxerBaseName(file_name);
  for (int32_t t : targets) {
    const std::string ext = targetExtension(t);
    if (!ext.empty()) files.push_back(base + ext);
  }
  return files;
}

// ---- mixing recorder ----

MixingRecorder::MixingRecorder(const char* file_name, int64_t limit, AVHLSRecorder* hls,
                               uint32_t uid, recording::IBaseFileInfo* file_info,
                               int32_t mixed_video_audio)
    : file_name_(file_name ? file_name : ""),
      limitDuration(limit),
      hls_(hls),
      uid_(uid),
      file_info_(file_info) {
  CODEC_SLOG(INFO_LOG) << "New mixing record file:" << file_name_ << " limitDuration:" << limit
                       << ", mixed_video_audio : " << mixed_video_audio;
  const std::vector<int32_t> targets = mixingTargets(mixed_video_audio, limit);
  noteTemporaryTs(file_name_, targets, mixed_video_audio);
  muxer_ = makeMuxer(MultiMuxerConfig::MULTI_MUXER_MIXED, file_name_, targets);
}

MixingRecorder::~MixingRecorder() {
  int64_t held_ms = -1;
  if (muxer_ != nullptr) {
    muxer_->stop();
    held_ms = muxer_->failedWriteDurationMs();
  }
  destroyMuxer(&muxer_, &video_packet_, &audio_packet_);
  if (limitDuration > 0) {
    // A file closed by a codec change, a split or the end of the recording
    // belongs in the playlist as much as one cut by the limit.
    if (total_duration_ <= 0) total_duration_ = written_ms_;
    // One the disk cut, for what it holds.
    if (held_ms >= 0) total_duration_ = std::min(total_duration_, held_ms);
    if (total_duration_ > 0 && hls_ != nullptr) {
      SegmentInfo info;
      info.sid = uid_;
      info.type = _ST_ALL;
      info.filename = file_name_;
      info.start_utc_ms = utcMsOf(start_);
      info.duration_ms = total_duration_;
      hls_->onSegmentEvent(info, track_events_);
    }
    CODEC_SLOG(INFO_LOG) << "~MixingRecorder uid" << uid_ << " type " << 2 << " total_duration_ "
                         << total_duration_ << " segmented_by_time_ "
                         << (segmented_by_time_ ? 1 : 0);
  }
  if (file_info_ != nullptr) file_info_->CleanupSession();
}

void MixingRecorder::Write(AVData* d) {
  if (muxer_ == nullptr || d == nullptr) return;
  if (isVideoCodecType(d->codecType)) {
    if (d->packet == nullptr) return;
    writeVideo(d);
  } else if (isAudioCodecType(d->codecType)) {
    // Audio may come as bare bytes (per-user AAC) as well as in a packet.
    if (d->packet == nullptr && (d->data == nullptr || d->size <= 0)) return;
    writeAudio(d);
  }
}

void MixingRecorder::writeVideo(AVData* d) {
  AVPacket* pkt = d->packet;
  if (pkt->data == nullptr || pkt->size <= 0) return;
  const bool key = isVideoKeyFrame(d);
  if (!started_) {
    if (!key) return;
    start_.ts = pkt->dts;
    start_.time_base = d->time_base;
    offset_ = base_start_.ts <= 0
                  ? start_.ts
                  : rescale(base_start_.ts, base_start_.time_base, d->time_base);
    video_codec_ = d->codecType;
    started_ = true;
    muxer_->start();
  }
  avcodec::MediaPacket* p = pointPacket(&video_packet_, pkt->data, static_cast<size_t>(pkt->size));
  if (p == nullptr) return;
  const int32_t codec = videoPacketCodec(d->codecType);
  if (codec >= 0) video_packet_codec_ = codec;
  p->codec_type = video_packet_codec_;
  p->frame_type = key ? 1 : 2;
  p->width = d->param.width;
  p->height = d->param.height;
  p->pts = rescale(pkt->pts - offset_, d->time_base, kMs);
  p->dts = rescale(pkt->dts - offset_, d->time_base, kMs);
  p->time_base_num = 1;
  p->time_base_den = 1000;
  muxer_->pushMediaPacket(p);
  written_ms_ = std::max(written_ms_, toMs(pkt->dts + pkt->duration, d->time_base) -
                                          toMs(start_.ts, start_.time_base));
  av_packet_unref(pkt);
}

void MixingRecorder::writeAudio(AVData* d) {
  if (!started_) return;
  const int32_t rate = d->param.sample_rate;
  if (rate <= 0) return;
  has_audio_ = true;
  if (audio_codec_ == CODEC_TYPE_NONE) audio_codec_ = d->codecType;
  const uint8_t* bytes = d->packet ? d->packet->data : d->data;
  const int size = d->packet ? d->packet->size : d->size;
  if (bytes == nullptr || size <= 0) return;
  const AVRational audio_tb{1, rate};
  // Packets from the encoder count samples; bare AAC bytes carry ms. Both
  // are brought to samples and rebased by the video offset.
  const int64_t t = d->packet ? d->packet->pts : d->pts;
  const int64_t pts = rescale(t, d->time_base, audio_tb) - rescale(offset_, start_.time_base, audio_tb);
  avcodec::MediaPacket* p = pointPacket(&audio_packet_, bytes, static_cast<size_t>(size));
  if (p == nullptr) return;
  p->stream_index = 1;
  p->codec_type = audioPacketCodec(d->codecType);
  p->time_base_num = 1;
  p->time_base_den = rate;
  p->sample_rate = rate;
  p->channels = d->param.channels;
  p->bits_per_sample = 16;
  p->pts = pts;
  p->dts = pts;
  muxer_->pushMediaPacket(p);
  if (d->packet) av_packet_unref(d->packet);
}

bool MixingRecorder::IsCodecHeaderChanged(const AVData* d) {
  if (!isVideoCodecType(d->codecType)) return false;
  return isCodecHeaderChanged(codec_header_, d);
}

bool MixingRecorder::IsCodecChanged(const AVData* d) {
  if (isVideoCodecType(d->codecType))
    return video_codec_ != CODEC_TYPE_NONE && video_codec_ != d->codecType;
  if (isAudioCodecType(d->codecType))
    return audio_codec_ != CODEC_TYPE_NONE && audio_codec_ != d->codecType;
  return false;
}

bool MixingRecorder::Valid() { return started_ && has_audio_; }

bool MixingRecorder::needsFilesForLateAudio(const AVData* d) {
  return has_audio_ && muxer_ != nullptr && isVideoKeyFrame(d) && muxer_->startedWithoutAudio();
}

bool MixingRecorder::isNeedSegmentation(const AVData* d, bool) {
  if (!started_ || !has_audio_) return false;
  if (limitDuration <= 0 || !isVideoKeyFrame(d)) return false;
  const int64_t elapsed = toMs(d->packet->dts, d->time_base) - toMs(start_.ts, start_.time_base);
  if (elapsed <= limitDuration) return false;
  total_duration_ = elapsed;
  segmented_by_time_ = true;
  return true;
}

void MixingRecorder::SetStartTime(const StartTime& start) { base_start_ = start; }

StartTime MixingRecorder::GetStartTime() { return start_; }

void MixingRecorder::AddTrackEvent(TrackEvent&) {}

// ---- separate recorder ----

SeparateRecorder::SeparateRecorder(const char* file_name, int64_t limit, AVHLSRecorder* hls,
                                   STREAM_TYPE type, uint32_t uid,
                                   recording::IBaseFileInfo* file_info,
                                   int32_t mixed_video_audio, int32_t codec_type, bool)
    : file_name_(file_name ? file_name : ""),
      limitDuration(limit),
      hls_(hls),
      stream_type(type),
      uid_(uid),
      file_info_(file_info) {
  CODEC_SLOG(INFO_LOG) << "New SeparateRecorder file:" << file_name_ << " limitDuration:" << limit
                       << " stream_type " << type << ", mixed_video_audio:" << mixed_video_audio
                       << " , codec type : " << codec_type;
  const size_t slash = file_name_.rfind('/');
  base_name_ = slash == std::string::npos ? file_name_ : file_name_.substr(slash + 1);
  const std::vector<int32_t> targets =
      separateTargets(file_name_, mixed_video_audio, codec_type, limit);
  noteTemporaryTs(file_name_, targets, mixed_video_audio);
  muxer_ = makeMuxer(MultiMuxerConfig::MULTI_MUXER_SEPARATE, file_name_, targets);
  if (muxer_ != nullptr) muxer_->start();
}

SeparateRecorder::~SeparateRecorder() {
  // A file the disk stopped taking closes at the time it holds, not at the
  // last packet it was given.
  int64_t held_ms = -1;
  if (muxer_ != nullptr) {
    muxer_->stop();
    held_ms = muxer_->failedWriteDurationMs();
  }
  destroyMuxer(&muxer_, &packet_, nullptr);
  if (held_ms >= 0 && info_create_ms_ >= 0) {
    CODEC_SLOG(WARN_LOG) << "~SeparateRecorder uid" << uid_ << " type " << stream_type
                         << " the file holds " << held_ms << " ms";
    pre_pts_ = std::min<int64_t>(pre_pts_, info_create_ms_ + held_ms);
    last_video_pts_ = std::min<int64_t>(last_video_pts_, pre_pts_);
    next_ptr_ = std::min<int64_t>(next_ptr_, pre_pts_);
  }
  if (file_info_ != nullptr) {
    if (video_started_) {
      if (pre_pts_ == 0) {
        CODEC_SLOG(WARN_LOG) << "~SeparateRecorder" << " uid" << uid_ << " type " << stream_type
                             << " total_duration_ " << total_duration_
                             << " warning: pre_pts_ is zero!!!" << ", next_ptr_:" << next_ptr_
                             << ", last_video_pts_:" << last_video_pts_;
        pre_pts_ = last_video_pts_ != 0 ? last_video_pts_ : next_ptr_;
      }
      file_info_->WriteFileInfo(recording::INFO_VIDEO_CLOSE, static_cast<uint32_t>(pre_pts_),
                                base_name_, false, videoCodecNumber());
    }
    if (audio_started_) {
      file_info_->WriteFileInfo(recording::INFO_AUDIO_CLOSE, static_cast<uint32_t>(pre_pts_),
                                base_name_, false, kAudioCodecNumber);
    }
  }
  if (limitDuration > 0) {
    // A segment the disk cut is listed for what it holds; one that holds
    // nothing is not listed.
    if (held_ms >= 0) total_duration_ = std::min(total_duration_, held_ms);
    if (total_duration_ > 0 && hls_ != nullptr) {
      SegmentInfo info;
      info.sid = uid_;
      info.type = stream_type;
      info.filename = file_name_;
      if (file_info_ != nullptr) {
        // The close may have given the file its account name.
        info.filename = file_name_.substr(0, file_name_.size() - base_name_.size()) +
                        file_info_->finalMediaFileName(base_name_);
      }
      info.start_utc_ms = utcMsOf(start_);
      info.duration_ms = total_duration_;
      hls_->onSegmentEvent(info, track_events_);
    }
    CODEC_SLOG(INFO_LOG) << "~SeparateRecorder uid" << uid_ << " type " << stream_type
                         << " total_duration_ " << total_duration_ << " segmented_by_time_ "
                         << (segmented_by_time_ ? 1 : 0);
  }
}

recording::MediaCodecType SeparateRecorder::videoCodecNumber() const {
  switch (video_codec_) {
    case CODEC_TYPE_VP8: return recording::MEDIA_CODEC_VPX;
    case CODEC_TYPE_H264: return recording::MEDIA_CODEC_H264;
    case CODEC_TYPE_H265: return recording::MEDIA_CODEC_H265;
    default: return recording::MEDIA_CODEC_UNKNOWN;
  }
}

void SeparateRecorder::Write(AVData* d) {
  if (d == nullptr) return;
  if (stream_type == _ST_VIDEO) {
    writeVideo(d);
  } else {
    writeAudio(d);
  }
}

void SeparateRecorder::writeVideo(AVData* d) {
  if (muxer_ == nullptr || !isVideoCodecType(d->codecType) || d->packet == nullptr ||
      d->packet->data == nullptr ||
      d->packet->size <= 0)
    return;
  AVPacket* pkt = d->packet;
  const bool key = isVideoKeyFrame(d);
  if (!video_started_) {
    if (!key || d->param.codec_id == 0) return;
    video_started_ = true;
    video_codec_ = d->codecType;
    getCodecHeader(codec_header_, d);
    start_.ts = pkt->dts;
    start_.time_base = d->time_base;
    if (base_start_.ts <= 0) {
      offset_ = start_.ts;
      if (origin_.ts > 0) {
        // A first picture late by the start-up of its path is moved back to
        // the origin; a camera turned on later keeps its own start.
        const int64_t origin = rescale(origin_.ts, origin_.time_base, d->time_base);
        if (origin <= start_.ts && toMs(start_.ts - origin, d->time_base) <= kSharedOriginMaxMs) {
          start_.ts = origin;
          offset_ = origin;
          first_at_origin_ = true;
        }
      }
      TrackEvent ev;
      ev.sid = uid_;
      ev.track_type = stream_type;
      ev.event = TrackEvent::kStart;
      ev.utc_ms = utcMsOf(start_);
      track_events_.push_back(ev);
    } else {
      offset_ = rescale(base_start_.ts, base_start_.time_base, d->time_base);
    }
    reported_rotation_ = d->rotation;
    if (file_info_ != nullptr) {
      // The file lays its pictures out by decoding time from its first one;
      // an H.264 picture's pts is the next one's arrival and would put every
      // picture one frame late on the user's time line.
      const uint32_t t = static_cast<uint32_t>(toMs(start_.ts, d->time_base));
      info_create_ms_ = t;
      file_info_->WriteFileInfo(recording::INFO_VIDEO_CREATE, t, base_name_, false,
                                videoCodecNumber());
      file_info_->UpdateVideoResolution(d->width, d->height);
      file_info_->UpdateVideoRotation(d->rotation, base_name_, t);
      file_info_->WriteFileInfo(recording::INFO_VIDEO_INFO, t, base_name_, false,
                                videoCodecNumber());
    }
  }
  if (d->rotation != reported_rotation_) {
    reported_rotation_ = d->rotation;
    if (file_info_ != nullptr)
      file_info_->UpdateVideoRotation(d->rotation, base_name_,
                                      static_cast<uint32_t>(toMs(pkt->dts, d->time_base)));
  }
  total_duration_ =
      std::max(total_duration_, toMs(pkt->dts + pkt->duration - start_.ts, d->time_base));
  pre_pts_ = next_ptr_ != 0 ? next_ptr_ : toMs(pkt->dts, d->time_base);

  avcodec::MediaPacket* p = pointPacket(&packet_, pkt->data, static_cast<size_t>(pkt->size));
  if (p == nullptr) return;
  p->stream_index = 0;
  const int32_t codec = videoPacketCodec(d->codecType);
  if (codec >= 0) p->codec_type = codec;
  p->width = d->param.width;
  p->height = d->param.height;
  const IAVPictureType picture = getPictureTypeSideData(pkt);
  p->frame_type = picture != IAV_PICTURE_TYPE_NONE ? picture : (key ? 1 : 2);
  p->pts = rescale(pkt->pts - offset_, d->time_base, kMs);
  p->dts = rescale(pkt->dts - offset_, d->time_base, kMs);
  if (first_at_origin_) {
    first_at_origin_ = false;
    p->pts -= p->dts;
    p->dts = 0;
  }
  p->time_base_num = 1;
  p->time_base_den = 1000;
  muxer_->pushMediaPacket(p);
  next_ptr_ = toMs(pkt->dts + pkt->duration, d->time_base);
  last_video_pts_ = toMs(pkt->pts, d->time_base);
  av_packet_unref(pkt);
}

void SeparateRecorder::writeAudio(AVData* d) {
  if (muxer_ == nullptr || !isAudioCodecType(d->codecType)) return;
  AVPacket* pkt = d->packet;
  const uint8_t* bytes = pkt ? pkt->data : d->data;
  const int size = pkt ? pkt->size : d->size;
  if (bytes == nullptr || size <= 0) return;
  const AVRational tb = d->time_base;
  const int64_t t = pkt ? pkt->dts : d->pts;
  const int64_t end = pkt ? pkt->dts + pkt->duration : d->pts;
  if (!audio_started_) {
    audio_codec_ = d->codecType;
    audio_channels_ = d->param.channels;
    audio_started_ = true;
    start_.ts = t;
    start_.time_base = tb;
    if (base_start_.ts <= 0) {
      TrackEvent ev;
      ev.sid = uid_;
      ev.track_type = _ST_AUDIO;
      ev.event = TrackEvent::kStart;
      ev.utc_ms = utcMsOf(start_);
      track_events_.push_back(ev);
    }
    if (file_info_ != nullptr) {
      const uint32_t te = static_cast<uint32_t>(toMs(end, tb));
      info_create_ms_ = te;
      file_info_->WriteFileInfo(recording::INFO_AUDIO_CREATE, te, base_name_, false,
                                kAudioCodecNumber);
      file_info_->UpdateAudioChannel(static_cast<uint32_t>(audio_channels_));
      file_info_->WriteFileInfo(recording::INFO_AUDIO_INFO, te, base_name_, false,
                                kAudioCodecNumber);
    }
  }
  total_duration_ = std::max(total_duration_, toMs(end - start_.ts, tb));
  pre_pts_ = next_ptr_;
  next_ptr_ = toMs(end, tb);
  if (pre_pts_ == 0) pre_pts_ = toMs(t, tb);

  avcodec::MediaPacket* p = pointPacket(&packet_, bytes, static_cast<size_t>(size));
  if (p == nullptr) return;
  p->codec_type = audioPacketCodec(d->codecType);
  // The packet keeps the record's own unit: samples from the encoder, ms for
  // bare AAC bytes.
  p->time_base_num = tb.num;
  p->time_base_den = tb.den;
  p->pts = pkt ? pkt->pts : d->pts;
  p->dts = p->pts;
  p->sample_rate = d->param.sample_rate;
  p->channels = d->param.channels;
  p->bits_per_sample = 16;
  muxer_->pushMediaPacket(p);
  if (pkt) av_packet_unref(pkt);
}

bool SeparateRecorder::IsCodecHeaderChanged(const AVData* d) {
  if (!isVideoCodecType(d->codecType)) return false;
  return isCodecHeaderChanged(codec_header_, d);
}

bool SeparateRecorder::IsCodecChanged(const AVData* d) {
  if (isVideoCodecType(d->codecType))
    return video_codec_ != CODEC_TYPE_NONE && video_codec_ != d->codecType;
  if (isAudioCodecType(d->codecType))
    return audio_codec_ != CODEC_TYPE_NONE &&
           (audio_codec_ != d->codecType || audio_channels_ != d->param.channels);
  return false;
}

bool SeparateRecorder::Valid() {
  return stream_type == _ST_VIDEO ? video_started_ : audio_started_;
}

bool SeparateRecorder::isNeedSegmentation(const AVData* d, bool force) {
  if (stream_type == _ST_AUDIO) {
    if (force) return true;
    if (limitDuration <= 0 || !isAudioCodecType(d->codecType) || !audio_started_) return false;
    const int64_t t = d->packet ? d->packet->dts : d->pts;
    const int64_t elapsed = toMs(t, d->time_base) - toMs(start_.ts, start_.time_base);
    if (elapsed <= limitDuration) return false;
    segmented_by_time_ = true;
    total_duration_ = elapsed;
    return true;
  }
  const bool key = isVideoKeyFrame(d);
  if (force && key) return true;
  if (limitDuration <= 0) return false;
  if (!video_started_ || !key) return false;
  const int64_t elapsed =
      toMs(d->packet->dts, d->time_base) - toMs(start_.ts, start_.time_base);
  if (elapsed <= limitDuration) return false;
  segmented_by_time_ = true;
  total_duration_ = elapsed;
  return true;
}

void SeparateRecorder::SetStartTime(const StartTime& start) { base_start_ = start; }

StartTime SeparateRecorder::GetStartTime() { return start_; }

void SeparateRecorder::AddTrackEvent(TrackEvent& event) {
  if (event.event == TrackEvent::kEnd)
    event.utc_ms = base::tick_ms_to_utc_ms(static_cast<uint64_t>(pre_pts_));
  track_events_.push_back(event);
}

}  // namespace Corvel2
}  // namespace tavro
