// One over-use detector per sending SSRC over one rate controller.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "modules/remote_bitrate_estimator/include/remote_bitrate_estimator.h"
#include "modules/remote_bitrate_estimator/overuse_detector.h"
#include "modules/remote_bitrate_estimator/remote_rate_control.h"
#include "system_wrappers/interface/critical_section_wrapper.h"

namespace TavroRTC {

// Payload bytes of the last 500 ms.
class IncomingBitrateWindow {
 public:
  void Update(uint32_t bytes, int64_t now_ms);
  uint32_t BitRate(int64_t now_ms);

 private:
  void EraseOld(int64_t now_ms);
  std::list<std::pair<uint32_t, int64_t>> samples_;
  uint32_t sum_ = 0;
};

class RemoteBitrateEstimatorSingleStream : public RemoteBitrateEstimator {
 public:
  static constexpr int64_t kStreamTimeOutMs = 2000;
  static constexpr int64_t kProcessIntervalMs = 1000;

  // observer must not be null; both are borrowed.
  RemoteBitrateEstimatorSingleStream(RemoteBitrateObserver* observer, Clock* clock);
  ~RemoteBitrateEstimatorSingleStream() override;

  void OnRttUpdate(uint32_t rtt) override;
  void IncomingPacket(int64_t arrival_time_ms, uint32_t payload_size,
                      const RTPHeader& header) override;
  void RemoveStream(unsigned int ssrc) override;
  bool LatestEstimate(std::vector<unsigned int>* ssrcs, unsigned int* bitrate_bps) const override;
  bool GetStats(ReceiveBandwidthEstimatorStats* output) const override;

  int32_t ChangeId(const int32_t id) override;
  int32_t Process() override;
  int32_t TimeUntilNextProcess() override;

 private:
  void UpdateEstimate(int64_t time_now);
  void GetSsrcs(std::vector<unsigned int>* ssrcs) const;

  Clock* const clock_;
  std::map<unsigned int, OveruseDetector> overuse_detectors_;
  IncomingBitrateWindow incoming_bitrate_;
  RemoteRateControl remote_rate_;
  RemoteBitrateObserver* const observer_;
  std::unique_ptr<CriticalSectionWrapper> crit_sect_;
  int64_t last_process_time_ = -1;
};

}  // namespace TavroRTC
