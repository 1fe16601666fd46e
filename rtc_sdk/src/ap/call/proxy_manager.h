// Decides through which cloud proxy, if any, the call's traffic goes: a
// fixed address, a fixed list of candidates tried in turn, or an edge proxy
// a worker manager allocates at each join; every candidate is watched by a
// proxy client and abandoned when it stops answering. Each change of the
// address goes to the call context and the observers. Runs on the
// environment's engine thread; times and timers come from its clock.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "rtc_sdk/src/ap/ap_manager.h"
#include "rtc_sdk/src/ap/call/proxy_client.h"
#include "rtc_sdk/src/ap/worker_manager/worker_manager_channel.h"
#include "rtc_sdk/src/base/ip_sockaddr.h"
#include "rtc_sdk/src/base/sigslot.h"
#include "rtc_sdk/src/call/call_services.h"

namespace tavro {
namespace rtc {
class CallContext;
}  // namespace rtc
namespace base {

class IProxyManagerObserver {
 public:
  virtual ~IProxyManagerObserver() {}
  // Null: no proxy.
  virtual void onProxyAddressChanged(const commons::ip::sockaddr_t* address) = 0;
};

// Clears `out`, then appends every string of the JSON array `json` that is
// an address literal; anything else yields nothing.
void getIPListFromString(std::list<std::string>& out, const std::string& json);

class ProxyManager : public rtc::IProxyManager, public sigslot::has_slots<> {
 public:
  typedef commons::ip::sockaddr_t sockaddr_t;
  static constexpr unsigned long kCheckIntervalMs = 2000;

  struct ProxyServers {
    sockaddr_t address;
    int32_t state = 0;  // 0 untried, 1 being tried, 2 timed out
  };
  // What the manager takes beside the call: the sockets' environment and
  // the SDK version the join request names.
  struct Hooks {
    APEnvironment env;
    std::function<std::string()> sdkVersion;
  };

  ProxyManager(rtc::CallContext& call, Hooks hooks);
  ~ProxyManager() override;
  ProxyManager(const ProxyManager&) = delete;
  ProxyManager& operator=(const ProxyManager&) = delete;

  int setProxyConfig(int type, const std::string& value, int port) override;
  void setPortAllocator(std::shared_ptr<commons::port_allocator>& allocator) override;
  const sockaddr_t* getProxyAddr() const { return proxyAddress_.get(); }
  bool isProxyActivated() const;
  void registerObserver(const std::shared_ptr<IProxyManagerObserver>& observer);
  void unregisterObserver(const std::shared_ptr<IProxyManagerObserver>& observer);
  std::shared_ptr<IProxyManagerObserver> findObserver(IProxyManagerObserver* observer) const;
  void stopProxy();

  int proxyType() const { return proxyType_; }
  const std::vector<ProxyServers>& proxyServers() const { return proxyServers_; }
  const ProxyClient* proxyClient() const { return proxyClient_.get(); }
  WorkerManagerChannel* channel() const { return channel_.get(); }

  // Internal steps, public for their tests.
  void onJoinChannel();
  void onLeaveChannel();
  void requireProxyFromLBS();
  void sendLoginRequest(WorkerManagerChannel* channel);
  std::string generateConnectionRequest() const;
  template <class Call, class Owner>
  friend std::unique_ptr<WorkerManagerChannel> makeCallWorkerManagerChannel(const APEnvironment&, Call&, Owner*);
  void onWorkerManagerReady(WorkerManagerChannel* channel);
  void onPacket(WorkerManagerChannel* channel, const std::string& command, std::string& json);
  void onCode(WorkerManagerChannel* channel, const WorkerManagerErrorCode& code);
  bool addProxyServer(const sockaddr_t& address);
  void sweepProxyServers();
  void checkProxyServerAvailability();
  void updateProxyServer(const sockaddr_t* address);

 private:
  void stopWatch();

  rtc::CallContext& call_;
  Hooks hooks_;
  std::unique_ptr<ProxyClient> proxyClient_;
  std::unique_ptr<commons::timer_base> availabilityTimer_;
  std::unique_ptr<sockaddr_t> proxyAddress_;
  std::unique_ptr<WorkerManagerChannel> channel_;
  std::string domain_;
  std::list<std::string> lbsList_;
  std::vector<ProxyServers> proxyServers_;
  uint16_t lbsPort_ = 0;
  bool fixedList_ = false;
  std::list<std::weak_ptr<IProxyManagerObserver>> observers_;
  int32_t proxyType_ = 4;
};

}  // namespace base
}  // namespace tavro
