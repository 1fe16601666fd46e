// Frame helpers of the conference mixer: the energy it ranks participants
// by, and the 80-sample fades for a participant entering or leaving.
#pragma once

#include "modules/utility/interface/audio_frame.h"

namespace TavroRTC {

// energy_ = sum over the first channel of (sample / 10)^2, modulo 2^32.
void UpdateFrameEnergy(AudioFrame& frame);
// Fades in the first 80 samples of every channel; shorter frames stay.
void RampInFrame(AudioFrame& frame);
// Fades out the first 80 samples and zeroes the rest; shorter frames stay.
void RampOut(AudioFrame& frame);

}  // namespace TavroRTC
