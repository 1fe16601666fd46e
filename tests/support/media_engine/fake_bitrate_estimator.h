// A receive-side bandwidth estimator that only counts what it is given; the
// kind names which factory made it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "modules/remote_bitrate_estimator/include/remote_bitrate_estimator.h"

namespace tavro {
namespace me_test {

class FakeBitrateEstimator : public TavroRTC::RemoteBitrateEstimator {
 public:
  explicit FakeBitrateEstimator(std::string kind) : kind(std::move(kind)) {}
  void OnRttUpdate(uint32_t) override {}
  void IncomingPacket(int64_t, uint32_t, const TavroRTC::RTPHeader&) override { ++packets; }
  void RemoveStream(uint32_t) override {}
  bool LatestEstimate(std::vector<uint32_t>*, uint32_t*) const override { return false; }
  bool GetStats(TavroRTC::ReceiveBandwidthEstimatorStats*) const override { return false; }
  int32_t ChangeId(const int32_t) override { return 0; }
  int32_t TimeUntilNextProcess() override { return 1000; }
  int32_t Process() override { return 0; }
  const std::string kind;
  int packets = 0;
};

}  // namespace me_test
}  // namespace tavro
