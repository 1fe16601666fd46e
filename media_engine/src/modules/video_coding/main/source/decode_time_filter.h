// Maximum of recent decode durations: the first five are ignored, then the
// largest of the last ten seconds, kept in one-second windows.
#pragma once

#include <cstdint>

namespace TavroRTC {

class VCMDecodeTimeFilter {
 public:
  VCMDecodeTimeFilter();

  void Reset();
  // The decode time now - start.
  int32_t AddDecodeTime(int64_t start_ms, int64_t now_ms);
  int32_t MaxDecodeTimeMs() const { return filtered_max_; }

 private:
  static constexpr int kHistory = 10;
  static constexpr int64_t kWindowMs = 1000;
  static constexpr int kIgnoredSamples = 5;

  void UpdateMaxHistory(int32_t decode_time, int64_t now_ms);
  void ProcessHistory(int64_t now_ms);

  struct Entry {
    int32_t short_max;
    int64_t time_ms;
  };
  int32_t filtered_max_;
  int32_t ignored_samples_;
  int32_t short_max_;
  Entry history_[kHistory];
};

}  // namespace TavroRTC
