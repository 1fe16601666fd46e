// The notification bridge: turns the call layer's signals and calls into the
// application handler's callbacks on the notification thread; keeps the join
// state and reports API-call results for the parameter registry.
#pragma once

#include <memory>
#include <string>

#include "IRtcEngineEventHandler.h"
#include "rtc_sdk/src/base/config_engine.h"
#include "rtc_sdk/src/base/sigslot.h"
#include "rtc_sdk/src/call/call_context.h"
#include "rtc_sdk/src/main/async_rtc_event_handler.h"

namespace tavro {
namespace rtc {

class RtcContext;

class RtcEngineNotification : public base::INotification, public sigslot::has_slots<sigslot::thread::st> {
 public:
  enum JoinState : int { kNotJoined = 0, kJoined = 1, kRejoined = 2, kInterrupted = 3 };

  // Runs on the API thread: no worker check here.
  RtcEngineNotification(RtcContext& context, IRtcEngineEventHandler* handler, bool isExHandler);
  virtual ~RtcEngineNotification();

  // INotification
  void suppressApiCallNotification(bool suppress) override { suppressed_ = suppress; }
  bool isApiCallNotificationSuppressed() const override { return suppressed_; }
  void onApiCallExecuted(int err, const char* api, const char* result) override;

  // Lifecycle, on the worker.
  void onCallContextCreated(CallContext& call);
  void onStartCall();
  void onEndCall();

  bool registerEventHandler(IRtcEngineEventHandler* handler, bool isEx);
  bool unregisterEventHandler(IRtcEngineEventHandler* handler);
  IRtcEngineEventHandler* getEventHandler() const;
  bool isExHandler() const;
  void stopAsyncHandler(bool wait);
  bool getQueuePerfCounters(commons::perf_counter_data& data) const;
  int joinState() const { return join_state_; }

  // Worker entry points.
  void onSignalStrenth(int quality);
  void onZeziEvent(const signal::ZeziEventData& event);
  void onVurEvent(const signal::VurEventData& event);
  void onFirstVideoFrame(uint32_t uid, int width, int height, bool local, int elapsed);
  void onAudioStat(const protocol::PAudioReport_v4& report);
  void onVideoStats(const protocol::PVideoStats& stats);
  void onListenerStat(bool isAudio, uint32_t uid, const protocol::S2LInfo& info);
  void onPeerJoined(uint32_t uid, int elapsed);
  void onPeerOffline(uint32_t uid, int reason);
  void onTokenPrivilegeWillExpire(const protocol::PPrivilegeWillExpireRes& packet);
  void onJoinedChannel();
  void onConnectionInterrupted();
  void onLeaveChannel(const RtcStats& stats);
  void onStopEchoTest();
  void onLastmileProbeResult(const LastmileProbeResult& result);

  // Any thread.
  void onConnectionStateChanged(int state, int reason);
  void onConnectionLost();
  void onConnectionBanned();
  void onRemoteSubscribeFallbackToAudioOnly(uint32_t uid, bool fallback);
  void onFirstRemoteAudioFrame(uint32_t uid, int elapsed);
  void onUserInfoUpdated(uint32_t uid, const UserInfo& info);
  void onNetworkChanged(bool changed, int oldType, int newType);
  void onRtcStats(const RtcStats& stats);
  void onClientRoleChanged(int oldRole, int newRole);
  void onLocalPublishFallbackToAudioOnly(bool fallback);
  void onStreamMessage(uint32_t uid, uint16_t streamId, const char* data, size_t length);
  void onLocalUserRegistered(uint32_t uid, const char* userAccount);
  void onChannelMediaRelayStateChanged(int state, int code);
  void onChannelMediaRelayEvent(int code);
  void onRemoteDecryptionFailed(uint32_t uid);

  // What the media engine adapter reports, mostly from media-engine threads.
  void onAudioVolumeIndication(const AudioVolumeInfo* speakers, unsigned int count, int totalVolume);
  void onFirstLocalAudioFrame(int elapsed);
  void onActiveSpeaker(uint32_t uid);
  void onLocalAudioStats(const LocalAudioStats& stats);
  void onLocalAudioStateChanged(int state, int error);
  void onRemoteAudioStats(const RemoteAudioStats& stats);
  void onRemoteAudioStateChanged(uint32_t uid, int state, int reason, int elapsed);
  void onAudioDeviceVolumeChanged(int deviceType, int volume, bool muted);
  void onFirstFrameDecoded(uint32_t uid, int width, int height, int elapsed);
  void onCameraFocusAreaChanged(int x, int y, int width, int height);
  void onCameraExposureAreaChanged(int x, int y, int width, int height);
  void onVideoSizeChanged(uint32_t uid, int width, int height, int rotation);
  void onRemoteVideoStateChanged(uint32_t uid, int state, int reason, int elapsed);
  void onChatEngineEvent(int code);
  void onAudioDeviceStateChange(const char* deviceId, int deviceType, int deviceState);
  void onVideoDeviceStateChange(const char* deviceId, int deviceType, int deviceState);
  void onAudioEffectFinished(int soundId);
  void onLocalVideoStateChanged(int state, int error);
  void onFirstRemoteAudioDecoded(uint32_t uid, int elapsed);
  // 1002, 1005, 1006 and 1007 become their callbacks; the text goes nowhere.
  void onEvent(RTC_EVENT id, const char* text);
  // Hop to the worker when called elsewhere.
  void onWarning(int code, const char* text);
  void onError(int code, const char* text);

 private:
  void assertWorker() const;
  void warningTask(int code, const std::string& text);
  void errorTask(int code, const std::string& text);
  uint32_t elapsedSinceJoin() const;
  IRtcEngineEventHandlerEx* exHandler() const;

  RtcContext& context_;
  std::shared_ptr<AsyncRtcEventHandler> handler_;
  int join_state_ = kNotJoined;
  bool suppressed_ = false;
  CallContext* call_ = nullptr;
};

}  // namespace rtc
}  // namespace tavro
