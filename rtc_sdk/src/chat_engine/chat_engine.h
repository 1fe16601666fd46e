// The media object of one call: binds the media engine, creates and drives
// its chat engine object, carries received media into the engine and the
// engine's packets, RTCP and events back to the call.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "IAudioEngineWrapper.h"
#include "IAudioTransport.h"
#include "IAudioVolumeChangeNotify.h"
#include "IChatEngine.h"
#include "IJitterStatistics.h"
#include "IVideoEngine.h"
#include "IVideoListener.h"
#include "rtc_sdk/src/base/config_engine.h"
#include "rtc_sdk/src/base/job_thread.h"
#include "rtc_sdk/src/base/parameter_helper.h"
#include "rtc_sdk/src/base/sigslot.h"
#include "rtc_sdk/src/call/call_services.h"
#include "rtc_sdk/src/chat_engine/che_call_context.h"
#include "rtc_sdk/src/chat_engine/peer_elapse_status.h"

namespace tavro {
namespace rtc {

namespace che {

// Stop timeouts of the job threads: 2000 ms to the dead-lock verdict, 100 ms
// between tries.
struct JobThreadOptions {
  commons::async_task_stop_timeouts timeouts;
};

class ChatEngine : public media::IAudioTransport,
                   public media::IVideoListener,
                   public media::IJitterStatistics,
                   public media::IChatEngineObserver,
                   public media::IAudioVolumeChangeNotify,
                   public MediaEngine,
                   public AudioPacketFilter,
                   public VideoPacketFilter,
                   public AudioFrameFilter,
                   public base::ParameterBase,
                   public sigslot::has_slots<>,
                   public base::ParameterHasSlots {
 public:
  explicit ChatEngine(ICallContext& context, JobThreadOptions options = JobThreadOptions());
  ~ChatEngine() override;
  ChatEngine(const ChatEngine&) = delete;
  ChatEngine& operator=(const ChatEngine&) = delete;

  // ---- IAudioTransport ----
  int sendAudioPacket(const unsigned char* data, int length) override;
  int sendAudioFrame(const unsigned char* data, int length, unsigned char codec, int flag,
                     unsigned int timestamp) override;

  // ---- IVideoListener ----
  int sendVideoPacket(const PacketInfo& info) override;
  int sendVideoRtcpPacket(unsigned int uid, const void* data, unsigned short length, bool flag) override;
  int sendVideoRtcpFeedbackPacket(media::VideoFeedbackPacketType type, unsigned int uid, const void* data,
                                  int length) override;
  void onRemoteFirstFrameDrawed(int reserved, unsigned int uid, int width, int height) override;
  void onLocalFirstFrameDrawed(int width, int height) override;
  void onRemoteFirstFrameDecoded(unsigned int uid, int width, int height) override;
  void onRemoteVideoInterrupted(unsigned int uid, unsigned int duration) override;
  void onVideoStat(const LocalVideoStat& local, RemoteVideoStat* remotes, int count) override;
  void onVideoProfile(int width, int height, int frameRate, int bitrate) override;
  void switchVideoStream(unsigned int uid, int type) override;
  void onBandWidthLevelChanged(int newLevel, int oldLevel) override;
  void onCameraFocusAreaChanged(int x, int y, int width, int height) override;
  void onCameraExposureAreaChanged(int x, int y, int width, int height) override;
  void onVideoViewSizeChanged(int uid, int width, int height) override;
  void onVideoFrameFrozen(unsigned int uid, bool frozen) override;
  void onAppSetVideoStartBitRate(int bitrate) override;
  int onEncodeVideoSEI(char** buffer, int* length) override;
  void onVideoSizeChanged(unsigned int uid, int width, int height, int rotation) override;
  void onSendVideoPaced(bool paced) override;
  void onBWELevel(int level) override;
  int onVideoRexferStatus(bool enabled, int value) override;
  void onStartCaptureSuccess() override;
  int onSendSEI(char** buffer, int* length, long long timestampMs, int stream, bool shared) override;
  int onReceiveSEI(char* data, int size, unsigned int uid, long long timestampMs) override;
  void onUpdateVideoCodecRequest(int index) override;

  // ---- IJitterStatistics ----
  int GetJitterStatistics(int uid, JitterStatistics* stats) override;
  int GetRecapStatistics(unsigned char* data, int length) override;
  int GetJitterStatisticsByPkt(int uid, long* values, unsigned short* counts) override;
  int GetSpeakersReport(SpeakerInfo* speakers, int count, int totalVolume) override;
  int GetActiveSpeakerUid(unsigned int uid) override;
  int GetLocalStats(LocalStats* stats) override;

  // ---- IChatEngineObserver ----
  void OnChatEngineEvent(int event) override;
  void OnChatEngineError(int error) override;
  void OnChatEngineWarning(int warning) override;
  void OnChatEngineStatus(int status) override;
  void OnAudioDeviceStateChange(const char* deviceId, int deviceType, int state) override;
  void OnAudioCurrentDeviceChange(const char* first, const char* second, int a, int b) override;
  void OnVideoDeviceStateChange(const char* deviceId, int deviceType, int state) override;
  void OnAudioEffectFinished(int soundId) override;
  void OnFirstRemoteAudioDecoded(unsigned int uid) override;
  void OnAudioFrameFrozen(unsigned int uid, bool frozen) override;
  void OnRemoteAudioUndecodable(unsigned int uid, const char* codec) override;
  void OnAudioPlayerDestroyed(unsigned int uid, bool destroyed) override;
  void onVideoDeviceDataReport(const std::vector<_tagCameraInfo>& cameras) override;
  void OnLocalVideoStateChanged(int state, int error) override;
  void OnLocalAudioStateChanged(int state, int error) override;

  // ---- IAudioVolumeChangeNotify ----
  void onRecordingDeviceVolumeChanged(int volume, bool muted) override;
  void onPlayoutDeviceVolumeChanged(int volume, bool muted) override;
  void onApplicationVolumeChanged(int volume, bool muted) override;

  // ---- MediaEngine and its filters ----
  int onApplicationModeChanged(bool force) override;
  // 0, the parameter engine's error, or -5 for an unknown mode.
  int applyApplicationMode(bool force);
  int determineMediaEngineMode();
  // Live broadcasting: whether the local user broadcasts; true in the other profiles.
  bool determinBroadcasterMode();
  bool isSoloBroadcasterMode();
  void setAudioNetOptions(const AudioNetOptions& options) override;
  int applyVideoProfile() override;
  int updateVideoBitrate() override;
  bool isVideoCapturing() override;
  int getEngineCapabilities(capability::Capabilities* map) override;
  int setEngineCapabilities(const capability::Capabilities& map) override;
  // "rtc.capabilities" as an array of [type, id, ...] arrays into `map`; false
  // when it is not an array.
  bool GetCapabilitiesFromConfig(capability::Capabilities* map);
  static void PrintCapabilities(const char* title, const capability::Capabilities* map);
  AudioPacketFilter* audioPacketFilter() override { return this; }
  AudioFrameFilter* audioFrameFilter() override { return this; }
  VideoPacketFilter* videoPacketFilter() override { return this; }
  int onFilterAudioPacket(audio_packet_t& packet) override;
  int onFilterAudioFrame(SAudioFrame& frame) override;
  int onFilterVideoPacket(video_packet_t& packet) override;
  void onRecvVideoRtcpPacket(uint32_t uid, std::string& payload, bool flag) override;
  void onRecvVideoRtcpFeedbackPacket(uint32_t uid, uint16_t type, std::string& payload) override;
  void notifyPeerNetworkType(uint32_t uid, int networkType) override;
  void onEnableLocalVideo(bool enabled) override;
  void notifyWebPeerJoined() override;
  // The received-RTCP answers (0 queued, the engine's answer, -7 no engine).
  int recvVideoRtcpPacket(uint32_t uid, std::string& payload, bool flag);
  int recvVideoRtcpFeedbackPacket(uint32_t uid, uint16_t type, std::string& payload);
  int onRequestPeerKeyFrame(uint32_t uid);

  // ---- the "che." prefix handler ----
  void release() override {}
  int onSetParameter(const std::string& key, cJSON* const& value) override;
  int onGetParameter(const std::string& key, const char* args, commons::cjson::JsonWrapper& result) override;

  // ---- binding and lifecycle ----
  int initializeEngine();
  int initAudio();
  int initVideo();
  // Starts local capture, or the local render when already capturing.
  int startLocalVideo();
  // The audio codec by name, through the media engine's codec key.
  int setAudioCodec(const char* name);
  int setVideoNetOptions(const VideoNetOptions& options) override;
  // A user's received stream type (0, 1 or 2).
  int SetUserStream(uint32_t uid, int type) override;
  int getSendTargetBitrate(unsigned& bps) override;
  int setActualSendBitrate(int audioKbps, int videoRexferKbps) override;
  int setVideoMinimumPlayout(uint32_t uid, int delayMs) override;
  int getCurrentCodec() override;
  void setMaxPeerDownLost(int percent) override;
  int startMediaEngine() override;
  // A remote user asks for our high or low stream (types 0-2).
  int requestSwitchVideoStream(uint32_t uid, int type) override;
  // Only in live broadcasting; a failure reaches the application as an error.
  int setVideoWatermark(const char* url, int x, int y, int width, int height) override;
  int enableVideo();
  void onEnableVideo(bool enable);
  int startVideo();
  // -2 for an empty or unknown name, -7 without a video engine, else the
  // video engine's setCodec.
  int setVideoCodec(const char* name);
  int disableVideo();
  int startAudioCall();
  bool isInCall();
  int getEngineEvents(media::ChatEngineEventData& events);
  int getEngineEvents(uint32_t words[37]) override;
  HandOutWait takePeerHandOut(uint32_t uid) override;
  void notifyVideoStopped();
  int destroyEngine();
  void setupAudioOptions();

  // ---- lanes ----
  void runTask(Task& task);
  void startAudioThread();
  void startVideoThread();
  void stopAudioThread();
  void stopVideoThread();
  void onTimer();

  // ---- call start and stop ----
  int startCall();
  int stopCall();
  void onJoinedChannel();
  void onLeaveChannel();
  void handOutReceivedMedia(uint32_t uid);
  // On the video thread where one runs: its render, decoding and track.
  void stopPeerVideo(uint32_t uid);
  void onSwitchChannel();

  // ---- remote users ----
  struct RemoteAudioState {
    bool playerDestroyed = false;
    bool playerCreated = false;
    bool started = false;
    int32_t state = 0;
    bool mutedByLocal = false;
    bool mutedByRemote = false;
    // Which join made the record: a mute that comes due after the user
    // left and joined again is not the new record's.
    uint64_t serial = 0;
  };
  struct RemoteVideoState {
    bool joined = false;
    bool firstPacket = false;
    bool firstDecoded = false;
    bool mutedByRemote = false;
    bool mutedByLocal = false;
    bool frozen = false;
    bool unmutePending = false;
    // Which join made the record: a mute that comes due after the user
    // left and joined again is not the new record's.
    uint64_t serial = 0;
  };
  // The guarded setters; the caller holds the peers lock.
  void setRemoteAudioState(uint32_t uid, int state, int reason);
  void notifyRemoteVideoState(uint32_t uid, int state, int reason);
  void clearPeerInMap(uint32_t uid);
  void clearAllPeersMap();
  int startVideoRenderer(uint32_t uid) override;
  int startRemoteVideo(uint32_t uid);
  int stopRemoteVideo(uint32_t uid);
  // Waits (at most `timeoutMs`) until the job thread (video or audio) has
  // handed the media engine every packet queued so far; false when it did
  // not in time.
  bool drainJobThread(const std::unique_ptr<commons::async_task>& task, int timeoutMs);
  // Runs `job` behind what the job thread (video or audio) holds, kept
  // (never dropped for room), or at once where no thread runs.
  static void behindQueued(const std::unique_ptr<commons::async_task>& task, std::function<void()> job);
  // For a job that waits for no thread: behindQueued runs it at once.
  static const std::unique_ptr<commons::async_task> kNoJobThread;
  void setVurQosStatForACM(bool enable);
  int getAudioMultiFrameInterleaveStatus(int& frames, int& interleave);
  void applyAudioFEC(int code);
  void reportChatEngineError(int code, bool isError);
  void reportVqcStat();
  void reportVideoInitialOptions();
  // How long the first-decoded-frame waiter waits for the notices.
  static constexpr int kFirstFrameWaitMs = 500;

  // ---- inspection for tests ----
  // Copies under the peers lock; false when the user has none.
  bool audioElapseOf(uint32_t uid, PeerElapseStatusAudio& out);
  bool videoElapseOf(uint32_t uid, PeerElapseStatus& out);
  bool isValidPeer(uint32_t uid);
  bool remoteVideoStateOf(uint32_t uid, RemoteVideoState& out);
  uint32_t audioFrozenTotalOf(uint32_t uid);
  // The last quality adaptation indication (0 none, 1 up, 2 down).
  int qualityAdaptIndication() const { return m_qualityAdaptIndication; }

  // Fills the media engine's record from a received packet.
  static void toVideoPacketInfo(video_packet_t& packet, PacketInfo& info);
  // A received audio packet or frame as the audio engine's receive entry
  // takes it (the payload stays the record's).
  struct AudioPacketInfo {
    unsigned int uid = 0;
    const unsigned char* data = nullptr;
    unsigned short length = 0;
    int codec = 0;
    unsigned int timestamp = 0;
    unsigned short seq = 0;
  };
  static AudioPacketInfo toAudioPacketInfo(const audio_packet_t& packet);
  static AudioPacketInfo toAudioPacketInfo(const SAudioFrame& frame);
  static int receiveAudio(media::IAudioEngineWrapper& audio, const AudioPacketInfo& info) {
    return audio.receiveAudioPacket(info.uid, info.data, info.length, info.codec, info.timestamp, info.seq);
  }

  // ---- inspection for tests ----
  bool hasChatEngine() const { return m_chatEngine != nullptr; }
  media::IVideoEngine* videoEngine() const { return m_videoEngine; }
  media::IAudioEngineWrapper* audioEngine() const { return m_audioEngine; }
  bool hasAudioThread() const { return m_audioTask != nullptr; }
  bool hasVideoThread() const { return m_videoTask != nullptr; }
  size_t pendingAudioJobs() const { return m_audioTask ? m_audioTask->pending() : 0; }
  bool audioCallStarted() const { return m_audioCallStarted != 0; }
  int currentVideoCodec() const { return m_currentVideoCodec; }
  uint16_t lowStreamSeq() const { return m_lowStreamSeq; }
  int applicationMode() const { return m_applicationMode; }
  TaskQueue* audioQueue() const { return m_queue.get(); }
  TaskQueue* videoQueue() const { return m_queueVideo.get(); }

 private:
  struct VideoStatsRecord;
  // Handlers of the call's signals whose work belongs to the peer, state,
  // statistics and mode handling of the adapter.
  void onPeerJoined(uint32_t uid, int elapsed);
  void onPeerOffline(uint32_t uid, const std::string& text, int reason);
  void onSwitchCommunicationMode(bool mode);
  void onEnableAudio(bool enable);
  void onMuteAudio(bool mute);
  void onMuteVideo(bool mute);
  void onMuteVideoWithPriority(bool mute, int priority);
  void onAudienceVideoPreview(bool enable);
  void onAudioVideoSync(uint32_t uid, int a, int b, int c);
  void onCollectInboundPerfCounters(commons::perf_counter_data& data);
  void onCollectOutboundPerfCounters(commons::perf_counter_data& data);
  void onNetworkChanged(bool changed, int a, int b);
  void onVurQosStatForACM(int value, const signal::QosData& data);
  void onAudioUplinkStat(int value, const protocol::PSpeakerReport& report);
  void onPeerFirstRemoteAudioFrame(uint32_t uid, int elapsed);
  void onPeerAudioMuteStatus(uint32_t uid, bool a, bool b, bool c);
  // The engine's part of a user's audio mute and its notices, for the
  // record of the join `serial` (0: whatever record there is).
  void applyPeerAudioMute(uint32_t uid, bool muted, bool mutedByLocal, bool mutedByRemote, uint64_t serial);
  void onPeerVideoMuteStatus(uint32_t uid, bool a, bool b, bool c);
  // The engine's part of a user's video mute and its notices, for the
  // record of the join `serial`; on the video thread where one runs.
  void applyPeerVideoMute(uint32_t uid, bool muted, bool mutedByLocal, bool mutedByRemote, uint64_t serial);
  void onVideoListenerStat(uint32_t uid, const protocol::S2LInfo& info);
  void onTracerFirstVideoPacketReceived(uint32_t uid, int elapsed);
  void onTracerFirstVideoFrameDecoded(uint32_t uid, int width, int height);
  void connectSignals();
  // An engine thread's use of the video engine (a decoding thread's
  // first-frame notice starts the render): the teardown waits for every
  // lease to end before it lets the engine go, and grants none after.
  class VideoEngineLease {
   public:
    explicit VideoEngineLease(ChatEngine& owner);
    ~VideoEngineLease();
    VideoEngineLease(const VideoEngineLease&) = delete;
    VideoEngineLease& operator=(const VideoEngineLease&) = delete;
    media::IVideoEngine* get() const { return m_engine; }

   private:
    ChatEngine& m_owner;
    media::IVideoEngine* m_engine = nullptr;
  };
  // Refuses new leases, ends a first-frame wait, waits for the leases held
  // and clears the video engine.
  void releaseVideoEngine();

  void startJobThread(std::unique_ptr<commons::async_task>& task, const char* name);
  void stopJobThread(std::unique_ptr<commons::async_task>& task);
  bool jobThreadNeeded();
  void clearStatistics();
  int32_t elapsedSinceJoin();
  void replayPendingParameters();
  void markLocalVideoStart();
  // A call parameter's bool value; false when absent.
  bool callFlag(const char* key);
  void checkBroadcasterMode();
  void reportJitterStatistics(uint32_t uid, const JitterStatistics& stats, uint64_t requestMs);
  int64_t wallNowMs() { return static_cast<int64_t>(m_context.clock().wallMs()); }
  // Onto the worker's queue (which must exist): an event is never dropped,
  // however far behind the worker is (200 users leaving at once); a figure
  // replaces the waiting one of its key.
  void postEvent(Task&& task) { m_queue->async_call_kept(std::move(task)); }
  static constexpr uint64_t kJitterFigure = uint64_t{1} << 32, kVideoStatsFigure = uint64_t{2} << 32;
  void postFigure(uint64_t key, Task&& task) { m_queue->async_call_latest(key, std::move(task)); }

  ICallContext& m_context;
  JobThreadOptions m_options;
  std::unique_ptr<TaskQueue> m_queue;
  std::unique_ptr<TaskQueue> m_queueVideo;
  std::unique_ptr<commons::timer_base> m_timer;
  std::unique_ptr<commons::async_task> m_audioTask;
  std::unique_ptr<commons::async_task> m_videoTask;
  media::IChatEngine* m_chatEngine = nullptr;
  media::IAudioEngineWrapper* m_audioEngine = nullptr;
  media::IVideoEngine* m_videoEngine = nullptr;
  uint64_t m_callStartTime = 0;
  uint32_t m_statCounters[5] = {0, 0, 0, 0, 0};
  uint64_t m_lastVideoSendTime = 0;
  // Previous local targets of the video statistics, the configured adjust
  // frame rate, and the last indication.
  int32_t m_prevTargetBitrate = 0;
  int32_t m_prevTargetFrameRate = 0;
  int32_t m_adjustFrameRate = 0;
  int m_qualityAdaptIndication = 0;
  // Steady ms of the last local video start.
  uint64_t m_localVideoStartMs = 0;
  // [0]: the largest gap between two outgoing video packets, ms.
  uint32_t m_moreStatCounters[5] = {0, 0, 0, 0, 0};
  uint16_t m_highStreamSeq = 0;
  uint16_t m_lowStreamSeq = 0;
  int32_t m_currentVideoCodec = 99;
  uint8_t m_broadcasterMode = 1;
  uint8_t m_firstLocalAudioReported = 0;
  uint8_t m_firstLocalVideoReported = 0;
  int32_t m_applicationMode = -1;
  std::shared_ptr<bool> m_aliveToken;
  bool* m_aliveRaw = nullptr;
  std::condition_variable m_peersCondition;
  std::mutex m_peersLock;
  // The peer tables, all under m_peersLock.
  std::map<uint32_t, PeerElapseStatus> m_videoElapse;
  std::map<uint32_t, uint32_t> m_videoFrozenTotal;
  std::map<uint32_t, PeerElapseStatusAudio> m_audioElapse;
  std::map<uint32_t, uint32_t> m_audioFrozenTotal;
  std::map<uint32_t, std::unique_ptr<RemoteAudioState>> m_validPeers;
  std::map<uint32_t, protocol::S2LInfo> m_s2lInfo;
  std::map<uint32_t, RemoteVideoState> m_remoteVideoStates;
  uint64_t m_remoteVideoSerial = 0;  // of the last record made
  uint64_t m_remoteAudioSerial = 0;  // of the last record made
  // Leaving users' audio and video still on their way out, from their
  // leave to their offline notice.
  struct HandOut {
    std::shared_future<void> audio, video;
  };
  std::map<uint32_t, HandOut> m_handOuts;
  bool m_audioLocallyDisabled = false;
  // The leases of the video engine; m_videoEngine is written under the lock.
  std::mutex m_videoLeaseLock;
  std::condition_variable m_videoLeaseEnded;
  int m_videoLeases = 0;
  std::atomic<bool> m_videoClosing{false};
  // The first-frame hand-shake.
  std::mutex m_firstFrameLock;
  std::condition_variable m_firstFrameCondition;
  std::shared_ptr<std::atomic<bool>> m_firstFrameHandled = std::make_shared<std::atomic<bool>>(false);
  uint16_t m_audioFrameSeq = 0;
  uint8_t m_audioCallStarted = 0;
  std::vector<unsigned char> m_seiInfo;
  Metadata m_metadata;
  std::vector<unsigned char> m_metadataBuffer;
  int32_t m_metadataShare = 0;
  // Bumped by every stopCall, so an audio start deferred before it does nothing.
  uint64_t m_callGeneration = 0;
  // A deferred audio start of the current call is waiting.
  bool m_audioStartPending = false;
  // Set while the destructor runs: job threads stop with dead-lock detection.
  bool m_destroying = false;
};

}  // namespace che

// The call's media object; the caller owns it.
MediaEngine* createMediaEngine(che::ICallContext& context);

}  // namespace rtc
}  // namespace tavro
