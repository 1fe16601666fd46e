#include "rtc_sdk/src/main/media_io_controller.h"
#include "rtc_sdk/src/main/rtc_context.h"

#include "rtc_sdk/src/report/report_service.h"

#include <cstring>
#include <vector>

#include "ITavroService.h"
#include "rtc_sdk/src/ap/ap_manager.h"
#include "rtc_sdk/src/ap/config_service/config_service.h"
#include "rtc_sdk/src/base/network_monitor.h"
#include "rtc_sdk/src/chat_engine/chat_engine_lib.h"
#include "rtc_sdk/src/chat_engine/media_engine_facade.h"
#include "rtc_sdk/src/main/plugin_manager.h"
#include "rtc_sdk/src/main/video_profile.h"
#include "rtc_sdk/src/report/api_tracer.h"

namespace tavro {
namespace rtc {

using commons::cjson::JsonWrapper;

RtcContext::RtcContext(base::BaseContext& service, IRtcEngineEx& engine, const RtcEngineContextEx& record)
    : service_(service),
      bridge_(*this, record.eventHandler, record.isExHandler),
      worker_(service.acquireDefaultWorker()),
      clock_(worker_.get()),
      quality_report_host_(&registry_, "rtc.quality_report_host"),
      engine_(engine),
      metadata_(10) {
  service_.setAppId(record.appId ? record.appId : "");
}

RtcContext::~RtcContext() {
  setUserAccounts(nullptr);
  metadata_.clear();
  data_streams_.clear();
  config_service_.reset();
  media_context_.reset();
  profile_.reset();
  // The call layer's slots unregister from the registry as it goes.
  call_.reset();
  media_io_.reset();
  worker_.reset();
}

void RtcContext::startService(const RtcEngineContextEx&) {
  // The old call context goes first, so its parameters leave the registry
  // before the new one registers the same keys.
  call_.reset();
  call_.reset(new CallContext(*this, service_.configDir()));
  service_.initializeAPManager();
  call_->loadConfigFromFile(service_.configDir());
  if (base::ReportService* reports = service_.getReportService()) reports->setReportType(call_->reportType());
  if (base::APManager* ap = service_.getAPManager()) {
    base::APManager::DefaultConfig config;
    for (const std::string& address : call_->apList()) config.customizedApList.push_back(address);
    config.customizedApPort = call_->apPort();
    ap->setConfig(&config);
  }
  bridge_.onCallContextCreated(*call_);
  media_io_.reset(new MediaIOController(&engine_));
}

void RtcContext::stopService() {
  config_service_.reset();
  // The call's media engine hands its video engine back to the controller
  // as it goes, so the controller goes after it.
  call_.reset();
  media_io_.reset();
}

void RtcContext::startConfigService(bool cacheConfig) {
  ConfigService::Host host;
  host.apManager = service_.getAPManager();
  host.cache = &service_.cacheManager();
  host.monitor = service_.networkMonitor();
  host.clock = &clock_;
  host.loginStrategy = [this] { return call_ ? call_->loginStrategy() : 2; };
  host.testFeatures = [this] { return call_ ? call_->testConfigService() : JsonWrapper(); };
  host.description = [this](const char* name) -> std::string {
    const std::string key = name;
    if (key == "device") return service_.deviceInfo();
    if (key == "system") return service_.systemInfo();
    if (key == "version") return base::ITavroServiceEx::getSdkVersion(nullptr);
    if (key == "detail") return service_.deviceId();
    return std::string();  // no vendor description on this platform
  };
  host.applyConfiguration = [this](const std::string& text, uint64_t elapsed) {
    applyConfiguration(text, static_cast<unsigned long>(elapsed));
  };
  host.applyStoreConfiguration = [this](std::list<std::string>& values, uint32_t age) {
    applyStoreConfiguration(values, age);
  };
  host.applyABTestConfiguration = [this](std::list<signal::ABTestData>& items) { applyABTestConfiguration(items); };
  host.reportAPEvent = [this](const signal::APEventData& event) { reportAPEvent(event); };
  std::unique_ptr<ConfigService> fresh(new ConfigService(std::move(host), cacheConfig));
  std::swap(config_service_, fresh);
  fresh.reset();
}

base::plugin::PluginEncryption* RtcContext::callEncryptionPlugin() {
  base::PluginManager* plugins = service_.getPluginManager();
  return plugins ? plugins->getEncryptionPlugin() : nullptr;
}

int RtcContext::callNetworkType() {
  base::NetworkMonitor* monitor = service_.networkMonitor();
  return monitor ? static_cast<int>(monitor->networkInfo().network_type) : -1;
}

std::vector<unsigned char> RtcContext::callCustomizedSei() {
  if (!bridge_.isExHandler()) return {};
  auto* handler = static_cast<IRtcEngineEventHandlerEx*>(bridge_.getEventHandler());
  const void* data = nullptr;
  int length = 0;
  if (!handler || !handler->onCustomizedSei(&data, &length) || !data || length <= 0) return {};
  const unsigned char* bytes = static_cast<const unsigned char*>(data);
  return std::vector<unsigned char>(bytes, bytes + length);
}

CallSessionIdentity RtcContext::callSessionIdentity() {
  CallSessionIdentity who;
  const char* version = base::ITavroServiceEx::getSdkVersion(&who.sdkBuildNumber);
  who.sdkVersion = std::string(version ? version : "") + "_" + base::ITavroServiceEx::getSourceVersion();
  ChatEngineLib& lib = ChatEngineLib::instance();
  if (lib.getChatEngineVersionEx) {
    const char* engine = lib.getChatEngineVersionEx(&who.mediaEngineBuildNumber);
    who.mediaEngineVersion = engine ? engine : "";
  }
  who.deviceId = service_.deviceId();
  if (base::ITavroServiceEx* service = service_.getService()) {
    const char* id = service->getServiceId();
    who.serviceId = id ? id : "";
  }
  who.appType = service_.appType();
  return who;
}

void RtcContext::clearCallDataStreams() {
  std::lock_guard<std::mutex> guard(data_streams_.lock);
  data_streams_.streams.clear();
  data_streams_.lastStreamNumber = 0;
}

void RtcContext::setProfile(JsonWrapper* profile) { profile_.reset(profile); }

void RtcContext::setMediaEngineContext(IMediaEngineContext* context) { media_context_.reset(context); }

void RtcContext::applyProfile() {
  if (!profile_ || !profile_->isValid()) return;
  JsonWrapper request;
  request.setObjectType();
  struct Section {
    const char* name;
    const char* prefix;
  };
  static const Section kSections[] = {{"audioEngine", "che.audio."}, {"videoEngine", "che.video."}};
  for (const Section& s : kSections) {
    JsonWrapper section = profile_->getObject(s.name);
    if (!section.isValid()) continue;
    for (JsonWrapper m = section.getChild(); m.isValid(); m = m.getNext()) {
      const char* name = m.getName();
      if (!name || !*name) continue;
      request.addItemToObject((std::string(s.prefix) + name).c_str(), m.duplicate());
    }
  }
  if (request.isValid()) registry_.onSetParameters(&bridge_, request, false, true, true, "");
}

int RtcContext::onSetParameters(const std::string& text, bool cache, bool silent, const std::string& tag) {
  if (base::ApiTracer* tracer = service_.getApiTracer()) tracer->trace(text, cache, silent);
  return registry_.onSetParameters(&bridge_, text, cache, silent, tag);
}

std::shared_ptr<IUserAccountLookup> RtcContext::userAccounts() const {
  std::lock_guard<std::mutex> guard(settings_lock_);
  return user_accounts_;
}

void RtcContext::setUserAccounts(std::shared_ptr<IUserAccountLookup> accounts) {
  std::lock_guard<std::mutex> guard(settings_lock_);
  user_accounts_ = std::move(accounts);
}

std::string RtcContext::qualityReportHost() const { return quality_report_host_.value(); }

int RtcContext::onSetParameters(JsonWrapper& object, bool cache, bool silent, bool asOriginal,
                                const std::string& tag) {
  if (base::ApiTracer* tracer = service_.getApiTracer()) tracer->trace(object.toString(false), cache, silent);
  return registry_.onSetParameters(&bridge_, object, cache, silent, asOriginal, tag);
}

void RtcContext::applyConfiguration(const std::string& text, unsigned long elapsed) {
  if (call_) call_->applyConfiguration(text, elapsed);
}

void RtcContext::applyStoreConfiguration(std::list<std::string>& items, uint32_t value) {
  if (call_) call_->applyStoreConfiguration(items, value);
}

void RtcContext::applyABTestConfiguration(std::list<signal::ABTestData>& items) {
  if (call_) call_->applyABTestConfiguration(items);
}

int RtcContext::reportAPEvent(const signal::APEventData& event) {
  return call_ ? call_->reportAPEvent(event) : 0;
}

bool RtcContext::getVideoOptionsByProfile(int profile, bool swap, VideoNetOptions& options) {
  return VideoProfile::getVideoOptionsByProfile(profile, swap, options);
}

int RtcContext::setVideoProfileEx(int profile, int width, int height, int frameRate, int bitrate) {
  return VideoProfile::setVideoProfile(profile, width, height, frameRate, bitrate);
}

IMetadataObserver* RtcContext::callMetadataObserver(int type) {
  std::lock_guard<std::mutex> guard(metadata_lock_);
  const auto it = metadata_.find(static_cast<uint32_t>(type));
  return it == metadata_.end() ? nullptr : it->second;
}

// The visits send packets: the streams are read and written back under the
// lock, never held while sending.
void RtcContext::forEachCallDataStream(const std::function<void(uint16_t, uint32_t&, uint32_t)>& visit) {
  struct Entry {
    uint16_t id;
    uint32_t counter;
    uint32_t sequence;
  };
  std::vector<Entry> entries;
  {
    std::lock_guard<std::mutex> guard(data_streams_.lock);
    for (const auto& s : data_streams_.streams) entries.push_back({s.first, s.second.syncCounter, s.second.sequence});
  }
  for (Entry& e : entries) visit(e.id, e.counter, e.sequence);
  std::lock_guard<std::mutex> guard(data_streams_.lock);
  for (const Entry& e : entries) {
    const auto it = data_streams_.streams.find(e.id);
    if (it != data_streams_.streams.end()) it->second.syncCounter = e.counter;
  }
}

bool PacketObserverBridge::forward(bool (IPacketObserver::*op)(Packet&), Packet& packet) {
  IPacketObserver* observer = observer_.load();
  return !observer || (observer->*op)(packet);
}

int RtcContext::setMetadataObserver(IMetadataObserver* observer, IMetadataObserver::METADATA_TYPE type) {
  if (call_ && call_->mediaLinkUp()) return 9;
  if (type != IMetadataObserver::METADATA_VIDEO || !observer) return 2;
  std::lock_guard<std::mutex> guard(metadata_lock_);
  metadata_[0] = observer;
  return 0;
}

}  // namespace rtc
}  // namespace tavro
