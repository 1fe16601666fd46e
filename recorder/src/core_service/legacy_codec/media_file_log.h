// The writers' log lines: all under the media-file module, through the
// writer's own configuration. For the writers' .cpp files only.
#pragma once

#include <cstdint>

#include "base/log.h"

namespace tavro {
namespace recording {

constexpr uint32_t kMediaFileLogModule = tavro::base::TAVRO_LOG_MODULE_MEDIA_FILE;

}  // namespace recording
}  // namespace tavro

#define MF_LOG(level) TAVRO_SLOG(cfg_, ::tavro::base::level, ::tavro::recording::kMediaFileLogModule)
