// Stand-in for the media engine's trace service, which is not part of this
// build. It offers exactly the entry points the RTC log forwards to: one
// serialised line sink with a level mask, a size-limited file with one "_1"
// backup, and an optional console copy. Replace the implementation, not the
// calls, once the media engine provides its trace.
#pragma once

#include <cstdint>

namespace tavro {
namespace rtc {

class IRtcEngineEventHandlerEx;

// Forwards trace lines to the application's onLogEvent.
class LogCallback {
 public:
  explicit LogCallback(IRtcEngineEventHandlerEx* handler) : handler_(handler) {}
  void Print(int level, const char* text, int length);

 private:
  IRtcEngineEventHandlerEx* handler_;
};

// 1 when started (or already running).
int StartLogService(const char* path, int32_t size_limit);
void StopLogService();
// 0 and the text is dropped when no trace runs; 1 once the trace took it.
int LogToExternal(uint32_t level, int module, int instance, const char* text);
void FlushLogFile();
void SetLogFileToExternal(const char* path, int32_t size_limit);
void SetLogFileSizeToExternal(int32_t size_limit);
void SetLogFilterToExternal(uint32_t mask);
// Copies the trace's file path, NUL-terminated and cut to 1023 bytes, into
// the caller's 1024 bytes; the buffer is untouched when no trace runs.
int GetLogFileName(char* buffer);

// The trace's one callback slot. Lines reach the callback on the trace's
// writer thread, outside every trace lock, so a callback may log again.
// Null for a null handler or when no trace runs.
LogCallback* CreateTraceCallback(IRtcEngineEventHandlerEx* handler);
// Clears the slot, waits for a line being delivered to it, and frees it.
void DestroyTraceCallback(LogCallback* callback);

}  // namespace rtc
}  // namespace tavro
