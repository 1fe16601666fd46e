// The external audio push and pull slots behind pushAudioFrame and
// pullAudioFrame, installed by the audio parameter handlers, and the
// creator of the parameter collection.
#pragma once

#include <cstdint>

#include "IMediaFrameObserver.h"
#include "chat_engine/audio_engine/che_interfaces.h"

namespace tavro {
namespace base {
class ConfigEngine;
}  // namespace base
namespace config {
class IParameterCollection;
}  // namespace config
namespace media {

// The external-capture push buffer (a ring of 16-bit PCM with a format).
class IAudioPushBuffer {
 public:
  virtual ~IAudioPushBuffer() = default;
  // 0 until a format is set.
  virtual int channels() const = 0;
  virtual int sampleRate() const = 0;
  // 0, -1 (full with refusal on) or -10 (no format).
  virtual int pushAudioFrame(const IAudioFrameObserver::AudioFrame& frame,
                             bool refuse_when_full) = 0;
  // The capture side's read of one frame in the frame's format: 0, or
  // non-zero when it cannot be filled.
  virtual int getAudioFrame(IAudioFrameObserver::AudioFrame& /*frame*/) { return -1; }
  // Drops the oldest samples so that at most 100 ms stay.
  virtual void limitLatency() {}
};

// Not owned; null clears.
void setExternalCapturePushBuffer(IAudioPushBuffer* buffer);
IAudioPushBuffer* currentExternalCapturePushBuffer();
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
