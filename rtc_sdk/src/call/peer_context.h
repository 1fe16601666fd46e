// The call context's pieces the peer layer reads (call-layer files only).
#pragma once

#include <cstdint>

namespace tavro {
namespace rtc {

class CallContext;

// The local data set's subscribed-streams mask; without a data set, the
// mask the local parameters give.
uint32_t dataSetSubscribedStreams(CallContext& cc);
// Raises the data set's version; without one, only the change signal.
void incDataSetVersion(CallContext& cc);
// The channel profile is 0 or 2.
bool communicationProfile(CallContext& cc);
// Steady milliseconds since the join began, in 32 bits.
int elapsedSinceJoin(CallContext& cc);

}  // namespace rtc
}  // namespace tavro
