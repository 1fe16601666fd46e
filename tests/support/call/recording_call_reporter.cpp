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

void RecordingCallReporter::setEventCounter(int id, int value) {
  std::lock_guard<std::mutex> guard(lock_);
  if (id >= 0 && id < 135) counters_[id] = value;
}

int RecordingCallReporter::sendDeviceStatChange(const std::string& id, const std::string& name, int type,
                                                int state) {
  add("device " + id + " " + name + " " + std::to_string(type) + " " + std::to_string(state));
  return 0;
}

int RecordingCallReporter::sendCameraInfo(const std::vector<media::IChatEngineObserver::_tagCameraInfo>& cameras) {
  add("cameras " + std::to_string(cameras.size()));
  return 0;
}

void RecordingCallReporter::reportVqcStat(const protocol::PVqcStat& s) {
  add("vqc " + std::to_string(s.totalFrames) + " " + std::to_string(s.averageScore) + " " +
      std::to_string(s.llRatio) + " " + std::to_string(s.hhRatio));
}

void RecordingCallReporter::reportVideoInitialOptions(const protocol::PVideoInitialOptions& o) {
  add("options " + std::to_string(o.isSendVideoPacedEnabled) + " " + std::to_string(o.isVideoFecEnabled) + " " +
      std::to_string(o.videoFecMethod) + " " + std::to_string(o.localFallbackOption) + " " +
      std::to_string(o.remoteFallbackOption));
}

void RecordingCallReporter::reportTimeConsumption(const char* name, int id, unsigned elapsed) {
  add(std::string("time ") + (name ? name : "") + " " + std::to_string(id) + " " + std::to_string(elapsed));
}

void RecordingCallReporter::onVideoRexferBitrate(int bitrate) {
  std::lock_guard<std::mutex> guard(lock_);
  calls_.push_back("rexfer " + std::to_string(bitrate));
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

int RecordingCallReporter::sendExternalOmbrisCounters(const protocol::CmdReportOmbrisCounters& record) {
  std::string text = "counters " + std::to_string(record.uid);
  for (const protocol::PCounterItem& c : record.counters)
    text += " " + std::to_string(c.id) + "=" + std::to_string(c.value);
  add(text);
  return 0;
}

void RecordingCallReporter::sendRecordingOmbrisEvents(const protocol::CmdRecordingEventReportOmbris& record) {
  std::string text = "events " + std::to_string(record.type);
  for (const auto& e : record.events) text += " " + std::to_string(e.first) + "@" + std::to_string(e.second);
  add(text);
}

int RecordingCallReporter::sendWebAgentVideoStats(const protocol::CmdWebAgentVideoStats& r) {
  add("webagent " + std::to_string(r.uid) + " " + std::to_string(r.stat1) + " " + std::to_string(r.stat2) + " " +
      std::to_string(r.stat3) + " " + std::to_string(r.stat4));
  return 0;
}

}  // namespace fake_call
}  // namespace rtc
}  // namespace tavro
