#include "rtc_sdk/src/report/report_context.h"

#include <random>

#include "rtc_sdk/include/ITavroService.h"
#include "rtc_sdk/src/base/rtc_clock.h"
#include "rtc_sdk/src/base/service_context.h"
#include "rtc_sdk/src/report/api_tracer_impl.h"
#include "rtc_sdk/src/report/report_service_impl.h"

namespace tavro {
namespace base {

namespace {

// The worker and the clock on it, kept alive as long as their user.
struct WorkerClock {
  std::shared_ptr<BaseServiceWorker> worker;
  WorkerRtcClock clock;
  explicit WorkerClock(std::shared_ptr<BaseServiceWorker> w) : worker(std::move(w)), clock(worker.get()) {}
};

}  // namespace

std::unique_ptr<ReportService> createContextReportService(BaseContext& context) {
  return createContextReportServiceWith(context, ReportServiceConfig());
}

std::unique_ptr<ReportService> createContextReportServiceWith(BaseContext& context, const ReportServiceConfig& config) {
  std::shared_ptr<BaseServiceWorker> worker = context.acquireDefaultWorker();
  if (!worker || !context.ioEngineFactory()) return nullptr;
  auto held = std::make_shared<WorkerClock>(worker);
  NetworkMonitor* monitor = context.networkMonitor();
  ReportEnvironment env;
  env.clock = &held->clock;
  env.engine = worker->getIoEngine();
  env.factory = context.ioEngineFactory();
  env.ipv6Only = [monitor] { return monitor && monitor->isIpv6Only(); };
  env.ipType = [monitor] { return monitor ? monitor->ipType() : 0; };
  env.decideIpType = [monitor](const std::string& address) {
    if (monitor) monitor->decideIpType(address);
  };
  auto source = std::make_shared<std::mt19937>(std::random_device()());
  env.random = [source] { return static_cast<uint32_t>((*source)()); };
  env.appId = [&context] { return context.appId(); };
  BaseServiceWorker* raw = worker.get();
  env.queryDns = [&context, raw](const std::string& host, ReportEnvironment::dns_callback callback) {
    std::unique_ptr<commons::dns_parser> query = context.queryDns(raw, host, std::move(callback), true, nullptr);
    return std::shared_ptr<void>(std::shared_ptr<commons::dns_parser>(query.release()));
  };
  ReportServiceHooks hooks;
  hooks.cache = &context.cacheManager();
  hooks.networkType = [monitor] { return monitor ? static_cast<int>(monitor->networkInfo().network_type) : -1; };
  hooks.monitor = monitor;
  hooks.keepAlive = held;
  return std::unique_ptr<ReportService>(new ReportServiceImpl(env, hooks, config));
}

namespace {

struct HeldClock {
  std::shared_ptr<WorkerClock> held;
};

// The clock is a base made first, so it outlives the reporter's timer.
class ContextApiTracer : private HeldClock, public ApiTracerImpl {
 public:
  ContextApiTracer(const ApiTracerEnv& env, std::shared_ptr<WorkerClock> clock)
      : HeldClock{std::move(clock)}, ApiTracerImpl(env) {}
};

}  // namespace

std::unique_ptr<ApiTracer> createContextApiTracer(BaseContext& context) {
  std::shared_ptr<BaseServiceWorker> worker = context.acquireDefaultWorker();
  if (!worker) return nullptr;
  auto held = std::make_shared<WorkerClock>(worker);
  ApiTracerEnv env;
  env.clock = &held->clock;
  env.reportService = [&context] { return context.getReportService(); };
  env.serviceId = [&context] {
    ITavroServiceEx* service = context.getService();
    const char* id = service ? service->getServiceId() : nullptr;
    return std::string(id ? id : "");
  };
  return std::unique_ptr<ApiTracer>(new ContextApiTracer(env, held));
}

}  // namespace base
}  // namespace tavro
