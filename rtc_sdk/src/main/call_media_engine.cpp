#include "rtc_sdk/src/main/call_media_engine.h"

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "chat_engine/parameters/parameter_collection_interface.h"
#include "rtc_sdk/src/ap/time_consumption/time_consumption_reporter.h"
#include "rtc_sdk/src/base/log.h"
#include "rtc_sdk/src/call/call_context.h"
#include "rtc_sdk/src/call/call_context_impl.h"
#include "rtc_sdk/src/call/call_manager.h"
#include "rtc_sdk/src/call/call_reporter_interface.h"
#include "rtc_sdk/src/call/peer_manager_interface.h"
#include "rtc_sdk/src/call/transport_interfaces.h"
#include "rtc_sdk/src/chat_engine/chat_engine.h"
#include "rtc_sdk/src/chat_engine/che_call_context.h"
#include "rtc_sdk/src/chat_engine/media_engine_facade.h"
#include "rtc_sdk/src/main/media_io_controller.h"
#include "rtc_sdk/src/main/rtc_context.h"

namespace tavro {
namespace rtc {
namespace {

// The adapter's metadata records to and from the application's observer
// held by the call manager.
class MetadataRelay : public che::IMetadataSink {
 public:
  explicit MetadataRelay(CallContext& call) : call_(call) {}
  IMetadataObserver* observer() {
    CallManager* m = dynamic_cast<CallManager*>(call_.getCallManager());
    CallManager::MetadataObserver* holder = m ? m->getMetadataObserverManager() : nullptr;
    return holder ? holder->getMetadataObserver() : nullptr;
  }
  int getMaxMetadataSize() override {
    IMetadataObserver* o = observer();
    return o ? o->getMaxMetadataSize() : 0;
  }
  bool onReadyToSendMetadata(che::Metadata& metadata) override {
    IMetadataObserver* o = observer();
    if (!o) return false;
    IMetadataObserver::Metadata m = toApplication(metadata);
    if (!o->onReadyToSendMetadata(m)) return false;
    metadata.uid = m.uid;
    metadata.size = m.size;
    metadata.buffer = m.buffer;
    metadata.timeStampMs = m.timeStampMs;
    return true;
  }
  void onMetadataReceived(const che::Metadata& metadata) override {
    if (IMetadataObserver* o = observer()) o->onMetadataReceived(toApplication(metadata));
  }

 private:
  static IMetadataObserver::Metadata toApplication(const che::Metadata& in) {
    IMetadataObserver::Metadata m;
    m.uid = in.uid;
    m.size = in.size;
    m.buffer = in.buffer;
    m.timeStampMs = in.timeStampMs;
    return m;
  }
  CallContext& call_;
};

// What the adapter asks of its call, answered by the real call context, its
// call manager and the engine context.
class CallCheContext : public che::ICallContext {
 public:
  CallCheContext(CallContext& call, RtcContext& engine, config::IParameterCollection* parameters)
      : call_(call), engine_(engine), parameters_(parameters), metadata_(call) {}

  base::IRtcClock& clock() override { return call_.clock(); }
  std::unique_ptr<che::TaskQueue> createAsyncQueue(std::function<void(che::Task&)> consumer) override {
    base::BaseServiceWorker* worker = engine_.worker();
    if (!worker) return nullptr;
    return std::unique_ptr<che::TaskQueue>(worker->createAsyncQueue<che::Task>(std::move(consumer)));
  }
  void createDeferredTask(che::Task task, unsigned long delayMs) override {
    base::BaseServiceWorker* worker = engine_.worker();
    if (!worker || !task) return;
    if (worker->isWorkerThread()) {
      worker->createDeferredTask(std::move(task), delayMs);
      return;
    }
    // The worker's deferred tasks are made on its own thread.
    worker->async_call([worker, task, delayMs]() mutable { worker->createDeferredTask(std::move(task), delayMs); });
  }
  std::shared_ptr<void> timeConsumptionReporter(int id) override {
    return std::shared_ptr<void>(call_.createTimeConsumptionReporter(id));
  }

  base::ConfigEngine& configEngine() override { return engine_.parameters(); }
  config::IParameterCollection* mediaParameters() override { return parameters_; }
  IMediaEngineContext* mediaEngineContext() override { return engine_.mediaEngineContext(); }

  void onError(int code, const char* text) override { engine_.notification().onError(code, text); }
  void onEvent(int code, const char* text) override {
    engine_.notification().onEvent(static_cast<RTC_EVENT>(code), text);
  }
  void onWarning(int code, const char* text) override { engine_.notification().onWarning(code, text); }
  void onChatEngineEvent(int code) override { engine_.notification().onChatEngineEvent(code); }
  void onFirstLocalAudioFrame(int elapsed) override { engine_.notification().onFirstLocalAudioFrame(elapsed); }
  void onLocalVideoStateChanged(int state, int error) override {
    engine_.notification().onLocalVideoStateChanged(state, error);
  }
  void onLocalAudioStateChanged(int state, int error) override {
    engine_.notification().onLocalAudioStateChanged(state, error);
  }
  void onAudioEffectFinished(int soundId) override { engine_.notification().onAudioEffectFinished(soundId); }
  void onVideoDeviceStateChange(const char* deviceId, int deviceType, int state) override {
    engine_.notification().onVideoDeviceStateChange(deviceId, deviceType, state);
  }
  void onAudioDeviceStateChange(const char* deviceId, int deviceType, int state) override {
    engine_.notification().onAudioDeviceStateChange(deviceId, deviceType, state);
  }
  void onAudioDeviceVolumeChanged(int deviceType, int volume, bool muted) override {
    engine_.notification().onAudioDeviceVolumeChanged(deviceType, volume, muted);
  }
  void onCameraFocusAreaChanged(int x, int y, int width, int height) override {
    engine_.notification().onCameraFocusAreaChanged(x, y, width, height);
  }
  void onCameraExposureAreaChanged(int x, int y, int width, int height) override {
    engine_.notification().onCameraExposureAreaChanged(x, y, width, height);
  }

  bool mediaLinkUp() override { return call_.mediaLinkUp(); }
  bool isAudioMuted() override { return call_.isAudioMuted(); }
  bool isVideoMuted() override { return call_.isVideoMuted(); }
  int channelProfile() override { return call_.parameters().misc.channelProfile.value(); }
  int clientRole() override { return call_.clientRole(); }
  int peerCount() override {
    IPeerManager* peers = call_.getPeerManager();
    return peers ? peers->getPeerCount() : -1;
  }
  bool unifiedCommunication() override {
    return call_.impl().unifiedMode || call_.parameters().misc.forceUnifiedCommunicationMode.value();
  }
  void applyChannelProfile() override { engine_.applyProfile(); }
  int callMode() override { return call_.callState(); }
  bool isEncryptionEnabled() override { return call_.isEncryptionEnabled(); }
  uint32_t joinStartTime() override { return call_.joinStartTime(); }
  int networkType() override { return call_.networkType(); }
  std::vector<unsigned char> getSeiInfo() override { return call_.getSeiInfo(); }
  std::mutex& metadataLock() override { return metadataLock_; }

  bool videoEnabled() override { return call_.parameters().video.enabled.value(); }
  bool videoPreview() override { return call_.parameters().video.preview.value(); }
  std::string videoCodec() override { return call_.parameters().video.codec.value(); }
  bool getVideoProfileOptions(VideoNetOptions& options) override { return call_.getVideoProfileOptions(options); }
  bool instantJoinOptimized() override { return call_.parameters().audio.instantJoinOptimized.value(); }
  std::vector<int> extensionList() override {
    const std::vector<unsigned>& list = call_.parameters().misc.extensionList.values();
    return std::vector<int>(list.begin(), list.end());
  }
  che::CallAudioOptions audioOptions() override {
    CallParameterCollection& p = call_.parameters();
    che::CallAudioOptions o;
    o.codec = p.audio.codec.value();
    o.dtx = p.audio.dtx.value();
    o.framesPerPacket = p.audio.framesPerPacket.value();
    o.interleavesPerPacket = p.audio.interleavesPerPacket.value();
    o.minPlayoutDelay = p.audio.audioMinPlayoutDelay;
    o.maxPlayoutDelay = p.misc.maxPlayoutDelay.value();
    return o;
  }

  bool hasCallManager() override { return call_.getCallManager() != nullptr; }
  int connectionState() override { return call_.getConnectionState(); }
  void setCustomVideoProfile(int width, int height, int frameRate, int bitrate) override {
    engine_.setVideoProfileEx(-2, width, height, frameRate, bitrate);
  }
  void storeEngineProfile(int profile) override { call_.storeEngineProfile(profile); }
  void switchPeerVideoStream(uint32_t uid, int type) override {
    if (CallManager* m = manager()) m->switchVideoStream(uid, type);
  }
  IPacketObserverFilter* packetObserverFilter() override {
    ICallManager* m = call_.getCallManager();
    return m ? m->getPacketObserverFilter() : nullptr;
  }
  IFrameObserverFilter* frameObserverFilter() override {
    ICallManager* m = call_.getCallManager();
    return m ? m->getFrameObserverFilter() : nullptr;
  }
  // The call manager's filter for the engine's transport observer; null
  // while none is registered.
  AudioPacketFilter* avTransportAudioFilter() override {
    CallManager* m = manager();
    return m ? m->getAvTransportPacketFilter() : nullptr;
  }
  VideoPacketFilter* avTransportVideoFilter() override {
    CallManager* m = manager();
    return m ? m->getAvTransportPacketFilter() : nullptr;
  }
  AudioFrameFilter* avTransportFrameFilter() override {
    CallManager* m = manager();
    return m ? m->getAvTransportFrameFilter() : nullptr;
  }
  // The application's observer that the call manager took at its start;
  // null while there is none.
  che::IMetadataSink* metadataObserver() override { return metadata_.observer() ? &metadata_ : nullptr; }
  void sendAudioFrame(std::shared_ptr<SAudioFrame>& frame) override {
    if (CallManager* m = manager()) m->onSendAudioFrame(frame);
  }
  void sendVideoPacket(video_packet_t& packet) override {
    if (CallManager* m = manager()) m->onSendVideoPacket(packet);
  }
  void sendVideoRtcpPacket(std::string&& bytes, bool flag) override {
    if (CallManager* m = manager()) m->onSendVideoRtcpPacket(std::move(bytes), flag);
  }
  void sendVideoRtcpFeedbackPacket(uint16_t type, uint32_t uid, std::string&& payload) override {
    if (ICallManager* m = call_.getCallManager()) m->onSendVideoRtcpFeedbackPacket(type, uid, std::move(payload));
  }
  void incEventCounter(int counter, int delta) override {
    if (ICallReporter* reporter = call_.getICallReporter()) reporter->incEventCounter(counter, delta);
  }

  // The engine context has no media I/O controller: nothing to tell.
  void onVideoEngineCreated(media::IVideoEngine* video) override {
    if (MediaIOController* io = engine_.mediaIO()) io->onVideoEngineCreated(video);
  }
  void onVideoEngineDestroyed(media::IVideoEngine* video) override {
    if (MediaIOController* io = engine_.mediaIO()) io->onVideoEngineDestroyed(video);
  }
  void removeAllRemoteTracks() override {
    if (MediaIOController* io = engine_.mediaIO()) io->removeAllRemoteTracks();
  }

  CallContext::SignalCollection& signals() override { return call_.signals(); }

  void onRemoteAudioStateChanged(uint32_t uid, int state, int reason, int elapsed) override {
    engine_.notification().onRemoteAudioStateChanged(uid, state, reason, elapsed);
  }
  void onRemoteVideoStateChanged(uint32_t uid, int state, int reason, int elapsed) override {
    engine_.notification().onRemoteVideoStateChanged(uid, state, reason, elapsed);
  }
  void onFirstRemoteAudioDecoded(uint32_t uid, int elapsed) override {
    engine_.notification().onFirstRemoteAudioDecoded(uid, elapsed);
  }
  void onFirstRemoteVideoDecoded(uint32_t uid, int width, int height, int elapsed) override {
    engine_.notification().onFirstFrameDecoded(uid, width, height, elapsed);
  }
  void onVideoSizeChanged(uint32_t uid, int width, int height, int rotation) override {
    engine_.notification().onVideoSizeChanged(uid, width, height, rotation);
  }
  void onRemoteAudioStats(const RemoteAudioStats& stats) override { engine_.notification().onRemoteAudioStats(stats); }
  void onAudioVolumeIndication(const AudioVolumeInfo* speakers, int count, int totalVolume) override {
    engine_.notification().onAudioVolumeIndication(speakers, count < 0 ? 0u : static_cast<unsigned>(count),
                                                   totalVolume);
  }
  void onActiveSpeaker(uint32_t uid) override { engine_.notification().onActiveSpeaker(uid); }
  void onLocalAudioStats(const LocalAudioStats& stats) override { engine_.notification().onLocalAudioStats(stats); }

  bool hasPeerManager() override { return call_.getPeerManager() != nullptr; }
  bool isPeerOnline(uint32_t uid) override {
    IPeerManager* peers = call_.getPeerManager();
    return peers && peers->isPeerOnline(uid);
  }
  bool getPeerDelay(uint32_t uid, uint16_t& delay) override {
    IPeerManager* peers = call_.getPeerManager();
    return peers && peers->getPeerDelay(uid, delay) != 0;  // 1: found
  }
  bool getPeerActualVideoStreamType(uint32_t uid, int& type) override {
    IPeerManager* peers = call_.getPeerManager();
    return peers && peers->getPeerActualVideoStreamType(uid, type) != 0;
  }
  bool getPeerLastRxAVSourceFromVur(uint32_t uid, bool& fromVur) override {
    IPeerManager* peers = call_.getPeerManager();
    return peers && peers->getPeerLastRxAVSourceFromVur(uid, fromVur) != 0;  // 1: found
  }
  uint64_t lastVideoTick() override {
    IPeerManager* peers = call_.getPeerManager();
    return peers ? peers->getLastVideoTick() : 0;
  }

  uint32_t channelId() override { return call_.impl().cid; }
  uint32_t localUid() override { return call_.localUid(); }
  bool audioEnabled() override { return call_.parameters().audio.enabled.value(); }

  // The engine context's media I/O controller (none outside the service).
  void removeVideoReceiveTrack(uint32_t uid) override {
    if (MediaIOController* io = engine_.mediaIO()) io->removeVideoReceiveTrack(uid);
  }
  void onRemoteFirstFrameDecoded(uint32_t uid) override {
    if (MediaIOController* io = engine_.mediaIO()) io->onRemoteFirstFrameDecoded(uid);
  }

  bool updateAudioTraceStats(const che::InternalRemoteAudioStats& stats) override {
    ICallStat* callStat = call_.getICallStat();
    if (!callStat) return false;
    InternalRemoteAudioStats figures;
    for (int i = 0; i < 6; ++i) figures.values[i] = stats.counter[i];
    figures.samples = stats.reportAge;
    callStat->updateAudioTraceStats(figures);
    return true;
  }
  bool updateVideoTraceStats(const che::LocalVideoStats& local, const che::RemoteVideoStats& remote) override {
    ICallStat* callStat = call_.getICallStat();
    if (!callStat) return false;
    callStat->updateVideoTraceStats(local, remote);
    return true;
  }
  bool setEventCounter(int counter, unsigned value) override {
    ICallReporter* reporter = call_.getICallReporter();
    if (!reporter) return false;
    reporter->setEventCounter(counter, value);
    return true;
  }
  bool reportCameraInfo(const std::vector<media::IChatEngineObserver::_tagCameraInfo>& cameras) override {
    ICallReporter* reporter = call_.getICallReporter();
    if (!reporter) return false;
    reporter->sendCameraInfo(cameras);
    return true;
  }
  bool reportDeviceStatChange(const std::string& deviceId, const std::string& deviceName, int deviceType,
                              int stateType) override {
    ICallReporter* reporter = call_.getICallReporter();
    if (!reporter) return false;
    reporter->sendDeviceStatChange(deviceId, deviceName, deviceType, stateType);
    return true;
  }
  bool reportVqcStat(const int32_t values[4]) override {
    ICallReporter* reporter = call_.getICallReporter();
    if (!reporter) return false;
    protocol::PVqcStat stat;
    stat.totalFrames = values[0];
    stat.averageScore = values[1];
    stat.llRatio = values[2];
    stat.hhRatio = values[3];
    reporter->reportVqcStat(stat);
    return true;
  }
  bool reportVideoInitialOptions(const protocol::PVideoInitialOptions& options) override {
    ICallReporter* reporter = call_.getICallReporter();
    if (!reporter) return false;
    reporter->reportVideoInitialOptions(options);
    return true;
  }
  int32_t localPublishFallbackOption() override { return call_.parameters().network.localPublishFallbackOption.value(); }
  int32_t remoteSubscribeFallbackOption() override {
    return call_.parameters().network.remoteSubscribeFallbackOption.value();
  }
  bool getAudioFecFrame(uint8_t& frames, uint8_t& interleave) override {
    CallManager* m = manager();
    if (!m) return false;
    m->getAudioFecFrame(frames, interleave);
    return true;
  }
  bool setAudioFecFrame(int frames, int interleave) override {
    CallManager* m = manager();
    if (!m) return false;
    m->setAudioFecFrame(frames, interleave);
    return true;
  }

 private:
  CallManager* manager() { return dynamic_cast<CallManager*>(call_.getCallManager()); }

  CallContext& call_;
  RtcContext& engine_;
  config::IParameterCollection* parameters_;
  std::mutex metadataLock_;
  MetadataRelay metadata_;
};

// Owns the collection, the context and the adapter, in that order of
// making; the adapter goes first.
class CallMediaEngine : public MediaEngine {
 public:
  CallMediaEngine(CallContext& call, RtcContext& engine, config::IParameterCollection* parameters)
      : parameters_(parameters), context_(call, engine, parameters), engine_(createMediaEngine(context_)) {}
  ~CallMediaEngine() override { engine_.reset(); }

  int onApplicationModeChanged(bool mode) override { return engine_->onApplicationModeChanged(mode); }
  void setAudioNetOptions(const AudioNetOptions& options) override { engine_->setAudioNetOptions(options); }
  int applyVideoProfile() override { return engine_->applyVideoProfile(); }
  int updateVideoBitrate() override { return engine_->updateVideoBitrate(); }
  bool isVideoCapturing() override { return engine_->isVideoCapturing(); }
  int getEngineCapabilities(capability::Capabilities* map) override { return engine_->getEngineCapabilities(map); }
  int setEngineCapabilities(const capability::Capabilities& map) override {
    return engine_->setEngineCapabilities(map);
  }
  AudioPacketFilter* audioPacketFilter() override { return engine_->audioPacketFilter(); }
  AudioFrameFilter* audioFrameFilter() override { return engine_->audioFrameFilter(); }
  VideoPacketFilter* videoPacketFilter() override { return engine_->videoPacketFilter(); }
  void onRecvVideoRtcpPacket(uint32_t uid, std::string& payload, bool fromPeer) override {
    engine_->onRecvVideoRtcpPacket(uid, payload, fromPeer);
  }
  void onRecvVideoRtcpFeedbackPacket(uint32_t uid, uint16_t type, std::string& payload) override {
    engine_->onRecvVideoRtcpFeedbackPacket(uid, type, payload);
  }
  void notifyPeerNetworkType(uint32_t uid, int networkType) override {
    engine_->notifyPeerNetworkType(uid, networkType);
  }
  void onEnableLocalVideo(bool enabled) override { engine_->onEnableLocalVideo(enabled); }
  void notifyWebPeerJoined() override { engine_->notifyWebPeerJoined(); }
  int setVideoNetOptions(const VideoNetOptions& options) override { return engine_->setVideoNetOptions(options); }
  int setVideoMinimumPlayout(uint32_t uid, int delayMs) override {
    return engine_->setVideoMinimumPlayout(uid, delayMs);
  }
  int requestSwitchVideoStream(uint32_t uid, int type) override {
    return engine_->requestSwitchVideoStream(uid, type);
  }
  int SetUserStream(uint32_t uid, int type) override { return engine_->SetUserStream(uid, type); }
  int getSendTargetBitrate(unsigned& bps) override { return engine_->getSendTargetBitrate(bps); }
  int setActualSendBitrate(int audioKbps, int videoRexferKbps) override {
    return engine_->setActualSendBitrate(audioKbps, videoRexferKbps);
  }
  int getCurrentCodec() override { return engine_->getCurrentCodec(); }
  void setMaxPeerDownLost(int percent) override { engine_->setMaxPeerDownLost(percent); }
  int startMediaEngine() override { return engine_->startMediaEngine(); }
  int getEngineEvents(uint32_t words[37]) override { return engine_->getEngineEvents(words); }
  HandOutWait takePeerHandOut(uint32_t uid) override { return engine_->takePeerHandOut(uid); }
  int startVideoRenderer(uint32_t uid) override { return engine_->startVideoRenderer(uid); }
  int setVideoWatermark(const char* url, int x, int y, int width, int height) override {
    return engine_->setVideoWatermark(url, x, y, width, height);
  }

  config::IParameterCollection* mediaParameters() override { return parameters_; }

  MediaEngine& adapter() { return *engine_; }

 private:
  config::IParameterCollection* parameters_;  // the call context's
  CallCheContext context_;
  std::unique_ptr<MediaEngine> engine_;
};

}  // namespace

MediaEngineParameters createCallMediaEngineParameters(CallContext& call) {
  RtcContext* engine = dynamic_cast<RtcContext*>(&call.impl().host);
  config::IParameterCollection* parameters = engine ? createMediaEngineParameters(engine->parameters()) : nullptr;
  return MediaEngineParameters(parameters, [](config::IParameterCollection* c) { c->release(); });
}

std::unique_ptr<MediaEngine> createCallMediaEngine(CallContext& call, RtcContext& engine) {
  config::IParameterCollection* parameters = call.mediaEngineParameters();
  if (!parameters) {
    commons::log(commons::LOG_FILTER_ERROR, "[che] no media engine parameter collection: the call has no media engine");
    return nullptr;
  }
  return std::unique_ptr<MediaEngine>(new CallMediaEngine(call, engine, parameters));
}

}  // namespace rtc
}  // namespace tavro
