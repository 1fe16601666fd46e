#include "chat_engine/video_engine/receive_bitrate_estimator_holder.h"

#include "modules/rtp_rtcp/interface/rtp_header.h"

namespace TavroRTC {

ReceiveBitrateEstimatorHolder::ReceiveBitrateEstimatorHolder(RemoteBitrateObserver* observer,
                                                             int controlMode,
                                                             uint32_t minBitrateBps,
                                                             Factory timeOffsetFactory,
                                                             Factory absSendTimeFactory)
    : observer_(observer),
      control_mode_(controlMode),
      min_bitrate_bps_(minBitrateBps),
      time_offset_factory_(std::move(timeOffsetFactory)),
      abs_send_time_factory_(std::move(absSendTimeFactory)) {
  Replace(time_offset_factory_);
}

void ReceiveBitrateEstimatorHolder::Replace(const Factory& factory) {
  current_ = factory ? factory(observer_, control_mode_, min_bitrate_bps_) : nullptr;
  if (wake_) wake_();
}

void ReceiveBitrateEstimatorHolder::SetWakeUp(std::function<void()> wake) {
  std::lock_guard<std::mutex> lock(lock_);
  wake_ = std::move(wake);
}

void ReceiveBitrateEstimatorHolder::IncomingPacket(int64_t arrivalTimeMs, uint32_t payloadSize,
                                                   const RTPHeader& header) {
  std::lock_guard<std::mutex> lock(lock_);
  if (header.extension.hasAbsoluteSendTime) {
    if (!abs_send_time_mode_) {
      Replace(abs_send_time_factory_);
      abs_send_time_mode_ = true;
    }
    packets_without_abs_send_time_ = 0;
  } else if (abs_send_time_mode_ && ++packets_without_abs_send_time_ >= kSwitchBackPackets) {
    Replace(time_offset_factory_);
    abs_send_time_mode_ = false;
    packets_without_abs_send_time_ = 0;
  }
  if (current_) current_->IncomingPacket(arrivalTimeMs, payloadSize, header);
}

void ReceiveBitrateEstimatorHolder::OnRttUpdate(uint32_t rtt) {
  std::lock_guard<std::mutex> lock(lock_);
  if (current_) current_->OnRttUpdate(rtt);
}

bool ReceiveBitrateEstimatorHolder::GetStats(ReceiveBandwidthEstimatorStats* output) const {
  std::lock_guard<std::mutex> lock(lock_);
  return current_ && current_->GetStats(output);
}

void ReceiveBitrateEstimatorHolder::RemoveStream(uint32_t ssrc) {
  std::lock_guard<std::mutex> lock(lock_);
  if (current_) current_->RemoveStream(ssrc);
}

bool ReceiveBitrateEstimatorHolder::LatestEstimate(std::vector<uint32_t>* ssrcs,
                                                   uint32_t* bitrateBps) const {
  std::lock_guard<std::mutex> lock(lock_);
  return current_ && current_->LatestEstimate(ssrcs, bitrateBps);
}

int32_t ReceiveBitrateEstimatorHolder::TimeUntilNextProcess() {
  std::lock_guard<std::mutex> lock(lock_);
  return current_ ? current_->TimeUntilNextProcess() : 1000;
}

int32_t ReceiveBitrateEstimatorHolder::Process() {
  std::lock_guard<std::mutex> lock(lock_);
  return current_ ? current_->Process() : 0;
}

bool ReceiveBitrateEstimatorHolder::absoluteSendTimeMode() const {
  std::lock_guard<std::mutex> lock(lock_);
  return abs_send_time_mode_;
}

}  // namespace TavroRTC
