// Test seams of the thread wrapper: shorter handshake and stop limits and a
// hook run on a new thread before it signals its start.
#pragma once

#include <functional>

namespace TavroRTC {
namespace thread_test_hooks {

// 0 restores the defaults (10000 ms each).
void SetStartTimeoutMs(int ms);
void SetStopTimeoutMs(int ms);
// Runs on every new thread before the start handshake; empty clears it.
void SetBeforeStartSignal(std::function<void()> hook);

}  // namespace thread_test_hooks
}  // namespace TavroRTC
