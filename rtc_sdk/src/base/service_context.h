// Root of the RTC core inside the service program: device identity, the
// persistent cache, the engine factory, the default worker and the named
// workers, the DNS query manager and the network monitor. Components built
// elsewhere (reports, access points, network tests, plug-ins) are started and
// stopped through ServiceComponents.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "rtc_sdk/src/base/cache.h"
#include "rtc_sdk/src/common/dns_parser.h"
#include "rtc_sdk/src/base/io_engine.h"
#include "rtc_sdk/src/base/network_monitor.h"
#include "rtc_sdk/src/base/service_worker.h"

namespace tavro {
namespace base {

class BaseContext;

// What the service object hands the context; empty identity strings are
// filled from the host.
struct BaseContextConfig {
  std::string device_id;
  std::string device_info;
  std::string system_info;
  std::string config_dir;
  std::string data_dir;
  std::string plugin_dir;
  // Host whose DNS64 answer reveals the NAT64 prefix; empty disables that.
  std::string dns64_probe_host;
};

// The per-service components owned by other parts of the core. Called on the
// default worker: start() after the network is read, the stop calls around
// the loop break, in the order the context stops its own members.
class ServiceComponents {
 public:
  virtual ~ServiceComponents() {}
  virtual void start(BaseContext& context) = 0;
  // Network tester and plug-in manager go before the loop break.
  virtual void stopBeforeLoopBreak(BaseContext& context) = 0;
  // Access points, log reporter and report service go after it.
  virtual void stopAfterLoopBreak(BaseContext& context) = 0;
  virtual void setAppId(const std::string& /*app_id*/) {}
};

class BaseContext {
 public:
  static constexpr const char* kDefaultWorkerName = "TavroServiceThread";
  enum State { kConstructed = 0, kStarted = 1, kStopped = 2 };

  // `components` may be null. Reads the cache and decides the udid.
  BaseContext(const BaseContextConfig& config, std::unique_ptr<ServiceComponents> components);
  // Stops and joins every worker: never call on a worker's thread.
  ~BaseContext();
  BaseContext(const BaseContext&) = delete;
  BaseContext& operator=(const BaseContext&) = delete;

  void startService();
  void stopService();

  // Created on first use; empty when it could not be (the next call retries).
  std::shared_ptr<BaseServiceWorker> acquireDefaultWorker();
  bool createWorker(const std::string& name, int priorities, BaseServiceWorker::task_type&& start_task,
                    BaseServiceWorker::task_type&& cleanup_task);
  std::shared_ptr<BaseServiceWorker> acquireWorker(const std::string& name);

  // Cached answers come from the DNS address cache once it is attached.
  typedef std::function<std::unique_ptr<commons::dns_parser>(
      const std::string& host, commons::dns_parser_manager::callback_type&& callback,
      std::function<void(const std::string&, const std::vector<std::string>&)>&& notify_cached)>
      dns_cache_lookup;
  void setDnsCacheLookup(dns_cache_lookup lookup) { dns_cache_lookup_ = std::move(lookup); }

  std::unique_ptr<commons::dns_parser> queryDns(BaseServiceWorker* worker, const std::string& host,
                                                commons::dns_parser_manager::callback_type&& callback,
                                                bool use_cache, commons::dns_parser_manager* manager);
  void registerDnsParserObserver(std::shared_ptr<commons::IDnsParserObserver>& observer);
  void unregisterDnsParserObserver(std::shared_ptr<commons::IDnsParserObserver>& observer);

  void setAppId(const std::string& app_id);
  void setAppType(int app_type) { app_type_ = app_type; }
  void setUdid();
  void createNetworkEngineFactory(commons::io_engine_factory::EngineType type);

  int state() const { return state_.load(); }
  const std::string& appId() const { return app_id_; }
  int appType() const { return app_type_; }
  const std::string& deviceId() const { return device_id_; }
  const std::string& deviceInfo() const { return device_info_; }
  const std::string& systemInfo() const { return system_info_; }
  const std::string& dataDir() const { return data_dir_; }
  const std::string& configDir() const { return config_dir_; }
  const std::string& pluginDir() const { return plugin_dir_; }
  CacheManager& cacheManager() { return cache_manager_; }
  const commons::io_engine_factory* ioEngineFactory() const { return factory_.get(); }
  // Null once the service stopped.
  NetworkMonitor* networkMonitor() const { return network_monitor_.get(); }
  // Null before the service started and after it stopped.
  commons::dns_parser_manager* dnsManager() const { return dns_manager_.get(); }

 private:
  void setState(State s);

  std::atomic<int> state_{kConstructed};
  std::string app_id_;
  std::string device_id_;
  std::string device_info_;
  std::string system_info_;
  std::string data_dir_;
  std::string config_dir_;
  std::string plugin_dir_;
  CacheManager cache_manager_;
  std::mutex default_worker_lock_;
  std::unique_ptr<commons::io_engine_factory> factory_;
  std::vector<std::unique_ptr<commons::io_engine_factory>> retired_factories_;
  std::shared_ptr<BaseServiceWorker> default_worker_;
  std::unordered_map<std::string, std::shared_ptr<BaseServiceWorker>> workers_;
  std::unique_ptr<commons::dns_parser_manager> dns_manager_;
  std::unique_ptr<NetworkMonitor> network_monitor_;
  std::unique_ptr<ServiceComponents> components_;
  dns_cache_lookup dns_cache_lookup_;
  int app_type_ = 0;
};

// CityHash128 (version 1.1) of `text`: first the low half, then the high.
std::pair<uint64_t, uint64_t> cityHash128(const std::string& text);
// "l0", then both halves in lowercase hexadecimal without padding.
std::string udidFromHash(const std::pair<uint64_t, uint64_t>& hash);

}  // namespace base
}  // namespace tavro
