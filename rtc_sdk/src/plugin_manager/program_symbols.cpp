#include "rtc_sdk/src/plugin_manager/program_symbols.h"

// The plug-in asks for several functions by their 1.1 names; the ones that
// became macros in OpenSSL 3 are answered by the small shims below.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/bio.h>
#include <openssl/conf.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <cstring>

namespace {

// OpenSSL 3 initialises itself, its configuration file included, at the
// first call that needs it, so the plug-in's start-up calls do nothing: a
// session that never encrypts never initialises the library.
void shim_add_all_algorithms_noconf() {}
void shim_cipher_ctx_init(EVP_CIPHER_CTX* ctx) { EVP_CIPHER_CTX_reset(ctx); }
void shim_evp_cleanup() {}
void shim_openssl_config(const char* /*name*/) {}

struct symbol_entry {
  const char* name;
  void* address;
};

#define TAVRO_SYMBOL(fn) {#fn, reinterpret_cast<void*>(&fn)}
const symbol_entry kSymbols[] = {
    {"OPENSSL_config", reinterpret_cast<void*>(&shim_openssl_config)},
    {"OPENSSL_add_all_algorithms_noconf", reinterpret_cast<void*>(&shim_add_all_algorithms_noconf)},
    TAVRO_SYMBOL(EVP_get_cipherbyname),
    TAVRO_SYMBOL(EVP_get_digestbyname),
    TAVRO_SYMBOL(EVP_CIPHER_CTX_new),
    {"EVP_CIPHER_CTX_init", reinterpret_cast<void*>(&shim_cipher_ctx_init)},
    TAVRO_SYMBOL(EVP_CIPHER_CTX_free),
    TAVRO_SYMBOL(EVP_CIPHER_CTX_ctrl),
    {"EVP_cleanup", reinterpret_cast<void*>(&shim_evp_cleanup)},
    TAVRO_SYMBOL(EVP_BytesToKey),
    // The encryption layer sizes IV vectors with it (12 bytes for GCM).
    TAVRO_SYMBOL(EVP_CIPHER_get_iv_length),
    TAVRO_SYMBOL(EVP_EncryptInit_ex),
    TAVRO_SYMBOL(EVP_EncryptUpdate),
    TAVRO_SYMBOL(EVP_EncryptFinal_ex),
    TAVRO_SYMBOL(EVP_DecryptInit_ex),
    TAVRO_SYMBOL(EVP_DecryptUpdate),
    TAVRO_SYMBOL(EVP_DecryptFinal_ex),
    TAVRO_SYMBOL(BIO_new_mem_buf),
    TAVRO_SYMBOL(PEM_read_bio_RSA_PUBKEY),
    TAVRO_SYMBOL(RSA_size),
    TAVRO_SYMBOL(RSA_public_encrypt),
};
#undef TAVRO_SYMBOL

}  // namespace

extern "C" void* get_symbol_address(const char* name) {
  if (name == nullptr) return nullptr;
  for (const symbol_entry& s : kSymbols) {
    if (std::strcmp(s.name, name) == 0) return s.address;
  }
  return nullptr;
}
