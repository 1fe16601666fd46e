// Stand-in for the media engine's trace service, which is not part of this
// build. It offers exactly the entry points the RTC log forwards to: one
// serialised line sink with a level mask, a size-limited file with one "_1"
// backup, and an optional console copy. Replace the implementation, not the
// calls, once the media engine provides its trace.
#pragma once

#include <cstdint>

namespace tavro {
namespace rtc {

// 1 when started (or already running).
int StartLogService(const char* path, int32_t size_limit);
void StopLogService();
// 0 and the text is dropped when no trace runs; 1 once the trace took it.
int LogToExternal(uint32_t level, int module, int instance, const char* text);
void FlushLogFile();
void SetLogFileToExternal(const char* path, int32_t size_limit);
void SetLogFileSizeToExternal(int32_t size_limit);
void SetLogFilterToExternal(uint32_t mask);

}  // namespace rtc
}  // namespace tavro
