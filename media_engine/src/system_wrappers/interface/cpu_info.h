// Processor count, CPU directories, maximum frequency and feature bits;
// each cached after its first successful answer.
#pragma once

namespace TavroRTC {

enum CPUFeature { kSSE2 = 0, kSSE3 = 1 };

class CpuInfo {
 public:
  static int CountCores();
  // Directories /sys/devices/system/cpu/cpu0..9 that exist; -1 for none.
  static int CountCpuDirectories();
  // From cpufreq of the first readable processor 0..9; -1 for none.
  static int MaxFrequencyMhz();
  static int HasFeature(int feature);
};

}  // namespace TavroRTC
