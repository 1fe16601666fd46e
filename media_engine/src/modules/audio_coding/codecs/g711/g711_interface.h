// G.711 A-law and mu-law wrapper functions (no state; the instance argument
// is ignored).
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// One code per sample; -1 for a negative count, else the count.
int16_t TavroRtcG711_EncodeA(void* inst, const int16_t* speech, int16_t len, int16_t* encoded);
int16_t TavroRtcG711_EncodeU(void* inst, const int16_t* speech, int16_t len, int16_t* encoded);

// One sample per code; speech type 1; -1 for a negative length, else the length.
int16_t TavroRtcG711_DecodeA(void* inst, const int16_t* encoded, int16_t len, int16_t* decoded,
                             int16_t* speech_type);
int16_t TavroRtcG711_DecodeU(void* inst, const int16_t* encoded, int16_t len, int16_t* decoded,
                             int16_t* speech_type);

// One sample per byte: the length.
int TavroRtcG711_DurationEst(void* inst, const uint8_t* payload, int payload_length_bytes);

// Copies "2.0.0" bounded by len (terminated only when room remains); 0.
int16_t TavroRtcG711_Version(char* version, int16_t len);

#ifdef __cplusplus
}
#endif
