#include "rtc_sdk/src/main/tavro_service.h"

#include <mutex>

#include "rtc_sdk/src/ap/ap_components.h"
#include "rtc_sdk/src/base/config_engine.h"
#include "rtc_sdk/src/base/error_descriptions.h"
#include "rtc_sdk/src/base/log.h"
#include "rtc_sdk/src/base/name_rules.h"
#include "rtc_sdk/src/base/utils.h"
#include "rtc_sdk/src/main/plugin_manager.h"
#include "rtc_sdk/src/net_test/network_tester.h"
#include "rtc_sdk/src/quor/quor_service.h"
#include "rtc_sdk/src/report/api_tracer.h"
#include "rtc_sdk/src/report/log_reporter.h"
#include "rtc_sdk/src/report/report_context.h"
#include "rtc_sdk/src/report/report_service.h"

#ifndef TAVRO_SOURCE_REVISION
#define TAVRO_SOURCE_REVISION "unknown"
#endif
#ifndef TAVRO_SOURCE_BRANCH
#define TAVRO_SOURCE_BRANCH "unknown"
#endif

namespace tavro {
namespace base {

namespace {

constexpr const char kSdkVersion[] = "3.0.6";
constexpr int kSdkBuild = 972;

std::mutex g_creator_lock;
TavroService::ReportServiceCreator g_report_creator = createContextReportService;

// The components the service object adds to its context: the plug-in
// manager, made with the context and gone at the service's stop; the report
// service of the installed creator and the API tracer, made on first use
// and never again once the service stopped; the access-point manager, made
// by initializeAPManager; the log reporter, made when the service starts;
// the network tester, made last at the start and deleted first at the stop.
class ServiceObjectComponents : public ServiceComponents {
 public:
  explicit ServiceObjectComponents(const std::string& plugin_dir) : plugins_(new PluginManager(plugin_dir)) {
    std::lock_guard<std::mutex> guard(g_creator_lock);
    creator_ = g_report_creator;
  }
  void start(BaseContext& context) override {
    if (stopped_) return;
    LogReporterHooks hooks;
    hooks.sdkVersion = [] { return std::string(getTavroSdkVersion(nullptr)); };
    log_reporter_.reset(new LogReporter(context, std::move(hooks)));
    // Last: the tester reads the network the context has just updated.
    std::unique_ptr<NetworkTester> tester(new NetworkTester(context, context.appId()));
    std::lock_guard<std::mutex> guard(tester_lock_);
    tester_ = std::move(tester);
  }
  void stopBeforeLoopBreak(BaseContext&) override {
    std::unique_ptr<NetworkTester> tester;
    {
      std::lock_guard<std::mutex> guard(tester_lock_);
      tester = std::move(tester_);
    }
    tester.reset();
    plugins_.reset();
  }
  void setAppId(const std::string& appId) override {
    std::lock_guard<std::mutex> guard(tester_lock_);
    if (tester_) tester_->setAppId(appId);
  }
  INetworkTester* networkTester() override {
    std::lock_guard<std::mutex> guard(tester_lock_);
    return tester_.get();
  }
  void stopAfterLoopBreak(BaseContext&) override {
    access_points_.stop();
    log_reporter_.reset();
    tracer_.reset();
    reports_.reset();
    creator_ = nullptr;
    stopped_ = true;
  }
  PluginManager* pluginManager() override { return plugins_.get(); }
  LogReporter* logReporter() override { return log_reporter_.get(); }
  ReportService* reportService(BaseContext& context) override {
    if (!reports_ && creator_) reports_ = creator_(context);
    return reports_.get();
  }
  ApiTracer* apiTracer(BaseContext& context) override {
    if (!tracer_ && !stopped_) tracer_ = createContextApiTracer(context);
    return tracer_.get();
  }
  bool createAPManager(BaseContext& context, NetworkMonitor* monitor) override {
    return access_points_.createAPManager(context, monitor);
  }
  APClient* createAPClient() override { return access_points_.createAPClient(); }
  APManager* apManager() override { return access_points_.manager(); }

 private:
  std::unique_ptr<PluginManager> plugins_;
  TavroService::ReportServiceCreator creator_;
  std::unique_ptr<ReportService> reports_;
  std::unique_ptr<ApiTracer> tracer_;
  std::unique_ptr<LogReporter> log_reporter_;
  std::mutex tester_lock_;
  std::unique_ptr<NetworkTester> tester_;
  bool stopped_ = false;
  APComponents access_points_;
};

std::string text(const char* s) { return s ? s : ""; }

}  // namespace

TavroService::TavroService() : service_id_(commons::uuid()) {}

void TavroService::setReportServiceCreator(ReportServiceCreator creator) {
  std::lock_guard<std::mutex> guard(g_creator_lock);
  g_report_creator = std::move(creator);
}

TavroService::~TavroService() {
  context_.reset();
  commons::close_log();
}

void TavroService::release() { delete this; }

int TavroService::initialize(const TavroServiceContext&) { return initializeEx(TavroServiceContextEx{}); }

const char* TavroService::getVersion(int* build) { return getTavroSdkVersion(build); }

tavro::quor::QuorService* TavroService::createQuorService() {
  tavro::quor::QuorService::Binding binding;
  binding.service = this;
  binding.context = [this]() { return context_.get(); };
  binding.isValidUserId = &TavroService::isValidUserId;
  int build = 0;
  const char* version = ITavroServiceEx::getSdkVersion(&build);
  binding.options.version.text = std::string(version ? version : "") + "_" + getSourceVersion();
  binding.options.version.build = build;
  // Log uploads asked for by the messaging service send the RTC log.
  binding.options.logFileName = [this]() { return context_ ? logFilePath(context_->dataDir()) : std::string(); };
  return new tavro::quor::QuorService(std::move(binding));
}

int TavroService::panic(void*) { return 0; }

ApiTracer* TavroService::getApiTracer() { return context_ ? context_->getApiTracer() : nullptr; }

std::string TavroService::logFilePath(const std::string& dir) {
  if (dir.empty()) return kLogFileName;
  const char last = dir.back();
  if (last == '/' || last == '\\') return dir + kLogFileName;
  return dir + "/" + kLogFileName;
}

int TavroService::initializeEx(const TavroServiceContextEx& record) {
  BaseContextConfig config;
  config.device_id = text(record.deviceId);
  config.device_info = text(record.deviceInfo);
  config.system_info = text(record.systemInfo);
  config.config_dir = text(record.configDir);
  config.data_dir = text(record.dataDir);
  config.plugin_dir = text(record.pluginDir);
  if (config.config_dir.empty()) config.config_dir = commons::get_config_dir();
  if (config.data_dir.empty()) config.data_dir = commons::get_data_dir();
  if (config.plugin_dir.empty()) config.plugin_dir = PluginManager::getDefaultPluginDir();
  return initializeWith(config);
}

int TavroService::initializeWith(const BaseContextConfig& config) {
  if (context_) return 0;
  const std::string path = logFilePath(config.data_dir);
  commons::ensure_directory_exists(config.data_dir);
  commons::open_log(path.c_str(), kLogFileSize);
  commons::log(commons::LOG_FILTER_INFO, "Tavro SDK ver %s build %d, built on %s %s", kSdkVersion, kSdkBuild,
               __DATE__, __TIME__);
  commons::log(commons::LOG_FILTER_INFO, "Tavro SDK git ver:%s and branch:%s", TAVRO_SOURCE_REVISION,
               TAVRO_SOURCE_BRANCH);
  std::unique_ptr<BaseContext> context(
      new BaseContext(config, std::unique_ptr<ServiceComponents>(new ServiceObjectComponents(config.plugin_dir)),
                      this));
  if (context->state() != BaseContext::kConstructed) return -21;
  context_ = std::move(context);
  return 0;
}

bool TavroService::isValidChannelName(const std::string& name) { return isValidChannelNameText(name); }

bool TavroService::isValidUserId(const std::string& id) { return isValidUserIdText(id); }

bool TavroService::isValidUserAccount(const std::string& account) { return isValidUserAccountText(account); }

const char* ITavroServiceEx::getSdkVersion(int* build) { return getTavroSdkVersion(build); }

const char* ITavroServiceEx::getSourceVersion() { return TAVRO_SOURCE_REVISION; }

}  // namespace base
}  // namespace tavro

extern "C" {

tavro::base::ITavroService* createTavroService() { return new tavro::base::TavroService(); }

const char* getTavroSdkVersion(int* build) {
  if (build) *build = tavro::base::kSdkBuild;
  return tavro::base::kSdkVersion;
}

tavro::base::ConfigEngine* createTavroConfigEngine() { return tavro::base::createConfigEngine(); }

int setTavroSdkExternalSymbolLoader(TavroSymbolLoader loader) {
  tavro::base::PluginManager::setExternalSymbolLoader(loader);
  return 0;
}

const char* getTavroSdkErrorDescription(int code) { return tavro::commons::sdk_error_description(code); }

}  // extern "C"
