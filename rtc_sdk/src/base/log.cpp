#include "rtc_sdk/src/base/log.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "rtc_sdk/src/base/mono_clock.h"
#include "rtc_sdk/src/base/trace_service.h"

namespace tavro {
namespace commons {

std::atomic<uint32_t> log_config::enabled_filters{0x000F};

namespace {
// The trace's "MEDIA SDK" module and "no instance".
constexpr int kMediaSdkModule = 256;
constexpr int kNoInstance = -1;
}  // namespace

namespace {
// Formats one line, with `unwritten` events (`what`) named after it when
// not 0, and hands it on when its filter is enabled.
void vlog(log_filters filters, uint64_t unwritten, const char* what, const char* format, va_list args) {
  if ((filters & log_config::enabled_filters.load(std::memory_order_relaxed)) == 0) return;
  char line[kLogLineBufferSize];
  if (vsnprintf(line, sizeof(line), format, args) < 0) line[0] = '\0';
  drop_gate::append_unwritten(line, sizeof(line), unwritten, what);
  print_log(filters, line);
}
}  // namespace

void log(log_filters filters, const char* format, ...) {
  va_list args;
  va_start(args, format);
  vlog(filters, 0, "", format, args);
  va_end(args);
}

void print_log(log_filters filters, const char* text) {
  tavro::rtc::LogToExternal(filters, kMediaSdkModule, kNoInstance, text);
}

drop_log::drop_log(clock now, const char* what)
    : now_(now ? std::move(now) : clock(monotonic_ms)), what_(what) {}

void drop_log::drop(log_filters filters, const char* format, ...) {
  uint64_t unwritten = 0;
  if (!gate_.pass(now_(), &unwritten)) return;
  va_list args;
  va_start(args, format);
  vlog(filters, unwritten, what_, format, args);
  va_end(args);
}

void open_log(const char* path, uint64_t size_limit) {
  tavro::rtc::StartLogService(path, static_cast<int32_t>(size_limit));
}

void close_log() { tavro::rtc::StopLogService(); }

void flush_log() { tavro::rtc::FlushLogFile(); }

void log_config::set_log_file(const char* path, uint64_t size_limit) {
  tavro::rtc::SetLogFileToExternal(path, static_cast<int32_t>(size_limit));
}

void log_config::set_log_filters(uint32_t mask) {
  enabled_filters.store(mask, std::memory_order_relaxed);
  tavro::rtc::SetLogFilterToExternal(mask);
}

void log_config::set_log_file_size(uint64_t size_limit) {
  tavro::rtc::SetLogFileSizeToExternal(static_cast<int32_t>(size_limit));
}

}  // namespace commons
}  // namespace tavro
