// The filters that give outgoing messages their (ins, dial, seq) identity:
// one stream per peer (least recently used cache) and one per channel; and
// the cache manager, which passes everything.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>

#include "rtc_sdk/src/base/sigslot.h"
#include "rtc_sdk/src/quor/quor_filters.h"
#include "rtc_sdk/src/quor/quor_records.h"

namespace tavro {
namespace quor {

class QuorChatContext;

class QuorPeer {
 public:
  QuorPeer(QuorChatContext& chat, const std::string& userId);
  virtual ~QuorPeer() {}
  const std::string& userId() const { return user_id_; }
  uint64_t dial() const { return dial_; }
  uint64_t nextSeq() { return ++seq_; }

 private:
  QuorChatContext& chat_;
  std::string user_id_;
  uint64_t dial_;
  uint64_t seq_ = 0;
};

class QuorPeerManager : public IMessagePacketFilter, public sigslot::has_slots<> {
 public:
  explicit QuorPeerManager(QuorChatContext& chat) : chat_(chat) {}
  QuorPeer* getPeerFromCache(const std::string& userId);
  void putPeerToCache(const std::string& userId, std::unique_ptr<QuorPeer> peer);
  size_t size() const { return map_.size(); }

  int onFilterTxMessage(message_packet_t& packet) override;
  int onFilterRxMessage(message_packet_t& packet) override;

 private:
  typedef std::list<std::pair<std::string, std::unique_ptr<QuorPeer>>> lru_type;
  QuorChatContext& chat_;
  lru_type lru_;  // most recent first
  std::unordered_map<std::string, lru_type::iterator> map_;
};

class QuorChannel {
 public:
  enum State { kIdle = 0, kJoining = 1, kJoined = 2, kRefused = 3 };
  QuorChannel(QuorChatContext& chat, const std::string& channelId);
  virtual ~QuorChannel() {}
  int join();
  int leave() { return -5; }
  void onJoinChannelRes(const join_channel_res_t& res);
  uint64_t dial() const { return dial_; }
  uint64_t nextSeq() { return ++msg_seq_; }
  int32_t state() const { return state_; }

 private:
  QuorChatContext& chat_;
  std::string channel_id_;
  int32_t join_seq_ = 1;
  uint64_t dial_;
  uint64_t msg_seq_ = 0;
  int32_t state_ = kIdle;
};

class IQuorChannelManager {
 public:
  virtual ~IQuorChannelManager() {}
  virtual int joinChannel(const std::string& channelId) = 0;
  virtual int leaveChannel(const std::string& channelId) = 0;
};

class QuorChannelManager : public IQuorChannelManager, public IMessagePacketFilter, public sigslot::has_slots<> {
 public:
  static constexpr size_t kMaxChannels = 21;
  explicit QuorChannelManager(QuorChatContext& chat) : chat_(chat) {}
  int joinChannel(const std::string& channelId) override;
  int leaveChannel(const std::string& channelId) override;
  void onJoinChannelRes(const join_channel_res_t& res);
  QuorChannel* channel(const std::string& channelId) const;

  int onFilterTxMessage(message_packet_t& packet) override;
  int onFilterRxMessage(message_packet_t& packet) override;

 private:
  QuorChatContext& chat_;
  std::unordered_map<std::string, std::unique_ptr<QuorChannel>> channels_;
};

class IQuorCacheManager {
 public:
  virtual ~IQuorCacheManager() {}
};

class QuorCacheManager : public IQuorCacheManager, public IMessagePacketFilter, public sigslot::has_slots<> {
 public:
  explicit QuorCacheManager(QuorChatContext& chat) : chat_(chat) {}
  int onFilterTxMessage(message_packet_t&) override { return 0; }
  int onFilterRxMessage(message_packet_t&) override { return 0; }

 private:
  QuorChatContext& chat_;
};

}  // namespace quor
}  // namespace tavro
