// The SDK is not available on this platform: every call fails.
#include "silk_sdk/silk_sdk.h"

namespace {
constexpr int kSdkUnavailable = -1;
}

extern "C" {

int SKP_Silk_SDK_Get_Encoder_Size(int32_t* enc_size_bytes) {
  if (enc_size_bytes) *enc_size_bytes = 0;
  return kSdkUnavailable;
}

int SKP_Silk_SDK_InitEncoder(void*, SilkSdkEncControl*) { return kSdkUnavailable; }

int SKP_Silk_SDK_Encode(void*, const SilkSdkEncControl*, const int16_t*, int, uint8_t*,
                        int16_t* n_bytes_out, int16_t* n_bytes_primary) {
  if (n_bytes_out) *n_bytes_out = 0;
  if (n_bytes_primary) *n_bytes_primary = 0;
  return kSdkUnavailable;
}

int SKP_Silk_SDK_Get_Decoder_Size(int32_t* dec_size_bytes) {
  if (dec_size_bytes) *dec_size_bytes = 0;
  return kSdkUnavailable;
}

int SKP_Silk_SDK_InitDecoder(void*) { return kSdkUnavailable; }

int SKP_Silk_SDK_Decode(void*, SilkSdkDecControl*, int, const uint8_t*, int, int16_t*,
                        int16_t* n_samples_out) {
  if (n_samples_out) *n_samples_out = 0;
  return kSdkUnavailable;
}

}  // extern "C"
