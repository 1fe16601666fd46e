// The audio engine's processing and send-side coding modules over the real
// audio processing and audio coding modules, as the engine core calls them.
#pragma once

#include <cstdint>

#include "chat_engine/audio_engine/engine_modules.h"

namespace tavro {
namespace config {
class IParameterCollection;
}  // namespace config
namespace media {

// Over a new audio processing module reading `parameters` (null: defaults);
// null when the module cannot be made.
TavroRTC::EngineAudioProcessing* CreateEngineAudioProcessing(config::IParameterCollection* parameters,
                                                            int32_t id);

// Over a new audio coding module of the engine's context: its receive side,
// codec table and send side (10 ms input, encoding in Process, payloads to
// the registered transport, VAD decisions, the sent-audio file callback).
TavroRTC::EngineCodingModule* CreateEngineCodingModule(MediaEngineContext* context, int32_t id);

}  // namespace media
}  // namespace tavro
