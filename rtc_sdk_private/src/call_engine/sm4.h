// The SM4 block cipher in ECB mode, with every 32-bit word of key, input and
// output read and written little-endian (what every peer speaks). The cipher
// itself is OpenSSL's; only the word order is ours.
#pragma once

#include <cstdint>

struct evp_cipher_ctx_st;

namespace tavro {
namespace rtc {

struct sm4_context_t {
  uint16_t mode = 0;  // 1 encrypt/decrypt in ECB
  bool initialized = false;
  bool padding = false;
  uint8_t key[16] = {};
  // OpenSSL's SM4-ECB with the key in the standard's byte order, owned.
  evp_cipher_ctx_st* encrypt = nullptr;
  evp_cipher_ctx_st* decrypt = nullptr;

  sm4_context_t() = default;
  sm4_context_t(sm4_context_t&& other) noexcept;
  sm4_context_t& operator=(sm4_context_t&& other) noexcept;
  sm4_context_t(const sm4_context_t&) = delete;
  sm4_context_t& operator=(const sm4_context_t&) = delete;
  ~sm4_context_t();
};

// 0, or -1 when the context or the key is null (or the crypto library has
// no SM4).
int sm4_init_context(sm4_context_t* ctx, const uint8_t* key, uint16_t mode, bool padding);
// Output length, -10 for a missing context or a mode other than 1, -1 for
// bad arguments. With padding the output needs room for length + 16 bytes.
int sm4_encrypt(sm4_context_t* ctx, const uint8_t* input, int length, uint8_t* output);
// Output length as above; the output needs room for length bytes.
int sm4_decrypt(sm4_context_t* ctx, const uint8_t* input, int length, uint8_t* output);

}  // namespace rtc
}  // namespace tavro
