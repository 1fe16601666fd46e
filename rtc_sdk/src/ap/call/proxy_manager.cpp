#include "rtc_sdk/src/ap/call/proxy_manager.h"

#include <arpa/inet.h>
#include <cJSON.h>

#include <algorithm>
#include <cstring>

#include "rtc_sdk/src/ap/ap_address.h"
#include "rtc_sdk/src/ap/worker_manager/worker_manager_messages.h"
#include "rtc_sdk/src/base/log.h"
#include "rtc_sdk/src/call/call_context.h"
#include "rtc_sdk/src/call/call_parameter_collection.h"
#include "rtc_sdk/src/call/call_signal_collection.h"

namespace tavro {
namespace base {

using commons::log;
using commons::LOG_FILTER_ERROR;
using commons::LOG_FILTER_INFO;
using commons::LOG_FILTER_WARN;
using commons::ip::to_string;

namespace {

// Only address literals: a host name is never resolved here.
bool literalAddress(const std::string& text, int port, commons::ip::sockaddr_t& out) {
  if (text.empty() || port <= 0 || port > 65535) return false;
  out = commons::ip::to_address(text, static_cast<uint16_t>(port));
  if (out.sa.sa_family == AF_INET) return true;
  in6_addr probe;
  return out.sa.sa_family == AF_INET6 && inet_pton(AF_INET6, text.c_str(), &probe) == 1;
}

void setPort(commons::ip::sockaddr_t& a, uint16_t port) {
  if (a.sa.sa_family == AF_INET) a.sin.sin_port = htons(port);
  if (a.sa.sa_family == AF_INET6) a.sin6.sin6_port = htons(port);
}

std::string listText(const std::list<std::string>& list) {
  std::string out;
  for (const std::string& a : list) out += a + ", ";
  return out;
}

}  // namespace

void getIPListFromString(std::list<std::string>& out, const std::string& json) {
  out.clear();
  cJSON* root = cJSON_ParseWithLength(json.data(), json.size());
  if (cJSON_IsArray(root)) {
    const cJSON* item = nullptr;
    cJSON_ArrayForEach(item, root) {
      if (cJSON_IsString(item) && item->valuestring && commons::ip::is_address_literal(item->valuestring))
        out.push_back(item->valuestring);
    }
  }
  cJSON_Delete(root);
}

ProxyManager::ProxyManager(rtc::CallContext& call, Hooks hooks) : call_(call), hooks_(std::move(hooks)) {
  call_.signals().joinRequested.connect(this, [this](const rtc::protocol::CmdJoinChannel&) { onJoinChannel(); });
  call_.signals().callLeft.connect(this, [this]() { onLeaveChannel(); });
}

ProxyManager::~ProxyManager() {
  observers_.clear();
  proxyServers_.clear();
  channel_.reset();
  proxyAddress_.reset();
  availabilityTimer_.reset();
  proxyClient_.reset();
}

void ProxyManager::stopWatch() {
  availabilityTimer_.reset();
  proxyClient_.reset();
}

int ProxyManager::setProxyConfig(int type, const std::string& value, int port) {
  switch (type) {
    case 0: {
      sockaddr_t address;
      if (!literalAddress(value, port, address)) return -2;
      log(LOG_FILTER_INFO, "[proxy] set proxy %s", to_string(address).c_str());
      stopWatch();
      updateProxyServer(&address);
      break;
    }
    case 1:
      log(LOG_FILTER_INFO, "[proxy] set domain %s", value.c_str());
      domain_ = value;
      fixedList_ = false;
      stopWatch();
      if (call_.callState() == rtc::CallContext::kInCall) requireProxyFromLBS();
      break;
    case 2:
      getIPListFromString(lbsList_, value);
      if (lbsList_.empty()) return -2;
      if (port < 0 || port > 65535) {
        lbsList_.clear();
        return -2;
      }
      lbsPort_ = static_cast<uint16_t>(port);
      log(LOG_FILTER_INFO, "[proxy] set lbs list: %sport: %u", listText(lbsList_).c_str(),
          static_cast<unsigned>(lbsPort_));
      fixedList_ = false;
      stopWatch();
      if (call_.callState() == rtc::CallContext::kInCall) requireProxyFromLBS();
      break;
    case 3: {
      std::list<std::string> list;
      getIPListFromString(list, value);
      if (port <= 0 || port > 65535 || list.empty()) return -2;
      proxyServers_.clear();
      for (const std::string& a : list) addProxyServer(commons::ip::to_address(a, static_cast<uint16_t>(port)));
      log(LOG_FILTER_INFO, "[proxy] set proxy list: %sport: %u", listText(list).c_str(),
          static_cast<unsigned>(port));
      fixedList_ = true;
      stopWatch();
      checkProxyServerAvailability();
      break;
    }
    case 4:
      log(LOG_FILTER_INFO, "[proxy] set no proxy");
      stopWatch();
      updateProxyServer(nullptr);
      break;
    default:
      return -2;
  }
  proxyType_ = type;
  return 0;
}

void ProxyManager::setPortAllocator(std::shared_ptr<commons::port_allocator>& allocator) {
  if (proxyClient_) proxyClient_->setPortAllocator(allocator);
}

bool ProxyManager::isProxyActivated() const {
  const int type = call_.parameters().network.proxyServer.first();
  return type != -1 && type != 4;
}

void ProxyManager::registerObserver(const std::shared_ptr<IProxyManagerObserver>& observer) {
  if (!observer || findObserver(observer.get())) return;
  observers_.push_back(observer);
}

void ProxyManager::unregisterObserver(const std::shared_ptr<IProxyManagerObserver>& observer) {
  observers_.remove_if([&](const std::weak_ptr<IProxyManagerObserver>& o) {
    auto live = o.lock();
    return !live || live == observer;
  });
}

std::shared_ptr<IProxyManagerObserver> ProxyManager::findObserver(IProxyManagerObserver* observer) const {
  for (const auto& o : observers_)
    if (auto live = o.lock())
      if (live.get() == observer) return live;
  return nullptr;
}

void ProxyManager::stopProxy() {
  if (proxyType_ != 1 && proxyType_ != 2) return;
  proxyClient_.reset();
  availabilityTimer_.reset();
  proxyServers_.clear();
  if (channel_) channel_->cleanup();
}

void ProxyManager::onJoinChannel() {
  if (proxyType_ == 1 || proxyType_ == 2) requireProxyFromLBS();
}

void ProxyManager::onLeaveChannel() { stopProxy(); }

void ProxyManager::requireProxyFromLBS() {
  sweepProxyServers();
  if (!channel_) {
    channel_ = makeCallWorkerManagerChannel(hooks_.env, call_, this);
  }
  WorkerManagerChannel::Configuration config;
  if (!domain_.empty()) config.domainList.push_back(domain_);
  if (!lbsList_.empty()) config.ipList = lbsList_;
  config.ipListPort = lbsPort_;
  channel_->initialize(std::move(config));
  channel_->establishConnection("cloud_proxy", generateConnectionRequest());
}

std::string ProxyManager::generateConnectionRequest() const {
  protocol::PAllocateRequest r;
  r.command = "allocateEdge";
  r.sid = call_.sessionId();
  r.appId = call_.applicationId();
  r.token = call_.channelKey();
  r.ts = hooks_.env.clock->steadyMs();
  r.cname = call_.channelName();
  return jpacker::jpack(r);
}

void ProxyManager::onWorkerManagerReady(WorkerManagerChannel* channel) { sendLoginRequest(channel); }

void ProxyManager::sendLoginRequest(WorkerManagerChannel* channel) {
  protocol::PProxyJoin join;
  join.appId = call_.applicationId();
  join.cname = call_.channelName();
  join.uid = std::to_string(call_.localUid());
  join.sdkVersion = hooks_.sdkVersion ? hooks_.sdkVersion() : std::string();
  join.sid = call_.sessionId();
  join.ts = hooks_.env.clock->steadyMs();
  if (channel) channel->sendMessage(jpacker::jpack(join));
}

void ProxyManager::onPacket(WorkerManagerChannel* channel, const std::string&, std::string& json) {
  if (!channel) return;
  protocol::PProxyResponse response;
  jpacker::junpack(response, json);
  const sockaddr_t manager = channel->addr();
  if (response.code == 200 && response.port != 0) {
    sockaddr_t edge = manager;
    setPort(edge, response.port);
    channel->selectWorker(edge);
    if (addProxyServer(edge)) checkProxyServerAvailability();
    channel->closeChannel(true, true);
    return;
  }
  if (response.code == 200)
    log(LOG_FILTER_WARN, "[proxy] worker manager %s return port 0", to_string(manager).c_str());
  else
    log(LOG_FILTER_WARN, "[proxy] worker manger error: %s: %u, %s", to_string(manager).c_str(),
        static_cast<unsigned>(response.code), response.reason.c_str());
  channel->createChannel();
}

void ProxyManager::onCode(WorkerManagerChannel* channel, const WorkerManagerErrorCode& code) {
  switch (code) {
    case kWmNoAvailableServer:
    case kWmNoTcpPort:
    case kWmNoValidIp:
    case kWmTooFast:
    case kWmTempError:
    case kWmServerError:
      requireProxyFromLBS();
      break;
    case kWmUdpBindError:
    case kWmTcpError:
    case kWmTimeout:
    case kWmNoCommand:
      if (channel) channel->createChannel();
      break;
    case kWmInvalidArgument:
    case kWmNoWorkerRequest:
      log(LOG_FILTER_ERROR, "[proxy] stopped since uncoverable error %s",
          WorkerManagerChannel::getCodeDescription(code));
      break;
    default:
      break;
  }
}

bool ProxyManager::addProxyServer(const sockaddr_t& address) {
  for (ProxyServers& s : proxyServers_) {
    if (s.address.sa.sa_family != address.sa.sa_family || !commons::ip::same_address(s.address, address)) continue;
    if (s.state != 2) return false;
    s.state = 0;
    log(LOG_FILTER_INFO, "[proxy] recycle proxy server: %s", to_string(address).c_str());
    return true;
  }
  log(LOG_FILTER_INFO, "[proxy] add proxy server: %s", to_string(address).c_str());
  ProxyServers s;
  s.address = address;
  proxyServers_.push_back(s);
  return true;
}

void ProxyManager::sweepProxyServers() {
  proxyServers_.erase(std::remove_if(proxyServers_.begin(), proxyServers_.end(),
                                     [](const ProxyServers& s) { return s.state == 2; }),
                      proxyServers_.end());
}

void ProxyManager::checkProxyServerAvailability() {
  if (!availabilityTimer_)
    availabilityTimer_ =
        hooks_.env.clock->createTimer([this] { checkProxyServerAvailability(); }, kCheckIntervalMs, true);
  if (proxyClient_ && proxyClient_->isActive()) return;
  for (ProxyServers& s : proxyServers_) {
    if (s.state != 1) continue;
    s.state = 2;
    log(LOG_FILTER_WARN, "[proxy] %s timedout", to_string(s.address).c_str());
  }
  for (ProxyServers& s : proxyServers_) {
    if (s.state != 0) continue;
    proxyClient_.reset(new ProxyClient(hooks_.env, call_.portAllocator(), s.address));
    s.state = 1;
    const sockaddr_t chosen = s.address;
    updateProxyServer(&chosen);
    return;
  }
  if (fixedList_) {
    // The fixed list is tried over and over.
    if (proxyServers_.empty()) return;
    for (ProxyServers& s : proxyServers_) s.state = 0;
    checkProxyServerAvailability();
    return;
  }
  if (proxyClient_) {
    if (channel_) channel_->reportWorkerFailure(proxyClient_->server());
    proxyClient_.reset();
  }
  updateProxyServer(nullptr);
  if (channel_) channel_->createChannel();
  availabilityTimer_.reset();
}

void ProxyManager::updateProxyServer(const sockaddr_t* address) {
  if (address) {
    proxyAddress_.reset(new sockaddr_t(*address));
    log(LOG_FILTER_INFO, "[proxy] update proxy server to %s", to_string(*address).c_str());
  } else {
    proxyAddress_.reset();
    log(LOG_FILTER_INFO, "[proxy] update proxy server to null");
  }
  call_.onProxyAddrUpdated(proxyAddress_.get());
  auto copy = observers_;
  for (const auto& o : copy)
    if (auto live = o.lock()) live->onProxyAddressChanged(proxyAddress_.get());
}

}  // namespace base
}  // namespace tavro
