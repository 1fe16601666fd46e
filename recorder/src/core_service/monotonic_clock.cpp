#include "core_service/monotonic_clock.h"

#include "base/time_helpers.h"

namespace tavro {
namespace recording {

namespace {

class TickClock final : public MonotonicClock {
 public:
  uint64_t NowMs() const override { return tavro::base::tick_ms(); }
};

}  // namespace

const MonotonicClock& MonotonicClock::System() {
  static const TickClock clock;
  return clock;
}

}  // namespace recording
}  // namespace tavro
