// SILK family of the codec wrapper functions, over the SILK SDK.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct TavroRtcSilkEncInst TavroRtcSilkEncInst;
typedef struct TavroRtcSilkDecInst TavroRtcSilkDecInst;

// 0, or -1 with a null out-pointer (memory or SDK failure).
int16_t TavroRtcSilk_CreateEncoder(TavroRtcSilkEncInst** inst, int16_t samp_rate,
                                   int16_t bit_rate);
int16_t TavroRtcSilk_EncoderInit(TavroRtcSilkEncInst* inst);
int16_t TavroRtcSilk_FreeEncoder(TavroRtcSilkEncInst* inst);
// The packet's bytes (primary part plus in-band FEC), or -1.
int16_t TavroRtcSilk_Encode(TavroRtcSilkEncInst* inst, const int16_t* speech_in, int16_t len,
                            int16_t max_bytes, int16_t* primary_len, uint8_t* encoded);

int16_t TavroRtcSilk_CreateDecoder(TavroRtcSilkDecInst** inst, int16_t samp_rate);
int16_t TavroRtcSilk_DecoderInit(TavroRtcSilkDecInst* inst);
int16_t TavroRtcSilk_FreeDecoder(TavroRtcSilkDecInst* inst);
int16_t TavroRtcSilk_Decode(TavroRtcSilkDecInst* inst, const uint8_t* encoded, int16_t len,
                            int16_t* decoded, int16_t* speech_type);
// Conceals exactly one frame, whatever the number asked for.
int16_t TavroRtcSilk_DecodePLC(TavroRtcSilkDecInst* inst, int16_t* decoded, int16_t frames);

// Copies "1.0.9\n" and a terminator when those 6 characters are fewer than
// len: 0; else -1.
int16_t TavroRtcSilk_Version(char* version, int16_t len);

#ifdef __cplusplus
}
#endif
