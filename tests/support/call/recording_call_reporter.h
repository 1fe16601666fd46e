// The fake call layer's call manager and its call reporter: the reporter
// keeps every record the engine hands it, in order, as one text each.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "rtc_sdk/src/call/call_reporter_interface.h"
#include "tests/support/call/fake_call_transport.h"

namespace tavro {
namespace rtc {
namespace fake_call {

class RecordingCallReporter : public ICallReporter {
 public:
  void sendExternalOmbrisCounters(const protocol::CmdReportOmbrisCounters& record) override;
  void sendRecordingOmbrisEvents(const protocol::CmdRecordingEventReportOmbris& record) override;
  void sendWebAgentVideoStats(const protocol::CmdWebAgentVideoStats& record) override;
  // "counters uid id=value ...", "events type id@ts ...", "webagent uid a b c d".
  std::vector<std::string> records() const;

 private:
  void add(std::string text);
  mutable std::mutex lock_;
  std::vector<std::string> records_;
};

// Exists from a successful join to the leave, like the real one per call.
struct FakeCallManager {
  RecordingCallReporter reporter;
  // The call's statistics; the errors it caches land in log.statCounts.
  TransportLog log;
  FakeCallStat stat{log};
};

}  // namespace fake_call
}  // namespace rtc
}  // namespace tavro
