// Machine and process CPU usage between two samples of /proc, in hundredths
// of a percent (10000 is 100 %). Belongs to one thread.
#pragma once

#include <cstdint>

namespace tavro {
namespace commons {

class cpu_usage {
 public:
  // Counters in clock ticks.
  struct sample {
    uint64_t process = 0;  // utime + stime + cutime + cstime of this process
    uint64_t user = 0;     // user + nice
    uint64_t system = 0;   // system + iowait + irq + softirq + steal + guest + guest_nice
    uint64_t idle = 0;
  };

  cpu_usage();

  bool get_usage(unsigned& total, unsigned& app);

  static unsigned get_cores();
  static unsigned get_online_cores();
  static unsigned get_offline_cores();
  static unsigned get_load_average();
  static unsigned get_battery_life() { return 255; }

  // Parts exposed so the arithmetic and parsing can be checked on their own.
  static bool read_sample(sample& out);
  static void compute(const sample& previous, const sample& current,
                      unsigned& total, unsigned& app);
  // "a-b" gives b - a + 1, "n" gives 1, anything else 0; an unreadable file
  // gives 4294967295.
  static unsigned count_cpu_range(const char* path);

 private:
  sample previous_;
};

}  // namespace commons
}  // namespace tavro
