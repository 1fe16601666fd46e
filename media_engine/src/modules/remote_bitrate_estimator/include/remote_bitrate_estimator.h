// The receive-side bandwidth estimate from packet arrival times, and its
// two factories (both build the same estimator).
#pragma once

#include <cstdint>
#include <vector>

#include "modules/rtp_rtcp/interface/rtp_header.h"
#include "modules/utility/interface/module.h"

namespace TavroRTC {

class Clock;

// The video engine: it sends the estimate back as REMB.
class RemoteBitrateObserver {
 public:
  virtual void OnRemoteEstimate(const std::vector<unsigned int>& ssrcs, unsigned int bitrate) = 0;

 protected:
  virtual ~RemoteBitrateObserver() = default;
};

struct ReceiveBandwidthEstimatorStats {
  int64_t total_propagation_time_delta_ms = 0;
};

class RemoteBitrateEstimator : public Module {
 public:
  ~RemoteBitrateEstimator() override = default;
  virtual void OnRttUpdate(uint32_t rtt) = 0;
  virtual void IncomingPacket(int64_t arrival_time_ms, uint32_t payload_size,
                              const RTPHeader& header) = 0;
  virtual void RemoveStream(unsigned int ssrc) = 0;
  // False while there is no valid estimate; bitrate_bps must not be null.
  virtual bool LatestEstimate(std::vector<unsigned int>* ssrcs,
                              unsigned int* bitrate_bps) const = 0;
  virtual bool GetStats(ReceiveBandwidthEstimatorStats* output) const = 0;
};

// Both return a new estimator owned by the caller; observer and clock are
// borrowed.
struct RemoteBitrateEstimatorFactory {
  virtual ~RemoteBitrateEstimatorFactory() = default;
  virtual RemoteBitrateEstimator* Create(RemoteBitrateObserver* observer, Clock* clock) const;
};

struct AbsoluteSendTimeEstimatorFactory : public RemoteBitrateEstimatorFactory {
  RemoteBitrateEstimator* Create(RemoteBitrateObserver* observer, Clock* clock) const override;
};

}  // namespace TavroRTC
