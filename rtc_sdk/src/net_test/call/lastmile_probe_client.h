// The last-mile probe protocol with one server: detection requests repeated
// until answered, pings and uplink data at a fixed pace, and the server's
// answers handed to an observer. Runs on the call's worker; timers on the
// given clock; the socket sits behind a narrow transport.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "rtc_sdk/src/base/packet.h"
#include "rtc_sdk/src/base/rtc_clock.h"
#include "rtc_sdk/src/net_test/call/lastmile_packets.h"

namespace tavro {
namespace rtc {

enum DetectionMode { kModePingPong = 0, kModeUplink = 1, kModeDownlink = 2, kModeDuallink = 3 };
// 0 runs; 1, 2 the server's codes 1, 2; 3 its code 4; 4 any code above 4.
enum DetectionResult { kDetectionRunning = 0, kDetectionCode1 = 1, kDetectionCode2 = 2, kDetectionCode4 = 3,
                       kDetectionOther = 4 };
enum WORKING_STATUS { kNotReady = 0, kReady = 1, kPingPong = 2, kUplinkDetecting = 3, kDownlinkDetecting = 4,
                      kDuallinkDetecting = 5 };

class ILastmileTestClientObserver {
 public:
  virtual ~ILastmileTestClientObserver() {}
  virtual void onDetectionReady() {}
  virtual void onDetectionResponse(DetectionMode, DetectionResult, const std::map<unsigned char, unsigned int>*) {}
  virtual void onDetectionData(uint32_t /*seq*/, uint16_t /*length*/) {}
  virtual void onDetectionStat(uint32_t /*seq*/, uint32_t /*value0*/, uint32_t /*value1*/, uint32_t /*value2*/) {}
  virtual void onDetectionPong(uint32_t /*seq*/, uint64_t /*pingTs*/, uint64_t /*serverTs*/, uint16_t /*length*/) {}
};

// The client's socket to its server.
class ILastmileProbeTransport {
 public:
  virtual ~ILastmileProbeTransport() {}
  // True when the socket is bound (binding it first when needed).
  virtual bool prepareChannel() = 0;
  virtual void sendToServer(const commons::packet& p) = 0;
};

class LastmileTestClient {
 public:
  LastmileTestClient(base::IRtcClock& clock, ILastmileTestClientObserver& observer,
                     ILastmileProbeTransport& transport);
  ~LastmileTestClient();
  LastmileTestClient(const LastmileTestClient&) = delete;
  LastmileTestClient& operator=(const LastmileTestClient&) = delete;

  // The server is known: NotReady becomes Ready (later calls change nothing).
  void setServer(const std::string& ticket);

  int startPingPongDetection(uint32_t intervalMs, uint16_t size);
  int startUplinkDetection(uint32_t uplinkSetting, uint32_t intervalMs, uint16_t size);
  int startDownlinkDetection(uint32_t kbps, uint32_t durationMs);
  int startDuallinkDetection(uint32_t uplinkSetting, uint32_t intervalMs, uint16_t size, uint32_t kbps,
                             uint32_t durationMs);
  int sendDetectionRequest(uint32_t kbps, uint32_t durationMs, uint32_t uplinkSetting);
  bool stopDetection();
  bool getDetectionMode(DetectionMode& mode) const;
  static const char* printStatus(WORKING_STATUS status);

  // A datagram from the socket; only its server's service-3 frames count.
  void onPacket(bool fromServer, const char* data, size_t size);

  WORKING_STATUS status() const { return status_; }
  uint32_t pingCount() const { return pingCount_; }
  uint32_t version() const { return version_; }

 private:
  void notifyResponse(DetectionResult result, const std::map<unsigned char, unsigned int>* values);
  void onResponse(const protocol::PLastmileDetectionRes& p);
  void onData(const protocol::PLastmileDetectionData& p);
  void onStat(const protocol::PLastmileDetectionStat& p);
  void onPong(const protocol::PLastmileDetectionPong& p);
  void sendUplinkDetectionData();
  void sendPing();
  void onRequestTick();

  base::IRtcClock& clock_;
  ILastmileTestClientObserver& observer_;
  ILastmileProbeTransport& transport_;
  WORKING_STATUS status_ = kNotReady;
  std::string ticket_;
  uint32_t version_ = 0;
  uint32_t seq_ = 0;
  uint32_t pingCount_ = 0;
  uint32_t uplinkInterval_ = 0;
  uint16_t uplinkSize_ = 0;
  uint16_t pingSize_ = 0;
  std::unique_ptr<commons::timer_base> sendTimer_;
  std::unique_ptr<commons::timer_base> requestTimer_;
  protocol::PLastmileDetectionReq pending_;
  uint64_t firstSendMs_ = 0;
  uint64_t nextSendMs_ = 0;
};

}  // namespace rtc
}  // namespace tavro
