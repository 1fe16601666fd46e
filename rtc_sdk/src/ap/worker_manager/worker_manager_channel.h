// The client side of the network's worker managers: asks an access point
// for them, links to one over TCP (or UDP) through the selector, and carries
// JSON commands both ways in worker-manager messages. Readiness, received
// commands and error codes reach the one owner through three callbacks;
// codes always come from a zero-delay timer. Everything runs on the thread
// of the environment's engine; times and timers come from its clock.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "rtc_sdk/src/ap/ap_client.h"
#include "rtc_sdk/src/ap/ap_event.h"
#include "rtc_sdk/src/ap/ap_manager.h"
#include "rtc_sdk/src/ap/worker_manager/worker_manager_messages.h"
#include "rtc_sdk/src/ap/worker_manager/worker_manager_selector.h"
#include "rtc_sdk/src/base/ip_sockaddr.h"
#include "rtc_sdk/src/base/log.h"
#include "rtc_sdk/src/base/port_allocator.h"
#include "rtc_sdk/src/base/sigslot.h"
#include "rtc_sdk/src/base/tcp_client.h"
#include "rtc_sdk/src/base/udp_server.h"

namespace tavro {
namespace base {

enum WorkerManagerErrorCode {
  kWmNoAvailableServer = 0,
  kWmUdpBindError = 1,
  kWmTcpError = 2,
  kWmTimeout = 3,
  kWmResponseSuccess = 4,
  kWmNoCommand = 5,
  kWmNoTcpPort = 6,
  kWmNoValidIp = 7,
  kWmInvalidArgument = 8,
  kWmNoWorkerRequest = 9,
  kWmTooFast = 10,
  kWmTempError = 11,
  kWmServerError = 12,
};

class WorkerManagerChannel;

struct WorkerManagerChannelCallbacks {
  std::function<void(WorkerManagerChannel*)> onReady;
  std::function<void(WorkerManagerChannel*, const std::string& command, std::string& json)> onPacket;
  std::function<void(WorkerManagerChannel*, const WorkerManagerErrorCode&)> onCode;
};

class WorkerManagerChannel : public sigslot::has_slots<> {
 public:
  typedef WorkerManagerConnectType CONNECT_TYPE;
  typedef commons::ip::sockaddr_t sockaddr_t;

  struct Configuration {
    std::vector<std::string> domainList;
    std::vector<uint16_t> portList;
    std::list<std::string> ipList;
    int32_t ipListPort = 0;
    CONNECT_TYPE connectType = kWorkerManagerTcp;
  };

  // What the channel takes from its call: the login strategy the access
  // point is asked with, and the UDP port allocator (may be empty).
  struct CallHooks {
    std::function<int()> loginStrategy;
    std::shared_ptr<commons::port_allocator> portAllocator;
  };

  // Delays access-point requests after the worker manager said it is
  // overloaded: 4000 ms, doubling up to 30000 ms; a success clears it.
  class ConnectionStrategy {
   public:
    static constexpr uint64_t kFirstBackoffMs = 4000;
    static constexpr uint64_t kMaxBackoffMs = 30000;
    explicit ConnectionStrategy(IRtcClock& clock) : clock_(clock) {}
    void connect(std::function<void()>&& job);
    void onCode(WorkerManagerErrorCode code);
    uint64_t backoffMs() const { return backoffMs_; }
    uint64_t nextAllowedMs() const { return nextAllowedMs_; }

   private:
    IRtcClock& clock_;
    std::unique_ptr<commons::timer_base> timer_;
    std::function<void()> job_;
    uint64_t nextAllowedMs_ = 0;
    uint64_t backoffMs_ = 0;
  };

  static constexpr uint64_t kSilenceMs = 5000;
  static constexpr unsigned long kCheckIntervalMs = 2000;

  WorkerManagerChannel(APEnvironment environment, CallHooks hooks, WorkerManagerChannelCallbacks&& callbacks);
  ~WorkerManagerChannel() override;
  WorkerManagerChannel(const WorkerManagerChannel&) = delete;
  WorkerManagerChannel& operator=(const WorkerManagerChannel&) = delete;

  void initialize(Configuration&& config);
  // -3 unless initialized and not yet asked; else 0.
  int establishConnection(const std::string& serviceName, const std::string& request);
  void createChannel();
  void closeChannel(bool ok, bool drop);
  void cleanup();
  // -3 without a usable link; else the link's send result.
  int sendMessage(const std::string& json);
  sockaddr_t addr() const;
  bool isSupport(CONNECT_TYPE type) const { return type == connectType_; }
  void selectWorker(const sockaddr_t& worker);
  void reportWorkerFailure(const sockaddr_t& worker);
  int state() const { return state_; }
  const ConnectionStrategy& strategy() const { return strategy_; }

  static const char* getCodeDescription(int code);
  static WorkerManagerErrorCode convertServerCode(int code);

  // The access-point client's events.
  void onAPEvent(const rtc::signal::APEventData& event);

 private:
  void createTcpChannel();
  void createUdpChannel();
  void onConnect(commons::tcp_client_base* link, bool connected);
  void onSocketError(commons::tcp_client_base* link);
  void onTcpPacket(commons::tcp_client_base* link, commons::unpacker& u, uint16_t service, uint16_t uri);
  void onUdpPacket(const sockaddr_t& from, commons::unpacker& u, uint16_t service, uint16_t uri);
  void dispatch(uint16_t uri, commons::unpacker& u, const sockaddr_t& from);
  void onWorkerManagerMessage(const protocol::PWorkerManagerMessage& message);
  void startConnectionTimeoutCheck();
  void onConnectionTimeoutCheck();
  void emitErrorCode(WorkerManagerErrorCode code);
  bool ipv6Only() const;
  sockaddr_t usableAddress(const std::string& text, uint16_t port) const;

  APEnvironment env_;
  CallHooks hooks_;
  WorkerManagerChannelCallbacks callbacks_;
  ConnectionStrategy strategy_;
  std::unique_ptr<APManager> apManager_;
  std::unique_ptr<APClient> apClient_;
  WorkerManagerSelector selector_;
  std::unique_ptr<commons::timer_base> timeoutTimer_;
  std::unique_ptr<commons::timer_base> errorTimer_;
  WorkerManagerErrorCode pendingCode_ = kWmNoAvailableServer;
  int state_ = 0;
  Configuration config_;
  CONNECT_TYPE connectType_ = kWorkerManagerTcp;
  std::unique_ptr<commons::udp_server_base> udp_;
  std::unique_ptr<commons::tcp_client_base> tcp_;
  sockaddr_t udpServer_;
  bool inTcpCallback_ = false;
  commons::drop_log unknownUris_;  // a line a second
};

// A channel for a service of a call: the call's login strategy and port
// allocator, and every callback to the owner's onWorkerManagerReady,
// onPacket and onCode.
template <class Call, class Owner>
std::unique_ptr<WorkerManagerChannel> makeCallWorkerManagerChannel(const APEnvironment& environment, Call& call,
                                                                   Owner* owner) {
  WorkerManagerChannel::CallHooks hooks;
  hooks.loginStrategy = [&call] { return call.loginStrategy(); };
  hooks.portAllocator = call.portAllocator();
  WorkerManagerChannelCallbacks cb;
  cb.onReady = [owner](WorkerManagerChannel* c) { owner->onWorkerManagerReady(c); };
  cb.onPacket = [owner](WorkerManagerChannel* c, const std::string& command, std::string& json) {
    owner->onPacket(c, command, json);
  };
  cb.onCode = [owner](WorkerManagerChannel* c, const WorkerManagerErrorCode& code) { owner->onCode(c, code); };
  return std::unique_ptr<WorkerManagerChannel>(new WorkerManagerChannel(environment, std::move(hooks), std::move(cb)));
}

}  // namespace base
}  // namespace tavro
