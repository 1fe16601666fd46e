// Encrypts the payload of every sent audio packet, audio frame and video
// packet and decrypts every received one, for calls with a media master key.
//
// Kept as every peer speaks it: one key and IV per call for all packets (GCM
// included), deterministic XTS/ECB/SM4 protected only by a byte-sum check,
// and an SM4 key made from a 64-bit hash of the secret. The secret, keys and
// IVs are never logged.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "rtc_sdk/src/base/log.h"
#include "rtc_sdk/src/call/transport_interfaces.h"
#include "rtc_sdk_private/src/call_engine/undecryptable_senders.h"
#include "rtc_sdk_private/src/call_engine/sm4.h"

typedef struct evp_cipher_st EVP_CIPHER;

namespace tavro {
namespace base {
namespace plugin {
class EncryptionContext;
class PluginEncryption;
}  // namespace plugin
}  // namespace base

namespace rtc {

class CallContext;

class PacketEncryption : public IPacketEncryption, public IPacketObserverFilter, public IFrameObserverFilter {
 public:
  static constexpr size_t kBufferSize = 1442;
  static constexpr size_t kHeaderSize = 10;
  static constexpr int kKinds = 5;

  enum Method : int { kAes = 1, kAesGcm = 2, kSm4 = 3 };

  // What the send and receive routines work on: views into one record.
  struct InternalPacket {
    uint16_t seq;
    uint64_t time;  // the record's receive time: throttles error reports
    std::string& payload;
    uint16_t& length;
    uint32_t uid;
  };

  // The cipher context of one traffic kind: the plug-in's or SM4's.
  struct CipherContext {
    base::plugin::EncryptionContext* aes = nullptr;
    sm4_context_t* sm4 = nullptr;
  };

  struct Counter {
    std::atomic<uint32_t> value{0};
    void add(uint32_t n = 1) { value.fetch_add(n, std::memory_order_relaxed); }
    uint32_t get() const { return value.load(std::memory_order_relaxed); }
    uint32_t take() { return value.exchange(0, std::memory_order_relaxed); }
  };
  struct PathCounters {
    Counter passed, ms, failed;
  };

  explicit PacketEncryption(CallContext& context);
  ~PacketEncryption() override;
  PacketEncryption(const PacketEncryption&) = delete;
  PacketEncryption& operator=(const PacketEncryption&) = delete;

  // IPacketEncryption
  bool isInitialized() const override;
  IPacketObserverFilter* packetFilter() override { return this; }
  IFrameObserverFilter* frameFilter() override { return this; }

  int onFilterAudioPacket(audio_packet_t& packet) override;
  int onFilterVideoPacket(video_packet_t& packet) override;
  int onFilterAudioFrame(SAudioFrame& frame) override;
  void reportStats(ICallReporter* reporter) override;
  void reportFrameStats(ICallReporter* reporter) override;

  static int getEncryptMethod(const std::string& mode);
  void generateKeyAndIv();
  void initSm4Context();
  // 0, -1 in SM4 mode for a kind above 4, -2 in AES mode without a context.
  int getEncryptContextAndBuffer(CipherContext* context, std::vector<uint8_t>** buffer, int kind);
  int onSendPacket(const CipherContext& context, InternalPacket& packet, std::vector<uint8_t>& buffer,
                   const std::vector<uint8_t>& key, const std::vector<uint8_t>& iv, uint32_t serverSeconds);
  int onRecvPacket(const CipherContext& context, InternalPacket& packet, std::vector<uint8_t>& buffer,
                   const std::vector<uint8_t>& key, const std::vector<uint8_t>& iv, uint32_t serverSeconds);
  void getAdditionalAuthData(const InternalPacket& packet, std::vector<uint8_t>& aad) const;
  // The application hears of each sender that keeps failing, once a stay.
  const UndecryptableSenders& undecryptable() const { return undecryptable_; }
  // Received records refused as undecryptable, each counted; their lines
  // come at most once a second.
  uint64_t decryptErrors() const { return decrypt_errors_.total(); }

  int method() const { return method_; }
  const std::string& mode() const { return mode_; }
  int extraLength() const { return extra_length_; }
  // Server seconds of a local steady-clock time.
  uint32_t serverSeconds(uint64_t localMs) const;

  // Per path, in the table's order.
  PathCounters audioSent, audioReceived, videoSent[2], videoReceived, framesSent, framesReceived;

 private:
  struct EncryptionObject {
    base::plugin::EncryptionContext* context = nullptr;
    std::vector<uint8_t> buffer;
  };
  struct Sm4Slot {
    sm4_context_t context;
    std::vector<uint8_t> buffer;
  };

  std::string secret() const;
  // What the sender added before encrypting comes back as it went: zeros
  // up to the block (AES), the PKCS #7 bytes (SM4). A wrong key or a damaged
  // last block then fails here instead of reaching a decoder.
  bool paddingIntact(const std::vector<uint8_t>& buffer, size_t cipherLength, int result,
                     uint16_t clearLength) const;
  int process(int kind, bool sent, uint16_t seq, int64_t recvTs, uint64_t sentTs, uint32_t uid,
              std::string& payload, uint16_t& length, int* lookup);
  // A received record's outcome, for its sender's count.
  void noteReceived(bool sent, uint32_t uid, int result);

  CallContext& context_;
  std::string mode_;
  std::vector<uint8_t> key_;
  std::vector<uint8_t> iv_;
  base::plugin::PluginEncryption* plugin_ = nullptr;
  const EVP_CIPHER* cipher_ = nullptr;
  std::vector<EncryptionObject> objects_;
  std::vector<Sm4Slot> sm4_;
  // Received media is decrypted on the call's receive chains, sent media
  // encrypted on the adapter's threads; the gate takes every thread.
  commons::drop_log decrypt_errors_;
  UndecryptableSenders undecryptable_;
  int extra_length_ = 0;
  uint8_t tag_length_ = 16;
  int method_ = kAes;
  bool sm4_flag_ = false;
};

}  // namespace rtc
}  // namespace tavro
