// The streamed handler on the notification thread "RtcEngineNotificationThread".
#pragma once

#include "rtc_sdk/src/main/async_event_handler.h"
#include "rtc_sdk/src/main/stream_event_handler.h"

namespace tavro {
namespace rtc {

typedef AsyncEventHandler<StreamRtcEventHandler> AsyncRtcEventHandler;

}  // namespace rtc
}  // namespace tavro
