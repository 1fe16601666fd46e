// The legacy per-user writer: H.264 durations from 90 kHz time stamps kept
// in step with the monotonic clock; its information lines go to the hidden
// file and stay in memory until clear_file_info publishes them; has an
// audio mute and can split its files.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core_service/legacy_codec/media_file_base.h"

namespace tavro {
namespace recording {

struct RecordingFileInfoItem {
  float time = 0;  // seconds since the session start
  std::string file_name;
  std::string event;
  std::string final_name;  // information file of the join the line belongs to
};

struct RecordingFileInfoJoin {
  std::string hidden_name;
  std::string final_name;
};

struct RecordingFileInfo {
  std::string hidden_name;  // path of the session's first hidden information file
  std::string final_name;   // path of its information file
  // Every join of the session, the first one included, each publishing its
  // own lines.
  std::vector<RecordingFileInfoJoin> joins;
  std::vector<RecordingFileInfoItem> items;
};

class LegacyMediaFile final : public MediaFileBase {
 public:
  // clock: null takes the process clocks and the session time base.
  LegacyMediaFile(unsigned int uid, tavro::base::ConfigManager& config_manager, CfgSetting& setting,
                  mediaFileLocker& locker, std::shared_ptr<IMediaFileClock> clock = nullptr);
  ~LegacyMediaFile() override;

  int cleanupSession() override { return clear_file_info(); }
  // Publishes the information file: 1, or -1 when it cannot be opened.
  int clear_file_info() override;
  void UpdateUserOfflineStatePerJoin(bool offline, unsigned long time) override;
  int WriteFileInfo(InfoType type, uint32_t value, MediaCodecType codec) override;
  int WriteFileInfo(InfoType type, MediaCodecType codec);

  // Moves the duration a fifth of the way toward what the monotonic clock
  // shows beyond the durations already given, within half and 1.5 times it.
  void adjust_duration(long& now, long& duration);
  int durationHandler_264(long& duration, const char* caller, unsigned long line,
                          unsigned long& clock);

 private:
  int64_t heldFrameDuration(uint32_t ts, uint64_t now) override;
  void endInfoSession() override { clear_file_info(); }
  int WriteAudioImp(unsigned int ts, unsigned char payloadType, unsigned char* pcm,
                    unsigned int length, unsigned int channels, bool mayStart,
                    int bitrate) override;

  RecordingFileInfo file_info_;
};

}  // namespace recording
}  // namespace tavro
