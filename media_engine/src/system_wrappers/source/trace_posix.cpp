#include <stdio.h>
#include <string.h>
#include <sys/time.h>
#include <time.h>

#include <mutex>

#include "system_wrappers/source/trace_impl.h"

namespace TavroRTC {
namespace {

constexpr char kBuildStamp[] = __DATE__ " " __TIME__;

class TracePosix : public TraceImpl {
 public:
  TracePosix() {
    timeval now;
    gettimeofday(&now, nullptr);
    // Seconds, not milliseconds: the first line of each class shows 0.
    prev_api_tick_count_ = static_cast<uint32_t>(now.tv_sec);
    prev_tick_count_ = prev_api_tick_count_;
  }

  int32_t AddTime(char* trace_message, TraceLevel level) override {
    timeval now;
    if (gettimeofday(&now, nullptr) != 0) return -1;
    tm local;
    if (localtime_r(&now.tv_sec, &local) == nullptr) return -1;
    const uint32_t ms_time = static_cast<uint32_t>(now.tv_usec / 1000);
    uint32_t prev;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      uint32_t& slot = level == kTraceApiCall ? prev_api_tick_count_ : prev_tick_count_;
      prev = slot;
      slot = ms_time;
    }
    uint32_t delta = ms_time - prev;
    if (prev == 0 || delta > 0x0fffffff) delta = 0;
    if (delta > 99999) delta = 99999;
    sprintf(trace_message, "(%2u:%2u:%2u:%3u |%5u) ", static_cast<unsigned>(local.tm_hour),
            static_cast<unsigned>(local.tm_min), static_cast<unsigned>(local.tm_sec), ms_time,
            delta);
    return 22;
  }

  int32_t AddBuildInfo(char* trace_message) const override {
    return sprintf(trace_message, "Build info: %s ?", kBuildStamp);
  }

  int32_t AddDateTimeInfo(char* trace_message) const override {
    const time_t t = time(nullptr);
    char date[64];
    if (ctime_r(&t, date) == nullptr) return -1;
    const size_t len = strlen(date);
    if (len > 0 && date[len - 1] == '\n') date[len - 1] = '\0';
    return sprintf(trace_message, "Local Date: %s", date);
  }

 private:
  std::mutex mutex_;
  uint32_t prev_api_tick_count_;
  uint32_t prev_tick_count_;
};

}  // namespace

TraceImpl* TraceImpl::CreateInstance() { return new TracePosix(); }

}  // namespace TavroRTC
