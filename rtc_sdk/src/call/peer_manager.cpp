#include "rtc_sdk/src/call/peer_manager.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "rtc_sdk/src/base/log.h"
#include "rtc_sdk/src/call/broadcast_packets.h"
#include "rtc_sdk/src/call/call_context_impl.h"
#include "rtc_sdk/src/call/offline_peer_state_manager.h"
#include "rtc_sdk/src/call/peer_context.h"

namespace tavro {
namespace rtc {

using commons::log;
using commons::LOG_FILTER_DEBUG;
using commons::LOG_FILTER_INFO;
using commons::LOG_FILTER_WARN;

namespace {

constexpr uint64_t kQuitWindowMs = 1000;
// A sender repeats its leave four times, 80 ms apart. The link may hold
// repeats that came after the user went offline and hand them on once the
// user is back, up to its answer's wait; they are refused well beyond it.
constexpr int kLeaveRepeats = 3;
constexpr int kLeaveRepeatMs = 500;
constexpr uint64_t kEndedStayRepeatsMs = 5000;
constexpr uint64_t kFullSweepMs = 60000;
// A user whose filters took media this recently is sending: a leave
// broadcast then waits until its media has stopped kLeaveQuietMs, and is
// dropped once the media has gone on past kLeaveKeptMs. A real leaver's
// media ends as its leave is sent, and its last picture must not stand
// long in a recording.
constexpr uint64_t kMediaFlowsMs = 500;
constexpr uint64_t kLeaveQuietMs = 200;
constexpr uint64_t kLeaveKeptMs = 2000;
constexpr int kLeaveCheckMs = 100;
// A user's state broadcast comes every 3 s: one whose stay a leave
// broadcast ended comes back with its next broadcast within this.
constexpr uint64_t kComebackMs = 10000;
// A sender's broadcasts run on in its numbering and its clock together: a
// copy of an earlier one damaged in one of them has the other behind. Its
// 16-bit clock is compared over half its wrap at most, its numbering over
// a span no real sender crosses in that time.
constexpr int kAheadSeqs = 4096;
constexpr int kAheadMs = 30000;
// Kept below kAheadMs: after a quiet within it, the sender's clock has not
// run past kAheadMs, whatever the jitter of either clock.
constexpr uint64_t kMarkFreshMs = 25000;
// A step of a real sender from the mark: its clock no further on than ours
// since we took the mark, give or take the jitter, and no more numbers than
// it sends in that time. A copy damaged upwards in one of them and sent
// ahead of the real record is taken but moves no mark: as the newest it
// would hold the sender's real next records behind it.
constexpr int kMarkClockSlackMs = 1000;
constexpr int kMarkSeqSlack = 16;
constexpr int kMarkMsPerSeq = 50;
// How far ahead of the server's clock a users-list entry's time may be.
constexpr int64_t kEntryAheadMs = 60000;
constexpr uint32_t kKnownUsersRule = 50;

const char* reasonText(int reason) {
  switch (reason) {
    case 0:
      return "quit";
    case 1:
      return "dropped";
    case 2:
      return "become audience";
    default:
      return "unknown";
  }
}

const char* yesNo(bool v) { return v ? "true" : "false"; }

// Within a few sequence numbers and half a second of the sender's clock of
// `mark`: one of its repeats. A later stay's leave is sent over a second
// after it (the quit window), or on another clock and numbering.
bool repeatOf(const LeaveMark& mark, const broadcast_packet_t& packet) {
  const int seqs = static_cast<int16_t>(static_cast<uint16_t>(packet.seq) - mark.seq);
  const int ms = static_cast<int16_t>(static_cast<uint16_t>(packet.sentTs) - mark.sentTs);
  return mark.known && std::abs(seqs) <= kLeaveRepeats && std::abs(ms) <= kLeaveRepeatMs;
}

// `packet` comes after the broadcast of `mark` by both its number and its
// sender's clock (a number right after it may share its millisecond).
bool advances(const LeaveMark& mark, const broadcast_packet_t& packet) {
  const int seqs = static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint16_t>(packet.seq) - mark.seq));
  const int ms = static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint16_t>(packet.sentTs) - mark.sentTs));
  return seqs >= 1 && seqs <= kAheadSeqs && ms <= kAheadMs && (ms >= 1 || (ms == 0 && seqs == 1));
}

bool changesState(const std::string& payload) {
  if (payload.size() < 6) return false;
  uint16_t service = 0, uri = 0;
  std::memcpy(&service, payload.data() + 2, 2);
  std::memcpy(&uri, payload.data() + 4, 2);
  return protocol::broadcast::changesSenderState(protocol::broadcast::kind(service, uri));
}

// `packet`, after the mark of `peer`, may become its mark (see kMarkClockSlackMs).
bool stepFromMark(const Peer& peer, const broadcast_packet_t& packet, uint64_t nowMs) {
  if (!peer.newestBroadcast.known || nowMs > peer.newestBroadcastMs + kMarkFreshMs) return true;
  const int seqs =
      static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint16_t>(packet.seq) - peer.newestBroadcast.seq));
  const int ms = static_cast<int16_t>(
      static_cast<uint16_t>(static_cast<uint16_t>(packet.sentTs) - peer.newestBroadcast.sentTs));
  const int64_t ours = static_cast<int64_t>(nowMs - peer.newestBroadcastMs);
  return ms <= ours + kMarkClockSlackMs && seqs <= kMarkSeqSlack + std::max(ms, 0) / kMarkMsPerSeq;
}

// `packet` is numbered behind the mark of `peer`, but its sender's clock is
// on from it by no more than ours since the mark was taken, give or take
// the jitter: the mark is a damaged copy's number, not the sender's.
bool clockStepsOn(const Peer& peer, const broadcast_packet_t& packet, uint64_t nowMs) {
  const int seqs = static_cast<int16_t>(
      static_cast<uint16_t>(static_cast<uint16_t>(packet.seq) - peer.newestBroadcast.seq));
  const int ms = static_cast<int16_t>(
      static_cast<uint16_t>(static_cast<uint16_t>(packet.sentTs) - peer.newestBroadcast.sentTs));
  return seqs < 0 && ms >= 1 && ms <= static_cast<int64_t>(nowMs - peer.newestBroadcastMs) + kMarkClockSlackMs;
}

LeaveMark markOf(const broadcast_packet_t& packet) {
  return {true, static_cast<uint16_t>(packet.seq), static_cast<uint16_t>(packet.sentTs)};
}

bool unifiedClientType(CallContext& cc) {
  const int t = cc.parameters().misc.clientType.value();
  return t == 3 || t == 10;
}

}  // namespace

PeerManager::PeerManager(CallContext& cc, OfflinePeerStateManager& offline) : cc_(cc), offline_(offline) {
  peers_.reserve(10);
  lastFullSweep_ = now();
  for (protocol::PStreamInfo& info : sendInfos_) {
    info.figure = 2;
    info.streamType = 0;
  }
  CallContext::SignalCollection& s = cc.signals();
  s.joinSuccess.connect(this, [this](int) { onJoinSuccess(); });
  s.remoteStreamSwitch.connect(this, [this](uint32_t uid, int type) { onSwitchVideoStream(uid, type); });
  s.clientRoleChanged.connect(this, [this](int o, int n) { onClientRoleChanged(o, n); });
  s.enableAudio.connect(this, [this](bool) { onEnableAudio(); });
  s.enableVideo.connect(this, [this](bool) { onEnableVideo(); });
  s.muteAllPeersAudio.connect(this, [this](bool) { onMuteAllPeersAudio(); });
  s.muteAllPeersVideo.connect(this, [this](bool) { onMuteAllPeersVideo(); });
}

PeerManager::~PeerManager() {
  cachedPeer_ = nullptr;
  cachedUid_ = 0;
  peers_.clear();
  holdTimer_.reset();
  leaveTimer_.reset();
  quickTimer_.reset();
  timer_.reset();
  disconnect_all();
}

uint64_t PeerManager::now() const { return cc_.clock().steadyMs(); }

SubscriptionPriority PeerManager::contextPriority() const {
  return static_cast<SubscriptionPriority>(cc_.impl().defaultPriority);
}

bool PeerManager::hasMediaEngine() const { return cc_.impl().mediaEngine != nullptr; }

uint32_t PeerManager::knownUsers() const { return static_cast<uint32_t>(peers_.size() + offline_.size()); }

Peer* PeerManager::findPeer(uint32_t uid) {
  if (uid == cachedUid_) return cachedPeer_;
  auto it = peers_.find(uid);
  if (it == peers_.end()) return nullptr;
  cachedUid_ = uid;
  cachedPeer_ = &it->second;
  return cachedPeer_;
}

void PeerManager::erase(uint32_t uid) {
  if (cachedUid_ == uid) {
    cachedUid_ = 0;
    cachedPeer_ = nullptr;
  }
  auto it = peers_.find(uid);
  if (it != peers_.end()) {
    it->second.dropHeldAudio(heldAudioOnward_, heldAudioPacketOnward_);
    peers_.erase(it);
  }
  fitQuickTimer();
}

// The quick timer checks data streams only: with none it does not run.
// A stream that ends stops it at the next fit (at most the 1 s timer away).
void PeerManager::fitQuickTimer() {
  const bool streams = std::any_of(peers_.begin(), peers_.end(),
                                   [](const auto& entry) { return entry.second.dataStreamCount() > 0; });
  if (!joined_ || !streams) {
    quickTimer_.reset();
  } else if (!quickTimer_) {
    quickTimer_ = cc_.clock().createTimer([this] { onQuickTimer(); }, 50, true);
  }
}

Peer* PeerManager::takeOnline(uint32_t uid, Peer&& fresh) {
  Peer& peer = peers_.emplace(uid, std::move(fresh)).first->second;
  fitQuickTimer();
  PeerInfo* info = offline_.getPeer(uid, false);
  if (info && info->quitTime != 0 && now() < info->quitTime + kQuitWindowMs) {
    tooQuick_.drop(LOG_FILTER_INFO, "[pm] recv packet from peer %u too quickly, drop it", uid);
    erase(uid);
    return nullptr;
  }
  if (info) {
    info->quitTime = 0;
    peer.endedStay = info->endedBy;
    peer.endedStayUntil = now() + kEndedStayRepeatsMs;
    peer.flags = info->flags;
    peer.activityTime = 0;
    peer.subscription() = std::move(info->state);
    offline_.erasePeer(uid);
  }
  if (knownUsers() > kKnownUsersRule) incDataSetVersion(cc_);
  cachedUid_ = uid;
  cachedPeer_ = &peer;
  peer.notifyAudioMuteState();
  peer.notifyVideoMuteState();
  log(LOG_FILTER_INFO, "[pm] peer %u is online", uid);
  cc_.signals().peerJoined.emit(uid, elapsedSinceJoin(cc_));
  return &peer;
}

Peer* PeerManager::sender(uint32_t uid, const char* kind) {
  if (Peer* peer = findPeer(uid)) return peer;
  strangers_.drop(LOG_FILTER_WARN, "[pm] %s of user %u, not announced by the server, dropped", kind, uid);
  return nullptr;
}

bool PeerManager::admitAudioSender(uint32_t uid) { return uid != 0 && sender(uid, "audio packet") != nullptr; }

bool PeerManager::admitLeaving(broadcast_packet_t& packet) {
  Peer* peer = packet.uid == 0 ? nullptr : findPeer(packet.uid);
  if (!peer) return false;
  // Before the screener: the repeat must not take a sequence number of the
  // new stay's own.
  if (now() <= peer->endedStayUntil && repeatOf(peer->endedStay, packet)) {
    endedStay_.drop(LOG_FILTER_INFO, "[pm] leaving broadcast of user %u repeats the one that ended its last stay, "
                    "dropped", packet.uid);
    return false;
  }
  // A copy of an earlier broadcast, damaged into a leave, is behind the
  // newest one taken in its number or its sender's clock. A leave whose
  // clock is a real step on from the newest is the sender's own, though a
  // damaged copy sent ahead of its first broadcast took a number past it.
  if (peer->newestBroadcast.known && now() <= peer->newestBroadcastMs + kMarkFreshMs &&
      !advances(peer->newestBroadcast, packet) && !clockStepsOn(*peer, packet, now())) {
    staleLeaves_.drop(LOG_FILTER_WARN, "[pm] leaving broadcast %u of user %u is not after its newest broadcast %u, "
                      "dropped", static_cast<unsigned>(static_cast<uint16_t>(packet.seq)), packet.uid,
                      static_cast<unsigned>(peer->newestBroadcast.seq));
    return false;
  }
  if (peer->onFilterBroadcastPacket(packet) == 0) {
    peer->leaving = markOf(packet);
    if (stepFromMark(*peer, packet, now())) {
      peer->newestBroadcast = peer->leaving;
      peer->newestBroadcastMs = now();
      peer->newestMsDigests.assign(1, std::hash<std::string>()(packet.payload));
    }
    return true;
  }
  damaged_.drop(LOG_FILTER_WARN, "[pm] leaving broadcast of user %u repeats sequence %u, dropped", packet.uid,
                static_cast<unsigned>(packet.seq));
  return false;
}

bool PeerManager::admitUnnumberedState(uint32_t uid) {
  Peer* peer = uid == 0 ? nullptr : findPeer(uid);
  if (!peer || !peer->newestBroadcast.known || now() > peer->newestBroadcastMs + kMarkFreshMs) return true;
  unnumberedStates_.drop(LOG_FILTER_WARN, "[pm] unnumbered state or quit broadcast of user %u dropped: its numbered ones come",
                         uid);
  return false;
}

void PeerManager::takeOffline(Peer& peer, int reason) {
  const uint32_t uid = peer.uid();
  log(LOG_FILTER_INFO, "[pm] peer %u is offline: %s(%d)", uid, reasonText(reason), reason);
  cc_.signals().peerLeaving.emit(uid);
  cc_.signals().peerOffline.emit(uid, reasonText(reason), reason);
  PeerInfo* info = offline_.getPeer(uid, true);
  info->quitTime = now();
  info->endedBy = peer.leaving;
  info->state = peer.subscription();
  if (cachedUid_ == uid) {
    cachedUid_ = 0;
    cachedPeer_ = nullptr;
  }
}

// ---- filters ----

int PeerManager::onFilterAudioPacket(audio_packet_t& packet) {
  if (packet.uid == 0) return 1;
  Peer* peer = sender(packet.uid, "audio packet");
  if (!peer) return 1;
  const int result = peer->onFilterAudioPacket(packet, heldAudioPacketOnward_);
  tookMedia(*peer, result);
  armHoldTimer(*peer);
  return result;
}

int PeerManager::onFilterAudioFrame(SAudioFrame& frame) {
  if (frame.uid == 0) return 1;
  Peer* peer = sender(frame.uid, "audio frame");
  if (!peer) return 1;
  const int result = peer->onFilterAudioFrame(frame, heldAudioOnward_);
  tookMedia(*peer, result);
  armHoldTimer(*peer);
  return result;
}

void PeerManager::armHoldTimer(const Peer& peer) {
  if (!holdTimer_ && peer.holdsAudio()) {
    // A quarter of the wait: a held record goes on at most that much late.
    holdTimer_ = cc_.clock().createTimer([this] { onHoldTimer(); }, AudioCadence::kHoldMs / 4, true);
  }
}

void PeerManager::onHoldTimer() {
  bool holding = false;
  for (auto& entry : peers_)
    holding = entry.second.expireHeldAudio(heldAudioOnward_, heldAudioPacketOnward_) || holding;
  if (!holding) holdTimer_.reset();
}

int PeerManager::onFilterVideoPacket(video_packet_t& packet) {
  if (packet.uid == 0) return 1;
  Peer* peer = sender(packet.uid, "video packet");
  if (!peer) return 1;
  // Stream types are 0 high, 1 low and 2 medium: anything else is damage.
  if (packet.streamType > video_packet_t::VIDEO_STREAM_MEDIUM) {
    damaged_.drop(LOG_FILTER_WARN, "[pm] video packet of user %u with stream type %u, dropped", packet.uid,
                  static_cast<unsigned>(packet.streamType));
    return 1;
  }
  if (!(peer->flags & Peer::kVideoEnabled)) {
    peer->flags |= Peer::kVideoEnabled;
    remoteVideoEnabled(*peer, true);
  }
  const int result = peer->onFilterVideoPacket(packet);
  tookMedia(*peer, result);
  if (result == 0) packet.sourceKind |= 0x8;
  lastVideoTick_ = peer->activityTime;
  return result;
}

int PeerManager::onFilterBroadcastPacket(broadcast_packet_t& packet) {
  if (packet.quit) return 1;
  if (packet.uid == 0) return 1;
  if (!findPeer(packet.uid) && packet.relayedVideoRtcp) return 0;
  Peer* peer = findPeer(packet.uid);
  if (!peer) peer = comeBack(packet);
  if (!peer) peer = sender(packet.uid, "broadcast");
  if (!peer) return 1;
  const bool stale = !peer->newestBroadcast.known || now() > peer->newestBroadcastMs + kMarkFreshMs;
  const size_t digest = std::hash<std::string>()(packet.payload);
  // A copy of one taken on the newest's millisecond, renumbered as the
  // next: taken, it would set back what the newest changed and hold that
  // number against the sender's next record.
  const bool sameMs = !stale && static_cast<uint16_t>(packet.sentTs) == peer->newestBroadcast.sentTs;
  const bool renumbered = sameMs && static_cast<uint16_t>(packet.seq) != peer->newestBroadcast.seq &&
                          std::find(peer->newestMsDigests.begin(), peer->newestMsDigests.end(), digest) !=
                              peer->newestMsDigests.end();
  // A copy of an earlier state, its number forgotten by the screen, would
  // set the user's mutes back; damaged in its number or its clock, it is
  // behind the newest in the other. Checked before the screen: the copy
  // must not hold a number of the sender's records to come.
  if (!stale && (renumbered || !advances(peer->newestBroadcast, packet)) && changesState(packet.payload)) {
    const unsigned seq = static_cast<uint16_t>(packet.seq);
    if (renumbered)
      staleStates_.drop(LOG_FILTER_WARN, "[pm] state broadcast %u of user %u dropped: a copy of one on the "
                        "millisecond of its newest broadcast %u under another number", seq, packet.uid, static_cast<unsigned>(peer->newestBroadcast.seq));
    else
      staleStates_.drop(LOG_FILTER_WARN, "[pm] state broadcast %u of user %u is not after its newest broadcast %u, "
                        "dropped", seq, packet.uid, static_cast<unsigned>(peer->newestBroadcast.seq));
    return 1;
  }
  const int result = peer->onFilterBroadcastPacket(packet);
  // Only a broadcast after the newest moves it: a copy of an earlier one
  // taken (its number forgotten by the screen) must not set it back.
  if (result == 0 && !renumbered && (stale || advances(peer->newestBroadcast, packet)) &&
      stepFromMark(*peer, packet, now())) {
    constexpr size_t kSameMsKept = 8;
    if (!sameMs || peer->newestMsDigests.size() >= kSameMsKept) peer->newestMsDigests.clear();
    peer->newestMsDigests.push_back(digest);
    peer->newestBroadcast = markOf(packet);
    peer->newestBroadcastMs = now();
  }
  return result;
}

Peer* PeerManager::comeBack(const broadcast_packet_t& packet) {
  const PeerInfo* info = offline_.getPeer(packet.uid, false);
  if (!info || info->quitTime == 0 || !info->endedBy.known || now() > info->quitTime + kComebackMs ||
      !advances(info->endedBy, packet))
    return nullptr;
  log(LOG_FILTER_INFO, "[pm] peer %u is back: its broadcast %u follows the leave %u that ended its stay", packet.uid,
      static_cast<unsigned>(static_cast<uint16_t>(packet.seq)), static_cast<unsigned>(info->endedBy.seq));
  Peer* peer = takeOnline(packet.uid, Peer(cc_, packet.uid));
  if (peer) peer->activityTime = now();
  return peer;
}

bool PeerManager::endedByBroadcast(uint32_t uid) {
  if (findPeer(uid)) return false;
  const PeerInfo* info = offline_.getPeer(uid, false);
  return info && info->quitTime != 0 && info->endedBy.known && now() <= info->quitTime + kComebackMs;
}

void PeerManager::tookMedia(Peer& peer, int result) {
  if (result == 0) peer.mediaMs = now();
}

bool PeerManager::mediaFlows(const Peer& peer) const { return peer.mediaMs != 0 && now() <= peer.mediaMs + kMediaFlowsMs; }

int PeerManager::onFilterDataStreamPacket(data_stream_packet_t& packet) {
  if (packet.uid == 0) return 1;
  Peer* peer = sender(packet.uid, "data-stream packet");
  if (!peer) return 1;
  const int result = peer->onFilterDataStreamPacket(packet);
  if (!quickTimer_) fitQuickTimer();
  return result;
}

int PeerManager::onFilterDataStreamRexferredPacket(data_stream_rexferred_packet_t& packet) {
  if (packet.uid == 0) return 1;
  Peer* peer = sender(packet.uid, "data-stream packet");
  if (!peer) return 1;
  const int result = peer->onFilterDataStreamRexferredPacket(packet);
  if (!quickTimer_) fitQuickTimer();
  return result;
}

// ---- remote states ----

void PeerManager::remoteMuteAudio(Peer& peer, bool muted) {
  log(LOG_FILTER_INFO, "[pm] peer %u has %s audio", peer.uid(), muted ? "muted" : "unmuted");
  cc_.signals().remoteAudioMute.emit(peer.uid(), muted);
  peer.notifyAudioMuteState();
}

void PeerManager::remoteMuteVideo(Peer& peer, bool muted) {
  log(LOG_FILTER_INFO, "[pm] peer %u has %s video", peer.uid(), muted ? "muted" : "unmuted");
  cc_.signals().remoteVideoMute.emit(peer.uid(), muted);
  peer.notifyVideoMuteState();
}

void PeerManager::remoteVideoEnabled(Peer& peer, bool enabled) {
  log(LOG_FILTER_INFO, "[pm] peer %u has %s video", peer.uid(), enabled ? "enabled" : "disabled");
  cc_.signals().remoteVideoEnable.emit(peer.uid(), enabled);
  peer.notifyVideoMuteState();
}

void PeerManager::remoteLocalVideoEnabled(Peer& peer, bool enabled) {
  log(LOG_FILTER_INFO, "[pm] peer %u has %s local video", peer.uid(), enabled ? "enabled" : "disabled");
  cc_.signals().remoteLocalVideoEnable.emit(peer.uid(), enabled);
  peer.notifyVideoMuteState();
}

void PeerManager::updatePeerState(uint32_t uid, uint32_t state) {
  Peer* peer = findPeer(uid);
  if (!peer) return;
  const auto differs = [&](uint32_t bit, uint64_t flag) { return ((state & bit) != 0) != ((peer->flags & flag) != 0); };
  if (differs(0x1, Peer::kRemoteAudioMuted)) {
    peer->flags ^= Peer::kRemoteAudioMuted;
    remoteMuteAudio(*peer, (peer->flags & Peer::kRemoteAudioMuted) != 0);
  }
  if (differs(0x10, Peer::kVideoEnabled)) {
    peer->flags ^= Peer::kVideoEnabled;
    remoteVideoEnabled(*peer, (peer->flags & Peer::kVideoEnabled) != 0);
  }
  if (differs(0x100, Peer::kLocalVideoEnabled)) {
    peer->flags ^= Peer::kLocalVideoEnabled;
    remoteLocalVideoEnabled(*peer, (peer->flags & Peer::kLocalVideoEnabled) != 0);
  }
  if (cc_.parameters().video.enabled.value() && differs(0x2, Peer::kRemoteVideoMuted)) {
    peer->flags ^= Peer::kRemoteVideoMuted;
    remoteMuteVideo(*peer, (peer->flags & Peer::kRemoteVideoMuted) != 0);
  }
  ICallManager* cm = cc_.impl().callManager.get();
  if (state & 0x220) {
    if (cm) {
      cm->notifyWebPeerJoined();
      cm->checkCommunicationMode();
    }
    // The call manager may have changed the table; look the user up again.
    peer = findPeer(uid);
    if (peer && unifiedClientType(cc_)) peer->unifiedCommunication = true;
  } else if (unifiedClientType(cc_)) {
    peer->unifiedCommunication = false;
    if (cm) cm->checkUnifiedCommunicationMode();
  }
}

void PeerManager::updatePeerHeartbeat(uint32_t uid) {
  if (Peer* peer = findPeer(uid)) peer->activityTime = now();
}

void PeerManager::setPeerQuit(uint32_t uid, int reason) {
  Peer* peer = findPeer(uid);
  if (!peer) return;
  // A leave broadcast (quit or audience) while the user's media comes is
  // taken when that media stops: a forged one must not end a user who is
  // still sending.
  if (reason != 1 && mediaFlows(*peer)) {
    if (!peer->leavePending)
      log(LOG_FILTER_INFO, "[pm] peer %u leaves (%s) while its media comes: offline once it stops", uid,
          reasonText(reason));
    peer->leavePending = true;
    peer->leaveReason = reason;
    peer->leaveMs = now();
    fitLeaveTimer();
    return;
  }
  takeOffline(*peer, reason);
  erase(uid);
}

void PeerManager::fitLeaveTimer() {
  const bool pending =
      std::any_of(peers_.begin(), peers_.end(), [](const auto& entry) { return entry.second.leavePending; });
  if (!pending) {
    leaveTimer_.reset();
  } else if (!leaveTimer_) {
    leaveTimer_ = cc_.clock().createTimer([this] { onLeaveTimer(); }, kLeaveCheckMs, true);
  }
}

void PeerManager::onLeaveTimer() {
  const uint64_t t = now();
  std::vector<uint32_t> gone;
  for (auto& entry : peers_) {
    Peer& peer = entry.second;
    if (!peer.leavePending) continue;
    if (t > peer.mediaMs + kLeaveQuietMs) {
      gone.push_back(entry.first);
    } else if (t >= peer.leaveMs + kLeaveKeptMs) {
      peer.leavePending = false;
      log(LOG_FILTER_WARN, "[pm] leave broadcast of user %u dropped: its media kept coming", entry.first);
    }
  }
  for (uint32_t uid : gone) {
    if (Peer* peer = findPeer(uid)) {
      takeOffline(*peer, peer->leaveReason);
      erase(uid);
    }
  }
  fitLeaveTimer();
}

int PeerManager::setPeerRemoteMuteAudioState(uint32_t uid, bool muted) {
  Peer* peer = findPeer(uid);
  if (!peer) return 0;
  if (((peer->flags & Peer::kRemoteAudioMuted) != 0) != muted) {
    peer->flags ^= Peer::kRemoteAudioMuted;
    remoteMuteAudio(*peer, muted);
  }
  return 1;
}

int PeerManager::setPeerRemoteMuteVideoState(uint32_t uid, bool muted) {
  Peer* peer = findPeer(uid);
  if (!peer) return 0;
  if (((peer->flags & Peer::kRemoteVideoMuted) != 0) != muted) {
    peer->flags ^= Peer::kRemoteVideoMuted;
    remoteMuteVideo(*peer, muted);
  }
  return 1;
}

void PeerManager::setPeerUnifiedCommunicationMode(uint32_t uid) {
  if (!communicationProfile(cc_)) return;
  if (Peer* peer = findPeer(uid)) peer->unifiedCommunication = true;
}

void PeerManager::updateUsersStreamInfo(const protocol::PUsersStreamInfoRes& list, uint64_t timeBase,
                                        uint64_t timeOffset) {
  std::string text;
  const uint32_t local = cc_.localUid();
  for (const protocol::PUserStreamInfo& e : list.streams) {
    text += "{uid:" + std::to_string(e.uid) + ",type:" + std::to_string(e.type) + "}";
    if (e.uid == local || e.uid == 0) continue;
    if (Peer* peer = findPeer(e.uid)) {
      if (e.ts > peer->lastStreamInfoTime) {
        peer->lastStreamInfoTime = e.ts;
        peer->activityTime = now();
        peer->sentStreamType = e.type;
      }
      continue;
    }
    if (const char* why = damagedNewcomer(e, timeBase, timeOffset)) {
      copiedEntries_.drop(LOG_FILTER_WARN, "[pm] users list entry of user %u %s, ignored", e.uid, why);
      continue;
    }
    const PeerInfo* info = offline_.getPeer(e.uid, false);
    if (info && info->quitTime != 0 && timeBase != 0 && timeOffset != 0) {
      const uint64_t t = timeOffset + e.ts;
      const uint64_t q = info->quitTime + timeBase;
      if (t < q + 1000 || (t < q + 10000 && e.type == 0)) {
        log(LOG_FILTER_INFO, "[pm] stream data of peer %u is earlier than quit, ignore it", e.uid);
        continue;
      }
    }
    Peer fresh(cc_, e.uid);
    fresh.sentStreamType = e.type;
    if (Peer* peer = takeOnline(e.uid, std::move(fresh))) peer->activityTime = now();
  }
  if (!list.streams.empty() && TAVRO_RTC_LOG_ENABLED(LOG_FILTER_DEBUG))
    log(LOG_FILTER_DEBUG, "updateUsersStreamInfo, %s", text.c_str());
}

// The server stamps each user's entry with a time of that user's: a copy of
// an earlier list with one bit of a uid flipped gives the new uid a time of
// the user one bit apart, and a datagram of another kind read as a list
// gives times from nowhere.
const char* PeerManager::damagedNewcomer(const protocol::PUserStreamInfo& e, uint64_t timeBase,
                                         uint64_t timeOffset) const {
  if (timeBase == 0 || timeOffset == 0) return nullptr;
  // A newcomer one bit off the uid of a user who left, with a time before
  // it left, is that user's entry in a list of its stay, flipped.
  for (int bit = 0; bit < 32; ++bit) {
    const PeerInfo* left = offline_.getPeer(e.uid ^ (1u << bit), false);
    if (left && left->quitTime != 0 && timeOffset + e.ts < left->quitTime + timeBase + kQuitWindowMs)
      return "is one bit off the uid of a user who left, with a time of its stay";
  }
  // On the local clock: the pong's local time plus the server's time since it.
  const int64_t sinceLocal = static_cast<int64_t>(now() - timeOffset);
  const int64_t sinceServer = static_cast<int64_t>(e.ts - timeBase);
  return sinceServer - sinceLocal > kEntryAheadMs ? "has a time ahead of the server's clock" : nullptr;
}

void PeerManager::updateVideoStats(const protocol::PRemoteVideoStat& stat) {
  if (Peer* peer = findPeer(stat.uid)) peer->updateVideoStats(stat);
}

void PeerManager::updateLocalVideoStats(const protocol::PLocalVideoStat& stat) {
  // Each stream's width, height, frames of the period and codec type.
  const uint16_t figures[2][4] = {
      {stat.highWidth, stat.highHeight, static_cast<uint16_t>(stat.highFrames), stat.highCodecType},
      {stat.lowWidth, stat.lowHeight, static_cast<uint16_t>(stat.lowFrames), stat.lowCodecType}};
  for (int i = 0; i < 2; ++i) {
    sendInfos_[i].width = figures[i][0];
    sendInfos_[i].height = figures[i][1];
    sendInfos_[i].frameRate = figures[i][2];
    sendInfos_[i].figure = figures[i][3];
    sendInfos_[i].streamType = static_cast<uint8_t>(i);
  }
}

bool PeerManager::setPeerVurDelay(uint32_t uid, uint16_t delayMs) {
  Peer* peer = findPeer(uid);
  if (!peer) return false;
  peer->vurDelay = delayMs;
  return true;
}

int PeerManager::setPeerP2PDelay(uint32_t uid, uint16_t delayMs) {
  Peer* peer = findPeer(uid);
  if (!peer) return 0;
  peer->p2pDelay = delayMs;
  return 1;
}

void PeerManager::setLocalVurRtt(int rttMs) {
  for (auto& entry : peers_) entry.second.setLocalVurRtt(rttMs);
}

void PeerManager::onVurRttUpdated(int rttMs) {
  for (auto& entry : peers_) entry.second.updateVurRtt(rttMs);
}

void PeerManager::syncStreamMessage(const protocol::PStreamMessageSync& sync) {
  if (Peer* peer = findPeer(sync.uid)) peer->syncStreamMessage(sync);
}

// ---- local requests ----

uint32_t PeerManager::subscribedStreamsOf(uint32_t uid) {
  if (Peer* peer = findPeer(uid)) return peer->getSubscribedStreams();
  const PeerInfo* info = offline_.getPeer(uid, false);
  return info ? Peer::getSubscribedStreams(dataSetSubscribedStreams(cc_), info->state) : 0;
}

void PeerManager::afterSubscriptionChange(uint32_t before, uint32_t uid) {
  if (subscribedStreamsOf(uid) != before) incDataSetVersion(cc_);
}

void PeerManager::onMutePeerAudio(uint32_t uid, bool muted) {
  if (uid == 0) return;
  Peer* peer = findPeer(uid);
  if (peer) {
    const uint32_t before = peer->getSubscribedStreams();
    if (peer->setLocalMuteAudioState(muted, contextPriority())) {
      peer->notifyAudioMuteState();
      cc_.signals().peerLocalAudioMute.emit(uid, muted);
    }
    afterSubscriptionChange(before, uid);
    return;
  }
  PeerInfo* info = offline_.getPeer(uid, true);
  const uint32_t before = Peer::getSubscribedStreams(dataSetSubscribedStreams(cc_), info->state);
  if (info->state.setAudioMuteState(muted, contextPriority())) cc_.signals().peerLocalAudioMute.emit(uid, muted);
  afterSubscriptionChange(before, uid);
}

void PeerManager::onMutePeerVideo(uint32_t uid, bool muted) {
  if (uid == 0) return;
  Peer* peer = findPeer(uid);
  if (peer) {
    peer->resetVideoStream();
    const uint32_t before = peer->getSubscribedStreams();
    if (peer->setLocalMuteVideoState(muted, contextPriority())) {
      peer->notifyVideoMuteState();
      cc_.signals().peerLocalVideoMute.emit(uid, muted);
    }
    afterSubscriptionChange(before, uid);
    return;
  }
  PeerInfo* info = offline_.getPeer(uid, true);
  const uint32_t before = Peer::getSubscribedStreams(dataSetSubscribedStreams(cc_), info->state);
  if (info->state.setVideoMuteState(muted, contextPriority())) cc_.signals().peerLocalVideoMute.emit(uid, muted);
  afterSubscriptionChange(before, uid);
}

void PeerManager::onSwitchVideoStream(uint32_t uid, int type) {
  if (uid == 0) return;
  const uint8_t t = static_cast<uint8_t>(type);
  Peer* peer = findPeer(uid);
  if (peer) {
    const uint32_t before = peer->getSubscribedStreams();
    if (peer->setExpectedVideoStreamType(t, contextPriority()))
      cc_.signals().peerExpectedStreamType.emit(static_cast<int>(uid), type);
    afterSubscriptionChange(before, uid);
    return;
  }
  PeerInfo* info = offline_.getPeer(uid, true);
  const uint32_t before = Peer::getSubscribedStreams(dataSetSubscribedStreams(cc_), info->state);
  if (info->state.setVideoStreamType(t, contextPriority()))
    cc_.signals().peerExpectedStreamType.emit(static_cast<int>(uid), type);
  afterSubscriptionChange(before, uid);
  log(LOG_FILTER_INFO, "[pm] cannot find peer %u", uid);
}

int PeerManager::setPeerLocalMuteAudioState(uint32_t uid, bool muted, SubscriptionPriority priority) {
  Peer* peer = findPeer(uid);
  if (!peer) return 0;
  log(LOG_FILTER_INFO, "[pm] setPeerLocalMuteAudioState uid: %u, muted: %s, priority: %u", uid, yesNo(muted),
      static_cast<unsigned>(priority));
  const uint32_t before = peer->getSubscribedStreams();
  if (peer->setLocalMuteAudioState(muted, priority)) {
    peer->notifyAudioMuteState();
    cc_.signals().peerLocalAudioMute.emit(uid, muted);
  }
  afterSubscriptionChange(before, uid);
  return 1;
}

int PeerManager::setPeerLocalMuteVideoState(uint32_t uid, bool muted, SubscriptionPriority priority) {
  Peer* peer = findPeer(uid);
  if (!peer) return 0;
  log(LOG_FILTER_INFO, "[pm] setPeerLocalMuteVideoState uid: %u, muted: %s, priority: %u", uid, yesNo(muted),
      static_cast<unsigned>(priority));
  const uint32_t before = peer->getSubscribedStreams();
  if (peer->setLocalMuteVideoState(muted, priority)) {
    peer->notifyVideoMuteState();
    if (priority != kSubscriptionPriority1) cc_.signals().peerLocalVideoMute.emit(uid, muted);
  }
  afterSubscriptionChange(before, uid);
  return 1;
}

int PeerManager::unsetPeerLocalMuteAudioState(uint32_t uid, SubscriptionPriority priority) {
  Peer* peer = findPeer(uid);
  if (!peer) return 0;
  log(LOG_FILTER_INFO, "[pm] unsetPeerLocalMuteAudioState uid: %u, priority: %u", uid, static_cast<unsigned>(priority));
  const uint32_t before = peer->getSubscribedStreams();
  if (peer->unsetLocalMuteAudioState(priority)) {
    bool muted = false;
    peer->getLocalMuteAudioState(muted, kSubscriptionPriorityInForce);
    peer->notifyAudioMuteState();
    cc_.signals().peerLocalAudioMute.emit(uid, muted);
  }
  afterSubscriptionChange(before, uid);
  return 1;
}

int PeerManager::unsetPeerLocalMuteVideoState(uint32_t uid, SubscriptionPriority priority) {
  Peer* peer = findPeer(uid);
  if (!peer) return 0;
  log(LOG_FILTER_INFO, "[pm] unsetPeerLocalMuteVideoState uid: %u, priority: %u", uid, static_cast<unsigned>(priority));
  const uint32_t before = peer->getSubscribedStreams();
  if (peer->unsetLocalMuteVideoState(priority)) {
    bool muted = false;
    peer->getLocalMuteVideoState(muted, kSubscriptionPriorityInForce);
    peer->notifyVideoMuteState();
    cc_.signals().peerLocalVideoMute.emit(uid, muted);
  }
  afterSubscriptionChange(before, uid);
  return 1;
}

int PeerManager::setPeerExpectedVideoStreamType(uint32_t uid, uint8_t type, SubscriptionPriority priority) {
  Peer* peer = findPeer(uid);
  if (!peer) return 0;
  log(LOG_FILTER_INFO, "[pm] setPeerExpectedVideoStreamType uid: %u, type: %u, priority: %u", uid,
      static_cast<unsigned>(type), static_cast<unsigned>(priority));
  const uint32_t before = peer->getSubscribedStreams();
  if (peer->setExpectedVideoStreamType(type, priority))
    cc_.signals().peerExpectedStreamType.emit(static_cast<int>(uid), type);
  afterSubscriptionChange(before, uid);
  return 1;
}

int PeerManager::unsetPeerExpectedVideoStreamType(uint32_t uid, SubscriptionPriority priority) {
  Peer* peer = findPeer(uid);
  if (!peer) return 0;
  log(LOG_FILTER_INFO, "[pm] unsetPeerExpectedVideoStreamType uid: %u, priority: %u", uid,
      static_cast<unsigned>(priority));
  const uint32_t before = peer->getSubscribedStreams();
  if (peer->unsetExpectedVideoStreamType(priority)) {
    uint8_t type = 0;
    peer->getExpectedVideoStreamType(type, kSubscriptionPriorityInForce);
    cc_.signals().peerExpectedStreamType.emit(static_cast<int>(uid), type);
  }
  afterSubscriptionChange(before, uid);
  return 1;
}

// ---- queries ----

int PeerManager::getPeerDelay(uint32_t uid, uint16_t& delay) {
  Peer* peer = findPeer(uid);
  if (!peer) return 0;
  delay = peer->getPeerDelay();
  return 1;
}

bool PeerManager::isPeerOnline(uint32_t uid) { return findPeer(uid) != nullptr; }

int PeerManager::getPeerLastRxAVSourceFromVur(uint32_t uid, bool& fromVur) {
  Peer* peer = findPeer(uid);
  if (!peer) return 0;
  fromVur = (peer->flags & Peer::kMediaFromVur) != 0;
  return 1;
}

int PeerManager::getPeerActualVideoStreamType(uint32_t uid, int& type) {
  Peer* peer = findPeer(uid);
  if (!peer) return 0;
  type = peer->actualVideoStreamType;
  return 1;
}

int PeerManager::getPeerSentStreamType(uint32_t uid, int& type) {
  Peer* peer = findPeer(uid);
  if (!peer) return 0;
  type = static_cast<int>(peer->sentStreamType);
  return 1;
}

int PeerManager::getPeerState(uint32_t uid, uint16_t& state) {
  Peer* peer = findPeer(uid);
  if (!peer) return 0;
  state = static_cast<uint16_t>(peer->flags);
  return 1;
}

int PeerManager::getPeerLostRate(uint32_t uid, uint16_t& rate) {
  Peer* peer = findPeer(uid);
  if (!peer) return 0;
  rate = peer->lostRate;
  return 1;
}

int PeerManager::getPeerRemoteMuteAudioState(uint32_t uid, bool& muted) {
  Peer* peer = findPeer(uid);
  if (!peer) return 0;
  muted = (peer->flags & Peer::kRemoteAudioMuted) != 0;
  return 1;
}

int PeerManager::getPeerRemoteMuteVideoState(uint32_t uid, bool& muted) {
  Peer* peer = findPeer(uid);
  if (!peer) return 0;
  muted = (peer->flags & Peer::kRemoteVideoMuted) != 0;
  return 1;
}

bool PeerManager::getPeerStreamSubscriptions(uint32_t uid, uint32_t& streams) {
  Peer* peer = findPeer(uid);
  if (!peer) return false;
  streams = peer->getSubscribedStreams();
  return true;
}

bool PeerManager::getPeerExpectedVideoStreamType(uint32_t uid, uint8_t& type, SubscriptionPriority priority) {
  Peer* peer = findPeer(uid);
  return peer && peer->getExpectedVideoStreamType(type, priority);
}

int PeerManager::getPeerLocalMuteAudioState(uint32_t uid, bool& muted, SubscriptionPriority priority) {
  Peer* peer = findPeer(uid);
  return peer ? peer->getLocalMuteAudioState(muted, priority) : 0;
}

int PeerManager::getPeerLocalMuteVideoState(uint32_t uid, bool& muted, SubscriptionPriority priority) {
  Peer* peer = findPeer(uid);
  return peer ? peer->getLocalMuteVideoState(muted, priority) : 0;
}

uint32_t PeerManager::getVideoReceivedBytes(uint32_t uid) {
  Peer* peer = findPeer(uid);
  return peer ? peer->receivedVideoBytes : 0;
}

uint16_t PeerManager::getRxLostRate() const {
  uint16_t rate = 0;
  for (const auto& entry : peers_) rate = std::max<uint16_t>(rate, entry.second.lostRate);
  return rate;
}

bool PeerManager::getAnyPeerInUnifiedCommunicationMode() {
  if (!communicationProfile(cc_)) return false;
  for (const auto& entry : peers_)
    if (entry.second.unifiedCommunication) return true;
  return false;
}

void PeerManager::getAllPeerAudioBitrates(std::map<uint32_t, int>& bitrates) {
  for (auto& entry : peers_) bitrates.emplace(entry.first, entry.second.getAudioBitrates());
}

bool PeerManager::getAllSendStates(std::vector<protocol::PStreamInfo>& infos) {
  infos.push_back(sendInfos_[0]);
  infos.push_back(sendInfos_[1]);
  return true;
}

bool PeerManager::getAllPeerStates(std::vector<protocol::PPeerState_v3>& states) {
  for (const auto& entry : peers_) {
    const Peer& peer = entry.second;
    protocol::PPeerState_v3 s;
    s.uid = entry.first;
    bool audioMuted = false, videoMuted = false;
    peer.getLocalMuteAudioState(audioMuted, kSubscriptionPriorityInForce);
    peer.getLocalMuteVideoState(videoMuted, kSubscriptionPriorityInForce);
    if (audioMuted) s.state |= 0x1;
    if (videoMuted) s.state |= 0x2;
    if (!(peer.flags & Peer::kMediaFromVur)) s.state |= 0x40;
    if (peer.actualVideoStreamType == 1) s.state |= 0x4;
    if (peer.actualVideoStreamType == 2) s.state |= 0x8;
    s.width = peer.videoWidth;
    s.height = peer.videoHeight;
    s.frameRate = peer.videoFrameRate;
    s.figure = peer.videoFigure4;
    s.extra = peer.videoFigure5;
    if (TAVRO_RTC_LOG_ENABLED(LOG_FILTER_DEBUG))
      log(LOG_FILTER_DEBUG, "user %u state %u pstate %u width %d height %d fps %d", s.uid,
          static_cast<unsigned>(peer.flags), s.state, s.width, s.height, s.frameRate);
    states.push_back(s);
  }
  return true;
}

bool PeerManager::getAllPeerStreamSubscriptions(std::unordered_map<uint32_t, uint32_t>& subscriptions) {
  for (auto& entry : peers_) subscriptions[entry.first] = entry.second.getSubscribedStreams();
  if (knownUsers() <= kKnownUsersRule) {
    const uint32_t s = dataSetSubscribedStreams(cc_);
    for (const auto& entry : offline_.records()) subscriptions[entry.first] = Peer::getSubscribedStreams(s, entry.second.state);
  }
  return !subscriptions.empty();
}

bool PeerManager::getAudioResendList(uint32_t uid, int linkId, std::set<uint16_t>& seqs) {
  if (!cc_.parameters().network.resend.value()) return false;
  Peer* peer = findPeer(uid);
  return peer && peer->getAudioResendList(linkId, seqs);
}

// ---- slots ----

void PeerManager::onJoinSuccess() {
  if (!timer_) timer_ = cc_.clock().createTimer([this] { onTimer(); }, 1000, true);
  joined_ = true;
  fitQuickTimer();
}

void PeerManager::onClientRoleChanged(int, int newRole) {
  log(LOG_FILTER_INFO, "[pm] onClientRoleChanged. new: %u. resetVideoStream for %u peers",
      static_cast<unsigned>(newRole), static_cast<unsigned>(peers_.size()));
  for (auto& entry : peers_) entry.second.resetVideoStream();
}

void PeerManager::onEnableAudio() {
  if (!hasMediaEngine()) return;
  for (auto& entry : peers_) entry.second.notifyAudioMuteState();
}

void PeerManager::onMuteAllPeersAudio() { onEnableAudio(); }

void PeerManager::onEnableVideo() {
  if (!hasMediaEngine()) return;
  for (auto& entry : peers_) entry.second.notifyVideoMuteState();
}

void PeerManager::onMuteAllPeersVideo() {
  for (auto& entry : peers_) entry.second.resetVideoStream();
  onEnableVideo();
}

// ---- timers ----

void PeerManager::onTimer() {
  const uint64_t t = now();
  bool full = false;
  if (t - lastFullSweep_ >= kFullSweepMs) {
    lastFullSweep_ = t;
    full = true;
  }
  for (auto& entry : peers_) entry.second.sweep(t, full);
  if (!cc_.mediaLinkUp()) return;
  const int period = cc_.parameters().network.peerOfflinePeriod.value();
  for (auto it = peers_.begin(); it != peers_.end();) {
    Peer& peer = it->second;
    if (peer.activityTime != 0 && period > 0 &&
        static_cast<uint32_t>(t - peer.activityTime) > static_cast<uint32_t>(period)) {
      takeOffline(peer, 1);
      peer.dropHeldAudio(heldAudioOnward_, heldAudioPacketOnward_);
      if (cachedPeer_ == &peer) {
        cachedUid_ = 0;
        cachedPeer_ = nullptr;
      }
      it = peers_.erase(it);
      continue;
    }
    peer.onListenerStat(t, it->first);
    ++it;
  }
  fitQuickTimer();
}

void PeerManager::onQuickTimer() {
  const uint64_t t = now();
  for (auto& entry : peers_) entry.second.onQuickTimer(t);
}

}  // namespace rtc
}  // namespace tavro
