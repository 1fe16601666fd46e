// Command records the engine hands to the call layer inside its tasks. Plain
// values: each task owns its copy, and a copy owns its texts.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace tavro {
namespace rtc {
namespace protocol {

// A join (with a uid or a user account) or a channel switch.
struct CmdJoinChannel {
  int64_t startTs = 0;  // monotonic ms when the API call was accepted
  std::string channelKey;
  std::string channelName;
  std::string info;
  uint32_t uid = 0;
  std::string userAccount;
};

// One channel of a media relay.
struct CmdChannelInfo {
  std::string channelName;
  std::string token;
  uint32_t uid = 0;
};

struct CmdCrossChannelInfos {
  CmdChannelInfo srcInfo;
  std::vector<CmdChannelInfo> destInfos;  // in the application's order
};

// One data-stream message, shared between the API thread and the task.
struct CmdStreamMessage {
  uint16_t streamId = 0;
  uint32_t seq = 0;
  std::string message;  // may hold any byte
};

struct CmdSetVideoEncoderConfiguration {
  int32_t width = 0;
  int32_t height = 0;
  int32_t frameRate = 0;
  int32_t miniFrameRate = 0;
  int32_t bitrate = 0;
  int32_t minBitrate = 0;
  int32_t orientationMode = 0;
  int32_t degradationPrefer = 0;
};

struct CmdSetVideoProfileEx {
  int32_t width = 0;
  int32_t height = 0;
  int32_t frameRate = 0;
  int32_t bitrate = 0;  // kbps
};

struct PCounterItem {
  int32_t id = 0;
  int32_t value = 0;
};

struct CmdReportOmbrisCounters {
  uint32_t uid = 0;
  std::vector<PCounterItem> counters;
};

struct CmdRecordingEventReportOmbris {
  std::map<uint32_t, int64_t> events;  // event id -> time stamp
  int type = 0;                        // RecordingEventType
};

struct CmdWebAgentVideoStats {
  int32_t uid = 0;
  int32_t stat1 = 0;
  int32_t stat2 = 0;
  int32_t stat3 = 0;
  int32_t stat4 = 0;
};

}  // namespace protocol
}  // namespace rtc
}  // namespace tavro
