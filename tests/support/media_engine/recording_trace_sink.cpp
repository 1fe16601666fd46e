#include "media_engine/recording_trace_sink.h"

#include <chrono>
#include <thread>

namespace tavro {
namespace me_test {

void RecordingTraceSink::Print(TavroRTC::TraceLevel level, const char* message, int length) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    records_.push_back({level, message ? message : "", length});
  }
  cv_.notify_all();
}

std::vector<TraceRecord> RecordingTraceSink::Records() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return records_;
}

void RecordingTraceSink::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  records_.clear();
}

std::vector<TraceRecord> RecordingTraceSink::Matching(const std::string& needle) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<TraceRecord> out;
  for (const TraceRecord& r : records_) {
    if (r.text.find(needle) != std::string::npos) out.push_back(r);
  }
  return out;
}

bool RecordingTraceSink::WaitFor(const std::string& needle, int timeout_ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  return cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] {
    for (const TraceRecord& r : records_) {
      if (r.text.find(needle) != std::string::npos) return true;
    }
    return false;
  });
}

ScopedTraceCapture::ScopedTraceCapture(uint32_t filter)
    : previous_filter_(TavroRTC::Trace::level_filter()) {
  using TavroRTC::Trace;
  const bool creates = Trace::SetTraceCallback(nullptr) == -1;
  Trace::set_level_filter(filter);
  Trace::CreateTrace();
  Trace::SetTraceCallback(&sink_);
  // Lines limited to one a second by call site start afresh for this test.
  tavro::commons::drop_gate::restart_all();
  // A new trace's writer thread announces itself; that line is not the test's.
  if (creates && (filter & TavroRTC::kTraceStateInfo) != 0) {
    for (int i = 0; i < 500 && sink_.Matching("Thread with name:Trace started").empty(); ++i) {
      Trace::Flush();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    sink_.Clear();
  }
}

ScopedTraceCapture::~ScopedTraceCapture() {
  TavroRTC::Trace::SetTraceCallback(nullptr);
  TavroRTC::Trace::ReleaseTrace();
  TavroRTC::Trace::set_level_filter(previous_filter_);
}

std::vector<TraceRecord> ScopedTraceCapture::Flush() {
  TavroRTC::Trace::Flush();
  return sink_.Records();
}

}  // namespace me_test
}  // namespace tavro
