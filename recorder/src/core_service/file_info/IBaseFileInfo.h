// Per-user information text file: when the user's audio and video files were
// created and closed, video size and rotation, audio channels. Lines are
// cached by media time and flushed in time order, so lines of the audio and
// video threads interleave on one time line; a hidden copy keeps every line
// in arrival order at once.
#pragma once

#include <atomic>
#include <cstdint>
#include <fstream>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>

#include "core_service/file_info/file_info_clock.h"
#include "core_service/file_info/info_types.h"

namespace tavro {
namespace base {
class ConfigManager;
}  // namespace base

namespace recording {

class IBaseFileInfo {
 public:
  // clock: null takes the process clocks and the session time base.
  IBaseFileInfo(const uint32_t& uid, tavro::base::ConfigManager& config_manager,
                const uint32_t& trigger_mode, const std::string& record_dir,
                uint64_t base_time,
                std::shared_ptr<IFileInfoClock> clock = nullptr);
  virtual ~IBaseFileInfo();

  IBaseFileInfo(const IBaseFileInfo&) = delete;
  IBaseFileInfo& operator=(const IBaseFileInfo&) = delete;

  virtual void UpdateVideoResolution(const int32_t& width,
                                     const int32_t& height);
  virtual void UpdateVideoRotation(const int32_t& rotation,
                                   const std::string& media_file_name,
                                   uint32_t avTimeStamp);
  virtual void UpdateAudioChannel(uint32_t channels);
  virtual void CreateNewUidTimestampPerJoin(InfoType infoType,
                                            MediaCodecType codecType,
                                            bool reset);
  // 0, or -1 when a file could not be opened or written.
  virtual int WriteFileInfo(InfoType infoType, uint32_t avTimeStamp,
                            const std::string& media_file_name, bool reset,
                            MediaCodecType codecType);
  virtual void dump_info_strings_map(const char* caller);
  virtual void BackupPolicy();
  virtual int ClearFileInfo();
  virtual int CleanupSession();
  virtual int Pause();
  // The flush; callers hold mutex_.
  virtual void popCachedInfo2File();
  virtual void setVideoCodecSwitch(bool value);
  virtual void align_info_strings_map();
  virtual void pop_info_strings_map_2_file();
  // Caches the line and appends it to the backup copy.
  virtual void write2File(InfoType infoType, uint32_t avTimeStamp,
                          std::stringstream& line, std::ofstream& info_file,
                          std::ofstream& backup_file);

  uint32_t updateAvTimeStampByInfoType(const InfoType& infoType,
                                       const uint32_t& avTimeStamp);

  // The name a closed media file has now: its account form once renamed.
  std::string finalMediaFileName(const std::string& name);

 protected:
  // The uid's account when it may stand in file names and lines, else "".
  std::string safeUserAccount();
  // Appends rebased lines to path; false when the file could not be opened.
  bool appendLines(const std::string& path,
                   const std::map<uint32_t, OptString>& lines,
                   const std::string& account);
  void writePendingLines(const std::string& account);
  // When the disk cannot take the file's lines at the end (full), the
  // hidden copy written line by line as they came takes its place: the file
  // then holds every line the disk took. False when there is no such copy.
  bool takeLineByLineCopy(const std::string& path);
  void renameInfoFile(const std::string& path, const std::string& account);
  void renameMediaFile(const std::string& name, const std::string& account);
  // A media file is renamed only once its writer has closed it.
  void mediaFileClosed(const std::string& name);
  void renameClosedMediaFiles(const std::string& account);

  tavro::base::ConfigManager& config_manager_;
  tavro::base::ConfigManager* const cfg_;  // the same, for the log macros
  uint32_t uid_;
  std::string record_dir_;
  std::string txt_file_name_;
  std::string backup_txt_file_name_;
  std::string pre_txt_file_name_;
  std::string uid_timestamp_;
  uint64_t start_ = 0;
  uint64_t global_ms_smallest_ = 0;
  std::map<uint32_t, OptString> info_strings_map_;
  // Lines already rebased whose flush could not open their file, with that
  // file; retried first at every later flush, never rebased again.
  std::list<std::pair<std::string, std::map<uint32_t, OptString>>>
      rebased_pending_;
  uint64_t backup_start_ms_ = 0;
  // Per backup copy and media file with a create line and no close line
  // yet: the create line's time in the copy and its media time.
  std::map<std::string, std::pair<uint64_t, uint32_t>> backup_creates_;
  uint32_t trigger_mode_;
  std::mutex mutex_;
  std::atomic<int32_t> width_{0};
  std::atomic<int32_t> height_{0};
  std::atomic<int32_t> rotation_{-1};
  std::atomic<uint32_t> channels_{0};
  std::mutex media_file_names_mutex_;
  // Closed media files awaiting their account names.
  std::list<std::string> media_file_names_;
  std::map<std::string, std::string> renamed_media_files_;
  std::atomic<bool> video_created_{false};
  uint64_t base_time_;
  std::atomic<bool> video_codec_switch_{false};
  std::shared_ptr<IFileInfoClock> clock_;
};

}  // namespace recording
}  // namespace tavro
