// The adapter's audio receive statistics, speaker reports, the audio report
// packet, audio FEC choice and the engine's errors and warnings.
#include <memory>

#include "rtc_sdk/src/base/log.h"
#include "rtc_sdk/src/call/qos_data.h"
#include "rtc_sdk/src/chat_engine/chat_engine.h"

namespace tavro {
namespace rtc {
namespace che {

using commons::log;
using commons::LOG_FILTER_DEBUG;
using commons::LOG_FILTER_ERROR;

namespace {

constexpr int kTransportDelayBaseMs = 130;
constexpr int32_t kNoElapse = 2147483647;
constexpr uint64_t kVideoActiveMs = 25000;

int QualityFromLoss(int loss) {
  if (loss <= 4) return 1;
  if (loss <= 8) return 2;
  if (loss <= 10) return 3;
  if (loss <= 20) return 4;
  return 5;
}

}  // namespace

int ChatEngine::GetJitterStatistics(int uid, JitterStatistics* stats) {
  if (!m_context.mediaLinkUp()) return -3;
  if (!m_queue) return -7;
  if (!stats) return -2;
  const uint64_t requestMs = m_context.clock().wallMs();
  const JitterStatistics copy = *stats;
  const uint32_t user = static_cast<uint32_t>(uid);
  postFigure(kJitterFigure | user,
             [this, user, copy, requestMs]() { reportJitterStatistics(user, copy, requestMs); });
  return 0;
}

void ChatEngine::reportJitterStatistics(uint32_t uid, const JitterStatistics& s, uint64_t requestMs) {
  uint16_t peerDelay = 0;
  if (m_context.hasPeerManager() && m_context.getPeerDelay(uid, peerDelay)) {
    protocol::PAudioReport_v4 report;
    report.field1 = m_context.channelId();
    report.field2 = m_context.localUid();
    report.peerUid = uid;
    report.field4 = static_cast<uint32_t>(s.reportBase);
    report.field5 = s.reportBase == -1 ? 0 : static_cast<uint16_t>(s.reportCurrent - s.reportBase);
    report.field6 = static_cast<uint16_t>(s.reportAge);
    report.field7 = requestMs - static_cast<uint64_t>(static_cast<int64_t>(s.reportAge));
    report.delayA = static_cast<uint16_t>(s.networkDelay + peerDelay);
    report.delayB = static_cast<uint16_t>(s.jitterBufferDelay);
    report.lost = s.lossRate;
    report.field11 = static_cast<uint16_t>(s.reportValue);
    signal::AudioReportData2 side;
    side.valueA = s.reportDataA;
    side.valueB = s.reportDataB;
    m_context.signals().audioReport(report, side);

    RemoteAudioStats stats = {};
    stats.uid = uid;
    stats.quality = QualityFromLoss(s.lossRate);
    stats.networkTransportDelay = static_cast<int>(s.networkDelay) + peerDelay - kTransportDelayBaseMs;
    stats.jitterBufferDelay = s.jitterBufferDelay;
    stats.audioLossRate = s.lossRate;
    stats.numChannels = s.numChannels;
    stats.receivedSampleRate = s.receivedSampleRate;
    stats.receivedBitrate = s.receivedBitrate;
    {
      std::lock_guard<std::mutex> guard(m_peersLock);
      auto elapseRecord = m_audioElapse.find(uid);
      if (elapseRecord == m_audioElapse.end())
        log(LOG_FILTER_ERROR, "[che] GetJitterStatistics: no entry in map found for uid %d", static_cast<int>(uid));
      uint32_t& total = m_audioFrozenTotal[uid];
      total += static_cast<uint32_t>(s.frozenTime);
      stats.totalFrozenTime = static_cast<int>(total);
      int32_t elapse = elapseRecord == m_audioElapse.end() ? 0 : static_cast<int32_t>(elapseRecord->second.elapse());
      if (elapse <= 0) {
        log(LOG_FILTER_ERROR, "[che] GetJitterStatistics: not support mute/disable statics at the same time!");
        elapse = kNoElapse;
      }
      stats.frozenRate = static_cast<int>(total * 100u / static_cast<uint32_t>(elapse));
    }
    m_context.onRemoteAudioStats(stats);
    log(LOG_FILTER_DEBUG,
        "[che] GetJitterStatistics: numChannels %d, receivedSampleRate %dHz, receivedBitrate %dKbps, "
        "totalFrozenTime %dms, frozenRate %d%%",
        stats.numChannels, stats.receivedSampleRate, stats.receivedBitrate, stats.totalFrozenTime, stats.frozenRate);
  }
  InternalRemoteAudioStats internal;
  internal.counter[0] = static_cast<uint16_t>(s.jitterCounter1);
  internal.counter[1] = static_cast<uint16_t>(s.jitterCounter2);
  internal.counter[2] = static_cast<uint16_t>(s.jitterCounter3);
  internal.counter[3] = static_cast<uint16_t>(s.jitterCounter4);
  internal.counter[4] = static_cast<uint16_t>(s.jitterCounter5);
  internal.counter[5] = s.jitterCounter6;
  internal.reportAge = static_cast<uint32_t>(static_cast<int32_t>(s.reportAge));
  m_context.updateAudioTraceStats(internal);
}

int ChatEngine::GetRecapStatistics(unsigned char* data, int length) { return data && length > 0 ? 0 : -2; }

int ChatEngine::GetJitterStatisticsByPkt(int, long*, unsigned short*) { return 0; }

int ChatEngine::GetSpeakersReport(SpeakerInfo* speakers, int count, int totalVolume) {
  static_assert(sizeof(SpeakerInfo) == sizeof(AudioVolumeInfo), "the array is read as volume entries");
  m_context.onAudioVolumeIndication(reinterpret_cast<const AudioVolumeInfo*>(speakers), count, totalVolume);
  return 0;
}

int ChatEngine::GetActiveSpeakerUid(unsigned int uid) {
  m_context.onActiveSpeaker(uid);
  return 0;
}

int ChatEngine::GetLocalStats(LocalStats* stats) {
  if (!stats) return -2;
  LocalAudioStats local = {};
  local.numChannels = stats->numChannels;
  local.sentSampleRate = stats->sentSampleRate;
  local.sentBitrate = stats->sentBitrate;
  m_context.onLocalAudioStats(local);
  log(LOG_FILTER_DEBUG, "[che] LocalAudioStats: numChannels %d, sentSampleRate %dHz, sentBitrate %dKbps",
      local.numChannels, local.sentSampleRate, local.sentBitrate);
  return 0;
}

void ChatEngine::onAudioUplinkStat(int, const protocol::PSpeakerReport& report) {
  if (!m_audioEngine) return;
  const protocol::simple_receive_stat_data& s = report.stat;
  media::AudioUplinkFeedback feedback = {{s.bitrate, s.jitter95, s.jitterMax, s.lossRate400, s.lossRate800,
                                          s.lossRate, s.delay}};
  uint8_t frames = 255;
  uint8_t interleave = 255;
  if (!m_context.getAudioFecFrame(frames, interleave)) frames = interleave = 255;
  int code = m_audioEngine->adaptMultiFrame(feedback, frames, interleave);
  if (code > 0) applyAudioFEC(code);
}

void ChatEngine::onVurQosStatForACM(int, const signal::QosData& qos) {
  if (!m_audioEngine || qos.audioUp.received == 0 || !m_context.hasCallManager()) return;
  uint8_t frames = 0;
  uint8_t interleave = 0;
  if (!m_context.getAudioFecFrame(frames, interleave)) frames = interleave = 0;
  int code = m_audioEngine->applyVurQosStat(static_cast<int>(qos.audioDown.lossRate),
                                            static_cast<int>(qos.audioUp.lossRate), static_cast<int>(qos.rtt),
                                            frames, interleave);
  if (code > 0) applyAudioFEC(code);
}

void ChatEngine::setVurQosStatForACM(bool enable) {
  if (m_audioEngine) m_audioEngine->setAudioVurQosStatForACM(enable);
}

int ChatEngine::getAudioMultiFrameInterleaveStatus(int& frames, int& interleave) {
  if (!m_audioEngine) return -7;
  return m_audioEngine->getMultiFrameInterleaveStatus(frames, interleave);
}

// Through the media engine's key, so its bindings run the codec policy.
int ChatEngine::setAudioCodec(const char* name) {
  if (!m_chatEngine) return -7;
  if (!name || !*name) return -2;
  commons::cjson::JsonWrapper request;
  request.setObjectType();
  request.setStringValue("che.audio.codec.name", name);
  return m_context.configEngine().onSetParameters(nullptr, request.toString(), false, true, std::string());
}

void ChatEngine::applyAudioFEC(int code) {
  const int frames = (code >> 4) & 0xF;
  const int interleave = code & 0x7;
  const int mode = (code >> 30) & 1;
  if (((code >> 16) & 0xFF) == 0x7A) setAudioCodec("OPUSFB");
  if (!m_context.hasCallManager()) return;
  if (mode == 0) {
    if (m_audioEngine) m_audioEngine->setMultiFrameInterleave(1, 0);
    if (!m_context.setAudioFecFrame(frames, interleave)) return;
  } else {
    if (!m_context.setAudioFecFrame(1, 0)) return;
    if (m_audioEngine) m_audioEngine->setMultiFrameInterleave(frames, interleave);
  }
  m_context.setEventCounter(26, static_cast<unsigned>(frames));
  m_context.setEventCounter(27, static_cast<unsigned>(interleave));
}

// ---------------------------------------------------------------------------
// Engine errors and warnings; listener report; audio/video sync

void ChatEngine::OnChatEngineError(int code) {
  switch (code) {
    case 701:
    case 1014:
    case 1016:
    case 1019:
    case 1031:
      reportChatEngineError(code, false);
      break;
    default:
      reportChatEngineError(code, true);
  }
}

void ChatEngine::OnChatEngineWarning(int code) { reportChatEngineError(code, false); }

void ChatEngine::reportChatEngineError(int code, bool isError) {
  ICallContext* context = &m_context;
  auto report = [context, code, isError]() {
    if (isError)
      context->onError(code, nullptr);
    else
      context->onWarning(code, nullptr);
  };
  if (m_queue)
    postEvent(report);
  else
    report();
}

void ChatEngine::reportVqcStat() {
  if (!m_videoEngine) return;
  media::VideoQualityStats stats = {};
  if (m_videoEngine->getVisualQualityStats(&stats) != 0) return;
  m_context.reportVqcStat(stats.values);
}

void ChatEngine::reportVideoInitialOptions() {
  if (!m_videoEngine) return;
  media::VideoSendOptions options = {};
  if (m_videoEngine->getSendOptions(&options) != 0) return;
  protocol::PVideoInitialOptions record;
  record.isSendVideoPacedEnabled = options.dynamicPacing != 0;
  record.isVideoFecEnabled = options.fecEnabled != 0;
  record.videoFecMethod = options.fecMethod;
  record.localFallbackOption = m_context.localPublishFallbackOption();
  record.remoteFallbackOption = m_context.remoteSubscribeFallbackOption();
  m_context.reportVideoInitialOptions(record);
}

void ChatEngine::onVideoListenerStat(uint32_t uid, const protocol::S2LInfo& info) {
  std::lock_guard<std::mutex> guard(m_peersLock);
  m_s2lInfo[uid] = info;
}

void ChatEngine::onAudioVideoSync(uint32_t uid, int a, int b, int c) {
  if (!m_chatEngine) return;
  const uint64_t tick = m_context.lastVideoTick();
  const uint64_t now = m_context.clock().steadyMs();
  const bool videoActive = tick != 0 && now - tick < kVideoActiveMs;
  if (m_audioEngine) m_audioEngine->setExternalJitterInfo(uid, a, b, videoActive);
  if (m_videoEngine) {
    int figures[2] = {b, c};
    m_videoEngine->getAvSyncFigures(uid, figures, 2);
  }
}

// ---------------------------------------------------------------------------
// Performance counters

namespace {

void Merge(commons::perf_counter_data& into, const commons::perf_counter_data& from) {
  into.waiting += from.waiting;
  if (from.taken != 0) {
    into.taken += from.taken;
    if (from.mean_wait_ms > into.mean_wait_ms) into.mean_wait_ms = from.mean_wait_ms;
  }
  if (from.max_wait_ms > into.max_wait_ms) into.max_wait_ms = from.max_wait_ms;
}

}  // namespace

void ChatEngine::onCollectInboundPerfCounters(commons::perf_counter_data& data) {
  for (TaskQueue* queue : {m_queue.get(), m_queueVideo.get()}) {
    commons::perf_counter_data figures;
    if (queue && queue->get_perf_counter_data(figures)) Merge(data, figures);
  }
  // Nothing counts into the first statistics counter: it is reported as it stands.
  if (m_context.setEventCounter(28, m_statCounters[0])) {
    m_statCounters[0] = 0;
    if (m_context.videoEnabled()) {
      m_context.setEventCounter(29, m_moreStatCounters[0]);
      m_moreStatCounters[0] = 0;
    }
  }
}

void ChatEngine::onCollectOutboundPerfCounters(commons::perf_counter_data& data) {
  for (commons::async_task* task : {m_audioTask.get(), m_videoTask.get()}) {
    commons::perf_counter_data figures;
    if (task && task->get_perf_counter_data(figures)) Merge(data, figures);
  }
}

// ---------------------------------------------------------------------------
// Video statistics

namespace {

// x ÷ period with x wrapped to 32 bits, 0 for an empty period.
int32_t PerPeriod(int64_t x, int32_t periodMs) { return periodMs > 0 ? static_cast<int32_t>(x) / periodMs : 0; }

template <typename T>
T Narrow(int64_t v) {
  return static_cast<T>(v);
}

// The engine's local block 1:1 into the record's widths.
protocol::PLocalVideoStat ToRecord(const media::IVideoListener::LocalVideoStat& l, int32_t targetFrameRate) {
  protocol::PLocalVideoStat r;
  r.highWidth = Narrow<uint16_t>(l.highWidth);
  r.highHeight = Narrow<uint16_t>(l.highHeight);
  r.highLastFrameNumber = Narrow<int32_t>(l.highLastFrameNumber);
  r.highBytesSent = l.highBytesSent;
  r.highFrames = l.highFrames;
  r.highQuantiser = l.highQuantiser;
  r.highPacketsSent = l.highPacketsSent;
  r.highCodecType = Narrow<uint16_t>(l.highCodecType);
  r.lowWidth = Narrow<uint16_t>(l.lowWidth);
  r.lowHeight = Narrow<uint16_t>(l.lowHeight);
  r.lowLastFrameNumber = Narrow<int32_t>(l.lowLastFrameNumber);
  r.lowBytesSent = l.lowBytesSent;
  r.lowFrames = l.lowFrames;
  r.lowQuantiser = l.lowQuantiser;
  r.lowPacketsSent = l.lowPacketsSent;
  r.lowCodecType = Narrow<uint16_t>(l.lowCodecType);
  r.bc1 = l.bc1;
  r.bc2 = l.bc2;
  r.sendTargetBitrate = l.sendTargetBitrate;
  r.targetFrameRate = targetFrameRate;
  r.rtpSendRate = l.rtpSendRate;
  r.enc9 = l.enc9;
  r.enc10 = l.enc10;
  r.enc11 = l.enc11;
  r.captureFrameRate = l.captureFrameRate;
  r.captureRate = l.captureRate;
  r.capturedPictures = l.capturedPictures;
  r.enc12 = Narrow<uint64_t>(l.enc12);
  r.framesEncoded = Narrow<uint16_t>(l.framesEncoded);
  r.enc16 = Narrow<uint16_t>(l.enc16);
  r.framesEncodedTotal = Narrow<uint16_t>(l.framesEncodedTotal);
  r.enc14 = Narrow<uint16_t>(l.enc14);
  r.enc15 = Narrow<uint16_t>(l.enc15);
  r.localRenderedFrames = Narrow<uint16_t>(l.localRenderedFrames);
  r.periodMs = Narrow<uint16_t>(l.periodMs);
  r.bc5 = Narrow<uint16_t>(l.bc5);
  r.bc4 = Narrow<uint16_t>(l.bc4);
  r.enc19 = Narrow<uint16_t>(l.enc19);
  r.uplinkFreezeCount = Narrow<uint16_t>(l.uplinkFreezeCount);
  r.bc7 = l.bc7;
  r.captureErrorState = Narrow<uint16_t>(l.captureErrorState);
  r.cameraKind = Narrow<uint16_t>(l.cameraKind);
  r.rendererType = Narrow<uint16_t>(l.rendererType);
  r.localLastRenderValue = Narrow<int32_t>(l.localLastRenderValue);
  r.zero1 = Narrow<uint16_t>(l.zero1);
  r.zero2 = Narrow<uint16_t>(l.zero2);
  r.featureWord = Narrow<uint16_t>(l.featureWord);
  return r;
}

}  // namespace

// The record the task hands on, with the summaries for the call statistics.
struct ChatEngine::VideoStatsRecord {
  protocol::PVideoStats stats;
  LocalVideoStats summary;
  RemoteVideoStats totals;
};

void ChatEngine::onVideoStat(const LocalVideoStat& local, RemoteVideoStat* remotes, int count) {
  if (!m_context.mediaLinkUp()) return;
  const int32_t targetFrameRate = local.targetFrameRate == -1 ? m_adjustFrameRate : local.targetFrameRate;
  auto record = std::make_shared<VideoStatsRecord>();
  protocol::PVideoStats& stats = record->stats;
  stats.local = ToRecord(local, targetFrameRate);

  const int32_t interval = local.periodMs;
  const int32_t highBitrate = PerPeriod(int64_t{local.highBytesSent} * 8, interval);
  const int32_t lowBitrate = PerPeriod(int64_t{local.lowBytesSent} * 8, interval);
  auto rate = [interval](int32_t frames) { return PerPeriod((int64_t{frames} + 1) * 1000, interval); };
  const int32_t highFrameRate = rate(local.highFrames);
  const int32_t lowFrameRate = rate(local.lowFrames);
  const int32_t captureFrameRate = rate(local.capturedPictures);
  const int32_t renderFrameRate = rate(local.localRenderedFrames);

  const int32_t targetBitrate = local.sendTargetBitrate;
  if (targetBitrate < m_prevTargetBitrate || targetFrameRate < m_prevTargetFrameRate)
    m_qualityAdaptIndication = 2;
  else if (targetBitrate > m_prevTargetBitrate)
    m_qualityAdaptIndication = 1;
  else
    m_qualityAdaptIndication = 0;
  m_prevTargetBitrate = targetBitrate;
  m_prevTargetFrameRate = targetFrameRate;

  // The application's local figures: the bridge turns the two counts into
  // rates over the period itself.
  stats.stat9 = stats.local.highWidth;
  stats.stat10 = stats.local.highHeight;
  stats.stat1 = highBitrate;
  stats.stat2 = lowBitrate;
  stats.stat5 = targetBitrate;
  stats.stat6 = targetFrameRate;
  stats.stat7 = local.rtpSendRate;
  stats.stat8Milli = static_cast<int32_t>(int64_t{captureFrameRate} * 1000);
  stats.period = interval;
  stats.count3 = static_cast<uint32_t>(local.framesEncoded);
  stats.count4 = static_cast<uint32_t>(local.localRenderedFrames);
  stats.stat11 = m_qualityAdaptIndication;

  LocalVideoStats& summary = record->summary;
  summary.width = stats.local.highWidth;
  summary.height = stats.local.highHeight;
  summary.highBitrate = Narrow<uint16_t>(highBitrate);
  summary.lowBitrate = Narrow<uint16_t>(lowBitrate);
  summary.framesEncoded = Narrow<uint16_t>(local.framesEncoded);
  summary.highFrameRate = Narrow<uint16_t>(highFrameRate);
  summary.lowFrameRate = Narrow<uint16_t>(lowFrameRate);
  summary.captureFrameRate = Narrow<uint16_t>(captureFrameRate);
  summary.encodeFigure = Narrow<uint16_t>(local.enc14);
  summary.renderFrameRate = Narrow<uint16_t>(renderFrameRate);
  summary.targetBitrate = Narrow<uint16_t>(targetBitrate);
  summary.targetFrameRate = Narrow<uint16_t>(targetFrameRate);
  summary.qualityAdaptIndication = Narrow<uint16_t>(m_qualityAdaptIndication);
  summary.interval = Narrow<uint16_t>(interval);
  summary.quantiser = Narrow<uint16_t>(local.highQuantiser);
  summary.frames = static_cast<uint32_t>(local.framesEncoded);

  RemoteVideoStats& totals = record->totals;
  int32_t lastPeriod = 0;
  for (int i = 0; remotes && i < count; ++i) {
    const RemoteVideoStat& s = remotes[i];
    if (s.uid == 0) continue;
    protocol::PRemoteVideoStat r;
    {
      std::lock_guard<std::mutex> guard(m_peersLock);
      auto info = m_s2lInfo.find(s.uid);
      r.stat8 = info == m_s2lInfo.end() ? 0 : info->second.lossRate;
    }
    const int32_t period = s.periodMs;
    r.uid = s.uid;
    r.delay = s.renderReportMax;
    r.receivedBitrate = PerPeriod(int64_t{s.bytesReceived} * 8, period);
    r.renderReportRate = PerPeriod((int64_t{s.renderReports} + 1) * 1000, period);
    r.packetRate = PerPeriod((int64_t{s.packetsReceived} + 1) * 1000, period);
    r.width = Narrow<uint16_t>(s.renderWidth);
    r.height = Narrow<uint16_t>(s.renderHeight);
    r.maxFecRecoveryPercent = s.maxFecRecoveryPercent;
    r.bytesReceived = s.bytesReceived;
    r.flags = s.isLowStream == 1 ? 1 : 0;
    r.otherDecodeResults = s.otherDecodeResults;
    r.failedFrames = s.failedFrames;
    r.decodeResult4Count = s.decodeResult4Count;
    r.maxRenderGap = s.maxRenderGap;
    r.rxStreamType = s.isLowStream;
    r.reservedFlag = s.reservedFlag;
    r.reservedValue = s.reservedValue;
    r.lastCodecType = Narrow<uint16_t>(s.lastCodecType);
    r.period = period;
    r.packetsReceived = Narrow<uint16_t>(s.packetsReceived);
    r.otherDecodeCount = Narrow<uint16_t>(s.otherDecodeResults);
    r.renderedFrames = Narrow<uint16_t>(s.renderedFrames);
    r.outputDrops = Narrow<uint16_t>(s.outputDrops);
    r.renderReports = Narrow<uint16_t>(s.renderReports);
    r.decodeValueA = Narrow<uint16_t>(s.decodeValueA);
    r.count7 = Narrow<uint16_t>(PerPeriod((int64_t{s.countedFrames} + 1) * 1000, period));
    r.decoderOutputFrameRate = Narrow<uint16_t>(PerPeriod((int64_t{s.renderedFrames} + 1) * 1000, period));
    r.decodeValueB = Narrow<uint16_t>(s.decodeValueB);
    r.freeze600Count = Narrow<uint16_t>(s.freeze600Count);
    r.freeze600Ms = Narrow<uint16_t>(s.freeze600Ms);
    r.freeze500Count = Narrow<uint16_t>(s.freeze500Count);
    r.freeze500Ms = Narrow<uint16_t>(s.freeze500Ms);
    r.lastDecodeFlag = s.lastDecodeFlag;
    r.rendererType = s.rendererType;
    {
      std::lock_guard<std::mutex> guard(m_peersLock);
      uint32_t& total = m_videoFrozenTotal[s.uid];
      total += static_cast<uint32_t>(s.freeze500Ms);
      auto elapseRecord = m_videoElapse.find(s.uid);
      if (elapseRecord == m_videoElapse.end())
        elapseRecord = m_videoElapse.emplace(s.uid, PeerElapseStatus(&m_context.clock())).first;
      const uint32_t elapse = static_cast<uint32_t>(elapseRecord->second.elapse());
      uint32_t frozenRate = 0;
      if (elapse < total)
        frozenRate = 100;
      else if (elapse != 0)
        frozenRate = total * 100u / elapse;
      r.stat10 = static_cast<int32_t>(total);
      r.stat11 = static_cast<int32_t>(frozenRate);
    }
    stats.remotes.push_back(r);
    totals.packetsReceived = static_cast<uint16_t>(totals.packetsReceived + r.packetsReceived);
    totals.otherDecodeResults = static_cast<uint16_t>(totals.otherDecodeResults + r.otherDecodeCount);
    totals.renderedFrames = static_cast<uint16_t>(totals.renderedFrames + r.renderedFrames);
    totals.outputDrops = static_cast<uint16_t>(totals.outputDrops + r.outputDrops);
    totals.renderReports = static_cast<uint16_t>(totals.renderReports + r.renderReports);
    totals.decodeValueA = static_cast<uint16_t>(totals.decodeValueA + r.decodeValueA);
    totals.lastDecodeFlag = r.lastDecodeFlag;
    lastPeriod = period;
  }
  totals.periodSum += static_cast<uint32_t>(lastPeriod);
  if (!m_queue) return;
  postFigure(kVideoStatsFigure,
      [this, record]() {
        if (!m_context.hasPeerManager()) return;
        auto& list = record->stats.remotes;
        for (auto it = list.begin(); it != list.end();) {
          if (!m_context.isPeerOnline(it->uid)) {
            it = list.erase(it);
            continue;
          }
          bool fromVur = false;
          if (m_context.getPeerLastRxAVSourceFromVur(it->uid, fromVur)) it->flags |= fromVur ? 2 : 4;
          int type = -1;
          it->rxStreamType = m_context.getPeerActualVideoStreamType(it->uid, type) ? type : -1;
          ++it;
        }
        m_context.signals().videoStats(record->stats);
        m_context.updateVideoTraceStats(record->summary, record->totals);
      });
}

}  // namespace che
}  // namespace rtc
}  // namespace tavro
