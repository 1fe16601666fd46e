// One call's reporter: turns the call's events into report items and hands
// them to the report service. Lives on the default worker, no locks.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "rtc_sdk/src/ap/ap_event.h"
#include "rtc_sdk/src/base/sigslot.h"
#include "rtc_sdk/src/call/call_reporter_interface.h"
#include "rtc_sdk/src/call/call_signal_records.h"
#include "rtc_sdk/src/ombris/protobuf-c/protobuf_instance.h"
#include "rtc_sdk/src/ombris/protobuf-c/report_messages.h"
#include "rtc_sdk/src/report/report_types.h"
#include "IRtcEngineEventHandler.h"

namespace tavro {
namespace base {
class CounterBatch;
class ReportService;
struct LogCollectData;
}  // namespace base
namespace rtc {

class CallContext;
namespace protocol {
struct CmdJoinChannel;

// The video options in force when the channel is joined.
struct PVideoInitialOptions {
  bool isSendVideoPacedEnabled = false;
  bool isVideoFecEnabled = false;
  int32_t videoFecMethod = 0;
  int32_t localFallbackOption = 0;
  int32_t remoteFallbackOption = 0;
};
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

class CallReporter : public ICallReporter, public sigslot::has_slots<sigslot::thread::st> {
 public:
  static constexpr int kEventCounterCount = 135;

  explicit CallReporter(CallContext& context);
  ~CallReporter() override;
  CallReporter(const CallReporter&) = delete;
  CallReporter& operator=(const CallReporter&) = delete;

  // ICallReporter
  void sendExternalOmbrisCounters(const protocol::CmdReportOmbrisCounters& record) override;
  void sendRecordingOmbrisEvents(const protocol::CmdRecordingEventReportOmbris& record) override;
  void sendWebAgentVideoStats(const protocol::CmdWebAgentVideoStats& record) override;
  void setEventCounter(int index, unsigned value) override;

  void incEventCounter(int index, int delta) override;
  void setEventCounter(int index, int value);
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
  // What the counter report left behind (its own Part fills these).
  void setLastReported(int index, int value);
  void setLastPeerCounter(unsigned uid, int counterId, int value) { lastPeerCounters_[uid][counterId] = value; }

  // Periodic counters, in the call statistics' order: RTTs, counters, bitrates.
  void calcRttValue() override;
  void reportCounters() override;
  void reportPeerAudioBitrates(const std::map<unsigned, int>& bitrates) override;
  void doneReportCounters();
  void addPeerCounter(unsigned uid, int counterId, int value, base::CounterBatch& items);
  void calculateRttJitter(std::vector<int>& samples, int meanIndex, int jitterIndex);
  // What the system monitor appends to.
  std::vector<int32_t>& gatewayRtts() { return gatewayRtts_; }
  std::vector<int32_t>& zeziRtts() { return zeziRtts_; }
  void addGatewayRtt(int32_t ms) override { gatewayRtts_.push_back(ms); }
  void addServerRtt(int32_t ms) override { zeziRtts_.push_back(ms); }
  // Ids 3000-3999 only; the counter report's result.
  int sendExternalCounters(const protocol::CmdReportOmbrisCounters& cmd);

  static void reportStartUploadLog(base::ReportService& service, unsigned sessionId,
                                   const base::LogCollectData& data);
  static void reportEndUploadLog(base::ReportService& service, unsigned sessionId, int code,
                                 const base::LogCollectData& data);

  // The recorder's own join (ids 1-33) and leave (101-106) settings.
  void onRecordingJoinReport(const std::map<uint32_t, int64_t>& events);
  void onRecordingLeaveReport(const std::map<uint32_t, int64_t>& events);

  // Join, session and first frames.
  void onJoinChannel(const protocol::CmdJoinChannel& cmd);
  void reportTimeConsumption(const char* itemName, int itemId, unsigned timeConsumed);
  static int reportTimeConsumption(base::ReportService& service, const std::string& sid, const char* itemName,
                                   int itemId, unsigned timeConsumed);
  // An access-point answer or time-out under a session id, also outside a
  // call: -2 for an empty sid, else the send result.
  static int sendApEvent(base::ReportService& service, const std::string& sid, const signal::APEventData& event);
  // The application's rating of a call: -101 without an application id, -2
  // for an empty call id (nothing sent), else the send result.
  static int sendCallRating(base::ReportService& service, const std::string& appId, const std::string& callId,
                            int rating, const std::string& description);
  // The application's customized data under the call's session id (the
  // data's own sid wins); the send result.
  static int sendCustomizedDataEvent(base::ReportService& service, const std::string& sid,
                                     const signal::CustomizedData& data);
  void onPeerJoinedEvent(unsigned uid, int elapsed);
  void onMaxVideoPayloadSet(int maxPayload);
  void onFirstVideoFrame(bool local, unsigned uid, int width, int height, int elapsed);
  void onLocalFirstVideoFrame(int width, int height, int elapsed);
  void onRemoteFirstVideoFrame(unsigned uid, int width, int height, int elapsed);
  void onConnectionStateChange(CONNECTION_STATE_TYPE oldState, CONNECTION_STATE_TYPE newState,
                               CONNECTION_CHANGED_REASON_TYPE reason, uint32_t timeConsumed);
  void reportVideoInitialOptions(const protocol::PVideoInitialOptions& options);
  void reportVideoInitialOptions(bool paced, bool fec, int32_t fecMethod, int32_t localFallback,
                                 int32_t remoteFallback) override;
  void onTracerAudioEnabled();
  void onRenewToken(std::string token);
  void onRenewTokenResult(int resCode);

 private:
  void fillCommonStrings(base::ProtobufInterface& item);
  int sendCounterReport(base::CounterBatch& items, uint32_t peer, int level);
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
  std::vector<int32_t> gatewayRtts_, zeziRtts_;
  bool firstPeerReported_ = false;
};

// The call layer's creator of the reporter.
std::unique_ptr<ICallReporter> createCallReporter(CallContext& context);

}  // namespace rtc
}  // namespace tavro
