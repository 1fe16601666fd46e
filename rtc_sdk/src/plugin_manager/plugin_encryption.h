// Media packet encryption over cipher functions resolved by name, either in
// the crypto plug-in library or through the installed external symbol
// loader, so no crypto library is linked here.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Opaque cipher library types; only pointers cross this interface.
typedef struct evp_cipher_st EVP_CIPHER;
typedef struct evp_cipher_ctx_st EVP_CIPHER_CTX;
typedef struct evp_md_st EVP_MD;
typedef struct engine_st ENGINE;
typedef struct bio_st BIO;
typedef struct rsa_st RSA;

namespace tavro {
namespace base {
namespace crypto {

struct crypto_func_t {
  void (*OPENSSL_add_all_algorithms_noconf)() = nullptr;
  void (*OPENSSL_config)(const char* config_name) = nullptr;
  void (*EVP_cleanup)() = nullptr;
  const EVP_CIPHER* (*EVP_get_cipherbyname)(const char* name) = nullptr;
  const EVP_MD* (*EVP_get_digestbyname)(const char* name) = nullptr;
  int (*EVP_BytesToKey)(const EVP_CIPHER* type, const EVP_MD* md, const unsigned char* salt,
                        const unsigned char* data, int datal, int count, unsigned char* key,
                        unsigned char* iv) = nullptr;
  EVP_CIPHER_CTX* (*EVP_CIPHER_CTX_new)() = nullptr;
  void (*EVP_CIPHER_CTX_init)(EVP_CIPHER_CTX* ctx) = nullptr;
  void (*EVP_CIPHER_CTX_free)(EVP_CIPHER_CTX* ctx) = nullptr;
  int (*EVP_CIPHER_CTX_ctrl)(EVP_CIPHER_CTX* ctx, int type, int arg, void* ptr) = nullptr;
  int (*EVP_EncryptInit_ex)(EVP_CIPHER_CTX* ctx, const EVP_CIPHER* type, ENGINE* impl,
                            const unsigned char* key, const unsigned char* iv) = nullptr;
  int (*EVP_EncryptUpdate)(EVP_CIPHER_CTX* ctx, unsigned char* out, int* outl,
                           const unsigned char* in, int inl) = nullptr;
  int (*EVP_EncryptFinal_ex)(EVP_CIPHER_CTX* ctx, unsigned char* out, int* outl) = nullptr;
  int (*EVP_DecryptInit_ex)(EVP_CIPHER_CTX* ctx, const EVP_CIPHER* type, ENGINE* impl,
                            const unsigned char* key, const unsigned char* iv) = nullptr;
  int (*EVP_DecryptUpdate)(EVP_CIPHER_CTX* ctx, unsigned char* out, int* outl,
                           const unsigned char* in, int inl) = nullptr;
  int (*EVP_DecryptFinal_ex)(EVP_CIPHER_CTX* ctx, unsigned char* out, int* outl) = nullptr;
  BIO* (*BIO_new_mem_buf)(const void* buf, int len) = nullptr;
  RSA* (*PEM_read_bio_RSA_PUBKEY)(BIO* bp, RSA** x, int (*cb)(char*, int, int, void*), void* u) = nullptr;
  int (*RSA_size)(const RSA* rsa) = nullptr;
  int (*RSA_public_encrypt)(int flen, const unsigned char* from, unsigned char* to, RSA* rsa,
                            int padding) = nullptr;

  // Every function but the two set-up calls and the context control.
  bool isValid() const;
};

}  // namespace crypto

namespace plugin {

class PluginEncryption;

// One cipher context for the cipher it was made for; not for two threads at once.
class EncryptionContext {
 private:
  friend class PluginEncryption;
  EncryptionContext(EVP_CIPHER_CTX* ctx, const EVP_CIPHER* cipher) : ctx_(ctx), cipher_(cipher) {}
  ~EncryptionContext() {}
  EVP_CIPHER_CTX* ctx_;
  const EVP_CIPHER* cipher_;
};

class PluginEncryption {
 public:
  explicit PluginEncryption(const std::string& path);
  ~PluginEncryption();

  PluginEncryption(const PluginEncryption&) = delete;
  PluginEncryption& operator=(const PluginEncryption&) = delete;

  bool ready() const { return ready_; }
  bool libraryLoaded() const { return library_ != nullptr; }
  const crypto::crypto_func_t& functions() const { return *functions_; }

  // 0, or -4 when the library or a required function is missing.
  int initializeLibrary(const std::string& path);
  void uninitializeLibrary();

  EncryptionContext* createCipherContext(const EVP_CIPHER* cipher);
  void destroyCipherContext(EncryptionContext* context);

  // Bytes written to `out`, 0 on failure. A non-empty tag selects an
  // authenticated cipher: its size is the tag length; `aad` is then used.
  // `out` must allow for one block of padding beyond `length`.
  int encryptBuffer(EncryptionContext* context, unsigned char* out, const unsigned char* in,
                    int length, const unsigned char* key, const unsigned char* iv,
                    std::vector<unsigned char>& tag, const std::vector<unsigned char>& aad);
  int decryptBuffer(EncryptionContext* context, unsigned char* out, const unsigned char* in,
                    int length, const unsigned char* key, const unsigned char* iv,
                    std::vector<unsigned char>& tag, const std::vector<unsigned char>& aad);

  // Null when the cipher or its digest is unknown.
  const EVP_CIPHER* generateKeyAndIv(const std::string& cipherName, const std::string& passPhrase,
                                     std::vector<unsigned char>& key, std::vector<unsigned char>& iv);

 private:
  bool ready_ = false;
  void* library_ = nullptr;
  std::unique_ptr<crypto::crypto_func_t> functions_;
  // Not in the table: the cipher's IV length, looked up by its current and
  // its older name. Without it IV vectors are sized for the longest IV.
  int (*iv_length_)(const EVP_CIPHER* cipher) = nullptr;
};

}  // namespace plugin
}  // namespace base
}  // namespace tavro
