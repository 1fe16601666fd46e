#include "rtc_sdk_private/src/call_engine/zezi/zezi_client.h"

#include <arpa/inet.h>
#include <cjson/cJSON.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "rtc_sdk/src/ap/ap_deployment.h"
#include "rtc_sdk/src/ap/ap_protocol.h"
#include "rtc_sdk/src/base/city_hash.h"
#include "rtc_sdk/src/base/ip_address.h"
#include "rtc_sdk/src/base/ip_sockaddr.h"
#include "rtc_sdk/src/base/log.h"
#include "rtc_sdk/src/base/network_monitor.h"
#include "rtc_sdk/src/base/packet.h"
#include "rtc_sdk/src/base/rtc_clock.h"
#include "rtc_sdk/src/base/tcp_client.h"
#include "rtc_sdk/src/base/udp_server.h"
#include "rtc_sdk/src/call/call_context.h"
#include "rtc_sdk/src/call/call_parameter_collection.h"
#include "rtc_sdk/src/call/call_signal_collection.h"
#include "rtc_sdk/src/common/address_info.h"

namespace tavro {
namespace commons {

std::string desensetize(const std::string& text, size_t keep) {
  std::string out = text;
  for (size_t i = keep; i + keep < out.size(); ++i) out[i] = '*';
  return out;
}

}  // namespace commons

namespace rtc {

using commons::ip::sockaddr_t;
using protocol::vur_address_info;

namespace {

std::string addressLog(const sockaddr_t* a) { return a ? commons::ip::to_string(*a) : std::string("null"); }

std::string hostText(const sockaddr_t& a) {
  const socklen_t len = commons::ip::length_of(a);
  return len ? commons::ip::from_address(a.sa) : std::string();
}

const std::string* detail(const protocol::zezi_details& details, int32_t key) {
  auto it = details.find(key);
  return it == details.end() ? nullptr : &it->second;
}

// Unsigned decimal text that fits 32 bits.
bool parseU32(const std::string& text, uint32_t& out) {
  if (text.empty() || text.size() > 10) return false;
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  if (v > 0xFFFFFFFFULL) return false;
  out = static_cast<uint32_t>(v);
  return true;
}

int createChannelEventCode(uint32_t code) {
  switch (code) {
    case 5:
    case 11:
    case 14:
      return 101;
    case 7:
      return 102;
    case 10:
    case 13:
      return 109;
    case 9:
    case 12:
    case 15:
      return 110;
    default:
      return 105;
  }
}

int findVurEventCode(uint32_t code) {
  if (code == 5) return 101;
  if (code == 7) return 102;
  return 105;
}

}  // namespace

constexpr unsigned long ZeziClient::kJobIntervalMs;
constexpr int ZeziClient::kAnswerTimeoutMs;
constexpr uint16_t ZeziClient::kFindVurPort;

int ZeziClient::zeziHostIndex(const std::string& appId, const std::string& channel) {
  return static_cast<int>(base::cityHash32(appId + channel) % 5u) + 1;
}

template <class Packet>
void ZeziClient::registerHandler(uint16_t uri, void (ZeziClient::*member)(const Packet&, const sockaddr_t&, bool)) {
  m_handlers[uri] = [this, member](commons::unpacker& u, const sockaddr_t& from, bool udp) {
    Asked* asked = askedFor(from, udp, Packet::kUri);
    if (!asked) {
      dropAnswer(m_unasked, "to no request of ours", Packet::kUri, from, udp);
      return;
    }
    Packet pk;
    pk.unmarshall(u);
    // A truncated answer is dropped whole; the request waits on.
    if (!u.ok()) {
      ++m_droppedAnswers;
      asked->truncated->drop(commons::LOG_FILTER_WARN, "[zezi/%c] truncated answer uri %u from %s dropped",
                             udp ? 'u' : 't', static_cast<unsigned>(pk.uri), commons::ip::to_string(from).c_str());
      return;
    }
    if (const char* why = incoherence(pk, lastServerTs(from, udp))) {
      std::unique_ptr<commons::drop_log>& lines = m_incoherent[why];
      if (!lines) lines.reset(new commons::drop_log([this] { return now(); }, "answers dropped"));
      dropAnswer(*lines, why, Packet::kUri, from, udp);
      return;
    }
    // Answered: a copy of it played again answers nothing.
    m_asked.erase(m_asked.begin() + (asked - m_asked.data()));
    (this->*member)(pk, from, udp);
  };
}

namespace {
bool isCreateAnswer(uint16_t uri) { return uri == protocol::PCreateChannelAndGetAddrs_Res_v5::kUri; }
}  // namespace

void ZeziClient::noteAsked(const sockaddr_t& to, bool udp, bool create) {
  const int64_t nowMs = static_cast<int64_t>(now());
  for (auto it = m_asked.begin(); it != m_asked.end();) {
    const bool same = it->udp == udp && it->create == create && commons::ip::same_address(it->to, to);
    it = same || nowMs - it->atMs > kAskedForMs ? m_asked.erase(it) : it + 1;
  }
  Asked a;
  a.to = to;
  a.udp = udp;
  a.create = create;
  a.atMs = nowMs;
  a.truncated = std::make_shared<commons::drop_log>([this] { return now(); }, "answers dropped");
  m_asked.push_back(std::move(a));
}

ZeziClient::Asked* ZeziClient::askedFor(const sockaddr_t& from, bool udp, uint16_t uri) {
  const int64_t nowMs = static_cast<int64_t>(now());
  const bool create = isCreateAnswer(uri);
  for (Asked& a : m_asked)
    if (a.udp == udp && a.create == create && nowMs - a.atMs <= kAskedForMs &&
        commons::ip::same_address(a.to, from))
      return &a;
  return nullptr;
}

uint64_t ZeziClient::lastServerTs(const sockaddr_t& from, bool udp) const {
  for (const ServerTime& t : m_serverTs)
    if (t.udp == udp && commons::ip::same_address(t.from, from)) return t.ts;
  return 0;
}

void ZeziClient::dropAnswer(commons::drop_log& lines, const char* why, uint16_t uri, const sockaddr_t& from,
                            bool udp) {
  ++m_droppedAnswers;
  lines.drop(commons::LOG_FILTER_WARN, "[zezi/%c] answer uri %u from %s %s, dropped", udp ? 'u' : 't',
             static_cast<unsigned>(uri), addressLog(&from).c_str(), why);
}

const char* ZeziClient::incoherence(const protocol::PCreateChannelAndGetAddrs_Res_v5& res, uint64_t lastServerTs) {
  if (lastServerTs != 0 && res.serverTs <= lastServerTs) return "older than the last one of its server";
  if (res.code != 0) return nullptr;
  if (res.cid == 0 || res.uid == 0) return "a success without a channel or a user";
  for (const protocol::vur_address_info_v2& a : res.addresses)
    if ((a.address.size() == 4 || a.address.size() == 16) && a.port == 0) return "a server without a port";
  return nullptr;
}

const char* ZeziClient::incoherence(const protocol::PGetVur_Res_v1& res, uint64_t) {
  if (res.code != 0) return nullptr;
  for (const protocol::vur_ipv4_entry& e : res.entries)
    if (e.ip == 0) return "a server without an address";
  return nullptr;
}

const char* ZeziClient::incoherence(const protocol::PGetVur_Res_v2& res, uint64_t) {
  if (res.code != 0) return nullptr;
  for (const commons::address_info_v2& e : res.entries)
    if (e.ip.empty()) return "a server without an address";
  return nullptr;
}

namespace {
ZeziClient::EnvironmentMaker& environmentMaker() {
  static ZeziClient::EnvironmentMaker maker;
  return maker;
}
ZeziEnvironment defaultEnvironment(CallContext& context) {
  return environmentMaker() ? environmentMaker()(context) : ZeziEnvironment();
}
}  // namespace

void ZeziClient::installEnvironmentMaker(EnvironmentMaker maker) { environmentMaker() = std::move(maker); }
ZeziEnvironment ZeziClient::environmentOf(CallContext& context) { return defaultEnvironment(context); }

ZeziClient::Context ZeziClient::contextOf(CallContext& call) {
  CallContext::SignalCollection& s = call.signals();
  Context c;
  c.join_channel = &s.joinRequested;
  c.refresh_vur_list = &s.refreshVurListRequested;
  c.zezi_event = &s.zeziEvent;
  c.find_vur = &s.findVurRequested;
  c.network_changed = &s.networkChanged;
  c.proxy_server_changed = &s.proxyAddressChanged;
  c.rejoin_channel = &s.proxyAddressChanged2;
  return c;
}

ZeziClient::ZeziClient(CallContext& context, Context&& zeziContext, std::function<bool()> isTimedOut)
    : ZeziClient(context, std::move(zeziContext), std::move(isTimedOut), defaultEnvironment(context)) {}

ZeziClient::ZeziClient(CallContext& context, Context&& zeziContext, std::function<bool()> isTimedOut,
                       ZeziEnvironment environment)
    : m_callContext(context),
      m_zeziContext(zeziContext),
      m_isTimedOut(std::move(isTimedOut)),
      m_env(std::move(environment)),
      m_clock(m_env.clock ? *m_env.clock : context.clock()) {
  if (m_env.hostNames.empty()) m_env.hostNames = base::ap_deployment::zeziHostList();
  if (m_env.fallbackHost.empty()) m_env.fallbackHost = base::ap_deployment::zeziFallbackHost();
  if (m_env.ipv6HostNames.empty()) m_env.ipv6HostNames = base::ap_deployment::zeziIpv6HostList();
  if (m_env.builtinAddresses.empty()) m_env.builtinAddresses = base::ap_deployment::zeziBuiltinAddresses();
  m_ipv6HostNames = m_env.ipv6HostNames;
  m_selector.reset(new ZeziSelector(m_clock, m_env.random, m_env.builtinAddresses));
  createUdp();
  initializeZeziList();

  Context& c = m_zeziContext;
  if (c.join_channel)
    c.join_channel->connect(this, [this](const protocol::CmdJoinChannel& cmd) { onJoinChannel(cmd); });
  if (c.refresh_vur_list) c.refresh_vur_list->connect(this, [this] { onRefreshVurList(); });
  if (c.find_vur) c.find_vur->connect(this, [this] { onFindVur(); });
  if (c.network_changed)
    c.network_changed->connect(this, [this](bool reset, int a, int b) { onNetworkChanged(reset, a, b); });
  if (c.proxy_server_changed) c.proxy_server_changed->connect(this, [this] { onProxyServerChanged(); });
  if (c.rejoin_channel) c.rejoin_channel->connect(this, [this] { onRejoinChannel(); });
  if (m_env.monitor) m_env.monitor->dns64ResponsedSignal.connect(this, [this] { onDns6Responsed(); });

  registerHandler<protocol::PCreateChannelAndGetAddrs_Res_v5>(43, &ZeziClient::onCreateChannelRes_v5);
  registerHandler<protocol::PGetVur_Res_v1>(29, &ZeziClient::onGetVurRes_v1);
  registerHandler<protocol::PGetVur_Res_v2>(39, &ZeziClient::onGetVurRes);

  m_callContext.parameters().network.renewToken.connect(this,
                                                        [this](const std::string& token) { onRenewToken(token); });
  commons::log(commons::LOG_FILTER_INFO, "[zezi] zezi initialized");
}

ZeziClient::~ZeziClient() {
  m_dnsQueries.clear();
  m_timer.reset();
  m_tcpClient.reset();
  m_udpServer.reset();
  m_handlers.clear();
  disconnect_all();
  // The ParameterHasSlots base cuts the renew-token handler loose.
}

uint16_t ZeziClient::udpPort() const {
  if (!m_udpServer || !m_udpServer->binded()) return 0;
  const sockaddr_t& a = m_udpServer->local_address();
  return ntohs(a.sa.sa_family == AF_INET6 ? a.sin6.sin6_port : a.sin.sin_port);
}

uint64_t ZeziClient::now() const { return m_clock.steadyMs(); }

int ZeziClient::networkIpType() const { return m_env.monitor ? m_env.monitor->ipType() : 0; }

void ZeziClient::emit(const signal::ZeziEventData& event) {
  if (m_zeziContext.zezi_event) m_zeziContext.zezi_event->emit(event);
}

// ---- sockets -------------------------------------------------------------

void ZeziClient::createUdp() {
  if (!m_env.factory || !m_env.factory->udp_server_creator || !m_env.engine) return;
  commons::udp_server_callbacks cb;
  cb.datagram_handler = commons::default_udp_packet_handler(
      [this](commons::udp_server_base* s, const sockaddr_t& from, commons::unpacker& u, uint16_t service,
             uint16_t uri) { onPacket(s, from, u, service, uri); });
  m_udpServer.reset(m_env.factory->udp_server_creator(m_env.engine, std::move(cb)));
  if (!m_udpServer) return;
  std::shared_ptr<commons::port_allocator> allocator = m_callContext.portAllocator();
  m_udpServer->set_port_allocator(allocator);
  m_udpServer->set_proxy_server(m_callContext.proxyClient());
}

void ZeziClient::closeUdp() {
  if (m_udpServer) m_udpServer->close();
}

void ZeziClient::destroyTcp() {
  if (!m_tcpClient) return;
  if (m_readingLink == m_tcpClient.get()) {
    // Inside the link's own read: it frees itself once the read ends.
    m_tcpClient->close(true);
    m_tcpClient.release();
    return;
  }
  m_tcpClient.reset();
}

void ZeziClient::releaseTcpAfterAnswer(bool udp) {
  if (!m_tcpClient) return;
  if (udp) {
    m_tcpClient.reset();
    return;
  }
  destroyTcp();
}

void ZeziClient::ensureTimer() {
  if (m_timer) return;
  // The job kind at each tick: a find-VUR job started while a create-channel
  // timer runs re-sends find-VUR requests.
  m_timer = m_clock.createTimer([this] { onTimer(m_createChannel); }, kJobIntervalMs, true);
}

// ---- server list -----------------------------------------------------------

void ZeziClient::initializeZeziList() {
  if (!m_callContext.parameters().network.zeziList.values().empty()) {
    loadZeziFromConfig();
    return;
  }
  const int n = zeziHostIndex(m_callContext.applicationId(), m_callContext.channelName());
  std::vector<std::string> names;
  if (!m_env.hostNames.empty()) {
    const std::string& name = m_env.hostNames[static_cast<size_t>(n - 1) % m_env.hostNames.size()];
    if (!name.empty()) names.push_back(name);
  }
  if (!m_env.fallbackHost.empty()) names.push_back(m_env.fallbackHost);
  if (m_env.monitor && m_env.monitor->isIpv6Only() && !m_ipv6HostNames.empty()) {
    const std::string& name = m_ipv6HostNames[static_cast<size_t>(n) % m_ipv6HostNames.size()];
    if (!name.empty()) names.push_back(name);
  }
  if (names.empty() && m_selector->servers().empty() && !m_loggedUnconfigured) {
    m_loggedUnconfigured = true;
    commons::log(commons::LOG_FILTER_WARN, "[zezi] no zezi configured");
  }
  m_dnsQueries.clear();
  if (!m_env.queryDns) return;
  for (const std::string& name : names) {
    std::shared_ptr<void> handle =
        m_env.queryDns(name, [this](int code, const std::vector<std::string>& addresses) {
          onParsedDns(code, addresses);
        });
    if (handle) m_dnsQueries.push_back(std::move(handle));
  }
}

void ZeziClient::onParsedDns(int code, const std::vector<std::string>& addresses) {
  if (code != 0) return;
  m_selector->updateServerList(addresses);
  // A waiting job asks the new servers now, not at its next tick; those in
  // flight already count against the number it keeps.
  if (m_jobPending) selectAndOpenChannels(m_createChannel);
}

bool ZeziClient::loadZeziFromConfig() {
  m_selector->clear();
  const std::vector<std::string>& configured = m_callContext.parameters().network.zeziList.values();
  const uint16_t port = m_callContext.parameters().network.zeziPort.value();
  if (port != 0) {
    std::list<ZeziSelector::Server2> servers;
    for (const std::string& text : configured) servers.emplace_back(text, port);
    m_selector->updateServerList2(servers);
  } else {
    m_selector->updateServerList(configured);
  }
  return true;
}

void ZeziClient::rebuildServerList() {
  m_selector->reinitialize();
  initializeZeziList();
}

void ZeziClient::afterListRebuilt() {
  if (m_jobPending) return;
  m_zeziWanIps.clear();
  m_vurWanIps.clear();
  m_wanIps.clear();
  if (m_createChannel && m_zeziContext.refresh_vur_list)
    onRefreshVurList();
  else if (!m_createChannel && m_zeziContext.find_vur)
    onFindVur();
}

// ---- triggers ------------------------------------------------------------

void ZeziClient::onJoinChannel(const protocol::CmdJoinChannel&) {
  commons::log(commons::LOG_FILTER_INFO, "[zezi] lookup channel...");
  m_successCount = 0;
  m_createChannel = true;
  m_jobStartMs = static_cast<int64_t>(now());
  onRefreshVurList();
}

int ZeziClient::onRefreshVurList() { return selectAndOpenChannels(true); }

int ZeziClient::onFindVur() {
  m_successCount = 0;
  m_createChannel = false;
  m_jobStartMs = static_cast<int64_t>(now());
  return selectAndOpenChannels(false);
}

void ZeziClient::onNetworkChanged(bool reset, int, int) {
  if (reset) {
    closeUdp();
    destroyTcp();
  }
  rebuildServerList();
  afterListRebuilt();
}

int ZeziClient::onDns6Responsed() {
  onNetworkChanged(true, 0, 0);
  return 0;
}

void ZeziClient::onProxyServerChanged() {
  destroyTcp();
  closeUdp();
  if (m_udpServer) m_udpServer->set_proxy_server(m_callContext.proxyClient());
  afterListRebuilt();
}

void ZeziClient::onRejoinChannel() {
  m_timer.reset();
  rebuildServerList();
  onRefreshVurList();
}

int ZeziClient::rejoinChannelForMultiIp() {
  closeUdp();
  destroyTcp();
  m_timer.reset();
  rebuildServerList();
  return onRefreshVurList();
}

void ZeziClient::onRenewToken(const std::string& token) {
  if (token.empty()) {
    commons::log(commons::LOG_FILTER_WARN, "[zezi] invalid dynamic token to renew");
    return;
  }
  if (token == m_callContext.channelKey()) {
    commons::log(commons::LOG_FILTER_INFO, "[zezi] dynamic token is not updated");
    return;
  }
  if (m_callContext.loginStrategy() == 3) {
    m_callContext.setLoginStrategy(1);
    m_callContext.onRenewToken();
  }
  m_callContext.setChannelKey(token);
  if (m_callContext.mediaLinkUp())
    m_callContext.signals().renewToken.emit(token);
  else if (m_createChannel && m_zeziContext.refresh_vur_list)
    onRefreshVurList();
}

// ---- WAN IPs ---------------------------------------------------------------

void ZeziClient::pushWanIpInList(std::list<std::string>& list, const std::string& ip, unsigned max) {
  list.remove(ip);
  if (max > 0 && list.size() >= max) list.pop_back();
  list.push_front(ip);
}

void ZeziClient::updateWanIp(const std::string& ip, WAN_IP_TYPE type) {
  if (ip.empty()) return;
  pushWanIpInList(type == WAN_IP_ZEZI ? m_zeziWanIps : m_vurWanIps, ip, kMaxWanIps);
  m_wanIps.clear();
  m_wanIps.insert(m_zeziWanIps.begin(), m_zeziWanIps.end());
  m_wanIps.insert(m_vurWanIps.begin(), m_vurWanIps.end());
}

bool ZeziClient::isRefreshNeeded() const {
  return m_callContext.parameters().network.vurList.values().empty() && !m_serverHandlesMultiIp &&
         m_wanIps.size() > 1;
}

std::string ZeziClient::generateWanIps() const {
  cJSON* root = cJSON_CreateObject();
  cJSON* zezi = cJSON_AddArrayToObject(root, "zezi_ip");
  for (const std::string& ip : m_zeziWanIps) cJSON_AddItemToArray(zezi, cJSON_CreateString(ip.c_str()));
  cJSON* vur = cJSON_AddArrayToObject(root, "vur_ip");
  for (const std::string& ip : m_vurWanIps) cJSON_AddItemToArray(vur, cJSON_CreateString(ip.c_str()));
  char* printed = cJSON_PrintUnformatted(root);
  std::string out = printed ? printed : "";
  cJSON_free(printed);
  cJSON_Delete(root);
  return out;
}

// ---- jobs ------------------------------------------------------------------

int ZeziClient::selectAndOpenChannels(bool create) {
  int t = networkIpType();
  if (t == ZeziSelector::kIpv6Any) {
    const int r = selectAndOpenChannelsWithIpType(ZeziSelector::kIpv6Nat64, create);
    if (r != 0) return r;
    t = ZeziSelector::kIpv6Pure;
  }
  return selectAndOpenChannelsWithIpType(static_cast<IpType>(t), create);
}

int ZeziClient::selectAndOpenChannelsWithIpType(IpType type, bool create) {
  size_t inFlight = 0;
  const int strategy = m_callContext.loginStrategy();
  if (strategy == 1)
    inFlight = 1;
  else if (strategy == 2)
    inFlight = networkIpType() == ZeziSelector::kIpv6Any ? 2 : 3;
  else
    return -20;
  if (m_isTimedOut && m_isTimedOut()) return -20;
  m_jobPending = true;
  // Nothing configured at all: the job waits on its timer, whose ticks ask
  // the connection timeout until it ends the join.
  if (m_selector->servers().empty()) {
    if (!m_timer) commons::log(commons::LOG_FILTER_ERROR, "[zezi] no available zezi to be selected");
    ensureTimer();
    return -103;
  }
  while (m_selector->inuse_size(type) < inFlight && m_selector->avail_size(type) > 0) {
    const int r = create ? createChannel(type) : findVur(type);
    if (r != 0) return r;
  }
  return 0;
}

int ZeziClient::selectServer(sockaddr_t& out, IpType type) {
  if (m_selector->avail_size(type) == 0) {
    commons::log(commons::LOG_FILTER_ERROR, "[zezi] no available zezi to be selected");
    return -103;
  }
  if (!m_udpServer) {
    commons::log(commons::LOG_FILTER_ERROR, "[zezi] cannot bind to socket, err=%d", 0);
    return -13;
  }
  if (!m_udpServer->binded()) {
    const bool v6 = m_env.monitor && m_env.monitor->isIpv6Only();
    if (!m_udpServer->bind(v6 ? AF_INET6 : AF_INET, v6 ? "::" : "0.0.0.0", 0, 1)) {
      commons::log(commons::LOG_FILTER_ERROR, "[zezi] cannot bind to socket, err=%d", errno);
      return -13;
    }
  }
  std::memset(&out, 0, sizeof(out));
  if (!m_selector->select(out, type)) {
    commons::log(commons::LOG_FILTER_ERROR, "[zezi] no available zezi");
    return -103;
  }
  const int strategy = m_callContext.loginStrategy();
  if (strategy == 1) return 0;
  if (strategy != 2) return -20;
  if (m_tcpClient && !m_tcpClient->is_closed()) return 0;
  if (m_callContext.portAllocator() || m_callContext.proxyClient()) return 0;
  if (!m_env.factory || !m_env.factory->tcp_client_creator || !m_env.engine) return 0;
  commons::tcp_client_callbacks cb;
  cb.connect_handler = [this](commons::tcp_client_base* link, bool connected) { on_connect(link, connected); };
  cb.data_handler = [this](commons::tcp_client_base* link, const char* data, unsigned long len) {
    return commons::default_tcp_packet_handler(
        [this](commons::tcp_client_base* l, commons::unpacker& u, uint16_t service, uint16_t uri) {
          on_packet(l, u, service, uri);
        },
        link, data, len);
  };
  cb.error_handler = [this](commons::tcp_client_base* link) { on_socket_error(link); };
  destroyTcp();
  m_tcpClient.reset(m_env.factory->tcp_client_creator(m_env.engine, out, std::move(cb), true));
  if (m_tcpClient && !m_tcpClient->connect()) m_tcpClient.reset();
  return 0;
}

int ZeziClient::createChannel(IpType type) {
  if (m_callContext.channelName().empty()) {
    commons::log(commons::LOG_FILTER_ERROR, "[zezi] invalid channel name to create channel");
    return -102;
  }
  if (m_callContext.channelKey().empty()) {
    commons::log(commons::LOG_FILTER_ERROR, "[zezi] invalid app ID or token to create channel");
    return -101;
  }
  ensureTimer();
  sockaddr_t selected;
  const int r = selectServer(selected, type);
  if (r != 0) return r;
  m_serverHandlesMultiIp = false;
  return createChannelWithAddress(&selected);
}

void ZeziClient::updateBitrate(protocol::PCreateChannelAndGetAddrs_v5& request) {
  const bool live = m_callContext.parameters().misc.channelProfile.value() == 1;
  const int role = m_callContext.clientRole();
  request.details[9] = live ? std::to_string(role) : std::string("0");
  request.details[7] = live && role == 2 ? std::string("0") : std::to_string(m_callContext.getInitialTotalBitrate());
}

int ZeziClient::createChannelWithAddress(const sockaddr_t* server) {
  protocol::PCreateChannelAndGetAddrs_v5 req;
  req.ts = m_clock.wallMs();
  req.key = m_callContext.channelKey();
  req.channelName = m_callContext.channelName();
  req.info = m_callContext.joinInfo();
  req.uid = m_callContext.localUid();
  if (m_wanIps.size() > 1) {
    req.details[5] = generateWanIps();
    commons::log(commons::LOG_FILTER_INFO, "[zezi] login with multi ip %s", req.details[5].c_str());
  }
  const std::string account = m_callContext.userAccount();
  if (!account.empty()) req.details[6] = account;
  updateBitrate(req);
  const unsigned long long ts = static_cast<unsigned long long>(req.ts);
  if (server) {
    commons::log(commons::LOG_FILTER_INFO, "[zezi] creating channel with %s, ts %llu.......",
                 commons::ip::to_string(*server).c_str(), ts);
    if (!m_udpServer) return -13;
    noteAsked(*server, true, true);
    return m_udpServer->send_message(*server, req);
  }
  if (!m_tcpClient) return -3;
  noteAsked(m_tcpClient->remote_socket_address(), false, true);
  commons::log(commons::LOG_FILTER_INFO, "[zezi] tcp - creating channel with %s, ts %llu.......",
               m_tcpClient->remote_addr().c_str(), ts);
  return m_tcpClient->send_message(req);
}

int ZeziClient::createChannelTcp() {
  if (!m_tcpClient) return -3;
  const int family = m_tcpClient->remote_socket_address().sa.sa_family;
  if (family != AF_INET && family != AF_INET6) return -3;
  return createChannelWithAddress(nullptr);
}

int ZeziClient::findVur(IpType type) {
  if (m_callContext.applicationId().empty()) {
    commons::log(commons::LOG_FILTER_ERROR, "[zezi] app id must be specified");
    return -101;
  }
  ensureTimer();
  sockaddr_t selected;
  const int r = selectServer(selected, type);
  if (r != 0) return r;
  return findVurWithAddress(&selected);
}

int ZeziClient::findVurWithAddress(const sockaddr_t* server) {
  protocol::PGetVur_v1 req;
  req.appId = m_callContext.applicationId();
  if (server) {
    commons::log(commons::LOG_FILTER_INFO, "[zezi] request vur list.......");
    if (req.appId.empty()) return -101;
    if (!m_udpServer) return -13;
    noteAsked(*server, true, false);
    return m_udpServer->send_message(*server, req);
  }
  commons::log(commons::LOG_FILTER_INFO, "[zezi] tcp - request vur list.......");
  if (req.appId.empty()) return -101;
  if (!m_tcpClient) return -3;
  noteAsked(m_tcpClient->remote_socket_address(), false, false);
  return m_tcpClient->send_message(req);
}

int ZeziClient::findVurTcp() {
  if (!m_tcpClient) return -3;
  const int family = m_tcpClient->remote_socket_address().sa.sa_family;
  if (family != AF_INET && family != AF_INET6) return -3;
  return findVurWithAddress(nullptr);
}

void ZeziClient::onTimer(bool create) {
  const IpType t = static_cast<IpType>(networkIpType());
  if (m_selector->inuse_size(t) > 0) {
    std::list<sockaddr_t> timedOut;
    const int n = m_selector->checkTimeout(kAnswerTimeoutMs, &timedOut);
    if (n == 0) {
      if (m_jobPending) selectAndOpenChannels(create);
    } else if (m_jobPending) {
      commons::log(commons::LOG_FILTER_INFO, "[zezi] waiting for response timeout, size %d", n);
      signal::ZeziEventData e;
      e.code = 104;
      e.timedOutServers = timedOut;
      emit(e);
      selectAndOpenChannels(create);
    }
  } else if (m_jobPending) {
    selectAndOpenChannels(create);
  } else {
    commons::log(commons::LOG_FILTER_DEBUG, "[zezi] job done, timer canceled");
    destroyTcp();
    // Destroying the timer from its own task is safe.
    m_timer.reset();
  }
}

// ---- receiving -------------------------------------------------------------

void ZeziClient::onPacket(commons::udp_server_base*, const sockaddr_t& from, commons::unpacker& u, uint16_t,
                          uint16_t uri) {
  dispatch(u, uri, from, true);
}

void ZeziClient::on_packet(commons::tcp_client_base* link, commons::unpacker& u, uint16_t, uint16_t uri) {
  if (!m_tcpClient || link != m_tcpClient.get()) return;
  const sockaddr_t from = link->remote_socket_address();
  m_readingLink = link;
  dispatch(u, uri, from, false);
  m_readingLink = nullptr;
}

void ZeziClient::on_connect(commons::tcp_client_base* link, bool connected) {
  if (!m_jobPending || !m_tcpClient || link != m_tcpClient.get()) return;
  commons::log(commons::LOG_FILTER_INFO, "[zezi/t] tcp %s %s with %p", m_createChannel ? "create channel" : "find vur",
               connected ? "connected" : "disconnected", static_cast<void*>(link));
  if (!connected) {
    m_tcpClient->close(false);
    return;
  }
  if (m_createChannel)
    createChannelTcp();
  else
    findVurTcp();
}

void ZeziClient::on_socket_error(commons::tcp_client_base* link) {
  commons::log(commons::LOG_FILTER_ERROR, "[zezi] socket error on tcp link %p", static_cast<void*>(link));
  if (m_tcpClient && link == m_tcpClient.get()) m_tcpClient->close(false);
}

void ZeziClient::dispatch(commons::unpacker& u, uint16_t uri, const sockaddr_t& from, bool udp) {
  auto it = m_handlers.find(uri);
  if (it == m_handlers.end()) {
    ++m_droppedAnswers;
    m_unknownUris.drop(commons::LOG_FILTER_WARN, "unrecognized uri %d from server %s", static_cast<int>(uri),
                       addressLog(&from).c_str());
    return;
  }
  // Anyone could send to the socket: an answer from elsewhere could
  // redirect or fail the join. Over TCP the link itself was checked.
  if (udp && !m_selector->isKnown(from)) {
    dropAnswer(m_strangers, "not a server of the list", uri, from, udp);
    return;
  }
  handler_type handler = it->second;
  handler(u, from, udp);
}

void ZeziClient::onCreateChannelRes_v5(const protocol::PCreateChannelAndGetAddrs_Res_v5& res, const sockaddr_t& from,
                                       bool udp) {
  std::vector<vur_address_info> list;
  for (const protocol::vur_address_info_v2& a : res.addresses) {
    if (a.address.size() != 4 && a.address.size() != 16) continue;
    vur_address_info v;
    v.ip = protocol::address_text(a.address);
    v.port = a.port;
    v.ticket = a.ticket;
    list.push_back(std::move(v));
  }
  onCreateChannelRes(res, list, from, udp);
}

void ZeziClient::onCreateChannelRes(const protocol::PCreateChannelAndGetAddrs_Res& res,
                                    std::vector<vur_address_info>& list, const sockaddr_t& from, bool udp) {
  const char tc = udp ? 'u' : 't';
  const std::string fromText = commons::ip::to_string(from);
  if (from.sa.sa_family == AF_INET6 && m_env.monitor) m_env.monitor->updateIpv6Prefix(hostText(from));
  const int64_t nowMs = static_cast<int64_t>(now());
  const int elapsed = static_cast<int>(static_cast<uint32_t>(nowMs) - m_callContext.joinStartTime());
  const unsigned long long serverTs = static_cast<unsigned long long>(res.serverTs);
  bool known = false;
  for (ServerTime& t : m_serverTs)
    if (t.udp == udp && commons::ip::same_address(t.from, from)) {
      t.ts = res.serverTs;
      known = true;
    }
  if (!known) m_serverTs.push_back(ServerTime{from, udp, res.serverTs});

  signal::ZeziEventData e;
  e.server = from;
  e.vurList = list;
  e.cid = res.cid;
  e.uid = res.uid;
  e.serverCode = static_cast<int>(res.code);
  e.responseTime = static_cast<int>(nowMs - m_jobStartMs);
  e.connectType = udp ? 1 : 2;
  bool refresh = false;

  if (res.code != 0) {
    commons::log(commons::LOG_FILTER_ERROR,
                 "[zezi/%c] responsed from %s with error: %d, elapsed: %d, server ts: %llu. connection aborted", tc,
                 fromText.c_str(), static_cast<int>(res.code), elapsed, serverTs);
    m_selector->reportFailure(from, static_cast<int>(res.code));
    e.code = createChannelEventCode(res.code);
  } else if (list.empty()) {
    commons::log(commons::LOG_FILTER_ERROR, "[zezi/%c] responsed from %s without vur, elapsed: %d, server ts: %llu",
                 tc, fromText.c_str(), elapsed, serverTs);
    m_selector->reportFailure(from, -1);
    e.code = 103;
  } else {
    if (detail(res.details, 5)) m_serverHandlesMultiIp = true;
    const std::string* wan = detail(res.details, 1);
    if (wan && !wan->empty()) {
      if (networkIpType() == ZeziSelector::kIpv6Any && m_env.monitor) m_env.monitor->decideIpType(*wan);
      e.localWanIp = commons::ip::from_string(*wan);
      updateWanIp(e.localWanIp, WAN_IP_ZEZI);
      if (isRefreshNeeded()) {
        e.minorIsp = true;
        const uint32_t uid = m_callContext.localUid();
        refresh = uid != 0 && uid != res.uid;
      }
    }
    const std::string* isp = detail(res.details, 2);
    if (isp && !isp->empty()) e.ispName = *isp;
    commons::log(commons::LOG_FILTER_INFO, "[zezi/%c] **responsed from %s, %u vur, elapsed %d, server ts %llu, wan ip %s",
                 tc, fromText.c_str(), static_cast<unsigned>(list.size()), elapsed, serverTs,
                 commons::desensetize(e.localWanIp, 3).c_str());
    m_selector->reportSuccess(from);
    e.successCount = ++m_successCount;
    e.code = 0;
    const std::string* country = detail(res.details, 3);
    if (country && *country == "CN") m_callContext.setCountryFlag(1);
    const std::string* hint = detail(res.details, 4);
    if (hint && !hint->empty()) m_callContext.setVurLoginHint(*hint);
    m_callContext.setServerTime(static_cast<int64_t>(res.serverTs), nowMs);
    m_jobPending = false;
    const std::string* vid = detail(res.details, 8);
    uint32_t parsed = 0;
    if (vid && !vid->empty() && m_callContext.vid() == 0 && parseU32(*vid, parsed)) m_callContext.setVid(parsed);
    e.vid = m_callContext.vid();
    loadVurFromConfig(e.vurList, 0);
  }
  emit(e);
  if (e.code == 0) releaseTcpAfterAnswer(udp);
  if (res.code != 0) m_callContext.setLoginStrategy(3);
  // After the job is done, so the answers to this further attempt count.
  if (refresh) onRefreshVurList();
}

void ZeziClient::onGetVurRes_v1(const protocol::PGetVur_Res_v1& res, const sockaddr_t& from, bool udp) {
  protocol::PGetVur_Res_v2 v2;
  v2.code = res.code;
  for (const protocol::vur_ipv4_entry& entry : res.entries) {
    commons::address_info_v2 a;
    a.ip = protocol::ipv4_text(entry);
    a.ports.push_back(entry.port);
    v2.entries.push_back(std::move(a));
  }
  onGetVurRes(v2, from, udp);
}

void ZeziClient::onGetVurRes(const protocol::PGetVur_Res& res, const sockaddr_t& from, bool udp) {
  const char tc = udp ? 'u' : 't';
  const std::string fromText = commons::ip::to_string(from);
  const int64_t nowMs = static_cast<int64_t>(now());
  const int elapsed = static_cast<int>(static_cast<uint32_t>(nowMs) - m_callContext.joinStartTime());
  signal::ZeziEventData e;
  e.cid = e.uid = 0xFFFFFFFFu;
  e.server = from;
  e.serverCode = static_cast<int>(res.code);
  if (res.code != 0) {
    commons::log(commons::LOG_FILTER_ERROR, "[zezi/%c] responsed from %s with error: %d, elapsed: %d", tc,
                 fromText.c_str(), static_cast<int>(res.code), elapsed);
    m_selector->reportFailure(from, static_cast<int>(res.code));
    e.code = findVurEventCode(res.code);
  } else if (res.entries.empty()) {
    commons::log(commons::LOG_FILTER_ERROR, "[zezi/%c] responsed from %s without vur, elapsed: %d", tc,
                 fromText.c_str(), elapsed);
    m_selector->reportFailure(from, -1);
    e.code = 103;
  } else {
    commons::log(commons::LOG_FILTER_INFO, "[zezi/%c] **responsed from %s, %u vur refreshed", tc, fromText.c_str(),
                 static_cast<unsigned>(res.entries.size()));
    m_selector->reportSuccess(from);
    ++m_successCount;
    m_jobPending = false;
    e.code = 0;
    e.responseTime = static_cast<int>(nowMs - m_jobStartMs);
    loadVurAddressList(e.vurList, res.entries);
  }
  emit(e);
  if (e.code == 0) releaseTcpAfterAnswer(udp);
}

void ZeziClient::loadVurAddressList(std::vector<vur_address_info>& out,
                                    const std::vector<commons::address_info_v2>& in) {
  if (loadVurFromConfig(out, kFindVurPort)) return;
  for (const commons::address_info_v2& a : in) {
    vur_address_info v;
    if (commons::ip::is_ipv4_literal(a.ip))
      v.ip = a.ip;
    else if (a.ip.find(':') != std::string::npos)
      v.ip = a.ip.substr(0, a.ip.find('%'));
    v.port = kFindVurPort;
    out.push_back(std::move(v));
  }
}

bool ZeziClient::loadVurFromConfig(std::vector<vur_address_info>& list, uint16_t port) {
  const std::vector<std::string>& configured = m_callContext.parameters().network.vurList.values();
  if (configured.empty()) return false;
  if (port == 0) port = m_callContext.parameters().network.vurPort.value();
  std::vector<vur_address_info> built;
  for (const std::string& text : configured) {
    if (!commons::ip::is_ipv4_literal(text) && text.find(':') == std::string::npos) continue;
    vur_address_info v;
    v.ip = text;
    v.port = port;
    v.ticket = protocol::buildLocalTicket(m_callContext.vid(), m_callContext.channelName());
    built.push_back(std::move(v));
  }
  if (built.empty()) return false;
  list = std::move(built);
  return true;
}

}  // namespace rtc
}  // namespace tavro
