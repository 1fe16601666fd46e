#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "core_service/monotonic_clock.h"
#include "core_service/peer_time_stamps.h"

namespace tavro {
namespace base {
class ConfigManager;
}

namespace recording {

// Time-stamp histories of one media kind ("video" or "audio") by user id.
// The table's lock covers only the map: a fetched history is used without it.
// A holder of a fetched history keeps it while generation() stays the same:
// every Add and Remove changes it, so a user who left and came back is not
// looked up in the history of the earlier stay.
class TimeStampTable {
 public:
  TimeStampTable(tavro::base::ConfigManager& cfg, const std::string& kind,
                 const MonotonicClock& clock = MonotonicClock::System());
  ~TimeStampTable();

  TimeStampTable(const TimeStampTable&) = delete;
  TimeStampTable& operator=(const TimeStampTable&) = delete;

  // Starts the user afresh: any earlier history is dropped from the table
  // (holders of it keep a valid object).
  void Add(uint32_t uid);
  std::shared_ptr<PeerTimeStamps> GetPeer(uint32_t uid);
  void Remove(uint32_t uid);
  // Changed after each Add or Remove, once the map holds the change.
  uint64_t generation() const { return generation_.load(std::memory_order_acquire); }

  const std::string& kind() const { return kind_; }

 private:
  tavro::base::ConfigManager& cfg_;
  std::unordered_map<uint32_t, std::shared_ptr<PeerTimeStamps>> peers_;
  std::mutex mutex_;
  std::atomic<uint64_t> generation_{0};
  const std::string kind_;
  const MonotonicClock& clock_;
};

// One caller's look-ups in a table, kept while the table's generation stays
// the same: a caller that asks for every received packet takes no lock and
// copies no shared_ptr then. Not locked: for calls that come one at a time.
class CachedPeers {
 public:
  // The user's history in `table`; null when the table has no such user.
  PeerTimeStamps* Get(TimeStampTable* table, uint32_t uid);

 private:
  // Bounds what ids the table does not hold can add between two changes.
  static constexpr size_t kMaxEntries = 4096;

  const TimeStampTable* table_ = nullptr;
  uint64_t generation_ = UINT64_MAX;  // nothing fetched yet
  std::unordered_map<uint32_t, std::shared_ptr<PeerTimeStamps>> peers_;  // null: not held
};

}  // namespace recording
}  // namespace tavro
