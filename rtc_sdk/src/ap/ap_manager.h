// The one list of access-point addresses every access-point client of a
// process picks from: customized literals, or fall-back literals replaced
// when the access-point host names resolve; at most three IPv4 and three
// IPv6 addresses, each with the rotating ports and its NAT64 twin. Carries
// the port allocator and proxy to the clients and remembers WAN addresses.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "rtc_sdk/src/ap/ap_client.h"
#include "rtc_sdk/src/base/ip_sockaddr.h"
#include "rtc_sdk/src/base/rtc_clock.h"
#include "rtc_sdk/src/base/sigslot.h"

namespace tavro {
namespace commons {
class port_allocator;
class dns_parser_manager;
struct socks5_client;
struct io_engine_factory;
class io_engine_base;
}  // namespace commons

namespace base {

class BaseContext;
class BaseServiceWorker;
class NetworkMonitor;

// What the manager and its clients run on. Filled from the service context
// in the product; a test fills it with a manual clock, a seeded source and a
// static resolver.
struct APEnvironment {
  typedef std::function<void(int, const std::vector<std::string>&)> dns_callback;
  // Starts a lookup; releasing the handle cancels it.
  typedef std::function<std::shared_ptr<void>(const std::string& host, dns_callback callback)> dns_query;

  IRtcClock* clock = nullptr;
  // Engine and factory the clients' sockets are made with (may be null: no
  // sockets).
  commons::io_engine_base* engine = nullptr;
  const commons::io_engine_factory* factory = nullptr;
  // Null reads as an IPv4 network.
  NetworkMonitor* monitor = nullptr;
  // Uniform source of the shuffles and host choices.
  std::function<uint32_t()> random;
  dns_query queryDns;
};

class APManager : public sigslot::has_slots<> {
 public:
  struct DefaultConfig {
    DefaultConfig();
    std::vector<std::string> hostList;
    std::vector<std::string> ipv6HostList;
    std::list<std::string> fallbackIpList;
    std::vector<uint16_t> portList;
    std::list<std::string> customizedApList;
    uint16_t customizedApPort = 0;
    std::shared_ptr<BaseServiceWorker> worker;
  };

  struct APServer {
    std::string address;
    uint16_t port = 0;
    bool operator<(const APServer& o) const {
      return address != o.address ? address < o.address : port < o.port;
    }
  };

  enum WAN_IP_TYPE { WAN_IP_AP = 0 };

  static constexpr unsigned long kDnsRetryMs = 15000;
  static constexpr unsigned kDnsRetries = 3;

  // On the context's default worker (or the configuration's worker); must be
  // made and destroyed on that worker's thread.
  APManager(BaseContext& context, DefaultConfig* config);
  // On a given environment; `config` null means all defaults.
  APManager(APEnvironment environment, DefaultConfig* config);
  ~APManager() override;
  APManager(const APManager&) = delete;
  APManager& operator=(const APManager&) = delete;

  void setConfig(DefaultConfig* config);
  void updateDefaultAPList(const std::list<std::string>& addresses, uint16_t port);

  std::unique_ptr<APClient> createAPClient();

  // What the call's client answers from the call's settings: the configured
  // VUR and STUN lists and ports and the login strategy.
  struct CallClientSettings {
    std::function<std::vector<std::string>()> vurList;
    std::function<uint16_t()> vurPort;
    std::function<std::vector<std::string>()> stunList;
    std::function<uint16_t()> stunPort;
    std::function<int()> loginStrategy;
  };
  // The call's two callbacks: the configured-address provider answers flag 1
  // (VUR) and flag 2 (STUN) from non-empty configured lists, false for the
  // rest; the login strategy comes from the call.
  static APClientCallbacks makeCallCallbacks(CallClientSettings settings);
  // The call's client with those callbacks.
  std::unique_ptr<APClient> prepareCallClient(CallClientSettings settings);

  void registerClient(APClient* client);
  void unregisterClient(APClient* client);
  APClient* findClient(APClient* client) const;

  const std::list<commons::ip::sockaddr_t>& apList() const { return ap_list_; }
  std::shared_ptr<commons::port_allocator> getPortAllocator() const { return port_allocator_; }
  void setPortAllocator(std::shared_ptr<commons::port_allocator>& allocator);
  const commons::socks5_client* getProxyServer() const { return proxy_; }
  void setProxyServer(const commons::socks5_client* proxy);

  bool isMultiIp() const { return all_wan_ips_.size() > 1; }
  void updateWanIp(const std::string& ip, WAN_IP_TYPE type);
  const std::set<std::string>& wanIps() const { return all_wan_ips_; }

  void setNetworkChangedSignal(sigslot::signal3<bool, int, int>* signal);
  void setDns64ResponsedSignal(sigslot::signal0<>* signal);
  void onNetworkChanged(bool ipv6Changed, int oldType, int newType);

  const APEnvironment& environment() const { return env_; }
  unsigned dnsRetryCount() const { return dns_retry_count_; }
  bool dnsRetryPending() const { return dns_timer_ != nullptr; }

  // Internal steps, public for their tests.
  void clearAPList();
  void updateAPList(const std::list<std::string>& addresses);
  void filterAPList(const std::list<std::string>& in, std::list<std::string>& out);
  void fillInServerListCustomized(size_t count, std::vector<std::string>& candidates, std::set<std::string>& seen,
                                  std::list<std::string>& out,
                                  const std::function<bool(const commons::ip::sockaddr_t&)>& filter);
  void generateAPServerList(const std::list<std::string>& addresses, std::list<APServer>& servers) const;
  void updateAPServerList(const std::list<APServer>& servers);
  void addAPServerToFront(const std::string& address, uint16_t port);
  void loadAPFromConfig();
  void reinitialize();
  void makeDnsParseRequest();
  void onDnsParseTimer();
  void onParsedDns(int error, const std::vector<std::string>& addresses);

 private:
  void environmentFromContext();
  template <class T>
  void shuffle(std::vector<T>& v);
  uint32_t random();

  BaseContext* context_ = nullptr;
  APEnvironment env_;
  std::shared_ptr<BaseServiceWorker> worker_;
  std::unique_ptr<IRtcClock> own_clock_;
  std::shared_ptr<commons::port_allocator> port_allocator_;
  const commons::socks5_client* proxy_ = nullptr;
  std::unique_ptr<commons::dns_parser_manager> dns_parser_manager_;
  std::list<std::shared_ptr<void>> pending_dns_;
  std::list<APClient*> clients_;
  std::list<commons::ip::sockaddr_t> ap_list_;
  std::unique_ptr<commons::timer_base> dns_timer_;
  unsigned dns_retry_count_ = 0;
  std::map<WAN_IP_TYPE, std::list<std::string>> wan_ips_;
  std::set<std::string> all_wan_ips_;
  std::list<std::string> customized_ap_list_;
  uint16_t customized_ap_port_ = 0;
  DefaultConfig config_;
  sigslot::signal3<bool, int, int>* network_changed_signal_ = nullptr;
  sigslot::signal0<>* dns64_signal_ = nullptr;
  bool logged_unconfigured_ = false;
};

}  // namespace base
}  // namespace tavro
