// The receive-side bandwidth estimator as the video engine and the RTP
// modules call it. The estimators of the RTP side implement it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "modules/utility/interface/module.h"

namespace TavroRTC {

struct RTPHeader;

class RemoteBitrateObserver {
 public:
  virtual ~RemoteBitrateObserver() {}
  virtual void OnReceiveBitrateChanged(const std::vector<uint32_t>& ssrcs, uint32_t bitrate) = 0;
};

class RemoteBitrateEstimator : public Module {
 public:
  ~RemoteBitrateEstimator() override {}
  virtual void IncomingPacket(int64_t arrivalTimeMs, size_t payloadSize,
                              const RTPHeader& header) = 0;
  virtual void RemoveStream(uint32_t ssrc) = 0;
  // False when there is no estimate yet.
  virtual bool LatestEstimate(std::vector<uint32_t>* ssrcs, uint32_t* bitrateBps) const = 0;
};

}  // namespace TavroRTC
