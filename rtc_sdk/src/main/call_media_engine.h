// The media engine of a real call: the media engine adapter over the call
// context and the engine context that hosts it, with the media engine's
// parameter collection over the engine's registry.
#pragma once

#include <memory>

#include "rtc_sdk/src/call/call_services.h"

namespace tavro {
namespace rtc {

class CallContext;
class RtcContext;

// The call's media object; null when the media engine's parameter
// collection cannot be made.
std::unique_ptr<MediaEngine> createCallMediaEngine(CallContext& call, RtcContext& engine);

}  // namespace rtc
}  // namespace tavro
