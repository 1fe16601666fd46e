#include "modules/remote_bitrate_estimator/bitrate_controller_impl.h"

#include <algorithm>

#include "system_wrappers/interface/clock.h"

namespace TavroRTC {

class BitrateControllerImpl::RtcpBandwidthObserverImpl : public RtcpRateObserver {
 public:
  explicit RtcpBandwidthObserverImpl(BitrateControllerImpl* owner) : owner_(owner) {}
  ~RtcpBandwidthObserverImpl() override = default;

  void OnEstimatedBitrate(uint32_t bitrate) override { owner_->OnReceivedEstimatedBitrate(bitrate); }

  void OnReceiverReport(const std::vector<RTCPReportBlock>& report_blocks, uint16_t rtt,
                        int64_t now_ms) override {
    if (report_blocks.empty()) return;
    int fraction_lost_aggregate = 0;
    int total_number_of_packets = 0;
    for (const RTCPReportBlock& block : report_blocks) {
      uint32_t previous = 0;
      auto seq = ssrc_to_last_received_extended_high_seq_num_.find(block.sourceSSRC);
      if (seq != ssrc_to_last_received_extended_high_seq_num_.end()) previous = seq->second;
      const int number_of_packets = static_cast<int32_t>(block.extendedHighSeqNum - previous);
      fraction_lost_aggregate += number_of_packets * block.fractionLost;
      total_number_of_packets += number_of_packets;
      ssrc_to_last_received_extended_high_seq_num_[block.sourceSSRC] = block.extendedHighSeqNum;
    }
    if (total_number_of_packets == 0) {
      fraction_lost_aggregate = 0;
    } else {
      fraction_lost_aggregate =
          (fraction_lost_aggregate + total_number_of_packets / 2) / total_number_of_packets;
    }
    if (fraction_lost_aggregate > 255) return;
    owner_->OnReceivedRtcpReceiverReport(static_cast<uint8_t>(fraction_lost_aggregate), rtt,
                                         total_number_of_packets, static_cast<uint32_t>(now_ms));
  }

 private:
  std::map<uint32_t, uint32_t> ssrc_to_last_received_extended_high_seq_num_;
  BitrateControllerImpl* const owner_;
};

BitrateController* BitrateController::Create(Clock* clock, bool enforce_min_bitrate) {
  return new BitrateControllerImpl(clock, enforce_min_bitrate);
}

BitrateControllerImpl::BitrateControllerImpl(Clock* clock, bool enforce_min_bitrate)
    : clock_(clock),
      last_bitrate_update_ms_(clock->TimeInMilliseconds()),
      critsect_(CriticalSectionWrapper::CreateCriticalSection()),
      enforce_min_bitrate_(enforce_min_bitrate) {}

BitrateControllerImpl::~BitrateControllerImpl() = default;

int32_t BitrateControllerImpl::ChangeId(const int32_t) { return 0; }

RtcpRateObserver* BitrateControllerImpl::CreateRtcpRateObserver() {
  return new RtcpBandwidthObserverImpl(this);
}

void BitrateControllerImpl::SetBitrateObserver(BitrateObserver* observer, uint32_t start_bitrate,
                                               uint32_t min_bitrate, uint32_t max_bitrate) {
  CriticalSectionScoped lock(critsect_.get());
  auto it = std::find_if(bitrate_observers_.begin(), bitrate_observers_.end(),
                         [observer](const ObserverEntry& e) { return e.observer == observer; });
  if (it != bitrate_observers_.end()) {
    it->config = {start_bitrate, min_bitrate, max_bitrate};
  } else {
    bitrate_observers_.push_back({observer, {start_bitrate, min_bitrate, max_bitrate}});
  }
  uint32_t sum_start = 0, sum_min = 0, sum_max = 0;
  for (const ObserverEntry& e : bitrate_observers_) {
    sum_start += e.config.start_bitrate;
    sum_min += e.config.min_bitrate;
    sum_max += e.config.max_bitrate;
  }
  if (bitrate_observers_.size() == 1) bandwidth_estimation_.SetSendBitrate(sum_start);
  bandwidth_estimation_.SetMinMaxBitrate(sum_min, sum_max);
}

void BitrateControllerImpl::RemoveBitrateObserver(BitrateObserver* observer) {
  CriticalSectionScoped lock(critsect_.get());
  bitrate_observers_.remove_if([observer](const ObserverEntry& e) { return e.observer == observer; });
}

void BitrateControllerImpl::EnforceMinBitrate(bool) {}
void BitrateControllerImpl::SetCodecMode(int) {}

void BitrateControllerImpl::OnReceivedEstimatedBitrate(uint32_t bitrate) {
  CriticalSectionScoped lock(critsect_.get());
  bandwidth_estimation_.UpdateReceiverEstimate(bitrate);
  MaybeTriggerOnNetworkChanged();
}

int32_t BitrateControllerImpl::TimeUntilNextProcess() {
  CriticalSectionScoped lock(critsect_.get());
  const int64_t elapsed = clock_->TimeInMilliseconds() - last_bitrate_update_ms_;
  return static_cast<int32_t>(std::max<int64_t>(0, kProcessIntervalMs - elapsed));
}

int32_t BitrateControllerImpl::Process() {
  if (TimeUntilNextProcess() > 0) return 0;
  {
    CriticalSectionScoped lock(critsect_.get());
    bandwidth_estimation_.UpdateEstimate(static_cast<uint32_t>(clock_->TimeInMilliseconds()));
    MaybeTriggerOnNetworkChanged();
  }
  last_bitrate_update_ms_ = clock_->TimeInMilliseconds();
  return 0;
}

void BitrateControllerImpl::OnReceivedRtcpReceiverReport(uint8_t fraction_loss, uint16_t rtt,
                                                         int number_of_packets, uint32_t now_ms) {
  CriticalSectionScoped lock(critsect_.get());
  bandwidth_estimation_.UpdateReceiverBlock(fraction_loss, rtt, number_of_packets, now_ms);
  MaybeTriggerOnNetworkChanged();
}

void BitrateControllerImpl::MaybeTriggerOnNetworkChanged() {
  uint32_t bitrate = 0, rtt = 0;
  uint8_t fraction_loss = 0;
  bandwidth_estimation_.CurrentEstimate(&bitrate, &fraction_loss, &rtt);
  if (notified_ && bitrate == last_bitrate_bps_ && fraction_loss == last_fraction_loss_ &&
      rtt == last_rtt_ms_) {
    return;
  }
  notified_ = true;
  last_bitrate_bps_ = bitrate;
  last_fraction_loss_ = fraction_loss;
  last_rtt_ms_ = rtt;
  OnNetworkChanged(bitrate, fraction_loss, rtt);
}

void BitrateControllerImpl::OnNetworkChanged(uint32_t bitrate, uint8_t fraction_loss,
                                             uint32_t rtt) {
  if (bitrate_observers_.empty()) return;
  uint32_t sum_min_bitrates = 0;
  for (const ObserverEntry& e : bitrate_observers_) sum_min_bitrates += e.config.min_bitrate;
  if (bitrate > sum_min_bitrates) {
    NormalRateAllocation(bitrate, fraction_loss, rtt, sum_min_bitrates);
  } else {
    LowRateAllocation(bitrate, fraction_loss, rtt, sum_min_bitrates);
  }
}

void BitrateControllerImpl::NormalRateAllocation(uint32_t bitrate, uint8_t fraction_loss,
                                                 uint32_t rtt, uint32_t sum_min_bitrates) {
  uint32_t number_of_observers = static_cast<uint32_t>(bitrate_observers_.size());
  uint32_t bitrate_per_observer = (bitrate - sum_min_bitrates) / number_of_observers;
  // By maximum, equal maxima in registration order.
  std::vector<const ObserverEntry*> ordered;
  for (const ObserverEntry& e : bitrate_observers_) ordered.push_back(&e);
  std::stable_sort(ordered.begin(), ordered.end(), [](const ObserverEntry* a, const ObserverEntry* b) {
    return a->config.max_bitrate < b->config.max_bitrate;
  });
  for (const ObserverEntry* e : ordered) {
    --number_of_observers;
    uint32_t observer_allowance = bitrate_per_observer + e->config.min_bitrate;
    if (e->config.max_bitrate < observer_allowance) {
      // What a capped observer cannot use goes to those with larger maxima.
      const uint32_t remainder = observer_allowance - e->config.max_bitrate;
      if (number_of_observers != 0) bitrate_per_observer += remainder / number_of_observers;
      observer_allowance = e->config.max_bitrate;
    }
    e->observer->OnNetworkChanged(observer_allowance, fraction_loss, rtt);
  }
}

void BitrateControllerImpl::LowRateAllocation(uint32_t bitrate, uint8_t fraction_loss, uint32_t rtt,
                                              uint32_t sum_min_bitrates) {
  if (enforce_min_bitrate_) {
    for (const ObserverEntry& e : bitrate_observers_) {
      e.observer->OnNetworkChanged(e.config.min_bitrate, fraction_loss, rtt);
    }
    bandwidth_estimation_.SetSendBitrate(sum_min_bitrates);
  } else {
    uint32_t bitrate_left = bitrate;
    for (const ObserverEntry& e : bitrate_observers_) {
      const uint32_t allocation = std::min(bitrate_left, e.config.min_bitrate);
      e.observer->OnNetworkChanged(allocation, fraction_loss, rtt);
      bitrate_left -= allocation;
    }
    bandwidth_estimation_.SetSendBitrate(bitrate);
  }
}

bool BitrateControllerImpl::AvailableBandwidth(uint32_t* bandwidth) const {
  CriticalSectionScoped lock(critsect_.get());
  uint32_t bitrate = 0, rtt = 0;
  uint8_t fraction_loss = 0;
  bandwidth_estimation_.CurrentEstimate(&bitrate, &fraction_loss, &rtt);
  if (bitrate == 0) return false;
  *bandwidth = bitrate;
  return true;
}

}  // namespace TavroRTC
