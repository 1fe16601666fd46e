// AAC decoder of ours over FFmpeg's native "aac" decoder: one frame in,
// interleaved 16-bit PCM out.
#pragma once

#include <cstdint>

#include "aac_encoder.h"

namespace tavro {
namespace aac {

struct AacDecoder;

// ADTS frames carry their own configuration; raw access units need the
// AudioSpecificConfig (asc, asc_size). 0, or -1.
int aac_dec_open(AacDecoder** dec, AacTransport transport, const uint8_t* asc = nullptr,
                 int asc_size = 0);

// 1: mix the output down to mono; 0 (default): the stream's own channels.
int aac_dec_set_output_channels(AacDecoder* dec, int channels);

// Decodes one frame into pcm (room for pcm_capacity samples, all channels
// together). Returns samples per channel (0 when the frame gave none) and
// sets *channels; -1 on a decoding error or when pcm is too small.
int aac_dec_decode(AacDecoder* dec, const uint8_t* data, int size, int16_t* pcm,
                   int pcm_capacity, int* channels);

void aac_dec_close(AacDecoder** dec);

}  // namespace aac
}  // namespace tavro
