#include "core_service/file_info/file_info_clock.h"

#include "base/time_helpers.h"
#include "core_service/time_manager.h"

namespace tavro {
namespace recording {

namespace {

class SystemFileInfoClock final : public IFileInfoClock {
 public:
  uint64_t tickMs() override { return tavro::base::tick_ms(); }
  std::string utcStamp() override {
    char buf[80] = {0};
    tavro::base::Time2UTCStr(buf, sizeof(buf));
    return buf;
  }
  uint64_t fetchTimeLog(uint64_t now_ms) override {
    return time_manager::Get()->fetch_time_log(now_ms);
  }
};

}  // namespace

std::shared_ptr<IFileInfoClock> systemFileInfoClock() {
  static const std::shared_ptr<IFileInfoClock> clock =
      std::make_shared<SystemFileInfoClock>();
  return clock;
}

}  // namespace recording
}  // namespace tavro
