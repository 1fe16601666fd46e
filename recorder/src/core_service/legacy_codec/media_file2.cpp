#include "core_service/legacy_codec/media_file2.h"

#include "core_service/legacy_codec/media_file_log.h"

namespace tavro {
namespace recording {

MediaFile2::MediaFile2(unsigned int uid, tavro::base::ConfigManager& config_manager,
                       CfgSetting& setting, mediaFileLocker& locker,
                       std::shared_ptr<IMediaFileClock> clock)
    : MediaFileBase(Variant::kSecond, uid, config_manager, setting, locker, std::move(clock)) {}

MediaFile2::~MediaFile2() {
  MF_LOG(NOTICE_LOG) << "~MediaFile2";
  finishVariant(true);
}

int MediaFile2::cleanupSession() {
  std::lock_guard<std::mutex> info(locker_.info_lock);
  popCachedInfo2File(pre_txt_file_name_);
  pre_txt_file_name_.clear();
  uid_timestamp_.clear();
  start_ = 0;
  global_ms_smallest_ = 0;
  backup_base_ms_ = 0;
  return 0;
}

int MediaFile2::clear_file_info() {
  std::lock_guard<std::mutex> info(locker_.info_lock);
  uid_timestamp_.clear();
  start_ = 0;
  global_ms_smallest_ = 0;
  backup_base_ms_ = 0;
  return 1;
}

void MediaFile2::UpdateUserOfflineStatePerJoin(bool offline, unsigned long time) {
  (void)time;
  is_user_offline_ = offline;
}

int MediaFile2::WriteFileInfo(InfoType type, uint32_t value, MediaCodecType codec) {
  return writeCachedFileInfo(type, value, codec);
}

uint32_t MediaFile2::updateAvTimeStampByInfoType(InfoType type, uint32_t value) {
  const int t = static_cast<int>(type);
  if ((t >= 1 && t <= 4) || (t >= 101 && t <= 103)) return value;
  return 0;
}

void MediaFile2::sessionStart(std::ofstream& info, std::ofstream& hidden) {
  if (trigger_mode_ == 0 || mix_) {
    start_ = clock_->tickMs();
    return;
  }
  const uint64_t first = clock_->fetchTimeLog(clock_->tickMs());
  const uint64_t base = clock_->baseTime();
  start_ = static_cast<uint32_t>(first - base);
  MF_LOG(NOTICE_LOG) << "fetch time : " << first << ", base time : " << base;
  MF_LOG(NOTICE_LOG) << "uid_:" << uid_ << ",start_:" << start_.load();
  info << "new session started\n";
  hidden << "new session started\n";
}

void MediaFile2::BackupPolicy() {
  const uint64_t now = clock_->tickMs();
  if (trigger_mode_ == 0 && backup_base_ms_ == 0) backup_base_ms_ = now;
}

float MediaFile2::hiddenSeconds(uint32_t key) {
  (void)key;
  return static_cast<float>(clock_->tickMs() - backup_base_ms_) / 1000.0f;
}

void MediaFile2::align_info_strings_map() {
  MF_LOG(INFO_LOG) << "align_info_strings_map";
  if (info_strings_map_.empty()) return;
  if (global_ms_smallest_ == 0) {
    global_ms_smallest_ = info_strings_map_.begin()->first;
    MF_LOG(INFO_LOG) << "global ms : " << global_ms_smallest_;
  }
  MF_LOG(INFO_LOG) << "start_: " << start_.load() << ", trigger mode : " << trigger_mode_;
  if (start_ != 0 && trigger_mode_ != 0) {
    MF_LOG(INFO_LOG) << "global_ms: " << global_ms_smallest_;
    if (start_ < global_ms_smallest_) {
      global_ms_smallest_ = start_;
      MF_LOG(INFO_LOG) << "uid:" << uid_ << "==DEBUG "
                       << "align_info_strings_map"
                       << "()== "
                       << "update global_ms_smallest_:" << start_.load() << " --> "
                       << start_.load();
    }
  }
  MF_LOG(INFO_LOG) << "uid:" << uid_;
  std::map<uint32_t, OptString> rebased;
  for (const auto& entry : info_strings_map_) {
    MF_LOG(INFO_LOG) << "XXXX: first : " << entry.first;
    rebased.emplace(static_cast<uint32_t>(entry.first - global_ms_smallest_), entry.second);
  }
  info_strings_map_.swap(rebased);
  dump_info_strings_map("align_info_strings_map");
}

void MediaFile2::popCachedInfo2File(const std::string& path) {
  if (path.empty()) return;
  // Kept in its own keys, so a publication that fails here is not rebased
  // twice when it is tried again.
  std::map<uint32_t, OptString> unaligned = info_strings_map_;
  align_info_strings_map();
  if (!pop_info_strings_map_2_file(path)) info_strings_map_.swap(unaligned);
  renameSessionFiles(path);
}

int MediaFile2::flush_uidinfo_to_file() {
  if (webm_video_recording_) {
    MF_LOG(NOTICE_LOG) << "MediaFile2::flush_uidinfo_to_file webm  is recording";
  } else if (mp4_video_recording_) {
    MF_LOG(NOTICE_LOG) << "MediaFile2::flush_uidinfo_to_file mp4 is recording";
  } else if (aac_audio_recording_ || audio_started_) {
    MF_LOG(NOTICE_LOG) << "MediaFile2::flush_uidinfo_to_file audio is recording";
  } else {
    std::lock_guard<std::mutex> info(locker_.info_lock);
    popCachedInfo2File(pre_txt_file_name_);
  }
  return 0;
}

int64_t MediaFile2::heldFrameDuration(uint32_t ts, uint64_t now) {
  (void)now;
  if (first_video_capture_ts_ == -1) {
    last_video_ts_ = ts;
    first_video_capture_ts_ = ts;
    MF_LOG(NOTICE_LOG) << "MediaFile2::WriteVideo  first_video_capture_ts_ = " << ts;
    return 0;
  }
  const int64_t duration = stampDelta(ts, last_video_ts_);
  last_video_ts_ = ts;
  return duration;
}

int MediaFile2::WriteAudioImp(unsigned int ts, unsigned char payloadType, unsigned char* pcm,
                              unsigned int length, unsigned int channels, bool mayStart,
                              int bitrate) {
  (void)payloadType;
  (void)mayStart;
  if (!audio_started_) {
    MF_LOG(NOTICE_LOG) << "MediaFile2: "
                       << "WriteAudioImp"
                       << " audio is not started, failed to write audio";
    return 0;
  }
  std::lock_guard<std::mutex> audio(locker_.audio_lock);
  if (!audio_started_) return 0;  // stopped while this block waited
  if (startAacAudio(channels, bitrate, ts) < 0) {
    MF_LOG(NOTICE_LOG) << "MediaFile2: "
                       << "WriteAudioImp"
                       << " failed to start audio";
    return -1;
  }
  if (first_audio_capture_ts_ == -1) {
    first_audio_capture_ts_ = ts;
    MF_LOG(NOTICE_LOG) << "MediaFile2::WriteAudio  first_audio_capture_ts_ = " << ts;
  }
  return encodeAndStore(pcm, length, channels, bitrate, ts);
}

}  // namespace recording
}  // namespace tavro
