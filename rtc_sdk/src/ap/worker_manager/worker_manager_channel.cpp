#include "rtc_sdk/src/ap/worker_manager/worker_manager_channel.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "rtc_sdk/src/ap/ap_request.h"
#include "rtc_sdk/src/ap/worker_manager/worker_manager_messages.h"
#include "rtc_sdk/src/base/ip_address.h"
#include "rtc_sdk/src/base/ip_nat64.h"
#include "rtc_sdk/src/base/json_wrapper.h"
#include "rtc_sdk/src/base/log.h"
#include "rtc_sdk/src/base/network_monitor.h"

namespace tavro {
namespace base {

using commons::log;
using commons::LOG_FILTER_ERROR;
using commons::LOG_FILTER_INFO;
using commons::LOG_FILTER_WARN;
using commons::ip::to_string;

namespace {

constexpr uint16_t kWorkerManagerFlag = 0x100;

commons::ip::sockaddr_t zeroAddress() {
  commons::ip::sockaddr_t a;
  std::memset(&a, 0, sizeof a);
  return a;
}

}  // namespace

// ---- strategy -----------------------------------------------------------

void WorkerManagerChannel::ConnectionStrategy::connect(std::function<void()>&& job) {
  const uint64_t now = clock_.steadyMs();
  if (now < nextAllowedMs_) {
    job_ = std::move(job);
    if (!timer_) {
      timer_ = clock_.createTimer(
          [this] {
            std::function<void()> due = std::move(job_);
            job_ = nullptr;
            // The timer goes first: the job may arm a new one.
            std::unique_ptr<commons::timer_base> done = std::move(timer_);
            if (due) due();
          },
          static_cast<unsigned long>(nextAllowedMs_ - now), false);
    }
    return;
  }
  timer_.reset();
  job_ = nullptr;
  job();
}

void WorkerManagerChannel::ConnectionStrategy::onCode(WorkerManagerErrorCode code) {
  if (code == kWmResponseSuccess) {
    backoffMs_ = 0;
    nextAllowedMs_ = 0;
    timer_.reset();
    job_ = nullptr;
    return;
  }
  if (code != kWmTooFast && code != kWmTempError && code != kWmServerError) return;
  backoffMs_ = backoffMs_ == 0 ? kFirstBackoffMs : std::min(backoffMs_ * 2, kMaxBackoffMs);
  nextAllowedMs_ = clock_.steadyMs() + backoffMs_;
}

// ---- codes ----------------------------------------------------------------

const char* WorkerManagerChannel::getCodeDescription(int code) {
  switch (code) {
    case kWmNoAvailableServer: return "No available worker manager";
    case kWmUdpBindError: return "Udp bind socket error";
    case kWmTcpError: return "Tcp connection error";
    case kWmResponseSuccess: return "Server response success";
    case kWmNoCommand: return "Error: Server response has not command";
    case kWmNoTcpPort: return "Error: App center response without TCP port";
    case kWmNoValidIp: return "Error: App center response without valid ip";
    case kWmInvalidArgument: return "Error: App center response invalid argument";
    case kWmNoWorkerRequest: return "Error: no worker request";
    case kWmTooFast: return "Error: Server request too fast";
    case kWmTempError: return "Error: Server temp error";
    case kWmServerError: return "Error: Server error";
    default: return "";
  }
}

WorkerManagerErrorCode WorkerManagerChannel::convertServerCode(int code) {
  switch (code) {
    case 200: return kWmResponseSuccess;
    case 400: return kWmInvalidArgument;
    case 404: return kWmNoWorkerRequest;
    case 429: return kWmTooFast;
    case 500:
    case 501:
    case 502: return kWmTempError;
    default: return kWmServerError;
  }
}

// ---- life -----------------------------------------------------------------

WorkerManagerChannel::WorkerManagerChannel(APEnvironment environment, CallHooks hooks,
                                           WorkerManagerChannelCallbacks&& callbacks)
    : env_(std::move(environment)),
      hooks_(std::move(hooks)),
      callbacks_(std::move(callbacks)),
      strategy_(*env_.clock),
      selector_(*env_.clock),
      udpServer_(zeroAddress()) {
  if (env_.factory && env_.factory->udp_server_creator && env_.engine) {
    commons::udp_server_callbacks cb;
    cb.datagram_handler = commons::default_udp_packet_handler(
        [this](commons::udp_server_base*, const sockaddr_t& from, commons::unpacker& u, uint16_t service,
               uint16_t uri) { onUdpPacket(from, u, service, uri); });
    udp_.reset(env_.factory->udp_server_creator(env_.engine, std::move(cb)));
    if (udp_ && hooks_.portAllocator) udp_->set_port_allocator(hooks_.portAllocator);
  }
}

WorkerManagerChannel::~WorkerManagerChannel() {
  errorTimer_.reset();
  timeoutTimer_.reset();
  tcp_.reset();
  udp_.reset();
  apClient_.reset();
  apManager_.reset();
}

void WorkerManagerChannel::initialize(Configuration&& config) {
  cleanup();
  config_ = std::move(config);
  connectType_ = config_.connectType;
  APManager::DefaultConfig ap;
  if (!config_.domainList.empty()) ap.hostList = config_.domainList;
  if (!config_.portList.empty()) ap.portList = config_.portList;
  if (!config_.ipList.empty()) ap.customizedApList = config_.ipList;
  ap.customizedApPort = static_cast<uint16_t>(config_.ipListPort);
  if (apManager_) {
    apManager_->setConfig(&ap);
  } else {
    apManager_.reset(new APManager(env_, &ap));
    apClient_ = apManager_->createAPClient();
    APClientCallbacks cb;
    cb.loginStrategy = hooks_.loginStrategy;
    apClient_->setCallbacks(std::move(cb));
    apClient_->apEvent.connect(this, &WorkerManagerChannel::onAPEvent);
  }
  state_ = 1;
}

int WorkerManagerChannel::establishConnection(const std::string& serviceName, const std::string& request) {
  if (state_ != 1) return -3;
  strategy_.connect([this, serviceName, request] {
    if (apClient_) apClient_->requireWorkerManager(serviceName, request);
    state_ = 2;
  });
  return 0;
}

void WorkerManagerChannel::createChannel() {
  closeChannel(false, true);
  createTcpChannel();
  createUdpChannel();
}

void WorkerManagerChannel::closeChannel(bool ok, bool drop) {
  const sockaddr_t current = addr();
  if (!ok)
    selector_.reportFailure(current, connectType_, static_cast<uint32_t>(-1));
  else if (drop)
    selector_.reportFailure(current, connectType_, 0);
  else
    selector_.reportSuccess(current, connectType_);
  if (tcp_) {
    if (inTcpCallback_) {
      // Freed by the engine once the running callback returns.
      tcp_->close(true);
      tcp_.release();
    } else {
      tcp_.reset();
    }
  }
  if (udp_) udp_->close();
  timeoutTimer_.reset();
}

void WorkerManagerChannel::cleanup() {
  closeChannel(true, true);
  if (apClient_) apClient_->stopWork();
  selector_.reinitialize();
}

// ---- sending ---------------------------------------------------------------

int WorkerManagerChannel::sendMessage(const std::string& json) {
  const protocol::PWorkerManagerMessage message(json);
  if (connectType_ == kWorkerManagerTcp && tcp_ && tcp_->is_connected()) return tcp_->send_message(message);
  if (connectType_ == kWorkerManagerUdp && udp_ && udp_->binded()) return udp_->send_message(udpServer_, message);
  return -3;
}

WorkerManagerChannel::sockaddr_t WorkerManagerChannel::addr() const {
  if (connectType_ == kWorkerManagerTcp && tcp_) return tcp_->remote_socket_address();
  if (connectType_ == kWorkerManagerUdp && udp_ && udp_->binded()) return udpServer_;
  return zeroAddress();
}

void WorkerManagerChannel::selectWorker(const sockaddr_t& worker) {
  selector_.selectWorker(addr(), connectType_, worker);
}

void WorkerManagerChannel::reportWorkerFailure(const sockaddr_t& worker) {
  selector_.reportWorkerFailure(worker, connectType_);
}

// ---- the access point's answer ----------------------------------------------------

bool WorkerManagerChannel::ipv6Only() const { return env_.monitor && env_.monitor->isIpv6Only(); }

// The entry's address as the selector gets it; all zero when unusable here.
WorkerManagerChannel::sockaddr_t WorkerManagerChannel::usableAddress(const std::string& text, uint16_t port) const {
  sockaddr_t a = commons::ip::to_address(text, port);
  if (ipv6Only()) return commons::ip::to_ipv6_address(a);
  if (a.sa.sa_family == AF_INET) return a;
  if (a.sa.sa_family == AF_INET6 && commons::ip::is_ipv4_compatible(a)) {
    sockaddr_t v4 = zeroAddress();
    v4.sin.sin_family = AF_INET;
    v4.sin.sin_port = a.sin6.sin6_port;
    std::memcpy(&v4.sin.sin_addr, reinterpret_cast<const unsigned char*>(&a.sin6.sin6_addr) + 12, 4);
    return v4;
  }
  return zeroAddress();
}

void WorkerManagerChannel::onAPEvent(const rtc::signal::APEventData& event) {
  if (!(event.flag & kWorkerManagerFlag) || event.errorCode != 0 || state_ != 2) return;
  state_ = 3;
  protocol::PAllocateResponse answer;
  jpacker::junpack(answer, event.responseDetail);
  const WorkerManagerErrorCode code = convertServerCode(answer.code);
  strategy_.onCode(code);
  if (code != kWmResponseSuccess) {
    log(LOG_FILTER_WARN, "[wm] Server response with error: %d", answer.code);
    emitErrorCode(code);
    return;
  }
  for (const protocol::PAllocateResponse::Server& server : answer.servers) {
    std::string text;
    if (commons::ip::is_ipv4_literal(server.address))
      text = server.address;
    else if (server.address.find(':') != std::string::npos)
      text = server.address.substr(0, server.address.find('%'));
    if (text.empty()) {
      emitErrorCode(kWmNoValidIp);
      continue;
    }
    if (server.tcp == 0) {
      // The answer's tokens stay masked in the log.
      log(LOG_FILTER_INFO, "[wm] %s", maskTokens(event.responseDetail).c_str());
      emitErrorCode(kWmNoTcpPort);
      continue;
    }
    const sockaddr_t address = usableAddress(text, server.tcp);
    selector_.addServer(kWorkerManagerTcp, &address);
  }
  createTcpChannel();
  createUdpChannel();
}

// ---- links ---------------------------------------------------------------------

void WorkerManagerChannel::createTcpChannel() {
  if (connectType_ != kWorkerManagerTcp) return;
  if (selector_.availSize(kWorkerManagerTcp) == 0) {
    emitErrorCode(kWmNoAvailableServer);
    return;
  }
  if (tcp_) return;
  sockaddr_t server = zeroAddress();
  if (!selector_.select(server, !ipv6Only(), kWorkerManagerTcp)) {
    emitErrorCode(kWmNoAvailableServer);
    return;
  }
  if (!env_.factory || !env_.factory->tcp_client_creator || !env_.engine) {
    emitErrorCode(kWmTcpError);
    return;
  }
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
  tcp_.reset(env_.factory->tcp_client_creator(env_.engine, server, std::move(cb), true));
  if (tcp_ && tcp_->connect()) {
    startConnectionTimeoutCheck();
    return;
  }
  tcp_.reset();
  emitErrorCode(kWmTcpError);
}

void WorkerManagerChannel::createUdpChannel() {
  if (connectType_ != kWorkerManagerUdp) return;
  if (selector_.availSize(kWorkerManagerUdp) == 0) {
    emitErrorCode(kWmNoAvailableServer);
    return;
  }
  if (!udp_) {
    emitErrorCode(kWmUdpBindError);
    return;
  }
  if (!udp_->binded()) {
    const bool v6 = ipv6Only();
    if (!udp_->bind(v6 ? AF_INET6 : AF_INET, v6 ? "::" : "0.0.0.0", 0, 1)) {
      log(LOG_FILTER_ERROR, "[wm] cannot bind to socket, err=%d", errno);
      emitErrorCode(kWmUdpBindError);
      return;
    }
  }
  if (selector_.select(udpServer_, !ipv6Only(), kWorkerManagerUdp)) {
    startConnectionTimeoutCheck();
    if (callbacks_.onReady) callbacks_.onReady(this);
    return;
  }
  udp_->close();
  emitErrorCode(kWmNoAvailableServer);
}

void WorkerManagerChannel::onConnect(commons::tcp_client_base* link, bool connected) {
  if (!tcp_) return;
  log(LOG_FILTER_INFO, "[wm/t] tcp %s with %s,%p", connected ? "connected" : "disconnected",
      tcp_->remote_addr().c_str(), static_cast<void*>(link));
  if (connected) {
    selector_.touch(kWorkerManagerTcp, tcp_->remote_socket_address());
    state_ = 4;
    if (callbacks_.onReady) callbacks_.onReady(this);
    return;
  }
  tcp_->close(false);
  emitErrorCode(kWmTcpError);
}

void WorkerManagerChannel::onSocketError(commons::tcp_client_base* link) {
  log(LOG_FILTER_ERROR, "[wm] socket error on tcp link %p", static_cast<void*>(link));
  if (tcp_) tcp_->close(false);
  emitErrorCode(kWmTcpError);
}

void WorkerManagerChannel::onTcpPacket(commons::tcp_client_base*, commons::unpacker& u, uint16_t, uint16_t uri) {
  inTcpCallback_ = true;
  selector_.touch(connectType_, addr());
  if (tcp_) dispatch(uri, u, tcp_->remote_socket_address());
  inTcpCallback_ = false;
}

void WorkerManagerChannel::onUdpPacket(const sockaddr_t& from, commons::unpacker& u, uint16_t, uint16_t uri) {
  if (!commons::ip::same_address(from, udpServer_)) return;
  selector_.touch(connectType_, addr());
  dispatch(uri, u, from);
}

void WorkerManagerChannel::dispatch(uint16_t uri, commons::unpacker& u, const sockaddr_t& from) {
  if (uri != protocol::PWorkerManagerMessage::kUri) {
    const std::string text = to_string(from);
    unknownUris_.drop(LOG_FILTER_WARN, "unrecognized uri %d from server %s", uri, text.empty() ? "null" : text.c_str());
    return;
  }
  protocol::PWorkerManagerMessage message;
  message.unmarshall(u);
  if (!u.ok()) return;
  onWorkerManagerMessage(message);
}

void WorkerManagerChannel::onWorkerManagerMessage(const protocol::PWorkerManagerMessage& message) {
  commons::cjson::JsonWrapper json(message.json.c_str());
  std::string command;
  json.tryGetStringValue("command", command);
  if (command.empty()) {
    log(LOG_FILTER_WARN, "[wm] Get empty command, %s", maskTokens(message.json).c_str());
    emitErrorCode(kWmNoCommand);
    return;
  }
  std::string text = message.json;
  if (callbacks_.onPacket) callbacks_.onPacket(this, command, text);
}

// ---- time-outs and codes ---------------------------------------------------------------

void WorkerManagerChannel::startConnectionTimeoutCheck() {
  if (timeoutTimer_) return;
  timeoutTimer_ = env_.clock->createTimer([this] { onConnectionTimeoutCheck(); }, kCheckIntervalMs, true);
}

void WorkerManagerChannel::onConnectionTimeoutCheck() {
  if (selector_.checkTimeout(connectType_, kSilenceMs, addr())) emitErrorCode(kWmTimeout);
}

void WorkerManagerChannel::emitErrorCode(WorkerManagerErrorCode code) {
  timeoutTimer_.reset();
  log(LOG_FILTER_INFO, "[wm] code with %d, %s", static_cast<int>(code), getCodeDescription(code));
  if (!callbacks_.onCode) return;
  pendingCode_ = code;
  // A later code before delivery replaces this one.
  errorTimer_ = env_.clock->createTimer(
      [this] {
        std::unique_ptr<commons::timer_base> done = std::move(errorTimer_);
        const WorkerManagerErrorCode due = pendingCode_;
        callbacks_.onCode(this, due);
      },
      0, false);
}

}  // namespace base
}  // namespace tavro
