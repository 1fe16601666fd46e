// Time one stream of a writer covers since its first packet. The writer's
// thread tracks it; getDuration reads it from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "cloud_application_library/avcodec/common/av_log.h"

namespace tavro {
namespace avcodec {

struct StreamSpan {
  int64_t first = -1;
  std::atomic<int64_t> span{0};

  // A stamp before the first one is reported and leaves the span alone.
  void Track(int64_t ts, const std::string& file_name, const char* kind,
             const char* prefix = "") {
    if (first < 0) {
      first = ts;
      span = 0;
    } else if (ts < first) {
      AVLOG(AVLOG_WARN) << prefix << " File:" << file_name << " " << kind
                        << " packet timestamp:" << ts
                        << " is smaller than start timestamp:" << first;
    } else {
      span = ts - first;
    }
  }

  void Reset() {
    first = -1;
    span = 0;
  }
};

inline int64_t LongerSpan(const StreamSpan& a, const StreamSpan& b) {
  const int64_t x = a.span;
  const int64_t y = b.span;
  return x > y ? x : y;
}

}  // namespace avcodec
}  // namespace tavro
