// The application's data for the quality reports: counters, recording
// events, raw report messages, web-agent statistics, ratings; and the
// call-quality page address and the call id.
#include <cstdio>
#include <memory>

#include "rtc_sdk/src/base/log.h"
#include "rtc_sdk/src/call/engine_command_records.h"
#include "rtc_sdk/src/main/rtc_context.h"
#include "rtc_sdk/src/main/rtc_engine.h"
#include "rtc_sdk/src/main/rtc_string.h"
#include "rtc_sdk/src/report/api_tracer.h"
#include "rtc_sdk/src/report/report_service.h"

namespace tavro {
namespace rtc {

using commons::cjson::JsonWrapper;

namespace {

constexpr size_t kMaxReportMessage = 1200;
constexpr size_t kUrlBufferSize = 256;
constexpr int kReportLevel = 10;
constexpr int kReportType = 1;
constexpr int kReportRetry = 3;

struct EventRange {
  unsigned type;
  unsigned first;
  unsigned last;
};

bool inCall(RtcContext& context) {
  CallContext* call = context.getCallContext();
  return call && call->callState() == CallContext::kInCall;
}

}  // namespace

int RtcEngine::reportOmbrisCounters(int* counterIds, int* values, int count, unsigned int uid) {
  if (!started_.load()) return -7;
  if (!counterIds || !values || count <= 0) return -2;
  protocol::CmdReportOmbrisCounters record;
  record.uid = uid;
  record.counters.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) record.counters.push_back(protocol::PCounterItem{counterIds[i], values[i]});
  return postTask([this, record] {
    if (!inCall(*context_)) {
      commons::log(commons::LOG_FILTER_ERROR, "failed to report Ombris counters");
      return;
    }
    if (ICallReporter* reporter = context_->getCallContext()->getICallReporter())
      reporter->sendExternalOmbrisCounters(record);
  });
}

int RtcEngine::reportRecordingOmbrisEvent(unsigned int* eventIds, long* timestamps, int count,
                                          RecordingEventType type) {
  if (!started_.load()) return -7;
  if (!eventIds || !timestamps || count <= 0 || type == 0) return -2;
  static const EventRange kRanges[] = {{1, 1, 33}, {2, 101, 106}};
  EventRange range{static_cast<unsigned>(type), 0, 0};
  for (const EventRange& r : kRanges)
    if (r.type == static_cast<unsigned>(type)) range = r;
  protocol::CmdRecordingEventReportOmbris record;
  record.type = static_cast<int>(type);
  for (int i = 0; i < count; ++i) {
    const unsigned id = eventIds[i];
    if (id >= range.first && id <= range.last) {
      record.events.emplace(id, static_cast<int64_t>(timestamps[i]));  // a repeated id keeps its first stamp
    } else {
      commons::log(commons::LOG_FILTER_ERROR, "OUT of range! Recording Eventtype:%u, range[%d,%d], EventId:%u",
                   static_cast<unsigned>(type), static_cast<int>(range.first), static_cast<int>(range.last), id);
    }
  }
  return postTask([this, record] {
    if (!inCall(*context_)) {
      commons::log(commons::LOG_FILTER_ERROR, "failed to report Recording Ombris Event");
      return;
    }
    if (ICallReporter* reporter = context_->getCallContext()->getICallReporter())
      reporter->sendRecordingOmbrisEvents(record);
  });
}

int RtcEngine::sendReportMessage(const char* data, std::size_t length, int /*type*/) {
  if (!data || length < 1 || length > kMaxReportMessage) return -2;
  if (!started_.load()) return -7;
  std::string bytes(data, length);
  return postTask([this, bytes] {
    if (base::ApiTracer* tracer = context_->getServiceContext().getApiTracer())
      tracer->trace("rtc.api.send_report_message", true, false);
    base::ReportService* reports = context_->getServiceContext().getReportService();
    const int result =
        reports ? reports->sendReport(bytes.data(), bytes.size(), kReportLevel, kReportType, kReportRetry, nullptr)
                : -7;
    context_->notification().onApiCallExecuted(result, "rtc.api.send_report_message", nullptr);
  });
}

int RtcEngine::reportWebAgentVideoStats(const WebAgentVideoStats& stats) {
  if (!started_.load()) return -7;
  protocol::CmdWebAgentVideoStats record;
  record.uid = stats.uid;
  record.stat1 = stats.stat1;
  record.stat2 = stats.stat2;
  record.stat3 = stats.stat3;
  record.stat4 = stats.stat4;
  return postTask([this, record] {
    if (!inCall(*context_)) {
      commons::log(commons::LOG_FILTER_ERROR, "failed to report web agent video stats");
      return;
    }
    if (ICallReporter* reporter = context_->getCallContext()->getICallReporter())
      reporter->sendWebAgentVideoStats(record);
  });
}

int RtcEngine::makeQualityReportUrl2(const char* vendorId, const char* channelName, unsigned int listener,
                                     unsigned int speaker, int format, std::string& url) {
  if (!vendorId || !channelName || listener == 0) {
    commons::log(commons::LOG_FILTER_ERROR, "Invalid parameters to make report url");
    return -2;
  }
  // A setting, never a built-in address.
  const std::string host = context_ ? context_->qualityReportHost() : std::string();
  if (host.empty()) {
    commons::log(commons::LOG_FILTER_ERROR, "cannot make report url: rtc.quality_report_host is not set");
    return -1;
  }
  char buffer[kUrlBufferSize];
  int n;
  if (speaker != 0)
    n = snprintf(buffer, sizeof(buffer), "http://%s/kelda/public/report?speaker=%u&listener=%u&venderID=%s&channelName=%s",
                 host.c_str(), speaker, listener, vendorId, channelName);
  else
    n = snprintf(buffer, sizeof(buffer), "http://%s/kelda/public/report?listener=%u&venderID=%s&channelName=%s",
                 host.c_str(), listener, vendorId, channelName);
  if (n < 0) return -1;
  url = buffer;
  if (format == 1) url += "&needHtml=1";
  return 0;
}

int RtcEngine::makeQualityReportUrl(const char* channelName, unsigned int listenerUid, unsigned int speakerUid,
                                    QUALITY_REPORT_FORMAT_TYPE format, util::AutoPtr<util::IString>& url) {
  if (!started_.load() || !context_) return -7;
  std::string text;
  const int rc = makeQualityReportUrl2(context_->getServiceContext().appId().c_str(), channelName, listenerUid,
                                       speakerUid, static_cast<int>(format), text);
  if (rc == 0) url.reset(new util::RtcString(text));
  return rc;
}

int RtcEngine::rate(const char* callId, int rating, const char* description) {
  if (rating < 1 || rating > 5) {
    commons::log(commons::LOG_FILTER_ERROR, "API call failed rate() due to rating is invalid: %d", rating);
    return -2;
  }
  return internalRate(callId, rating, description, "rate");
}

int RtcEngine::complain(const char* callId, const char* description) {
  return internalRate(callId, -1, description, "complain");
}

int RtcEngine::internalRate(const char* callId, int rating, const char* description, const char* api) {
  if (!api || !*api) {
    commons::log(commons::LOG_FILTER_ERROR, "API call failed due to api is invalid");
    return -2;
  }
  if (!callId || !*callId) {
    commons::log(commons::LOG_FILTER_ERROR, "API call failed %s() due to callId is invalid", api);
    return -2;
  }
  if (!started_.load()) return -7;
  commons::log(commons::LOG_FILTER_INFO, "API call to %s: callId='%s' rating=%d", api, callId, rating);
  const std::string id(callId);
  const std::string text(description ? description : "");
  const std::string name = std::string("rtc.api.") + api;
  return postTask([this, id, rating, text, name] {
    const int result = CallContext::sendCallRating(*context_, id, rating, text);
    context_->notification().onApiCallExecuted(result, name.c_str(), nullptr);
  });
}

int RtcEngine::getCallId(util::AutoPtr<util::IString>& callId) {
  if (!started_.load()) return -7;
  AParameter parameter(this);
  if (!parameter) return -7;
  const int rc = parameter->getString("rtc.call_id", callId);
  if (rc != 0) return rc;
  return (!callId || callId->empty()) ? -1 : 0;
}

}  // namespace rtc
}  // namespace tavro
