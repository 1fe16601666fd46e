// One time base for both processes: a monotonic tick, the wall clock, and a
// "UTC" clock (wall clock sampled once, then advanced by the monotonic
// clock) so stamps in file names and logs never jump with clock changes.
#pragma once

#include <sys/time.h>
#include <time.h>

#include <cstddef>
#include <cstdint>
#include <atomic>
#include <mutex>

namespace tavro {
namespace base {

enum avsyncType {
  UNKNOWN_AVSYNC = -1,
  AVSYNC_V0 = 0,
  AVSYNC_V1 = 1,
  AVSYNC_V2 = 2,
};

struct Time2UTCInfo {
  std::mutex locker;
  struct timeval utc_base {};
  struct timespec base_spec {};
  std::atomic<bool> init_once_flag{false};
};

extern Time2UTCInfo utcInfo;

void InitUtc();

uint64_t tick_us();
uint64_t tick_ms();
uint32_t tick_seconds();
uint64_t now_us();
uint64_t now_ms();
uint32_t now_ts();
uint32_t now_seconds();

int64_t utc_now_ms();
int64_t tick_ms_to_utc_ms(uint64_t tick);

uint64_t tick_ms_by_avsync_type(int sync_switch, int avsync_type,
                                uint64_t sync_ts, uint64_t given_ts);

// Text forms: -1 when the monotonic clock cannot be read, 0 when the buffer
// cannot hold the date part, positive otherwise.
int Time2LocalStr_hms(char* buf, size_t size);        // HH:MM:SS:mmm, local
int Time2UTCStr(char* buf, size_t size);              // YYYYMMDDhhmmssmmm
int Time2UTCStrWithSlash(char* buf, size_t size);     // YYYYMMDDhhmmss_mmm
int Time2UTCStrWithSlash_ns(char* buf, size_t size);  // hhmmss_nnnnnnnnn/
int Time2UTCStr_s(char* buf, size_t size);            // YYYY-MM-DD hh:mm:ss, local
int utc_ms_to_utc_str(int64_t utc_ms, char* buf, size_t size);
int tick_ms_to_utc_str(uint64_t tick, char* buf, size_t size);

}  // namespace base
}  // namespace tavro
