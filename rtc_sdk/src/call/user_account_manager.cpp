#include "rtc_sdk/src/call/user_account_manager.h"

#include <chrono>
#include <map>

namespace tavro {
namespace rtc {

namespace {

void putU16(std::string& out, uint16_t v) {
  out.push_back(static_cast<char>(v & 0xff));
  out.push_back(static_cast<char>(v >> 8));
}

void putU32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

// Little-endian reads that never pass the end.
struct Reader {
  const std::string& s;
  size_t pos;
  bool u16(uint16_t& v) {
    if (pos > s.size() || s.size() - pos < 2) return false;
    v = static_cast<uint16_t>(static_cast<uint8_t>(s[pos]) | static_cast<uint8_t>(s[pos + 1]) << 8);
    pos += 2;
    return true;
  }
  bool u32(uint32_t& v) {
    if (pos > s.size() || s.size() - pos < 4) return false;
    v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(static_cast<uint8_t>(s[pos + i])) << (8 * i);
    pos += 4;
    return true;
  }
  bool text(size_t n, std::string& v) {
    if (pos > s.size() || s.size() - pos < n) return false;
    v.assign(s, pos, n);
    pos += n;
    return true;
  }
};

// Key -> text, the first entry of a key winning; false for a payload that
// ends before its declared entries.
bool readEntries(const std::string& payload, std::map<uint32_t, std::string>& entries) {
  if (payload.size() < 2) return false;
  Reader r{payload, 2};
  uint16_t count = 0;
  if (!r.u16(count)) return false;
  for (uint16_t i = 0; i < count; ++i) {
    uint32_t key = 0;
    uint16_t length = 0;
    std::string text;
    if (!r.u32(key) || !r.u16(length) || !r.text(length, text)) return false;
    entries.emplace(key, std::move(text));
  }
  return true;
}

}  // namespace

UserAccountManager::UserAccountManager(uint32_t uid, const std::string& account, Callbacks&& callbacks)
    : uid_(uid), account_(account), callbacks_(std::move(callbacks)) {
  collection_.SetLocalUser(uid_, account_);
}

UserAccountManager::~UserAccountManager() = default;

bool UserAccountManager::StartBroadcaster() {
  if (account_.empty()) return false;
  if (timer_) return true;
  if (!callbacks_.createTimer) return false;
  timer_.reset();
  timer_ = callbacks_.createTimer([this] { OnBroadcastTimer(); }, 500);
  if (callbacks_.sendPacket) {
    data_stream_packet_t packet = GetBroadcastPacket(true);
    callbacks_.sendPacket(packet);
  }
  return true;
}

std::shared_ptr<UserAccountCollection> UserAccountManager::GetUserAccountCollection() const {
  return std::make_shared<UserAccountCollection>(collection_);
}

data_stream_packet_t UserAccountManager::GetBroadcastPacket(bool askForAnswer) {
  data_stream_packet_t packet;
  packet.streamId = kStreamId;
  packet.seq = static_cast<uint32_t>(sequence_++);
  packet.sentTs = static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
  // An account longer than one entry can say is cut to what the field holds.
  const std::string account = account_.substr(0, 0xffff - 10);
  std::string& p = packet.payload;
  putU16(p, static_cast<uint16_t>(10 + account.size()));
  putU16(p, 1);
  putU32(p, askForAnswer ? kKeyAskForAnswer : kKeyAnnounce);
  putU16(p, static_cast<uint16_t>(account.size()));
  p += account;
  packet.length = static_cast<uint16_t>(p.size());
  packet.uid = uid_;
  return packet;
}

void UserAccountManager::OnBroadcastTimer() {
  if (callbacks_.sendPacket) {
    data_stream_packet_t packet = GetBroadcastPacket(false);
    callbacks_.sendPacket(packet);
  } else {
    timer_.reset();
  }
}

int UserAccountManager::onFilterDataStreamPacket(data_stream_packet_t& packet) {
  if (!(packet.streamId & kStreamId)) return 0;
  if (account_.empty()) return 1;
  std::map<uint32_t, std::string> entries;
  if (!readEntries(packet.payload, entries)) return 1;
  auto ask = entries.find(kKeyAskForAnswer);
  if (ask != entries.end()) {
    UpdateRemoteUser(packet.uid, ask->second);
    OnBroadcastTimer();
  }
  auto announce = entries.find(kKeyAnnounce);
  if (announce != entries.end()) UpdateRemoteUser(packet.uid, announce->second);
  return 1;
}

int UserAccountManager::onFilterDataStreamRexferredPacket(data_stream_rexferred_packet_t&) { return 0; }

void UserAccountManager::UpdateRemoteUser(uint32_t uid, const std::string& account) {
  if (collection_.UpdateRemoteUser(uid, account) && callbacks_.userInfoUpdated)
    callbacks_.userInfoUpdated(uid, account, GetUserAccountCollection());
}

void UserAccountManager::Reset() {
  collection_.ClearAll();
  collection_.SetLocalUser(uid_, account_);
  timer_.reset();
  if (callbacks_.userInfoUpdated) callbacks_.userInfoUpdated(0, std::string(), GetUserAccountCollection());
}

}  // namespace rtc
}  // namespace tavro
