// RTP timestamps to NTP milliseconds from two RTCP sender reports.
#pragma once

#include <cstdint>
#include <list>

namespace TavroRTC {
namespace synchronization {

struct RtcpMeasurement {
  RtcpMeasurement() = default;
  RtcpMeasurement(uint32_t ntp_secs, uint32_t ntp_frac, uint32_t timestamp)
      : ntp_secs(ntp_secs), ntp_frac(ntp_frac), rtp_timestamp(timestamp) {}
  uint32_t ntp_secs = 0;
  uint32_t ntp_frac = 0;
  uint32_t rtp_timestamp = 0;
};

// Newest first.
typedef std::list<RtcpMeasurement> RtcpList;

// rtcp must hold exactly two measurements.
bool RtpToNtpMs(int64_t rtp_timestamp, const RtcpList& rtcp, int64_t* timestamp_in_ms);

// False for a backward wrap; a forward wrap adds 2^32.
bool CompensateForWrapAround(uint32_t new_timestamp, uint32_t old_timestamp,
                             int64_t* compensated_timestamp);

}  // namespace synchronization
}  // namespace TavroRTC
