#include "modules/video_coding/main/source/vcm_parameters.h"

#include "chat_engine/engine_seams.h"
#include "chat_engine/parameter_access.h"

namespace TavroRTC {
namespace vcm {
namespace {
tavro::config::IParameterCollection* CollectionOf(const Config* config) {
  return config && config->context ? config->context->parameters : nullptr;
}
}  // namespace

bool ReadIntParameter(const Config* config, const char* key, int* value) {
  return tavro::media::readIntParameter(CollectionOf(config), key, value);
}

bool ReadDoubleParameter(const Config* config, const char* key, double* value) {
  return tavro::media::readDoubleParameter(CollectionOf(config), key, value);
}

tavro::config::IParameterCollection* ParameterCollection(const Config* config) {
  return CollectionOf(config);
}

bool ParameterIsTrue(const Config* config, const char* key) {
  return tavro::media::parameterIsTrue(CollectionOf(config), key);
}

int EngineMode(const Config* config) {
  return tavro::media::collectionEngineMode(CollectionOf(config));
}

}  // namespace vcm
}  // namespace TavroRTC
