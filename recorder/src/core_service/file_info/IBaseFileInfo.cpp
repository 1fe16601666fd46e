#include "core_service/file_info/IBaseFileInfo.h"

#include <sys/stat.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <utility>
#include <vector>

#include "base/config_manager.h"
#include "base/log.h"
#include "core_service/file_info/info_seconds_text.h"
#include "core_service/file_info/user_account_names.h"
#include "core_service/session_temp_files.h"

namespace tavro {
namespace recording {

namespace {

using tavro::base::DEBUG_LOG;
using tavro::base::ERROR_LOG;
using tavro::base::INFO_LOG;
using tavro::base::NOTICE_LOG;
using tavro::base::WARN_LOG;

constexpr auto kModule = tavro::base::TAVRO_LOG_MODULE_MEDIA_FILE;

std::string uidPrefix(uint32_t uid) {
  char buf[65];
  std::snprintf(buf, sizeof(buf), "uid_%u_", uid);
  return buf;
}

// Key for a line: equal time stamps keep their arrival order, one
// millisecond apart.
uint32_t freeKey(const std::map<uint32_t, OptString>& m, uint32_t key) {
  while (m.count(key) != 0) ++key;
  return key;
}

}  // namespace

IBaseFileInfo::IBaseFileInfo(const uint32_t& uid,
                             tavro::base::ConfigManager& config_manager,
                             const uint32_t& trigger_mode,
                             const std::string& record_dir, uint64_t base_time,
                             std::shared_ptr<IFileInfoClock> clock)
    : config_manager_(config_manager),
      cfg_(&config_manager),
      uid_(uid),
      record_dir_(record_dir),
      trigger_mode_(trigger_mode),
      base_time_(base_time),
      clock_(clock ? std::move(clock) : systemFileInfoClock()) {}

IBaseFileInfo::~IBaseFileInfo() {
  std::lock_guard<std::mutex> lock(mutex_);
  IBaseFileInfo::popCachedInfo2File();
}

void IBaseFileInfo::UpdateVideoResolution(const int32_t& width,
                                          const int32_t& height) {
  TAVRO_SLOG(cfg_, NOTICE_LOG, kModule)
      << "UpdateVideoResolution" << " width:" << width << ", height:" << height;
  width_ = width;
  height_ = height;
}

void IBaseFileInfo::UpdateVideoRotation(const int32_t& rotation,
                                        const std::string& media_file_name,
                                        uint32_t avTimeStamp) {
  TAVRO_SLOG(cfg_, NOTICE_LOG, kModule)
      << "UpdateVideoRotation" << " rotate:" << rotation;
  const int32_t previous = rotation_.load();
  if (previous == -1) {
    // The first rotation only shows in the video info line.
    rotation_ = rotation;
    return;
  }
  if (previous == rotation) return;
  rotation_ = rotation;
  WriteFileInfo(INFO_VIDEO_ROTATE, avTimeStamp, media_file_name, false,
                static_cast<MediaCodecType>(0));
}

void IBaseFileInfo::UpdateAudioChannel(uint32_t channels) {
  TAVRO_SLOG(cfg_, NOTICE_LOG, kModule)
      << "UpdateAudioChannel" << " channel:" << channels;
  channels_ = channels;
}

void IBaseFileInfo::setVideoCodecSwitch(bool value) {
  video_codec_switch_ = value;
}

void IBaseFileInfo::CreateNewUidTimestampPerJoin(InfoType infoType,
                                                 MediaCodecType codecType,
                                                 bool reset) {
  TAVRO_SLOG(cfg_, NOTICE_LOG, kModule)
      << "CreateNewUidTimestampPerJoin before uid:" << uid_
      << " infoType:" << infoType << " codecType:" << codecType
      << " reset:" << reset << " uid_timestamp_:" << uid_timestamp_;
  if (uid_ != 0 && reset) uid_timestamp_.clear();
  if ((infoType == INFO_VIDEO_CREATE || infoType == INFO_AUDIO_CREATE) &&
      uid_timestamp_.empty()) {
    uid_timestamp_ = clock_->utcStamp();
  }
  TAVRO_SLOG(cfg_, NOTICE_LOG, kModule)
      << "CreateNewUidTimestampPerJoin after uid:" << uid_
      << " uid_timestamp_:" << uid_timestamp_;
}

uint32_t IBaseFileInfo::updateAvTimeStampByInfoType(
    const InfoType& infoType, const uint32_t& avTimeStamp) {
  switch (infoType) {
    case INFO_VIDEO_CREATE:
    case INFO_VIDEO_CLOSE:
    case INFO_VIDEO_INFO:
    case INFO_VIDEO_ROTATE:
    case INFO_AUDIO_CREATE:
    case INFO_AUDIO_CLOSE:
    case INFO_AUDIO_INFO:
      return avTimeStamp;
    default:
      return 0;
  }
}

int IBaseFileInfo::WriteFileInfo(InfoType infoType, uint32_t avTimeStamp,
                                 const std::string& media_file_name,
                                 bool reset, MediaCodecType codecType) {
  if (infoType == INFO_NONE) {
    TAVRO_SLOG(cfg_, ERROR_LOG, kModule)
        << "WriteFileInfo" << "Write File Info with type : " << infoType
        << " codecType : " << codecType << ", type none."
        << ", trigger mode:" << trigger_mode_;
    return 0;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  TAVRO_SLOG(cfg_, NOTICE_LOG, kModule)
      << "WriteFileInfo uid:" << uid_ << " infoType:" << infoType
      << " avTimeStamp:" << avTimeStamp << " media_file_name:"
      << media_file_name << " reset:" << reset << " codecType:" << codecType;

  CreateNewUidTimestampPerJoin(infoType, codecType, reset);
  const std::string prefix = uidPrefix(uid_);
  txt_file_name_ = record_dir_ + prefix + uid_timestamp_ + ".txt";
  backup_txt_file_name_ = record_dir_ + "." + prefix + uid_timestamp_ + ".txt";

  std::ofstream info_file(txt_file_name_, std::ios::out | std::ios::app);
  std::ofstream backup_file(backup_txt_file_name_,
                            std::ios::out | std::ios::app);
  if (!info_file.is_open()) {
    TAVRO_SLOG(cfg_, ERROR_LOG, kModule)
        << txt_file_name_ << " open failure";
    return -1;
  }
  if (!backup_file.is_open()) {
    TAVRO_SLOG(cfg_, ERROR_LOG, kModule)
        << backup_txt_file_name_ << " open failure";
    return -1;
  }
  // Known as this session's, so a restarted run repairs them after a kill.
  note_session_file(txt_file_name_);
  note_session_file(backup_txt_file_name_);
  int result = 0;

  if (start_ == 0) {
    if (trigger_mode_ != 0) {
      start_ = clock_->fetchTimeLog(clock_->tickMs()) - base_time_;
      TAVRO_SLOG(cfg_, NOTICE_LOG, kModule)
          << "uid_:" << uid_ << ",start_:" << start_;
      info_file << "new session started" << "\n";
      info_file.flush();
      backup_file << "new session started" << "\n";
      backup_file.flush();
    } else {
      start_ = clock_->tickMs();
    }
  }

  TAVRO_SLOG(cfg_, NOTICE_LOG, kModule)
      << "WriteFileInfo file check pre:" << pre_txt_file_name_
      << " now:" << txt_file_name_;
  if (pre_txt_file_name_.empty()) pre_txt_file_name_ = txt_file_name_;
  if (pre_txt_file_name_ != txt_file_name_) {
    popCachedInfo2File();
    pre_txt_file_name_ = txt_file_name_;
  }

  std::stringstream line;
  line << media_file_name;
  const uint32_t ts = updateAvTimeStampByInfoType(infoType, avTimeStamp);
  BackupPolicy();

  switch (infoType) {
    case INFO_VIDEO_CREATE:
      video_created_ = true;
      if (video_codec_switch_.exchange(false)) {
        line << " create codecswitch" << "\n";
      } else {
        line << " create " << "\n";
      }
      write2File(infoType, ts, line, info_file, backup_file);
      break;
    case INFO_AUDIO_CREATE:
      line << " create " << "\n";
      write2File(infoType, ts, line, info_file, backup_file);
      break;
    case INFO_VIDEO_CLOSE:
      video_created_ = false;
      line << " close " << "\n";
      write2File(infoType, ts, line, info_file, backup_file);
      mediaFileClosed(media_file_name);
      break;
    case INFO_AUDIO_CLOSE:
      line << " close " << "\n";
      write2File(infoType, ts, line, info_file, backup_file);
      mediaFileClosed(media_file_name);
      break;
    case INFO_VIDEO_INFO:
      line << " info " << "width=" << width_.load() << " height="
           << height_.load() << " rotation=" << rotation_.load() << "\n";
      write2File(infoType, ts, line, info_file, backup_file);
      break;
    case INFO_VIDEO_ROTATE:
      line << " rotate " << "rotation=" << rotation_.load() << "\n";
      write2File(infoType, ts, line, info_file, backup_file);
      break;
    case INFO_AUDIO_INFO:
      line << " info " << "channels=" << channels_.load() << "\n";
      write2File(infoType, ts, line, info_file, backup_file);
      break;
    default:
      // Not a line kind: the file names and session start above still hold.
      break;
  }

  info_file.close();
  backup_file.close();
  // A short write on either file must not pass for a written line.
  if (info_file.fail()) {
    TAVRO_SLOG(cfg_, ERROR_LOG, kModule)
        << txt_file_name_ << " write failure";
    result = -1;
  }
  if (backup_file.fail()) {
    TAVRO_SLOG(cfg_, ERROR_LOG, kModule)
        << backup_txt_file_name_ << " write failure";
    result = -1;
  }
  return result;
}

void IBaseFileInfo::write2File(InfoType infoType, uint32_t avTimeStamp,
                               std::stringstream& line,
                               std::ofstream& /*info_file*/,
                               std::ofstream& backup_file) {
  const std::string text = line.str();
  const uint32_t key = freeKey(info_strings_map_, avTimeStamp);
  info_strings_map_[key] = OptString{infoType, text};
  TAVRO_SLOG(cfg_, ERROR_LOG, kModule)
      << "[uidtxt]" << key << " " << text;
  uint64_t elapsed = clock_->tickMs() - backup_start_ms_;
  // Per copy and media file: the copy stands in for the information file
  // when the disk is full, so its close line is as far from the file's
  // create line as the file's media time, not the time that passed.
  const std::string name = backup_txt_file_name_ + "/" + text.substr(0, text.find(' '));
  if (infoType == INFO_VIDEO_CREATE || infoType == INFO_AUDIO_CREATE) {
    backup_creates_[name] = std::make_pair(elapsed, key);
  } else if (infoType == INFO_VIDEO_CLOSE || infoType == INFO_AUDIO_CLOSE) {
    const auto created = backup_creates_.find(name);
    if (created != backup_creates_.end()) {
      if (key >= created->second.second) {
        elapsed = created->second.first + (key - created->second.second);
      }
      backup_creates_.erase(created);
    }
  }
  backup_file << info_seconds_text(elapsed) << " " << text;
  backup_file.flush();
}

void IBaseFileInfo::BackupPolicy() {
  const uint64_t now = clock_->tickMs();
  if (trigger_mode_ == 0 && backup_start_ms_ == 0) backup_start_ms_ = now;
}

void IBaseFileInfo::dump_info_strings_map(const char* caller) {
  for (const auto& entry : info_strings_map_) {
    TAVRO_SLOG(cfg_, NOTICE_LOG, kModule)
        << "uid:" << uid_ << "==DEBUG " << (caller ? caller : "") << "()== "
        << info_seconds_text(entry.first) << " " << entry.second.info_string;
  }
}

void IBaseFileInfo::align_info_strings_map() {
  if (global_ms_smallest_ == 0 && !info_strings_map_.empty()) {
    global_ms_smallest_ = info_strings_map_.begin()->first;
  }
  if (start_ != 0 && trigger_mode_ != 0 && start_ < global_ms_smallest_) {
    TAVRO_SLOG(cfg_, DEBUG_LOG, kModule)
        << "align_info_strings_map origin " << global_ms_smallest_
        << " moved to session start " << start_;
    global_ms_smallest_ = start_;
  }
  std::map<uint32_t, OptString> rebased;
  for (auto& entry : info_strings_map_) {
    uint32_t key;
    if (entry.first < global_ms_smallest_) {
      // A time before the origin would print as a huge time; it is shown at
      // the origin instead.
      TAVRO_SLOG(cfg_, WARN_LOG, kModule)
          << "align_info_strings_map time " << entry.first
          << " before origin " << global_ms_smallest_;
      key = freeKey(rebased, 0);
    } else {
      key = freeKey(rebased,
                    static_cast<uint32_t>(entry.first - global_ms_smallest_));
    }
    TAVRO_SLOG(cfg_, DEBUG_LOG, kModule)
        << "align_info_strings_map " << entry.first << " -> " << key;
    rebased[key] = std::move(entry.second);
  }
  info_strings_map_ = std::move(rebased);
  dump_info_strings_map("align_info_strings_map");
}

bool IBaseFileInfo::appendLines(const std::string& path,
                                const std::map<uint32_t, OptString>& lines,
                                const std::string& account) {
  std::ofstream info_file(path, std::ios::out | std::ios::app);
  if (!info_file.is_open()) {
    TAVRO_SLOG(cfg_, ERROR_LOG, kModule) << path << " open failure";
    return false;
  }
  for (const auto& entry : lines) {
    const std::string& cached = entry.second.info_string;
    const std::string seconds = info_seconds_text(entry.first);
    TAVRO_SLOG(cfg_, NOTICE_LOG, kModule) << seconds << " " << cached;
    info_file << seconds << " "
              << (account.empty() ? cached
                                  : userAccountPrefixName(cached, account));
  }
  info_file.close();
  if (info_file.fail()) {
    // Not retried: part of them may be in the file already. The backup
    // copy has every line the disk took, and replaces the file.
    TAVRO_SLOG(cfg_, ERROR_LOG, kModule)
        << path << " write failure, " << lines.size() << " lines";
    takeLineByLineCopy(path);
  }
  return true;
}

bool IBaseFileInfo::takeLineByLineCopy(const std::string& path) {
  if (path.compare(0, record_dir_.size(), record_dir_) != 0) return false;
  const std::string copy = record_dir_ + "." + path.substr(record_dir_.size());
  struct stat st;
  if (::stat(copy.c_str(), &st) != 0 || st.st_size == 0) return false;
  if (::rename(copy.c_str(), path.c_str()) != 0) return false;
  TAVRO_SLOG(cfg_, WARN_LOG, kModule)
      << path << " holds the lines written as they came: the disk took no more";
  return true;
}

void IBaseFileInfo::writePendingLines(const std::string& account) {
  for (auto it = rebased_pending_.begin(); it != rebased_pending_.end();) {
    if (!appendLines(it->first, it->second, account)) {
      ++it;
      continue;
    }
    if (!account.empty() && uid_ != 0 && it->first != txt_file_name_) {
      renameInfoFile(it->first, account);
    }
    it = rebased_pending_.erase(it);
  }
}

void IBaseFileInfo::pop_info_strings_map_2_file() {
  const std::string account = safeUserAccount();
  writePendingLines(account);
  if (info_strings_map_.empty() || txt_file_name_.empty()) return;
  if (!appendLines(txt_file_name_, info_strings_map_, account)) {
    rebased_pending_.emplace_back(txt_file_name_, std::move(info_strings_map_));
  }
  info_strings_map_.clear();
}

void IBaseFileInfo::popCachedInfo2File() {
  if (txt_file_name_.empty()) return;
  align_info_strings_map();
  pop_info_strings_map_2_file();
  const std::string account = safeUserAccount();
  if (account.empty() || uid_ == 0) return;
  renameInfoFile(txt_file_name_, account);
  renameClosedMediaFiles(account);
}

void IBaseFileInfo::mediaFileClosed(const std::string& name) {
  if (name.empty() || uid_ == 0) return;
  {
    std::lock_guard<std::mutex> names(media_file_names_mutex_);
    media_file_names_.push_back(name);
  }
  // Renamed now, while no writer has it open; without an account yet the
  // next flush that knows one renames it.
  const std::string account = safeUserAccount();
  if (!account.empty()) renameClosedMediaFiles(account);
}

void IBaseFileInfo::renameClosedMediaFiles(const std::string& account) {
  std::lock_guard<std::mutex> names(media_file_names_mutex_);
  for (auto it = media_file_names_.begin(); it != media_file_names_.end();) {
    renameMediaFile(*it, account);
    it = media_file_names_.erase(it);
  }
}

std::string IBaseFileInfo::finalMediaFileName(const std::string& name) {
  std::lock_guard<std::mutex> names(media_file_names_mutex_);
  const auto it = renamed_media_files_.find(name);
  return it == renamed_media_files_.end() ? name : it->second;
}

std::string IBaseFileInfo::safeUserAccount() {
  std::string account = config_manager_.getUserManager().getUserAccountByUid(uid_);
  if (account.empty() || isSafeUserAccount(account)) return account;
  TAVRO_SLOG(cfg_, WARN_LOG, kModule)
      << "uid " << uid_ << " user account refused for file names (length "
      << account.size() << "), uid names kept";
  return std::string();
}

void IBaseFileInfo::renameInfoFile(const std::string& path,
                                   const std::string& account) {
  if (path.compare(0, record_dir_.size(), record_dir_) != 0) return;
  const std::string name = path.substr(record_dir_.size());
  const std::string::size_type pos = name.rfind('_');
  const std::string new_name =
      "uid_" + account + (pos == std::string::npos ? name : name.substr(pos));
  RenameResult r = renameInFolderNoReplace(record_dir_, name, new_name);
  if (r == RenameResult::kTargetExists) {
    // An earlier flush already renamed this file: later lines join it.
    r = appendInFolderAndRemove(record_dir_, name, new_name);
  }
  if (r == RenameResult::kRenamed) {
    TAVRO_SLOG(cfg_, NOTICE_LOG, kModule)
        << "renameRecordingUidFileName: " << path << "==>" << record_dir_
        << new_name;
  } else if (r != RenameResult::kSourceMissing) {
    TAVRO_SLOG(cfg_, WARN_LOG, kModule)
        << "renameRecordingUidFileName: " << path << " not renamed: "
        << renameResultName(r);
  }
}

void IBaseFileInfo::renameMediaFile(const std::string& name,
                                    const std::string& account) {
  std::vector<std::string> names{name};
  const std::string::size_type mp4 = name.rfind(".mp4");
  if (mp4 != std::string::npos) names.push_back(name.substr(0, mp4) + ".ts");
  for (size_t i = 0; i < names.size(); ++i) {
    const std::string new_name = userAccountPrefixName(names[i], account);
    const RenameResult r =
        renameInFolderNoReplace(record_dir_, names[i], new_name);
    if (r == RenameResult::kRenamed) {
      TAVRO_SLOG(cfg_, NOTICE_LOG, kModule)
          << "renameRecordingFileName: " << record_dir_ << names[i] << "==>"
          << record_dir_ << new_name;
      if (i == 0) renamed_media_files_[name] = new_name;
      note_session_temp_file_renamed(record_dir_ + names[i],
                                     record_dir_ + new_name);
    } else if (r != RenameResult::kSourceMissing) {
      TAVRO_SLOG(cfg_, WARN_LOG, kModule)
          << "renameRecordingFileName: " << record_dir_ << names[i]
          << " not renamed: " << renameResultName(r);
    }
  }
}

int IBaseFileInfo::Pause() {
  if (video_created_) return 0;
  TAVRO_SLOG(cfg_, INFO_LOG, kModule) << "Pause";
  std::lock_guard<std::mutex> lock(mutex_);
  popCachedInfo2File();
  BackupPolicy();
  pre_txt_file_name_.clear();
  uid_timestamp_.clear();
  return 0;
}

int IBaseFileInfo::CleanupSession() {
  TAVRO_SLOG(cfg_, INFO_LOG, kModule) << "CleanupSession";
  std::lock_guard<std::mutex> lock(mutex_);
  popCachedInfo2File();
  pre_txt_file_name_.clear();
  uid_timestamp_.clear();
  start_ = 0;
  global_ms_smallest_ = 0;
  backup_start_ms_ = 0;
  return 0;
}

int IBaseFileInfo::ClearFileInfo() { return CleanupSession(); }

}  // namespace recording
}  // namespace tavro
