#include "rtc_sdk_private/src/call_engine/sm4.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace tavro {
namespace rtc {

namespace {

// Our words are little-endian, the standard's big-endian: each 4-byte group
// reversed turns one into the other.
void swapWords(const uint8_t* in, int length, uint8_t* out) {
  for (int i = 0; i + 4 <= length; i += 4) {
    out[i] = in[i + 3];
    out[i + 1] = in[i + 2];
    out[i + 2] = in[i + 1];
    out[i + 3] = in[i];
  }
}

EVP_CIPHER_CTX* newCipher(const uint8_t* standardKey, bool encrypt) {
  const EVP_CIPHER* sm4 = EVP_sm4_ecb();
  EVP_CIPHER_CTX* ctx = sm4 != nullptr ? EVP_CIPHER_CTX_new() : nullptr;
  if (ctx == nullptr) return nullptr;
  if (EVP_CipherInit_ex(ctx, sm4, nullptr, standardKey, nullptr, encrypt ? 1 : 0) != 1 ||
      EVP_CIPHER_CTX_set_padding(ctx, 0) != 1) {
    EVP_CIPHER_CTX_free(ctx);
    return nullptr;
  }
  return ctx;
}

// Whole blocks: ECB keeps no state between calls, so one context serves
// every packet.
bool cryptBlocks(EVP_CIPHER_CTX* cipher, const uint8_t* in, int length, uint8_t* out) {
  uint8_t block[16];
  for (int i = 0; i < length; i += 16) {
    swapWords(in + i, 16, block);
    int n = 0;
    if (EVP_CipherUpdate(cipher, block, &n, block, 16) != 1 || n != 16) return false;
    swapWords(block, 16, out + i);
  }
  return true;
}

void release(sm4_context_t* ctx) {
  EVP_CIPHER_CTX_free(ctx->encrypt);
  EVP_CIPHER_CTX_free(ctx->decrypt);
  ctx->encrypt = ctx->decrypt = nullptr;
}

}  // namespace

sm4_context_t::sm4_context_t(sm4_context_t&& other) noexcept { *this = std::move(other); }

sm4_context_t& sm4_context_t::operator=(sm4_context_t&& other) noexcept {
  if (this == &other) return *this;
  release(this);
  mode = other.mode;
  initialized = other.initialized;
  padding = other.padding;
  std::memcpy(key, other.key, sizeof key);
  encrypt = std::exchange(other.encrypt, nullptr);
  decrypt = std::exchange(other.decrypt, nullptr);
  other.initialized = false;
  return *this;
}

sm4_context_t::~sm4_context_t() { release(this); }

int sm4_init_context(sm4_context_t* ctx, const uint8_t* key, uint16_t mode, bool padding) {
  if (!ctx || !key) return -1;
  std::memcpy(ctx->key, key, sizeof(ctx->key));
  ctx->padding = padding;
  uint8_t standardKey[16];
  swapWords(key, 16, standardKey);
  release(ctx);
  ctx->encrypt = newCipher(standardKey, true);
  ctx->decrypt = newCipher(standardKey, false);
  OPENSSL_cleanse(standardKey, sizeof standardKey);
  ctx->mode = mode;
  ctx->initialized = ctx->encrypt != nullptr && ctx->decrypt != nullptr;
  return ctx->initialized ? 0 : -1;
}

int sm4_encrypt(sm4_context_t* ctx, const uint8_t* input, int length, uint8_t* output) {
  if (!ctx || ctx->mode != 1) return -10;
  if (!ctx->initialized || !input || !output || length <= 0) return -1;
  const int whole = length / 16 * 16;
  const int rest = length - whole;
  if (!ctx->padding) {
    if (!cryptBlocks(ctx->encrypt, input, whole, output)) return -1;
    std::memmove(output + whole, input + whole, rest);
    return length;
  }
  // The last block is built first: input and output may be one buffer.
  const int pad = 16 - rest;
  uint8_t last[16];
  std::memcpy(last, input + whole, rest);
  std::memset(last + rest, pad, pad);
  if (!cryptBlocks(ctx->encrypt, input, whole, output) ||
      !cryptBlocks(ctx->encrypt, last, 16, output + whole)) {
    return -1;
  }
  return length + pad;
}

int sm4_decrypt(sm4_context_t* ctx, const uint8_t* input, int length, uint8_t* output) {
  if (!ctx || ctx->mode != 1) return -10;
  if (!ctx->initialized || !input || !output || length <= 0) return -1;
  if (ctx->padding && length < 16) return -1;
  const int whole = length / 16 * 16;
  if (!cryptBlocks(ctx->decrypt, input, whole, output)) return -1;
  // The trailing bytes are copied in both modes so that no output byte is
  // left from an earlier packet.
  std::memmove(output + whole, input + whole, length - whole);
  if (!ctx->padding) return length;
  const int result = length - output[length - 1];
  return result <= 0 ? length : result;
}

}  // namespace rtc
}  // namespace tavro
