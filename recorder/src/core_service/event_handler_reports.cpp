// The event handler's counting: the library's frame and user confirms, the
// tally of queued packets, the monitor that tells the library when audio or
// video starts or stops arriving, and the reports to the quality service.
#include <iterator>
#include <map>
#include <sstream>

#include "base/log.h"
#include "core_service/event_handler.h"
#include "core_service/event_handler_log.h"

namespace tavro {
namespace recording {

using base::DEBUG_LOG;
using base::INFO_LOG;
using base::NOTICE_LOG;

namespace {

// Counter ids of the quality service.
constexpr int kFrameNumGapSum = 3200;
constexpr int kJoinCount = 3201;
constexpr int kJoinConfirmCount = 3202;
constexpr int kDropCount = 3203;
constexpr int kDropConfirmCount = 3204;
constexpr int kPcmCount = 3205;
constexpr int kPcmConfirmCount = 3206;
constexpr int kYuvCount = 3207;
constexpr int kYuvConfirmCount = 3208;
constexpr int kH264Count = 3209;
constexpr int kH264ConfirmCount = 3210;
constexpr int kJpgCount = 3227;
constexpr int kJpgConfirmCount = 3228;
constexpr int kVideoGlitchCount = 3244;

constexpr uint32_t kJoinEventFirst = 1;
constexpr int kJoinEventTotal = 33;
constexpr uint32_t kLeaveEventFirst = 101;
constexpr int kLeaveEventTotal = 6;

}  // namespace

// Pads both lists with the next ids and -1 up to total entries.
void handleRestOfEvent(std::vector<uint32_t>& ids, std::vector<long>& values, unsigned firstId,
                       int total) {
  if (total <= 0) return;
  ids.reserve(static_cast<size_t>(total));
  values.reserve(static_cast<size_t>(total));
  unsigned next = firstId;
  while (ids.size() < static_cast<size_t>(total)) {
    ids.push_back(next++);
    values.push_back(-1);
  }
}

// --- frame and user confirms ---

void event_handler::set_confirmed(const std::vector<uint32_t>& uids,
                                  const std::vector<uint32_t>* pcm,
                                  const std::vector<uint32_t>* yuv,
                                  const std::vector<uint32_t>* h264,
                                  const std::vector<uint32_t>* jpg) {
  // A vector shorter than the uid list confirms only what it carries.
  auto set = [](PeerStream& s, PeerStream::PeerCounter which, const std::vector<uint32_t>* v,
                size_t i) {
    if (v != nullptr && i < v->size()) s.setCounter(which, (*v)[i]);
  };
  std::lock_guard<std::mutex> guard(streams_lock_);
  for (size_t i = 0; i < uids.size(); ++i) {
    auto it = streams_.find(uids[i]);
    if (it == streams_.end()) continue;
    PeerStream& s = *it->second;
    set(s, PeerStream::PCM_CONFIRM_COUNT, pcm, i);
    set(s, PeerStream::YUV_CONFIRM_COUNT, yuv, i);
    set(s, PeerStream::H264_CONFIRM_COUNT, h264, i);
    set(s, PeerStream::JPG_CONFIRM_COUNT, jpg, i);
  }
}

void event_handler::on_audio_frame_confirm(const std::vector<uint32_t>& uids,
                                           const std::vector<uint32_t>& pcmCnts) {
  set_confirmed(uids, &pcmCnts, nullptr, nullptr, nullptr);
}

void event_handler::on_video_frame_confirm(const std::vector<uint32_t>& uids,
                                           const std::vector<uint32_t>& yuvCnts,
                                           const std::vector<uint32_t>& h264Cnts,
                                           const std::vector<uint32_t>& jpgCnts) {
  set_confirmed(uids, nullptr, &yuvCnts, &h264Cnts, &jpgCnts);
}

void event_handler::on_media_frame_confirm(const std::vector<uint32_t>& uids,
                                           const std::vector<uint32_t>& yuvCnts,
                                           const std::vector<uint32_t>& pcmCnts,
                                           const std::vector<uint32_t>& h264Cnts,
                                           const std::vector<uint32_t>& jpgCnts) {
  set_confirmed(uids, &pcmCnts, &yuvCnts, &h264Cnts, &jpgCnts);
}

void event_handler::on_user_join_confirm(const protocol::user_join_confirm_packet& p) {
  confirmPeerCounter(p.uid, PeerStream::JOIN_CONFIRM_COUNT, kJoinConfirmCount);
}

void event_handler::on_user_offline_confirm(const protocol::user_drop_confirm_packet& p) {
  confirmPeerCounter(p.uid, PeerStream::DROP_CONFIRM_COUNT, kDropConfirmCount);
}

// A confirm of a user the session no longer knows is still reported, as 0.
void event_handler::confirmPeerCounter(uint32_t uid, PeerStream::PeerCounter which, int id) {
  uint32_t value = 0;
  {
    std::lock_guard<std::mutex> guard(streams_lock_);
    auto it = streams_.find(uid);
    if (it != streams_.end()) value = it->second->addCounter(which);
  }
  reportCounter(id, static_cast<int>(value), uid);
}

// --- packet tally and the receiving monitor ---

void event_handler::updateCounters(const base::packet& p) {
  switch (p.uri) {
    case protocol::PCM_FRAME_URI:
      ++audio_pkts_;
      if (static_cast<const protocol::pcm_frame&>(p).uid == 0) ++mix_audio_pkts_;
      break;
    case protocol::YUV_FRAME2_URI:
      ++yuv_video_pkts_;
      break;
    case protocol::H264_FRAME2_URI:
      ++h264_video_pkts_;
      break;
    default:
      break;
  }
}

void event_handler::checkCountersMissed() {
  audio_frames_sum_ = 0;
  video_frames_sum_ = 0;
  {
    std::lock_guard<std::mutex> guard(streams_lock_);
    for (const auto& entry : streams_) {
      audio_frames_sum_ += static_cast<int64_t>(entry.second->audioFramesReceived());
      video_frames_sum_ += static_cast<int64_t>(entry.second->videoFramesReceived());
    }
  }
  AVFrameEdgeTriggerMonitor();
}

void event_handler::AVFrameEdgeTriggerMonitor() {
  bool changed = false;
  // Edges only: a log line and a packet when a kind starts or stops flowing.
  auto track = [this, &changed](bool flowing, bool& receiving, const char* kind) {
    if (flowing == receiving) return;
    receiving = flowing;
    TAVRO_LOG(cfg_mgr_, NOTICE_LOG, kHandlerModule, "session is %sreceiving %s ",
              flowing ? "" : "not ", kind);
    changed = true;
  };
  track(pre_audio_frames_sum_ < audio_frames_sum_, receiving_audio_, "audio");
  TAVRO_SLOG(cfg_mgr_, DEBUG_LOG, kHandlerModule) << "debug pre video " << pre_video_frames_sum_;
  TAVRO_SLOG(cfg_mgr_, DEBUG_LOG, kHandlerModule) << "debug cur video " << video_frames_sum_;
  track(pre_video_frames_sum_ < video_frames_sum_, receiving_video_, "video");
  pre_audio_frames_sum_ = audio_frames_sum_;
  pre_video_frames_sum_ = video_frames_sum_;
  if (!changed) return;
  TAVRO_LOG(cfg_mgr_, NOTICE_LOG, kHandlerModule, "trigger receiving stream status changed");
  std::unique_ptr<protocol::receiving_stream_status_changed> p(
      new protocol::receiving_stream_status_changed());
  p->receivingAudio = receiving_audio_ ? 1 : 0;
  p->receivingVideo = receiving_video_ ? 1 : 0;
  push_event(std::move(p));
}

// --- reports ---

void event_handler::reportCounters(std::vector<int>& ids, std::vector<int>& values, uint32_t uid) {
  if (ids.empty() || ids.size() != values.size()) return;
  std::ostringstream text;
  for (size_t i = 0; i < ids.size(); ++i) {
    text << (i ? "," : "") << ids[i] << "=" << values[i];
  }
  TAVRO_LOG(cfg_mgr_, INFO_LOG, kHandlerModule, "report counters uid:%u %s", uid,
            text.str().c_str());
  reporter_->reportOmbrisCounters(ids.data(), values.data(), static_cast<int>(ids.size()), uid);
}

void event_handler::reportCounter(int id, int value, uint32_t uid) {
  std::vector<int> ids{id};
  std::vector<int> values{value};
  reportCounters(ids, values, uid);
}

void event_handler::reportEvent(std::vector<uint32_t>& ids, std::vector<long>& values,
                                rtc::RecordingEventType type) {
  if (ids.empty() || ids.size() != values.size()) return;
  std::ostringstream text;
  for (size_t i = 0; i < ids.size(); ++i) {
    text << (i ? "," : "") << ids[i] << "=" << values[i];
  }
  TAVRO_LOG(cfg_mgr_, INFO_LOG, kHandlerModule, "report event type:%d %s", static_cast<int>(type),
            text.str().c_str());
  reporter_->reportRecordingOmbrisEvent(ids.data(), values.data(), static_cast<int>(ids.size()),
                                        type);
}

void event_handler::reportPeerCounter(uint32_t uid, PeerStream::PeerCounter which, int id) {
  bool found = false;
  uint32_t value = 0;
  {
    std::lock_guard<std::mutex> guard(streams_lock_);
    auto it = streams_.find(uid);
    if (it != streams_.end()) {
      found = true;
      value = it->second->counter(which);
    }
  }
  if (found) reportCounter(id, static_cast<int>(value), uid);
}

void event_handler::reportUserJoinCounterToOmbris(uint32_t uid) {
  reportPeerCounter(uid, PeerStream::JOIN_COUNT, kJoinCount);
}

void event_handler::reportUserDropCounterToOmbris(uint32_t uid) {
  reportPeerCounter(uid, PeerStream::DROP_COUNT, kDropCount);
}

void event_handler::reportCountersToOmbris() { reportPeerCountersToOmbris(); }

void event_handler::reportPeerCountersToOmbris() {
  static const int kIds[] = {kFrameNumGapSum,  kPcmCount,        kPcmConfirmCount,  kYuvCount,
                             kYuvConfirmCount, kH264Count,       kH264ConfirmCount, kJpgCount,
                             kJpgConfirmCount, kVideoGlitchCount};
  std::map<uint32_t, std::vector<int>> table;
  {
    std::lock_guard<std::mutex> guard(streams_lock_);
    for (const auto& entry : streams_) {
      PeerStream& s = *entry.second;
      if (!s.isOnline()) continue;
      auto c = [&s](PeerStream::PeerCounter which) { return static_cast<int>(s.counter(which)); };
      table[entry.first] = {static_cast<int>(s.frameNumDisorder()), c(PeerStream::PCM_COUNT),
                            c(PeerStream::PCM_CONFIRM_COUNT),       c(PeerStream::YUV_COUNT),
                            c(PeerStream::YUV_CONFIRM_COUNT),       c(PeerStream::H264_COUNT),
                            c(PeerStream::H264_CONFIRM_COUNT),      c(PeerStream::JPG_COUNT),
                            c(PeerStream::JPG_CONFIRM_COUNT),       s.videoGlicheCnt()};
    }
  }
  for (auto& row : table) {
    std::vector<int> ids(std::begin(kIds), std::end(kIds));
    reportCounters(ids, row.second, row.first);
  }
}

void event_handler::reportJoinChannelEventToOmbris() {
  const int facility = static_cast<int>(base::log_config::facility);
  std::vector<long> values = {settings_.mix ? 1 : 0,
                              settings_.mixedVideoAudio,
                              height_,
                              width_,
                              frame_rate_,
                              bitrate_kbps_,
                              settings_.min_port,
                              settings_.max_port,
                              static_cast<long>(settings_.decode_audio),
                              static_cast<long>(settings_.decode_video),
                              live_ ? 1 : 0,
                              static_cast<long>(quit_interval_),
                              settings_.audio_only ? 1 : 0,
                              settings_.video_only ? 1 : 0,
                              facility,
                              static_cast<long>(settings_.streamType),
                              static_cast<long>(settings_.triggerMode),
                              static_cast<long>(settings_.lang),
                              settings_.audioProfile,
                              settings_.avSyncType};
  std::vector<uint32_t> ids;
  for (uint32_t id = kJoinEventFirst; id < kJoinEventFirst + values.size(); ++id) ids.push_back(id);
  handleRestOfEvent(ids, values, kJoinEventFirst + static_cast<uint32_t>(ids.size()),
                    kJoinEventTotal);

  const int mix = settings_.mix ? 1 : 0;
  TAVRO_LOG(cfg_mgr_, NOTICE_LOG, kHandlerModule,
            "Channel eventIds: mix mode:%d , min port:%d , max port:%d ,decode audio:%d , "
            "decode_video:%d , live:%d , idle:%d , audio only:%d video_only %d,syslog facility:%d "
            ", mix mode height:%d , mix mode width:%d , mix mode fps:%d , mix mode kbps:%d , mix "
            "av:%d, streamType:%d, triggerMode:%d, lang:%d",
            mix, settings_.min_port, settings_.max_port, static_cast<int>(settings_.decode_audio),
            static_cast<int>(settings_.decode_video), live_ ? 1 : 0,
            static_cast<int>(quit_interval_), settings_.audio_only ? 1 : 0,
            settings_.video_only ? 1 : 0, facility, height_, width_, frame_rate_, bitrate_kbps_,
            settings_.mixedVideoAudio, static_cast<int>(settings_.streamType),
            static_cast<int>(settings_.triggerMode), static_cast<int>(settings_.lang));
  EngineLog(kEngineLogInfo,
            "Channel eventIds: mix mode:%d , min port:%d , max port:%d ,decode audio:%d , "
            "decode_video:%d , live:%d , idle:%d , audio only:%d, video_only %d,syslog facility:%d "
            ", mix mode height:%d , mix mode width:%d , mix mode fps:%d , mix mode kbps:%d , mix "
            "av:%d, streamType:%d, triggerMode:%d, lang:%d",
            mix, settings_.min_port, settings_.max_port, static_cast<int>(settings_.decode_audio),
            static_cast<int>(settings_.decode_video), live_ ? 1 : 0,
            static_cast<int>(quit_interval_), settings_.audio_only ? 1 : 0,
            settings_.video_only ? 1 : 0, facility, height_, width_, frame_rate_, bitrate_kbps_,
            settings_.mixedVideoAudio, static_cast<int>(settings_.streamType),
            static_cast<int>(settings_.triggerMode), static_cast<int>(settings_.lang));
  reportEvent(ids, values, rtc::RECORDING_EVENT_JOIN);
}

void event_handler::reportLeaveEventToOmbris() {
  std::vector<uint32_t> ids{kLeaveEventFirst};
  std::vector<long> values{static_cast<long>(leave_code.load())};
  handleRestOfEvent(ids, values, kLeaveEventFirst + 1, kLeaveEventTotal);
  reportEvent(ids, values, rtc::RECORDING_EVENT_LEAVE);
}

}  // namespace recording
}  // namespace tavro
