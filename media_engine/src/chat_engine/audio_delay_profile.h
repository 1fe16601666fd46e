// The echo-delay offset chosen per device model: an explicit
// "che.audio.aec_delay_offset_opensl" wins, else the model's row (one
// value, or one for the OpenSL path and one for the other), else the current
// "che.audio.aec_delay_offset". The result is written back silently.
#pragma once

namespace tavro {
namespace media {

class MediaEngineParameterCollection;

// The model's delay in ms for the given path; false for a model not listed.
bool deviceModelDelay(int modelId, bool opensl, int* delayMs);

// Chooses, stores silently in "che.audio.aec_delay_offset" and returns the
// delay for the model.
int chooseDeviceDelayOffset(MediaEngineParameterCollection& collection, int modelId);

}  // namespace media
}  // namespace tavro
