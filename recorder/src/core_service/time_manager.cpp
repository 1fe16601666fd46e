#include "core_service/time_manager.h"

namespace tavro {
namespace recording {

// Defined before tmgr in this translation unit, so it is ready when tmgr is.
std::mutex time_manager::lck_;

namespace {
time_manager tmgr;
}  // namespace

time_manager::time_manager(const MonotonicClock& clock)
    : base_time_(base_time_for(clock.NowMs())) {}

time_manager::~time_manager() = default;

time_manager* time_manager::Get() { return &tmgr; }

unsigned long time_manager::fetch_time_log(unsigned long now) {
  std::lock_guard<std::mutex> lock(lck_);
  if (time_log_.load() == 0) time_log_.store(now);
  return time_log_.load();
}

void time_manager::reset_time_log() {
  std::lock_guard<std::mutex> lock(lck_);
  time_log_.store(0);
}

}  // namespace recording
}  // namespace tavro
