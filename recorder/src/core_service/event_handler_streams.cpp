// The event handler's per-user streams: creation on first need, the join,
// offline and mute flows, the streams' own events and what they ask of the
// session.
#include <new>

#include "base/log.h"
#include "base/time_helpers.h"
#include "core_service/event_handler.h"
#include "core_service/event_handler_log.h"
#include "core_service/peer_stream_writers.h"

namespace tavro {
namespace recording {

PeerStream* event_handler::find_or_create_stream(uint32_t uid) {
  auto it = streams_.find(uid);
  if (it != streams_.end()) return it->second.get();
  std::unique_ptr<PeerStream> stream;
  try {
    stream.reset(new PeerStream(*cfg_mgr_, this, uid, writer_settings_, this));
  } catch (const std::bad_alloc&) {
    TAVRO_LOG(cfg_mgr_, base::ERROR_LOG, kHandlerModule, "no memory for the stream of uid %u", uid);
    return nullptr;
  }
  PeerStream* made = stream.get();
  streams_.emplace(uid, std::move(stream));
  return made;
}

TavroRTC::ICMFile* event_handler::GetICMFileObject(unsigned int uid) {
  if (engine_debug.load()) return nullptr;
  // Individual mode has no composed stream.
  if (!settings_.mix && uid == 0) return nullptr;
  if (cfg_mgr_ == nullptr) return nullptr;
  std::lock_guard<std::mutex> guard(streams_lock_);
  return find_or_create_stream(uid);
}

void event_handler::peer_joined(uint32_t uid) {
  // The account lookup is an engine call: before the lock.
  std::string key;
  if (!settings_.autoSubscribe) {
    bool known = false;
    key = account_mode() ? account_of(uid, &known) : std::to_string(uid);
  }
  std::vector<peer_mute> mutes;
  if (cfg_mgr_ != nullptr) {
    std::lock_guard<std::mutex> guard(streams_lock_);
    if (!settings_.autoSubscribe && !key.empty()) {
      collect_user_mutes(uid, key, &mutes);
    }
    if (PeerStream* stream = find_or_create_stream(uid)) {
      stream->PeerStreamUpdateUserOfflineStatePerJoin(false, base::tick_ms());
      stream->addCounter(PeerStream::JOIN_COUNT);
      stream->resetFrameNumbers();
      stream->setStatus(PeerStream::USER_STATUS_ONLINE, true);
      stream->noteRejoin();
    }
  }
  set_peer_mutes(mutes);
}

void event_handler::peer_offline(uint32_t uid) {
  if (cfg_mgr_ == nullptr) return;
  std::lock_guard<std::mutex> guard(streams_lock_);
  PeerStream* stream = find_or_create_stream(uid);
  if (stream == nullptr) return;
  stream->PeerStreamUpdateUserOfflineStatePerJoin(true, base::tick_ms());
  stream->addCounter(PeerStream::DROP_COUNT);
  stream->resetReportCounters();
  // The engine may keep the user's audio channel for a while: each stay
  // still ends with its audio stop.
  stream->reportAudioStopAtOffline();
  // Also stores the time of going offline.
  stream->setStatus(PeerStream::USER_STATUS_ONLINE, false);
}

void event_handler::peer_status(uint32_t uid, PeerStream::userEvent event, bool value) {
  if (cfg_mgr_ == nullptr) return;
  std::lock_guard<std::mutex> guard(streams_lock_);
  if (PeerStream* stream = find_or_create_stream(uid)) stream->setStatus(event, value);
}

bool event_handler::stream_dimension(uint32_t uid, int& width, int& height) {
  std::lock_guard<std::mutex> guard(streams_lock_);
  auto it = streams_.find(uid);
  if (it == streams_.end()) return false;
  it->second->getDimension(width, height);
  return true;
}

void event_handler::start_peer_recording() {
  std::lock_guard<std::mutex> guard(streams_lock_);
  for (auto& entry : streams_) {
    PeerStream& s = *entry.second;
    s.setAudioActive(true);
    s.setVideoActive(true);
    s.startAudioRecord();
    s.cleanupSession();
  }
}

void event_handler::stop_peer_recording() {
  std::lock_guard<std::mutex> guard(streams_lock_);
  for (auto& entry : streams_) {
    PeerStream& s = *entry.second;
    s.setAudioActive(false);
    s.setVideoActive(false);
    s.stopVideoRecord();
    s.stopAudioRecord();
    s.cleanupSession();
  }
}

void event_handler::split_peer_recording(uint32_t seconds) {
  std::lock_guard<std::mutex> guard(streams_lock_);
  for (auto& entry : streams_) entry.second->setSplit(seconds);
}

// --- the streams' events ---

void event_handler::push_stream_state(unsigned int uid, uint32_t type, uint32_t id, long utcMs) {
  std::unique_ptr<protocol::stream_state_changed_event_packet> p(
      new protocol::stream_state_changed_event_packet());
  p->uid = uid;
  p->type = type;
  p->id = id;
  p->utc_ms = utcMs;
  push_event(std::move(p));
}

void event_handler::onVideoStreamStart(unsigned int uid, long utcMs) {
  push_stream_state(uid, protocol::STREAM_TYPE_VIDEO, protocol::STREAM_EVENT_START, utcMs);
}

void event_handler::onVideoStreamStop(unsigned int uid, long utcMs) {
  push_stream_state(uid, protocol::STREAM_TYPE_VIDEO, protocol::STREAM_EVENT_STOP, utcMs);
}

void event_handler::onAudioStreamStart(unsigned int uid, long utcMs) {
  push_stream_state(uid, protocol::STREAM_TYPE_AUDIO, protocol::STREAM_EVENT_START, utcMs);
}

void event_handler::onAudioStreamStop(unsigned int uid, long utcMs) {
  push_stream_state(uid, protocol::STREAM_TYPE_AUDIO, protocol::STREAM_EVENT_STOP, utcMs);
}

void event_handler::onAudioInfoUpdated(unsigned int uid, const AudioInfo& info, long utcMs) {
  std::unique_ptr<protocol::user_audio_info_update_packet> p(
      new protocol::user_audio_info_update_packet());
  p->uid = uid;
  p->codec = static_cast<uint32_t>(info.codec);
  p->channels = static_cast<uint32_t>(info.channels);
  p->utc_ms = utcMs;
  push_event(std::move(p));
}

void event_handler::onVideoInfoUpdated(unsigned int uid, const VideoInfo& info, long utcMs) {
  std::unique_ptr<protocol::user_video_info_update_packet> p(
      new protocol::user_video_info_update_packet());
  p->uid = uid;
  p->codec = static_cast<uint32_t>(info.codec);
  p->width = static_cast<uint32_t>(info.width);
  p->height = static_cast<uint32_t>(info.height);
  p->rotation = static_cast<uint32_t>(info.rotation);
  p->utc_ms = utcMs;
  push_event(std::move(p));
}

// --- what the streams ask ---

PeerStreamSettings event_handler::peerStreamSettings() const {
  PeerStreamSettings s;
  s.mix = settings_.mix;
  s.audio_only = settings_.audio_only;
  s.video_only = settings_.video_only;
  s.decode_audio = settings_.decode_audio;
  s.decode_video = settings_.decode_video;
  s.capture_interval = settings_.capture_interval;
  s.live = live_;
  s.audioOnlyRecorder = settings_.audioOnlyRecorder;
  s.mix_fps = canvasFrameRate();
  return s;
}

Corvel2::IAVIO* event_handler::mainGraph() { return graphs_ ? graphs_->mainEncoder() : nullptr; }

Corvel2::IAVIO* event_handler::secondaryGraph() {
  return graphs_ ? graphs_->secondaryEncoder() : nullptr;
}

Corvel2::IAVIO* event_handler::snapshotGraph() {
  return graphs_ ? graphs_->snapshotDecoder() : nullptr;
}

std::shared_ptr<IMediaFile> event_handler::createMediaFile(MediaFileKind kind, unsigned int uid,
                                                           base::ConfigManager& cfg_mgr,
                                                           CfgSetting& setting,
                                                           mediaFileLocker& locker) {
  return makeMediaFile(kind, uid, cfg_mgr, setting, locker);
}

}  // namespace recording
}  // namespace tavro
