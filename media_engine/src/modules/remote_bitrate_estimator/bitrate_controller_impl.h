#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <vector>

#include "modules/remote_bitrate_estimator/include/bitrate_controller.h"
#include "modules/remote_bitrate_estimator/send_side_bandwidth_estimation.h"
#include "modules/rtp_rtcp/source/rtcp_receiver.h"
#include "system_wrappers/interface/critical_section_wrapper.h"

namespace TavroRTC {

class BitrateControllerImpl : public BitrateController {
 public:
  static constexpr int64_t kProcessIntervalMs = 25;

  BitrateControllerImpl(Clock* clock, bool enforce_min_bitrate);
  ~BitrateControllerImpl() override;

  int32_t ChangeId(const int32_t id) override;
  int32_t TimeUntilNextProcess() override;
  int32_t Process() override;

  RtcpRateObserver* CreateRtcpRateObserver() override;
  bool AvailableBandwidth(uint32_t* bandwidth) const override;
  void SetBitrateObserver(BitrateObserver* observer, uint32_t start_bitrate,
                          uint32_t min_bitrate, uint32_t max_bitrate) override;
  void RemoveBitrateObserver(BitrateObserver* observer) override;
  void EnforceMinBitrate(bool enforce_min_bitrate) override;
  void SetCodecMode(int mode) override;

  // From the RTCP-facing object.
  void OnReceivedEstimatedBitrate(uint32_t bitrate);
  void OnReceivedRtcpReceiverReport(uint8_t fraction_loss, uint16_t rtt, int number_of_packets,
                                    uint32_t now_ms);

 private:
  class RtcpBandwidthObserverImpl;
  struct BitrateConfiguration {
    uint32_t start_bitrate;
    uint32_t min_bitrate;
    uint32_t max_bitrate;
  };
  struct ObserverEntry {
    BitrateObserver* observer;
    BitrateConfiguration config;
  };

  void MaybeTriggerOnNetworkChanged();
  void OnNetworkChanged(uint32_t bitrate, uint8_t fraction_loss, uint32_t rtt);
  void NormalRateAllocation(uint32_t bitrate, uint8_t fraction_loss, uint32_t rtt,
                            uint32_t sum_min_bitrates);
  void LowRateAllocation(uint32_t bitrate, uint8_t fraction_loss, uint32_t rtt,
                         uint32_t sum_min_bitrates);

  Clock* const clock_;
  int64_t last_bitrate_update_ms_;
  std::unique_ptr<CriticalSectionWrapper> critsect_;
  SendSideBandwidthEstimation bandwidth_estimation_;
  std::list<ObserverEntry> bitrate_observers_;
  const bool enforce_min_bitrate_;
  // Nothing notified yet: the first evaluation notifies.
  bool notified_ = false;
  uint32_t last_bitrate_bps_ = 0;
  uint8_t last_fraction_loss_ = 0;
  uint32_t last_rtt_ms_ = 0;
};

}  // namespace TavroRTC
