// The statistics collector of one call: every 2000 ms the traffic rates and
// the application's RtcStats, every 30 s the "**CALL STATS" line, every few
// seconds a report window of event counters for the call reporter, and the
// final statistics when the call ends. Runs on the default worker; only the
// error cache is locked (other threads fill it).
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "IRtcEngineEventHandler.h"
#include "rtc_sdk/src/base/rtc_clock.h"
#include "rtc_sdk/src/base/sigslot.h"
#include "rtc_sdk/src/call/call_context.h"
#include "rtc_sdk/src/call/qos_data.h"
#include "rtc_sdk/src/call/transport_interfaces.h"
#include "rtc_sdk_private/src/call_engine/system_monitor.h"

namespace tavro {
namespace rtc {

// The network engine's totals.
struct CallTrafficTotals {
  uint32_t txBytes = 0, rxBytes = 0, txPackets = 0, rxPackets = 0;
  uint32_t damagedPackets = 0, exceedMtuPackets = 0;
};

// The call statistics' view of their call (and, as its base, the monitor's).
class ICallStatEnv : public ISystemMonitorEnv {
 public:
  virtual base::IRtcClock& clock() = 0;
  virtual CallTrafficTotals trafficTotals() = 0;
  // The report service's byte total.
  virtual uint32_t reportBytes() = 0;
  virtual void notifyRtcStats(const RtcStats& stats) = 0;
  virtual void notifyLeaveChannel(const RtcStats& stats) = 0;
  virtual bool quickReport() = 0;
  virtual bool inChannel() = 0;
  virtual int peerCount() = 0;
  virtual std::map<unsigned, int> peerAudioBitrates() = 0;
  virtual unsigned roundTripMs() = 0;
  // The first peer-to-peer record; false when there is none.
  virtual bool p2pStat(PeerP2PStat& stat) = 0;
  // The adapter's two statistics figures; false when its query fails.
  virtual bool mediaEngineFigures(uint16_t& first, uint16_t& second) = 0;
  // Counter 42's bits.
  virtual int muteFlags() = 0;
  // The client role, only when "rtc.channel_profile" is 1.
  virtual bool reportedClientRole(int& role) = 0;
  // "rtc.video.enabled".
  virtual bool videoEnabled() = 0;
  // The call manager's packet and frame observer filters report theirs.
  virtual void reportObserverStats(ICallReporter& reporter) = 0;
  // The adapter's periodic hook, at the end of every tick.
  virtual void mediaEnginePeriodic() = 0;
};

// What the engine's assembly supplies from above the call layer.
struct CallStatHooks {
  std::function<void(const RtcStats&)> rtcStats;
  std::function<void(const RtcStats&)> leaveChannel;
  std::function<CallTrafficTotals()> trafficTotals;
  std::function<uint32_t()> reportBytes;
  std::function<commons::network::network_info_t()> networkInfo;
  // Null result: no pings.
  std::function<std::unique_ptr<IPingTargets>(IPingTargets::Callback, int)> pingClient;
  std::function<int()> baseContextFigure;
};

class CallStat : public ICallStat, public sigslot::has_slots<sigslot::thread::st> {
 public:
  // `signals` (may be null) carries the VUR quality, network-change, ZEZI
  // and counters-reported signals; `owned` is an environment to keep.
  CallStat(ICallStatEnv& env, CallContext::SignalCollection* signals, std::unique_ptr<ICallStatEnv> owned = nullptr);
  ~CallStat() override;
  CallStat(const CallStat&) = delete;
  CallStat& operator=(const CallStat&) = delete;

  // ICallStat
  void cacheError(int code) override;
  std::vector<int32_t> cachedErrors();
  void updateAudioTraceStats(const InternalRemoteAudioStats& stats) override;
  void updateVideoTraceStats(const che::LocalVideoStats& local, const che::RemoteVideoStats& remote) override;
  void forceReport() override { onTimer(true); }
  void countAssembledAudio(bool retransmission, uint8_t codec, uint32_t bytes) override;
  void countSentAudio(bool voice, uint8_t codec, uint32_t bytes) override;
  void countSentVideo(uint8_t streamType, bool keyFrame, uint32_t bytes) override;
  void recordSend(Kind kind, bool failed, uint32_t elapsedMs) override;
  void recordReceive(Kind kind, bool dropped, uint32_t bytes, uint32_t elapsedMs) override;
  // Not kept here (the call manager reads 0 and 0 as before).
  uint32_t sentVideoFrameRate() const override { return 0; }
  uint32_t sentVideoBitrate() const override { return 0; }

  void onTimer(bool force);
  void onVurQosStat(int linkId, const signal::QosData& data);
  void toRtcStats(RtcStats& stats) const;
  // The 30 s line as it is logged.
  std::string statLine();
  void addBroadcastTxBytes(uint32_t bytes) override { traffic_.broadcastTxBytes += bytes; }
  void addBroadcastRxBytes(uint32_t bytes) override { traffic_.broadcastRxBytes += bytes; }
  // The three state flags the call manager sets from sent packets.
  void setStateFlags(uint8_t audio, uint8_t video, uint8_t video2) {
    flags_[0] = audio;
    flags_[1] = video;
    flags_[2] = video2;
  }

  SystemMonitor& monitor() { return *monitor_; }

  static std::string durationText(uint32_t seconds);
  static std::string sizeText(uint32_t value);

  // The traffic block; also kept as the tick and report snapshots. Rates are
  // 32-bit: a 200-user channel is received at some 88 000 kbit/s.
  struct Traffic {
    uint64_t startMs = 0;
    uint32_t duration = 0;
    uint32_t txBytes = 0, rxBytes = 0;
    uint32_t txKbps = 0, rxKbps = 0;
    uint32_t txPackets = 0, rxPackets = 0;
    uint32_t txPacketRate = 0, rxPacketRate = 0;
    uint32_t broadcastTxBytes = 0, broadcastRxBytes = 0, reportBytes = 0;
    uint32_t broadcastTxKbps = 0, broadcastRxKbps = 0, reportKbps = 0;
    uint32_t audioTxBytes = 0, audioRxBytes = 0;
    uint32_t audioTxKbps = 0, audioRxKbps = 0;
    uint32_t videoTxBytes = 0, videoRxBytes = 0;
    uint32_t videoTxKbps = 0, videoRxKbps = 0;
    uint16_t p2p[5] = {0, 0, 0, 0, 0};
  };
  const Traffic& traffic() const { return traffic_; }

 private:
  void updateStat(const Traffic& snapshot, uint32_t elapsedMs);
  void reportWindow(uint32_t gap);
  void updateChatEngineCounters(uint32_t gap);
  void updateTraceCounters(uint32_t gap);
  void updateQosCounters(uint32_t gap);
  void reportEventCounters(ICallReporter& reporter, ICallCounterReporter& counters);

  std::unique_ptr<ICallStatEnv> owned_;
  ICallStatEnv& env_;
  std::unique_ptr<commons::timer_base> timer_;
  Traffic traffic_, tickSnapshot_, reportSnapshot_;
  bool firstTick_ = true;

  // Trace accumulators, cleared after every report window.
  struct Trace {
    uint16_t audio[6] = {0, 0, 0, 0, 0, 0};
    uint32_t audioSamples = 0;
    uint16_t local[13] = {};  // L2 .. L14
    uint16_t latestL0 = 0, latestL1 = 0;
    uint32_t localFrames = 0;
    uint16_t remote[6] = {};  // R0 .. R5
    uint32_t remoteFrames = 0;
    uint8_t remoteGauge = 0;
    int32_t chatRates[2] = {0, 0};  // event fields 29 and 30
    uint32_t further[2] = {0, 0};
  } trace_;

  // Counted packets of the window.
  struct PacketCounts {
    uint32_t sentAudio = 0, assembledAudio = 0, resentAudio = 0;
    uint32_t audioSendFailures = 0, audioReceiveFailures = 0;
    uint32_t sentVideo = 0, receivedVideo = 0;
    uint32_t videoSendFailures = 0, videoReceiveFailures = 0;
  } packets_;

  uint32_t events_[37] = {};  // the previous event record
  uint8_t flags_[3] = {0, 0, 0};

  std::mutex errorLock_;
  std::deque<int32_t> errors_;

  // Video down, video up, audio down, audio up.
  std::deque<signal::QosQuality> quality_[4];

  std::unique_ptr<SystemMonitor> monitor_;
  uint32_t lastTick_ = 0, lastPrint_ = 0, lastReport_ = 0;
  bool hasPrint_ = false, hasReport_ = false, takeReportSnapshot_ = false;
};

// The real statistics of a call: its environment is the call context and
// the hooks.
std::unique_ptr<ICallStat> createCallStat(CallContext& call, CallStatHooks hooks);

}  // namespace rtc
}  // namespace tavro
