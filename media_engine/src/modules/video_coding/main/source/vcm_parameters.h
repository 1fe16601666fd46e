// The engine parameters the video coding module reads, through the
// configuration's media engine context.
#pragma once

#include "modules/utility/interface/engine_config.h"

namespace tavro {
namespace config {
class IParameterCollection;
}  // namespace config
}  // namespace tavro

namespace TavroRTC {
namespace vcm {

// False when the key has no readable value (or there is no collection).
bool ReadIntParameter(const Config* config, const char* key, int* value);
bool ReadDoubleParameter(const Config* config, const char* key, double* value);
// True only when the key reads as true.
bool ParameterIsTrue(const Config* config, const char* key);
// The configuration's parameter collection, or null.
tavro::config::IParameterCollection* ParameterCollection(const Config* config);
// The collection's engine mode (1 live); -1 without a collection.
int EngineMode(const Config* config);

}  // namespace vcm
}  // namespace TavroRTC
