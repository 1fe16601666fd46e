#include "rtc_sdk/src/plugin_manager/program_symbols.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <string>
#include <vector>

#include "rtc_sdk/src/plugin_manager/library_loader.h"
#include "rtc_sdk/src/plugin_manager/plugin_encryption.h"

namespace {

TEST(ProgramSymbols, AnswersTheCryptoNamesOnly) {
  const char* names[] = {
      "OPENSSL_config", "OPENSSL_add_all_algorithms_noconf", "EVP_get_cipherbyname",
      "EVP_get_digestbyname", "EVP_CIPHER_CTX_new", "EVP_CIPHER_CTX_init", "EVP_CIPHER_CTX_free",
      "EVP_CIPHER_CTX_ctrl", "EVP_cleanup", "EVP_BytesToKey", "EVP_EncryptInit_ex",
      "EVP_EncryptUpdate", "EVP_EncryptFinal_ex", "EVP_DecryptInit_ex", "EVP_DecryptUpdate",
      "EVP_DecryptFinal_ex", "BIO_new_mem_buf", "PEM_read_bio_RSA_PUBKEY", "RSA_size",
      "RSA_public_encrypt", "EVP_CIPHER_get_iv_length"};
  for (const char* name : names) EXPECT_NE(get_symbol_address(name), nullptr) << name;
  EXPECT_EQ(get_symbol_address("EVP_CIPHER_CTX_new"), reinterpret_cast<void*>(&EVP_CIPHER_CTX_new));
  for (const char* other : {"system", "EVP_", "evp_cipher_ctx_new", "EVP_CIPHER_CTX_new ", ""}) {
    EXPECT_EQ(get_symbol_address(other), nullptr) << other;
  }
  EXPECT_EQ(get_symbol_address(nullptr), nullptr);

  // What the engine resolves must work: a round trip through the looked-up
  // functions.
  using new_fn = EVP_CIPHER_CTX* (*)();
  using init_fn = void (*)(EVP_CIPHER_CTX*);
  using free_fn = void (*)(EVP_CIPHER_CTX*);
  EVP_CIPHER_CTX* ctx = reinterpret_cast<new_fn>(get_symbol_address("EVP_CIPHER_CTX_new"))();
  ASSERT_NE(ctx, nullptr);
  reinterpret_cast<init_fn>(get_symbol_address("EVP_CIPHER_CTX_init"))(ctx);
  reinterpret_cast<free_fn>(get_symbol_address("EVP_CIPHER_CTX_free"))(ctx);
}

// The encryption layer on exactly the loader the program installs.
struct ProgramCipher : ::testing::Test {
  void SetUp() override { tavro::base::plugin::setExternalSymbolLoader(&get_symbol_address); }
  void TearDown() override { tavro::base::plugin::setExternalSymbolLoader(nullptr); }
};

TEST_F(ProgramCipher, KeyAndIvSizesFollowTheCipher) {
  tavro::base::plugin::PluginEncryption enc("");
  ASSERT_TRUE(enc.ready());
  struct Case {
    const char* cipher;
    size_t key, iv;
  };
  for (const Case& c : {Case{"aes-128-ecb", 16, 0}, Case{"aes-128-gcm", 16, 12}, Case{"aes-128-xts", 32, 16}}) {
    std::vector<unsigned char> key, iv;
    EXPECT_NE(enc.generateKeyAndIv(c.cipher, "secret", key, iv), nullptr) << c.cipher;
    EXPECT_EQ(key.size(), c.key) << c.cipher;
    EXPECT_EQ(iv.size(), c.iv) << c.cipher << ": the IV vector is left as given when the cipher has none";
  }
}

TEST_F(ProgramCipher, EcbPadsAndGcmRefusesAWrongTag) {
  tavro::base::plugin::PluginEncryption enc("");
  ASSERT_TRUE(enc.ready());
  const std::vector<unsigned char> plain(17, 0x5a);
  std::vector<unsigned char> none;
  {
    std::vector<unsigned char> key, iv;
    const EVP_CIPHER* ecb = enc.generateKeyAndIv("aes-128-ecb", "secret", key, iv);
    auto* ctx = enc.createCipherContext(ecb);
    std::vector<unsigned char> sealed(64), opened(64);
    const int n = enc.encryptBuffer(ctx, sealed.data(), plain.data(), 17, key.data(), nullptr, none, none);
    EXPECT_EQ(n, 32);
    EXPECT_EQ(enc.decryptBuffer(ctx, opened.data(), sealed.data(), n, key.data(), nullptr, none, none), 17);
    EXPECT_TRUE(std::equal(plain.begin(), plain.end(), opened.begin()));
    enc.destroyCipherContext(ctx);
  }
  {
    std::vector<unsigned char> key, iv;
    const EVP_CIPHER* gcm = enc.generateKeyAndIv("aes-128-gcm", "secret", key, iv);
    auto* ctx = enc.createCipherContext(gcm);
    std::vector<unsigned char> tag(16), aad{1, 2, 3};
    std::vector<unsigned char> sealed(64), opened(64);
    const int n = enc.encryptBuffer(ctx, sealed.data(), plain.data(), 17, key.data(), iv.data(), tag, aad);
    EXPECT_EQ(n, 17);
    std::vector<unsigned char> good = tag;
    EXPECT_EQ(enc.decryptBuffer(ctx, opened.data(), sealed.data(), n, key.data(), iv.data(), good, aad), 17);
    tag[0] ^= 1;
    EXPECT_EQ(enc.decryptBuffer(ctx, opened.data(), sealed.data(), n, key.data(), iv.data(), tag, aad), 0);
    enc.destroyCipherContext(ctx);
  }
}

}  // namespace
