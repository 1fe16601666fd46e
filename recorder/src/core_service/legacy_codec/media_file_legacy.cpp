#include "core_service/legacy_codec/media_file_legacy.h"

#include <algorithm>

#include "core_service/file_info/user_account_names.h"
#include "core_service/session_temp_files.h"
#include "core_service/legacy_codec/media_file_helper.h"
#include "core_service/legacy_codec/media_file_log.h"

namespace tavro {
namespace recording {

LegacyMediaFile::LegacyMediaFile(unsigned int uid, tavro::base::ConfigManager& config_manager,
                                 CfgSetting& setting, mediaFileLocker& locker,
                                 std::shared_ptr<IMediaFileClock> clock)
    : MediaFileBase(Variant::kLegacy, uid, config_manager, setting, locker, std::move(clock)) {}

LegacyMediaFile::~LegacyMediaFile() {
  MF_LOG(NOTICE_LOG) << "~LegacyMediaFile";
  // Unpublished lines stay in the hidden file only.
  finishVariant(false);
}

void LegacyMediaFile::UpdateUserOfflineStatePerJoin(bool offline, unsigned long time) {
  (void)time;
  is_user_offline_ = offline;
  MF_LOG(NOTICE_LOG) << "LegacyMediaFile::"
                     << "UpdateUserOfflineStatePerJoin"
                     << "uid=" << uid_ << ",IsUserOffline_=" << (offline ? 1 : 0);
}

int LegacyMediaFile::WriteFileInfo(InfoType type, uint32_t value, MediaCodecType codec) {
  (void)value;
  return WriteFileInfo(type, codec);
}

int LegacyMediaFile::WriteFileInfo(InfoType type, MediaCodecType codec) {
  if (type == INFO_NONE) {
    MF_LOG(NOTICE_LOG) << "WriteFileInfo"
                       << "Write file info with type : " << 0
                       << " codecType : " << static_cast<int>(codec) << ", type none.";
    return 0;
  }
  std::lock_guard<std::mutex> info(locker_.info_lock);
  CreateNewUidTimestampPerJoin(type, codec);
  const std::string hidden_path = hiddenInfoFilePath();
  std::ofstream hidden(hidden_path, std::ios::out | std::ios::app);
  if (!hidden.is_open()) {
    MF_LOG(ERROR_LOG) << hidden_path << " open failure";
    return -1;
  }
  // Known as this session's, so a restarted run publishes it after a kill.
  note_session_file(hidden_path);
  const uint64_t now = clock_->tickMs();
  if (start_ == 0) {
    if (trigger_mode_ == 0 || mix_) {
      start_ = now;
    } else {
      start_ = clock_->fetchTimeLog(now) - clock_->baseTime();
      hidden << "new session started\n";
    }
    file_info_.hidden_name = hidden_path;
    file_info_.final_name = infoFilePath();
  }
  const std::string final_path = infoFilePath();
  if (file_info_.joins.empty() || file_info_.joins.back().hidden_name != hidden_path) {
    file_info_.joins.push_back(RecordingFileInfoJoin{hidden_path, final_path});
  }
  const float seconds = static_cast<float>(now - start_) / 1000.0f;
  const std::string name = lineFileName(type, codec);
  const std::string event = eventText(type);
  hidden << seconds3(seconds) << " " << name << event;
  ClearUidTimestampPerOffline(type, codec);
  hidden << "\n";
  hidden.flush();
  hidden.close();
  file_info_.items.push_back(RecordingFileInfoItem{seconds, name, event, final_path});
  return 0;
}

int LegacyMediaFile::clear_file_info() {
  std::lock_guard<std::mutex> info(locker_.info_lock);
  const std::string account = uid_ == 0 ? std::string() : safeUserAccountOf(config_manager_, uid_);
  const auto inDir = [this](const std::string& path) -> std::string {
    if (path.size() <= recording_dir_.size() ||
        path.compare(0, recording_dir_.size(), recording_dir_) != 0) {
      return std::string();
    }
    return path.substr(recording_dir_.size());
  };
  if (account.empty()) {
    // Each join's hidden file becomes its information file.
    for (const RecordingFileInfoJoin& join : file_info_.joins) {
      const std::string hidden = inDir(join.hidden_name);
      const std::string final_name = inDir(join.final_name);
      if (hidden.empty() || final_name.empty()) continue;
      RenameResult r = renameInFolderNoReplace(recording_dir_, hidden, final_name);
      if (r == RenameResult::kTargetExists) {
        r = appendInFolderAndRemove(recording_dir_, hidden, final_name);
      }
      if (r != RenameResult::kRenamed && r != RenameResult::kSourceMissing) {
        MF_LOG(WARN_LOG) << join.hidden_name << " not published: " << renameResultName(r);
      }
    }
  } else {
    {
      std::lock_guard<std::mutex> list(locker_.file_list_lock);
      for (auto it = closed_files_.begin(); it != closed_files_.end();) {
        if (renameRecordingFileName(config_manager_, recording_dir_, uid_, *it)) {
          it = closed_files_.erase(it);
        } else {
          ++it;
        }
      }
    }
    // The hidden files stay in place with their uid names; each join's lines
    // are written to its information file in the account form.
    const std::string uid_prefix = std::to_string(uid_) + "_";
    for (const RecordingFileInfoJoin& join : file_info_.joins) {
      std::ofstream out(join.final_name, std::ios::out | std::ios::app);
      if (!out.is_open()) {
        MF_LOG(ERROR_LOG) << join.final_name << " open failure";
        return -1;
      }
    }
    for (const RecordingFileInfoJoin& join : file_info_.joins) {
      std::ofstream out(join.final_name, std::ios::out | std::ios::app);
      for (const RecordingFileInfoItem& item : file_info_.items) {
        if (item.final_name != join.final_name) continue;
        std::string name = item.file_name;
        if (name.compare(0, uid_prefix.size(), uid_prefix) == 0) {
          name = getUserAccountPrefixString(name, account);
        }
        out << seconds3(item.time) << " " << name << item.event << "\n";
      }
      out.flush();
      out.close();
      renameRecordingUidFileName(config_manager_, recording_dir_, uid_, join.final_name);
    }
  }
  file_info_.items.clear();
  file_info_.joins.clear();
  uid_timestamp_.clear();
  start_ = 0;
  return 1;
}

int64_t LegacyMediaFile::heldFrameDuration(uint32_t ts, uint64_t now) {
  long duration = static_cast<long>(time_scale_ / 15);
  if (last_video_ts_ != 0) {
    duration = static_cast<long>(stampDelta(ts, last_video_ts_) / 90);
    last_video_ts_ = ts;
    long now_ms = static_cast<long>(now);
    adjust_duration(now_ms, duration);
    durationHandler_264(duration, "WriteVideoImp", __LINE__, video_clock_);
  } else {
    last_video_ts_ = ts;
    video_clock_ = now;
  }
  return duration;
}

void LegacyMediaFile::adjust_duration(long& now, long& duration) {
  const long d = duration;
  const long half = d / 2;
  const long step = (now - static_cast<long>(video_clock_) - d) / 5;
  long candidate = d + step;
  candidate = std::min(candidate, d + half);
  candidate = std::max(candidate, half);
  duration = candidate;
}

int LegacyMediaFile::durationHandler_264(long& duration, const char* caller, unsigned long line,
                                         unsigned long& clock) {
  if (duration <= 25000) {
    durationCorrection(duration, caller, line);
    clock += static_cast<unsigned long>(duration);
    return 0;
  }
  const long fixed = static_cast<long>(clock_->tickMs() - last_frame_tick_);
  MF_LOG(NOTICE_LOG) << "web duration is abnormal in" << caller << " line:" << line
                     << " old:" << duration << " modify it to " << fixed;
  duration = fixed;
  clock += static_cast<unsigned long>(duration);
  return 0;
}

int LegacyMediaFile::WriteAudioImp(unsigned int ts, unsigned char payloadType, unsigned char* pcm,
                                   unsigned int length, unsigned int channels, bool mayStart,
                                   int bitrate) {
  (void)payloadType;
  std::lock_guard<std::mutex> audio(locker_.audio_lock);
  if (!audio_started_) return 0;
  if (mayStart && startAacAudio(channels, bitrate, 0) < 0) return -1;
  if (!aac_audio_recording_) return 0;
  return encodeAndStore(pcm, length, channels, bitrate, ts);
}

}  // namespace recording
}  // namespace tavro
