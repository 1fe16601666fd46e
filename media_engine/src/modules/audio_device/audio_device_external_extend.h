// The second sound-card-less device, made only when the engine is set up
// for an external capture or render path. With "che.audio.external_render.pull"
// on, its thread leaves the playout side alone and a caller pulls the mixed
// playout in any amount, cut into 10 ms blocks of the device buffer; the part
// of the last block not handed out is kept for the next pull.
#pragma once

#include "modules/audio_device/audio_device_external.h"

namespace TavroRTC {

class AudioDeviceExternalExtend : public AudioDeviceExternal {
 public:
  AudioDeviceExternalExtend(const ApmEngineContext* context, int32_t id);
  ~AudioDeviceExternalExtend() override;

  // -1 without a device buffer, else the buffer's result.
  int32_t SetPlayoutSampleRate(uint32_t rate) override;
  // samples per channel; buffer takes samples x channels values. 0; -1
  // playout not started, no buffer, or a bad buffer channel count; -2 bad
  // rate; -3 bad channels.
  int32_t pullAudioFrameExtDevice(int32_t samples, int32_t bytesPerSample, int32_t channels,
                                  int32_t samplesPerSec, void* buffer, int64_t* renderTimeMs,
                                  int32_t* avsyncType) override;

  // Samples per channel kept from the last block.
  int32_t KeptSamples() const;
};

}  // namespace TavroRTC
