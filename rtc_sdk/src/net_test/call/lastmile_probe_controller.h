// One last-mile probe for the application: ping-pong and a short downlink
// stream, then the uplink and downlink bandwidth ramps, a quality rating on
// the way and one result record at the end. Single-threaded on the call's
// worker; timers on the given clock.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "rtc_sdk/include/IRtcEngineEventHandler.h"
#include "rtc_sdk/src/base/rtc_clock.h"
#include "rtc_sdk/src/base/sigslot.h"
#include "rtc_sdk/src/net_test/call/lastmile_probe_client.h"

namespace tavro {
namespace rtc {

struct LastmileTestPingPongTs {
  uint64_t pingTs = 0;
  uint64_t serverTs = 0;
  uint64_t receiveTs = 0;
};

// What the controller needs of its call: the network type and the two
// notifications to the application.
class ILastmileProbeHost {
 public:
  virtual ~ILastmileProbeHost() {}
  virtual int networkType() const = 0;
  virtual void onLastmileQuality(int quality) = 0;
  virtual void onLastmileProbeResult(const LastmileProbeResult& result) = 0;
};

class LastmileTestController : public ILastmileTestClientObserver, public sigslot::has_slots<> {
 public:
  enum Phase { kDetectNone = 0, kPhasePingPong = 1, kPhaseUplink = 2, kPhaseDownlink = 3 };
  enum State { kFinished = 1, kFinishedWithoutBandwidth = 2, kFailed = 3 };

  // `networkChanged` may be null.
  LastmileTestController(base::IRtcClock& clock, ILastmileProbeTransport& transport,
                         ILastmileProbeHost& host, sigslot::signal3<bool, int, int>* networkChanged,
                         bool uplink, bool downlink, uint32_t expectedUplinkBps,
                         uint32_t expectedDownlinkBps);
  ~LastmileTestController() override;

  LastmileTestClient& client() { return client_; }

  // ILastmileTestClientObserver.
  void onDetectionReady() override;
  void onDetectionResponse(DetectionMode mode, DetectionResult result,
                           const std::map<unsigned char, unsigned int>* values) override;
  void onDetectionData(uint32_t seq, uint16_t length) override;
  void onDetectionStat(uint32_t seq, uint32_t value0, uint32_t value1, uint32_t value2) override;
  void onDetectionPong(uint32_t seq, uint64_t pingTs, uint64_t serverTs, uint16_t length) override;

  void onNetworkChanged(bool ipLayerChanged, int, int);
  void onTimer();

  bool getTxOptions(uint32_t& interval, uint32_t& size) const;
  static bool getTxOptionsByBps(const uint32_t& bps, uint32_t& interval, uint32_t& size);
  uint32_t getCurDetectBps() const;
  static void getMeanAndMeanDeviation(const std::vector<uint32_t>& values, uint32_t& mean,
                                      uint32_t& meanDeviation);

  // Read-outs for tests.
  Phase phase() const { return phase_; }
  int rampupPhase() const { return rampupPhase_; }
  uint32_t rtt() const { return rtt_; }
  uint16_t keepLimit() const { return keepLimit_; }
  uint32_t duallinkLossrate() const { return duallinkLossrate_; }
  uint32_t uplinkJitter() const { return uplinkJitter_; }
  uint32_t downlinkJitter() const { return downlinkJitter_; }
  bool finished() const { return finished_; }

  // The phase-1 computations, also for tests.
  void calcAndUpdateRtt();
  void calcAndUpdateJitter();
  void addPingPongRecord(const LastmileTestPingPongTs& ts) { pingPongs_.push_back(ts); }

 private:
  void setTimeout(uint32_t ms);
  void rearm(uint32_t ms);
  int startPinpongTest(uint32_t intervalMs, uint16_t size);
  int startUplinkBwe(uint32_t uplinkSetting);
  int startDownlinkBwe(uint32_t durationMs);
  void stopCurTestPhase();
  void finishTesting();
  void fail();
  void afterUplink();
  void calcAndUpdateDuallinkLossrate();
  void calcAndUpdateDownlinkLossrate();
  void calcAndUpdateUplinkLossrate();
  void calcAndUpdateDownlinkRecvBps();
  int checkUplinkBweFinished();
  int checkDownlinkBweFinished();
  void reportLatmileQuality();
  void reportLatmileProbeResult(const LastmileProbeResult& result);
  static void dumpResult(const LastmileProbeResult& result);

  base::IRtcClock& clock_;
  ILastmileProbeHost& host_;
  const bool uplink_;
  const bool downlink_;
  const uint32_t expectedUplinkBps_;
  const uint32_t expectedDownlinkBps_;
  std::vector<std::pair<uint32_t, uint32_t>> ramp_;
  LastmileTestClient client_;
  Phase phase_ = kDetectNone;
  int rampupPhase_ = -1;
  std::unique_ptr<commons::timer_base> timer_;
  bool silence_ = false;
  std::vector<LastmileTestPingPongTs> pingPongs_;
  std::vector<uint32_t> downlinkSeqs_;
  std::vector<uint32_t> uplinkRecvBps_;
  std::vector<uint32_t> downlinkRecvBps_;
  uint32_t windowBytes_ = 0;
  uint32_t windowPackets_ = 0;
  uint64_t windowStartMs_ = 0;
  uint16_t pingInterval_ = 0;
  uint32_t duallinkLossrate_ = 0;
  uint32_t uplinkLossrate_ = 0;
  uint32_t downlinkLossrate_ = 0;
  uint32_t rtt_ = 0;
  uint32_t uplinkJitter_ = 0;
  uint32_t downlinkJitter_ = 0;
  uint32_t uplinkBandwidth_ = 0;
  uint32_t downlinkBandwidth_ = 0;
  uint32_t uplinkPrevSend_ = 0;
  uint32_t uplinkPrevRecv_ = 0;
  uint32_t downlinkPrevSend_ = 0;
  uint32_t downlinkPrevRecv_ = 0;
  uint16_t keepCounter_ = 0;
  uint16_t keepLimit_ = 1;
  uint16_t phase3Ticks_ = 0;
  uint64_t lastUplinkSampleMs_ = 0;
  uint32_t state_ = 0;
  bool finished_ = false;
};

}  // namespace rtc
}  // namespace tavro
