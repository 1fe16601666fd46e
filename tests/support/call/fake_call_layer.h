// The fake call layer: implements the call-context seam for the engine's
// tests. It registers its parameters as real slots in the engine context's
// registry, records the operations it is asked for, and lets a test emit
// its signals on the worker.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "rtc_sdk/src/base/parameter_helper.h"
#include "rtc_sdk/src/call/call_context.h"
#include "tests/support/call/fake_engine_ops.h"
#include "rtc_sdk/src/call/call_signal_collection.h"

namespace tavro {
namespace rtc {

class RtcContext;

struct CallContext::Impl {
  Impl(RtcContext& context, const std::string& configDir);

  RtcContext& rtc;
  std::string configDir;
  std::vector<std::string> operations;
  bool configLoaded = false;

  int callState = kIdle;
  int clientRole = 1;
  bool linkUp = false;
  std::string channel = "fake-channel";
  uint32_t uid = 0;
  uint32_t joinStart = 0;

  base::ParameterHelper<bool> audioQualityIndication;
  base::ParameterHelper<bool> transportQualityIndication;
  base::ParameterHelper<int> reportType;
  base::ParameterHelper<commons::cjson::JsonWrapper> apList;
  base::ParameterHelper<unsigned short> apPort;
  base::ParameterHelper<bool> cacheConfig;
  base::ParameterHelper<bool> applyDefaultConfig;
  base::ParameterHelper<commons::cjson::JsonWrapper> testConfigService;
  int loginStrategy = 2;

  SignalCollection signals;

  // ---- engine API operations (fake_engine_ops.cpp) ----
  // Last member: it stops being the default handler before the slots go.
  fake_call::EngineOps ops{rtc};
};

namespace fake_call {

// The newest call context still alive, or null.
CallContext* current();
// Call contexts made since the process started.
int createdCount();
// Runs `fn` on the engine context's worker and waits for it.
void onWorker(RtcContext& context, std::function<void()> fn);

}  // namespace fake_call
}  // namespace rtc
}  // namespace tavro
