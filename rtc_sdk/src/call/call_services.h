// The per-call neighbours of the call context that live in folders above
// it: met only through these interfaces and made by creators that the
// engine's assembly installs. An absent creator means the neighbour is
// absent, and the call context answers as the neighbour's absence implies.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "IRtcEngineEventHandler.h"
#include "rtc_sdk/src/call/engine_command_records.h"
#include "rtc_sdk/src/common/media_records.h"

namespace tavro {
namespace rtc {

class CallContext;

// Audio options for the media engine; -1 leaves a field unchanged.
struct AudioNetOptions {
  int32_t minPlayoutDelay = -1;
  int32_t maxPlayoutDelay = -1;
};

class MediaEngine {
 public:
  virtual ~MediaEngine() = default;
  virtual void onApplicationModeChanged(bool mode) = 0;
  virtual void setAudioNetOptions(const AudioNetOptions& options) = 0;
  virtual void applyVideoProfile() = 0;
  virtual void updateVideoBitrate() = 0;
  virtual bool isVideoCapturing() = 0;
};

class ICallManager {
 public:
  virtual ~ICallManager() = default;
  virtual int joinChannel(protocol::CmdJoinChannel& cmd) = 0;
  virtual int leaveChannel(bool switching) = 0;
  virtual int startEchoTest() = 0;
  virtual int stopEchoTest() = 0;
  virtual int getConnectionState() const = 0;
  // The media engine has started the call.
  virtual bool hasStartCallInEngine() const = 0;
  virtual void sendClientRoleChangeReq() = 0;

  // ---- what the media-server links and their controller call ----
  // Status 0 a link is up, 20 shut down or network changed, else a link's
  // event code; link id -1 all links.
  virtual void onLinkStatusChanged(int linkId, int status) = 0;
  virtual int onJoinChannelSuccess(int linkId) = 0;
  virtual void onJoinChannelFailed(CONNECTION_CHANGED_REASON_TYPE reason) = 0;
  virtual void onRecvAudioPacket(audio_packet_t& packet) = 0;
  virtual void onRecvAudioPacket(SAudioPacket& packet) = 0;
  virtual void onRecvVideoPacket(video_packet_t& packet) = 0;
  virtual void onRecvStreamMessagePacket(data_stream_packet_t& packet) = 0;
  virtual void onRecvStreamMessageRexferredPacket(data_stream_rexferred_packet_t& packet) = 0;
  virtual void onRecvBroadcastPacket(rtc_packet_t& packet, bool p2p) = 0;
  virtual void onRecvBroadcastPacket3(broadcast_packet_t& packet) = 0;
  virtual void onRecvVideoRtcpPacket(uint32_t uid, std::string& payload, bool fromVur) = 0;
  virtual void onRecvVideoRtcpFeedbackPacket(uint32_t uid, uint16_t type, std::string& payload) = 0;
};

// Runs the last-mile test while it exists.
class ILastMileTest {
 public:
  virtual ~ILastMileTest() = default;
  // Its three results, in the test's order.
  virtual void results(int32_t out[3]) const = 0;
};

// Runs the last-mile probe while it exists.
class ILastmileTestController {
 public:
  virtual ~ILastmileTestController() = default;
};

// The cross-channel media relay, made on the first relay command.
class ICrossChannelManager {
 public:
  virtual ~ICrossChannelManager() = default;
  virtual int linkState() const = 0;   // 0: not started
  virtual int relayState() const = 0;  // 2: relaying
  virtual int requireWorker(const protocol::CmdCrossChannelInfos& infos) = 0;
  virtual int updateChannelMediaRelay(const protocol::CmdCrossChannelInfos& infos) = 0;
  virtual void stopCrossChannel() = 0;
};

struct CallServiceCreators {
  std::function<std::unique_ptr<MediaEngine>(CallContext&)> mediaEngine;
  std::function<std::unique_ptr<ICallManager>(CallContext&)> callManager;
  std::function<std::unique_ptr<ILastMileTest>(CallContext&)> lastMileTest;
  std::function<std::unique_ptr<ILastmileTestController>(CallContext&, bool probeUplink, bool probeDownlink,
                                                          int expectedUplinkBitrate, int expectedDownlinkBitrate)>
      lastmileProbe;
  std::function<std::unique_ptr<ICrossChannelManager>(CallContext&)> crossChannelManager;
};

// Installed once by the engine's assembly (or a test) before call contexts
// are made; replaces the previous set.
void installCallServiceCreators(const CallServiceCreators& creators);
const CallServiceCreators& callServiceCreators();

}  // namespace rtc
}  // namespace tavro
