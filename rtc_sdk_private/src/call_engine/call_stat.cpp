#include "rtc_sdk_private/src/call_engine/call_stat.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <list>

#include "rtc_sdk/src/base/log.h"
#include "rtc_sdk/src/call/call_context_impl.h"
#include "rtc_sdk/src/call/call_parameter_collection.h"
#include "rtc_sdk/src/call/call_reporter_interface.h"
#include "rtc_sdk/src/call/call_services.h"
#include "rtc_sdk/src/call/call_signal_collection.h"
#include "rtc_sdk/src/call/peer_manager.h"
#include "rtc_sdk/src/call/peer_manager_interface.h"

namespace tavro {
namespace rtc {

namespace {

constexpr uint32_t kTickMs = 2000;

// 1 for the same millisecond, the largest value when `now` is earlier.
uint32_t elapsedSince(uint32_t now, uint32_t then) {
  const int32_t d = static_cast<int32_t>(now - then);
  if (d == 0) return 1;
  if (d < 0) return INT32_MAX;
  return static_cast<uint32_t>(d);
}

// Rates saturate at the 32-bit field's top: a tick 1 ms after the last one
// would otherwise overflow it (and the double's conversion).
uint32_t kbps(uint32_t now, uint32_t before, uint32_t elapsedMs) {
  return static_cast<uint32_t>(std::min(static_cast<double>(now - before) * 8 / elapsedMs, 4294967295.0));
}

uint32_t perSecond(uint32_t now, uint32_t before, uint32_t elapsedMs) {
  return static_cast<uint32_t>(
      std::min<uint64_t>(static_cast<uint64_t>(now - before) * 1000 / elapsedMs, UINT32_MAX));
}

// The 16-bit unit at `pos` of a record, 0 past its end.
template <class T>
uint16_t unit16(const T& record, size_t pos) {
  uint16_t v = 0;
  if ((pos + 1) * 2 <= sizeof(T)) std::memcpy(&v, reinterpret_cast<const char*>(&record) + pos * 2, 2);
  return v;
}

template <class T>
uint32_t unit32(const T& record, size_t pos) {
  uint32_t v = 0;
  if (pos * 2 + 4 <= sizeof(T)) std::memcpy(&v, reinterpret_cast<const char*>(&record) + pos * 2, 4);
  return v;
}

// Sum × scale / count; the sum as it is for a count of 0.
int scaled(uint32_t sum, uint32_t scale, uint32_t count) {
  return static_cast<int>(count ? static_cast<uint64_t>(sum) * scale / count : sum);
}

}  // namespace

std::string CallStat::durationText(uint32_t s) {
  const unsigned h = s / 3600, m = s % 3600 / 60, r = s % 60;
  char text[40];
  if (h > 0) {
    std::snprintf(text, sizeof text, "%uh%um%us", h, m, r);
  } else if (m > 0) {
    std::snprintf(text, sizeof text, "%um%us", m, r);
  } else {
    std::snprintf(text, sizeof text, "%us", r);
  }
  return text;
}

std::string CallStat::sizeText(uint32_t v) {
  char text[40];
  if (v > 1048575) {
    std::snprintf(text, sizeof text, "%u.%uM", v >> 20, (v >> 10) & 1023);
  } else if (((v >> 10) & 1023) != 0) {
    std::snprintf(text, sizeof text, "%u.%uK", (v >> 10) & 1023, v & 1023);
  } else {
    std::snprintf(text, sizeof text, "%u", v & 1023);
  }
  return text;
}

CallStat::CallStat(ICallStatEnv& env, CallContext::SignalCollection* signals, std::unique_ptr<ICallStatEnv> owned)
    : owned_(std::move(owned)), env_(env) {
  traffic_.startMs = env_.clock().wallMs();
  monitor_.reset(new SystemMonitor(env_));
  timer_ = env_.clock().createTimer([this] { onTimer(false); }, kTickMs, true);
  if (signals) {
    signals->qosReport.connect(this, &CallStat::onVurQosStat);
    signals->networkChanged.connect(monitor_.get(), &SystemMonitor::onNetworkChanged);
    signals->zeziEvent.connect(monitor_.get(), &SystemMonitor::onZeziEvent);
    signals->countersReported.connect(monitor_.get(), &SystemMonitor::onDoneReportCounters);
  }
}

CallStat::~CallStat() {
  timer_.reset();
  const uint64_t total = static_cast<uint64_t>(traffic_.txBytes) + traffic_.rxBytes;
  commons::log(commons::LOG_FILTER_INFO, "**CALL STATS: duration %s, tx %s bytes, rx %s bytes, total %s bytes",
               durationText(traffic_.duration).c_str(), sizeText(traffic_.txBytes).c_str(),
               sizeText(traffic_.rxBytes).c_str(), sizeText(static_cast<uint32_t>(total)).c_str());
  RtcStats stats{};
  toRtcStats(stats);
  env_.notifyLeaveChannel(stats);
}

void CallStat::cacheError(int code) {
  std::lock_guard<std::mutex> guard(errorLock_);
  // At most 100 kept: the 101st pushes the oldest out.
  if (errors_.size() >= 100) errors_.pop_front();
  errors_.push_back(code);
}

std::vector<int32_t> CallStat::cachedErrors() {
  std::lock_guard<std::mutex> guard(errorLock_);
  return std::vector<int32_t>(errors_.begin(), errors_.end());
}

void CallStat::updateAudioTraceStats(const InternalRemoteAudioStats& stats) {
  for (int i = 0; i < 6; ++i) trace_.audio[i] = static_cast<uint16_t>(trace_.audio[i] + stats.values[i]);
  trace_.audioSamples += stats.samples;
}

void CallStat::updateVideoTraceStats(const che::LocalVideoStats& local, const che::RemoteVideoStats& remote) {
  trace_.latestL0 = unit16(local, 0);
  trace_.latestL1 = unit16(local, 1);
  for (int k = 2; k <= 14; ++k) trace_.local[k - 2] = static_cast<uint16_t>(trace_.local[k - 2] + unit16(local, k));
  trace_.localFrames += unit32(local, 16);
  for (int k = 0; k < 6; ++k) trace_.remote[k] = static_cast<uint16_t>(trace_.remote[k] + unit16(remote, k));
  trace_.remoteFrames += unit32(remote, 8);
  trace_.remoteGauge = static_cast<uint8_t>(unit16(remote, 6) & 0xFF);
  const uint16_t l4 = unit16(local, 4), l8 = unit16(local, 8), r2 = unit16(remote, 2), r5 = unit16(remote, 5);
  const int encoder = l4 ? l8 * 50 / l4 : 0;
  const int decoder = r2 ? r5 * 50 / r2 : 0;
  monitor_->setVideoCodecTimes(encoder, decoder, flags_[2], trace_.remoteGauge);
  commons::log(commons::LOG_FILTER_DEBUG, "[ep] video encoder/decoder %d/%d ms/10 frames", encoder, decoder);
}

void CallStat::countAssembledAudio(bool retransmission, uint8_t, uint32_t) {
  ++(retransmission ? packets_.resentAudio : packets_.assembledAudio);
}

void CallStat::countSentAudio(bool, uint8_t, uint32_t bytes) {
  traffic_.audioTxBytes += bytes;
  ++packets_.sentAudio;
}

void CallStat::countSentVideo(uint8_t, bool, uint32_t bytes) {
  traffic_.videoTxBytes += bytes;
  ++packets_.sentVideo;
}

void CallStat::recordSend(Kind kind, bool failed, uint32_t elapsedMs) {
  switch (kind) {
    case kAudioFrame:
      monitor_->processTime().add(SystemMonitor::kAudioSend, elapsedMs);
      if (failed) ++packets_.audioSendFailures;
      break;
    case kAudioPacket:
      if (failed) ++packets_.audioSendFailures;
      break;
    case kVideoPacket:
      monitor_->processTime().add(SystemMonitor::kVideoSend, elapsedMs);
      if (failed) ++packets_.videoSendFailures;
      break;
  }
}

void CallStat::recordReceive(Kind kind, bool dropped, uint32_t bytes, uint32_t elapsedMs) {
  switch (kind) {
    case kAudioFrame:
      break;
    case kAudioPacket:
      traffic_.audioRxBytes += bytes;
      monitor_->processTime().add(SystemMonitor::kAudioRecv, elapsedMs);
      if (dropped) ++packets_.audioReceiveFailures;
      break;
    case kVideoPacket:
      traffic_.videoRxBytes += bytes;
      ++packets_.receivedVideo;
      monitor_->processTime().add(SystemMonitor::kVideoRecv, elapsedMs);
      if (dropped) ++packets_.videoReceiveFailures;
      break;
  }
}

void CallStat::onVurQosStat(int, const signal::QosData& data) {
  quality_[0].push_back(data.videoDown);
  quality_[1].push_back(data.videoUp);
  quality_[2].push_back(data.audioDown);
  quality_[3].push_back(data.audioUp);
}

void CallStat::onTimer(bool force) {
  const uint32_t now = static_cast<uint32_t>(env_.clock().steadyMs());
  const uint32_t elapsed = firstTick_ ? kTickMs : elapsedSince(now, lastTick_);
  const int64_t deviation = elapsed == 1 ? 1999 : std::llabs(static_cast<int64_t>(elapsed) - kTickMs);
  monitor_->setTimerDeviation(static_cast<int32_t>(std::min<int64_t>(deviation, INT32_MAX)));
  monitor_->onUpdate(elapsed);

  if (!hasPrint_ || static_cast<int32_t>(now - lastPrint_) > 30000) {
    if (hasPrint_ && TAVRO_RTC_LOG_ENABLED(commons::LOG_FILTER_INFO)) {
      commons::log(commons::LOG_FILTER_INFO, "%s", statLine().c_str());
    } else if (hasPrint_) {
      monitor_->resetCpuMaxima();
    }
    lastPrint_ = now;
    hasPrint_ = true;
  }

  const uint32_t gap = hasReport_ ? elapsedSince(now, lastReport_) : INT32_MAX;
  const bool due = gap > 6000 || (force && gap >= 3000) || (!force && env_.quickReport());
  if (due) {
    const bool first = !hasReport_;
    lastReport_ = now;
    hasReport_ = true;
    if (first) {
      takeReportSnapshot_ = true;
    } else {
      reportWindow(gap);
    }
  }

  updateStat(tickSnapshot_, elapsed);
  firstTick_ = false;
  lastTick_ = now;
  RtcStats stats{};
  toRtcStats(stats);
  env_.notifyRtcStats(stats);
  tickSnapshot_ = traffic_;
  // The first window's rates start here, not at the engine's start.
  if (takeReportSnapshot_) {
    reportSnapshot_ = traffic_;
    takeReportSnapshot_ = false;
  }
  env_.mediaEnginePeriodic();
}

void CallStat::updateStat(const Traffic& s, uint32_t elapsed) {
  const CallTrafficTotals totals = env_.trafficTotals();
  const uint32_t reportBytes = env_.reportBytes();
  Traffic& t = traffic_;
  if (!firstTick_) {
    t.txKbps = kbps(totals.txBytes, s.txBytes, elapsed);
    t.rxKbps = kbps(totals.rxBytes, s.rxBytes, elapsed);
    t.audioTxKbps = kbps(t.audioTxBytes, s.audioTxBytes, elapsed);
    t.audioRxKbps = kbps(t.audioRxBytes, s.audioRxBytes, elapsed);
    t.videoTxKbps = kbps(t.videoTxBytes, s.videoTxBytes, elapsed);
    t.videoRxKbps = kbps(t.videoRxBytes, s.videoRxBytes, elapsed);
    t.broadcastTxKbps = kbps(t.broadcastTxBytes, s.broadcastTxBytes, elapsed);
    t.broadcastRxKbps = kbps(t.broadcastRxBytes, s.broadcastRxBytes, elapsed);
    t.reportKbps = kbps(reportBytes, s.reportBytes, elapsed);
    t.txPacketRate = perSecond(totals.txPackets, s.txPackets, elapsed);
    t.rxPacketRate = perSecond(totals.rxPackets, s.rxPackets, elapsed);
  }
  t.txBytes = totals.txBytes;
  t.rxBytes = totals.rxBytes;
  t.txPackets = totals.txPackets;
  t.rxPackets = totals.rxPackets;
  t.reportBytes = reportBytes;
  t.duration = static_cast<uint32_t>((env_.clock().wallMs() - t.startMs) / 1000);
  PeerP2PStat p2p;
  if (env_.p2pStat(p2p)) {
    // The record's first five 16-bit figures, in its order.
    t.p2p[0] = p2p.audio.txLost;
    t.p2p[1] = p2p.audio.rxLost;
    t.p2p[2] = p2p.audio.txRate;
    t.p2p[3] = p2p.audio.rxRate;
    t.p2p[4] = p2p.video.txLost;
  }
  commons::log(commons::LOG_FILTER_DEBUG,
               "start duration: %d s, calc duration: %d ms, byte rate (kbps): tx=%u, rx=%u, total=%u, audio bitrate tx=%u",
               static_cast<int>(t.duration), static_cast<int>(elapsed), t.txKbps, t.rxKbps,
               static_cast<unsigned>(t.txKbps + t.rxKbps), t.audioTxKbps);
}

void CallStat::toRtcStats(RtcStats& stats) const {
  const Traffic& t = traffic_;
  stats.duration = t.duration;
  stats.txBytes = t.txBytes;
  stats.rxBytes = t.rxBytes;
  stats.txAudioBytes = t.audioTxBytes;
  stats.txVideoBytes = t.videoTxBytes;
  stats.rxAudioBytes = t.audioRxBytes;
  stats.rxVideoBytes = t.videoRxBytes;
  stats.txKBitRate = t.txKbps;
  stats.rxKBitRate = t.rxKbps;
  stats.rxAudioKBitRate = t.audioRxKbps;
  stats.txAudioKBitRate = t.audioTxKbps;
  stats.rxVideoKBitRate = t.videoRxKbps;
  stats.txVideoKBitRate = t.videoTxKbps;
  stats.lastmileDelay = static_cast<unsigned short>(env_.roundTripMs() / 2);
  uint16_t first = 0, second = 0;
  if (env_.mediaEngineFigures(first, second)) {
    stats.mediaEngineStat1 = first;
    stats.mediaEngineStat2 = second;
  }
  stats.userCount = env_.inChannel() ? static_cast<unsigned>(env_.peerCount() + 1) : 0;
  stats.cpuAppUsage = monitor_->appCpu() / 100.0;
  stats.cpuTotalUsage = monitor_->totalCpu() / 100.0;
}

std::string CallStat::statLine() {
  const unsigned app = monitor_->maxAppCpu(), total = monitor_->maxTotalCpu();
  char text[256];
  std::snprintf(text, sizeof text,
                "**CALL STATS: duration %s cpu app/total %u.%u/%u.%u battery %d tx/rx: %s/%s kbps %s/%s bytes",
                durationText(traffic_.duration).c_str(), app / 100, app % 100, total / 100, total % 100,
                static_cast<int>(monitor_->batteryLevel()), sizeText(traffic_.txKbps).c_str(),
                sizeText(traffic_.rxKbps).c_str(), sizeText(traffic_.txBytes).c_str(),
                sizeText(traffic_.rxBytes).c_str());
  monitor_->resetCpuMaxima();
  return text;
}

void CallStat::reportWindow(uint32_t gap) {
  updateStat(reportSnapshot_, gap);
  updateChatEngineCounters(gap);
  updateTraceCounters(gap);
  updateQosCounters(gap);
  ICallReporter* reporter = env_.reporter();
  ICallCounterReporter* counters = env_.counterReporter();
  if (!reporter || !counters) return;
  reportEventCounters(*reporter, *counters);
  counters->reportCounters();
  counters->reportPeerAudioBitrates(env_.peerAudioBitrates());
  reportSnapshot_ = traffic_;
}

void CallStat::reportEventCounters(ICallReporter& r, ICallCounterReporter& counters) {
  const Traffic& t = traffic_;
  auto set = [&r](int id, int64_t value) { r.setEventCounter(id, static_cast<unsigned>(value)); };
  set(132, env_.networkInfo().network_type);
  counters.calcRttValue();
  set(60, t.txKbps);
  set(61, t.rxKbps);
  set(22, t.audioTxKbps);
  set(23, t.audioRxKbps);
  set(62, t.txBytes / 1024);
  set(63, t.rxBytes / 1024);
  set(64, t.txPacketRate);
  set(65, t.rxPacketRate);
  set(120, t.p2p[2]);
  set(121, t.p2p[3]);
  set(122, t.p2p[0]);
  set(123, t.p2p[1]);
  set(67, t.p2p[4]);
  set(68, t.broadcastTxKbps);
  set(69, t.broadcastRxKbps);
  set(70, t.reportKbps);
  set(71, env_.peerCount());
  set(42, env_.muteFlags());
  int role = 0;
  if (env_.reportedClientRole(role)) set(58, role);
  {
    std::lock_guard<std::mutex> guard(errorLock_);
    for (int i = 0; i < 3; ++i) {
      const size_t n = errors_.size();
      set(38 + i, n > static_cast<size_t>(i) ? errors_[n - 1 - i] : -1);
    }
    errors_.clear();
  }
  const CallTrafficTotals totals = env_.trafficTotals();
  set(124, totals.damagedPackets);
  set(125, totals.exceedMtuPackets);
}

void CallStat::updateChatEngineCounters(uint32_t gap) {
  ICallReporter* r = env_.reporter();
  uint32_t f[37] = {};
  if (!r || !env_.engineEvents(f)) return;
  static const int kPlain[][2] = {{3, 11},  {4, 12},  {5, 13},  {6, 14},  {7, 18},  {8, 17},
                                  {9, 19},  {13, 20}, {14, 21}, {10, 34}, {11, 35}, {12, 36},
                                  {16, 28}, {20, 25}, {21, 26}, {35, 15}, {36, 16}};
  for (const auto& row : kPlain) r->setEventCounter(row[0], f[row[1]]);
  const uint32_t* p = events_;
  auto rate = [&](int field) { return static_cast<uint64_t>(f[field] - p[field]) * 1000 / gap; };
  r->setEventCounter(15, static_cast<unsigned>(std::min<uint64_t>(rate(27), 1000)));
  r->setEventCounter(19, static_cast<unsigned>(std::min<uint64_t>(rate(24), 1000)));
  for (const auto& row : {std::make_pair(17, 22), std::make_pair(18, 23)}) {
    const float v = static_cast<float>(f[row.second] - p[row.second]) * 1000.0f / static_cast<float>(gap) + 0.5f;
    r->setEventCounter(row.first, static_cast<unsigned>(std::min(v, 1000.0f)));
  }
  r->setEventCounter(86, static_cast<unsigned>(rate(31)));
  trace_.chatRates[0] = static_cast<int32_t>(rate(29));
  trace_.chatRates[1] = static_cast<int32_t>(rate(30));
  r->setEventCounter(24, flags_[0]);
  r->setEventCounter(25, flags_[1]);
  r->setEventCounter(37, flags_[2]);
  std::memcpy(events_, f, sizeof events_);
}

void CallStat::updateTraceCounters(uint32_t gap) {
  ICallReporter* r = env_.reporter();
  const Trace& tr = trace_;
  const PacketCounts& pc = packets_;
  if (r) {
    auto set = [r](int id, int value) { r->setEventCounter(id, static_cast<unsigned>(value)); };
    auto rate = [gap](uint32_t count) { return static_cast<int>(static_cast<uint64_t>(count) * 1000 / gap); };
    set(76, static_cast<int>(tr.further[0]));
    set(77, static_cast<int>(tr.further[1]));
    set(78, tr.chatRates[0]);
    set(79, tr.chatRates[1]);
    set(80, tr.audio[0]);
    for (int i = 1; i < 6; ++i) set(80 + i, scaled(tr.audio[i], 1000, tr.audioSamples));
    set(106, rate(pc.sentAudio));
    set(108, rate(pc.assembledAudio));
    set(109, rate(pc.resentAudio));
    set(110, static_cast<int>(pc.audioSendFailures));
    set(111, static_cast<int>(pc.audioReceiveFailures));
    if (env_.videoEnabled()) {
      const uint32_t n = tr.localFrames, m = tr.remoteFrames;
      auto L = [&tr](int k) { return static_cast<uint32_t>(tr.local[k - 2]); };
      auto R = [&tr](int k) { return static_cast<uint32_t>(tr.remote[k]); };
      set(87, tr.latestL0);
      set(88, tr.latestL1);
      set(89, scaled(L(2), 1000, n));
      set(90, scaled(L(3), 1000, n));
      set(91, scaled(L(4), 1000, n));
      set(92, scaled(L(6), 1000, n));
      set(93, scaled(L(7), 1000, n));
      set(130, static_cast<int>(L(5)));
      set(30, scaled(L(8), 50, L(4)));
      set(97, scaled(L(9), 8, n));
      set(100, scaled(L(12), 8, n));
      set(96, scaled(L(10), 1000, n));
      set(95, scaled(L(11), 1000, n));
      set(99, scaled(L(13), 1000, n));
      set(98, scaled(L(14), 1000, n));
      set(101, scaled(R(0), 1000, m));
      set(102, scaled(R(1), 1000, m));
      set(104, scaled(R(3), 1000, m));
      set(105, scaled(R(4), 1000, m));
      set(112, rate(pc.sentVideo));
      set(113, rate(pc.receivedVideo));
      set(114, static_cast<int>(pc.videoSendFailures));
      set(115, static_cast<int>(pc.videoReceiveFailures));
    }
    // Their increments of 110, 111, 114 and 115 come on top.
    env_.reportObserverStats(*r);
  }
  trace_ = Trace();
  packets_ = PacketCounts();
}

void CallStat::updateQosCounters(uint32_t gap) {
  ICallReporter* r = env_.reporter();
  if (!r) {
    // Nobody consumes them: keep the queues from growing all call long.
    for (auto& queue : quality_) queue.clear();
    return;
  }
  static const struct {
    int counter;
    const char* text;
  } kQueues[4] = {{127, "update video to client qos: -------"},
                  {129, "update video to vur qos: -------"},
                  {126, "update audio to client qos: -------"},
                  {128, "update audio to vur qos: -------"}};
  const uint64_t now = env_.clock().steadyMs();
  for (int q = 0; q < 4; ++q) {
    std::deque<signal::QosQuality>& queue = quality_[q];
    commons::log(commons::LOG_FILTER_DEBUG, "%s", kQueues[q].text);
    // A record from the future counts as older than the gap.
    while (!queue.empty() && (queue.front().updateTs > now || now - queue.front().updateTs > gap)) {
      commons::log(commons::LOG_FILTER_DEBUG, "Remove a deprecated quality");
      queue.pop_front();
    }
    int64_t sent = 0, received = 0;
    int counted = 0;
    bool havePrevious = false;
    uint64_t previous = 0;
    for (const signal::QosQuality& item : queue) {
      if (!havePrevious || item.updateTs != previous) {
        sent += item.sent;
        received += item.received;
        ++counted;
      }
      havePrevious = true;
      previous = item.updateTs;
    }
    queue.clear();
    const int loss = sent >= received && sent >= 90 ? static_cast<int>((sent - received) * 100 / sent) : 0;
    commons::log(commons::LOG_FILTER_DEBUG, "Averaged %d quality packages, lost: %d (%d/%d)", counted, loss,
                 static_cast<int>(sent), static_cast<int>(received));
    r->setEventCounter(kQueues[q].counter, static_cast<unsigned>(loss));
  }
}

namespace {

// The call statistics' environment in the real client.
class CallContextStatEnv : public ICallStatEnv {
 public:
  CallContextStatEnv(CallContext& call, CallStatHooks hooks) : call_(call), hooks_(std::move(hooks)) {}

  std::unique_ptr<ICpuSampler> createCpuSampler() override { return createSystemCpuSampler(); }
  std::unique_ptr<IPingTargets> createPingClient(IPingTargets::Callback callback, int intervalMs) override {
    return hooks_.pingClient ? hooks_.pingClient(std::move(callback), intervalMs) : nullptr;
  }
  commons::network::network_info_t networkInfo() override {
    return hooks_.networkInfo ? hooks_.networkInfo() : commons::network::network_info_t();
  }
  int pingInterval() override { return call_.parameters().network.pingInterval.value(); }
  bool pingGateway() override { return call_.parameters().network.pingGateway.value(); }
  ICallReporter* reporter() override {
    ICallManager* manager = call_.getCallManager();
    return manager ? manager->getCallReporter() : nullptr;
  }
  ICallCounterReporter* counterReporter() override {
    ICallManager* manager = call_.getCallManager();
    return manager ? manager->getCallCounterReporter() : nullptr;
  }
  bool engineEvents(uint32_t fields[37]) override {
    MediaEngine* engine = call_.getMediaEngine();
    return engine && engine->getEngineEvents(fields) == 0;
  }
  int baseContextFigure() override { return hooks_.baseContextFigure ? hooks_.baseContextFigure() : 0; }
  void emitEventProcessing(commons::perf_counter_data& io, commons::perf_counter_data& timer) override {
    call_.signals().perfCounters(io);
    call_.signals().perfCounters2(timer);
  }
  void emitEngineQuality(const signal::EndpointQualityData& data) override { call_.signals().endpointQuality(data); }

  base::IRtcClock& clock() override { return call_.clock(); }
  CallTrafficTotals trafficTotals() override { return hooks_.trafficTotals ? hooks_.trafficTotals() : CallTrafficTotals(); }
  uint32_t reportBytes() override { return hooks_.reportBytes ? hooks_.reportBytes() : 0; }
  void notifyRtcStats(const RtcStats& stats) override {
    if (hooks_.rtcStats) hooks_.rtcStats(stats);
  }
  void notifyLeaveChannel(const RtcStats& stats) override {
    if (hooks_.leaveChannel) hooks_.leaveChannel(stats);
  }
  bool quickReport() override {
    ICallManager* manager = call_.getCallManager();
    return manager && manager->isQuickOmbrisReport();
  }
  bool inChannel() override { return call_.callState() == CallContext::kInCall; }
  // The users it hears: none while its links are down, though the peers
  // stay listed until they come back.
  int peerCount() override {
    if (!call_.mediaLinkUp()) return 0;
    IPeerManager* peers = call_.getPeerManager();
    return peers ? peers->getPeerCount() : 0;
  }
  std::map<unsigned, int> peerAudioBitrates() override {
    std::map<unsigned, int> bitrates;
    if (PeerManager* peers = dynamic_cast<PeerManager*>(call_.getPeerManager())) peers->getAllPeerAudioBitrates(bitrates);
    return bitrates;
  }
  // The last pong's round trip says nothing of a link that is down.
  unsigned roundTripMs() override { return call_.mediaLinkUp() ? call_.impl().rtt : 0; }
  bool p2pStat(PeerP2PStat& stat) override {
    ICallManager* manager = call_.getCallManager();
    std::list<PeerP2PStat> stats;
    if (!manager || !manager->getP2PQosStats(stats) || stats.empty()) return false;
    stat = stats.front();
    return true;
  }
  bool mediaEngineFigures(uint16_t&, uint16_t&) override { return false; }
  int muteFlags() override {
    CallParameterCollection& p = call_.parameters();
    return (call_.isAudioMuted() ? 1 : 0) | (p.audio.mutePeers.value() ? 2 : 0) | (call_.isVideoMuted() ? 4 : 0) |
           (p.video.mutePeers.value() ? 8 : 0);
  }
  bool reportedClientRole(int& role) override {
    if (call_.parameters().misc.channelProfile.value() != 1) return false;
    role = call_.clientRole();
    return true;
  }
  bool videoEnabled() override { return call_.parameters().video.enabled.value(); }
  void reportObserverStats(ICallReporter& reporter) override {
    ICallManager* manager = call_.getCallManager();
    if (!manager) return;
    if (IPacketObserverFilter* packets = manager->getPacketObserverFilter()) packets->reportStats(&reporter);
    if (IFrameObserverFilter* frames = manager->getFrameObserverFilter()) frames->reportFrameStats(&reporter);
  }
  void mediaEnginePeriodic() override {}

 private:
  CallContext& call_;
  CallStatHooks hooks_;
};

}  // namespace

std::unique_ptr<ICallStat> createCallStat(CallContext& call, CallStatHooks hooks) {
  std::unique_ptr<ICallStatEnv> env(new CallContextStatEnv(call, std::move(hooks)));
  ICallStatEnv& ref = *env;
  return std::unique_ptr<ICallStat>(new CallStat(ref, &call.signals(), std::move(env)));
}

}  // namespace rtc
}  // namespace tavro
