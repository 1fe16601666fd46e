#include "rtc_sdk_private/src/call_engine/vur_controller/vur_client.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

#include "rtc_sdk/src/base/ip_address.h"
#include "rtc_sdk/src/base/json_wrapper.h"
#include "rtc_sdk/src/base/log.h"
#include "rtc_sdk/src/call/sync_data_set.h"

namespace tavro {
namespace rtc {

using commons::ip::sockaddr_t;
using commons::LOG_FILTER_DEBUG;
using commons::LOG_FILTER_ERROR;
using commons::LOG_FILTER_INFO;
using commons::LOG_FILTER_WARN;

namespace {

constexpr int kProto = 12;
constexpr size_t kMaxLoginDetail = 1199;
constexpr int kSmallSocketBuffer = 524288;

bool beginsWith(const std::string& s, const char* prefix) { return s.compare(0, std::strlen(prefix), prefix) == 0; }

bool privateIpv4(const std::string& ip) {
  if (beginsWith(ip, "192.168.") || beginsWith(ip, "10.0.0.")) return true;
  if (!beginsWith(ip, "172.16.")) return false;
  size_t start = std::strlen("172.16.");
  size_t end = ip.find('.', start);
  if (end == std::string::npos || end == start) return false;
  int third = std::atoi(ip.substr(start, end - start).c_str());
  return third <= 15;
}

bool globalIpv6(const std::string& text) {
  in6_addr a;
  if (text.empty() || inet_pton(AF_INET6, text.c_str(), &a) != 1) return false;
  return (a.s6_addr[0] & 0xE0) == 0x20;
}

const char* networkText(int type) {
  switch (type) {
    case 0: return "DISCONNECTED";
    case 1: return "LAN";
    case 2: return "WIFI";
    case 3: return "2G";
    case 4: return "3G";
    case 5: return "4G";
    default: return "NETWORK_UNKOWN";
  }
}

bool sameAddress(const sockaddr_t& a, const sockaddr_t& b) {
  if (a.sa.sa_family != b.sa.sa_family) return false;
  if (a.sa.sa_family == AF_INET)
    return a.sin.sin_port == b.sin.sin_port && a.sin.sin_addr.s_addr == b.sin.sin_addr.s_addr;
  if (a.sa.sa_family == AF_INET6)
    return a.sin6.sin6_port == b.sin6.sin6_port && std::memcmp(&a.sin6.sin6_addr, &b.sin6.sin6_addr, 16) == 0;
  return false;
}

}  // namespace

VurClient::VurClient(IVurCall& call, IVurLinkOwner& controller, int linkId, std::function<void()> onPacketReceived)
    : call_(call), controller_(controller), onPacketReceived_(std::move(onPacketReceived)), linkId_(linkId) {
  const commons::io_engine_factory* factory = call_.ioEngineFactory();
  if (factory && factory->udp_server_creator) {
    commons::udp_server_callbacks callbacks;
    commons::default_udp_packet_handler framed(
        [this](commons::udp_server_base* s, const sockaddr_t& from, commons::unpacker& u, uint16_t service,
               uint16_t uri) { onPacket(s, from, u, service, uri); });
    // Only the server the link logs in to is heard; anything else is
    // dropped before a byte of it is read.
    callbacks.datagram_handler = [this, framed](commons::udp_server_base* s, const sockaddr_t& from,
                                                const char* data, unsigned long len) {
      if (fromServer(from)) return framed(s, from, data, len);
      dropFromOtherSource(from);
      return true;
    };
    socket_.reset(factory->udp_server_creator(call_.ioEngine(), std::move(callbacks)));
  }
  if (ICapabilityManager* manager = call_.capabilityManager()) {
    base::IRtcClock& clock = call_.clock();
    capabilityClient_.reset(new CapabilityClient(
        *manager,
        [&clock](std::function<void()> fn, uint64_t ms) { return clock.createTimer(std::move(fn), ms, true); },
        [this](uint64_t seq, uint32_t code) { return SendCapabilityResponse(seq, code); },
        [this](uint64_t seq, const std::string& text) { return SendCapability(seq, text); }));
  }
  lastExpireNotice_.code = 0;
  stat_.reset(new VurStat(this, call_.clock(), call_.peers(), call_.sessionSignals()));
  if (socket_) {
    std::shared_ptr<commons::port_allocator> allocator = call_.portAllocator();
    if (allocator) socket_->set_port_allocator(allocator);
    socket_->set_proxy_server(call_.proxy());
  }
  updateSubscribedStreams();

  CallContext::SignalCollection& s = call_.signals();
  s.callLeft.connect(this, &VurClient::onLeaveChannel);
  s.dataSetVersionChanged.connect(this, &VurClient::syncDataset);
  call_.sessionSignals().dataSetChanged.connect(this, &VurClient::syncDataset);
  s.communicationModeChanged.connect(this, &VurClient::initializeVideoResender);
  s.renewToken.connect(this, &VurClient::renewToken);

  registerHandlers();
  registerMediaHandlers();
  commons::log(LOG_FILTER_INFO, "[ch%d] vur initialized", linkId_);
}

VurClient::~VurClient() {
  if (destroyed_) *destroyed_ = true;
  leave(20);
  if (socket_ && socket_->longest_lag_ms() != 0)
    commons::log(LOG_FILTER_INFO,
                 "[ch%d] the media socket's worker was at most %llu ms behind its reader; %llu datagrams dropped "
                 "from its receive queue",
                 linkId_, static_cast<unsigned long long>(socket_->longest_lag_ms()),
                 static_cast<unsigned long long>(socket_->queue_drops()));
  if (otherSources_.total() != 0)
    commons::log(LOG_FILTER_WARN, "[ch%d] %llu datagrams from other sources than the server dropped", linkId_,
                 static_cast<unsigned long long>(otherSources_.total()));
  if (heldOverflow_.total() + heldExpired_.total() != 0)
    commons::log(LOG_FILTER_WARN,
                 "[ch%d] media of users not announced yet: %llu records dropped for want of room, %llu at the end of "
                 "their wait",
                 linkId_, static_cast<unsigned long long>(heldOverflow_.total()),
                 static_cast<unsigned long long>(heldExpired_.total()));
  commons::log(LOG_FILTER_INFO, "[ch%d] vur destroyed", linkId_);
  keepAliveTimer_.reset();
  loginTimer_.reset();
  renewTokenTimer_.reset();
  rexferTimer_.reset();
  roleChangeTimer_.reset();
  datasetSyncTimer_.reset();
  rexferController_.reset();
  capabilityClient_.reset();
  socket_.reset();
  disconnect_all();
}

std::unique_ptr<commons::timer_base> VurClient::makeTimer(void (VurClient::*fn)(), unsigned long ms) {
  return call_.clock().createTimer([this, fn] { (this->*fn)(); }, ms, true);
}

std::string VurClient::serverText() const { return commons::ip::to_string(serverAddress_); }

bool VurClient::fromServer(const sockaddr_t& source) const { return sameAddress(source, serverAddress_); }

void VurClient::dropFromOtherSource(const sockaddr_t& source) {
  otherSources_.drop(LOG_FILTER_WARN, "[ch%d] datagram from %s dropped: not the server %s (%llu in all)", linkId_,
                  commons::ip::to_string(source).c_str(), serverText().c_str(),
                  static_cast<unsigned long long>(otherSources_.total() + 1));
}

int VurClient::send(const commons::packet& pk) {
  if (!socket_) return -3;
  return socket_->send_message(serverAddress_, pk);
}

int VurClient::send(const commons::packet& pk, unsigned long& sent) {
  if (!socket_) return -3;
  return socket_->send_message(serverAddress_, pk, sent);
}

void VurClient::resetCapability() {
  if (capabilityClient_) capabilityClient_->Reset();
}

bool VurClient::isActive() const { return (call_.dataSet().subscribedStreams() & 7) != 0; }

std::string VurClient::getClientServiceType() const {
  int type = call_.intParameter("rtc.client_type");
  return std::to_string(type < 0 ? 0 : type);
}

// ---------------------------------------------------------------- login

int VurClient::join(const sockaddr_t& serverAddress, const std::string& ticket, int budget) {
  if (joined_) return -5;
  serverAddress_ = serverAddress;
  ticket_ = ticket;
  joinBudget_ = budget;
  joinStartTs_ = now();
  return join(-1);
}

int VurClient::join(int budget) {
  if (joined_) return -5;
  if (budget > 0) {
    joinBudget_ = budget;
  } else if (joinBudget_ <= 0) {
    return -11;
  }
  if (call_.listParameter("rtc.vur_list").empty() && call_.callMode() == 1 && ticket_.empty()) {
    commons::log(LOG_FILTER_ERROR, "[ch%d] invalid ticket to login", linkId_);
    return -2;
  }
  if (!socket_) {
    commons::log(LOG_FILTER_ERROR, "[ch%d] cannot bind to socket, err=%d", linkId_, -1);
    return -13;
  }
  if (!socket_->binded()) {
    int family = call_.isIpv6Only() ? AF_INET6 : AF_INET;
    if (!socket_->bind(family, "", 0, 1)) {
      commons::log(LOG_FILTER_ERROR, "[ch%d] cannot bind to socket, err=%d", linkId_, errno);
      return -13;
    }
    if (socket_->set_socket_buffer_size(kMediaSocketBuffer) == -105) socket_->set_socket_buffer_size(kSmallSocketBuffer);
    // Every user's media comes over this socket: its reading must not wait
    // for the work behind it.
    socket_->read_on_own_thread(kMediaQueueLimit);
  }
  stat_->Reset();
  int r = sendLoginRequest();
  --joinBudget_;
  return r;
}

std::string VurClient::loginAddress(const commons::network::network_info_t& info) {
  const std::string& v4 = info.ipv4;
  bool usable = commons::ip::is_ipv4_literal(v4) && !beginsWith(v4, "127.0.0.") &&
                !beginsWith(v4, "169.254.") &&
                (!privateIpv4(v4) || commons::ip::is_ipv4_literal(info.ipv4_gateway));
  if (usable) return v4;
  if (globalIpv6(info.ipv6) && (info.network_type == 1 || info.network_type == 2) &&
      (v4.empty() || !info.ipv6_gateway.empty()))
    return info.ipv6;
  return v4;
}

int VurClient::sendLoginRequest() {
  int strategy = call_.loginStrategy();
  commons::log(LOG_FILTER_ERROR, "[ch%d] login strategy=%d", linkId_, strategy);
  if (strategy == 2) {
    if (!loginTimer_) {
      loginTriesLeft_ = 3;
      loginTimer_ = makeTimer(&VurClient::onLoginTimer, 200);
    }
  } else if (strategy != 1) {
    return -20;
  }
  protocol::PLoginVur_v7 login;
  login.cid = call_.cid();
  login.uid = call_.uid();
  login.proto = kProto;
  login.ts = call_.clock().wallMs();
  login.ticket = ticket_;
  std::map<int32_t, std::string>& d = login.detail;
  d[1] = call_.sdkVersion();
  int network = call_.networkType();
  if (network != -1) d[2] = networkText(network);
  std::string device = call_.deviceId();
  if (!device.empty()) d[3] = device.size() > 63 ? device.substr(0, 64) : device;
  std::string address = loginAddress(call_.networkInfo());
  if (!address.empty()) d[4] = address;
  d[5] = call_.sessionId();
  int limit = getBitrateLimitation();
  if (limit > 0) d[10] = "{\"bitrateLimit\":" + std::to_string(limit) + "}";
  SyncDataSet& dataSet = call_.dataSet();
  d[11] = std::to_string(dataSet.defaultSubscribedStreams());
  int profile = call_.intParameter("rtc.user_set_channel_profile");
  if (profile == 0 || profile == 2) {
    d[12] = "0";
  } else if (profile == 1) {
    int role = call_.intParameter("rtc.client_role");
    bool dual = call_.boolParameter("rtc.dual_stream_mode");
    if (role == 1) d[12] = dual ? "3" : "1";
    if (role == 2) d[12] = dual ? "4" : "2";
  }
  d[13] = "6";
  d[14] = call_.channelName();
  std::string info = call_.channelInfo();
  if (!info.empty()) d[15] = info;
  std::string allocator = call_.allocatorDetail();
  if (!allocator.empty()) d[16] = allocator;
  d[18] = std::to_string(dataSet.version());
  uint32_t flags = 0;
  std::string text = dataSet.generateDataset(&flags);
  if (!text.empty() && (flags & SyncDataSet::kHasPeers)) d[19] = text;
  std::string account = call_.userAccount();
  if (!account.empty()) d[20] = account;
  std::string key = call_.channelKey();
  if (!key.empty()) d[21] = key;
  d[24] = getClientServiceType();
  if (call_.callMode() == 2) d[28] = std::to_string(call_.intParameter("rtc.echo_test_interval") * 1000);
  d[29] = "23";
  size_t size = 2;
  for (const auto& kv : d) size += kv.second.size() + 6;
  if (ICapabilityManager* manager = call_.capabilityManager()) {
    std::string capabilities = manager->CapabilitiesString();
    if (size + ticket_.size() + capabilities.size() <= kMaxLoginDetail) {
      size += capabilities.size();
      d[30] = std::move(capabilities);
    }
  }
  commons::log(LOG_FILTER_INFO,
               "[ch%d] Login VUR (proto:%d, cid:%u, uid:%u, ts:%llu, ticket size:%u, detail size:%u ds:%d "
               "stream:%s) %d: %s",
               linkId_, kProto, login.cid, login.uid, static_cast<unsigned long long>(login.ts),
               static_cast<unsigned>(ticket_.size()), static_cast<unsigned>(size),
               static_cast<int>(dataSet.version()),
               formatSubscribedStreams(dataSet.defaultSubscribedStreams()).c_str(), joinBudget_,
               serverText().c_str());
  return send(login);
}

void VurClient::onLoginTimer() {
  if (!joined_) {
    --loginTriesLeft_;
    if (loginTriesLeft_ > 0) {
      sendLoginRequest();
      return;
    }
  }
  loginTriesLeft_ = 0;
  loginTimer_.reset();
}

void VurClient::onLoggedIn(protocol::PLoginVurRes_v3& res, const sockaddr_t& source) {
  commons::log(LOG_FILTER_INFO,
               "[ch%d] **VUR response to login request (res %u elapsed %d, server ts %llu, s-c:%d) from %s, and "
               "current dest server %s",
               linkId_, res.res, static_cast<int>(now() - call_.joinStartTs()),
               static_cast<unsigned long long>(res.ts),
               static_cast<int>(static_cast<uint32_t>(res.ts - call_.clock().wallMs())),
               commons::ip::to_string(source).c_str(), serverText().c_str());
  // The link joined already: an answer now is a copy of one (the server
  // answers each login once), which a forger may have damaged into a refusal.
  if (joined_ && res.res != 0) {
    lateLoginAnswers_.drop(LOG_FILTER_WARN, "[ch%d] login answer %u after the link joined, dropped", linkId_, res.res);
    return;
  }
  auto wan = res.detail.find(1);
  controller_.updateWanIp(wan == res.detail.end() ? std::string() : wan->second, 1);
  if (controller_.isRefreshNeeded()) {
    onJoinRetry();
  } else if (joined_ && res.res == 0) {
    // Already joined by an earlier datagram of the server: one join only.
  } else if (res.res != 0) {
    onJoinFailed(res.res, &source);
  } else {
    onJoinSuccess(source, "");
  }
}

void VurClient::onJoinSuccess(const sockaddr_t& source, const std::string& message) {
  ++joinCount_;
  keepAliveTimer_ = makeTimer(&VurClient::onTimer, 600);
  initializeVideoResender(call_.isUnifiedCommunicationMode() || call_.channelProfile() == 1);
  if (ICapabilityManager* manager = call_.capabilityManager()) {
    if (capabilityClient_) capabilityClient_->SynchroniseCapabilitySet(manager->CapabilitiesString());
  }
  loginTimer_.reset();
  loginTriesLeft_ = 0;
  sockaddr_t server = source;
  bool destroyed = false;
  destroyed_ = &destroyed;
  emitVurEvent(0, 0, &server, message);
  if (destroyed) return;
  destroyed_ = nullptr;
  ping1();
  if (usersStreamInfoReq() == 0) joinRound_ = true;
  if (call_.channelProfile() == 1) call_.onClientRoleChanged(call_.intParameter("rtc.client_role"));
  call_.signals().tokenExpired(false);
}

void VurClient::onJoinFailed(uint32_t code, const sockaddr_t* source) {
  resetCapability();
  switch (code) {
    case 2:
      commons::log(LOG_FILTER_INFO, "[ch%d] connection aborted due to expiration of token", linkId_);
      if (socket_) socket_->close();
      if (call_.loginStrategy() == 3) return;
      call_.setLoginStrategy(3);
      call_.signals().tokenExpired(true);
      emitVurEvent(109, 2, source, "");
      return;
    case 3:
    case 4:
      emitVurEvent(119, code, nullptr, "");
      return;
    case 7:
      commons::log(LOG_FILTER_INFO, "[ch%d] connection aborted due to invalid ticket", linkId_);
      emitVurEvent(121, 7, source, "");
      return;
    case 8:
    case 9:
    case 10:
      commons::log(LOG_FILTER_INFO, "[ch%d] connection aborted due to vur refused, code=%u", linkId_, code);
      emitVurEvent(122, code, source, "");
      return;
    case 14:
    case 15:
    case 16:
      commons::log(LOG_FILTER_INFO, "[ch%d] connection rejected due to client is banned, code=%u", linkId_, code);
      emitVurEvent(123, code, source, "");
      return;
    default:
      emitVurEvent(107, code, source, "");
  }
}

void VurClient::emitVurEvent(int code, uint32_t value, const sockaddr_t* server, const std::string& message) {
  joined_ = code == 0;
  stat_->Reset();
  signal::VurEventData event;
  event.code = code;
  event.client = this;
  event.joinCount = joinCount_;
  event.elapsed = static_cast<uint32_t>(now() - joinStartTs_);
  event.value = value;
  event.server = server;
  event.message = message;
  event.firstJoin = joined_ && !call_.hasJoinSuccess();
  event.clientServer = serverAddress_;
  call_.signals().vurEvent(event);
}

void VurClient::onJoinTimeout() {
  commons::log(LOG_FILTER_ERROR, "[ch%d] join vur timeout: %s", linkId_, serverText().c_str());
  sockaddr_t server = serverAddress_;
  emitVurEvent(106, 0, &server, "");
}

void VurClient::onJoinRetry() {
  loginTriesLeft_ = 0;
  loginTimer_.reset();
  sendQuitReq();
  joinCount_ = 0;
  joined_ = false;
  pongPending_ = false;
  stat_->Reset();
  if (socket_) socket_->close();
  controller_.onRejoinChannelForMultiIp();
}

// ---------------------------------------------------------------- keep-alive

void VurClient::onTimer() {
  uint64_t t = now();
  int32_t silence = static_cast<int32_t>(t - lastReceiveTs_);
  int timeout = call_.intParameter("rtc.vur_timeout_period");
  if (silence > timeout) {
    if (joined_)
      commons::log(LOG_FILTER_ERROR, "[ch%d] lost vur connection, diff %d ms", linkId_, silence);
    else
      commons::log(LOG_FILTER_ERROR, "[ch%d] login vur timeout, diff %d ms", linkId_, silence);
    resetCapability();
    keepAliveTimer_.reset();
    sockaddr_t server = serverAddress_;
    emitVurEvent(106, 0, &server, "");
    return;
  }
  if (t - lastPingTs_ > 1999 || silence > 999) {
    ping1(t);
    usersStreamInfoReq();
  } else if (pongPending_) {
    ping1(t);
  }
}

int VurClient::ping1() { return ping1(now()); }

int VurClient::ping1(uint64_t ts) {
  if (!joined_) return -3;
  protocol::PPing1_v7 ping;
  ping.cid = call_.cid();
  ping.uid = call_.uid();
  ping.seq = pingSeq_++;
  ping.sync = call_.dataSet().version();
  ping.videoCounters[2] = stat_->VideoSdkTxPackets();
  ping.videoCounters[3] = stat_->VideoSdkTxPackets();
  ping.audioCounters[8] = stat_->AudioSdkRxPackets();
  ping.audioCounters[9] = stat_->AudioVurTxPackets();
  ping.ts = ts;
  lastPingTs_ = ts;
  pongPending_ = true;
  commons::log(LOG_FILTER_DEBUG, "[ch%d] ping1 (cid:%u, uid:%u, sync:%u): %s,", linkId_, ping.cid, ping.uid,
               ping.sync, serverText().c_str());
  return send(ping);
}

void VurClient::onPong(protocol::PPong1_v7& pong) {
  pongPending_ = false;
  commons::log(LOG_FILTER_DEBUG, "[ch%d] pong1 (cid:%u, uid:%u, sync:%u): %s", linkId_, pong.cid, pong.uid,
               pong.sync, serverText().c_str());
  pongServerTs_ = pong.serverTs;
  pongTs_ = pong.ts;
  ping2(pong.serverTs);
  stat_->onPong(pong);
  serverDatasetVersion_ = pong.sync;
  if (serverDatasetVersion_ != call_.dataSet().version()) syncDataset();
}

int VurClient::ping2(uint64_t serverTs) {
  if (!joined_) return -3;
  protocol::PPing2_v2 ping;
  ping.cid = call_.cid();
  ping.uid = call_.uid();
  ping.seq = pingSeq_++;
  ping.serverTs = serverTs;
  commons::log(LOG_FILTER_DEBUG, "[ch%d] ping2 (cid:%u, uid:%u): %s", linkId_, ping.cid, ping.uid,
               serverText().c_str());
  return send(ping);
}

void VurClient::syncDataset() {
  datasetSyncTimer_.reset();
  if (!joined_) return;
  SyncDataSet& dataSet = call_.dataSet();
  uint32_t local = dataSet.version();
  if (serverDatasetVersion_ == local) return;
  if (serverDatasetVersion_ > local) {
    // Taking the server's version signals a change that comes back here: the
    // server's 0xFFFFFFFF makes ours 0, behind again, and that looped for ever.
    if (takingServerDataset_) return;
    takingServerDataset_ = true;
    dataSet.setVersion(serverDatasetVersion_);
    takingServerDataset_ = false;
    return;
  }
  uint64_t t = now();
  if (t - lastDatasetSyncTs_ > 199) {
    protocol::PSynchronizeStatus sync;
    sync.cid = call_.cid();
    sync.uid = call_.uid();
    sync.sync = local;
    sync.dataset = dataSet.generateDataset(nullptr);
    send(sync);
    commons::log(LOG_FILTER_INFO, "[ch%d] sync (cid:%u, uid:%u, sync:%u): %s", linkId_, sync.cid, sync.uid, local,
                 serverText().c_str());
    lastDatasetSyncTs_ = t;
  } else {
    datasetSyncTimer_ = makeTimer(&VurClient::syncDataset, 200);
  }
}

// ---------------------------------------------------------------- leave

int VurClient::leave(int) {
  resetCapability();
  if (!joined_) return -3;
  sendQuitReq();
  joinCount_ = 0;
  joined_ = false;
  pongPending_ = false;
  stat_->Reset();
  return 0;
}

int VurClient::sendQuitReq() {
  if (!joined_) return -3;
  protocol::PQuitVur quit;
  quit.cid = call_.cid();
  quit.uid = call_.uid();
  send(quit);
  return send(quit);
}

void VurClient::onLeaveChannel() {
  keepAliveTimer_.reset();
  leave(11);
}

void VurClient::quit() {
  loginTimer_.reset();
  if (socket_) socket_->close();
}

// ---------------------------------------------------------------- server pushes

void VurClient::onUserNotificationRes(protocol::PUserNotificationRes& notice) {
  commons::log(LOG_FILTER_WARN, "[ch%d] receive notification %u from server", linkId_, notice.code);
  keepAliveTimer_.reset();
  leave(20);
  onJoinFailed(notice.code, nullptr);
}

void VurClient::onConnectionReset(protocol::PConnectionReset& reset, const sockaddr_t& source) {
  if (!fromServer(source) || !joined_) return;
  std::string suffix;
  auto old = reset.addresses.find(0);
  if (old != reset.addresses.end()) suffix += ", old address: " + old->second;
  auto fresh = reset.addresses.find(1);
  if (fresh != reset.addresses.end()) suffix += ", new address: " + fresh->second;
  commons::log(LOG_FILTER_INFO, "[ch%d] onConnectionReset reason: %u%s", linkId_, reset.reason, suffix.c_str());
  if (reset.reason < 1 || reset.reason > 3) return;
  if (reset.reason == 3) ++joinBudget_;
  keepAliveTimer_.reset();
  loginTimer_.reset();
  loginTriesLeft_ = 0;
  sockaddr_t server = source;
  emitVurEvent(130 + static_cast<int>(reset.reason), 0, &server, "");
}

void VurClient::renewToken(std::string token) {
  if (!renewTokenTimer_) renewTokenTimer_ = makeTimer(&VurClient::onRenewTokenTimer, 1000);
  renewingToken_ = std::move(token);
  sendRenewTokenReq();
}

int VurClient::sendRenewTokenReq() {
  commons::log(LOG_FILTER_INFO, "[ch%d] send renew token req", linkId_);
  if (renewingToken_.empty()) commons::log(LOG_FILTER_ERROR, "[ch%d] renewing token is empty", linkId_);
  protocol::PRenewTokenReq req;
  req.cid = call_.cid();
  req.uid = call_.uid();
  req.token = renewingToken_;
  return send(req);
}

void VurClient::onRenewTokenTimer() {
  commons::log(LOG_FILTER_INFO, "[ch%d] renew token timeout", linkId_);
  if (renewTimeouts_ <= 10) {
    ++renewTimeouts_;
  } else {
    renewTokenTimer_.reset();
    renewTimeouts_ = 1;
  }
  sendRenewTokenReq();
}

void VurClient::onRenewTokenRes(protocol::PRenewTokenRes& res) {
  commons::log(LOG_FILTER_INFO, "[ch%d] renew token response %u", linkId_, res.code);
  if (res.token != renewingToken_) {
    commons::log(LOG_FILTER_ERROR, "[ch%d] response token is not the renew one", linkId_);
    return;
  }
  renewTokenTimer_.reset();
  renewTimeouts_ = 0;
  call_.signals().renewTokenResult(static_cast<int>(res.code));
}

void VurClient::onTokenPrivilegeWillExpireRes(protocol::PPrivilegeWillExpireRes& notice) {
  commons::log(LOG_FILTER_WARN, "[ch%d] token will expire notification %u from server", linkId_, notice.code);
  if (notice.token.empty()) {
    commons::log(LOG_FILTER_WARN, "[ch%d] notified token is empty", linkId_);
    return;
  }
  if (!lastExpireNotice_.token.empty() && notice.isDuplicateOf(lastExpireNotice_)) {
    repeatedNotices_.drop(LOG_FILTER_WARN, "[ch%d] notification is already received, discard", linkId_);
    return;
  }
  lastExpireNotice_ = notice;
  protocol::PPrivilegeWillExpireRes copy = notice;
  call_.signals().privilegeWillExpire(copy);
}

int VurClient::sendClientRoleChangeRequest() {
  if (!joined_) return -3;
  if (!roleChangeTimer_) roleChangeTimer_ = makeTimer(&VurClient::onClientRoleChangeTimer, 1000);
  protocol::PClientRoleChangeReq req;
  req.cid = call_.cid();
  req.uid = call_.uid();
  req.ts = call_.clock().wallMs();
  req.seq = ++roleChangeSeq_;
  req.role = static_cast<uint16_t>(call_.intParameter("rtc.client_role"));
  req.token = call_.channelKey();
  commons::log(LOG_FILTER_INFO, "[ch%d] change client role by VUR (cid:%u, uid:%u, ts:%llu,seq: %d) %d", linkId_,
               req.cid, req.uid, static_cast<unsigned long long>(req.ts), req.seq, req.role);
  return send(req);
}

void VurClient::onClientRoleChangeTimer() {
  sendClientRoleChangeRequest();
  if (++roleChangeTicks_ >= 5) {
    roleChangeTimer_.reset();
    roleChangeTicks_ = 0;
    call_.onWarning(118, nullptr);
  }
}

void VurClient::onClientRoleChangeRes(protocol::PClientRoleChangeRes& res) {
  commons::log(LOG_FILTER_INFO, "[ch%d] client role change, response code %u", linkId_, res.code);
  int role = call_.intParameter("rtc.client_role");
  if (res.seq != roleChangeSeq_ || res.role != role) return;
  if (res.code != 0)
    call_.onError(119, nullptr);
  else
    call_.onClientRoleChanged(role);
  roleChangeTimer_.reset();
  roleChangeTicks_ = 0;
}

// A server's test command may set only the keys the allow-list names; key
// names are logged, values never (they may hold keys or paths).
void VurClient::onTestCommand(protocol::PTestCommand& command) {
  commons::cjson::JsonWrapper in(command.command.c_str());
  if (!in.isValid() || !in.isObject()) {
    badCommands_.drop(LOG_FILTER_WARN, "[ch%d] command is not a JSON object, ignored", linkId_);
    return;
  }
  std::vector<std::string> allowed = call_.listParameter(kTestCommandKeys);
  commons::cjson::JsonWrapper out;
  out.setObjectType();
  int taken = 0;
  for (commons::cjson::JsonWrapper item = in.getChild(); item.isValid(); item = item.getNext()) {
    const char* name = item.getName();
    if (!name) continue;
    bool ok = false;
    for (const std::string& key : allowed) ok = ok || key == name;
    commons::log(LOG_FILTER_INFO, "[ch%d] command: %s %s", linkId_, name, ok ? "applied" : "refused");
    if (!ok) continue;
    out.setObjectValue(name, item.node());
    ++taken;
  }
  if (taken > 0) call_.onSetParameters(out.toString(false));
}

int VurClient::SendCapability(uint64_t id, std::string text) {
  protocol::PSyncCapabilitySetReq req;
  req.seq = id;
  req.cid = call_.cid();
  req.uid = call_.uid();
  req.capabilities = std::move(text);
  send(req);
  return 0;
}

int VurClient::SendCapabilityResponse(uint64_t id, uint32_t result) {
  protocol::PSyncCapabilitySetRes res;
  res.seq = id;
  res.cid = call_.cid();
  res.uid = call_.uid();
  res.code = result;
  send(res);
  return 0;
}

// ---------------------------------------------------------------- receive

void VurClient::onPacket(commons::udp_server_base* server, const sockaddr_t& source, commons::unpacker& u, uint16_t,
                         uint16_t uri) {
  lastReceiveTs_ = now();
  const uint64_t lag = server ? server->delivering_lag_ms() : 0;
  readMs_ = std::max(readMs_, lastReceiveTs_ > lag ? lastReceiveTs_ - lag : 0);
  datagramBytes_ = u.length();
  if (onPacketReceived_ && nextPacketNotifyTs_ < lastReceiveTs_) {
    onPacketReceived_();
    nextPacketNotifyTs_ = lastReceiveTs_ + 1000;
  }
  if (!joined_ && uri != protocol::PLoginVurRes_v3::kUri && uri != protocol::PConnectionReset::kUri) {
    onJoinSuccess(source, "");
  }
  dispatcher_.dispatch(u, uri, &source);
}

void VurClient::registerHandlers() {
  using namespace protocol;
  dispatcher_.add(PLoginVurRes_v3::kUri,
                  commons::bind_handler<PLoginVurRes_v3>(
                      [this](PLoginVurRes_v3& p, const sockaddr_t* from, bool) { onLoggedIn(p, *from); }));
  dispatcher_.add<PPong1_v7>([this](PPong1_v7& p) { onPong(p); });
  dispatcher_.add(PConnectionReset::kUri,
                  commons::bind_handler<PConnectionReset>(
                      [this](PConnectionReset& p, const sockaddr_t* from, bool) { onConnectionReset(p, *from); }));
  dispatcher_.add<PRenewTokenRes>([this](PRenewTokenRes& p) { onRenewTokenRes(p); });
  dispatcher_.add<PPrivilegeWillExpireRes>(
      [this](PPrivilegeWillExpireRes& p) { onTokenPrivilegeWillExpireRes(p); });
  dispatcher_.add<PClientRoleChangeRes>([this](PClientRoleChangeRes& p) { onClientRoleChangeRes(p); });
  dispatcher_.add<PUserNotificationRes>([this](PUserNotificationRes& p) { onUserNotificationRes(p); });
  dispatcher_.add<PTestCommand>([this](PTestCommand& p) { onTestCommand(p); });
  dispatcher_.add<PSyncCapabilitySetReq>([this](PSyncCapabilitySetReq& p) {
    if (capabilityClient_) capabilityClient_->OnSyncCapabilitySetRequest(p);
  });
  dispatcher_.add<PSyncCapabilitySetRes>([this](PSyncCapabilitySetRes& p) {
    if (capabilityClient_) capabilityClient_->OnSyncCapabilitySetResponse(p);
  });
}

}  // namespace rtc
}  // namespace tavro
