#include "rtc_sdk/src/call/peer.h"

#include <algorithm>

#include "rtc_sdk/src/base/log.h"
#include "rtc_sdk/src/call/call_context_impl.h"
#include "rtc_sdk/src/call/offline_peer_state_manager.h"
#include "rtc_sdk/src/call/peer_context.h"
#include "rtc_sdk/src/call/peer_data_set.h"
#include "rtc_sdk/src/call/peer_manager.h"

namespace tavro {
namespace rtc {

using commons::log;
using commons::LOG_FILTER_INFO;
using commons::LOG_FILTER_QUALITY;

namespace {

constexpr uint8_t kFlagRexfer = 0x1;
constexpr uint8_t kFlagVur = 0x2;
constexpr uint8_t kFlagFiltered = 0x8;
constexpr uint8_t kVideoBits = kSubscribeLowVideo | kSubscribeHighVideo;

protocol::S2LInfo toS2L(const protocol::simple_receive_stat_data& stat) {
  protocol::S2LInfo info;
  static_cast<protocol::simple_receive_stat_data&>(info) = stat;
  return info;
}

}  // namespace

uint32_t dataSetSubscribedStreams(CallContext& cc) {
  CallContext::Impl& d = cc.impl();
  if (d.peerDataSet) return d.peerDataSet->subscribedStreams();
  const CallParameterCollection& p = d.params;
  uint32_t mask = 0;
  if (p.audio.enabled.value() && !p.audio.paused.value() && !p.audio.mutePeers.value()) mask |= kSubscribeAudio;
  if (p.video.enabled.value() && !p.video.mutePeers.value())
    mask |= p.video.setRemoteDefaultVideoStreamType.value() == 1 ? kSubscribeLowVideo : kSubscribeHighVideo;
  return mask;
}

void incDataSetVersion(CallContext& cc) {
  CallContext::Impl& d = cc.impl();
  if (d.peerDataSet)
    d.peerDataSet->incVersion();
  else
    d.signals.dataSetVersionChanged.emit();
}

bool communicationProfile(CallContext& cc) {
  const int profile = cc.parameters().misc.channelProfile.value();
  return profile == 0 || profile == 2;
}

int elapsedSinceJoin(CallContext& cc) {
  return static_cast<int>(static_cast<uint32_t>(cc.clock().steadyMs()) - cc.joinStartTime());
}

// ---- ListenerStat ----

ListenerStat::ListenerStat(CallContext& cc) : cc_(&cc), stat_(makeReceiveStat(5000)) {}

int ListenerStat::onFilterPacket(rtc_packet_t& packet) {
  stat_->onReceive(static_cast<uint16_t>(packet.seq), static_cast<uint16_t>(packet.sentTs),
                   static_cast<uint64_t>(packet.recvTs), static_cast<uint32_t>(packet.payload.size()));
  return 0;
}

int ListenerStat::onFilterFrame(SMediaFrame& frame) {
  stat_->onReceive(frame.seq, static_cast<uint16_t>(frame.sentTs), static_cast<uint64_t>(frame.recvTs),
                   static_cast<uint32_t>(frame.payload.size()));
  return 0;
}

bool ListenerStat::onListenerStat(uint64_t nowMs, uint32_t uid, protocol::simple_receive_stat_data& stat) {
  uint16_t delay = 0;
  IPeerManager* pm = cc_->impl().peerManager.get();
  if (pm && !pm->getPeerDelay(uid, delay)) delay = 0;
  if (!stat_->calculate(nowMs, 1000, -1, stat)) return false;
  stat.delay = delay;
  return true;
}

void ListenerStat::reset() { stat_->reset(); }

// ---- PeerDataStream ----

Peer::PeerDataStream::PeerDataStream(CallContext& cc, uint32_t uid, uint16_t streamId)
    : screener(makeStreamMessageScreener(cc, uid, streamId)), stat(makeListenerStat2(cc)) {}

int Peer::PeerDataStream::onFilterPacket(data_stream_packet_t& packet) {
  const int result = screener->onFilterPacket(packet);
  stat->onFilterPacket(packet);
  return result;
}

int Peer::PeerDataStream::onFilterPacket(data_stream_rexferred_packet_t& packet) {
  const int result = screener->onFilterPacket(packet);
  stat->onFilterPacket(packet);
  return result;
}

// ---- Peer ----

Peer::Peer(CallContext& cc, uint32_t uid)
    : cc_(&cc),
      uid_(uid),
      audioScreener_(makePacketScreener(10000)),
      audioStat_(cc),
      videoStat_(cc),
      subscription_(OfflinePeerStateManager::defaultState(cc, subscriptionCallback())),
      leaps_(new commons::drop_log([this] { return now(); })),
      broadcastCopies_(new commons::drop_log([this] { return now(); })) {
  streams_.reserve(10);
  actualVideoStreamType = effectiveStreamType();
  if (communicationProfile(cc)) videoScreener_ = makePacketScreener(0);
}

Peer::Peer(Peer&& o)
    : vurDelay(o.vurDelay),
      p2pDelay(o.p2pDelay),
      lostRate(o.lostRate),
      actualVideoStreamType(o.actualVideoStreamType),
      receivedVideoBytes(o.receivedVideoBytes),
      videoWidth(o.videoWidth),
      videoHeight(o.videoHeight),
      videoFrameRate(o.videoFrameRate),
      videoFigure4(o.videoFigure4),
      videoFigure5(o.videoFigure5),
      activityTime(o.activityTime),
      flags(o.flags),
      sentStreamType(o.sentStreamType),
      unifiedCommunication(o.unifiedCommunication),
      lastStreamInfoTime(o.lastStreamInfoTime),
      leaving(o.leaving),
      endedStay(o.endedStay),
      endedStayUntil(o.endedStayUntil),
      newestBroadcast(o.newestBroadcast),
      newestBroadcastMs(o.newestBroadcastMs),
      newestMsDigests(o.newestMsDigests),
      cc_(o.cc_),
      uid_(o.uid_),
      audioScreener_(std::move(o.audioScreener_)),
      audioRexfer_(std::move(o.audioRexfer_)),
      fec_(std::move(o.fec_)),
      fecStreamType_(o.fecStreamType_),
      videoScreener_(std::move(o.videoScreener_)),
      broadcasts_(std::move(o.broadcasts_)),
      audioStat_(std::move(o.audioStat_)),
      videoStat_(std::move(o.videoStat_)),
      streams_(std::move(o.streams_)),
      subscription_(std::move(o.subscription_)),
      audioContinuity_(o.audioContinuity_),
      audioCadence_(std::move(o.audioCadence_)),
      packetCadence_(std::move(o.packetCadence_)),
      videoContinuity_{o.videoContinuity_[0], o.videoContinuity_[1], o.videoContinuity_[2]},
      videoTypeHeardMs_(o.videoTypeHeardMs_),
      audioCodec_(o.audioCodec_),
      leaps_(new commons::drop_log([this] { return now(); })),
      broadcastCopies_(new commons::drop_log([this] { return now(); })) {
  subscription_.setCallback(subscriptionCallback());
}

Peer::~Peer() = default;

SubscriptionState::Callback Peer::subscriptionCallback() {
  return [this](uint8_t oldMask, uint8_t newMask, SubscriptionPriority priority) {
    onSubscriptionChanged(oldMask, newMask, priority);
  };
}

void Peer::onSubscriptionChanged(uint8_t oldMask, uint8_t newMask, SubscriptionPriority priority) {
  CallContext::Impl& d = cc_->impl();
  d.signals.peerSubscriptionChange.emit(uid_, oldMask, newMask, priority);
  if (priority == d.defaultPriority || priority == kSubscriptionPriorityInForce) return;
  if (!(newMask & kVideoBits) && (oldMask & kVideoBits)) d.host.notifyRemoteSubscribeFallbackToAudioOnly(uid_, true);
  if ((newMask & kVideoBits) && !(oldMask & kVideoBits)) d.host.notifyRemoteSubscribeFallbackToAudioOnly(uid_, false);
}

uint64_t Peer::now() const { return cc_->clock().steadyMs(); }
int Peer::elapsed() const { return elapsedSinceJoin(*cc_); }

bool Peer::effectiveAudioMuted() const {
  bool muted = false;
  subscription_.getAudioMuteState(muted, kSubscriptionPriorityInForce);
  return muted;
}

bool Peer::effectiveVideoMuted() const {
  bool muted = false;
  subscription_.getVideoMuteState(muted, kSubscriptionPriorityInForce);
  return muted;
}

uint8_t Peer::effectiveStreamType() const {
  uint8_t type = 0;
  subscription_.getVideoStreamType(type, kSubscriptionPriorityInForce);
  return type;
}

bool Peer::fecPath() const {
  CallContext::Impl& d = cc_->impl();
  // A recorder repairs video in every profile: the relay passes its
  // requests for lost packets to the senders, which keep their sent video
  // in every profile.
  return d.unifiedMode || d.params.misc.forceUnifiedCommunicationMode.value() ||
         d.params.misc.channelProfile.value() == 1 || d.params.video.recordingScene.value();
}

void Peer::checkPath(uint8_t packetFlags) {
  if (packetFlags & kFlagRexfer) return;
  const bool viaVur = (packetFlags & kFlagVur) != 0;
  if (viaVur == ((flags & kMediaFromVur) != 0)) return;
  flags ^= kMediaFromVur;
  audioStat_.reset();
  videoStat_.reset();
}

void Peer::firstAudio(uint32_t uid, int codec) {
  if (!(flags & kFirstAudioFrameNotified)) {
    flags |= kFirstAudioFrameNotified;
    const int e = elapsed();
    log(LOG_FILTER_INFO, "onFirstRemoteAudioFrame uid %u codec %d elapsed %d", uid, codec, e);
    cc_->impl().host.notifyFirstRemoteAudioFrame(uid, e);
    cc_->impl().signals.firstRemoteAudioFrame.emit(uid, e);
  }
  if (!(flags & kFirstAudioTraced)) {
    flags |= kFirstAudioTraced;
    log(LOG_FILTER_INFO, "onTracerFirstRemoteAudio uid %u codec %d elapsed %d", uid, codec, elapsed());
    cc_->impl().signals.tracedFirstRemoteAudio.emit(uid, codec);
  }
}

bool Peer::continues(StreamContinuity& stream, const char* kind, uint16_t seq, uint32_t ts, int64_t recvMs,
                     const StreamContinuity::Frame* frame) {
  const uint16_t lastSeq = stream.lastSeq();
  const uint32_t lastTs = stream.lastTs();
  if (frame ? stream.take(seq, *frame, recvMs) : stream.take(seq, ts, recvMs)) return true;
  if (stream.timeStamped())
    leaps_->drop(commons::LOG_FILTER_WARN,
                 "[pm] %s of user %u dropped: sequence %u, time stamp %u do not follow its stream's %u, %u", kind,
                 uid_, static_cast<unsigned>(seq), static_cast<unsigned>(ts), static_cast<unsigned>(lastSeq),
                 static_cast<unsigned>(lastTs));
  else
    leaps_->drop(commons::LOG_FILTER_WARN, "[pm] %s of user %u dropped: sequence %u does not follow its stream's %u",
                 kind, uid_, static_cast<unsigned>(seq), static_cast<unsigned>(lastSeq));
  return false;
}

// A switch of stream type starts the user's video window afresh, its
// pending requests gone: a copy flipped in its type byte must not do that
// while the real stream flows.
// A real switch by the server (a fall-back to the low stream while the
// subscription still asks the high one, say) starts with the first packet
// of a key frame of the new stream, numbered in a stream of its own; a copy
// keeps the number of a record of the flowing stream.
bool Peer::followsStreamType(const video_packet_t& packet) {
  if (packet.streamType == actualVideoStreamType || videoTypeHeardMs_ < 0 ||
      packet.recvTs - videoTypeHeardMs_ >= StreamContinuity::kQuietMs)
    return true;
  bool apart = true;
  if (actualVideoStreamType < 3) {
    const int d = static_cast<int16_t>(
        static_cast<uint16_t>(packet.seq - videoContinuity_[actualVideoStreamType].lastSeq()));
    apart = d >= StreamContinuity::kAheadLimit || d <= -StreamContinuity::kBehindLimit;
  }
  const bool startsKeyFrame = packet.frameType == 0 && packet.packetIndex == 0;
  if (apart && (startsKeyFrame || packet.streamType == effectiveStreamType())) return true;
  leaps_->drop(commons::LOG_FILTER_WARN, "[pm] video packet of user %u dropped: stream type %d while its type %d flows",
               uid_, static_cast<int>(packet.streamType), static_cast<int>(actualVideoStreamType));
  return false;
}

// A copy damaged in its codec byte would switch the user's decoder and
// lose the real record it stands for; a sender that changed its codec sends
// the new one in a row.
bool Peer::followsAudioCodec(uint8_t codec, uint16_t seq) {
  CodecFollow& f = audioCodec_;
  if (f.flowing < 0 || codec == f.flowing) {
    f.flowing = codec;
    f.agreeing = 0;
    return true;
  }
  const bool inRow = f.agreeing > 0 && codec == f.candidate && static_cast<int16_t>(seq - f.candidateSeq) > 0;
  f.agreeing = inRow ? f.agreeing + 1 : 1;
  f.candidate = codec;
  f.candidateSeq = seq;
  if (f.agreeing >= StreamContinuity::kAgreeing) {
    f.flowing = codec;
    f.agreeing = 0;
    return true;
  }
  leaps_->drop(commons::LOG_FILTER_WARN, "[pm] audio of user %u dropped: codec %d while its codec %d flows", uid_,
               static_cast<int>(codec), f.flowing);
  return false;
}

namespace {
bool screenedCodec(uint8_t codec) { return codec < 98 || codec > 100; }

// A held record given up: its fate is told as dropped.
template <typename Record>
std::function<void(Record&)> droppedTo(const std::function<void(Record&, bool)>& onward) {
  return [&onward](Record& record) {
    if (onward) onward(record, false);
  };
}
}  // namespace

int Peer::onFilterAudioPacket(audio_packet_t& packet, const HeldPacketFate& onward) {
  activityTime = static_cast<uint64_t>(packet.recvTs);
  if (!screenedCodec(packet.codec)) return passAudioPacket(packet);
  const uint16_t seq = static_cast<uint16_t>(packet.seq);
  if (!followsAudioCodec(packet.codec, seq)) return 1;
  if (!continues(audioContinuity_, "audio packet", seq, packet.mediaTs, packet.recvTs)) return 1;
  const uint32_t heldTs = packetCadence_.holding() ? packetCadence_.heldTs() : 0;
  switch (packetCadence_.offer(packet, static_cast<int64_t>(now()), audioContinuity_.leapt(),
                               releasePacketTo(onward), droppedTo(onward))) {
    case AudioCadence::kPass:
      break;
    case AudioCadence::kPassReplacing:
      leaps_->drop(commons::LOG_FILTER_WARN,
                   "[pm] audio packet of user %u dropped: sequence %u, time stamp %u break its stream's cadence; its "
                   "copy at %u took its place",
                   uid_, static_cast<unsigned>(seq), static_cast<unsigned>(heldTs),
                   static_cast<unsigned>(packet.mediaTs));
      break;
    case AudioCadence::kHeld:
      return IPeerManager::kHeldAudio;
    case AudioCadence::kRefused:
      return 1;
  }
  return passAudioPacket(packet);
}

AudioPacketCadence::Release Peer::releasePacketTo(const HeldPacketFate& onward) {
  return [this, &onward](audio_packet_t& packet) {
    const bool goesOn = passAudioPacket(packet) == 0;
    if (onward) onward(packet, goesOn);
  };
}

int Peer::passAudioPacket(audio_packet_t& packet) {
  if (effectiveAudioMuted()) return 1;
  checkPath(packet.sourceKind);
  if (!audioRexfer_) audioRexfer_ = makeAudioDLinkRexfer(*cc_, uid_, 128);
  int result = 0;
  if (screenedCodec(packet.codec)) result += audioScreener_->onFilterPacket(packet);
  result += audioRexfer_->onFilterPacket(packet);
  if (result != 0) return result;
  audioStat_.onFilterPacket(packet);
  firstAudio(uid_, packet.codec);
  packet.sourceKind |= kFlagFiltered;
  return 0;
}

int Peer::onFilterAudioFrame(SAudioFrame& frame, const HeldFrameFate& onward) {
  incAudioRecvBytes(frame);
  activityTime = static_cast<uint64_t>(frame.recvTs);
  if ((frame.codec < 98 || frame.codec > 100) && !followsAudioCodec(frame.codec, frame.seq)) return 1;
  if (!continues(audioContinuity_, "audio frame", frame.seq, frame.mediaTs, frame.recvTs)) return 1;
  const uint32_t heldTs = audioCadence_.holding() ? audioCadence_.heldTs() : 0;
  switch (audioCadence_.offer(frame, static_cast<int64_t>(now()), audioContinuity_.leapt(), releaseTo(onward),
                              droppedTo(onward))) {
    case AudioCadence::kPass:
      break;
    case AudioCadence::kPassReplacing:
      leaps_->drop(commons::LOG_FILTER_WARN,
                   "[pm] audio frame of user %u dropped: sequence %u, time stamp %u break its stream's cadence; its "
                   "copy at %u took its place",
                   uid_, static_cast<unsigned>(frame.seq), static_cast<unsigned>(heldTs),
                   static_cast<unsigned>(frame.mediaTs));
      break;
    case AudioCadence::kHeld:
      return IPeerManager::kHeldAudio;
    case AudioCadence::kRefused:
      return 1;
  }
  return passAudioFrame(frame);
}

AudioCadence::Release Peer::releaseTo(const HeldFrameFate& onward) {
  return [this, &onward](SAudioFrame& frame) {
    const bool goesOn = passAudioFrame(frame) == 0;
    if (onward) onward(frame, goesOn);
  };
}

bool Peer::expireHeldAudio(const HeldFrameFate& onward, const HeldPacketFate& packetOnward) {
  audioCadence_.expire(static_cast<int64_t>(now()), releaseTo(onward));
  packetCadence_.expire(static_cast<int64_t>(now()), releasePacketTo(packetOnward));
  return holdsAudio();
}

void Peer::dropHeldAudio(const HeldFrameFate& onward, const HeldPacketFate& packetOnward) {
  audioCadence_.drop(droppedTo(onward));
  packetCadence_.drop(droppedTo(packetOnward));
}

int Peer::passAudioFrame(SAudioFrame& frame) {
  if (effectiveAudioMuted()) return 1;
  // The head's flag byte (the link kind), as for a packet; the carrying
  // packet's own flags say nothing of the path.
  checkPath(frame.sourceKind);
  if (!audioRexfer_) audioRexfer_ = makeAudioDLinkRexfer(*cc_, uid_, 128);
  const int result = audioScreener_->onFilterFrame(frame) + audioRexfer_->onFilterFrame(frame);
  if (result != 0) return result;
  audioStat_.onFilterFrame(frame);
  firstAudio(frame.uid, frame.codec);
  return 0;
}

int Peer::onFilterVideoPacket(video_packet_t& packet) {
  activityTime = static_cast<uint64_t>(packet.recvTs);
  if ((packet.sourceKind & kFlagRexfer) && packet.streamType != actualVideoStreamType) return 1;
  if (!followsStreamType(packet)) return 1;
  // The peer manager refuses stream types above the medium one.
  if (packet.streamType < 3) {
    // A packet that is a frame of its own sits at index 0 of 1.
    StreamContinuity::Frame frame;
    frame.id = packet.frameId;
    if (packet.codec != 1 && !(packet.fecFlags & 1)) {
      frame.index = packet.packetIndex;
      frame.count = packet.packetCount;
    }
    if (!continues(videoContinuity_[packet.streamType], "video packet", static_cast<uint16_t>(packet.seq), 0,
                   packet.recvTs, &frame))
      return 1;
  }
  setActualVideoStreamType(packet.streamType);
  videoTypeHeardMs_ = packet.recvTs;
  checkPath(packet.sourceKind);
  if (effectiveVideoMuted()) return 1;
  if (!(flags & kFirstVideoTraced)) {
    flags |= kFirstVideoTraced;
    log(LOG_FILTER_INFO, "onTracerFirstRemoteVideo uid %u codec %d elapsed %d", uid_, packet.codec, elapsed());
    cc_->impl().signals.tracedFirstRemoteVideo.emit(uid_, packet.codec);
  }
  if (fecPath()) {
    if (!fec_) replaceFec(packet.streamType);
    if (fec_->onFilterPacket(packet) != 0) return 1;
    if (packet.fecFlags & 0x4) return 0;
  } else {
    if (!videoScreener_) videoScreener_ = makePacketScreener(0);
    const int result = videoScreener_->onFilterPacket(packet);
    if (result != 0) return result;
  }
  videoStat_.onFilterPacket(packet);
  return 0;
}

int Peer::onFilterBroadcastPacket(broadcast_packet_t& packet) {
  activityTime = static_cast<uint64_t>(packet.recvTs);
  // Kept on the worker's clock: a copy comes right behind its original
  // however far the worker is behind its socket.
  const int64_t at = static_cast<int64_t>(now());
  const unsigned seq = static_cast<uint16_t>(packet.seq);
  switch (broadcasts_.screen(static_cast<uint16_t>(seq), static_cast<uint16_t>(packet.sentTs), packet.payload, at)) {
    case BroadcastScreen::kTaken:
      return 0;
    case BroadcastScreen::kRepeat:
      return 1;
    case BroadcastScreen::kOtherAtItsNumber:
      broadcastCopies_->drop(commons::LOG_FILTER_WARN,
                             "[pm] broadcast %u of user %u dropped: it differs from the one taken under its number",
                             seq, uid_);
      return 1;
    case BroadcastScreen::kRenumbered:
      broadcastCopies_->drop(commons::LOG_FILTER_WARN,
                             "[pm] broadcast %u of user %u dropped: a copy of one taken under another number", seq,
                             uid_);
      return 1;
  }
  return 1;
}

int Peer::onFilterDataStreamPacket(data_stream_packet_t& packet) {
  if (packet.payload.empty()) {
    streams_.erase(packet.streamId);
    return 1;
  }
  if (!(flags & kFirstDataStreamTraced)) {
    flags |= kFirstDataStreamTraced;
    log(LOG_FILTER_INFO, "onTracerFirstRemoteDataStream uid %u streamId %d elapsed %d", uid_, packet.streamId,
        elapsed());
    cc_->impl().signals.tracedFirstRemoteDataStream.emit(uid_, packet.streamId);
  }
  auto it = streams_.find(packet.streamId);
  if (it == streams_.end()) it = streams_.emplace(packet.streamId, PeerDataStream(*cc_, uid_, packet.streamId)).first;
  activityTime = static_cast<uint64_t>(packet.recvTs);
  return it->second.onFilterPacket(packet);
}

int Peer::onFilterDataStreamRexferredPacket(data_stream_rexferred_packet_t& packet) {
  auto it = streams_.find(packet.streamId);
  if (it == streams_.end()) it = streams_.emplace(packet.streamId, PeerDataStream(*cc_, uid_, packet.streamId)).first;
  activityTime = static_cast<uint64_t>(packet.recvTs);
  return it->second.onFilterPacket(packet);
}

bool Peer::getLocalMuteAudioState(bool& out, SubscriptionPriority p) const {
  return subscription_.getAudioMuteState(out, p);
}
bool Peer::setLocalMuteAudioState(bool muted, SubscriptionPriority p) {
  return subscription_.setAudioMuteState(muted, p);
}
bool Peer::unsetLocalMuteAudioState(SubscriptionPriority p) { return subscription_.unsetAudioMuteState(p); }
bool Peer::getLocalMuteVideoState(bool& out, SubscriptionPriority p) const {
  return subscription_.getVideoMuteState(out, p);
}
bool Peer::setLocalMuteVideoState(bool muted, SubscriptionPriority p) {
  return subscription_.setVideoMuteState(muted, p);
}
bool Peer::unsetLocalMuteVideoState(SubscriptionPriority p) { return subscription_.unsetVideoMuteState(p); }
bool Peer::getExpectedVideoStreamType(uint8_t& out, SubscriptionPriority p) const {
  return subscription_.getVideoStreamType(out, p);
}
bool Peer::setExpectedVideoStreamType(uint8_t type, SubscriptionPriority p) {
  return subscription_.setVideoStreamType(type, p);
}
bool Peer::unsetExpectedVideoStreamType(SubscriptionPriority p) { return subscription_.unsetVideoStreamType(p); }

uint32_t Peer::getSubscribedStreams(uint32_t s, const SubscriptionState& state) {
  bool audioMuted = false, videoMuted = false;
  uint8_t type = 0;
  state.getAudioMuteState(audioMuted, kSubscriptionPriorityInForce);
  state.getVideoMuteState(videoMuted, kSubscriptionPriorityInForce);
  state.getVideoStreamType(type, kSubscriptionPriorityInForce);
  uint32_t mask = 0;
  if (!audioMuted) mask |= s & kSubscribeAudio;
  if (!videoMuted && (s & kVideoBits)) mask |= type == 1 ? kSubscribeLowVideo : kSubscribeHighVideo;
  return mask;
}

uint32_t Peer::getSubscribedStreams() const { return getSubscribedStreams(dataSetSubscribedStreams(*cc_), subscription_); }

void Peer::notifyAudioMuteState() {
  const uint32_t s = dataSetSubscribedStreams(*cc_);
  const bool local = effectiveAudioMuted() || !(s & kSubscribeAudio);
  const bool remote = (flags & kRemoteAudioMuted) != 0;
  const bool muted = local || remote;
  if (muted) flags &= ~static_cast<uint64_t>(kFirstAudioTraced);
  cc_->impl().signals.peerAudioMuteState.emit(uid_, muted, local, remote);
}

void Peer::notifyVideoMuteState() {
  const uint32_t s = dataSetSubscribedStreams(*cc_);
  const bool local = effectiveVideoMuted() || !(s & kVideoBits);
  const bool enabled = (flags & kVideoEnabled) && (flags & kLocalVideoEnabled);
  const bool remote = (flags & kRemoteVideoMuted) || !enabled;
  const bool muted = local || remote;
  if (muted) flags &= ~static_cast<uint64_t>(kFirstVideoTraced);
  cc_->impl().signals.peerVideoMuteState.emit(uid_, muted, local, remote);
}

void Peer::replaceFec(int type) {
  fec_ = makeFecVideoStream(*cc_, type, uid_, 5000, 5);
  fecStreamType_ = type;
}

bool Peer::plainScreenerEnabled() const { return communicationProfile(*cc_) && videoScreener_; }

int Peer::setActualVideoStreamType(int type) {
  if (fec_ && fecStreamType_ != type) replaceFec(type);
  if (effectiveStreamType() == type && type != actualVideoStreamType) {
    if (plainScreenerEnabled()) videoScreener_->reset();
    videoStat_.reset();
  }
  actualVideoStreamType = static_cast<uint8_t>(type);
  return 1;
}

void Peer::resetVideoStream() {
  const int profile = cc_->parameters().misc.channelProfile.value();
  if (!cc_->impl().unifiedMode && !cc_->parameters().misc.forceUnifiedCommunicationMode.value() && profile != 1) {
    log(LOG_FILTER_INFO, "[pm] resetVideoStream expects role of %u but %u detected", 1u, static_cast<unsigned>(profile));
    return;
  }
  if (!fec_) {
    log(LOG_FILTER_INFO, "[pm] resetVideoStream is not necessary.");
    return;
  }
  replaceFec(fecStreamType_);
  videoStat_.reset();
}

uint16_t Peer::getPeerDelay() const {
  // Summed wide: a 16-bit sum wraps to a small delay.
  if (flags & kMediaFromVur)
    return static_cast<uint16_t>(std::min<uint32_t>(0xFFFFu, cc_->impl().rtt / 2u + uint32_t{vurDelay}));
  return p2pDelay;
}

void Peer::updateVurRtt(int rtt) {
  if (fec_) fec_->setRtt(std::max(rtt, 200));
  setLocalVurRtt(rtt);
}

void Peer::setLocalVurRtt(int rtt) {
  if (!audioRexfer_) return;
  if (audioRexfer_->rtt() > 0 || rtt <= 0) {
    audioRexfer_->setRtt(rtt);
    audioRexfer_->calculateRtt();
  } else {
    audioRexfer_->setRtt(rtt);
    audioRexfer_->setMinRtt(std::min(rtt, audioRexfer_->minRtt()));
  }
}

void Peer::updateVideoStats(const protocol::PRemoteVideoStat& stat) {
  videoWidth = stat.width;
  videoHeight = stat.height;
  videoFrameRate = stat.decoderOutputFrameRate;
  videoFigure4 = stat.count7;
  videoFigure5 = stat.stat8;
  receivedVideoBytes = receivedVideoBytes * 7u + static_cast<uint32_t>(stat.receivedBitrate);
}

void Peer::incAudioRecvBytes(const SAudioFrame& frame) {
  if (audioWindowStart_ == 0) audioWindowStart_ = now();
  audioBytes_ += frame.payload.size() + 28;
}

int Peer::getAudioBitrates() {
  const uint64_t t = now();
  const uint64_t dt = t - audioWindowStart_;
  const uint64_t db = audioBytes_ - audioBytesAtWindowStart_;
  audioWindowStart_ = t;
  audioBytesAtWindowStart_ = audioBytes_;
  if (dt == 0 || db == 0) return 0;
  return static_cast<int>(8.0 * static_cast<double>(db) / static_cast<double>(dt));
}

bool Peer::getAudioResendList(int linkId, std::set<uint16_t>& seqs) {
  return audioScreener_->getResendSeqList(linkId, seqs);
}

void Peer::onListenerStat(uint64_t nowMs, uint32_t uid) {
  CallContext::SignalCollection& s = cc_->impl().signals;
  protocol::simple_receive_stat_data audio;
  const bool haveAudio = audioStat_.onListenerStat(nowMs, uid, audio);
  int audioJitter = -1;
  if (haveAudio) {
    log(LOG_FILTER_QUALITY, "onListenerStat uid=%d, audioJitter95=%d, audioJitter100=%d", static_cast<int>(uid),
        audio.jitter95, audio.jitterMax);
    lostRate = audio.lossRate;
    s.audioReceiveStatistics.emit(uid, toS2L(audio));
    audioJitter = audio.jitter95;
  }
  protocol::simple_receive_stat_data video;
  if (videoStat_.onListenerStat(nowMs, uid, video)) {
    if (fec_) fec_->updateListenerStat(video);
    log(LOG_FILTER_QUALITY, "onListenerStat uid=%d, videoJitter95=%d, videoJitter100=%d", static_cast<int>(uid),
        video.jitter95, video.jitterMax);
    s.videoReceiveStatistics.emit(uid, toS2L(video));
    s.receiveJitter.emit(uid, audioJitter, video.jitter95, video.jitterMax);
  } else if (haveAudio) {
    s.receiveJitter.emit(uid, audioJitter, -1, -1);
  }
  for (auto& entry : streams_) {
    protocol::simple_receive_stat_data stat;
    if (entry.second.stat->onListenerStat(nowMs, uid, stat)) s.dataStreamReceiveStatistics.emit(uid, entry.first, stat);
  }
}

void Peer::onQuickTimer(uint64_t nowMs) { checkStreamMessage(nowMs); }

void Peer::checkStreamMessage(uint64_t nowMs) {
  CallContext::Impl& d = cc_->impl();
  // Computed wide and capped: a 16-bit product wraps above 21845 ms.
  const uint32_t interval =
      std::min<uint32_t>(65535u, std::max<uint32_t>(100u, 3u * std::max<uint32_t>(vurDelay, p2pDelay)));
  std::vector<uint16_t> broken;
  for (auto& entry : streams_) {
    if (entry.second.screener->checkStreamBroken(nowMs)) {
      broken.push_back(entry.first);
      continue;
    }
    protocol::PStreamMessageNak nak;
    entry.second.screener->getResendSeqList(nowMs, static_cast<uint16_t>(interval), nak.seqs);
    if (nak.seqs.empty()) continue;
    nak.cid = d.cid;
    nak.uid = d.uid;
    nak.peerUid = uid_;
    nak.streamId = entry.first;
    nak.requestTs = static_cast<uint32_t>(nowMs);
    if (d.callManager) d.callManager->sendStreamMessageNak(nak);
  }
  for (uint16_t id : broken) streams_.erase(id);
}

void Peer::syncStreamMessage(const protocol::PStreamMessageSync& sync) {
  auto it = streams_.find(sync.streamId);
  if (it != streams_.end()) it->second.screener->touch(sync.latestSeq);
}

void Peer::sweep(uint64_t nowMs, bool full) {
  audioScreener_->sweep(nowMs, full);
  if (videoScreener_) videoScreener_->sweep(nowMs, full);
  broadcasts_.sweep(static_cast<int64_t>(nowMs));
  for (auto& entry : streams_) entry.second.screener->sweep(nowMs, full);
}

}  // namespace rtc
}  // namespace tavro
