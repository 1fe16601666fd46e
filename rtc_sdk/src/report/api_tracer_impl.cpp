#include "rtc_sdk/src/report/api_tracer_impl.h"

#include <cjson/cJSON.h>

#include <algorithm>
#include <cctype>

#include "rtc_sdk/src/base/log.h"
#include "rtc_sdk/src/base/rtc_clock.h"
#include "rtc_sdk/src/ombris/protobuf-c/report_envelope.h"
#include "rtc_sdk/src/ombris/protobuf-c/report_messages.h"
#include "rtc_sdk/src/report/report_service.h"

namespace tavro {
namespace base {

using commons::log;

namespace {

bool containsSecretWord(const std::string& text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  for (const char* word : {"token", "secret", "password", "master_key"})
    if (lower.find(word) != std::string::npos) return true;
  return false;
}

// The member name a JSON text starts with, or the leading key of a plain text.
std::string firstKey(const std::string& text) {
  if (cJSON* root = cJSON_Parse(text.c_str())) {
    std::string key;
    if (cJSON_IsObject(root) && root->child && root->child->string) key = root->child->string;
    cJSON_Delete(root);
    return key;
  }
  size_t n = 0;
  while (n < text.size() && (std::isalnum(static_cast<unsigned char>(text[n])) || text[n] == '.' ||
                             text[n] == '_' || text[n] == '-'))
    ++n;
  return text.substr(0, n);
}

}  // namespace

std::string ApiReporter::reportedPayload(const std::string& detail) {
  if (detail.find("rtc.renew_token") != std::string::npos) return "rtc.renew_token";
  if (detail.find("rtc.encryption.master_key") != std::string::npos) return "rtc.encryption.master_key";
  // Other secrets travel in parameter texts too; their values never leave.
  if (containsSecretWord(detail)) return firstKey(detail);
  if (detail.size() > kMaxPayload) {
    log(commons::LOG_FILTER_WARN, "[asr] api call report, payload too long, shorten");
    return detail.substr(0, kMaxPayload);
  }
  return detail;
}

ApiReporter::ApiReporter(const ApiTracerEnv& env) : env_(env) {}

ApiReporter::~ApiReporter() {
  txTimer_.reset();
  queue_.clear();
}

int ApiReporter::serialReportItem(ReportCacheItem& item, ProtobufInterface& message, int reportId,
                                  ReportLevel level, ReportType type, int retries) {
  std::string packed = packReportEnvelope(reportId, message);
  if (packed.empty()) return -1;
  item.level = level;
  item.retries = retries;
  item.type = type;
  item.payload = std::move(packed);
  return 0;
}

void ApiReporter::send(const ReportCacheItem& item) {
  lastSendMs_ = static_cast<int64_t>(env_.clock->steadyMs());
  if (ReportService* service = env_.reportService ? env_.reportService() : nullptr)
    service->sendReport(item.payload.data(), item.payload.size(), item.level, static_cast<int>(item.type),
                        item.retries, nullptr);
}

void ApiReporter::onFilterApiTrace(const ApiExecData& data) {
  if (data.detail.empty()) {
    log(commons::LOG_FILTER_WARN, "[asr] API detail is empty.");
    return;
  }
  if (reportedCount_.load() > kMaxItems) return;
  reportedCount_.fetch_add(1);

  auto message = makeProtobufInstance<Io__Tavro__Pb__Kelda__ApiExec>();
  message.setString("sid", env_.serviceId ? env_.serviceId() : std::string());
  if (message.message_) {
    message.message_->lts = static_cast<int64_t>(env_.clock->wallMs());
    message.message_->elapse = static_cast<int64_t>(data.elapse);
    message.message_->iscache = data.isCache;
    message.message_->isnotificationsuppressed = data.isNotificationSuppressed;
  }
  message.setString("apipayload", reportedPayload(data.detail));

  const int64_t now = static_cast<int64_t>(env_.clock->steadyMs());
  ReportCacheItem item;
  if (serialReportItem(item, message, kReportId, REPORT_LEVEL_10, ReportType::REPORT_TYPE_EVENT, kRetries) != 0) {
    log(commons::LOG_FILTER_DEBUG, "[asr] api call report, failed to serial reporter item");
    return;
  }
  if (now - lastSendMs_ > kMinSpacingMs) {
    send(item);
    return;
  }
  log(commons::LOG_FILTER_DEBUG, "[asr] api call report, too frequently, cache item");
  queue_.push_back(std::move(item));
  if (!txTimer_) txTimer_ = env_.clock->createTimer([this] { onApiTxTimer(); }, kTxTimerMs, true);
}

void ApiReporter::onApiTxTimer() {
  if (!queue_.empty()) {
    log(commons::LOG_FILTER_DEBUG, "[asr] api call report, send the cache item");
    ReportCacheItem item = std::move(queue_.front());
    queue_.pop_front();
    send(item);
    if (!queue_.empty()) return;
  }
  txTimer_.reset();
}

ApiTracerImpl::ApiTracerImpl(const ApiTracerEnv& env) : reporter_(new ApiReporter(env)) {
  filters_.push_back(reporter_.get());
}

ApiTracerImpl::~ApiTracerImpl() {
  filters_.clear();
  reporter_.reset();
}

void ApiTracerImpl::trace(const std::string& detail, bool isCache, bool isNotificationSuppressed) {
  if (!enabled_) return;
  if (detail.empty()) {
    log(commons::LOG_FILTER_WARN, "[asr] API detail is empty.");
    return;
  }
  ApiExecData data;
  data.detail = detail;
  data.isCache = isCache;
  data.isNotificationSuppressed = isNotificationSuppressed;
  for (IApiTraceFilter* f : filters_) f->onFilterApiTrace(data);
}

void ApiTracerImpl::enable(bool on) {
  log(commons::LOG_FILTER_INFO, "[asr] API tracer is %s.", on ? "enabled" : "disabled");
  enabled_ = on;
}

}  // namespace base
}  // namespace tavro
