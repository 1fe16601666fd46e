// The adapter's remote users: peer tables, remote audio and video states,
// first-frame events and render control.
#include <chrono>
#include <cstdio>

#include "rtc_sdk/src/base/json_wrapper.h"
#include "rtc_sdk/src/base/log.h"
#include "rtc_sdk/src/chat_engine/chat_engine.h"

namespace tavro {
namespace rtc {
namespace che {

using commons::log;
using commons::LOG_FILTER_ERROR;
using commons::LOG_FILTER_INFO;
using commons::LOG_FILTER_WARN;

namespace {

constexpr int64_t kAbsentBeforeDestroyMs = 15000;

}  // namespace

// ---------------------------------------------------------------------------
// Peer tables

void ChatEngine::onPeerJoined(uint32_t uid, int) {
  const base::IRtcClock* clock = &m_context.clock();
  {
    std::lock_guard<std::mutex> guard(m_peersLock);
    const int64_t now = wallNowMs();
    m_videoFrozenTotal[uid] = 0;
    if (m_videoElapse.find(uid) == m_videoElapse.end()) {
      PeerElapseStatus record(clock);
      record.start = now;
      m_videoElapse.emplace(uid, record);
    }
    m_audioFrozenTotal[uid] = 0;
    if (m_audioElapse.find(uid) == m_audioElapse.end()) {
      PeerElapseStatusAudio record(clock);
      record.start = now;
      m_audioElapse.emplace(uid, record);
    }
  }
  checkBroadcasterMode();
  std::lock_guard<std::mutex> guard(m_peersLock);
  if (m_validPeers.find(uid) == m_validPeers.end()) {
    std::unique_ptr<RemoteAudioState> record(new RemoteAudioState());
    record->serial = ++m_remoteAudioSerial;
    m_validPeers.emplace(uid, std::move(record));
    log(LOG_FILTER_INFO, "[che] onPeerJoined: m_validPeers.insert uid %u, m_validPeers.size() %d", uid,
        static_cast<int>(m_validPeers.size()));
  }
  RemoteVideoState& video = m_remoteVideoStates[uid];
  if (video.serial == 0) video.serial = ++m_remoteVideoSerial;
  video.joined = true;
}

void ChatEngine::onPeerOffline(uint32_t uid, const std::string&, int) {
  {
    std::lock_guard<std::mutex> guard(m_peersLock);
    auto video = m_remoteVideoStates.find(uid);
    if (video != m_remoteVideoStates.end()) {
      notifyRemoteVideoState(uid, 0, 7);
      video->second.joined = false;
    }
    m_videoElapse.erase(uid);
    m_videoFrozenTotal.erase(uid);
  }
  // Behind the user's queued packets, as at its leave: stopped here first,
  // they would make it a decoder anew.
  behindQueued(m_videoTask, [this, uid] { stopPeerVideo(uid); });
  checkBroadcasterMode();
  {
    std::lock_guard<std::mutex> guard(m_peersLock);
    auto peer = m_validPeers.find(uid);
    if (peer != m_validPeers.end()) {
      if (m_context.audioEnabled() && peer->second && !peer->second->playerDestroyed) {
        setRemoteAudioState(uid, 0, 7);
        log(LOG_FILTER_INFO, "[che] onPeerOffline: uid %u STOPPED by OFFLINE, and to be erased, m_validPeers.size() %d",
            uid, static_cast<int>(m_validPeers.size()));
      }
      clearPeerInMap(uid);
    }
  }
  // At once, as the flush: its leave already handed the user's audio out.
  applyPeerAudioMute(uid, true, false, false, 0);
  if (m_audioEngine && uid != 0) m_audioEngine->flushPeerDejitterBuffer(uid);
  std::lock_guard<std::mutex> guard(m_peersLock);
  m_audioElapse.erase(uid);
  m_audioFrozenTotal.erase(uid);
  m_s2lInfo.erase(uid);
  m_remoteVideoStates.erase(uid);
}

void ChatEngine::clearPeerInMap(uint32_t uid) {
  auto found = m_validPeers.find(uid);
  if (found == m_validPeers.end()) return;
  if (found->second) log(LOG_FILTER_INFO, "[che] clearPeerInMap: uid %u to be removed", uid);
  m_validPeers.erase(found);
}

void ChatEngine::clearAllPeersMap() {
  for (auto& entry : m_validPeers)
    if (entry.second) log(LOG_FILTER_INFO, "[che] clearAllPeersMap: uid %u to be removed", entry.first);
  m_validPeers.clear();
}

// A live broadcaster switches between modes 1 and 2 as the first remote
// user joins and the last one leaves.
void ChatEngine::checkBroadcasterMode() {
  const int count = m_context.peerCount();
  if (count < 0) return;
  const uint8_t alone = count == 0 ? 1 : 0;
  if (m_context.channelProfile() == 1 && m_context.clientRole() == 1 && alone != m_broadcasterMode)
    onApplicationModeChanged(false);
  if (m_chatEngine) m_chatEngine->notifyPeerCount(count);
}

bool ChatEngine::audioElapseOf(uint32_t uid, PeerElapseStatusAudio& out) {
  std::lock_guard<std::mutex> guard(m_peersLock);
  auto found = m_audioElapse.find(uid);
  if (found == m_audioElapse.end()) return false;
  out = found->second;
  return true;
}

bool ChatEngine::videoElapseOf(uint32_t uid, PeerElapseStatus& out) {
  std::lock_guard<std::mutex> guard(m_peersLock);
  auto found = m_videoElapse.find(uid);
  if (found == m_videoElapse.end()) return false;
  out = found->second;
  return true;
}

bool ChatEngine::isValidPeer(uint32_t uid) {
  std::lock_guard<std::mutex> guard(m_peersLock);
  return m_validPeers.count(uid) != 0;
}

bool ChatEngine::remoteVideoStateOf(uint32_t uid, RemoteVideoState& out) {
  std::lock_guard<std::mutex> guard(m_peersLock);
  auto found = m_remoteVideoStates.find(uid);
  if (found == m_remoteVideoStates.end()) return false;
  out = found->second;
  return true;
}

uint32_t ChatEngine::audioFrozenTotalOf(uint32_t uid) {
  std::lock_guard<std::mutex> guard(m_peersLock);
  auto found = m_audioFrozenTotal.find(uid);
  return found == m_audioFrozenTotal.end() ? 0 : found->second;
}

// ---------------------------------------------------------------------------
// Remote audio states

void ChatEngine::setRemoteAudioState(uint32_t uid, int state, int reason) {
  auto found = m_validPeers.find(uid);
  RemoteAudioState* record = found == m_validPeers.end() ? nullptr : found->second.get();
  if (!record || record->state == state) {
    log(LOG_FILTER_INFO, "[che] setRemoteAudioState: uid %u not found or same state %d suppressed", uid, state);
    return;
  }
  if (!record->started && state != 1) {
    log(LOG_FILTER_INFO, "[che] setRemoteAudioState: uid %u invalid initial state %d suppressed", uid, state);
    return;
  }
  if ((record->mutedByLocal || record->mutedByRemote) && state == 2) {
    log(LOG_FILTER_INFO, "[che] setRemoteAudioState: uid %u invalid state %d in mute state suppressed", uid, 2);
    return;
  }
  record->state = state;
  if (!record->started) {
    record->mutedByLocal = false;
    record->mutedByRemote = false;
    record->started = true;
  }
  // Without the queue the state is kept and nothing is reported.
  if (!m_queue) return;
  ICallContext* context = &m_context;
  postEvent(
      [this, context, uid, state, reason]() {
        context->onRemoteAudioStateChanged(uid, state, reason, elapsedSinceJoin());
      });
}

void ChatEngine::onPeerFirstRemoteAudioFrame(uint32_t uid, int) {
  std::lock_guard<std::mutex> guard(m_peersLock);
  setRemoteAudioState(uid, 1, 0);
}

void ChatEngine::OnFirstRemoteAudioDecoded(unsigned int uid) {
  if (!m_context.mediaLinkUp() || !m_queue) return;
  postEvent(
      [this, uid]() {
        if (!m_context.hasPeerManager() || !m_context.isPeerOnline(uid)) return;
        // The one task that calls out under the peers lock: the notice and
        // the decoding state must not be split by another state change.
        std::lock_guard<std::mutex> guard(m_peersLock);
        m_context.onFirstRemoteAudioDecoded(uid, elapsedSinceJoin());
        setRemoteAudioState(uid, 2, 0);
      });
}

void ChatEngine::OnAudioFrameFrozen(unsigned int uid, bool frozen) {
  log(LOG_FILTER_INFO, "[che] OnAudioFrameFrozen: uid %u, frozen %s", uid, frozen ? "true" : "false");
  std::lock_guard<std::mutex> guard(m_peersLock);
  if (frozen)
    setRemoteAudioState(uid, 3, 1);
  else
    setRemoteAudioState(uid, 2, 2);
}

void ChatEngine::OnRemoteAudioUndecodable(unsigned int uid, const char* codec) {
  log(LOG_FILTER_WARN, "[che] uid %u: audio codec %s cannot be decoded here", uid, codec ? codec : "");
  std::lock_guard<std::mutex> guard(m_peersLock);
  setRemoteAudioState(uid, 4, 8);  // failed: codec not supported
}

void ChatEngine::onPeerAudioMuteStatus(uint32_t uid, bool muted, bool mutedByLocal, bool mutedByRemote) {
  uint64_t serial = 0;
  if (uid != 0) {
    std::lock_guard<std::mutex> guard(m_peersLock);
    auto peer = m_validPeers.find(uid);
    if (peer != m_validPeers.end() && peer->second) serial = peer->second->serial;
  }
  // The user's packets still queued on the audio thread came before the
  // mute: the mute goes behind them, as the notices go behind it, and an
  // unmute follows its mute there. Our own (uid 0) waits for nothing.
  behindQueued(uid != 0 ? m_audioTask : kNoJobThread, [this, uid, muted, mutedByLocal, mutedByRemote, serial] {
    applyPeerAudioMute(uid, muted, mutedByLocal, mutedByRemote, serial);
  });
}

void ChatEngine::applyPeerAudioMute(uint32_t uid, bool muted, bool mutedByLocal, bool mutedByRemote,
                                    uint64_t serial) {
  // Gone or joined anew meanwhile: its offline notice told the end, and the
  // new join's player is not this mute's.
  const auto stale = [this, uid, serial] {
    if (serial == 0) return false;
    auto peer = m_validPeers.find(uid);
    return peer == m_validPeers.end() || !peer->second || peer->second->serial != serial;
  };
  if (serial != 0) {
    std::lock_guard<std::mutex> guard(m_peersLock);
    if (stale()) return;
  }
  if (m_audioEngine) m_audioEngine->setPeerAudioMuteStatus(uid, muted);
  if (uid == 0) return;
  std::lock_guard<std::mutex> guard(m_peersLock);
  if (stale()) return;
  const int64_t now = wallNowMs();
  auto elapse = m_audioElapse.find(uid);
  if (elapse == m_audioElapse.end()) {
    PeerElapseStatusAudio record(&m_context.clock());
    record.start = now;
    elapse = m_audioElapse.emplace(uid, record).first;
  }
  auto peer = m_validPeers.find(uid);
  RemoteAudioState* record = peer == m_validPeers.end() ? nullptr : peer->second.get();
  if (muted) {
    if (elapse->second.pauseStart == 0)
      elapse->second.pauseStart = now;
    else
      log(LOG_FILTER_ERROR, "onPeerAudioMuteStatus: uid %d already muted", static_cast<int>(uid));
    if (record) {
      record->mutedByLocal = mutedByLocal;
      record->mutedByRemote = mutedByRemote;
      setRemoteAudioState(uid, 0, mutedByRemote ? 5 : mutedByLocal ? 3 : 0);
    }
  } else {
    if (elapse->second.pauseStart != 0) {
      elapse->second.pausedTotal += now - elapse->second.pauseStart;
      elapse->second.pauseStart = 0;
    } else {
      log(LOG_FILTER_ERROR, "onPeerAudioMuteStatus: uid %d already unmuted", static_cast<int>(uid));
    }
    if (record) {
      int reason = 0;
      if (record->mutedByLocal) {
        record->mutedByLocal = false;
        reason = 4;
      }
      if (record->mutedByRemote) {
        record->mutedByRemote = false;
        reason = 6;
      }
      setRemoteAudioState(uid, 2, reason);
    }
  }
}

void ChatEngine::onEnableAudio(bool enabled) {
  if (!enabled) m_firstLocalAudioReported = 0;
  onPeerAudioMuteStatus(0, !enabled, false, false);
  std::lock_guard<std::mutex> guard(m_peersLock);
  for (auto& entry : m_validPeers) {
    RemoteAudioState* record = entry.second.get();
    if (!record) continue;
    if (enabled) {
      if (!record->playerDestroyed && m_audioLocallyDisabled) {
        setRemoteAudioState(entry.first, 2, 4);
        log(LOG_FILTER_INFO,
            "[che] onEnableAudio enabled: uid %u recovered to DECODING by LOCAL_ENABLE, m_validPeers.size() %d",
            entry.first, static_cast<int>(m_validPeers.size()));
      }
    } else if (!record->playerDestroyed) {
      setRemoteAudioState(entry.first, 0, 3);
      log(LOG_FILTER_INFO, "[che] onEnableAudio disabled: uid %u STOPPED by LOCAL_DISABLE, m_validPeers.size() %d",
          entry.first, static_cast<int>(m_validPeers.size()));
    }
  }
  if (!enabled && !m_validPeers.empty()) m_audioLocallyDisabled = true;
}

void ChatEngine::OnAudioPlayerDestroyed(unsigned int uid, bool destroyed) {
  std::lock_guard<std::mutex> guard(m_peersLock);
  auto peer = m_validPeers.find(uid);
  if (peer != m_validPeers.end() && peer->second) {
    RemoteAudioState* record = peer->second.get();
    if (destroyed && record->playerCreated) {
      if (m_context.audioEnabled()) {
        setRemoteAudioState(uid, 0, 5);
        log(LOG_FILTER_INFO, "[che] OnAudioPlayerDestroyed: uid %u STOPPED by ~dtor, m_validPeers.size() %d", uid,
            static_cast<int>(m_validPeers.size()));
      }
      record->playerDestroyed = true;
    } else {
      if (record->playerDestroyed) {
        if (m_context.audioEnabled()) {
          setRemoteAudioState(uid, 2, 6);
          log(LOG_FILTER_INFO, "[che] OnAudioPlayerDestroyed: uid %u DECODING by ctor, m_validPeers.size() %d", uid,
              static_cast<int>(m_validPeers.size()));
        }
        record->playerDestroyed = false;
      }
      record->playerCreated = true;
    }
  }
  auto elapse = m_audioElapse.find(uid);
  if (elapse == m_audioElapse.end()) {
    log(LOG_FILTER_ERROR, "Entry not found for uid = %u", uid);
    return;
  }
  PeerElapseStatusAudio& record = elapse->second;
  const int64_t now = wallNowMs();
  if (destroyed) {
    if (!record.playerSeen) {
      record.playerSeen = true;
      return;
    }
    if (record.pauseStart != 0) {
      log(LOG_FILTER_INFO, "invoked by mute, ignore.  uid = %u", uid);
      return;
    }
    if (record.absentStart != 0) return;
    record.absentStart = now - kAbsentBeforeDestroyMs;
  } else {
    record.playerSeen = true;
    if (record.absentStart != 0) {
      record.absentTotal += now - record.absentStart;
      record.absentStart = 0;
    } else {
      log(LOG_FILTER_INFO, "invoked by unmute, ignore. uid = %u", uid);
    }
  }
}

// ---------------------------------------------------------------------------
// Remote video states

void ChatEngine::notifyRemoteVideoState(uint32_t uid, int state, int reason) {
  RemoteVideoState& record = m_remoteVideoStates[uid];
  if (state > 4 || state < 0) {
    log(LOG_FILTER_WARN, "Unexpected RemoteVideoState:%d", state);
    return;
  }
  if (state == 1 && record.firstPacket) return;
  if (state == 2 && !record.firstPacket) return;
  if (reason > 7 || reason < 0) {
    log(LOG_FILTER_WARN, "Unexpected RemoteVideoStateReason:%d", reason);
    return;
  }
  if (reason == 1) {
    if (record.frozen || record.mutedByLocal || record.mutedByRemote) return;
    record.frozen = true;
  } else if (reason == 2) {
    if (!record.frozen) return;
    record.frozen = false;
  }
  if (!m_context.mediaLinkUp() || !m_queue) return;
  record.unmutePending = false;
  ICallContext* context = &m_context;
  postEvent(
      [this, context, uid, state, reason]() {
        context->onRemoteVideoStateChanged(uid, state, reason, elapsedSinceJoin());
      });
}

void ChatEngine::onTracerFirstVideoPacketReceived(uint32_t uid, int) {
  std::lock_guard<std::mutex> guard(m_peersLock);
  auto found = m_remoteVideoStates.find(uid);
  if (found == m_remoteVideoStates.end()) return;
  notifyRemoteVideoState(uid, 1, 0);
  found->second.firstPacket = true;
}

void ChatEngine::onTracerFirstVideoFrameDecoded(uint32_t uid, int, int) {
  std::lock_guard<std::mutex> guard(m_peersLock);
  auto found = m_remoteVideoStates.find(uid);
  if (found == m_remoteVideoStates.end()) return;
  notifyRemoteVideoState(uid, 2, 0);
  found->second.firstDecoded = true;
}

void ChatEngine::onVideoFrameFrozen(unsigned int uid, bool frozen) {
  log(LOG_FILTER_INFO, "[che] onVideoFrameFrozen: uid %u, frozen %s", uid, frozen ? "true" : "false");
  if (!m_queue) return;
  std::lock_guard<std::mutex> guard(m_peersLock);
  auto found = m_remoteVideoStates.find(uid);
  if (found == m_remoteVideoStates.end()) return;
  if (frozen)
    notifyRemoteVideoState(uid, 3, 1);
  else if (!found->second.unmutePending)
    notifyRemoteVideoState(uid, 2, 2);
}

void ChatEngine::onPeerVideoMuteStatus(uint32_t uid, bool muted, bool mutedByLocal, bool mutedByRemote) {
  uint64_t serial = 0;
  {
    std::lock_guard<std::mutex> guard(m_peersLock);
    const int64_t now = wallNowMs();
    auto elapse = m_videoElapse.find(uid);
    if (elapse == m_videoElapse.end()) {
      PeerElapseStatus record(&m_context.clock());
      record.start = now;
      elapse = m_videoElapse.emplace(uid, record).first;
    }
    if (muted) {
      if (elapse->second.pauseStart == 0) elapse->second.pauseStart = now;
    } else if (elapse->second.pauseStart != 0) {
      elapse->second.pausedTotal += now - elapse->second.pauseStart;
      elapse->second.pauseStart = 0;
    }
    auto found = m_remoteVideoStates.find(uid);
    if (found != m_remoteVideoStates.end()) serial = found->second.serial;
  }
  // The engine resets a muted user's receiver: it goes behind the user's
  // packets still queued on the video thread, or its last pictures would
  // meet a reset receiver; the worker does not wait for them (200 users'
  // video held it for a second a mute). An unmute follows its mute there,
  // and the notices follow the pictures.
  behindQueued(uid != 0 ? m_videoTask : kNoJobThread, [this, uid, muted, mutedByLocal, mutedByRemote, serial] {
    applyPeerVideoMute(uid, muted, mutedByLocal, mutedByRemote, serial);
  });
}

void ChatEngine::applyPeerVideoMute(uint32_t uid, bool muted, bool mutedByLocal, bool mutedByRemote,
                                    uint64_t serial) {
  {
    VideoEngineLease lease(*this);
    if (media::IVideoEngine* video = lease.get()) video->setPeerVideoMuteStatus(uid, muted);
  }
  std::lock_guard<std::mutex> guard(m_peersLock);
  auto found = m_remoteVideoStates.find(uid);
  // Gone or joined anew meanwhile: its offline notice told the end.
  if (found == m_remoteVideoStates.end() || found->second.serial != serial) return;
  RemoteVideoState& record = found->second;
  if (muted) {
    if (mutedByLocal && !record.mutedByLocal) notifyRemoteVideoState(uid, 0, 3);
    if (mutedByRemote && !record.mutedByRemote) notifyRemoteVideoState(uid, 0, 5);
  } else {
    if (!mutedByLocal && record.mutedByLocal) notifyRemoteVideoState(uid, 2, 4);
    if (!mutedByRemote && record.mutedByRemote) notifyRemoteVideoState(uid, 2, 6);
    record.unmutePending = true;
  }
  record.mutedByLocal = mutedByLocal;
  record.mutedByRemote = mutedByRemote;
}

void ChatEngine::onRemoteFirstFrameDecoded(unsigned int uid, int width, int height) {
  if (!m_context.mediaLinkUp() || !m_queue) return;
  std::unique_lock<std::mutex> guard(m_firstFrameLock);
  std::shared_ptr<std::atomic<bool>> handled = m_firstFrameHandled;
  handled->store(false);
  postEvent(
      [this, uid, width, height, handled]() {
        if (m_context.hasPeerManager() && m_context.isPeerOnline(uid)) {
          m_context.onRemoteFirstFrameDecoded(uid);
          m_context.signals().firstRemoteVideoDecoded(uid, width, height);
          m_context.onFirstRemoteVideoDecoded(uid, width, height, elapsedSinceJoin());
        }
        // Taking the lock orders the store after the waiter's check.
        std::lock_guard<std::mutex> wake(m_firstFrameLock);
        handled->store(true);
        m_firstFrameCondition.notify_one();
      });
  // A monotonic deadline: a wall clock step can neither stretch nor skip it.
  if (!handled->load())
    m_firstFrameCondition.wait_until(guard,
                                     std::chrono::steady_clock::now() + std::chrono::milliseconds(kFirstFrameWaitMs),
                                     [this, &handled] { return handled->load() || m_videoClosing; });
  startVideoRenderer(uid);
}

void ChatEngine::onRemoteFirstFrameDrawed(int, unsigned int uid, int width, int height) {
  if (!m_context.mediaLinkUp() || !m_queue) return;
  postEvent(
      [this, uid, width, height]() {
        if (m_context.hasPeerManager() && m_context.isPeerOnline(uid))
          m_context.signals().firstRemoteVideoDrawn(uid, width, height, false, elapsedSinceJoin());
        if (m_context.instantJoinOptimized()) startAudioCall();
      });
}

void ChatEngine::onLocalFirstFrameDrawed(int width, int height) {
  if (!m_queue) return;
  postEvent(
      [this, width, height]() {
        const int elapsed = static_cast<int>(m_context.clock().steadyMs() - m_localVideoStartMs);
        m_context.signals().firstRemoteVideoDrawn(m_context.localUid(), width, height, true, elapsed);
      });
}

void ChatEngine::onVideoSizeChanged(unsigned int uid, int width, int height, int rotation) {
  log(LOG_FILTER_INFO, "[che] onVideoSizeChanged: uid %u %dx%d rotate %d", uid, width, height, rotation);
  if (!m_queue) return;
  ICallContext* context = &m_context;
  postEvent([context, uid, width, height, rotation]() {
    context->onVideoSizeChanged(uid, width, height, rotation);
  });
}

void ChatEngine::onRemoteVideoInterrupted(unsigned int uid, unsigned int) {
  log(LOG_FILTER_INFO, "[che] remote video interrupted, uid %u", uid);
}

void ChatEngine::onVideoViewSizeChanged(int uid, int width, int height) {
  log(LOG_FILTER_INFO, "[che] user %u view size change to: %d x %d", static_cast<unsigned>(uid), width, height);
}

// ---------------------------------------------------------------------------
// Render control

// Also called on the engine's decoding threads: through a lease.
int ChatEngine::startVideoRenderer(uint32_t uid) {
  VideoEngineLease lease(*this);
  media::IVideoEngine* video = lease.get();
  if (!video) return -7;
  return uid != 0 ? video->startRemoteRender(uid) : video->startLocalRender();
}

int ChatEngine::startRemoteVideo(uint32_t uid) {
  if (!m_videoEngine) return -7;
  int rc = m_videoEngine->startRemoteRender(uid);
  if (rc != 0) {
    m_context.onError(1004, "start render remote video");
    return rc;
  }
  return 0;
}

int ChatEngine::stopRemoteVideo(uint32_t uid) {
  if (!m_videoEngine) return 0;
  if (!m_chatEngine) return -7;
  char text[96];
  if (uid != 0)
    std::snprintf(text, sizeof(text), "{\"che.video.peer.stop_render\": %u}", uid);
  else
    std::snprintf(text, sizeof(text), "{\"che.video.peer.stop_all_renders\": true}");
  commons::cjson::JsonWrapper request(text);
  return m_context.configEngine().onSetParameters(nullptr, request, false, true, false, "");
}

}  // namespace che
}  // namespace rtc
}  // namespace tavro
