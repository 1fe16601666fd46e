// Every application callback becomes an event packet (its RTC_EVENT and a
// length-headed byte string); onEvent decodes the packet again and calls each
// registered handler in registration order. The notification thread
// overrides onEvent to post the packet and decodes it on its own thread, so
// all the application receives is decoded from the packet.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "IRtcEngineEventHandler.h"

namespace tavro {
namespace rtc {

class StreamRtcEventHandler : public IRtcEngineEventHandlerEx {
 public:
  struct RtcEventHandler {
    IRtcEngineEventHandler* handler;
    bool isEx;
  };

  // Registers `handler` (when not null) as the primary one.
  StreamRtcEventHandler(IRtcEngineEventHandler* handler, bool isEx);
  ~StreamRtcEventHandler() override;
  StreamRtcEventHandler(const StreamRtcEventHandler&) = delete;
  StreamRtcEventHandler& operator=(const StreamRtcEventHandler&) = delete;

  // Decoding side: false when no handler is registered.
  bool onEvent(RTC_EVENT uri, std::string* payload) override;
  virtual bool registerEventHandler(IRtcEngineEventHandler* handler, bool isEx);
  // Removes the first entry of that handler.
  virtual bool unregisterEventHandler(IRtcEngineEventHandler* handler);
  // Any thread.
  IRtcEngineEventHandler* primaryHandler() const;
  bool primaryIsEx() const;

  template <class Record>
  bool emitEvent(RTC_EVENT uri, const Record& record);

  // Raising side.
  void onWarning(int warn, const char* msg) override;
  void onError(int err, const char* msg) override;
  void onJoinChannelSuccess(const char* channel, unsigned int uid, int elapsed) override;
  void onRejoinChannelSuccess(const char* channel, unsigned int uid, int elapsed) override;
  void onLeaveChannel(const RtcStats& stats) override;
  void onClientRoleChanged(CLIENT_ROLE_TYPE oldRole, CLIENT_ROLE_TYPE newRole) override;
  void onUserJoined(unsigned int uid, int elapsed) override;
  void onUserOffline(unsigned int uid, USER_OFFLINE_REASON_TYPE reason) override;
  void onLastmileQuality(int quality) override;
  void onLastmileProbeResult(const LastmileProbeResult& result) override;
  void onConnectionInterrupted() override;
  void onConnectionLost() override;
  void onConnectionBanned() override;
  void onApiCallExecuted(int err, const char* api, const char* result) override;
  void onRequestToken() override;
  void onTokenPrivilegeWillExpire(const char* token) override;
  void onAudioQuality(unsigned int uid, int quality, unsigned short delay, unsigned short lost) override;
  void onRtcStats(const RtcStats& stats) override;
  void onNetworkQuality(unsigned int uid, int txQuality, int rxQuality) override;
  void onLocalVideoStats(const LocalVideoStats& stats) override;
  void onRemoteVideoStats(const RemoteVideoStats& stats) override;
  void onLocalAudioStats(const LocalAudioStats& stats) override;
  void onRemoteAudioStats(const RemoteAudioStats& stats) override;
  void onLocalAudioStateChanged(LOCAL_AUDIO_STREAM_STATE state, LOCAL_AUDIO_STREAM_ERROR error) override;
  void onRemoteAudioStateChanged(unsigned int uid, REMOTE_AUDIO_STATE state, REMOTE_AUDIO_STATE_REASON reason,
                                 int elapsed) override;
  void onAudioVolumeIndication(const AudioVolumeInfo* speakers, unsigned int speakerNumber,
                               int totalVolume) override;
  void onActiveSpeaker(unsigned int uid) override;
  void onVideoStopped() override;
  void onFirstLocalVideoFrame(int width, int height, int elapsed) override;
  void onFirstRemoteVideoDecoded(unsigned int uid, int width, int height, int elapsed) override;
  void onFirstRemoteVideoFrame(unsigned int uid, int width, int height, int elapsed) override;
  void onUserMuteAudio(unsigned int uid, bool muted) override;
  void onUserMuteVideo(unsigned int uid, bool muted) override;
  void onUserEnableVideo(unsigned int uid, bool enabled) override;
  void onAudioDeviceStateChanged(const char* deviceId, int deviceType, int deviceState) override;
  void onAudioDeviceVolumeChanged(MEDIA_DEVICE_TYPE deviceType, int volume, bool muted) override;
  void onCameraReady() override;
  void onCameraFocusAreaChanged(int x, int y, int width, int height) override;
  void onCameraExposureAreaChanged(int x, int y, int width, int height) override;
  void onAudioEffectFinished(int soundId) override;
  void onFirstRemoteAudioDecoded(unsigned int uid, int elapsed) override;
  void onVideoDeviceStateChanged(const char* deviceId, int deviceType, int deviceState) override;
  void onLocalVideoStateChanged(LOCAL_VIDEO_STREAM_STATE state, LOCAL_VIDEO_STREAM_ERROR error) override;
  void onVideoSizeChanged(unsigned int uid, int width, int height, int rotation) override;
  void onRemoteVideoStateChanged(unsigned int uid, REMOTE_VIDEO_STATE state, REMOTE_VIDEO_STATE_REASON reason,
                                 int elapsed) override;
  void onUserEnableLocalVideo(unsigned int uid, bool enabled) override;
  void onStreamMessage(unsigned int uid, int streamId, const char* data, unsigned long length) override;
  void onStreamMessageError(unsigned int uid, int streamId, int code, int missed, int cached) override;
  void onMediaEngineLoadSuccess() override;
  void onMediaEngineStartCallSuccess() override;
  void onChannelMediaRelayStateChanged(CHANNEL_MEDIA_RELAY_STATE state, CHANNEL_MEDIA_RELAY_ERROR code) override;
  void onChannelMediaRelayEvent(CHANNEL_MEDIA_RELAY_EVENT code) override;
  void onFirstLocalAudioFrame(int elapsed) override;
  void onFirstRemoteAudioFrame(unsigned int uid, int elapsed) override;
  void onAudioRouteChanged(AUDIO_ROUTE_TYPE routing) override;
  void onLocalPublishFallbackToAudioOnly(bool isFallbackOrRecover) override;
  void onRemoteSubscribeFallbackToAudioOnly(unsigned int uid, bool isFallbackOrRecover) override;
  void onRemoteAudioTransportStats(unsigned int uid, unsigned short delay, unsigned short lost,
                                   unsigned short rxKBitRate) override;
  void onRemoteVideoTransportStats(unsigned int uid, unsigned short delay, unsigned short lost,
                                   unsigned short rxKBitRate) override;
  void onMicrophoneEnabled(bool enabled) override;
  void onConnectionStateChanged(CONNECTION_STATE_TYPE state, CONNECTION_CHANGED_REASON_TYPE reason) override;
  void onNetworkTypeChanged(NETWORK_TYPE type) override;
  void onLocalUserRegistered(unsigned int uid, const char* userAccount) override;
  void onUserInfoUpdated(unsigned int uid, const UserInfo& info) override;
  void onAudioTransportQuality(unsigned int uid, unsigned int bitrate, unsigned short delay,
                               unsigned short lost) override;
  void onVideoTransportQuality(unsigned int uid, unsigned int bitrate, unsigned short delay,
                               unsigned short lost) override;
  void onRecap(const char* recapData, int length) override;
  void onMediaEngineEvent(int code) override;

 private:
  template <class... Fields>
  void raise(RTC_EVENT uri, const Fields&... fields);
  void dispatch(const RtcEventHandler& entry, RTC_EVENT uri, const std::string* payload);

  mutable std::mutex list_lock_;
  std::vector<RtcEventHandler> handlers_;
};

}  // namespace rtc
}  // namespace tavro
