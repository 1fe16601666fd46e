// What the engine hands the call's reporter; the call reporter implements it
// above the call layer.
#pragma once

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
};

}  // namespace rtc
}  // namespace tavro
