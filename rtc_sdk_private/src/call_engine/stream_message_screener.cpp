#include "rtc_sdk_private/src/call_engine/stream_message_screener.h"

#include <algorithm>
#include <functional>

#include "rtc_sdk/src/base/log.h"
#include "rtc_sdk/src/call/call_context.h"
#include "rtc_sdk/src/call/call_signal_collection.h"
#include "rtc_sdk/src/call/peer_manager_interface.h"

namespace tavro {
namespace rtc {
namespace transport {

using commons::log;

namespace {
constexpr uint64_t kBestEffortKeepMs = 10000;
constexpr uint32_t kAheadLimit = 1000;
constexpr uint32_t kNakGapLimit = 200;
constexpr uint64_t kBrokenMs = 5000;
constexpr size_t kMaxNaks = 10;
constexpr uint32_t kHandedKept = 64;
}  // namespace

StreamMessageScreener::StreamMessageScreener(CallContext& cc, uint32_t uid, uint16_t streamId)
    : ctx_(cc), uid_(uid), streamId_(streamId) {}

uint64_t StreamMessageScreener::steadyMs() const { return ctx_.clock().steadyMs(); }

int StreamMessageScreener::onFilterPacket(data_stream_packet_t& packet) {
  return filter(packet, static_cast<uint64_t>(packet.recvTs), false);
}

int StreamMessageScreener::onFilterPacket(data_stream_rexferred_packet_t& packet) {
  const uint64_t t = packet.recvTs != 0 ? static_cast<uint64_t>(packet.recvTs) : steadyMs();
  return filter(packet, t, true);
}

int StreamMessageScreener::filter(data_stream_packet_t& packet, uint64_t t, bool rexferred) {
  const uint32_t n = packet.seq;
  if (!reliable()) {
    if (received_.count(n) || n == lastDelivered_) return 1;
    received_[n] = t + kBestEffortKeepMs;
    lastDelivered_ = n;
    return 0;
  }
  if (received_.count(n)) return 1;
  const uint32_t last = lastDelivered_;
  if (last != 0 && n - (last + 1) >= kAheadLimit) return 1;
  if (beyondNaks(n)) {
    farAhead_.drop(commons::LOG_FILTER_WARN,
                   "data stream %u of user %u: message %u dropped, %u ahead of the highest %u",
                   static_cast<unsigned>(streamId_), uid_, n, n - highest_, highest_);
    return 1;
  }
  if (const uint32_t twin = last != 0 ? copyOf(packet, rexferred) : 0) {
    copies_.drop(commons::LOG_FILTER_WARN,
                 "data stream %u of user %u: message %u refused, a copy of message %u",
                 static_cast<unsigned>(streamId_), uid_, n, twin);
    return 1;
  }
  naks_.remove(n);
  received_[n] = t;
  if (last == 0) {
    log(commons::LOG_FILTER_DEBUG, "send data packet %u last %u", n, last);
    lastDelivered_ = highest_ = n;
    lastDeliveredTs_ = lastActivity_ = t;
    remember(n, packet.sentTs, packet.payload);
    return 0;
  }
  if (n == last + 1) {
    log(commons::LOG_FILTER_DEBUG, "more data packet %u last %u", n, last);
    deliver(n, t, packet.sentTs, packet.payload);
    sendCached();
    return 1;
  }
  log(commons::LOG_FILTER_DEBUG, "abort data packet %u last %u", n, last);
  if (!rexferred) detectLost(t, n, true);
  if (!packet.payload.empty()) {
    data_stream_packet_t copy;
    copy.uid = packet.uid;
    copy.seq = packet.seq;
    copy.length = packet.length;
    copy.sentTs = packet.sentTs;
    copy.recvTs = static_cast<int64_t>(t);
    copy.linkId = packet.linkId;
    copy.sourceKind = packet.sourceKind;
    copy.payload = packet.payload;
    copy.streamId = packet.streamId;
    held_[n] = std::move(copy);
  } else {
    endStream();
  }
  return 1;
}

void StreamMessageScreener::deliver(uint32_t seq, uint64_t ts, uint64_t sentTs, const std::string& payload) {
  lastDelivered_ = seq;
  lastDeliveredTs_ = lastActivity_ = ts;
  remember(seq, sentTs, payload);
  highest_ = std::max(highest_, seq);
  ctx_.deliverStreamMessage(uid_, streamId_, payload);
}

void StreamMessageScreener::addMissing(uint32_t from, uint32_t to, uint64_t time) {
  for (uint32_t s = from; s <= to; ++s) {
    if (naks_.contains(s)) continue;
    packet_nak nak;
    nak.foundMs = time;
    naks_.add(time, s, nak);
    log(commons::LOG_FILTER_DEBUG, "add packet %u ts %llu packets %u ts_packets %u this %p", s,
        static_cast<unsigned long long>(time), static_cast<unsigned>(naks_.bySeq().size()),
        static_cast<unsigned>(naks_.byDue().size()), static_cast<void*>(this));
    if (s == to) break;
  }
}

void StreamMessageScreener::detectLost(uint64_t time, uint32_t n, bool received) {
  const uint32_t h = highest_;
  if (h == 0) {
    highest_ = n;
    return;
  }
  if (h >= n) return;
  if (n - 1 >= h + 1) addMissing(h + 1, n - 1, time);
  if (!received && !received_.count(n)) addMissing(n, n, time);
  highest_ = n;
}

void StreamMessageScreener::touch(uint32_t latest) {
  if (latest < lastDelivered_) return;
  const uint64_t now = steadyMs();
  if (latest == lastDelivered_) {
    lastActivity_ = now;
    return;
  }
  if (highest_ == 0) highest_ = latest;
  if (highest_ >= latest) return;
  if (beyondNaks(latest)) {
    farAhead_.drop(commons::LOG_FILTER_WARN, "data stream %u of user %u: sync %u ignored, %u ahead of the highest %u",
                   static_cast<unsigned>(streamId_), uid_, latest, latest - highest_, highest_);
    return;
  }
  addMissing(highest_ + 1, latest, now);
  highest_ = latest;
}

// A sender numbers its messages in a row: a number further ahead of the
// highest one than a gap that can be asked for is a copy damaged in its
// number (or a sync that is), and taking it would hide the losses before it
// from the requests.
bool StreamMessageScreener::beyondNaks(uint32_t n) const {
  return highest_ != 0 && n > highest_ && n - (highest_ + 1) > kNakGapLimit;
}

void StreamMessageScreener::remember(uint32_t seq, uint64_t sentTs, const std::string& payload) {
  handed_.push_back({seq, static_cast<uint32_t>(sentTs), std::hash<std::string>()(payload)});
  if (handed_.size() > kHandedKept) handed_.pop_front();
}

// A forger copies what the sender sent: a message equal in send time and
// bytes to another one, here or lately handed on, is that one under a
// damaged number. A sender's own two equal messages in one millisecond are
// refused the same way, and the second comes when it is asked for: an
// answer to a request of ours is taken.
uint32_t StreamMessageScreener::copyOf(const data_stream_packet_t& packet, bool rexferred) const {
  const uint32_t n = packet.seq;
  if (rexferred && naks_.contains(n)) return 0;
  const uint32_t sent = static_cast<uint32_t>(packet.sentTs);
  const size_t digest = std::hash<std::string>()(packet.payload);
  for (const Handed& h : handed_)
    if (h.seq != n && h.sentTs == sent && h.digest == digest) return h.seq;
  for (auto it = held_.lower_bound(n > kHandedKept ? n - kHandedKept : 0);
       it != held_.end() && (it->first <= n || it->first - n <= kHandedKept); ++it)
    if (it->first != n && static_cast<uint32_t>(it->second.sentTs) == sent && it->second.payload == packet.payload)
      return it->first;
  return 0;
}

void StreamMessageScreener::sendCached() {
  while (!held_.empty()) {
    auto it = held_.begin();
    const uint32_t m = it->first;
    log(commons::LOG_FILTER_DEBUG, "cached data packet %u last %u", m, lastDelivered_);
    if (lastDelivered_ != 0 && m != lastDelivered_ + 1) break;
    deliver(m, static_cast<uint64_t>(it->second.recvTs), it->second.sentTs, it->second.payload);
    held_.erase(it);
  }
}

void StreamMessageScreener::getResendSeqList(uint64_t nowMs, uint16_t delayMs, std::vector<uint32_t>& seqs) {
  std::vector<uint32_t> taken;
  for (const auto& entry : naks_.byDue()) {
    if (taken.size() >= kMaxNaks) break;
    if (entry.first > nowMs) {
      log(commons::LOG_FILTER_DEBUG, "nakking packets %u ts %llu no need to rexfer now %llu", entry.second,
          static_cast<unsigned long long>(entry.first), static_cast<unsigned long long>(nowMs));
      break;
    }
    taken.push_back(entry.second);
  }
  std::string text;
  for (uint32_t s : taken) {
    naks_.reschedule(s, nowMs + delayMs);
    if (!text.empty()) text += ",";
    text += std::to_string(s);
    seqs.push_back(s);
  }
  log(commons::LOG_FILTER_DEBUG, "rexfer '%s' packets, packets %u ts_packets %u", text.c_str(),
      static_cast<unsigned>(naks_.bySeq().size()), static_cast<unsigned>(naks_.byDue().size()));
}

bool StreamMessageScreener::checkStreamBroken(uint64_t nowMs) {
  if (lastDeliveredTs_ == 0) return false;
  std::vector<uint32_t> expired;
  while (!naks_.empty()) {
    const auto& lowest = *naks_.bySeq().begin();
    if (nowMs < lowest.second.nak.foundMs + kBrokenMs) break;
    expired.push_back(lowest.first);
    const uint32_t seq = lowest.first;
    naks_.remove(seq);
    log(commons::LOG_FILTER_DEBUG, "remove %u packets %u ts_packets %u", seq,
        static_cast<unsigned>(naks_.bySeq().size()), static_cast<unsigned>(naks_.byDue().size()));
  }
  if (expired.empty()) {
    if (lastActivity_ != 0 && nowMs > lastActivity_ + kBrokenMs) {
      notifyBroken(0, 0);
      return true;
    }
    return false;
  }
  size_t i = 0;
  while (i < expired.size()) {
    size_t j = i + 1;
    while (j < expired.size() && expired[j] == expired[j - 1] + 1) ++j;
    const uint32_t runLast = expired[j - 1];
    int cached = 0;
    uint32_t limit = runLast + 1;
    for (const auto& held : held_) {
      if (held.first > limit) break;
      ++cached;
      limit = held.first + 1;
    }
    notifyBroken(static_cast<int>(j - i), cached);
    sendCached();
    i = j;
  }
  return true;
}

void StreamMessageScreener::notifyBroken(int missed, int cached) {
  signal::DataStreamEventData e;
  e.uid = uid_;
  e.streamId = streamId_;
  e.code = 117;
  e.missed = missed;
  e.cached = cached;
  ctx_.signals().dataStreamEvent.emit(e);
  lastDelivered_ = 0;
  lastDeliveredTs_ = 0;
  lastActivity_ = 0;
  highest_ = 0;
}

void StreamMessageScreener::endStream() {
  notifyBroken(static_cast<int>(naks_.size()), static_cast<int>(held_.size()));
  for (auto& held : held_) {
    log(commons::LOG_FILTER_DEBUG, "end stream to send cached data packet %u last %u", held.first, lastDelivered_);
    deliver(held.first, static_cast<uint64_t>(held.second.recvTs), held.second.sentTs, held.second.payload);
  }
  held_.clear();
}

void StreamMessageScreener::sweep(uint64_t nowMs, bool full) {
  int erased = 0;
  for (auto it = received_.begin(); it != received_.end();) {
    if (it->second <= nowMs) {
      it = received_.erase(it);
      ++erased;
    } else if (full) {
      ++it;
    } else {
      break;
    }
  }
  log(commons::LOG_FILTER_DEBUG, "house keeping: %d erased, %d left", erased, static_cast<int>(received_.size()));
}

std::vector<uint32_t> StreamMessageScreener::nakList() const {
  std::vector<uint32_t> out;
  for (const auto& e : naks_.bySeq()) out.push_back(e.first);
  return out;
}

void ListenerStat2::onFilterPacket(rtc_packet_t& p) {
  stat_.onReceive(p.seq, static_cast<uint32_t>(p.sentTs), static_cast<uint64_t>(p.recvTs),
                  static_cast<uint32_t>(p.payload.size()));
}

bool ListenerStat2::onListenerStat(uint64_t nowMs, uint32_t uid, protocol::simple_receive_stat_data& stat) {
  if (!stat_.calculate(nowMs, 1000, stat)) return false;
  if (IPeerManager* pm = ctx_.getPeerManager()) {
    uint16_t delay = 0;
    if (pm->getPeerDelay(uid, delay) == 1) stat.delay = delay;
  }
  return true;
}

}  // namespace transport
}  // namespace rtc
}  // namespace tavro
