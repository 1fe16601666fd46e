#pragma once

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

  const std::string& kind() const { return kind_; }

 private:
  tavro::base::ConfigManager& cfg_;
  std::unordered_map<uint32_t, std::shared_ptr<PeerTimeStamps>> peers_;
  std::mutex mutex_;
  const std::string kind_;
  const MonotonicClock& clock_;
};

}  // namespace recording
}  // namespace tavro
