#include "modules/remote_bitrate_estimator/remote_bitrate_estimator_single_stream.h"

#include <algorithm>

#include "system_wrappers/interface/checks.h"
#include "system_wrappers/interface/clock.h"

namespace TavroRTC {

namespace {
constexpr int64_t kBitrateWindowMs = 500;
}  // namespace

void IncomingBitrateWindow::EraseOld(int64_t now_ms) {
  while (!samples_.empty() &&
         static_cast<float>(now_ms - samples_.front().second) > kBitrateWindowMs) {
    sum_ -= samples_.front().first;
    samples_.pop_front();
  }
}

void IncomingBitrateWindow::Update(uint32_t bytes, int64_t now_ms) {
  EraseOld(now_ms);
  samples_.emplace_back(bytes, now_ms);
  sum_ += bytes;
}

uint32_t IncomingBitrateWindow::BitRate(int64_t now_ms) {
  EraseOld(now_ms);
  return static_cast<uint32_t>(static_cast<float>(sum_) * 8.0f * 1000.0f / kBitrateWindowMs + 0.5f);
}

RemoteBitrateEstimatorSingleStream::RemoteBitrateEstimatorSingleStream(
    RemoteBitrateObserver* observer, Clock* clock)
    : clock_(clock),
      observer_(observer),
      crit_sect_(CriticalSectionWrapper::CreateCriticalSection()) {
  TAVRO_CHECK(observer_ != nullptr);
}

RemoteBitrateEstimatorSingleStream::~RemoteBitrateEstimatorSingleStream() = default;

void RemoteBitrateEstimatorSingleStream::OnRttUpdate(uint32_t rtt) {
  CriticalSectionScoped lock(crit_sect_.get());
  remote_rate_.SetRtt(rtt);
}

void RemoteBitrateEstimatorSingleStream::IncomingPacket(int64_t arrival_time_ms,
                                                        uint32_t payload_size,
                                                        const RTPHeader& header) {
  CriticalSectionScoped lock(crit_sect_.get());
  auto it = overuse_detectors_.find(header.ssrc);
  if (it == overuse_detectors_.end()) {
    it = overuse_detectors_.emplace(header.ssrc, OveruseDetector(OveruseDetectorOptions())).first;
  }
  OveruseDetector& detector = it->second;
  incoming_bitrate_.Update(payload_size, arrival_time_ms);
  const BandwidthUsage prior_state = detector.State();
  const uint32_t rtp_timestamp =
      header.timestamp + static_cast<uint32_t>(header.extension.transmissionTimeOffset);
  detector.Update(static_cast<uint16_t>(payload_size), -1, rtp_timestamp, arrival_time_ms);
  if (detector.State() == kBwOverUsing) {
    const uint32_t incoming = incoming_bitrate_.BitRate(arrival_time_ms);
    if (prior_state != kBwOverUsing || remote_rate_.TimeToReduceFurther(arrival_time_ms, incoming)) {
      UpdateEstimate(arrival_time_ms);
    }
  }
}

void RemoteBitrateEstimatorSingleStream::RemoveStream(unsigned int ssrc) {
  CriticalSectionScoped lock(crit_sect_.get());
  overuse_detectors_.erase(ssrc);
}

bool RemoteBitrateEstimatorSingleStream::LatestEstimate(std::vector<unsigned int>* ssrcs,
                                                        unsigned int* bitrate_bps) const {
  TAVRO_CHECK(bitrate_bps != nullptr);
  CriticalSectionScoped lock(crit_sect_.get());
  if (!remote_rate_.ValidEstimate()) return false;
  GetSsrcs(ssrcs);
  *bitrate_bps = ssrcs->empty() ? 0 : remote_rate_.LatestEstimate();
  return true;
}

bool RemoteBitrateEstimatorSingleStream::GetStats(ReceiveBandwidthEstimatorStats*) const {
  return false;
}

int32_t RemoteBitrateEstimatorSingleStream::ChangeId(const int32_t) { return 0; }

int32_t RemoteBitrateEstimatorSingleStream::Process() {
  if (TimeUntilNextProcess() > 0) return 0;
  UpdateEstimate(clock_->TimeInMilliseconds());
  last_process_time_ = clock_->TimeInMilliseconds();
  return 0;
}

int32_t RemoteBitrateEstimatorSingleStream::TimeUntilNextProcess() {
  if (last_process_time_ < 0) return 0;
  return static_cast<int32_t>(last_process_time_ + kProcessIntervalMs -
                              clock_->TimeInMilliseconds());
}

void RemoteBitrateEstimatorSingleStream::UpdateEstimate(int64_t time_now) {
  CriticalSectionScoped lock(crit_sect_.get());
  BandwidthUsage bw_state = kBwNormal;
  double sum_noise_var = 0.0;
  for (auto it = overuse_detectors_.begin(); it != overuse_detectors_.end();) {
    const int64_t last = it->second.time_of_last_received_packet();
    if (last >= 0 && time_now - last > kStreamTimeOutMs) {
      it = overuse_detectors_.erase(it);
      continue;
    }
    sum_noise_var += it->second.NoiseVar();
    // Over-use before under-use before normal.
    if (it->second.State() > bw_state) bw_state = it->second.State();
    ++it;
  }
  if (overuse_detectors_.empty()) {
    remote_rate_.Reset();
    return;
  }
  const double mean_noise_var = sum_noise_var / static_cast<double>(overuse_detectors_.size());
  const RateControlInput input(bw_state, incoming_bitrate_.BitRate(time_now), mean_noise_var);
  const RateControlRegion region = remote_rate_.Update(&input, time_now);
  const unsigned int target_bitrate = remote_rate_.UpdateBandwidthEstimate(time_now);
  if (remote_rate_.ValidEstimate()) {
    std::vector<unsigned int> ssrcs;
    GetSsrcs(&ssrcs);
    observer_->OnRemoteEstimate(ssrcs, target_bitrate);
  }
  for (auto& entry : overuse_detectors_) entry.second.SetRateControlRegion(region);
}

void RemoteBitrateEstimatorSingleStream::GetSsrcs(std::vector<unsigned int>* ssrcs) const {
  TAVRO_CHECK(ssrcs != nullptr);
  ssrcs->clear();
  for (const auto& entry : overuse_detectors_) ssrcs->push_back(entry.first);
}

RemoteBitrateEstimator* RemoteBitrateEstimatorFactory::Create(RemoteBitrateObserver* observer,
                                                              Clock* clock) const {
  return new RemoteBitrateEstimatorSingleStream(observer, clock);
}

RemoteBitrateEstimator* AbsoluteSendTimeEstimatorFactory::Create(RemoteBitrateObserver* observer,
                                                                 Clock* clock) const {
  return new RemoteBitrateEstimatorSingleStream(observer, clock);
}

}  // namespace TavroRTC
