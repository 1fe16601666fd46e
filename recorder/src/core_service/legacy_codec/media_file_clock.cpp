#include "core_service/legacy_codec/media_file_clock.h"

#include "base/time_helpers.h"
#include "core_service/time_manager.h"

namespace tavro {
namespace recording {

namespace {

class SystemMediaFileClock final : public IMediaFileClock {
 public:
  uint64_t tickMs() override { return tavro::base::tick_ms(); }
  int64_t utcMs() override { return tavro::base::tick_ms_to_utc_ms(tavro::base::tick_ms()); }
  uint64_t fetchTimeLog(uint64_t now_ms) override {
    return time_manager::Get()->fetch_time_log(now_ms);
  }
  uint64_t baseTime() override { return time_manager::Get()->get_base_time(); }
};

}  // namespace

std::shared_ptr<IMediaFileClock> systemMediaFileClock() {
  static const std::shared_ptr<IMediaFileClock> clock = std::make_shared<SystemMediaFileClock>();
  return clock;
}

std::string utcStampOf(int64_t utc_ms) {
  char buf[80] = {0};
  tavro::base::utc_ms_to_utc_str(utc_ms, buf, sizeof(buf));
  return buf;
}

}  // namespace recording
}  // namespace tavro
