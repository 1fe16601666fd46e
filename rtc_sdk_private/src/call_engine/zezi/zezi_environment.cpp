#include "rtc_sdk_private/src/call_engine/zezi/zezi_environment.h"

#include <cstdlib>

#include "rtc_sdk/src/base/service_context.h"
#include "rtc_sdk/src/base/service_worker.h"

namespace tavro {
namespace rtc {

ZeziEnvironment zeziEnvironmentFrom(base::BaseContext& context) {
  ZeziEnvironment env;
  // The context keeps its default worker alive while it lives.
  std::shared_ptr<base::BaseServiceWorker> worker = context.acquireDefaultWorker();
  if (worker) {
    env.engine = worker->getIoEngine();
    env.factory = worker->getIoEngineFactory();
  }
  env.monitor = context.networkMonitor();
  env.random = [] { return rand(); };
  base::BaseServiceWorker* raw = worker.get();
  env.queryDns = [&context, raw](const std::string& host, ZeziEnvironment::dns_callback callback) {
    std::unique_ptr<commons::dns_parser> q = context.queryDns(raw, host, std::move(callback), true, context.dnsManager());
    return std::shared_ptr<void>(std::move(q));
  };
  return env;
}

}  // namespace rtc
}  // namespace tavro
