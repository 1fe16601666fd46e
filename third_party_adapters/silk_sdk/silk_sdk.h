// Stand-in for the SILK SDK, a platform that is absent here: exactly the
// calls the SILK wrappers make. The size and init queries fail, so no SILK
// instance can be created.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Encoder control record: eight signed 32-bit fields.
typedef struct {
  int32_t API_sampleRate;
  int32_t maxInternalSampleRate;
  int32_t packetSize;
  int32_t bitRate;
  int32_t packetLossPercentage;
  int32_t complexity;
  int32_t useInBandFEC;
  int32_t useDTX;
} SilkSdkEncControl;

// Decoder control record: five signed 32-bit fields.
typedef struct {
  int32_t API_sampleRate;
  int32_t frameSize;
  int32_t framesPerPacket;
  int32_t moreInternalDecoderFrames;
  int32_t inBandFECOffset;
} SilkSdkDecControl;

// Every call returns 0 on success and a negative SDK error otherwise.
int SKP_Silk_SDK_Get_Encoder_Size(int32_t* enc_size_bytes);
int SKP_Silk_SDK_InitEncoder(void* enc_state, SilkSdkEncControl* enc_status);
int SKP_Silk_SDK_Encode(void* enc_state, const SilkSdkEncControl* enc_control,
                        const int16_t* samples_in, int n_samples_in, uint8_t* out_data,
                        int16_t* n_bytes_out, int16_t* n_bytes_primary);
int SKP_Silk_SDK_Get_Decoder_Size(int32_t* dec_size_bytes);
int SKP_Silk_SDK_InitDecoder(void* dec_state);
int SKP_Silk_SDK_Decode(void* dec_state, SilkSdkDecControl* dec_control, int lost_flag,
                        const uint8_t* in_data, int n_bytes_in, int16_t* samples_out,
                        int16_t* n_samples_out);

#ifdef __cplusplus
}
#endif
