// Receive side of one remote user's data stream: duplicates are dropped,
// messages of a reliable stream reach the application strictly in order,
// missing numbers are listed for NAKs, and a gap left open for 5 s breaks
// the stream. ListenerStat2 counts every message for the receive figures.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "rtc_sdk/src/base/log.h"
#include "rtc_sdk/src/call/receive_filters.h"
#include "rtc_sdk_private/src/call_engine/simple_receive_stat2.h"

namespace tavro {
namespace rtc {
namespace transport {

class StreamMessageScreener : public rtc::StreamMessageScreener {
 public:
  struct packet_nak {
    uint64_t foundMs = 0;
  };

  // Missing numbers by number and by due time, kept in step.
  template <typename Nak>
  class ts_packet_map {
   public:
    using DueIndex = std::multimap<uint64_t, uint32_t>;
    struct Entry {
      Nak nak;
      typename DueIndex::iterator due;
    };
    using SeqIndex = std::map<uint32_t, Entry>;

    bool contains(uint32_t seq) const { return bySeq_.count(seq) != 0; }
    void add(uint64_t dueMs, uint32_t seq, const Nak& nak) {
      if (contains(seq)) return;
      Entry e;
      e.nak = nak;
      e.due = byDue_.emplace(dueMs, seq);
      bySeq_.emplace(seq, e);
    }
    bool remove(uint32_t seq) {
      auto it = bySeq_.find(seq);
      if (it == bySeq_.end()) return false;
      byDue_.erase(it->second.due);
      bySeq_.erase(it);
      return true;
    }
    void reschedule(uint32_t seq, uint64_t dueMs) {
      auto it = bySeq_.find(seq);
      if (it == bySeq_.end()) return;
      byDue_.erase(it->second.due);
      it->second.due = byDue_.emplace(dueMs, seq);
    }
    size_t size() const { return bySeq_.size(); }
    bool empty() const { return bySeq_.empty(); }
    const SeqIndex& bySeq() const { return bySeq_; }
    const DueIndex& byDue() const { return byDue_; }

   private:
    SeqIndex bySeq_;
    DueIndex byDue_;
  };

  StreamMessageScreener(CallContext& cc, uint32_t uid, uint16_t streamId);

  int onFilterPacket(data_stream_packet_t& packet) override;
  int onFilterPacket(data_stream_rexferred_packet_t& packet) override;
  void sweep(uint64_t nowMs, bool full) override;
  bool checkStreamBroken(uint64_t nowMs) override;
  void getResendSeqList(uint64_t nowMs, uint16_t delayMs, std::vector<uint32_t>& seqs) override;
  void touch(uint32_t latest) override;

  bool reliable() const { return (streamId_ & 0xC000) != 0; }
  uint32_t lastDelivered() const { return lastDelivered_; }
  uint32_t highest() const { return highest_; }
  size_t heldCount() const { return held_.size(); }
  std::vector<uint32_t> nakList() const;
  size_t receivedCount() const { return received_.size(); }
  uint64_t refusedCopies() const { return copies_.total(); }

 private:
  int filter(data_stream_packet_t& packet, uint64_t recvTs, bool rexferred);
  void deliver(uint32_t seq, uint64_t ts, uint64_t sentTs, const std::string& payload);
  void remember(uint32_t seq, uint64_t sentTs, const std::string& payload);
  // The number of the message here or lately handed on that `packet`
  // copies under another number; 0 when none.
  uint32_t copyOf(const data_stream_packet_t& packet, bool rexferred) const;
  void detectLost(uint64_t time, uint32_t seq, bool received);
  bool beyondNaks(uint32_t n) const;
  void addMissing(uint32_t from, uint32_t to, uint64_t time);
  void sendCached();
  void endStream();
  void notifyBroken(int missed, int cached);
  uint64_t steadyMs() const;

  CallContext& ctx_;
  uint32_t uid_;
  uint16_t streamId_;
  std::unordered_map<uint32_t, uint64_t> received_;
  std::map<uint32_t, data_stream_packet_t> held_;
  uint32_t lastDelivered_ = 0;
  uint64_t lastDeliveredTs_ = 0;
  uint64_t lastActivity_ = 0;
  uint32_t highest_ = 0;
  // The latest messages handed on: a copy of one under another number is
  // told by its send time and bytes.
  struct Handed {
    uint32_t seq;
    uint32_t sentTs;
    size_t digest;
  };
  std::deque<Handed> handed_;
  ts_packet_map<packet_nak> naks_;
  // Numbers too far ahead to ask for the gap: a forger can repeat them per
  // message.
  commons::drop_log farAhead_{[this] { return steadyMs(); }};
  // Copies of a message under another number: a forger can repeat them.
  commons::drop_log copies_{[this] { return steadyMs(); }, "refused"};
};

class ListenerStat2 : public rtc::ListenerStat2 {
 public:
  explicit ListenerStat2(CallContext& cc) : ctx_(cc), stat_(5000) {}
  void onFilterPacket(rtc_packet_t& packet) override;
  bool onListenerStat(uint64_t nowMs, uint32_t uid, protocol::simple_receive_stat_data& stat) override;

 private:
  CallContext& ctx_;
  commons::ReceiveStat2 stat_;
};

}  // namespace transport
}  // namespace rtc
}  // namespace tavro
