#include "chat_engine/vie/vie_remb.h"

#include <algorithm>

#include "modules/rtp_rtcp/interface/rtp_rtcp.h"
#include "system_wrappers/interface/checks.h"
#include "system_wrappers/interface/critical_section_wrapper.h"
#include "system_wrappers/interface/tick_util.h"

namespace TavroRTC {

namespace {

constexpr int64_t kRembIntervalMs = 200;
// A drop below this share of the last report is sent at once.
constexpr uint32_t kSendThresholdPercent = 97;

void AddUnique(std::vector<RtpRtcp*>& list, RtpRtcp* module) {
  if (std::find(list.begin(), list.end(), module) == list.end()) list.push_back(module);
}

void RemoveFirst(std::vector<RtpRtcp*>& list, RtpRtcp* module) {
  auto it = std::find(list.begin(), list.end(), module);
  if (it != list.end()) list.erase(it);
}

}  // namespace

VieRemb::VieRemb()
    : list_lock_(CriticalSectionWrapper::CreateCriticalSection()),
      last_remb_time_ms_(TickTime::MillisecondTimestamp()) {}

VieRemb::~VieRemb() = default;

void VieRemb::AddReceiveChannel(RtpRtcp* rtp_rtcp) {
  TAVRO_CHECK(rtp_rtcp);
  CriticalSectionScoped lock(list_lock_.get());
  AddUnique(receive_modules_, rtp_rtcp);
}

void VieRemb::RemoveReceiveChannel(RtpRtcp* rtp_rtcp) {
  TAVRO_CHECK(rtp_rtcp);
  CriticalSectionScoped lock(list_lock_.get());
  RemoveFirst(receive_modules_, rtp_rtcp);
}

void VieRemb::AddRembSender(RtpRtcp* rtp_rtcp) {
  TAVRO_CHECK(rtp_rtcp);
  CriticalSectionScoped lock(list_lock_.get());
  AddUnique(remb_senders_, rtp_rtcp);
}

void VieRemb::RemoveRembSender(RtpRtcp* rtp_rtcp) {
  TAVRO_CHECK(rtp_rtcp);
  CriticalSectionScoped lock(list_lock_.get());
  RemoveFirst(remb_senders_, rtp_rtcp);
}

bool VieRemb::InUse() const {
  CriticalSectionScoped lock(list_lock_.get());
  return !receive_modules_.empty() || !remb_senders_.empty();
}

void VieRemb::HandleBitrateEstimate(const std::vector<uint32_t>& ssrcs, uint32_t bitrate) {
  RtpRtcp* sender = nullptr;
  {
    CriticalSectionScoped lock(list_lock_.get());
    const int64_t now = TickTime::MillisecondTimestamp();
    if (last_sent_bitrate_ != 0) {
      const uint32_t total = last_sent_bitrate_ - bitrate_ + bitrate;
      // 64-bit product: a 32-bit one wraps above about 44 Mbit/s.
      if (total < static_cast<uint64_t>(last_sent_bitrate_) * kSendThresholdPercent / 100)
        last_remb_time_ms_ = now - kRembIntervalMs;
    }
    bitrate_ = bitrate;
    if (now - last_remb_time_ms_ < kRembIntervalMs) return;
    last_remb_time_ms_ = now;
    if (ssrcs.empty() || receive_modules_.empty()) return;
    sender = remb_senders_.empty() ? receive_modules_.front() : remb_senders_.front();
    last_sent_bitrate_ = bitrate_;
  }
  // Outside the lock: the sender may call back into the estimator.
  sender->SetREMBData(bitrate, ssrcs);
}

}  // namespace TavroRTC
