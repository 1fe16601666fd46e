// Built against the SDK archive alone, as a customer's program is: it
// links only if every module the engine uses is in the archive.
#include <cstdio>

#include "IRecordingEngine.h"

int sdk_config_idle_limit();

namespace {
class Handler : public tavro::recording::IRecordingEngineEventHandler {};
}  // namespace

int main() {
  Handler handler;
  using tavro::recording::IRecordingEngine;
  if (IRecordingEngine::createTavroRecordingEngine("", &handler) != nullptr) return 1;
  IRecordingEngine* engine = IRecordingEngine::createTavroRecordingEngine("app", &handler);
  if (engine == nullptr) return 2;
  if (engine->getProperties() == nullptr || engine->getProperties()->storageDir != nullptr) {
    return 3;
  }
  if (engine->release() != 0) return 4;
  if (sdk_config_idle_limit() <= 0) return 5;
  std::puts("ok");
  return 0;
}
