// The call manager's filter chains and its send and receive paths.
#include <utility>

#include "IRtcEngine.h"
#include "IRtcEngineEx.h"
#include "rtc_sdk/src/base/log.h"
#include "rtc_sdk/src/call/billing_packets.h"
#include "rtc_sdk/src/call/call_context_impl.h"
#include "rtc_sdk/src/call/call_manager.h"
#include "rtc_sdk/src/call/call_manager_internal.h"

namespace tavro {
namespace rtc {

using commons::log;
using commons::LOG_FILTER_INFO;
using detail::runChain;
using detail::sortChain;

namespace {

constexpr unsigned kSweepTimerMs = 2000;
constexpr unsigned kDataStreamTimerMs = 1000;

// An audio packet carrying voice; the rest is silence.
bool isVoice(const audio_packet_t& packet) { return packet.frameFlag != 0; }

uint32_t elapsedSince(uint64_t now, uint64_t then) { return static_cast<uint32_t>(now - then); }

}  // namespace

// ---- chains --------------------------------------------------------------------

void CallManager::setupFilters() {
  CallContext::Impl& d = context_.impl();
  IPeerManager* peers = context_.getPeerManager();
  MediaEngine* engine = d.mediaEngine.get();
  txAudioChain_.clear();
  txAudioFrameChain_.clear();
  rxAudioChain_.clear();
  rxAudioFrameChain_.clear();
  txVideoChain_.clear();
  rxVideoChain_.clear();
  broadcastChain_.clear();
  if (audioCache_) txAudioChain_.push_back({audioCache_.get(), 2});
  if (ReceivedCipher* cipher = receivedCipher_.get()) {
    rxAudioChain_.push_back({static_cast<AudioPacketFilter*>(cipher), 0});
    rxAudioFrameChain_.push_back({static_cast<AudioFrameFilter*>(cipher), 0});
    rxVideoChain_.push_back({static_cast<VideoPacketFilter*>(cipher), 0});
  }
  if (peers) {
    // Packets meet the checks frames meet: a damaged or forged copy of a
    // known user's must not take a slot of its stream in the engine.
    rxAudioChain_.push_back({static_cast<AudioPacketFilter*>(peers), 1});
    // A held record is counted once, when it goes on or is dropped.
    peers->setHeldAudioPacketOnward([this, peers](audio_packet_t& packet, bool goesOn) {
      const uint64_t start = nowMs();
      const int result = goesOn ? detail::runChainAfter(rxAudioChain_, static_cast<const AudioPacketFilter*>(peers),
                                                        &AudioPacketFilter::onFilterAudioPacket, packet)
                                : 1;
      if (callStat_)
        callStat_->recordReceive(ICallStat::kAudioPacket, result != 0, static_cast<uint32_t>(packet.payload.size()),
                                 elapsedSince(nowMs(), start));
    });
    rxAudioFrameChain_.push_back({static_cast<AudioFrameFilter*>(peers), 1});
    peers->setHeldAudioOnward([this, peers](SAudioFrame& frame, bool goesOn) {
      const uint64_t start = nowMs();
      const int result = goesOn ? detail::runChainAfter(rxAudioFrameChain_, static_cast<const AudioFrameFilter*>(peers),
                                                        &AudioFrameFilter::onFilterAudioFrame, frame)
                                : 1;
      auto carrier = heldFramePackets_.find(frame.uid);
      const bool last = carrier != heldFramePackets_.end() && carrier->second.seq == static_cast<uint16_t>(frame.seq);
      const uint32_t packetBytes = last ? carrier->second.bytes : 0;
      if (last) heldFramePackets_.erase(carrier);
      if (!callStat_) return;
      callStat_->recordReceive(ICallStat::kAudioFrame, result != 0, static_cast<uint32_t>(frame.payload.size()),
                               elapsedSince(nowMs(), start));
      if (last) callStat_->recordReceive(ICallStat::kAudioPacket, result != 0, packetBytes, 0);
    });
  }
  if (IEncryptedMediaScreen* screen = encryptedScreen_.get()) {
    rxAudioChain_.push_back({static_cast<AudioPacketFilter*>(screen), 2});
    rxAudioFrameChain_.push_back({static_cast<AudioFrameFilter*>(screen), 2});
    rxVideoChain_.push_back({static_cast<VideoPacketFilter*>(screen), 2});
  }
  if (engine && engine->audioPacketFilter()) rxAudioChain_.push_back({engine->audioPacketFilter(), 3});
  if (engine && engine->audioFrameFilter()) rxAudioFrameChain_.push_back({engine->audioFrameFilter(), 3});
  sortChain(txAudioChain_);
  sortChain(txAudioFrameChain_);
  sortChain(rxAudioChain_);
  sortChain(rxAudioFrameChain_);
  if (videoCache_) txVideoChain_.push_back({videoCache_.get(), 2});
  if (peers) rxVideoChain_.push_back({static_cast<VideoPacketFilter*>(peers), 1});
  if (engine && engine->videoPacketFilter()) rxVideoChain_.push_back({engine->videoPacketFilter(), 3});
  sortChain(txVideoChain_);
  sortChain(rxVideoChain_);
  if (peers) broadcastChain_.push_back({static_cast<BroadcastPacketFilter*>(peers), 1});
}

void CallManager::setupRxStreamFilter() {
  std::unique_ptr<Chain<DataStreamPacketFilter>> chain(new Chain<DataStreamPacketFilter>());
  if (IPeerManager* peers = context_.getPeerManager())
    chain->push_back({static_cast<DataStreamPacketFilter*>(peers), 1});
  if (userAccountManager_) {
    chain->push_back({userAccountManager_.get(), 0});
    sortChain(*chain);
  }
  rxStreamChain_ = std::move(chain);
}

void CallManager::setupTxStreamFilter() {
  txStreamChain_.reset(new Chain<DataStreamPacketFilter>());
  txStreamCache_.reset();
  if (callServiceCreators().dataStreamPacketCache) txStreamCache_ = callServiceCreators().dataStreamPacketCache(context_);
  if (txStreamCache_) txStreamChain_->push_back({txStreamCache_.get(), 2});
}

IPacketObserverFilter* CallManager::getPacketObserverFilter() {
  if (securedPacketFilter_) return securedPacketFilter_.get();
  return packetObserverFilter_.get();
}

IFrameObserverFilter* CallManager::getFrameObserverFilter() {
  if (securedFrameFilter_) return securedFrameFilter_.get();
  return frameObserverFilter_.get();
}

namespace {

// A sent media unit (uid 0) meets the observer first, then the cipher; the
// first that takes it ends the walk. A received one was decrypted on the
// receive chain: only the observer sees it here.
template <typename Unit, typename Filter, typename Observer>
int inTurn(Unit& unit, const std::unique_ptr<Observer>& observer, Filter& cipher, int (Filter::*op)(Unit&)) {
  if (observer)
    if (int taken = ((*observer).*op)(unit)) return taken;
  return unit.uid == 0 ? (cipher.*op)(unit) : 0;
}

}  // namespace

int CallManager::SecuredPacketFilter::onFilterAudioPacket(audio_packet_t& packet) {
  return inTurn<audio_packet_t, AudioPacketFilter>(packet, observer_, cipher_, &AudioPacketFilter::onFilterAudioPacket);
}

int CallManager::SecuredPacketFilter::onFilterVideoPacket(video_packet_t& packet) {
  return inTurn<video_packet_t, VideoPacketFilter>(packet, observer_, cipher_, &VideoPacketFilter::onFilterVideoPacket);
}

int CallManager::SecuredFrameFilter::onFilterAudioFrame(SAudioFrame& frame) {
  return inTurn<SAudioFrame, AudioFrameFilter>(frame, observer_, cipher_, &AudioFrameFilter::onFilterAudioFrame);
}

// Both keep the same counters: the application's observer has the last word,
// as it had without the encryption.
void CallManager::SecuredPacketFilter::reportStats(ICallReporter* reporter) {
  cipher_.reportStats(reporter);
  if (observer_) observer_->reportStats(reporter);
}

void CallManager::SecuredFrameFilter::reportFrameStats(ICallReporter* reporter) {
  cipher_.reportFrameStats(reporter);
  if (observer_) observer_->reportFrameStats(reporter);
}

// A received record naming no user would be taken for a sent one.
int CallManager::ReceivedCipher::onFilterAudioPacket(audio_packet_t& packet) {
  return packet.uid == 0 ? 1 : packets_.onFilterAudioPacket(packet);
}

int CallManager::ReceivedCipher::onFilterAudioFrame(SAudioFrame& frame) {
  return frame.uid == 0 ? 1 : frames_.onFilterAudioFrame(frame);
}

int CallManager::ReceivedCipher::onFilterVideoPacket(video_packet_t& packet) {
  return packet.uid == 0 ? 1 : packets_.onFilterVideoPacket(packet);
}

namespace {

// Runs one observer operation on the payload: false when the observer took
// it; new bytes the observer pointed at replace the payload.
bool observe(bool (IPacketObserver::*op)(IPacketObserver::Packet&), IPacketObserver* observer,
             std::string& payload, bool& replaced) {
  IPacketObserver::Packet record{reinterpret_cast<const unsigned char*>(payload.data()),
                                     static_cast<unsigned int>(payload.size())};
  const unsigned char* before = record.buffer;
  const unsigned int size = record.size;
  if (!(observer->*op)(record)) return false;
  replaced = record.buffer != before || record.size != size;
  if (replaced) payload.assign(reinterpret_cast<const char*>(record.buffer), record.size);
  return true;
}

void report(ICallReporter* reporter, int id, CallManager::ObserverCounter& counter) {
  const uint32_t value = counter.take();
  if (reporter) reporter->setEventCounter(id, value);
}

}  // namespace

int CallManager::PacketObserverFilter::onFilterAudioPacket(audio_packet_t& packet) {
  if (!isVoice(packet)) return 0;
  const bool sent = packet.uid == 0;
  bool replaced = false;
  if (!observe(sent ? &IPacketObserver::onSendAudioPacket : &IPacketObserver::onReceiveAudioPacket, observer_,
               packet.payload, replaced)) {
    (sent ? sentAudioTaken : receivedAudioTaken).add();
    return 1;
  }
  if (sent && replaced) packet.length = static_cast<uint16_t>(packet.payload.size());
  (sent ? sentAudioPassed : receivedAudioPassed).add();
  return 0;
}

int CallManager::PacketObserverFilter::onFilterVideoPacket(video_packet_t& packet) {
  const bool sent = packet.uid == 0;
  const uint64_t start = clock_.steadyMs();
  bool replaced = false;
  if (!observe(sent ? &IPacketObserver::onSendVideoPacket : &IPacketObserver::onReceiveVideoPacket, observer_,
               packet.payload, replaced)) {
    if (sent && packet.streamType <= 1) sentVideoTaken.add();
    if (!sent) receivedVideoTaken.add();
    return 1;
  }
  const uint64_t now = clock_.steadyMs();
  if (sent) {
    if (replaced) packet.length = static_cast<uint16_t>(packet.payload.size());
    if (packet.streamType <= 1) {
      sentVideoPassed[packet.streamType].add();
      sentVideoTime[packet.streamType].add(static_cast<uint32_t>(now - packet.sentTs));
    }
  } else {
    receivedVideoPassed.add();
    receivedVideoTime.add(static_cast<uint32_t>(now - start));
  }
  return 0;
}

void CallManager::PacketObserverFilter::reportStats(ICallReporter* r) {
  report(r, kSentVideo0Passed, sentVideoPassed[0]);
  report(r, kSentVideo0Time, sentVideoTime[0]);
  report(r, kSentVideo1Passed, sentVideoPassed[1]);
  report(r, kSentVideo1Time, sentVideoTime[1]);
  report(r, kSentVideoTaken, sentVideoTaken);
  report(r, kReceivedVideoPassed, receivedVideoPassed);
  report(r, kReceivedVideoTime, receivedVideoTime);
  report(r, kReceivedVideoTaken, receivedVideoTaken);
  report(r, kSentAudioPassed, sentAudioPassed);
  report(r, kSentAudioTaken, sentAudioTaken);
  report(r, kReceivedAudioPassed, receivedAudioPassed);
  report(r, kReceivedAudioTaken, receivedAudioTaken);
}

int CallManager::FrameObserverFilter::onFilterAudioFrame(SAudioFrame& frame) {
  const bool sent = frame.uid == 0;
  const uint64_t start = clock_.steadyMs();
  bool replaced = false;
  if (!observe(sent ? &IPacketObserver::onSendAudioPacket : &IPacketObserver::onReceiveAudioPacket, observer_,
               frame.payload, replaced)) {
    (sent ? sentTaken : receivedTaken).add();
    return 1;
  }
  frame.observed = 1;
  const uint64_t now = clock_.steadyMs();
  if (sent) {
    sentPassed.add();
    sentTime.add(static_cast<uint32_t>(now - frame.sentTs));
  } else {
    receivedPassed.add();
    receivedTime.add(static_cast<uint32_t>(now - start));
  }
  return 0;
}

void CallManager::FrameObserverFilter::reportFrameStats(ICallReporter* r) {
  report(r, kSentFramePassed, sentPassed);
  report(r, kSentFrameTime, sentTime);
  report(r, kSentFrameTaken, sentTaken);
  report(r, kReceivedFramePassed, receivedPassed);
  report(r, kReceivedFrameTime, receivedTime);
  report(r, kReceivedFrameTaken, receivedTaken);
}

void CallManager::takeMetadataObserver() {
  IMetadataObserver* observer = context_.impl().host.callMetadataObserver(IMetadataObserver::METADATA_VIDEO);
  if (observer) metadataObserver_.reset(new MetadataObserver(observer));
}

int CallManager::AvTransportPacketFilter::onFilterAudioPacket(audio_packet_t& packet) {
  audio_transport_packet_info info;
  info.uid = packet.uid;
  info.ts = packet.mediaTs;
  info.sent_ts = static_cast<uint32_t>(packet.sentTs);
  observer_->onAudioTransportPacketInfo(info);
  return 0;
}

int CallManager::AvTransportPacketFilter::onFilterVideoPacket(video_packet_t& packet) {
  video_transport_packet_info info;
  info.uid = packet.uid;
  info.frame_num = packet.frameId;
  info.sent_ts = static_cast<uint32_t>(packet.sentTs);
  info.ts = 0;
  if (packet.payload.size() >= 8) {
    const unsigned char* b = reinterpret_cast<const unsigned char*>(packet.payload.data());
    info.ts = (static_cast<uint32_t>(b[4]) << 24) | (static_cast<uint32_t>(b[5]) << 16) |
              (static_cast<uint32_t>(b[6]) << 8) | b[7];
  }
  observer_->onVideoTransportPacketInfo(info);
  return 0;
}

int CallManager::AvTransportPacketFilter::onFilterAudioFrame(SAudioFrame& frame) {
  audio_transport_packet_info info;
  info.uid = frame.uid;
  info.ts = frame.mediaTs;
  info.sent_ts = static_cast<uint32_t>(frame.sentTs);
  observer_->onAudioTransportPacketInfo(info);
  return 0;
}

// ---- sending ---------------------------------------------------------------------

int CallManager::onSendAudioFrame(std::shared_ptr<SAudioFrame>& frame) {
  if (!frame || context_.isAudioMuted() || !assembler_) return 0;
  if (!sweepTimer_)
    sweepTimer_ = context_.clock().createTimer(
        [this]() {
          if (assembler_) assembler_->sweep(nowMs());
        },
        kSweepTimerMs, true);
  frame->uid = 0;
  if (runChain(txAudioFrameChain_, &AudioFrameFilter::onFilterAudioFrame, *frame)) return 1;
  assembler_->feedAudioFrame(frame);
  SAudioPacket packet;
  if (!assembler_->getAudioSendingPacket(packet)) return 0;
  uint32_t bytes = 0;
  for (const auto& f : packet.frames)
    if (f) bytes += static_cast<uint32_t>(f->payload.size());
  if (callStat_) callStat_->countAssembledAudio((packet.sourceKind & 1) != 0, packet.codec, bytes);
  const uint64_t start = nowMs();
  const int result = doSendAudioPacket(packet);
  if (callStat_) callStat_->recordSend(ICallStat::kAudioFrame, result != 0, elapsedSince(nowMs(), start));
  return result;
}

int CallManager::onSendAudioPacket(audio_packet_t& packet) {
  if (packet.payload.empty() || context_.isAudioMuted()) return 0;
  const bool voice = isVoice(packet);
  if (callStat_) callStat_->countSentAudio(voice, packet.codec, static_cast<uint32_t>(packet.payload.size()));
  packet.length = static_cast<uint16_t>(packet.payload.size());
  packet.uid = 0;
  if (runChain(txAudioChain_, &AudioPacketFilter::onFilterAudioPacket, packet)) return 1;
  const uint64_t old = packet.sentTs;
  packet.sentTs = nowMs();
  const int result = voice ? doSendAudioPacket(packet) : sendSilentAudioPacket(packet);
  if (callStat_) callStat_->recordSend(ICallStat::kAudioPacket, result != 0, elapsedSince(packet.sentTs, old));
  return result;
}

int CallManager::onSendVideoPacket(video_packet_t& packet) {
  if (packet.payload.empty() || context_.isVideoMuted()) return 0;
  if (callStat_)
    callStat_->countSentVideo(packet.streamType, packet.frameType == 0, static_cast<uint32_t>(packet.payload.size()));
  packet.length = static_cast<uint16_t>(packet.payload.size());
  packet.uid = 0;
  if (runChain(txVideoChain_, &VideoPacketFilter::onFilterVideoPacket, packet)) return 1;
  const uint64_t old = packet.sentTs;
  packet.sentTs = nowMs();
  const int result = doSendVideoPacket(packet);
  if (callStat_) callStat_->recordSend(ICallStat::kVideoPacket, result != 0, elapsedSince(packet.sentTs, old));
  return result;
}

void CallManager::onSendVideoRtcpPacket(std::string&& payload, bool toServer) {
  const CallContext::Impl& d = context_.impl();
  if (d.params.misc.channelProfile.value() == 1 && d.clientRole == 2) return;
  if (toServer) {
    if (vur_) vur_->sendVideoRtcpPacket(std::move(payload));
  } else if (compatibleRtcp_) {
    sendBroadcastPacket_compat(std::move(payload));
  } else {
    sendBroadcastPacket(std::move(payload), false, true);
  }
}

void CallManager::onSendVideoRtcpFeedbackPacket(uint16_t type, uint32_t uid, std::string&& payload) {
  if (p2p_) {
    std::string copy = payload;
    if (p2p_->sendVideoRtcpFeedbackPacket(type, uid, std::move(copy)) == 0) return;
  }
  if (vur_) vur_->sendVideoRtcpFeedbackPacket(type, uid, std::move(payload));
}

void CallManager::sendAudioRexferReq3(uint32_t uid, uint32_t nowMs, int count, const uint16_t* seqs) {
  if (p2p_ && p2p_->sendAudioRexferReq3(uid, nowMs, count, seqs) == 0) return;
  if (vur_) vur_->sendAudioRexferReq3(uid, nowMs, count, seqs);
}

void CallManager::sendVideoRexferRequest4(uint32_t uid, uint32_t nowMs, int count, const uint16_t* seqs,
                                          uint8_t streamType) {
  if (p2p_ && p2p_->sendVideoRexferReq4(uid, nowMs, count, seqs, streamType) == 0) return;
  if (vur_) vur_->sendVideoRexferReq4(uid, nowMs, count, seqs, streamType);
}

int CallManager::doSendAudioPacket(audio_packet_t& packet) {
  if (p2p_ && p2p_->sendAudioPacket(packet) == 0) return 0;
  if (!vur_) return -1;
  vur_->sendAudioPacket(packet);
  return 0;
}

int CallManager::doSendAudioPacket(SAudioPacket& packet) {
  if (p2p_ && p2p_->sendAudioPacket(packet) == 0) return 0;
  if (!vur_) return -1;
  vur_->sendAudioPacket(packet);
  return 0;
}

int CallManager::doSendVideoPacket(video_packet_t& packet) {
  if (p2p_ && p2p_->sendVideoPacket(packet) == 0) return 0;
  if (!vur_) return -1;
  vur_->sendVideoPacket(packet);
  return 0;
}

int CallManager::sendDataStreamPacket(data_stream_packet_t& packet) {
  if (p2p_ && p2p_->sendStreamMessage(packet) == 0) return 0;
  if (!vur_) return -1;
  vur_->sendStreamMessage(packet);
  return 0;
}

int CallManager::sendStreamMessage(uint16_t streamId, uint32_t seq, std::string&& payload) {
  CallContext::Impl& d = context_.impl();
  if (!txStreamChain_) setupTxStreamFilter();
  if (!dataStreamTimer_)
    dataStreamTimer_ = context_.clock().createTimer([this]() { onDataStreamTimer(); }, kDataStreamTimerMs, true);
  const uint64_t now = nowMs();
  if (!firstLocalDataStream_) {
    firstLocalDataStream_ = true;
    log(LOG_FILTER_INFO, "TRACER: onFirstLocalDataStream streamId %d elapsed %d", static_cast<int>(streamId),
        static_cast<int>(static_cast<int64_t>(now) - d.startTime));
    d.signals.firstLocalDataStream.emit(streamId);
  }
  data_stream_packet_t packet;
  packet.streamId = streamId;
  packet.seq = seq;
  packet.payload = std::move(payload);
  packet.length = static_cast<uint16_t>(packet.payload.size());
  packet.sentTs = now;
  if (runChain(*txStreamChain_, &DataStreamPacketFilter::onFilterDataStreamPacket, packet)) return 0;
  packet.sentTs = nowMs();
  sendDataStreamPacket(packet);
  return 0;
}

int CallManager::sendStreamMessageNak(protocol::PStreamMessageNak& packet) {
  if (p2p_ && p2p_->sendStreamMessageNak(packet) == 0) return 0;
  if (vur_) vur_->sendStreamMessageNak(packet);
  return 0;
}

int CallManager::sendStreamMessageSync(data_stream_sync_packet_t& packet) {
  if (p2p_ && p2p_->sendStreamMessageSync(packet) == 0) return 0;
  if (!vur_) return -1;
  vur_->sendStreamMessageSync(packet);
  return 0;
}

// ---- receiving --------------------------------------------------------------------

int CallManager::recvAudioPacket(audio_packet_t& packet) {
  if (context_.impl().params.audio.mutePeers.value()) return 1;
  const uint64_t start = nowMs();
  packet.length = static_cast<uint16_t>(packet.payload.size());
  IPeerManager* peers = context_.getPeerManager();
  const int result = peers && !peers->admitAudioSender(packet.uid)
                         ? 1
                         : runChain(rxAudioChain_, &AudioPacketFilter::onFilterAudioPacket, packet);
  if (callStat_ && result != IPeerManager::kHeldAudio)
    callStat_->recordReceive(ICallStat::kAudioPacket, result != 0, static_cast<uint32_t>(packet.payload.size()),
                             elapsedSince(nowMs(), start));
  return result;
}

int CallManager::recvAudioPacket(SAudioPacket& packet) {
  if (context_.impl().params.audio.mutePeers.value()) return 1;
  int last = 0;
  const uint64_t packetStart = nowMs();
  uint32_t bytes = 0;
  uint32_t heldUid = 0;
  uint16_t heldSeq = 0;
  for (const std::shared_ptr<SAudioFrame>& frame : packet.frames) {
    if (!frame) continue;
    const uint64_t start = nowMs();
    bytes += static_cast<uint32_t>(frame->payload.size());
    last = runChain(rxAudioFrameChain_, &AudioFrameFilter::onFilterAudioFrame, *frame);
    if (callStat_ && last != IPeerManager::kHeldAudio)
      callStat_->recordReceive(ICallStat::kAudioFrame, last != 0, static_cast<uint32_t>(frame->payload.size()),
                               elapsedSince(nowMs(), start));
    if (last == IPeerManager::kHeldAudio) {
      heldUid = frame->uid;
      heldSeq = static_cast<uint16_t>(frame->seq);
    }
  }
  if (packet.frames.empty()) return last;
  // The received audio packet itself: its bytes go to the audio receive rate;
  // it counts as its last frame does, once that frame's fate is known.
  if (last == IPeerManager::kHeldAudio)
    heldFramePackets_[heldUid] = HeldFramePacket{heldSeq, bytes};
  else if (callStat_)
    callStat_->recordReceive(ICallStat::kAudioPacket, last != 0, bytes, elapsedSince(nowMs(), packetStart));
  return last;
}

int CallManager::recvVideoPacket(video_packet_t& packet) {
  if (context_.impl().params.video.mutePeers.value()) return 1;
  const uint64_t start = nowMs();
  packet.length = static_cast<uint16_t>(packet.payload.size());
  const int result = (packet.videoFlag & 0x08) ? recvWebVideoPacket(packet)
                                               : runChain(rxVideoChain_, &VideoPacketFilter::onFilterVideoPacket, packet);
  if (callStat_)
    callStat_->recordReceive(ICallStat::kVideoPacket, result != 0, static_cast<uint32_t>(packet.payload.size()),
                             elapsedSince(nowMs(), start));
  return result;
}

// A web sender's packet switches the call's mode before the rest of its
// chain takes it, so it already goes the unified path; but only once it
// decrypted and names a user: a copy with that bit flipped, forged or from
// a stranger, switches nothing.
int CallManager::recvWebVideoPacket(video_packet_t& packet) {
  VideoPacketFilter* cipher = receivedCipher_ ? static_cast<VideoPacketFilter*>(receivedCipher_.get()) : nullptr;
  if (cipher) {
    const int result = cipher->onFilterVideoPacket(packet);
    if (result != 0) return result;
  }
  IPeerManager* peers = context_.getPeerManager();
  if (!peers || peers->isPeerOnline(packet.uid)) checkCommunicationMode();
  for (const FilterItem<VideoPacketFilter>& entry : rxVideoChain_) {
    if (entry.filter == cipher) continue;
    const int result = entry.filter->onFilterVideoPacket(packet);
    if (result != 0) return result;
  }
  return 0;
}

void CallManager::onRecvVideoRtcpPacket(uint32_t uid, std::string& payload, bool fromPeer) {
  if (MediaEngine* engine = context_.impl().mediaEngine.get()) engine->onRecvVideoRtcpPacket(uid, payload, fromPeer);
}

void CallManager::onRecvVideoRtcpFeedbackPacket(uint32_t uid, uint16_t type, std::string& payload) {
  if (MediaEngine* engine = context_.impl().mediaEngine.get()) engine->onRecvVideoRtcpFeedbackPacket(uid, type, payload);
}

int CallManager::recvStreamMessagePacket(data_stream_packet_t& packet) {
  if (!rxStreamChain_) setupRxStreamFilter();
  packet.length = static_cast<uint16_t>(packet.payload.size());
  const int result = runChain(*rxStreamChain_, &DataStreamPacketFilter::onFilterDataStreamPacket, packet);
  if (result == 0)
    context_.impl().host.notifyStreamMessage(packet.uid, packet.streamId, packet.payload.data(), packet.payload.size());
  return result;
}

int CallManager::recvStreamMessageRexferredPacket(data_stream_rexferred_packet_t& packet) {
  if (!rxStreamChain_) setupRxStreamFilter();
  packet.length = static_cast<uint16_t>(packet.payload.size());
  const int result = runChain(*rxStreamChain_, &DataStreamPacketFilter::onFilterDataStreamRexferredPacket, packet);
  if (result == 0)
    context_.impl().host.notifyStreamMessage(packet.uid, packet.streamId, packet.payload.data(), packet.payload.size());
  return result;
}

// ---- billing and silent audio --------------------------------------------------

void CallManager::sendVideoBillingReport() {
  if (!vur_) return;
  CallContext::Impl& d = context_.impl();
  protocol::PVideoBilling_v4 report;
  report.cid = d.cid;
  report.uid = d.uid;
  if (isVideoMuted()) report.flags |= protocol::kBillingVideoMuted;
  if (d.params.video.mutePeers.value()) report.flags |= protocol::kBillingMutePeers;
  VideoNetOptions options;
  bool have = false;
  const auto& profile = d.params.video.engineProfile;
  if (profile.first() == -2)
    have = d.host.callVideoProfileOptions(-2, profile.second(), options);
  else
    have = d.host.callVideoProfileOptions(d.params.video.profile.first(), d.params.video.profile.second(), options);
  report.localStream.figure = 2;
  if (have) {
    report.localStream.width = static_cast<uint16_t>(options.width);
    report.localStream.height = static_cast<uint16_t>(options.height);
    report.localStream.frameRate = static_cast<uint16_t>(options.frameRate);
  }
  if (IPeerManager* peers = context_.getPeerManager()) {
    peers->getAllSendStates(report.sendStates);
    peers->getAllPeerStates(report.peerStates);
  }
  vur_->sendUserReport(report);
}

void CallManager::sendP2PBillingReport() {
  if (!vur_ || !p2p_) return;
  CallContext::Impl& d = context_.impl();
  protocol::PP2pBilling report;
  report.cid = d.cid;
  report.uid = d.uid;
  report.seq = p2pReportSeq_++;
  report.bytes[0] = p2p_->transportBytes(0, false);
  report.bytes[1] = p2p_->transportBytes(1, false);
  report.bytes[2] = p2p_->transportBytes(0, true);
  report.bytes[3] = p2p_->transportBytes(1, true);
  vur_->sendUserReport(report);
}

int CallManager::sendSilentAudioPacket(audio_packet_t& packet) {
  CallContext::Impl& d = context_.impl();
  protocol::PAudioData_v2 data;
  data.cid = d.cid;
  data.uid = d.uid;
  data.seq = static_cast<uint16_t>(packet.seq);
  data.sentTs = static_cast<uint16_t>(packet.sentTs & 0xFFFF);
  data.codec = packet.codec;
  data.mediaTs = packet.mediaTs;
  data.payload = std::move(packet.payload);
  data.len = static_cast<uint16_t>(data.payload.size() + 7);
  std::string bytes = detail::packToString(data);
  packet.payload = std::move(data.payload);
  return sendBroadcastPacket(std::move(bytes), false, true);
}

}  // namespace rtc
}  // namespace tavro
