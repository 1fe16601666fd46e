// The real engine parameter collection behind a configuration, for the
// video coding module's tests.
#pragma once

#include <string>

#include "chat_engine/engine_seams.h"
#include "chat_engine/parameter_access.h"
#include "chat_engine/parameters/media_engine_parameter_collection.h"
#include "media_engine_api.h"
#include "modules/utility/interface/engine_config.h"
#include "rtc_sdk/src/base/config_engine.h"

namespace TavroRTC {

struct EngineParameters {
  EngineParameters() {
    tavro::media::installMediaEngineParameterCollection();
    collection = ::createParameterCollection(&registry);
    context.parameters = collection;
    context.owner = nullptr;
    config.context = &context;
  }
  ~EngineParameters() { collection->release(); }
  // A JSON object of keys, as the application sets them.
  int Set(const std::string& json) {
    return registry.onSetParameters(nullptr, json, false, false, std::string());
  }

  tavro::base::ConfigEngine registry;
  tavro::config::IParameterCollection* collection = nullptr;
  tavro::media::MediaEngineContext context{};
  Config config;
};

}  // namespace TavroRTC
