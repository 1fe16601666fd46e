#include "core_service/time_stamp_table.h"

#include "base/log.h"

namespace tavro {
namespace recording {

TimeStampTable::TimeStampTable(tavro::base::ConfigManager& cfg, const std::string& kind,
                               const MonotonicClock& clock)
    : cfg_(cfg), peers_(10), kind_(kind), clock_(clock) {
  peers_.max_load_factor(1.0f);
}

TimeStampTable::~TimeStampTable() = default;

void TimeStampTable::Add(uint32_t uid) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = peers_.find(uid);
  if (it != peers_.end()) {
    TAVRO_SLOG(&cfg_, tavro::base::INFO_LOG, tavro::base::TAVRO_LOG_MODULE_CORE_SERVICE_HANDLER)
        << "uid: " << uid << " is already in " << kind_
        << " table, remove it and create a new one";
    peers_.erase(it);
  }
  peers_.emplace(uid, std::make_shared<PeerTimeStamps>(cfg_, uid, kind_, clock_));
  generation_.fetch_add(1, std::memory_order_release);
}

std::shared_ptr<PeerTimeStamps> TimeStampTable::GetPeer(uint32_t uid) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = peers_.find(uid);
  if (it == peers_.end()) return nullptr;
  return it->second;
}

void TimeStampTable::Remove(uint32_t uid) {
  std::lock_guard<std::mutex> lock(mutex_);
  peers_.erase(uid);
  generation_.fetch_add(1, std::memory_order_release);
}

PeerTimeStamps* CachedPeers::Get(TimeStampTable* table, uint32_t uid) {
  if (table == nullptr) return nullptr;
  // Read before the look-up: a change after it is seen at the next call.
  const uint64_t generation = table->generation();
  if (table != table_ || generation != generation_ || peers_.size() >= kMaxEntries) {
    peers_.clear();
    table_ = table;
    generation_ = generation;
  }
  auto it = peers_.find(uid);
  if (it == peers_.end()) it = peers_.emplace(uid, table->GetPeer(uid)).first;
  return it->second.get();
}

}  // namespace recording
}  // namespace tavro
