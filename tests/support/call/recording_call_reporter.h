// The fake call layer's call manager and its call reporter: the reporter
// keeps every record the engine hands it, in order, as one text each.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "rtc_sdk/src/call/call_reporter_interface.h"
#include "tests/support/call/fake_call_transport.h"

namespace tavro {
namespace rtc {
namespace fake_call {

class RecordingCallReporter : public ICallReporter, public ICallCounterReporter {
 public:
  int sendExternalOmbrisCounters(const protocol::CmdReportOmbrisCounters& record) override;
  void sendRecordingOmbrisEvents(const protocol::CmdRecordingEventReportOmbris& record) override;
  int sendWebAgentVideoStats(const protocol::CmdWebAgentVideoStats& record) override;
  // "device id name type state", "cameras n", "vqc a b c d", "options ...",
  // "time name id ms" (in `records`).
  int sendDeviceStatChange(const std::string& id, const std::string& name, int type, int state) override;
  int sendCameraInfo(const std::vector<media::IChatEngineObserver::_tagCameraInfo>& cameras) override;
  void reportVqcStat(const protocol::PVqcStat& stat) override;
  void reportVideoInitialOptions(const protocol::PVideoInitialOptions& options) override;
  void reportTimeConsumption(const char* name, int id, unsigned elapsed) override;
  // "rexfer kbps" (in `calls`).
  void onVideoRexferBitrate(int bitrate) override;
  // "counters uid id=value ...", "events type id@ts ...", "webagent uid a b c d".
  std::vector<std::string> records() const;

  // The event counters as the real reporter keeps them (-1 until set, ids
  // below 135); the periodic calls go to `calls` in order ("rtt",
  // "counters", "bitrates").
  void setEventCounter(int id, int value) override;
  void incEventCounter(int id, int delta) override;
  int eventCounter(int id) const override;
  int eventCounterCount() const override { return 135; }
  void calcRttValue() override { call("rtt"); }
  void reportCounters() override { call("counters"); }
  void reportPeerAudioBitrates(const std::map<unsigned, int>&) override { call("bitrates"); }
  void addGatewayRtt(int32_t ms) override;
  void addServerRtt(int32_t ms) override;
  // Whether the counter was set or added to since the last clearCounters().
  bool counterTouched(int id) const;
  void clearCounters();
  std::vector<std::string> calls() const;
  std::vector<int32_t> gatewayRtts() const;
  std::vector<int32_t> serverRtts() const;

 private:
  void add(std::string text);
  void call(const char* name);
  mutable std::mutex lock_;
  std::vector<std::string> records_;
  std::map<int, int> counters_;
  std::vector<std::string> calls_;
  std::vector<int32_t> gatewayRtts_, serverRtts_;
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
