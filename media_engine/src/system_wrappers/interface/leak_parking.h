// State that a thread which could not be stopped still uses is parked here
// instead of freed: it stays reachable (and valid) for the process's life.
#pragma once

namespace TavroRTC {

void ParkLeaked(const void* state);

}  // namespace TavroRTC
