// The media engine of a real call: the media engine adapter over the call
// context and the engine context that hosts it.
#pragma once

#include <memory>

#include "rtc_sdk/src/call/call_services.h"

namespace tavro {
namespace rtc {

class CallContext;
class RtcContext;

// The media engine's parameter collection over the engine's registry, made
// once by the call context; null when it cannot be made.
MediaEngineParameters createCallMediaEngineParameters(CallContext& call);

// The call's media object over the call context's parameter collection; null
// when the context has none.
std::unique_ptr<MediaEngine> createCallMediaEngine(CallContext& call, RtcContext& engine);

}  // namespace rtc
}  // namespace tavro
