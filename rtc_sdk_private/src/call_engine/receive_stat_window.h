// The receive-statistics machine shared by the 16-bit and the 32-bit
// statistics: packets stored by sequence number and by receive time, and
// windows of about a second closed after a settling time so that late
// packets still count. Seq is the sequence number's width, Ts the sender
// time stamp's (the jitter samples keep that width too).
#pragma once

#include <cstdint>
#include <deque>
#include <utility>
#include <vector>

#include "rtc_sdk_private/src/call_engine/protocol/records.h"

namespace tavro {
namespace commons {

template <typename Seq, typename Ts>
class ReceiveStatWindow {
 public:
  static constexpr uint32_t MIN_DEFER_MS = 0;
  static constexpr uint32_t MAX_DEFER_MS = 10000;

  struct Packet {
    Seq seq;
    Ts ts;
    uint32_t payloadSize;
    uint64_t receiveTs;
  };

  void onReceive(Seq seq, Ts ts, uint64_t receiveTs, uint32_t payloadSize);
  // False before the first packet (out untouched).
  bool getLatestSeq(Seq& seq) const;
  void reset();
  // The time kept back from the end of each window; false (unchanged) when
  // not between 1 and 9999 ms.
  bool setDeferMs(uint32_t deferMs);
  uint32_t deferMs() const { return deferMs_; }

 protected:
  // Sorted by sequence number (one packet each), and by receive time
  // (equal times in arrival order). Packets come mostly in order, so both
  // grow at their ends without a node per packet.
  typedef std::deque<Packet> SeqPackets;
  typedef std::deque<std::pair<uint64_t, Seq>> RtsPackets;
  typedef typename RtsPackets::iterator RtsIterator;

  // Stops the program when deferMs is not between 1 and 9999.
  explicit ReceiveStatWindow(uint32_t deferMs);

  // scale: the packet rate's factor in 1/1024 (-1 means 1024).
  bool calculate(uint64_t nowMs, uint32_t durationMs, int32_t scale, rtc::protocol::simple_receive_stat_data& out);

  // Newest sequence number of the entries from `first` to `last` inclusive.
  Seq getSeqEnd(RtsIterator first, RtsIterator last) const;
  static bool compareRtsPacket(const typename RtsPackets::value_type& a, const typename RtsPackets::value_type& b);
  // Stored packets of the wrap-around range [first, last], in sequence order.
  std::vector<Packet> getPackets(Seq first, Seq last) const;
  static std::vector<Ts> getJitter(const std::vector<Packet>& packets, uint64_t* base);
  bool doCalculate(uint64_t rtsBegin, uint64_t rtsEnd, Seq first, Seq last, const std::vector<Packet>& packets,
                   int32_t scale, rtc::protocol::simple_receive_stat_data& out);
  bool checkResult(const rtc::protocol::simple_receive_stat_data& out) const;
  void cleanRtsPackets(RtsIterator first, RtsIterator last);
  void cleanSeqPackets(Seq first, Seq last);

 private:
  static bool before(Seq a, Seq b);
  typename SeqPackets::const_iterator seqLowerBound(Seq seq) const;
  typename SeqPackets::const_iterator seqUpperBound(Seq seq) const;
  RtsIterator rtsLowerBound(uint64_t receiveTs);
  void dump(uint64_t rtsBegin, uint64_t rtsEnd, Seq first, Seq last, const std::vector<Packet>& packets) const;

  uint32_t deferMs_;
  bool started_ = false;
  uint64_t lastRts_ = 0;
  Seq lastSeq_ = 0;
  Seq latestSeq_ = 0;
  uint64_t lastReceiveTs_ = 0;
  uint64_t byteTotal_ = 0;
  SeqPackets seqPackets_;
  RtsPackets rtsPackets_;
};

extern template class ReceiveStatWindow<uint16_t, uint16_t>;
extern template class ReceiveStatWindow<uint32_t, uint32_t>;

}  // namespace commons
}  // namespace tavro
