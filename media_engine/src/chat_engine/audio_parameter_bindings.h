// Attaches the audio engine wrapper's operations to its "che." keys, in the
// wrapper's connection order, and detaches them when destroyed.
#pragma once

#include "chat_engine/parameters/parameter_slot_holder.h"

namespace tavro {
namespace media {

class IAudioParameterTarget;
class MediaEngineParameterCollection;

class AudioParameterBindings {
 public:
  AudioParameterBindings() = default;
  ~AudioParameterBindings() { unbind(); }
  AudioParameterBindings(const AudioParameterBindings&) = delete;
  AudioParameterBindings& operator=(const AudioParameterBindings&) = delete;

  // Fills and connects every binding; rows marked to replay run their
  // handler now with the stored or pending value. A key the registry did
  // not create is skipped.
  void bindAudioParameters(MediaEngineParameterCollection& collection,
                           IAudioParameterTarget& target);
  void unbind();
  int connectedCount() const { return slots_.connectedCount(); }

 private:
  ParameterSlotHolder slots_;
};

}  // namespace media
}  // namespace tavro
