// One call's reporter: turns the call's events into report items and hands
// them to the report service. Lives on the default worker, no locks.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "rtc_sdk/src/ap/ap_event.h"
#include "rtc_sdk/src/base/dns_parser_stat.h"
#include "rtc_sdk/src/base/ip_sockaddr.h"
#include "rtc_sdk/src/base/network_tester.h"
#include "rtc_sdk/src/base/sigslot.h"
#include "rtc_sdk/src/call/call_reporter_interface.h"
#include "rtc_sdk/src/call/call_signal_records.h"
#include "rtc_sdk/src/ombris/protobuf-c/protobuf_instance.h"
#include "rtc_sdk/src/ombris/protobuf-c/report_messages.h"
#include "rtc_sdk/src/report/report_types.h"
#include "rtc_sdk_private/src/call_engine/protocol/session_packets.h"
#include "IRtcEngineEventHandler.h"

namespace tavro {
namespace base {
class CounterBatch;
class ReportService;
struct LogCollectData;
struct ReportStat;
}  // namespace base
namespace rtc {

class CallContext;
namespace protocol {
struct CmdJoinChannel;
}  // namespace protocol

// One row of the event-counter table: the counter at `index` goes out as `id`.
struct CounterId {
  int level;
  int index;
  int id;
};

// Statistic types of a peer counter.
enum PeerCounterStat { kPeerAverage = 0, kPeerLatest = 1, kPeerMaximum = 2, kPeerSum = 3 };
struct PeerCounterProperty {
  int level;
  int type;
};

// Merges a sample into an aggregate of `count` earlier ones by the
// counter's statistic type (average for an unknown id).
int calcPeerCounterStat(int counterId, int count, int newValue, int storedValue);

// The event-counter table in report order (ascending level, then as listed).
const std::vector<CounterId>& eventCounterTable();
// Null when the id is not a peer counter.
const PeerCounterProperty* findPeerCounter(int counterId);

// "[rs] All - total: acked/sent, valid: acked/sent".
void printStat(int type, const base::ReportStat& stat);

class CallReporter : public ICallReporter,
                     public ICallCounterReporter,
                     public sigslot::has_slots<sigslot::thread::st> {
 public:
  static constexpr int kEventCounterCount = 135;
  enum ROLE_COUNTER_TYPE { VIDEO_LOCAL_UPLINK = 0, VIDEO_REMOTE_DOWNLINK = 1, AUDIO_REMOTE_DOWNLINK = 2,
                           VIDEO_REMOTE_DOWNLINK2 = 3 };

  explicit CallReporter(CallContext& context);
  ~CallReporter() override;
  CallReporter(const CallReporter&) = delete;
  CallReporter& operator=(const CallReporter&) = delete;

  // ICallReporter
  void incEventCounter(int index, int delta) override;
  void setEventCounter(int index, int value) override;
  int sendWebAgentVideoStats(const protocol::CmdWebAgentVideoStats& record) override;
  int sendExternalOmbrisCounters(const protocol::CmdReportOmbrisCounters& record) override;
  void sendRecordingOmbrisEvents(const protocol::CmdRecordingEventReportOmbris& record) override;
  int sendDeviceStatChange(const std::string& deviceId, const std::string& deviceName, int deviceType,
                           int stateType) override;
  int sendCameraInfo(const std::vector<media::IChatEngineObserver::_tagCameraInfo>& cameras) override;
  void reportVqcStat(const protocol::PVqcStat& stat) override;
  void reportVideoInitialOptions(const protocol::PVideoInitialOptions& options) override;
  void reportTimeConsumption(const char* itemName, int itemId, unsigned timeConsumed) override;

  // ICallCounterReporter
  void calcRttValue() override;
  void reportCounters() override;
  void reportPeerAudioBitrates(const std::map<unsigned, int>& bitrates) override;
  void addGatewayRtt(int32_t ms) override { gatewayRtts_.push_back(ms); }
  void addServerRtt(int32_t ms) override { zeziRtts_.push_back(ms); }
  void onVideoRexferBitrate(int bitrate) override;
  int eventCounter(int index) const override;
  int eventCounterCount() const override { return kEventCounterCount; }

  // Call form: the call's report service, no extra data.
  int sendReport(base::ProtobufInterface& item, int reportId, int level, int type, int retries);
  // Service form: needs no reporter.
  static int sendReport(base::ProtobufInterface& item, int reportId, int level, base::ReportService& service,
                        const base::ExtraReportData* extra, int type, int retries);
  // -1 when the envelope packs to nothing; else the service's result.
  static int do_sendReport(base::ProtobufInstance<Io__Tavro__Pb__Message__Message>& envelope,
                           base::ReportService& service, const base::ExtraReportData* extra, int level, int type,
                           int retries);

  template <class T>
  void fillCommonReportFields(base::ProtobufInstance<T>& item) {
    if (!item.message_) return;
    fillCommonStrings(item);
    item.message_->lts = static_cast<int64_t>(wallMs());
    if (cid() != 0) item.message_->cid = static_cast<int64_t>(cid());
    if (uid() != 0) item.message_->uid = static_cast<int64_t>(uid());
  }
  int64_t elapsedSinceJoin() const;

  bool isInFullReportPeriod() const;
  bool shouldReport(int index, int level) const;
  bool shouldPeerReport(unsigned uid, int counterId, int value) const;
  // What the counter report left behind.
  void setLastReported(int index, int value);
  void setLastPeerCounter(unsigned uid, int counterId, int value) { lastPeerCounters_[uid][counterId] = value; }
  bool hasLastPeerCounters(unsigned uid) const { return lastPeerCounters_.count(uid) != 0; }

  void doneReportCounters();
  void addPeerCounter(unsigned uid, int counterId, int value, base::CounterBatch& items);
  bool getRoleCounterIds(int& first, int& second, ROLE_COUNTER_TYPE type) const;
  void calculateRttJitter(std::vector<int>& samples, int meanIndex, int jitterIndex);
  std::vector<int32_t>& gatewayRtts() { return gatewayRtts_; }
  std::vector<int32_t>& zeziRtts() { return zeziRtts_; }

  static void reportStartUploadLog(base::ReportService& service, unsigned sessionId,
                                   const base::LogCollectData& data);
  static void reportEndUploadLog(base::ReportService& service, unsigned sessionId, int code,
                                 const base::LogCollectData& data);

  // The recorder's own join (ids 1-33) and leave (101-106) settings.
  void onRecordingJoinReport(const std::map<uint32_t, int64_t>& events);
  void onRecordingLeaveReport(const std::map<uint32_t, int64_t>& events);

  // Statistics.
  void onVideoStat(const protocol::PVideoStats& sample);
  void onAudioStat(const protocol::PAudioReport_v4& report, const signal::AudioReportData2& data);
  void onDataStreamListenerStat(unsigned uid, unsigned short streamId,
                                const protocol::simple_receive_stat_data& stats);
  void onStreamMessageError(const signal::DataStreamEventData& event);
  void onTokenPrivilegeWillExpire(const protocol::PPrivilegeWillExpireRes& res);
  void onLeaveChannel();

  // Join, session and first frames.
  void onJoinChannel(const protocol::CmdJoinChannel& cmd);
  static int reportTimeConsumption(base::ReportService& service, const std::string& sid, const char* itemName,
                                   int itemId, unsigned timeConsumed);
  void onPeerJoinedEvent(unsigned uid, int elapsed);
  void onMaxVideoPayloadSet(int maxPayload);
  void onFirstVideoFrame(bool local, unsigned uid, int width, int height, int elapsed);
  void onLocalFirstVideoFrame(int width, int height, int elapsed);
  void onRemoteFirstVideoFrame(unsigned uid, int width, int height, int elapsed);
  void onConnectionStateChange(CONNECTION_STATE_TYPE oldState, CONNECTION_STATE_TYPE newState,
                               CONNECTION_CHANGED_REASON_TYPE reason, uint32_t timeConsumed);
  void onTracerAudioEnabled();

  // Access points, ZEZI, network tests.
  void onAPEvent(const signal::APEventData& event);
  void reportApEvent(const signal::APEventData& event);
  // -2 for an empty sid, else the send result.
  static int sendApEvent(base::ReportService& service, const std::string& sid, const signal::APEventData& event);
  void onZeziEvent(const signal::ZeziEventData& event);
  void onTracerP2PPenetration(const std::unordered_set<std::string>& stunIps, const std::string& ip, bool success);
  static int sendNetworkTestReport(base::ReportService& service, const std::string& sid,
                                   const base::NetTestReportStat& stat);

  // The one-shape tracer events.
  void onTracerFirstAudioPacketSent(int codec);
  void onTracerFirstAudioPacketReceived(unsigned uid, int codec);
  void onTracerAudioSendingStopped(const std::string& reason);
  void onTracerAudioDisabled();
  void onTracerFirstVideoPacketSent(int codec);
  void onTracerFirstVideoPacketReceived(unsigned uid, int codec);
  void onTracerVideoSendingStopped(const std::string& reason);
  void onTracerVideoDisabled();
  void onTracerVideoEnabled();
  void onTracerPeerOnline(unsigned uid);
  void onTracerAudioMutePeerStatusChanged(unsigned uid, bool muted);
  void onTracerVideoMutePeerStatusChanged(unsigned uid, bool muted);
  void onTracerAudioMuteAllStatusChanged(bool muted);
  void onTracerVideoMuteAllStatusChanged(bool muted);
  void onRenewToken(std::string token);
  void onRenewTokenRes(unsigned resCode);
  void onTracerP2PStunLoginSuccess(const std::string& ip, const commons::ip::sockaddr_t* server);
  void onTracerP2PStunLoginFailed(const std::string& ip, const commons::ip::sockaddr_t* server, int code);
  void onTracerP2PPeerTryTouch(unsigned uid, const commons::ip::sockaddr_t* lan, const commons::ip::sockaddr_t* wan);
  void onTracerP2PPeerConnected(unsigned uid, const commons::ip::sockaddr_t* address);
  void onTracerP2PPeerDisconnected(unsigned uid, const std::string& reason);
  void onTracerP2PStart(unsigned threshold, const std::string& label);
  void onTracerP2PStop(const std::string& reason);
  void onSwitchAudioCodec(const std::string& codec, int frames, int interleaves);
  void onVideoBandwidthAggressiveLevel(int level);
  void onTracerAppSetPlayoutDelay(int playoutDelay);
  void onTracerAppSetVideoStartBitRate(int bitrate);
  void onVideoSendPaced(bool enabled);
  void onABTestData(const signal::ABTestData& entry, unsigned long time);
  void onSwitchVideoStreamReport(unsigned eventType, unsigned uid, unsigned expectedStream, unsigned requestId,
                                 unsigned long beginTs, unsigned long endTs);
  void onTracerFirstVideoFrameDecoded(unsigned uid, int width, int height);
  void onTracerFirstVideoFrameDrawed(unsigned uid, int width, int height);
  void onTracerVideoStreamSelected(unsigned uid, int streamType);
  void onTracerVideoStreamChangeRequest(int streamType);
  void onTracerFirstDataPacketSent(int transportType);
  void onTracerFirstDataPacketReceived(unsigned uid, int transportType);
  void onTracerErrorCallback(int error, const std::string& description);
  void onTracerDefaultPeerStatus(int streamType);
  void onTracerLocalFallbackStatusChanged(int status);
  void onRemoteFallbackStatusChanged(unsigned uid, int src, int dst);

  // Service and network events.
  void onTracerPeerOffline(unsigned uid, const std::string& reason);
  void onNetworkChange(bool ipLayerChanged, int oldType, int newType);
  // -101 without an application id, -2 for an empty call id.
  static int sendCallRating(base::ReportService& service, const std::string& appId, const std::string& callId,
                            int rating, const std::string& description);
  void onDnsParserInfoData(const signal::DnsParserInfoData& info);
  void reportApWorkerEvent(const signal::APEventData& event);
  void reportFirstJoinVurSuccess(const signal::VurEventData& event);
  void onVurEvent(const signal::VurEventData& event);
  static int sendCustomizedDataEvent(base::ReportService& service, const std::string& sid,
                                     const signal::CustomizedData& data);

  // One field of a tracer item, set by its schema name.
  struct TraceField {
    enum Kind { kNumber, kText };
    const char* name;
    Kind kind;
    int64_t number;
    std::string text;
  };
  // Sends the tracer row of `reportId` with these fields; the send result.
  int sendTraceEvent(int reportId, const std::vector<TraceField>& fields, const uint64_t* lts = nullptr);

 private:
  void fillCommonStrings(base::ProtobufInterface& item);
  int sendCounterReport(base::CounterBatch& items, uint32_t peer, int level);
  void doReportVideoStat();
  void onLocalVideoStat(const protocol::PLocalVideoStat& local);
  void onRemoteVideoStat(const protocol::PRemoteVideoStat& remote);
  void sendReportStats();
  // Wi-Fi names only on Wi-Fi with the area mark 1.
  bool reportsWifiNames() const;
  uint64_t wallMs() const;
  uint32_t steadyMs32() const;
  uint32_t cid() const;
  uint32_t uid() const;
  int networkType() const;
  int reportLevel() const;

  CallContext& context_;
  std::vector<int32_t> counters_;
  std::vector<int32_t> lastReported_;
  std::unordered_map<uint32_t, std::unordered_map<int, int>> lastPeerCounters_;
  protocol::PLocalVideoStat videoLocal_;
  std::vector<protocol::PRemoteVideoStat> videoRemotes_;
  int videoSamples_ = 0;
  int rexferSamples_ = 0;
  std::vector<int32_t> gatewayRtts_, zeziRtts_;
  bool firstPeerReported_ = false;
};

// The call layer's creator of the reporter.
std::unique_ptr<ICallReporter> createCallReporter(CallContext& context);

}  // namespace rtc
}  // namespace tavro
