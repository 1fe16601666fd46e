#include "tests/support/call/recording_call_reporter.h"

namespace tavro {
namespace rtc {
namespace fake_call {

void RecordingCallReporter::add(std::string text) {
  std::lock_guard<std::mutex> guard(lock_);
  records_.push_back(std::move(text));
}

std::vector<std::string> RecordingCallReporter::records() const {
  std::lock_guard<std::mutex> guard(lock_);
  return records_;
}

void RecordingCallReporter::sendExternalOmbrisCounters(const protocol::CmdReportOmbrisCounters& record) {
  std::string text = "counters " + std::to_string(record.uid);
  for (const protocol::PCounterItem& c : record.counters)
    text += " " + std::to_string(c.id) + "=" + std::to_string(c.value);
  add(text);
}

void RecordingCallReporter::sendRecordingOmbrisEvents(const protocol::CmdRecordingEventReportOmbris& record) {
  std::string text = "events " + std::to_string(record.type);
  for (const auto& e : record.events) text += " " + std::to_string(e.first) + "@" + std::to_string(e.second);
  add(text);
}

void RecordingCallReporter::sendWebAgentVideoStats(const protocol::CmdWebAgentVideoStats& r) {
  add("webagent " + std::to_string(r.uid) + " " + std::to_string(r.stat1) + " " + std::to_string(r.stat2) + " " +
      std::to_string(r.stat3) + " " + std::to_string(r.stat4));
}

}  // namespace fake_call
}  // namespace rtc
}  // namespace tavro
