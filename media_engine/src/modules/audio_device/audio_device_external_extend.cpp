#include "modules/audio_device/audio_device_external_extend.h"

#include <algorithm>
#include <cstring>

#include "modules/audio_device/audio_device_buffer.h"
#include "modules/audio_processing/include/apm_engine_context.h"
#include "system_wrappers/interface/critical_section_wrapper.h"
#include "system_wrappers/interface/trace.h"

namespace TavroRTC {

AudioDeviceExternalExtend::AudioDeviceExternalExtend(const ApmEngineContext* context, int32_t id)
    : AudioDeviceExternal(context, id, true) {
  Trace::Add(kTraceMemory, kTraceAudioDevice, id, "%s created", "AudioDeviceExternalExtend");
}

AudioDeviceExternalExtend::~AudioDeviceExternalExtend() {
  Trace::Add(kTraceMemory, kTraceAudioDevice, id_, "%s destroyed", "~AudioDeviceExternalExtend");
}

int32_t AudioDeviceExternalExtend::SetPlayoutSampleRate(uint32_t rate) {
  AudioDeviceBuffer* buffer = PullBuffer();
  if (!buffer) return -1;
  return buffer->SetPlayoutSampleRate(rate);
}

int32_t AudioDeviceExternalExtend::KeptSamples() const { return PullKept(); }

int32_t AudioDeviceExternalExtend::pullAudioFrameExtDevice(int32_t samples, int32_t, int32_t,
                                                           int32_t, void* out,
                                                           int64_t* renderTimeMs,
                                                           int32_t* avsyncType) {
  AudioDeviceBuffer* buffer = PullBuffer();
  if (!PullArmed() || !buffer || !out || samples < 0) return -1;
  int rate = 0;
  int channels = 0;
  if (!context_ || !context_->GetIntParameter("che.audio.external_render.pull.samplerate", &rate))
    rate = 0;
  if (!context_ || !context_->GetIntParameter("che.audio.external_render.pull.channel", &channels))
    channels = 0;
  if (rate != 16000 && rate != 32000 && rate != 44100 && rate != 48000) {
    Trace::Add(kTraceError, kTraceAudioDevice, id_,
               "pullAudioFrameExtDevice() failed => sampleRate check");
    return -2;
  }
  if (channels != 1 && channels != 2) {
    Trace::Add(kTraceError, kTraceAudioDevice, id_,
               "pullAudioFrameExtDevice() failed => channels check");
    return -3;
  }
  buffer->SetPlayoutSampleRate(static_cast<uint32_t>(rate));
  buffer->SetPlayoutChannels(static_cast<uint8_t>(channels));
  const int32_t block = rate / 100;
  const int32_t c = buffer->PlayoutChannels();
  if (c != 1 && c != 2) return -1;
  int16_t* dst = static_cast<int16_t*>(out);
  int16_t* kept_block = reinterpret_cast<int16_t*>(PullBlock());
  // Samples per channel, as the public frame record counts them.
  const int32_t n = samples;
  // A rate change since the last pull leaves nothing usable kept.
  const int32_t kept = PullKept() <= block ? PullKept() : 0;
  // The kept samples are the last `kept` of the playout block.
  const int32_t from_kept = std::min(n, kept);
  memcpy(dst, kept_block + (block - kept) * c, sizeof(int16_t) * from_kept * c);
  dst += from_kept * c;
  int32_t left_kept = kept - from_kept;
  const int32_t whole = n > kept ? (n - kept) / block : 0;
  for (int32_t k = 0; k < whole; ++k) {
    buffer->RequestPlayoutData(static_cast<uint32_t>(block));
    buffer->GetPlayoutData(dst);
    dst += block * c;
  }
  const int32_t tail = n - kept - whole * block;
  if (tail > 0) {
    buffer->RequestPlayoutData(static_cast<uint32_t>(block));
    buffer->GetPlayoutData(kept_block, kDeviceBlockBytes);
    memcpy(dst, kept_block, sizeof(int16_t) * tail * c);
    left_kept = block - tail;
  }
  SetPullKept(left_kept);
  if (renderTimeMs) *renderTimeMs = 0;
  if (avsyncType) *avsyncType = 0;
  return 0;
}

}  // namespace TavroRTC
