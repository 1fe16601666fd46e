// The ZELA core's range coder. Part of a speech codec that is not available
// here: its symbol tables are missing, so no codec path links this yet.
#pragma once

#include <cstdint>

namespace TavroRTC {

constexpr int32_t kZelaRangeBufferSize = 1024;

enum ZelaRangeError : int32_t {
  kZelaRangeWriteBeyondBuffer = -1,
  kZelaRangeCdfOutOfRange = -2,
  kZelaRangeNormalizationFailed = -3,
  kZelaRangeZeroInterval = -4,
  kZelaRangeDecoderCheckFailed = -5,
  kZelaRangeReadBeyondBuffer = -6,
  kZelaRangeIllegalSamplingRate = -7,
  kZelaRangeDecoderPayloadTooLong = -8,
};

struct ZELA_range_coder_state {
  int32_t bufferLength;
  int32_t bufferIx;
  uint32_t base_Q32;
  uint32_t range_Q16;
  int32_t error;
  uint8_t buffer[kZelaRangeBufferSize];
};

void ZELA_range_enc_init(ZELA_range_coder_state* state);
void ZELA_range_encoder(ZELA_range_coder_state* state, int value, const uint16_t cdf[]);
void ZELA_range_encoder_multi(ZELA_range_coder_state* state, const int values[],
                              const uint16_t* const cdfs[], int n);
void ZELA_range_dec_init(ZELA_range_coder_state* state, const uint8_t* payload, int32_t length);
void ZELA_range_decoder(int* value, ZELA_range_coder_state* state, const uint16_t cdf[],
                        int startIndex);
void ZELA_range_decoder_multi(int values[], ZELA_range_coder_state* state,
                              const uint16_t* const cdfs[], const int startIndices[], int n);
// Returns the bits used so far; nBytes receives them rounded up to bytes.
int32_t ZELA_range_coder_get_length(const ZELA_range_coder_state* state, int32_t* nBytes);
void ZELA_range_enc_wrap_up(ZELA_range_coder_state* state);
void ZELA_range_coder_check_after_decoding(ZELA_range_coder_state* state);

}  // namespace TavroRTC
