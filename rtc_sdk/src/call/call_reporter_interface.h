// What the rest of the RTC core hands the call's reporter; the call reporter
// implements both seams above the call layer.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "media_engine/include/IChatEngine.h"
#include "rtc_sdk/src/call/call_signal_records.h"
#include "rtc_sdk/src/call/engine_command_records.h"

namespace tavro {
namespace rtc {

// The engine's reporting entry points, the chat-engine adapter and the
// packet filters reach the reporter through these ten slots.
class ICallReporter {
 public:
  // Deleted through this interface by the call manager that owns it.
  virtual ~ICallReporter() {}
  // Indices outside 0-134 are ignored; a never-set counter holds -1.
  virtual void incEventCounter(int index, int delta) = 0;
  virtual void setEventCounter(int index, int value) = 0;
  virtual int sendWebAgentVideoStats(const protocol::CmdWebAgentVideoStats& record) = 0;
  virtual int sendExternalOmbrisCounters(const protocol::CmdReportOmbrisCounters& record) = 0;
  virtual void sendRecordingOmbrisEvents(const protocol::CmdRecordingEventReportOmbris& record) = 0;
  virtual int sendDeviceStatChange(const std::string& deviceId, const std::string& deviceName, int deviceType,
                                   int stateType) = 0;
  virtual int sendCameraInfo(const std::vector<media::IChatEngineObserver::_tagCameraInfo>& cameras) = 0;
  virtual void reportVqcStat(const protocol::PVqcStat& stat) = 0;
  virtual void reportVideoInitialOptions(const protocol::PVideoInitialOptions& options) = 0;
  virtual void reportTimeConsumption(const char* name, int id, unsigned elapsed) = 0;
};

// What the call statistics timer, the system monitor and the VUR client
// call: per counter period RTTs, counters, then the peers' bitrates.
class ICallCounterReporter {
 public:
  virtual ~ICallCounterReporter() {}
  virtual void calcRttValue() = 0;
  virtual void reportCounters() = 0;
  virtual void reportPeerAudioBitrates(const std::map<unsigned, int>& bitrates) = 0;
  // Ping round trips (ms) to the gateway and to the ZEZI server.
  virtual void addGatewayRtt(int32_t ms) = 0;
  virtual void addServerRtt(int32_t ms) = 0;
  virtual void onVideoRexferBitrate(int bitrate) = 0;
  // -1 for a never-set counter or an index outside the table.
  virtual int eventCounter(int index) const = 0;
  // Indices below this exist.
  virtual int eventCounterCount() const = 0;
};

}  // namespace rtc
}  // namespace tavro
