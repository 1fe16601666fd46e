// The engine parameters the video coding module reads, through the
// configuration's media engine context.
#pragma once

#include "modules/utility/interface/engine_config.h"

namespace TavroRTC {
namespace vcm {

// False when the key has no readable value (or there is no collection).
bool ReadIntParameter(const Config* config, const char* key, int* value);
bool ReadDoubleParameter(const Config* config, const char* key, double* value);
// True only when the key reads as true.
bool ParameterIsTrue(const Config* config, const char* key);
// The collection's engine mode (1 live); -1 without a collection.
int EngineMode(const Config* config);

}  // namespace vcm
}  // namespace TavroRTC
