#include "modules/audio_coding/codecs/zela/range_coder.h"

#include <cstring>

namespace TavroRTC {

namespace {

int Clz32(uint32_t x) { return x == 0 ? 32 : __builtin_clz(x); }

// Adds one to the byte before `ix`, carrying back through bytes that wrap to 0.
// Stops at the buffer's start, which a valid stream never reaches.
void PropagateCarry(uint8_t* buffer, int32_t ix) {
  while (ix > 0) {
    --ix;
    if (++buffer[ix] != 0) return;
  }
}

// The decoder's base holds the first four payload bytes; bufferIx counts the
// bytes read after them, mirroring the encoder's count of bytes written.
// Bytes beyond the payload read as 0; the index still advances up to the
// payload length so the end check sees the encoder's count.
uint32_t NextByte(const ZELA_range_coder_state* state, int32_t* ix) {
  if (*ix >= state->bufferLength) return 0;
  const int32_t at = *ix + 4;
  ++*ix;
  return at < state->bufferLength ? state->buffer[at] : 0;
}

}  // namespace

void ZELA_range_enc_init(ZELA_range_coder_state* state) {
  state->bufferLength = kZelaRangeBufferSize;
  state->range_Q16 = 0x0000FFFF;
  state->bufferIx = 0;
  state->base_Q32 = 0;
  state->error = 0;
}

void ZELA_range_encoder(ZELA_range_coder_state* state, int value, const uint16_t cdf[]) {
  if (state->error) return;
  const uint32_t low = cdf[value];
  const uint32_t high = cdf[value + 1];
  uint32_t base = state->base_Q32 + state->range_Q16 * low;
  const uint32_t range32 = state->range_Q16 * (high - low);
  int32_t ix = state->bufferIx;
  uint32_t range;

  if (base < state->base_Q32) PropagateCarry(state->buffer, ix);

  if (range32 & 0xFF000000u) {
    range = range32 >> 16;
  } else {
    int bytes = 1;
    if (range32 & 0xFFFF0000u) {
      range = range32 >> 8;
    } else {
      range = range32;
      bytes = 2;
    }
    for (int b = 0; b < bytes; ++b) {
      if (ix >= state->bufferLength) {
        state->error = kZelaRangeWriteBeyondBuffer;
        return;
      }
      state->buffer[ix++] = static_cast<uint8_t>(base >> 24);
      base <<= 8;
    }
  }
  // A zero-probability symbol would leave an empty interval that no decoder
  // can follow; refuse it instead of producing a broken stream.
  if (range == 0) {
    state->error = kZelaRangeZeroInterval;
    return;
  }
  state->base_Q32 = base;
  state->range_Q16 = range;
  state->bufferIx = ix;
}

void ZELA_range_encoder_multi(ZELA_range_coder_state* state, const int values[],
                              const uint16_t* const cdfs[], int n) {
  for (int k = 0; k < n; ++k) ZELA_range_encoder(state, values[k], cdfs[k]);
}

void ZELA_range_dec_init(ZELA_range_coder_state* state, const uint8_t* payload, int32_t length) {
  if (length < 0 || length > kZelaRangeBufferSize) {
    state->error = kZelaRangeDecoderPayloadTooLong;
    return;
  }
  if (length > 0) std::memcpy(state->buffer, payload, static_cast<size_t>(length));
  state->bufferLength = length;
  state->bufferIx = 0;
  uint32_t base = 0;
  for (int k = 0; k < 4; ++k) base = (base << 8) | (k < length ? state->buffer[k] : 0u);
  state->base_Q32 = base;
  state->range_Q16 = 0x0000FFFF;
  state->error = 0;
}

void ZELA_range_decoder(int* value, ZELA_range_coder_state* state, const uint16_t cdf[],
                        int startIndex) {
  *value = 0;
  if (state->error) return;
  const uint32_t range16 = state->range_Q16;
  uint32_t base = state->base_Q32;
  int k = startIndex;
  uint32_t low;
  uint32_t high = cdf[k];

  if (range16 * high > base) {
    // Walk down until an entry is at or below the coded value.
    for (;;) {
      if (k == 0 || high == 0) {
        state->error = kZelaRangeCdfOutOfRange;
        return;
      }
      low = cdf[--k];
      if (range16 * low <= base) break;
      high = low;
    }
  } else {
    for (;;) {
      if (high == 0xFFFF) {
        state->error = kZelaRangeCdfOutOfRange;
        return;
      }
      low = high;
      high = cdf[++k];
      if (range16 * high > base) {
        --k;
        break;
      }
    }
  }

  base -= range16 * low;
  const uint32_t range32 = range16 * (high - low);
  int32_t ix = state->bufferIx;
  uint32_t range;
  if (range32 & 0xFF000000u) {
    range = range32 >> 16;
  } else {
    if (range32 & 0xFFFF0000u) {
      range = range32 >> 8;
      if (base >> 24) {
        state->error = kZelaRangeNormalizationFailed;
        return;
      }
    } else {
      range = range32;
      if (base >> 16) {
        state->error = kZelaRangeNormalizationFailed;
        return;
      }
      base = (base << 8) | NextByte(state, &ix);
    }
    base = (base << 8) | NextByte(state, &ix);
  }
  if (range == 0) {
    state->error = kZelaRangeZeroInterval;
    return;
  }
  *value = k;
  state->base_Q32 = base;
  state->range_Q16 = range;
  state->bufferIx = ix;
}

void ZELA_range_decoder_multi(int values[], ZELA_range_coder_state* state,
                              const uint16_t* const cdfs[], const int startIndices[], int n) {
  for (int k = 0; k < n; ++k) ZELA_range_decoder(&values[k], state, cdfs[k], startIndices[k]);
}

int32_t ZELA_range_coder_get_length(const ZELA_range_coder_state* state, int32_t* nBytes) {
  const int32_t bits = 8 * state->bufferIx + Clz32(state->range_Q16 - 1) - 14;
  *nBytes = (bits + 7) >> 3;
  return bits;
}

void ZELA_range_enc_wrap_up(ZELA_range_coder_state* state) {
  int32_t nBytes;
  const int32_t bits = ZELA_range_coder_get_length(state, &nBytes);
  const int32_t extra = bits - 8 * state->bufferIx;
  if (extra < 1 || extra > 24) return;  // only after a refused symbol
  uint32_t base24 = (state->base_Q32 >> 8) + (0x00800000u >> (extra - 1));
  base24 &= 0xFFFFFFFFu << (24 - extra);
  if (base24 & 0x01000000u) PropagateCarry(state->buffer, state->bufferIx);
  if (state->bufferIx < state->bufferLength) {
    state->buffer[state->bufferIx++] = static_cast<uint8_t>(base24 >> 16);
    if (extra > 8 && state->bufferIx < state->bufferLength) {
      state->buffer[state->bufferIx++] = static_cast<uint8_t>(base24 >> 8);
    }
  }
  if (bits & 7) {
    const uint8_t mask = static_cast<uint8_t>(0xFF >> (bits & 7));
    if (nBytes - 1 < state->bufferLength) state->buffer[nBytes - 1] |= mask;
  }
}

void ZELA_range_coder_check_after_decoding(ZELA_range_coder_state* state) {
  int32_t nBytes;
  const int32_t bits = ZELA_range_coder_get_length(state, &nBytes);
  if (nBytes - 1 >= state->bufferLength) {
    state->error = kZelaRangeDecoderCheckFailed;
    return;
  }
  if (bits & 7) {
    const uint8_t mask = static_cast<uint8_t>(0xFF >> (bits & 7));
    if (nBytes < 1 || (state->buffer[nBytes - 1] & mask) != mask) {
      state->error = kZelaRangeDecoderCheckFailed;
    }
  }
}

}  // namespace TavroRTC
