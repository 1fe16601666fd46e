#include "rtc_sdk_private/src/call_engine/p2p/peer_connection.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

#include "rtc_sdk/src/base/log.h"
#include "rtc_sdk_private/src/call_engine/protocol/media_conversion.h"
#include "rtc_sdk/src/call/sync_data_set.h"

namespace tavro {
namespace rtc {

using commons::ip::sockaddr_t;
using commons::LOG_FILTER_DEBUG;
using commons::LOG_FILTER_ERROR;
using commons::LOG_FILTER_INFO;
using commons::LOG_FILTER_WARN;
using namespace protocol;

namespace {

constexpr uint64_t kExpiryMs = 4500;

// "%s:%u" / "[%s]:%u"; an all-zero IPv4 address prints as empty text.
std::string ipText(const sockaddr_t& a) {
  char buf[INET6_ADDRSTRLEN] = {0};
  if (a.sa.sa_family == AF_INET) {
    if (a.sin.sin_addr.s_addr == 0) return std::string();
    inet_ntop(AF_INET, &a.sin.sin_addr, buf, sizeof(buf));
  } else if (a.sa.sa_family == AF_INET6) {
    inet_ntop(AF_INET6, &a.sin6.sin6_addr, buf, sizeof(buf));
  } else {
    return std::string();
  }
  return buf;
}

// Family, address and port (no flow information).
bool sameEndpoint(const sockaddr_t& a, const sockaddr_t& b) {
  if (a.sa.sa_family != b.sa.sa_family) return false;
  if (a.sa.sa_family == AF_INET)
    return a.sin.sin_addr.s_addr == b.sin.sin_addr.s_addr && a.sin.sin_port == b.sin.sin_port;
  if (a.sa.sa_family == AF_INET6)
    return std::memcmp(&a.sin6.sin6_addr, &b.sin6.sin6_addr, 16) == 0 && a.sin6.sin6_port == b.sin6.sin6_port;
  return false;
}

}  // namespace

void PeerConnection::Connection::updateRtt(uint16_t sample) {
  if (rttSamples.empty())
    commons::log(LOG_FILTER_INFO, "[peer%d] %s - rtt: %u", linkId, commons::ip::to_string(address).c_str(),
                 static_cast<unsigned>(sample));
  if (rttSamples.size() > 7) rttSamples.pop_back();
  rttSamples.push_front(sample);
  std::vector<uint16_t> sorted(rttSamples.begin(), rttSamples.end());
  std::sort(sorted.begin(), sorted.end());
  const size_t n = std::min<size_t>(4, sorted.size());
  uint32_t sum = 0;
  for (size_t i = 0; i < n; ++i) sum += sorted[i];
  rtt = static_cast<uint16_t>(sum / n);
}

PeerConnection::PeerConnection(IVurCall& call, commons::udp_server_base& socket, Callbacks callbacks,
                               int32_t linkId, uint32_t peerUid)
    : call_(call),
      socket_(socket),
      callbacks_(std::move(callbacks)),
      linkId_(linkId),
      peerUid_(peerUid),
      subscription_(call, peerUid, *this),
      sdp_(call,
           [this](const std::string& text, uint32_t seq) {
             PPeerSDPReq pk;
             pk.uid = call_.uid();
             pk.seq = seq;
             pk.sdpText = text;
             return sendPacket(pk, P2PQos::kSdpRequest);
           },
           [this](const std::string& text, int code, uint32_t seq, uint32_t sdpVersion) {
             PPeerSDPRes pk;
             pk.uid = call_.uid();
             pk.code = code;
             pk.sdpVersion = sdpVersion;
             pk.seq = seq;
             pk.sdpText = text;
             return sendPacket(pk, P2PQos::kControl);
           }),
      qos_(*this),
      createdMs_(call.clock().steadyMs()) {
  registerHandlers();
}

PeerConnection::~PeerConnection() { touchTimer_.reset(); }

template <typename P>
static commons::packet_handler withSender(std::function<void(P&, const sockaddr_t&)> f) {
  return commons::bind_handler<P>([f = std::move(f)](P& pk, const sockaddr_t* from, bool) {
    static const sockaddr_t kNone{};
    f(pk, from ? *from : kNone);
  });
}

void PeerConnection::registerHandlers() {
  peerHandlers_.add(PPeerTouchReq::kUri, withSender<PPeerTouchReq>([this](PPeerTouchReq& p, const sockaddr_t& f) {
                      onPeerTouch(p, f);
                    }));
  peerHandlers_.add(PPeerTouchRes::kUri, withSender<PPeerTouchRes>([this](PPeerTouchRes& p, const sockaddr_t& f) {
                      onPeerTouchRes(p, f);
                    }));
  peerHandlers_.add<PPeerSyncDataSet>([this](PPeerSyncDataSet& p) { onPeerSyncDataSet(p); });
  peerHandlers_.add<PPeerSDPReq>([this](PPeerSDPReq& p) { onPeerSDPRequest(p); });
  peerHandlers_.add<PPeerSDPRes>([this](PPeerSDPRes& p) { onPeerSDPResponse(p); });

  mediaHandlers_.add<PAudioData_v2>([this](PAudioData_v2& p) { onAudioData(p, false); });
  mediaHandlers_.add<PAudioRexferRes_v2>([this](PAudioRexferRes_v2& p) { onAudioData(p, true); });
  mediaHandlers_.add<PBroadcastPacket3>([this](PBroadcastPacket3& p) { onBroadcast3(p); });
  mediaHandlers_.add<PVideoData3>([this](PVideoData3& p) {
    onReceivePacket(P2PQos::kVideo);
    video_packet_t rec;
    const uint16_t flags = p.fecFlags;
    readVideoData3(p, rec);
    onVideoData(rec, flags);
  });
  mediaHandlers_.add<PVideoRexferReq4>(
      [this](PVideoRexferReq4&) { rexferRequests_.drop(LOG_FILTER_ERROR, "P2P not support video rexfer now!"); });
  mediaHandlers_.add<PStreamMessage>([this](PStreamMessage& p) { onDataStreamMessage(p); });
  mediaHandlers_.add<PStreamMessageNak>([this](PStreamMessageNak& p) { onDataStreamMessageNak(p); });
  mediaHandlers_.add<PStreamMessageRexferred>([this](PStreamMessageRexferred& p) { onDataStreamMessageRexferred(p); });
  mediaHandlers_.add<PStreamMessageSync>([this](PStreamMessageSync& p) {
    onReceivePacket(P2PQos::kControl);
    call_.peers().syncStreamMessage(p);
  });
  mediaHandlers_.add<PAudioRexferReq_v3>([this](PAudioRexferReq_v3& p) { onAudioRexferReq3(p); });
  mediaHandlers_.add<PVideoRtcpFeedback>([this](PVideoRtcpFeedback& p) { onVideoRtcpFeedback(p); });
  mediaHandlers_.add<PAudioData_v3>([this](PAudioData_v3& p) { onAudio3Data(p, false); });
  mediaHandlers_.add<PAudioRexferRes_v4>([this](PAudioRexferRes_v4& p) { onAudio3Data(p, true); });
  mediaHandlers_.add<PVideoData4>([this](PVideoData4& p) {
    onReceivePacket(P2PQos::kVideo);
    video_packet_t rec;
    const uint16_t flags = static_cast<uint16_t>(p.flags);
    readVideoData4(p, rec);
    rec.echoTs = 0;
    onVideoData(rec, flags);
  });
}

// ---------------------------------------------------------------- addresses

void PeerConnection::updateIcePeer(const IcePeer& peer, const std::string& source) {
  bool added = false;
  const uint64_t now = nowMs();
  for (const IcePeer::AddressInfo& a : peer.addresses) {
    candidateSources_[commons::ip::to_string(a.address)].insert(source);
    bool known = false;
    for (const Connection& c : connections_)
      known = known || (c.isWan == a.isWan && sameEndpoint(c.address, a.address));
    if (known) continue;
    Connection c;
    c.address = a.address;
    c.createdMs = now;
    c.isWan = a.isWan;
    c.linkId = linkId_;
    if (a.isWan) {
      connections_.push_back(c);
    } else {
      connections_.push_front(c);
    }
    added = true;
  }
  if (!added) return;
  if (!touchTimer_) touchTimer_ = call_.clock().createTimer([this] { onTouchTimer(); }, 2000, true);
  touch();
  const Connection* lan = nullptr;
  const Connection* wan = nullptr;
  for (const Connection& c : connections_) (c.isWan ? wan : lan) = &c;
  if (lan && wan)
    commons::log(LOG_FILTER_INFO, "[peer%d] try to touch peer: %u with lan: %s, wan: %s", linkId_, peerUid_,
                 commons::ip::to_string(lan->address).c_str(), commons::ip::to_string(wan->address).c_str());
  call_.signals().icePeerUpdated(peerUid_, lan ? &lan->address : nullptr, wan ? &wan->address : nullptr);
}

bool PeerConnection::ownTheConnection(const sockaddr_t& address) const {
  for (const Connection& c : connections_)
    if (sameEndpoint(c.address, address)) return true;
  return false;
}

PeerConnection::Connection* PeerConnection::updateConnection(const sockaddr_t& from) {
  for (Connection& c : connections_)
    if (sameEndpoint(c.address, from)) return &c;
  const std::string ip = ipText(from);
  for (Connection& c : connections_)
    if (c.isWan && ipText(c.address) == ip) {
      c.address = from;  // the NAT re-mapped the port
      return &c;
    }
  Connection c;
  c.address = from;
  c.createdMs = nowMs();
  c.isWan = true;
  c.linkId = linkId_;
  connections_.push_back(c);
  return &connections_.back();
}

bool PeerConnection::active(const Connection& c) const { return c.rtt != 0 && nowMs() - c.lastActiveMs < kExpiryMs; }

const PeerConnection::Connection* PeerConnection::activeConnection() const {
  for (const Connection& c : connections_)
    if (active(c)) return &c;
  return nullptr;
}

uint16_t PeerConnection::getRtt() const {
  const Connection* c = activeConnection();
  return c ? c->rtt : 0;
}

unsigned PeerConnection::getActiveLinkCount() const {
  unsigned n = 0;
  for (const Connection& c : connections_) n += nowMs() - c.lastActiveMs < kExpiryMs ? 1 : 0;
  return n;
}

bool PeerConnection::getActiveIcePeer(IcePeer& out) const {
  if (activeConnection()) {
    out.addresses.clear();
    for (const Connection& c : connections_)
      if (active(c)) out.addresses.push_back(IcePeer::AddressInfo{c.address, c.isWan});
  }
  return !out.addresses.empty();
}

// ---------------------------------------------------------------- touches

void PeerConnection::touch() {
  PPeerTouchReq req;
  req.cid = call_.cid();
  req.uid = call_.uid();
  req.audioTx = qos_.getTotalTxPacketCounter(P2PQos::kAudio);
  req.videoTx = qos_.getTotalTxPacketCounter(P2PQos::kVideo);
  req.totalTx = qos_.getTotalTxPacketCounter(P2PQos::kTotal);
  req.ts = nowMs();
  for (const Connection& c : connections_) socket_.send_message(c.address, req);
}

void PeerConnection::onTouchTimer() {
  const uint64_t now = nowMs();
  for (auto it = connections_.begin(); it != connections_.end();) {
    if (now - it->createdMs > kExpiryMs && now - it->lastActiveMs > kExpiryMs) {
      commons::log(LOG_FILTER_INFO, "[peer%d] touch timedout with %s", linkId_,
                   commons::ip::to_string(it->address).c_str());
      it = connections_.erase(it);
    } else {
      ++it;
    }
  }
  if (!connections_.empty()) {
    touch();
    return;
  }
  touchTimer_.reset();
  connected_ = false;
  emitIcePeerEvent(1, nullptr, "Timedout");
  // The owner may destroy this link inside the call: nothing follows it.
  if (callbacks_.onTimeout) {
    std::function<void(uint32_t)> onTimeout = callbacks_.onTimeout;
    onTimeout(peerUid_);
  }
}

void PeerConnection::onPacket(commons::udp_server_base*, const sockaddr_t& from, commons::unpacker& u,
                              uint16_t service, uint16_t uri) {
  if (service != 1 && service != kPeerService) return;
  Connection* c = updateConnection(from);
  lastRecvMs_ = nowMs();
  c->lastActiveMs = lastRecvMs_;
  if (!connected_ && !(service == kPeerService && uri == PPeerTouchRes::kUri)) touch();
  if (service == 1) {
    // Media must come from the peer, in this call; the address was still
    // learned above.
    if (u.remaining() < 12) return;
    const uint16_t at = u.position();
    uint32_t cid = 0, uid = 0;
    u.skip(4);
    u.pop(&cid, 4);
    u.pop(&uid, 4);
    u.rewind(at);
    if (cid != call_.cid() || uid != peerUid_) {
      otherSenders_.drop(LOG_FILTER_WARN, "[peer%d] dropped uri %u of cid %u uid %u", linkId_,
                         static_cast<unsigned>(uri), cid, uid);
      return;
    }
  }
  (service == 1 ? mediaHandlers_ : peerHandlers_).dispatch(u, uri, &from);
}

void PeerConnection::onPeerTouch(PPeerTouchReq& req, const sockaddr_t& from) {
  if (req.uid != peerUid_ || req.cid != call_.cid()) {
    strangeTouches_.drop(LOG_FILTER_ERROR, "[peer%d] received invalid touch from %u, expect from %u", linkId_, req.uid,
                         peerUid_);
    return;
  }
  PPeerTouchRes res;
  res.cid = call_.cid();
  res.uid = req.uid;
  res.echoedTs = req.ts;
  res.responderTs = nowMs();
  res.responderUid = call_.uid();
  res.peerDataSetVersion = peerDataSetVersion_;
  res.audioStat = {req.audioTx, qos_.getTotalRxPacketCounter(P2PQos::kAudio),
                   qos_.getTotalTxPacketCounter(P2PQos::kAudio)};
  res.videoStat = {req.videoTx, qos_.getTotalRxPacketCounter(P2PQos::kVideo),
                   qos_.getTotalTxPacketCounter(P2PQos::kVideo)};
  res.totalStat = {req.totalTx, qos_.getTotalRxPacketCounter(P2PQos::kTotal),
                   qos_.getTotalTxPacketCounter(P2PQos::kTotal)};
  unsigned long sent = 0;
  if (socket_.send_message(from, res, sent) == 0) qos_.incTxBytes(P2PQos::kControl, sent + 28);
  commons::log(LOG_FILTER_DEBUG, "[peer%d] onPeerTouch uid: %u", linkId_, req.uid);
}

void PeerConnection::onPeerTouchRes(PPeerTouchRes& res, const sockaddr_t& from) {
  if (res.uid != call_.uid() || res.responderUid != peerUid_) {
    strangeTouchAnswers_.drop(LOG_FILTER_ERROR, "[peer%d] invalid touchres %u(%u), expected %u(%u)", linkId_,
                              res.uid, res.responderUid, call_.uid(), peerUid_);
    return;
  }
  for (Connection& c : connections_) {
    if (!sameEndpoint(c.address, from)) continue;
    const int32_t sample = static_cast<int32_t>(static_cast<uint32_t>(nowMs()) - static_cast<uint32_t>(res.echoedTs));
    // An answer within the same millisecond (a LAN, loopback) counts as 1 ms:
    // an RTT of 0 means none, and without one the link never sends or starts.
    if (sample >= 0) {
      c.updateRtt(static_cast<uint16_t>(std::max<int32_t>(sample, 1)));
      call_.peers().setPeerP2PDelay(peerUid_, static_cast<uint16_t>(c.rtt / 2));
    }
    break;
  }
  if (!connected_) {
    sdp_.StartSynchronise();
    connected_ = true;
    commons::log(LOG_FILTER_INFO, "[peer%d] connected with peer uid: %u", linkId_, peerUid_);
    emitIcePeerEvent(0, &from, std::string());
  }
  qos_.onPeerTouchRes(res);
  onReceivePacket(P2PQos::kControl);
  if (res.peerDataSetVersion < subscription_.version()) sendSyncDataSet();
}

void PeerConnection::emitIcePeerEvent(uint32_t event, const sockaddr_t* address, const std::string& reason) {
  if (event == 0) everConnected_ = true;
  signal::IcePeerEventData e;
  e.elapsedMs = static_cast<uint32_t>(nowMs() - createdMs_);
  e.event = event;
  e.peerUid = peerUid_;
  e.reason = reason;
  e.address = address;
  e.linkId = linkId_;
  if (address) {
    auto it = candidateSources_.find(commons::ip::to_string(*address));
    if (it != candidateSources_.end()) e.stunServers = it->second;
  }
  e.everConnected = everConnected_;
  call_.signals().icePeerEvent(e);
}

// ---------------------------------------------------------------- data set and SDP

void PeerConnection::onSubscriptionUpdated() {
  if (connected_) sendSyncDataSet();
}

void PeerConnection::sendSyncDataSet() {
  PPeerSyncDataSet pk;
  pk.uid = call_.uid();
  pk.version = subscription_.version();
  pk.subscription = subscription_.subscription();
  sendPacket(pk, P2PQos::kControl);
  commons::log(LOG_FILTER_INFO, "[peer%d] sync dataset, version: %u, type: %u", linkId_, pk.version,
               pk.subscription);
}

namespace {
// 1 for bit 1, else 0 for bit 2, else none (-1).
int wantedType(uint32_t bits) { return (bits & 2) ? 1 : (bits & 4) ? 0 : -1; }
}  // namespace

void PeerConnection::onPeerSyncDataSet(PPeerSyncDataSet& p) {
  if (p.version <= peerDataSetVersion_) {
    onReceivePacket(P2PQos::kControl);
    return;
  }
  commons::log(LOG_FILTER_INFO, "[peer%d] recv sync dataset, version %u to %u, type %u to %u", linkId_,
               peerDataSetVersion_, p.version, peerDataSetFlags_, p.subscription);
  const int wanted = wantedType(p.subscription);
  if (wanted >= 0 && call_.hasMediaEngine()) {
    const int previous = wantedType(peerDataSetFlags_);
    if (previous < 0 || previous != wanted) {
      call_.requestSwitchVideoStream(p.uid, wanted);
      videoTypeMatched_ = false;
    }
  }
  peerDataSetFlags_ = p.subscription;
  peerDataSetVersion_ = p.version;
  onReceivePacket(P2PQos::kControl);
}

bool PeerConnection::shouldSendVideoWithType(uint8_t type) {
  if ((type == 1 && (peerDataSetFlags_ & 2)) || (type == 0 && (peerDataSetFlags_ & 4))) {
    videoTypeMatched_ = true;
    return true;
  }
  return !videoTypeMatched_;
}

void PeerConnection::onPeerSDPRequest(PPeerSDPReq& p) {
  onReceivePacket(P2PQos::kSdpRequest);
  if (p.uid == peerUid_) sdp_.OnReceiveSdp(p.sdpText, p.seq);
}

void PeerConnection::onPeerSDPResponse(PPeerSDPRes& p) {
  onReceivePacket(P2PQos::kControl);
  if (p.uid == peerUid_) sdp_.OnReceiveSdpResponse(p.code, p.seq, p.sdpVersion, p.sdpText);
}

// ---------------------------------------------------------------- counting

int PeerConnection::sendPacket(const commons::packet& pk, P2PQos::DATA_TYPE type) {
  const Connection* c = activeConnection();
  if (!c) return -3;
  unsigned long sent = 0;
  const int r = socket_.send_message(c->address, pk, sent);
  if (r != 0) return r;
  const uint64_t bytes = sent + 28;
  if (callbacks_.onTransportStats && (type == P2PQos::kAudio || type == P2PQos::kVideo)) {
    callbacks_.onTransportStats(peerUid_, type, true, bytes);
    qos_.incTxBytes(type, bytes);
  } else {
    qos_.incTxBytes(type, bytes);
    ICallManager* cm = call_.callManager();
    ICallStat* stat = cm ? cm->getCallStat() : nullptr;
    if (type == P2PQos::kBroadcast && stat) stat->addBroadcastTxBytes(static_cast<uint32_t>(bytes));
  }
  return 0;
}

void PeerConnection::onReceivePacket(P2PQos::DATA_TYPE type) {
  commons::io_engine_base* engine = call_.ioEngine();
  const uint16_t size = static_cast<uint16_t>(engine ? engine->last_rx_bytes() : 0);
  if (callbacks_.onTransportStats && (type == P2PQos::kAudio || type == P2PQos::kVideo))
    callbacks_.onTransportStats(peerUid_, type, false, size);
  qos_.incRxBytes(type, size);
}

// ---------------------------------------------------------------- receiving media

void PeerConnection::fillCommon(rtc_packet_t& rec, uint8_t sourceKind) const {
  rec.recvTs = static_cast<int64_t>(lastRecvMs_ ? lastRecvMs_ : nowMs());
  rec.linkId = linkId_;
  rec.sourceKind = sourceKind;
}

bool PeerConnection::audioGateOpen() const {
  return (call_.dataSet().subscribedStreams() & 1) && call_.boolParameter("rtc.audio.enabled") &&
         !call_.boolParameter("rtc.audio.paused") && !call_.boolParameter("rtc.audio.mute_peers");
}

void PeerConnection::onAudioData(PAudioDataV2Body& p, bool rexfer) {
  onReceivePacket(P2PQos::kAudio);
  if (!audioGateOpen()) return;
  if (rexfer && !call_.peers().isPeerOnline(p.uid)) return;
  audio_packet_t rec;
  readAudioData(p, rec);
  rec.recvTs = static_cast<int64_t>(nowMs());
  rec.linkId = linkId_;
  rec.sourceKind = rexfer ? SOURCE_KIND_PEER_REXFER : SOURCE_KIND_PEER;
  rec.frameFlag = 1;
  rec.echoTs = 0;
  const uint32_t uid = rec.uid;
  if (ICallManager* cm = call_.callManager()) cm->onRecvAudioPacket(rec);
  if (rexfer) return;
  std::set<uint16_t> seqs;
  if (call_.peers().getAudioResendList(uid, linkId_, seqs)) sendAudioResendReq(uid, std::move(seqs));
}

void PeerConnection::onAudio3Data(PAudioDataV3Body& p, bool rexfer) {
  onReceivePacket(P2PQos::kAudio);
  if (!audioGateOpen()) return;
  if (rexfer && !call_.peers().isPeerOnline(p.uid)) return;
  const uint8_t kind = rexfer ? SOURCE_KIND_PEER_REXFER : SOURCE_KIND_PEER;
  SAudioPacket packet;
  readAudioData3(p, static_cast<int64_t>(nowMs()), kind, packet);
  packet.sourceKind = kind;
  const uint32_t uid = p.uid;
  if (ICallManager* cm = call_.callManager()) cm->onRecvAudioPacket(packet);
  if (rexfer) return;
  std::set<uint16_t> seqs;
  if (call_.peers().getAudioResendList(uid, linkId_, seqs)) sendAudioResendReq(uid, std::move(seqs));
}

void PeerConnection::onVideoData(video_packet_t& rec, uint16_t flags) {
  if (!(call_.dataSet().subscribedStreams() & 6) || !call_.boolParameter("rtc.video.enabled") ||
      call_.boolParameter("rtc.video.mute_peers"))
    return;
  if ((flags & kVideoFlagEncrypted) && !call_.isEncryptionEnabled()) return;
  fillCommon(rec, SOURCE_KIND_PEER);
  if (ICallManager* cm = call_.callManager()) cm->onRecvVideoPacket(rec);
}

void PeerConnection::onBroadcast3(PBroadcastPacket3& p) {
  onReceivePacket(P2PQos::kBroadcast);
  ICallManager* cm = call_.callManager();
  ICallStat* stat = cm ? cm->getCallStat() : nullptr;
  commons::io_engine_base* engine = call_.ioEngine();
  if (stat && engine) stat->addBroadcastRxBytes(engine->last_rx_bytes());
  broadcast_packet_t rec;
  readBroadcast3(p, rec);
  fillCommon(rec, SOURCE_KIND_PEER);
  if (cm) cm->onRecvBroadcastPacket3(rec);
}

void PeerConnection::onDataStreamMessage(PStreamMessage& p) {
  onReceivePacket(P2PQos::kDataStream);
  if (!acceptedDataStream(p.streamId)) return;
  data_stream_packet_t rec;
  readStreamMessage(p, rec);
  fillCommon(rec, SOURCE_KIND_PEER);
  if (ICallManager* cm = call_.callManager()) cm->onRecvStreamMessagePacket(rec);
}

void PeerConnection::onDataStreamMessageRexferred(PStreamMessageRexferred& p) {
  onReceivePacket(P2PQos::kDataStream);
  if (!acceptedDataStream(p.streamId)) return;
  data_stream_rexferred_packet_t rec;
  readStreamMessageRexferred(p, rec);
  fillCommon(rec, SOURCE_KIND_PEER);
  if (ICallManager* cm = call_.callManager()) cm->onRecvStreamMessageRexferredPacket(rec);
}

void PeerConnection::onDataStreamMessageNak(PStreamMessageNak& nak) {
  onReceivePacket(P2PQos::kControl);
  ICallManager* cm = call_.callManager();
  IDataStreamPacketCache* cache = cm ? cm->getDataStreamPacketCache() : nullptr;
  if (!cache) return;
  for (uint32_t seq : nak.seqs) {
    data_stream_packet_t cached;
    if (!cache->find(nak.streamId, seq, cached)) continue;
    PStreamMessageRexferred pk;
    pk.cid = call_.cid();
    pk.uid = call_.uid();
    pk.streamId = nak.streamId;
    pk.seq = seq;
    pk.sentTs = static_cast<uint32_t>(cached.sentTs);
    pk.payload = std::move(cached.payload);
    pk.nakTs = nak.requestTs;
    sendPacket(pk, P2PQos::kControl);
  }
}

void PeerConnection::onVideoRtcpFeedback(PVideoRtcpFeedback& p) {
  onReceivePacket(P2PQos::kControl);
  std::string bytes(p.data.begin(), p.data.end());
  if (ICallManager* cm = call_.callManager()) cm->onRecvVideoRtcpFeedbackPacket(p.uid, p.type, bytes);
}

void PeerConnection::onAudioRexferReq3(PAudioRexferReq_v3& p) {
  onReceivePacket(P2PQos::kControl);
  if (!call_.boolParameter("rtc.audio.enabled") || call_.boolParameter("rtc.audio.paused") || call_.isAudioMuted() ||
      !shouldSendAudio())
    return;
  ICallManager* cm = call_.callManager();
  IAudioPacketAssembler* assembler = cm ? cm->getAudioPacketAssembler() : nullptr;
  if (!assembler) return;
  std::list<SAudioPacket> packets;
  if (!assembler->getAudioResendPackets(p.seqs, packets)) return;
  for (SAudioPacket& rec : packets) {
    if (sdp_.IsSupportAudioFec()) {
      PAudioRexferRes_v4 pk;
      fillAudioData3(call_.cid(), call_.uid(), audioPacketCounter_++, static_cast<uint16_t>(nowMs()), rec, pk);
      sendPacket(pk, P2PQos::kAudio);
      returnAudioPayloads(pk, rec);
      continue;
    }
    for (auto& frame : rec.frames) {
      PAudioRexferRes_v2 pk;
      fillAudioFrame(call_.cid(), call_.uid(), *frame, pk);
      sendPacket(pk, P2PQos::kAudio);
      frame->payload = std::move(pk.payload);
    }
  }
}

// ---------------------------------------------------------------- sending

int PeerConnection::sendAudioPacket(audio_packet_t& rec) {
  if (!connected_) return -3;
  if (!call_.boolParameter("rtc.audio.enabled") || call_.boolParameter("rtc.audio.paused") || call_.isAudioMuted() ||
      !shouldSendAudio())
    return 0;
  PAudioData_v2 pk;
  fillAudioData(call_.cid(), call_.uid(), rec, pk);
  const int r = sendPacket(pk, P2PQos::kAudio);
  rec.payload = std::move(pk.payload);
  return r;
}

int PeerConnection::sendAudioPacket(SAudioPacket& rec) {
  if (!connected_) return -3;
  if (!call_.boolParameter("rtc.audio.enabled") || call_.boolParameter("rtc.audio.paused") || call_.isAudioMuted() ||
      !shouldSendAudio())
    return 0;
  if (sdp_.IsSupportAudioFec()) {
    PAudioData_v3 pk;
    fillAudioData3(call_.cid(), call_.uid(), audioPacketCounter_++, static_cast<uint16_t>(nowMs()), rec, pk);
    const int r = sendPacket(pk, P2PQos::kAudio);
    returnAudioPayloads(pk, rec);
    return r;
  }
  for (auto& frame : rec.frames) {
    PAudioData_v2 pk;
    fillAudioFrame(call_.cid(), call_.uid(), *frame, pk);
    const int r = sendPacket(pk, P2PQos::kAudio);
    frame->payload = std::move(pk.payload);
    if (r != 0) return r;
  }
  return 0;
}

int PeerConnection::sendVideoPacket(video_packet_t& rec) {
  if (!connected_) return -3;
  if (!call_.boolParameter("rtc.video.enabled") || call_.isVideoMuted() || !(peerDataSetFlags_ & 6) ||
      !shouldSendVideoWithType(rec.streamType))
    return 0;
  const bool encrypted = call_.isEncryptionEnabled();
  if (sdp_.IsSupportVideo4()) {
    PVideoData4 pk;
    fillVideoData4(call_.cid(), call_.uid(), rec, encrypted, pk);
    const int r = sendPacket(pk, P2PQos::kVideo);
    rec.payload = std::move(pk.payload);
    return r;
  }
  PVideoData3 pk;
  fillVideoData3(call_.cid(), call_.uid(), rec, encrypted, pk);
  const int r = sendPacket(pk, P2PQos::kVideo);
  rec.payload = std::move(pk.payload);
  return r;
}

int PeerConnection::sendBroadcast(broadcast_packet_t& rec) {
  if (!connected_) return -3;
  PBroadcastPacket3 pk;
  pk.cid = call_.cid();
  pk.uid = call_.uid();
  pk.seq = static_cast<uint16_t>(rec.seq);
  pk.sentTs = static_cast<uint16_t>(rec.sentTs);
  pk.payload = std::move(rec.payload);
  const int r = sendPacket(pk, P2PQos::kBroadcast);
  rec.payload = std::move(pk.payload);
  return r;
}

int PeerConnection::sendStreamMessage(data_stream_packet_t& rec) {
  if (!connected_) return -3;
  PStreamMessage pk;
  pk.cid = call_.cid();
  pk.uid = call_.uid();
  pk.streamId = rec.streamId;
  pk.seq = rec.seq;
  pk.sentTs = static_cast<uint32_t>(rec.sentTs);
  pk.payload = std::move(rec.payload);
  const int r = sendPacket(pk, P2PQos::kDataStream);
  rec.payload = std::move(pk.payload);
  return r;
}

int PeerConnection::sendStreamMessageNak(PStreamMessageNak& nak) {
  if (!connected_) return -3;
  return sendPacket(nak, P2PQos::kControl);
}

int PeerConnection::sendStreamMessageSync(data_stream_sync_packet_t& rec) {
  if (!connected_) return -3;
  PStreamMessageSync pk;
  pk.cid = call_.cid();
  pk.uid = call_.uid();
  pk.streamId = rec.streamId;
  pk.seq = rec.seq;
  pk.sentTs = static_cast<uint32_t>(rec.sentTs);
  pk.latestSeq = rec.latestSeq;
  return sendPacket(pk, P2PQos::kControl);
}

int PeerConnection::sendVideoRtcpFeedbackPacket(uint16_t type, const std::string& payload) {
  if (!connected_) return -3;
  PVideoRtcpFeedback pk;
  pk.cid = call_.cid();
  pk.uid = call_.uid();
  pk.toUid = peerUid_;
  pk.type = type;
  pk.data.assign(payload.begin(), payload.end());
  return sendPacket(pk, P2PQos::kControl);
}

int PeerConnection::sendAudioRexferReq3(uint32_t value, int count, const uint16_t* seqs) {
  if (!connected_) return -3;
  PAudioRexferReq_v3 req;
  req.cid = call_.cid();
  req.uid = call_.uid();
  req.toUid = peerUid_;
  for (int i = 0; seqs && i < count; ++i) req.seqs.insert(seqs[i]);
  req.echoTs = value;
  return sendPacket(req, P2PQos::kControl);
}

int PeerConnection::sendVideoRexferReq4(uint32_t value, int count, const uint16_t* seqs, uint8_t flag) {
  if (!connected_) return -3;
  PVideoRexferReq4 req;
  req.cid = call_.cid();
  req.uid = call_.uid();
  req.toUid = peerUid_;
  for (int i = 0; seqs && i < count; ++i) req.seqs.insert(seqs[i]);
  req.echoTs = value;
  req.streamType = flag;
  return sendPacket(req, P2PQos::kControl);
}

int PeerConnection::sendAudioResendReq(uint32_t uid, std::set<uint16_t>&& seqs) {
  if (!call_.boolParameter("rtc.audio.enabled") || call_.boolParameter("rtc.audio.paused")) return 0;
  PAudioRexferReq_v3 req;
  req.cid = call_.cid();
  req.uid = call_.uid();
  req.toUid = uid;
  req.seqs = std::move(seqs);
  req.echoTs = static_cast<uint32_t>(nowMs());
  return sendPacket(req, P2PQos::kControl);
}

}  // namespace rtc
}  // namespace tavro
