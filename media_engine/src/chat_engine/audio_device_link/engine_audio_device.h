// The audio engine's device seam over the real audio device module: the
// module reads the engine's parameter collection, its warnings and errors
// reach the engine's device-event observer, and its transport is the
// engine's own.
#pragma once

#include <cstdint>

#include "chat_engine/audio_engine/engine_modules.h"

namespace tavro {
namespace config {
class IParameterCollection;
}  // namespace config
}  // namespace tavro

namespace TavroRTC {

class AudioDeviceModuleImpl;

// A device over a new module (one reference held), or null.
EngineAudioDevice* CreateEngineAudioDevice(tavro::config::IParameterCollection* parameters,
                                           int32_t id, int32_t layer);

// For the engine's module creators, which get no context: the collection
// the devices made by CreateInstalledEngineAudioDevice read (null: none).
void SetEngineAudioDeviceParameters(tavro::config::IParameterCollection* parameters);
EngineAudioDevice* CreateInstalledEngineAudioDevice(int32_t id, int32_t layer);

// The module behind a device made here (null for another device).
AudioDeviceModuleImpl* EngineAudioDeviceModule(EngineAudioDevice* device);

}  // namespace TavroRTC
