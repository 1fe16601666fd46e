// Lines the event handler writes to the recorder's log and, with the same
// text, to the RTC engine's log. For the handler's own members: the
// expansion uses cfg_mgr_, EngineLog and the source's kHandlerModule.
#pragma once

#include "base/log.h"

#define HANDLER_LOG_BOTH(level, engine_level, fmt, ...)                \
  do {                                                                 \
    TAVRO_LOG(cfg_mgr_, (level), kHandlerModule, fmt, ##__VA_ARGS__);  \
    EngineLog((engine_level), fmt, ##__VA_ARGS__);                     \
  } while (0)
