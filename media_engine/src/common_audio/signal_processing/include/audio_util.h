// Conversions between 16-bit and floating-point samples, and channel
// (de)interleaving.
#pragma once

#include <cstddef>
#include <cstdint>

namespace TavroRTC {

// [-32768, 32767] to [-1, 1].
void S16ToUnitFloat(const int16_t* src, size_t n, float* dst);
// [-1, 1] to 16 bits, saturating and rounding half away from zero.
void UnitFloatToS16(const float* src, size_t n, int16_t* dst);
// Floats already in the 16-bit range to 16 bits, saturating and rounding.
void RoundFloatS16(const float* src, size_t n, int16_t* dst);

void SplitChannels(const int16_t* interleaved, int samples_per_channel, int channels,
                   int16_t** per_channel);
void MergeChannels(int16_t* const* per_channel, int samples_per_channel, int channels,
                   int16_t* interleaved);

}  // namespace TavroRTC
