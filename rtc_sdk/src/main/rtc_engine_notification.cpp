#include "rtc_sdk/src/main/rtc_engine_notification.h"

#include <cstdio>
#include <cstdlib>

#include "rtc_sdk/src/base/error_descriptions.h"
#include "rtc_sdk/src/base/log.h"
#include "rtc_sdk/src/base/mono_clock.h"
#include "rtc_sdk/src/base/network_monitor.h"
#include "rtc_sdk/src/call/call_services.h"
#include "rtc_sdk/src/call/transport_interfaces.h"
#include "rtc_sdk/src/main/rtc_context.h"

namespace tavro {
namespace rtc {

using commons::log;

// A user's offline notice waits at most this long for its last audio.
constexpr int kLeaveHandOutWaitMs = 5000;

RtcEngineNotification::RtcEngineNotification(RtcContext& context, IRtcEngineEventHandler* handler,
                                             bool isExHandler)
    : context_(context) {
  if (handler) handler_ = std::make_shared<AsyncRtcEventHandler>(handler, isExHandler);
}

RtcEngineNotification::~RtcEngineNotification() {
  handler_.reset();
  disconnect_all();
}

void RtcEngineNotification::assertWorker() const {
  base::BaseServiceWorker* w = context_.worker();
  if (w && !w->isWorkerThread()) {
    std::fprintf(stderr, "assertion failed: m_context.isSameThread()\n");
    std::abort();
  }
}

IRtcEngineEventHandlerEx* RtcEngineNotification::exHandler() const {
  if (!handler_ || !handler_->primaryIsEx()) return nullptr;
  return handler_.get();
}

void RtcEngineNotification::onCallContextCreated(CallContext& call) {
  assertWorker();
  call_ = &call;
  // Made here, on the worker, so it never races the monitor's emit.
  if (base::NetworkMonitor* m = context_.getServiceContext().networkMonitor()) {
    m->networkChangedSignal.disconnect(this);
    m->networkChangedSignal.connect(this, &RtcEngineNotification::onNetworkChanged);
  }
  call.signalStrength.connect(this, &RtcEngineNotification::onSignalStrenth);
  call.zeziEvent.connect(this, &RtcEngineNotification::onZeziEvent);
  call.vurEvent.connect(this, &RtcEngineNotification::onVurEvent);
  call.firstVideoFrame.connect(this, &RtcEngineNotification::onFirstVideoFrame);
}

void RtcEngineNotification::onStartCall() {
  assertWorker();
  CallContext* call = context_.getCallContext();
  if (!call) return;
  call->audioReport.connect(this, [this](const protocol::PAudioReport_v4& r, const signal::AudioReportData2&) {
    onAudioStat(r);
  });
  call->videoStats.connect(this, &RtcEngineNotification::onVideoStats);
  call->audioListenerStats.connect(this, [this](uint32_t uid, const protocol::S2LInfo& i) {
    onListenerStat(true, uid, i);
  });
  call->videoListenerStats.connect(this, [this](uint32_t uid, const protocol::S2LInfo& i) {
    onListenerStat(false, uid, i);
  });
  call->peerJoined.connect(this, &RtcEngineNotification::onPeerJoined);
  call->peerOffline.connect(this, [this](uint32_t uid, const std::string&, int reason) {
    onPeerOffline(uid, reason);
  });
  auto forward = [this](void (IRtcEngineEventHandler::*cb)(unsigned, bool)) {
    return [this, cb](uint32_t uid, bool on) {
      if (handler_) (handler_.get()->*cb)(uid, on);
    };
  };
  call->peerMuteAudio.connect(this, forward(&IRtcEngineEventHandler::onUserMuteAudio));
  call->peerMuteVideo.connect(this, forward(&IRtcEngineEventHandler::onUserMuteVideo));
  call->peerEnableVideo.connect(this, forward(&IRtcEngineEventHandler::onUserEnableVideo));
  call->peerEnableLocalVideo.connect(this, forward(&IRtcEngineEventHandler::onUserEnableLocalVideo));
  call->dataStreamError.connect(this, [this](const signal::DataStreamEventData& e) {
    if (handler_) handler_->onStreamMessageError(e.uid, e.streamId, e.code, e.missed, e.cached);
  });
  call->privilegeWillExpire.connect(this, [this](protocol::PPrivilegeWillExpireRes p) {
    onTokenPrivilegeWillExpire(p);
  });
  call->connectionState.connect(this, [this](int, int state, int reason, uint32_t) {
    onConnectionStateChanged(state, reason);
  });
}

void RtcEngineNotification::onEndCall() {
  assertWorker();
  CallContext* call = context_.getCallContext();
  if (!call) return;
  call->audioReport.disconnect(this);
  call->videoStats.disconnect(this);
  call->audioListenerStats.disconnect(this);
  call->videoListenerStats.disconnect(this);
  call->peerJoined.disconnect(this);
  call->peerOffline.disconnect(this);
  call->peerMuteAudio.disconnect(this);
  call->peerMuteVideo.disconnect(this);
  call->peerEnableVideo.disconnect(this);
  call->peerEnableLocalVideo.disconnect(this);
  call->dataStreamError.disconnect(this);
  call->privilegeWillExpire.disconnect(this);
  call->connectionState.disconnect(this);
}

bool RtcEngineNotification::registerEventHandler(IRtcEngineEventHandler* handler, bool isEx) {
  return handler_ ? handler_->registerEventHandler(handler, isEx) : false;
}
bool RtcEngineNotification::unregisterEventHandler(IRtcEngineEventHandler* handler) {
  return handler_ ? handler_->unregisterEventHandler(handler) : false;
}
IRtcEngineEventHandler* RtcEngineNotification::getEventHandler() const {
  return handler_ ? handler_->primaryHandler() : nullptr;
}
bool RtcEngineNotification::isExHandler() const { return handler_ && handler_->primaryIsEx(); }
void RtcEngineNotification::stopAsyncHandler(bool wait) {
  if (handler_) handler_->stop(wait);
}
bool RtcEngineNotification::getQueuePerfCounters(commons::perf_counter_data& data) const {
  return handler_ ? handler_->getQueuePerfCounters(data) : false;
}

void RtcEngineNotification::onApiCallExecuted(int err, const char* api, const char* result) {
  if (!api || !handler_ || suppressed_) return;
  const int code = std::abs(err);
  log(commons::LOG_FILTER_DEBUG, "api call executed: %s err %d, err msg is \"%s\"", api, code,
      commons::sdk_error_description(code));
  handler_->onApiCallExecuted(code, api, result);
}

void RtcEngineNotification::onSignalStrenth(int quality) {
  assertWorker();
  if (handler_) handler_->onLastmileQuality(quality);
}

namespace {
bool isZeziError(int code) { return code == 101 || code == 102 || code == 109 || code == 110; }
bool isVurError(int code) { return code == 109 || code == 119 || code == 123; }
}  // namespace

void RtcEngineNotification::onZeziEvent(const signal::ZeziEventData& event) {
  assertWorker();
  if (event.code == 0) return;
  if (isZeziError(event.code)) onError(event.code, nullptr);
  else onWarning(event.code, nullptr);
}

void RtcEngineNotification::onVurEvent(const signal::VurEventData& event) {
  assertWorker();
  if (event.code == 0) return;
  if (isVurError(event.code)) onError(event.code, nullptr);
  else onWarning(event.code, nullptr);
}

void RtcEngineNotification::onFirstVideoFrame(uint32_t uid, int width, int height, bool local, int elapsed) {
  assertWorker();
  if (!handler_) return;
  if (local) {
    log(commons::LOG_FILTER_INFO, "onFirstVideoFrame local %u resolution %d * %d, elapsed %d", uid, width, height,
        elapsed);
    handler_->onFirstLocalVideoFrame(width, height, elapsed);
  } else {
    log(commons::LOG_FILTER_INFO, "onFirstVideoFrame remote %u resolution %d * %d, elapsed %d", uid, width, height,
        elapsed);
    handler_->onFirstRemoteVideoFrame(uid, width, height, elapsed);
  }
}

namespace {
int qualityFromLost(unsigned lost) {
  if (lost <= 4) return 1;
  if (lost <= 8) return 2;
  if (lost <= 10) return 3;
  if (lost <= 20) return 4;
  return 5;
}
}  // namespace

void RtcEngineNotification::onAudioStat(const protocol::PAudioReport_v4& report) {
  assertWorker();
  CallContext* call = context_.getCallContext();
  if (!handler_ || !call || !call->audioQualityIndication()) return;
  const uint16_t delay = static_cast<uint16_t>(report.delayA + report.delayB);
  handler_->onAudioQuality(report.peerUid, qualityFromLost(report.lost), delay, report.lost);
}

namespace {
// Events per second over the period; 0 for an empty period.
int perSecond(int64_t count, int32_t periodMs) {
  return periodMs == 0 ? 0 : static_cast<int>((count + 1) * 1000 / periodMs);
}
}  // namespace

void RtcEngineNotification::onVideoStats(const protocol::PVideoStats& stats) {
  assertWorker();
  if (!handler_) return;
  LocalVideoStats local{};
  local.stat1 = stats.stat1;
  local.stat2 = stats.stat2;
  local.stat3 = perSecond(stats.count3, stats.period);
  local.stat4 = perSecond(stats.count4, stats.period);
  local.stat5 = stats.stat5;
  local.stat6 = stats.stat6;
  local.stat7 = stats.stat7;
  local.stat8 = stats.stat8Milli / 1000;
  local.stat9 = stats.stat9;
  local.stat10 = stats.stat10;
  local.stat11 = stats.stat11;
  local.kind = 2;
  handler_->onLocalVideoStats(local);
  for (const protocol::PRemoteVideoStat& r : stats.remotes) {
    RemoteVideoStats remote{};
    remote.uid = r.uid;
    remote.delay = r.delay;
    remote.width = r.width;
    remote.height = r.height;
    remote.receivedBitrate = r.receivedBitrate;
    remote.decoderOutputFrameRate = r.decoderOutputFrameRate;
    remote.stat7 = perSecond(r.count7, r.period);
    remote.stat8 = r.stat8;
    remote.rxStreamType = r.rxStreamType;
    remote.stat10 = r.stat10;
    remote.stat11 = r.stat11;
    handler_->onRemoteVideoStats(remote);
  }
}

void RtcEngineNotification::onListenerStat(bool isAudio, uint32_t uid, const protocol::S2LInfo& info) {
  assertWorker();
  if (!handler_) return;
  // The record's bitrate is the bandwidth figure; of its three loss rates
  // (400 ms, 800 ms, whole window) the second is reported.
  const uint16_t delay = static_cast<uint16_t>(info.delay + info.jitter95);
  const uint8_t lost = info.lossRate800;
  const uint16_t bandwidth = info.bitrate;
  if (isAudio) handler_->onRemoteAudioTransportStats(uid, delay, lost, bandwidth);
  else handler_->onRemoteVideoTransportStats(uid, delay, lost, bandwidth);
  CallContext* call = context_.getCallContext();
  IRtcEngineEventHandlerEx* ex = exHandler();
  if (!ex || !call || !call->transportQualityIndication()) return;
  if (isAudio) ex->onAudioTransportQuality(uid, bandwidth, delay, lost);
  else ex->onVideoTransportQuality(uid, bandwidth, delay, lost);
}

void RtcEngineNotification::onPeerJoined(uint32_t uid, int elapsed) {
  assertWorker();
  if (handler_) handler_->onUserJoined(uid, elapsed);
}

void RtcEngineNotification::onPeerOffline(uint32_t uid, int reason) {
  assertWorker();
  CallContext* call = context_.getCallContext();
  MediaEngine* media = call ? call->getMediaEngine() : nullptr;
  MediaEngine::HandOutWait handedOut = media ? media->takePeerHandOut(uid) : nullptr;
  if (!handler_ || !call || !call->mediaLinkUp()) return;
  // The recorder closes the user's files when it hears of the leave: its
  // last audio and pictures come first. The notification thread waits, in order with
  // every other event; the worker goes on.
  if (handedOut)
    handler_->postWait([handedOut, uid] {
      if (!handedOut(kLeaveHandOutWaitMs))
        log(commons::LOG_FILTER_WARN, "[notify] the audio and video of user %u were not out within %d ms of its leave",
            uid, kLeaveHandOutWaitMs);
    });
  handler_->onUserOffline(uid, static_cast<USER_OFFLINE_REASON_TYPE>(reason));
}

void RtcEngineNotification::onTokenPrivilegeWillExpire(const protocol::PPrivilegeWillExpireRes& packet) {
  assertWorker();
  if (handler_) handler_->onTokenPrivilegeWillExpire(packet.token.c_str());
}

uint32_t RtcEngineNotification::elapsedSinceJoin() const {
  CallContext* call = context_.getCallContext();
  const uint32_t now = static_cast<uint32_t>(commons::monotonic_ms());
  return call ? now - call->joinStartTime() : 0;
}

void RtcEngineNotification::onJoinedChannel() {
  assertWorker();
  CallContext* call = context_.getCallContext();
  const std::string channel = call ? call->channelName() : std::string();
  const uint32_t uid = call ? call->localUid() : 0;
  const int elapsed = static_cast<int>(elapsedSinceJoin());
  if (join_state_ == kNotJoined) {
    join_state_ = kJoined;
    if (!handler_) return;
    log(commons::LOG_FILTER_INFO, "join channel success: cname '%s' uid %u elapsed %d", channel.c_str(), uid,
        elapsed);
    handler_->onJoinChannelSuccess(channel.c_str(), uid, elapsed);
  } else if (join_state_ == kInterrupted) {
    join_state_ = kRejoined;
    if (!handler_) return;
    log(commons::LOG_FILTER_INFO, "rejoin channel success: cname '%s' uid %u", channel.c_str(), uid);
    handler_->onRejoinChannelSuccess(channel.c_str(), uid, elapsed);
  }
}

void RtcEngineNotification::onConnectionInterrupted() {
  assertWorker();
  join_state_ = kInterrupted;
  if (handler_) handler_->onConnectionInterrupted();
}

void RtcEngineNotification::onLeaveChannel(const RtcStats& stats) {
  assertWorker();
  join_state_ = kNotJoined;
  if (handler_) handler_->onLeaveChannel(stats);
}

void RtcEngineNotification::onStopEchoTest() {
  assertWorker();
  join_state_ = kNotJoined;
}

void RtcEngineNotification::onConnectionStateChanged(int state, int reason) {
  if (handler_)
    handler_->onConnectionStateChanged(static_cast<CONNECTION_STATE_TYPE>(state),
                                       static_cast<CONNECTION_CHANGED_REASON_TYPE>(reason));
}
void RtcEngineNotification::onConnectionLost() {
  if (handler_) handler_->onConnectionLost();
}
void RtcEngineNotification::onConnectionBanned() {
  if (handler_) handler_->onConnectionBanned();
}

void RtcEngineNotification::onUserInfoUpdated(uint32_t uid, const UserInfo& info) {
  if (handler_) handler_->onUserInfoUpdated(uid, info);
}

void RtcEngineNotification::onFirstRemoteAudioFrame(uint32_t uid, int elapsed) {
  if (handler_) handler_->onFirstRemoteAudioFrame(uid, elapsed);
}

void RtcEngineNotification::onRemoteSubscribeFallbackToAudioOnly(uint32_t uid, bool fallback) {
  if (!handler_) return;
  handler_->onRemoteSubscribeFallbackToAudioOnly(uid, fallback);
  handler_->onRemoteVideoStateChanged(uid, static_cast<REMOTE_VIDEO_STATE>(fallback ? 0 : 2),
                                      static_cast<REMOTE_VIDEO_STATE_REASON>(fallback ? 8 : 9),
                                      static_cast<int>(elapsedSinceJoin()));
}

void RtcEngineNotification::onNetworkChanged(bool, int, int newType) {
  if (handler_) handler_->onNetworkTypeChanged(static_cast<NETWORK_TYPE>(newType));
}

void RtcEngineNotification::onLastmileProbeResult(const LastmileProbeResult& result) {
  assertWorker();
  if (!handler_) return;
  log(commons::LOG_FILTER_DEBUG, "RtcEngineNotification call onLastmileProbeResult");
  handler_->onLastmileProbeResult(result);
}

void RtcEngineNotification::onRtcStats(const RtcStats& stats) {
  if (handler_) handler_->onRtcStats(stats);
}
void RtcEngineNotification::onClientRoleChanged(int oldRole, int newRole) {
  if (handler_)
    handler_->onClientRoleChanged(static_cast<CLIENT_ROLE_TYPE>(oldRole), static_cast<CLIENT_ROLE_TYPE>(newRole));
}
void RtcEngineNotification::onLocalPublishFallbackToAudioOnly(bool fallback) {
  if (handler_) handler_->onLocalPublishFallbackToAudioOnly(fallback);
}
void RtcEngineNotification::onStreamMessage(uint32_t uid, uint16_t streamId, const char* data, size_t length) {
  if (handler_) handler_->onStreamMessage(uid, streamId, data, length);
}
void RtcEngineNotification::onLocalUserRegistered(uint32_t uid, const char* userAccount) {
  if (!handler_) return;
  log(commons::LOG_FILTER_INFO, "onLocalUserRegistered uid: %u, userAccount: %s", uid, userAccount ? userAccount : "");
  handler_->onLocalUserRegistered(uid, userAccount);
}
void RtcEngineNotification::onChannelMediaRelayStateChanged(int state, int code) {
  if (handler_)
    handler_->onChannelMediaRelayStateChanged(static_cast<CHANNEL_MEDIA_RELAY_STATE>(state),
                                              static_cast<CHANNEL_MEDIA_RELAY_ERROR>(code));
}
void RtcEngineNotification::onChannelMediaRelayEvent(int code) {
  if (handler_) handler_->onChannelMediaRelayEvent(static_cast<CHANNEL_MEDIA_RELAY_EVENT>(code));
}

void RtcEngineNotification::onAudioVolumeIndication(const AudioVolumeInfo* speakers, unsigned int count,
                                                    int totalVolume) {
  if (handler_) handler_->onAudioVolumeIndication(speakers, count, totalVolume);
}
void RtcEngineNotification::onFirstLocalAudioFrame(int elapsed) {
  if (handler_) handler_->onFirstLocalAudioFrame(elapsed);
}
void RtcEngineNotification::onActiveSpeaker(uint32_t uid) {
  if (handler_) handler_->onActiveSpeaker(uid);
}
void RtcEngineNotification::onLocalAudioStats(const LocalAudioStats& stats) {
  if (handler_) handler_->onLocalAudioStats(stats);
}
void RtcEngineNotification::onLocalAudioStateChanged(int state, int error) {
  if (handler_)
    handler_->onLocalAudioStateChanged(static_cast<LOCAL_AUDIO_STREAM_STATE>(state),
                                       static_cast<LOCAL_AUDIO_STREAM_ERROR>(error));
}
void RtcEngineNotification::onRemoteAudioStats(const RemoteAudioStats& stats) {
  if (handler_) handler_->onRemoteAudioStats(stats);
}
void RtcEngineNotification::onRemoteAudioStateChanged(uint32_t uid, int state, int reason, int elapsed) {
  if (handler_)
    handler_->onRemoteAudioStateChanged(uid, static_cast<REMOTE_AUDIO_STATE>(state),
                                        static_cast<REMOTE_AUDIO_STATE_REASON>(reason), elapsed);
}
void RtcEngineNotification::onAudioDeviceVolumeChanged(int deviceType, int volume, bool muted) {
  if (handler_) handler_->onAudioDeviceVolumeChanged(static_cast<MEDIA_DEVICE_TYPE>(deviceType), volume, muted);
}
void RtcEngineNotification::onFirstFrameDecoded(uint32_t uid, int width, int height, int elapsed) {
  if (!handler_) return;
  log(commons::LOG_FILTER_INFO, "onRemoteFirstFrameDecoded user %u resolution %d * %d, elapsed %d", uid, width, height,
      elapsed);
  handler_->onFirstRemoteVideoDecoded(uid, width, height, elapsed);
}
void RtcEngineNotification::onCameraFocusAreaChanged(int x, int y, int width, int height) {
  if (!handler_) return;
  log(commons::LOG_FILTER_INFO, "onCameraFocusAreaChanged x %d y %d width %d height %d", x, y, width, height);
  handler_->onCameraFocusAreaChanged(x, y, width, height);
}
void RtcEngineNotification::onCameraExposureAreaChanged(int x, int y, int width, int height) {
  if (!handler_) return;
  log(commons::LOG_FILTER_INFO, "onCameraExposureAreaChanged x %d y %d width %d height %d", x, y, width, height);
  handler_->onCameraExposureAreaChanged(x, y, width, height);
}
void RtcEngineNotification::onVideoSizeChanged(uint32_t uid, int width, int height, int rotation) {
  if (handler_) handler_->onVideoSizeChanged(uid, width, height, rotation);
}
void RtcEngineNotification::onRemoteVideoStateChanged(uint32_t uid, int state, int reason, int elapsed) {
  if (handler_)
    handler_->onRemoteVideoStateChanged(uid, static_cast<REMOTE_VIDEO_STATE>(state),
                                        static_cast<REMOTE_VIDEO_STATE_REASON>(reason), elapsed);
}
void RtcEngineNotification::onRemoteDecryptionFailed(uint32_t uid) {
  log(commons::LOG_FILTER_WARN, "user %u: its media cannot be decrypted here", uid);
  if (handler_)
    handler_->onRemoteAudioStateChanged(uid, REMOTE_AUDIO_STATE_FAILED, REMOTE_AUDIO_REASON_DECRYPTION_FAILED,
                                        static_cast<int>(elapsedSinceJoin()));
}
void RtcEngineNotification::onChatEngineEvent(int code) {
  if (handler_) handler_->onMediaEngineEvent(code);
}
void RtcEngineNotification::onAudioDeviceStateChange(const char* deviceId, int deviceType, int deviceState) {
  if (handler_) handler_->onAudioDeviceStateChanged(deviceId, deviceType, deviceState);
}
void RtcEngineNotification::onVideoDeviceStateChange(const char* deviceId, int deviceType, int deviceState) {
  if (handler_) handler_->onVideoDeviceStateChanged(deviceId, deviceType, deviceState);
}
void RtcEngineNotification::onAudioEffectFinished(int soundId) {
  if (handler_) handler_->onAudioEffectFinished(soundId);
}
void RtcEngineNotification::onLocalVideoStateChanged(int state, int error) {
  if (handler_)
    handler_->onLocalVideoStateChanged(static_cast<LOCAL_VIDEO_STREAM_STATE>(state),
                                       static_cast<LOCAL_VIDEO_STREAM_ERROR>(error));
}
void RtcEngineNotification::onFirstRemoteAudioDecoded(uint32_t uid, int elapsed) {
  if (handler_) handler_->onFirstRemoteAudioDecoded(uid, elapsed);
}

void RtcEngineNotification::onEvent(RTC_EVENT id, const char*) {
  if (!handler_) return;
  switch (id) {
    case RTC_EVENT_MEDIA_ENGINE_LOAD_SUCCESS:
      handler_->onMediaEngineLoadSuccess();
      break;
    case RTC_EVENT_CAMERA_READY:
      handler_->onCameraReady();
      break;
    case RTC_EVENT_MEDIA_ENGINE_START_CALL_SUCCESS:
      handler_->onMediaEngineStartCallSuccess();
      break;
    case RTC_EVENT_VIDEO_STOPPED:
      handler_->onVideoStopped();
      break;
    default:
      break;
  }
}

void RtcEngineNotification::onWarning(int code, const char* text) {
  std::string copy = text ? text : "";
  base::BaseServiceWorker* w = context_.worker();
  if (!w || w->isWorkerThread()) return warningTask(code, copy);
  w->async_call([this, code, copy] { warningTask(code, copy); });
}

void RtcEngineNotification::onError(int code, const char* text) {
  std::string copy = text ? text : "";
  base::BaseServiceWorker* w = context_.worker();
  if (!w || w->isWorkerThread()) return errorTask(code, copy);
  w->async_call([this, code, copy] { errorTask(code, copy); });
}

void RtcEngineNotification::warningTask(int code, const std::string& text) {
  CallContext* call = context_.getCallContext();
  if (ICallStat* stat = call ? call->getICallStat() : nullptr) stat->cacheError(code);
  if (handler_) handler_->onWarning(code, text.c_str());
}

void RtcEngineNotification::errorTask(int code, const std::string& text) {
  CallContext* call = context_.getCallContext();
  ICallStat* stat = call && call->mediaLinkUp() ? call->getICallStat() : nullptr;
  if (stat) {
    stat->cacheError(code);
    call->errorSignal.emit(code, commons::sdk_error_description(code));
  }
  if (!handler_) return;
  handler_->onError(code, text.c_str());
  if (code == 109 || code == 110) handler_->onRequestToken();
}

}  // namespace rtc
}  // namespace tavro
