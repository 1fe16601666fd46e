// The engine's receive-side bandwidth estimator: one current estimator that
// follows the senders' header extensions. The first packet carrying the
// absolute send time switches to the absolute-send-time estimator; the 30th
// packet in a row without it switches back.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "modules/remote_bitrate_estimator/include/remote_bitrate_estimator.h"

namespace TavroRTC {

class ReceiveBitrateEstimatorHolder : public RemoteBitrateEstimator {
 public:
  // (observer, control mode, minimum bitrate) → a new estimator.
  using Factory = std::function<std::unique_ptr<RemoteBitrateEstimator>(
      RemoteBitrateObserver* observer, int controlMode, uint32_t minBitrateBps)>;

  static constexpr int kSwitchBackPackets = 30;

  ReceiveBitrateEstimatorHolder(RemoteBitrateObserver* observer, int controlMode,
                                uint32_t minBitrateBps, Factory timeOffsetFactory,
                                Factory absSendTimeFactory);

  void OnRttUpdate(uint32_t rtt) override;
  void IncomingPacket(int64_t arrivalTimeMs, uint32_t payloadSize, const RTPHeader& header) override;
  void RemoveStream(uint32_t ssrc) override;
  bool LatestEstimate(std::vector<uint32_t>* ssrcs, uint32_t* bitrateBps) const override;
  bool GetStats(ReceiveBandwidthEstimatorStats* output) const override;
  int32_t ChangeId(const int32_t) override { return 0; }
  int32_t TimeUntilNextProcess() override;
  int32_t Process() override;

  bool absoluteSendTimeMode() const;
  // Called when a new estimator, due at once, takes over.
  void SetWakeUp(std::function<void()> wake);

 private:
  void Replace(const Factory& factory);

  mutable std::mutex lock_;
  RemoteBitrateObserver* const observer_;
  const int control_mode_;
  const uint32_t min_bitrate_bps_;
  const Factory time_offset_factory_;
  const Factory abs_send_time_factory_;
  std::unique_ptr<RemoteBitrateEstimator> current_;
  bool abs_send_time_mode_ = false;
  int packets_without_abs_send_time_ = 0;
  std::function<void()> wake_;
};

}  // namespace TavroRTC
