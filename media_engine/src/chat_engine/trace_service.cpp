// The media engine's trace service: the RTC side's way into the engine trace.
#include <stdio.h>

#include <algorithm>
#include <atomic>

#include "media_engine_api.h"
#include "system_wrappers/interface/trace.h"

namespace tavro {
namespace media {
namespace {

using TavroRTC::Trace;

class TraceService : public ITraceService, public TavroRTC::TraceCallback {
 public:
  ~TraceService() override = default;

  void release() override { delete this; }

  int startLogService(const char* fileName, int maxFileSize, unsigned int levelFilter) override {
    external_ = nullptr;
    Trace::CreateTrace();
    Trace::set_level_filter(levelFilter);
    if (fileName != nullptr && fileName[0] != '\0') {
      Trace::SetTraceFile(fileName, 1, static_cast<uint32_t>(std::max(maxFileSize, 0)));
    }
    Trace::SetTraceCallback(this);
    return 1;
  }

  int startLogService(ITraceCallback* callback, unsigned int levelFilter) override {
    external_ = callback;
    Trace::CreateTrace();
    Trace::set_level_filter(levelFilter);
    Trace::SetTraceCallback(this);
    return 1;
  }

  int stopLogService() override {
    Trace::SetTraceCallback(nullptr);
    Trace::ReleaseTrace();
    return 0;
  }

  int setLogFile(const char* fileName, int maxFileSize) override {
    Trace::Flush();
    return Trace::SetTraceFile(fileName, 1, static_cast<uint32_t>(std::max(maxFileSize, 0)));
  }

  int setTraceCallback(ITraceCallback* callback) override {
    external_ = callback;
    return Trace::SetTraceCallback(this);
  }

  int setLogFilter(unsigned int levelFilter) override {
    if (levelFilter & 0x8000) console_ = true;  // never switched off again
    Trace::set_level_filter(levelFilter);
    return 0;
  }

  int log(int level, int moduleId, int instanceId, const char* message) override {
    Trace::AddString(static_cast<TavroRTC::TraceLevel>(level),
                     static_cast<TavroRTC::TraceModule>(moduleId), instanceId, message);
    return 0;
  }

  int flushLogFile() override {
    Trace::Flush();
    return 0;
  }

  int getLogFileName(char* buffer) override {
    if (buffer == nullptr) return -1;
    return Trace::TraceFile(buffer);
  }

  int setLogFileSize(int size) override {
    return Trace::SetTraceFileMaxSize(static_cast<uint32_t>(std::max(size, 0)));
  }

  void Print(TavroRTC::TraceLevel level, const char* message, int length) override {
    if (ITraceCallback* external = external_.load()) {
      external->Print(static_cast<int>(level), message, length);
    } else if (console_.load()) {
      printf("%s\n", message);
    }
  }

 private:
  std::atomic<ITraceCallback*> external_{nullptr};
  std::atomic<bool> console_{false};
};

}  // namespace
}  // namespace media
}  // namespace tavro

extern "C" tavro::media::ITraceService* createTraceService() {
  return new tavro::media::TraceService();
}
