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
// Buckets of 2048 media ticks: wider than kNearLimit.
constexpr int kBucketShift = 11;
constexpr uint32_t kBucketMask = 0xFFFFFFFFu >> kBucketShift;
// Order numbers with room between neighbours for later insertions.
constexpr uint64_t kOrderStart = uint64_t{1} << 62;
constexpr uint64_t kOrderStep = uint64_t{1} << 20;

uint32_t Bucket(uint32_t ts) { return ts >> kBucketShift; }
// Entries a lookup tries in order before it turns to the index.
constexpr int kWalkFirst = 8;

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
  while (Span() > max_span_) PopFront();
}

void PeerTimeStamps::Renumber() {
  uint64_t order = kOrderStart;
  for (Entry& e : entries_) {
    e.order = order;
    order += kOrderStep;
  }
}

void PeerTimeStamps::Add(Entries::iterator before, uint32_t ts, uint32_t sent_ts) {
  uint64_t order = kOrderStart;
  if (entries_.empty()) {
    order = kOrderStart;
  } else if (before == entries_.end()) {
    order = entries_.back().order + kOrderStep;
  } else if (before == entries_.begin()) {
    if (before->order < kOrderStep) Renumber();
    order = before->order - kOrderStep;
  } else {
    auto prev = std::prev(before);
    if (before->order - prev->order < 2) Renumber();
    order = prev->order + (before->order - prev->order) / 2;
  }
  Entries::iterator it;
  if (spare_entries_.empty()) {
    it = entries_.insert(before, Entry{ts, sent_ts, order});
  } else {
    it = spare_entries_.begin();
    *it = Entry{ts, sent_ts, order};
    entries_.splice(before, spare_entries_, it);
  }
  const uint32_t bucket = Bucket(ts);
  auto found = by_ts_.find(bucket);
  if (found == by_ts_.end() && !spare_buckets_.empty()) {
    Buckets::node_type node = std::move(spare_buckets_.back());
    spare_buckets_.pop_back();
    node.key() = bucket;
    found = by_ts_.insert(std::move(node)).position;
  } else if (found == by_ts_.end()) {
    found = by_ts_.emplace(bucket, std::vector<Entries::iterator>()).first;
  }
  found->second.push_back(it);
}

void PeerTimeStamps::PopFront() {
  auto front = entries_.begin();
  auto bucket = by_ts_.find(Bucket(front->ts));
  if (bucket != by_ts_.end()) {
    std::vector<Entries::iterator>& v = bucket->second;
    for (size_t i = 0; i < v.size(); ++i) {
      if (v[i] == front) {
        v[i] = v.back();
        v.pop_back();
        break;
      }
    }
    if (v.empty()) {
      if (spare_buckets_.size() < kSpareBuckets)
        spare_buckets_.push_back(by_ts_.extract(bucket));
      else
        by_ts_.erase(bucket);
    }
  }
  if (spare_entries_.size() < kSpareEntries)
    spare_entries_.splice(spare_entries_.end(), entries_, front);
  else
    entries_.pop_front();
}

void PeerTimeStamps::EraseBefore(Entries::iterator end) {
  while (entries_.begin() != end) PopFront();
}

void PeerTimeStamps::Clear() {
  entries_.clear();
  by_ts_.clear();
}

bool PeerTimeStamps::Insert(uint32_t ts, uint32_t sent_ts) {
  std::lock_guard<std::mutex> lock(mutex_);
  const uint64_t now = clock_.NowMs();

  // A long silence makes whatever is stored useless.
  if (now - last_insert_ms_ > max_span_) {
    Clear();
    last_insert_ms_ = now;
    Add(entries_.end(), ts, sent_ts);
    return true;
  }
  last_insert_ms_ = now;

  if (entries_.empty()) {
    Add(entries_.end(), ts, sent_ts);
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
          Add(pos, ts, sent_ts);
          break;
        }
        pos = p;
      }
    } else if (static_cast<uint32_t>(d) <= kWrapLimit) {
      Add(entries_.end(), ts, sent_ts);
    } else {
      for (auto e = entries_.begin(); e != entries_.end(); ++e) {
        if (sent_ts - e->sent_ts > kWrapLimit || sent_ts < e->sent_ts) {
          Add(e, ts, sent_ts);
          break;
        }
      }
    }
  } else {
    if (d > 0 || d < -static_cast<int32_t>(kWrapLimit)) {
      Add(entries_.end(), ts, sent_ts);
    } else {
      auto pos = entries_.begin();
      for (auto p = entries_.end(); p != entries_.begin();) {
        --p;
        if (p->sent_ts < sent_ts) {
          pos = std::next(p);
          break;
        }
      }
      Add(pos, ts, sent_ts);
    }
  }
  Shrink();
  return true;
}

uint32_t PeerTimeStamps::GetSentTs(uint32_t ts) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The oldest entry with this time stamp: among the first few, or else
  // in its bucket.
  auto it = entries_.begin();
  int walked = 0;
  while (it != entries_.end() && walked < kWalkFirst && it->ts != ts) {
    ++it;
    ++walked;
  }
  if (walked == kWalkFirst) {
    it = entries_.end();
    auto bucket = by_ts_.find(Bucket(ts));
    if (bucket != by_ts_.end()) {
      for (Entries::iterator e : bucket->second) {
        if (e->ts == ts && (it == entries_.end() || e->order < it->order)) it = e;
      }
    }
  }
  if (it == entries_.end()) return kNoSentTs;

  const uint32_t sent = it->sent_ts;
  if (it == entries_.begin()) {
    PopFront();
  } else {
    EraseBefore(it);
  }
  return sent;
}

uint32_t PeerTimeStamps::GetSentNearTs(uint32_t ts) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (entries_.empty()) return kNoSentTs;
  if (entries_.front().ts == ts) return entries_.front().sent_ts;

  // The answer is the oldest entry that is the query's own time stamp, the
  // newest entry, or the entry before the query's time stamp; each within
  // kNearLimit before it.
  enum Kind { kExact, kNewest, kBetween, kNot };
  auto decide = [this, ts](Entries::iterator c) {
    if (ts - c->ts > kNearLimit) return kNot;
    const auto n = std::next(c);
    if (c != entries_.begin() && c->ts == ts) return kExact;
    if (n == entries_.end()) return kNewest;
    return ts < n->ts ? kBetween : kNot;
  };
  auto found = entries_.end();
  Kind kind = kNot;
  // Most lookups are answered by one of the oldest few entries; past those
  // only the entries in the query's bucket and the one before can answer.
  int walked = 0;
  for (auto c = entries_.begin(); c != entries_.end() && walked < kWalkFirst; ++c, ++walked) {
    kind = decide(c);
    if (kind != kNot) {
      found = c;
      break;
    }
  }
  if (found == entries_.end() && walked == kWalkFirst) {
    const uint32_t here = Bucket(ts);
    for (uint32_t key : {here, (here - 1) & kBucketMask}) {
      auto bucket = by_ts_.find(key);
      if (bucket == by_ts_.end()) continue;
      for (Entries::iterator c : bucket->second) {
        if (found != entries_.end() && c->order > found->order) continue;
        const Kind k = decide(c);
        if (k == kNot) continue;
        found = c;
        kind = k;
      }
    }
  }
  if (found == entries_.end()) return kNoSentTs;

  const auto c = found;
  const uint32_t d = ts - c->ts;
  if (kind == kExact) {
    const uint32_t result = c->sent_ts;
    EraseBefore(c);
    return result;
  }
  if (kind == kNewest) {
    const uint32_t result = c->sent_ts;
    if (d > kNearKeep) Clear();
    return result;
  }
  const auto n = std::next(c);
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
  EraseBefore(c);
  return result;
}

size_t PeerTimeStamps::Size() {
  std::lock_guard<std::mutex> lock(mutex_);
  return entries_.size();
}

void PeerTimeStamps::Reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  Clear();
}

}  // namespace recording
}  // namespace tavro
