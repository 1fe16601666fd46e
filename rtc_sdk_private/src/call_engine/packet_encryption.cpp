#include "rtc_sdk_private/src/call_engine/packet_encryption.h"

#include <cstring>

#include "rtc_sdk/src/base/log.h"
#include "rtc_sdk/src/call/call_context.h"
#include "rtc_sdk/src/call/call_context_impl.h"
#include "rtc_sdk/src/call/call_manager.h"
#include "rtc_sdk/src/call/call_parameter_collection.h"
#include "rtc_sdk/src/plugin_manager/plugin_encryption.h"

namespace tavro {
namespace rtc {

namespace {

using commons::log;

const size_t kTagLength = 16;

void putBe16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v >> 8);
  p[1] = uint8_t(v);
}

void putBe32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}

uint16_t getBe16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }

uint32_t getBe32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

uint16_t byteSum(const uint8_t* p, size_t n) {
  uint32_t sum = 0;
  for (size_t i = 0; i < n; ++i) sum += p[i];
  return uint16_t(sum);
}

const uint8_t* bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

void report(ICallReporter* reporter, int id, PacketEncryption::Counter& counter) {
  const uint32_t value = counter.take();
  if (reporter) reporter->setEventCounter(id, value);
}

}  // namespace

PacketEncryption::PacketEncryption(CallContext& context)
    : context_(context),
      objects_(kKinds),
      sm4_(kKinds),
      decrypt_errors_([&context] { return context.clock().steadyMs(); }, "decrypt errors"),
      undecryptable_(context) {
  CallContext::Impl& d = context_.impl();
  mode_ = d.params.misc.encryptionMode.value();
  method_ = getEncryptMethod(mode_);
  sm4_flag_ = method_ == kSm4;
  if (sm4_flag_) {
    initSm4Context();
    return;
  }
  plugin_ = d.host.callEncryptionPlugin();
  if (plugin_ || mode_ == "aes-128-ecb") {
    for (EncryptionObject& o : objects_) o.buffer.assign(kBufferSize, 0);
    generateKeyAndIv();
  }
}

PacketEncryption::~PacketEncryption() {
  for (EncryptionObject& o : objects_)
    if (o.context && plugin_) plugin_->destroyCipherContext(o.context);
  // Key material does not outlive the call in freed memory.
  volatile uint8_t* k = key_.data();
  for (size_t i = 0; i < key_.size(); ++i) k[i] = 0;
  for (Sm4Slot& s : sm4_) {
    volatile uint8_t* p = s.context.key;
    for (size_t i = 0; i < sizeof(s.context.key); ++i) p[i] = 0;
  }
}

bool PacketEncryption::isInitialized() const { return sm4_flag_ || (plugin_ && cipher_); }

int PacketEncryption::getEncryptMethod(const std::string& mode) {
  if (mode == "sm4-128-ecb") return kSm4;
  if (mode == "aes-128-gcm" || mode == "aes-256-gcm") return kAesGcm;
  return kAes;
}

std::string PacketEncryption::secret() const {
  return context_.applicationId() + context_.channelName() + context_.impl().params.misc.encryptionMasterKey.value();
}

uint32_t PacketEncryption::serverSeconds(uint64_t localMs) const {
  const uint64_t ms = localMs + uint64_t(context_.serverTime()) - uint64_t(context_.serverTimeArrival());
  return uint32_t(ms / 1000);
}

void PacketEncryption::generateKeyAndIv() {
  key_.clear();
  iv_.clear();
  const std::string cipherName = mode_.empty() ? "aes-128-xts" : mode_;
  if (plugin_) cipher_ = plugin_->generateKeyAndIv(cipherName, secret(), key_, iv_);
  if (cipher_ && mode_ == "aes-128-ecb") extra_length_ = static_cast<int>(key_.size());
  if (key_.empty()) key_.assign(16, 0);
  if (iv_.empty()) iv_.assign(16, 0);
}

void PacketEncryption::initSm4Context() {
  uint64_t h = 0;
  for (char c : secret()) h = h * 31 + uint64_t(int64_t(int8_t(c)));
  key_.assign(32, 0);
  iv_.assign(32, 0);
  for (int i = 0; i < 8; ++i) {
    const uint8_t b = uint8_t(h >> (8 * i));
    key_[2 * i] = b >> 4;
    key_[2 * i + 1] = b & 0x0f;
  }
  log(commons::LOG_FILTER_DEBUG, "sm4: flag=%d", sm4_flag_ ? 1 : 0);
  for (Sm4Slot& s : sm4_) {
    sm4_init_context(&s.context, key_.data(), 1, true);
    s.buffer.assign(kBufferSize, 0);
  }
  extra_length_ = 0;
}

int PacketEncryption::getEncryptContextAndBuffer(CipherContext* context, std::vector<uint8_t>** buffer, int kind) {
  if (sm4_flag_) {
    if (kind < 0 || kind >= kKinds) return -1;
    context->sm4 = &sm4_[kind].context;
    *buffer = &sm4_[kind].buffer;
    return 0;
  }
  if (kind < 0 || kind >= kKinds || !plugin_) return -2;
  EncryptionObject& o = objects_[kind];
  if (!o.context) o.context = plugin_->createCipherContext(cipher_);
  if (!o.context) return -2;
  context->aes = o.context;
  *buffer = &o.buffer;
  return 0;
}

void PacketEncryption::getAdditionalAuthData(const InternalPacket& packet, std::vector<uint8_t>& aad) const {
  aad.clear();
  if (method_ != kAesGcm) return;
  aad.resize(6);
  for (int i = 0; i < 4; ++i) aad[i] = uint8_t(packet.uid >> (8 * i));
  aad[4] = uint8_t(packet.seq);
  aad[5] = uint8_t(packet.seq >> 8);
}

void PacketEncryption::noteReceived(bool sent, uint32_t uid, int result) {
  if (!sent) undecryptable_.note(uid, result != 0);
}

int PacketEncryption::onSendPacket(const CipherContext& context, InternalPacket& packet, std::vector<uint8_t>& buffer,
                                   const std::vector<uint8_t>& key, const std::vector<uint8_t>& iv,
                                   uint32_t serverSecs) {
  const bool gcm = method_ == kAesGcm;
  std::vector<uint8_t> tag, aad;
  if (gcm) {
    tag.assign(kTagLength, 0);
    getAdditionalAuthData(packet, aad);
  }
  const size_t n = packet.payload.size();
  if (n + 26 + tag.size() > buffer.size()) return -1;
  const size_t rounded = (n + 15) / 16 * 16;
  // The padding block of "aes-128-ecb" must fit as well.
  if (!sm4_flag_ && kHeaderSize + rounded + size_t(extra_length_) > buffer.size()) return -1;
  uint8_t* out = buffer.data();
  putBe32(out, serverSecs);
  putBe16(out + 4, packet.seq);
  putBe16(out + 6, uint16_t(n));
  putBe16(out + 8, byteSum(bytes(packet.payload), n));
  int expected = 0;
  int result = 0;
  if (sm4_flag_) {
    result = sm4_encrypt(context.sm4, bytes(packet.payload), int(n), out + kHeaderSize);
    expected = result;
  } else {
    packet.payload.append(rounded - n, '\0');
    expected = int(rounded);
    result = plugin_ ? plugin_->encryptBuffer(context.aes, out + kHeaderSize, bytes(packet.payload), expected,
                                              key.data(), iv.data(), tag, aad)
                     : 0;
  }
  if (result <= 0 || result != expected + extra_length_) {
    log(commons::LOG_FILTER_ERROR, "packet encrypt mode: %s, error: roundup_length/encrypt_length: %d/%d",
        mode_.c_str(), expected, result);
    return -1;
  }
  packet.payload.assign(reinterpret_cast<const char*>(out), kHeaderSize + size_t(result));
  packet.payload.append(reinterpret_cast<const char*>(tag.data()), tag.size());
  packet.length = uint16_t(packet.payload.size());
  return 0;
}

bool PacketEncryption::paddingIntact(const std::vector<uint8_t>& buffer, size_t cipherLength, int result,
                                     uint16_t clearLength) const {
  const size_t r = size_t(result);
  if (sm4_flag_) {
    // PKCS #7: the clear payload, then p bytes of value p.
    const size_t pad = cipherLength - r;
    if (r != clearLength || pad < 1 || pad > 16) return false;
    for (size_t i = r; i < cipherLength; ++i)
      if (buffer[i] != pad) return false;
    return true;
  }
  // AES: the clear payload, then zeros up to the block.
  if (clearLength > r || r - clearLength >= 16) return false;
  for (size_t i = clearLength; i < r; ++i)
    if (buffer[i] != 0) return false;
  return true;
}

int PacketEncryption::onRecvPacket(const CipherContext& context, InternalPacket& packet, std::vector<uint8_t>& buffer,
                                   const std::vector<uint8_t>& key, const std::vector<uint8_t>& iv,
                                   uint32_t serverSecs) {
  const bool gcm = method_ == kAesGcm;
  const size_t tagLength = gcm ? kTagLength : 0;
  const size_t m = packet.payload.size();
  const bool sane = sm4_flag_ ? m >= kHeaderSize + 1
                              : m > kHeaderSize + tagLength && (m - kHeaderSize - tagLength) % 16 == 0;
  if (!sane) {
    decrypt_errors_.drop(commons::LOG_FILTER_ERROR, "packet decrypt error: %d bytes are no encrypted payload",
                         int(m));
    return -1;
  }
  std::vector<uint8_t> tag, aad;
  if (gcm) {
    tag.assign(packet.payload.end() - kTagLength, packet.payload.end());
    packet.payload.resize(m - kTagLength);
    getAdditionalAuthData(packet, aad);
  }
  const uint8_t* in = bytes(packet.payload);
  const uint32_t headerSecs = getBe32(in);
  const uint16_t headerSeq = getBe16(in + 4);
  const uint16_t clearLength = getBe16(in + 6);
  const uint16_t checksum = getBe16(in + 8);
  if (headerSeq != packet.seq) {
    decrypt_errors_.drop(commons::LOG_FILTER_ERROR, "packet decrypt error: verify failed, seq: %d %d, server ts: %u %u",
                         headerSeq, packet.seq, headerSecs, serverSecs);
    return -1;
  }
  const size_t c = packet.payload.size() - kHeaderSize;
  if (c > buffer.size() || c < clearLength) {
    decrypt_errors_.drop(commons::LOG_FILTER_ERROR, "packet decrypt error: clear length %d of %d cipher bytes",
                         int(clearLength), int(c));
    return -1;
  }
  int result = 0;
  int expected = int(c);
  if (sm4_flag_) {
    result = sm4_decrypt(context.sm4, in + kHeaderSize, int(c), buffer.data());
    log(commons::LOG_FILTER_DEBUG, "sm4: decrypt=%d, org=%d", result, int(c));
    expected = result;
  } else if (context.aes && plugin_) {
    result = plugin_->decryptBuffer(context.aes, buffer.data(), in + kHeaderSize, int(c), key.data(), iv.data(), tag,
                                    aad);
    expected = result + extra_length_;
  }
  if (result <= 0 || expected != (sm4_flag_ ? result : int(c)) || !paddingIntact(buffer, c, result, clearLength)) {
    decrypt_errors_.drop(commons::LOG_FILTER_ERROR, "packet decrypt mode: %s, error: len0/len1: %d/%d",
                         mode_.c_str(), int(c), result);
    return -1;
  }
  packet.payload.assign(reinterpret_cast<const char*>(buffer.data()), clearLength);
  packet.length = clearLength;
  const uint16_t actual = byteSum(bytes(packet.payload), clearLength);
  if (actual != checksum) {
    decrypt_errors_.drop(commons::LOG_FILTER_INFO,
                         "packet decrypt error: packet %d len %d len0/len1 %d/%d checksum exp/act %u/%u", packet.seq,
                         int(packet.payload.size()), packet.length, result + extra_length_ + int(kHeaderSize),
                         checksum, actual);
    return -1;
  }
  return 0;
}

int PacketEncryption::process(int kind, bool sent, uint16_t seq, int64_t recvTs, uint64_t sentTs, uint32_t uid,
                              std::string& payload, uint16_t& length, int* lookup) {
  CipherContext cipher;
  std::vector<uint8_t>* buffer = nullptr;
  *lookup = getEncryptContextAndBuffer(&cipher, &buffer, kind);
  if (*lookup != 0) return *lookup;
  InternalPacket packet{seq, uint64_t(recvTs), payload, length, sent ? context_.localUid() : uid};
  if (sent) return onSendPacket(cipher, packet, *buffer, key_, iv_, serverSeconds(sentTs));
  return onRecvPacket(cipher, packet, *buffer, key_, iv_, serverSeconds(context_.clock().steadyMs()));
}

namespace {

void count(PacketEncryption::PathCounters& path, int result, uint64_t elapsed) {
  if (result != 0) {
    path.failed.add();
    return;
  }
  path.passed.add();
  path.ms.add(uint32_t(elapsed));
}

}  // namespace

int PacketEncryption::onFilterAudioPacket(audio_packet_t& packet) {
  if (packet.frameFlag == 0) return 0;
  const bool sent = packet.uid == 0;
  const int kind = sent ? 0 : 1;
  const uint64_t start = context_.clock().steadyMs();
  int lookup = 0;
  const int result = process(kind, sent, uint16_t(packet.seq), packet.recvTs, packet.sentTs, packet.uid,
                             packet.payload, packet.length, &lookup);
  if (lookup != 0) {
    log(commons::LOG_FILTER_ERROR, "sm4: audio getecn=%d", kind);
    return 1;
  }
  noteReceived(sent, packet.uid, result);
  const uint64_t now = context_.clock().steadyMs();
  count(sent ? audioSent : audioReceived, result, now - (sent ? packet.sentTs : start));
  return result != 0 ? 1 : 0;
}

int PacketEncryption::onFilterAudioFrame(SAudioFrame& frame) {
  const bool sent = frame.uid == 0;
  const int kind = sent ? 0 : 1;
  const uint64_t start = context_.clock().steadyMs();
  uint16_t unused = 0;  // frames have no length field
  int lookup = 0;
  const int result =
      process(kind, sent, frame.seq, frame.recvTs, frame.sentTs, frame.uid, frame.payload, unused, &lookup);
  if (lookup != 0) {
    log(commons::LOG_FILTER_ERROR, "sm4: audio getenc=%d", lookup);
    return 1;
  }
  noteReceived(sent, frame.uid, result);
  frame.observed = 1;
  const uint64_t now = context_.clock().steadyMs();
  count(sent ? framesSent : framesReceived, result, now - (sent ? frame.sentTs : start));
  return result != 0 ? 1 : 0;
}

int PacketEncryption::onFilterVideoPacket(video_packet_t& packet) {
  const bool sent = packet.uid == 0;
  int kind = 4;
  if (sent) kind = packet.streamType == 0 ? 2 : packet.streamType == 1 ? 3 : 5;
  const uint64_t start = context_.clock().steadyMs();
  int lookup = 0;
  const int result = process(kind, sent, uint16_t(packet.seq), packet.recvTs, packet.sentTs, packet.uid,
                             packet.payload, packet.length, &lookup);
  if (lookup != 0) {
    log(commons::LOG_FILTER_ERROR, "sm4: getEncbuffer=%d", kind);
    return 1;
  }
  noteReceived(sent, packet.uid, result);
  const uint64_t now = context_.clock().steadyMs();
  const uint64_t elapsed = now - (sent ? packet.sentTs : start);
  count(sent ? videoSent[kind - 2] : videoReceived, result, elapsed);
  log(commons::LOG_FILTER_DEBUG, "sm4: videoppack=%d, elaps = %llu", result, static_cast<unsigned long long>(elapsed));
  return result != 0 ? 1 : 0;
}

void PacketEncryption::reportStats(ICallReporter* r) {
  report(r, CallManager::kSentVideo0Passed, videoSent[0].passed);
  report(r, CallManager::kSentVideo0Time, videoSent[0].ms);
  report(r, CallManager::kSentVideo1Passed, videoSent[1].passed);
  report(r, CallManager::kSentVideo1Time, videoSent[1].ms);
  const uint32_t sentVideoFailed = videoSent[0].failed.take() + videoSent[1].failed.take();
  if (r) r->setEventCounter(CallManager::kSentVideoTaken, sentVideoFailed);
  report(r, CallManager::kReceivedVideoPassed, videoReceived.passed);
  report(r, CallManager::kReceivedVideoTime, videoReceived.ms);
  report(r, CallManager::kReceivedVideoTaken, videoReceived.failed);
  report(r, CallManager::kSentAudioPassed, audioSent.passed);
  report(r, CallManager::kSentAudioTaken, audioSent.failed);
  report(r, CallManager::kReceivedAudioPassed, audioReceived.passed);
  report(r, CallManager::kReceivedAudioTaken, audioReceived.failed);
}

void PacketEncryption::reportFrameStats(ICallReporter* r) {
  report(r, CallManager::kSentFramePassed, framesSent.passed);
  report(r, CallManager::kSentFrameTime, framesSent.ms);
  report(r, CallManager::kSentFrameTaken, framesSent.failed);
  report(r, CallManager::kReceivedFramePassed, framesReceived.passed);
  report(r, CallManager::kReceivedFrameTime, framesReceived.ms);
  report(r, CallManager::kReceivedFrameTaken, framesReceived.failed);
}

}  // namespace rtc
}  // namespace tavro
