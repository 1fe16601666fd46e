// G.722 at 64 kbit/s (16 kHz speech, one byte per two samples) over
// libavcodec's adpcm_g722 codec.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct TavroRtcG722EncInst TavroRtcG722EncInst;
typedef struct TavroRtcG722DecInst TavroRtcG722DecInst;

// 0, or -1 (the out-pointer is then null).
int16_t TavroRtcG722_CreateEncoder(TavroRtcG722EncInst** inst);
// (Re)opens the codec state: 0, or -1.
int16_t TavroRtcG722_EncoderInit(TavroRtcG722EncInst* inst);
int16_t TavroRtcG722_FreeEncoder(TavroRtcG722EncInst* inst);
// len even; the bytes written (len / 2), or -1.
int16_t TavroRtcG722_Encode(TavroRtcG722EncInst* inst, const int16_t* speech_in, int16_t len,
                            int16_t* encoded);

int16_t TavroRtcG722_CreateDecoder(TavroRtcG722DecInst** inst);
int16_t TavroRtcG722_DecoderInit(TavroRtcG722DecInst* inst);
int16_t TavroRtcG722_FreeDecoder(TavroRtcG722DecInst* inst);
// Speech type 1; the samples written (2 x len), or -1.
int16_t TavroRtcG722_Decode(TavroRtcG722DecInst* inst, const int16_t* encoded, int16_t len,
                            int16_t* decoded, int16_t* speech_type);

// Copies "2.0.0\n" and a terminator when those 6 characters are fewer than
// len: 0; else -1 and nothing copied.
int16_t TavroRtcG722_Version(char* version, int16_t len);

#ifdef __cplusplus
}
#endif
