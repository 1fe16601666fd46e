// Every engine of this binary ticks every 20 ms instead of 500 ms, so the
// 2 s and 10 s periods (4 and 20 ticks) pass quickly.
#include "rec_engine/brammock.h"

namespace {
const bool kFastTick = (tavro::recording::Brammock::setTickIntervalForTesting(20), true);
}  // namespace
