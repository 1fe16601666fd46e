// What the engine hands the call's reporter; the call reporter implements it
// above the call layer.
#pragma once

#include <cstdint>
#include <map>

#include "rtc_sdk/src/call/engine_command_records.h"

namespace tavro {
namespace rtc {

class ICallReporter {
 public:
  virtual ~ICallReporter() {}
  virtual void sendExternalOmbrisCounters(const protocol::CmdReportOmbrisCounters& record) = 0;
  virtual void sendRecordingOmbrisEvents(const protocol::CmdRecordingEventReportOmbris& record) = 0;
  virtual void sendWebAgentVideoStats(const protocol::CmdWebAgentVideoStats& record) = 0;
  // One event counter of the next report (72: the new network type).
  virtual void setEventCounter(int /*id*/, unsigned /*value*/) {}
  // What the call statistics and the system monitor feed in each report
  // window, in this order: RTTs, counters, then the peers' bitrates.
  virtual void incEventCounter(int /*id*/, int /*delta*/) {}
  virtual int eventCounter(int /*id*/) const { return 0; }
  // Ids below this exist in the counter table.
  virtual int eventCounterCount() const { return 0; }
  virtual void calcRttValue() {}
  virtual void reportCounters() {}
  virtual void reportPeerAudioBitrates(const std::map<unsigned, int>& /*bitrates*/) {}
  // Ping round trips (ms) to the gateway and to the ZEZI server.
  virtual void addGatewayRtt(int32_t /*ms*/) {}
  virtual void addServerRtt(int32_t /*ms*/) {}
  // The video engine's pacing and FEC options and the two fallback options.
  virtual void reportVideoInitialOptions(bool /*paced*/, bool /*fec*/, int32_t /*fecMethod*/,
                                         int32_t /*localFallback*/, int32_t /*remoteFallback*/) {}
};

}  // namespace rtc
}  // namespace tavro
