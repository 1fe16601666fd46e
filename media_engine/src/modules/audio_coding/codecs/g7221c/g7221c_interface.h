// G.722.1 Annex C family of the codec wrapper functions. The codec core's
// tables are not available, so the creators refuse and every call on the
// missing instance fails.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct TavroRtcG7221CEncInst TavroRtcG7221CEncInst;
typedef struct TavroRtcG7221CDecInst TavroRtcG7221CDecInst;

// -1 with a null out-pointer and one trace line.
int16_t TavroRtcG7221C_CreateEncoder(TavroRtcG7221CEncInst** inst);
int16_t TavroRtcG7221C_EncoderInit(TavroRtcG7221CEncInst* inst, int32_t bitrate);
int16_t TavroRtcG7221C_FreeEncoder(TavroRtcG7221CEncInst* inst);
int16_t TavroRtcG7221C_Encode(TavroRtcG7221CEncInst* inst, const int16_t* speech_in, int16_t len,
                              int16_t* encoded);

int16_t TavroRtcG7221C_CreateDecoder(TavroRtcG7221CDecInst** inst);
int16_t TavroRtcG7221C_DecoderInit(TavroRtcG7221CDecInst* inst, int32_t bitrate);
int16_t TavroRtcG7221C_DecoderInit24(TavroRtcG7221CDecInst* inst);
int16_t TavroRtcG7221C_DecoderInit32(TavroRtcG7221CDecInst* inst);
int16_t TavroRtcG7221C_DecoderInit48(TavroRtcG7221CDecInst* inst);
int16_t TavroRtcG7221C_FreeDecoder(TavroRtcG7221CDecInst* inst);
int16_t TavroRtcG7221C_Decode(TavroRtcG7221CDecInst* inst, const int16_t* encoded, int16_t len,
                              int16_t* decoded);

#ifdef __cplusplus
}
#endif
