#include "rtc_sdk_private/src/call_engine/p2p/p2p_controller.h"

#include <cerrno>
#include <cstring>

#include "rtc_sdk/src/base/log.h"

namespace tavro {
namespace rtc {

using commons::ip::sockaddr_t;
using commons::LOG_FILTER_DEBUG;
using commons::LOG_FILTER_ERROR;
using commons::LOG_FILTER_INFO;
using protocol::IcePeer;

namespace {
constexpr int kSocketBuffer = 1048576;
constexpr int kSmallSocketBuffer = 524288;

bool mobile(int type) { return type == 3 || type == 4 || type == 5; }
}  // namespace

bool P2PController2::IdManager::getAvailableId(int& id) {
  for (int i = first_; i <= last_; ++i)
    if (used_.insert(i).second) {
      id = i;
      return true;
    }
  return false;
}

P2PController2::P2PController2(IVurCall& call, ConnectionCallbacks& callbacks)
    : call_(call), callbacks_(callbacks), selector_([&call] { return call.clock().steadyMs(); }) {
  const commons::io_engine_factory* factory = call_.ioEngineFactory();
  if (factory && factory->udp_server_creator) {
    commons::udp_server_callbacks cb;
    cb.datagram_handler = commons::default_udp_packet_handler(
        [this](commons::udp_server_base* s, const sockaddr_t& from, commons::unpacker& u, uint16_t service,
               uint16_t uri) { onPacket(s, from, u, service, uri); });
    udpServer_.reset(factory->udp_server_creator(call_.ioEngine(), std::move(cb)));
  }
  if (udpServer_) {
    std::shared_ptr<commons::port_allocator> allocator = call_.portAllocator();
    if (allocator) udpServer_->set_port_allocator(allocator);
    udpServer_->set_proxy_server(call_.proxy());
  }
  CallContext::SignalCollection& s = call_.signals();
  s.apEvent.connect(this, &P2PController2::onAPEvent);
  s.stunEvent.connect(this, &P2PController2::onStunEvent);
  s.icePeerEvent.connect(this, &P2PController2::onIcePeerEvent);
  s.networkChanged.connect(this, &P2PController2::onNetworkChanged);
  s.peerOffline.connect(this, &P2PController2::onPeerOffline);
  s.tokenExpired.connect(this, &P2PController2::onTokenExpired);
}

P2PController2::~P2PController2() {
  disconnect_all();
  joinStunTimer_.reset();
  tryP2PTimer_.reset();
  checkQosTimer_.reset();
  stunClients_.clear();
  peers_.clear();
  selector_.clearAll();
  udpServer_.reset();
}

void P2PController2::onLinkStatusChanged(int linkId, int status) {
  if (ICallManager* cm = call_.callManager()) cm->onLinkStatusChanged(linkId, status);
}

// ---------------------------------------------------------------- STUN servers

void P2PController2::onAPEvent(const signal::APEventData& event) {
  if (!event.localWanIp.empty()) localWanIp_ = event.localWanIp;
  if (!(event.flag & 2) || event.errorCode != 0) return;
  selector_.updateStunList(event.addresses);
  stunTarget_ = std::min<uint64_t>(event.addresses.size(), 2);
  joinStunServer();
}

int P2PController2::joinStunServer() {
  if (!joinStunTimer_) joinStunTimer_ = call_.clock().createTimer([this] { onTimerJoinStun(); }, 500, true);
  if (!udpServer_) {
    // No socket could be made: nothing can be joined.
    commons::log(LOG_FILTER_ERROR, "[p2p] cannot bind to socket, err=%d", -1);
    return -13;
  }
  if (!udpServer_->binded()) {
    if (!udpServer_->bind(call_.isIpv6Only() ? AF_INET6 : AF_INET, "", 0, 1)) {
      commons::log(LOG_FILTER_ERROR, "[p2p] cannot bind to socket, err=%d", errno);
      return -13;
    }
    if (udpServer_->set_socket_buffer_size(kSocketBuffer) == -105)
      udpServer_->set_socket_buffer_size(kSmallSocketBuffer);
  }
  const bool ipv4 = !call_.isIpv6Only();
  while (stunClients_.size() < stunTarget_) {
    sockaddr_t address{};
    std::string ticket;
    if (!selector_.select(address, ticket, ipv4)) break;
    int id = 0;
    if (!stunIds_.getAvailableId(id)) {
      commons::log(LOG_FILTER_ERROR, "[p2p] Failed to assign valid stun linkId");
      break;
    }
    stunClients_.emplace_back(new StunClient(call_, callbacks_, *udpServer_, address, id, this));
    stunClients_.back()->join(ticket, 2);
  }
  if (stunClients_.size() < stunTarget_) {
    const size_t listed = call_.listParameter("rtc.stun_list").size();
    if (stunClients_.empty() || (listed != 0 && listed > stunClients_.size())) {
      call_.signals().inCallAddressRequest();
      return stunClients_.empty() ? -11 : 0;
    }
  }
  return 0;
}

void P2PController2::removeClient(std::list<std::unique_ptr<StunClient>>::iterator it) {
  stunIds_.recycleId((*it)->linkId());
  stunClients_.erase(it);
}

void P2PController2::onTimerJoinStun() {
  bool allJoined = true;
  bool removed = false;
  const uint64_t t = now();
  for (auto it = stunClients_.begin(); it != stunClients_.end();) {
    StunClient& c = **it;
    if (c.joined()) {
      ++it;
      continue;
    }
    allJoined = false;
    if (selector_.timedout(c.address(), t, 1500, true)) {
      commons::log(LOG_FILTER_ERROR, "[stun%d] join stun timedout: %s", c.linkId(),
                   commons::ip::to_string(c.address()).c_str());
      const int r = c.join(-1);
      if (r == -2 || r == -11) {
        selector_.reportFailure(c.address(), 1);
        auto gone = it++;
        removeClient(gone);
        removed = true;
        continue;
      }
    }
    ++it;
  }
  if (allJoined && !removed) {
    joinStunTimer_.reset();  // this timer's own round: nothing of it runs after
    if (stunClients_.size() < stunTarget_) joinStunServer();
    return;
  }
  if (stunClients_.size() < stunTarget_) joinStunServer();
}

std::list<std::unique_ptr<StunClient>>::iterator P2PController2::findClient(const sockaddr_t& address) {
  for (auto it = stunClients_.begin(); it != stunClients_.end(); ++it)
    if (commons::ip::same_address((*it)->address(), address)) return it;
  return stunClients_.end();
}

void P2PController2::onStunEvent(const signal::StunEventData& data) {
  switch (data.type) {
    case 1:
      establishConnection(*data.client);
      tryP2P();
      return;
    case 2:
      stopP2P("P2P is stopped by stun server");
      startedOnce_ = false;
      return;
    case 3:
      call_.signals().stunJoinSucceeded(localWanIp_, data.server, 3);
      return;
    case 4:
    case 5: {
      const sockaddr_t server = *data.server;
      selector_.reportFailure(server, 1);
      call_.signals().stunJoinFailed(localWanIp_, &server, static_cast<int>(data.type));
      auto it = findClient(server);
      if (it != stunClients_.end()) removeClient(it);  // inside the client's own event
      joinStunServer();
      return;
    }
    case 7:
      onStartP2PResponse(*data.client);
      return;
    default:
      return;
  }
}

// ---------------------------------------------------------------- peer links

void P2PController2::establishConnection(StunClient& client) {
  const int type = call_.intParameter("rtc.client_type");
  if (type == 3 || type == 10) return;
  const std::list<IcePeer> peers = client.icePeers();
  const std::string source = commons::ip::to_string(client.address());
  for (const IcePeer& p : peers) {
    auto it = findPeer(p.uid);
    if (it != peers_.end()) {
      (*it)->updateIcePeer(p, source);
      continue;
    }
    int id = 0;
    if (!peerIds_.getAvailableId(id)) {
      commons::log(LOG_FILTER_ERROR, "[p2p] Failed to assign valid peer linkId");
      return;
    }
    PeerConnection::Callbacks cb;
    cb.onTimeout = [this](uint32_t uid) { onIcePeerDisconnected(uid); };
    cb.onTransportStats = [this](uint32_t uid, P2PQos::DATA_TYPE t, bool sent, uint64_t bytes) {
      onIcePeerTransportStatsUpdated(uid, t, sent, bytes);
    };
    peers_.emplace_back(new PeerConnection(call_, *udpServer_, std::move(cb), id, p.uid));
    peers_.back()->updateIcePeer(p, source);
  }
}

std::list<std::unique_ptr<PeerConnection>>::iterator P2PController2::findPeer(uint32_t uid) {
  for (auto it = peers_.begin(); it != peers_.end(); ++it)
    if ((*it)->getPeerUid() == uid) return it;
  return peers_.end();
}

void P2PController2::onIcePeerDisconnected(uint32_t uid) {
  auto it = findPeer(uid);
  if (it == peers_.end()) return;
  peerIds_.recycleId((*it)->linkId());
  peers_.erase(it);  // inside the link's own timeout call
}

void P2PController2::onPeerOffline(uint32_t uid, const std::string&, int reason) {
  if (reason != 2) onIcePeerDisconnected(uid);
}

void P2PController2::onIcePeerEvent(const signal::IcePeerEventData& e) {
  if (e.event == 0) {
    call_.signals().p2pPenetration(e.stunServers, localWanIp_, true);
    onLinkStatusChanged(e.linkId, 0);
    call_.signals().icePeerConnected(e.peerUid, e.address);
    tryP2P();
  } else if (e.event == 1) {
    if (!e.everConnected) call_.signals().p2pPenetration(e.stunServers, localWanIp_, false);
    onLinkStatusChanged(e.linkId, 11);
    call_.signals().p2pPeerDisconnected(e.peerUid, e.reason);
  }
}

void P2PController2::onIcePeerTransportStatsUpdated(uint32_t, P2PQos::DATA_TYPE type, bool sent, uint64_t bytes) {
  if (type == P2PQos::kAudio) (sent ? audioTxBytes_ : audioRxBytes_) += bytes;
  if (type == P2PQos::kVideo) (sent ? videoTxBytes_ : videoRxBytes_) += bytes;
}

// ---------------------------------------------------------------- starting and stopping

bool P2PController2::canStartP2P() const {
  const int type = call_.intParameter("rtc.client_type");
  if (tokenExpired_ || started_ || call_.isUnifiedCommunicationMode() ||
      call_.boolParameter("rtc.force_unified_communication_mode") || type == 3 || type == 10)
    return false;
  return !startedOnce_ || !call_.boolParameter("rtc.try_p2p_only_once");
}

bool P2PController2::isAllPeersCanP2P() {
  const int n = call_.peers().getPeerCount();
  if (peers_.empty()) return n == 0;
  if (peers_.size() < static_cast<size_t>(n)) return false;
  for (const auto& p : peers_)
    if (!call_.peers().isPeerOnline(p->getPeerUid())) return false;
  return true;
}

void P2PController2::tryP2P() {
  tryP2PTimer_.reset();
  if (!canStartP2P()) return;
  for (const auto& c : stunClients_)
    if (c->joined() && c->status() != 1) {
      commons::log(LOG_FILTER_DEBUG, "[stun%d] tryP2P status is %d not try", c->linkId(),
                   static_cast<int>(c->status()));
      return;
    }
  std::list<IcePeer> list;
  for (const auto& p : peers_) {
    if (!p->isConnected()) {
      commons::log(LOG_FILTER_DEBUG, "[peer%d] tryP2P status is not connected", p->linkId());
      return;
    }
    IcePeer ice;
    if (!p->getActiveIcePeer(ice)) {
      commons::log(LOG_FILTER_DEBUG, "[peer%d] tryP2P can not getActiveIcePeer", p->linkId());
      return;
    }
    ice.uid = p->getPeerUid();
    list.push_back(std::move(ice));
  }
  tryP2PTimer_ = call_.clock().createTimer([this] { tryP2P(); }, 1500, true);
  if (isAllPeersCanP2P()) {
    sendStartP2PRequest(list);
  } else {
    commons::log(LOG_FILTER_DEBUG, "[p2p] tryP2P status peer count %u > %u",
                 static_cast<unsigned>(call_.peers().getPeerCount()), static_cast<unsigned>(peers_.size()));
  }
}

int P2PController2::sendStartP2PRequest(const std::list<IcePeer>& peers) {
  int r = 0;
  for (const auto& c : stunClients_) r = c->sendStartP2PRequest(peers);
  return r;
}

void P2PController2::onStartP2PResponse(StunClient& client) {
  tryP2PTimer_.reset();
  if (started_) {
    if (client.threshold() != threshold_ || client.label() != label_)
      commons::log(LOG_FILTER_ERROR, "[p2p] Inconsistent start p2p response: threshold %u - %u, label: %s - %s",
                   threshold_, client.threshold(), label_.c_str(), client.label().c_str());
    return;
  }
  startedOnce_ = true;
  started_ = true;
  threshold_ = client.threshold();
  label_ = client.label();
  commons::log(LOG_FILTER_INFO, "[p2p] start response with label: %s, threshold: %u", label_.c_str(), threshold_);
  call_.signals().p2pStarted(threshold_, label_);
  if (threshold_ != 0) checkQosTimer_ = call_.clock().createTimer([this] { onTimerCheckQos(); }, 1000, true);
}

void P2PController2::onTimerCheckQos() {
  if (!isAllPeersCanP2P() || call_.isUnifiedCommunicationMode() ||
      call_.boolParameter("rtc.force_unified_communication_mode")) {
    stopP2P("Stop P2P since some peer is not available with P2P");
    startedOnce_ = false;
  }
  if (peers_.empty()) return;
  uint32_t maxLoss = 0;
  for (const auto& p : peers_) {
    const P2PStat& t = p->getPeerP2PStat().total;
    maxLoss = std::max<uint32_t>(maxLoss, std::max(t.txLost, t.rxLost));
  }
  if (threshold_ < maxLoss) stopP2P("Stop P2P since lost exceeds threshold");
}

void P2PController2::stopP2P(const std::string& reason) {
  if (!started_) return;
  checkQosTimer_.reset();
  started_ = false;
  threshold_ = 0;
  commons::log(LOG_FILTER_INFO, "[p2p] stop p2p for: %s", reason.c_str());
  call_.signals().p2pStopped(reason);
}

// ---------------------------------------------------------------- resets

void P2PController2::resetAll() {
  selector_.clearAll();
  for (const auto& c : stunClients_) stunIds_.recycleId(c->linkId());
  stunClients_.clear();
  for (const auto& p : peers_) peerIds_.recycleId(p->linkId());
  peers_.clear();
  if (udpServer_) udpServer_->close();
}

void P2PController2::onNetworkChanged(bool ipv6OnlyChanged, int oldType, int newType) {
  if (!ipv6OnlyChanged && ((mobile(oldType) && mobile(newType)) || oldType == newType)) return;
  startedOnce_ = false;
  started_ = false;
  threshold_ = 0;
  checkQosTimer_.reset();
  tryP2PTimer_.reset();
  resetAll();
  onLinkStatusChanged(-1, 20);
}

void P2PController2::onTokenExpired(bool expired) {
  tokenExpired_ = expired;
  if (expired) {
    stopP2P("Stop P2P since token expired");
    startedOnce_ = false;
    resetAll();
  } else if (stunClients_.empty()) {
    call_.signals().inCallAddressRequest();
  }
}

// ---------------------------------------------------------------- datagrams

void P2PController2::onPacket(commons::udp_server_base* server, const sockaddr_t& from, commons::unpacker& u,
                              uint16_t service, uint16_t uri) {
  if (service == 1 || service == protocol::kPeerService) {
    for (const auto& p : peers_)
      if (p->ownTheConnection(from)) {
        p->onPacket(server, from, u, service, uri);
        return;
      }
    // A touch from a new address of a known peer: read its uid (8 bytes
    // after the service id) only when the datagram holds it.
    if (service == protocol::kPeerService && uri == protocol::PPeerTouchReq::kUri && u.remaining() >= 12) {
      const uint16_t at = u.position();
      uint32_t uid = 0;
      u.skip(8);
      u.pop(&uid, 4);
      u.rewind(at);
      auto it = u.ok() ? findPeer(uid) : peers_.end();
      if (it != peers_.end()) {
        (*it)->onPacket(server, from, u, service, uri);
        return;
      }
    }
  } else if (service == protocol::kStunService) {
    auto it = findClient(from);
    if (it != stunClients_.end()) {
      (*it)->onPacket(server, from, u, service, uri);
      return;
    }
  }
  otherSources_.drop(commons::LOG_FILTER_WARN, "[p2p] datagram from %s dropped: no peer or STUN server of ours",
                     commons::ip::to_string(from).c_str());
}

// ---------------------------------------------------------------- sending

template <typename F>
int P2PController2::sendAll(F&& f) {
  if (!isReady() || peers_.empty()) return -3;
  for (const auto& p : peers_) {
    const int r = f(*p);
    if (r != 0) return r;
  }
  return 0;
}

int P2PController2::sendAudioPacket(audio_packet_t& packet) {
  return sendAll([&](PeerConnection& p) { return p.sendAudioPacket(packet); });
}
int P2PController2::sendAudioPacket(SAudioPacket& packet) {
  return sendAll([&](PeerConnection& p) { return p.sendAudioPacket(packet); });
}
int P2PController2::sendVideoPacket(video_packet_t& packet) {
  return sendAll([&](PeerConnection& p) { return p.sendVideoPacket(packet); });
}
int P2PController2::sendBroadcastPacket(broadcast_packet_t& packet) {
  return sendAll([&](PeerConnection& p) { return p.sendBroadcast(packet); });
}
int P2PController2::sendStreamMessage(data_stream_packet_t& packet) {
  return sendAll([&](PeerConnection& p) { return p.sendStreamMessage(packet); });
}
int P2PController2::sendStreamMessageNak(protocol::PStreamMessageNak& packet) {
  return sendAll([&](PeerConnection& p) { return p.sendStreamMessageNak(packet); });
}
int P2PController2::sendStreamMessageSync(data_stream_sync_packet_t& packet) {
  return sendAll([&](PeerConnection& p) { return p.sendStreamMessageSync(packet); });
}

int P2PController2::sendAudioRexferReq3(uint32_t uid, uint32_t value, int count, const uint16_t* seqs) {
  if (!isReady()) return -3;
  auto it = findPeer(uid);
  return it == peers_.end() ? -3 : (*it)->sendAudioRexferReq3(value, count, seqs);
}

int P2PController2::sendVideoRexferReq4(uint32_t uid, uint32_t value, int count, const uint16_t* seqs,
                                        uint8_t flag) {
  if (!isReady()) return -3;
  auto it = findPeer(uid);
  return it == peers_.end() ? -3 : (*it)->sendVideoRexferReq4(value, count, seqs, flag);
}

int P2PController2::sendVideoRtcpFeedbackPacket(uint16_t type, uint32_t uid, std::string&& payload) {
  if (!isReady()) return -3;
  int r = -3;
  for (const auto& p : peers_) {
    if (p->getPeerUid() != uid) continue;
    r = p->sendVideoRtcpFeedbackPacket(type, payload);
    if (r != 0) return r;
  }
  return r;
}

// ---------------------------------------------------------------- statistics

bool P2PController2::getQosStats(std::list<PeerP2PStat>& out) {
  if (!isReady() || peers_.empty()) return false;
  out.clear();
  for (const auto& p : peers_) out.push_back(p->getPeerP2PStat());
  return true;
}

void P2PController2::GetBandwidth(uint16_t* up, uint16_t* down) const {
  if (!up || !down || !isReady()) return;
  for (const auto& p : peers_) {
    const PeerP2PStat& s = p->getPeerP2PStat();
    *up = static_cast<uint16_t>(*up + s.audio.txRate + s.video.txRate);
    *down = static_cast<uint16_t>(*down + s.audio.rxRate + s.video.rxRate);
  }
}

int P2PController2::getActiveLinkCount() const {
  if (!isReady()) return 0;
  int n = 0;
  for (const auto& p : peers_) n += static_cast<int>(p->getActiveLinkCount());
  return n;
}

uint16_t P2PController2::getRtt() const {
  uint16_t r = 0;
  for (const auto& p : peers_) r = std::max(r, p->getRtt());
  return r;
}

uint64_t P2PController2::transportBytes(int dataType, bool sent) const {
  if (dataType == 0) return sent ? audioTxBytes_ : audioRxBytes_;
  return sent ? videoTxBytes_ : videoRxBytes_;
}

}  // namespace rtc
}  // namespace tavro
