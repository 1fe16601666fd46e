// The media engine adapter's call for its tests: a manual clock and timer
// source, task queues the test drains on its own thread, call state and
// parameters as plain fields, and a record of what the adapter sent and
// reported.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "rtc_sdk/src/chat_engine/che_call_context.h"
#include "tests/support/rtc/manual_rtc_clock.h"

namespace tavro {
namespace rtc {
namespace fake_call {

class FakeCheCallContext;

// A bounded queue without a loop: tasks run when the test drains it. The
// oldest waiting task goes when more than the capacity wait.
class ManualTaskQueue : public che::TaskQueue {
 public:
  ManualTaskQueue(FakeCheCallContext* owner, std::function<void(che::Task&)> consumer);
  ~ManualTaskQueue() override;
  int async_call(che::Task&& task, unsigned long pushTimeMs) override;
  void set_priority(int level) override { priority = level; }
  void set_capacity(unsigned long value) override { capacity = value; }
  void clear() override;
  void close() override { closed = true; }
  bool get_perf_counter_data(commons::perf_counter_data& data) override;
  uint64_t last_pop_ts() const override { return lastPop; }
  // Runs every waiting task (and those they add); how many ran.
  int drain();
  size_t waiting() const;

  int priority = 0;
  unsigned long capacity = 0;
  bool closed = false;
  uint64_t lastPop = 0;

 private:
  FakeCheCallContext* owner_;
  std::function<void(che::Task&)> consumer_;
  mutable std::mutex lock_;
  std::deque<che::Task> tasks_;
};

class FakeCheCallContext : public che::ICallContext {
 public:
  FakeCheCallContext();
  ~FakeCheCallContext() override;

  base::IRtcClock& clock() override { return manualClock; }
  std::unique_ptr<che::TaskQueue> createAsyncQueue(std::function<void(che::Task&)> consumer) override;
  void createDeferredTask(che::Task task, unsigned long delayMs) override;
  // Records "open <id>" now and "close <id>" when the adapter lets it go.
  std::shared_ptr<void> timeConsumptionReporter(int id) override;
  base::ConfigEngine& configEngine() override { return registry; }
  config::IParameterCollection* mediaParameters() override { return parameters; }
  IMediaEngineContext* mediaEngineContext() override { return engineContext; }

  void onError(int code, const char* text) override { note("onError", code, text); }
  void onEvent(int code, const char* text) override { note("onEvent", code, text); }
  void onWarning(int code, const char* text) override { note("onWarning", code, text); }
  void onChatEngineEvent(int code) override { note("onChatEngineEvent", code, nullptr); }
  void onFirstLocalAudioFrame(int elapsed) override { note("onFirstLocalAudioFrame", elapsed, nullptr); }
  // The local and device events go to `events` with their values.
  void onLocalVideoStateChanged(int state, int error) override;
  void onLocalAudioStateChanged(int state, int error) override;
  void onAudioEffectFinished(int soundId) override;
  void onVideoDeviceStateChange(const char* deviceId, int deviceType, int state) override;
  void onAudioDeviceStateChange(const char* deviceId, int deviceType, int state) override;
  void onAudioDeviceVolumeChanged(int deviceType, int volume, bool muted) override;
  void onCameraFocusAreaChanged(int x, int y, int width, int height) override;
  void onCameraExposureAreaChanged(int x, int y, int width, int height) override;

  bool mediaLinkUp() override { return linkUp; }
  bool isAudioMuted() override { return audioMuted; }
  bool isVideoMuted() override { return videoMuted; }
  int channelProfile() override { return profile; }
  int clientRole() override { return role; }
  int peerCount() override { return peers; }
  bool unifiedCommunication() override { return unified; }
  void applyChannelProfile() override { ++profileApplied; }
  int callMode() override { return mode; }
  bool isEncryptionEnabled() override { return encryption; }
  uint32_t joinStartTime() override { return joinStart; }
  int networkType() override { return network; }
  std::vector<unsigned char> getSeiInfo() override { return seiInfo; }
  std::mutex& metadataLock() override { return metadataMutex; }

  bool videoEnabled() override { return video; }
  bool videoPreview() override { return preview; }
  std::string videoCodec() override { return codec; }
  bool getVideoProfileOptions(VideoNetOptions& options) override {
    if (!haveVideoProfile) return false;
    options = videoProfile;
    return true;
  }
  bool instantJoinOptimized() override { return instantJoin; }
  std::vector<int> extensionList() override { return extensions; }
  che::CallAudioOptions audioOptions() override { return audio; }

  bool hasCallManager() override { return callManager; }
  int connectionState() override { return connection; }
  // Recorded in `calls` as "switch stream uid type".
  void switchPeerVideoStream(uint32_t uid, int type) override;
  // Recorded in `calls` as "custom profile w h fps bitrate" and "engine profile n".
  void setCustomVideoProfile(int width, int height, int frameRate, int bitrate) override;
  void storeEngineProfile(int profile) override;
  IPacketObserverFilter* packetObserverFilter() override { return packetObserver; }
  IFrameObserverFilter* frameObserverFilter() override { return frameObserver; }
  AudioPacketFilter* avTransportAudioFilter() override { return avAudio; }
  VideoPacketFilter* avTransportVideoFilter() override { return avVideo; }
  AudioFrameFilter* avTransportFrameFilter() override { return avFrame; }
  che::IMetadataSink* metadataObserver() override { return metadata; }
  void sendAudioFrame(std::shared_ptr<SAudioFrame>& frame) override { sentAudio.push_back(frame); }
  void sendVideoPacket(video_packet_t& packet) override { sentVideo.push_back(packet); }
  void sendVideoRtcpPacket(std::string&& bytes, bool flag) override { sentRtcp.emplace_back(std::move(bytes), flag); }
  void sendVideoRtcpFeedbackPacket(uint16_t type, uint32_t uid, std::string&& payload) override {
    sentFeedback.push_back(Feedback{type, uid, std::move(payload)});
  }
  void incEventCounter(int counter, int amount) override { counters[counter] += amount; }

  // `videoEngineMade` stands in for the media I/O side's work at that moment.
  void onVideoEngineCreated(media::IVideoEngine* engine) override {
    ++videoEnginesCreated;
    if (videoEngineMade) videoEngineMade(engine);
  }
  std::function<void(media::IVideoEngine*)> videoEngineMade;
  void onVideoEngineDestroyed(media::IVideoEngine*) override { ++videoEnginesDestroyed; }
  void removeAllRemoteTracks() override { ++remoteTrackRemovals; }

  CallContext::SignalCollection& signals() override { return signalCollection; }

  // Remote-user notices go to `notices` as "audio|video <uid> <state> <reason>"
  // (elapsed apart, in `elapsedSeen`), the others to `events`.
  void onRemoteAudioStateChanged(uint32_t uid, int state, int reason, int elapsed) override {
    notice("audio", uid, state, reason, elapsed);
  }
  void onRemoteVideoStateChanged(uint32_t uid, int state, int reason, int elapsed) override {
    notice("video", uid, state, reason, elapsed);
  }
  void onFirstRemoteAudioDecoded(uint32_t uid, int elapsed) override;
  void onFirstRemoteVideoDecoded(uint32_t uid, int width, int height, int elapsed) override;
  void onVideoSizeChanged(uint32_t uid, int width, int height, int rotation) override;
  void onRemoteAudioStats(const RemoteAudioStats& stats) override;
  void onAudioVolumeIndication(const AudioVolumeInfo* speakers, int count, int totalVolume) override;
  void onActiveSpeaker(uint32_t uid) override;
  void onLocalAudioStats(const LocalAudioStats& stats) override;

  bool hasPeerManager() override { return peerManager; }
  bool isPeerOnline(uint32_t uid) override;
  bool getPeerDelay(uint32_t uid, uint16_t& delay) override;
  uint64_t lastVideoTick() override { return videoTick; }
  bool getPeerActualVideoStreamType(uint32_t uid, int& type) override;
  bool getPeerLastRxAVSourceFromVur(uint32_t uid, bool& fromVur) override;

  uint32_t channelId() override { return channel; }
  uint32_t localUid() override { return local; }
  bool audioEnabled() override { return audioOn; }

  void removeVideoReceiveTrack(uint32_t uid) override;
  void onRemoteFirstFrameDecoded(uint32_t uid) override;

  bool updateAudioTraceStats(const che::InternalRemoteAudioStats& stats) override;
  bool updateVideoTraceStats(const che::LocalVideoStats& local, const che::RemoteVideoStats& remote) override;
  bool setEventCounter(int counter, unsigned value) override;
  // Recorded in `calls` as "cameras n" and "device stat id name type state".
  bool reportCameraInfo(const std::vector<media::IChatEngineObserver::_tagCameraInfo>& cameras) override;
  bool reportDeviceStatChange(const std::string& deviceId, const std::string& deviceName, int deviceType,
                              int stateType) override;
  // Recorded in `calls` as "vqc a b c d".
  bool reportVqcStat(const int32_t values[4]) override;
  // Recorded in `calls` as "initial options paced fec method local remote".
  bool reportVideoInitialOptions(const protocol::PVideoInitialOptions& options) override;
  int32_t localPublishFallbackOption() override { return localFallbackOption; }
  int32_t remoteSubscribeFallbackOption() override { return remoteFallbackOption; }
  bool getAudioFecFrame(uint8_t& frames, uint8_t& interleave) override;
  bool setAudioFecFrame(int frames, int interleave) override;

  // Drains every live queue until none has work; how many tasks ran.
  int drainQueues();
  // Events containing `part`.
  int count(const std::string& part) const;

  testing::ManualRtcClock manualClock;
  base::ConfigEngine registry;
  config::IParameterCollection* parameters = nullptr;
  IMediaEngineContext* engineContext = nullptr;
  CallContext::SignalCollection signalCollection;

  bool linkUp = true;
  bool audioMuted = false;
  bool videoMuted = false;
  int profile = 0;
  int role = 1;
  int peers = -1;  // no peer manager
  bool unified = false;
  int profileApplied = 0;
  int mode = 1;
  bool encryption = false;
  uint32_t joinStart = 0;
  int network = 2;
  std::vector<unsigned char> seiInfo;
  std::mutex metadataMutex;
  bool video = false;
  bool preview = false;
  std::string codec;  // "rtc.video.codec"
  bool haveVideoProfile = false;
  VideoNetOptions videoProfile;
  bool instantJoin = false;
  std::vector<int> extensions;
  che::CallAudioOptions audio;

  bool callManager = true;
  int connection = 3;  // connected
  IPacketObserverFilter* packetObserver = nullptr;
  IFrameObserverFilter* frameObserver = nullptr;
  AudioPacketFilter* avAudio = nullptr;
  VideoPacketFilter* avVideo = nullptr;
  AudioFrameFilter* avFrame = nullptr;
  che::IMetadataSink* metadata = nullptr;

  // Remote users: online users of the peer manager (all when `allOnline`),
  // their delays, and what the adapter told.
  bool peerManager = true;
  bool allOnline = true;
  std::set<uint32_t> online;
  std::map<uint32_t, uint16_t> peerDelays;
  std::map<uint32_t, int> streamTypes;
  std::map<uint32_t, bool> lastFromVur;  // users absent here have no answer
  uint64_t videoTick = 0;
  uint32_t channel = 0;
  uint32_t local = 0;
  bool audioOn = true;
  bool callStatistics = true;
  bool callReporter = true;
  bool fecAccepted = true;
  uint8_t fecFrames = 0;
  uint8_t fecInterleave = 0;
  std::vector<std::string> notices;
  std::vector<int> elapsedSeen;
  std::vector<RemoteAudioStats> remoteAudioStats;
  std::vector<LocalAudioStats> localAudioStats;
  std::vector<che::InternalRemoteAudioStats> audioTraceStats;
  std::vector<std::pair<che::LocalVideoStats, che::RemoteVideoStats>> videoTraceStats;
  int32_t localFallbackOption = 0;
  int32_t remoteFallbackOption = 1;
  // "fec set <frames> <interleave>" and the media I/O controller's calls;
  // `callSeen`, when set, sees each as it is made (to order it among others).
  std::vector<std::string> calls;
  std::function<void(const std::string&)> callSeen;

  struct Feedback {
    uint16_t type;
    uint32_t uid;
    std::string payload;
  };
  std::vector<std::string> events;
  std::vector<std::string> timings;
  std::vector<std::shared_ptr<SAudioFrame>> sentAudio;
  std::vector<video_packet_t> sentVideo;
  std::vector<std::pair<std::string, bool>> sentRtcp;
  std::vector<Feedback> sentFeedback;
  std::map<int, int> counters;
  int videoEnginesCreated = 0;
  int videoEnginesDestroyed = 0;
  int remoteTrackRemovals = 0;

 private:
  friend class ManualTaskQueue;
  void note(const char* what, int code, const char* text);
  void record(const std::string& line);
  void call(const std::string& line);
  void notice(const char* kind, uint32_t uid, int state, int reason, int elapsed);
  // Guards the remote-user records: notices come from the queues' drainers.
  mutable std::mutex recordLock_;
  std::set<ManualTaskQueue*> queues_;
  std::vector<std::unique_ptr<commons::timer_base>> deferred_;
};

}  // namespace fake_call
}  // namespace rtc
}  // namespace tavro
