#include "core_service/peer_time_stamps.h"

#include <iterator>

#include "base/log.h"

namespace tavro {
namespace recording {

namespace {

// Differences beyond this are taken to span a wrap of the sender clock.
constexpr uint32_t kWrapLimit = 40000;
// The sender clock wraps by 0xFFFF, not 0x10000.
constexpr uint32_t kWrap = 65535;
// Media-time distance over which GetSentNearTs still answers.
constexpr uint32_t kNearLimit = 1920;
constexpr uint32_t kNearKeep = 960;

}  // namespace

#define PTS_LOG(level) \
  TAVRO_SLOG(&cfg_, tavro::base::level, tavro::base::TAVRO_LOG_MODULE_CORE_SERVICE_HANDLER)

PeerTimeStamps::PeerTimeStamps(tavro::base::ConfigManager& cfg, uint32_t uid,
                               const std::string& kind,
                               const MonotonicClock& clock)
    : cfg_(cfg), uid_(uid), last_insert_ms_(clock.NowMs()), kind_(kind), clock_(clock) {}

bool PeerTimeStamps::HasWrapAround() const {
  if (entries_.size() < 2) return false;
  return entries_.front().sent_ts > entries_.back().sent_ts;
}

uint32_t PeerTimeStamps::Span() const {
  if (entries_.empty()) return 0;
  const uint32_t f = entries_.front().sent_ts;
  const uint32_t b = entries_.back().sent_ts;
  return b >= f ? b - f : b + kWrap - f;
}

void PeerTimeStamps::Shrink() {
  while (Span() > max_span_) entries_.pop_front();
}

bool PeerTimeStamps::Insert(uint32_t ts, uint32_t sent_ts) {
  std::lock_guard<std::mutex> lock(mutex_);
  const uint64_t now = clock_.NowMs();
  const Entry entry{ts, sent_ts};

  // A long silence makes whatever is stored useless.
  if (now - last_insert_ms_ > max_span_) {
    entries_.clear();
    last_insert_ms_ = now;
    entries_.push_back(entry);
    return true;
  }
  last_insert_ms_ = now;

  if (entries_.empty()) {
    entries_.push_back(entry);
    return true;
  }
  const uint32_t newest = entries_.back().sent_ts;
  if (sent_ts == newest) return true;

  const int32_t d = static_cast<int32_t>(sent_ts - newest);
  if (HasWrapAround()) {
    if (d <= 0) {
      // Walk back from the newest entry; nothing fits when we reach the front.
      for (auto pos = entries_.end(); pos != entries_.begin();) {
        auto p = std::prev(pos);
        if (sent_ts > p->sent_ts || p->sent_ts - sent_ts > kWrapLimit) {
          entries_.insert(pos, entry);
          break;
        }
        pos = p;
      }
    } else if (static_cast<uint32_t>(d) <= kWrapLimit) {
      entries_.push_back(entry);
    } else {
      for (auto e = entries_.begin(); e != entries_.end(); ++e) {
        if (sent_ts - e->sent_ts > kWrapLimit || sent_ts < e->sent_ts) {
          entries_.insert(e, entry);
          break;
        }
      }
    }
  } else {
    if (d > 0 || d < -static_cast<int32_t>(kWrapLimit)) {
      entries_.push_back(entry);
    } else {
      auto pos = entries_.begin();
      for (auto p = entries_.end(); p != entries_.begin();) {
        --p;
        if (p->sent_ts < sent_ts) {
          pos = std::next(p);
          break;
        }
      }
      entries_.insert(pos, entry);
    }
  }
  Shrink();
  return true;
}

uint32_t PeerTimeStamps::GetSentTs(uint32_t ts) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = entries_.begin();
  while (it != entries_.end() && it->ts != ts) ++it;
  if (it == entries_.end()) return kNoSentTs;

  const uint32_t sent = it->sent_ts;
  if (it == entries_.begin()) {
    entries_.pop_front();
  } else {
    entries_.erase(entries_.begin(), it);
  }
  return sent;
}

uint32_t PeerTimeStamps::GetSentNearTs(uint32_t ts) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (entries_.empty()) return kNoSentTs;
  if (entries_.front().ts == ts) return entries_.front().sent_ts;

  for (auto c = entries_.begin(); c != entries_.end(); ++c) {
    if (c != entries_.begin() && c->ts == ts) {
      entries_.erase(entries_.begin(), c);
      return c->sent_ts;
    }
    const uint32_t d = ts - c->ts;
    const auto n = std::next(c);
    const bool newest = n == entries_.end();
    if (d > kNearLimit) {
      if (newest) return kNoSentTs;
      continue;
    }
    if (newest) {
      const uint32_t result = c->sent_ts;
      if (d > kNearKeep) entries_.clear();
      return result;
    }
    if (ts < n->ts) {
      const int32_t width = static_cast<int32_t>(n->ts - c->ts);
      int32_t step = static_cast<int32_t>(n->sent_ts - c->sent_ts);
      if (step < 0) step += static_cast<int32_t>(kWrap);
      // Two entries with one media time stamp (only reachable across a wrap
      // of the media clock) give no slope: answer with the older one.
      const double proportion =
          width == 0 ? 0.0 : static_cast<double>(static_cast<int32_t>(d)) / width;
      const int32_t increase = static_cast<int32_t>(step * proportion);
      uint32_t result = c->sent_ts + static_cast<uint32_t>(increase);
      if (result >= kWrap + 1) result -= kWrap;
      PTS_LOG(DEBUG_LOG) << "sent_ts: " << c->sent_ts << " increase: " << increase;
      PTS_LOG(DEBUG_LOG) << "proportion: " << proportion << "key: " << ts
                         << " sent_ts: " << result << " increase: " << increase;
      entries_.erase(entries_.begin(), c);
      return result;
    }
  }
  return kNoSentTs;
}

size_t PeerTimeStamps::Size() {
  std::lock_guard<std::mutex> lock(mutex_);
  return entries_.size();
}

void PeerTimeStamps::Reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  entries_.clear();
}

}  // namespace recording
}  // namespace tavro
