// Root of the RTC core inside the service program: device identity, the
// persistent cache, the engine factory, the default worker and the named
// workers, the DNS query manager and the network monitor. Components built
// elsewhere (reports, API tracer, access points, network tests) are made,
// started and stopped through ServiceComponents; until they exist their
// accessors answer null and callers skip them.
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
#include "rtc_sdk/src/base/sigslot.h"
#include "rtc_sdk/src/common/dns_parser.h"
#include "rtc_sdk/src/base/io_engine.h"
#include "rtc_sdk/src/base/network_monitor.h"
#include "rtc_sdk/src/base/service_worker.h"

namespace tavro {
namespace base {

class BaseContext;
class ReportService;
class ApiTracer;
class LogReporter;
class APManager;
class APClient;
class PluginManager;
class ITavroServiceEx;
class INetworkTester;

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

  // Made on first use; owned by the components.
  virtual ReportService* reportService(BaseContext& /*context*/) { return nullptr; }
  virtual ApiTracer* apiTracer(BaseContext& /*context*/) { return nullptr; }
  // Made by start(); gone once stopAfterLoopBreak ran.
  virtual LogReporter* logReporter() { return nullptr; }
  // Makes the access-point manager and connects it to the monitor's
  // network-changed and DNS64 signals; false when none was made.
  virtual bool createAPManager(BaseContext& /*context*/, NetworkMonitor* /*monitor*/) { return false; }
  // A new client, owned by the caller; null without a manager.
  virtual APClient* createAPClient() { return nullptr; }
  // The manager made by createAPManager; null before.
  virtual APManager* apManager() { return nullptr; }
  // Made with the components; gone once stopBeforeLoopBreak ran.
  virtual PluginManager* pluginManager() { return nullptr; }
  // Made last by start(), deleted first by stopBeforeLoopBreak; null
  // outside that span.
  virtual INetworkTester* networkTester() { return nullptr; }
};

class BaseContext : public sigslot::has_slots<> {
 public:
  static constexpr const char* kDefaultWorkerName = "TavroServiceThread";
  enum State { kConstructed = 0, kStarted = 1, kStopped = 2 };

  // `components` may be null. Reads the cache and decides the udid.
  // `service` is the service object that owns this context (may be null).
  BaseContext(const BaseContextConfig& config, std::unique_ptr<ServiceComponents> components,
              ITavroServiceEx* service = nullptr);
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

  // With `use_cache` the cache manager answers before returning when it can.
  std::unique_ptr<commons::dns_parser> queryDns(BaseServiceWorker* worker, const std::string& host,
                                                commons::dns_parser_manager::callback_type&& callback,
                                                bool use_cache, commons::dns_parser_manager* manager);
  void registerDnsParserObserver(std::shared_ptr<commons::IDnsParserObserver>& observer);
  void unregisterDnsParserObserver(std::shared_ptr<commons::IDnsParserObserver>& observer);

  ITavroServiceEx* getService() const { return service_; }
  PluginManager* getPluginManager() { return components_ ? components_->pluginManager() : nullptr; }
  // Null when the started service has none.
  INetworkTester* networkTester() { return components_ ? components_->networkTester() : nullptr; }
  ReportService* getReportService();
  ApiTracer* getApiTracer();
  // Null outside the started service.
  LogReporter* getLogReporter() { return components_ ? components_->logReporter() : nullptr; }
  // Once; later calls do nothing.
  void initializeAPManager();
  bool apManagerInitialized() const { return ap_manager_initialized_; }
  // Owned by the caller; null before initializeAPManager.
  APClient* createAPClient();
  // Null before initializeAPManager (the call layer sets its list on it).
  APManager* getAPManager() { return ap_manager_initialized_ && components_ ? components_->apManager() : nullptr; }

  // API thread; read on the workers.
  void setAppId(const std::string& app_id);
  void setAppType(int app_type) { app_type_ = app_type; }
  // Decides the udid once per installation; the record is not read.
  void setUdid(const BaseContextConfig& record);
  void createNetworkEngineFactory(commons::io_engine_factory::EngineType type);

  int state() const { return state_.load(); }
  std::string appId() const;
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
  // Name servers the factory's HTTP clients resolve with: the current
  // network's; any thread.
  std::vector<std::string> httpDnsServers() const;

 private:
  void setState(State s);
  void onNetworkDnsChanged(const std::vector<std::string>& servers, bool ipv6_only);

  std::atomic<int> state_{kConstructed};
  mutable std::mutex app_id_lock_;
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
  bool ap_manager_initialized_ = false;
  ITavroServiceEx* service_ = nullptr;
  mutable std::mutex dns_servers_lock_;
  std::vector<std::string> dns_servers_;
  int app_type_ = 0;
};

// "l0", then both halves in lowercase hexadecimal without padding.
std::string udidFromHash(const std::pair<uint64_t, uint64_t>& hash);

}  // namespace base
}  // namespace tavro
