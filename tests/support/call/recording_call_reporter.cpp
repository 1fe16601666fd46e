#include "tests/support/call/recording_call_reporter.h"

namespace tavro {
namespace rtc {
namespace fake_call {

void RecordingCallReporter::add(std::string text) {
  std::lock_guard<std::mutex> guard(lock_);
  records_.push_back(std::move(text));
}

void RecordingCallReporter::call(const char* name) {
  std::lock_guard<std::mutex> guard(lock_);
  calls_.push_back(name);
}

void RecordingCallReporter::setEventCounter(int id, unsigned value) {
  std::lock_guard<std::mutex> guard(lock_);
  if (id >= 0 && id < 135) counters_[id] = static_cast<int>(value);
}

void RecordingCallReporter::incEventCounter(int id, int delta) {
  std::lock_guard<std::mutex> guard(lock_);
  if (id < 0 || id >= 135) return;
  auto it = counters_.find(id);
  counters_[id] = (it == counters_.end() ? -1 : it->second) + delta;
}

int RecordingCallReporter::eventCounter(int id) const {
  std::lock_guard<std::mutex> guard(lock_);
  auto it = counters_.find(id);
  return it == counters_.end() ? -1 : it->second;
}

void RecordingCallReporter::addGatewayRtt(int32_t ms) {
  std::lock_guard<std::mutex> guard(lock_);
  gatewayRtts_.push_back(ms);
}

void RecordingCallReporter::addServerRtt(int32_t ms) {
  std::lock_guard<std::mutex> guard(lock_);
  serverRtts_.push_back(ms);
}

bool RecordingCallReporter::counterTouched(int id) const {
  std::lock_guard<std::mutex> guard(lock_);
  return counters_.count(id) != 0;
}

void RecordingCallReporter::clearCounters() {
  std::lock_guard<std::mutex> guard(lock_);
  counters_.clear();
  calls_.clear();
}

std::vector<std::string> RecordingCallReporter::calls() const {
  std::lock_guard<std::mutex> guard(lock_);
  return calls_;
}

std::vector<int32_t> RecordingCallReporter::gatewayRtts() const {
  std::lock_guard<std::mutex> guard(lock_);
  return gatewayRtts_;
}

std::vector<int32_t> RecordingCallReporter::serverRtts() const {
  std::lock_guard<std::mutex> guard(lock_);
  return serverRtts_;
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
