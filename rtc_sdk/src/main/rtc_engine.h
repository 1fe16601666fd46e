// The object behind the public engine interface: starts and stops the
// service and the engine context, and carries every API call to the default
// worker through one call frame.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "IRtcEngineEx.h"
#include "rtc_sdk/src/base/async_queue.h"
#include "rtc_sdk/src/base/json_wrapper.h"
#include "rtc_sdk/src/base/sigslot.h"
#include "rtc_sdk/src/call/engine_command_records.h"

namespace tavro {
namespace base {
class TavroService;
}
namespace media {
class MediaEngineImpl;
}
namespace rtc {

class MediaIOController;
class RtcContext;
class LogCallback;

class RtcEngine : public IRtcEngineEx, public sigslot::has_slots<sigslot::thread::st> {
 public:
  static constexpr int kInterfaceEngine = 44221;
  static constexpr int kAwaitLimitMs = 10000;

  RtcEngine();
  ~RtcEngine() override;
  RtcEngine(const RtcEngine&) = delete;
  RtcEngine& operator=(const RtcEngine&) = delete;

  int initialize(const RtcEngineContext& context) override;
  int initializeEx(const RtcEngineContextEx& context) override;
  void release(bool sync) override;
  int queryInterface(tavro::INTERFACE_ID_TYPE iid, void** inter) override;
  const char* getVersion(int* build) override;
  const char* getErrorDescription(int code) override;
  RtcContext* getRtcContext() override;
  int registerAvTransportPacketInfoObserver(IRtcAvTransportPacketInfoObserver* observer) override;

  int initializeService(const RtcEngineContextEx& context);
  int startService(const RtcEngineContextEx& context);
  int stopService(bool sync);

  // The call frame: -7 unless started; otherwise the posting result.
  int postTask(std::function<void()>&& task);
  // -7 unless started; -10 after the limit (the task still runs later).
  int awaitTask(std::function<commons::cjson::JsonWrapper()>&& task, commons::cjson::JsonWrapper* result);
  bool started() const { return started_.load(); }
  // Tests lower the limit of awaited tasks.
  void setAwaitLimitMs(int ms) { await_limit_ms_ = ms; }

  // Formatted setters: printf into a 512-byte buffer (at most 510
  // characters kept), then setParameters / the parameter interface's setObject.
  int doSetParameters(const char* format, ...) __attribute__((format(printf, 2, 3)));
  int setObject(const char* key, const char* format, ...) __attribute__((format(printf, 3, 4)));
  int convertPath(const char* path, tavro::util::AutoPtr<tavro::util::IString>& value);
  int do_setVideoProfile(VIDEO_PROFILE_TYPE profile, bool swapWidthAndHeight);
  int makeQualityReportUrl2(const char* vendorId, const char* channelName, unsigned int listener,
                            unsigned int speaker, int format, std::string& url);
  int internalRate(const char* callId, int rating, const char* description, const char* api);

  int setChannelProfile(CHANNEL_PROFILE_TYPE profile) override;
  int setClientRole(CLIENT_ROLE_TYPE role) override;
  int joinChannel(const char* token, const char* channelId, const char* info, unsigned int uid) override;
  int switchChannel(const char* token, const char* channelId) override;
  int leaveChannel() override;
  int renewToken(const char* token) override;
  int registerLocalUserAccount(const char* appId, const char* userAccount) override;
  int joinChannelWithUserAccount(const char* token, const char* channelId, const char* userAccount) override;
  int getUserInfoByUserAccount(const char* userAccount, UserInfo* userInfo) override;
  int getUserInfoByUid(unsigned int uid, UserInfo* userInfo) override;
  int startEchoTest() override;
  int startEchoTest(int interval) override;
  int stopEchoTest() override;
  int enableVideo() override;
  int disableVideo() override;
  int setVideoProfile(VIDEO_PROFILE_TYPE profile, bool swapWidthAndHeight) override;
  int setVideoEncoderConfiguration(const VideoEncoderConfiguration& config) override;
  int setCameraCapturerConfiguration(const CameraCapturerConfiguration& config) override;
  int setupLocalVideo(const VideoCanvas& canvas) override;
  int setupRemoteVideo(const VideoCanvas& canvas) override;
  int startPreview() override;
  int setRemoteUserPriority(unsigned int uid, PRIORITY_TYPE priority) override;
  int stopPreview() override;
  int enableAudio() override;
  int enableLocalAudio(bool enabled) override;
  int disableAudio() override;
  int setAudioProfile(AUDIO_PROFILE_TYPE profile, AUDIO_SCENARIO_TYPE scenario) override;
  int muteLocalAudioStream(bool mute) override;
  int muteAllRemoteAudioStreams(bool mute) override;
  int setDefaultMuteAllRemoteAudioStreams(bool mute) override;
  int muteRemoteAudioStream(unsigned int uid, bool mute) override;
  int muteLocalVideoStream(bool mute) override;
  int enableLocalVideo(bool enabled) override;
  int muteAllRemoteVideoStreams(bool mute) override;
  int setDefaultMuteAllRemoteVideoStreams(bool mute) override;
  int muteRemoteVideoStream(unsigned int uid, bool mute) override;
  int setRemoteVideoStreamType(unsigned int uid, REMOTE_VIDEO_STREAM_TYPE streamType) override;
  int setRemoteDefaultVideoStreamType(REMOTE_VIDEO_STREAM_TYPE streamType) override;
  int enableAudioVolumeIndication(int interval, int smooth) override;
  int startAudioRecording(const char* filePath, AUDIO_RECORDING_QUALITY_TYPE quality) override;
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
  int playEffect(int soundId, const char* filePath, int loopCount, double pitch, double pan, int gain, bool send2far) override;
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
  int setLocalVoiceEqualization(AUDIO_EQUALIZATION_BAND_FREQUENCY bandFrequency, int bandGain) override;
  int setLocalVoiceReverb(AUDIO_REVERB_TYPE reverbKey, int value) override;
  int setLocalVoiceChanger(VOICE_CHANGER_PRESET voiceChanger) override;
  int setLocalVoiceReverbPreset(AUDIO_REVERB_PRESET reverbPreset) override;
  int setLogFile(const char* filePath) override;
  int setLogFilter(unsigned int filter) override;
  int setLogFileSize(unsigned int size) override;
  int setLocalRenderMode(RENDER_MODE_TYPE renderMode) override;
  int setRemoteRenderMode(unsigned int uid, RENDER_MODE_TYPE renderMode) override;
  int setLocalVideoMirrorMode(VIDEO_MIRROR_MODE_TYPE mirrorMode) override;
  int enableDualStreamMode(bool enabled) override;
  int setExternalAudioSource(bool enabled, int sampleRate, int channels) override;
  int setExternalAudioSink(bool enabled, int sampleRate, int channels) override;
  int setRecordingAudioFrameParameters(int sampleRate, int channel, RAW_AUDIO_FRAME_OP_MODE_TYPE mode, int samplesPerCall) override;
  int setPlaybackAudioFrameParameters(int sampleRate, int channel, RAW_AUDIO_FRAME_OP_MODE_TYPE mode, int samplesPerCall) override;
  int setMixedAudioFrameParameters(int sampleRate, int samplesPerCall) override;
  int adjustRecordingSignalVolume(int volume) override;
  int adjustPlaybackSignalVolume(int volume) override;
  int enableWebSdkInteroperability(bool enabled) override;
  int setLocalPublishFallbackOption(STREAM_FALLBACK_OPTIONS option) override;
  int setRemoteSubscribeFallbackOption(STREAM_FALLBACK_OPTIONS option) override;
  int getCallId(tavro::util::AutoPtr<tavro::util::IString>& callId) override;
  int rate(const char* callId, int rating, const char* description) override;
  int complain(const char* callId, const char* description) override;
  int enableLastmileTest() override;
  int disableLastmileTest() override;
  int startLastmileProbeTest(const LastmileProbeConfig& config) override;
  int stopLastmileProbeTest() override;
  int setEncryptionSecret(const char* secret) override;
  int setEncryptionMode(const char* encryptionMode) override;
  int enableEncryption(bool enabled, const EncryptionConfig& config) override;
  int registerPacketObserver(IPacketObserver* observer) override;
  int createDataStream(int* streamId, bool reliable, bool ordered) override;
  int sendStreamMessage(int streamId, const char* data, std::size_t length) override;
  int addPublishStreamUrl(const char* url, bool transcoding) override;
  int removePublishStreamUrl(const char* url) override;
  int setLiveTranscoding(const LiveTranscoding& transcoding) override;
  int addVideoWatermark(const RtcImage& watermark) override;
  int clearVideoWatermarks() override;
  int setBeautyEffectOptions(bool enabled, BeautyOptions options) override;
  int addInjectStreamUrl(const char* url, const InjectStreamConfig& config) override;
  int startChannelMediaRelay(const ChannelMediaRelayConfiguration& configuration) override;
  int updateChannelMediaRelay(const ChannelMediaRelayConfiguration& configuration) override;
  int stopChannelMediaRelay() override;
  int removeInjectStreamUrl(const char* url) override;
  bool registerEventHandler(IRtcEngineEventHandler* eventHandler) override;
  bool unregisterEventHandler(IRtcEngineEventHandler* eventHandler) override;
  CONNECTION_STATE_TYPE getConnectionState() override;
  int registerMediaMetadataObserver(IMetadataObserver* observer, IMetadataObserver::METADATA_TYPE type) override;
  int setVideoProfileEx(int width, int height, int frameRate, int bitrate) override;
  int setAppType(AppType appType) override;
  int setVideoCanvas(const VideoCanvas& canvas) override;
  int setParameters(const char* parameters) override;
  int getParameters(const char* key, tavro::commons::cjson::JsonWrapper& result) override;
  int setProfile(const char* profile, bool merge) override;
  int getProfile(tavro::commons::cjson::JsonWrapper& result) override;
  int notifyNetworkChange(tavro::commons::network::network_info_t&& networkInfo) override;
  int sendReportMessage(const char* data, std::size_t length, int type) override;
  int getOptionsByVideoProfile(int profile, VideoNetOptions& options) override;
  int setLogCallback(bool enabled) override;
  int makeQualityReportUrl(const char* channelName, unsigned int listenerUid, unsigned int speakerUid, QUALITY_REPORT_FORMAT_TYPE format, tavro::util::AutoPtr<tavro::util::IString>& url) override;
  int reportWebAgentVideoStats(const WebAgentVideoStats& stats) override;
  int printLog(int filter, const char* message) override;
  int runOnWorkerThread(std::function<void()>&& task) override;
  int reportOmbrisCounters(int* counterIds, int* values, int count, unsigned int uid) override;
  int reportRecordingOmbrisEvent(unsigned int* eventIds, long* timestamps, int count, RecordingEventType type) override;
  int addVideoCapture(tavro::VideoCapturerInterface* capturer, MediaIOType type) override;
  int addLocalVideoRender(tavro::VideoRendererInterface* renderer, MediaIOType type) override;
  int addVideoReceiveTrack(unsigned int uid, tavro::VideoRendererInterface* renderer, MediaIOType type) override;
  int removeVideoReceiveTrack(unsigned int uid) override;
  int addInjectStreamUrl2(const char* url, protocol::CmdInjectStreamConfig& config) override;

  // 0 when `infos` was filled; non-zero for an invalid configuration.
  static int crossChannelInfos2Cmd(const ChannelMediaRelayConfiguration& configuration,
                                   protocol::CmdCrossChannelInfos& infos);

 private:
  void startTask(const RtcEngineContextEx& record);
  commons::cjson::JsonWrapper stopTask();
  void onInboundPerfCounters(commons::perf_counter_data& data);
  void onOutboundPerfCounters(commons::perf_counter_data& data);
  // One media I/O task on the worker: trace, the controller's work, report 0.
  void runMediaIOTask(const std::string& traceText, bool json, const char* name,
                      const std::function<void(MediaIOController&)>& work);
  // The four forwarding forms of the media controls.
  int setBoolParameter(const char* key, bool value);
  int setIntParameter(const char* key, int value);
  int setStringParameter(const char* key, const char* value);
  int setTextParameters(const char* text);
  // The media engine's value for the key, or the read's negative error.
  int getIntParameter(const char* key);
  void destroyLogCallback();
  // Posts to the data-stream queue, or to the worker without one.
  int do_sendStreamMessage(std::function<void()>&& task);
  void sendStreamTask(uint16_t streamId, uint32_t seq, const std::string& message);
  void destroyStreamQueue();

  std::atomic<bool> started_{false};
  // Whether the application's local view is bound through this engine (on
  // the worker). The process-wide view table keeps it past the engine.
  bool local_view_bound_ = false;
  std::unique_ptr<base::TavroService> service_;
  std::unique_ptr<RtcContext> context_;
  int await_limit_ms_ = kAwaitLimitMs;
  // The application's log callback, while enabled; null inside when the
  // trace did not run.
  std::unique_ptr<LogCallback*> log_callback_;
  // Interface 4: made by the first query, kept for the engine's life.
  std::mutex media_engine_lock_;
  std::unique_ptr<media::MediaEngineImpl> media_engine_;
  // Messages travel apart from the worker's own tasks; made with the first
  // stream, destroyed on the worker at the stop.
  typedef commons::async_queue_base<std::function<void()>, int> StreamQueue;
  std::mutex stream_queue_lock_;
  std::unique_ptr<StreamQueue> stream_queue_;
};

}  // namespace rtc
}  // namespace tavro
