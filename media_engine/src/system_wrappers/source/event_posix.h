// Internal: an event whose waits always use the real monotonic clock (the
// thread start handshake must not follow the fake clock).
#pragma once

#include "system_wrappers/interface/event_wrapper.h"

namespace TavroRTC {

EventWrapper* CreateRealTimeEvent();

}  // namespace TavroRTC
