#include "core_service/legacy_codec/media_file.h"

#include <algorithm>
#include <iomanip>

#include "core_service/legacy_codec/media_file_log.h"

namespace tavro {
namespace recording {

namespace {
std::string ms3(uint64_t ms) {
  std::ostringstream s;
  s << std::fixed << std::setprecision(3) << static_cast<double>(ms) / 1000.0;
  return s.str();
}
}  // namespace

MediaFile::MediaFile(unsigned int uid, tavro::base::ConfigManager& config_manager,
                     CfgSetting& setting, mediaFileLocker& locker,
                     std::shared_ptr<IMediaFileClock> clock)
    : MediaFileBase(Variant::kFirst, uid, config_manager, setting, locker, std::move(clock)) {}

MediaFile::~MediaFile() {
  MF_LOG(NOTICE_LOG) << "~MediaFile";
  finishVariant(true);
}

int MediaFile::cleanupSession() {
  std::lock_guard<std::mutex> info(locker_.info_lock);
  popCachedInfo2File(pre_txt_file_name_);
  return 0;
}

int MediaFile::clear_file_info() {
  std::lock_guard<std::mutex> info(locker_.info_lock);
  uid_timestamp_.clear();
  start_ = 0;
  global_ms_smallest_ = 0;
  return 1;
}

void MediaFile::UpdateUserOfflineStatePerJoin(bool offline, unsigned long time) {
  std::lock_guard<std::mutex> online(online_map_lock_);
  is_user_offline_ = offline;
  if (offline) {
    audio_rewind_seen_ = false;
    offline_createav_timestamp_ = 0;
    MF_LOG(NOTICE_LOG) << "MediaFile::"
                       << "UpdateUserOfflineStatePerJoin"
                       << "uid=" << uid_ << ",is_user_offline_=" << 1
                       << ",onelineTimestamp_:" << onlineTimestamp_ << ",start_" << start_.load()
                       << ",timestamp:" << time;
    return;
  }
  pre_onlineTimestamp_ = onlineTimestamp_;
  if (offline_createav_timestamp_ != 0) {
    onlineTimestamp_ = offline_createav_timestamp_;
    MF_LOG(WARN_LOG) << "MediaFile::"
                     << "UpdateUserOfflineStatePerJoin"
                     << ",uid=" << uid_ << ",correct onlineTimestamp_" << onlineTimestamp_
                     << " by offline_createav_timestamp_:" << offline_createav_timestamp_;
  } else {
    onlineTimestamp_ = time;
  }
  offline_createav_timestamp_ = 0;
  MF_LOG(NOTICE_LOG) << "MediaFile::"
                     << "UpdateUserOfflineStatePerJoin"
                     << "uid=" << uid_ << ",IsUserOnline=" << 1
                     << ",onelineTimestamp_:" << onlineTimestamp_ << ",start_" << start_.load()
                     << ",timestamp:" << time;
}

int MediaFile::WriteFileInfo(InfoType type, uint32_t value, MediaCodecType codec) {
  return writeCachedFileInfo(type, value, codec);
}

uint32_t MediaFile::updateAvTimeStampByInfoType(InfoType type, uint32_t value) {
  const int t = static_cast<int>(type);
  if (t >= 1 && t <= 4) return value / 90;
  if (t >= 101 && t <= 103) return value / 48;
  return 0;
}

void MediaFile::sessionStart(std::ofstream& info, std::ofstream& hidden) {
  if (trigger_mode_ == 0) return;
  const uint64_t first = clock_->fetchTimeLog(clock_->tickMs());
  start_ = static_cast<uint32_t>(first - clock_->baseTime());
  MF_LOG(NOTICE_LOG) << "uid_:" << uid_ << ",start_:" << start_.load();
  info << "new session started\n";
  hidden << "new session started\n";
}

void MediaFile::onLineCached(InfoType type, uint32_t key, std::stringstream& line) {
  parse_online_timestamp_map(type, key, line);
}

void MediaFile::addLine(uint64_t key, uint32_t time, const OptString& line) {
  if (key == 0) key = onlineTimestamp_;
  auto it = online_timestamp_map_.find(key);
  if (it == online_timestamp_map_.end()) {
    it = online_timestamp_map_.emplace(key, std::make_shared<SessionLines>()).first;
  }
  it->second->emplace(time, line);
}

void MediaFile::parse_online_timestamp_map(InfoType type, unsigned int time,
                                           std::stringstream& line) {
  _parse_online_timestamp_map_offline_corner_case(type, time, line);
  _parse_online_timestamp_map_online_corner_case(type, time, line);
}

void MediaFile::_parse_online_timestamp_map_offline_corner_case(InfoType type, unsigned int time,
                                                                std::stringstream& line) {
  if (!is_user_offline_) return;
  std::lock_guard<std::mutex> online(online_map_lock_);
  if (!is_user_offline_) return;
  const OptString opt{type, line.str()};
  if (offline_createav_timestamp_ != 0) {
    MF_LOG(WARN_LOG) << "_parse_online_timestamp_map_offline_corner_case"
                     << ",offline state,it has other infos, Infotype:" << static_cast<int>(type)
                     << ",av_sync auto correct";
    addLine(offline_createav_timestamp_, time, opt);
    return;
  }
  if (type == VIDEO_CREATE || type == AUDIO_CREATE) {
    offline_createav_timestamp_ = clock_->tickMs();
    auto lines = std::make_shared<SessionLines>();
    lines->emplace(time, opt);
    online_timestamp_map_.emplace(offline_createav_timestamp_, lines);
    MF_LOG(WARN_LOG) << "_parse_online_timestamp_map_offline_corner_case"
                     << ",offline state,But create av, Infotype:" << static_cast<int>(type)
                     << ",av_sync auto correct, use it as online global time";
    return;
  }
  auto it = online_timestamp_map_.find(onlineTimestamp_);
  if (it != online_timestamp_map_.end()) {
    it->second->emplace(time, opt);
  } else {
    MF_LOG(ERROR_LOG) << "_parse_online_timestamp_map_offline_corner_case"
                      << "type:" << static_cast<int>(type)
                      << ", Does't find onlineTimestamp_:" << onlineTimestamp_;
  }
}

void MediaFile::_parse_online_timestamp_map_online_corner_case(InfoType type, unsigned int time,
                                                               std::stringstream& line) {
  if (is_user_offline_) return;
  std::lock_guard<std::mutex> online(online_map_lock_);
  if (is_user_offline_) return;
  const OptString opt{type, line.str()};
  auto it = online_timestamp_map_.find(onlineTimestamp_);
  if (it == online_timestamp_map_.end() && (type == VIDEO_CLOSE || type == AUDIO_CLOSE)) {
    // The close ends a file of the previous online period.
    addLine(pre_onlineTimestamp_, time, opt);
    MF_LOG(WARN_LOG) << "_parse_online_timestamp_map_online_corner_case"
                     << "type:" << static_cast<int>(type)
                     << "at the begining of online close, auto correct pre_onlineTimestamp_:"
                     << onlineTimestamp_;
    return;
  }
  if (it != online_timestamp_map_.end() && type == AUDIO_CLOSE) {
    const bool has_create = std::any_of(
        it->second->begin(), it->second->end(),
        [](const SessionLines::value_type& l) { return l.second.info_type == AUDIO_CREATE; });
    if (!has_create) {
      _online_correct_audio_close_first(type, time, line);
      return;
    }
  }
  addLine(onlineTimestamp_, time, opt);
}

void MediaFile::_online_correct_audio_close_first(InfoType type, unsigned int time,
                                                  std::stringstream& line) {
  (void)type;
  addLine(pre_onlineTimestamp_, time, OptString{AUDIO_CLOSE, line.str()});
  MF_LOG(WARN_LOG) << "_online_correct_audio_close_first"
                   << "type:" << 102 << ",there's no audio create, but there's audio close,"
                   << " move auudio close, ts:" << time
                   << " to pre_onlineTimestamp_:" << onlineTimestamp_;
}

void MediaFile::rectify_online_timestamp_map_global_time() {
  OnlineMap rectified;
  bool first = true;
  uint64_t prev_key = 0;
  uint32_t prev_span = 0;
  for (const auto& session : online_timestamp_map_) {
    uint64_t key = session.first;
    if (!first) key = std::max<uint64_t>(session.first, prev_key + prev_span) + 1;
    first = false;
    rectified.emplace(key, session.second);
    prev_key = key;
    const SessionLines& lines = *session.second;
    prev_span = lines.empty() ? 0 : lines.rbegin()->first - lines.begin()->first;
  }
  online_timestamp_map_.swap(rectified);
  dump_online_ms_map_per_uidtxt("rectify_online_timestamp_map_global_time");
}

void MediaFile::online_timestamp_map_2_info_strings_map() {
  if (global_ms_smallest_ == 0) {
    global_ms_smallest_ = online_timestamp_map_.empty() ? 0 : online_timestamp_map_.begin()->first;
  }
  if (start_ != 0 && trigger_mode_ != 0 && start_ < global_ms_smallest_) {
    MF_LOG(DEBUG_LOG) << "uid:" << uid_ << "==DEBUG "
                      << "online_timestamp_map_2_info_strings_map"
                      << "()== "
                      << "update global_ms_smallest_:" << start_.load() << " --> " << start_.load();
    global_ms_smallest_ = start_;
  }
  for (const auto& session : online_timestamp_map_) {
    const uint64_t g = session.first;
    const SessionLines& lines = *session.second;
    if (lines.empty()) continue;
    const uint32_t f = lines.begin()->first;
    std::map<uint32_t, OptString> rekeyed;
    for (const auto& l : lines) {
      const uint32_t key = static_cast<uint32_t>((g - global_ms_smallest_) + (l.first - f));
      MF_LOG(DEBUG_LOG) << "uid:" << uid_ << "==DEBUG "
                        << "online_timestamp_map_2_info_strings_map"
                        << "()== "
                        << "(" << ms3(g) << " - " << ms3(global_ms_smallest_) << ") + ("
                        << ms3(l.first) << " - " << ms3(f) << ") |" << ms3(l.first) << " "
                        << l.second.info_string;
      rekeyed.emplace(key, l.second);
    }
    for (auto& l : rekeyed) info_strings_map_.emplace(l.first, std::move(l.second));
  }
  dump_info_strings_map("online_timestamp_map_2_info_strings_map");
}

void MediaFile::dump_online_ms_map_per_uidtxt(const char* caller) {
  for (const auto& session : online_timestamp_map_) {
    for (const auto& l : *session.second) {
      MF_LOG(INFO_LOG) << "uid:" << uid_ << "==DEBUG " << caller << "()== " << ms3(session.first)
                       << "|" << ms3(l.first) << " " << l.second.info_string;
    }
  }
}

void MediaFile::popCachedInfo2File(const std::string& path) {
  info_strings_map_.clear();
  {
    std::lock_guard<std::mutex> online(online_map_lock_);
    rectify_online_timestamp_map_global_time();
    online_timestamp_map_2_info_strings_map();
    online_timestamp_map_.clear();
  }
  if (!path.empty()) pop_info_strings_map_2_file(path);
  renameSessionFiles(path);
}

int64_t MediaFile::heldFrameDuration(uint32_t ts, uint64_t now) {
  (void)now;
  if (first_video_capture_ts_ == -1) {
    last_video_ts_ = ts;
    first_video_capture_ts_ = ts / 90;
    MF_LOG(NOTICE_LOG) << "MediaFile::WriteVideo  first_video_capture_ts_ = "
                       << first_video_capture_ts_;
    return 0;
  }
  const int64_t duration = stampDelta(ts, last_video_ts_) / 90;
  last_video_ts_ = ts;
  return duration;
}

bool MediaFile::is_valid_audio_excluded_silience_pkt(unsigned int ts, bool* first) {
  std::lock_guard<std::mutex> online(online_map_lock_);
  const unsigned int ms = ts / 48;
  const int32_t diff =
      static_cast<int32_t>(ms - static_cast<uint32_t>(pre_session_biggest_audio_ms_));
  if (is_user_offline_ || audio_rewind_seen_ || diff >= 0) {
    audio_rewind_new_ = false;
    *first = false;
    return audio_rewind_seen_;
  }
  audio_rewind_seen_ = true;
  audio_rewind_new_ = true;
  *first = true;
  MF_LOG(NOTICE_LOG) << " uid:" << uid_ << "audio_ms:" << ms
                     << ",pre_session_biggest_audio_ms_:" << pre_session_biggest_audio_ms_;
  return true;
}

int MediaFile::WriteAudioImp(unsigned int ts, unsigned char payloadType, unsigned char* pcm,
                             unsigned int length, unsigned int channels, bool mayStart,
                             int bitrate) {
  (void)payloadType;
  (void)mayStart;
  if (!audio_started_) {
    std::lock_guard<std::mutex> online(online_map_lock_);
    pre_session_biggest_audio_ms_ = static_cast<int>(ts / 48);
    return 0;
  }
  std::lock_guard<std::mutex> audio(locker_.audio_lock);
  if (!audio_started_) return 0;  // stopped while this block waited
  bool first = false;
  if (is_valid_audio_excluded_silience_pkt(ts, &first) && first) {
    stopAudioImp(last_audio_ts_);
    audio_started_ = true;
  }
  if (startAacAudio(channels, bitrate, ts) < 0) return -1;
  if (first_audio_capture_ts_ == -1) {
    first_audio_capture_ts_ = ts / 48;
    MF_LOG(NOTICE_LOG) << "MediaFile::WriteAudio  first_audio_capture_ts_ = "
                       << first_audio_capture_ts_;
  }
  return encodeAndStore(pcm, length, channels, bitrate, ts);
}

}  // namespace recording
}  // namespace tavro
