#include "core_service/codec/AVRecoder.h"

#include <algorithm>

#include "base/config_manager.h"
#include "base/log.h"
#include "base/time_helpers.h"
#include "core_service/codec/CodecHelpers.h"
#include "core_service/codec/CodecLog.h"
#include "core_service/time_manager.h"

#define REC_SLOG(level)                                  \
  TAVRO_SLOG(logConfig(), ::tavro::base::level,          \
             ::tavro::base::TAVRO_LOG_MODULE_CORE_SERVICE_HANDLER)

namespace tavro {
namespace Corvel2 {

namespace {

// How far a file-name stamp may be moved on before the last candidate is
// taken as it is.
constexpr int kMaxNameAttempts = 1000;

bool isIgnoredByRecorders(int32_t codec_type) {
  return codec_type == CODEC_TYPE_RAW_VIDEO || codec_type == CODEC_TYPE_RAW_AUDIO;
}

int64_t recordDecodeTime(const AVData* d) { return d->packet ? d->packet->dts : d->pts; }

// Of an audio record: its packet's, or one AAC frame.
int64_t recordDuration(const AVData* d) {
  if (d->packet != nullptr && d->packet->duration > 0) return d->packet->duration;
  const int32_t rate = d->param.sample_rate > 0 ? d->param.sample_rate : 48000;
  return av_rescale_q(1024, AVRational{1, rate}, d->time_base);
}

int64_t msOf(int64_t t, AVRational tb) { return av_rescale_q(t, tb, AVRational{1, 1000}); }

// Of the records held after a cut, from the first one's start to the last
// one's end; a picture without a duration ends where it starts.
int64_t heldSpanMs(const std::vector<HeldRecord>& held, bool video) {
  if (held.empty()) return 0;
  const AVData* first = held.front().record.get();
  const AVData* last = held.back().record.get();
  const int64_t duration = video ? (last->packet ? std::max<int64_t>(last->packet->duration, 0) : 0)
                                 : recordDuration(last);
  return msOf(recordDecodeTime(last) + duration, last->time_base) -
         msOf(recordDecodeTime(first), first->time_base);
}

// A copy that outlives the record: a new reference to its packet, or its
// bare bytes copied.
bool holdCopy(const AVData* in, std::vector<HeldRecord>* held) {
  HeldRecord h;
  h.record = std::make_unique<AVData>();
  if (in->packet != nullptr) {
    h.record->packet = av_packet_alloc();
    if (h.record->packet == nullptr) return false;
  }
  copyAVData(in, h.record.get());
  h.record->shown = in->shown;
  if (in->packet == nullptr && in->data != nullptr && in->size > 0) {
    h.bytes.assign(in->data, in->data + in->size);
    h.record->data = h.bytes.data();
  } else {
    h.record->data = nullptr;  // the packet carries the bytes
    h.record->size = 0;
  }
  held->push_back(std::move(h));
  return true;
}

}  // namespace

AVRecoder::AVRecoder(const RecorderConfig& config, SegmentEventHandler* handler,
                     base::ConfigManager* config_manager, bool trigger_mode, RecorderClock clock)
    : mode_(config.mode),
      type_(config.type),
      mixed_video_audio_(config.mixedVideoAudio),
      codec_ext_(config.codec_ext),
      file_ext_(config.file_ext),
      limit_duration_ms_(static_cast<int64_t>(config.segmentDuration) * 1000),
      shared_origin_(config.shared_origin),
      segment_handler_(handler),
      config_manager_(config_manager),
      trigger_mode_(trigger_mode),
      clock_(std::move(clock)) {
  path_ = config.path;
  if (!path_.empty() && (path_.back() == '/' || path_.back() == '\\')) path_.pop_back();
  const size_t slash = path_.rfind('/');
  name_ = slash == std::string::npos ? path_ : path_.substr(slash + 1);
  if (name_ == "." || name_ == "..") name_ = "index";
  playlist_tag_ = config.playlist_tag;
  if (!clock_.utc_now_ms) clock_.utc_now_ms = [] { return base::utc_now_ms(); };
}

AVRecoder::~AVRecoder() {
  stopPool();
  // Pictures still waiting for an audio file are written all the same.
  for (auto& entry : recorder_infos_) {
    auto it = streams_.find(entry.first);
    if (it != streams_.end() && !entry.second->held_video_.empty())
      releaseHeldVideo(it->second[0].get(), *entry.second);
  }
  // Units held after a cut belong to the files the streams end with.
  for (auto& entry : recorder_infos_) {
    auto it = streams_.find(entry.first);
    if (it == streams_.end()) continue;
    appendHeldTail(it->second[0].get(), *entry.second, true);
    appendHeldTail(it->second[1].get(), *entry.second, false);
  }
  // Every recorder goes before the information file and playlist it uses.
  for (StreamInfo* si : streamInfos()) {
    if (mode_ != 1 && si->context != nullptr) {
      delete static_cast<SeparateRecorder*>(si->context);
    }
    si->context = nullptr;
  }
  mix_recorders_.clear();
  recorder_infos_.clear();
  split_flags_.clear();
}

base::ConfigManager* AVRecoder::logConfig() const {
  return config_manager_ != nullptr ? config_manager_ : codecLogConfig();
}

std::string AVRecoder::playlistName(uint32_t uid, STREAM_TYPE kind) const {
  std::string suffix = ".m3u8";
  const std::string uid_part = "__uid__" + std::to_string(uid);
  if (uid == 0) {
    if (mode_ == 0 && type_ == 2 && kind == _ST_AUDIO) suffix = "_audio.m3u8";
    if (mode_ == 0 && type_ == 2 && kind == _ST_VIDEO) suffix = "_video.m3u8";
  } else if (mode_ == 0) {
    if (kind == _ST_AUDIO) suffix = uid_part + "_audio.m3u8";
    if (kind == _ST_VIDEO) suffix = uid_part + "_video.m3u8";
  } else if (mode_ == 1) {
    suffix = uid_part + "_av.m3u8";
  }
  return path_ + "/" + name_ + playlist_tag_ + suffix;
}

std::string AVRecoder::uniqueFileName(
    const std::string& prefix, const std::string& ext,
    const std::function<std::vector<int32_t>(const std::string&)>& targets,
    FileNameLease* lease) {
  int64_t ms = clock_.utc_now_ms();
  std::string name;
  for (int i = 0; i < kMaxNameAttempts; ++i, ++ms) {
    char stamp[80] = {0};
    base::utc_ms_to_utc_str(ms, stamp, sizeof stamp);
    name = path_ + "/" + prefix + "_" + stamp + "." + ext;
    if (FileNameLease::tryAcquire(targetFiles(name, targets(name)), lease)) return name;
  }
  REC_SLOG(WARN_LOG) << "AVRecoder no free file name after " << kMaxNameAttempts
                     << " attempts, using " << name;
  return name;
}

void AVRecoder::AddRecorderInfo(uint32_t sid) {
  std::lock_guard<std::mutex> lk(mutex_);
  if (recorder_infos_.count(sid) != 0) return;
  auto info = std::make_shared<RecorderInfo>();
  const int64_t seconds = limit_duration_ms_ / 1000;
  if (seconds >= 1) {
    const auto s = static_cast<int32_t>(seconds);
    if (mode_ == 1) {
      info->hls_av_ = std::make_shared<AVHLSRecorder>(playlistName(sid, _ST_ALL), s, segment_handler_);
    } else {
      if (type_ == 1 || type_ == 2)
        info->hls_audio_ =
            std::make_shared<AVHLSRecorder>(playlistName(sid, _ST_AUDIO), s, segment_handler_);
      if (type_ == 0 || type_ == 2)
        info->hls_video_ =
            std::make_shared<AVHLSRecorder>(playlistName(sid, _ST_VIDEO), s, segment_handler_);
    }
  }
  if (config_manager_ != nullptr) {
    const uint32_t trigger = trigger_mode_ ? 1 : 0;
    info->file_info_ = std::make_unique<recording::IBaseFileInfo>(
        sid, *config_manager_, trigger, path_ + "/",
        recording::time_manager::Get()->get_base_time());
  }
  recorder_infos_.emplace(sid, std::move(info));
}

std::shared_ptr<RecorderInfo> AVRecoder::GetRecorderInfo(uint32_t sid) {
  std::lock_guard<std::mutex> lk(mutex_);
  auto it = recorder_infos_.find(sid);
  return it == recorder_infos_.end() ? nullptr : it->second;
}

bool AVRecoder::IsSplit(uint32_t sid, STREAM_TYPE kind) {
  std::lock_guard<std::mutex> lk(mutex_);
  uint8_t& marks = split_flags_[sid];
  const auto bit = static_cast<uint8_t>(1u << kind);
  if ((marks & bit) == 0) return false;
  marks = static_cast<uint8_t>(marks & ~bit);
  return true;
}

void AVRecoder::RequestSplit(uint32_t sid) {
  std::lock_guard<std::mutex> lk(mutex_);
  uint8_t& marks = split_flags_[sid];
  if (mode_ == 0) {
    marks = (1u << _ST_VIDEO) | (1u << _ST_AUDIO);
  } else if (mode_ == 1) {
    marks = 1u << _ST_ALL;
  }
}

int AVRecoder::process(StreamInfo* si, AVData* inData, AVData*) {
  const uint32_t sid = inData->sid;
  if (inData->extra_event != 0)
    REC_SLOG(INFO_LOG) << "AVRecoder uid " << sid << " extra_event " << inData->extra_event;
  AddRecorderInfo(sid);
  std::shared_ptr<RecorderInfo> info = GetRecorderInfo(sid);
  if (!info) {
    REC_SLOG(INFO_LOG) << "AVRecoder uid " << sid << " can not get recInfoPtr";
    return -1;
  }
  if (mode_ == 1) {
    ProcessMixing(inData, *info);
  } else {
    ProcessSeparate(si, inData, *info);
  }
  return 0;
}

std::shared_ptr<MixingRecorder> AVRecoder::mixingRecorderFor(uint32_t sid, RecorderInfo& info) {
  std::lock_guard<std::mutex> lk(mutex_);
  auto it = mix_recorders_.find(sid);
  if (it != mix_recorders_.end()) return it->second;
  FileNameLease lease;
  const int32_t mixed = mixed_video_audio_;
  const int64_t limit = limit_duration_ms_;
  const std::string name = uniqueFileName(
      "0", file_ext_, [mixed, limit](const std::string&) { return mixingTargets(mixed, limit); },
      &lease);
  auto rec = std::make_shared<MixingRecorder>(name.c_str(), limit_duration_ms_,
                                              info.hls_av_.get(), sid, info.file_info_.get(),
                                              mixed_video_audio_);
  rec->SetStartTime(info.g_start_ts_mix_);
  rec->holdFileNames(std::move(lease));
  mix_recorders_.emplace(sid, rec);
  return rec;
}

void AVRecoder::ProcessMixing(AVData* inData, RecorderInfo& info) {
  if (isIgnoredByRecorders(inData->codecType)) return;
  const uint32_t sid = inData->sid;
  std::lock_guard<std::mutex> user(info.mix_mutex_);

  // A split control asks for a new file at the user's next key frame, as
  // the time limit does.
  if (inData->extra_event == EXTRA_EVENT_SPLIT) {
    std::lock_guard<std::mutex> lk(mutex_);
    split_flags_[sid] = static_cast<uint8_t>(split_flags_[sid] | (1u << _ST_ALL));
    REC_SLOG(INFO_LOG) << " use:" << sid << " mixed file need split.";
    return;
  }

  for (;;) {
    std::shared_ptr<MixingRecorder> rec = mixingRecorderFor(sid, info);
    if (!rec->Valid()) {
      rec->Write(inData);
      return;
    }
    const bool changed = rec->IsCodecChanged(inData);
    bool split = false;
    if (!changed) {
      // The mark waits for a key frame: the next file starts with one.
      split = isVideoKeyFrame(inData) && IsSplit(sid, _ST_ALL);
      if (!split && rec->needsFilesForLateAudio(inData)) {
        REC_SLOG(INFO_LOG) << " use:" << sid << " audio came late, new mixed file at key frame.";
        split = true;
      }
      if (!split && !rec->isNeedSegmentation(inData, false) &&
          inData->extra_event != EXTRA_EVENT_SESSION_STOPPED) {
        rec->Write(inData);
        return;
      }
    }
    const bool segmentation = rec->isNeedSegmentation(inData, false);
    REC_SLOG(INFO_LOG) << "Mixing recorder reload , mixRec->IsCodecChanged(inData):"
                       << (changed ? 1 : 0) << ", IsSplit(inData->sid, _ST_ALL):" << (split ? 1 : 0)
                       << ", inData->codecType:" << inData->codecType
                       << ",mixRec->Valid():" << (rec->Valid() ? 1 : 0)
                       << ",mixRec->isNeedSegmentation(inData):" << (segmentation ? 1 : 0)
                       << ", inData->extra_event:" << inData->extra_event;
    {
      std::lock_guard<std::mutex> lk(mutex_);
      if (inData->extra_event != EXTRA_EVENT_SESSION_STOPPED && info.g_start_ts_mix_.ts <= 0)
        info.g_start_ts_mix_ = rec->GetStartTime();
      mix_recorders_.erase(sid);
    }
    rec.reset();  // the file is closed here
    if (inData->extra_event == EXTRA_EVENT_SESSION_STOPPED) return;
  }
}

void AVRecoder::forgetAudioFileStart(RecorderInfo& info) {
  std::lock_guard<std::mutex> lk(mutex_);
  info.audio_file_start_ = StartTime();
}

void AVRecoder::noteSharedOrigin(bool video, int64_t t, int64_t duration, AVRational tb,
                                 SeparateRecorder* rec, bool was_valid, RecorderInfo& info) {
  if (!rec->Valid()) return;
  std::lock_guard<std::mutex> lk(mutex_);
  if (video) {
    // Only the first video file of an audio file starts with it.
    if (!was_valid) info.audio_file_start_ = StartTime();
    return;
  }
  if (!was_valid) {
    // A video file already open keeps its own time line.
    info.audio_file_start_ = info.video_file_open_ ? StartTime() : rec->GetStartTime();
    info.audio_file_media_ = 0;
  } else if (info.audio_file_start_.ts > 0) {
    // Units come late, never early: the earliest of the starts they point
    // back to is when the file's first sample came.
    const int64_t start =
        av_rescale_q(t - info.audio_file_media_, tb, info.audio_file_start_.time_base);
    if (start > 0 && start < info.audio_file_start_.ts) info.audio_file_start_.ts = start;
  }
  info.audio_file_media_ += duration;
}

void AVRecoder::noteVideoFileClosed(RecorderInfo& info) {
  std::lock_guard<std::mutex> lk(mutex_);
  info.video_file_open_ = false;
}

namespace {

// How long, in the pictures' own time, and how many of them the first
// pictures of a user wait for the audio file. The audio encoder hands its
// first unit over some 60 ms after the samples came, later under load.
constexpr int64_t kVideoHoldMs = 500;
constexpr size_t kMaxHeldVideo = 32;
constexpr size_t kMaxHeldTail = 64;

}  // namespace

bool AVRecoder::holdsForAudioStart(StreamInfo* si, AVData* inData, RecorderInfo& info) {
  if (!shared_origin_ || info.video_hold_over_) return false;
  bool audio_started = false;
  {
    std::lock_guard<std::mutex> lk(mutex_);
    audio_started = info.audio_file_start_.ts > 0;
  }
  if (!audio_started && inData->packet != nullptr &&
      info.held_video_.size() < kMaxHeldVideo) {
    const AVData* first = info.held_video_.empty() ? inData : info.held_video_.front().get();
    const int64_t waited = av_rescale_q(recordDecodeTime(inData) - recordDecodeTime(first),
                                        inData->time_base, AVRational{1, 1000});
    if (waited < kVideoHoldMs) {
      auto copy = std::make_unique<AVData>();
      copy->packet = av_packet_alloc();
      if (copy->packet != nullptr) {
        copyAVData(inData, copy.get());
        copy->data = nullptr;  // not owned; the packet carries the bytes
        info.held_video_.push_back(std::move(copy));
        return true;
      }
    }
  }
  releaseHeldVideo(si, info);
  return false;
}

void AVRecoder::releaseHeldVideo(StreamInfo* si, RecorderInfo& info) {
  info.video_hold_over_ = true;
  std::vector<std::unique_ptr<AVData>> held;
  held.swap(info.held_video_);
  for (auto& d : held) ProcessSeparate(si, d.get(), info);
}

bool AVRecoder::holdsForSegmentTail(StreamInfo* si, AVData* inData, RecorderInfo& info,
                                    bool video) {
  const int kind = video ? 0 : 1;
  if (limit_duration_ms_ <= 0 || info.tail_mode_[kind] != RecorderInfo::kTailNone ||
      !(video || isAudioCodecType(inData->codecType)))
    return false;
  auto* rec = static_cast<SeparateRecorder*>(si->context);
  if (rec == nullptr || !rec->Valid()) return false;
  std::vector<HeldRecord>& held = info.held_tail_[kind];
  const bool split = video ? info.video_split_.load() : info.audio_split_.load();
  const bool other_cut = split || rec->IsCodecChanged(inData);
  if (held.empty()) {
    if (other_cut || !rec->isNeedSegmentation(inData, false)) return false;
  } else if (other_cut) {
    // A split or a new codec cuts here; the held units stay before it.
    appendHeldTail(si, info, video);
    return false;
  }
  if (!holdCopy(inData, &held)) {
    appendHeldTail(si, info, video);
    return false;
  }
  // Bounded in count too, for stamps that do not move on.
  if (heldSpanMs(held, video) >= kMinSegmentMs || held.size() >= kMaxHeldTail)
    replayHeldTail(si, info, video, RecorderInfo::kTailCut);
  return true;
}

void AVRecoder::appendHeldTail(StreamInfo* si, RecorderInfo& info, bool video) {
  replayHeldTail(si, info, video, RecorderInfo::kTailAppend);
}

void AVRecoder::replayHeldTail(StreamInfo* si, RecorderInfo& info, bool video,
                               RecorderInfo::TailMode mode) {
  const int kind = video ? 0 : 1;
  if (info.held_tail_[kind].empty()) return;
  std::vector<HeldRecord> held;
  held.swap(info.held_tail_[kind]);
  info.tail_mode_[kind] = mode;
  for (HeldRecord& h : held) ProcessSeparate(si, h.record.get(), info);
  info.tail_mode_[kind] = RecorderInfo::kTailNone;
}

SeparateRecorder* AVRecoder::makeSeparateRecorder(AVData* inData, RecorderInfo& info) {
  const int32_t ct = inData->codecType;
  const bool video = isVideoCodecType(ct);
  if (!video && !isAudioCodecType(ct)) return nullptr;
  const auto ext_it = codec_ext_.find(static_cast<CODEC_TYPE>(ct));
  const std::string ext = ext_it == codec_ext_.end() ? std::string() : ext_it->second;
  const int32_t mixed = mixed_video_audio_;
  const int64_t limit = limit_duration_ms_;
  FileNameLease lease;
  StartTime start;
  bool codec_switch = false;
  bool codec_changed = false;
  std::string name;
  {
    std::lock_guard<std::mutex> lk(mutex_);
    name = uniqueFileName(
        std::to_string(inData->sid), ext,
        [mixed, ct, limit](const std::string& n) { return separateTargets(n, mixed, ct, limit); },
        &lease);
    start = video ? info.g_start_ts_video_ : info.g_start_ts_audio_;
    if (video) {
      codec_switch = info.codec_switch_;
      codec_changed = info.last_video_codec_ != CODEC_TYPE_NONE && info.last_video_codec_ != ct;
      info.last_video_codec_ = ct;
      info.codec_switch_ = false;
    }
  }
  auto* rec = new SeparateRecorder(name.c_str(), limit_duration_ms_,
                                   video ? info.hls_video_.get() : info.hls_audio_.get(),
                                   video ? _ST_VIDEO : _ST_AUDIO, inData->sid,
                                   info.file_info_.get(), mixed_video_audio_, ct);
  rec->SetStartTime(start);
  if (video) {
    std::lock_guard<std::mutex> lk(mutex_);
    info.video_file_open_ = true;
  }
  rec->holdFileNames(std::move(lease));
  if (video && info.file_info_) {
    info.file_info_->setVideoCodecSwitch(codec_switch);
    if (codec_changed) info.file_info_->setVideoCodecSwitch(true);
  }
  return rec;
}

void AVRecoder::ProcessSeparate(StreamInfo* si, AVData* inData, RecorderInfo& info) {
  if (isIgnoredByRecorders(inData->codecType)) return;
  recording::IBaseFileInfo* file_info = info.file_info_.get();
  auto* rec = static_cast<SeparateRecorder*>(si->context);

  // Control records run alone in the node (exclusive lock).
  switch (inData->extra_event) {
    case EXTRA_EVENT_AUDIO_STOPPED:
      if (rec != nullptr) {
        appendHeldTail(si, info, false);
        delete rec;
        si->context = nullptr;
        info.g_start_ts_audio_.ts = 0;
        forgetAudioFileStart(info);
        if (file_info) file_info->Pause();
      }
      return;
    case EXTRA_EVENT_VIDEO_STOPPED:
      if (!info.held_video_.empty()) {
        releaseHeldVideo(si, info);
        rec = static_cast<SeparateRecorder*>(si->context);
      }
      if (rec != nullptr) {
        appendHeldTail(si, info, true);
        delete rec;
        si->context = nullptr;
        noteVideoFileClosed(info);
        info.g_start_ts_video_.ts = 0;
        info.last_rotation_ = -1;
      }
      return;
    case EXTRA_EVENT_SESSION_STOPPED:
      if (!info.held_video_.empty()) {
        // Control records run alone: the video stream is idle.
        auto it = streams_.find(inData->sid);
        if (it != streams_.end()) releaseHeldVideo(it->second[0].get(), info);
      }
      if (file_info) file_info->CleanupSession();
      return;
    case EXTRA_EVENT_SPLIT: {
      // Audio follows the video file's cut at its next key frame; without an
      // open video file there is no cut to follow, so audio is cut at once.
      auto it = streams_.find(inData->sid);
      const bool has_video = it != streams_.end() && it->second[0]->context != nullptr;
      info.audio_split_ = !has_video;
      info.video_split_ = has_video;
      REC_SLOG(INFO_LOG) << " use:" << inData->sid
                         << (has_video ? " video need split file." : " audio need split file.");
      return;
    }
    default:
      break;
  }

  // A codec without a file extension is not recorded; a recorder made for
  // it would only leave an empty file behind.
  const auto ext = codec_ext_.find(static_cast<CODEC_TYPE>(inData->codecType));
  if (inData->codecType >= 0 && (ext == codec_ext_.end() || ext->second.empty())) return;

  const bool video = isVideoCodecType(inData->codecType);
  if (video && holdsForAudioStart(si, inData, info)) return;
  if (holdsForSegmentTail(si, inData, info, video)) return;
  const bool appending = info.tail_mode_[video ? 0 : 1] == RecorderInfo::kTailAppend;
  // A reload replaces the recorder once; the new one is not valid yet and
  // takes the record.
  for (int pass = 0; pass < 2; ++pass) {
    rec = static_cast<SeparateRecorder*>(si->context);
    if (rec == nullptr) {
      rec = makeSeparateRecorder(inData, info);
      si->context = rec;
    }
    if (rec == nullptr) {
      REC_SLOG(INFO_LOG) << " sepRec null";
      return;
    }
    const bool split = video ? info.video_split_.load() : info.audio_split_.load();
    if (!rec->Valid() ||
        (!rec->IsCodecChanged(inData) && (appending || !rec->isNeedSegmentation(inData, split)))) {
      if (video &&
          (info.last_rotation_ != inData->rotation ||
           (inData->width != 0 && inData->width != info.last_width_) ||
           (inData->height != 0 && inData->height != info.last_height_))) {
        REC_SLOG(INFO_LOG) << "SeparateRecorder RECORDER_STREAM_ROTATE " << " rotation "
                           << info.last_rotation_.load() << " inData->rotation "
                           << inData->rotation;
        info.last_rotation_ = inData->rotation;
        info.last_width_ = inData->width;
        info.last_height_ = inData->height;
        TrackEvent ev;
        ev.sid = inData->sid;
        ev.track_type = _ST_VIDEO;
        ev.event = TrackEvent::kRotate;
        ev.utc_ms = base::tick_ms_to_utc_ms(static_cast<uint64_t>(
            av_rescale_q(recordDecodeTime(inData), inData->time_base, AVRational{1, 1000})));
        ev.width = inData->width;
        ev.height = inData->height;
        ev.rotate = inData->rotation;
        rec->AddTrackEvent(ev);
      }
      const bool was_valid = rec->Valid();
      if (video && shared_origin_ && !was_valid) {
        std::lock_guard<std::mutex> lk(mutex_);
        rec->SetTimelineOrigin(info.audio_file_start_);
      }
      // Read before the write, which lets the packet go.
      const int64_t t = recordDecodeTime(inData);
      const int64_t duration = recordDuration(inData);
      rec->Write(inData);
      if (shared_origin_)
        noteSharedOrigin(video, t, duration, inData->time_base, rec, was_valid, info);
      return;
    }

    const bool segmentation = rec->isNeedSegmentation(inData, split);
    const bool valid = rec->Valid();
    const bool changed = rec->IsCodecChanged(inData);
    REC_SLOG(INFO_LOG) << "Separate recorder reload , sepRec->IsCodecChanged(inData):"
                       << (changed ? 1 : 0) << ", inData->codecType:" << inData->codecType
                       << ",sepRec->Valid():" << (valid ? 1 : 0)
                       << ",sepRec->isNeedSegmentation(inData):" << (segmentation ? 1 : 0);
    // A cut for the length limit goes on with the same series: the next
    // video file keeps the first one's time line, so a playlist's segments
    // follow one another. Any other cut starts a series of its own.
    const bool by_limit = segmentation && !split && !changed;
    {
      std::lock_guard<std::mutex> lk(mutex_);
      if (video) {
        if (info.g_start_ts_video_.ts <= 0) {
          info.g_start_ts_video_ = rec->GetStartTime();
          REC_SLOG(INFO_LOG) << "Separate recorder g_start_ts_video_ " << info.g_start_ts_video_.ts;
        }
        if (split) {
          info.video_split_ = false;
          info.audio_split_ = true;  // the audio file follows at its next record
        }
      }
      info.codec_switch_ = changed;
      if (!video) {
        if (info.g_start_ts_audio_.ts <= 0) {
          info.g_start_ts_audio_ = rec->GetStartTime();
          REC_SLOG(INFO_LOG) << "Separate recorder g_start_ts_audio_ " << info.g_start_ts_audio_.ts;
        }
        info.audio_split_ = false;
      }
    }
    // Closing a file may take a while (trailers); only this stream's thread
    // uses the recorder, so the node lock is not held for it.
    delete rec;
    si->context = nullptr;
    {
      std::lock_guard<std::mutex> lk(mutex_);
      // An audio cut ends the information file only while no video file is
      // open: the video file's close line belongs in the file that holds its
      // create line. Under the lock, so no new video file opens meanwhile.
      if (!video && file_info && !info.video_file_open_) {
        file_info->Pause();
        file_info->CleanupSession();
      }
      if (!video) {
        info.g_start_ts_audio_.ts = 0;
        info.audio_file_start_ = StartTime();
      } else {
        info.video_file_open_ = false;
      }
      if (!by_limit) info.g_start_ts_video_.ts = 0;
      info.last_rotation_ = -1;
    }
  }
}

IAVRecoder::IAVRecoder(const RecorderConfig& config, SegmentEventHandler* handler,
                       base::ConfigManager* config_manager, bool trigger_mode,
                       RecorderClock clock) {
  node_ = new AVRecoder(config, handler, config_manager, trigger_mode, std::move(clock));
}

IAVRecoder::IAVRecoder(const RecorderConfig& config, SegmentEventHandler* handler,
                       base::ConfigManager& config_manager, bool trigger_mode,
                       RecorderClock clock)
    : IAVRecoder(config, handler, &config_manager, trigger_mode, std::move(clock)) {}

void IAVRecoder::RequestSplit(uint32_t sid) {
  if (node_ != nullptr) static_cast<AVRecoder*>(node_)->RequestSplit(sid);
}

}  // namespace Corvel2
}  // namespace tavro
