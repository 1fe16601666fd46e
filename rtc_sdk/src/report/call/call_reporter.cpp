#include "rtc_sdk/src/report/call/call_reporter.h"

#include <algorithm>
#include <chrono>
#include <unordered_map>

#include "rtc_sdk/src/base/cache.h"
#include "rtc_sdk/src/base/log.h"
#include "rtc_sdk/src/base/network_monitor.h"
#include "rtc_sdk/src/base/utils.h"
#include "rtc_sdk/src/base/rtc_clock.h"
#include "rtc_sdk/src/call/call_context.h"
#include "rtc_sdk/src/call/call_context_impl.h"
#include "rtc_sdk/src/call/call_engine_context.h"
#include "rtc_sdk/src/call/call_manager.h"
#include "rtc_sdk/src/call/call_parameter_collection.h"
#include "rtc_sdk/src/call/call_signal_collection.h"
#include "rtc_sdk/src/ombris/protobuf-c/report_envelope.h"
#include "rtc_sdk/src/report/log_reporter.h"
#include "rtc_sdk/src/report/report_service.h"

namespace tavro {
namespace rtc {

using base::makeProtobufInstance;
using base::ProtobufInstance;
using commons::log;
using commons::LOG_FILTER_INFO;
using commons::LOG_FILTER_WARN;
constexpr commons::log_filters LOG_FILTER_REPORT = 0x800;

namespace {

constexpr int kTwoG = 3;

// The static forms have no call clock.
uint64_t systemWallMs() {
  using namespace std::chrono;
  return static_cast<uint64_t>(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}
uint64_t systemSteadyMs() {
  using namespace std::chrono;
  return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}
constexpr int kFullPeriodMs = 60000;
constexpr int kFullPeriodOnMs = 6000;

std::vector<CounterId> buildEventCounterTable() {
  struct Level {
    int level;
    std::vector<std::pair<int, int>> rows;  // index:id
  };
  const Level levels[] = {
      {0, {{7, 8}, {42, 25}, {60, 36}, {61, 37}, {73, 119}, {74, 120}, {8, 147}, {13, 148}, {133, 507}, {134, 508}}},
      {5, {{17, 12}, {18, 13},   {19, 14},   {20, 15},   {38, 18},   {22, 19},   {23, 20},  {24, 21},  {66, 43},
           {67, 44}, {25, 121},  {39, 180},  {40, 181},  {9, 187},   {10, 188},  {120, 192}, {121, 193}, {122, 194},
           {123, 195}, {11, 250}, {12, 251}, {126, 500}, {127, 501}, {128, 502}, {129, 503}}},
      {10, {{3, 4},    {4, 5},    {5, 6},    {6, 7},    {43, 26},   {44, 27},   {51, 33},  {72, 45},   {71, 49},
            {75, 171}, {87, 60},  {88, 61},  {89, 62},  {90, 63},   {91, 64},   {92, 65},  {93, 66},   {104, 76},
            {105, 77}, {30, 101}, {58, 134}, {46, 144}, {37, 146},  {94, 149},  {124, 196}, {125, 197}, {131, 504},
            {130, 505}, {132, 506}}},
      {20, {{15, 1},   {16, 2},   {2, 3},    {14, 9},   {28, 10},  {21, 16},  {26, 22},  {27, 23},  {47, 30},
            {48, 31},  {50, 32},  {52, 34},  {53, 35},  {64, 40},  {65, 41},  {68, 46},  {69, 47},  {70, 48},
            {101, 73}, {108, 79}, {31, 126}, {32, 127}, {33, 128}, {34, 129}, {110, 130}, {111, 131}, {114, 132},
            {115, 133}, {59, 173}, {49, 179}}},
      {30, {{62, 38},   {63, 39},  {78, 52},  {80, 54},  {82, 56},  {83, 57},  {85, 59},  {95, 67},
            {98, 70},   {106, 78}, {109, 80}, {112, 81}, {113, 82}, {107, 103}, {86, 104}, {54, 105},
            {55, 106},  {56, 107}, {57, 108}, {35, 117}, {36, 118}, {45, 145}}},
      {40, {{29, 11}}},
  };
  std::vector<CounterId> out;
  for (const Level& l : levels)
    for (const auto& r : l.rows) out.push_back(CounterId{l.level, r.first, r.second});
  return out;
}

std::unordered_map<int, PeerCounterProperty> buildPeerCounterTable() {
  std::unordered_map<int, PeerCounterProperty> t(128);
  auto add = [&t](int level, int type, std::initializer_list<int> ids) {
    for (int id : ids) t[id] = PeerCounterProperty{level, type};
  };
  auto addRange = [&t](int level, int type, int from, int to) {
    for (int id = from; id <= to; ++id) t[id] = PeerCounterProperty{level, type};
  };
  addRange(0, kPeerSum, 152, 169);
  addRange(0, kPeerSum, 175, 178);
  addRange(0, kPeerSum, 300, 305);
  add(5, kPeerLatest, {186});
  add(10, kPeerAverage,
      {75, 83, 84, 87, 88, 89, 90, 92, 93, 94, 100, 102, 135, 136, 139, 170, 172, 240, 306, 509});
  add(10, kPeerLatest, {85, 86, 95, 96, 137, 138, 189, 190, 191, 198, 241, 242, 307, 308, 316});
  add(10, kPeerMaximum, {91, 98, 199});
  add(20, kPeerAverage, {122, 125, 200, 201, 203, 204});
  add(20, kPeerLatest, {99, 109});
  add(30, kPeerAverage, {110, 123, 124, 202, 205, 206});
  add(40, kPeerAverage, {111, 112});
  return t;
}

const std::unordered_map<int, PeerCounterProperty>& peerCounterTable() {
  static const std::unordered_map<int, PeerCounterProperty> table = buildPeerCounterTable();
  return table;
}

bool inTwoGSet(int index) {
  switch (index) {
    case 17: case 18: case 42: case 51: case 60: case 61: case 64: case 65: case 120:
      return true;
    default:
      return false;
  }
}

}  // namespace

const std::vector<CounterId>& eventCounterTable() {
  static const std::vector<CounterId> table = buildEventCounterTable();
  return table;
}

const PeerCounterProperty* findPeerCounter(int counterId) {
  const auto& t = peerCounterTable();
  auto it = t.find(counterId);
  return it == t.end() ? nullptr : &it->second;
}

CallReporter::CallReporter(CallContext& context)
    : context_(context), counters_(kEventCounterCount, -1), lastReported_(kEventCounterCount, -1),
      lastPeerCounters_(10) {
  using Sockaddr = commons::ip::sockaddr_t;
  CallContext::SignalCollection& s = context_.signals();
  // In the order of the reporter's connection table.
  s.joinRequested.connect(this, &CallReporter::onJoinChannel);
  s.apEvent.connect(this, &CallReporter::onAPEvent);
  s.zeziEvent.connect(this, &CallReporter::onZeziEvent);
  s.vurEvent.connect(this, &CallReporter::onVurEvent);
  s.callLeft.connect(this, &CallReporter::onLeaveChannel);
  s.switchChannel.connect(this, &CallReporter::onLeaveChannel);
  s.audioReport.connect(this, &CallReporter::onAudioStat);
  s.videoStats.connect(this, &CallReporter::onVideoStat);
  s.dataStreamReceiveStatistics.connect(
      this, [this](uint32_t uid, uint16_t stream, const protocol::simple_receive_stat_data& stats) {
        onDataStreamListenerStat(uid, stream, stats);
      });
  s.networkChanged.connect(this, &CallReporter::onNetworkChange);
  s.dataStreamEvent.connect(this, &CallReporter::onStreamMessageError);
  s.videoStreamSwitched.connect(this, [this](uint32_t type, int uid, int expected, int request, uint64_t begin,
                                             uint64_t end) {
    onSwitchVideoStreamReport(type, static_cast<unsigned>(uid), static_cast<unsigned>(expected),
                              static_cast<unsigned>(request), begin, end);
  });
  s.maxVideoPayloadSet.connect(this, &CallReporter::onMaxVideoPayloadSet);
  s.firstAudioPacketSent.connect(this, &CallReporter::onTracerFirstAudioPacketSent);
  s.tracedFirstRemoteAudio.connect(this, [this](uint32_t uid, int codec) { onTracerFirstAudioPacketReceived(uid, codec); });
  s.audioSendingStopped.connect(this, &CallReporter::onTracerAudioSendingStopped);
  s.localAudioDisabledTrace.connect(this, &CallReporter::onTracerAudioDisabled);
  s.localAudioEnabledTrace.connect(this, &CallReporter::onTracerAudioEnabled);
  s.firstVideoPacketSent.connect(this, &CallReporter::onTracerFirstVideoPacketSent);
  s.tracedFirstRemoteVideo.connect(this, [this](uint32_t uid, int codec) { onTracerFirstVideoPacketReceived(uid, codec); });
  s.firstRemoteVideoDecoded.connect(
      this, [this](uint32_t uid, int width, int height) { onTracerFirstVideoFrameDecoded(uid, width, height); });
  s.firstRemoteVideoDrawn.connect(this, [this](uint32_t uid, int width, int height, bool, int) {
    onTracerFirstVideoFrameDrawed(uid, width, height);
  });
  s.videoSendingStopped.connect(this, &CallReporter::onTracerVideoSendingStopped);
  s.localVideoDisabledTrace.connect(this, &CallReporter::onTracerVideoDisabled);
  s.localVideoEnabledTrace.connect(this, &CallReporter::onTracerVideoEnabled);
  s.peerExpectedStreamType.connect(
      this, [this](int uid, int type) { onTracerVideoStreamSelected(static_cast<unsigned>(uid), type); });
  s.videoStreamTypeRequested.connect(this, &CallReporter::onTracerVideoStreamChangeRequest);
  s.firstLocalDataStream.connect(this, &CallReporter::onTracerFirstDataPacketSent);
  s.tracedFirstRemoteDataStream.connect(
      this, [this](uint32_t uid, int transport) { onTracerFirstDataPacketReceived(uid, transport); });
  s.errorReported.connect(this, &CallReporter::onTracerErrorCallback);
  s.peerJoined.connect(this, [this](uint32_t uid, int) { onTracerPeerOnline(uid); });
  s.peerOffline.connect(this, [this](uint32_t uid, const std::string& reason, int) { onTracerPeerOffline(uid, reason); });
  s.peerLocalAudioMute.connect(this, [this](uint32_t uid, bool m) { onTracerAudioMutePeerStatusChanged(uid, m); });
  s.peerLocalVideoMute.connect(this, [this](uint32_t uid, bool m) { onTracerVideoMutePeerStatusChanged(uid, m); });
  s.remoteFallbackStatusChanged.connect(
      this, [this](uint32_t uid, int src, int dst) { onRemoteFallbackStatusChanged(uid, src, dst); });
  s.muteAllPeersAudio.connect(this, &CallReporter::onTracerAudioMuteAllStatusChanged);
  s.muteAllPeersVideo.connect(this, &CallReporter::onTracerVideoMuteAllStatusChanged);
  s.defaultSubscriptionReported.connect(this, &CallReporter::onTracerDefaultPeerStatus);
  s.stunJoinSucceeded.connect(
      this, [this](const std::string& ip, const Sockaddr* server, int) { onTracerP2PStunLoginSuccess(ip, server); });
  s.stunJoinFailed.connect(this, &CallReporter::onTracerP2PStunLoginFailed);
  s.icePeerUpdated.connect(this, [this](uint32_t uid, const Sockaddr* lan, const Sockaddr* wan) {
    onTracerP2PPeerTryTouch(uid, lan, wan);
  });
  s.icePeerConnected.connect(this, [this](uint32_t uid, const Sockaddr* a) { onTracerP2PPeerConnected(uid, a); });
  s.p2pPeerDisconnected.connect(
      this, [this](uint32_t uid, const std::string& reason) { onTracerP2PPeerDisconnected(uid, reason); });
  s.p2pStarted.connect(this, [this](uint32_t threshold, const std::string& label) { onTracerP2PStart(threshold, label); });
  s.p2pStopped.connect(this, &CallReporter::onTracerP2PStop);
  s.p2pPenetration.connect(this, &CallReporter::onTracerP2PPenetration);
  s.videoBandwidthAggressiveLevel.connect(this, &CallReporter::onVideoBandwidthAggressiveLevel);
  s.privilegeWillExpire.connect(this, &CallReporter::onTokenPrivilegeWillExpire);
  s.renewToken.connect(this, &CallReporter::onRenewToken);
  s.renewTokenResult.connect(this, [this](int code) { onRenewTokenRes(static_cast<unsigned>(code)); });
  s.videoPaced.connect(this, &CallReporter::onVideoSendPaced);
  s.abTestConfiguration.connect(
      this, [this](const signal::ABTestData& entry, uint64_t time) { onABTestData(entry, time); });
  s.dnsParserInfo.connect(this, &CallReporter::onDnsParserInfoData);
  s.connectionStateChanged.connect(this, &CallReporter::onConnectionStateChange);
  s.minPlayoutDelayChanged.connect(this, &CallReporter::onTracerAppSetPlayoutDelay);
  s.videoStartBitrate.connect(this, &CallReporter::onTracerAppSetVideoStartBitRate);
  s.localFallbackStatusChanged.connect(this, &CallReporter::onTracerLocalFallbackStatusChanged);
}

CallReporter::~CallReporter() = default;

std::unique_ptr<ICallReporter> createCallReporter(CallContext& context) {
  return std::unique_ptr<ICallReporter>(new CallReporter(context));
}

// ---- event counters ----------------------------------------------------------

void CallReporter::setEventCounter(int index, int value) {
  if (index < 0 || index >= kEventCounterCount) return;
  counters_[index] = value;
}

void CallReporter::incEventCounter(int index, int delta) {
  if (index < 0 || index >= kEventCounterCount) return;
  // A never-set counter holds -1, so its first increment starts there.
  counters_[index] += delta;
}

int CallReporter::eventCounter(int index) const {
  return index < 0 || index >= kEventCounterCount ? -1 : counters_[index];
}

void CallReporter::setLastReported(int index, int value) {
  if (index >= 0 && index < kEventCounterCount) lastReported_[index] = value;
}

// ---- sending ----------------------------------------------------------------

int CallReporter::sendReport(base::ProtobufInterface& item, int reportId, int level, int type, int retries) {
  base::ReportService* service = context_.reportService();
  if (!service) return -1;
  return sendReport(item, reportId, level, *service, nullptr, type, retries);
}

int CallReporter::sendReport(base::ProtobufInterface& item, int reportId, int level, base::ReportService& service,
                             const base::ExtraReportData* extra, int type, int retries) {
  std::string packed;
  item.PackInstance(packed);
  auto envelope = makeProtobufInstance<Io__Tavro__Pb__Message__Message>();
  if (!envelope.message_) return -1;
  envelope.message_->id = reportId;
  // The bytes outlive the pack below; the envelope never owns them.
  envelope.message_->msg.data = packed.empty() ? nullptr : reinterpret_cast<uint8_t*>(&packed[0]);
  envelope.message_->msg.len = packed.size();
  const int result = do_sendReport(envelope, service, extra, level, type, retries);
  envelope.message_->msg.data = nullptr;
  envelope.message_->msg.len = 0;
  return result;
}

int CallReporter::do_sendReport(ProtobufInstance<Io__Tavro__Pb__Message__Message>& envelope,
                                base::ReportService& service, const base::ExtraReportData* extra, int level, int type,
                                int retries) {
  std::string bytes;
  if (envelope.PackInstance(bytes) == 0 || bytes.empty()) return -1;
  return service.sendReport(bytes.data(), bytes.size(), level, type, retries, extra);
}

// ---- common fields and sampling ----------------------------------------------

void CallReporter::fillCommonStrings(base::ProtobufInterface& item) {
  if (std::string* sid = item.getString("sid")) *sid = context_.sessionId();
  const std::string cname = context_.channelName();
  if (!cname.empty())
    if (std::string* f = item.getString("cname")) *f = cname;
}

uint64_t CallReporter::wallMs() const { return context_.clock().wallMs(); }
uint32_t CallReporter::steadyMs32() const { return static_cast<uint32_t>(context_.clock().steadyMs()); }
uint32_t CallReporter::cid() const { return context_.impl().cid; }
uint32_t CallReporter::uid() const { return context_.localUid(); }
int CallReporter::networkType() const { return context_.impl().host.callNetworkType(); }
int CallReporter::reportLevel() const { return context_.impl().params.misc.reportLevel.value(); }

int64_t CallReporter::elapsedSinceJoin() const {
  return static_cast<int64_t>(static_cast<int32_t>(steadyMs32() - context_.joinStartTime()));
}

bool CallReporter::isInFullReportPeriod() const {
  const int32_t d = static_cast<int32_t>(steadyMs32() - context_.joinStartTime());
  const int32_t r = d % kFullPeriodMs;
  return r >= 0 && r < kFullPeriodOnMs;
}

bool CallReporter::shouldReport(int index, int level) const {
  if (index < 0 || index >= kEventCounterCount) return false;
  const int32_t value = counters_[index], last = lastReported_[index];
  if (networkType() == kTwoG) return inTwoGSet(index) && value != last;
  if (level == 0) return true;
  if (level > reportLevel()) return false;
  if (index == 67 || (index >= 120 && index <= 123)) {
    const ICallManager* m = context_.impl().callManager.get();
    return m && m->isInP2PMode();
  }
  if (index >= 126 && index <= 129) {
    const ICallManager* m = context_.impl().callManager.get();
    return !(m && m->isInP2PMode());
  }
  if (isInFullReportPeriod()) return value != -1 || last != -1;
  if (level > 10) return false;
  return value != last;
}

bool CallReporter::shouldPeerReport(unsigned uid, int counterId, int value) const {
  const PeerCounterProperty* p = findPeerCounter(counterId);
  if (!p) {
    log(LOG_FILTER_WARN, "peer uid %u counter %d not defined.", uid, counterId);
    return false;
  }
  if (p->level == 0) return true;
  if (counterId < 200 && p->level > reportLevel()) return false;
  if (networkType() != kTwoG && isInFullReportPeriod()) return true;
  auto user = lastPeerCounters_.find(uid);
  if (user == lastPeerCounters_.end()) return true;
  if (p->level > 10) return false;
  auto held = user->second.find(counterId);
  if (held == user->second.end()) return true;
  return held->second != value;
}

// ---- counters -------------------------------------------------------------------

int CallReporter::sendCounterReport(base::CounterBatch& items, uint32_t peer, int level) {
  base::ReportService* service = context_.reportService();
  const std::string bytes = items.packEnvelope(context_.sessionId(), peer);
  if (!service) return -1;
  if (bytes.empty()) return -1;
  base::ExtraReportData extra;
  extra.extra0 = context_.vid();
  extra.extra1 = cid();
  return service->sendReport(bytes.data(), bytes.size(), level, 2, 2, &extra);
}

void CallReporter::reportCounters() {
  base::CounterBatch items;
  const int64_t now = static_cast<int64_t>(wallMs());
  for (const CounterId& row : eventCounterTable()) {
    if (!shouldReport(row.index, row.level)) continue;
    const int32_t value = counters_[row.index];
    items.add(now, row.id, value, false);
    lastReported_[row.index] = value;
    log(LOG_FILTER_REPORT, "priority: %d, id: %d, index: %d, value: %d", row.level, row.id, row.index, value);
  }
  sendCounterReport(items, 0, 10);
  doneReportCounters();
}

void CallReporter::doneReportCounters() { context_.signals().countersReported(); }

void CallReporter::addPeerCounter(unsigned uid, int counterId, int value, base::CounterBatch& items) {
  if (!shouldPeerReport(uid, counterId, value)) return;
  items.add(static_cast<int64_t>(wallMs()), counterId, value, true);
  auto user = lastPeerCounters_.find(uid);
  if (user == lastPeerCounters_.end())
    user = lastPeerCounters_.emplace(uid, std::unordered_map<int, int>(10)).first;
  user->second[counterId] = value;
}

int calcPeerCounterStat(int counterId, int count, int newValue, int storedValue) {
  const PeerCounterProperty* p = findPeerCounter(counterId);
  const int type = p ? p->type : kPeerAverage;
  int result;
  switch (type) {
    case kPeerLatest:
      result = newValue;
      break;
    case kPeerMaximum:
      result = newValue > storedValue ? newValue : storedValue;
      break;
    case kPeerSum:
      result = static_cast<int>(static_cast<uint32_t>(newValue) + static_cast<uint32_t>(storedValue));
      break;
    default:
      // Wrapping signed 32-bit arithmetic, as the merge was always done.
      result = static_cast<int>(static_cast<uint32_t>(count) * (static_cast<uint32_t>(storedValue) + 1u) +
                                static_cast<uint32_t>(newValue));
      result = count + 1 == 0 ? result : result / (count + 1);
      break;
  }
  log(LOG_FILTER_REPORT, "STAT, counter: %d, type: %d, sigCnt: %d, stat: %d, newStat: %d, calcStat: %d", counterId,
      p ? type : 0, count, storedValue, newValue, result);
  return result;
}

int CallReporter::sendExternalOmbrisCounters(const protocol::CmdReportOmbrisCounters& cmd) {
  base::CounterBatch items;
  const int64_t now = static_cast<int64_t>(wallMs());
  for (const protocol::PCounterItem& c : cmd.counters) {
    if (c.id >= 3000 && c.id <= 3999) {
      items.add(now, c.id, c.value, true);
    } else {
      log(LOG_FILTER_WARN, "[cr] skip invalid external counter %d value %d", c.id, c.value);
    }
  }
  return sendCounterReport(items, cmd.uid, 20);
}

void CallReporter::reportPeerAudioBitrates(const std::map<unsigned, int>& bitrates) {
  for (const auto& b : bitrates) {
    base::CounterBatch items;
    addPeerCounter(b.first, 509, b.second, items);
    sendCounterReport(items, b.first, 10);
  }
}

void CallReporter::calculateRttJitter(std::vector<int>& samples, int meanIndex, int jitterIndex) {
  if (samples.empty()) return;
  uint32_t sum = 0;
  for (int v : samples) sum += static_cast<uint32_t>(v);
  setEventCounter(meanIndex, static_cast<int>(static_cast<int32_t>(sum) / static_cast<int32_t>(samples.size())));
  std::sort(samples.begin(), samples.end());
  const int lowest = samples.front();
  for (int& v : samples) v -= lowest;
  const size_t at = static_cast<size_t>(static_cast<float>(samples.size()) * 0.95f);
  setEventCounter(jitterIndex, samples[at < samples.size() ? at : samples.size() - 1]);
  samples.clear();
}

void CallReporter::calcRttValue() {
  calculateRttJitter(gatewayRtts_, 74, 134);
  calculateRttJitter(zeziRtts_, 73, 133);
}

// ---- log uploads ----------------------------------------------------------------

void CallReporter::reportStartUploadLog(base::ReportService& service, unsigned sessionId,
                                        const base::LogCollectData& data) {
  auto item = makeProtobufInstance<Io__Tavro__Pb__Kelda__LogUploadStart>();
  if (!item.message_) return;
  item.setString("sid", data.sid);
  item.setString("installId", data.installId);
  item.setString("requestId", data.requestId);
  item.message_->lts = static_cast<int64_t>(systemWallMs());
  item.message_->sessionid = static_cast<int32_t>(sessionId);
  sendReport(item, 192, 0, service, nullptr, 1, 5);
}

void CallReporter::reportEndUploadLog(base::ReportService& service, unsigned sessionId, int code,
                                      const base::LogCollectData& data) {
  auto item = makeProtobufInstance<Io__Tavro__Pb__Kelda__LogUploadEnd>();
  if (!item.message_) return;
  item.setString("sid", data.sid);
  item.setString("installId", data.installId);
  item.setString("requestId", data.requestId);
  item.message_->lts = static_cast<int64_t>(systemWallMs());
  item.message_->sessionid = static_cast<int32_t>(sessionId);
  item.message_->code = code;
  item.message_->elapsed =
      static_cast<int32_t>(static_cast<int32_t>(systemSteadyMs()) - static_cast<int32_t>(data.startMs));
  sendReport(item, 193, 0, service, nullptr, 1, 5);
}

// ---- recording join and leave -----------------------------------------------

void CallReporter::sendRecordingOmbrisEvents(const protocol::CmdRecordingEventReportOmbris& cmd) {
  if (cmd.type == 1)
    onRecordingJoinReport(cmd.events);
  else if (cmd.type == 2)
    onRecordingLeaveReport(cmd.events);
}

namespace {

// A missing id leaves its field unset; the item still goes.
template <class F>
void ifFound(const std::map<uint32_t, int64_t>& events, uint32_t id, F set) {
  auto it = events.find(id);
  if (it != events.end()) set(it->second);
}

// Up to `count` entries from `first` on, in ascending id order.
void fillReserved(const std::map<uint32_t, int64_t>& events, uint32_t first, int64_t* const* fields, size_t count) {
  size_t i = 0;
  for (auto it = events.lower_bound(first); it != events.end() && i < count; ++it, ++i) *fields[i] = it->second;
}

}  // namespace

void CallReporter::onRecordingJoinReport(const std::map<uint32_t, int64_t>& events) {
  auto item = makeProtobufInstance<Io__Tavro__Pb__Kelda__RecordingJoin>();
  auto property = makeProtobufInstance<Io__Tavro__Pb__Kelda__RecordingMixModeProperty>();
  auto reserved = makeProtobufInstance<Io__Tavro__Pb__Kelda__RecordingJoinRes15Fields>();
  if (!item.message_ || !property.message_ || !reserved.message_) return;
  fillCommonReportFields(item);
  Io__Tavro__Pb__Kelda__RecordingJoin& m = *item.message_;
  m.elapse = elapsedSinceJoin();
  auto low = [](int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); };
  int32_t* const narrow[] = {&m.minudpport, &m.maxudpport, &m.decodeaudiotype, &m.decodevideotype, &m.livemode};
  for (uint32_t id = 7; id <= 11; ++id) ifFound(events, id, [&](int64_t v) { *narrow[id - 7] = low(v); });
  ifFound(events, 12, [&](int64_t v) { m.idle = v; });
  int32_t* const rest[] = {&m.audioonly, &m.videoonly, &m.syslogfacility, &m.streamtype, &m.triggermode, &m.language};
  for (uint32_t id = 13; id <= 18; ++id) ifFound(events, id, [&](int64_t v) { *rest[id - 13] = low(v); });

  Io__Tavro__Pb__Kelda__RecordingMixModeProperty& p = *property.message_;
  ifFound(events, 1, [&](int64_t v) { p.mixmode = v != 0; });
  int32_t* const mix[] = {&p.mixedvidoaudiomode, &p.mixhigh, &p.mixlow, &p.mixfps, &p.mixkbps};
  for (uint32_t id = 2; id <= 6; ++id) ifFound(events, id, [&](int64_t v) { *mix[id - 2] = low(v); });
  m.property = property.HandOver();

  Io__Tavro__Pb__Kelda__RecordingJoinRes15Fields& r = *reserved.message_;
  int64_t* const res[] = {&r.reserve19, &r.reserve20, &r.reserve21, &r.reserve22, &r.reserve23,
                          &r.reserve24, &r.reserve25, &r.reserve26, &r.reserve27, &r.reserve28,
                          &r.reserve29, &r.reserve30, &r.reserve31, &r.reserve32, &r.reserve33};
  fillReserved(events, 19, res, 15);
  m.res15fields = reserved.HandOver();
  log(LOG_FILTER_INFO, "Recording JoinEvent Ombris report.......");
  sendReport(item, 149, 0, 1, 5);
}

void CallReporter::onRecordingLeaveReport(const std::map<uint32_t, int64_t>& events) {
  auto item = makeProtobufInstance<Io__Tavro__Pb__Kelda__RecordingLeave>();
  auto reserved = makeProtobufInstance<Io__Tavro__Pb__Kelda__RecordingLeaveRes5Fields>();
  if (!item.message_ || !reserved.message_) return;
  fillCommonReportFields(item);
  item.message_->elapse = elapsedSinceJoin();
  ifFound(events, 101, [&](int64_t v) { item.message_->leavepathcode = static_cast<int32_t>(static_cast<uint32_t>(v)); });
  Io__Tavro__Pb__Kelda__RecordingLeaveRes5Fields& r = *reserved.message_;
  int64_t* const res[] = {&r.reserve102, &r.reserve103, &r.reserve104, &r.reserve105, &r.reserve106};
  fillReserved(events, 102, res, 5);
  item.message_->res5fields = reserved.HandOver();
  log(LOG_FILTER_INFO, "Recording LeaveEvent Ombris report.......");
  sendReport(item, 150, 0, 1, 5);
}

// ---- join, session and first frames ------------------------------------------

void CallReporter::onJoinChannel(const protocol::CmdJoinChannel& cmd) {
  firstPeerReported_ = false;
  CallContext::Impl& d = context_.impl();
  auto item = makeProtobufInstance<Io__Tavro__Pb__Kelda__Session>();
  if (!item.message_) return;
  fillCommonReportFields(item);
  Io__Tavro__Pb__Kelda__Session& m = *item.message_;
  const CallSessionIdentity who = d.host.callSessionIdentity();
  base::NetworkMonitor* monitor = d.host.callNetworkMonitor();
  const commons::network::network_info_t net = monitor ? monitor->networkInfo() : commons::network::network_info_t();
  base::CacheManager* cache = d.host.callCache();
  item.setString("vk", context_.applicationId());
  item.setString("ver", who.sdkVersion);
  m.sdkbuildnumber = who.sdkBuildNumber;
  item.setString("cheVer", who.mediaEngineVersion);
  m.chebuildnumber = who.mediaEngineBuildNumber;
  const std::string localIp = net.ipv6_only() ? net.ipv6 : net.ipv4;
  if (!localIp.empty()) item.setString("localIp", localIp);
  if (net.network_type == 2 && context_.countryFlag() == 1) {
    item.setString("ssid", net.ssid);
    item.setString("bssid", net.bssid);
  }
  m.net1 = networkType();
  m.netsubtype = net.subtype;
  if (net.network_type >= 3 && net.network_type <= 5) m.rssi = net.rssi;
  m.siglevel = net.level;
  m.os1 = 6;
  item.setString("did", who.deviceId);
  if (d.params.network.lastmileTest.value()) {
    int32_t results[3] = {0, -1, -1};
    context_.lastMileResults(results);
    m.pnq = results[0];
    m.lost = results[1];
    m.jitter = results[2];
  }
  item.setString("info", cmd.info);
  m.channelmode = d.params.network.channelMode.value();
  m.clienttype = d.params.misc.clientType.value();
  m.clientrole = context_.clientRole();
  m.channelprofile = d.params.misc.userSetChannelProfile.value();
  if (!d.previousLastSid.empty()) item.setString("lsid", d.previousLastSid);
  if (!d.previousFailedSid.empty()) item.setString("fsid", d.previousFailedSid);
  const std::string installId = cache ? cache->getInstallId() : std::string();
  if (!installId.empty()) item.setString("installId", installId);
  const std::string account = context_.userAccount();
  if (!account.empty()) item.setString("stringUid", account);
  item.setString("cpuid", commons::cpu_id());
  if (!d.configurationVersion.empty()) item.setString("configServiceVersion", d.configurationVersion);
  if (!who.serviceId.empty()) item.setString("serviceId", who.serviceId);
  m.configelapsed = static_cast<int32_t>(d.configurationAge);
  m.isabtestsuccess = d.abApplied && d.abReceived;
  m.apptype = who.appType;
  const std::string udid = cache ? cache->getUdid() : std::string();
  if (!udid.empty()) item.setString("udid", udid);
  sendReport(item, 3, 0, 1, 5);
}

void CallReporter::reportTimeConsumption(const char* itemName, int itemId, unsigned timeConsumed) {
  auto item = makeProtobufInstance<Io__Tavro__Pb__Kelda__TimeConsumption>();
  if (!item.message_) return;
  fillCommonReportFields(item);
  item.message_->elapse = elapsedSinceJoin();
  if (itemName) item.setString("itemName", itemName);
  item.message_->itemid = itemId;
  item.message_->timeconsumed = static_cast<int32_t>(timeConsumed);
  sendReport(item, 130, 0, 1, 5);
}

int CallReporter::reportTimeConsumption(base::ReportService& service, const std::string& sid, const char* itemName,
                                        int itemId, unsigned timeConsumed) {
  auto item = makeProtobufInstance<Io__Tavro__Pb__Kelda__TimeConsumption>();
  if (!item.message_) return -1;
  item.setString("sid", sid);
  item.message_->lts = static_cast<int64_t>(systemWallMs());
  if (itemName) item.setString("itemName", itemName);
  item.message_->itemid = itemId;
  item.message_->timeconsumed = static_cast<int32_t>(timeConsumed);
  return sendReport(item, 130, 0, service, nullptr, 1, 5);
}

void CallReporter::onPeerJoinedEvent(unsigned uid, int elapsed) {
  if (firstPeerReported_) return;
  firstPeerReported_ = true;
  auto item = makeProtobufInstance<Io__Tavro__Pb__Kelda__Peer>();
  if (!item.message_) return;
  fillCommonReportFields(item);
  item.message_->peeruid = static_cast<int64_t>(uid);
  item.message_->elapse = elapsed;
  sendReport(item, 120, 10, 1, 5);
}

void CallReporter::onMaxVideoPayloadSet(int maxPayload) {
  auto item = makeProtobufInstance<Io__Tavro__Pb__Kelda__MaxVideoPayloadSet>();
  if (!item.message_) return;
  fillCommonReportFields(item);
  item.message_->maxpayload = maxPayload;
  sendReport(item, 135, 20, 1, 5);
}

void CallReporter::onFirstVideoFrame(bool local, unsigned uid, int width, int height, int elapsed) {
  if (local)
    onLocalFirstVideoFrame(width, height, elapsed);
  else
    onRemoteFirstVideoFrame(uid, width, height, elapsed);
}

void CallReporter::onLocalFirstVideoFrame(int width, int height, int elapsed) {
  auto item = makeProtobufInstance<Io__Tavro__Pb__Kelda__ViLocalFrame>();
  if (!item.message_) return;
  fillCommonReportFields(item);
  item.message_->width = width;
  item.message_->height = height;
  item.message_->elapse = elapsed;
  sendReport(item, 116, 10, 1, 5);
}

void CallReporter::onRemoteFirstVideoFrame(unsigned uid, int width, int height, int elapsed) {
  auto item = makeProtobufInstance<Io__Tavro__Pb__Kelda__ViRemoteFrame>();
  if (!item.message_) return;
  fillCommonReportFields(item);
  item.message_->peeruid = static_cast<int64_t>(uid);
  item.message_->width = width;
  item.message_->height = height;
  item.message_->elapse = elapsed;
  sendReport(item, 117, 10, 1, 5);
}

void CallReporter::onConnectionStateChange(CONNECTION_STATE_TYPE oldState, CONNECTION_STATE_TYPE newState,
                                           CONNECTION_CHANGED_REASON_TYPE reason, uint32_t timeConsumed) {
  auto item = makeProtobufInstance<Io__Tavro__Pb__Kelda__ConnectionStateChange>();
  if (!item.message_) return;
  fillCommonReportFields(item);
  item.message_->oldstate = static_cast<int32_t>(oldState);
  item.message_->newstate = static_cast<int32_t>(newState);
  item.message_->reason = static_cast<int32_t>(reason);
  item.message_->timeconsumed = static_cast<int32_t>(timeConsumed);
  sendReport(item, 131, 0, 1, 5);
}

void CallReporter::reportVideoInitialOptions(const protocol::PVideoInitialOptions& o) {
  auto item = makeProtobufInstance<Io__Tavro__Pb__Kelda__VideoInitialOptions>();
  if (!item.message_) return;
  fillCommonReportFields(item);
  item.message_->issendvideopacedenabled = o.isSendVideoPacedEnabled ? 1 : 0;
  item.message_->isvideofecenabled = o.isVideoFecEnabled ? 1 : 0;
  item.message_->videofecmethod = o.videoFecMethod;
  item.message_->localfallbackoption = o.localFallbackOption;
  item.message_->remotefallbackoption = o.remoteFallbackOption;
  sendReport(item, 126, 0, 1, 5);
}

void CallReporter::onTracerAudioEnabled() {
  auto item = makeProtobufInstance<Io__Tavro__Pb__Kelda__AudioEnabled>();
  if (!item.message_) return;
  fillCommonReportFields(item);
  item.message_->elapse = elapsedSinceJoin();
  sendReport(item, 11, 10, 1, 5);
}

}  // namespace rtc
}  // namespace tavro
