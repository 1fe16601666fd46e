// A TraceCallback that records every line it gets, in order.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "system_wrappers/interface/trace.h"

namespace tavro {
namespace me_test {

struct TraceRecord {
  TavroRTC::TraceLevel level;
  std::string text;
  int length;
};

class RecordingTraceSink : public TavroRTC::TraceCallback {
 public:
  ~RecordingTraceSink() override = default;
  void Print(TavroRTC::TraceLevel level, const char* message, int length) override;

  std::vector<TraceRecord> Records() const;
  void Clear();
  // Lines whose text contains `needle`.
  std::vector<TraceRecord> Matching(const std::string& needle) const;
  // Waits (real time) until a line containing `needle` arrives.
  bool WaitFor(const std::string& needle, int timeout_ms);

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<TraceRecord> records_;
};

// Holds a trace reference with the sink installed for the scope of a test.
class ScopedTraceCapture {
 public:
  explicit ScopedTraceCapture(uint32_t filter = TavroRTC::kTraceAll);
  ~ScopedTraceCapture();
  RecordingTraceSink& sink() { return sink_; }
  // Writes out what is queued and returns what the sink got.
  std::vector<TraceRecord> Flush();

 private:
  RecordingTraceSink sink_;
  uint32_t previous_filter_;
};

}  // namespace me_test
}  // namespace tavro
