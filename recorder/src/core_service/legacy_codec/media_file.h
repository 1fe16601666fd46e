// The first per-user writer: 90 kHz video and 48 kHz audio time stamps; its
// information lines are filed per online session as well, so that a user
// who leaves and rejoins gets one consistent time line when they are
// published; renews its audio output once per online period when the audio
// time stamps fall back.
#pragma once

#include <map>
#include <memory>
#include <mutex>

#include "core_service/legacy_codec/media_file_base.h"

namespace tavro {
namespace recording {

class MediaFile final : public MediaFileBase {
 public:
  // clock: null takes the process clocks and the session time base.
  MediaFile(unsigned int uid, tavro::base::ConfigManager& config_manager, CfgSetting& setting,
            mediaFileLocker& locker, std::shared_ptr<IMediaFileClock> clock = nullptr);
  ~MediaFile() override;

  int cleanupSession() override;
  int clear_file_info() override;
  void UpdateUserOfflineStatePerJoin(bool offline, unsigned long time) override;
  int WriteFileInfo(InfoType type, uint32_t value, MediaCodecType codec) override;

  // Files the line into the current online session (info_lock held).
  void parse_online_timestamp_map(InfoType type, unsigned int time, std::stringstream& line);
  // Publication: sessions moved apart, then the lines re-keyed on the
  // common time line (online_map_lock_ held).
  void rectify_online_timestamp_map_global_time();
  void online_timestamp_map_2_info_strings_map();
  void dump_online_ms_map_per_uidtxt(const char* caller);

 private:
  using SessionLines = std::map<uint32_t, OptString>;
  using OnlineMap = std::map<uint64_t, std::shared_ptr<SessionLines>>;

  uint32_t updateAvTimeStampByInfoType(InfoType type, uint32_t value) override;
  void sessionStart(std::ofstream& info, std::ofstream& hidden) override;
  void onLineCached(InfoType type, uint32_t key, std::stringstream& line) override;
  void popCachedInfo2File(const std::string& path) override;
  int64_t heldFrameDuration(uint32_t ts, uint64_t now) override;
  void endInfoSession() override { cleanupSession(); }
  int WriteAudioImp(unsigned int ts, unsigned char payloadType, unsigned char* pcm,
                    unsigned int length, unsigned int channels, bool mayStart,
                    int bitrate) override;

  void _parse_online_timestamp_map_offline_corner_case(InfoType type, unsigned int time,
                                                       std::stringstream& line);
  void _parse_online_timestamp_map_online_corner_case(InfoType type, unsigned int time,
                                                      std::stringstream& line);
  void _online_correct_audio_close_first(InfoType type, unsigned int time, std::stringstream& line);
  // Adds to session key; a session no longer in the map is opened again,
  // and a line for "no session" (key 0) joins the current one.
  void addLine(uint64_t key, uint32_t time, const OptString& line);
  // True once per online period for audio time stamps below the last time
  // seen before recording started; *first tells whether this call saw it.
  bool is_valid_audio_excluded_silience_pkt(unsigned int ts, bool* first);

  std::mutex online_map_lock_;
  OnlineMap online_timestamp_map_;
  uint64_t onlineTimestamp_ = 0;
  uint64_t pre_onlineTimestamp_ = 0;
  uint64_t offline_createav_timestamp_ = 0;
  int pre_session_biggest_audio_ms_ = 2147483647;
  bool audio_rewind_seen_ = false;
  bool audio_rewind_new_ = false;
};

}  // namespace recording
}  // namespace tavro
