#include "rtc_sdk_private/src/call_engine/p2p/stun_client.h"

#include <arpa/inet.h>

#include <cstring>

#include "rtc_sdk/src/base/ip_address.h"
#include "rtc_sdk/src/base/log.h"

namespace tavro {
namespace rtc {

using commons::ip::sockaddr_t;
using commons::LOG_FILTER_DEBUG;
using commons::LOG_FILTER_ERROR;
using commons::LOG_FILTER_INFO;
using commons::LOG_FILTER_WARN;
using namespace protocol;

StunClient::StunClient(IVurCall& call, ConnectionCallbacks& callbacks, commons::udp_server_base& socket,
                       const sockaddr_t& address, int linkId, IStunClientOwner* owner)
    : call_(call), callbacks_(callbacks), socket_(socket), address_(address), linkId_(linkId), owner_(owner) {
  handlers_.add<PStunLoginRes>([this](PStunLoginRes& r) { onLoggedIn(r); });
  handlers_.add<PStunNotifyV2>([this](PStunNotifyV2& n) { onNotified(n); });
  handlers_.add<PStunStartRes>([this](PStunStartRes& r) { onStartResponse(r); });
  call_.signals().callLeft.connect(this, [this]() { onLeaveChannel(); });
  call_.signals().switchChannel.connect(this, [this]() { onLeaveChannel(); });
}

StunClient::~StunClient() {
  loginTimer_.reset();
  touchTimer_.reset();
  disconnect_all();
}

std::unique_ptr<commons::timer_base> StunClient::makeTimer(void (StunClient::*fn)(), unsigned long ms) {
  return call_.clock().createTimer([this, fn] { (this->*fn)(); }, ms, true);
}

int StunClient::join(const std::string& ticket, int attempts) {
  if (joined_) return -5;
  if (callbacks_.checkConnectionTimeout && callbacks_.checkConnectionTimeout()) return -5;
  ticket_ = ticket;
  remainingAttempts_ = attempts;
  loginStartMs_ = now();
  loginTimer_.reset();
  touchTimer_.reset();
  return attempt();
}

int StunClient::join(int attempts) {
  if (joined_) return -5;
  if (attempts >= 1) {
    remainingAttempts_ = attempts;
  } else if (remainingAttempts_ < 1) {
    return -11;
  }
  return attempt();
}

int StunClient::attempt() {
  if (remainingAttempts_ <= 0) return -11;
  if (call_.listParameter("rtc.stun_list").empty() && call_.callMode() == 1 && ticket_.empty()) {
    commons::log(LOG_FILTER_ERROR, "[stun%d] invalid ticket to login", linkId_);
    return -2;
  }
  if (!socket_.binded()) return -2;
  const int r = sendLoginRequest();
  --remainingAttempts_;
  return r;
}

int StunClient::sendLoginRequest() {
  const int strategy = call_.loginStrategy();
  commons::log(LOG_FILTER_INFO, "[stun%d] login strategy=%d", linkId_, strategy);
  if (strategy == 2) {
    if (!loginTimer_) {
      loginResends_ = 10;
      loginTimer_ = makeTimer(&StunClient::onLoginTimer, 200);
    }
  } else if (strategy != 1) {
    return -20;
  }
  const commons::network::network_info_t info = call_.networkInfo();
  const std::string text = info.ipv6_only() ? info.ipv6 : info.ipv4;
  const sockaddr_t& bound = socket_.local_address();
  const uint16_t localPort = commons::ip::port_of(bound);
  sockaddr_t local{};
  if (commons::ip::is_ip_literal(text)) local = commons::ip::to_address(text, localPort);
  PStunLoginReq req;
  req.cid = call_.cid();
  req.uid = call_.uid();
  req.ticket = ticket_;
  if (local.sa.sa_family == AF_INET) {
    req.ip = local.sin.sin_addr.s_addr;
    req.port = local.sin.sin_port;
  } else if (local.sa.sa_family == AF_INET6) {
    req.port = local.sin6.sin6_port;
  }
  commons::log(LOG_FILTER_INFO, "[stun%d] localip is %s, address: %s, port: %u, combined: %s, ip: %u, port: %u",
               linkId_, text.c_str(), commons::ip::to_string(bound).c_str(), static_cast<unsigned>(localPort),
               commons::ip::to_string(local).c_str(), static_cast<unsigned>(req.ip),
               static_cast<unsigned>(req.port));
  return send(req);
}

void StunClient::onLoginTimer() {
  if (joined_) {
    loginResends_ = 0;
    loginTimer_.reset();
    return;
  }
  if (--loginResends_ <= 0) {
    loginTimer_.reset();
    return;
  }
  sendLoginRequest();
}

void StunClient::onPacket(commons::udp_server_base*, const sockaddr_t& from, commons::unpacker& u, uint16_t,
                          uint16_t uri) {
  if (!commons::ip::same_address(from, address_)) {
    strangers_.drop(LOG_FILTER_WARN,
                    "[stun%d] Received invalid address from stun: %s, uri: %u, but requests stun is: %s", linkId_,
                    commons::ip::to_string(from).c_str(), static_cast<unsigned>(uri),
                    commons::ip::to_string(address_).c_str());
    return;
  }
  lastRecvMs_ = now();
  if (callbacks_.onPacketReceived && lastRecvMs_ > nextActivityNoticeMs_) {
    callbacks_.onPacketReceived();
    nextActivityNoticeMs_ = lastRecvMs_ + 1000;
  }
  // The handler may end with an event inside which the owner destroys this
  // client: nothing of it is touched afterwards (unknown uris are logged by
  // the dispatch).
  handlers_.dispatch(u, uri, &from);
}

void StunClient::onLoggedIn(PStunLoginRes& res) {
  commons::log(LOG_FILTER_INFO, "[stun%d] onLoggedIn with code: %d", linkId_, static_cast<int>(res.code));
  if (res.code != 0) {
    onJoinFailed();
  } else if (!joined_) {
    onJoinSuccess();
  }
}

void StunClient::onJoinFailed() {
  touchTimer_.reset();
  loginTimer_.reset();
  joined_ = false;
  emitStunEvent(4);
}

void StunClient::onJoinSuccess() {
  touchTimer_ = makeTimer(&StunClient::onTouchTimer, 1000);
  loginTimer_.reset();
  joined_ = true;
  emitStunEvent(3);
  touch();
}

int StunClient::touch() {
  if (!joined_) return -3;
  if (!owner_) {
    commons::log(LOG_FILTER_ERROR, "[stun%d] touch: null ptr detected, will not send ping", linkId_);
    return -3;
  }
  PStunTouchV2 t;
  owner_->GetBandwidth(&t.upBandwidth, &t.downBandwidth);
  t.seq = ++touchSeq_;
  pendingTouches_[t.seq] = t;
  lastTouchMs_ = now();
  for (const auto& p : pendingTouches_) send(p.second);
  return 0;
}

void StunClient::onTouchTimer() {
  const uint32_t silence = static_cast<uint32_t>(now() - lastRecvMs_);
  if (silence > 5000) {
    commons::log(LOG_FILTER_ERROR,
                 joined_ ? "[stun%d] lost stun connection, diff %d ms" : "[stun%d] login stun timeout, diff %d ms",
                 linkId_, static_cast<int>(silence));
    touchTimer_.reset();
    emitStunEvent(5);
    return;
  }
  if (pendingTouches_.size() > 20) {
    commons::log(LOG_FILTER_ERROR,
                 "[stun%d] 20 ping did not acked, lost connection or ping/pong protocol error, close connection!",
                 linkId_);
    emitStunEvent(5);
    return;
  }
  if (now() - lastTouchMs_ < 1000 && silence < 1000) return;
  touch();
}

void StunClient::onNotified(PStunNotifyV2& n) {
  commons::log(LOG_FILTER_INFO, "[stun%d] onNotified with %d", linkId_, static_cast<int>(n.type));
  pendingTouches_.erase(n.seq);
  // Notifies belong to the joined session: a late one after leaving (an
  // answer to a touch still in flight) must not undo the left status.
  if (!joined_) return;
  switch (n.type) {
    case 1:
      if (updateIcePeers(n)) {
        status_ = 1;
        emitStunEvent(1);
      }
      return;
    case 0:
      icePeers_.clear();
      joined_ = false;
      join(ticket_, 2);
      status_ = 0;
      emitStunEvent(0);
      return;
    case 2:
      icePeers_.clear();
      status_ = 2;
      emitStunEvent(2);
      return;
    default:
      icePeers_.clear();
      status_ = 6;
      emitStunEvent(6);
      return;
  }
}

bool StunClient::updateIcePeers(const PStunNotifyV2& n) {
  std::list<IcePeer::AddressInfo> fresh(2);
  fresh.front().address.sin.sin_family = AF_INET;
  fresh.front().address.sin.sin_addr.s_addr = n.lanIp;
  fresh.front().address.sin.sin_port = n.lanPort;
  fresh.back().address.sin.sin_family = AF_INET;
  fresh.back().address.sin.sin_addr.s_addr = n.wanIp;
  fresh.back().address.sin.sin_port = n.wanPort;
  fresh.back().isWan = true;
  for (IcePeer& p : icePeers_)
    if (p.uid == n.uid) return mergeAddressInfoList(fresh, p.addresses);
  IcePeer p;
  p.uid = n.uid;
  p.addresses = std::move(fresh);
  icePeers_.push_back(std::move(p));
  return true;
}

bool StunClient::mergeAddressInfoList(const std::list<IcePeer::AddressInfo>& fresh,
                                      std::list<IcePeer::AddressInfo>& known) {
  bool changed = false;
  for (const IcePeer::AddressInfo& a : fresh) {
    bool seen = false;
    for (const IcePeer::AddressInfo& k : known) seen = seen || a == k;
    changed = changed || !seen;
  }
  known = fresh;
  return changed;
}

int StunClient::sendStartP2PRequest(const std::list<IcePeer>& peers) {
  if (!joined_) return -3;
  if (peers.empty() || peers.front().addresses.empty()) return -3;
  PStunStartReq req;
  const IcePeer::AddressInfo& first = peers.front().addresses.front();
  if (first.isWan && first.address.sa.sa_family == AF_INET) {
    req.ip = first.address.sin.sin_addr.s_addr;
    req.port = first.address.sin.sin_port;
  }
  commons::log(LOG_FILTER_DEBUG, "[stun%d] sendStartP2PRequest: ip: %u, port: %u", linkId_,
               static_cast<unsigned>(req.ip), static_cast<unsigned>(req.port));
  return send(req);
}

void StunClient::onStartResponse(PStunStartRes& res) {
  commons::log(LOG_FILTER_INFO, "[stun%d] start response, threshold: %u, label: %s", linkId_,
               static_cast<unsigned>(res.threshold), res.label.c_str());
  threshold_ = res.threshold;
  label_ = res.label;
  emitStunEvent(7);
}

int StunClient::sendQuitRequest() {
  if (!joined_) return -3;
  PStunQuitReq q;
  send(q);
  return send(q);
}

int StunClient::leave() {
  if (!joined_) return -3;
  sendQuitRequest();
  joined_ = false;
  status_ = 2;
  icePeers_.clear();
  return 0;
}

int StunClient::onLeaveChannel() {
  loginTimer_.reset();
  touchTimer_.reset();
  return leave();
}

void StunClient::emitStunEvent(uint16_t type) {
  signal::StunEventData e;
  e.client = this;
  e.elapsedMs = static_cast<int32_t>(now() - loginStartMs_);
  e.type = type;
  e.server = &address_;
  call_.signals().stunEvent(e);
}

}  // namespace rtc
}  // namespace tavro
