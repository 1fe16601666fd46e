// The RTC engine's public interface. An application obtains the engine from
// createTavroRtcEngine(), initialises it with its event handler, sets
// parameters, joins and leaves a channel and ends it with release().
//
// The order of the virtual operations below is the engine's ABI and must not
// change: the engine library and the programs using it are built apart.
#ifndef TAVRO_RTC_SDK_IRTC_ENGINE_H
#define TAVRO_RTC_SDK_IRTC_ENGINE_H

#include <cstddef>

#include "IRtcEngineEventHandler.h"
#include "TavroBase.h"

#if defined(__GNUC__)
#define TAVRO_RTC_API __attribute__((visibility("default")))
#else
#define TAVRO_RTC_API
#endif

namespace tavro {
namespace rtc {

enum AUDIO_PROFILE_TYPE {
  AUDIO_PROFILE_DEFAULT = 0,
  AUDIO_PROFILE_SPEECH_STANDARD = 1,
  AUDIO_PROFILE_MUSIC_STANDARD = 2,
  AUDIO_PROFILE_MUSIC_STANDARD_STEREO = 3,
  AUDIO_PROFILE_MUSIC_HIGH_QUALITY = 4,
  AUDIO_PROFILE_MUSIC_HIGH_QUALITY_STEREO = 5,
  AUDIO_PROFILE_IOT = 6,
};

enum AUDIO_SCENARIO_TYPE {
  AUDIO_SCENARIO_DEFAULT = 0,
  AUDIO_SCENARIO_1 = 1,
  AUDIO_SCENARIO_2 = 2,
  AUDIO_SCENARIO_3 = 3,
  AUDIO_SCENARIO_4 = 4,
  AUDIO_SCENARIO_5 = 5,
  AUDIO_SCENARIO_6 = 6,
};

enum REMOTE_VIDEO_STREAM_TYPE {
  REMOTE_VIDEO_STREAM_HIGH = 0,
  REMOTE_VIDEO_STREAM_LOW = 1,
};

// Profile numbers of the video profile table (a few of them named);
// portrait profiles are the landscape number plus 1000.
enum VIDEO_PROFILE_TYPE {
  VIDEO_PROFILE_160x120_15 = 0,
  VIDEO_PROFILE_320x180_15 = 10,
  VIDEO_PROFILE_320x240_15 = 20,
  VIDEO_PROFILE_640x360_15 = 30,
  VIDEO_PROFILE_640x480_15 = 40,
  VIDEO_PROFILE_1280x720_15 = 50,
  VIDEO_PROFILE_1920x1080_15 = 60,
  VIDEO_PROFILE_2560x1440_30 = 66,
  VIDEO_PROFILE_3840x2160_30 = 70,
  VIDEO_PROFILE_PORTRAIT = 1000,  // added to a landscape profile number
};

enum RENDER_MODE_TYPE {
  RENDER_MODE_CROP = 1,
  RENDER_MODE_FIT = 2,
  RENDER_MODE_ADAPTIVE = 3,
};

enum VIDEO_MIRROR_MODE_TYPE {
  VIDEO_MIRROR_DEFAULT = 0,
  VIDEO_MIRROR_FORCE = 1,
  VIDEO_MIRROR_DISABLED = 2,
};

enum STREAM_FALLBACK_OPTIONS {
  STREAM_FALLBACK_NONE = 0,
  STREAM_FALLBACK_LOW_STREAM = 1,
  STREAM_FALLBACK_AUDIO_ONLY = 2,
};

enum RAW_AUDIO_FRAME_OP_MODE_TYPE {
  RAW_AUDIO_FRAME_OP_MODE_READ_ONLY = 0,
  RAW_AUDIO_FRAME_OP_MODE_WRITE_ONLY = 1,
  RAW_AUDIO_FRAME_OP_MODE_READ_WRITE = 2,
};

enum AUDIO_RECORDING_QUALITY_TYPE {
  AUDIO_RECORDING_LOW = 0,
  AUDIO_RECORDING_MEDIUM = 1,
  AUDIO_RECORDING_HIGH = 2,
};

enum AUDIO_EQUALIZATION_BAND_FREQUENCY {
  AUDIO_EQ_BAND_31HZ = 0,
  AUDIO_EQ_BAND_62HZ = 1,
  AUDIO_EQ_BAND_125HZ = 2,
  AUDIO_EQ_BAND_250HZ = 3,
  AUDIO_EQ_BAND_500HZ = 4,
  AUDIO_EQ_BAND_1KHZ = 5,
  AUDIO_EQ_BAND_2KHZ = 6,
  AUDIO_EQ_BAND_4KHZ = 7,
  AUDIO_EQ_BAND_8KHZ = 8,
  AUDIO_EQ_BAND_16KHZ = 9,
};

enum AUDIO_REVERB_TYPE {
  AUDIO_REVERB_DRY = 0,
  AUDIO_REVERB_WET = 1,
  AUDIO_REVERB_ROOM = 2,
  AUDIO_REVERB_DELAY = 3,
  AUDIO_REVERB_STRENGTH = 4,
};

enum VOICE_CHANGER_PRESET {
  VOICE_CHANGER_NONE = 0,
};

enum AUDIO_REVERB_PRESET {
  AUDIO_REVERB_PRESET_NONE = 0,
};

enum PRIORITY_TYPE {
  PRIORITY_HIGH = 50,
  PRIORITY_NORMAL = 100,
};

enum ENCRYPTION_MODE {
  AES_128_XTS = 1,
  AES_128_ECB = 2,
  AES_256_XTS = 3,
  SM4_128_ECB = 4,
  AES_128_GCM = 5,
  AES_256_GCM = 6,
};

// Width, height, frame rate and bitrate (kbit/s) with their minimums,
// orientation (0 to 2) and degradation preference: eight 32-bit values.
struct VideoEncoderConfiguration {
  int width;
  int height;
  int frameRate;
  int miniFrameRate;
  int bitrate;
  int minBitrate;
  int orientationMode;
  int degradationPrefer;
};

// Only the first field is read by the engine (the camera capture mode).
struct CameraCapturerConfiguration {
  int captureMode;
};

struct VideoCanvas {
  void* view;
  int renderMode;
  unsigned int uid;  // 0 is the local user
  void* priv;
};

struct LastmileProbeConfig {
  bool probeUplink;
  bool probeDownlink;
  unsigned int expectedUplinkBitrate;
  unsigned int expectedDownlinkBitrate;
};

struct EncryptionConfig {
  int encryptionMode;  // ENCRYPTION_MODE
  const char* encryptionKey;
};

struct RtcImage {
  const char* url;
  int x;
  int y;
  int width;
  int height;
};

// Carried by setBeautyEffectOptions, which this engine does not support.
struct BeautyOptions {
  int contrastLevel;
  float lighteningLevel;
  float smoothnessLevel;
  float rednessLevel;
};

struct ChannelRelayInfo {
  const char* channelName;
  const char* token;
  unsigned int uid;
};

struct ChannelMediaRelayConfiguration {
  ChannelRelayInfo* srcInfo;
  ChannelRelayInfo* destInfos;
  int destCount;
};

// Records owned by other parts of the engine and only passed through here.
struct LiveTranscoding;
struct InjectStreamConfig;

// Application observer of the media packets the engine sends and receives,
// called on the engine's media threads. Answering false drops the packet;
// the observer may point the record at other bytes, which then replace it.
class IPacketObserver {
 public:
  struct Packet {
    const unsigned char* buffer;
    unsigned int size;
  };

  virtual bool onSendAudioPacket(Packet& packet) = 0;
  virtual bool onSendVideoPacket(Packet& packet) = 0;
  virtual bool onReceiveAudioPacket(Packet& packet) = 0;
  virtual bool onReceiveVideoPacket(Packet& packet) = 0;

 protected:
  ~IPacketObserver() {}
};

// Application observer of media metadata carried with the video.
class IMetadataObserver {
 public:
  enum METADATA_TYPE {
    METADATA_UNKNOWN = -1,
    METADATA_VIDEO = 0,
  };

  struct Metadata {
    unsigned int uid;
    unsigned int size;
    unsigned char* buffer;
    long long timeStampMs;
  };

  virtual int getMaxMetadataSize() = 0;
  virtual bool onReadyToSendMetadata(Metadata& metadata) = 0;
  virtual void onMetadataReceived(const Metadata& metadata) = 0;

 protected:
  ~IMetadataObserver() {}
};

// Typed access to the engine parameters ("rtc." and "che." keys). Each
// setter sends a one-member JSON object through the engine's
// setParameters. Ends with release(); there is no virtual destructor.
class IRtcEngineParameter {
 public:
  virtual void release() = 0;
  virtual int setBool(const char* key, bool value) = 0;
  virtual int setInt(const char* key, int value) = 0;
  virtual int setUInt(const char* key, unsigned int value) = 0;
  virtual int setNumber(const char* key, double value) = 0;
  virtual int setString(const char* key, const char* value) = 0;
  virtual int setObject(const char* key, const char* jsonText) = 0;
  virtual int getBool(const char* key, bool& value) = 0;
  virtual int getInt(const char* key, int& value) = 0;
  virtual int getUInt(const char* key, unsigned int& value) = 0;
  virtual int getNumber(const char* key, double& value) = 0;
  virtual int getString(const char* key, tavro::util::AutoPtr<tavro::util::IString>& value) = 0;
  virtual int getObject(const char* key, tavro::util::AutoPtr<tavro::util::IString>& value) = 0;
  virtual int getArray(const char* key, tavro::util::AutoPtr<tavro::util::IString>& value) = 0;
  virtual int setParameters(const char* jsonText) = 0;
  virtual int setProfile(const char* profile, bool merge) = 0;
  virtual int convertPath(const char* path, tavro::util::AutoPtr<tavro::util::IString>& value) = 0;

 protected:
  ~IRtcEngineParameter() {}
};

// Device interfaces (query numbers 1 and 2). Every text output buffer is
// 512 bytes. Objects end with release().
class IVideoDeviceCollection {
 public:
  virtual ~IVideoDeviceCollection() {}
  virtual int getCount() = 0;
  virtual int getDevice(int index, char* name, char* id) = 0;
  virtual int setDevice(const char* id) = 0;
  virtual void release() = 0;
};

class IVideoDeviceManager {
 public:
  virtual ~IVideoDeviceManager() {}
  virtual IVideoDeviceCollection* enumerateVideoDevices() = 0;
  virtual int startDeviceTest(void* view) = 0;
  virtual int stopDeviceTest() = 0;
  virtual int setDevice(const char* id) = 0;
  virtual int getDevice(char* id) = 0;
  virtual void release() = 0;
};

class IAudioDeviceCollection {
 public:
  virtual ~IAudioDeviceCollection() {}
  virtual int getCount() = 0;
  virtual int getDevice(int index, char* name, char* id) = 0;
  virtual int setDevice(const char* id) = 0;
  virtual int setApplicationVolume(int volume) = 0;
  virtual int getApplicationVolume(int& volume) = 0;
  virtual int setApplicationMute(bool mute) = 0;
  virtual int isApplicationMute(bool& mute) = 0;
  virtual void release() = 0;
};

class IAudioDeviceManager {
 public:
  virtual ~IAudioDeviceManager() {}
  virtual IAudioDeviceCollection* enumeratePlaybackDevices() = 0;
  virtual IAudioDeviceCollection* enumerateRecordingDevices() = 0;
  virtual int setPlaybackDevice(const char* id) = 0;
  virtual int setRecordingDevice(const char* id) = 0;
  virtual int startPlaybackDeviceTest(const char* testAudioFilePath) = 0;
  virtual int stopPlaybackDeviceTest() = 0;
  virtual int setPlaybackDeviceVolume(int volume) = 0;
  virtual int getPlaybackDeviceVolume(int* volume) = 0;
  virtual int setRecordingDeviceVolume(int volume) = 0;
  virtual int getRecordingDeviceVolume(int* volume) = 0;
  virtual int setPlaybackDeviceMute(bool mute) = 0;
  virtual int getPlaybackDeviceMute(bool* mute) = 0;
  virtual int setRecordingDeviceMute(bool mute) = 0;
  virtual int getRecordingDeviceMute(bool* mute) = 0;
  virtual int startRecordingDeviceTest(int indicationInterval) = 0;
  virtual int stopRecordingDeviceTest() = 0;
  virtual int getPlaybackDevice(char* id) = 0;
  virtual int getPlaybackDeviceInfo(char* id, char* name) = 0;
  virtual int getRecordingDevice(char* id) = 0;
  virtual int getRecordingDeviceInfo(char* id, char* name) = 0;
  virtual int startAudioDeviceLoopbackTest(int indicationInterval) = 0;
  virtual int stopAudioDeviceLoopbackTest() = 0;
  virtual void release() = 0;
};

struct RtcEngineContext {
  IRtcEngineEventHandler* eventHandler;
  const char* appId;
  void* context;  // handed to the service's bridge hook
};

class IRtcEngine {
 public:
  virtual ~IRtcEngine() {}

  virtual int initialize(const RtcEngineContext& context) = 0;
  // Stops the engine (waiting for its threads when sync is true) and deletes
  // the object.
  virtual void release(bool sync) = 0;
  virtual int setChannelProfile(CHANNEL_PROFILE_TYPE profile) = 0;
  virtual int setClientRole(CLIENT_ROLE_TYPE role) = 0;
  virtual int joinChannel(const char* token, const char* channelId, const char* info,
                          unsigned int uid) = 0;
  virtual int switchChannel(const char* token, const char* channelId) = 0;
  virtual int leaveChannel() = 0;
  virtual int renewToken(const char* token) = 0;
  virtual int queryInterface(tavro::INTERFACE_ID_TYPE iid, void** inter) = 0;
  virtual int registerLocalUserAccount(const char* appId, const char* userAccount) = 0;
  virtual int joinChannelWithUserAccount(const char* token, const char* channelId,
                                         const char* userAccount) = 0;
  virtual int getUserInfoByUserAccount(const char* userAccount, UserInfo* userInfo) = 0;
  virtual int getUserInfoByUid(unsigned int uid, UserInfo* userInfo) = 0;
  virtual int startEchoTest() = 0;
  virtual int startEchoTest(int interval) = 0;
  virtual int stopEchoTest() = 0;
  virtual int enableVideo() = 0;
  virtual int disableVideo() = 0;
  virtual int setVideoProfile(VIDEO_PROFILE_TYPE profile, bool swapWidthAndHeight) = 0;
  virtual int setVideoEncoderConfiguration(const VideoEncoderConfiguration& config) = 0;
  virtual int setCameraCapturerConfiguration(const CameraCapturerConfiguration& config) = 0;
  virtual int setupLocalVideo(const VideoCanvas& canvas) = 0;
  virtual int setupRemoteVideo(const VideoCanvas& canvas) = 0;
  virtual int startPreview() = 0;
  virtual int setRemoteUserPriority(unsigned int uid, PRIORITY_TYPE priority) = 0;
  virtual int stopPreview() = 0;
  virtual int enableAudio() = 0;
  virtual int enableLocalAudio(bool enabled) = 0;
  virtual int disableAudio() = 0;
  virtual int setAudioProfile(AUDIO_PROFILE_TYPE profile, AUDIO_SCENARIO_TYPE scenario) = 0;
  virtual int muteLocalAudioStream(bool mute) = 0;
  virtual int muteAllRemoteAudioStreams(bool mute) = 0;
  virtual int setDefaultMuteAllRemoteAudioStreams(bool mute) = 0;
  virtual int muteRemoteAudioStream(unsigned int uid, bool mute) = 0;
  virtual int muteLocalVideoStream(bool mute) = 0;
  virtual int enableLocalVideo(bool enabled) = 0;
  virtual int muteAllRemoteVideoStreams(bool mute) = 0;
  virtual int setDefaultMuteAllRemoteVideoStreams(bool mute) = 0;
  virtual int muteRemoteVideoStream(unsigned int uid, bool mute) = 0;
  virtual int setRemoteVideoStreamType(unsigned int uid, REMOTE_VIDEO_STREAM_TYPE streamType) = 0;
  virtual int setRemoteDefaultVideoStreamType(REMOTE_VIDEO_STREAM_TYPE streamType) = 0;
  virtual int enableAudioVolumeIndication(int interval, int smooth) = 0;
  virtual int startAudioRecording(const char* filePath, AUDIO_RECORDING_QUALITY_TYPE quality) = 0;
  virtual int stopAudioRecording() = 0;
  virtual int startAudioMixing(const char* filePath, bool loopback, bool replace, int cycle) = 0;
  virtual int stopAudioMixing() = 0;
  virtual int pauseAudioMixing() = 0;
  virtual int resumeAudioMixing() = 0;
  virtual int adjustAudioMixingVolume(int volume) = 0;
  virtual int adjustAudioMixingPlayoutVolume(int volume) = 0;
  virtual int getAudioMixingPlayoutVolume() = 0;
  virtual int adjustAudioMixingPublishVolume(int volume) = 0;
  virtual int getAudioMixingPublishVolume() = 0;
  virtual int getAudioMixingDuration() = 0;
  virtual int getAudioMixingCurrentPosition() = 0;
  virtual int setAudioMixingPosition(int pos) = 0;
  virtual int getEffectsVolume() = 0;
  virtual int setEffectsVolume(int volume) = 0;
  virtual int setVolumeOfEffect(int soundId, int volume) = 0;
  virtual int playEffect(int soundId, const char* filePath, int loopCount, double pitch,
                         double pan, int gain, bool send2far) = 0;
  virtual int stopEffect(int soundId) = 0;
  virtual int stopAllEffects() = 0;
  virtual int preloadEffect(int soundId, const char* filePath) = 0;
  virtual int unloadEffect(int soundId) = 0;
  virtual int pauseEffect(int soundId) = 0;
  virtual int pauseAllEffects() = 0;
  virtual int resumeEffect(int soundId) = 0;
  virtual int resumeAllEffects() = 0;
  virtual int enableSoundPositionIndication(bool enabled) = 0;
  virtual int setRemoteVoicePosition(int uid, double pan, double gain) = 0;
  virtual int setLocalVoicePitch(double pitch) = 0;
  virtual int setLocalVoiceEqualization(AUDIO_EQUALIZATION_BAND_FREQUENCY bandFrequency,
                                        int bandGain) = 0;
  virtual int setLocalVoiceReverb(AUDIO_REVERB_TYPE reverbKey, int value) = 0;
  virtual int setLocalVoiceChanger(VOICE_CHANGER_PRESET voiceChanger) = 0;
  virtual int setLocalVoiceReverbPreset(AUDIO_REVERB_PRESET reverbPreset) = 0;
  virtual int setLogFile(const char* filePath) = 0;
  virtual int setLogFilter(unsigned int filter) = 0;
  virtual int setLogFileSize(unsigned int size) = 0;
  virtual int setLocalRenderMode(RENDER_MODE_TYPE renderMode) = 0;
  virtual int setRemoteRenderMode(unsigned int uid, RENDER_MODE_TYPE renderMode) = 0;
  virtual int setLocalVideoMirrorMode(VIDEO_MIRROR_MODE_TYPE mirrorMode) = 0;
  virtual int enableDualStreamMode(bool enabled) = 0;
  virtual int setExternalAudioSource(bool enabled, int sampleRate, int channels) = 0;
  virtual int setExternalAudioSink(bool enabled, int sampleRate, int channels) = 0;
  virtual int setRecordingAudioFrameParameters(int sampleRate, int channel,
                                               RAW_AUDIO_FRAME_OP_MODE_TYPE mode,
                                               int samplesPerCall) = 0;
  virtual int setPlaybackAudioFrameParameters(int sampleRate, int channel,
                                              RAW_AUDIO_FRAME_OP_MODE_TYPE mode,
                                              int samplesPerCall) = 0;
  virtual int setMixedAudioFrameParameters(int sampleRate, int samplesPerCall) = 0;
  virtual int adjustRecordingSignalVolume(int volume) = 0;
  virtual int adjustPlaybackSignalVolume(int volume) = 0;
  virtual int enableWebSdkInteroperability(bool enabled) = 0;
  virtual int setLocalPublishFallbackOption(STREAM_FALLBACK_OPTIONS option) = 0;
  virtual int setRemoteSubscribeFallbackOption(STREAM_FALLBACK_OPTIONS option) = 0;
  virtual int getCallId(tavro::util::AutoPtr<tavro::util::IString>& callId) = 0;
  virtual int rate(const char* callId, int rating, const char* description) = 0;
  virtual int complain(const char* callId, const char* description) = 0;
  virtual const char* getVersion(int* build) = 0;
  virtual int enableLastmileTest() = 0;
  virtual int disableLastmileTest() = 0;
  virtual int startLastmileProbeTest(const LastmileProbeConfig& config) = 0;
  virtual int stopLastmileProbeTest() = 0;
  virtual const char* getErrorDescription(int code) = 0;
  virtual int setEncryptionSecret(const char* secret) = 0;
  virtual int setEncryptionMode(const char* encryptionMode) = 0;
  virtual int enableEncryption(bool enabled, const EncryptionConfig& config) = 0;
  virtual int registerPacketObserver(IPacketObserver* observer) = 0;
  virtual int createDataStream(int* streamId, bool reliable, bool ordered) = 0;
  virtual int sendStreamMessage(int streamId, const char* data, std::size_t length) = 0;
  virtual int addPublishStreamUrl(const char* url, bool transcoding) = 0;
  virtual int removePublishStreamUrl(const char* url) = 0;
  virtual int setLiveTranscoding(const LiveTranscoding& transcoding) = 0;
  virtual int addVideoWatermark(const RtcImage& watermark) = 0;
  virtual int clearVideoWatermarks() = 0;
  virtual int setBeautyEffectOptions(bool enabled, BeautyOptions options) = 0;
  virtual int addInjectStreamUrl(const char* url, const InjectStreamConfig& config) = 0;
  virtual int startChannelMediaRelay(const ChannelMediaRelayConfiguration& configuration) = 0;
  virtual int updateChannelMediaRelay(const ChannelMediaRelayConfiguration& configuration) = 0;
  virtual int stopChannelMediaRelay() = 0;
  virtual int removeInjectStreamUrl(const char* url) = 0;
  virtual bool registerEventHandler(IRtcEngineEventHandler* eventHandler) = 0;
  virtual bool unregisterEventHandler(IRtcEngineEventHandler* eventHandler) = 0;
  virtual CONNECTION_STATE_TYPE getConnectionState() = 0;
  virtual int registerMediaMetadataObserver(IMetadataObserver* observer,
                                            IMetadataObserver::METADATA_TYPE type) = 0;
};

// Holds the engine's parameter interface (interface 3) for the duration of
// one call; empty when the engine is null or the query fails.
class AParameter {
 public:
  explicit AParameter(IRtcEngine* engine) : ptr_(nullptr) {
    if (engine) {
      void* p = nullptr;
      if (engine->queryInterface(tavro::TAVRO_IID_RTC_ENGINE_PARAMETER, &p) == 0) {
        ptr_ = static_cast<IRtcEngineParameter*>(p);
      }
    }
  }
  explicit AParameter(IRtcEngine& engine) : AParameter(&engine) {}
  ~AParameter() {
    if (ptr_) ptr_->release();
  }
  AParameter(const AParameter&) = delete;
  AParameter& operator=(const AParameter&) = delete;

  explicit operator bool() const { return ptr_ != nullptr; }
  IRtcEngineParameter* operator->() const { return ptr_; }
  IRtcEngineParameter* get() const { return ptr_; }

 private:
  IRtcEngineParameter* ptr_;
};

}  // namespace rtc
}  // namespace tavro

// Returns a new engine (also an IRtcEngineEx), or null. End it with
// release().
extern "C" TAVRO_RTC_API tavro::rtc::IRtcEngine* createTavroRtcEngine();

#endif  // TAVRO_RTC_SDK_IRTC_ENGINE_H
