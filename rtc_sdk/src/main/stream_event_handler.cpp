#include "rtc_sdk/src/main/stream_event_handler.h"

#include <algorithm>
#include <cstring>

#include "rtc_sdk/src/base/log.h"
#include "rtc_sdk/src/base/packet.h"
#include "rtc_sdk/src/main/code_mapper.h"
#include "rtc_sdk/src/main/event_packets.h"

namespace tavro {
namespace rtc {

using protocol::evt::PCallStats;
using protocol::evt::PPeerState;
using protocol::evt::PVolumeInfo;

namespace {

// A text field: a 16-bit byte count, then the bytes.
struct Text {
  const char* data;
  size_t size;
};
Text text(const char* s) { return s ? Text{s, std::strlen(s)} : Text{"", 0}; }
Text bytes(const char* data, size_t n) { return data ? Text{data, n} : Text{"", 0}; }

size_t fixed_size(uint32_t) { return 4; }
size_t fixed_size(uint16_t) { return 2; }
size_t fixed_size(uint8_t) { return 1; }
size_t fixed_size(const Text&) { return 2; }
size_t fixed_size(const std::vector<PVolumeInfo>& v) { return 2 + 8 * v.size(); }

template <class T>
void put(commons::packer& p, size_t&, const T& v) {
  p << v;
}
// Texts take what is left of the 65535 bytes a packet may hold, in order:
// a text cut short keeps the packet consistent.
void put(commons::packer& p, size_t& budget, const Text& t) {
  const size_t n = std::min(t.size, budget);
  budget -= n;
  p << static_cast<uint16_t>(n);
  p.push_raw(t.data, n);
}
void put(commons::packer& p, size_t&, const std::vector<PVolumeInfo>& list) {
  p << static_cast<uint16_t>(list.size());
  for (const PVolumeInfo& v : list) p << v.uid << v.volume;
}

uint32_t u32(int v) { return static_cast<uint32_t>(v); }
uint8_t u8(bool v) { return v ? 1 : 0; }

std::string finished(commons::packer& p) {
  p.finish();
  return std::string(p.buffer(), p.length());
}

// The bounded reading side: a payload whose length field is not its own
// size is refused whole; every read past the end fails.
class Reader {
 public:
  explicit Reader(const std::string* payload) : good_(whole(payload)), u_(good_ ? payload->data() : "", good_ ? payload->size() : 0) {}
  uint32_t u32() { uint32_t v = 0; u_ >> v; return v; }
  int i32() { return static_cast<int>(u32()); }
  uint16_t u16() { uint16_t v = 0; u_ >> v; return v; }
  uint8_t u8() { uint8_t v = 0; u_ >> v; return v; }
  std::string text() { std::string s; u_ >> s; return s; }
  commons::unpacker& raw() { return u_; }
  bool ok() const { return good_ && u_.ok(); }

 private:
  static bool whole(const std::string* p) {
    if (!p || p->size() < 2 || p->size() > 0xFFFF) return false;
    uint16_t length = 0;
    std::memcpy(&length, p->data(), 2);
    return length == p->size();
  }
  bool good_;
  commons::unpacker u_;
};

const char* or_null(const std::string& s) { return s.empty() ? nullptr : s.c_str(); }

}  // namespace

template <class... Fields>
void StreamRtcEventHandler::raise(RTC_EVENT uri, const Fields&... fields) {
  commons::packer p;
  size_t fixed = 2;
  for (size_t s : {static_cast<size_t>(0), fixed_size(fields)...}) fixed += s;
  size_t budget = fixed < commons::packer::kMaxPacket ? commons::packer::kMaxPacket - fixed : 0;
  (void)std::initializer_list<int>{(put(p, budget, fields), 0)...};
  std::string packet = finished(p);
  if (packet.empty()) return;
  onEvent(uri, &packet);
}

template <class Record>
bool StreamRtcEventHandler::emitEvent(RTC_EVENT uri, const Record& record) {
  commons::packer p;
  record.marshall(p);
  std::string packet = finished(p);
  return onEvent(uri, &packet);
}
template bool StreamRtcEventHandler::emitEvent<PCallStats>(RTC_EVENT, const PCallStats&);
template bool StreamRtcEventHandler::emitEvent<PPeerState>(RTC_EVENT, const PPeerState&);

StreamRtcEventHandler::StreamRtcEventHandler(IRtcEngineEventHandler* handler, bool isEx) {
  if (handler) handlers_.push_back({handler, isEx});
}

StreamRtcEventHandler::~StreamRtcEventHandler() = default;

bool StreamRtcEventHandler::registerEventHandler(IRtcEngineEventHandler* handler, bool isEx) {
  std::lock_guard<std::mutex> lock(list_lock_);
  handlers_.push_back({handler, isEx});
  return true;
}

bool StreamRtcEventHandler::unregisterEventHandler(IRtcEngineEventHandler* handler) {
  std::lock_guard<std::mutex> lock(list_lock_);
  auto it = std::find_if(handlers_.begin(), handlers_.end(),
                         [handler](const RtcEventHandler& e) { return e.handler == handler; });
  if (it == handlers_.end()) return false;
  handlers_.erase(it);
  return true;
}

IRtcEngineEventHandler* StreamRtcEventHandler::primaryHandler() const {
  std::lock_guard<std::mutex> lock(list_lock_);
  return handlers_.empty() ? nullptr : handlers_.front().handler;
}

bool StreamRtcEventHandler::primaryIsEx() const {
  std::lock_guard<std::mutex> lock(list_lock_);
  return !handlers_.empty() && handlers_.front().isEx;
}

bool StreamRtcEventHandler::onEvent(RTC_EVENT uri, std::string* payload) {
  std::vector<RtcEventHandler> list;
  {
    std::lock_guard<std::mutex> lock(list_lock_);
    list = handlers_;
  }
  if (list.empty()) return false;
  for (const RtcEventHandler& entry : list) {
    if (!entry.handler) continue;
    if (entry.isEx && static_cast<IRtcEngineEventHandlerEx*>(entry.handler)->onEvent(uri, payload)) continue;
    dispatch(entry, uri, payload);
  }
  return true;
}

// ---- raising ---------------------------------------------------------------

void StreamRtcEventHandler::onWarning(int warn, const char* msg) {
  WARN_CODE_TYPE mapped;
  if (!TavroCodeMapper::getMappedWarningCode(static_cast<WARN_CODE_TYPE>(warn), mapped)) return;
  raise(RTC_EVENT_WARNING, u32(static_cast<int>(mapped)), text(msg));
}
void StreamRtcEventHandler::onError(int err, const char* msg) {
  ERROR_CODE_TYPE mapped;
  if (!TavroCodeMapper::getMappedErrorCode(static_cast<ERROR_CODE_TYPE>(err), mapped)) return;
  raise(RTC_EVENT_ERROR, u32(static_cast<int>(mapped)), text(msg));
}
void StreamRtcEventHandler::onJoinChannelSuccess(const char* channel, unsigned int uid, int elapsed) {
  raise(RTC_EVENT_JOIN_CHANNEL, text(channel), uint32_t(uid), u32(elapsed), uint8_t(1));
}
void StreamRtcEventHandler::onRejoinChannelSuccess(const char* channel, unsigned int uid, int elapsed) {
  raise(RTC_EVENT_JOIN_CHANNEL, text(channel), uint32_t(uid), u32(elapsed), uint8_t(0));
}
void StreamRtcEventHandler::onLeaveChannel(const RtcStats& stats) {
  PCallStats c = PCallStats::from(stats);
  c.txAudioKBitRate = c.rxAudioKBitRate = c.txVideoKBitRate = c.rxVideoKBitRate = 0;
  c.cpuTotalUsage = c.cpuAppUsage = 0;
  emitEvent(RTC_EVENT_LEAVE_CHANNEL, c);
}
void StreamRtcEventHandler::onClientRoleChanged(CLIENT_ROLE_TYPE oldRole, CLIENT_ROLE_TYPE newRole) {
  raise(RTC_EVENT_CLIENT_ROLE_CHANGED, u32(oldRole), u32(newRole));
}
void StreamRtcEventHandler::onUserJoined(unsigned int uid, int elapsed) {
  raise(RTC_EVENT_USER_JOINED, uint32_t(uid), u32(elapsed));
}
void StreamRtcEventHandler::onUserOffline(unsigned int uid, USER_OFFLINE_REASON_TYPE reason) {
  raise(RTC_EVENT_USER_OFFLINE, uint32_t(uid), u32(reason));
}
void StreamRtcEventHandler::onLastmileQuality(int quality) { raise(RTC_EVENT_LASTMILE_QUALITY, u32(quality)); }
void StreamRtcEventHandler::onLastmileProbeResult(const LastmileProbeResult& r) {
  raise(RTC_EVENT_LASTMILE_PROBE_RESULT, static_cast<uint16_t>(r.state), u32(r.uplinkLossRate), u32(r.uplinkJitter),
        u32(r.uplinkBandwidth), u32(r.downlinkLossRate), u32(r.downlinkJitter), u32(r.downlinkBandwidth), u32(r.rtt));
}
void StreamRtcEventHandler::onConnectionInterrupted() { onEvent(RTC_EVENT_CONNECTION_INTERRUPTED, nullptr); }
void StreamRtcEventHandler::onConnectionLost() { onEvent(RTC_EVENT_CONNECTION_LOST, nullptr); }
void StreamRtcEventHandler::onConnectionBanned() { onEvent(RTC_EVENT_CONNECTION_BANNED, nullptr); }
void StreamRtcEventHandler::onApiCallExecuted(int err, const char* api, const char* result) {
  raise(RTC_EVENT_API_CALL_EXECUTED, u32(err), text(api), text(result));
}
void StreamRtcEventHandler::onRequestToken() { onEvent(RTC_EVENT_REQUEST_TOKEN, nullptr); }
void StreamRtcEventHandler::onTokenPrivilegeWillExpire(const char* token) {
  raise(RTC_EVENT_TOKEN_PRIVILEGE_WILL_EXPIRE, text(token));
}
void StreamRtcEventHandler::onAudioQuality(unsigned int uid, int quality, unsigned short delay, unsigned short lost) {
  raise(RTC_EVENT_AUDIO_QUALITY, uint32_t(uid), u32(quality), uint16_t(delay), uint16_t(lost));
}
void StreamRtcEventHandler::onRtcStats(const RtcStats& stats) {
  emitEvent(RTC_EVENT_RTC_STATS, PCallStats::from(stats));
}
void StreamRtcEventHandler::onNetworkQuality(unsigned int uid, int txQuality, int rxQuality) {
  raise(RTC_EVENT_NETWORK_QUALITY, uint32_t(uid), u32(txQuality), u32(rxQuality));
}
void StreamRtcEventHandler::onLocalVideoStats(const LocalVideoStats& s) {
  raise(RTC_EVENT_LOCAL_VIDEO_STATS, u32(s.stat1), u32(s.stat2), u32(s.stat3), u32(s.stat4), u32(s.stat5),
        u32(s.stat6), u32(s.stat7), u32(s.stat8), u32(s.stat9), u32(s.stat10), u32(s.stat11),
        static_cast<uint8_t>(s.kind));
}
void StreamRtcEventHandler::onRemoteVideoStats(const RemoteVideoStats& s) {
  raise(RTC_EVENT_REMOTE_VIDEO_STATS, uint32_t(s.uid), u32(s.delay), u32(s.width), u32(s.height),
        u32(s.receivedBitrate), u32(s.decoderOutputFrameRate), u32(s.stat7), u32(s.stat8), u32(s.rxStreamType),
        u32(s.stat10), u32(s.stat11));
}
void StreamRtcEventHandler::onLocalAudioStats(const LocalAudioStats& s) {
  raise(RTC_EVENT_LOCAL_AUDIO_STATS, u32(s.numChannels), u32(s.sentSampleRate), u32(s.sentBitrate));
}
void StreamRtcEventHandler::onRemoteAudioStats(const RemoteAudioStats& s) {
  raise(RTC_EVENT_REMOTE_AUDIO_STATS, uint32_t(s.uid), u32(s.quality), u32(s.networkTransportDelay),
        u32(s.jitterBufferDelay), u32(s.audioLossRate), u32(s.numChannels), u32(s.receivedSampleRate),
        u32(s.receivedBitrate), u32(s.totalFrozenTime), u32(s.frozenRate));
}
void StreamRtcEventHandler::onLocalAudioStateChanged(LOCAL_AUDIO_STREAM_STATE state, LOCAL_AUDIO_STREAM_ERROR error) {
  raise(RTC_EVENT_LOCAL_AUDIO_STATE_CHANGED, u32(state), u32(error));
}
void StreamRtcEventHandler::onRemoteAudioStateChanged(unsigned int uid, REMOTE_AUDIO_STATE state,
                                                      REMOTE_AUDIO_STATE_REASON reason, int elapsed) {
  raise(RTC_EVENT_REMOTE_AUDIO_STATE_CHANGED, uint32_t(uid), u32(state), u32(reason), u32(elapsed));
}
void StreamRtcEventHandler::onAudioVolumeIndication(const AudioVolumeInfo* speakers, unsigned int speakerNumber,
                                                    int totalVolume) {
  std::vector<PVolumeInfo> list;
  // The count travels in 16 bits; the packet holds fewer entries anyway.
  const unsigned int n = speakers ? std::min(speakerNumber, 8000u) : 0;
  for (unsigned int i = 0; i < n; ++i) list.push_back(PVolumeInfo{speakers[i].uid, speakers[i].volume});
  raise(RTC_EVENT_AUDIO_VOLUME_INDICATION, u32(totalVolume), list);
}
void StreamRtcEventHandler::onActiveSpeaker(unsigned int uid) { raise(RTC_EVENT_ACTIVE_SPEAKER, uint32_t(uid)); }
void StreamRtcEventHandler::onVideoStopped() { onEvent(RTC_EVENT_VIDEO_STOPPED, nullptr); }
void StreamRtcEventHandler::onFirstLocalVideoFrame(int width, int height, int elapsed) {
  raise(RTC_EVENT_FIRST_LOCAL_VIDEO_FRAME, u32(width), u32(height), u32(elapsed));
}
void StreamRtcEventHandler::onFirstRemoteVideoDecoded(unsigned int uid, int width, int height, int elapsed) {
  raise(RTC_EVENT_FIRST_REMOTE_VIDEO_DECODED, uint32_t(uid), u32(width), u32(height), u32(elapsed));
}
void StreamRtcEventHandler::onFirstRemoteVideoFrame(unsigned int uid, int width, int height, int elapsed) {
  raise(RTC_EVENT_FIRST_REMOTE_VIDEO_FRAME, uint32_t(uid), u32(width), u32(height), u32(elapsed));
}
void StreamRtcEventHandler::onUserMuteAudio(unsigned int uid, bool muted) {
  emitEvent(RTC_EVENT_USER_MUTE_AUDIO, PPeerState{uid, u8(muted)});
}
void StreamRtcEventHandler::onUserMuteVideo(unsigned int uid, bool muted) {
  emitEvent(RTC_EVENT_USER_MUTE_VIDEO, PPeerState{uid, u8(muted)});
}
void StreamRtcEventHandler::onUserEnableVideo(unsigned int uid, bool enabled) {
  emitEvent(RTC_EVENT_USER_ENABLE_VIDEO, PPeerState{uid, u8(enabled)});
}
void StreamRtcEventHandler::onAudioDeviceStateChanged(const char* deviceId, int deviceType, int deviceState) {
  raise(RTC_EVENT_AUDIO_DEVICE_STATE_CHANGED, text(deviceId), u32(deviceType), u32(deviceState));
}
void StreamRtcEventHandler::onAudioDeviceVolumeChanged(MEDIA_DEVICE_TYPE deviceType, int volume, bool muted) {
  raise(RTC_EVENT_AUDIO_DEVICE_VOLUME_CHANGED, u32(deviceType), u32(volume), u8(muted));
}
void StreamRtcEventHandler::onCameraReady() { onEvent(RTC_EVENT_CAMERA_READY, nullptr); }
void StreamRtcEventHandler::onCameraFocusAreaChanged(int x, int y, int width, int height) {
  raise(RTC_EVENT_CAMERA_FOCUS_AREA_CHANGED, u32(x), u32(y), u32(width), u32(height));
}
void StreamRtcEventHandler::onCameraExposureAreaChanged(int x, int y, int width, int height) {
  raise(RTC_EVENT_CAMERA_EXPOSURE_AREA_CHANGED, u32(x), u32(y), u32(width), u32(height));
}
void StreamRtcEventHandler::onAudioEffectFinished(int soundId) {
  raise(RTC_EVENT_AUDIO_EFFECT_FINISHED, u32(soundId));
}
void StreamRtcEventHandler::onFirstRemoteAudioDecoded(unsigned int uid, int elapsed) {
  raise(RTC_EVENT_FIRST_REMOTE_AUDIO_DECODED, uint32_t(uid), u32(elapsed));
}
void StreamRtcEventHandler::onVideoDeviceStateChanged(const char* deviceId, int deviceType, int deviceState) {
  raise(RTC_EVENT_VIDEO_DEVICE_STATE_CHANGED, text(deviceId), u32(deviceType), u32(deviceState));
}
void StreamRtcEventHandler::onLocalVideoStateChanged(LOCAL_VIDEO_STREAM_STATE state, LOCAL_VIDEO_STREAM_ERROR error) {
  raise(RTC_EVENT_LOCAL_VIDEO_STATE_CHANGED, u32(state), u32(error));
}
void StreamRtcEventHandler::onVideoSizeChanged(unsigned int uid, int width, int height, int rotation) {
  raise(RTC_EVENT_VIDEO_SIZE_CHANGED, uint32_t(uid), u32(width), u32(height), u32(rotation));
}
void StreamRtcEventHandler::onRemoteVideoStateChanged(unsigned int uid, REMOTE_VIDEO_STATE state,
                                                      REMOTE_VIDEO_STATE_REASON reason, int elapsed) {
  raise(RTC_EVENT_REMOTE_VIDEO_STATE_CHANGED, uint32_t(uid), static_cast<uint8_t>(state), static_cast<uint8_t>(reason),
        u32(elapsed));
}
void StreamRtcEventHandler::onUserEnableLocalVideo(unsigned int uid, bool enabled) {
  emitEvent(RTC_EVENT_USER_ENABLE_LOCAL_VIDEO, PPeerState{uid, u8(enabled)});
}
void StreamRtcEventHandler::onStreamMessage(unsigned int uid, int streamId, const char* data, unsigned long length) {
  raise(RTC_EVENT_STREAM_MESSAGE, uint32_t(uid), u32(streamId), bytes(data, length));
}
void StreamRtcEventHandler::onStreamMessageError(unsigned int uid, int streamId, int code, int missed, int cached) {
  raise(RTC_EVENT_STREAM_MESSAGE_ERROR, uint32_t(uid), u32(streamId), u32(code), u32(missed), u32(cached));
}
void StreamRtcEventHandler::onMediaEngineLoadSuccess() { onEvent(RTC_EVENT_MEDIA_ENGINE_LOAD_SUCCESS, nullptr); }
void StreamRtcEventHandler::onMediaEngineStartCallSuccess() {
  onEvent(RTC_EVENT_MEDIA_ENGINE_START_CALL_SUCCESS, nullptr);
}
void StreamRtcEventHandler::onChannelMediaRelayStateChanged(CHANNEL_MEDIA_RELAY_STATE state,
                                                            CHANNEL_MEDIA_RELAY_ERROR code) {
  raise(RTC_EVENT_CHANNEL_MEDIA_RELAY_STATE_CHANGED, u32(state), u32(code));
}
void StreamRtcEventHandler::onChannelMediaRelayEvent(CHANNEL_MEDIA_RELAY_EVENT code) {
  raise(RTC_EVENT_CHANNEL_MEDIA_RELAY_EVENT, u32(code));
}
void StreamRtcEventHandler::onFirstLocalAudioFrame(int elapsed) {
  raise(RTC_EVENT_FIRST_LOCAL_AUDIO_FRAME, u32(elapsed));
}
void StreamRtcEventHandler::onFirstRemoteAudioFrame(unsigned int uid, int elapsed) {
  raise(RTC_EVENT_FIRST_REMOTE_AUDIO_FRAME, uint32_t(uid), u32(elapsed));
}
void StreamRtcEventHandler::onAudioRouteChanged(AUDIO_ROUTE_TYPE routing) {
  raise(RTC_EVENT_AUDIO_ROUTE_CHANGED, u32(routing));
}
void StreamRtcEventHandler::onLocalPublishFallbackToAudioOnly(bool isFallbackOrRecover) {
  raise(RTC_EVENT_LOCAL_PUBLISH_FALLBACK_TO_AUDIO_ONLY, u8(isFallbackOrRecover));
}
void StreamRtcEventHandler::onRemoteSubscribeFallbackToAudioOnly(unsigned int uid, bool isFallbackOrRecover) {
  emitEvent(RTC_EVENT_REMOTE_SUBSCRIBE_FALLBACK_TO_AUDIO_ONLY, PPeerState{uid, u8(isFallbackOrRecover)});
}
void StreamRtcEventHandler::onRemoteAudioTransportStats(unsigned int uid, unsigned short delay, unsigned short lost,
                                                        unsigned short rxKBitRate) {
  raise(RTC_EVENT_REMOTE_TRANSPORT_STATS, uint8_t(1), uint32_t(uid), uint16_t(delay), uint16_t(lost),
        uint16_t(rxKBitRate));
}
void StreamRtcEventHandler::onRemoteVideoTransportStats(unsigned int uid, unsigned short delay, unsigned short lost,
                                                        unsigned short rxKBitRate) {
  raise(RTC_EVENT_REMOTE_TRANSPORT_STATS, uint8_t(0), uint32_t(uid), uint16_t(delay), uint16_t(lost),
        uint16_t(rxKBitRate));
}
void StreamRtcEventHandler::onMicrophoneEnabled(bool enabled) { raise(RTC_EVENT_MICROPHONE_ENABLED, u8(enabled)); }
void StreamRtcEventHandler::onConnectionStateChanged(CONNECTION_STATE_TYPE state, CONNECTION_CHANGED_REASON_TYPE reason) {
  raise(RTC_EVENT_CONNECTION_STATE_CHANGED, u32(state), u32(reason));
}
void StreamRtcEventHandler::onNetworkTypeChanged(NETWORK_TYPE type) { raise(RTC_EVENT_NETWORK_TYPE_CHANGED, u32(type)); }
void StreamRtcEventHandler::onLocalUserRegistered(unsigned int uid, const char* userAccount) {
  raise(RTC_EVENT_LOCAL_USER_REGISTERED, uint32_t(uid), text(userAccount));
}
void StreamRtcEventHandler::onUserInfoUpdated(unsigned int uid, const UserInfo& info) {
  raise(RTC_EVENT_USER_INFO_UPDATED, uint32_t(uid),
        Text{info.userAccount, strnlen(info.userAccount, sizeof(info.userAccount))});
}
void StreamRtcEventHandler::onAudioTransportQuality(unsigned int uid, unsigned int bitrate, unsigned short delay,
                                                    unsigned short lost) {
  raise(RTC_EVENT_TRANSPORT_QUALITY, uint8_t(1), uint32_t(uid), uint32_t(bitrate), uint16_t(delay), uint16_t(lost));
}
void StreamRtcEventHandler::onVideoTransportQuality(unsigned int uid, unsigned int bitrate, unsigned short delay,
                                                    unsigned short lost) {
  raise(RTC_EVENT_TRANSPORT_QUALITY, uint8_t(0), uint32_t(uid), uint32_t(bitrate), uint16_t(delay), uint16_t(lost));
}
void StreamRtcEventHandler::onRecap(const char* recapData, int length) {
  if (!recapData || length <= 0) return;
  raise(RTC_EVENT_RECAP, bytes(recapData, static_cast<size_t>(length)));
}
void StreamRtcEventHandler::onMediaEngineEvent(int code) { raise(RTC_EVENT_MEDIA_ENGINE_EVENT, u32(code)); }

// ---- decoding --------------------------------------------------------------

void StreamRtcEventHandler::dispatch(const RtcEventHandler& entry, RTC_EVENT uri, const std::string* payload) {
  IRtcEngineEventHandler* h = entry.handler;
  IRtcEngineEventHandlerEx* ex = entry.isEx ? static_cast<IRtcEngineEventHandlerEx*>(h) : nullptr;
  Reader r(payload);
  switch (uri) {
    case RTC_EVENT_MEDIA_ENGINE_LOAD_SUCCESS: h->onMediaEngineLoadSuccess(); return;
    case RTC_EVENT_CAMERA_READY: h->onCameraReady(); return;
    case RTC_EVENT_MEDIA_ENGINE_START_CALL_SUCCESS: h->onMediaEngineStartCallSuccess(); return;
    case RTC_EVENT_VIDEO_STOPPED: h->onVideoStopped(); return;
    case RTC_EVENT_REQUEST_TOKEN: h->onRequestToken(); return;
    case RTC_EVENT_CONNECTION_LOST: h->onConnectionLost(); return;
    case RTC_EVENT_CONNECTION_INTERRUPTED: h->onConnectionInterrupted(); return;
    case RTC_EVENT_CONNECTION_BANNED: h->onConnectionBanned(); return;
    default: break;
  }
  switch (uri) {
    case RTC_EVENT_ERROR:
    case RTC_EVENT_WARNING: {
      const int code = r.i32();
      const std::string msg = r.text();
      if (!r.ok()) return;
      if (uri == RTC_EVENT_ERROR)
        h->onError(code, or_null(msg));
      else
        h->onWarning(code, or_null(msg));
      return;
    }
    case RTC_EVENT_TRANSPORT_QUALITY: {
      const uint8_t audio = r.u8();
      const uint32_t uid = r.u32(), bitrate = r.u32();
      const uint16_t delay = r.u16(), lost = r.u16();
      if (!r.ok() || !ex) return;
      if (audio)
        ex->onAudioTransportQuality(uid, bitrate, delay, lost);
      else
        ex->onVideoTransportQuality(uid, bitrate, delay, lost);
      return;
    }
    case RTC_EVENT_AUDIO_QUALITY: {
      const uint32_t uid = r.u32();
      const int quality = r.i32();
      const uint16_t delay = r.u16(), lost = r.u16();
      if (r.ok()) h->onAudioQuality(uid, quality, delay, lost);
      return;
    }
    case RTC_EVENT_MEDIA_ENGINE_EVENT: {
      const int code = r.i32();
      if (!r.ok()) return;
      switch (code) {
        case 10: h->onAudioMixingFinished(); return;
        case 12: h->onRemoteAudioMixingBegin(); return;
        case 13: h->onRemoteAudioMixingEnd(); return;
        case 14: h->onMicrophoneEnabled(true); return;
        case 15: h->onMicrophoneEnabled(false); return;
        case 701:
        case 702:
        case 703:
          h->onAudioMixingStateChanged(AUDIO_MIXING_FAILED, static_cast<AUDIO_MIXING_ERROR_TYPE>(code));
          return;
        case 710:
        case 711:
        case 713:
          h->onAudioMixingStateChanged(static_cast<AUDIO_MIXING_STATE_TYPE>(code), AUDIO_MIXING_ERROR_NONE);
          return;
        default:
          if (ex) ex->onMediaEngineEvent(code);
          return;
      }
    }
    case RTC_EVENT_AUDIO_DEVICE_STATE_CHANGED:
    case RTC_EVENT_VIDEO_DEVICE_STATE_CHANGED: {
      const std::string id = r.text();
      const int type = r.i32(), state = r.i32();
      if (!r.ok()) return;
      if (uri == RTC_EVENT_AUDIO_DEVICE_STATE_CHANGED)
        h->onAudioDeviceStateChanged(id.c_str(), type, state);
      else
        h->onVideoDeviceStateChanged(id.c_str(), type, state);
      return;
    }
    case RTC_EVENT_API_CALL_EXECUTED: {
      const int err = r.i32();
      const std::string api = r.text(), result = r.text();
      if (r.ok()) h->onApiCallExecuted(err, api.c_str(), result.c_str());
      return;
    }
    case RTC_EVENT_CLIENT_ROLE_CHANGED: {
      const int old_role = r.i32(), new_role = r.i32();
      if (r.ok())
        h->onClientRoleChanged(static_cast<CLIENT_ROLE_TYPE>(old_role), static_cast<CLIENT_ROLE_TYPE>(new_role));
      return;
    }
    case RTC_EVENT_TOKEN_PRIVILEGE_WILL_EXPIRE: {
      const std::string token = r.text();
      if (r.ok()) h->onTokenPrivilegeWillExpire(token.c_str());
      return;
    }
    case RTC_EVENT_LOCAL_VIDEO_STATE_CHANGED: {
      const int state = r.i32(), error = r.i32();
      if (r.ok())
        h->onLocalVideoStateChanged(static_cast<LOCAL_VIDEO_STREAM_STATE>(state),
                                    static_cast<LOCAL_VIDEO_STREAM_ERROR>(error));
      return;
    }
    case RTC_EVENT_JOIN_CHANNEL: {
      const std::string channel = r.text();
      const uint32_t uid = r.u32();
      const int elapsed = r.i32();
      const uint8_t first = r.u8();
      if (!r.ok()) return;
      if (first)
        h->onJoinChannelSuccess(channel.c_str(), uid, elapsed);
      else
        h->onRejoinChannelSuccess(channel.c_str(), uid, elapsed);
      return;
    }
    case RTC_EVENT_LEAVE_CHANNEL:
    case RTC_EVENT_RTC_STATS: {
      PCallStats c;
      c.unmarshall(r.raw());
      if (!r.ok()) return;
      const RtcStats stats = c.toStats();
      if (uri == RTC_EVENT_LEAVE_CHANNEL)
        h->onLeaveChannel(stats);
      else
        h->onRtcStats(stats);
      return;
    }
    case RTC_EVENT_NETWORK_QUALITY: {
      const uint32_t uid = r.u32();
      const int tx = r.i32(), rx = r.i32();
      if (r.ok()) h->onNetworkQuality(uid, tx, rx);
      return;
    }
    case RTC_EVENT_USER_OFFLINE: {
      const uint32_t uid = r.u32();
      const int reason = r.i32();
      if (r.ok()) h->onUserOffline(uid, static_cast<USER_OFFLINE_REASON_TYPE>(reason));
      return;
    }
    case RTC_EVENT_USER_JOINED: {
      const uint32_t uid = r.u32();
      const int elapsed = r.i32();
      if (r.ok()) h->onUserJoined(uid, elapsed);
      return;
    }
    case RTC_EVENT_USER_MUTE_AUDIO:
    case RTC_EVENT_USER_MUTE_VIDEO:
    case RTC_EVENT_USER_ENABLE_VIDEO:
    case RTC_EVENT_USER_ENABLE_LOCAL_VIDEO:
    case RTC_EVENT_REMOTE_SUBSCRIBE_FALLBACK_TO_AUDIO_ONLY: {
      PPeerState s;
      s.unmarshall(r.raw());
      if (!r.ok()) return;
      const bool flag = s.state != 0;
      if (uri == RTC_EVENT_USER_MUTE_AUDIO) h->onUserMuteAudio(s.uid, flag);
      if (uri == RTC_EVENT_USER_MUTE_VIDEO) h->onUserMuteVideo(s.uid, flag);
      if (uri == RTC_EVENT_USER_ENABLE_VIDEO) h->onUserEnableVideo(s.uid, flag);
      if (uri == RTC_EVENT_USER_ENABLE_LOCAL_VIDEO) h->onUserEnableLocalVideo(s.uid, flag);
      if (uri == RTC_EVENT_REMOTE_SUBSCRIBE_FALLBACK_TO_AUDIO_ONLY) h->onRemoteSubscribeFallbackToAudioOnly(s.uid, flag);
      return;
    }
    case RTC_EVENT_LASTMILE_QUALITY: {
      const int q = r.i32();
      if (r.ok()) h->onLastmileQuality(q);
      return;
    }
    case RTC_EVENT_AUDIO_EFFECT_FINISHED: {
      const int id = r.i32();
      if (r.ok()) h->onAudioEffectFinished(id);
      return;
    }
    case RTC_EVENT_LASTMILE_PROBE_RESULT: {
      LastmileProbeResult p{};
      p.state = r.u16();
      p.uplinkLossRate = r.i32();
      p.uplinkJitter = r.i32();
      p.uplinkBandwidth = r.i32();
      p.downlinkLossRate = r.i32();
      p.downlinkJitter = r.i32();
      p.downlinkBandwidth = r.i32();
      p.rtt = r.i32();
      if (r.ok()) h->onLastmileProbeResult(p);
      return;
    }
    case RTC_EVENT_RECAP: {
      const std::string data = r.text();
      if (r.ok() && ex) ex->onRecap(data.data(), static_cast<int>(data.size()));
      return;
    }
    case RTC_EVENT_AUDIO_VOLUME_INDICATION: {
      const int total = r.i32();
      uint16_t n = 0;
      if (!commons::detail::pop_count(r.raw(), 8, n)) return;
      std::vector<AudioVolumeInfo> list(n);
      for (AudioVolumeInfo& v : list) {
        v.uid = r.u32();
        v.volume = r.u32();
      }
      if (r.ok()) h->onAudioVolumeIndication(list.empty() ? nullptr : list.data(), n, total);
      return;
    }
    case RTC_EVENT_FIRST_REMOTE_VIDEO_FRAME:
    case RTC_EVENT_FIRST_REMOTE_VIDEO_DECODED: {
      const uint32_t uid = r.u32();
      const int w = r.i32(), hgt = r.i32(), elapsed = r.i32();
      if (!r.ok()) return;
      if (uri == RTC_EVENT_FIRST_REMOTE_VIDEO_FRAME)
        h->onFirstRemoteVideoFrame(uid, w, hgt, elapsed);
      else
        h->onFirstRemoteVideoDecoded(uid, w, hgt, elapsed);
      return;
    }
    case RTC_EVENT_LOCAL_VIDEO_STATS: {
      LocalVideoStats s{};
      for (int* f : {&s.stat1, &s.stat2, &s.stat3, &s.stat4, &s.stat5, &s.stat6, &s.stat7, &s.stat8, &s.stat9,
                     &s.stat10, &s.stat11})
        *f = r.i32();
      s.kind = r.u8();
      if (r.ok()) h->onLocalVideoStats(s);
      return;
    }
    case RTC_EVENT_REMOTE_VIDEO_STATS: {
      RemoteVideoStats s{};
      s.uid = r.u32();
      for (int* f : {&s.delay, &s.width, &s.height, &s.receivedBitrate, &s.decoderOutputFrameRate, &s.stat7, &s.stat8,
                     &s.rxStreamType, &s.stat10, &s.stat11})
        *f = r.i32();
      if (r.ok()) h->onRemoteVideoStats(s);
      return;
    }
    case RTC_EVENT_FIRST_LOCAL_VIDEO_FRAME: {
      const int w = r.i32(), hgt = r.i32(), elapsed = r.i32();
      if (r.ok()) h->onFirstLocalVideoFrame(w, hgt, elapsed);
      return;
    }
    case RTC_EVENT_STREAM_MESSAGE: {
      const uint32_t uid = r.u32();
      const int stream = r.i32();
      const std::string data = r.text();
      if (r.ok()) h->onStreamMessage(uid, stream, data.c_str(), data.size());
      return;
    }
    case RTC_EVENT_STREAM_MESSAGE_ERROR: {
      const uint32_t uid = r.u32();
      const int stream = r.i32(), code = r.i32(), missed = r.i32(), cached = r.i32();
      if (r.ok()) h->onStreamMessageError(uid, stream, code, missed, cached);
      return;
    }
    case RTC_EVENT_VIDEO_SIZE_CHANGED: {
      const uint32_t uid = r.u32();
      const int w = r.i32(), hgt = r.i32(), rotation = r.i32();
      if (r.ok()) h->onVideoSizeChanged(uid, w, hgt, rotation);
      return;
    }
    case RTC_EVENT_FIRST_LOCAL_AUDIO_FRAME: {
      const int elapsed = r.i32();
      if (r.ok()) h->onFirstLocalAudioFrame(elapsed);
      return;
    }
    case RTC_EVENT_FIRST_REMOTE_AUDIO_FRAME:
    case RTC_EVENT_FIRST_REMOTE_AUDIO_DECODED: {
      const uint32_t uid = r.u32();
      const int elapsed = r.i32();
      if (!r.ok()) return;
      if (uri == RTC_EVENT_FIRST_REMOTE_AUDIO_FRAME)
        h->onFirstRemoteAudioFrame(uid, elapsed);
      else
        h->onFirstRemoteAudioDecoded(uid, elapsed);
      return;
    }
    case RTC_EVENT_ACTIVE_SPEAKER: {
      const uint32_t uid = r.u32();
      if (r.ok()) h->onActiveSpeaker(uid);
      return;
    }
    case RTC_EVENT_AUDIO_DEVICE_VOLUME_CHANGED: {
      const int type = r.i32(), volume = r.i32();
      const uint8_t muted = r.u8();
      if (r.ok()) h->onAudioDeviceVolumeChanged(static_cast<MEDIA_DEVICE_TYPE>(type), volume, muted != 0);
      return;
    }
    case RTC_EVENT_CAMERA_FOCUS_AREA_CHANGED:
    case RTC_EVENT_CAMERA_EXPOSURE_AREA_CHANGED: {
      const int x = r.i32(), y = r.i32(), w = r.i32(), hgt = r.i32();
      if (!r.ok()) return;
      if (uri == RTC_EVENT_CAMERA_FOCUS_AREA_CHANGED)
        h->onCameraFocusAreaChanged(x, y, w, hgt);
      else
        h->onCameraExposureAreaChanged(x, y, w, hgt);
      return;
    }
    case RTC_EVENT_LOCAL_PUBLISH_FALLBACK_TO_AUDIO_ONLY: {
      const uint8_t f = r.u8();
      if (r.ok()) h->onLocalPublishFallbackToAudioOnly(f != 0);
      return;
    }
    case RTC_EVENT_REMOTE_TRANSPORT_STATS: {
      const uint8_t audio = r.u8();
      const uint32_t uid = r.u32();
      const uint16_t delay = r.u16(), lost = r.u16(), rate = r.u16();
      if (!r.ok()) return;
      if (audio)
        h->onRemoteAudioTransportStats(uid, delay, lost, rate);
      else
        h->onRemoteVideoTransportStats(uid, delay, lost, rate);
      return;
    }
    case RTC_EVENT_MICROPHONE_ENABLED: {
      const uint8_t on = r.u8();
      if (r.ok()) h->onMicrophoneEnabled(on != 0);
      return;
    }
    case RTC_EVENT_CONNECTION_STATE_CHANGED: {
      const int state = r.i32(), reason = r.i32();
      if (r.ok())
        h->onConnectionStateChanged(static_cast<CONNECTION_STATE_TYPE>(state),
                                    static_cast<CONNECTION_CHANGED_REASON_TYPE>(reason));
      return;
    }
    case RTC_EVENT_REMOTE_AUDIO_STATS: {
      RemoteAudioStats s{};
      s.uid = r.u32();
      for (int* f : {&s.quality, &s.networkTransportDelay, &s.jitterBufferDelay, &s.audioLossRate, &s.numChannels,
                     &s.receivedSampleRate, &s.receivedBitrate, &s.totalFrozenTime, &s.frozenRate})
        *f = r.i32();
      if (r.ok()) h->onRemoteAudioStats(s);
      return;
    }
    case RTC_EVENT_NETWORK_TYPE_CHANGED: {
      const int type = r.i32();
      if (r.ok()) h->onNetworkTypeChanged(static_cast<NETWORK_TYPE>(type));
      return;
    }
    case RTC_EVENT_AUDIO_ROUTE_CHANGED: {
      const int routing = r.i32();
      if (r.ok()) h->onAudioRouteChanged(static_cast<AUDIO_ROUTE_TYPE>(routing));
      return;
    }
    case RTC_EVENT_LOCAL_USER_REGISTERED: {
      const uint32_t uid = r.u32();
      const std::string account = r.text();
      if (r.ok()) h->onLocalUserRegistered(uid, account.c_str());
      return;
    }
    case RTC_EVENT_USER_INFO_UPDATED: {
      const uint32_t uid = r.u32();
      const std::string account = r.text();
      if (!r.ok()) return;
      if (account.size() > MAX_USER_ACCOUNT_LENGTH - 1) {
        commons::log(commons::LOG_FILTER_ERROR, "Error: Cannot callback user account over 255, which is %u",
                     static_cast<unsigned>(account.size()));
        return;
      }
      UserInfo info{};
      info.uid = uid;
      std::memcpy(info.userAccount, account.data(), account.size());
      info.userAccount[account.size()] = '\0';
      h->onUserInfoUpdated(uid, info);
      return;
    }
    case RTC_EVENT_REMOTE_VIDEO_STATE_CHANGED: {
      const uint32_t uid = r.u32();
      const uint8_t state = r.u8(), reason = r.u8();
      const int elapsed = r.i32();
      if (r.ok())
        h->onRemoteVideoStateChanged(uid, static_cast<REMOTE_VIDEO_STATE>(state),
                                     static_cast<REMOTE_VIDEO_STATE_REASON>(reason), elapsed);
      return;
    }
    case RTC_EVENT_CHANNEL_MEDIA_RELAY_STATE_CHANGED: {
      const int state = r.i32(), code = r.i32();
      if (r.ok())
        h->onChannelMediaRelayStateChanged(static_cast<CHANNEL_MEDIA_RELAY_STATE>(state),
                                           static_cast<CHANNEL_MEDIA_RELAY_ERROR>(code));
      return;
    }
    case RTC_EVENT_CHANNEL_MEDIA_RELAY_EVENT: {
      const int code = r.i32();
      if (r.ok()) h->onChannelMediaRelayEvent(static_cast<CHANNEL_MEDIA_RELAY_EVENT>(code));
      return;
    }
    case RTC_EVENT_REMOTE_AUDIO_STATE_CHANGED: {
      const uint32_t uid = r.u32();
      const int state = r.i32(), reason = r.i32(), elapsed = r.i32();
      if (r.ok())
        h->onRemoteAudioStateChanged(uid, static_cast<REMOTE_AUDIO_STATE>(state),
                                     static_cast<REMOTE_AUDIO_STATE_REASON>(reason), elapsed);
      return;
    }
    case RTC_EVENT_LOCAL_AUDIO_STATS: {
      LocalAudioStats s{};
      s.numChannels = r.i32();
      s.sentSampleRate = r.i32();
      s.sentBitrate = r.i32();
      if (r.ok()) h->onLocalAudioStats(s);
      return;
    }
    case RTC_EVENT_LOCAL_AUDIO_STATE_CHANGED: {
      const int state = r.i32(), error = r.i32();
      if (r.ok())
        h->onLocalAudioStateChanged(static_cast<LOCAL_AUDIO_STREAM_STATE>(state),
                                    static_cast<LOCAL_AUDIO_STREAM_ERROR>(error));
      return;
    }
    default:
      return;
  }
}

}  // namespace rtc
}  // namespace tavro
