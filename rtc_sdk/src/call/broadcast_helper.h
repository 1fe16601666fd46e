// Re-sends one header-only payload over the compatible broadcast path: once
// at construction, then on each period tick while its count lasts; the
// tick after the last send clears the owner's slot, which deletes it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "rtc_sdk/src/base/io_engine.h"
#include "rtc_sdk/src/base/packet.h"
#include "rtc_sdk/src/base/rtc_clock.h"

namespace tavro {
namespace rtc {

class BroadcastHelper {
 public:
  using Send = std::function<void(std::string&&)>;

  BroadcastHelper(std::unique_ptr<BroadcastHelper>& owner, base::IRtcClock& clock, int count, unsigned periodMs,
                  const commons::packet& payload, Send send);
  BroadcastHelper(const BroadcastHelper&) = delete;
  BroadcastHelper& operator=(const BroadcastHelper&) = delete;

  uint16_t serviceId() const { return serviceId_; }
  uint16_t uri() const { return uri_; }
  int remaining() const { return remaining_; }

 private:
  void onTimer();
  void send();

  std::unique_ptr<BroadcastHelper>& owner_;
  int remaining_;
  uint16_t serviceId_;
  uint16_t uri_;
  Send send_;
  std::unique_ptr<commons::timer_base> timer_;
};

}  // namespace rtc
}  // namespace tavro
