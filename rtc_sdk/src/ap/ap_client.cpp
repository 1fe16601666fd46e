#include "rtc_sdk/src/ap/ap_client.h"

#include <arpa/inet.h>
#include <cjson/cJSON.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "rtc_sdk/src/ap/ap_address.h"
#include "rtc_sdk/src/ap/ap_deployment.h"
#include "rtc_sdk/src/ap/ap_manager.h"
#include "rtc_sdk/src/base/log.h"
#include "rtc_sdk/src/base/network_monitor.h"
#include "rtc_sdk/src/base/packet.h"
#include "rtc_sdk/src/base/tcp_client.h"
#include "rtc_sdk/src/base/udp_server.h"

namespace tavro {
namespace base {

using commons::ip::sockaddr_t;
using rtc::protocol::general_address_info;
using rtc::signal::APEventData;

namespace {

constexpr uint32_t kConnectUdp = 1;
constexpr uint32_t kConnectTcp = 2;

std::string addressLog(const sockaddr_t* a) { return a ? commons::ip::to_string(*a) : std::string("null"); }

bool keepsTrying(uint32_t serverCode) {
  return (serverCode >= 101200 && serverCode <= 101214) || serverCode == 901003;
}

bool convertAddress(const rtc::protocol::ap_address_info& in, general_address_info& out) {
  char text[INET6_ADDRSTRLEN] = {0};
  static const unsigned char zero[16] = {0};
  if (in.ip.size() == 4) {
    if (memcmp(in.ip.data(), zero, 4) != 0) inet_ntop(AF_INET, in.ip.data(), text, sizeof(text));
  } else if (in.ip.size() == 16) {
    if (memcmp(in.ip.data(), zero, 16) != 0) inet_ntop(AF_INET6, in.ip.data(), text, sizeof(text));
  } else {
    return false;
  }
  out.ip = text;
  out.port = in.port;
  out.ticket = in.ticket;
  return true;
}

std::vector<general_address_info> convertAddresses(const std::vector<rtc::protocol::ap_address_info>& in) {
  std::vector<general_address_info> out;
  for (const auto& a : in) {
    general_address_info g;
    if (!convertAddress(a, g)) continue;
    // The ticket is a credential: never logged.
    commons::log(commons::LOG_FILTER_DEBUG, "[ap] address %s:%u", g.ip.c_str(), static_cast<unsigned>(g.port));
    out.push_back(std::move(g));
  }
  return out;
}

void maskTokenMembers(cJSON* node) {
  for (cJSON* c = node ? node->child : nullptr; c; c = c->next) {
    if (cJSON_IsString(c) && c->string) {
      std::string name(c->string);
      for (char& ch : name) ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
      if (name.find("token") != std::string::npos)
        cJSON_SetValuestring(c, maskSecret(c->valuestring ? c->valuestring : "").c_str());
    } else if (cJSON_IsObject(c) || cJSON_IsArray(c)) {
      maskTokenMembers(c);
    }
  }
}

}  // namespace

void descrambleConfig(std::string& text, const std::string& key) {
  if (key.empty()) return;
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char b = static_cast<unsigned char>(text[i]);
    text[i] = static_cast<char>(static_cast<unsigned char>(b - 0x80) ^ static_cast<unsigned char>(key[i % key.size()]));
  }
}

void scrambleConfig(std::string& text, const std::string& key) {
  if (key.empty()) return;
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char b = static_cast<unsigned char>(text[i]) ^ static_cast<unsigned char>(key[i % key.size()]);
    text[i] = static_cast<char>(static_cast<unsigned char>(b + 0x80));
  }
}

std::string maskTokens(const std::string& text) {
  cJSON* root = cJSON_Parse(text.c_str());
  if (!root) return maskSecret(text);
  maskTokenMembers(root);
  char* printed = cJSON_PrintUnformatted(root);
  std::string out = printed ? printed : "";
  cJSON_free(printed);
  cJSON_Delete(root);
  return out;
}

template <class Packet>
void APClient::registerHandler(uint16_t uri, void (APClient::*member)(const Packet&, const sockaddr_t&, bool)) {
  handlers_[uri] = [this, member](commons::unpacker& u, const sockaddr_t& from, bool udp) {
    Packet pk;
    pk.unmarshall(u);
    // A truncated answer is dropped whole.
    if (!u.ok()) {
      truncatedLines_.drop(commons::LOG_FILTER_WARN, "[ap] truncated answer uri %u from %s dropped",
                           static_cast<unsigned>(pk.uri), commons::ip::to_string(from).c_str());
      return;
    }
    (this->*member)(pk, from, udp);
  };
}

APClient::APClient(APManager& manager) : manager_(manager), selector_(*manager.environment().clock) {
  const APEnvironment& env = manager_.environment();
  if (env.factory && env.factory->udp_server_creator && env.engine) {
    commons::udp_server_callbacks cb;
    cb.datagram_handler = [this](commons::udp_server_base*, const sockaddr_t& from, const char* data,
                                 unsigned long len) { return onUdpPacket(from, data, len); };
    udp_.reset(env.factory->udp_server_creator(env.engine, std::move(cb)));
  }
  if (udp_) {
    std::shared_ptr<commons::port_allocator> allocator = manager_.getPortAllocator();
    udp_->set_port_allocator(allocator);
    udp_->set_proxy_server(manager_.getProxyServer());
  }
  manager_.registerClient(this);
  registerHandler<rtc::protocol::PGetAPAddrsRes8>(rtc::protocol::kApAddrsRes8Uri, &APClient::onGetAPAddrsRes);
  registerHandler<rtc::protocol::PAPCdsRes>(rtc::protocol::kApCdsResUri, &APClient::onAPCdsRes);
  registerHandler<rtc::protocol::PAPTdsRes>(rtc::protocol::kApTdsResUri, &APClient::onAPTdsRes);
  registerHandler<rtc::protocol::PGetAPAccountRes>(rtc::protocol::kApAccountResUri, &APClient::onGetWorkerManagerRes);
  registerHandler<rtc::protocol::PGetAPAddrsRes7>(rtc::protocol::kApAddrsRes7Uri, &APClient::onGetAPAddrsRes7);
  registerHandler<rtc::protocol::PRegisterUserAccountRes>(rtc::protocol::kApRegisterUserAccountResUri,
                                                          &APClient::onRegisterUserAccountRes);
  selector_.updateAPList(manager_.apList());
}

APClient::~APClient() {
  manager_.unregisterClient(this);
  callbacks_ = APClientCallbacks();
  in_call_.clear();
  cds_tds_.reset();
  worker_manager_.clear();
  lastmile_.reset();
  user_account_.clear();
  timer_.reset();
  tcp_.reset();
  udp_.reset();
  handlers_.clear();
  selector_.reinitialize();
  apEvent.disconnect_all();
}

uint64_t APClient::now() const { return manager_.environment().clock->steadyMs(); }

int APClient::networkIpType() const {
  NetworkMonitor* m = manager_.environment().monitor;
  return m ? m->ipType() : NetworkMonitor::kIpv4;
}

void APClient::setCallbacks(APClientCallbacks&& callbacks) { callbacks_ = std::move(callbacks); }

int APClient::loginStrategy() const { return callbacks_.loginStrategy ? callbacks_.loginStrategy() : 2; }

bool APClient::isWorking() const {
  for (const auto& r : in_call_)
    if (r->isWorking()) return true;
  if (cds_tds_ && cds_tds_->isWorking()) return true;
  for (const auto& r : worker_manager_)
    if (r->isWorking()) return true;
  if (lastmile_ && lastmile_->isWorking()) return true;
  return !user_account_.empty();
}

InCallRequest* APClient::findInCall(const std::string& channel) {
  for (auto& r : in_call_)
    if (r->channel() == channel) return r.get();
  return nullptr;
}

int APClient::requireInCallAddress(uint16_t flag, const std::string& channel, const std::string& key, uint32_t uid,
                                   uint32_t vid, const std::string& sid, const std::string& userAccount) {
  InCallRequest* r = findInCall(channel);
  if (!r) {
    in_call_.emplace_back(new InCallRequest(channel));
    r = in_call_.back().get();
  }
  if (!r->update(channel, key, uid, vid, flag, sid, userAccount, now())) return 0;
  return selectAndOpenChannels(*r);
}

int APClient::requireConfiguration(std::map<std::string, std::string>& params, uint16_t flag) {
  cds_tds_.reset(new CdsTdsRequest(params, 1, flag));
  return selectAndOpenChannels(*cds_tds_);
}

int APClient::requireWorkerManager(const std::string& serviceName, const std::string& request) {
  for (auto& r : worker_manager_) {
    if (r->serviceType() != serviceName) continue;
    if (!r->update(serviceName, request)) return 0;
    r->setWork();
    return selectAndOpenChannels(*r);
  }
  worker_manager_.emplace_back(new WorkerManagerRequest(serviceName, request));
  worker_manager_.back()->setWork();
  return selectAndOpenChannels(*worker_manager_.back());
}

int APClient::requireLastmileTestAddrs(const std::string& key) {
  lastmile_.reset(new LastmileTestRequest(key));
  lastmile_->setWork();
  return selectAndOpenChannels(*lastmile_);
}

int APClient::registerUserAccount(const std::string& sid, const std::string& appId, const std::string& userAccount) {
  for (const auto& r : user_account_)
    if (r->userAccount() == userAccount && r->appid() == appId) return 0;
  user_account_.emplace_back(new UserAccountRequest(sid, appId, userAccount, now()));
  UserAccountRequest& r = *user_account_.back();
  selectAndOpenChannels(r);
  return sendCreateChannelRequest(nullptr, r);
}

void APClient::cancelRequestUserAccount(const std::string& userAccount, const std::string& appId) {
  commons::log(commons::LOG_FILTER_INFO, "[ap] cancel request userAccount %s, appid %s", userAccount.c_str(),
               maskSecret(appId).c_str());
  for (auto it = user_account_.begin(); it != user_account_.end(); ++it) {
    if ((*it)->userAccount() == userAccount && (*it)->appid() == appId) {
      user_account_.erase(it);
      return;
    }
  }
}

void APClient::clearWorkerRequest() { worker_manager_.clear(); }

void APClient::stopWork() {
  in_call_.clear();
  if (cds_tds_) cds_tds_->setFlag(0);
  worker_manager_.clear();
  shutDownChannels();
  timer_.reset();
}

void APClient::shutDownChannels() {
  if (udp_) udp_->close();
  deleteTcp();
}

void APClient::deleteTcp() {
  if (!tcp_) return;
  if (reading_link_ == tcp_.get()) {
    releaseTcpFromCallback();
    return;
  }
  tcp_.reset();
}

void APClient::releaseTcpFromCallback() {
  // Inside the link's own read: it frees itself once the read ends.
  tcp_->close(true);
  tcp_.release();
}

void APClient::updateAPList(const std::list<sockaddr_t>& addresses) { selector_.updateAPList(addresses); }

void APClient::clearAPList() { selector_.reinitialize(); }

void APClient::setPortAllocator(std::shared_ptr<commons::port_allocator> allocator) {
  shutDownChannels();
  if (udp_) udp_->set_port_allocator(allocator);
  doWork();
}

void APClient::setProxyServer(const commons::socks5_client* proxy) {
  shutDownChannels();
  if (udp_) udp_->set_proxy_server(proxy);
  doWork();
}

void APClient::updateWanIp(const std::string& ip, int type) {
  manager_.updateWanIp(ip, static_cast<APManager::WAN_IP_TYPE>(type));
}

// ---- sending -------------------------------------------------------------

void APClient::ensureTimer() {
  if (timer_) return;
  timer_ = manager_.environment().clock->createTimer([this] { onTimer(); }, kWorkIntervalMs, true);
}

int APClient::selectAndOpenChannels(IAPRequest& request) {
  if (loginStrategy() == 3) return -20;
  const uint32_t n = std::max(request.getAvailableUdpServers(), request.getAvailableTcpServers());
  if (n == 0) return -20;
  ensureTimer();
  const int type = networkIpType();
  if (type == NetworkMonitor::kIpv6Unclassified) {
    const uint32_t half = (n + 1) / 2;
    const int r = selectAndOpenChannelsWithIpType(request, NetworkMonitor::kIpv6Nat64, half);
    if (r != 0) return r;
    return selectAndOpenChannelsWithIpType(request, NetworkMonitor::kIpv6Pure, half);
  }
  return selectAndOpenChannelsWithIpType(request, type, n);
}

int APClient::selectAndOpenChannelsWithIpType(IAPRequest& request, int type, uint32_t n) {
  // Bounded by the list: every opening moves one server into use.
  while (selector_.inuseSize(request.flag(), type) < n && selector_.availSize(request.flag(), type) > 0) {
    const int r = createChannel(request, type);
    if (r != 0) return r;
  }
  return 0;
}

int APClient::createChannel(IAPRequest& request, int type) {
  std::string reason;
  const int code = request.checkRequestValidity(reason);
  if (code != 0) {
    commons::log(commons::LOG_FILTER_ERROR, "[ap] %s", reason.c_str());
    return code;
  }
  sockaddr_t address;
  memset(&address, 0, sizeof(address));
  const int r = selectServer(request, address, type, request.flag());
  if (r != 0) return r;
  sendCreateChannelRequest(&address, request);
  return 0;
}

int APClient::selectServer(IAPRequest& request, sockaddr_t& address, int type, uint16_t flag) {
  if (!selector_.select(address, type, flag)) {
    commons::log(commons::LOG_FILTER_ERROR, "[ap] no available ap");
    return -103;
  }
  const APEnvironment& env = manager_.environment();
  if (request.getAvailableTcpServers() && (!tcp_ || tcp_->is_closed()) && !manager_.getPortAllocator() &&
      !manager_.getProxyServer() && commons::ip::is_ipv4_compatible(address) && env.factory &&
      env.factory->tcp_client_creator && env.engine) {
    commons::tcp_client_callbacks cb;
    cb.connect_handler = [this](commons::tcp_client_base* link, bool connected) { onConnect(link, connected); };
    cb.data_handler = [this](commons::tcp_client_base* link, const char* data, unsigned long len) {
      return commons::default_tcp_packet_handler(
          [this](commons::tcp_client_base* l, commons::unpacker& u, uint16_t service, uint16_t uri) {
            onTcpPacket(l, u, service, uri);
          },
          link, data, len);
    };
    cb.error_handler = [this](commons::tcp_client_base* link) { onSocketError(link); };
    deleteTcp();
    tcp_.reset(env.factory->tcp_client_creator(env.engine, address, std::move(cb), true));
    if (tcp_ && !tcp_->connect()) tcp_.reset();
  }
  const int r = request.getAvailableTcpServers() ? 0 : -103;
  if (!request.getAvailableUdpServers()) return r;
  if (!udp_) return r;
  if (udp_->binded()) return 0;
  NetworkMonitor* m = env.monitor;
  const bool v6 = m && m->isIpv6Only();
  if (udp_->bind(v6 ? AF_INET6 : AF_INET, v6 ? "::" : "0.0.0.0", 0, 1)) return 0;
  commons::log(commons::LOG_FILTER_ERROR, "[ap] cannot bind to socket, err=%d", errno);
  return r;
}

int APClient::sendCreateChannelRequest(const sockaddr_t* address, IAPRequest& request) {
  const commons::packet& pk = request.getPacket();
  if (address) {
    commons::log(commons::LOG_FILTER_INFO, "[ap] creating channel with %s, ts %llu, flag: %u",
                 commons::ip::to_string(*address).c_str(), static_cast<unsigned long long>(request.ts()),
                 static_cast<unsigned>(request.flag()));
    if (udp_) udp_->send_message(*address, pk);
    return 0;
  }
  if (!tcp_) return -3;
  commons::log(commons::LOG_FILTER_INFO, "[ap] tcp - creating channel with %s, ts %llu, flag: %u",
               tcp_->remote_addr().c_str(), static_cast<unsigned long long>(request.ts()),
               static_cast<unsigned>(request.flag()));
  return tcp_->send_message(pk);
}

// ---- rounds --------------------------------------------------------------

void APClient::onTimer() {
  const size_t in_use = selector_.inuseSize(0, NetworkMonitor::kIpv6Unclassified) + selector_.inuseSize(0, 0);
  if (in_use > 0) {
    std::vector<sockaddr_t> timed_out;
    selector_.checkTimeout(kAnswerTimeoutMs, timed_out);
    if (!timed_out.empty()) {
      if (isWorking()) {
        commons::log(commons::LOG_FILTER_INFO, "[ap] waiting for response timeout, size %d",
                     static_cast<int>(timed_out.size()));
        APEventData e;
        e.errorCode = 104;
        e.serverCode = 1;
        e.timedOutServers = timed_out;
        apEvent.emit(e);
      }
      deleteTcp();
    }
  } else if (!isWorking()) {
    commons::log(commons::LOG_FILTER_DEBUG, "[ap] job done, timer canceled");
    deleteTcp();
    // Destroying the timer from its own task is safe.
    timer_.reset();
  }
  doWork();
}

void APClient::doWork() {
  if (!isWorking()) return;
  for (auto& r : in_call_) {
    r->increaseAttempt();
    selectAndOpenChannels(*r);
  }
  if (cds_tds_ && cds_tds_->isWorking()) {
    cds_tds_->increaseAttempt();
    selectAndOpenChannels(*cds_tds_);
  }
  for (auto& r : worker_manager_) {
    if (!r->isWorking()) continue;
    r->increaseAttempt();
    selectAndOpenChannels(*r);
  }
  if (lastmile_ && lastmile_->isWorking()) {
    lastmile_->increaseAttempt();
    selectAndOpenChannels(*lastmile_);
  }
  for (auto& r : user_account_) {
    r->increaseAttempt();
    selectAndOpenChannels(*r);
  }
}

void APClient::tcpRound() {
  if (!tcp_) return;
  if (!tcp_->is_connected()) {
    tcp_->close(false);
    return;
  }
  for (auto& r : in_call_)
    if (r->isWorking()) sendCreateChannelRequest(nullptr, *r);
  if (cds_tds_ && cds_tds_->isWorking()) sendCreateChannelRequest(nullptr, *cds_tds_);
  for (auto& r : worker_manager_)
    if (r->isWorking()) sendCreateChannelRequest(nullptr, *r);
  if (lastmile_ && lastmile_->isWorking()) sendCreateChannelRequest(nullptr, *lastmile_);
  for (auto& r : user_account_) sendCreateChannelRequest(nullptr, *r);
}

void APClient::onConnect(commons::tcp_client_base* link, bool connected) {
  if (!isWorking() || !tcp_ || link != tcp_.get()) return;
  commons::log(commons::LOG_FILTER_INFO, "[ap/t] tcp %s with %p", connected ? "connected" : "disconnected",
               static_cast<void*>(link));
  if (connected)
    tcpRound();
  else
    tcp_->close(false);
}

void APClient::onSocketError(commons::tcp_client_base* link) {
  commons::log(commons::LOG_FILTER_ERROR, "[ap] socket error on tcp link %p", static_cast<void*>(link));
  if (tcp_ && link == tcp_.get()) tcp_->close(false);
}

// ---- receiving -----------------------------------------------------------

bool APClient::onUdpPacket(const sockaddr_t& from, const char* data, unsigned long len) {
  uint16_t length = 0;
  if (commons::check_frame(data, len, &length) != commons::frame_check::whole || length != len) return false;
  uint16_t service = 0, uri = 0;
  if (!commons::peek_header(data, length, &service, &uri)) return false;
  // Only a server asked and still waited for may answer: a forged answer
  // could redirect the call or push configuration.
  if (!selector_.isInUse(from)) {
    unaskedLines_.drop(commons::LOG_FILTER_WARN, "[ap] answer uri %u from %s not asked, dropped",
                       static_cast<unsigned>(uri), commons::ip::to_string(from).c_str());
    return true;
  }
  commons::unpacker u(data, length);
  dispatch(u, uri, from, true);
  return true;
}

void APClient::onTcpPacket(commons::tcp_client_base* link, commons::unpacker& u, uint16_t, uint16_t uri) {
  if (!tcp_ || link != tcp_.get()) return;
  const sockaddr_t from = link->remote_socket_address();
  reading_link_ = link;
  dispatch(u, uri, from, false);
  reading_link_ = nullptr;
}

void APClient::dispatch(commons::unpacker& u, uint16_t uri, const sockaddr_t& from, bool overUdp) {
  auto it = handlers_.find(uri);
  if (it == handlers_.end()) {
    unknownUris_.drop(commons::LOG_FILTER_WARN, "unrecognized uri %d from server %s", static_cast<int>(uri),
                      addressLog(&from).c_str());
    return;
  }
  handler_type handler = it->second;
  handler(u, from, overUdp);
}

int APClient::getResCode(uint32_t serverCode, uint16_t flag, const sockaddr_t& from, bool overUdp) {
  const char letter = overUdp ? 'u' : 't';
  const std::string sender = commons::ip::to_string(from);
  if (serverCode == 0) {
    commons::log(commons::LOG_FILTER_INFO, "[ap/%c] **responsed from %s, %s(%u).", letter, sender.c_str(),
                 APSelector::flagDesc(flag).c_str(), static_cast<unsigned>(flag));
    selector_.reportSuccess(from, flag);
    return 0;
  }
  commons::log(commons::LOG_FILTER_ERROR, "[ap/%c] %s(%u) responsed from %s with error: %d. connection aborted", letter,
               APSelector::flagDesc(flag).c_str(), static_cast<unsigned>(flag), sender.c_str(),
               static_cast<int>(serverCode));
  selector_.reportFailure(from, flag, static_cast<int>(serverCode));
  switch (serverCode) {
    case 5:
    case 11:
      return 101;
    case 7:
      return 102;
    case 9:
    case 12:
      return 110;
    case 10:
    case 13:
      return 109;
    default:
      return 105;
  }
}

void APClient::finishAnswer(const APEventData& event, bool overUdp, bool closeOnTcpFailure) {
  apEvent.emit(event);
  if (!isWorking()) {
    if (overUdp)
      deleteTcp();
    else if (tcp_)
      releaseTcpFromCallback();
    return;
  }
  if (closeOnTcpFailure && !overUdp && event.errorCode != 0 && tcp_) releaseTcpFromCallback();
}

void APClient::onGetAPAddrsRes(const rtc::protocol::PGetAPAddrsRes8& res, const sockaddr_t& from, bool udp) {
  InCallRequest* r = findInCall(res.channel);
  if (!r) {
    commons::log(commons::LOG_FILTER_ERROR, "[ap] Can't find the request channel name: %s in list, err code: %u, flag: %u",
                 res.channel.c_str(), static_cast<unsigned>(res.code), static_cast<unsigned>(res.flag));
    return;
  }
  const uint16_t flag = static_cast<uint16_t>(res.flag);
  APEventData e;
  e.errorCode = getResCode(res.code, flag, from, udp);
  e.server = from;
  e.cid = res.cid;
  e.uid = res.uid;
  e.serverCode = static_cast<int32_t>(res.code);
  e.flag = flag;
  e.responseTime = static_cast<uint32_t>(now() - r->ts());
  e.connectType = udp ? kConnectUdp : kConnectTcp;
  if (e.errorCode == 0) {
    r->setFlag(static_cast<uint16_t>(r->flag() & ~flag));
    e.successCount = r->increaseSuccess();
    parseUniLbs(res, e);
  } else if (!keepsTrying(res.code)) {
    r->setFlag(static_cast<uint16_t>(r->flag() & ~flag));
  }
  finishAnswer(e, udp, false);
}

void APClient::parseUniLbs(const rtc::protocol::PGetAPAddrsRes8& res, APEventData& e) {
  std::vector<general_address_info> entries = convertAddresses(res.addresses);
  if (entries.empty()) {
    e.errorCode = 103;
  } else if (callbacks_.configuredAddresses) {
    std::list<std::string> configured;
    uint16_t port = 0;
    if (callbacks_.configuredAddresses(res.flag, configured, port))
      loadFromConfig(entries, 0, res.channel, configured, port);
  }
  e.addresses = std::move(entries);
  auto wan = res.details.find(rtc::protocol::kDetailWanIp);
  if (wan != res.details.end() && !wan->second.empty()) {
    NetworkMonitor* m = manager_.environment().monitor;
    if (m && m->ipType() == NetworkMonitor::kIpv6Unclassified) m->decideIpType(wan->second);
    e.localWanIp = commons::ip::from_string(wan->second);
    manager_.updateWanIp(e.localWanIp, APManager::WAN_IP_AP);
    e.multiIp = manager_.isMultiIp();
  }
  auto isp = res.details.find(rtc::protocol::kDetailIspName);
  if (isp != res.details.end() && !isp->second.empty()) e.ispName = isp->second;
}

void APClient::loadFromConfig(std::vector<general_address_info>& entries, uint16_t port, const std::string& channel,
                              const std::list<std::string>& configured, uint16_t defaultPort) {
  if (configured.empty() || entries.empty()) return;
  InCallRequest* r = findInCall(channel);
  if (!r) return;
  const uint16_t use_port = port ? port : defaultPort;
  std::vector<general_address_info> out;
  for (const std::string& text : configured) {
    if (!commons::ip::is_address_literal(text)) continue;
    general_address_info g;
    g.ip = text;
    g.port = use_port;
    g.ticket = rtc::protocol::buildLocalTicket(r->vid(), channel);
    out.push_back(std::move(g));
  }
  if (!out.empty()) entries.swap(out);
}

void APClient::onGetAPAddrsRes7(const rtc::protocol::PGetAPAddrsRes7& res, const sockaddr_t& from, bool udp) {
  const uint16_t flag = static_cast<uint16_t>(res.flag);
  APEventData e;
  e.errorCode = getResCode(res.code, flag, from, udp);
  if (e.errorCode == 0 && res.flag == kApFlagLastmile && lastmile_ && lastmile_->isWorking()) {
    lastmile_->setDone();
    e.addresses = convertAddresses(res.addresses);
  }
  e.server = from;
  e.serverCode = static_cast<int32_t>(res.code);
  e.flag = flag;
  e.connectType = udp ? kConnectUdp : kConnectTcp;
  finishAnswer(e, udp, true);
}

void APClient::onAPCdsRes(const rtc::protocol::PAPCdsRes& res, const sockaddr_t& from, bool udp) {
  APEventData e;
  e.errorCode = getResCode(res.code, kApFlagCds, from, udp);
  if (cds_tds_ && cds_tds_->isWorking() && e.errorCode == 0)
    cds_tds_->setFlag(static_cast<uint16_t>(cds_tds_->flag() & ~kApFlagCds));
  e.server = from;
  e.serverCode = static_cast<int32_t>(res.code);
  e.flag = kApFlagCds;
  e.config = res.config;
  e.connectType = udp ? kConnectUdp : kConnectTcp;
  finishAnswer(e, udp, true);
}

void APClient::onAPTdsRes(const rtc::protocol::PAPTdsRes& res, const sockaddr_t& from, bool udp) {
  APEventData e;
  e.errorCode = getResCode(res.code, kApFlagTds, from, udp);
  const std::string key = ap_deployment::kDescramblerKey;
  cJSON* out = cJSON_CreateObject();
  for (const auto& entry : res.entries) {
    if (entry.first.empty() || entry.second.empty()) continue;
    std::string name = entry.first;
    std::string value = entry.second;
    descrambleConfig(name, key);
    descrambleConfig(value, key);
    cJSON* parsed = cJSON_ParseWithLength(value.data(), value.size());
    if (!parsed) continue;
    cJSON* s = cJSON_GetArrayItem(parsed, 0);
    cJSON* o = cJSON_GetArrayItem(parsed, 1);
    if (cJSON_IsArray(parsed) && cJSON_GetArraySize(parsed) == 2 && cJSON_IsString(s) && s->valuestring &&
        *s->valuestring && cJSON_IsObject(o)) {
      cJSON* member = cJSON_CreateObject();
      cJSON_AddItemToObject(member, s->valuestring, cJSON_Duplicate(o, 1));
      cJSON_DeleteItemFromObjectCaseSensitive(out, name.c_str());
      cJSON_AddItemToObject(out, name.c_str(), member);
    }
    cJSON_Delete(parsed);
  }
  char* printed = cJSON_PrintUnformatted(out);
  const std::string text = printed ? printed : "{}";
  cJSON_free(printed);
  cJSON_Delete(out);
  if (cds_tds_ && cds_tds_->isWorking() && e.errorCode == 0) {
    cds_tds_->setFlag(static_cast<uint16_t>(cds_tds_->flag() & ~kApFlagTds));
    commons::log(commons::LOG_FILTER_INFO, "[ap] onAPTdsRes success with config: %s, size: %u", text.c_str(),
                 static_cast<unsigned>(res.entries.size()));
  }
  e.server = from;
  e.serverCode = static_cast<int32_t>(res.code);
  e.flag = kApFlagTds;
  e.config = text;
  e.connectType = udp ? kConnectUdp : kConnectTcp;
  finishAnswer(e, udp, true);
}

void APClient::onGetWorkerManagerRes(const rtc::protocol::PGetAPAccountRes& res, const sockaddr_t& from, bool udp) {
  APEventData e;
  if (res.code != 0) {
    // getResCode reports the failure and maps the code.
    e.errorCode = getResCode(res.code, kApFlagWorkerManager, from, udp);
    commons::log(commons::LOG_FILTER_WARN, "[ap/%c] onGetWorkerManagerRes failed with code %u", udp ? 'u' : 't',
                 static_cast<unsigned>(res.code));
  } else {
    e.errorCode = getResCode(0, kApFlagWorkerManager, from, udp);
  }
  for (auto& r : worker_manager_) {
    if (r->serviceType() != res.serviceName) continue;
    if (r->isWorking() && e.errorCode == 0) {
      r->setDone();
      commons::log(commons::LOG_FILTER_INFO, "[ap] onGetWorkerManagerRes success with %s, %s", res.serviceName.c_str(),
                   maskTokens(res.response).c_str());
    }
    break;
  }
  e.server = from;
  e.serverCode = static_cast<int32_t>(res.code);
  e.flag = kApFlagWorkerManager;
  e.serviceName = res.serviceName;
  e.responseDetail = res.response;
  e.connectType = udp ? kConnectUdp : kConnectTcp;
  finishAnswer(e, udp, false);
}

void APClient::onRegisterUserAccountRes(const rtc::protocol::PRegisterUserAccountRes& res, const sockaddr_t& from,
                                        bool udp) {
  APEventData e;
  e.errorCode = getResCode(res.code, kApFlagUserAccount, from, udp);
  if (e.errorCode == 0) {
    for (auto it = user_account_.begin(); it != user_account_.end(); ++it) {
      if ((*it)->userAccount() == res.userAccount && (*it)->appid() == res.appId) {
        e.responseTime = static_cast<uint32_t>(now() - (*it)->ts());
        user_account_.erase(it);
        break;
      }
    }
  }
  e.server = from;
  e.uid = res.uid;
  e.serverCode = static_cast<int32_t>(res.code);
  e.flag = kApFlagUserAccount;
  e.userAccount = res.userAccount;
  e.appId = res.appId;
  e.connectType = udp ? kConnectUdp : kConnectTcp;
  finishAnswer(e, udp, true);
}

}  // namespace base
}  // namespace tavro
