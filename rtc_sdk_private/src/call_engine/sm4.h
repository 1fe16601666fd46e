// The SM4 block cipher in ECB mode, with every 32-bit word of key, input and
// output read and written little-endian (what every peer speaks).
#pragma once

#include <cstdint>

namespace tavro {
namespace rtc {

struct sm4_context_t {
  uint16_t mode = 0;  // 1 encrypt/decrypt in ECB
  bool initialized = false;
  bool padding = false;
  uint8_t key[16] = {};
  uint32_t sk[32] = {};  // round keys
};

// 0, or -1 when the context or the key is null.
int sm4_init_context(sm4_context_t* ctx, const uint8_t* key, uint16_t mode, bool padding);
// Output length, -10 for a missing context or a mode other than 1, -1 for
// bad arguments. With padding the output needs room for length + 16 bytes.
int sm4_encrypt(sm4_context_t* ctx, const uint8_t* input, int length, uint8_t* output);
// Output length as above; the output needs room for length bytes.
int sm4_decrypt(sm4_context_t* ctx, const uint8_t* input, int length, uint8_t* output);

}  // namespace rtc
}  // namespace tavro
