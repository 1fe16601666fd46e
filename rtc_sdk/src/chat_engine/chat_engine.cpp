#include "rtc_sdk/src/chat_engine/chat_engine.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <utility>

#include "rtc_sdk/src/base/json_wrapper.h"
#include "rtc_sdk/src/base/log.h"
#include "rtc_sdk/src/base/object_pool.h"
#include "rtc_sdk/src/base/utils.h"
#include "rtc_sdk/src/call/broadcast_packets.h"
#include "rtc_sdk/src/chat_engine/chat_engine_lib.h"
#include "rtc_sdk/src/chat_engine/media_engine_facade.h"

namespace tavro {
namespace rtc {
namespace che {

using commons::log;
using commons::LOG_FILTER_INFO;
using commons::LOG_FILTER_WARN;
using commons::LOG_FILTER_DEBUG;
using commons::LOG_FILTER_ERROR;

namespace {

constexpr int kQueueCapacity = 1000;
constexpr unsigned long kTimerIntervalMs = 2000;
constexpr unsigned long kDeferredAudioStartMs = 1000;
constexpr uint32_t kMaxMetadataSize = 1024;
constexpr int kWarningVideo = 16;
constexpr int kCodecNone = 99;
constexpr int kCodecEnhanced = 7;

}  // namespace

ChatEngine::ChatEngine(ICallContext& context, JobThreadOptions options) : m_context(context), m_options(options) {
  m_aliveToken = std::make_shared<bool>(true);
  m_aliveRaw = m_aliveToken.get();
  m_context.configEngine().registerHandler2("che.", this);
  connectSignals();
  if (initializeEngine() != 0)
    m_context.onError(1001, "load chat engine error");
  else
    m_context.onEvent(1002, "load chat engine success");
}

ChatEngine::~ChatEngine() {
  m_destroying = true;
  m_aliveRaw = nullptr;
  m_aliveToken.reset();
  // Only the handler this object holds: a second adapter on the same
  // registry was refused the prefix and must not take the first one's.
  if (m_context.configEngine().findHandler2("che.") == this) m_context.configEngine().unregisterHandler2("che.");
  destroyEngine();
  m_metadataBuffer.clear();
  m_seiInfo.clear();
  stopJobThread(m_videoTask);
  stopJobThread(m_audioTask);
  m_timer.reset();
  m_queueVideo.reset();
  m_queue.reset();
  disconnect_all();
}

void ChatEngine::connectSignals() {
  CallContext::SignalCollection& s = m_context.signals();
  sigslot::has_slots_interface* self = this;
  s.joinSuccess.connect(self, [this](int) { onJoinedChannel(); });                                          // 1
  s.icePeerConnected.connect(self, [this](uint32_t, const CallContext::SignalCollection::Sockaddr*) {  // 2
    onJoinedChannel();
  });
  s.callLeft.connect(self, [this]() { onLeaveChannel(); });                                                // 3
  s.switchChannel.connect(self, [this]() { onSwitchChannel(); });                                          // 4
  s.peerJoined.connect(this, &ChatEngine::onPeerJoined);                                                   // 5
  s.peerOffline.connect(this, &ChatEngine::onPeerOffline);                                                 // 6
  s.peerLeaving.connect(self, [this](uint32_t uid) {
    if (uid != 0) handOutReceivedMedia(uid);
  });
  s.communicationModeChanged.connect(this, &ChatEngine::onSwitchCommunicationMode);                        // 7
  s.enableAudio.connect(this, &ChatEngine::onEnableAudio);                                                 // 8
  s.muteAudio.connect(this, &ChatEngine::onMuteAudio);                                                     // 9
  s.localAudioMuteState.connect(self, [this](bool mute, int) { onMuteAudio(mute); });                     // 10
  s.enableVideo.connect(this, &ChatEngine::onEnableVideo);                                                 // 11
  s.muteVideo.connect(this, &ChatEngine::onMuteVideo);                                                     // 12
  s.localVideoMuteState.connect(this, &ChatEngine::onMuteVideoWithPriority);                               // 13
  s.audienceVideoPreview.connect(this, &ChatEngine::onAudienceVideoPreview);                               // 14
  s.receiveJitter.connect(this, &ChatEngine::onAudioVideoSync);                                            // 15
  s.perfCounters.connect(this, &ChatEngine::onCollectInboundPerfCounters);                                 // 16
  s.perfCounters2.connect(this, &ChatEngine::onCollectOutboundPerfCounters);                               // 17
  s.networkChanged.connect(this, &ChatEngine::onNetworkChanged);                                           // 18
  s.qosReport.connect(this, &ChatEngine::onVurQosStatForACM);                                              // 19
  s.speakerReport.connect(this, &ChatEngine::onAudioUplinkStat);                                           // 20
  s.firstRemoteAudioFrame.connect(this, &ChatEngine::onPeerFirstRemoteAudioFrame);                         // 21
  s.peerAudioMuteState.connect(this, &ChatEngine::onPeerAudioMuteStatus);                                  // 22
  s.peerVideoMuteState.connect(this, &ChatEngine::onPeerVideoMuteStatus);                                  // 23
  s.videoReceiveStatistics.connect(this, &ChatEngine::onVideoListenerStat);                                // 24
  s.capabilitiesChanged.connect(this, [this](const CapabilityMap& m) { setEngineCapabilities(m); });      // 25
  s.tracedFirstRemoteVideo.connect(this, &ChatEngine::onTracerFirstVideoPacketReceived);                   // 26
  s.firstRemoteVideoDecoded.connect(this, &ChatEngine::onTracerFirstVideoFrameDecoded);                    // 27
}

// ---------------------------------------------------------------------------
// The "che." prefix handler

int ChatEngine::onSetParameter(const std::string&, cJSON* const&) { return -1; }

int ChatEngine::onGetParameter(const std::string& key, const char* args, commons::cjson::JsonWrapper& result) {
  if (!m_chatEngine) return -7;
  media::IParameterResult* text = nullptr;
  int rc = m_chatEngine->getParameter(key.c_str(), args, &text);
  if (rc == 0) {
    std::string body = text && text->c_str() ? std::string(text->c_str()) : std::string();
    commons::cjson::JsonWrapper parsed(body.c_str());
    if (parsed.isValid()) {
      result = std::move(parsed);
    } else {
      rc = -1;
    }
  }
  if (text) text->release();
  return rc;
}

// ---------------------------------------------------------------------------
// Binding and lifecycle

void ChatEngine::replayPendingParameters() { m_context.configEngine().queryParameters("che.", this, false); }

int ChatEngine::initializeEngine() {
  std::shared_ptr<void> timing = m_context.timeConsumptionReporter(0);
  if (!m_queue) {
    m_queue = m_context.createAsyncQueue([this](Task& task) { runTask(task); });
    if (m_queue) {
      m_queue->set_priority(1);
      m_queue->set_capacity(kQueueCapacity);
    }
  }
  if (!ChatEngineLib::bind()) {
    log(LOG_FILTER_ERROR, "[che] cannot load chat engine!");
    return -7;
  }
  if (!m_chatEngine) {
    // The built-in media-engine context refuses every lock: then no record.
    chat_engine_context_t record;
    IMediaEngineContext* engineContext = m_context.mediaEngineContext();
    bool locked = engineContext && engineContext->lockContext(record) == 0;
    log(LOG_FILTER_INFO, "[che] create chat engine, ctx:%p", locked ? static_cast<void*>(&record) : nullptr);
    m_chatEngine = ChatEngineLib::instance().createChatEngine(m_context.mediaParameters(), nullptr,
                                                              locked ? &record : nullptr);
    if (locked) engineContext->unlockContext(record);
    if (!m_chatEngine) return -7;
    onApplicationModeChanged(false);
    replayPendingParameters();
  }
  if (m_chatEngine->init(static_cast<media::IChatEngineObserver*>(this)) != 0) return -1;
  initAudio();
  if (m_context.videoEnabled()) initVideo();
  replayPendingParameters();
  log(LOG_FILTER_INFO, "[che] chat engine initialized");
  return 0;
}

int ChatEngine::initAudio() {
  if (!m_chatEngine) return -7;
  if (m_audioEngine) return 0;
  media::IAudioEngineWrapper* audio = m_chatEngine->getAudioEngine();
  if (!audio) return -1;
  m_audioEngine = audio;
  audio->registerAudioTransport(static_cast<media::IAudioTransport*>(this));
  audio->registerJitterStatistics(static_cast<media::IJitterStatistics*>(this));
  return 0;
}

int ChatEngine::initVideo() {
  if (!m_chatEngine) {
    m_context.onWarning(kWarningVideo, nullptr);
    return -7;
  }
  if (m_videoEngine) return 0;
  if (m_chatEngine->initVideo() != 0) {
    log(LOG_FILTER_ERROR, "failed to initialize chat engine video engine");
    m_context.onWarning(kWarningVideo, nullptr);
    return -1;
  }
  media::IVideoEngine* video = m_chatEngine->getVideoEngine();
  if (!video) {
    m_context.onWarning(kWarningVideo, nullptr);
    return -1;
  }
  {
    std::lock_guard<std::mutex> guard(m_videoLeaseLock);
    m_videoEngine = video;
    m_videoClosing = false;
  }
  log(LOG_FILTER_INFO, "videoEngine created and initialize here");
  m_context.onVideoEngineCreated(video);
  notifyPeerNetworkType(0, m_context.networkType());
  // A capturer the application bound before the engine existed is already
  // on the send track: the device's own source must not replace it.
  VideoSendTrack* track = video->CreateVideoSendTrack();
  if (track && !track->capturer()) video->attachCaptureSource();
  video->setVideoListener(static_cast<media::IVideoListener*>(this));
  m_highStreamSeq = 0;
  m_lowStreamSeq = 0;
  applyVideoProfile();
  m_queueVideo = m_context.createAsyncQueue([this](Task& task) { runTask(task); });
  if (m_queueVideo) {
    m_queueVideo->set_priority(2);
    m_queueVideo->set_capacity(kQueueCapacity);
  }
  replayPendingParameters();
  return 0;
}

int ChatEngine::enableVideo() {
  onApplicationModeChanged(false);
  if (initVideo() != 0) return -1;
  if (m_context.callMode() == 1 || m_context.videoPreview()) return startVideo();
  return 0;
}

void ChatEngine::onEnableVideo(bool enable) {
  if (enable) {
    enableVideo();
  } else {
    m_firstLocalVideoReported = 0;
    disableVideo();
  }
  onPeerVideoMuteStatus(0, !enable, !enable, false);
}

void ChatEngine::markLocalVideoStart() { m_localVideoStartMs = m_context.clock().steadyMs(); }

bool ChatEngine::callFlag(const char* key) {
  commons::cjson::JsonWrapper answer;
  m_context.configEngine().onGetParameters(std::string("[\"") + key + "\"]", answer);
  return answer.getBooleanValue(key, false);
}

int ChatEngine::startLocalVideo() {
  commons::cjson::JsonWrapper answer;
  m_context.configEngine().onGetParameters("[\"rtc.video.capture\"]", answer);
  if (!answer.getBooleanValue("rtc.video.capture", true)) {
    log(LOG_FILTER_INFO, "[che] local video capture is disabled");
    return 0;
  }
  if (!m_videoEngine) return -7;
  const bool audienceWithoutPreview = m_context.channelProfile() == 1 && m_context.clientRole() == 2 &&
                                      !callFlag("rtc.video.audience_preview");
  if (!m_videoEngine->isCapturingNoWait() && !audienceWithoutPreview) {
    m_currentVideoCodec = kCodecNone;
    m_highStreamSeq = 0;
    m_lowStreamSeq = 0;
    markLocalVideoStart();
    setVideoCodec(m_context.videoCodec().c_str());
    applyVideoProfile();
    const int rc = m_videoEngine->startCapture();
    if (rc != 0) {
      log(LOG_FILTER_ERROR, "[che] Unable to start capture video, res=%d", rc);
      if (rc == -1501)
        m_context.onError(1501, "no right to access camera");
      else
        m_context.onError(1003, "start camera error");
    }
    return rc;
  }
  log(LOG_FILTER_INFO, "[che] startLocalVideo: video capture has been enabled");
  const int rc = m_videoEngine->startLocalRender();
  if (rc != 0) {
    log(LOG_FILTER_ERROR, "[che] Unable to start render local video, res=%d", rc);
    m_context.onWarning(8, "invalid view for local video");
  }
  return rc;
}

int ChatEngine::startVideo() {
  if (!m_context.videoEnabled()) return -7;
  if (!m_videoEngine) {
    startVideoThread();
    m_context.onWarning(kWarningVideo, nullptr);
    return -7;
  }
  if (m_videoEngine->isCapturing()) {
    startVideoThread();
    return 0;
  }
  markLocalVideoStart();
  m_currentVideoCodec = kCodecNone;
  m_highStreamSeq = 0;
  m_lowStreamSeq = 0;
  setVideoCodec(m_context.videoCodec().c_str());
  applyVideoProfile();
  int rc = m_videoEngine->startCapture();
  startVideoThread();
  if (rc != 0) m_context.onWarning(kWarningVideo, nullptr);
  return rc;
}

int ChatEngine::disableVideo() {
  if (!m_chatEngine) return -7;
  if (m_videoEngine) {
    bool running = m_videoEngine->isCapturing() || m_videoEngine->isRemoteRendering();
    m_videoEngine->stopLocalRender();
    m_videoEngine->stopCapture();
    stopRemoteVideo(0);
    stopVideoThread();
    if (running) notifyVideoStopped();
  } else {
    stopRemoteVideo(0);
    stopVideoThread();
  }
  m_currentVideoCodec = kCodecNone;
  return 0;
}

void ChatEngine::notifyVideoStopped() { m_context.onEvent(1007, "video disabled"); }

int ChatEngine::startAudioCall() {
  if (!m_chatEngine) return -7;
  if (m_audioCallStarted) return 0;
  int rc = m_chatEngine->startAudioCall(nullptr);
  if (rc != 0)
    m_context.onError(1002, "start audio call error");
  else
    m_context.onEvent(1006, "start audio call success");
  m_audioCallStarted = 1;
  return rc;
}

bool ChatEngine::isInCall() {
  if (!m_chatEngine) return false;
  bool answer = m_chatEngine->isInCall() != 0;
  if (TAVRO_RTC_LOG_ENABLED(commons::LOG_FILTER_DEBUG))
    log(commons::LOG_FILTER_DEBUG, "[che] isCalling res:%s****", answer ? "true" : "false");
  return answer;
}

int ChatEngine::getEngineEvents(uint32_t words[37]) {
  media::ChatEngineEventData events{};
  const int result = getEngineEvents(events);
  if (result != 0) return result;
  for (int i = 0; i < 37; ++i) words[i] = static_cast<uint32_t>(events.words[i]);
  return 0;
}

int ChatEngine::getEngineEvents(media::ChatEngineEventData& events) {
  if (!m_chatEngine) return -7;
  return m_chatEngine->getEngineEvents(events);
}

int ChatEngine::destroyEngine() {
  if (!m_chatEngine) return 0;
  log(LOG_FILTER_INFO, "[che] chat engine destroying");
  disableVideo();
  stopCall();
  if (m_videoEngine) m_context.onVideoEngineDestroyed(m_videoEngine);
  // The engine's decoding threads run until its terminate and call back
  // into the video engine: none may still be inside it when it goes.
  releaseVideoEngine();
  media::IChatEngine* engine = m_chatEngine;
  m_audioEngine = nullptr;
  m_chatEngine = nullptr;
  engine->terminate();
  engine->release();
  log(LOG_FILTER_INFO, "[che] chat engine destroyed");
  return 0;
}

ChatEngine::VideoEngineLease::VideoEngineLease(ChatEngine& owner) : m_owner(owner) {
  std::lock_guard<std::mutex> guard(m_owner.m_videoLeaseLock);
  if (m_owner.m_videoClosing || !m_owner.m_videoEngine) return;
  m_engine = m_owner.m_videoEngine;
  ++m_owner.m_videoLeases;
}

ChatEngine::VideoEngineLease::~VideoEngineLease() {
  if (!m_engine) return;
  std::lock_guard<std::mutex> guard(m_owner.m_videoLeaseLock);
  if (--m_owner.m_videoLeases == 0) m_owner.m_videoLeaseEnded.notify_all();
}

void ChatEngine::releaseVideoEngine() {
  {
    std::lock_guard<std::mutex> guard(m_videoLeaseLock);
    m_videoClosing = true;
  }
  // A decoding thread waiting out the first-frame hand-shake would hold the
  // engine's stop for its whole wait; the render it would start is moot.
  {
    std::lock_guard<std::mutex> wake(m_firstFrameLock);
    m_firstFrameCondition.notify_all();
  }
  std::unique_lock<std::mutex> guard(m_videoLeaseLock);
  m_videoLeaseEnded.wait(guard, [this] { return m_videoLeases == 0; });
  m_videoEngine = nullptr;
}

void ChatEngine::setupAudioOptions() {
  CallAudioOptions call = m_context.audioOptions();
  AudioNetOptions options;
  if (!call.codec.empty()) options.codecName = call.codec;
  options.dtx = call.dtx;
  options.framesPerPacket = call.framesPerPacket;
  options.interleavesPerPacket = call.interleavesPerPacket;
  options.minPlayoutDelay = call.minPlayoutDelay;
  options.maxPlayoutDelay = call.maxPlayoutDelay;
  setAudioNetOptions(options);
}

// ---------------------------------------------------------------------------
// Lanes

void ChatEngine::runTask(Task& task) {
  if (task) task();
}

// The application's packet observer runs on the job threads too: without
// them it would never see a received packet. The transport filter only
// notes a packet's times, under its own lock: for that alone a hop per
// packet costs more than the work, so received media then stays on the
// receiving thread.
bool ChatEngine::jobThreadNeeded() {
  if (m_context.isEncryptionEnabled()) return true;
  return m_context.hasCallManager() && m_context.packetObserverFilter() != nullptr;
}

void ChatEngine::startJobThread(std::unique_ptr<commons::async_task>& task, const char* name) {
  if (!jobThreadNeeded()) return;
  if (task) {
    task->start();
    return;
  }
  task.reset(new commons::async_task(name, commons::monotonic_ms, m_options.timeouts));
  task->set_capacity(kQueueCapacity);
  // Received media passes here on its way to the engine's real-time decode
  // threads: at the ordinary policy those, or a busy machine, held it up.
  task->set_thread_priority(commons::kHighestPriority);
  task->start();
}

void ChatEngine::stopJobThread(std::unique_ptr<commons::async_task>& task) {
  if (!task) return;
  // A stuck job must not hang the adapter's destruction: there the stop
  // gives up after the dead-lock deadline and detaches the thread.
  if (m_destroying)
    task->stop(true);
  else
    task->join();
  task.reset();
}

void ChatEngine::startAudioThread() { startJobThread(m_audioTask, "RtcAudioThread"); }
void ChatEngine::startVideoThread() { startJobThread(m_videoTask, "RtcVideoThread"); }

void ChatEngine::stopAudioThread() {
  if (m_queue) m_queue->clear();
  stopJobThread(m_audioTask);
}

void ChatEngine::stopVideoThread() {
  if (m_queueVideo) m_queueVideo->clear();
  stopJobThread(m_videoTask);
}

void ChatEngine::onTimer() {
  if (m_context.mediaLinkUp()) {
    uint64_t now = m_context.clock().steadyMs();
    if (!m_context.isAudioMuted() && m_callStartTime != 0 && now - m_callStartTime > kTimerIntervalMs)
      m_context.incEventCounter(2, 1);
    checkBroadcasterMode();
  }
  if (m_videoEngine) {
    if (m_videoTask) {
      media::IVideoEngine* video = m_videoEngine;
      m_videoTask->push_back([video]() { video->checkRemoteStreams(); });
    } else {
      m_videoEngine->checkRemoteStreams();
    }
  }
}

// ---------------------------------------------------------------------------
// Call start and stop

void ChatEngine::clearStatistics() {
  m_prevTargetBitrate = 0;
  m_prevTargetFrameRate = 0;
  m_adjustFrameRate = 0;
  std::fill(std::begin(m_statCounters), std::end(m_statCounters), 0u);
  std::fill(std::begin(m_moreStatCounters), std::end(m_moreStatCounters), 0u);
}

int32_t ChatEngine::elapsedSinceJoin() {
  return static_cast<int32_t>(static_cast<uint32_t>(m_context.clock().steadyMs()) - m_context.joinStartTime());
}

void ChatEngine::onJoinedChannel() {
  // A deferred audio start counts as started: the other signal must not
  // start the call a second time within the delay.
  if (m_audioCallStarted || m_audioStartPending) return;
  if (m_context.channelProfile() == 1 && m_videoEngine) m_videoEngine->RequestEncodeKeyFrame();
  reportVideoInitialOptions();
  onApplicationModeChanged(false);
  if (startCall() != 0) {
    log(LOG_FILTER_ERROR, "[che] error calling startCall()");
    return;
  }
  setupAudioOptions();
}

int ChatEngine::startCall() {
  if (!m_chatEngine) return -7;
  std::shared_ptr<void> timing = m_context.timeConsumptionReporter(1);
  uint64_t begin = m_context.clock().steadyMs();
  m_firstLocalAudioReported = 0;
  m_firstLocalVideoReported = 0;
  log(LOG_FILTER_INFO, "[che] start call begins");
  bool wantVideo = m_context.callMode() != 2 && m_videoEngine && m_context.videoEnabled();
  int rc = 0;
  bool audioFailed = false;
  if (wantVideo && m_context.instantJoinOptimized()) {
    std::weak_ptr<bool> alive = m_aliveToken;
    uint64_t generation = m_callGeneration;
    m_audioStartPending = true;
    m_context.createDeferredTask(
        [this, alive, generation]() {
          std::shared_ptr<bool> token = alive.lock();
          // A leave within the delay bumps the generation: that call is over.
          if (!token || !*token || generation != m_callGeneration) return;
          m_audioStartPending = false;
          startAudioCall();
        },
        kDeferredAudioStartMs);
  } else {
    rc = startAudioCall();
    audioFailed = rc != 0;
  }
  if (!audioFailed) {
    startAudioThread();
    rc = wantVideo ? startVideo() : 0;
  }
  clearStatistics();
  if (!audioFailed) {
    m_callStartTime = m_context.clock().steadyMs();
    m_lastVideoSendTime = m_callStartTime;
    m_timer = m_context.clock().createTimer([this]() { onTimer(); }, kTimerIntervalMs, true);
  }
  log(LOG_FILTER_INFO, "[che] start call returns %d, elapsed %d", rc,
      static_cast<int>(m_context.clock().steadyMs() - begin));
  return rc;
}

int ChatEngine::stopCall() {
  if (!m_chatEngine) return -7;
  uint64_t begin = m_context.clock().steadyMs();
  m_callStartTime = 0;
  m_lastVideoSendTime = 0;
  clearStatistics();
  m_timer.reset();
  ++m_callGeneration;
  m_audioStartPending = false;
  log(LOG_FILTER_INFO, "[che] stopCall begins");
  int rc = m_chatEngine->stopCall();
  m_audioCallStarted = 0;
  stopAudioThread();
  m_firstLocalAudioReported = 0;
  m_firstLocalVideoReported = 0;
  log(LOG_FILTER_INFO, "[che] stop call returns %d, elapsed %d", rc,
      static_cast<int>(m_context.clock().steadyMs() - begin));
  // The process's pooled blocks so far: made on the heap against reused.
  log(LOG_FILTER_INFO, "[che] pooled blocks: %s", commons::pool_summary().c_str());
  return rc;
}

// The video still held for its render time is decoded before the
// application hears of the leave and closes the user's files; with it the
// user's packets that came before the leave and still wait in the video
// thread's queue (a busy machine keeps some there). So is the audio its
// jitter buffer still holds (a second of it in the live profile). uid 0:
// every user's, at our own leave, whose stop of all remote video decodes
// the held pictures.
void ChatEngine::handOutReceivedMedia(uint32_t uid) {
  if (uid == 0) {
    // Bounded by what waits: a second, and a millisecond a job.
    for (auto* task : {&m_videoTask, &m_audioTask}) {
      const size_t queued = *task ? (*task)->pending() : 0;
      const int boundMs = 1000 + static_cast<int>(std::min<size_t>(queued, 60000));
      if (!drainJobThread(*task, boundMs))
        log(LOG_FILTER_WARN, "[che] %s still queued at our leave: %zu jobs were not done within %d ms",
            task == &m_videoTask ? "video" : "audio", queued, boundMs);
    }
    if (m_audioEngine) m_audioEngine->flushPeerDejitterBuffer(0);
    return;
  }
  // A user's video and audio go out behind its packets on their threads
  // (and the audio on the playout clock's own steps); the worker waits for
  // neither (200 users leaving at once held it for seconds). Their offline
  // notice waits.
  auto videoOut = std::make_shared<std::promise<void>>();
  auto audioOut = std::make_shared<std::promise<void>>();
  {
    std::lock_guard<std::mutex> guard(m_peersLock);
    m_handOuts[uid] = {audioOut->get_future().share(), videoOut->get_future().share()};
  }
  auto stopVideo = [this, uid, videoOut] {
    stopPeerVideo(uid);
    videoOut->set_value();
  };
  behindQueued(m_videoTask, std::move(stopVideo));
  if (!m_audioEngine) {
    audioOut->set_value();
    return;
  }
  media::IAudioEngineWrapper* audio = m_audioEngine;
  auto flush = [audio, uid, audioOut] {
    audio->flushPeerDejitterBufferThen(uid, [audioOut] { audioOut->set_value(); });
  };
  behindQueued(m_audioTask, std::move(flush));
}

void ChatEngine::stopPeerVideo(uint32_t uid) {
  stopRemoteVideo(uid);
  m_context.removeVideoReceiveTrack(uid);
}

MediaEngine::HandOutWait ChatEngine::takePeerHandOut(uint32_t uid) {
  HandOut out;
  {
    std::lock_guard<std::mutex> guard(m_peersLock);
    auto found = m_handOuts.find(uid);
    if (found == m_handOuts.end()) return nullptr;
    out = found->second;
    m_handOuts.erase(found);
  }
  // A job dropped unrun (its thread stopped) breaks its promise: ready too.
  return [out](int timeoutMs) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    return out.video.wait_until(until) == std::future_status::ready &&
           out.audio.wait_until(until) == std::future_status::ready;
  };
}

void ChatEngine::onLeaveChannel() {
  // The users still in the channel lose nothing they sent before it.
  handOutReceivedMedia(0);
  {
    std::lock_guard<std::mutex> guard(m_peersLock);
    m_s2lInfo.clear();
    m_remoteVideoStates.clear();
    m_handOuts.clear();
  }
  if (m_context.videoPreview()) {
    stopRemoteVideo(0);
    stopVideoThread();
  } else {
    disableVideo();
  }
  reportVqcStat();
  std::shared_ptr<void> timing = m_context.timeConsumptionReporter(2);
  stopCall();
  std::lock_guard<std::mutex> guard(m_peersLock);
  clearAllPeersMap();
  m_audioLocallyDisabled = false;
}

void ChatEngine::onSwitchChannel() {
  stopRemoteVideo(0);
  if (m_queueVideo) m_queueVideo->clear();
  m_context.removeAllRemoteTracks();
  if (m_audioEngine) m_audioEngine->removeRemoteUsers();
  clearRemoteUserViews();
  reportVqcStat();
  m_callStartTime = 0;
  m_lastVideoSendTime = 0;
  clearStatistics();
  m_timer = m_context.clock().createTimer([this]() { onTimer(); }, kTimerIntervalMs, true);
  if (m_queue) m_queue->clear();
  m_firstLocalAudioReported = 0;
  m_firstLocalVideoReported = 0;
}

void ChatEngine::OnChatEngineEvent(int code) {
  if (!m_queue) return;
  ICallContext* context = &m_context;
  postEvent(
      [context, code]() {
        context->signals().mediaEngineEvent(code);
        context->onChatEngineEvent(code);
      });
}

void ChatEngine::OnChatEngineStatus(int) {}

// ---------------------------------------------------------------------------
// Received media

int ChatEngine::onFilterAudioPacket(audio_packet_t& packet) {
  if (!m_audioEngine) return 0;
  if (m_audioTask) {
    auto copy = std::make_shared<audio_packet_t>(packet);
    ICallContext* context = &m_context;
    media::IAudioEngineWrapper* audio = m_audioEngine;
    m_audioTask->push_back([context, audio, copy]() {
      if (context->hasCallManager()) {
        if (IPacketObserverFilter* observer = context->packetObserverFilter())
          if (observer->onFilterAudioPacket(*copy) != 0) return;
        if (AudioPacketFilter* transport = context->avTransportAudioFilter()) transport->onFilterAudioPacket(*copy);
      }
      copy->result = receiveAudio(*audio, toAudioPacketInfo(*copy));
    });
    packet.result = 0;
    return 0;
  }
  if (m_context.hasCallManager())
    if (AudioPacketFilter* transport = m_context.avTransportAudioFilter()) transport->onFilterAudioPacket(packet);
  packet.result = receiveAudio(*m_audioEngine, toAudioPacketInfo(packet));
  return 0;
}

int ChatEngine::onFilterAudioFrame(SAudioFrame& frame) {
  if (!m_audioEngine) return 0;
  if (m_audioTask) {
    auto copy = std::make_shared<SAudioFrame>(frame);
    ICallContext* context = &m_context;
    media::IAudioEngineWrapper* audio = m_audioEngine;
    m_audioTask->push_back([context, audio, copy]() {
      if (context->hasCallManager()) {
        if (IFrameObserverFilter* observer = context->frameObserverFilter())
          if (observer->onFilterAudioFrame(*copy) != 0) return;
        if (AudioFrameFilter* transport = context->avTransportFrameFilter()) transport->onFilterAudioFrame(*copy);
      }
      receiveAudio(*audio, toAudioPacketInfo(*copy));
    });
    return 0;
  }
  if (m_context.hasCallManager())
    if (AudioFrameFilter* transport = m_context.avTransportFrameFilter()) transport->onFilterAudioFrame(frame);
  receiveAudio(*m_audioEngine, toAudioPacketInfo(frame));
  return 0;
}

namespace {

// A packet and a frame carry the same fields under the same names.
template <typename Record>
ChatEngine::AudioPacketInfo AudioPacketInfoOf(const Record& record) {
  ChatEngine::AudioPacketInfo info;
  info.uid = record.uid;
  info.data = reinterpret_cast<const unsigned char*>(record.payload.data());
  info.length = static_cast<unsigned short>(record.payload.size());
  info.codec = record.codec;
  info.timestamp = record.mediaTs;
  info.seq = static_cast<unsigned short>(record.seq);
  return info;
}

}  // namespace

ChatEngine::AudioPacketInfo ChatEngine::toAudioPacketInfo(const audio_packet_t& packet) {
  return AudioPacketInfoOf(packet);
}

ChatEngine::AudioPacketInfo ChatEngine::toAudioPacketInfo(const SAudioFrame& frame) {
  return AudioPacketInfoOf(frame);
}

void ChatEngine::toVideoPacketInfo(video_packet_t& packet, PacketInfo& info) {
  info.payload = reinterpret_cast<const uint8_t*>(packet.payload.data());
  info.length = static_cast<uint16_t>(packet.payload.size());
  info.frameNumber = packet.frameId;
  info.packetizerWord1 = packet.packetCount;
  info.packetizerWord2 = packet.packetIndex;
  info.packetizerByte = static_cast<uint8_t>(packet.fecFlags >> 8);
  info.fecMethod = static_cast<uint8_t>((packet.fecFlags >> 3) & 0x7);
  info.codecType = packet.codec;
  info.frameKind = packet.frameType;
  info.streamType = packet.streamType;
  info.senderFlags = packet.videoFlag;
  info.sendMode = packet.codecVariant;
  info.wireWord = packet.fecFlags;
}

bool ChatEngine::drainJobThread(const std::unique_ptr<commons::async_task>& task, int timeoutMs) {
  if (!task || !task->has_thread()) return true;
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> drained = done->get_future();
  task->push_back([done]() { done->set_value(); });
  return drained.wait_for(std::chrono::milliseconds(timeoutMs)) == std::future_status::ready;
}

const std::unique_ptr<commons::async_task> ChatEngine::kNoJobThread;

void ChatEngine::behindQueued(const std::unique_ptr<commons::async_task>& task, std::function<void()> job) {
  if (task && task->has_thread())
    task->push_back(std::move(job), true);
  else
    job();
}

int ChatEngine::onFilterVideoPacket(video_packet_t& packet) {
  if (!m_videoEngine) return 0;
  if (packet.codec == 4 && packet.codecVariant == 0 && m_currentVideoCodec != kCodecEnhanced) {
    if (m_videoEngine->setCodec(kCodecEnhanced) == 0) m_currentVideoCodec = kCodecEnhanced;
  }
  if (m_videoTask) {
    auto copy = std::make_shared<video_packet_t>();
    static_cast<rtc_packet_t&>(*copy) = static_cast<const rtc_packet_t&>(packet);
    copy->frameId = packet.frameId;
    copy->frameType = packet.frameType;
    copy->streamType = packet.streamType;
    copy->packetCount = packet.packetCount;
    copy->packetIndex = packet.packetIndex;
    copy->fecCount = packet.fecCount;
    copy->codec = packet.codec;
    copy->videoFlag = packet.videoFlag;
    copy->codecVariant = packet.codecVariant;
    copy->echoTs = packet.echoTs;
    copy->fecFlags = packet.fecFlags;
    copy->hasFecExtension = packet.hasFecExtension;
    copy->fecValue = packet.fecValue;
    copy->fecList = std::move(packet.fecList);
    ICallContext* context = &m_context;
    media::IVideoEngine* video = m_videoEngine;
    m_videoTask->push_back([context, video, copy]() {
      if (context->hasCallManager()) {
        if (IPacketObserverFilter* observer = context->packetObserverFilter())
          if (observer->onFilterVideoPacket(*copy) != 0) return;
        if (VideoPacketFilter* transport = context->avTransportVideoFilter()) transport->onFilterVideoPacket(*copy);
      }
      PacketInfo info;
      toVideoPacketInfo(*copy, info);
      video->receiveNetPacket(copy->uid, info);
    });
    return 0;
  }
  if (m_context.hasCallManager())
    if (VideoPacketFilter* transport = m_context.avTransportVideoFilter()) transport->onFilterVideoPacket(packet);
  PacketInfo info;
  toVideoPacketInfo(packet, info);
  m_videoEngine->receiveNetPacket(packet.uid, info);
  return 0;
}

// ---------------------------------------------------------------------------
// Outgoing media

int ChatEngine::sendAudioPacket(const unsigned char*, int) { return 0; }

int ChatEngine::sendAudioFrame(const unsigned char* data, int length, unsigned char codec, int flag,
                               unsigned int timestamp) {
  if (!m_context.mediaLinkUp()) return -3;
  if (m_context.isAudioMuted()) return 0;
  if (m_context.channelProfile() == 1 && m_context.clientRole() == 2) return 0;
  if (!data || length <= 0) return 0;
  auto frame = std::make_shared<SAudioFrame>();
  frame->seq = m_audioFrameSeq++;
  frame->codec = codec;
  frame->mediaTs = timestamp;
  // The encoder's flag is the frame's: nonzero frames may be repeated and
  // resent on request, a zero one (DTX) goes out once.
  frame->frameFlag = static_cast<uint8_t>(flag);
  frame->flags = static_cast<uint8_t>(flag);
  frame->payload.assign(reinterpret_cast<const char*>(data), static_cast<size_t>(length));
  if (m_context.hasCallManager())
    if (IFrameObserverFilter* observer = m_context.frameObserverFilter())
      if (observer->onFilterAudioFrame(*frame) != 0) return 0;
  if (!m_queue) return -7;
  // Outgoing media: a worker long behind loses the oldest, counted.
  m_queue->async_call(
      [this, frame]() mutable {
        if (!m_firstLocalAudioReported) {
          m_firstLocalAudioReported = 1;
          int32_t elapsed = elapsedSinceJoin();
          log(LOG_FILTER_INFO, "TRACER: onFirstLocalAudioFrame codec %d elapsed %d", frame->codec, elapsed);
          m_context.signals().firstAudioPacketSent(frame->codec);
          m_context.onFirstLocalAudioFrame(elapsed);
        }
        if (m_context.hasCallManager()) m_context.sendAudioFrame(frame);
      },
      0);
  return 0;
}

int ChatEngine::sendVideoPacket(const PacketInfo& info) {
  if (!info.payload || info.length == 0) return 0;
  if (!m_context.mediaLinkUp() || !m_queueVideo) return -3;
  if (m_context.isVideoMuted()) return 0;
  if (m_context.channelProfile() == 1 && m_context.clientRole() == 2) return 0;
  uint64_t now = m_context.clock().steadyMs();
  uint32_t gap = static_cast<uint32_t>(now - m_lastVideoSendTime);
  if (m_lastVideoSendTime != 0 && gap > m_moreStatCounters[0]) m_moreStatCounters[0] = gap;
  m_lastVideoSendTime = now;

  auto packet = std::make_shared<video_packet_t>();
  packet->sentTs = now;
  if (info.streamType == 0)
    packet->seq = m_highStreamSeq++;
  else if (info.streamType == 1)
    packet->seq = m_lowStreamSeq++;
  else
    packet->seq = 0;
  packet->payload.assign(reinterpret_cast<const char*>(info.payload), info.length);
  packet->length = info.length;
  packet->frameId = info.frameNumber;
  packet->frameType = static_cast<uint8_t>(info.frameKind);
  packet->streamType = static_cast<uint8_t>(info.streamType);
  packet->packetCount = info.packetizerWord1;
  packet->packetIndex = info.packetizerWord2;
  packet->codec = static_cast<uint8_t>(info.codecType);
  packet->videoFlag = static_cast<uint8_t>(info.senderFlags);
  packet->codecVariant = static_cast<uint8_t>(info.sendMode);
  packet->fecCount = info.packetizerByte;
  packet->fecFlags = static_cast<uint16_t>((info.packetizerByte << 8) | ((info.fecMethod & 0x7) << 3));

  if (m_context.hasCallManager())
    if (IPacketObserverFilter* observer = m_context.packetObserverFilter())
      if (observer->onFilterVideoPacket(*packet) != 0) return 0;

  m_queueVideo->async_call(
      [this, packet]() {
        if (!m_firstLocalVideoReported) {
          m_firstLocalVideoReported = 1;
          log(LOG_FILTER_INFO, "TRACER: onFirstLocalVideoFrame codec %d elapsed %d", packet->codec,
              elapsedSinceJoin());
          m_context.signals().firstVideoPacketSent(packet->codec);
        }
        if (!m_context.hasCallManager()) return;
        std::vector<int> extensions = m_context.extensionList();
        if (!extensions.empty()) {
          packet->hasFecExtension = true;
          packet->fecValue = static_cast<int16_t>(extensions[0]);
          for (size_t i = 1; i < extensions.size(); ++i) packet->fecList.push_back(static_cast<uint32_t>(extensions[i]));
        }
        packet->sentTs = m_queueVideo ? m_queueVideo->last_pop_ts() : packet->sentTs;
        m_context.sendVideoPacket(*packet);
      },
      now);
  return 0;
}

// ---------------------------------------------------------------------------
// SEI metadata

int ChatEngine::onSendSEI(char** buffer, int* length, long long timestampMs, int stream, bool shared) {
  std::unique_lock<std::mutex> guard(m_context.metadataLock(), std::try_to_lock);
  if (!guard.owns_lock()) return -1;
  IMetadataSink* observer = m_context.hasCallManager() ? m_context.metadataObserver() : nullptr;
  if (!observer || !buffer || !length || m_context.channelProfile() != 1) return -1;
  if (shared) {
    if (m_metadataShare != -1 && m_metadataShare != 0 && m_metadataShare != 1) m_metadataShare = 0;
    if (m_metadataShare == 1) {
      if (stream == 0) return -1;
      *buffer = reinterpret_cast<char*>(m_metadata.buffer);
      *length = static_cast<int>(m_metadata.size);
      m_metadataShare = 0;
      return 0;
    }
    if (m_metadataShare == -1) {
      if (stream != 0) return -1;
      *buffer = reinterpret_cast<char*>(m_metadata.buffer);
      *length = static_cast<int>(m_metadata.size);
      m_metadataShare = 0;
      return 0;
    }
  }
  int largest = observer->getMaxMetadataSize();
  if (largest > 0 && m_metadataBuffer.size() < static_cast<size_t>(largest))
    m_metadataBuffer.resize(static_cast<size_t>(largest));
  *buffer = reinterpret_cast<char*>(m_metadataBuffer.data());
  m_metadata.uid = 0;
  m_metadata.size = 0;
  m_metadata.buffer = m_metadataBuffer.data();
  m_metadata.timeStampMs = timestampMs;
  if (observer->onReadyToSendMetadata(m_metadata) && m_metadata.size <= kMaxMetadataSize &&
      m_metadata.size <= m_metadataBuffer.size()) {
    *length = static_cast<int>(m_metadata.size);
    if (m_metadata.size != 0 && shared) m_metadataShare = stream == 0 ? 1 : -1;
  }
  return 0;
}

int ChatEngine::onReceiveSEI(char* data, int size, unsigned int uid, long long timestampMs) {
  IMetadataSink* observer = m_context.hasCallManager() ? m_context.metadataObserver() : nullptr;
  if (!observer || !data || size <= 0 || m_context.channelProfile() != 1 || !m_context.mediaLinkUp()) return -1;
  Metadata metadata;
  metadata.uid = uid;
  metadata.size = static_cast<uint32_t>(size);
  metadata.buffer = reinterpret_cast<unsigned char*>(data);
  metadata.timeStampMs = timestampMs;
  observer->onMetadataReceived(metadata);
  return 0;
}

int ChatEngine::onEncodeVideoSEI(char** buffer, int* length) {
  if (!buffer || !length || m_context.channelProfile() != 1) return -1;
  *buffer = nullptr;
  *length = 0;
  m_seiInfo = m_context.getSeiInfo();
  if (m_seiInfo.empty()) return -1;
  *buffer = reinterpret_cast<char*>(m_seiInfo.data());
  *length = static_cast<int>(m_seiInfo.size());
  return 0;
}

// ---------------------------------------------------------------------------
// Video RTCP

int ChatEngine::sendVideoRtcpPacket(unsigned int uid, const void* data, unsigned short length, bool flag) {
  if (!m_context.mediaLinkUp() || !m_queueVideo) return -3;
  protocol::broadcast::PVideoRtcp packet;
  packet.targetUid = uid;
  if (data && length) packet.payload.assign(static_cast<const char*>(data), length);
  auto bytes = std::make_shared<std::string>(commons::packed_bytes(packet));
  ICallContext* context = &m_context;
  m_queueVideo->async_call(
      [context, bytes, flag]() {
        if (context->hasCallManager()) context->sendVideoRtcpPacket(std::move(*bytes), flag);
      },
      0);
  return length;
}

int ChatEngine::sendVideoRtcpFeedbackPacket(media::VideoFeedbackPacketType type, unsigned int uid, const void* data,
                                            int length) {
  if (!m_context.mediaLinkUp() || !m_queueVideo) return -3;
  auto payload = std::make_shared<std::string>();
  if (data && length > 0) payload->assign(static_cast<const char*>(data), static_cast<size_t>(length));
  ICallContext* context = &m_context;
  uint16_t kind = static_cast<uint16_t>(type);
  m_queueVideo->async_call(
      [context, payload, kind, uid]() {
        if (context->hasCallManager()) context->sendVideoRtcpFeedbackPacket(kind, uid, std::move(*payload));
      },
      0);
  return length;
}

int ChatEngine::recvVideoRtcpPacket(uint32_t uid, std::string& payload, bool flag) {
  if (!m_videoEngine) return -7;
  if (m_videoTask) {
    auto shared = std::make_shared<std::string>(std::move(payload));
    payload.clear();
    media::IVideoEngine* video = m_videoEngine;
    m_videoTask->push_back([video, shared, uid, flag]() {
      video->receiveBackChannelPacket(uid, reinterpret_cast<const uint8_t*>(shared->data()),
                                      static_cast<int>(shared->size()), flag);
    });
    return 0;
  }
  return m_videoEngine->receiveBackChannelPacket(uid, reinterpret_cast<const uint8_t*>(payload.data()),
                                                 static_cast<int>(payload.size()), flag);
}

int ChatEngine::recvVideoRtcpFeedbackPacket(uint32_t uid, uint16_t type, std::string& payload) {
  if (!m_videoEngine) return -7;
  if (m_videoTask) {
    auto shared = std::make_shared<std::string>(std::move(payload));
    payload.clear();
    media::IVideoEngine* video = m_videoEngine;
    m_videoTask->push_back([video, shared, uid, type]() {
      video->receiveVideoFeedbackPacket(type, uid, reinterpret_cast<const uint8_t*>(shared->data()),
                                        static_cast<int>(shared->size()));
    });
    return 0;
  }
  return m_videoEngine->receiveVideoFeedbackPacket(type, uid, reinterpret_cast<const uint8_t*>(payload.data()),
                                                   static_cast<int>(payload.size()));
}

void ChatEngine::onRecvVideoRtcpPacket(uint32_t uid, std::string& payload, bool flag) {
  recvVideoRtcpPacket(uid, payload, flag);
}

void ChatEngine::onRecvVideoRtcpFeedbackPacket(uint32_t uid, uint16_t type, std::string& payload) {
  recvVideoRtcpFeedbackPacket(uid, type, payload);
}

int ChatEngine::onRequestPeerKeyFrame(uint32_t uid) {
  if (!m_videoEngine) return -7;
  return m_videoEngine->requestRemoteKeyFrame(uid, 0);
}

// ---------------------------------------------------------------------------
// Faces whose work belongs to the adapter's peer, state, statistics, codec,
// profile and mode handling; connected here, filled in with that handling.

// The engine chose its own size: the custom profile takes it; no size
// returns the choice to the profile table.
void ChatEngine::onVideoProfile(int width, int height, int frameRate, int bitrate) {
  if (!m_queue) return;
  ICallContext* context = &m_context;
  postEvent([context, width, height, frameRate, bitrate]() {
    if (width != 0 && height != 0) {
      context->setCustomVideoProfile(width, height, frameRate, bitrate);
      context->storeEngineProfile(-2);
    } else {
      context->setCustomVideoProfile(0, 0, 0, 0);
      context->storeEngineProfile(30);
    }
  });
}
void ChatEngine::onBandWidthLevelChanged(int, int) {}

// The media engine asks from its own threads; the call manager, the call's
// signals and the notification are reached on the queue's thread only (the
// connection state too: the call manager may go meanwhile).
void ChatEngine::switchVideoStream(unsigned int uid, int type) {
  if (type < 0 || type > 2 || !m_queue) return;
  ICallContext* context = &m_context;
  postEvent([context, uid, type]() {
    if (context->connectionState() == 3) context->switchPeerVideoStream(uid, type);
  });
}
void ChatEngine::onCameraFocusAreaChanged(int x, int y, int width, int height) {
  if (!m_queue) return;
  ICallContext* context = &m_context;
  postEvent([context, x, y, width, height]() { context->onCameraFocusAreaChanged(x, y, width, height); });
}
void ChatEngine::onCameraExposureAreaChanged(int x, int y, int width, int height) {
  if (!m_queue) return;
  ICallContext* context = &m_context;
  postEvent(
      [context, x, y, width, height]() { context->onCameraExposureAreaChanged(x, y, width, height); });
}
void ChatEngine::onAppSetVideoStartBitRate(int bitrate) {
  if (!m_queue) return;
  ICallContext* context = &m_context;
  postEvent([context, bitrate]() {
    log(LOG_FILTER_INFO, "[che] onAppSetVideoStartBitRate value %d", bitrate);
    context->signals().videoStartBitrate(bitrate);
  });
}
void ChatEngine::onSendVideoPaced(bool paced) {
  if (!m_queue) return;
  ICallContext* context = &m_context;
  postEvent([context, paced]() { context->signals().videoPaced(paced); });
}
void ChatEngine::onBWELevel(int level) {
  if (!m_queue) return;
  ICallContext* context = &m_context;
  postEvent([context, level]() { context->signals().videoBandwidthAggressiveLevel(level); });
}
int ChatEngine::onVideoRexferStatus(bool enabled, int value) {
  if (!m_queue) return 0;
  ICallContext* context = &m_context;
  postEvent([context, enabled, value]() { context->signals().videoRexferStatus(enabled, value); });
  return 0;
}
void ChatEngine::onUpdateVideoCodecRequest(int index) {
  if (!m_queue) return;
  postEvent([this, index]() {
    log(LOG_FILTER_INFO, "[che] onUpdateVideoCodecRequest");
    if (!m_videoEngine) return;
    // The engine keeps its current send size.
    m_videoEngine->updateCodec(index, 0, 0);
    applyVideoProfile();
  });
}

void ChatEngine::onStartCaptureSuccess() {
  if (!m_queue) return;
  ICallContext* context = &m_context;
  postEvent([context]() { context->onEvent(1005, "start camera success"); });
}


void ChatEngine::OnAudioDeviceStateChange(const char* deviceId, int deviceType, int state) {
  if (deviceId && *deviceId) m_context.onAudioDeviceStateChange(deviceId, deviceType, state);
}
void ChatEngine::OnAudioCurrentDeviceChange(const char* first, const char* second, int a, int b) {
  if (!m_queue || !first || !second || !*first || !*second) return;
  ICallContext* context = &m_context;
  // The report takes the two texts the other way round; on the worker, as
  // the reporter lives there.
  const std::string firstText(first), secondText(second);
  postEvent(
      [context, firstText, secondText, a, b]() { context->reportDeviceStatChange(secondText, firstText, a, b); });
}
void ChatEngine::OnVideoDeviceStateChange(const char* deviceId, int deviceType, int state) {
  if (deviceId) m_context.onVideoDeviceStateChange(deviceId, deviceType, state);
}
void ChatEngine::OnAudioEffectFinished(int soundId) { m_context.onAudioEffectFinished(soundId); }
void ChatEngine::onVideoDeviceDataReport(const std::vector<_tagCameraInfo>& cameras) {
  // The reporter lives on the worker's queue, not on the engine's thread.
  if (!m_queue || cameras.empty()) return;
  ICallContext* context = &m_context;
  postEvent([context, cameras]() { context->reportCameraInfo(cameras); });
}
void ChatEngine::OnLocalVideoStateChanged(int state, int error) { m_context.onLocalVideoStateChanged(state, error); }
void ChatEngine::OnLocalAudioStateChanged(int state, int error) { m_context.onLocalAudioStateChanged(state, error); }

// Device types: 0 playout, 1 recording, 4 application.
void ChatEngine::onRecordingDeviceVolumeChanged(int volume, bool muted) {
  m_context.onAudioDeviceVolumeChanged(1, volume, muted);
}
void ChatEngine::onPlayoutDeviceVolumeChanged(int volume, bool muted) {
  m_context.onAudioDeviceVolumeChanged(0, volume, muted);
}
void ChatEngine::onApplicationVolumeChanged(int volume, bool muted) {
  m_context.onAudioDeviceVolumeChanged(4, volume, muted);
}

int ChatEngine::onApplicationModeChanged(bool force) { return applyApplicationMode(force); }

int ChatEngine::determineMediaEngineMode() {
  const int profile = m_context.channelProfile();
  if (profile == 0 || profile == 2) {
    if (m_context.unifiedCommunication() || callFlag("rtc.force_unified_communication_mode")) return 5;
    return profile == 0 ? 0 : 4;
  }
  if (profile == 1) {
    if (determinBroadcasterMode()) return isSoloBroadcasterMode() ? 2 : 1;
    if (m_context.clientRole() == 2) return 3;
  }
  log(LOG_FILTER_ERROR, "[che] unknown channel profile: %d", profile);
  return -1;
}

bool ChatEngine::determinBroadcasterMode() {
  return m_context.channelProfile() != 1 || m_context.clientRole() == 1;
}

bool ChatEngine::isSoloBroadcasterMode() {
  if (m_context.channelProfile() != 1 || !determinBroadcasterMode()) return true;
  return m_context.peerCount() <= 0;
}

int ChatEngine::applyApplicationMode(bool force) {
  const int mode = determineMediaEngineMode();
  if (!force && mode == m_applicationMode) return 0;
  if (mode < 0 || mode > 5) return -5;
  if (mode == 0 || mode == 4 || mode == 5) m_context.applyChannelProfile();
  const std::string request = std::string("{\"che.engine_mode\":{\"videoEnabled\":") +
                              (m_context.videoEnabled() ? "true" : "false") +
                              ",\"mode\":" + std::to_string(mode) + "}}";
  const int rc = m_context.configEngine().onSetParameters(nullptr, request, false, true, std::string());
  if (rc == 0) {
    m_applicationMode = mode;
    m_broadcasterMode = isSoloBroadcasterMode() ? 1 : 0;
  }
  return rc;
}

void ChatEngine::setAudioNetOptions(const AudioNetOptions& options) {
  if (!m_audioEngine) return;
  if (!options.codecName.empty()) {
    const int current = m_audioEngine->getSendPayloadType();
    if (!options.webJoin) {
      if (setAudioCodec(options.codecName.c_str()) != 0) return;
    } else {
      if (current == 120 || current == 122) return;
      m_audioEngine->setDtxMode(0);
      if (m_audioEngine->setMultiFrameInterleave(1, 0) != 0) {
        log(LOG_FILTER_ERROR, "Web join setMultiFrameInterleave for OPUSFB fail!");
        return;
      }
      const char* name = current >= 74 && current <= 79 ? "OPUSFB" : "OPUS";
      m_audioEngine->setCodecByName(name, false);
      log(LOG_FILTER_INFO, "Web join: switch to %s", name);
      return;
    }
  }
  if (options.dtx >= 0 && m_audioEngine->setDtxMode(options.dtx) != 0) return;
  if (options.framesPerPacket > 0 && options.interleavesPerPacket >= 0) {
    const int rc = m_audioEngine->setMultiFrameInterleave(options.framesPerPacket, options.interleavesPerPacket);
    if (rc != 0) return;
    m_context.setEventCounter(26, static_cast<unsigned>(options.framesPerPacket));
    m_context.setEventCounter(27, static_cast<unsigned>(options.interleavesPerPacket));
  }
  if (options.minPlayoutDelay >= 0) {
    int delay = options.minPlayoutDelay;
    if (callFlag("rtc.video.recordingScene")) {
      const int minimum = m_context.audioOptions().minPlayoutDelay;
      log(LOG_FILTER_INFO, "Recording scene, delay in parameter %d, delay in options %d.", minimum, delay);
      if (minimum > 0 && minimum > delay) delay = minimum;
    }
    if (m_audioEngine->setDejitterMinimumPlayoutDelay(delay) != 0) return;
  }
  if (options.maxPlayoutDelay >= 0) m_audioEngine->setDejitterMaximumPlayoutDelay(options.maxPlayoutDelay);
}

int ChatEngine::setVideoNetOptions(const VideoNetOptions& o) {
  if (!m_chatEngine) return -7;
  if (o.codecIndex >= 0) {
    if (!m_videoEngine) return -7;
    const int rc = m_videoEngine->setCodec(o.codecIndex);
    if (rc != 0) return rc;
    m_currentVideoCodec = o.codecIndex;
  }
  if (o.width > 0 && o.height > 0) {
    if (!m_videoEngine) return -7;
    const int rc = m_videoEngine->setCodecResolution(static_cast<uint16_t>(o.width), static_cast<uint16_t>(o.height));
    if (rc != 0) return rc;
  }
  if (o.bitrate > 0) {
    if (!m_videoEngine) return -7;
    const int rc = m_videoEngine->setMaxVideoBitrate(o.bitrate * 1000);
    if (rc != 0) return rc;
  }
  if (o.frameRate > 0) {
    if (!m_videoEngine) return -7;
    const int rc = m_videoEngine->setCodecRates(0, o.frameRate);
    if (rc != 0) return rc;
  }
  commons::cjson::JsonWrapper request;
  request.setObjectType();
  bool any = false;
  if (o.adjustFrameRate > 0) {
    request.setIntValue("che.video.local.adjust.frame_rate", o.adjustFrameRate);
    m_adjustFrameRate = o.adjustFrameRate;
    any = true;
  }
  if (o.dualStreamMode >= 0) {
    log(LOG_FILTER_INFO, "[che] set video stream dual mode: low-bitrate %s", o.dualStreamMode ? "true" : "false");
    m_lowStreamSeq = static_cast<uint16_t>(m_lowStreamSeq + 4096);
    request.setIntValue("che.video.enableLowBitRateStream", o.dualStreamMode ? 1 : 0);
    any = true;
  }
  if (!any) return 0;
  return m_context.configEngine().onSetParameters(nullptr, request.toString(), false, true, std::string());
}

int ChatEngine::SetUserStream(uint32_t uid, int type) {
  if (!m_videoEngine) return -7;
  if (TAVRO_RTC_LOG_ENABLED(commons::LOG_FILTER_DEBUG)) log(LOG_FILTER_DEBUG, "[che] SetUserStream");
  if (type < 0 || type > 2) return -2;
  return m_videoEngine->setRemoteVideoStreamType(uid, type);
}

int ChatEngine::requestSwitchVideoStream(uint32_t uid, int type) {
  if (!m_videoEngine) return -7;
  if (TAVRO_RTC_LOG_ENABLED(commons::LOG_FILTER_DEBUG))
    log(LOG_FILTER_DEBUG, "[che] request switch video stream");
  if (type < 0 || type > 2) return -2;
  m_context.signals().videoStreamTypeRequested(type);
  return m_videoEngine->requestLowStream(uid, type);
}

int ChatEngine::setVideoWatermark(const char* url, int x, int y, int width, int height) {
  if (!m_videoEngine) return -7;
  if (m_context.channelProfile() != 1) {
    log(LOG_FILTER_ERROR, "[che] video watermark must be only used in live broadcasting mode");
    return -4;
  }
  log(LOG_FILTER_DEBUG, "[watermark-chat] x: %d, y: %d, width: %d, height: %d", x, y, width, height);
  const int rc = m_videoEngine->setVideoWatermark(url, x, y, width, height);
  if (rc != 0) m_context.onError(rc, nullptr);
  return rc;
}

int ChatEngine::setVideoCodec(const char* name) {
  static const struct {
    const char* name;
    int index;
  } kCodecs[] = {{"vp8", 0}, {"h264", 1}, {"evp", 7}, {"default", 7}, {"e264", 8}, {"h265", 2}};
  if (!name || !*name) return -2;
  if (!m_videoEngine) return -7;
  for (const auto& c : kCodecs)
    if (std::strcmp(c.name, name) == 0) return m_videoEngine->setCodec(c.index);
  return -2;
}

int ChatEngine::applyVideoProfile() {
  if (!m_videoEngine) return -7;
  VideoNetOptions o;
  if (!m_context.getVideoProfileOptions(o)) {
    log(LOG_FILTER_ERROR, "[che] cannot applyVideoProfile: getVideoProfileOptions() returns false");
    return -4;
  }
  if (o.orientationMode < 0) o.orientationMode = 0;
  if (o.degradationPreference < 0) o.degradationPreference = 0;
  log(LOG_FILTER_INFO,
      "[che] applyVideoProfile: %dx%d %d fps  %d minFps %d kbps, min %d kbps orientationMode %d degradationPrefer %d",
      o.width, o.height, o.frameRate, o.minFrameRate, o.bitrate, o.minBitrate, o.orientationMode,
      o.degradationPreference);
  return m_videoEngine->setVideoParameters(o.width, o.height, o.frameRate, o.minFrameRate, o.bitrate * 1000,
                                           o.orientationMode, o.degradationPreference,
                                           o.minBitrate < 0 ? -1 : o.minBitrate * 1000);
}
int ChatEngine::updateVideoBitrate() {
  if (!m_videoEngine) return -7;
  VideoNetOptions o;
  if (!m_context.getVideoProfileOptions(o)) return 0;
  log(LOG_FILTER_INFO, "[che] updateVideoBitrate: bitRate %d kbps, minBitrate %d kbps", o.bitrate, o.minBitrate);
  return m_videoEngine->updateVideoBitrate(o.bitrate * 1000, o.minBitrate * 1000);
}

int ChatEngine::getSendTargetBitrate(unsigned& bps) {
  if (!m_videoEngine) return -7;
  bps = static_cast<unsigned>(m_videoEngine->getSendTargetBitRate());
  return 0;
}

int ChatEngine::setActualSendBitrate(int audioKbps, int videoRexferKbps) {
  return m_videoEngine ? m_videoEngine->setActualSendBitrate(audioKbps, videoRexferKbps) : -7;
}

int ChatEngine::setVideoMinimumPlayout(uint32_t uid, int delayMs) {
  return m_videoEngine ? m_videoEngine->setApplicationMinimumDelay(uid, delayMs) : -7;
}

int ChatEngine::getCurrentCodec() {
  if (!m_chatEngine) return -7;
  return m_audioEngine ? m_audioEngine->getSendPayloadType() : -1;
}

void ChatEngine::setMaxPeerDownLost(int percent) {
  if (m_audioEngine) m_audioEngine->setUplinkPercent(percent);
}

int ChatEngine::startMediaEngine() {
  onJoinedChannel();
  return 0;
}
bool ChatEngine::isVideoCapturing() { return m_videoEngine && m_videoEngine->isCapturing(); }

void ChatEngine::notifyPeerNetworkType(uint32_t uid, int networkType) {
  if (m_videoEngine) m_videoEngine->notifyNetworkType(uid, networkType);
}
void ChatEngine::onEnableLocalVideo(bool enabled) {
  if (enabled) {
    if (m_videoEngine) {
      log(LOG_FILTER_INFO, "[che] enable local video: %s", "true");
      markLocalVideoStart();
      m_videoEngine->stopCapture();
      if (m_videoEngine->isCapturing()) {
        log(LOG_FILTER_WARN, "[che] onEnableLocalVideo: video capture has been enabled");
      } else {
        m_highStreamSeq = 0;
        m_lowStreamSeq = 0;
        m_currentVideoCodec = kCodecNone;
        setVideoCodec(m_context.videoCodec().c_str());
        applyVideoProfile();
      }
    }
  } else {
    m_firstLocalVideoReported = 0;
    if (m_videoEngine) {
      log(LOG_FILTER_INFO, "[che] enable local video: %s", "false");
      markLocalVideoStart();
    }
  }
  onPeerVideoMuteStatus(0, !enabled, !enabled, false);
}

void ChatEngine::notifyWebPeerJoined() {
  if (!m_chatEngine) return;
  log(LOG_FILTER_INFO, "[che] notify web peer joined");
  m_chatEngine->notifyWebPeerJoined(1);
}

void ChatEngine::onSwitchCommunicationMode(bool enabled) {
  if (enabled && m_chatEngine) m_chatEngine->notifyWebPeerJoined(1);
}
void ChatEngine::onMuteAudio(bool muted) {
  if (muted) m_firstLocalAudioReported = 0;
}
void ChatEngine::onMuteVideo(bool muted) {
  if (muted) m_firstLocalVideoReported = 0;
  // The encoder went on while muted: its next picture refers to pictures
  // nobody received.
  if (!muted && m_videoEngine) m_videoEngine->RequestEncodeKeyFrame();
  if (m_audioEngine) m_audioEngine->setAudioFallback(false);
}
void ChatEngine::onMuteVideoWithPriority(bool muted, int priority) {
  if (muted) m_firstLocalVideoReported = 0;
  if (m_audioEngine && priority == 1) m_audioEngine->setAudioFallback(muted);
}
void ChatEngine::onAudienceVideoPreview(bool enabled) {
  if (enabled) {
    startLocalVideo();
    return;
  }
  if (m_videoEngine && m_videoEngine->isCapturing()) {
    m_videoEngine->stopLocalRender();
    m_videoEngine->stopCapture();
  }
}
void ChatEngine::onNetworkChanged(bool, int, int type) { notifyPeerNetworkType(0, type); }

// ---------------------------------------------------------------------------
// Capabilities

bool ChatEngine::GetCapabilitiesFromConfig(capability::Capabilities* map) {
  if (!map) return false;
  commons::cjson::JsonWrapper answer;
  m_context.configEngine().onGetParameters("[\"rtc.capabilities\"]", answer);
  commons::cjson::JsonWrapper config = answer.getArray("rtc.capabilities");
  if (!config.isArray()) return false;
  for (int i = 0; i < config.getArraySize() && config.isArray(i); ++i) {
    commons::cjson::JsonWrapper entry = config.getArray(i);
    const int n = entry.getArraySize();
    if (n < 2) continue;
    std::vector<capability::CapabilityItem> items;
    for (int k = 1; k < n; ++k) {
      cJSON* id = entry.findNode(k);
      items.push_back(capability::CapabilityItem{static_cast<uint8_t>(id ? id->valueint : 0), std::string()});
    }
    cJSON* type = entry.findNode(0);
    map->emplace(static_cast<capability::CapabilityType>(type ? type->valueint : 0), std::move(items));
  }
  return true;
}

int ChatEngine::getEngineCapabilities(capability::Capabilities* map) {
  if (!map) return 0;
  if (!GetCapabilitiesFromConfig(map) && m_chatEngine) {
    media::EngineCapabilities engine;
    m_chatEngine->getEngineCapabilities(engine);
    for (const auto& kv : engine) {
      std::vector<capability::CapabilityItem>& items = (*map)[kv.first];
      for (const media::EngineCapabilityItem& item : kv.second) items.push_back({item.id, item.name});
    }
  }
  PrintCapabilities("getEngineCapabilities:", map);
  return 1;
}

int ChatEngine::setEngineCapabilities(const capability::Capabilities& map) {
  PrintCapabilities("setEngineCapabilities:", &map);
  if (!m_chatEngine) return -7;
  media::EngineCapabilities negotiated;
  for (const auto& kv : map) {
    std::vector<media::EngineCapabilityItem>& items = negotiated[kv.first];
    for (const capability::CapabilityItem& item : kv.second) items.push_back({item.id, item.name});
  }
  return m_chatEngine->setEngineCapabilities(negotiated);
}

void ChatEngine::PrintCapabilities(const char* title, const capability::Capabilities* map) {
  if (!title || !map || map->empty()) return;
  std::string text = std::string(title) + " ";
  for (const auto& kv : *map) {
    if (kv.second.empty()) continue;
    text += std::to_string(kv.first) + ":{";
    for (const capability::CapabilityItem& item : kv.second) {
      text += std::to_string(item.id);
      if (!item.name.empty()) text += ":" + item.name;
      text += ",";
    }
    text.back() = '}';
    text += ",";
  }
  log(LOG_FILTER_INFO, "[che] %s", text.c_str());
}

}  // namespace che

MediaEngine* createMediaEngine(che::ICallContext& context) { return new che::ChatEngine(context); }

}  // namespace rtc
}  // namespace tavro
