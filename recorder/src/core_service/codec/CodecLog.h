// Log lines of the codec graph. Nodes hold no configuration manager of their
// own; the service hands one to the whole graph at start-up.
#pragma once

#include "base/log.h"

namespace tavro {
namespace Corvel2 {

void setCodecLogConfig(base::ConfigManager* cfg_mgr);
base::ConfigManager* codecLogConfig();

}  // namespace Corvel2
}  // namespace tavro

#define CODEC_LOG(level, fmt, ...)                                         \
  TAVRO_LOG(::tavro::Corvel2::codecLogConfig(), ::tavro::base::level,      \
            ::tavro::base::TAVRO_LOG_MODULE_CORE_SERVICE_HANDLER, fmt,     \
            ##__VA_ARGS__)

#define CODEC_SLOG(level)                                                  \
  TAVRO_SLOG(::tavro::Corvel2::codecLogConfig(), ::tavro::base::level,     \
             ::tavro::base::TAVRO_LOG_MODULE_CORE_SERVICE_HANDLER)
