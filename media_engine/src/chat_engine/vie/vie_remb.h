// Combines the receive-side bandwidth estimate into REMB reports and has one
// RTP/RTCP module send them.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace TavroRTC {

class CriticalSectionWrapper;
class RtpRtcp;

class VieRemb {
 public:
  VieRemb();
  virtual ~VieRemb();
  VieRemb(const VieRemb&) = delete;
  VieRemb& operator=(const VieRemb&) = delete;

  // Called by the bandwidth estimator when its estimate changes.
  virtual void HandleBitrateEstimate(const std::vector<uint32_t>& ssrcs, uint32_t bitrate);

  void AddReceiveChannel(RtpRtcp* rtp_rtcp);
  void RemoveReceiveChannel(RtpRtcp* rtp_rtcp);
  void AddRembSender(RtpRtcp* rtp_rtcp);
  void RemoveRembSender(RtpRtcp* rtp_rtcp);
  bool InUse() const;

 private:
  std::unique_ptr<CriticalSectionWrapper> list_lock_;
  int64_t last_remb_time_ms_;
  uint32_t last_sent_bitrate_ = 0;
  std::vector<RtpRtcp*> receive_modules_;
  std::vector<RtpRtcp*> remb_senders_;
  uint32_t bitrate_ = 0;
};

}  // namespace TavroRTC
