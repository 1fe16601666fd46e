#include "rtc_sdk_private/src/call_engine/receive_stat_window.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <type_traits>

#include "rtc_sdk/src/base/log.h"

namespace tavro {
namespace commons {

namespace {

constexpr uint32_t kMaxPayloadSize = 1400;
constexpr size_t kMaxStoredPackets = 2499;
constexpr uint32_t kMinDurationMs = 1000;
constexpr uint32_t kMaxDurationMs = 50000;
constexpr uint64_t kMinSpanMs = 1000;
constexpr uint32_t kMinSeqDistance = 10;
constexpr uint32_t kMaxSeqDistance = 2499;

// A broken caller contract stops the program in every build.
#define RECEIVE_STAT_ASSERT(cond)                                  \
  do {                                                             \
    if (!(cond)) {                                                 \
      std::fprintf(stderr, "assertion failed: %s\n", #cond);      \
      std::abort();                                                \
    }                                                              \
  } while (0)

// The lines of this machine are DEBUG lines, formatted only when enabled.
#define RECEIVE_STAT_DEBUG(...) \
  do {                                                       \
    if (TAVRO_RTC_LOG_ENABLED(LOG_FILTER_DEBUG)) log(LOG_FILTER_DEBUG, __VA_ARGS__); \
  } while (0)

typedef unsigned long long ull;

uint8_t percentage(uint32_t expected, uint32_t count) {
  const float num = static_cast<float>(expected - count) * 100.0f + static_cast<float>(expected) - 1.0f;
  return static_cast<uint8_t>(static_cast<uint32_t>(num / static_cast<float>(expected)));
}

template <typename T>
const T& at_fraction(const std::vector<T>& sorted, float factor) {
  size_t index = static_cast<size_t>(factor * static_cast<float>(sorted.size()));
  if (index >= sorted.size()) index = sorted.size() - 1;
  return sorted[index];
}

}  // namespace

template <typename Seq, typename Ts>
ReceiveStatWindow<Seq, Ts>::ReceiveStatWindow(uint32_t deferMs) : deferMs_(deferMs) {
  RECEIVE_STAT_ASSERT(deferMs > MIN_DEFER_MS && deferMs < MAX_DEFER_MS);
}

template <typename Seq, typename Ts>
bool ReceiveStatWindow<Seq, Ts>::setDeferMs(uint32_t deferMs) {
  if (deferMs <= MIN_DEFER_MS || deferMs >= MAX_DEFER_MS) return false;
  deferMs_ = deferMs;
  return true;
}

template <typename Seq, typename Ts>
bool ReceiveStatWindow<Seq, Ts>::before(Seq a, Seq b) {
  typedef typename std::make_signed<Seq>::type Signed;
  return static_cast<Signed>(static_cast<Seq>(a - b)) < 0;
}

template <typename Seq, typename Ts>
void ReceiveStatWindow<Seq, Ts>::onReceive(Seq seq, Ts ts, uint64_t receiveTs, uint32_t payloadSize) {
  lastReceiveTs_ = receiveTs;
  if (!started_) {
    lastRts_ = receiveTs - 1;
    lastSeq_ = static_cast<Seq>(seq - 1);
    latestSeq_ = seq;
    started_ = true;
  }
  byteTotal_ += payloadSize;
  if (before(seq, lastSeq_)) {
    RECEIVE_STAT_DEBUG("[warn] drop seq %u. reason: seq %u < lastSeq %u.", static_cast<unsigned>(seq),
                       static_cast<unsigned>(seq), static_cast<unsigned>(lastSeq_));
    return;
  }
  if (receiveTs < lastRts_) {
    RECEIVE_STAT_DEBUG("[warn] drop seq %u. reason: receiveTs %llu < lastRts %llu.", static_cast<unsigned>(seq),
                       static_cast<ull>(receiveTs), static_cast<ull>(lastRts_));
    return;
  }
  if (payloadSize > kMaxPayloadSize) {
    RECEIVE_STAT_DEBUG("[warn] drop seq %u. reason: payloadSize %u > %u.", static_cast<unsigned>(seq), payloadSize,
                       kMaxPayloadSize);
    return;
  }
  if (seqPackets_.size() >= kMaxStoredPackets) {
    RECEIVE_STAT_DEBUG("[warn] drop seq %u. reason: seqPackets.size() %u > %u.", static_cast<unsigned>(seq),
                       static_cast<unsigned>(seqPackets_.size()), static_cast<unsigned>(kMaxStoredPackets));
    reset();
    return;
  }
  // A sequence number already stored keeps its first packet; its receive
  // time is recorded all the same.
  if (seqPackets_.empty() || seqPackets_.back().seq < seq) {
    seqPackets_.push_back(Packet{seq, ts, payloadSize, receiveTs});
  } else {
    auto at = seqLowerBound(seq);
    if (at->seq != seq) seqPackets_.insert(at, Packet{seq, ts, payloadSize, receiveTs});
  }
  if (rtsPackets_.empty() || rtsPackets_.back().first <= receiveTs) {
    rtsPackets_.emplace_back(receiveTs, seq);
  } else {
    auto at = std::upper_bound(rtsPackets_.begin(), rtsPackets_.end(), receiveTs,
                               [](uint64_t t, const typename RtsPackets::value_type& e) { return t < e.first; });
    rtsPackets_.emplace(at, receiveTs, seq);
  }
  if (before(latestSeq_, seq)) latestSeq_ = seq;
}

template <typename Seq, typename Ts>
typename ReceiveStatWindow<Seq, Ts>::SeqPackets::const_iterator ReceiveStatWindow<Seq, Ts>::seqLowerBound(
    Seq seq) const {
  return std::lower_bound(seqPackets_.begin(), seqPackets_.end(), seq,
                          [](const Packet& p, Seq s) { return p.seq < s; });
}

template <typename Seq, typename Ts>
typename ReceiveStatWindow<Seq, Ts>::SeqPackets::const_iterator ReceiveStatWindow<Seq, Ts>::seqUpperBound(
    Seq seq) const {
  return std::upper_bound(seqPackets_.begin(), seqPackets_.end(), seq,
                          [](Seq s, const Packet& p) { return s < p.seq; });
}

template <typename Seq, typename Ts>
typename ReceiveStatWindow<Seq, Ts>::RtsIterator ReceiveStatWindow<Seq, Ts>::rtsLowerBound(uint64_t receiveTs) {
  return std::lower_bound(rtsPackets_.begin(), rtsPackets_.end(), receiveTs,
                          [](const typename RtsPackets::value_type& e, uint64_t t) { return e.first < t; });
}

template <typename Seq, typename Ts>
bool ReceiveStatWindow<Seq, Ts>::getLatestSeq(Seq& seq) const {
  if (!started_) return false;
  seq = latestSeq_;
  return true;
}

template <typename Seq, typename Ts>
void ReceiveStatWindow<Seq, Ts>::reset() {
  RECEIVE_STAT_DEBUG("[warn] Receive Stat is to reset. Before: %d %llu %u %u %u %u", started_ ? 1 : 0,
                     static_cast<ull>(lastRts_), static_cast<unsigned>(lastSeq_), static_cast<unsigned>(latestSeq_),
                     static_cast<unsigned>(seqPackets_.size()), static_cast<unsigned>(rtsPackets_.size()));
  started_ = false;
  lastRts_ = 0;
  lastSeq_ = 0;
  latestSeq_ = 0;
  byteTotal_ = 0;
  seqPackets_.clear();
  rtsPackets_.clear();
}

template <typename Seq, typename Ts>
bool ReceiveStatWindow<Seq, Ts>::calculate(uint64_t nowMs, uint32_t durationMs, int32_t scale,
                                           rtc::protocol::simple_receive_stat_data& out) {
  if (nowMs < lastRts_) {
    RECEIVE_STAT_DEBUG("[warn] cancel calculate. reason: nowMs %llu < lastRts %llu", static_cast<ull>(nowMs),
                       static_cast<ull>(lastRts_));
    return false;
  }
  if (durationMs < kMinDurationMs || durationMs > kMaxDurationMs) {
    RECEIVE_STAT_DEBUG("[warn] cancel calculate. reason: invalid durationMs %u, supposed between [%u, %u]",
                       durationMs, kMinDurationMs, kMaxDurationMs);
    return false;
  }
  // nowMs - deferMs < lastRts + durationMs, without going below zero.
  if (nowMs - lastRts_ < static_cast<uint64_t>(durationMs) + deferMs_) {
    RECEIVE_STAT_DEBUG("[warn] cancel calculate. reason: (nowMs - lastRts) %llu ms < (durationMs + deferMs) %u ms",
                       static_cast<ull>(nowMs - lastRts_), durationMs + deferMs_);
    return false;
  }
  if (rtsPackets_.empty()) {
    RECEIVE_STAT_DEBUG("[warn] cancel calculate. reason: rtsPackets.empty()");
    reset();
    return false;
  }
  RtsIterator first = rtsLowerBound(lastRts_);
  if (first == rtsPackets_.end()) {
    RECEIVE_STAT_DEBUG("[warn] cancel calculate. reason: rtsPacket.lower_bound(%llu) is null. rtsPackets.size() %u",
                       static_cast<ull>(lastRts_), static_cast<unsigned>(rtsPackets_.size()));
    reset();
    return false;
  }
  RtsIterator last = rtsLowerBound(nowMs - deferMs_);
  if (last == rtsPackets_.end()) last = std::prev(rtsPackets_.end());
  const uint64_t rtsBegin = first->first;
  const uint64_t rtsEnd = last->first;
  if (rtsEnd < rtsBegin || rtsEnd - rtsBegin < kMinSpanMs) {
    RECEIVE_STAT_DEBUG("[warn] cancel calculate. reason: (rtsBegin - rtsEnd) = (%llu - %llu) = %llu < %u",
                       static_cast<ull>(rtsEnd), static_cast<ull>(rtsBegin), static_cast<ull>(rtsEnd - rtsBegin),
                       static_cast<unsigned>(kMinSpanMs));
    return false;
  }
  const Seq firstSeq = static_cast<Seq>(lastSeq_ + 1);
  const Seq lastSeq = getSeqEnd(first, last);
  const Seq distance = static_cast<Seq>(lastSeq - firstSeq);
  if (distance < kMinSeqDistance || distance > kMaxSeqDistance) {
    RECEIVE_STAT_DEBUG("[warn] cancel calculate. reason: invalid seq distance (%u - %u) = %u. supposed between [%u, %u]",
                       static_cast<unsigned>(lastSeq), static_cast<unsigned>(firstSeq), static_cast<unsigned>(distance),
                       kMinSeqDistance, kMaxSeqDistance);
    reset();
    return false;
  }
  // The window is consumed from here on.
  lastSeq_ = lastSeq;
  lastRts_ = rtsEnd;
  const std::vector<Packet> packets = getPackets(firstSeq, lastSeq);
  if (packets.empty()) {
    RECEIVE_STAT_DEBUG("[warn] cancel calculate. reason: empty packets for seq in (%u, %u)",
                       static_cast<unsigned>(firstSeq), static_cast<unsigned>(lastSeq));
    return false;
  }
  if (!doCalculate(rtsBegin, rtsEnd, firstSeq, lastSeq, packets, scale, out)) {
    reset();
    return false;
  }
  cleanRtsPackets(first, last);
  cleanSeqPackets(firstSeq, lastSeq);
  byteTotal_ = 0;
  return true;
}

template <typename Seq, typename Ts>
Seq ReceiveStatWindow<Seq, Ts>::getSeqEnd(RtsIterator first, RtsIterator last) const {
  return std::max_element(first, std::next(last), compareRtsPacket)->second;
}

template <typename Seq, typename Ts>
bool ReceiveStatWindow<Seq, Ts>::compareRtsPacket(const typename RtsPackets::value_type& a,
                                                  const typename RtsPackets::value_type& b) {
  return before(a.second, b.second);
}

template <typename Seq, typename Ts>
std::vector<typename ReceiveStatWindow<Seq, Ts>::Packet> ReceiveStatWindow<Seq, Ts>::getPackets(Seq first,
                                                                                               Seq last) const {
  std::vector<Packet> packets;
  auto append = [&packets](typename SeqPackets::const_iterator from, typename SeqPackets::const_iterator to) {
    packets.insert(packets.end(), from, to);
  };
  if (first <= last) {
    append(seqLowerBound(first), seqUpperBound(last));
  } else {
    append(seqLowerBound(first), seqPackets_.end());
    append(seqPackets_.begin(), seqUpperBound(last));
  }
  return packets;
}

template <typename Seq, typename Ts>
std::vector<Ts> ReceiveStatWindow<Seq, Ts>::getJitter(const std::vector<Packet>& packets, uint64_t* base) {
  std::vector<uint64_t> delays;
  delays.reserve(packets.size());
  for (const Packet& p : packets) {
    const Ts offset = static_cast<Ts>(p.ts - packets.front().ts);
    delays.push_back(p.receiveTs - offset);
  }
  std::sort(delays.begin(), delays.end());
  std::vector<Ts> jitters;
  jitters.reserve(delays.size());
  for (uint64_t d : delays) jitters.push_back(static_cast<Ts>(d - delays.front()));
  if (base) *base = delays.empty() ? 0 : delays.front();
  return jitters;
}

template <typename Seq, typename Ts>
bool ReceiveStatWindow<Seq, Ts>::doCalculate(uint64_t rtsBegin, uint64_t rtsEnd, Seq first, Seq last,
                                             const std::vector<Packet>& packets, int32_t scale,
                                             rtc::protocol::simple_receive_stat_data& out) {
  uint64_t base = 0;
  const std::vector<Ts> jitters = getJitter(packets, &base);
  RECEIVE_STAT_ASSERT(!jitters.empty() && jitters.size() == packets.size());

  const uint32_t n = static_cast<uint32_t>(packets.size());
  const uint32_t expected = static_cast<Seq>(last - first + 1);
  uint32_t below400 = 0;
  uint32_t below800 = 0;
  for (Ts j : jitters) {
    below400 += j < 400 ? 1 : 0;
    below800 += j < 800 ? 1 : 0;
  }
  out.lossRate400 = percentage(expected, below400);
  out.lossRate800 = percentage(expected, below800);
  out.lossRate = percentage(expected, n);
  out.jitter95 = static_cast<uint16_t>(at_fraction(jitters, 0.95f));
  out.jitter90 = static_cast<uint16_t>(at_fraction(jitters, 0.9f));
  out.jitter80 = static_cast<uint16_t>(at_fraction(jitters, 0.8f));
  out.jitterMax = static_cast<uint16_t>(jitters.back());
  out.seqBegin = first;
  out.seqCount = static_cast<uint16_t>(expected);
  out.rtsBegin = rtsBegin;
  out.durationMs = static_cast<uint16_t>(rtsEnd - rtsBegin);
  out.baseDelay = static_cast<uint16_t>(base - rtsBegin);
  out.lostSeqs.clear();
  out.delay = 0;
  if (out.durationMs != 0) {
    const int64_t factor = scale == -1 ? 1024 : scale;
    out.bitrate = static_cast<uint16_t>(byteTotal_ * 8 / out.durationMs);
    out.packetRate = static_cast<uint16_t>((static_cast<int64_t>(n + 1) * 1000 * factor / out.durationMs) >> 10);
  } else {
    out.bitrate = 0;
    out.packetRate = 0;
  }
  if (checkResult(out)) return true;
  dump(rtsBegin, rtsEnd, first, last, packets);
  return false;
}

template <typename Seq, typename Ts>
bool ReceiveStatWindow<Seq, Ts>::checkResult(const rtc::protocol::simple_receive_stat_data& out) const {
  return out.seqCount >= kMinSeqDistance && out.seqCount <= kMaxSeqDistance;
}

template <typename Seq, typename Ts>
void ReceiveStatWindow<Seq, Ts>::dump(uint64_t rtsBegin, uint64_t rtsEnd, Seq first, Seq last,
                                      const std::vector<Packet>& packets) const {
  if (!TAVRO_RTC_LOG_ENABLED(LOG_FILTER_DEBUG)) return;
  log(LOG_FILTER_DEBUG, "[warn] dump: %llu %llu %u %u\n", static_cast<ull>(rtsBegin), static_cast<ull>(rtsEnd),
      static_cast<unsigned>(first), static_cast<unsigned>(last));
  for (const Packet& p : packets)
    log(LOG_FILTER_DEBUG, "%u %u %llu %u\n", static_cast<unsigned>(p.seq), static_cast<unsigned>(p.ts),
        static_cast<ull>(p.receiveTs), p.payloadSize);
}

template <typename Seq, typename Ts>
void ReceiveStatWindow<Seq, Ts>::cleanRtsPackets(RtsIterator first, RtsIterator last) {
  rtsPackets_.erase(first, std::next(last));
}

template <typename Seq, typename Ts>
void ReceiveStatWindow<Seq, Ts>::cleanSeqPackets(Seq first, Seq last) {
  if (first <= last) {
    seqPackets_.erase(seqLowerBound(first), seqUpperBound(last));
  } else {
    seqPackets_.erase(seqLowerBound(first), seqPackets_.end());
    seqPackets_.erase(seqPackets_.begin(), seqUpperBound(last));
  }
}

template class ReceiveStatWindow<uint16_t, uint16_t>;
template class ReceiveStatWindow<uint32_t, uint32_t>;

}  // namespace commons
}  // namespace tavro
