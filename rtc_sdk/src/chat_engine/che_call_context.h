// What the media engine adapter needs of its call: the call's worker lanes,
// clock and timers, registry, notification sink, state and parameters, the
// call manager's filters and send paths, and the call's signals. The call
// layer's context answers it for a real call; tests use the fake of
// tests/support/call.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "media_engine/include/IChatEngine.h"
#include "rtc_sdk/src/base/async_queue.h"
#include "rtc_sdk/src/base/config_engine.h"
#include "rtc_sdk/src/base/rtc_clock.h"
#include "rtc_sdk/src/call/call_filters.h"
#include "rtc_sdk/src/call/call_signal_collection.h"
#include "rtc_sdk/src/call/transport_interfaces.h"
#include "rtc_sdk/src/call/video_net_options.h"
#include "rtc_sdk/src/common/media_records.h"
#include "IRtcEngineEventHandler.h"

namespace tavro {
namespace config {
class IParameterCollection;
}  // namespace config
namespace media {
class IVideoEngine;
}  // namespace media
namespace rtc {
class IMediaEngineContext;
namespace che {

typedef std::function<void()> Task;
typedef commons::async_queue_base<Task, int> TaskQueue;

// One metadata record between the encoder or decoder and the application.
struct Metadata {
  uint32_t uid = 0;
  uint32_t size = 0;
  unsigned char* buffer = nullptr;
  int64_t timeStampMs = 0;
};

// The application's metadata observer as the call manager hands it out.
class IMetadataSink {
 public:
  virtual ~IMetadataSink() = default;
  virtual int getMaxMetadataSize() = 0;
  // True when `metadata` was filled for sending.
  virtual bool onReadyToSendMetadata(Metadata& metadata) = 0;
  virtual void onMetadataReceived(const Metadata& metadata) = 0;
};

// The jitter counters of one remote user's audio for the call statistics.
struct InternalRemoteAudioStats {
  uint16_t counter[6] = {0, 0, 0, 0, 0, 0};
  uint32_t reportAge = 0;
};

// The call's audio options the adapter applies after a start.
struct CallAudioOptions {
  std::string codec;  // empty: unchanged
  int dtx = -1;
  int framesPerPacket = -1;
  int interleavesPerPacket = -1;
  int minPlayoutDelay = 0;
  int maxPlayoutDelay = -1;
};

class ICallContext {
 public:
  virtual ~ICallContext() = default;

  // ---- the default worker, its clock and timers ----
  virtual base::IRtcClock& clock() = 0;
  // A task queue drained on the default worker by `consumer`; null when the
  // worker cannot make one.
  virtual std::unique_ptr<TaskQueue> createAsyncQueue(std::function<void(Task&)> consumer) = 0;
  // Runs `task` once on the default worker after `delayMs`; the worker owns it.
  virtual void createDeferredTask(Task task, unsigned long delayMs) = 0;
  // A scope guard that reports how long one step of the call took (0 engine
  // initialisation, 1 call start, 2 leave) when released; null: none.
  virtual std::shared_ptr<void> timeConsumptionReporter(int id) {
    (void)id;
    return nullptr;
  }

  // ---- registry and the media engine's parameters ----
  virtual base::ConfigEngine& configEngine() = 0;
  virtual config::IParameterCollection* mediaParameters() = 0;
  // The engine context's media-engine context; null: none.
  virtual IMediaEngineContext* mediaEngineContext() { return nullptr; }

  // ---- the engine's notification sink ----
  virtual void onError(int code, const char* text) = 0;
  virtual void onEvent(int code, const char* text) = 0;
  virtual void onWarning(int code, const char* text) = 0;
  virtual void onChatEngineEvent(int code) = 0;
  virtual void onFirstLocalAudioFrame(int elapsed) = 0;
  // The media engine's local and device events, unchanged.
  virtual void onLocalVideoStateChanged(int state, int error) = 0;
  virtual void onLocalAudioStateChanged(int state, int error) = 0;
  virtual void onAudioEffectFinished(int soundId) = 0;
  virtual void onVideoDeviceStateChange(const char* deviceId, int deviceType, int state) = 0;
  virtual void onAudioDeviceStateChange(const char* deviceId, int deviceType, int state) = 0;
  // Device types: 0 playout, 1 recording, 4 application.
  virtual void onAudioDeviceVolumeChanged(int deviceType, int volume, bool muted) = 0;
  virtual void onCameraFocusAreaChanged(int x, int y, int width, int height) = 0;
  virtual void onCameraExposureAreaChanged(int x, int y, int width, int height) = 0;

  // ---- the call's state ----
  virtual bool mediaLinkUp() = 0;
  virtual bool isAudioMuted() = 0;
  virtual bool isVideoMuted() = 0;
  virtual int channelProfile() = 0;  // 1: live broadcasting
  virtual int clientRole() = 0;      // 1 broadcaster, 2 audience
  // Remote users the peer manager knows; -1 without a peer manager.
  virtual int peerCount() { return -1; }
  // Unified communication, by the servers or forced by the application.
  virtual bool unifiedCommunication() { return false; }
  // The engine context applies the channel profile to its settings.
  virtual void applyChannelProfile() {}
  virtual int callMode() = 0;        // 1 call, 2 echo test
  virtual bool isEncryptionEnabled() = 0;
  // Steady milliseconds of the join start, 32 bits.
  virtual uint32_t joinStartTime() = 0;
  virtual int networkType() = 0;
  virtual std::vector<unsigned char> getSeiInfo() = 0;
  // Guards the outgoing metadata; the encoder only ever tries it.
  virtual std::mutex& metadataLock() = 0;

  // ---- call parameters ----
  virtual bool videoEnabled() = 0;            // "rtc.video.enabled"
  virtual bool videoPreview() = 0;            // "rtc.video.preview"
  virtual std::string videoCodec() { return ""; }  // "rtc.video.codec"
  // The call's video profile as options; false when it has none.
  virtual bool getVideoProfileOptions(VideoNetOptions&) { return false; }
  virtual bool instantJoinOptimized() = 0;    // "rtc.audio.instant_join_optimized"
  virtual std::vector<int> extensionList() = 0;  // "rtc.extension_list"
  virtual CallAudioOptions audioOptions() = 0;

  // ---- the call manager (all null or no-ops without one) ----
  virtual bool hasCallManager() = 0;
  // The call manager's connection state; 1 (disconnected) without one.
  virtual int connectionState() = 0;
  // Asks the call manager for another received stream of `uid`.
  virtual void switchPeerVideoStream(uint32_t uid, int type) = 0;
  // The engine context's custom profile (-2) takes these figures.
  virtual void setCustomVideoProfile(int width, int height, int frameRate, int bitrate) = 0;
  // "rtc.video.engine_profile" written directly: [profile, false].
  virtual void storeEngineProfile(int profile) = 0;
  virtual IPacketObserverFilter* packetObserverFilter() = 0;
  virtual IFrameObserverFilter* frameObserverFilter() = 0;
  virtual AudioPacketFilter* avTransportAudioFilter() = 0;
  virtual VideoPacketFilter* avTransportVideoFilter() = 0;
  virtual AudioFrameFilter* avTransportFrameFilter() = 0;
  virtual IMetadataSink* metadataObserver() = 0;
  virtual void sendAudioFrame(std::shared_ptr<SAudioFrame>& frame) = 0;
  virtual void sendVideoPacket(video_packet_t& packet) = 0;
  virtual void sendVideoRtcpPacket(std::string&& bytes, bool flag) = 0;
  virtual void sendVideoRtcpFeedbackPacket(uint16_t type, uint32_t uid, std::string&& payload) = 0;
  // The call reporter's event counters.
  virtual void incEventCounter(int counter, int amount) = 0;

  // ---- the engine context's media I/O controller ----
  virtual void onVideoEngineCreated(media::IVideoEngine* engine) = 0;
  virtual void onVideoEngineDestroyed(media::IVideoEngine* engine) = 0;
  virtual void removeAllRemoteTracks() = 0;

  virtual CallContext::SignalCollection& signals() = 0;

  // ---- remote users: the notification sink's notices ----
  virtual void onRemoteAudioStateChanged(uint32_t uid, int state, int reason, int elapsed) = 0;
  virtual void onRemoteVideoStateChanged(uint32_t uid, int state, int reason, int elapsed) = 0;
  virtual void onFirstRemoteAudioDecoded(uint32_t uid, int elapsed) = 0;
  virtual void onFirstRemoteVideoDecoded(uint32_t uid, int width, int height, int elapsed) = 0;
  virtual void onVideoSizeChanged(uint32_t uid, int width, int height, int rotation) = 0;
  virtual void onRemoteAudioStats(const RemoteAudioStats& stats) = 0;
  virtual void onAudioVolumeIndication(const AudioVolumeInfo* speakers, int count, int totalVolume) = 0;
  virtual void onActiveSpeaker(uint32_t uid) = 0;
  virtual void onLocalAudioStats(const LocalAudioStats& stats) = 0;

  // ---- the peer manager (false or failing without one) ----
  virtual bool hasPeerManager() = 0;
  virtual bool isPeerOnline(uint32_t uid) = 0;
  // True with `delay` filled for an online user.
  virtual bool getPeerDelay(uint32_t uid, uint16_t& delay) = 0;
  // True with `type` filled for an online user.
  virtual bool getPeerActualVideoStreamType(uint32_t uid, int& type) = 0;
  // True with `fromVur` filled (last media through the media server) for an online user.
  virtual bool getPeerLastRxAVSourceFromVur(uint32_t uid, bool& fromVur) = 0;
  // Steady ms of the last received video of the call; 0: none.
  virtual uint64_t lastVideoTick() = 0;

  // ---- the call's identity and audio switch ----
  virtual uint32_t channelId() = 0;
  virtual uint32_t localUid() = 0;
  virtual bool audioEnabled() = 0;  // "rtc.audio.enabled"

  // ---- the media I/O controller (no-ops without one) ----
  virtual void removeVideoReceiveTrack(uint32_t uid) = 0;
  virtual void onRemoteFirstFrameDecoded(uint32_t uid) = 0;

  // ---- call statistics, call reporter and the call manager's audio FEC ----
  // False without call statistics.
  virtual bool updateAudioTraceStats(const InternalRemoteAudioStats& stats) = 0;
  virtual bool updateVideoTraceStats(const LocalVideoStats& local, const RemoteVideoStats& remote) = 0;
  // False without a call reporter.
  virtual bool setEventCounter(int counter, unsigned value) = 0;
  virtual bool reportVqcStat(const int32_t values[4]) = 0;
  // The camera list for the call's report; false without a call reporter.
  virtual bool reportCameraInfo(const std::vector<media::IChatEngineObserver::_tagCameraInfo>& cameras) = 0;
  // A change of the current audio device for the call's report; false
  // without a call reporter.
  virtual bool reportDeviceStatChange(const std::string& deviceId, const std::string& deviceName, int deviceType,
                                      int stateType) = 0;
  // Pacing and FEC answers of the video engine with the two fallback
  // options; false without a call reporter.
  virtual bool reportVideoInitialOptions(const protocol::PVideoInitialOptions& options) = 0;
  virtual int32_t localPublishFallbackOption() = 0;     // "rtc.local_publish_fallback_option"
  virtual int32_t remoteSubscribeFallbackOption() = 0;  // "rtc.remote_subscribe_fallback_option"
  // False without a call manager.
  virtual bool getAudioFecFrame(uint8_t& frames, uint8_t& interleave) = 0;
  virtual bool setAudioFecFrame(int frames, int interleave) = 0;
};

}  // namespace che
}  // namespace rtc
}  // namespace tavro
