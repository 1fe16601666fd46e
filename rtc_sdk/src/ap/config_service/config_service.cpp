#include "rtc_sdk/src/ap/config_service/config_service.h"

#include <cJSON.h>

#include <map>

#include "rtc_sdk/src/ap/ap_deployment.h"
#include "rtc_sdk/src/ap/ap_manager.h"
#include "rtc_sdk/src/base/cache.h"
#include "rtc_sdk/src/base/log.h"
#include "rtc_sdk/src/base/network_monitor.h"
#include "rtc_sdk/src/base/utils.h"
#include "rtc_sdk/src/common/zip_wrapper.h"

namespace tavro {
namespace rtc {

using commons::log;
using commons::LOG_FILTER_INFO;

namespace {

constexpr size_t kMaxDecoded = 65536;

void mask(std::string& bytes) {
  for (char& c : bytes) c = static_cast<char>(static_cast<unsigned char>(c) ^ base::ap_deployment::kConfigCacheMask);
}

bool startsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

}  // namespace

bool ConfigService::encode(const std::string& text, std::string& out) {
  std::string packed;
  if (commons::zip::compress_to_buffer(text, packed) != 0) return false;
  mask(packed);
  out.swap(packed);
  return true;
}

bool ConfigService::decode(const std::string& encoded, std::string& out) {
  if (encoded.empty()) return false;
  std::string bytes = encoded;
  mask(bytes);
  std::string text;
  if (commons::zip::uncompress_to_buffer(bytes, text) != 0 || text.size() > kMaxDecoded) return false;
  out.swap(text);
  return true;
}

ConfigService::ConfigService(Host host, bool cacheEnabled) : host_(std::move(host)), cacheEnabled_(cacheEnabled) {
  if (host_.apManager) apClient_ = host_.apManager->createAPClient();
  if (apClient_) {
    base::APClientCallbacks callbacks;
    callbacks.loginStrategy = [this] { return host_.loginStrategy ? host_.loginStrategy() : 2; };
    apClient_->setCallbacks(std::move(callbacks));
    apClient_->apEvent.connect(this, &ConfigService::onAPEvent);
  }
  if (host_.monitor) host_.monitor->networkChangedSignal.connect(this, &ConfigService::onNetworkChanged);
  checkCachedConfig();
}

ConfigService::~ConfigService() {
  disconnect_all();
  apClient_.reset();
}

int64_t ConfigService::nowS() const { return host_.clock ? static_cast<int64_t>(host_.clock->wallMs() / 1000) : 0; }

void ConfigService::checkCachedConfig() {
  const int64_t now = nowS();
  base::CacheManager* cache = host_.cache;
  if (cache) {
    base::CacheStoreParams& stored = cache->storeParams().get();
    std::list<std::string> values;
    for (const auto& item : stored.params) {
      std::string value;
      if (decode(item.second, value)) values.push_back(value);
    }
    if (!values.empty() && host_.applyStoreConfiguration)
      host_.applyStoreConfiguration(values, static_cast<uint32_t>(now) - stored.store_time);
    installId_ = cache->getInstallId();
    const base::CachePolicy& policy = cache->policy().get();
    if (cacheEnabled_ && !policy.data.empty()) {
      applyConfig(policy.data, false, static_cast<uint64_t>(now + kCdsPeriodS - policy.expiry));
      if (policy.expiry >= now && policy.expiry <= now + kCdsPeriodS) {
        requireConfiguration(kTdsFlag);
        return;
      }
    }
  }
  requireConfiguration(kCdsFlag | kTdsFlag);
}

void ConfigService::applyConfig(const std::string& text, bool direct, uint64_t elapsed) {
  if (direct) {
    if (host_.applyConfiguration) host_.applyConfiguration(text, elapsed);
    log(LOG_FILTER_INFO, "[cs] applied directly: %s, elapsed: %llu", text.c_str(),
        static_cast<unsigned long long>(elapsed));
    return;
  }
  std::string decoded;
  if (!decode(text, decoded)) return;
  if (host_.applyConfiguration) host_.applyConfiguration(decoded, elapsed);
  log(LOG_FILTER_INFO, "[cs] applied from cache: %s, elapsed: %llu", decoded.c_str(),
      static_cast<unsigned long long>(elapsed));
}

void ConfigService::getFeaturesFromDoc(const commons::cjson::JsonWrapper& doc,
                                       std::unordered_map<std::string, std::string>& features) {
  const cJSON* root = doc.node();
  if (!cJSON_IsObject(root)) return;
  const cJSON* member = nullptr;
  cJSON_ArrayForEach(member, root) {
    if (!member->string || !*member->string || !cJSON_IsString(member) || !member->valuestring ||
        !*member->valuestring)
      continue;
    features[member->string] = member->valuestring;
  }
}

void ConfigService::setDefaultFeature(std::unordered_map<std::string, std::string>& features,
                                      const std::string& key, const std::string& value) {
  if (!features.count(key)) features[key] = value;
}

void ConfigService::requireConfiguration(uint16_t flags) {
  if (!apClient_) return;
  // Nothing configured: the client would only retry for ever with no server.
  if (host_.apManager && host_.apManager->apList().empty()) {
    if (!loggedNoServer_)
      commons::log(commons::LOG_FILTER_WARN, "[cs] no access point configured, configuration not asked");
    loggedNoServer_ = true;
    return;
  }
  std::unordered_map<std::string, std::string> features;
  if (host_.testFeatures) getFeaturesFromDoc(host_.testFeatures(), features);
  for (const char* name : {"device", "system", "vendor", "version", "detail"})
    setDefaultFeature(features, name, host_.description ? host_.description(name) : std::string());
  setDefaultFeature(features, "install_id", installId_);
  setDefaultFeature(features, "session_id", commons::uuid());
  std::map<std::string, std::string> ordered(features.begin(), features.end());
  apClient_->requireConfiguration(ordered, flags);
}

void ConfigService::onAPEvent(const signal::APEventData& event) {
  const int64_t now = nowS();
  if ((event.flag & kCdsFlag) && event.errorCode == 0 && nextCdsTime_ < now) {
    nextCdsTime_ = now + kCdsPeriodS;
    std::string text = event.config;
    base::descrambleConfig(text, base::ap_deployment::kDescramblerKey);
    applyConfig(text, true, 0);
    std::string encoded;
    if (cacheEnabled_ && encode(text, encoded)) cacheConfig(encoded);
    if (host_.reportAPEvent) host_.reportAPEvent(event);
    return;
  }
  if (!tdsHandled_ && (event.flag & kTdsFlag) && event.errorCode == 0) {
    tdsHandled_ = true;
    std::list<signal::ABTestData> items;
    commons::cjson::JsonWrapper doc(event.config.c_str());
    const cJSON* root = doc.node();
    if (cJSON_IsObject(root)) {
      const cJSON* member = nullptr;
      cJSON_ArrayForEach(member, root) {
        const cJSON* child = member->child;
        if (!member->string || !child || !child->string) continue;
        signal::ABTestData item;
        item.name = member->string;
        item.key = child->string;
        if (char* value = cJSON_PrintUnformatted(child)) {
          item.value = value;
          cJSON_free(value);
        }
        item.inCall = startsWith(item.name, "_in_call");
        item.store = startsWith(item.name, "_store");
        if (!item.name.empty() && !item.key.empty() && !item.value.empty()) items.push_back(item);
      }
    }
    cacheStoreParams(items);
    if (host_.applyABTestConfiguration) host_.applyABTestConfiguration(items);
  }
  if (host_.reportAPEvent) host_.reportAPEvent(event);
}

void ConfigService::cacheConfig(const std::string& encoded) {
  if (encoded.empty() || !host_.cache) return;
  base::CachePolicy& policy = host_.cache->policy().get();
  policy.expiry = nowS() + kCdsPeriodS;
  policy.data = encoded;
  host_.cache->flush();
}

void ConfigService::cacheStoreParams(const std::list<signal::ABTestData>& items) {
  std::list<std::string> values;
  base::CacheStoreParams* stored = host_.cache ? &host_.cache->storeParams().get() : nullptr;
  if (stored) stored->params.clear();
  for (const signal::ABTestData& item : items) {
    if (!item.store) continue;
    values.push_back(item.value);
    std::string encoded;
    if (stored && encode(item.value, encoded)) stored->params[item.name] = encoded;
  }
  if (values.empty() && stored) {
    std::string encoded;
    if (encode("{}", encoded)) stored->params["default"] = encoded;
  }
  if (stored) stored->store_time = static_cast<uint32_t>(nowS());
  if (host_.applyStoreConfiguration) host_.applyStoreConfiguration(values, 0);
  if (host_.cache) host_.cache->flush();
}

void ConfigService::onNetworkChanged(bool, int, int) {
  tdsHandled_ = false;
  requireConfiguration(kTdsFlag);
}

}  // namespace rtc
}  // namespace tavro
