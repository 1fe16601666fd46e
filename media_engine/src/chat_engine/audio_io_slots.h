// The external audio push and pull slots behind pushAudioFrame and
// pullAudioFrame, installed by the audio parameter handlers, and the
// creator of the parameter collection.
#pragma once

#include <cstdint>

#include "IMediaFrameObserver.h"
#include "chat_engine/audio_engine/che_interfaces.h"

namespace TavroRTC {
class CAudioBufferEx;
}  // namespace TavroRTC

namespace tavro {
namespace base {
class ConfigEngine;
}  // namespace base
namespace config {
class IParameterCollection;
}  // namespace config
namespace media {

// The external-capture push buffer (the audio ring of the device layer).
// Not owned; null clears.
void setExternalCapturePushBuffer(TavroRTC::CAudioBufferEx* buffer);
TavroRTC::CAudioBufferEx* currentExternalCapturePushBuffer();
// The external-render pull source: the audio engine's hardware interface.
void setExternalRenderPullSource(TavroRTC::ChEHardware* source);
TavroRTC::ChEHardware* currentExternalRenderPullSource();

// Creates the media engine's parameter collection over a registry.
using ParameterCollectionCreator = config::IParameterCollection* (*)(base::ConfigEngine* engine);
void setParameterCollectionCreator(ParameterCollectionCreator creator);

// The bytes Set264SPSPPS stored (at most capacity copied); their count.
int storedSps264(unsigned char* out, int capacity);

}  // namespace media
}  // namespace tavro
