// ZELA family of the codec wrapper functions. The codec's tables are not
// available, so the creators refuse and every call on the missing instance
// fails.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct TavroRtcZelaEncInst TavroRtcZelaEncInst;
typedef struct TavroRtcZelaDecInst TavroRtcZelaDecInst;

// -1 with a null out-pointer and one trace line.
int16_t TavroRtcZela_CreateEncoder(TavroRtcZelaEncInst** inst, int16_t samp_rate,
                                   int32_t bit_rate);
int16_t TavroRtcZela_EncoderInit(TavroRtcZelaEncInst* inst, int16_t dtx);
int16_t TavroRtcZela_FreeEncoder(TavroRtcZelaEncInst* inst);
int16_t TavroRtcZela_Encode(TavroRtcZelaEncInst* inst, const int16_t* speech_in, int16_t len,
                            int16_t max_bytes, uint8_t* encoded, int16_t* refresh);

int16_t TavroRtcZela_CreateDecoder(TavroRtcZelaDecInst** inst, int16_t samp_rate);
int16_t TavroRtcZela_DecoderInit(TavroRtcZelaDecInst* inst);
int16_t TavroRtcZela_FreeDecoder(TavroRtcZelaDecInst* inst);
int16_t TavroRtcZela_Decode(TavroRtcZelaDecInst* inst, const uint8_t* encoded, int16_t len,
                            int16_t* decoded, int16_t* speech_type);

// Copies "1.0.0\n" and a terminator when those 6 characters are fewer than
// len: 0; else -1.
int16_t TavroRtcZela_Version(char* version, int16_t len);

#ifdef __cplusplus
}
#endif
