// The video retransmission controller of one media-server link: the pacing
// controller seen through the link's narrow face.
#pragma once

#include <memory>

#include "rtc_sdk_private/src/call_engine/vur_controller/vur_call.h"

namespace tavro {
namespace rtc {

class CallContext;

// What IVurCall::createRexferController makes for `link` in `cc`'s call.
std::unique_ptr<IVideoRexferController> makeVurRexferController(VurClient& link, IVurCall& call, CallContext& cc,
                                                                bool paced);

}  // namespace rtc
}  // namespace tavro
