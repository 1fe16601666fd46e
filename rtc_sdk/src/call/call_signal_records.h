// Records the call layer's signals carry up to the engine's bridge.
#pragma once

#include <cstdint>
#include <list>
#include <optional>
#include <string>
#include <vector>

#include "rtc_sdk/src/base/ip_sockaddr.h"
#include "rtc_sdk/src/base/packet.h"

// S2LInfo: the media-server session's listener statistics record.
#include "rtc_sdk_private/src/call_engine/protocol/records.h"
#include "rtc_sdk_private/src/call_engine/protocol/zezi_packets.h"

namespace tavro {
namespace rtc {
class VurClient;

namespace signal {

// Raised by the ZEZI client for every answer and time-out round; lives only
// for the emission.
struct ZeziEventData {
  uint32_t vid = 0;  // create-channel success only
  uint32_t cid = 0;  // 0xFFFFFFFF in find-VUR answers
  uint32_t uid = 0;  // 0xFFFFFFFF in find-VUR answers
  std::optional<commons::ip::sockaddr_t> server;  // none in time-out events
  std::optional<std::list<commons::ip::sockaddr_t>> timedOutServers;  // code 104 only
  protocol::vur_address_list vurList;
  int successCount = 0;
  int responseTime = 0;  // ms since the job began
  // 0 answer; 101 app id, 102 channel name, 103 no VUR server, 104 time-out,
  // 105 rejected, 109 key expired, 110 token invalid.
  int code = 0;
  int serverCode = 0;
  std::string localWanIp;
  std::string ispName;
  bool minorIsp = false;
  int connectType = 0;  // 1 UDP, 2 TCP, 0 find-VUR and time-out events
};

// Raised by a media-server link for its controller; lives only for the
// emission. `code` stays first so a record can be made from a code alone.
struct VurEventData {
  int32_t code = 0;  // 0 logged in; 106, 107, 109, 119, 121-123, 131-133
  VurClient* client = nullptr;  // the emitting link
  uint32_t joinCount = 0;
  uint32_t elapsed = 0;  // steady ms since the link's join started
  uint32_t value = 0;    // the detail code
  const commons::ip::sockaddr_t* server = nullptr;  // may be null
  std::string message;
  bool firstJoin = false;  // code 0 before the call's first join success
  commons::ip::sockaddr_t clientServer{};  // the emitting link's server
};

// Raised when an ordered data stream breaks.
struct DataStreamEventData {
  uint32_t uid = 0;
  uint16_t streamId = 0;
  int32_t code = 0;
  int32_t missed = 0;
  int32_t cached = 0;
};

// Second argument of the audio report signal; the engine does not read it.
struct AudioReportData2 {
  uint32_t valueA = 0;
  int32_t valueB = 0;
};

// One A/B-test entry of the configuration service: `value` is the parameter
// JSON text to apply, `inCall` whether it may be applied during a call.
struct ABTestData {
  std::string name;
  std::string key;
  std::string value;
  bool inCall = false;
  bool store = false;
};

// Three index texts of a customized-data report.
struct CommonIndexType {
  std::string index1, index2, index3;
};

// The application's customized data; every member is present or absent.
struct CustomizedData {
  std::optional<int> eventType;
  std::optional<std::string> sid;
  std::optional<std::string> avcUid;
  std::optional<int> netType;
  std::optional<bool> success;
  std::optional<int> elapse;
  std::optional<std::string> requestType;
  std::optional<int> deviceType;
  std::optional<int> osType;
  std::optional<std::string> osVersion;
  std::optional<std::string> appVersion;
  std::optional<int> ec;
  std::optional<std::string> reservedValue;
  std::optional<CommonIndexType> index;
};

// Records owned by the access-point client, the peer-to-peer transport and
// the system monitor; the call layer's signals only pass them on.
struct APEventData;
struct StunEventData;
struct IcePeerEventData;
struct QosData;

// The system monitor's engine-performance record: four grades (0 unknown,
// 1 excellent ... 6 down), the SDK's processing times per 50 packets (audio
// send, audio receive, video send, video receive) and two flag bytes.
struct EndpointQualityData {
  int32_t recordingQuality = 0;
  int32_t playoutQuality = 0;
  int32_t throughputQuality = 0;
  int32_t cpuQuality = 0;
  int32_t sdkAudioSendTime = 0;
  int32_t sdkAudioRecvTime = 0;
  int32_t sdkVideoSendTime = 0;
  int32_t sdkVideoRecvTime = 0;
  uint8_t sdkVideoSendFlag = 0;
  uint8_t videoFlag = 0;
};

}  // namespace signal

namespace protocol {

// Audio report of one remote user's audio (service 1, uri 35): channel id,
// local uid, the remote uid, the report base and its difference, age, time
// stamp, delays, loss and the report value.
struct PAudioReport_v4 : commons::packet {
  PAudioReport_v4() : commons::packet(1, 35) {}
  uint32_t field1 = 0;   // channel id
  uint32_t field2 = 0;   // local uid
  uint32_t peerUid = 0;
  uint32_t field4 = 0;   // report base
  uint16_t field5 = 0;   // report current - base
  uint16_t field6 = 0;   // report age, ms
  uint64_t field7 = 0;   // time stamp, wall ms
  uint16_t delayA = 0;   // network delay with the peer delay
  uint16_t delayB = 0;   // jitter buffer delay
  uint16_t lost = 0;     // percent
  uint16_t field11 = 0;  // report value

  void marshall(commons::packer& p) const override {
    commons::packet::marshall(p);
    p << field1 << field2 << peerUid << field4 << field5 << field6 << field7 << delayA << delayB << lost << field11;
  }
  void unmarshall(commons::unpacker& u) override {
    commons::packet::unmarshall(u);
    u >> field1 >> field2 >> peerUid >> field4 >> field5 >> field6 >> field7 >> delayA >> delayB >> lost >> field11;
  }
};

// Video quality statistics of a call: total frames, average score, low-low
// and high-high ratios.
struct PVqcStat {
  int32_t totalFrames = 0;
  int32_t averageScore = 0;
  int32_t llRatio = 0;
  int32_t hhRatio = 0;
};

// The video options in force when the channel is joined.
struct PVideoInitialOptions {
  bool isSendVideoPacedEnabled = false;
  bool isVideoFecEnabled = false;
  int32_t videoFecMethod = 0;
  int32_t localFallbackOption = 0;
  int32_t remoteFallbackOption = 0;
};

}  // namespace protocol
}  // namespace rtc
}  // namespace tavro
