#include "base/time_helpers.h"

#include <cstdio>
#include <cstring>

namespace tavro {
namespace base {

Time2UTCInfo utcInfo;

namespace {

constexpr int64_t kNsPerSec = 1000000000;

void utc_from_monotonic(int64_t s, int64_t ns, int64_t* out_s, int64_t* out_ns) {
  int64_t utc_s = s + utcInfo.utc_base.tv_sec - utcInfo.base_spec.tv_sec;
  int64_t utc_ns = ns + static_cast<int64_t>(utcInfo.utc_base.tv_usec) * 1000 -
                   utcInfo.base_spec.tv_nsec + kNsPerSec;
  if (utc_ns > 2 * kNsPerSec - 1) {
    utc_ns -= 2 * kNsPerSec;
    utc_s += 1;
  } else if (utc_ns > kNsPerSec - 1) {
    utc_ns -= kNsPerSec;
  } else {
    utc_s -= 1;
  }
  *out_s = utc_s;
  *out_ns = utc_ns;
}

// UTC clock now; false when the monotonic clock cannot be read.
bool utc_now(int64_t* s, int64_t* ns) {
  InitUtc();
  struct timespec ts;
  if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0) return false;
  utc_from_monotonic(ts.tv_sec, ts.tv_nsec, s, ns);
  return true;
}

enum class zone { kLocal, kUtc };

// Date part with strftime, then the fraction when it fits.
int format_time(int64_t secs, const char* date_fmt, zone z, char* buf,
                size_t size, const char* frac_fmt, unsigned frac,
                size_t frac_reserve) {
  if (buf == nullptr || size == 0) return 0;
  time_t t = static_cast<time_t>(secs);
  struct tm tmv;
  if (z == zone::kLocal) {
    localtime_r(&t, &tmv);
  } else {
    gmtime_r(&t, &tmv);
  }
  size_t len = strftime(buf, size, date_fmt, &tmv);
  if (len == 0) return 0;
  if (frac_fmt != nullptr && size > frac_reserve && len < size - frac_reserve) {
    int n = snprintf(buf + len, size - len, frac_fmt, frac);
    if (n > 0) len += static_cast<size_t>(n) < size - len ? n : size - len - 1;
  }
  return static_cast<int>(len);
}

int format_utc_now(const char* date_fmt, zone z, char* buf, size_t size,
                   const char* frac_fmt, bool nanos, size_t frac_reserve) {
  int64_t s, ns;
  if (!utc_now(&s, &ns)) return -1;
  unsigned frac = nanos ? static_cast<unsigned>(ns)
                        : static_cast<unsigned>(ns / 1000000);
  return format_time(s, date_fmt, z, buf, size, frac_fmt, frac, frac_reserve);
}

}  // namespace

void InitUtc() {
  if (utcInfo.init_once_flag.load(std::memory_order_acquire)) return;
  std::lock_guard<std::mutex> guard(utcInfo.locker);
  if (utcInfo.init_once_flag.load(std::memory_order_relaxed)) return;
  gettimeofday(&utcInfo.utc_base, nullptr);
  if (clock_gettime(CLOCK_MONOTONIC, &utcInfo.base_spec) == 0) {
    utcInfo.init_once_flag.store(true, std::memory_order_release);
  }
}

uint64_t tick_us() {
  struct timespec ts;
  if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0) return 0;
  return static_cast<uint64_t>(ts.tv_sec) * 1000000u +
         static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

uint64_t tick_ms() { return tick_us() / 1000u; }
uint32_t tick_seconds() { return static_cast<uint32_t>(tick_ms() / 1000u); }

uint64_t now_us() {
  struct timeval tv;
  if (gettimeofday(&tv, nullptr) != 0) return 0;
  return static_cast<uint64_t>(tv.tv_sec) * 1000000u +
         static_cast<uint64_t>(tv.tv_usec);
}

uint64_t now_ms() { return now_us() / 1000u; }
uint32_t now_ts() { return static_cast<uint32_t>(now_ms() / 1000u); }
uint32_t now_seconds() { return now_ts(); }

int64_t utc_now_ms() {
  int64_t s, ns;
  if (!utc_now(&s, &ns)) return 0;
  return s * 1000 + ns / 1000000;
}

int64_t tick_ms_to_utc_ms(uint64_t tick) {
  InitUtc();
  int64_t s, ns;
  utc_from_monotonic(static_cast<int64_t>(tick / 1000),
                     static_cast<int64_t>(tick % 1000) * 1000000, &s, &ns);
  return s * 1000 + ns / 1000000;
}

uint64_t tick_ms_by_avsync_type(int sync_switch, int avsync_type,
                                uint64_t sync_ts, uint64_t given_ts) {
  if (sync_switch != 0 && avsync_type != UNKNOWN_AVSYNC &&
      avsync_type != AVSYNC_V0) {
    return sync_ts;
  }
  if (given_ts != 0) return given_ts;
  return tick_ms();
}

int Time2LocalStr_hms(char* buf, size_t size) {
  return format_utc_now("%H:%M:%S", zone::kLocal, buf, size, ":%03u", false, 5);
}

int Time2UTCStr(char* buf, size_t size) {
  return format_utc_now("%Y%m%d%H%M%S", zone::kUtc, buf, size, "%03u", false, 4);
}

int Time2UTCStrWithSlash(char* buf, size_t size) {
  return format_utc_now("%Y%m%d%H%M%S", zone::kUtc, buf, size, "_%03u", false, 5);
}

int Time2UTCStrWithSlash_ns(char* buf, size_t size) {
  return format_utc_now("%H%M%S", zone::kUtc, buf, size, "_%09u/", true, 5);
}

int Time2UTCStr_s(char* buf, size_t size) {
  return format_utc_now("%F %X", zone::kLocal, buf, size, nullptr, false, 0);
}

int utc_ms_to_utc_str(int64_t utc_ms, char* buf, size_t size) {
  int64_t s = utc_ms / 1000;
  int64_t ms = utc_ms % 1000;
  if (ms < 0) {
    ms += 1000;
    s -= 1;
  }
  return format_time(s, "%Y%m%d%H%M%S", zone::kUtc, buf, size, "%03u",
                     static_cast<unsigned>(ms), 4);
}

int tick_ms_to_utc_str(uint64_t tick, char* buf, size_t size) {
  return utc_ms_to_utc_str(tick_ms_to_utc_ms(tick), buf, size);
}

}  // namespace base
}  // namespace tavro
