// The second per-user writer: time stamps in milliseconds; its information
// lines are rebased on the earliest time of the session when published, and
// published as soon as nothing records any more; can split its files.
#pragma once

#include <memory>

#include "core_service/legacy_codec/media_file_base.h"

namespace tavro {
namespace recording {

class MediaFile2 final : public MediaFileBase {
 public:
  // clock: null takes the process clocks and the session time base.
  MediaFile2(unsigned int uid, tavro::base::ConfigManager& config_manager, CfgSetting& setting,
             mediaFileLocker& locker, std::shared_ptr<IMediaFileClock> clock = nullptr);
  ~MediaFile2() override;

  int cleanupSession() override;
  int clear_file_info() override;
  void UpdateUserOfflineStatePerJoin(bool offline, unsigned long time) override;
  int WriteFileInfo(InfoType type, uint32_t value, MediaCodecType codec) override;

  // Publishes the information file once nothing records any more.
  int flush_uidinfo_to_file();

 private:
  uint32_t updateAvTimeStampByInfoType(InfoType type, uint32_t value) override;
  void sessionStart(std::ofstream& info, std::ofstream& hidden) override;
  float hiddenSeconds(uint32_t key) override;
  void beforeLineComposed() override { BackupPolicy(); }
  void popCachedInfo2File(const std::string& path) override;
  int64_t heldFrameDuration(uint32_t ts, uint64_t now) override;
  void endInfoSession() override { cleanupSession(); }
  void afterMediaStop() override { flush_uidinfo_to_file(); }
  int WriteAudioImp(unsigned int ts, unsigned char payloadType, unsigned char* pcm,
                    unsigned int length, unsigned int channels, bool mayStart,
                    int bitrate) override;

  void BackupPolicy();
  void align_info_strings_map();

  uint64_t backup_base_ms_ = 0;
};

}  // namespace recording
}  // namespace tavro
