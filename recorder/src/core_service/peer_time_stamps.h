#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "core_service/monotonic_clock.h"

namespace tavro {
namespace base {
class ConfigManager;
}

namespace recording {

// History of (media ts, sender ts) pairs of one user and one media kind,
// ordered by sender time, oldest first. Sender time stamps are wrapping
// millisecond counters; 0xFFFFFFFF from a lookup means "none".
class PeerTimeStamps {
 public:
  static constexpr uint32_t kNoSentTs = 0xFFFFFFFFu;

  PeerTimeStamps(tavro::base::ConfigManager& cfg, uint32_t uid,
                 const std::string& kind,
                 const MonotonicClock& clock = MonotonicClock::System());

  PeerTimeStamps(const PeerTimeStamps&) = delete;
  PeerTimeStamps& operator=(const PeerTimeStamps&) = delete;

  bool Insert(uint32_t ts, uint32_t sent_ts);
  // Exact lookup; consumes the entries older than the match.
  uint32_t GetSentTs(uint32_t ts);
  // Lookup that interpolates between neighbours; consumes older entries.
  uint32_t GetSentNearTs(uint32_t ts);
  size_t Size();
  void Reset();

  uint32_t uid() const { return uid_; }
  const std::string& kind() const { return kind_; }

 private:
  struct Entry {
    uint32_t ts;
    uint32_t sent_ts;
    uint64_t order;  // grows from the oldest entry to the newest
  };
  using Entries = std::list<Entry>;

  // Callers hold mutex_.
  bool HasWrapAround() const;
  uint32_t Span() const;
  void Shrink();
  void Add(Entries::iterator before, uint32_t ts, uint32_t sent_ts);
  void PopFront();
  void EraseBefore(Entries::iterator end);
  void Clear();
  void Renumber();

  const uint32_t max_span_ = 10000;
  tavro::base::ConfigManager& cfg_;
  const uint32_t uid_;
  uint64_t last_insert_ms_;
  const std::string kind_;
  Entries entries_;
  // The entries by media time stamp / 2048: a lookup only looks at entries
  // within 1920 of its time stamp, so at two buckets, not the whole history.
  using Buckets = std::unordered_map<uint32_t, std::vector<Entries::iterator>>;
  Buckets by_ts_;
  // Nodes of entries and buckets gone, for the next ones: a steady stream
  // of stamps then takes nothing from the heap.
  static constexpr size_t kSpareEntries = 64;
  static constexpr size_t kSpareBuckets = 8;
  Entries spare_entries_;
  std::vector<Buckets::node_type> spare_buckets_;
  std::mutex mutex_;
  const MonotonicClock& clock_;
};

}  // namespace recording
}  // namespace tavro
