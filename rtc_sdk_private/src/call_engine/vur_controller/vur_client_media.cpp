// The traffic half of the media-server link: receive handlers that hand
// media, data-stream messages, broadcasts and RTCP to the call manager, and
// the sends of the call layer's records.
#include <utility>

#include "rtc_sdk/src/base/log.h"
#include "rtc_sdk_private/src/call_engine/protocol/media_conversion.h"
#include "rtc_sdk/src/call/sync_data_set.h"
#include "rtc_sdk_private/src/call_engine/vur_controller/vur_client.h"

namespace tavro {
namespace rtc {

using commons::LOG_FILTER_DEBUG;
using commons::LOG_FILTER_INFO;
using commons::LOG_FILTER_WARN;

std::string VurClient::formatSubscribedStreams(uint32_t flags) {
  std::string s = (flags & 1) ? "+A" : "-A";
  if (flags & 6) {
    s += "+V";
    if (flags & 2) s += "L";
    if (flags & 4) s += "H";
  } else {
    s += "-V";
  }
  return s;
}

bool VurClient::audioSubscribed() const { return (call_.dataSet().subscribedStreams() & 1) != 0; }
bool VurClient::videoSubscribed() const { return (call_.dataSet().subscribedStreams() & 6) != 0; }

void VurClient::fillCommon(rtc_packet_t& rec, uint8_t sourceKind) const {
  rec.recvTs = static_cast<int64_t>(lastReceiveTs_ ? lastReceiveTs_ : now());
  rec.linkId = linkId_;
  rec.sourceKind = sourceKind;
}

// Records of a user the server has not announced yet (it joined since the
// last users list) wait for the answer that names it (a bounded few), so a
// new user's first key frame and first peer state are not lost to the round
// trip. They wait half a second, and beyond it while their user is being
// counted or its request awaits the answer: a user whose records come
// slowly (a recorder's key-frame requests) or an answer a busy machine
// delays would lose them otherwise. The replay (a copy of the record) is
// made only for a record that waits, not for every record that passes.
bool VurClient::awaitsUsersList(uint32_t uid) {
  return !passingHeld_ && uid != 0 && uid != call_.uid() && !call_.peers().isPeerOnline(uid);
}

void VurClient::holdForUsersList(uint32_t uid, uint8_t kind, uint16_t seq, std::function<void()> replay) {
  // Waits are told in the network's time: a worker seconds behind its
  // reader (users joining together on a busy machine) finds the answer
  // behind the records it holds, and would count its own delay against them.
  const uint64_t t = readMs();
  countStrangerRecord(uid, kind, seq, t);
  while (!held_.empty() && heldTooLong(held_.front(), t)) {
    dropOldestHeld();
    heldExpired_.drop(LOG_FILTER_WARN, "[ch%d] media of users not announced yet: its wait is over, dropped",
                      linkId_);
  }
  const size_t bytes = datagramBytes_ + sizeof(HeldPacket);
  while (!held_.empty() && heldBytes_ + bytes > kMaxHeldBytes) {
    dropOldestHeld();
    heldOverflow_.drop(LOG_FILTER_WARN, "[ch%d] media of users not announced yet: no room, oldest dropped",
                       linkId_);
  }
  held_.push_back({uid, t, bytes, std::move(replay)});
  heldBytes_ += bytes;
}

void VurClient::dropOldestHeld() {
  heldBytes_ -= held_.front().bytes;
  held_.pop_front();
}

// A stranger is asked for once two of its records of one kind come in
// sequence; one still unnamed when its count or its answer's wait is over
// starts a new count.
void VurClient::countStrangerRecord(uint32_t uid, uint8_t kind, uint16_t seq, uint64_t t) {
  auto it = strangers_.find(uid);
  if (it == strangers_.end()) {
    if (strangers_.size() >= kMaxStrangers) {
      for (auto s = strangers_.begin(); s != strangers_.end();)
        s = strangerHeld(s->second, t) ? std::next(s) : strangers_.erase(s);
      if (strangers_.size() >= kMaxStrangers) return;
    }
    it = strangers_.emplace(uid, Stranger{}).first;
  }
  Stranger& s = it->second;
  // A silence far beyond its own pace ends a burst of its records (the last
  // of a stay that ended, before the user comes back): what is held of it
  // goes to the peers as it is, and a new count starts.
  if (burstOver(s, t)) {
    passHeldOf(uid);
    s = Stranger{};
  } else if (s.lastMs != 0) {
    s.lastGapMs = t - s.lastMs;
  }
  if (!strangerHeld(s, t)) s = Stranger{};
  if (s.firstMs == 0) s.firstMs = t;
  s.lastMs = t;
  Stranger::Run& run = s.runs[std::min<uint8_t>(kind, kVideoRecord)];
  if (run.seen && static_cast<uint16_t>(run.lastSeq + 1) == seq) s.followed = true;
  run.seen = true;
  run.lastSeq = seq;
  if (strangerDue(s, t)) askForStrangers(t);
}

bool VurClient::burstOver(const Stranger& s, uint64_t t) {
  return s.lastMs != 0 && t - s.lastMs > (s.lastGapMs ? std::max(kHoldMs, 3 * s.lastGapMs) : kStrangerCountMs);
}

// An answer can name a user back before any record of its new stay came:
// what is held of an ended burst goes to the peers first, while the user is
// still offline, as a new stay's first record would have sent it.
void VurClient::passEndedBursts(const std::set<uint32_t>& uids, uint64_t t) {
  for (uint32_t uid : uids) {
    auto it = strangers_.find(uid);
    if (it == strangers_.end() || !burstOver(it->second, t)) continue;
    passHeldOf(uid);
    it->second = Stranger{};
  }
}

bool VurClient::strangerDue(const Stranger& s, uint64_t t) {
  return s.followed && (s.askedMs == 0 || s.askedMs + kHoldMs < t);
}

// It is counted for two seconds, or while its request awaits the answer.
bool VurClient::strangerHeld(const Stranger& s, uint64_t t) {
  return s.askedMs == 0 ? s.firstMs + kStrangerCountMs >= t : strangerAwaited(s, t);
}

bool VurClient::strangerAwaited(const Stranger& s, uint64_t t) {
  return s.askedMs != 0 && s.askedMs + kStrangerAnswerMs >= t;
}

// A record waits half a second; while its user is counted, two seconds;
// while its user's request awaits the answer, until that wait is over.
bool VurClient::heldTooLong(const HeldPacket& h, uint64_t t) const {
  if (h.atMs + kHoldMs >= t) return false;
  auto it = strangers_.find(h.uid);
  if (it == strangers_.end()) return true;
  if (strangerAwaited(it->second, t)) return false;
  return it->second.askedMs != 0 || h.atMs + kStrangerCountMs < t;
}

// One request serves every stranger due. A stranger never asked for does
// not wait out the last request's gap: users joining together come tens of
// milliseconds apart, and what a user's records wait comes out as a burst
// its audio's jitter buffer plays faster or drops.
void VurClient::askForStrangers(uint64_t t) {
  if (!joined_ || t < nextFirstAskMs_) return;
  if (t < nextStrangerAskMs_) {
    bool fresh = false;
    for (const auto& s : strangers_) fresh = fresh || (s.second.askedMs == 0 && strangerDue(s.second, t));
    if (!fresh) return;
  }
  if (sendUsersListReq() != 0) return;
  nextStrangerAskMs_ = t + kStrangerAskGapMs;
  nextFirstAskMs_ = t + kFirstAskGapMs;
  // The request goes out now, which may be well after the records read
  // at `t`: its answer can come no sooner.
  const uint64_t sent = std::max(t, now());
  for (auto& s : strangers_)
    if (strangerDue(s.second, t)) s.second.askedMs = sent;
}

void VurClient::passHeldOf(uint32_t uid) {
  std::deque<HeldPacket> held, theirs;
  held.swap(held_);
  for (HeldPacket& h : held) {
    if (h.uid == uid) heldBytes_ -= h.bytes;
    (h.uid == uid ? theirs : held_).push_back(std::move(h));
  }
  for (HeldPacket& h : theirs) passOn(h);
}

// On to the peers as it is: not held again on its way.
void VurClient::passOn(HeldPacket& h) {
  passingHeld_ = true;
  h.replay();
  passingHeld_ = false;
}

// Packets of users now online go on, in their order; so do those of a user
// the answer named whom the peer manager did not take (records of a stay
// that ended, an entry older than its quit): the peers decide on them, and
// held on they would reach a later stay of that user. The others wait out
// their hold (an answer to another request may name them yet).
void VurClient::replayHeld(const std::set<uint32_t>& named) {
  std::deque<HeldPacket> held;
  held.swap(held_);
  heldBytes_ = 0;
  const uint64_t t = readMs();
  for (HeldPacket& h : held) {
    if (call_.peers().isPeerOnline(h.uid)) {
      h.replay();
    } else if (named.count(h.uid) != 0) {
      passOn(h);
    } else if (!heldTooLong(h, t)) {
      heldBytes_ += h.bytes;
      held_.push_back(std::move(h));
    } else {
      heldExpired_.drop(LOG_FILTER_WARN, "[ch%d] media of users not announced yet: its wait is over, dropped",
                        linkId_);
    }
  }
}

int VurClient::getBitrateLimitation() const {
  int limit = call_.intParameter("rtc.video.bitrate_limit");
  return limit > 0 ? limit : -1;
}

void VurClient::registerMediaHandlers() {
  using namespace protocol;
  dispatcher_.onAudioData = [this](PAudioData_v2& p) { onAudioData(p); };
  dispatcher_.onVideoData4 = [this](PVideoData4& p) { onVideoData4(p); };
  dispatcher_.onVideo4RexferRes = [this](PVideo4RexferRes& p) { onVideo4RexferRes(p); };
  dispatcher_.onAudioRexferRes3 = [this](PAudioRexferRes_v3& p) { onAudioRexferRes3(p); };
  dispatcher_.add<PVideoData4>([this](PVideoData4& p) { onVideoData4(p); });
  dispatcher_.add<PAudioRexferRes_v2>([this](PAudioRexferRes_v2& p) { onAudioDataRexfer(p); });
  dispatcher_.add<PAudioRexferReq_v2>([this](PAudioRexferReq_v2& p) { onAudioRexferReq(p); });
  dispatcher_.add<PAudioData_v3>([this](PAudioData_v3& p) { onAudio3Data(p, SOURCE_KIND_VUR); });
  dispatcher_.add<PAudioRexferRes_v4>([this](PAudioRexferRes_v4& p) {
    if (call_.peers().isPeerOnline(p.uid)) onAudio3Data(p, SOURCE_KIND_VUR_AUDIO_REXFER);
  });
  dispatcher_.add<PVideoDataHigh>([this](PVideoDataHigh& p) { onVideoDataLegacy(p, 0); });
  dispatcher_.add<PVideoDataLow>([this](PVideoDataLow& p) { onVideoDataLegacy(p, 1); });
  dispatcher_.add<PVideoDataMedium>([this](PVideoDataMedium& p) { onVideoDataLegacy(p, 2); });
  dispatcher_.add<PVideoRexferReq4>([this](PVideoRexferReq4& p) { onVideoRexferReq4(p); });
  dispatcher_.add<PTavroRTCPToClient>([this](PTavroRTCPToClient& p) {
    commons::log(LOG_FILTER_DEBUG, "[ch%d] receive tavro rtcp packet from vur", linkId_);
    if (ICallManager* cm = call_.callManager()) cm->onRecvVideoRtcpPacket(p.uid, p.payload, true);
  });
  dispatcher_.add<PVideoRtcpFeedback>([this](PVideoRtcpFeedback& p) {
    commons::log(LOG_FILTER_DEBUG, "[ch%d] receive video rtcp feedback from %u, type %u", linkId_, p.uid,
                 static_cast<unsigned>(p.type));
    std::string bytes(p.data.begin(), p.data.end());
    if (ICallManager* cm = call_.callManager()) cm->onRecvVideoRtcpFeedbackPacket(p.uid, p.type, bytes);
  });
  dispatcher_.add<PStreamMessage>([this](PStreamMessage& p) { onDataStreamMessage(p); });
  dispatcher_.add<PStreamMessageUnreliable>([this](PStreamMessageUnreliable& p) { onDataStreamMessage(p); });
  dispatcher_.add<PStreamMessageRexferred>([this](PStreamMessageRexferred& p) { onDataStreamMessageRexferred(p); });
  dispatcher_.add<PStreamMessageSync>([this](PStreamMessageSync& p) { call_.peers().syncStreamMessage(p); });
  dispatcher_.add<PStreamMessageNak>([this](PStreamMessageNak& p) { onDataStreamMessageNak(p); });
  dispatcher_.add<PBroadcastPacket>([this](PBroadcastPacket& p) { onBroadcast(p); });
  dispatcher_.add<PBroadcastPacket3>([this](PBroadcastPacket3& p) { onBroadcast3(p); });
  dispatcher_.add<PVideoSwitchStreamReq>([this](PVideoSwitchStreamReq& p) { onVideoSwitchStream(p); });
  dispatcher_.add<PVideoStreamSwitchRes>([this](PVideoStreamSwitchRes& p) { onVideoStreamSwitchRes(p); });
  dispatcher_.add<PVideoBitrateRes>([](PVideoBitrateRes&) {});
  dispatcher_.add<PStreamSubscriptionRes>([](PStreamSubscriptionRes&) {});
  dispatcher_.add<PUsersStreamInfoRes>([this](PUsersStreamInfoRes& p) { onUsersStreamInfoRes(p); });
  dispatcher_.add<PSpeakerReport>([this](PSpeakerReport& p) { stat_->onSpeakerStat(p); });
  dispatcher_.add<PVideoSpeakerReport>([this](PVideoSpeakerReport& p) { stat_->onVideoSpeakerStat(p); });
  dispatcher_.add<PPresenterReport>([this](PPresenterReport& p) { stat_->onPresenterStat(p); });
}

// ---------------------------------------------------------------- audio

void VurClient::onAudioData(protocol::PAudioDataV2Body& pk) {
  if (!audioSubscribed()) return;
  // Held before it is read: reading moves the payload into the record, and
  // the replay would give the user's first packets on empty.
  if (awaitsUsersList(pk.uid)) {
    holdForUsersList(pk.uid, kAudioRecord, pk.seq, [this, pk]() mutable { onAudioData(pk); });
    return;
  }
  audio_packet_t rec;
  protocol::readAudioData(pk, rec);
  fillCommon(rec, SOURCE_KIND_VUR);
  rec.frameFlag = 1;
  rec.echoTs = 0;
  if (ICallManager* cm = call_.callManager()) cm->onRecvAudioPacket(rec);
  std::set<uint16_t> seqs;
  if (call_.peers().getAudioResendList(rec.uid, linkId_, seqs)) sendAudioResendReq(rec.uid, std::move(seqs));
}

void VurClient::onAudioDataRexfer(protocol::PAudioDataV2Body& pk) {
  if (!audioSubscribed() || !call_.peers().isPeerOnline(pk.uid)) return;
  onAudioData(pk);
}

void VurClient::onAudioRexferReq(protocol::PAudioRexferReq_v2& req) {
  if (!call_.boolParameter("rtc.audio.enabled") || call_.boolParameter("rtc.audio.paused")) {
    resyncSubscribedStreams();
    return;
  }
  ICallManager* cm = call_.callManager();
  IAudioPacketAssembler* assembler = cm ? cm->getAudioPacketAssembler() : nullptr;
  if (call_.isAudioMuted() || !call_.boolParameter("rtc.resend") || !assembler) return;
  std::list<SAudioPacket> packets;
  if (!assembler->getAudioResendPackets(req.seqs, packets)) return;
  for (SAudioPacket& rec : packets) {
    protocol::PAudioRexferRes_v4 pk;
    protocol::fillAudioData3(call_.cid(), call_.uid(), audioSendSeq_++, static_cast<uint16_t>(now()), rec, pk);
    unsigned long sent = 0;
    if (send(pk, sent) == 0) rexferAudioBytes_ += sent;
    protocol::returnAudioPayloads(pk, rec);
  }
}

void VurClient::onDataStreamMessageNak(protocol::PStreamMessageNak& nak) {
  ICallManager* cm = call_.callManager();
  IDataStreamPacketCache* cache = cm ? cm->getDataStreamPacketCache() : nullptr;
  if (!cache) return;
  for (uint32_t seq : nak.seqs) {
    data_stream_packet_t cached;
    if (!cache->find(nak.streamId, seq, cached)) continue;
    protocol::PStreamMessageRexferred pk;
    pk.cid = call_.cid();
    pk.uid = call_.uid();
    pk.streamId = nak.streamId;
    pk.seq = seq;
    pk.sentTs = static_cast<uint32_t>(cached.sentTs);
    pk.payload = std::move(cached.payload);
    pk.nakTs = nak.requestTs;
    send(pk);
  }
}

void VurClient::onAudioRexferRes3(protocol::PAudioRexferRes_v3& res) {
  if (!audioSubscribed()) return;
  for (const auto& item : res.items) {
    protocol::PAudioData_v2 pk;
    if (!protocol::PAudioRexferRes_v3::decodeItem(item, pk)) return;
    if (!call_.peers().isPeerOnline(pk.uid)) return;
    audio_packet_t rec;
    protocol::readAudioData(pk, rec);
    fillCommon(rec, SOURCE_KIND_VUR_AUDIO_REXFER);
    rec.frameFlag = 1;
    rec.echoTs = item.echoTs;
    if (ICallManager* cm = call_.callManager()) cm->onRecvAudioPacket(rec);
  }
}

void VurClient::onAudio3Data(protocol::PAudioDataV3Body& pk, uint8_t sourceKind) {
  if (!audioSubscribed()) return;
  if (sourceKind == SOURCE_KIND_VUR && awaitsUsersList(pk.uid)) {
    holdForUsersList(pk.uid, kAudio3Record, pk.seq, [this, pk, sourceKind]() mutable { onAudio3Data(pk, sourceKind); });
    return;
  }
  SAudioPacket packet;
  protocol::readAudioData3(pk, static_cast<int64_t>(now()), sourceKind, packet);
  packet.sourceKind = sourceKind;
  if (ICallManager* cm = call_.callManager()) cm->onRecvAudioPacket(packet);
  if (sourceKind != SOURCE_KIND_VUR) return;
  stat_->UpdateAudioPacketCounter(pk.uid, pk.streamId, pk.seq);
  std::set<uint16_t> seqs;
  if (call_.peers().getAudioResendList(pk.uid, linkId_, seqs)) sendAudioResendReq(pk.uid, std::move(seqs));
}

int VurClient::sendAudioPacket(audio_packet_t& rec) {
  if (!joined_) return -3;
  if (!call_.boolParameter("rtc.audio.enabled") || call_.boolParameter("rtc.audio.paused") || call_.isAudioMuted())
    return -5;
  protocol::PAudioData_v2 pk;
  protocol::fillAudioData(call_.cid(), call_.uid(), rec, pk);
  int r = send(pk);
  rec.payload = std::move(pk.payload);
  return r;
}

int VurClient::sendAudioPacket(SAudioPacket& rec) {
  if (!joined_) return -3;
  if (!call_.boolParameter("rtc.audio.enabled") || call_.boolParameter("rtc.audio.paused") || call_.isAudioMuted())
    return -5;
  protocol::PAudioData_v3 pk;
  protocol::fillAudioData3(call_.cid(), call_.uid(), audioSendSeq_++, static_cast<uint16_t>(now()), rec, pk);
  int r = send(pk);
  protocol::returnAudioPayloads(pk, rec);
  return r;
}

int VurClient::sendAudioResendReq(uint32_t uid, std::set<uint16_t>&& seqs) {
  std::set<uint16_t> taken(std::move(seqs));
  seqs.clear();
  if (!joined_) return -3;
  if (!audioSubscribed()) return -5;
  protocol::PAudioRexferReq_v3 req;
  req.cid = call_.cid();
  req.uid = call_.uid();
  req.toUid = uid;
  req.echoTs = static_cast<uint32_t>(now());
  req.seqs = std::move(taken);
  return send(req);
}

int VurClient::sendAudioRexferReq3(uint32_t uid, uint32_t ts, int count, const uint16_t* seqs) {
  if (!joined_) return -3;
  protocol::PAudioRexferReq_v3 req;
  req.cid = call_.cid();
  req.uid = call_.uid();
  req.toUid = uid;
  req.echoTs = ts;
  for (int i = 0; seqs && i < count; ++i) req.seqs.insert(seqs[i]);
  return send(req);
}

// ---------------------------------------------------------------- video

void VurClient::onVideoDataLegacy(protocol::PVideoDataLegacyBody& pk, uint8_t) {
  if (!videoSubscribed()) {
    resyncSubscribedStreams();
    return;
  }
  video_packet_t rec;
  protocol::readLegacyVideo(pk, rec);
  fillCommon(rec, SOURCE_KIND_VUR);
  if (ICallManager* cm = call_.callManager()) cm->onRecvVideoPacket(rec);
  stat_->IncreaseVideoRxPacketCounter();
  checkVideoStream(rec.uid, rec.streamType);
}

void VurClient::onVideoData4(protocol::PVideoData4Body& pk) {
  if (!videoSubscribed()) {
    resyncSubscribedStreams();
    return;
  }
  if ((pk.flags & protocol::kVideoFlagEncrypted) && !call_.isEncryptionEnabled()) return;
  if (awaitsUsersList(pk.uid)) {
    holdForUsersList(pk.uid, kVideoRecord, pk.seq, [this, pk]() mutable { onVideoData4(pk); });
    return;
  }
  video_packet_t rec;
  protocol::readVideoData4(pk, rec);
  fillCommon(rec, SOURCE_KIND_VUR);
  rec.echoTs = 0;
  uint32_t uid = rec.uid;
  int type = rec.streamType;
  if (ICallManager* cm = call_.callManager()) cm->onRecvVideoPacket(rec);
  stat_->IncreaseVideoRxPacketCounter();
  checkVideoStream(uid, type);
}

void VurClient::onVideo4RexferRes(protocol::PVideo4RexferRes& pk) {
  if (!videoSubscribed()) {
    resyncSubscribedStreams();
    return;
  }
  commons::log(LOG_FILTER_DEBUG, "[ch%d] receive video resend response from user %u", linkId_, pk.uid);
  if (!call_.peers().isPeerOnline(pk.uid)) return;
  if ((pk.flags & protocol::kVideoFlagEncrypted) && !call_.isEncryptionEnabled()) return;
  video_packet_t rec;
  protocol::readVideoData4(pk, rec);
  fillCommon(rec, SOURCE_KIND_VUR_VIDEO_REXFER);
  if (ICallManager* cm = call_.callManager()) cm->onRecvVideoPacket(rec);
  stat_->IncreaseVideoRxPacketCounter();
}

int VurClient::sendVideoPacket(video_packet_t& rec) {
  if (!joined_) return -3;
  if (!call_.boolParameter("rtc.video.enabled") || call_.isVideoMuted()) return -5;
  if ((rec.fecFlags & 0x38) == 0x10 && rec.fecCount != 0)
    rexferBoost_ = true;
  else if (rec.streamType == 0)
    rexferBoost_ = false;
  protocol::PVideoData4 pk;
  protocol::fillVideoData4(call_.cid(), call_.uid(), rec, call_.isEncryptionEnabled(), pk);
  sentVideoBytes_ += pk.payload.size() + 80;
  int r = send(pk);
  rec.payload = std::move(pk.payload);
  if (r == 0) stat_->IncreaseVideoTxPacketCounter();
  return r;
}

bool VurClient::SendRexferPacket(protocol::PVideo4RexferRes& answer, uint32_t) {
  if (!joined_) return false;
  if (call_.isEncryptionEnabled()) answer.flags |= protocol::kVideoFlagEncrypted;
  if (send(answer) != 0) return false;
  rexferVideoBytes_ += answer.payload.size() + 88;
  stat_->IncreaseVideoTxPacketCounter();
  return true;
}

int VurClient::sendVideoRexferReq4(uint32_t uid, uint32_t ts, int count, const uint16_t* seqs, uint8_t streamType) {
  if (!joined_) return -3;
  commons::log(LOG_FILTER_DEBUG, "[ch%d] send video rexfer data from user %u to %u", linkId_, call_.uid(), uid);
  protocol::PVideoRexferReq4 req;
  req.cid = call_.cid();
  req.uid = call_.uid();
  req.toUid = uid;
  req.echoTs = ts;
  for (int i = 0; seqs && i < count; ++i) req.seqs.insert(seqs[i]);
  req.streamType = streamType;
  return send(req);
}

void VurClient::onVideoRexferReq4(protocol::PVideoRexferReq4& req) {
  commons::log(LOG_FILTER_DEBUG, "[ch%d] receive video resend request from user %u to %u", linkId_, req.uid,
               req.toUid);
  if (call_.boolParameter("rtc.video.enabled") && !call_.isVideoMuted() && rexferController_)
    rexferController_->onVideoRexferReq4(req);
}

void VurClient::initializeVideoResender(bool paced) {
  if (paced) {
    rexferTimer_ = makeTimer(&VurClient::onRexfer, 20);
    rexferController_ = call_.createRexferController(*this, true);
    lastRexferTick_ = now();
  } else {
    rexferTimer_.reset();
    rexferController_ = call_.createRexferController(*this, false);
    lastRexferTick_ = 0;
  }
}

void VurClient::onRexfer() {
  if (rexferController_) rexferController_->Process();
  uint64_t t = now();
  uint64_t e = t - lastRexferTick_;
  if (e <= 1000) return;
  lastRexferTick_ = t;
  int rate = static_cast<int>((sentVideoBytes_ - lastSentVideoBytes_) * 8 * 1000 / e);
  if (rexferController_) rexferController_->UpdateBitrate(rate, rexferBoost_);
  double r = static_cast<double>(rexferVideoBytes_ - lastRexferVideoBytes_) * 8 / static_cast<double>(e);
  lastSentVideoBytes_ = sentVideoBytes_;
  lastRexferVideoBytes_ = rexferVideoBytes_;
  lastRexferAudioBytes_ = rexferAudioBytes_;
  if (r > 1) call_.onVideoRexferBitrate(static_cast<int>(r));
  if (call_.hasMediaEngine()) call_.setActualSendBitrate(-1, static_cast<int>(r));
}

// ---------------------------------------------------------------- RTCP

int VurClient::sendTavroRTCPPacket(const std::string& payload) {
  if (!joined_) return -3;
  protocol::PTavroRTCPToVur pk;
  pk.cid = call_.cid();
  pk.uid = call_.uid();
  pk.payload = payload;
  return send(pk);
}

int VurClient::sendVideoRtcpFeedbackPacket(uint16_t type, uint32_t uid, const std::string& payload) {
  if (!joined_) return -3;
  protocol::PVideoRtcpFeedback pk;
  pk.cid = call_.cid();
  pk.uid = call_.uid();
  pk.toUid = uid;
  pk.type = type;
  pk.data.assign(payload.begin(), payload.end());
  return send(pk);
}

// ---------------------------------------------------------------- data streams

void VurClient::onDataStreamMessage(protocol::PStreamMessageBody& pk) {
  if (!protocol::acceptedDataStream(pk.streamId)) return;
  data_stream_packet_t rec;
  protocol::readStreamMessage(pk, rec);
  fillCommon(rec, SOURCE_KIND_VUR);
  if (ICallManager* cm = call_.callManager()) cm->onRecvStreamMessagePacket(rec);
}

void VurClient::onDataStreamMessageRexferred(protocol::PStreamMessageRexferred& pk) {
  if (!protocol::acceptedDataStream(pk.streamId)) return;
  data_stream_rexferred_packet_t rec;
  protocol::readStreamMessageRexferred(pk, rec);
  fillCommon(rec, SOURCE_KIND_VUR);
  if (ICallManager* cm = call_.callManager()) cm->onRecvStreamMessageRexferredPacket(rec);
}

int VurClient::sendStreamMessage(data_stream_packet_t& rec) {
  if (!joined_) return -3;
  int r;
  auto fill = [&](protocol::PStreamMessageBody& pk) {
    pk.cid = call_.cid();
    pk.uid = call_.uid();
    pk.streamId = rec.streamId;
    pk.seq = rec.seq;
    pk.sentTs = static_cast<uint32_t>(rec.sentTs);
    pk.payload = std::move(rec.payload);
    unsigned long sent = 0;
    r = send(pk, sent);
    countBroadcastSent(sent);
    rec.payload = std::move(pk.payload);
  };
  if (rec.streamId & 0x8000) {
    protocol::PStreamMessage pk;
    fill(pk);
  } else {
    protocol::PStreamMessageUnreliable pk;
    fill(pk);
  }
  return r;
}

int VurClient::sendStreamMessageNak(protocol::PStreamMessageNak& nak) {
  if (!joined_) return -3;
  return send(nak);
}

int VurClient::sendStreamMessageSync(data_stream_sync_packet_t& rec) {
  if (!joined_) return -3;
  protocol::PStreamMessageSync pk;
  pk.cid = call_.cid();
  pk.uid = call_.uid();
  pk.streamId = rec.streamId;
  pk.seq = rec.seq;
  pk.sentTs = static_cast<uint32_t>(rec.sentTs);
  pk.latestSeq = rec.latestSeq;
  return send(pk);
}

// ---------------------------------------------------------------- broadcasts

bool VurClient::audienceRefuses() const {
  return call_.channelProfile() == 1 && call_.clientRole() == 2;
}

void VurClient::countBroadcastSent(unsigned long bytes) {
  ICallManager* cm = call_.callManager();
  ICallStat* stat = cm ? cm->getCallStat() : nullptr;
  if (stat && bytes > 0) stat->addBroadcastTxBytes(static_cast<uint32_t>(bytes + 28));
}

void VurClient::countBroadcastReceived() {
  ICallManager* cm = call_.callManager();
  ICallStat* stat = cm ? cm->getCallStat() : nullptr;
  commons::io_engine_base* engine = call_.ioEngine();
  if (stat && engine) stat->addBroadcastRxBytes(engine->last_rx_bytes());
}

void VurClient::onBroadcast(protocol::PBroadcastPacket& pk) {
  if (pk.uid == 0) return;
  countBroadcastReceived();
  rtc_packet_t rec;
  rec.uid = pk.uid;
  rec.payload = std::move(pk.payload);
  rec.linkId = linkId_;
  if (ICallManager* cm = call_.callManager()) cm->onRecvBroadcastPacket(rec, false);
}

void VurClient::onBroadcast3(protocol::PBroadcastPacket3& pk) {
  if (pk.uid == 0) return;
  if (awaitsUsersList(pk.uid) && !call_.peers().endedByBroadcast(pk.uid)) {
    holdForUsersList(pk.uid, kBroadcastRecord, pk.seq, [this, pk]() mutable { onBroadcast3(pk); });
    return;
  }
  countBroadcastReceived();
  broadcast_packet_t rec;
  protocol::readBroadcast3(pk, rec);
  fillCommon(rec, SOURCE_KIND_VUR);
  if (ICallManager* cm = call_.callManager()) cm->onRecvBroadcastPacket3(rec);
}

int VurClient::sendBroadcast(broadcast_packet_t& rec) {
  if (!joined_) return -3;
  if (!rec.audienceFlag && audienceRefuses()) {
    commons::log(LOG_FILTER_WARN, "[vur] audience should not broadcast stuff");
    return -5;
  }
  protocol::PBroadcastPacket3 pk;
  pk.cid = call_.cid();
  pk.uid = call_.uid();
  pk.seq = static_cast<uint16_t>(rec.seq);
  pk.sentTs = static_cast<uint16_t>(rec.sentTs);
  pk.payload = std::move(rec.payload);
  unsigned long sent = 0;
  int r = send(pk, sent);
  countBroadcastSent(sent);
  rec.payload = std::move(pk.payload);
  return r;
}

int VurClient::sendBroadcast_compat(std::string&& payload) {
  if (!joined_) return -3;
  if (audienceRefuses()) return -5;
  protocol::PBroadcastPacket pk;
  pk.cid = call_.cid();
  pk.uid = call_.uid();
  pk.payload = std::move(payload);
  unsigned long sent = 0;
  int r = send(pk, sent);
  countBroadcastSent(sent);
  payload = std::move(pk.payload);
  return r;
}

// ---------------------------------------------------------------- reports

int VurClient::sendUserReport(const commons::packet& report) {
  if (!joined_) return -3;
  protocol::PUserReport pk;
  pk.cid = call_.cid();
  pk.uid = call_.uid();
  if (!pk.setReport(report)) return -1;
  return send(pk);
}

int VurClient::sendDownlinkReport(const protocol::PVideoDownlinkStat& stat) {
  if (!joined_) return -3;
  return send(stat);
}

// ---------------------------------------------------------------- stream control

int VurClient::switchVideoStream(uint32_t uid, int streamType, bool force) {
  if (!joined_) return -3;
  uint64_t t = now();
  if (!force && t - lastVideoSwitchTs_ < 2000) return -12;
  if (!call_.isUnifiedCommunicationMode() && call_.channelProfile() != 1) {
    protocol::PVideoBitrateReq req;
    req.cid = call_.cid();
    req.uid = call_.uid();
    req.peerUid = uid;
    req.streamType = streamType;
    commons::log(LOG_FILTER_DEBUG, "[ch%d] request video stream %d for user %u", linkId_, streamType, uid);
    int r = send(req);
    if (r != 0) return r;
  }
  lastVideoSwitchTs_ = t;
  return 0;
}

void VurClient::checkVideoStream(uint32_t uid, int receivedType) {
  if (call_.isUnifiedCommunicationMode() || call_.channelProfile() == 1) return;
  uint8_t expected = 255;
  uint32_t flags = 0;
  if (!call_.peers().getPeerExpectedVideoStreamType(uid, expected, kSubscriptionPriorityInForce)) return;
  if (!call_.peers().getPeerStreamSubscriptions(uid, flags)) return;
  if (expected != 255 && expected != receivedType && (flags & 6)) switchVideoStream(uid, expected, false);
}

void VurClient::onSwitchVideoStream(uint32_t uid, int streamType) {
  if (call_.isUnifiedCommunicationMode() || call_.channelProfile() == 1) {
    ++liveStreamRequestId_;
    liveStreamResponseTs_ = 0;
    liveStreamRequestTs_ = now();
    call_.signals().videoStreamSwitched(1, uid, streamType, liveStreamRequestId_, liveStreamRequestTs_, 0);
  }
  switchVideoStream(uid, streamType, true);
}

int VurClient::requestLiveVideoStream(uint32_t uid, int streamType) {
  if (!joined_) return -3;
  commons::log(LOG_FILTER_DEBUG, "[ch%d] request live video stream %d request id %d for user %u", linkId_,
               streamType, liveStreamRequestId_, uid);
  protocol::PVideoStreamSwitchReq req;
  req.cid = call_.cid();
  req.uid = call_.uid();
  req.peerUid = uid;
  req.requestId = liveStreamRequestId_;
  req.streamType = static_cast<uint8_t>(streamType);
  return send(req);
}

void VurClient::onVideoStreamSwitchRes(protocol::PVideoStreamSwitchRes& res) {
  commons::log(LOG_FILTER_DEBUG, "[ch%d] switch live video stream response code %u", linkId_, res.code);
  if (res.code != 0 || liveStreamResponseTs_ != 0) return;
  uint64_t t = now();
  call_.signals().videoStreamSwitched(2, res.peerUid, res.streamType, res.requestId, liveStreamRequestTs_, t);
  liveStreamResponseTs_ = t;
}

void VurClient::onVideoSwitchStream(protocol::PVideoSwitchStreamReq& req) {
  if (req.toUid != call_.uid()) return;
  commons::log(LOG_FILTER_DEBUG, "[ch%d] receive key frame request from user %u to %u", linkId_, req.fromUid,
               req.toUid);
  if (call_.hasMediaEngine()) call_.requestSwitchVideoStream(req.fromUid, static_cast<int>(req.streamType));
}

int VurClient::usersStreamInfoReq() {
  if (!joined_) return -3;
  const int result = sendUsersListReq();
  if (result != 0) return result;
  usersListAsked_ = true;
  closeListRound();
  return result;
}

// A round without answers (a silence asks again and again) says nothing of
// anyone, nor does one a flood filled.
void VurClient::closeListRound() {
  if (!roundAnswered_) return;
  roundAnswered_ = false;
  joinRound_ = false;
  const bool whole = roundNamed_.size() < kMaxRoundNamed;
  for (auto it = joinListed_.begin(); whole && it != joinListed_.end();) {
    const uint32_t uid = it->first;
    if (roundNamed_.count(uid) != 0) {
      it->second = 0;
    } else if (++it->second >= kUnlistedRounds) {
      it = joinListed_.erase(it);
      if (!call_.peers().isPeerOnline(uid)) continue;
      commons::log(LOG_FILTER_WARN, "[ch%d] user %u of the join's users list named by no answer since, dropped",
                   linkId_, uid);
      call_.peers().dropUnlistedPeer(uid);
      continue;
    }
    ++it;
  }
  lastRoundNamed_.swap(roundNamed_);
  roundNamed_.clear();
}

int VurClient::sendUsersListReq() {
  protocol::PUsersStreamInfoReq req;
  req.cid = call_.cid();
  req.uid = call_.uid();
  commons::log(LOG_FILTER_DEBUG, "[ch%d] usersStreamInfoReq (cid:%u, uid:%u)", linkId_, req.cid, req.uid);
  return send(req);
}

// The users list makes users, and the request carries nothing an answer
// could echo, so each answer is tied to a request by what it may name: the
// join's or keep-alive's request takes one whole answer, in as many parts as
// it comes in; a request for strangers takes, once each, the entries of the
// uids it asked for, from an answer whose parts together name every user
// the lists named before and who is still online (the server lists
// everyone). A copy of an answer or of a part (replayed, or damaged in a
// uid) thus announces nobody.
void VurClient::onUsersStreamInfoRes(protocol::PUsersStreamInfoRes& res) {
  const uint64_t t = readMs();
  while (!listAnswers_.empty() && listAnswers_.front().firstMs + kListPartsMs < t) {
    if (!listAnswers_.front().asked.empty())
      partialLists_.drop(LOG_FILTER_WARN, "[ch%d] users list without a user it named before, dropped", linkId_);
    listAnswers_.pop_front();
  }
  std::set<uint32_t> uids;
  for (const protocol::PUserStreamInfo& e : res.streams) uids.insert(e.uid);
  roundAnswered_ = true;
  // A flood of lists naming ever other uids fills it no further.
  for (uint32_t uid : uids)
    if (roundNamed_.size() < kMaxRoundNamed) roundNamed_.insert(uid);
  // Records of an ended burst are the user's own as well.
  std::set<uint32_t> recordsCame;
  for (uint32_t uid : uids) {
    auto it = strangers_.find(uid);
    if (it != strangers_.end() && it->second.followed) recordsCame.insert(uid);
  }
  passEndedBursts(uids, t);
  std::set<uint32_t> named;
  const bool first = usersListAsked_;
  if (first || furtherPartOfTheAnswer(uids)) {
    usersListAsked_ = false;
    if (first) {
      for (ListAnswer& a : listAnswers_) a.tied = false;
      openListAnswer(t, true);
    }
    for (ListAnswer& a : listAnswers_)
      if (a.tied) takeTiedPart(res, uids, recordsCame, a, named);
  } else {
    takeAskedEntries(res, uids, t, named);
    if (named.empty()) return;
  }
  for (auto it = strangers_.begin(); it != strangers_.end();)
    it = call_.peers().isPeerOnline(it->first) ? strangers_.erase(it) : std::next(it);
  replayHeld(named);
}

// A part of the answer to the join's or keep-alive's request: the entries
// of users the lists named before are taken at once; a newcomer's waits
// until the answer's parts name every listed user, as an answer to a
// request for strangers does. Nobody is known at the join: its answer's
// newcomers are taken so. Later a newcomer is taken from the keep-alive's
// answer once its own records came in sequence or the last round's answers
// named it too; one with neither waits a round. A copy that beat the
// answer to the request, a uid flipped in it, so names nobody new.
void VurClient::takeTiedPart(const protocol::PUsersStreamInfoRes& res, const std::set<uint32_t>& uids,
                             const std::set<uint32_t>& recordsCame, ListAnswer& a, std::set<uint32_t>& named) {
  a.named.insert(uids.begin(), uids.end());
  protocol::PUsersStreamInfoRes taken;
  for (const protocol::PUserStreamInfo& e : res.streams) {
    if (e.uid == 0 || e.uid == call_.uid() || listedUsers_.count(e.uid) != 0 || call_.peers().isPeerOnline(e.uid))
      taken.streams.push_back(e);
    else if ((joinRound_ || lastRoundNamed_.count(e.uid) != 0 || recordsCame.count(e.uid) != 0) &&
             (joinRound_ || !flippedInPart(e.uid, uids)))
      a.asked[e.uid] = e;
  }
  if (!a.asked.empty() && namesEveryListedUser(a.named)) {
    for (const auto& entry : a.asked)
      if (joinRound_ || !flippedFromOnline(entry.first, a.named)) taken.streams.push_back(entry.second);
    a.asked.clear();
  }
  if (taken.streams.empty() && !res.streams.empty()) return;
  for (const protocol::PUserStreamInfo& e : taken.streams) named.insert(e.uid);
  takeUsersList(taken, !joinRound_);
}

// The answers of the last half second, at most a few: a flood of lists
// nobody asked for pushes out the oldest.
VurClient::ListAnswer& VurClient::openListAnswer(uint64_t t, bool tied) {
  while (listAnswers_.size() >= kMaxListAnswers) listAnswers_.pop_front();
  listAnswers_.push_back({t, tied, {}, {}});
  return listAnswers_.back();
}

// A list of at least two users, none of whom the answer named yet.
bool VurClient::canBePartOf(const ListAnswer& a, const std::set<uint32_t>& uids) {
  if (uids.size() < 2) return false;
  for (uint32_t uid : uids)
    if (a.named.count(uid) != 0) return false;
  return true;
}

// A further part of the request's answer names nobody a list of the last
// half second named.
bool VurClient::furtherPartOfTheAnswer(const std::set<uint32_t>& uids) const {
  bool tied = false;
  for (const ListAnswer& a : listAnswers_) {
    tied = tied || a.tied;
    if (!canBePartOf(a, uids)) return false;
  }
  return tied;
}

// The list joins every open answer to strangers of which it can be a part,
// or starts one; an answer whose parts name every listed user gives its
// newcomers' entries.
void VurClient::takeAskedEntries(const protocol::PUsersStreamInfoRes& res, const std::set<uint32_t>& uids, uint64_t t,
                                 std::set<uint32_t>& named) {
  std::vector<ListAnswer*> joined;
  for (ListAnswer& a : listAnswers_)
    if (!a.tied && canBePartOf(a, uids)) joined.push_back(&a);
  if (joined.empty()) joined.push_back(&openListAnswer(t, false));
  bool asks = false;
  for (ListAnswer* a : joined) {
    a->named.insert(uids.begin(), uids.end());
    for (const protocol::PUserStreamInfo& e : res.streams) {
      auto it = strangers_.find(e.uid);
      if (it != strangers_.end() && strangerAwaited(it->second, t) && !flippedInPart(e.uid, uids))
        a->asked[e.uid] = e;
    }
    asks = asks || !a->asked.empty();
  }
  if (!asks) {
    unaskedLists_.drop(LOG_FILTER_WARN, "[ch%d] users list not asked for, dropped", linkId_);
    return;
  }
  for (ListAnswer* a : joined) {
    if (a->asked.empty() || !namesEveryListedUser(a->named)) continue;
    protocol::PUsersStreamInfoRes taken;
    for (const auto& entry : a->asked) {
      auto it = strangers_.find(entry.first);
      if (it == strangers_.end() || !strangerAwaited(it->second, t) || flippedFromOnline(entry.first, a->named))
        continue;
      // A new count; the pace of its records stays, so the burst of a stay
      // the peers refused (an entry older than its quit) ends as any other.
      const Stranger was = it->second;
      it->second = Stranger{};
      it->second.firstMs = t;
      it->second.lastMs = was.lastMs;
      it->second.lastGapMs = was.lastGapMs;
      named.insert(entry.first);
      taken.streams.push_back(entry.second);
    }
    a->asked.clear();
    if (!taken.streams.empty()) takeUsersList(taken, true);
  }
}

// The server lists everyone: a whole list (the parts of one answer
// together) naming a newcomer one bit off the uid of a user online (or of
// the local user, once the lists name it) but not that user is that user's
// entry with a bit flipped.
bool VurClient::flippedFromOnline(uint32_t uid, const std::set<uint32_t>& uids) {
  for (int bit = 0; bit < 32; ++bit) {
    const uint32_t near = uid ^ (1u << bit);
    if (near == 0 || uids.count(near) != 0) continue;
    if (near == call_.uid() ? listsNameUs_ : call_.peers().isPeerOnline(near)) {
      flippedNewcomers_.drop(LOG_FILTER_WARN, "[ch%d] users list naming %u but not user %u one bit apart, %u dropped",
                             linkId_, uid, near, uid);
      return true;
    }
  }
  return false;
}

// A list of fewer users than a part of a long list holds (parts being of
// even size) is a whole one: its newcomer is judged at once. A part's is
// judged with the other parts of its answer.
bool VurClient::flippedInPart(uint32_t uid, const std::set<uint32_t>& uids) {
  return uids.size() <= kWholeListUsers && flippedFromOnline(uid, uids);
}

// The local user too, once the lists name it (the server lists everyone):
// a copy whose flipped uid is the local user's names everyone else. A user
// of the join's answer alone that a round's answers all lacked is not asked
// for: it may be what a copy made up.
bool VurClient::namesEveryListedUser(const std::set<uint32_t>& named) const {
  if (listsNameUs_ && named.count(call_.uid()) == 0) return false;
  for (uint32_t uid : listedUsers_)
    if (named.count(uid) == 0 && call_.peers().isPeerOnline(uid)) return false;
  for (const auto& entry : joinListed_)
    if (entry.second == 0 && named.count(entry.first) == 0 && call_.peers().isPeerOnline(entry.first)) return false;
  return true;
}

// A user of the join's answer alone is vouched for by the next list taken
// that names it. Users who left since are forgotten.
void VurClient::takeUsersList(const protocol::PUsersStreamInfoRes& res, bool vouched) {
  for (const protocol::PUserStreamInfo& e : res.streams) {
    if (e.uid == 0) continue;
    if (e.uid == call_.uid()) {
      listsNameUs_ = true;
    } else if (!vouched) {
      if (listedUsers_.count(e.uid) == 0) joinListed_.emplace(e.uid, 0);
    } else {
      listedUsers_.insert(e.uid);
      joinListed_.erase(e.uid);
    }
  }
  call_.peers().updateUsersStreamInfo(res, pongServerTs_, pongTs_);
  for (auto it = listedUsers_.begin(); it != listedUsers_.end();)
    it = call_.peers().isPeerOnline(*it) ? std::next(it) : listedUsers_.erase(it);
  for (auto it = joinListed_.begin(); it != joinListed_.end();)
    it = call_.peers().isPeerOnline(it->first) ? std::next(it) : joinListed_.erase(it);
}

void VurClient::resyncSubscribedStreams() {
  if (call_.isUnifiedCommunicationMode() || call_.channelProfile() == 1) return;
  uint32_t flags = call_.dataSet().subscribedStreams();
  if (call_.hasCallReporter()) call_.setReporterEventCounter(75, static_cast<int>(flags));
  commons::log(LOG_FILTER_INFO, "[ch%d] sync stream type to %s", linkId_, formatSubscribedStreams(flags).c_str());
  syncDataset();
}

void VurClient::updateSubscribedStreams() {
  if (joined_) resyncSubscribedStreams();
}

}  // namespace rtc
}  // namespace tavro
