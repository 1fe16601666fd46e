#include "rtc_sdk/src/plugin_manager/plugin_encryption.h"

#include "rtc_sdk/src/base/log.h"
#include "rtc_sdk/src/plugin_manager/library_loader.h"

namespace tavro {
namespace base {

namespace crypto {

bool crypto_func_t::isValid() const {
  return EVP_cleanup && EVP_get_cipherbyname && EVP_get_digestbyname && EVP_BytesToKey &&
         EVP_CIPHER_CTX_new && EVP_CIPHER_CTX_init && EVP_CIPHER_CTX_free && EVP_EncryptInit_ex &&
         EVP_EncryptUpdate && EVP_EncryptFinal_ex && EVP_DecryptInit_ex && EVP_DecryptUpdate &&
         EVP_DecryptFinal_ex && BIO_new_mem_buf && PEM_read_bio_RSA_PUBKEY && RSA_size &&
         RSA_public_encrypt;
}

}  // namespace crypto

namespace plugin {

namespace {

const int kNoLibrary = -4;
const int kCtrlGcmGetTag = 16;
const int kCtrlGcmSetTag = 17;
const size_t kMaxIvLength = 16;

// One pass in either direction. The tag is read after the final block when
// sealing and must be set before it when opening.
int runCipher(const crypto::crypto_func_t& f, bool encrypt, EVP_CIPHER_CTX* ctx,
              const EVP_CIPHER* cipher, unsigned char* out, const unsigned char* in, int length,
              const unsigned char* key, const unsigned char* iv, std::vector<unsigned char>& tag,
              const std::vector<unsigned char>& aad) {
  if (!out || (!in && length > 0) || length < 0) return 0;
  // Without the tag control an authenticated cipher would send untagged
  // packets, or could not tell a forged one apart.
  if (!tag.empty() && !f.EVP_CIPHER_CTX_ctrl) return 0;
  const auto init = encrypt ? f.EVP_EncryptInit_ex : f.EVP_DecryptInit_ex;
  const auto update = encrypt ? f.EVP_EncryptUpdate : f.EVP_DecryptUpdate;
  const auto final_ex = encrypt ? f.EVP_EncryptFinal_ex : f.EVP_DecryptFinal_ex;
  if (init(ctx, cipher, nullptr, key, iv) != 1) return 0;
  int n = 0;
  if (!tag.empty() && update(ctx, nullptr, &n, aad.data(), static_cast<int>(aad.size())) != 1)
    return 0;
  n = 0;
  if (update(ctx, out, &n, in, length) != 1) return 0;
  if (!encrypt && !tag.empty() &&
      f.EVP_CIPHER_CTX_ctrl(ctx, kCtrlGcmSetTag, static_cast<int>(tag.size()), tag.data()) != 1)
    return 0;
  int m = 0;
  if (final_ex(ctx, out + n, &m) != 1) return 0;
  if (encrypt && !tag.empty())
    f.EVP_CIPHER_CTX_ctrl(ctx, kCtrlGcmGetTag, static_cast<int>(tag.size()), tag.data());
  return n + m;
}

template <class Fn>
void resolve(void* library, const char* name, Fn& slot) {
  void* address = getSymbolAddress(library, name);
  if (!address) commons::log(commons::LOG_FILTER_ERROR, "failed to find symbol '%s'", name);
  slot = reinterpret_cast<Fn>(address);
}

}  // namespace

PluginEncryption::PluginEncryption(const std::string& path) : functions_(new crypto::crypto_func_t()) {
  ready_ = initializeLibrary(path) == 0;
}

PluginEncryption::~PluginEncryption() {
  uninitializeLibrary();
  functions_.reset();
}

int PluginEncryption::initializeLibrary(const std::string& path) {
  if (!externalSymbolLoader()) {
    commons::log(commons::LOG_FILTER_INFO, "loading encryption module: '%s'", path.c_str());
    library_ = loadLibrary(path.c_str());
    if (!library_) return kNoLibrary;
  }
  crypto::crypto_func_t& f = *functions_;
  resolve(library_, "OPENSSL_config", f.OPENSSL_config);
  resolve(library_, "OPENSSL_add_all_algorithms_noconf", f.OPENSSL_add_all_algorithms_noconf);
  resolve(library_, "EVP_get_cipherbyname", f.EVP_get_cipherbyname);
  resolve(library_, "EVP_get_digestbyname", f.EVP_get_digestbyname);
  resolve(library_, "EVP_CIPHER_CTX_new", f.EVP_CIPHER_CTX_new);
  resolve(library_, "EVP_CIPHER_CTX_init", f.EVP_CIPHER_CTX_init);
  resolve(library_, "EVP_CIPHER_CTX_free", f.EVP_CIPHER_CTX_free);
  resolve(library_, "EVP_cleanup", f.EVP_cleanup);
  resolve(library_, "EVP_CIPHER_CTX_ctrl", f.EVP_CIPHER_CTX_ctrl);
  resolve(library_, "EVP_BytesToKey", f.EVP_BytesToKey);
  resolve(library_, "EVP_EncryptInit_ex", f.EVP_EncryptInit_ex);
  resolve(library_, "EVP_EncryptUpdate", f.EVP_EncryptUpdate);
  resolve(library_, "EVP_EncryptFinal_ex", f.EVP_EncryptFinal_ex);
  resolve(library_, "EVP_DecryptInit_ex", f.EVP_DecryptInit_ex);
  resolve(library_, "EVP_DecryptUpdate", f.EVP_DecryptUpdate);
  resolve(library_, "EVP_DecryptFinal_ex", f.EVP_DecryptFinal_ex);
  resolve(library_, "BIO_new_mem_buf", f.BIO_new_mem_buf);
  resolve(library_, "PEM_read_bio_RSA_PUBKEY", f.PEM_read_bio_RSA_PUBKEY);
  resolve(library_, "RSA_size", f.RSA_size);
  resolve(library_, "RSA_public_encrypt", f.RSA_public_encrypt);
  // Optional and quiet: newer libraries export only the first name.
  void* iv = getSymbolAddress(library_, "EVP_CIPHER_get_iv_length");
  if (!iv) iv = getSymbolAddress(library_, "EVP_CIPHER_iv_length");
  iv_length_ = reinterpret_cast<int (*)(const EVP_CIPHER*)>(iv);

  if (!f.isValid()) {
    commons::log(commons::LOG_FILTER_ERROR,
                 "built-in encryption is not enabled due to failing to find symbols from openssl");
    return kNoLibrary;
  }
  commons::log(commons::LOG_FILTER_INFO, "built-in encryption is enabled");
  if (f.OPENSSL_add_all_algorithms_noconf) f.OPENSSL_add_all_algorithms_noconf();
  if (f.OPENSSL_config) f.OPENSSL_config(nullptr);
  return 0;
}

void PluginEncryption::uninitializeLibrary() {
  if (functions_ && functions_->EVP_cleanup) functions_->EVP_cleanup();
  if (library_) {
    unloadLibrary(library_);
    library_ = nullptr;
  }
  if (functions_) *functions_ = crypto::crypto_func_t();
  iv_length_ = nullptr;
}

EncryptionContext* PluginEncryption::createCipherContext(const EVP_CIPHER* cipher) {
  if (!cipher || !functions_->EVP_CIPHER_CTX_new) return nullptr;
  EVP_CIPHER_CTX* ctx = functions_->EVP_CIPHER_CTX_new();
  if (!ctx) return nullptr;
  return new EncryptionContext(ctx, cipher);
}

void PluginEncryption::destroyCipherContext(EncryptionContext* context) {
  if (!context) return;
  if (context->ctx_ && functions_->EVP_CIPHER_CTX_free) functions_->EVP_CIPHER_CTX_free(context->ctx_);
  delete context;
}

int PluginEncryption::encryptBuffer(EncryptionContext* context, unsigned char* out,
                                    const unsigned char* in, int length, const unsigned char* key,
                                    const unsigned char* iv, std::vector<unsigned char>& tag,
                                    const std::vector<unsigned char>& aad) {
  if (!ready_ || !context || !context->ctx_) return 0;
  return runCipher(*functions_, true, context->ctx_, context->cipher_, out, in, length, key, iv,
                   tag, aad);
}

int PluginEncryption::decryptBuffer(EncryptionContext* context, unsigned char* out,
                                    const unsigned char* in, int length, const unsigned char* key,
                                    const unsigned char* iv, std::vector<unsigned char>& tag,
                                    const std::vector<unsigned char>& aad) {
  if (!ready_ || !context || !context->ctx_) return 0;
  return runCipher(*functions_, false, context->ctx_, context->cipher_, out, in, length, key, iv,
                   tag, aad);
}

const EVP_CIPHER* PluginEncryption::generateKeyAndIv(const std::string& cipherName,
                                                     const std::string& passPhrase,
                                                     std::vector<unsigned char>& key,
                                                     std::vector<unsigned char>& iv) {
  const crypto::crypto_func_t& f = *functions_;
  if (!ready_) return nullptr;
  const EVP_CIPHER* cipher = f.EVP_get_cipherbyname(cipherName.c_str());
  if (!cipher) {
    commons::log(commons::LOG_FILTER_ERROR, "cannot find cipher '%s'", cipherName.c_str());
    return nullptr;
  }
  const char* digestName = cipherName == "aes-128-ecb" ? "md5" : "sha1";
  const EVP_MD* digest = f.EVP_get_digestbyname(digestName);
  if (!digest) {
    commons::log(commons::LOG_FILTER_ERROR, "cannot find digest '%s'", digestName);
    return nullptr;
  }
  // Without data the derivation only reports the cipher's key length.
  int keyLength = f.EVP_BytesToKey(cipher, digest, nullptr, nullptr, 0, 1, nullptr, nullptr);
  int ivLength = iv_length_ ? iv_length_(cipher) : static_cast<int>(kMaxIvLength);
  if (keyLength < 0 || ivLength < 0 || static_cast<size_t>(ivLength) > kMaxIvLength) return nullptr;
  if (key.size() < static_cast<size_t>(keyLength)) key.resize(keyLength, 0);
  if (iv.size() < static_cast<size_t>(ivLength)) iv.resize(ivLength, 0);
  if (f.EVP_BytesToKey(cipher, digest, nullptr, reinterpret_cast<const unsigned char*>(passPhrase.data()),
                       static_cast<int>(passPhrase.size()), 1, key.data(),
                       ivLength > 0 ? iv.data() : nullptr) <= 0)
    return nullptr;
  return cipher;
}

}  // namespace plugin
}  // namespace base
}  // namespace tavro
