#include "rtc_sdk/src/main/rtc_engine.h"

#include <cstring>

#include "ITavroService.h"
#include "rtc_sdk/src/base/log.h"
#include "rtc_sdk/src/base/network_monitor.h"
#include "rtc_sdk/src/chat_engine/media_engine_facade.h"
#include "rtc_sdk/src/main/device_manager.h"
#include "rtc_sdk/src/main/media_engine_impl.h"
#include "rtc_sdk/src/main/plugin_manager.h"
#include "rtc_sdk/src/main/rtc_context.h"
#include "rtc_sdk/src/main/rtc_engine_parameter.h"
#include "rtc_sdk/src/main/tavro_service.h"
#include "rtc_sdk/src/report/api_tracer.h"

namespace tavro {
namespace rtc {

using commons::cjson::JsonWrapper;

namespace {
constexpr size_t kAppIdLength = 32;

void addCounts(const commons::perf_counter_data& from, commons::perf_counter_data& to) {
  to.waiting += from.waiting;
  to.taken += from.taken;
  if (from.mean_wait_ms > to.mean_wait_ms) to.mean_wait_ms = from.mean_wait_ms;
  if (from.max_wait_ms > to.max_wait_ms) to.max_wait_ms = from.max_wait_ms;
}
}  // namespace

RtcEngine::RtcEngine() = default;

RtcEngine::~RtcEngine() {
  stopService(false);
  context_.reset();
  service_.reset();
  media_engine_.reset();
  destroyLogCallback();
}

int RtcEngine::initialize(const RtcEngineContext& context) {
  RtcEngineContextEx ex{};
  ex.eventHandler = context.eventHandler;
  ex.appId = context.appId;
  ex.context = context.context;
  return initializeEx(ex);
}

int RtcEngine::initializeEx(const RtcEngineContextEx& context) {
  if (!context.appId || std::strlen(context.appId) != kAppIdLength) return -101;
  if (!context.eventHandler) return -2;
  return startService(context);
}

void RtcEngine::release(bool sync) {
  stopService(sync);
  delete this;
}

int RtcEngine::initializeService(const RtcEngineContextEx& context) {
  std::unique_ptr<base::TavroService> fresh(new base::TavroService());
  std::swap(service_, fresh);
  fresh.reset();
  base::TavroServiceContextEx record{"", "", "", context.configDir ? context.configDir : "",
                                     context.dataDir ? context.dataDir : "", ""};
  if (service_->initializeEx(record) != 0 || !service_->context()) {
    service_.reset();
    return -7;
  }
  return 0;
}

int RtcEngine::startService(const RtcEngineContextEx& context) {
  if (started_.load()) return 0;
  // An engine context left by a start whose task could not be posted refers
  // to the service about to be replaced: it goes first.
  context_.reset();
  if (initializeService(context) != 0) return -7;
  int build = 0;
  const char* version = base::ITavroServiceEx::getSdkVersion(&build);
  commons::log(commons::LOG_FILTER_INFO, "Tavro Rtc Engine SDK ver %s build %d, built on %s %s", version, build,
               __DATE__, __TIME__);
  std::unique_ptr<RtcContext> fresh(new RtcContext(*service_->context(), *this, context));
  std::swap(context_, fresh);
  fresh.reset();
  if (!context_->worker()) {
    context_.reset();
    return -22;
  }
  context_->setMediaEngineContext(IMediaEngineContext::create());
  service_->setupTavroBridge(this, context.context);
  RtcEngineContextEx copy = context;
  const int posted = context_->worker()->async_call([this, copy] { startTask(copy); });
  if (posted != 0) return posted;
  started_.store(true, std::memory_order_seq_cst);
  if (base::PluginManager* plugins = service_->context()->getPluginManager()) plugins->loadRtcEnginePlugins(this);
  return 0;
}

void RtcEngine::startTask(const RtcEngineContextEx& record) {
  base::BaseContext& service = context_->getServiceContext();
  if (base::ApiTracer* tracer = service.getApiTracer()) tracer->trace("rtc.api.start_engine", false, false);
  if (base::NetworkMonitor* monitor = service.networkMonitor()) monitor->updateNetworkInfo();
  context_->startService(record);
  CallContext* call = context_->getCallContext();
  call->inboundPerfCounters.connect(this, &RtcEngine::onInboundPerfCounters);
  call->outboundPerfCounters.connect(this, &RtcEngine::onOutboundPerfCounters);
  if (call->applyDefaultConfig()) {
    if (const char* text = FindChatEngineProfile(service.deviceInfo().c_str())) {
      std::unique_ptr<JsonWrapper> profile(new JsonWrapper(text));
      if (profile->isValid()) {
        context_->setProfile(profile.release());
        context_->applyProfile();
      }
    }
  }
  context_->startConfigService(call->cacheConfig());
  context_->notification().onApiCallExecuted(0, "rtc.api.start_engine", nullptr);
}

void RtcEngine::onInboundPerfCounters(commons::perf_counter_data& data) {
  commons::perf_counter_data own;
  if (context_ && context_->worker() && context_->worker()->getPerfCounters(own)) addCounts(own, data);
}

void RtcEngine::onOutboundPerfCounters(commons::perf_counter_data& data) {
  commons::perf_counter_data own;
  if (context_ && context_->notification().getQueuePerfCounters(own)) addCounts(own, data);
}

int RtcEngine::stopService(bool sync) {
  if (!started_.exchange(false)) return 0;
  if (context_ && context_->worker()) context_->worker()->await_async_call([this] { return stopTask(); }, nullptr, -1);
  if (!context_) return 0;
  if (sync) context_->notification().stopAsyncHandler(true);
  context_.reset();
  return 0;
}

JsonWrapper RtcEngine::stopTask() {
  if (base::ApiTracer* tracer = context_->getServiceContext().getApiTracer())
    tracer->trace("rtc.api.stop_engine", false, false);
  destroyStreamQueue();
  context_->stopService();
  // Left bound, the view would be drawn by the process's next engine as soon
  // as its capture starts, before (and instead of) the view it is given.
  if (local_view_bound_) bindUserView(0, nullptr, 0, nullptr);
  local_view_bound_ = false;
  context_->notification().onApiCallExecuted(0, "rtc.api.stop_engine", nullptr);
  return JsonWrapper();
}

int RtcEngine::postTask(std::function<void()>&& task) {
  if (!started_.load() || !context_ || !context_->worker()) return -7;
  return context_->worker()->async_call(std::move(task));
}

int RtcEngine::awaitTask(std::function<JsonWrapper()>&& task, JsonWrapper* result) {
  if (!started_.load() || !context_ || !context_->worker()) return -7;
  return context_->worker()->await_async_call(std::move(task), result, await_limit_ms_);
}

namespace {

// A device manager goes out only when it took its media-engine reference.
template <class Manager, class Interface>
int handOut(IRtcEngine* engine, void** inter) {
  auto* manager = new Manager(engine);
  const int rc = manager->result();
  if (rc != 0) {
    manager->release();
    return rc;
  }
  *inter = static_cast<Interface*>(manager);
  return 0;
}

}  // namespace

int RtcEngine::queryInterface(tavro::INTERFACE_ID_TYPE iid, void** inter) {
  if (!started_.load()) return -7;
  if (!inter) return -2;
  switch (static_cast<int>(iid)) {
    case kInterfaceEngine:
      *inter = static_cast<IRtcEngineEx*>(this);
      return 0;
    case 3:
      *inter = static_cast<IRtcEngineParameter*>(new RtcEngineParameterImpl(this));
      return 0;
    case 4: {
      std::lock_guard<std::mutex> lock(media_engine_lock_);
      if (!media_engine_) media_engine_.reset(new media::MediaEngineImpl());
      *inter = static_cast<media::IMediaEngine*>(media_engine_.get());
      return 0;
    }
    case 1:
      return handOut<AudioDeviceManager, IAudioDeviceManager>(this, inter);
    case 2:
      return handOut<VideoDeviceManager, IVideoDeviceManager>(this, inter);
    default:
      return -2;
  }
}

const char* RtcEngine::getVersion(int* build) { return base::ITavroServiceEx::getSdkVersion(build); }
const char* RtcEngine::getErrorDescription(int code) { return getTavroSdkErrorDescription(code); }
RtcContext* RtcEngine::getRtcContext() { return context_.get(); }

int RtcEngine::registerAvTransportPacketInfoObserver(IRtcAvTransportPacketInfoObserver* observer) {
  if (!started_.load() || !context_) return -7;
  context_->setTransportPacketObserver(observer);
  return 0;
}



}  // namespace rtc
}  // namespace tavro

extern "C" TAVRO_RTC_API tavro::rtc::IRtcEngine* createTavroRtcEngine() { return new tavro::rtc::RtcEngine(); }
