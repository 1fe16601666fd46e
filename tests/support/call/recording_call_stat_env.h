// The call statistics' and system monitor's view of a call, for their tests:
// a manual clock, scripted totals and CPU figures, a recording ping client
// (nothing is sent) and the recording call reporter. Header only; link the
// target that builds the call statistics.
#pragma once

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "rtc_sdk_private/src/call_engine/call_stat.h"
#include "tests/support/call/recording_call_reporter.h"
#include "tests/support/rtc/manual_rtc_clock.h"

namespace tavro {
namespace rtc {
namespace fake_call {

// What the scripted sampler answers.
struct CpuFigures {
  unsigned total = 0, app = 0, cores = 4, online = 4, load = 1, battery = 255;
  bool ok = true;
};

class ScriptedCpuSampler : public ICpuSampler {
 public:
  explicit ScriptedCpuSampler(const CpuFigures& figures) : f_(figures) {}
  bool usage(unsigned& total, unsigned& app) override {
    total = f_.total;
    app = f_.app;
    return f_.ok;
  }
  unsigned cores() override { return f_.cores; }
  unsigned onlineCores() override { return f_.online; }
  unsigned loadAverage() override { return f_.load; }
  unsigned batteryLevel() override { return f_.battery; }

 private:
  const CpuFigures& f_;
};

// Keeps the addresses it was given; replies come through reply().
class RecordingPingTargets : public IPingTargets {
 public:
  RecordingPingTargets(Callback callback, std::vector<std::string>& log) : callback_(std::move(callback)), log_(log) {}
  int add_address(const std::string& host, int interval_ms) override {
    log_.push_back("add " + host + " " + std::to_string(interval_ms));
    return 0;
  }
  int remove_all_addresses() override {
    log_.push_back("clear");
    return 0;
  }
  void reply(const std::string& host, int status, int rtt) { callback_(host, status, rtt); }

 private:
  Callback callback_;
  std::vector<std::string>& log_;
};

class RecordingCallStatEnv : public ICallStatEnv {
 public:
  testing::ManualRtcClock clock_;
  RecordingCallReporter reporterObject;
  bool hasReporter = true;
  CpuFigures cpu;
  bool canPing = true;
  RecordingPingTargets* ping = nullptr;  // the last one made
  std::vector<std::string> pings;
  commons::network::network_info_t network;
  int interval = 1000;
  bool gatewaySetting = false;
  bool hasEvents = false;
  uint32_t events[37] = {};
  int baseFigure = 0;
  std::vector<signal::EndpointQualityData> qualities;
  int eventProcessingEmits = 0;

  CallTrafficTotals totals;
  uint32_t reportByteTotal = 0;
  std::vector<RtcStats> rtcStats;
  std::vector<RtcStats> leaves;
  bool quick = false;
  bool joined = true;
  int peers = 0;
  unsigned rtt = 0;
  bool hasP2p = false;
  PeerP2PStat p2p;
  int mute = 0;
  bool profileOne = false;
  int role = 1;
  bool video = true;
  int observerReports = 0;
  int periodicCalls = 0;

  std::unique_ptr<ICpuSampler> createCpuSampler() override {
    return std::unique_ptr<ICpuSampler>(new ScriptedCpuSampler(cpu));
  }
  std::unique_ptr<IPingTargets> createPingClient(IPingTargets::Callback callback, int intervalMs) override {
    if (!canPing) return nullptr;
    pings.push_back("made " + std::to_string(intervalMs));
    ping = new RecordingPingTargets(std::move(callback), pings);
    return std::unique_ptr<IPingTargets>(ping);
  }
  commons::network::network_info_t networkInfo() override { return network; }
  int pingInterval() override { return interval; }
  bool pingGateway() override { return gatewaySetting; }
  ICallReporter* reporter() override { return hasReporter ? &reporterObject : nullptr; }
  ICallCounterReporter* counterReporter() override { return hasReporter ? &reporterObject : nullptr; }
  bool engineEvents(uint32_t fields[37]) override {
    if (hasEvents) std::memcpy(fields, events, sizeof events);
    return hasEvents;
  }
  int baseContextFigure() override { return baseFigure; }
  void emitEventProcessing(commons::perf_counter_data&, commons::perf_counter_data&) override {
    ++eventProcessingEmits;
  }
  void emitEngineQuality(const signal::EndpointQualityData& data) override { qualities.push_back(data); }

  base::IRtcClock& clock() override { return clock_; }
  CallTrafficTotals trafficTotals() override { return totals; }
  uint32_t reportBytes() override { return reportByteTotal; }
  void notifyRtcStats(const RtcStats& stats) override { rtcStats.push_back(stats); }
  void notifyLeaveChannel(const RtcStats& stats) override { leaves.push_back(stats); }
  bool quickReport() override { return quick; }
  bool inChannel() override { return joined; }
  int peerCount() override { return peers; }
  std::map<unsigned, int> peerAudioBitrates() override { return {}; }
  unsigned roundTripMs() override { return rtt; }
  bool p2pStat(PeerP2PStat& stat) override {
    if (hasP2p) stat = p2p;
    return hasP2p;
  }
  bool mediaEngineFigures(uint16_t&, uint16_t&) override { return false; }
  int muteFlags() override { return mute; }
  bool reportedClientRole(int& r) override {
    if (profileOne) r = role;
    return profileOne;
  }
  bool videoEnabled() override { return video; }
  void reportObserverStats(ICallReporter&) override { ++observerReports; }
  void mediaEnginePeriodic() override { ++periodicCalls; }
};

}  // namespace fake_call
}  // namespace rtc
}  // namespace tavro
