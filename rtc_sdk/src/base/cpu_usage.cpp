#include "rtc_sdk/src/base/cpu_usage.h"

#include <sys/stat.h>
#include <sys/sysinfo.h>

#include <cstdio>
#include <cstring>

namespace tavro {
namespace commons {

cpu_usage::cpu_usage() { read_sample(previous_); }

bool cpu_usage::read_sample(sample& out) {
  FILE* machine = std::fopen("/proc/stat", "r");
  if (!machine) return false;
  unsigned long long v[10] = {0};
  const int got = std::fscanf(machine, "cpu %llu %llu %llu %llu %llu %llu %llu %llu %llu %llu",
                              &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6],
                              &v[7], &v[8], &v[9]);
  std::fclose(machine);
  if (got < 4) return false;

  FILE* self = std::fopen("/proc/self/stat", "r");
  if (!self) return false;
  char buf[1024];
  const size_t n = std::fread(buf, 1, sizeof(buf) - 1, self);
  std::fclose(self);
  buf[n] = '\0';
  // The command name (field 2) may hold spaces; fields resume after its ')'.
  const char* rest = std::strrchr(buf, ')');
  if (!rest) return false;
  unsigned long long t[4] = {0};
  if (std::sscanf(rest + 1,
                  " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu %llu %llu",
                  &t[0], &t[1], &t[2], &t[3]) != 4)
    return false;

  out.user = v[0] + v[1];
  out.system = v[2] + v[4] + v[5] + v[6] + v[7] + v[8] + v[9];
  out.idle = v[3];
  out.process = t[0] + t[1] + t[2] + t[3];
  return true;
}

void cpu_usage::compute(const sample& prev, const sample& cur, unsigned& total,
                        unsigned& app) {
  total = 0;
  app = 0;
  if (cur.user >= prev.user && cur.system >= prev.system && cur.idle >= prev.idle) {
    const uint64_t busy = (cur.user - prev.user) + (cur.system - prev.system);
    const uint64_t all = busy + (cur.idle - prev.idle);
    if (all) total = static_cast<unsigned>(static_cast<uint64_t>(
                 static_cast<double>(busy) * 10000.0 / static_cast<double>(all)));
  }
  const uint64_t now_all = cur.user + cur.system + cur.idle;
  const uint64_t prev_all = prev.user + prev.system + prev.idle;
  if (cur.process >= prev.process && now_all != 0 && now_all > prev_all) {
    app = static_cast<unsigned>(static_cast<uint64_t>(
        static_cast<double>(cur.process - prev.process) * 10000.0 /
        static_cast<double>(now_all - prev_all)));
  }
}

bool cpu_usage::get_usage(unsigned& total, unsigned& app) {
  total = 0;
  app = 0;
  sample now;
  if (!read_sample(now)) return false;
  compute(previous_, now, total, app);
  previous_ = now;
  return true;
}

unsigned cpu_usage::get_cores() {
  unsigned count = 0;
  for (;; ++count) {
    char path[64];
    std::snprintf(path, sizeof(path), "/sys/devices/system/cpu/cpu%u", count);
    struct stat st;
    if (::stat(path, &st) != 0 || !S_ISDIR(st.st_mode)) break;
  }
  return count;
}

unsigned cpu_usage::count_cpu_range(const char* path) {
  FILE* f = std::fopen(path, "r");
  if (!f) return 4294967295u;
  char buf[256];
  const size_t n = std::fread(buf, 1, sizeof(buf) - 1, f);
  std::fclose(f);
  buf[n] = '\0';
  unsigned a = 0, b = 0;
  const int got = std::sscanf(buf, "%u-%u", &a, &b);
  if (got == 2) return b >= a ? b - a + 1 : 0;
  if (got == 1) return 1;
  return 0;
}

unsigned cpu_usage::get_online_cores() {
  return count_cpu_range("/sys/devices/system/cpu/online");
}

unsigned cpu_usage::get_offline_cores() {
  return count_cpu_range("/sys/devices/system/cpu/offline");
}

unsigned cpu_usage::get_load_average() {
  struct sysinfo info;
  if (::sysinfo(&info) != 0) return 0;
  // sysinfo scales load averages by 1 << SI_LOAD_SHIFT.
  const double one_minute = static_cast<double>(info.loads[0]) / (1 << SI_LOAD_SHIFT);
  return static_cast<unsigned>(one_minute * 1000.0);
}

}  // namespace commons
}  // namespace tavro
