// Lines the event handler writes to the recorder's log and, with the same
// text, to the RTC engine's log. For the handler's own members: the
// expansion uses cfg_mgr_, EngineLog and kHandlerModule.
#pragma once

#include <cstdint>

#include "base/log.h"

namespace tavro {
namespace recording {

// The handler's module in the recorder's log, and the RTC engine's info level.
constexpr uint32_t kHandlerModule = base::TAVRO_LOG_MODULE_CORE_SERVICE_HANDLER;
constexpr int kEngineLogInfo = 1;

}  // namespace recording
}  // namespace tavro

#define HANDLER_LOG_BOTH(level, engine_level, fmt, ...)                \
  do {                                                                 \
    TAVRO_LOG(cfg_mgr_, (level), kHandlerModule, fmt, ##__VA_ARGS__);  \
    EngineLog((engine_level), fmt, ##__VA_ARGS__);                     \
  } while (0)
