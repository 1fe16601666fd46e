// Peer messages between the chat context and the links: the send and
// receive chains, the sending-rate window, the pending queue with resends
// and time-out, and the duplicate cache of received messages; with the two
// filters of its own, compression and server commands.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "rtc_sdk/src/quor/quor_filters.h"
#include "rtc_sdk/src/quor/quor_records.h"

namespace tavro {
namespace commons {
class timer_base;
}
namespace quor {

class QuorChatContext;

class IQuorMessageManager {
 public:
  virtual int sendMessage(message_packet_t& packet) = 0;
  virtual int onReceiveMessage(message_packet_t& packet) = 0;
  virtual ~IQuorMessageManager() {}
};

class QuorMessageManager : public IQuorMessageManager {
 public:
  struct FilterItem {
    IMessagePacketFilter* filter;
    int32_t priority;
  };

  explicit QuorMessageManager(QuorChatContext& chat);
  ~QuorMessageManager() override;

  void setupFilters();
  int sendMessage(message_packet_t& packet) override;
  int onReceiveMessage(message_packet_t& packet) override;
  void onSendMessageRes(const tx_message_res_t& res);
  void onStatTimer();
  void onRefexTimer();

  size_t pendingCount() const { return pending_.size(); }
  size_t receiveCacheSize() const { return rx_cache_.size(); }

 private:
  void reportOutcome(const message_packet_t& m, int state);

  QuorChatContext& chat_;
  std::vector<FilterItem> tx_chain_;
  std::vector<FilterItem> rx_chain_;
  std::deque<message_packet_t> rx_cache_;
  std::deque<message_packet_t> pending_;
  std::unique_ptr<commons::timer_base> stat_timer_;
  std::atomic<uint32_t> sent_{0};
  std::unique_ptr<commons::timer_base> refex_timer_;
};

class CompressionManager : public IMessagePacketFilter {
 public:
  explicit CompressionManager(uint32_t minLength) : min_length_(minLength) {}
  int onFilterTxMessage(message_packet_t& packet) override;
  int onFilterRxMessage(message_packet_t& packet) override;

 private:
  uint32_t algorithm_ = 1;
  uint32_t min_length_;
};

class ServerCommandManager : public IMessagePacketFilter {
 public:
  // What marks a chunk of an uploaded log.
  static const char kLogDetailsMark[];
  static constexpr size_t kLogChunkBytes = 31744;

  explicit ServerCommandManager(QuorChatContext& chat);
  int onFilterTxMessage(message_packet_t& packet) override;
  int onFilterRxMessage(message_packet_t& packet) override;
  void uploadSdkFiles(const std::string& requester);
  void uploadSdkLog(const std::string& requester, const std::string& file);
  uint64_t dial() const { return dial_; }

 private:
  void sendChunk(const std::string& requester, const std::string& file, int seq, const std::string& text);

  QuorChatContext& chat_;
  uint64_t dial_;
  uint64_t counter_ = 0;
};

}  // namespace quor
}  // namespace tavro
