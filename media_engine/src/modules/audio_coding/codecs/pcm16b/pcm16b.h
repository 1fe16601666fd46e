// Linear 16-bit PCM in network byte order (L16).
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Each sample as two bytes, high byte first; 2 x len.
int16_t TavroRtcPcm16b_Encode(const int16_t* speech, int16_t len, uint8_t* speech_out);
// The same bytes in memory, written as 16-bit words; 2 x len.
int16_t TavroRtcPcm16b_EncodeW16(const int16_t* speech, int16_t len, int16_t* speech_out);

// len / 2 samples (an odd final byte is ignored); len / 2.
int16_t TavroRtcPcm16b_Decode(const uint8_t* speech_in, int16_t len, int16_t* speech_out);
// As Decode over words; speech type 1.
int16_t TavroRtcPcm16b_DecodeW16(void* inst, const int16_t* speech_in, int16_t len,
                                 int16_t* speech_out, int16_t* speech_type);

#ifdef __cplusplus
}
#endif
