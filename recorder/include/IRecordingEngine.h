// The recording engine interface and the callback interface a customer
// implements. The order of the virtual operations is part of the binary
// interface: new operations go at the end, never in between.
#ifndef TAVRO_IRECORDING_ENGINE_H_
#define TAVRO_IRECORDING_ENGINE_H_

#include "RecordingEngineTypes.h"
#include "RecordingSdkVersion.h"

namespace tavro {
namespace recording {

// Filled by the customer and passed to join; the engine copies what it keeps
// during the call, so the texts need to live only that long. A null text
// means the setting is not given.
class RecordingConfig {
 public:
  bool isAudioOnly;
  bool isVideoOnly;
  bool isMixingEnabled;
  bool autoSubscribe;
  bool enableCloudProxy;
  linuxsdk::MIXED_AV_CODEC_TYPE mixedVideoAudio;
  // "width,height,fps,kbps", mix mode only: sides of 64 to 4096 (long) and
  // 2160 (short), 1 to 60 frames a second, and a bit rate the service takes
  // for that size and channel profile; a join refuses others with -1.
  const char* mixResolution;
  const char* decryptionMode;
  const char* secret;
  const char* appliteDir;  // folder of Quintrel; null: PATH, then <prefix>/bin
  const char* recordFileRootDir;
  const char* cfgFilePath;  // JSON configuration file: server addresses and more
  linuxsdk::VIDEO_FORMAT_TYPE decodeVideo;
  linuxsdk::AUDIO_FORMAT_TYPE decodeAudio;
  int lowUdpPort;
  int highUdpPort;
  int idleLimitSec;  // leave after this long alone in the channel; 300 by default, above 2
  int captureInterval;
  int audioIndicationInterval;
  linuxsdk::CHANNEL_PROFILE_TYPE channelProfile;
  linuxsdk::REMOTE_VIDEO_STREAM_TYPE streamType;
  linuxsdk::TRIGGER_MODE_TYPE triggerMode;
  linuxsdk::LANGUAGE_TYPE lang;
  int proxyType;
  const char* proxyServer;
  linuxsdk::AUDIO_PROFILE_TYPE audioProfile;
  const char* defaultVideoBg;
  const char* defaultUserBg;
  const char* subscribeVideoUids;
  const char* subscribeAudioUids;
  bool enableIntraRequest;
  bool enableH265Support;

  // Defaults that a join accepts as they are: individual recording of every
  // user into files, 300 s idle limit, no proxy. Mix mode (isMixingEnabled)
  // records a black canvas until setVideoMixingLayout places the users.
  RecordingConfig()
      : isAudioOnly(false),
        isVideoOnly(false),
        isMixingEnabled(false),
        autoSubscribe(true),
        enableCloudProxy(false),
        mixedVideoAudio(linuxsdk::MIXED_AV_DEFAULT),
        mixResolution(0),
        decryptionMode(0),
        secret(0),
        appliteDir(0),
        recordFileRootDir(0),
        cfgFilePath(0),
        decodeVideo(linuxsdk::VIDEO_FORMAT_DEFAULT_TYPE),
        decodeAudio(linuxsdk::AUDIO_FORMAT_DEFAULT_TYPE),
        lowUdpPort(0),
        highUdpPort(0),
        idleLimitSec(300),
        captureInterval(5),
        audioIndicationInterval(0),
        channelProfile(linuxsdk::CHANNEL_PROFILE_COMMUNICATION),
        streamType(linuxsdk::REMOTE_VIDEO_STREAM_HIGH),
        triggerMode(linuxsdk::AUTOMATICALLY_MODE),
        lang(linuxsdk::CPP_LANG),
        proxyType(1),
        proxyServer(0),
        audioProfile(linuxsdk::AUDIO_PROFILE_DEFAULT),
        defaultVideoBg(0),
        defaultUserBg(0),
        subscribeVideoUids(0),
        subscribeAudioUids(0),
        enableIntraRequest(true),
        enableH265Support(false) {}
  virtual ~RecordingConfig() {}
};

struct RecordingEngineProperties {
  char* storageDir;  // owned by the engine; null before the first join

  RecordingEngineProperties() : storageDir(0) {}
};

// Implemented by the customer. Every callback runs on the engine's loop
// thread; pointers and references passed in are valid only during the call.
// One exception: when release() has to kill a service that gave no sign of
// life while ending, onError(ERR_INTERNAL_FAILED,
// STAT_ERR_SERVICE_NOT_RESPONDING) comes on the thread that called release().
class IRecordingEngineEventHandler {
 public:
  virtual ~IRecordingEngineEventHandler() {}

  // An error from the engine (STAT_ERR_FROM_ENGINE) or of a file's write
  // (STAT_ERR_RECORDING_WRITE_FAILED) leaves the session going; any other
  // ends it.
  virtual void onError(int error, linuxsdk::STAT_CODE_TYPE stat_code) {
    (void)error;
    (void)stat_code;
  }
  virtual void onWarning(int warn) { (void)warn; }
  virtual void onJoinChannelSuccess(const char* channelId, linuxsdk::uid_t uid) {
    (void)channelId;
    (void)uid;
  }
  virtual void onLeaveChannel(linuxsdk::LEAVE_PATH_CODE code) { (void)code; }
  virtual void onUserJoined(linuxsdk::uid_t uid, linuxsdk::UserJoinInfos& infos) {
    (void)uid;
    (void)infos;
  }
  virtual void onRemoteVideoStreamStateChanged(linuxsdk::uid_t uid,
                                               linuxsdk::RemoteStreamState state,
                                               linuxsdk::RemoteStreamStateChangedReason reason) {
    (void)uid;
    (void)state;
    (void)reason;
  }
  virtual void onRemoteAudioStreamStateChanged(linuxsdk::uid_t uid,
                                               linuxsdk::RemoteStreamState state,
                                               linuxsdk::RemoteStreamStateChangedReason reason) {
    (void)uid;
    (void)state;
    (void)reason;
  }
  virtual void onUserOffline(linuxsdk::uid_t uid, linuxsdk::USER_OFFLINE_REASON_TYPE reason) {
    (void)uid;
    (void)reason;
  }
  virtual void audioFrameReceived(unsigned int uid, const linuxsdk::AudioFrame* frame) {
    (void)uid;
    (void)frame;
  }
  virtual void videoFrameReceived(unsigned int uid, const linuxsdk::VideoFrame* frame) {
    (void)uid;
    (void)frame;
  }
  virtual void onActiveSpeaker(linuxsdk::uid_t uid) { (void)uid; }
  virtual void onAudioVolumeIndication(const linuxsdk::AudioVolumeInfo* speakers,
                                       unsigned int speakerNumber) {
    (void)speakers;
    (void)speakerNumber;
  }
  virtual void onFirstRemoteVideoDecoded(linuxsdk::uid_t uid, int width, int height, int elapsed) {
    (void)uid;
    (void)width;
    (void)height;
    (void)elapsed;
  }
  virtual void onFirstRemoteAudioFrame(linuxsdk::uid_t uid, int elapsed) {
    (void)uid;
    (void)elapsed;
  }
  virtual void onReceivingStreamStatusChanged(bool receivingAudio, bool receivingVideo) {
    (void)receivingAudio;
    (void)receivingVideo;
  }
  virtual void onConnectionLost() {}
  virtual void onConnectionInterrupted() {}
  virtual void onRejoinChannelSuccess(const char* channelId, linuxsdk::uid_t uid) {
    (void)channelId;
    (void)uid;
  }
  virtual void onConnectionStateChanged(linuxsdk::ConnectionStateType state,
                                        linuxsdk::ConnectionChangedReasonType reason) {
    (void)state;
    (void)reason;
  }
  virtual void onRemoteVideoStats(linuxsdk::uid_t uid, const linuxsdk::RemoteVideoStats& stats) {
    (void)uid;
    (void)stats;
  }
  virtual void onRemoteAudioStats(linuxsdk::uid_t uid, const linuxsdk::RemoteAudioStats& stats) {
    (void)uid;
    (void)stats;
  }
  virtual void onRecordingStats(const linuxsdk::RecordingStats& stats) { (void)stats; }
  virtual void onLocalUserRegistered(linuxsdk::uid_t uid, const char* userAccount) {
    (void)uid;
    (void)userAccount;
  }
  virtual void onUserInfoUpdated(linuxsdk::uid_t uid, const linuxsdk::UserInfo& info) {
    (void)uid;
    (void)info;
  }
  // Every warning comes here, with the user it concerns (0: none). By
  // default it is passed on to onWarning(warn), so a handler that overrides
  // only that one hears every warning without the uid. WARN_DECRYPTION_FAILED
  // names a user whose media cannot be decrypted with the session's mode and
  // secret (none given, another one, or the user sends in clear into an
  // encrypted channel): none of its media is recorded, the other users'
  // recording goes on; told once per stay of the user. 103 to 107 are the
  // channel's servers' warnings and name no user.
  virtual void onWarning(int warn, linuxsdk::uid_t uid) {
    (void)uid;
    onWarning(warn);
  }
};

// One engine per recording session. Obtained only from the factory and
// destroyed only through release(). Every int result is 0 on success and
// negative on failure; the joins return a JOIN_RESULT_TYPE
// (RecordingEngineTypes.h): -1 JOIN_ERR_FAILED, -2 JOIN_ERR_INVALID_ARGUMENT,
// -3 JOIN_ERR_SERVICE_NOT_STARTED. A refused join makes no folder and names
// its reason, option and value in one line on standard error and in the
// system log. Without appliteDir the service Quintrel is looked for in PATH,
// then in the install's <prefix>/bin.
class IRecordingEngine {
 protected:
  // First slot; only release() destroys an engine.
  virtual ~IRecordingEngine() {}

 public:
  // Null for an empty application id or a null handler. The handler is not
  // owned and must outlive the engine.
  static IRecordingEngine* createTavroRecordingEngine(const char* appId,
                                                      IRecordingEngineEventHandler* eventHandler);

  virtual int joinChannel(const char* channelKey, const char* channelId, linuxsdk::uid_t uid,
                          const RecordingConfig& config) = 0;
  virtual int joinChannelWithUserAccount(const char* channelKey, const char* channelId,
                                         const char* userAccount,
                                         const RecordingConfig& config) = 0;
  virtual int getUserInfoByUserAccount(const char* userAccount, linuxsdk::UserInfo* userInfo) = 0;
  virtual int getUserInfoByUid(linuxsdk::uid_t uid, linuxsdk::UserInfo* userInfo) = 0;
  virtual int setVideoMixingLayout(const linuxsdk::VideoMixingLayout& layout) = 0;
  virtual int stoppedOnError() = 0;
  virtual int leaveChannel() = 0;
  virtual int release() = 0;
  virtual const RecordingEngineProperties* getProperties() = 0;
  virtual int startService() = 0;
  virtual int stopService() = 0;
  virtual int setUserBackground(linuxsdk::uid_t uid, const char* imagePath) = 0;
  virtual int setLogLevel(linuxsdk::tavro_log_level level) = 0;
  virtual int updateSubscribeVideoUids(linuxsdk::uid_t* uids, unsigned int count) = 0;
  virtual int updateSubscribeAudioUids(linuxsdk::uid_t* uids, unsigned int count) = 0;
  virtual int updateWatermarkConfigs(unsigned int num, linuxsdk::WatermarkConfig* configs) = 0;
};

}  // namespace recording
}  // namespace tavro

#endif  // TAVRO_IRECORDING_ENGINE_H_
