// The per-call neighbours of the call context that live in folders above
// it: met only through these interfaces and made by creators that the
// engine's assembly installs. An absent creator means the neighbour is
// absent, and the call context answers as the neighbour's absence implies.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include <list>
#include <string>

#include "IRtcEngineEventHandler.h"
#include "rtc_sdk/src/base/network_tester.h"
#include "rtc_sdk/src/call/call_capability_records.h"
#include "rtc_sdk/src/call/call_filters.h"
#include "rtc_sdk/src/call/call_reporter_interface.h"
#include "rtc_sdk/src/call/connection_callbacks.h"
#include "rtc_sdk/src/call/engine_command_records.h"
#include "rtc_sdk_private/src/call_engine/protocol/stream_packets.h"
#include "rtc_sdk/src/call/subscription_state.h"
#include "rtc_sdk/src/call/transport_interfaces.h"
#include "rtc_sdk/src/call/video_encoder_profile_interface.h"
#include "rtc_sdk/src/call/video_net_options.h"
#include "rtc_sdk/src/call/vur_controller_interface.h"
#include "rtc_sdk/src/common/media_records.h"

namespace tavro {
namespace config {
class IParameterCollection;
}  // namespace config
namespace base {
struct LogCollectData;
}  // namespace base
namespace rtc {

class CallContext;
class RtcContext;

// Audio options for the media engine; -1 leaves a field unchanged.
struct AudioNetOptions {
  int32_t minPlayoutDelay = -1;
  int32_t maxPlayoutDelay = -1;
  // A codec switch: the codec name, three more numeric settings and the
  // switch's mode (1 from a peer's unsupported-codec notice).
  std::string codecName;
  int32_t bitrate = -1;
  int32_t sampleRate = -1;
  int32_t channels = -1;
  int32_t codecMode = -1;
  // Packetisation of the call's audio parameters (-1: unchanged).
  int32_t dtx = -1;
  int32_t framesPerPacket = -1;
  int32_t interleavesPerPacket = -1;
  // A web client joined: a full-band codec instead of the named one.
  bool webJoin = false;
};

namespace protocol {
struct PStreamMessageNak;
}  // namespace protocol
namespace signal {
struct APEventData;
struct CustomizedData;
}  // namespace signal

class MediaEngine {
 public:
  virtual ~MediaEngine() = default;
  // 0, the parameter engine's error, or -5 for a mode out of range.
  virtual int onApplicationModeChanged(bool mode) = 0;
  virtual void setAudioNetOptions(const AudioNetOptions& options) = 0;
  // -7 without a video engine, -4 without a profile, else the engine's result.
  virtual int applyVideoProfile() = 0;
  // -7 without a video engine, else the engine's result (0 without a profile).
  virtual int updateVideoBitrate() = 0;
  // A view was bound for the user (0: local).
  virtual int startVideoRenderer(uint32_t /*uid*/) { return 0; }
  // Null `url` clears the watermark.
  virtual int setVideoWatermark(const char* /*url*/, int /*x*/, int /*y*/, int /*width*/, int /*height*/) {
    return 0;
  }
  virtual bool isVideoCapturing() = 0;
  // The media engine's parameter collection (what the video checks read);
  // null: none.
  virtual config::IParameterCollection* mediaParameters() { return nullptr; }
  // The engine's capability lists into `map`: 0 for a null map, else 1.
  virtual int getEngineCapabilities(capability::Capabilities* map) = 0;
  // The capabilities negotiated in the channel; the engine's answer.
  virtual int setEngineCapabilities(const capability::Capabilities& map) = 0;

  // The last filters of the call manager's incoming chains (null: none).
  virtual AudioPacketFilter* audioPacketFilter() { return nullptr; }
  virtual AudioFrameFilter* audioFrameFilter() { return nullptr; }
  virtual VideoPacketFilter* videoPacketFilter() { return nullptr; }
  virtual void onRecvVideoRtcpPacket(uint32_t /*uid*/, std::string& /*payload*/, bool /*fromPeer*/) {}
  virtual void onRecvVideoRtcpFeedbackPacket(uint32_t /*uid*/, uint16_t /*type*/, std::string& /*payload*/) {}
  virtual void notifyPeerNetworkType(uint32_t /*uid*/, int /*networkType*/) {}
  virtual void onEnableLocalVideo(bool /*enabled*/) {}
  virtual void notifyWebPeerJoined() {}
  // Fields at -1 stay unchanged; 0 or a media-engine error.
  virtual int setVideoNetOptions(const VideoNetOptions& /*options*/) { return 0; }
  // A remote user's minimum video playout delay; 0 on success.
  virtual int setVideoMinimumPlayout(uint32_t /*uid*/, int /*delayMs*/) { return 0; }
  // A remote user asks for our high (0) or low (1) stream; -7 without a video engine.
  virtual int requestSwitchVideoStream(uint32_t /*uid*/, int /*type*/) { return -7; }
  // The application's choice of a remote user's stream (0-2); -7 without a video engine.
  virtual int SetUserStream(uint32_t /*uid*/, int /*type*/) { return -7; }
  // The video encoder's target in bit/s into `bps`; -7 without a video engine.
  virtual int getSendTargetBitrate(unsigned& /*bps*/) { return -7; }
  // What the links measured going out (-1: unknown), kbit/s; -7 without a video engine.
  virtual int setActualSendBitrate(int /*audioKbps*/, int /*videoRexferKbps*/) { return -7; }
  // The audio send codec's payload type; -7 without an audio engine.
  virtual int getCurrentCodec() { return -7; }
  // The worst downlink loss among the peers, percent.
  virtual void setMaxPeerDownLost(int /*percent*/) {}
  // The joined-channel start of the engine; 0.
  virtual int startMediaEngine() { return 0; }
  // The engine's 37 event counters into `words`; 0, or -7 without an engine.
  virtual int getEngineEvents(uint32_t words[37]) = 0;
  // What a leaving user's streams still hand out after its leave was taken
  // (its last audio, on the playout clock): a wait of at most timeoutMs,
  // true once it is out. Null when nothing is pending; any thread may wait.
  using HandOutWait = std::function<bool(int timeoutMs)>;
  virtual HandOutWait takePeerHandOut(uint32_t /*uid*/) { return nullptr; }
};

class ICallManager {
 public:
  virtual ~ICallManager() = default;
  // Whether media goes peer to peer (what the reports sample by).
  virtual bool isInP2PMode() const { return false; }
  virtual int joinChannel(protocol::CmdJoinChannel& cmd) = 0;
  virtual int leaveChannel(bool switching) = 0;
  virtual int startEchoTest() = 0;
  virtual int stopEchoTest() = 0;
  virtual int getConnectionState() const = 0;
  // An application's priority for a remote user's stream.
  virtual void onUserSetStreamPriority(uint32_t /*uid*/, int /*priority*/) {}
  // The media engine has started the call.
  virtual bool hasStartCallInEngine() const = 0;
  virtual void sendClientRoleChangeReq() = 0;
  // A renewed token arrived while the call context's login strategy was 3.
  virtual void onRenewToken() {}

  // ---- what the media-server session and the peer links call ----
  // Status 0: a link is up; 11 a peer link timed out; link -1 all links.
  virtual void onLinkStatusChanged(int linkId, int status) = 0;
  virtual int onJoinChannelSuccess(int linkId) = 0;
  virtual void onJoinChannelFailed(CONNECTION_CHANGED_REASON_TYPE reason) = 0;
  // Receiving: through the filter chains to the peers and the media engine.
  virtual void onRecvAudioPacket(audio_packet_t& packet) = 0;
  virtual void onRecvAudioPacket(SAudioPacket& packet) = 0;
  virtual void onRecvVideoPacket(video_packet_t& packet) = 0;
  virtual void onRecvStreamMessagePacket(data_stream_packet_t& packet) = 0;
  virtual void onRecvStreamMessageRexferredPacket(data_stream_rexferred_packet_t& packet) = 0;
  virtual void onRecvBroadcastPacket(rtc_packet_t& packet, bool viaBroadcast3) = 0;
  virtual void onRecvBroadcastPacket3(broadcast_packet_t& packet) = 0;
  virtual void onRecvVideoRtcpPacket(uint32_t uid, std::string& payload, bool fromPeer) = 0;
  virtual void onRecvVideoRtcpFeedbackPacket(uint32_t uid, uint16_t type, std::string& payload) = 0;
  // Sending: peer-to-peer first, the media server when that is not 0.
  virtual void sendAudioRexferReq3(uint32_t uid, uint32_t nowMs, int count, const uint16_t* seqs) = 0;
  virtual void sendVideoRexferRequest4(uint32_t uid, uint32_t nowMs, int count, const uint16_t* seqs,
                                       uint8_t streamType) = 0;
  virtual int doSendAudioPacket(audio_packet_t& packet) = 0;
  virtual int doSendAudioPacket(SAudioPacket& packet) = 0;
  virtual int doSendVideoPacket(video_packet_t& packet) = 0;
  virtual int sendBroadcastPacket(broadcast_packet_t& packet, bool allowP2P) = 0;
  virtual int sendStreamMessage(uint16_t streamId, uint32_t seq, std::string&& payload) = 0;
  virtual int sendStreamMessageNak(protocol::PStreamMessageNak& packet) = 0;
  virtual int sendStreamMessageSync(data_stream_sync_packet_t& packet) = 0;
  virtual void onSendVideoRtcpFeedbackPacket(uint16_t type, uint32_t uid, std::string&& payload) = 0;
  virtual void setupP2PChannel() = 0;
  virtual void requestInCallAddressWitFlag(uint16_t flags) = 0;
  virtual void refreshRtt() = 0;
  virtual ICallStat* getCallStat() = 0;
  virtual bool isQuickOmbrisReport() = 0;
  virtual bool getLocalMuteAudioState(bool& muted, SubscriptionPriority priority) const = 0;
  virtual bool getLocalMuteVideoState(bool& muted, SubscriptionPriority priority) const = 0;
  virtual bool getP2PQosStats(std::list<PeerP2PStat>& stats) const = 0;
  virtual IPacketObserverFilter* getPacketObserverFilter() = 0;
  virtual IFrameObserverFilter* getFrameObserverFilter() = 0;
  virtual ICallReporter* getCallReporter() = 0;
  // The reporter's periodic side (counters, RTTs, retransmission bitrate);
  // null without a reporter.
  virtual ICallCounterReporter* getCallCounterReporter() { return nullptr; }
  virtual IDataStreamPacketCache* getDataStreamPacketCache() = 0;
  virtual IVideoPacketCache* getVideoPacketCache() = 0;
  virtual IAudioPacketAssembler* getAudioPacketAssembler() = 0;
  // A join success was recorded for the current call.
  virtual bool hasJoinSucceeded() const = 0;
  // The peer-to-peer and media-server links that are up.
  virtual int getActiveLinkCount() = 0;
  // What the peer layer calls.
  virtual void checkCommunicationMode() = 0;
  virtual void checkUnifiedCommunicationMode() = 0;
  virtual void notifyWebPeerJoined() = 0;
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

// The cloud-proxy manager, made on the first proxy setting and kept for
// the engine's life.
class IProxyManager {
 public:
  virtual ~IProxyManager() = default;
  // 0, or -2 for a configuration it refuses.
  virtual int setProxyConfig(int type, const std::string& value, int port) = 0;
  virtual void setPortAllocator(std::shared_ptr<commons::port_allocator>& allocator) = 0;
};

// Follows the local user's sending state for the call's reports; made when a
// call is prepared (after the call manager), gone at its cleanup.
class ITracerManager {
 public:
  virtual ~ITracerManager() = default;
};

class ICapabilityManager;

// The media engine's parameter collection, released by its maker's own
// means (the collection's type is declared above the call layer).
using MediaEngineParameters = std::unique_ptr<config::IParameterCollection, void (*)(config::IParameterCollection*)>;

struct CallServiceCreators {
  // Made when a call is prepared: `local` fills the engine's capability
  // lists (false: none), `remote` takes the lists the channel negotiated.
  std::function<std::unique_ptr<ICapabilityManager>(std::function<bool(capability::Capabilities&)> local,
                                                    std::function<void(const capability::Capabilities&)> remote)>
      capabilityManager;
  std::function<std::unique_ptr<MediaEngine>(CallContext&)> mediaEngine;
  std::function<std::unique_ptr<ICallManager>(CallContext&)> callManager;
  std::function<std::unique_ptr<ILastMileTest>(CallContext&)> lastMileTest;
  std::function<std::unique_ptr<ILastmileTestController>(CallContext&, bool probeUplink, bool probeDownlink,
                                                          int expectedUplinkBitrate, int expectedDownlinkBitrate)>
      lastmileProbe;
  std::function<std::unique_ptr<ICrossChannelManager>(CallContext&)> crossChannelManager;
  std::function<std::unique_ptr<IProxyManager>(CallContext&)> proxyManager;
  std::function<std::unique_ptr<ITracerManager>(CallContext&)> tracerManager;

  // The call manager's links and transport objects (absent creator: none).
  std::function<std::unique_ptr<IVurController>(CallContext&, ConnectionCallbacks&, ICallManager&)> vurController;
  std::function<std::unique_ptr<IP2PController2>(CallContext&, ConnectionCallbacks*, ICallManager&)> p2pController;
  std::function<std::unique_ptr<IPacketEncryption>(CallContext&)> packetEncryption;
  std::function<std::unique_ptr<IEncryptedMediaScreen>(CallContext&)> encryptedMediaScreen;
  std::function<std::unique_ptr<IBitrateController>(CallContext&)> bitrateController;
  std::function<std::unique_ptr<IAudioPacketAssembler>(CallContext&)> audioPacketAssembler;
  std::function<std::unique_ptr<IAudioPacketCache>(CallContext&)> audioPacketCache;
  std::function<std::unique_ptr<IVideoPacketCache>(CallContext&)> videoPacketCache;
  std::function<std::unique_ptr<IDataStreamPacketCache>(CallContext&)> dataStreamPacketCache;
  std::function<std::unique_ptr<ICallStat>(CallContext&)> callStat;
  std::function<std::unique_ptr<ICallReporter>(CallContext&)> callReporter;
  // Made with the call context and kept for its life.
  std::function<std::shared_ptr<base::INetworkTestObserver>(CallContext&)> networkTestController;
  std::function<std::unique_ptr<IVideoEncoderProfile>(CallContext&)> videoEncoderProfile;
  // Made once with the call context, before the objects that read it; every
  // media engine of the context uses it (null: no media engine can be made).
  std::function<MediaEngineParameters(CallContext&)> mediaEngineParameters;
  // The access-point event report under a session id, also outside a call;
  // its result (absent: nothing is reported).
  std::function<int(CallContext&, const std::string& sid, const signal::APEventData&)> apEventReport;
  // The customized-data report under the call's report session id; its
  // result (absent: nothing is reported).
  std::function<int(CallContext&, const std::string& sid, const signal::CustomizedData& data)>
      customizedDataReport;
  // The call-rating report; its result (absent: -2).
  std::function<int(RtcContext&, const std::string& callId, int rating, const std::string& description)>
      callRating;
  // The time-consumption report in its service form, for a call without a
  // reporter; its result (absent: nothing is reported).
  std::function<int(CallContext&, const std::string& sid, const char* name, int id, unsigned ms)>
      timeConsumptionReport;
  // The log reporter's upload started and ended, for the call reporter's
  // reports (absent: nothing is reported).
  std::function<void(CallContext&, uint32_t session, const base::LogCollectData& data)> logUploadStarted;
  std::function<void(CallContext&, uint32_t session, int code, const base::LogCollectData& data)> logUploadEnded;
};

// Installed once by the engine's assembly (or a test) before call contexts
// are made; replaces the previous set.
void installCallServiceCreators(const CallServiceCreators& creators);
const CallServiceCreators& callServiceCreators();

}  // namespace rtc
}  // namespace tavro
