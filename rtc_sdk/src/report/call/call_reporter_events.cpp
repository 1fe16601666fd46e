// The call reporter's event items: statistics, access points and ZEZI, the
// one-shape tracer rows, and the service and network events.
#include <chrono>
#include <cstring>
#include <memory>

#include "rtc_sdk/src/base/ip_address.h"
#include "rtc_sdk/src/base/log.h"
#include "rtc_sdk/src/base/network_monitor.h"
#include "rtc_sdk/src/call/call_context.h"
#include "rtc_sdk/src/call/call_context_impl.h"
#include "rtc_sdk/src/call/call_engine_context.h"
#include "rtc_sdk/src/call/call_services.h"
#include "rtc_sdk/src/call/call_signal_collection.h"
#include "rtc_sdk/src/ombris/protobuf-c/report_envelope.h"
#include "rtc_sdk/src/report/call/call_reporter.h"
#include "rtc_sdk/src/report/network_test_report.h"
#include "rtc_sdk/src/report/report_service.h"
#include "rtc_sdk/src/report/report_stat.h"

namespace tavro {
namespace rtc {

using base::makeProtobufInstance;
using commons::log;
using commons::LOG_FILTER_INFO;
using commons::LOG_FILTER_WARN;

namespace {

constexpr commons::log_filters kReportLogFilter = 0x800;

uint64_t wallClockMs() {
  using namespace std::chrono;
  return static_cast<uint64_t>(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

std::string addressText(const commons::ip::sockaddr_t& a) { return commons::ip::from_address(a.sa); }

// A number field of any message by its schema name; false when the message
// has no such singular number field.
bool setNumber(ProtobufCMessage* m, const char* name, int64_t v) {
  const ProtobufCFieldDescriptor* f = protobuf_c_message_descriptor_get_field_by_name(m->descriptor, name);
  if (!f || f->label == PROTOBUF_C_LABEL_REPEATED) return false;
  char* at = reinterpret_cast<char*>(m) + f->offset;
  switch (f->type) {
    case PROTOBUF_C_TYPE_INT32:
    case PROTOBUF_C_TYPE_SINT32:
    case PROTOBUF_C_TYPE_SFIXED32:
    case PROTOBUF_C_TYPE_ENUM: {
      const int32_t x = static_cast<int32_t>(v);
      std::memcpy(at, &x, sizeof(x));
      return true;
    }
    case PROTOBUF_C_TYPE_UINT32:
    case PROTOBUF_C_TYPE_FIXED32: {
      const uint32_t x = static_cast<uint32_t>(v);
      std::memcpy(at, &x, sizeof(x));
      return true;
    }
    case PROTOBUF_C_TYPE_INT64:
    case PROTOBUF_C_TYPE_SINT64:
    case PROTOBUF_C_TYPE_SFIXED64:
    case PROTOBUF_C_TYPE_UINT64:
    case PROTOBUF_C_TYPE_FIXED64:
      std::memcpy(at, &v, sizeof(v));
      return true;
    case PROTOBUF_C_TYPE_BOOL: {
      const protobuf_c_boolean x = v != 0;
      std::memcpy(at, &x, sizeof(x));
      return true;
    }
    default:
      return false;
  }
}

CallReporter::TraceField num(const char* name, int64_t v) {
  return CallReporter::TraceField{name, CallReporter::TraceField::kNumber, v, std::string()};
}
CallReporter::TraceField text(const char* name, const std::string& v) {
  return CallReporter::TraceField{name, CallReporter::TraceField::kText, 0, v};
}
CallReporter::TraceField peer(unsigned uid) { return num("peer", static_cast<int64_t>(uid)); }

// One row of the tracer family: report id, level, whether `elapse` is set,
// and the sender of its message type.
struct TraceRow {
  int id;
  int level;
  bool elapse;
  int (*send)(CallReporter&, const TraceRow&, const std::vector<CallReporter::TraceField>&, const uint64_t*);
};

template <class T>
int sendTraceItem(CallReporter& r, const TraceRow& row, const std::vector<CallReporter::TraceField>& fields,
                  const uint64_t* lts) {
  auto item = makeProtobufInstance<T>();
  if (!item.message_) return -1;
  r.fillCommonReportFields(item);
  ProtobufCMessage* m = &item.message_->base;
  if (lts) setNumber(m, "lts", static_cast<int64_t>(*lts));
  if (row.elapse) setNumber(m, "elapse", r.elapsedSinceJoin());
  for (const CallReporter::TraceField& f : fields) {
    if (f.kind == CallReporter::TraceField::kText)
      item.setString(f.name, f.text);
    else
      setNumber(m, f.name, f.number);
  }
  return r.sendReport(item, row.id, row.level, 1, 5);
}

#define TAVRO_TRACE_ROW(id, level, elapse, name) {id, level, elapse, &sendTraceItem<Io__Tavro__Pb__Kelda__##name>}

const TraceRow kTraceRows[] = {
    TAVRO_TRACE_ROW(7, 10, true, FirstAudioPacketSent),
    TAVRO_TRACE_ROW(8, 10, true, FirstAudioPacketReceived),
    TAVRO_TRACE_ROW(9, 10, true, AudioSendingStopped),
    TAVRO_TRACE_ROW(10, 10, true, AudioDisabled),
    TAVRO_TRACE_ROW(12, 10, true, FirstVideoPacketSent),
    TAVRO_TRACE_ROW(13, 10, true, FirstVideoPacketReceived),
    TAVRO_TRACE_ROW(14, 10, true, VideoSendingStopped),
    TAVRO_TRACE_ROW(15, 10, true, VideoDisabled),
    TAVRO_TRACE_ROW(16, 10, true, VideoEnabled),
    TAVRO_TRACE_ROW(17, 10, true, PeerOnlineStatus),
    TAVRO_TRACE_ROW(19, 10, true, AudioMutePeerStatus),
    TAVRO_TRACE_ROW(20, 10, true, VideoMutePeerStatus),
    TAVRO_TRACE_ROW(21, 10, true, AudioMuteAllStatus),
    TAVRO_TRACE_ROW(22, 10, true, VideoMuteAllStatus),
    TAVRO_TRACE_ROW(23, 10, true, RenewToken),
    TAVRO_TRACE_ROW(24, 10, true, RenewTokenRes),
    TAVRO_TRACE_ROW(94, 10, true, P2pStunLoginSuccess),
    TAVRO_TRACE_ROW(95, 10, true, P2pStunLoginFailed),
    TAVRO_TRACE_ROW(96, 10, true, P2pPeerTryTouch),
    TAVRO_TRACE_ROW(97, 10, true, P2pPeerConnected),
    TAVRO_TRACE_ROW(98, 10, true, P2pPeerDisconnected),
    TAVRO_TRACE_ROW(99, 10, true, P2pStart),
    TAVRO_TRACE_ROW(100, 10, true, P2pStop),
    TAVRO_TRACE_ROW(119, 10, false, ACodec),
    TAVRO_TRACE_ROW(121, 10, true, VideoBandwidthAggressiveLevel),
    TAVRO_TRACE_ROW(122, 10, true, AppSetMinPlayoutDelay),
    TAVRO_TRACE_ROW(123, 10, true, AppSetVideoStartBitRate),
    TAVRO_TRACE_ROW(124, 10, true, SendVideoPaced),
    TAVRO_TRACE_ROW(125, 10, true, ABTest),
    TAVRO_TRACE_ROW(127, 0, true, VqcStat),
    TAVRO_TRACE_ROW(132, 10, true, SwitchVideoStream),
    TAVRO_TRACE_ROW(133, 10, true, DeviceStatChange),
    TAVRO_TRACE_ROW(136, 10, true, FirstVideoFrameDecoded),
    TAVRO_TRACE_ROW(137, 10, true, FirstVideoFrameDrawed),
    TAVRO_TRACE_ROW(138, 10, true, VideoStreamSelected),
    TAVRO_TRACE_ROW(139, 10, true, VideoStreamChangeRequest),
    TAVRO_TRACE_ROW(140, 10, true, FirstDataPacketSent),
    TAVRO_TRACE_ROW(141, 10, true, FirstDataPacketReceived),
    TAVRO_TRACE_ROW(142, 10, true, Error),
    TAVRO_TRACE_ROW(143, 10, true, DefaultPeerStatus),
    TAVRO_TRACE_ROW(152, 10, true, LocalFallbackStatus),
    TAVRO_TRACE_ROW(153, 10, true, RemoteFallbackStatus),
};

#undef TAVRO_TRACE_ROW

}  // namespace

int CallReporter::sendTraceEvent(int reportId, const std::vector<TraceField>& fields, const uint64_t* lts) {
  for (const TraceRow& row : kTraceRows)
    if (row.id == reportId) return row.send(*this, row, fields, lts);
  return -1;
}

// ---- tracer rows ------------------------------------------------------------------

void CallReporter::onTracerFirstAudioPacketSent(int codec) { sendTraceEvent(7, {num("codec", codec)}); }
void CallReporter::onTracerFirstAudioPacketReceived(unsigned uid, int codec) {
  sendTraceEvent(8, {peer(uid), num("codec", codec)});
}
void CallReporter::onTracerAudioSendingStopped(const std::string& reason) {
  sendTraceEvent(9, {text("reason", reason)});
}
void CallReporter::onTracerAudioDisabled() { sendTraceEvent(10, {}); }
void CallReporter::onTracerFirstVideoPacketSent(int codec) { sendTraceEvent(12, {num("codec", codec)}); }
void CallReporter::onTracerFirstVideoPacketReceived(unsigned uid, int codec) {
  sendTraceEvent(13, {peer(uid), num("codec", codec)});
}
void CallReporter::onTracerVideoSendingStopped(const std::string& reason) {
  sendTraceEvent(14, {text("reason", reason)});
}
void CallReporter::onTracerVideoDisabled() { sendTraceEvent(15, {}); }
void CallReporter::onTracerVideoEnabled() { sendTraceEvent(16, {}); }
void CallReporter::onTracerPeerOnline(unsigned uid) { sendTraceEvent(17, {peer(uid)}); }
void CallReporter::onTracerAudioMutePeerStatusChanged(unsigned uid, bool muted) {
  sendTraceEvent(19, {peer(uid), num("muted", muted)});
}
void CallReporter::onTracerVideoMutePeerStatusChanged(unsigned uid, bool muted) {
  sendTraceEvent(20, {peer(uid), num("muted", muted)});
}
void CallReporter::onTracerAudioMuteAllStatusChanged(bool muted) { sendTraceEvent(21, {num("muted", muted)}); }
void CallReporter::onTracerVideoMuteAllStatusChanged(bool muted) { sendTraceEvent(22, {num("muted", muted)}); }
// The token itself never goes into a report.
void CallReporter::onRenewToken(std::string /*token*/) { sendTraceEvent(23, {}); }
void CallReporter::onRenewTokenRes(unsigned resCode) {
  sendTraceEvent(24, {num("res_code", static_cast<int32_t>(resCode))});
}

void CallReporter::onTracerP2PStunLoginSuccess(const std::string& ip, const commons::ip::sockaddr_t* server) {
  std::vector<TraceField> f = {text("ip", ip)};
  if (server) f.push_back(text("serverIp", addressText(*server)));
  if (context_.vid() != 0) f.push_back(num("vid", static_cast<int32_t>(context_.vid())));
  sendTraceEvent(94, f);
}

void CallReporter::onTracerP2PStunLoginFailed(const std::string& ip, const commons::ip::sockaddr_t* server, int code) {
  std::vector<TraceField> f = {text("ip", ip)};
  if (server) f.push_back(text("serverIp", addressText(*server)));
  f.push_back(num("code", code));
  if (context_.vid() != 0) f.push_back(num("vid", static_cast<int32_t>(context_.vid())));
  sendTraceEvent(95, f);
}

void CallReporter::onTracerP2PPeerTryTouch(unsigned uid, const commons::ip::sockaddr_t* lan,
                                           const commons::ip::sockaddr_t* wan) {
  std::vector<TraceField> f = {peer(uid)};
  if (lan) f.push_back(text("peerLanIp", addressText(*lan)));
  if (wan) f.push_back(text("peerWanIp", addressText(*wan)));
  sendTraceEvent(96, f);
}

void CallReporter::onTracerP2PPeerConnected(unsigned uid, const commons::ip::sockaddr_t* address) {
  std::vector<TraceField> f = {peer(uid)};
  if (address) f.push_back(text("peerIp", addressText(*address)));
  sendTraceEvent(97, f);
}

void CallReporter::onTracerP2PPeerDisconnected(unsigned uid, const std::string& reason) {
  sendTraceEvent(98, {peer(uid), text("reason", reason)});
}
void CallReporter::onTracerP2PStart(unsigned threshold, const std::string& label) {
  sendTraceEvent(99, {num("threshold", static_cast<int32_t>(threshold)), text("label", label)});
}
void CallReporter::onTracerP2PStop(const std::string& reason) { sendTraceEvent(100, {text("reason", reason)}); }
void CallReporter::onSwitchAudioCodec(const std::string& codec, int frames, int interleaves) {
  sendTraceEvent(119, {text("codec", codec), num("frames", frames), num("interleaves", interleaves)});
}
void CallReporter::onVideoBandwidthAggressiveLevel(int level) { sendTraceEvent(121, {num("level", level)}); }
void CallReporter::onTracerAppSetPlayoutDelay(int playoutDelay) {
  sendTraceEvent(122, {num("playoutDelay", playoutDelay)});
}
void CallReporter::onTracerAppSetVideoStartBitRate(int bitrate) {
  sendTraceEvent(123, {num("startVideoBitRate", bitrate)});
}
void CallReporter::onVideoSendPaced(bool enabled) { sendTraceEvent(124, {num("isEnabled", enabled)}); }

void CallReporter::onABTestData(const signal::ABTestData& entry, unsigned long time) {
  const uint64_t lts = time;
  sendTraceEvent(125, {text("feature", entry.name), text("tag", entry.key), text("params", entry.value)}, &lts);
}

void CallReporter::reportVqcStat(const protocol::PVqcStat& s) {
  sendTraceEvent(127, {num("totalFrames", s.totalFrames), num("averageScore", s.averageScore),
                       num("llRatio", s.llRatio), num("hhRatio", s.hhRatio)});
}

void CallReporter::onSwitchVideoStreamReport(unsigned eventType, unsigned uid, unsigned expectedStream,
                                             unsigned requestId, unsigned long beginTs, unsigned long endTs) {
  sendTraceEvent(132, {num("eventType", static_cast<int32_t>(eventType)), peer(uid),
                       num("expectedStream", static_cast<int32_t>(expectedStream)),
                       num("requestId", static_cast<int32_t>(requestId)), num("beginTs", static_cast<int64_t>(beginTs)),
                       num("endTs", static_cast<int64_t>(endTs))});
}

int CallReporter::sendDeviceStatChange(const std::string& deviceId, const std::string& deviceName, int deviceType,
                                       int stateType) {
  return sendTraceEvent(133, {text("deviceId", deviceId), text("deviceName", deviceName),
                              num("deviceType", deviceType), num("StateType", stateType)});
}

void CallReporter::onTracerFirstVideoFrameDecoded(unsigned uid, int width, int height) {
  sendTraceEvent(136, {peer(uid), num("width", width), num("height", height)});
}
void CallReporter::onTracerFirstVideoFrameDrawed(unsigned uid, int width, int height) {
  sendTraceEvent(137, {peer(uid), num("width", width), num("height", height)});
}
void CallReporter::onTracerVideoStreamSelected(unsigned uid, int streamType) {
  sendTraceEvent(138, {peer(uid), num("streamType", streamType)});
}
void CallReporter::onTracerVideoStreamChangeRequest(int streamType) {
  sendTraceEvent(139, {num("streamType", streamType)});
}
void CallReporter::onTracerFirstDataPacketSent(int transportType) {
  sendTraceEvent(140, {num("transportType", transportType)});
}
void CallReporter::onTracerFirstDataPacketReceived(unsigned uid, int transportType) {
  sendTraceEvent(141, {peer(uid), num("transportType", transportType)});
}
void CallReporter::onTracerErrorCallback(int error, const std::string& description) {
  sendTraceEvent(142, {num("errorNo", error), text("description", description)});
}
void CallReporter::onTracerDefaultPeerStatus(int streamType) { sendTraceEvent(143, {num("streamType", streamType)}); }
void CallReporter::onTracerLocalFallbackStatusChanged(int status) { sendTraceEvent(152, {num("status", status)}); }
void CallReporter::onRemoteFallbackStatusChanged(unsigned uid, int src, int dst) {
  sendTraceEvent(153, {peer(uid), num("src", src), num("dst", dst)});
}

// ---- role counters and statistics ----------------------------------------------------

bool CallReporter::getRoleCounterIds(int& first, int& second, ROLE_COUNTER_TYPE type) const {
  CallContext::Impl& d = context_.impl();
  const int clientType = d.params.misc.clientType.value();
  if ((clientType == 10 || clientType == 3) && d.params.misc.recordingConfig.value() == 1) return false;
  // Columns: communication, broadcaster, promoted broadcaster, audience.
  static const int kIds[4][4][2] = {
      {{156, 157}, {162, 163}, {168, 169}, {168, 169}},
      {{152, 153}, {158, 159}, {164, 165}, {175, 176}},
      {{154, 155}, {160, 161}, {166, 167}, {177, 178}},
      {{300, 301}, {302, 303}, {304, 305}, {0, 0}},
  };
  static const char* const kTypeNames[4] = {"VIDEO_LOCAL_UPLINK", "VIDEO_REMOTE_DOWNLINK", "AUDIO_REMOTE_DOWNLINK",
                                            "VIDEO_REMOTE_DOWNLINK"};
  static const char* const kColumnNames[4] = {"communication", "Broadcaster", "VIP Audience", "Audience"};
  if (type < 0 || type > 3) return false;
  int column;
  const int profile = d.params.misc.channelProfile.value();
  if (profile == 0 || profile == 2) {
    column = 0;
  } else if (profile == 1) {
    const int role = context_.clientRole();
    if (role == 1)
      column = d.roleRaised ? 2 : 1;
    else if (role == 2)
      column = 3;
    else
      return false;
  } else {
    return false;
  }
  if (kIds[type][column][0] == 0) return false;
  first = kIds[type][column][0];
  second = kIds[type][column][1];
  log(kReportLogFilter, "[cr] %s %s", kTypeNames[type], kColumnNames[column]);
  return true;
}

namespace {

// Merges one field: `stored` takes calcPeerCounterStat's result.
template <class F>
void mergeField(int counter, int count, F value, F& stored) {
  stored = static_cast<F>(calcPeerCounterStat(counter, count, static_cast<int>(value), static_cast<int>(stored)));
}

}  // namespace

void CallReporter::onVideoStat(const protocol::PVideoStats& sample) {
  log(kReportLogFilter, "onVideoStat VIDEO STATE cnt %d", videoSamples_);
  if (videoSamples_ == 0) {
    videoLocal_ = sample.local;
    videoRemotes_ = sample.remotes;
  } else {
    const int n = videoSamples_;
    const protocol::PLocalVideoStat& s = sample.local;
    protocol::PLocalVideoStat& m = videoLocal_;
    mergeField(85, n, s.highWidth, m.highWidth);
    mergeField(86, n, s.highHeight, m.highHeight);
    mergeField(83, n, s.highBytesSent, m.highBytesSent);
    mergeField(84, n, s.highFrames, m.highFrames);
    mergeField(87, n, s.highQuantiser, m.highQuantiser);
    mergeField(88, n, s.lowBytesSent, m.lowBytesSent);
    mergeField(89, n, s.lowFrames, m.lowFrames);
    mergeField(90, n, s.bc1, m.bc1);
    mergeField(91, n, s.bc2, m.bc2);
    mergeField(92, n, s.sendTargetBitrate, m.sendTargetBitrate);
    mergeField(109, n, s.enc11, m.enc11);
    mergeField(110, n, s.captureFrameRate, m.captureFrameRate);
    mergeField(111, n, s.captureRate, m.captureRate);
    mergeField(198, n, s.capturedPictures, m.capturedPictures);
    // Merged on its low 32 bits, sign-extended back.
    m.enc12 = static_cast<uint64_t>(static_cast<int64_t>(calcPeerCounterStat(
        199, n, static_cast<int32_t>(static_cast<uint32_t>(s.enc12)), static_cast<int32_t>(static_cast<uint32_t>(m.enc12)))));
    mergeField(308, n, s.framesEncoded, m.framesEncoded);
    int a = 0, b = 0;
    if (getRoleCounterIds(a, b, VIDEO_LOCAL_UPLINK)) {
      mergeField(a, n, s.cameraKind, m.cameraKind);
      mergeField(b, n, s.rendererType, m.rendererType);
    }
    mergeField(186, n, s.localLastRenderValue, m.localLastRenderValue);
    mergeField(189, n, s.zero1, m.zero1);
    mergeField(190, n, s.zero2, m.zero2);
    mergeField(307, n, s.featureWord, m.featureWord);

    std::vector<protocol::PRemoteVideoStat> merged;
    for (protocol::PRemoteVideoStat& r : videoRemotes_) {
      for (const protocol::PRemoteVideoStat& x : sample.remotes) {
        if (x.uid != r.uid) continue;
        const bool alt = (x.flags & 1) != 0;
        mergeField(alt ? 135 : 93, n, x.receivedBitrate, r.receivedBitrate);
        mergeField(alt ? 136 : 94, n, x.renderReportRate, r.renderReportRate);
        mergeField(alt ? 137 : 95, n, x.width, r.width);
        mergeField(alt ? 138 : 96, n, x.height, r.height);
        mergeField(98, n, x.maxFecRecoveryPercent, r.maxFecRecoveryPercent);
        mergeField(99, n, x.flags, r.flags);
        mergeField(100, n, x.otherDecodeResults, r.otherDecodeResults);
        mergeField(172, n, x.failedFrames, r.failedFrames);
        mergeField(240, n, x.decodeResult4Count, r.decodeResult4Count);
        mergeField(112, n, x.maxRenderGap, r.maxRenderGap);
        r.reservedFlag = calcPeerCounterStat(241, n, x.reservedFlag, r.reservedFlag) != 0 ? 1 : 0;
        mergeField(242, n, x.reservedValue, r.reservedValue);
        mergeField(102, n, x.decodeValueA, r.decodeValueA);
        mergeField(170, n, x.count7, r.count7);
        mergeField(75, n, x.decoderOutputFrameRate, r.decoderOutputFrameRate);
        mergeField(139, n, x.decodeValueB, r.decodeValueB);
        if (getRoleCounterIds(a, b, VIDEO_REMOTE_DOWNLINK)) {
          mergeField(a, n, x.freeze600Count, r.freeze600Count);
          mergeField(b, n, x.freeze600Ms, r.freeze600Ms);
        }
        if (getRoleCounterIds(a, b, VIDEO_REMOTE_DOWNLINK2)) {
          mergeField(a, n, x.freeze500Count, r.freeze500Count);
          mergeField(b, n, x.freeze500Ms, r.freeze500Ms);
        }
        r.lastDecodeFlag = calcPeerCounterStat(316, n, x.lastDecodeFlag, r.lastDecodeFlag) != 0 ? 1 : 0;
        mergeField(191, n, x.rendererType, r.rendererType);
        merged.push_back(r);
      }
    }
    for (const protocol::PRemoteVideoStat& x : sample.remotes) {
      bool known = false;
      for (const protocol::PRemoteVideoStat& r : videoRemotes_) known = known || r.uid == x.uid;
      if (!known) merged.push_back(x);
    }
    videoRemotes_.swap(merged);
  }
  ++videoSamples_;
  ICallManager* manager = context_.impl().callManager.get();
  const bool quick = manager && manager->isQuickOmbrisReport();
  if (videoSamples_ <= 2 && !quick) return;
  doReportVideoStat();
  videoSamples_ = 0;
  rexferSamples_ = 0;
  log(kReportLogFilter, "onVideoStat end %d", 0);
}

void CallReporter::doReportVideoStat() {
  onLocalVideoStat(videoLocal_);
  for (const protocol::PRemoteVideoStat& r : videoRemotes_) onRemoteVideoStat(r);
}

void CallReporter::onLocalVideoStat(const protocol::PLocalVideoStat& l) {
  base::CounterBatch items;
  const std::pair<int, int> rows[] = {
      {83, l.highBytesSent},  {84, l.highFrames},   {88, l.lowBytesSent},  {89, l.lowFrames},  {85, l.highWidth},
      {86, l.highHeight},  {87, l.highQuantiser},   {90, l.bc1},  {91, l.bc2},  {92, l.sendTargetBitrate},
      {109, l.enc11}, {110, l.captureFrameRate}, {111, l.captureRate}, {186, l.localLastRenderValue}, {189, l.zero1},
      {190, l.zero2}, {307, l.featureWord}, {198, l.capturedPictures}, {199, static_cast<int>(l.enc12 >> 20)},
      {308, l.framesEncoded}};
  for (const auto& r : rows) addPeerCounter(0, r.first, r.second, items);
  if (rexferSamples_ > 0) addPeerCounter(0, 306, l.enc9, items);
  int a = 0, b = 0;
  if (getRoleCounterIds(a, b, VIDEO_LOCAL_UPLINK)) {
    addPeerCounter(0, a, l.cameraKind, items);
    addPeerCounter(0, b, l.rendererType, items);
  }
  sendCounterReport(items, 0, 10);
}

void CallReporter::onRemoteVideoStat(const protocol::PRemoteVideoStat& r) {
  base::CounterBatch items;
  const bool alt = (r.flags & 1) != 0;
  const std::pair<int, int> rows[] = {
      {alt ? 135 : 93, r.receivedBitrate}, {alt ? 136 : 94, r.renderReportRate}, {alt ? 137 : 95, r.width},
      {alt ? 138 : 96, r.height},          {102, r.decodeValueA},            {98, r.maxFecRecoveryPercent},
      {99, r.flags},                     {100, r.otherDecodeResults},            {172, r.failedFrames},
      {240, r.decodeResult4Count},                    {112, r.maxRenderGap},            {170, r.count7},
      {75, r.decoderOutputFrameRate},      {139, r.decodeValueB},            {316, r.lastDecodeFlag},
      {191, r.rendererType},                    {241, r.reservedFlag},            {242, r.reservedValue}};
  for (const auto& row : rows) addPeerCounter(r.uid, row.first, row.second, items);
  int a = 0, b = 0;
  if (getRoleCounterIds(a, b, VIDEO_REMOTE_DOWNLINK)) {
    addPeerCounter(r.uid, a, r.freeze600Count, items);
    addPeerCounter(r.uid, b, r.freeze600Ms, items);
  }
  if (getRoleCounterIds(a, b, VIDEO_REMOTE_DOWNLINK2)) {
    addPeerCounter(r.uid, a, r.freeze500Count, items);
    addPeerCounter(r.uid, b, r.freeze500Ms, items);
  }
  sendCounterReport(items, r.uid, 10);
}

void CallReporter::onVideoRexferBitrate(int bitrate) {
  if (rexferSamples_ == 0) {
    videoLocal_.enc9 = bitrate;
    rexferSamples_ = 1;
  } else {
    videoLocal_.enc9 = calcPeerCounterStat(306, rexferSamples_, bitrate, videoLocal_.enc9);
    ++rexferSamples_;
  }
}

void CallReporter::onAudioStat(const protocol::PAudioReport_v4& report, const signal::AudioReportData2& data) {
  base::CounterBatch items;
  int a = 0, b = 0;
  if (getRoleCounterIds(a, b, AUDIO_REMOTE_DOWNLINK)) {
    addPeerCounter(report.peerUid, a, static_cast<int>(data.valueA), items);
    addPeerCounter(report.peerUid, b, data.valueB, items);
  }
  sendCounterReport(items, report.field2, 10);
}

namespace {

// Ordered streams (bit 13) and the plain ids 1-5 are reported.
bool reportedStream(unsigned short streamId, int& d) {
  d = streamId & 0x3FFF;
  return (streamId & 0x2000) != 0 || (d >= 1 && d <= 5);
}

}  // namespace

void CallReporter::onDataStreamListenerStat(unsigned uid, unsigned short streamId,
                                            const protocol::simple_receive_stat_data& stats) {
  int d = 0;
  if (!reportedStream(streamId, d)) return;
  base::CounterBatch items;
  addPeerCounter(uid, d + 199, stats.bitrate, items);
  addPeerCounter(uid, d + 200, stats.packetRate, items);
  addPeerCounter(uid, d + 201, stats.delay + stats.jitter95, items);
  addPeerCounter(uid, d + 202, stats.lossRate, items);
  sendCounterReport(items, uid, 20);
}

void CallReporter::onStreamMessageError(const signal::DataStreamEventData& event) {
  int d = 0;
  if (!reportedStream(event.streamId, d)) return;
  base::CounterBatch items;
  addPeerCounter(event.uid, d + 203, event.code, items);
  addPeerCounter(event.uid, d + 204, event.missed, items);
  addPeerCounter(event.uid, d + 205, event.cached, items);
  sendCounterReport(items, event.uid, 10);
}

int CallReporter::sendWebAgentVideoStats(const protocol::CmdWebAgentVideoStats& cmd) {
  base::CounterBatch items;
  const unsigned uid = static_cast<unsigned>(cmd.uid);
  addPeerCounter(uid, 122, cmd.stat1, items);
  addPeerCounter(uid, 123, cmd.stat3, items);
  addPeerCounter(uid, 125, cmd.stat2, items);
  addPeerCounter(uid, 124, cmd.stat4, items);
  return sendCounterReport(items, uid, 20);
}

int CallReporter::sendCameraInfo(const std::vector<media::IChatEngineObserver::_tagCameraInfo>& cameras) {
  auto item = makeProtobufInstance<Io__Tavro__Pb__Kelda__CameraInfo>();
  if (!item.message_) return -1;
  fillCommonReportFields(item);
  if (!cameras.empty()) {
    auto** list = static_cast<Io__Tavro__Pb__Kelda__CameraInfoItem**>(
        base::protobufMalloc(cameras.size() * sizeof(Io__Tavro__Pb__Kelda__CameraInfoItem*)));
    if (!list) return -1;
    item.message_->items = list;
    for (const auto& c : cameras) {
      auto entry = makeProtobufInstance<Io__Tavro__Pb__Kelda__CameraInfoItem>();
      if (!entry.message_) break;
      // Bounded: the names are fixed arrays that need not end in a zero.
      entry.setString("friendName", std::string(c.name, strnlen(c.name, sizeof(c.name))));
      entry.setString("deviceId", std::string(c.uniqueId, strnlen(c.uniqueId, sizeof(c.uniqueId))));
      entry.message_->buse = c.chosen;
      list[item.message_->n_items++] = entry.HandOver();
    }
  }
  return sendReport(item, 134, 0, 1, 5);
}

void CallReporter::onTokenPrivilegeWillExpire(const protocol::PPrivilegeWillExpireRes& res) {
  auto item = makeProtobufInstance<Io__Tavro__Pb__Kelda__PPrivilegeWillExpire>();
  if (!item.message_) return;
  fillCommonReportFields(item);
  item.message_->elapse = elapsedSinceJoin();
  // The token itself never goes into a report.
  const auto& entries = res.privilegeExpireInfos;
  if (!entries.empty()) {
    auto** list = static_cast<Io__Tavro__Pb__Kelda__PrivilegeExpireInfo**>(
        base::protobufMalloc(entries.size() * sizeof(Io__Tavro__Pb__Kelda__PrivilegeExpireInfo*)));
    if (!list) return;
    item.message_->privilegeexpireinfos = list;
    for (const auto& e : entries) {
      auto entry = makeProtobufInstance<Io__Tavro__Pb__Kelda__PrivilegeExpireInfo>();
      if (!entry.message_) break;
      entry.message_->privilege = static_cast<int16_t>(e.privilege);
      entry.message_->remainingtime = static_cast<int32_t>(e.remainingTime);
      entry.message_->expirets = static_cast<int64_t>(e.expireTs);
      list[item.message_->n_privilegeexpireinfos++] = entry.HandOver();
    }
  }
  sendReport(item, 151, 0, 1, 5);
}

void printStat(int type, const base::ReportStat& stat) {
  const char* name = type == 0 ? "All" : type == 1 ? "Event" : type == 2 ? "Counter" : "";
  log(LOG_FILTER_INFO, "[rs] %s - total: %u/%u, valid: %u/%u", name, stat.totalAckedPackets, stat.totalTxPackets,
      stat.validAckedPackets, stat.validTxPackets);
}

void CallReporter::onLeaveChannel() {
  base::ReportService* service = context_.reportService();
  auto item = makeProtobufInstance<Io__Tavro__Pb__Kelda__Quit>();
  if (!item.message_ || !service) return;
  fillCommonReportFields(item);
  item.message_->dnsparsedtime = service->longestDnsTime();
  sendReport(item, 4, 0, 1, 5);
  sendReportStats();
  service->printStats();
}

void CallReporter::sendReportStats() {
  base::ReportService* service = context_.reportService();
  if (!service) return;
  auto item = base::makeSharedProtobufInstance<Io__Tavro__Pb__Kelda__ReportStats>();
  if (!item->message_) return;
  fillCommonReportFields(*item);
  auto extra = std::make_shared<base::ExtraReportData>();
  extra->extra0 = context_.vid();
  extra->extra1 = cid();
  // Runs later on the report service alone; the reporter may be gone.
  service->sendDeferredReportStats(
      [item, extra](base::ReportService& reports) {
        Io__Tavro__Pb__Kelda__ReportStats& m = *item->message_;
        int32_t* const fields[3][4] = {
            {&m.alltotaltxpackets, &m.alltotalackedpackets, &m.allvalidtxpackets, &m.allvalidackedpackets},
            {&m.countertotaltxpackets, &m.countertotalackedpackets, &m.countervalidtxpackets,
             &m.countervalidackedpackets},
            {&m.eventtotaltxpackets, &m.eventtotalackedpackets, &m.eventvalidtxpackets, &m.eventvalidackedpackets}};
        const int types[3] = {0, 2, 1};
        for (int i = 0; i < 3; ++i) {
          base::ReportStat stat;
          if (!reports.getReportStat(static_cast<base::ReportType>(types[i]), stat)) continue;
          *fields[i][0] = static_cast<int32_t>(stat.totalTxPackets);
          *fields[i][1] = static_cast<int32_t>(stat.totalAckedPackets);
          *fields[i][2] = static_cast<int32_t>(stat.validTxPackets);
          *fields[i][3] = static_cast<int32_t>(stat.validAckedPackets);
          printStat(types[i], stat);
        }
        CallReporter::sendReport(*item, 145, 0, reports, extra.get(), 1, 5);
      },
      5000);
}

// ---- access points, ZEZI, network tests -------------------------------------------------

bool CallReporter::reportsWifiNames() const { return networkType() == 2 && context_.countryFlag() == 1; }

namespace {

// The fields the access-point and ZEZI items share (steps 2 to 5).
template <class T, class E>
void fillServerEvent(base::ProtobufInstance<T>& item, const E& event, int32_t errorCode, bool callIds,
                     uint32_t callCid, uint32_t callUid) {
  T& m = *item.message_;
  if ((!callIds || callCid == 0) && event.cid != 0) m.cid = static_cast<int64_t>(event.cid);
  if ((!callIds || callUid == 0) && event.uid != 0) m.uid = static_cast<int64_t>(event.uid);
  if (event.serverCode != 0) m.sc = event.serverCode;
  if (errorCode != 0) {
    m.ec = errorCode;
    m.success = false;
  } else {
    m.success = true;
    m.firstsuccess = event.successCount == 1;
  }
  if (event.server) item.setString("serverIp", commons::ip::from_address(event.server->sa));
}

template <class T, class E>
void fillNetworkSide(base::ProtobufInstance<T>& item, const E& event, bool wifi,
                     const commons::network::network_info_t& net) {
  if (wifi) {
    item.setString("ssid", net.ssid);
    item.setString("bssid", net.bssid);
  }
  const std::string wan = commons::ip::from_string(event.localWanIp);
  if (!wan.empty()) item.setString("localWanIp", wan);
  if (!event.ispName.empty()) item.setString("ispName", event.ispName);
  item.message_->minorisp = event.minorIsp;
}

commons::network::network_info_t networkInfoOf(CallContext& context) {
  base::NetworkMonitor* monitor = context.impl().host.callNetworkMonitor();
  return monitor ? monitor->networkInfo() : commons::network::network_info_t();
}

template <class List>
void addressList(std::vector<std::string>* out, const List& servers) {
  if (!out) return;
  for (const auto& s : servers) out->push_back(commons::ip::from_address(s.sa));
}

}  // namespace

void CallReporter::onAPEvent(const signal::APEventData& event) {
  if (event.flag == 256)
    reportApWorkerEvent(event);
  else
    reportApEvent(event);
}

void CallReporter::reportApEvent(const signal::APEventData& event) {
  auto item = makeProtobufInstance<Io__Tavro__Pb__Kelda__APEvent>();
  if (!item.message_) return;
  fillCommonReportFields(item);
  fillServerEvent(item, event, event.errorCode, true, cid(), uid());
  item.message_->elapse = elapsedSinceJoin();
  item.message_->responsetime = static_cast<int32_t>(event.responseTime);
  if (std::vector<std::string>* list = item.getStringList("serverIpList")) {
    if (event.server)
      for (const auto& a : event.addresses) list->push_back(a.ip);
    else if (event.timedOutServers)
      addressList(list, *event.timedOutServers);
  }
  fillNetworkSide(item, event, reportsWifiNames(), networkInfoOf(context_));
  item.message_->flag = event.flag;
  sendReport(item, 144, 0, 1, 5);
}

int CallReporter::sendApEvent(base::ReportService& service, const std::string& sid,
                              const signal::APEventData& event) {
  if (sid.empty()) return -2;
  auto item = makeProtobufInstance<Io__Tavro__Pb__Kelda__APEvent>();
  if (!item.message_) return -1;
  item.setString("sid", sid);
  item.message_->lts = static_cast<int64_t>(wallClockMs());
  fillServerEvent(item, event, event.errorCode, false, 0, 0);
  if (std::vector<std::string>* list = item.getStringList("serverIpList")) {
    if (event.server)
      for (const auto& a : event.addresses) list->push_back(a.ip);
    else if (event.timedOutServers)
      addressList(list, *event.timedOutServers);
  }
  item.message_->flag = event.flag;
  item.message_->connecttype = static_cast<int32_t>(event.connectType);
  return sendReport(item, 144, 10, service, nullptr, 1, 5);
}

void CallReporter::onZeziEvent(const signal::ZeziEventData& event) {
  auto item = makeProtobufInstance<Io__Tavro__Pb__Kelda__Zezi>();
  if (!item.message_) return;
  fillCommonReportFields(item);
  fillServerEvent(item, event, event.code, true, cid(), uid());
  item.message_->elapse = elapsedSinceJoin();
  item.message_->responsetime = event.responseTime;
  if (!event.server && event.timedOutServers) addressList(item.getStringList("serverIpList"), *event.timedOutServers);
  fillNetworkSide(item, event, reportsWifiNames(), networkInfoOf(context_));
  item.message_->connecttype = event.connectType;
  sendReport(item, 5, 0, 1, 5);
}

void CallReporter::onTracerP2PPenetration(const std::unordered_set<std::string>& stunIps, const std::string& ip,
                                          bool success) {
  auto item = makeProtobufInstance<Io__Tavro__Pb__Kelda__P2PPenetration>();
  if (!item.message_) return;
  fillCommonReportFields(item);
  item.message_->elapse = elapsedSinceJoin();
  if (context_.vid() != 0) item.message_->vid = static_cast<int32_t>(context_.vid());
  item.setString("ip", ip);
  item.message_->success = success;
  if (std::vector<std::string>* list = item.getStringList("stunIp")) list->assign(stunIps.begin(), stunIps.end());
  sendReport(item, 157, 10, 1, 5);
}

int CallReporter::sendNetworkTestReport(base::ReportService& service, const std::string& sid,
                                        const base::NetTestReportStat& stat) {
  return rtc::sendNetworkTestReport(&service, sid, stat, wallClockMs());
}

// ---- service and network events -------------------------------------------------------

void CallReporter::onTracerPeerOffline(unsigned uid, const std::string& reason) {
  auto item = makeProtobufInstance<Io__Tavro__Pb__Kelda__PeerOfflineStatus>();
  if (!item.message_) return;
  fillCommonReportFields(item);
  item.message_->elapse = elapsedSinceJoin();
  item.message_->peer = static_cast<int64_t>(uid);
  item.setString("reason", reason);
  sendReport(item, 18, 10, 1, 5);
  if (lastPeerCounters_.erase(uid) == 0) log(LOG_FILTER_WARN, "[cr] uid %u not exists in last peer counter.", uid);
}

void CallReporter::onNetworkChange(bool, int, int) {
  auto item = makeProtobufInstance<Io__Tavro__Pb__Kelda__NetworkInformation>();
  if (!item.message_) return;
  fillCommonReportFields(item);
  const commons::network::network_info_t net = networkInfoOf(context_);
  item.setString("localIp", net.ipv6_only() ? net.ipv6 : net.ipv4);
  item.message_->networktype = net.network_type;
  item.message_->networksubtype = net.subtype;
  if (net.network_type == 2 && context_.countryFlag() == 1) {
    item.setString("ssid", net.ssid);
    item.setString("bssid", net.bssid);
  }
  if (net.network_type >= 3 && net.network_type <= 5) item.message_->rssi = net.rssi;
  item.message_->siglevel = net.level;
  sendReport(item, 128, 10, 1, 5);
}

int CallReporter::sendCallRating(base::ReportService& service, const std::string& appId, const std::string& callId,
                                 int rating, const std::string& description) {
  if (appId.empty()) return -101;
  if (callId.empty()) return -2;
  auto item = makeProtobufInstance<Io__Tavro__Pb__Kelda__Rating>();
  if (!item.message_) return -1;
  item.setString("vk", appId);
  item.setString("sid", callId);
  item.message_->rating = rating;
  item.setString("description", description);
  return sendReport(item, 118, 20, service, nullptr, 1, 5);
}

void CallReporter::onDnsParserInfoData(const signal::DnsParserInfoData& info) {
  auto item = makeProtobufInstance<Io__Tavro__Pb__Kelda__DnsParserInfo>();
  if (!item.message_) return;
  fillCommonReportFields(item);
  item.setString("domain", info.domain);
  item.message_->issuccess = info.success;
  item.message_->iscached = info.cached;
  item.message_->timeconsumed = info.elapsed;
  item.message_->errorcode = info.error;
  const char* const names[3] = {"ip1", "ip2", "ip3"};
  for (size_t i = 0; i < 3 && i < info.addresses.size(); ++i) item.setString(names[i], info.addresses[i]);
  sendReport(item, 129, 0, 1, 5);
}

void CallReporter::reportApWorkerEvent(const signal::APEventData& event) {
  auto item = makeProtobufInstance<Io__Tavro__Pb__Kelda__APWorkerEvent>();
  if (!item.message_) return;
  Io__Tavro__Pb__Kelda__APWorkerEvent& m = *item.message_;
  fillCommonReportFields(item);
  if (event.serverCode != 0) m.sc = event.serverCode;
  m.elapse = elapsedSinceJoin();
  m.responsetime = static_cast<int32_t>(event.responseTime);
  if (event.errorCode != 0) {
    m.ec = event.errorCode;
    m.success = false;
  } else {
    m.success = true;
    m.firstsuccess = event.successCount == 1;
  }
  if (event.server) item.setString("serverIp", commons::ip::from_address(event.server->sa));
  if (!event.serviceName.empty()) item.setString("serviceName", event.serviceName);
  if (!event.responseDetail.empty()) item.setString("response_detail", event.responseDetail);
  sendReport(item, 160, 0, 1, 5);
}

void CallReporter::reportFirstJoinVurSuccess(const signal::VurEventData& event) {
  auto item = makeProtobufInstance<Io__Tavro__Pb__Kelda__FirstJoinVurSuccess>();
  if (!item.message_) return;
  CallContext::Impl& d = context_.impl();
  Io__Tavro__Pb__Kelda__FirstJoinVurSuccess& m = *item.message_;
  fillCommonReportFields(item);
  m.elapse = elapsedSinceJoin();
  item.setString("serverIp", commons::ip::from_address(event.clientServer.sa));
  m.responsetime = static_cast<int32_t>(event.elapsed);
  if (event.server) item.setString("ackedLoginServerIp", commons::ip::from_address(event.server->sa));
  item.setString("wanIp", event.message);
  if (!d.configurationVersion.empty()) item.setString("configServiceVersion", d.configurationVersion);
  m.configelapsed = static_cast<int32_t>(d.configurationAge);
  m.isabtestsuccess = d.abApplied && d.abReceived;
  m.isstoreparamssuccess = d.storeApplied && d.storeReceived;
  m.storeparamselapsed = static_cast<int32_t>(d.storeAge);
  sendReport(item, 194, 0, 1, 5);
}

void CallReporter::onVurEvent(const signal::VurEventData& event) {
  if (event.firstJoin) reportFirstJoinVurSuccess(event);
  auto item = makeProtobufInstance<Io__Tavro__Pb__Kelda__Vur>();
  if (!item.message_) return;
  Io__Tavro__Pb__Kelda__Vur& m = *item.message_;
  fillCommonReportFields(item);
  m.elapse = elapsedSinceJoin();
  m.responsetime = static_cast<int32_t>(event.elapsed);
  if (event.code != 0) {
    m.ec = event.code;
    m.success = false;
  } else {
    m.success = true;
    m.firstsuccess = event.joinCount == 1;
  }
  if (event.value != 0) m.sc = static_cast<int32_t>(event.value);
  item.setString("serverIp", commons::ip::from_address(event.clientServer.sa));
  if (event.server) item.setString("ackedLoginServerIp", commons::ip::from_address(event.server->sa));
  ICallManager* manager = context_.impl().callManager.get();
  m.channelcount = manager ? manager->getActiveLinkCount() : 0;
  if (!event.message.empty()) item.setString("wanIp", event.message);
  sendReport(item, 6, 0, 1, 5);
}

int CallReporter::sendCustomizedDataEvent(base::ReportService& service, const std::string& sid,
                                          const signal::CustomizedData& data) {
  auto item = makeProtobufInstance<Io__Tavro__Pb__Kelda__CustomizedData>();
  if (!item.message_) return -1;
  Io__Tavro__Pb__Kelda__CustomizedData& m = *item.message_;
  if (data.eventType) m.eventtype = *data.eventType;
  item.setString("sid", data.sid ? *data.sid : sid);
  if (data.avcUid) item.setString("avcUid", *data.avcUid);
  if (data.netType) m.nettype = *data.netType;
  if (data.success) m.success = *data.success;
  if (data.elapse) m.elapse = *data.elapse;
  if (data.requestType) item.setString("requestType", *data.requestType);
  if (data.deviceType) m.devicetype = *data.deviceType;
  if (data.osType) m.ostype = *data.osType;
  if (data.osVersion) item.setString("osVersion", *data.osVersion);
  if (data.appVersion) item.setString("appVersion", *data.appVersion);
  if (data.ec) m.ec = *data.ec;
  if (data.reservedValue) item.setString("reservedValue", *data.reservedValue);
  if (data.index) {
    auto index = makeProtobufInstance<Io__Tavro__Pb__Kelda__CommonIndex>();
    if (!index.message_) return -1;
    index.setString("index1", data.index->index1);
    index.setString("index2", data.index->index2);
    index.setString("index3", data.index->index3);
    m.index = index.HandOver();
  }
  m.lts = static_cast<int64_t>(wallClockMs());
  return sendReport(item, 159, 10, service, nullptr, 1, 5);
}

}  // namespace rtc
}  // namespace tavro
