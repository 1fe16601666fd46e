// What the call manager hands to the media-server and peer-to-peer
// controllers: a notice of server activity and the connection-timeout check.
#pragma once

#include <functional>

namespace tavro {
namespace rtc {

struct ConnectionCallbacks {
  // Stores now (wall-clock ms) as the call's last server activity.
  std::function<void()> onPacketReceived;
  // Reports a join failure (reason 4) and answers true once the timeout
  // period has passed since the last activity.
  std::function<bool()> checkConnectionTimeout;
};

}  // namespace rtc
}  // namespace tavro
