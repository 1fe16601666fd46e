// Application callbacks of the RTC engine, their records and the
// enumerations carried with them. Slot order is part of the ABI: the engine
// and applications built separately meet through these tables.
#ifndef TAVRO_RTC_SDK_IRTC_ENGINE_EVENT_HANDLER_H
#define TAVRO_RTC_SDK_IRTC_ENGINE_EVENT_HANDLER_H

#include <string>

namespace tavro {
namespace rtc {

enum USER_OFFLINE_REASON_TYPE {
  USER_OFFLINE_QUIT = 0,
  USER_OFFLINE_DROPPED = 1,
  USER_OFFLINE_BECOME_AUDIENCE = 2,
};

enum CLIENT_ROLE_TYPE {
  CLIENT_ROLE_BROADCASTER = 1,
  CLIENT_ROLE_AUDIENCE = 2,
};

enum CHANNEL_PROFILE_TYPE {
  CHANNEL_PROFILE_COMMUNICATION = 0,
  CHANNEL_PROFILE_LIVE_BROADCASTING = 1,
  CHANNEL_PROFILE_GAME = 2,
};

enum CONNECTION_STATE_TYPE {
  CONNECTION_STATE_DISCONNECTED = 1,
  CONNECTION_STATE_CONNECTING = 2,
  CONNECTION_STATE_CONNECTED = 3,
  CONNECTION_STATE_RECONNECTING = 4,
  CONNECTION_STATE_FAILED = 5,
};

enum CONNECTION_CHANGED_REASON_TYPE {
  CONNECTION_CHANGED_CONNECTING = 0,
  CONNECTION_CHANGED_JOIN_SUCCESS = 1,
  CONNECTION_CHANGED_INTERRUPTED = 2,
  CONNECTION_CHANGED_BANNED_BY_SERVER = 3,
  CONNECTION_CHANGED_JOIN_FAILED = 4,
  CONNECTION_CHANGED_LEAVE_CHANNEL = 5,
  CONNECTION_CHANGED_INVALID_APP_ID = 6,
  CONNECTION_CHANGED_INVALID_CHANNEL_NAME = 7,
  CONNECTION_CHANGED_INVALID_TOKEN = 8,
  CONNECTION_CHANGED_TOKEN_EXPIRED = 9,
  CONNECTION_CHANGED_REJECTED_BY_SERVER = 10,
};

enum NETWORK_TYPE {
  NETWORK_TYPE_UNKNOWN = -1,
  NETWORK_TYPE_DISCONNECTED = 0,
  NETWORK_TYPE_WIRED = 1,
  NETWORK_TYPE_WIRELESS = 2,
  NETWORK_TYPE_MOBILE = 3,
};

enum LOCAL_AUDIO_STREAM_STATE {
  LOCAL_AUDIO_STREAM_STATE_STOPPED = 0,
  LOCAL_AUDIO_STREAM_STATE_RECORDING = 1,
  LOCAL_AUDIO_STREAM_STATE_ENCODING = 2,
  LOCAL_AUDIO_STREAM_STATE_FAILED = 3,
};

enum LOCAL_AUDIO_STREAM_ERROR {
  LOCAL_AUDIO_STREAM_ERROR_OK = 0,
  LOCAL_AUDIO_STREAM_ERROR_FAILURE = 1,
};

enum LOCAL_VIDEO_STREAM_STATE {
  LOCAL_VIDEO_STREAM_STATE_STOPPED = 0,
  LOCAL_VIDEO_STREAM_STATE_CAPTURING = 1,
  LOCAL_VIDEO_STREAM_STATE_ENCODING = 2,
  LOCAL_VIDEO_STREAM_STATE_FAILED = 3,
};

enum LOCAL_VIDEO_STREAM_ERROR {
  LOCAL_VIDEO_STREAM_ERROR_OK = 0,
  LOCAL_VIDEO_STREAM_ERROR_FAILURE = 1,
};

enum REMOTE_AUDIO_STATE {
  REMOTE_AUDIO_STATE_STOPPED = 0,
  REMOTE_AUDIO_STATE_STARTING = 1,
  REMOTE_AUDIO_STATE_DECODING = 2,
  REMOTE_AUDIO_STATE_FROZEN = 3,
  REMOTE_AUDIO_STATE_FAILED = 4,
};

enum REMOTE_AUDIO_STATE_REASON {
  REMOTE_AUDIO_REASON_NONE = 0,
  REMOTE_AUDIO_REASON_FROZEN = 1,
  REMOTE_AUDIO_REASON_UNFROZEN = 2,
  REMOTE_AUDIO_REASON_LOCAL_MUTED = 3,
  REMOTE_AUDIO_REASON_LOCAL_UNMUTED = 4,
  REMOTE_AUDIO_REASON_REMOTE_MUTED = 5,
  REMOTE_AUDIO_REASON_REMOTE_UNMUTED = 6,
  REMOTE_AUDIO_REASON_OFFLINE = 7,
  // With REMOTE_AUDIO_STATE_FAILED: the user's codec has no decoder here.
  REMOTE_AUDIO_REASON_CODEC_NOT_SUPPORTED = 8,
  // With REMOTE_AUDIO_STATE_FAILED: none of the user's media (audio or
  // video) can be decrypted with this engine's key (none, or another key or
  // mode; or the user sends in clear into an encrypted call), so none of it
  // is passed on. Once per user and call.
  REMOTE_AUDIO_REASON_DECRYPTION_FAILED = 9,
};

// Every value fits in one byte: the event stream carries one byte each.
enum REMOTE_VIDEO_STATE {
  REMOTE_VIDEO_STATE_STOPPED = 0,
  REMOTE_VIDEO_STATE_STARTING = 1,
  REMOTE_VIDEO_STATE_DECODING = 2,
  REMOTE_VIDEO_STATE_FROZEN = 3,
  REMOTE_VIDEO_STATE_FAILED = 4,
};

enum REMOTE_VIDEO_STATE_REASON {
  REMOTE_VIDEO_REASON_NONE = 0,
  REMOTE_VIDEO_REASON_FROZEN = 1,
  REMOTE_VIDEO_REASON_UNFROZEN = 2,
  REMOTE_VIDEO_REASON_LOCAL_MUTED = 3,
  REMOTE_VIDEO_REASON_LOCAL_UNMUTED = 4,
  REMOTE_VIDEO_REASON_REMOTE_MUTED = 5,
  REMOTE_VIDEO_REASON_REMOTE_UNMUTED = 6,
  REMOTE_VIDEO_REASON_OFFLINE = 7,
  REMOTE_VIDEO_REASON_FALLBACK_TO_AUDIO = 8,
  REMOTE_VIDEO_REASON_FALLBACK_RECOVERED = 9,
};

enum MEDIA_DEVICE_TYPE {
  MEDIA_DEVICE_UNKNOWN = -1,
  MEDIA_DEVICE_AUDIO_PLAYOUT = 0,
  MEDIA_DEVICE_AUDIO_RECORDING = 1,
  MEDIA_DEVICE_VIDEO_RENDER = 2,
  MEDIA_DEVICE_VIDEO_CAPTURE = 3,
  MEDIA_DEVICE_AUDIO_APPLICATION = 4,
};

enum AUDIO_MIXING_STATE_TYPE {
  AUDIO_MIXING_PLAYING = 710,
  AUDIO_MIXING_PAUSED = 711,
  AUDIO_MIXING_STOPPED = 713,
  AUDIO_MIXING_FAILED = 714,
};

enum AUDIO_MIXING_ERROR_TYPE {
  AUDIO_MIXING_ERROR_NONE = 0,
  AUDIO_MIXING_ERROR_OPEN = 701,
  AUDIO_MIXING_ERROR_TOO_FREQUENT = 702,
  AUDIO_MIXING_ERROR_INTERRUPTED = 703,
};

enum CHANNEL_MEDIA_RELAY_STATE {
  RELAY_STATE_IDLE = 0,
  RELAY_STATE_CONNECTING = 1,
  RELAY_STATE_RUNNING = 2,
  RELAY_STATE_FAILED = 3,
};

enum CHANNEL_MEDIA_RELAY_ERROR {
  RELAY_ERROR_NONE = 0,
};

enum CHANNEL_MEDIA_RELAY_EVENT {
  RELAY_EVENT_DISCONNECTED = 0,
  RELAY_EVENT_CONNECTED = 1,
};

enum RTMP_STREAM_PUBLISH_STATE {
  RTMP_PUBLISH_STATE_IDLE = 0,
};

enum RTMP_STREAM_PUBLISH_ERROR {
  RTMP_PUBLISH_ERROR_NONE = 0,
};

enum AUDIO_ROUTE_TYPE {
  AUDIO_ROUTE_DEFAULT = -1,
};

// Packet identifiers of the engine's internal event stream, handed to
// IRtcEngineEventHandlerEx::onEvent with the packet.
enum RTC_EVENT : int {
  RTC_EVENT_ERROR = 101,
  RTC_EVENT_WARNING = 102,
  RTC_EVENT_MEDIA_ENGINE_LOAD_SUCCESS = 1002,
  RTC_EVENT_CAMERA_READY = 1005,
  RTC_EVENT_MEDIA_ENGINE_START_CALL_SUCCESS = 1006,
  RTC_EVENT_VIDEO_STOPPED = 1007,
  RTC_EVENT_TRANSPORT_QUALITY = 1101,
  RTC_EVENT_AUDIO_QUALITY = 1102,
  RTC_EVENT_MEDIA_ENGINE_EVENT = 1104,
  RTC_EVENT_AUDIO_DEVICE_STATE_CHANGED = 1105,
  RTC_EVENT_API_CALL_EXECUTED = 1106,
  RTC_EVENT_VIDEO_DEVICE_STATE_CHANGED = 1107,
  RTC_EVENT_REQUEST_TOKEN = 1108,
  RTC_EVENT_CLIENT_ROLE_CHANGED = 1109,
  RTC_EVENT_TOKEN_PRIVILEGE_WILL_EXPIRE = 1117,
  RTC_EVENT_LOCAL_VIDEO_STATE_CHANGED = 1118,
  RTC_EVENT_JOIN_CHANNEL = 13001,
  RTC_EVENT_LEAVE_CHANNEL = 13006,
  RTC_EVENT_NETWORK_QUALITY = 13007,
  RTC_EVENT_USER_OFFLINE = 13008,
  RTC_EVENT_RTC_STATS = 13010,
  RTC_EVENT_USER_JOINED = 13013,
  RTC_EVENT_USER_MUTE_AUDIO = 13014,
  RTC_EVENT_USER_MUTE_VIDEO = 13015,
  RTC_EVENT_USER_ENABLE_VIDEO = 13016,
  RTC_EVENT_LASTMILE_QUALITY = 13017,
  RTC_EVENT_AUDIO_EFFECT_FINISHED = 13018,
  RTC_EVENT_USER_ENABLE_LOCAL_VIDEO = 13019,
  RTC_EVENT_LASTMILE_PROBE_RESULT = 13020,
  RTC_EVENT_RECAP = 14000,
  RTC_EVENT_AUDIO_VOLUME_INDICATION = 14001,
  RTC_EVENT_FIRST_REMOTE_VIDEO_FRAME = 14002,
  RTC_EVENT_LOCAL_VIDEO_STATS = 14003,
  RTC_EVENT_REMOTE_VIDEO_STATS = 14004,
  RTC_EVENT_FIRST_LOCAL_VIDEO_FRAME = 14005,
  RTC_EVENT_FIRST_REMOTE_VIDEO_DECODED = 14007,
  RTC_EVENT_CONNECTION_LOST = 14008,
  RTC_EVENT_STREAM_MESSAGE = 14009,
  RTC_EVENT_CONNECTION_INTERRUPTED = 14010,
  RTC_EVENT_STREAM_MESSAGE_ERROR = 14012,
  RTC_EVENT_VIDEO_SIZE_CHANGED = 14013,
  RTC_EVENT_FIRST_LOCAL_AUDIO_FRAME = 14014,
  RTC_EVENT_FIRST_REMOTE_AUDIO_FRAME = 14015,
  RTC_EVENT_ACTIVE_SPEAKER = 14016,
  RTC_EVENT_AUDIO_DEVICE_VOLUME_CHANGED = 14017,
  RTC_EVENT_CONNECTION_BANNED = 14019,
  RTC_EVENT_CAMERA_FOCUS_AREA_CHANGED = 14020,
  RTC_EVENT_LOCAL_PUBLISH_FALLBACK_TO_AUDIO_ONLY = 14022,
  RTC_EVENT_REMOTE_SUBSCRIBE_FALLBACK_TO_AUDIO_ONLY = 14023,
  RTC_EVENT_REMOTE_TRANSPORT_STATS = 14024,
  RTC_EVENT_MICROPHONE_ENABLED = 14026,
  RTC_EVENT_CONNECTION_STATE_CHANGED = 14028,
  RTC_EVENT_CAMERA_EXPOSURE_AREA_CHANGED = 14029,
  RTC_EVENT_REMOTE_AUDIO_STATS = 14030,
  RTC_EVENT_NETWORK_TYPE_CHANGED = 14031,
  RTC_EVENT_AUDIO_ROUTE_CHANGED = 14032,
  RTC_EVENT_FIRST_REMOTE_AUDIO_DECODED = 14033,
  RTC_EVENT_LOCAL_USER_REGISTERED = 14034,
  RTC_EVENT_USER_INFO_UPDATED = 14035,
  RTC_EVENT_REMOTE_VIDEO_STATE_CHANGED = 14036,
  RTC_EVENT_CHANNEL_MEDIA_RELAY_STATE_CHANGED = 14037,
  RTC_EVENT_CHANNEL_MEDIA_RELAY_EVENT = 14038,
  RTC_EVENT_REMOTE_AUDIO_STATE_CHANGED = 14040,
  RTC_EVENT_LOCAL_AUDIO_STATS = 14041,
  RTC_EVENT_LOCAL_AUDIO_STATE_CHANGED = 14042,
};

// Call statistics. Within the record the rx audio field precedes the tx one,
// and likewise for video. The bit rates are 32-bit: a channel of 200 users
// is received at some 88 000 kbit/s, past a 16-bit field's top.
struct RtcStats {
  unsigned int duration;
  unsigned int txBytes;
  unsigned int rxBytes;
  unsigned int txAudioBytes;
  unsigned int txVideoBytes;
  unsigned int rxAudioBytes;
  unsigned int rxVideoBytes;
  unsigned int txKBitRate;
  unsigned int rxKBitRate;
  unsigned int rxAudioKBitRate;
  unsigned int txAudioKBitRate;
  unsigned int rxVideoKBitRate;
  unsigned int txVideoKBitRate;
  unsigned short lastmileDelay;
  unsigned short mediaEngineStat1;
  unsigned short mediaEngineStat2;
  unsigned int userCount;
  double cpuAppUsage;
  double cpuTotalUsage;
};

struct LocalAudioStats {
  int numChannels;
  int sentSampleRate;
  int sentBitrate;
};

struct RemoteAudioStats {
  unsigned int uid;
  int quality;
  int networkTransportDelay;
  int jitterBufferDelay;
  int audioLossRate;
  int numChannels;
  int receivedSampleRate;
  int receivedBitrate;
  int totalFrozenTime;
  int frozenRate;
};

struct RemoteVideoStats {
  unsigned int uid;
  int delay;
  int width;
  int height;
  int receivedBitrate;
  int decoderOutputFrameRate;
  int stat7;
  int stat8;  // never above 255
  int rxStreamType;
  int stat10;
  int stat11;
};

struct LocalVideoStats {
  int stat1;
  int stat2;
  int stat3;
  int stat4;
  int stat5;
  int stat6;
  int stat7;
  int stat8;
  int stat9;
  int stat10;
  int stat11;
  int kind;  // fits in one byte
};

struct AudioVolumeInfo {
  unsigned int uid;
  unsigned int volume;
};

struct LastmileProbeResult {
  int state;  // fits in 16 bits
  int uplinkLossRate;
  int uplinkJitter;
  int uplinkBandwidth;
  int downlinkLossRate;
  int downlinkJitter;
  int downlinkBandwidth;
  int rtt;
};

enum MAX_USER_ACCOUNT_LENGTH_TYPE {
  MAX_USER_ACCOUNT_LENGTH = 256,
};

struct UserInfo {
  unsigned int uid;
  char userAccount[MAX_USER_ACCOUNT_LENGTH];  // NUL-terminated
};

// Every callback has an empty default body; texts, records and arrays are
// valid only for the duration of the call.
class IRtcEngineEventHandler {
 public:
  virtual ~IRtcEngineEventHandler() {}

  virtual void onWarning(int warn, const char* msg) { (void)warn; (void)msg; }
  virtual void onError(int err, const char* msg) { (void)err; (void)msg; }
  virtual void onJoinChannelSuccess(const char* channel, unsigned int uid, int elapsed) {
    (void)channel; (void)uid; (void)elapsed;
  }
  virtual void onRejoinChannelSuccess(const char* channel, unsigned int uid, int elapsed) {
    (void)channel; (void)uid; (void)elapsed;
  }
  virtual void onLeaveChannel(const RtcStats& stats) { (void)stats; }
  virtual void onClientRoleChanged(CLIENT_ROLE_TYPE oldRole, CLIENT_ROLE_TYPE newRole) {
    (void)oldRole; (void)newRole;
  }
  virtual void onUserJoined(unsigned int uid, int elapsed) { (void)uid; (void)elapsed; }
  virtual void onUserOffline(unsigned int uid, USER_OFFLINE_REASON_TYPE reason) {
    (void)uid; (void)reason;
  }
  virtual void onLastmileQuality(int quality) { (void)quality; }
  virtual void onLastmileProbeResult(const LastmileProbeResult& result) { (void)result; }
  virtual void onConnectionInterrupted() {}
  virtual void onConnectionLost() {}
  virtual void onConnectionBanned() {}
  virtual void onApiCallExecuted(int err, const char* api, const char* result) {
    (void)err; (void)api; (void)result;
  }
  virtual void onRequestToken() {}
  virtual void onTokenPrivilegeWillExpire(const char* token) { (void)token; }
  virtual void onAudioQuality(unsigned int uid, int quality, unsigned short delay,
                              unsigned short lost) {
    (void)uid; (void)quality; (void)delay; (void)lost;
  }
  virtual void onRtcStats(const RtcStats& stats) { (void)stats; }
  virtual void onNetworkQuality(unsigned int uid, int txQuality, int rxQuality) {
    (void)uid; (void)txQuality; (void)rxQuality;
  }
  virtual void onLocalVideoStats(const LocalVideoStats& stats) { (void)stats; }
  virtual void onRemoteVideoStats(const RemoteVideoStats& stats) { (void)stats; }
  virtual void onLocalAudioStats(const LocalAudioStats& stats) { (void)stats; }
  virtual void onRemoteAudioStats(const RemoteAudioStats& stats) { (void)stats; }
  virtual void onLocalAudioStateChanged(LOCAL_AUDIO_STREAM_STATE state,
                                        LOCAL_AUDIO_STREAM_ERROR error) {
    (void)state; (void)error;
  }
  virtual void onRemoteAudioStateChanged(unsigned int uid, REMOTE_AUDIO_STATE state,
                                         REMOTE_AUDIO_STATE_REASON reason, int elapsed) {
    (void)uid; (void)state; (void)reason; (void)elapsed;
  }
  // speakers is null when speakerNumber is 0.
  virtual void onAudioVolumeIndication(const AudioVolumeInfo* speakers,
                                       unsigned int speakerNumber, int totalVolume) {
    (void)speakers; (void)speakerNumber; (void)totalVolume;
  }
  virtual void onActiveSpeaker(unsigned int uid) { (void)uid; }
  virtual void onVideoStopped() {}
  virtual void onFirstLocalVideoFrame(int width, int height, int elapsed) {
    (void)width; (void)height; (void)elapsed;
  }
  virtual void onFirstRemoteVideoDecoded(unsigned int uid, int width, int height, int elapsed) {
    (void)uid; (void)width; (void)height; (void)elapsed;
  }
  virtual void onFirstRemoteVideoFrame(unsigned int uid, int width, int height, int elapsed) {
    (void)uid; (void)width; (void)height; (void)elapsed;
  }
  virtual void onUserMuteAudio(unsigned int uid, bool muted) { (void)uid; (void)muted; }
  virtual void onUserMuteVideo(unsigned int uid, bool muted) { (void)uid; (void)muted; }
  virtual void onUserEnableVideo(unsigned int uid, bool enabled) { (void)uid; (void)enabled; }
  virtual void onAudioDeviceStateChanged(const char* deviceId, int deviceType, int deviceState) {
    (void)deviceId; (void)deviceType; (void)deviceState;
  }
  virtual void onAudioDeviceVolumeChanged(MEDIA_DEVICE_TYPE deviceType, int volume, bool muted) {
    (void)deviceType; (void)volume; (void)muted;
  }
  virtual void onCameraReady() {}
  virtual void onCameraFocusAreaChanged(int x, int y, int width, int height) {
    (void)x; (void)y; (void)width; (void)height;
  }
  virtual void onCameraExposureAreaChanged(int x, int y, int width, int height) {
    (void)x; (void)y; (void)width; (void)height;
  }
  virtual void onAudioMixingFinished() {}
  virtual void onAudioMixingStateChanged(AUDIO_MIXING_STATE_TYPE state,
                                         AUDIO_MIXING_ERROR_TYPE error) {
    (void)state; (void)error;
  }
  virtual void onRemoteAudioMixingBegin() {}
  virtual void onRemoteAudioMixingEnd() {}
  virtual void onAudioEffectFinished(int soundId) { (void)soundId; }
  virtual void onFirstRemoteAudioDecoded(unsigned int uid, int elapsed) {
    (void)uid; (void)elapsed;
  }
  virtual void onVideoDeviceStateChanged(const char* deviceId, int deviceType, int deviceState) {
    (void)deviceId; (void)deviceType; (void)deviceState;
  }
  virtual void onLocalVideoStateChanged(LOCAL_VIDEO_STREAM_STATE state,
                                        LOCAL_VIDEO_STREAM_ERROR error) {
    (void)state; (void)error;
  }
  virtual void onVideoSizeChanged(unsigned int uid, int width, int height, int rotation) {
    (void)uid; (void)width; (void)height; (void)rotation;
  }
  virtual void onRemoteVideoStateChanged(unsigned int uid, REMOTE_VIDEO_STATE state,
                                         REMOTE_VIDEO_STATE_REASON reason, int elapsed) {
    (void)uid; (void)state; (void)reason; (void)elapsed;
  }
  virtual void onUserEnableLocalVideo(unsigned int uid, bool enabled) {
    (void)uid; (void)enabled;
  }
  virtual void onStreamMessage(unsigned int uid, int streamId, const char* data,
                               unsigned long length) {
    (void)uid; (void)streamId; (void)data; (void)length;
  }
  virtual void onStreamMessageError(unsigned int uid, int streamId, int code, int missed,
                                    int cached) {
    (void)uid; (void)streamId; (void)code; (void)missed; (void)cached;
  }
  virtual void onMediaEngineLoadSuccess() {}
  virtual void onMediaEngineStartCallSuccess() {}
  virtual void onChannelMediaRelayStateChanged(CHANNEL_MEDIA_RELAY_STATE state,
                                               CHANNEL_MEDIA_RELAY_ERROR code) {
    (void)state; (void)code;
  }
  virtual void onChannelMediaRelayEvent(CHANNEL_MEDIA_RELAY_EVENT code) { (void)code; }
  virtual void onFirstLocalAudioFrame(int elapsed) { (void)elapsed; }
  virtual void onFirstRemoteAudioFrame(unsigned int uid, int elapsed) {
    (void)uid; (void)elapsed;
  }
  virtual void onRtmpStreamingStateChanged(const char* url, RTMP_STREAM_PUBLISH_STATE state,
                                           RTMP_STREAM_PUBLISH_ERROR error) {
    (void)url; (void)state; (void)error;
  }
  virtual void onStreamPublished(const char* url, int error) { (void)url; (void)error; }
  virtual void onStreamUnpublished(const char* url) { (void)url; }
  virtual void onTranscodingUpdated() {}
  virtual void onStreamInjectedStatus(const char* url, unsigned int uid, int status) {
    (void)url; (void)uid; (void)status;
  }
  virtual void onAudioRouteChanged(AUDIO_ROUTE_TYPE routing) { (void)routing; }
  virtual void onLocalPublishFallbackToAudioOnly(bool isFallbackOrRecover) {
    (void)isFallbackOrRecover;
  }
  virtual void onRemoteSubscribeFallbackToAudioOnly(unsigned int uid, bool isFallbackOrRecover) {
    (void)uid; (void)isFallbackOrRecover;
  }
  virtual void onRemoteAudioTransportStats(unsigned int uid, unsigned short delay,
                                           unsigned short lost, unsigned short rxKBitRate) {
    (void)uid; (void)delay; (void)lost; (void)rxKBitRate;
  }
  virtual void onRemoteVideoTransportStats(unsigned int uid, unsigned short delay,
                                           unsigned short lost, unsigned short rxKBitRate) {
    (void)uid; (void)delay; (void)lost; (void)rxKBitRate;
  }
  virtual void onMicrophoneEnabled(bool enabled) { (void)enabled; }
  virtual void onConnectionStateChanged(CONNECTION_STATE_TYPE state,
                                        CONNECTION_CHANGED_REASON_TYPE reason) {
    (void)state; (void)reason;
  }
  virtual void onNetworkTypeChanged(NETWORK_TYPE type) { (void)type; }
  virtual void onLocalUserRegistered(unsigned int uid, const char* userAccount) {
    (void)uid; (void)userAccount;
  }
  virtual void onUserInfoUpdated(unsigned int uid, const UserInfo& info) {
    (void)uid; (void)info;
  }
};

// Extended handler: engine-internal information. The transport-quality
// callbacks, onRecap and onMediaEngineEvent reach only handlers registered
// as extended; onLogEvent and onCustomizedSei are called directly on the
// primary handler from whatever thread produces them.
class IRtcEngineEventHandlerEx : public IRtcEngineEventHandler {
 public:
  void onMediaEngineLoadSuccess() override {}
  void onMediaEngineStartCallSuccess() override {}

  virtual void onAudioTransportQuality(unsigned int uid, unsigned int bitrate,
                                       unsigned short delay, unsigned short lost) {
    (void)uid; (void)bitrate; (void)delay; (void)lost;
  }
  virtual void onVideoTransportQuality(unsigned int uid, unsigned int bitrate,
                                       unsigned short delay, unsigned short lost) {
    (void)uid; (void)bitrate; (void)delay; (void)lost;
  }
  virtual void onRecap(const char* recapData, int length) { (void)recapData; (void)length; }
  // Returning true consumes the packet: it is not decoded into a typed
  // callback for this handler.
  virtual bool onEvent(RTC_EVENT id, std::string* payload) {
    (void)id; (void)payload;
    return false;
  }
  virtual void onLogEvent(int level, const char* message, int length) {
    (void)level; (void)message; (void)length;
  }
  virtual void onMediaEngineEvent(int code) { (void)code; }
  // The engine copies the bytes at once; the memory stays the handler's.
  virtual bool onCustomizedSei(const void** data, int* length) {
    (void)data; (void)length;
    return false;
  }
};

}  // namespace rtc
}  // namespace tavro

#endif  // TAVRO_RTC_SDK_IRTC_ENGINE_EVENT_HANDLER_H
