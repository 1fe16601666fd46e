#include "system_wrappers/interface/cpu_info.h"

#include <cpuid.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

#include "system_wrappers/interface/trace.h"

namespace TavroRTC {
namespace {

std::atomic<int> number_of_cores{0};
std::atomic<int> number_of_cpu_dirs{0};
std::atomic<int> max_frequency_mhz{0};

}  // namespace

int CpuInfo::CountCores() {
  if (number_of_cores == 0) {
    number_of_cores = static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN));
    Trace::Add(kTraceStateInfo, kTraceUtility, -1, "Available number of cores:%d",
               number_of_cores.load());
  }
  return number_of_cores;
}

int CpuInfo::CountCpuDirectories() {
  if (number_of_cpu_dirs == 0) {
    int count = 0;
    for (int i = 0; i < 10; ++i) {
      char path[64];
      snprintf(path, sizeof(path), "/sys/devices/system/cpu/cpu%d", i);
      struct stat st;
      if (stat(path, &st) == 0) ++count;
    }
    if (count == 0) return -1;
    number_of_cpu_dirs = count;
  }
  return number_of_cpu_dirs;
}

int CpuInfo::MaxFrequencyMhz() {
  if (max_frequency_mhz == 0) {
    int result = -1;
    for (int i = 0; i < 10 && result == -1; ++i) {
      char path[96];
      snprintf(path, sizeof(path), "/sys/devices/system/cpu/cpu%d/cpufreq/cpuinfo_max_freq", i);
      FILE* f = fopen(path, "r");
      if (f == nullptr) continue;
      long khz = 0;
      if (fscanf(f, "%ld", &khz) == 1) result = static_cast<int>(khz / 1000);
      fclose(f);
    }
    max_frequency_mhz = result;  // -1 is cached as well
  }
  return max_frequency_mhz;
}

int CpuInfo::HasFeature(int feature) {
  unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return 0;
  if (feature == kSSE2) return (edx & (1u << 26)) != 0;
  if (feature == kSSE3) return (ecx & 1u) != 0;
  return 0;
}

}  // namespace TavroRTC
