// The engine's server-side configuration: the CDS parameters applied at
// once and the A/B-test items (some only in a call, some stored for later
// sessions), fetched through an access-point client of its own, cached in
// the service context's cache and asked again when the network changes.
// Single threaded on the default worker.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>

#include "rtc_sdk/src/ap/ap_client.h"
#include "rtc_sdk/src/ap/ap_event.h"
#include "rtc_sdk/src/base/json_wrapper.h"
#include "rtc_sdk/src/base/rtc_clock.h"
#include "rtc_sdk/src/base/sigslot.h"
#include "rtc_sdk/src/call/call_signal_records.h"

namespace tavro {
namespace base {
class APManager;
class CacheManager;
class NetworkMonitor;
}  // namespace base

namespace rtc {

class ConfigService : public sigslot::has_slots<> {
 public:
  // What the engine context gives the service; every function may be empty.
  // Without an access point in the manager's list nothing is asked (the
  // cached configuration still applies); a network change asks again.
  struct Host {
    base::APManager* apManager = nullptr;   // makes the access-point client
    base::CacheManager* cache = nullptr;    // null: nothing cached
    base::NetworkMonitor* monitor = nullptr;
    base::IRtcClock* clock = nullptr;       // its wall clock is the "now"
    std::function<int()> loginStrategy;     // 2 without a call
    // "rtc.test_config_service" while there is a call; invalid otherwise.
    std::function<commons::cjson::JsonWrapper()> testFeatures;
    // "device", "system", "vendor", "version", "detail".
    std::function<std::string(const char* name)> description;
    std::function<void(const std::string& text, uint64_t elapsed)> applyConfiguration;
    std::function<void(std::list<std::string>& values, uint32_t age)> applyStoreConfiguration;
    std::function<void(std::list<signal::ABTestData>& items)> applyABTestConfiguration;
    std::function<void(const signal::APEventData& event)> reportAPEvent;
  };

  static constexpr int64_t kCdsPeriodS = 1800;
  static constexpr uint16_t kCdsFlag = 8;
  static constexpr uint16_t kTdsFlag = 0x40;

  ConfigService(Host host, bool cacheEnabled);
  ~ConfigService() override;
  ConfigService(const ConfigService&) = delete;
  ConfigService& operator=(const ConfigService&) = delete;

  void requireConfiguration(uint16_t flags);
  void onAPEvent(const signal::APEventData& event);
  void onNetworkChanged(bool, int, int);
  void checkCachedConfig();
  void applyConfig(const std::string& text, bool direct, uint64_t elapsed);
  void cacheConfig(const std::string& encoded);
  void cacheStoreParams(const std::list<signal::ABTestData>& items);
  static void getFeaturesFromDoc(const commons::cjson::JsonWrapper& doc,
                                 std::unordered_map<std::string, std::string>& features);
  static void setDefaultFeature(std::unordered_map<std::string, std::string>& features, const std::string& key,
                                const std::string& value);

  // The cache encoding: zlib, then every byte XORed with the mask. Decoding
  // fails on empty or broken text and past 65536 bytes.
  static bool encode(const std::string& text, std::string& out);
  static bool decode(const std::string& encoded, std::string& out);

  const std::string& installId() const { return installId_; }

 private:
  int64_t nowS() const;

  Host host_;
  bool cacheEnabled_;
  std::unique_ptr<base::APClient> apClient_;
  // 64 bits: 32-bit seconds end in 2038.
  int64_t nextCdsTime_ = 0;
  bool tdsHandled_ = false;
  bool loggedNoServer_ = false;
  std::string installId_;
};

}  // namespace rtc
}  // namespace tavro
