#include "rtc_sdk_private/src/call_engine/packet_encryption.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "rtc_sdk/src/base/tests/support/log_test_support.h"
#include "rtc_sdk/src/call/call_context.h"
#include "rtc_sdk/src/call/call_context_impl.h"
#include "rtc_sdk/src/call/call_signal_collection.h"
#include "rtc_sdk/src/plugin_manager/plugin_encryption.h"
#include "rtc_sdk_private/src/call_engine/encrypted_media_screen.h"
#include "rtc_sdk_private/src/call_engine/sm4.h"
#include "rtc_sdk_private/src/call_engine/transport_creators.h"
#include "tests/support/call/fake_call_engine_context.h"
#include "tests/support/call/fake_call_services.h"

namespace tavro {
namespace rtc {
namespace testing {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes hex(const char* text) {
  Bytes out;
  for (const char* p = text; p[0] && p[1]; p += 2) {
    if (*p == ' ') {
      --p;
      continue;
    }
    out.push_back(static_cast<uint8_t>(std::stoi(std::string(p, 2), nullptr, 16)));
  }
  return out;
}

// Reverses the bytes of each 4-byte group.
Bytes swapWords(Bytes b) {
  for (size_t i = 0; i + 4 <= b.size(); i += 4) std::reverse(b.begin() + i, b.begin() + i + 4);
  return b;
}

Bytes opensslSm4Ecb(const Bytes& key, const Bytes& in) {
  const EVP_CIPHER* cipher = EVP_get_cipherbyname("sm4-ecb");
  if (!cipher) return {};
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  Bytes out(in.size() + 16);
  int n = 0, m = 0;
  EVP_EncryptInit_ex(ctx, cipher, nullptr, key.data(), nullptr);
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  EVP_EncryptUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(in.size()));
  EVP_EncryptFinal_ex(ctx, out.data() + n, &m);
  EVP_CIPHER_CTX_free(ctx);
  out.resize(n + m);
  return out;
}

TEST(Sm4Test, TheStandardExampleWithLittleEndianWords) {
  // The standard's example: key and plaintext 0123456789abcdeffedcba9876543210
  // give 681edf34d206965e86b3e94f536e4246.
  const Bytes standardKey = hex("0123456789abcdeffedcba9876543210");
  const Bytes standardOut = hex("681edf34d206965e86b3e94f536e4246");
  sm4_context_t ctx;
  ASSERT_EQ(sm4_init_context(&ctx, swapWords(standardKey).data(), 1, false), 0);
  const Bytes in = swapWords(standardKey);
  Bytes out(16);
  ASSERT_EQ(sm4_encrypt(&ctx, in.data(), 16, out.data()), 16);
  EXPECT_EQ(out, swapWords(standardOut));
  Bytes back(16);
  ASSERT_EQ(sm4_decrypt(&ctx, out.data(), 16, back.data()), 16);
  EXPECT_EQ(back, in);
}

TEST(Sm4Test, EqualsTheSystemLibraryWithEachWordReversed) {
  if (!EVP_get_cipherbyname("sm4-ecb")) GTEST_SKIP() << "the system crypto library has no SM4";
  const struct {
    const char* key;
    const char* input;
  } cases[] = {
      {"00000000000000000000000000000000", "00000000000000000000000000000000"},
      {"0123456789abcdeffedcba9876543210", "00112233445566778899aabbccddeeff0102030405060708090a0b0c0d0e0f10"},
      {"ffeeddccbbaa99887766554433221100", "8000000000000000000000000000000000000000000000000000000000000001"},
      {"0f0e0d0c0b0a09080706050403020100", "deadbeefdeadbeefdeadbeefdeadbeef"},
  };
  for (const auto& c : cases) {
    const Bytes key = hex(c.key), in = hex(c.input);
    sm4_context_t ctx;
    ASSERT_EQ(sm4_init_context(&ctx, key.data(), 1, false), 0);
    Bytes out(in.size());
    ASSERT_EQ(sm4_encrypt(&ctx, in.data(), static_cast<int>(in.size()), out.data()), static_cast<int>(in.size()));
    EXPECT_EQ(out, swapWords(opensslSm4Ecb(swapWords(key), swapWords(in)))) << c.key << " " << c.input;
  }
}

// What the cipher wrote before it went through the crypto library, byte for
// byte: the wire does not change.
TEST(Sm4Test, KeepsTheBytesOfEarlierReleases) {
  const struct {
    const char* key;
    bool padding;
    const char* input;
    const char* output;
  } cases[] = {
      {"tavro-sm4-key-16", false, "sixteen byte msg", "5eb8cd885e0c6423beeaf5345eac2945"},
      {"tavro-sm4-key-16", false, "twenty one bytes!!!!!", "2b62a192d0803a1e91734e616259da0a2121212121"},
      {"tavro-sm4-key-16", false, "x", "78"},
      {"tavro-sm4-key-16", true, "sixteen byte msg",
       "5eb8cd885e0c6423beeaf5345eac29459f062b73ae36414065819bfc86bacbb8"},
      {"tavro-sm4-key-16", true, "twenty one bytes!!!!!",
       "2b62a192d0803a1e91734e616259da0a46450c417f7519f898fa1df1722624fb"},
      {"tavro-sm4-key-16", true, "x", "61ee0ace9a4c2a63188e22baa15c23eb"},
      {"0123456789abcdef", false, "zzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzz",
       "6e525272ff2614ba05f8f8a4933a5b626e525272ff2614ba05f8f8a4933a5b626e525272ff2614ba05f8f8a4933a5b62"},
      {"0123456789abcdef", true, "zzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzz",
       "6e525272ff2614ba05f8f8a4933a5b626e525272ff2614ba05f8f8a4933a5b626e525272ff2614ba05f8f8a4933a5b62"
       "c357ce96ce3dc8b012dd2896a7e0fe0c"},
      {"0123456789abcdef", true, "twenty one bytes!!!!!",
       "e6feeef2c7719c8b80fad0ed0a1636dd503a6edfa30a66689607262c844db447"},
      {"0123456789abcdef", true, "x", "9e459a4a4112d713c71ec784ba1bcbbe"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " " + c.input);
    sm4_context_t ctx;
    ASSERT_EQ(sm4_init_context(&ctx, reinterpret_cast<const uint8_t*>(c.key), 1, c.padding), 0);
    const Bytes in(c.input, c.input + std::strlen(c.input));
    Bytes out(in.size() + 16);
    const int n = sm4_encrypt(&ctx, in.data(), static_cast<int>(in.size()), out.data());
    out.resize(n > 0 ? static_cast<size_t>(n) : 0);
    EXPECT_EQ(out, hex(c.output));
    Bytes back(out.size());
    ASSERT_EQ(sm4_decrypt(&ctx, out.data(), static_cast<int>(out.size()), back.data()),
              static_cast<int>(in.size()));
    back.resize(in.size());
    EXPECT_EQ(back, in);
    // In place, as the packet path may do.
    Bytes same = in;
    same.resize(in.size() + 16);
    ASSERT_EQ(sm4_encrypt(&ctx, same.data(), static_cast<int>(in.size()), same.data()), n);
    same.resize(static_cast<size_t>(n));
    EXPECT_EQ(same, out);
  }
}

TEST(Sm4Test, PaddingLengthsAndRefusals) {
  const Bytes key = hex("00112233445566778899aabbccddeeff");
  sm4_context_t padded, plain, fresh, wrongMode;
  ASSERT_EQ(sm4_init_context(&padded, key.data(), 1, true), 0);
  ASSERT_EQ(sm4_init_context(&plain, key.data(), 1, false), 0);
  ASSERT_EQ(sm4_init_context(&wrongMode, key.data(), 2, true), 0);
  Bytes in(40, 0x5a), out(64, 0), back(64, 0);

  // A whole block gets a whole block of padding; 1..15 bytes fill to 16.
  EXPECT_EQ(sm4_encrypt(&padded, in.data(), 16, out.data()), 32);
  EXPECT_EQ(sm4_decrypt(&padded, out.data(), 32, back.data()), 16);
  EXPECT_TRUE(std::equal(in.begin(), in.begin() + 16, back.begin()));
  EXPECT_EQ(sm4_encrypt(&padded, in.data(), 21, out.data()), 32);
  EXPECT_EQ(sm4_decrypt(&padded, out.data(), 32, back.data()), 21);
  EXPECT_TRUE(std::equal(in.begin(), in.begin() + 21, back.begin()));

  // Without padding the trailing bytes go through unchanged.
  ASSERT_EQ(sm4_encrypt(&plain, in.data(), 21, out.data()), 21);
  EXPECT_TRUE(std::equal(in.begin() + 16, in.begin() + 21, out.begin() + 16));
  EXPECT_EQ(sm4_decrypt(&plain, out.data(), 21, back.data()), 21);
  EXPECT_TRUE(std::equal(in.begin(), in.begin() + 21, back.begin()));

  EXPECT_EQ(sm4_init_context(nullptr, key.data(), 1, true), -1);
  EXPECT_EQ(sm4_init_context(&fresh, nullptr, 1, true), -1);
  EXPECT_EQ(sm4_encrypt(nullptr, in.data(), 16, out.data()), -10);
  EXPECT_EQ(sm4_encrypt(&wrongMode, in.data(), 16, out.data()), -10);
  EXPECT_EQ(sm4_decrypt(&wrongMode, in.data(), 16, out.data()), -10);
  EXPECT_EQ(sm4_encrypt(&fresh, in.data(), 16, out.data()), -10) << "not initialised: mode 0";
  fresh.mode = 1;
  EXPECT_EQ(sm4_encrypt(&fresh, in.data(), 16, out.data()), -1);
  EXPECT_EQ(sm4_encrypt(&padded, in.data(), 0, out.data()), -1);
  EXPECT_EQ(sm4_encrypt(&padded, nullptr, 16, out.data()), -1);
  EXPECT_EQ(sm4_decrypt(&padded, in.data(), 15, out.data()), -1) << "padding needs a block";
  EXPECT_EQ(sm4_decrypt(&padded, in.data(), 16, nullptr), -1);
}

// Independent AES reference: the key and IV from the derivation, the cipher
// over the zero-padded payload, the tag of the GCM modes.
struct Reference {
  Bytes cipher, tag;
};

Reference opensslAes(const std::string& name, const std::string& secret, const std::string& clear,
                     const Bytes& aad) {
  const EVP_CIPHER* cipher = EVP_get_cipherbyname(name.c_str());
  const EVP_MD* md = EVP_get_digestbyname(name == "aes-128-ecb" ? "md5" : "sha1");
  Bytes key(EVP_CIPHER_get_key_length(cipher)), iv(std::max(16, EVP_CIPHER_get_iv_length(cipher)));
  EVP_BytesToKey(cipher, md, nullptr, reinterpret_cast<const unsigned char*>(secret.data()),
                 static_cast<int>(secret.size()), 1, key.data(), iv.data());
  if (EVP_CIPHER_get_iv_length(cipher) == 0) std::fill(iv.begin(), iv.end(), 0);
  Bytes in(clear.begin(), clear.end());
  in.resize((in.size() + 15) / 16 * 16, 0);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  Reference r;
  r.cipher.resize(in.size() + 32);
  int n = 0, m = 0;
  EVP_EncryptInit_ex(ctx, cipher, nullptr, key.data(), iv.data());
  if (!aad.empty()) EVP_EncryptUpdate(ctx, nullptr, &n, aad.data(), static_cast<int>(aad.size()));
  EVP_EncryptUpdate(ctx, r.cipher.data(), &n, in.data(), static_cast<int>(in.size()));
  EVP_EncryptFinal_ex(ctx, r.cipher.data() + n, &m);
  r.cipher.resize(n + m);
  if (!aad.empty()) {
    r.tag.resize(16);
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, r.tag.data());
  }
  EVP_CIPHER_CTX_free(ctx);
  return r;
}

uint16_t sumOf(const std::string& s) {
  uint32_t sum = 0;
  for (unsigned char c : s) sum += c;
  return static_cast<uint16_t>(sum);
}

std::string pattern(size_t n, int salt = 0) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 37 + salt) & 0xFF);
  return s;
}

constexpr uint32_t kLocalUid = 7;
constexpr int64_t kServerBase = 1700000123456;
constexpr int64_t kLocalBase = 999000;

class PacketEncryptionTest : public commons::testing::LogFileTest {
 protected:
  PacketEncryptionTest() : LogFileTest("packet_encryption_test") {}
  void SetUp() override {
    LogFileTest::SetUp();
    commons::log_config::set_log_filters(0xFFFF);
    fake_call::installFakeCallServices(&services_);
    plugin_.reset(new base::plugin::PluginEncryption(TEST_CRYPTO_PLUGIN));
    ASSERT_TRUE(plugin_->ready());
    host_.encryptionPlugin = plugin_.get();
  }
  void TearDown() override {
    call_.reset();
    fake_call::installFakeCallServices(nullptr);
    commons::log_config::set_log_filters(0x000F);
    LogFileTest::TearDown();
  }
  // A fresh call joined to "room" with the mode and master key.
  void join(const std::string& mode, const std::string& key = "s3cret-master", const std::string& channel = "room") {
    call_.reset();
    host_.events.clear();
    call_.reset(new CallContext(host_, dir_));
    ASSERT_EQ(host_.set("{\"rtc.channel_profile\":1,\"rtc.encryption.mode\":\"" + mode +
                        "\",\"rtc.encryption.master_key\":\"" + key + "\"}"),
              0);
    protocol::CmdJoinChannel cmd;
    cmd.channelKey = "abcdefgh";
    cmd.channelName = channel;
    cmd.uid = kLocalUid;
    cmd.startTs = static_cast<int64_t>(now());
    ASSERT_EQ(call_->joinChannel(cmd), 0);
    call_->setServerTime(kServerBase, kLocalBase);
  }
  std::unique_ptr<PacketEncryption> make() {
    std::unique_ptr<PacketEncryption> e(new PacketEncryption(*call_));
    return e;
  }
  uint64_t now() { return host_.clock.steadyMs(); }
  // The application's notices of a sender it cannot decrypt; no error
  // comes for it.
  int told(uint32_t uid) {
    EXPECT_EQ(host_.count("onError"), 0);
    return host_.count("onRemoteDecryptionFailed " + std::to_string(uid));
  }

  video_packet_t sentVideo(const std::string& payload, uint16_t seq = 513, uint8_t streamType = 0) {
    video_packet_t p;
    p.uid = 0;
    p.seq = seq;
    p.streamType = streamType;
    p.sentTs = now() - 5;
    p.payload = payload;
    p.length = static_cast<uint16_t>(payload.size());
    return p;
  }
  // What the receiver makes of a sent packet: the sender's uid and seq.
  video_packet_t received(const video_packet_t& sent) {
    video_packet_t p;
    p.uid = kLocalUid;
    p.seq = sent.seq;
    p.recvTs = static_cast<int64_t>(now());
    p.payload = sent.payload;
    p.length = sent.length;
    return p;
  }

  fake_call::ServiceLog services_;
  fake_call::FakeCallEngineContext host_;
  std::unique_ptr<base::plugin::PluginEncryption> plugin_;
  std::unique_ptr<CallContext> call_;
};

TEST_F(PacketEncryptionTest, RoundTripInEveryModeWithTheHeaderAndCipherOfTheWire) {
  const struct {
    const char* mode;
    int method;
    size_t cipherLength;  // of a 100-byte payload
    size_t tagLength;
  } cases[] = {
      {"aes-128-xts", 1, 112, 0}, {"aes-256-xts", 1, 112, 0}, {"aes-128-ecb", 1, 128, 0},
      {"aes-128-gcm", 2, 112, 16}, {"aes-256-gcm", 2, 112, 16}, {"sm4-128-ecb", 3, 112, 0},
  };
  const std::string clear = pattern(100);
  const std::string secret = host_.appId + "room" + "s3cret-master";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    join(c.mode);
    std::unique_ptr<PacketEncryption> tx = make(), rx = make();
    ASSERT_TRUE(tx->isInitialized());
    EXPECT_EQ(tx->method(), c.method);

    video_packet_t p = sentVideo(clear);
    ASSERT_EQ(tx->onFilterVideoPacket(p), 0);
    ASSERT_EQ(p.payload.size(), 10 + c.cipherLength + c.tagLength);
    EXPECT_EQ(p.length, p.payload.size());
    const uint32_t secs = static_cast<uint32_t>((p.sentTs + kServerBase - kLocalBase) / 1000);
    const uint16_t sum = sumOf(clear);
    const Bytes header = {uint8_t(secs >> 24), uint8_t(secs >> 16), uint8_t(secs >> 8), uint8_t(secs),
                          0x02, 0x01, 0x00, 100, uint8_t(sum >> 8), uint8_t(sum)};
    EXPECT_EQ(Bytes(p.payload.begin(), p.payload.begin() + 10), header);

    if (c.method != 3) {
      Bytes aad;
      if (c.method == 2) aad = {kLocalUid, 0, 0, 0, 0x01, 0x02};
      const Reference ref = opensslAes(c.mode, secret, clear, aad);
      EXPECT_EQ(Bytes(p.payload.begin() + 10, p.payload.begin() + 10 + c.cipherLength), ref.cipher);
      EXPECT_EQ(Bytes(p.payload.begin() + 10 + c.cipherLength, p.payload.end()), ref.tag);
    }

    video_packet_t r = received(p);
    ASSERT_EQ(rx->onFilterVideoPacket(r), 0);
    EXPECT_EQ(r.payload, clear);
    EXPECT_EQ(r.length, 100);
    EXPECT_EQ(tx->videoSent[0].passed.get(), 1u);
    EXPECT_EQ(rx->videoReceived.passed.get(), 1u);
    EXPECT_EQ(told(kLocalUid), 0);
  }
}

TEST_F(PacketEncryptionTest, AnEmptyModeDerivesAsAes128Xts) {
  join("");
  std::unique_ptr<PacketEncryption> tx = make();
  ASSERT_TRUE(tx->isInitialized());
  EXPECT_EQ(tx->method(), 1);
  video_packet_t p = sentVideo(pattern(40));
  ASSERT_EQ(tx->onFilterVideoPacket(p), 0);
  join("aes-128-xts");
  std::unique_ptr<PacketEncryption> rx = make();
  video_packet_t r = received(p);
  ASSERT_EQ(rx->onFilterVideoPacket(r), 0);
  EXPECT_EQ(r.payload, pattern(40));
}

TEST_F(PacketEncryptionTest, WithoutThePluginOnlySm4IsInitialised) {
  host_.encryptionPlugin = nullptr;
  join("aes-128-gcm");
  EXPECT_FALSE(make()->isInitialized());
  join("aes-128-ecb");
  EXPECT_FALSE(make()->isInitialized());
  join("sm4-128-ecb");
  EXPECT_TRUE(make()->isInitialized());
}

TEST_F(PacketEncryptionTest, Sm4KeyIsTheNibblesOfTheSecretsHash) {
  // A byte above 127 counts negative.
  const std::string key = "K\xe9y";
  join("sm4-128-ecb", key, "ch");
  const std::string secret = host_.appId + "ch" + key;
  uint64_t h = 0;
  for (unsigned char c : secret) h = h * 31 + static_cast<uint64_t>(c >= 128 ? int64_t(c) - 256 : int64_t(c));
  uint8_t expectedKey[16];
  for (int i = 0; i < 8; ++i) {
    expectedKey[2 * i] = static_cast<uint8_t>((h >> (8 * i)) >> 4 & 0x0F);
    expectedKey[2 * i + 1] = static_cast<uint8_t>((h >> (8 * i)) & 0x0F);
  }
  std::unique_ptr<PacketEncryption> tx = make();
  video_packet_t p = sentVideo(pattern(16));
  ASSERT_EQ(tx->onFilterVideoPacket(p), 0);
  ASSERT_EQ(p.payload.size(), 10u + 32u) << "16 bytes take a whole padding block";
  sm4_context_t ctx;
  ASSERT_EQ(sm4_init_context(&ctx, expectedKey, 1, true), 0);
  uint8_t out[32];
  ASSERT_EQ(sm4_decrypt(&ctx, reinterpret_cast<const uint8_t*>(p.payload.data()) + 10, 32, out), 16);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 16), pattern(16));
}

TEST_F(PacketEncryptionTest, PayloadSizeLimits) {
  const struct {
    const char* mode;
    size_t largest;
    size_t sentSize;  // of the largest
  } cases[] = {
      {"aes-128-xts", 1416, 10 + 1424},
      {"sm4-128-ecb", 1416, 10 + 1424},
      {"aes-128-gcm", 1400, 10 + 1408 + 16},
      // Its padding block must fit the buffer too.
      {"aes-128-ecb", 1408, 10 + 1408 + 16},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    join(c.mode);
    std::unique_ptr<PacketEncryption> tx = make(), rx = make();
    video_packet_t p = sentVideo(pattern(c.largest));
    ASSERT_EQ(tx->onFilterVideoPacket(p), 0);
    EXPECT_EQ(p.payload.size(), c.sentSize);
    video_packet_t r = received(p);
    ASSERT_EQ(rx->onFilterVideoPacket(r), 0);
    EXPECT_EQ(r.payload, pattern(c.largest));
    video_packet_t big = sentVideo(pattern(c.largest + 1));
    EXPECT_EQ(tx->onFilterVideoPacket(big), 1);
    EXPECT_EQ(tx->videoSent[0].failed.get(), 1u);
  }
}

TEST_F(PacketEncryptionTest, Aes128EcbAcceptsExactlyThePaddedLengthPlusABlock) {
  join("aes-128-ecb");
  std::unique_ptr<PacketEncryption> tx = make(), rx = make();
  EXPECT_EQ(tx->extraLength(), 16);
  video_packet_t p = sentVideo(pattern(33));
  ASSERT_EQ(tx->onFilterVideoPacket(p), 0);
  ASSERT_EQ(p.payload.size(), 10u + 48u + 16u);
  video_packet_t shortened = received(p);
  shortened.payload.resize(shortened.payload.size() - 16);
  EXPECT_EQ(rx->onFilterVideoPacket(shortened), 1);
  host_.clock.advance(2000);
  video_packet_t longer = received(p);
  longer.payload += pattern(16, 3);
  EXPECT_EQ(rx->onFilterVideoPacket(longer), 1);
  video_packet_t r = received(p);
  ASSERT_EQ(rx->onFilterVideoPacket(r), 0);
  EXPECT_EQ(r.payload, pattern(33));
}

// A clear length past what the cipher gave back would hand on bytes of an
// earlier packet; a raised one is refused even with a fitting checksum
// (the bytes past the padded payload are zeros here).
TEST_F(PacketEncryptionTest, AClearLengthPastTheDecryptedBytesIsRefused) {
  join("aes-128-ecb");
  std::unique_ptr<PacketEncryption> tx = make(), rx = make();
  video_packet_t p = sentVideo(pattern(33));
  ASSERT_EQ(tx->onFilterVideoPacket(p), 0);
  for (int raise : {16, 24, 31}) {
    SCOPED_TRACE(raise);
    video_packet_t r = received(p);
    const int length = 33 + raise;
    r.payload[6] = static_cast<char>(length >> 8);
    r.payload[7] = static_cast<char>(length);
    EXPECT_EQ(rx->onFilterVideoPacket(r), 1);
  }
  EXPECT_EQ(rx->videoReceived.passed.get(), 0u);
}

// A sender with another secret: its packets fail, also in the modes that
// carry only a byte sum, where the padding the sender added is what a
// wrong key cannot give back. Payloads that leave padding (AES: lengths
// that are no multiple of 16).
TEST_F(PacketEncryptionTest, AWrongSecretsPacketsNeverPass) {
  for (const char* mode : {"aes-128-xts", "aes-256-xts", "aes-128-ecb", "sm4-128-ecb", "aes-128-gcm"}) {
    SCOPED_TRACE(mode);
    join(mode, "the-senders-secret");
    std::vector<video_packet_t> sent;
    {
      std::unique_ptr<PacketEncryption> tx = make();
      uint32_t x = 12345;
      for (int i = 0; sent.size() < 20000; ++i) {
        const size_t n = 1 + static_cast<size_t>(i) % 300;
        if (n % 16 == 0 && std::string(mode).compare(0, 3, "sm4") != 0) continue;
        std::string payload(n, '\0');
        for (char& ch : payload) {
          x = x * 1103515245u + 12345u;
          ch = static_cast<char>(x >> 16);
        }
        video_packet_t p = sentVideo(payload, static_cast<uint16_t>(i));
        ASSERT_EQ(tx->onFilterVideoPacket(p), 0);
        sent.push_back(p);
      }
    }
    join(mode, "another-secret");
    std::unique_ptr<PacketEncryption> rx = make();
    for (const video_packet_t& p : sent) {
      video_packet_t r = received(p);
      rx->onFilterVideoPacket(r);
    }
    EXPECT_EQ(rx->videoReceived.passed.get(), 0u);
    EXPECT_EQ(rx->videoReceived.failed.get(), sent.size());
  }
}

TEST_F(PacketEncryptionTest, TamperingFailsInTheCipherOrAtTheChecksum) {
  const struct {
    const char* mode;
    const char* failure;  // the log line of the failing step
  } cases[] = {
      {"aes-128-gcm", "packet decrypt mode: aes-128-gcm, error: len0/len1"},
      {"aes-128-xts", "checksum exp/act"},
      {"sm4-128-ecb", "checksum exp/act"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    join(c.mode);
    host_.clock.advance(2000);
    std::unique_ptr<PacketEncryption> tx = make(), rx = make();
    video_packet_t p = sentVideo(pattern(64));
    ASSERT_EQ(tx->onFilterVideoPacket(p), 0);
    const int before = log_count(c.failure);
    video_packet_t r = received(p);
    r.payload[20] = static_cast<char>(r.payload[20] ^ 0x40);
    EXPECT_EQ(rx->onFilterVideoPacket(r), 1);
    EXPECT_EQ(log_count(c.failure), before + 1);
    EXPECT_EQ(rx->videoReceived.failed.get(), 1u);
    EXPECT_EQ(told(kLocalUid), 0) << "one damaged packet";
  }
}

TEST_F(PacketEncryptionTest, AHeaderSeqUnlikeTheRecordsIsRefused) {
  for (const char* mode : {"aes-128-xts", "aes-128-gcm", "sm4-128-ecb"}) {
    SCOPED_TRACE(mode);
    join(mode);
    std::unique_ptr<PacketEncryption> tx = make(), rx = make();
    video_packet_t p = sentVideo(pattern(30), 40);
    ASSERT_EQ(tx->onFilterVideoPacket(p), 0);
    video_packet_t r = received(p);
    r.seq = 41;
    const int before = log_count("verify failed, seq: 40 41");
    EXPECT_EQ(rx->onFilterVideoPacket(r), 1);
    EXPECT_EQ(log_count("verify failed, seq: 40 41"), before + 1);
    EXPECT_EQ(told(kLocalUid), 0) << "one damaged packet";
  }
}

TEST_F(PacketEncryptionTest, ShortAndOversizedPayloadsAreRefusedInEveryMode) {
  for (const char* mode : {"aes-128-xts", "aes-128-ecb", "aes-128-gcm", "sm4-128-ecb"}) {
    SCOPED_TRACE(mode);
    join(mode);
    std::unique_ptr<PacketEncryption> rx = make();
    for (size_t size : {0, 1, 10, 11, 1453}) {
      SCOPED_TRACE(size);
      video_packet_t r;
      r.uid = kLocalUid;
      r.seq = 0;  // matches the zero header
      r.recvTs = static_cast<int64_t>(now());
      r.payload = std::string(size, '\0');
      r.payload.shrink_to_fit();
      EXPECT_EQ(rx->onFilterVideoPacket(r), 1);
    }
  }
}

TEST_F(PacketEncryptionTest, EveryStrictPrefixOfASentPacketIsRefused) {
  for (const char* mode : {"aes-128-xts", "aes-128-gcm", "sm4-128-ecb"}) {
    SCOPED_TRACE(mode);
    join(mode);
    std::unique_ptr<PacketEncryption> tx = make(), rx = make();
    video_packet_t p = sentVideo(pattern(50));
    ASSERT_EQ(tx->onFilterVideoPacket(p), 0);
    for (size_t n = 0; n < p.payload.size(); ++n) {
      video_packet_t r = received(p);
      r.payload.assign(p.payload.data(), n);
      EXPECT_EQ(rx->onFilterVideoPacket(r), 1) << n;
    }
    // Each is counted as a failure; none passed as clear media.
    EXPECT_EQ(rx->videoReceived.failed.get(), p.payload.size());
    EXPECT_EQ(rx->videoReceived.passed.get(), 0u);
  }
}

// A sender whose packets keep failing for a second (here one in clear) is
// told once a stay, by its uid; a sender with damaged packets between good
// ones is never told, however many come in a row (a forger's copies ahead
// of each of its packets). Every failure is counted; its line comes at most
// once a second, with the failures left unwritten since the line before.
TEST_F(PacketEncryptionTest, EachSenderThatKeepsFailingIsToldOnceAStay) {
  join("aes-128-gcm");
  std::unique_ptr<PacketEncryption> tx = make(), rx = make();
  // The GCM data names the sender: the good one is the one that encrypted.
  const uint32_t clearSender = 301, goodSender = kLocalUid;
  for (int i = 0; i < 50; ++i) {
    video_packet_t clear;
    clear.uid = clearSender;
    clear.seq = static_cast<uint32_t>(i);
    clear.recvTs = static_cast<int64_t>(now()) + 100 * i;
    clear.payload = pattern(48);
    EXPECT_EQ(rx->onFilterVideoPacket(clear), 1);

    video_packet_t p = sentVideo(pattern(40), static_cast<uint16_t>(i));
    ASSERT_EQ(tx->onFilterVideoPacket(p), 0);
    video_packet_t r = received(p);
    r.uid = goodSender;
    r.recvTs = clear.recvTs;
    // Every third of its packets damaged: never three failures in a row.
    if (i % 3 == 0) r.payload[12] = static_cast<char>(r.payload[12] ^ 1);
    EXPECT_EQ(rx->onFilterVideoPacket(r), i % 3 == 0 ? 1 : 0);
  }
  // Failing within one second: not yet.
  EXPECT_EQ(told(clearSender), 0);
  // 50 clear packets and 17 damaged ones, within the same second.
  EXPECT_EQ(rx->decryptErrors(), 67u);
  EXPECT_EQ(log_count("packet decrypt"), 1);
  host_.clock.advance(1000);
  video_packet_t clear;
  clear.uid = clearSender;
  clear.payload = pattern(48);
  EXPECT_EQ(rx->onFilterVideoPacket(clear), 1);
  EXPECT_EQ(log_count("packet decrypt"), 2);
  EXPECT_EQ(log_count("(66 more decrypt errors since the last line)"), 1);
  EXPECT_EQ(told(clearSender), 1);
  EXPECT_TRUE(rx->undecryptable().told(clearSender));
  EXPECT_EQ(rx->onFilterVideoPacket(clear), 1);
  EXPECT_EQ(told(clearSender), 1);
  // Ten damaged copies ahead of each good packet, for five seconds.
  for (int i = 50; i < 100; ++i) {
    video_packet_t p = sentVideo(pattern(40), static_cast<uint16_t>(i));
    ASSERT_EQ(tx->onFilterVideoPacket(p), 0);
    video_packet_t r = received(p);
    r.uid = goodSender;
    for (int copy = 0; copy < 10; ++copy) {
      video_packet_t forged = r;
      forged.payload[10 + copy] = static_cast<char>(forged.payload[10 + copy] ^ 4);
      EXPECT_EQ(rx->onFilterVideoPacket(forged), 1);
    }
    EXPECT_EQ(rx->onFilterVideoPacket(r), 0);
    host_.clock.advance(100);
  }
  EXPECT_EQ(told(goodSender), 0);
  // It leaves and comes back, still in clear: a new stay, told again.
  call_->signals().peerOffline.emit(clearSender, "quit", 0);
  for (int i = 0; i < UndecryptableSenders::kInARow; ++i) EXPECT_EQ(rx->onFilterVideoPacket(clear), 1);
  EXPECT_EQ(told(clearSender), 1);
  host_.clock.advance(UndecryptableSenders::kSpanMs);
  EXPECT_EQ(rx->onFilterVideoPacket(clear), 1);
  EXPECT_EQ(told(clearSender), 2);
  EXPECT_EQ(told(goodSender), 0);
}

// Without a key, what comes encrypted in any mode is taken before a decoder
// could take it for media, and its sender is told once; clear media passes.
TEST_F(PacketEncryptionTest, WithoutAKeyEncryptedMediaIsTakenAndItsSenderTold) {
  std::vector<std::pair<uint16_t, std::string>> encrypted;
  for (const char* mode : {"aes-128-xts", "aes-256-xts", "aes-128-ecb", "aes-128-gcm", "aes-256-gcm", "sm4-128-ecb"}) {
    join(mode);
    std::unique_ptr<PacketEncryption> tx = make();
    for (size_t n = 1; n <= 1400; n += (n < 64 ? 1 : 37)) {
      video_packet_t p = sentVideo(pattern(n), static_cast<uint16_t>(n * 7));
      ASSERT_EQ(tx->onFilterVideoPacket(p), 0) << mode << " " << n;
      encrypted.emplace_back(static_cast<uint16_t>(p.seq), p.payload);
    }
  }
  for (const auto& e : encrypted)
    EXPECT_TRUE(EncryptedMediaScreen::looksEncrypted(e.second, e.first)) << e.second.size();
  // Clear payloads of every size and a spread of sequence numbers, also
  // with the sequence number where the header would hold it.
  uint32_t x = 99;
  int clearLooking = 0;
  for (size_t n = 0; n <= 1400; ++n) {
    std::string payload(n, '\0');
    for (char& ch : payload) {
      x = x * 1103515245u + 12345u;
      ch = static_cast<char>(x >> 16);
    }
    for (uint16_t seq : {uint16_t(0), uint16_t(n), uint16_t(x)})
      clearLooking += EncryptedMediaScreen::looksEncrypted(payload, seq) ? 1 : 0;
  }
  EXPECT_EQ(clearLooking, 0);

  join("aes-128-xts", "");
  EncryptedMediaScreen screen(*call_);
  const uint32_t sender = 401, clearSender = 402;
  for (size_t i = 0; i < 10; ++i) {
    video_packet_t v;
    v.uid = sender;
    v.seq = encrypted[i].first;
    v.payload = encrypted[i].second;
    EXPECT_EQ(screen.onFilterVideoPacket(v), 1);
    SAudioFrame f;
    f.uid = sender;
    f.seq = encrypted[i + 10].first;
    f.payload = encrypted[i + 10].second;
    EXPECT_EQ(screen.onFilterAudioFrame(f), 1);
    audio_packet_t a;
    a.uid = sender;
    a.frameFlag = 1;
    a.seq = encrypted[i + 20].first;
    a.payload = encrypted[i + 20].second;
    EXPECT_EQ(screen.onFilterAudioPacket(a), 1);
    a.frameFlag = 0;  // silence goes in clear
    EXPECT_EQ(screen.onFilterAudioPacket(a), 0);

    video_packet_t c;
    c.uid = clearSender;
    c.seq = static_cast<uint32_t>(i);
    c.payload = pattern(100 + i);
    EXPECT_EQ(screen.onFilterVideoPacket(c), 0);
  }
  EXPECT_EQ(told(sender), 0) << "failing within one second";
  host_.clock.advance(UndecryptableSenders::kSpanMs);
  video_packet_t v;
  v.uid = sender;
  v.seq = encrypted[30].first;
  v.payload = encrypted[30].second;
  EXPECT_EQ(screen.onFilterVideoPacket(v), 1);
  EXPECT_EQ(screen.taken(), 31u);
  EXPECT_EQ(told(sender), 1);
  EXPECT_EQ(told(clearSender), 0);
}

TEST_F(PacketEncryptionTest, FiltersOfAudioPacketsFramesAndVideoStreams) {
  join("sm4-128-ecb");
  std::unique_ptr<PacketEncryption> tx = make(), rx = make();

  audio_packet_t silence;
  silence.frameFlag = 0;
  silence.payload = "clear";
  EXPECT_EQ(tx->onFilterAudioPacket(silence), 0);
  EXPECT_EQ(silence.payload, "clear");

  audio_packet_t voice;
  voice.frameFlag = 1;
  voice.seq = 9;
  voice.sentTs = now();
  voice.payload = pattern(60);
  ASSERT_EQ(tx->onFilterAudioPacket(voice), 0);
  EXPECT_EQ(voice.length, 10 + 64);
  voice.uid = kLocalUid;
  ASSERT_EQ(rx->onFilterAudioPacket(voice), 0);
  EXPECT_EQ(voice.payload, pattern(60));
  EXPECT_EQ(voice.length, 60);

  SAudioFrame frame;
  frame.seq = 3;
  frame.sentTs = now();
  frame.payload = pattern(20);
  ASSERT_EQ(tx->onFilterAudioFrame(frame), 0);
  EXPECT_EQ(frame.observed, 1);
  EXPECT_EQ(frame.payload.size(), 10u + 32u);
  frame.uid = kLocalUid;
  frame.observed = 0;
  ASSERT_EQ(rx->onFilterAudioFrame(frame), 0);
  EXPECT_EQ(frame.payload, pattern(20));
  EXPECT_EQ(frame.observed, 1);

  video_packet_t low = sentVideo(pattern(20), 5, 1);
  EXPECT_EQ(tx->onFilterVideoPacket(low), 0);
  video_packet_t medium = sentVideo(pattern(20), 6, 2);
  EXPECT_EQ(tx->onFilterVideoPacket(medium), 1) << "no traffic kind for it";
  EXPECT_EQ(medium.payload, pattern(20));
  EXPECT_EQ(log_count("sm4: getEncbuffer=5"), 1);

  EXPECT_EQ(tx->audioSent.passed.get(), 1u);
  EXPECT_EQ(rx->audioReceived.passed.get(), 1u);
  EXPECT_EQ(tx->framesSent.passed.get(), 1u);
  EXPECT_EQ(rx->framesReceived.passed.get(), 1u);
  EXPECT_EQ(tx->videoSent[1].passed.get(), 1u);
  EXPECT_EQ(tx->videoSent[0].failed.get() + tx->videoSent[1].failed.get(), 0u) << "a look-up failure counts nowhere";
}

TEST_F(PacketEncryptionTest, TheSecretAndKeysNeverReachTheLog) {
  const std::string key = "VeryPrivateMasterKey";
  for (const char* mode : {"aes-128-gcm", "sm4-128-ecb"}) {
    join(mode, key);
    std::unique_ptr<PacketEncryption> tx = make(), rx = make();
    video_packet_t p = sentVideo(pattern(30));
    ASSERT_EQ(tx->onFilterVideoPacket(p), 0);
    video_packet_t r = received(p);
    r.payload[12] ^= 1;
    EXPECT_EQ(rx->onFilterVideoPacket(r), 1);
  }
  EXPECT_EQ(log_count(key), 0);
  EXPECT_GT(log_count("packet decrypt"), 0);
}

TEST_F(PacketEncryptionTest, TheEngineAssemblyCreatorMakesIt) {
  CallServiceCreators creators;
  addTransportServiceCreators(creators);
  ASSERT_TRUE(creators.packetEncryption);
  join("sm4-128-ecb");
  std::unique_ptr<IPacketEncryption> e = creators.packetEncryption(*call_);
  ASSERT_TRUE(e && e->isInitialized());
  EXPECT_NE(e->packetFilter(), nullptr);
  EXPECT_NE(e->frameFilter(), nullptr);
  ASSERT_TRUE(creators.encryptedMediaScreen);
  EXPECT_TRUE(creators.encryptedMediaScreen(*call_));
}

}  // namespace
}  // namespace testing
}  // namespace rtc
}  // namespace tavro
