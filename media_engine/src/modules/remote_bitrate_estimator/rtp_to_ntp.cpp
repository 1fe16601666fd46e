#include "modules/remote_bitrate_estimator/include/rtp_to_ntp.h"

#include "system_wrappers/interface/checks.h"
#include "system_wrappers/interface/clock.h"

namespace TavroRTC {
namespace synchronization {

bool CompensateForWrapAround(uint32_t new_timestamp, uint32_t old_timestamp,
                             int64_t* compensated_timestamp) {
  TAVRO_CHECK(compensated_timestamp != nullptr);
  const bool forward = new_timestamp < old_timestamp &&
                       static_cast<int32_t>(new_timestamp - old_timestamp) > 0;
  const bool backward = new_timestamp >= old_timestamp &&
                        static_cast<int32_t>(old_timestamp - new_timestamp) > 0;
  if (backward) return false;
  *compensated_timestamp = static_cast<int64_t>(new_timestamp) + (forward ? (int64_t{1} << 32) : 0);
  return true;
}

bool RtpToNtpMs(int64_t rtp_timestamp, const RtcpList& rtcp, int64_t* timestamp_in_ms) {
  TAVRO_CHECK(rtcp.size() == 2);
  const RtcpMeasurement& front = rtcp.front();
  const RtcpMeasurement& back = rtcp.back();
  const int64_t ntp_new = Clock::NtpPairToMs(front.ntp_secs, front.ntp_frac);
  const int64_t ntp_old = Clock::NtpPairToMs(back.ntp_secs, back.ntp_frac);
  int64_t rtp_new = 0;
  if (!CompensateForWrapAround(front.rtp_timestamp, back.rtp_timestamp, &rtp_new)) return false;
  if (ntp_new <= ntp_old) return false;
  int64_t rtp_unwrapped = 0;
  if (!CompensateForWrapAround(static_cast<uint32_t>(rtp_timestamp), back.rtp_timestamp,
                               &rtp_unwrapped)) {
    return false;
  }
  const double freq_khz = static_cast<double>(static_cast<uint32_t>(rtp_new - back.rtp_timestamp)) /
                          static_cast<double>(ntp_new - ntp_old);
  // Two reports with one RTP time give no clock rate.
  if (!(freq_khz > 0)) return false;
  const double offset = static_cast<double>(rtp_new) - static_cast<double>(ntp_new) * freq_khz;
  const double value = (static_cast<double>(rtp_unwrapped) - offset) / freq_khz + 0.5;
  if (value < 0) return false;
  *timestamp_in_ms = static_cast<int64_t>(value);
  return true;
}

}  // namespace synchronization
}  // namespace TavroRTC
