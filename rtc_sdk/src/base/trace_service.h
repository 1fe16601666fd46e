// The entry points the RTC log writes through. A program that links the
// media engine adapter installs a forwarder to the media engine's trace
// service (the adapter sits above this folder, hence the slot). Without one,
// or while the forwarder cannot start a trace, a built-in trace serves: one
// serialised line sink with a level mask, a size-limited file with one "_1"
// backup, and an optional console copy.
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

// The forwarder a program installs before it opens the log. Its answers
// follow the functions above; a start answering 0 leaves the built-in trace
// to serve until the next stop.
class ITraceForwarder {
 public:
  // Whether the forwarder's trace is open.
  virtual bool running() const = 0;
  virtual int startLogService(const char* path, int32_t size_limit) = 0;
  virtual void stopLogService() = 0;
  virtual int logToExternal(uint32_t level, int module, int instance, const char* text) = 0;
  virtual void flushLogFile() = 0;
  virtual void setLogFile(const char* path, int32_t size_limit) = 0;
  virtual void setLogFileSize(int32_t size_limit) = 0;
  virtual void setLogFilter(uint32_t mask) = 0;
  virtual int getLogFileName(char* buffer) = 0;
  virtual LogCallback* createTraceCallback(IRtcEngineEventHandlerEx* handler) = 0;
  // False when `callback` is not one of the forwarder's.
  virtual bool destroyTraceCallback(LogCallback* callback) = 0;

 protected:
  ~ITraceForwarder() = default;
};

// Null uninstalls. Install while no log is open.
void installTraceForwarder(ITraceForwarder* forwarder);

}  // namespace rtc
}  // namespace tavro
