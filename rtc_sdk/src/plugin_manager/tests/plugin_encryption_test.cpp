#define OPENSSL_SUPPRESS_DEPRECATED
#include "rtc_sdk/src/plugin_manager/plugin_encryption.h"

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/conf.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "rtc_sdk/src/base/log.h"
#include "rtc_sdk/src/base/tests/support/log_test_support.h"
#include "rtc_sdk/src/plugin_manager/library_loader.h"

namespace tc = tavro::commons;
namespace tp = tavro::base::plugin;

namespace {

const std::string kGoodPlugin = std::string(TEST_PLUGIN_DIR) + "/good/libtavro-crypto.so";
const std::string kWrongPlugin = std::string(TEST_PLUGIN_DIR) + "/wrong/libtavro-crypto.so";
const std::string kMissingPlugin = std::string(TEST_PLUGIN_DIR) + "/none/libtavro-crypto.so";

// The service program's kind of loader: names answered from the crypto
// library linked into this binary, minus the names a case withholds.
void noop() {}
void ctx_init(EVP_CIPHER_CTX* ctx) { EVP_CIPHER_CTX_reset(ctx); }
void no_config(const char*) {}
std::set<std::string> g_withheld;
int g_loader_calls = 0;

void* linked_symbol(const char* name) {
  ++g_loader_calls;
  static const std::map<std::string, void*> table = {
      {"OPENSSL_add_all_algorithms_noconf", reinterpret_cast<void*>(&noop)},
      {"OPENSSL_config", reinterpret_cast<void*>(&no_config)},
      {"EVP_cleanup", reinterpret_cast<void*>(&noop)},
      {"EVP_get_cipherbyname", reinterpret_cast<void*>(&EVP_get_cipherbyname)},
      {"EVP_get_digestbyname", reinterpret_cast<void*>(&EVP_get_digestbyname)},
      {"EVP_BytesToKey", reinterpret_cast<void*>(&EVP_BytesToKey)},
      {"EVP_CIPHER_CTX_new", reinterpret_cast<void*>(&EVP_CIPHER_CTX_new)},
      {"EVP_CIPHER_CTX_init", reinterpret_cast<void*>(&ctx_init)},
      {"EVP_CIPHER_CTX_free", reinterpret_cast<void*>(&EVP_CIPHER_CTX_free)},
      {"EVP_CIPHER_CTX_ctrl", reinterpret_cast<void*>(&EVP_CIPHER_CTX_ctrl)},
      {"EVP_EncryptInit_ex", reinterpret_cast<void*>(&EVP_EncryptInit_ex)},
      {"EVP_EncryptUpdate", reinterpret_cast<void*>(&EVP_EncryptUpdate)},
      {"EVP_EncryptFinal_ex", reinterpret_cast<void*>(&EVP_EncryptFinal_ex)},
      {"EVP_DecryptInit_ex", reinterpret_cast<void*>(&EVP_DecryptInit_ex)},
      {"EVP_DecryptUpdate", reinterpret_cast<void*>(&EVP_DecryptUpdate)},
      {"EVP_DecryptFinal_ex", reinterpret_cast<void*>(&EVP_DecryptFinal_ex)},
      {"BIO_new_mem_buf", reinterpret_cast<void*>(&BIO_new_mem_buf)},
      {"PEM_read_bio_RSA_PUBKEY", reinterpret_cast<void*>(&PEM_read_bio_RSA_PUBKEY)},
      {"RSA_size", reinterpret_cast<void*>(&RSA_size)},
      {"RSA_public_encrypt", reinterpret_cast<void*>(&RSA_public_encrypt)},
      {"EVP_CIPHER_get_iv_length", reinterpret_cast<void*>(&EVP_CIPHER_get_iv_length)},
  };
  if (g_withheld.count(name)) return nullptr;
  auto it = table.find(name);
  return it == table.end() ? nullptr : it->second;
}

class PluginEncryptionTest : public tc::testing::LogFileTest {
 protected:
  PluginEncryptionTest() : LogFileTest("rtc_plugin_encryption_test") {}
  void TearDown() override {
    tp::setExternalSymbolLoader(nullptr);
    g_withheld.clear();
    LogFileTest::TearDown();
  }
};

TEST_F(PluginEncryptionTest, LibraryIsKeptOnlyWhenItOffersTheCipherFunctions) {
  struct Case {
    const char* what;
    std::string path;
    bool ready;
    bool loaded;
  } cases[] = {
      {"working plug-in", kGoodPlugin, true, true},
      {"library without cipher functions", kWrongPlugin, false, true},
      {"no file", kMissingPlugin, false, false},
      {"empty path", "", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    tp::PluginEncryption plugin(c.path);
    EXPECT_EQ(plugin.ready(), c.ready);
    EXPECT_EQ(plugin.libraryLoaded(), c.loaded);
    EXPECT_EQ(plugin.functions().isValid(), c.ready);
  }
  EXPECT_EQ(log_count("built-in encryption is enabled"), 1);
  EXPECT_EQ(log_count("built-in encryption is not enabled due to failing to find symbols from openssl"), 1);
  EXPECT_EQ(log_count("failed to find symbol 'EVP_EncryptInit_ex'"), 1);
  EXPECT_EQ(log_count("loading encryption module: '" + kMissingPlugin + "'"), 1);
  EXPECT_EQ(log_count("failed to load lib '" + kMissingPlugin + "'"), 1);
}

TEST_F(PluginEncryptionTest, ExternalLoaderAnswersWithoutOpeningALibrary) {
  struct Case {
    const char* what;
    std::set<std::string> withheld;
    bool ready;
  } cases[] = {
      {"every name", {}, true},
      {"no context control", {"EVP_CIPHER_CTX_ctrl"}, true},
      {"no set-up calls", {"OPENSSL_config", "OPENSSL_add_all_algorithms_noconf"}, true},
      {"no encryption update", {"EVP_EncryptUpdate"}, false},
      {"no clean-up", {"EVP_cleanup"}, false},
  };
  tp::setExternalSymbolLoader(&linked_symbol);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g_withheld = c.withheld;
    g_loader_calls = 0;
    tp::PluginEncryption plugin(kMissingPlugin);  // never opened with a loader
    EXPECT_EQ(plugin.ready(), c.ready);
    EXPECT_FALSE(plugin.libraryLoaded());
    EXPECT_GE(g_loader_calls, 20);
  }
  EXPECT_EQ(log_count("loading encryption module"), 0);
}

TEST_F(PluginEncryptionTest, WithoutLoaderOrLibraryNoSymbolResolves) {
  EXPECT_EQ(tp::getSymbolAddress(nullptr, "RSA_size"), nullptr);
  tp::setExternalSymbolLoader(&linked_symbol);
  EXPECT_EQ(tp::getSymbolAddress(nullptr, "RSA_size"), reinterpret_cast<void*>(&RSA_size));
  EXPECT_EQ(tp::getSymbolAddress(nullptr, "no_such_function"), nullptr);
}

// Reference derivation straight from the crypto library.
std::vector<unsigned char> reference_key(const char* cipher, const char* digest, const std::string& pass) {
  const EVP_CIPHER* c = EVP_get_cipherbyname(cipher);
  std::vector<unsigned char> key(EVP_CIPHER_get_key_length(c)), iv(16);
  EVP_BytesToKey(c, EVP_get_digestbyname(digest), nullptr,
                 reinterpret_cast<const unsigned char*>(pass.data()), static_cast<int>(pass.size()), 1,
                 key.data(), iv.data());
  return key;
}

TEST_F(PluginEncryptionTest, KeysAreDerivedWithTheCiphersDigestAndLengths) {
  struct Case {
    const char* cipher;
    const char* digest;
    size_t key_len;
    size_t iv_len;
  } cases[] = {
      {"aes-128-ecb", "md5", 16, 0},
      {"aes-128-xts", "sha1", 32, 16},
      {"aes-256-xts", "sha1", 64, 16},
      {"aes-128-gcm", "sha1", 16, 12},
      {"aes-256-gcm", "sha1", 32, 12},
  };
  tp::PluginEncryption plugin(kGoodPlugin);
  ASSERT_TRUE(plugin.ready());
  const std::string pass = "pass phrase of the session";
  std::vector<std::vector<unsigned char>> keys;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cipher);
    std::vector<unsigned char> key, iv;
    ASSERT_NE(plugin.generateKeyAndIv(c.cipher, pass, key, iv), nullptr);
    EXPECT_EQ(key.size(), c.key_len);
    EXPECT_EQ(iv.size(), c.iv_len);
    EXPECT_EQ(key, reference_key(c.cipher, c.digest, pass));
    keys.push_back(key);
  }
  // Same phrase, different digest: the first 16 bytes differ between ecb and xts.
  EXPECT_NE(std::vector<unsigned char>(keys[0].begin(), keys[0].begin() + 16),
            std::vector<unsigned char>(keys[1].begin(), keys[1].begin() + 16));

  // A longer key vector keeps its extra bytes.
  std::vector<unsigned char> key(24, 0xAB), iv;
  ASSERT_NE(plugin.generateKeyAndIv("aes-128-ecb", pass, key, iv), nullptr);
  EXPECT_EQ(std::vector<unsigned char>(key.begin(), key.begin() + 16), keys[0]);
  EXPECT_EQ(std::vector<unsigned char>(key.begin() + 16, key.end()), std::vector<unsigned char>(8, 0xAB));

  EXPECT_EQ(plugin.generateKeyAndIv("aes-999-none", pass, key, iv), nullptr);
  EXPECT_EQ(log_count("cannot find cipher 'aes-999-none'"), 1);
  EXPECT_EQ(log_count(pass), 0);  // secrets stay out of the log
}

TEST_F(PluginEncryptionTest, BuffersRoundTripAndTamperedPacketsAreRefused) {
  struct Case {
    const char* cipher;
    int length;
    int encrypted;
    size_t tag_len;
  } cases[] = {
      {"aes-128-ecb", 17, 32, 0},
      {"aes-128-ecb", 32, 48, 0},
      {"aes-128-xts", 40, 40, 0},
      {"aes-256-xts", 16, 16, 0},
      {"aes-128-gcm", 17, 17, 16},
      {"aes-256-gcm", 100, 100, 12},
  };
  tp::PluginEncryption plugin(kGoodPlugin);
  ASSERT_TRUE(plugin.ready());
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.cipher << " " << c.length);
    std::vector<unsigned char> key, iv;
    const EVP_CIPHER* cipher = plugin.generateKeyAndIv(c.cipher, "secret", key, iv);
    ASSERT_NE(cipher, nullptr);
    tp::EncryptionContext* ctx = plugin.createCipherContext(cipher);
    ASSERT_NE(ctx, nullptr);
    std::vector<unsigned char> plain(c.length);
    for (int i = 0; i < c.length; ++i) plain[i] = static_cast<unsigned char>(i * 7 + 1);
    std::vector<unsigned char> aad = {1, 2, 3, 4, 5};
    std::vector<unsigned char> tag(c.tag_len, 0);
    std::vector<unsigned char> sealed(c.length + 16), opened(c.length + 16);

    int n = plugin.encryptBuffer(ctx, sealed.data(), plain.data(), c.length, key.data(), iv.data(), tag, aad);
    ASSERT_EQ(n, c.encrypted);
    EXPECT_NE(std::memcmp(sealed.data(), plain.data(), c.length), 0);
    int m = plugin.decryptBuffer(ctx, opened.data(), sealed.data(), n, key.data(), iv.data(), tag, aad);
    ASSERT_EQ(m, c.length);
    EXPECT_EQ(std::vector<unsigned char>(opened.begin(), opened.begin() + m), plain);

    if (c.tag_len) {
      std::vector<unsigned char> bad_tag = tag;
      bad_tag[0] ^= 0x01;
      EXPECT_EQ(plugin.decryptBuffer(ctx, opened.data(), sealed.data(), n, key.data(), iv.data(), bad_tag, aad), 0);
      std::vector<unsigned char> bad_aad = {9};
      EXPECT_EQ(plugin.decryptBuffer(ctx, opened.data(), sealed.data(), n, key.data(), iv.data(), tag, bad_aad), 0);
      sealed[0] ^= 0x80;
      EXPECT_EQ(plugin.decryptBuffer(ctx, opened.data(), sealed.data(), n, key.data(), iv.data(), tag, aad), 0);
    } else if (std::string(c.cipher) == "aes-128-ecb") {
      std::vector<unsigned char> wrong_key(key.size(), 0x55);
      EXPECT_EQ(plugin.decryptBuffer(ctx, opened.data(), sealed.data(), n, wrong_key.data(), iv.data(), tag, aad), 0);
    }
    EXPECT_EQ(plugin.encryptBuffer(nullptr, sealed.data(), plain.data(), c.length, key.data(), iv.data(), tag, aad), 0);
    EXPECT_EQ(plugin.encryptBuffer(ctx, sealed.data(), plain.data(), -1, key.data(), iv.data(), tag, aad), 0);
    plugin.destroyCipherContext(ctx);
  }
  plugin.destroyCipherContext(nullptr);
  EXPECT_EQ(plugin.createCipherContext(nullptr), nullptr);
}

TEST_F(PluginEncryptionTest, TaggedCipherWithoutContextControlIsRefused) {
  g_withheld = {"EVP_CIPHER_CTX_ctrl"};
  tp::setExternalSymbolLoader(&linked_symbol);
  tp::PluginEncryption plugin(kMissingPlugin);
  ASSERT_TRUE(plugin.ready());
  std::vector<unsigned char> key, iv;
  const EVP_CIPHER* cipher = plugin.generateKeyAndIv("aes-128-gcm", "secret", key, iv);
  ASSERT_NE(cipher, nullptr);
  tp::EncryptionContext* ctx = plugin.createCipherContext(cipher);
  ASSERT_NE(ctx, nullptr);
  std::vector<unsigned char> plain(20, 3), out(40), tag(16), aad;
  EXPECT_EQ(plugin.encryptBuffer(ctx, out.data(), plain.data(), 20, key.data(), iv.data(), tag, aad), 0);
  EXPECT_EQ(plugin.decryptBuffer(ctx, out.data(), plain.data(), 20, key.data(), iv.data(), tag, aad), 0);
  std::vector<unsigned char> no_tag;
  EXPECT_EQ(plugin.encryptBuffer(ctx, out.data(), plain.data(), 20, key.data(), iv.data(), no_tag, aad), 20);
  plugin.destroyCipherContext(ctx);
}

}  // namespace
