// The scripted engine's API object: every operation of IRtcEngineEx with the
// real engine's argument checks and results, recording what it is asked and
// turning media controls into the parameters the real engine would set.
#ifndef TAVRO_TESTS_SCRIPTED_ENGINE_SCRIPTED_RTC_ENGINE_H
#define TAVRO_TESTS_SCRIPTED_ENGINE_SCRIPTED_RTC_ENGINE_H

#include <cstdint>
#include <memory>
#include <string>

#include "IRtcEngineEx.h"
#include "engine_core.h"

namespace tavro {
namespace scripted {

class ScriptedRtcEngine : public tavro::rtc::IRtcEngineEx {
 public:
  explicit ScriptedRtcEngine(std::shared_ptr<EngineCore> core);
  ~ScriptedRtcEngine() override;
  ScriptedRtcEngine(const ScriptedRtcEngine&) = delete;
  ScriptedRtcEngine& operator=(const ScriptedRtcEngine&) = delete;

  EngineCore& core() { return *core_; }

  // IRtcEngine
  int initialize(const tavro::rtc::RtcEngineContext& context) override;
  void release(bool sync) override;
  int setChannelProfile(tavro::rtc::CHANNEL_PROFILE_TYPE profile) override;
  int setClientRole(tavro::rtc::CLIENT_ROLE_TYPE role) override;
  int joinChannel(const char* token, const char* channelId, const char* info,
                  unsigned int uid) override;
  int switchChannel(const char* token, const char* channelId) override;
  int leaveChannel() override;
  int renewToken(const char* token) override;
  int queryInterface(tavro::INTERFACE_ID_TYPE iid, void** inter) override;
  int registerLocalUserAccount(const char* appId, const char* userAccount) override;
  int joinChannelWithUserAccount(const char* token, const char* channelId,
                                 const char* userAccount) override;
  int getUserInfoByUserAccount(const char* userAccount, tavro::rtc::UserInfo* userInfo) override;
  int getUserInfoByUid(unsigned int uid, tavro::rtc::UserInfo* userInfo) override;
  int startEchoTest() override;
  int startEchoTest(int intervalInSeconds) override;
  int stopEchoTest() override;
  int enableVideo() override;
  int disableVideo() override;
  int setVideoProfile(tavro::rtc::VIDEO_PROFILE_TYPE profile, bool swapWidthAndHeight) override;
  int setVideoEncoderConfiguration(const tavro::rtc::VideoEncoderConfiguration& config) override;
  int setCameraCapturerConfiguration(const tavro::rtc::CameraCapturerConfiguration& config) override;
  int setupLocalVideo(const tavro::rtc::VideoCanvas& canvas) override;
  int setupRemoteVideo(const tavro::rtc::VideoCanvas& canvas) override;
  int startPreview() override;
  int setRemoteUserPriority(unsigned int uid, tavro::rtc::PRIORITY_TYPE userPriority) override;
  int stopPreview() override;
  int enableAudio() override;
  int enableLocalAudio(bool enabled) override;
  int disableAudio() override;
  int setAudioProfile(tavro::rtc::AUDIO_PROFILE_TYPE profile,
                      tavro::rtc::AUDIO_SCENARIO_TYPE scenario) override;
  int muteLocalAudioStream(bool mute) override;
  int muteAllRemoteAudioStreams(bool mute) override;
  int setDefaultMuteAllRemoteAudioStreams(bool mute) override;
  int muteRemoteAudioStream(unsigned int uid, bool mute) override;
  int muteLocalVideoStream(bool mute) override;
  int enableLocalVideo(bool enabled) override;
  int muteAllRemoteVideoStreams(bool mute) override;
  int setDefaultMuteAllRemoteVideoStreams(bool mute) override;
  int muteRemoteVideoStream(unsigned int uid, bool mute) override;
  int setRemoteVideoStreamType(unsigned int uid,
                               tavro::rtc::REMOTE_VIDEO_STREAM_TYPE streamType) override;
  int setRemoteDefaultVideoStreamType(tavro::rtc::REMOTE_VIDEO_STREAM_TYPE streamType) override;
  int enableAudioVolumeIndication(int interval, int smooth) override;
  int startAudioRecording(const char* filePath,
                          tavro::rtc::AUDIO_RECORDING_QUALITY_TYPE quality) override;
  int stopAudioRecording() override;
  int startAudioMixing(const char* filePath, bool loopback, bool replace, int cycle) override;
  int stopAudioMixing() override;
  int pauseAudioMixing() override;
  int resumeAudioMixing() override;
  int adjustAudioMixingVolume(int volume) override;
  int adjustAudioMixingPlayoutVolume(int volume) override;
  int getAudioMixingPlayoutVolume() override;
  int adjustAudioMixingPublishVolume(int volume) override;
  int getAudioMixingPublishVolume() override;
  int getAudioMixingDuration() override;
  int getAudioMixingCurrentPosition() override;
  int setAudioMixingPosition(int pos) override;
  int getEffectsVolume() override;
  int setEffectsVolume(int volume) override;
  int setVolumeOfEffect(int soundId, int volume) override;
  int playEffect(int soundId, const char* filePath, int loopCount, double pitch, double pan,
                 int gain, bool send2far) override;
  int stopEffect(int soundId) override;
  int stopAllEffects() override;
  int preloadEffect(int soundId, const char* filePath) override;
  int unloadEffect(int soundId) override;
  int pauseEffect(int soundId) override;
  int pauseAllEffects() override;
  int resumeEffect(int soundId) override;
  int resumeAllEffects() override;
  int enableSoundPositionIndication(bool enabled) override;
  int setRemoteVoicePosition(int uid, double pan, double gain) override;
  int setLocalVoicePitch(double pitch) override;
  int setLocalVoiceEqualization(tavro::rtc::AUDIO_EQUALIZATION_BAND_FREQUENCY bandFrequency,
                                int bandGain) override;
  int setLocalVoiceReverb(tavro::rtc::AUDIO_REVERB_TYPE reverbKey, int value) override;
  int setLocalVoiceChanger(tavro::rtc::VOICE_CHANGER_PRESET voiceChanger) override;
  int setLocalVoiceReverbPreset(tavro::rtc::AUDIO_REVERB_PRESET reverbPreset) override;
  int setLogFile(const char* filePath) override;
  int setLogFilter(unsigned int filter) override;
  int setLogFileSize(unsigned int fileSizeInKBytes) override;
  int setLocalRenderMode(tavro::rtc::RENDER_MODE_TYPE renderMode) override;
  int setRemoteRenderMode(unsigned int uid, tavro::rtc::RENDER_MODE_TYPE renderMode) override;
  int setLocalVideoMirrorMode(tavro::rtc::VIDEO_MIRROR_MODE_TYPE mirrorMode) override;
  int enableDualStreamMode(bool enabled) override;
  int setExternalAudioSource(bool enabled, int sampleRate, int channels) override;
  int setExternalAudioSink(bool enabled, int sampleRate, int channels) override;
  int setRecordingAudioFrameParameters(int sampleRate, int channel,
                                       tavro::rtc::RAW_AUDIO_FRAME_OP_MODE_TYPE mode,
                                       int samplesPerCall) override;
  int setPlaybackAudioFrameParameters(int sampleRate, int channel,
                                      tavro::rtc::RAW_AUDIO_FRAME_OP_MODE_TYPE mode,
                                      int samplesPerCall) override;
  int setMixedAudioFrameParameters(int sampleRate, int samplesPerCall) override;
  int adjustRecordingSignalVolume(int volume) override;
  int adjustPlaybackSignalVolume(int volume) override;
  int enableWebSdkInteroperability(bool enabled) override;
  int setLocalPublishFallbackOption(tavro::rtc::STREAM_FALLBACK_OPTIONS option) override;
  int setRemoteSubscribeFallbackOption(tavro::rtc::STREAM_FALLBACK_OPTIONS option) override;
  int getCallId(tavro::util::AutoPtr<tavro::util::IString>& callId) override;
  int rate(const char* callId, int rating, const char* description) override;
  int complain(const char* callId, const char* description) override;
  const char* getVersion(int* build) override;
  int enableLastmileTest() override;
  int disableLastmileTest() override;
  int startLastmileProbeTest(const tavro::rtc::LastmileProbeConfig& config) override;
  int stopLastmileProbeTest() override;
  const char* getErrorDescription(int code) override;
  int setEncryptionSecret(const char* secret) override;
  int setEncryptionMode(const char* encryptionMode) override;
  int enableEncryption(bool enabled, const tavro::rtc::EncryptionConfig& config) override;
  int registerPacketObserver(tavro::rtc::IPacketObserver* observer) override;
  int createDataStream(int* streamId, bool reliable, bool ordered) override;
  int sendStreamMessage(int streamId, const char* data, std::size_t length) override;
  int addPublishStreamUrl(const char* url, bool transcodingEnabled) override;
  int removePublishStreamUrl(const char* url) override;
  int setLiveTranscoding(const tavro::rtc::LiveTranscoding& transcoding) override;
  int addVideoWatermark(const tavro::rtc::RtcImage& watermark) override;
  int clearVideoWatermarks() override;
  int setBeautyEffectOptions(bool enabled, tavro::rtc::BeautyOptions options) override;
  int addInjectStreamUrl(const char* url, const tavro::rtc::InjectStreamConfig& config) override;
  int startChannelMediaRelay(const tavro::rtc::ChannelMediaRelayConfiguration& configuration) override;
  int updateChannelMediaRelay(const tavro::rtc::ChannelMediaRelayConfiguration& configuration) override;
  int stopChannelMediaRelay() override;
  int removeInjectStreamUrl(const char* url) override;
  bool registerEventHandler(tavro::rtc::IRtcEngineEventHandler* eventHandler) override;
  bool unregisterEventHandler(tavro::rtc::IRtcEngineEventHandler* eventHandler) override;
  tavro::rtc::CONNECTION_STATE_TYPE getConnectionState() override;
  int registerMediaMetadataObserver(tavro::rtc::IMetadataObserver* observer,
                                    tavro::rtc::IMetadataObserver::METADATA_TYPE type) override;

  // IRtcEngine2
  int setVideoProfileEx(int width, int height, int frameRate, int bitrate) override;
  int setAppType(tavro::rtc::AppType appType) override;

  // IRtcEngineEx
  int initializeEx(const tavro::rtc::RtcEngineContextEx& context) override;
  int setVideoCanvas(const tavro::rtc::VideoCanvas& canvas) override;
  int setParameters(const char* parameters) override;
  int getParameters(const char* key, tavro::commons::cjson::JsonWrapper& result) override;
  int setProfile(const char* profile, bool merge) override;
  int getProfile(tavro::commons::cjson::JsonWrapper& result) override;
  int notifyNetworkChange(tavro::commons::network::network_info_t&& networkInfo) override;
  int sendReportMessage(const char* data, std::size_t length, int type) override;
  int getOptionsByVideoProfile(int profile, tavro::rtc::VideoNetOptions& options) override;
  tavro::rtc::RtcContext* getRtcContext() override;
  int setLogCallback(bool enabled) override;
  int makeQualityReportUrl(const char* channelName, unsigned int listenerUid,
                           unsigned int speakerUid, tavro::rtc::QUALITY_REPORT_FORMAT_TYPE format,
                           tavro::util::AutoPtr<tavro::util::IString>& url) override;
  int reportWebAgentVideoStats(const tavro::rtc::WebAgentVideoStats& stats) override;
  int printLog(int filter, const char* message) override;
  int runOnWorkerThread(std::function<void()>&& task) override;
  int reportOmbrisCounters(int* counterIds, int* values, int count, unsigned int uid) override;
  int reportRecordingOmbrisEvent(unsigned int* eventIds, long* timestamps, int count,
                                 tavro::rtc::RecordingEventType type) override;
  int addVideoCapture(tavro::VideoCapturerInterface* capturer, tavro::rtc::MediaIOType type) override;
  int addLocalVideoRender(tavro::VideoRendererInterface* renderer,
                          tavro::rtc::MediaIOType type) override;
  int addVideoReceiveTrack(unsigned int uid, tavro::VideoRendererInterface* renderer,
                           tavro::rtc::MediaIOType type) override;
  int removeVideoReceiveTrack(unsigned int uid) override;
  int addInjectStreamUrl2(const char* url,
                          tavro::rtc::protocol::CmdInjectStreamConfig& config) override;
  int registerAvTransportPacketInfoObserver(
      tavro::rtc::IRtcAvTransportPacketInfoObserver* observer) override;

 private:
  bool started() const { return core_->started(); }
  void api(const char* name, const std::string& args = "{}");
  // One parameter through the parameter path; -7 before the start.
  int param(const char* via, const std::string& key, const std::string& valueJson);
  // A JSON text formatted like the real engine's 512-byte buffer.
  int text(const char* via, const char* format, ...) __attribute__((format(printf, 3, 4)));
  int object(const char* via, const char* key, const char* format, ...)
      __attribute__((format(printf, 4, 5)));
  int getInt(const char* key);
  int checkRelay(const tavro::rtc::ChannelMediaRelayConfiguration& configuration);

  std::shared_ptr<EngineCore> core_;
  std::string appId_;
  uint16_t lastStreamNumber_ = 0;
  int streamCount_ = 0;
};

// Interface 3: typed parameters over one engine. Ends with release().
class ScriptedEngineParameter final : public tavro::rtc::IRtcEngineParameter {
 public:
  explicit ScriptedEngineParameter(ScriptedRtcEngine* engine) : engine_(engine) {}
  void release() override { delete this; }
  int setBool(const char* key, bool value) override;
  int setInt(const char* key, int value) override;
  int setUInt(const char* key, unsigned int value) override;
  int setNumber(const char* key, double value) override;
  int setString(const char* key, const char* value) override;
  int setObject(const char* key, const char* jsonText) override;
  int getBool(const char* key, bool& value) override;
  int getInt(const char* key, int& value) override;
  int getUInt(const char* key, unsigned int& value) override;
  int getNumber(const char* key, double& value) override;
  int getString(const char* key, tavro::util::AutoPtr<tavro::util::IString>& value) override;
  int getObject(const char* key, tavro::util::AutoPtr<tavro::util::IString>& value) override;
  int getArray(const char* key, tavro::util::AutoPtr<tavro::util::IString>& value) override;
  int setParameters(const char* jsonText) override;
  int setProfile(const char* profile, bool merge) override;
  int convertPath(const char* path, tavro::util::AutoPtr<tavro::util::IString>& value) override;

 private:
  ~ScriptedEngineParameter() = default;
  int set(const char* via, const char* key, const std::string& valueJson);
  // Reads the last value; -7 when the key was never set, -2 for another type.
  int get(const char* key, int wantedType, std::string* valueJson, double* number, bool* flag);

  ScriptedRtcEngine* engine_;
};

// The string object engine calls hand out.
class ScriptedString : public tavro::util::IString {
 public:
  explicit ScriptedString(std::string text) : text_(std::move(text)) {}
  bool empty() const override { return text_.empty(); }
  const char* c_str() override { return text_.c_str(); }
  const char* data() override { return text_.data(); }
  std::size_t length() override { return text_.size(); }
  void release() override { delete this; }

 private:
  ~ScriptedString() override = default;
  std::string text_;
};

}  // namespace scripted
}  // namespace tavro

#endif  // TAVRO_TESTS_SCRIPTED_ENGINE_SCRIPTED_RTC_ENGINE_H
