#include "modules/video_coding/main/source/decode_time_filter.h"

namespace TavroRTC {

VCMDecodeTimeFilter::VCMDecodeTimeFilter() { Reset(); }

void VCMDecodeTimeFilter::Reset() {
  filtered_max_ = 0;
  ignored_samples_ = 0;
  short_max_ = 0;
  for (Entry& e : history_) e = Entry{0, -1};
}

int32_t VCMDecodeTimeFilter::AddDecodeTime(int64_t start_ms, int64_t now_ms) {
  const int32_t decode_time = static_cast<int32_t>(now_ms - start_ms);
  if (ignored_samples_ < kIgnoredSamples) {
    ++ignored_samples_;
    return decode_time;
  }
  UpdateMaxHistory(decode_time, now_ms);
  ProcessHistory(now_ms);
  return decode_time;
}

void VCMDecodeTimeFilter::UpdateMaxHistory(int32_t decode_time, int64_t now_ms) {
  if (history_[0].time_ms >= 0 && now_ms - history_[0].time_ms < kWindowMs) {
    if (decode_time > short_max_) short_max_ = decode_time;
    return;
  }
  if (history_[0].time_ms == -1) {
    short_max_ = decode_time;
  } else {
    for (int i = kHistory - 2; i >= 0; --i) history_[i + 1] = history_[i];
  }
  if (short_max_ == 0) short_max_ = decode_time;
  history_[0] = Entry{short_max_, now_ms};
  short_max_ = 0;
}

void VCMDecodeTimeFilter::ProcessHistory(int64_t now_ms) {
  filtered_max_ = short_max_;
  for (const Entry& e : history_) {
    if (e.time_ms == -1 || now_ms - e.time_ms > kHistory * kWindowMs) break;
    if (e.short_max > filtered_max_) filtered_max_ = e.short_max;
  }
}

}  // namespace TavroRTC
