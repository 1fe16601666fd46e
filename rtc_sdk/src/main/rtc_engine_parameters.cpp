// Engine parameters, the profile and the RTC log through the engine API, and
// the forwarding forms the media controls share.
#include <strings.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include <cjson/cJSON.h>

#include "rtc_sdk/src/base/log.h"
#include "rtc_sdk/src/base/network_monitor.h"
#include "rtc_sdk/src/base/trace_service.h"
#include "rtc_sdk/src/main/rtc_context.h"
#include "rtc_sdk/src/main/rtc_engine.h"
#include "rtc_sdk/src/main/rtc_string.h"

namespace tavro {
namespace rtc {

using commons::cjson::JsonWrapper;

namespace {

constexpr size_t kFormatBufferSize = 512;
constexpr size_t kFormatKeep = 510;
constexpr unsigned kLogFilterMask = 0x80F;

// Members whose values never reach a log line.
const char* const kSecretKeys[] = {"rtc.encryption.master_key", "rtc.renew_token"};

std::string loggableResult(const JsonWrapper& result) {
  if (!result.isObject()) return result.toString(false);
  JsonWrapper copy;
  copy.setObjectType();
  for (const cJSON* m = result.node()->child; m; m = m->next) {
    bool secret = false;
    for (const char* k : kSecretKeys) secret = secret || (m->string && strcasecmp(m->string, k) == 0);
    copy.addItemToObject(m->string ? m->string : "", secret ? cJSON_CreateString("") : cJSON_Duplicate(m, 1));
  }
  return copy.toString(false);
}

// printf into the buffer, keeping at most 510 characters.
std::string formatCut(const char* format, va_list args) {
  char buffer[kFormatBufferSize];
  const int n = vsnprintf(buffer, sizeof(buffer), format, args);
  if (n < 0) return std::string();
  buffer[kFormatKeep] = '\0';
  return std::string(buffer);
}

}  // namespace

int RtcEngine::setParameters(const char* parameters) {
  if (!started_.load()) return -7;
  if (!parameters) return -2;
  std::string text(parameters);
  return postTask([this, text] { context_->onSetParameters(text, true, false, ""); });
}

int RtcEngine::getParameters(const char* key, JsonWrapper& result) {
  if (!started_.load()) return -7;
  if (!key || !*key) return -2;
  std::string request(key);
  return awaitTask(
      [this, request] {
        JsonWrapper answer;
        if (context_->parameters().onGetParameters(request, answer) == 0)
          commons::log(commons::LOG_FILTER_INFO, "[rp] res: %s ", loggableResult(answer).c_str());
        return answer;
      },
      &result);
}

int RtcEngine::doSetParameters(const char* format, ...) {
  if (!started_.load()) return -7;
  if (!format) return -2;
  va_list args;
  va_start(args, format);
  const std::string text = formatCut(format, args);
  va_end(args);
  return setParameters(text.c_str());
}

int RtcEngine::setObject(const char* key, const char* format, ...) {
  if (!started_.load()) return -7;
  if (!format) return -2;
  va_list args;
  va_start(args, format);
  const std::string text = formatCut(format, args);
  va_end(args);
  AParameter parameter(this);
  if (!parameter) return -7;
  return parameter->setObject(key, text.c_str());
}

int RtcEngine::setProfile(const char* profile, bool merge) {
  if (!started_.load()) return -7;
  if (!profile) return -2;
  std::string text(profile);
  return postTask([this, text, merge] {
    if (!context_->profile()) context_->setProfile(new JsonWrapper("{}"));
    JsonWrapper* current = context_->profile();
    if (merge)
      current->merge(text.c_str());
    else
      current->parse(text.c_str());
    context_->notification().onApiCallExecuted(0, "rtc.api.set_profile", nullptr);
  });
}

int RtcEngine::getProfile(JsonWrapper& result) {
  if (!started_.load()) return -7;
  return awaitTask(
      [this] {
        if (!context_->profile()) context_->setProfile(new JsonWrapper("{}"));
        return JsonWrapper(context_->profile()->toString(false).c_str());
      },
      &result);
}

int RtcEngine::setLogFile(const char* filePath) {
  if (!started_.load()) return -7;
  if (!filePath || !*filePath) return -2;
  return setStringParameter("rtc.log_file", filePath);
}

int RtcEngine::setLogFilter(unsigned int filter) {
  if (!started_.load()) return -7;
  AParameter parameter(this);
  if (!parameter) return -7;
  return parameter->setUInt("rtc.log_filter", filter & kLogFilterMask);
}

int RtcEngine::setLogFileSize(unsigned int size) {
  if (!started_.load()) return -7;
  AParameter parameter(this);
  if (!parameter) return -7;
  return parameter->setUInt("rtc.log_size", size);
}

void RtcEngine::destroyLogCallback() {
  std::unique_ptr<LogCallback*> holder(std::move(log_callback_));
  if (holder) DestroyTraceCallback(*holder);
}

int RtcEngine::setLogCallback(bool enabled) {
  if (!started_.load() || !context_) return -7;
  if (!enabled) {
    destroyLogCallback();
    return 0;
  }
  if (!context_->notification().isExHandler()) return -2;
  destroyLogCallback();
  auto* handler = static_cast<IRtcEngineEventHandlerEx*>(context_->notification().getEventHandler());
  log_callback_.reset(new LogCallback*(CreateTraceCallback(handler)));
  return 0;
}

int RtcEngine::printLog(int filter, const char* message) {
  if (!message) return -2;
  switch (filter) {
    case 0x1:
    case 0x2:
    case 0x4:
    case 0x8:
    case 0x800:
    case 0x8000:
      break;
    default:
      return -2;
  }
  commons::log(static_cast<commons::log_filters>(filter), "%s", message);
  return 0;
}

int RtcEngine::runOnWorkerThread(std::function<void()>&& task) { return postTask(std::move(task)); }

int RtcEngine::notifyNetworkChange(commons::network::network_info_t&& networkInfo) {
  if (!started_.load()) return -7;
  auto info = std::make_shared<commons::network::network_info_t>(std::move(networkInfo));
  return postTask([this, info] {
    if (base::NetworkMonitor* monitor = context_->getServiceContext().networkMonitor())
      monitor->onNetworkChange(std::move(*info));
  });
}

int RtcEngine::convertPath(const char* path, util::AutoPtr<util::IString>& value) {
  if (!path || !*path) return -2;
  std::string copy(path);
  for (char& c : copy)
    if (c == '\\') c = '/';
  value.reset(new util::RtcString(copy));
  return 0;
}

// ---- forwarding forms of the media controls ----

int RtcEngine::setBoolParameter(const char* key, bool value) {
  AParameter parameter(this);
  return parameter ? parameter->setBool(key, value) : -7;
}

int RtcEngine::setIntParameter(const char* key, int value) {
  AParameter parameter(this);
  return parameter ? parameter->setInt(key, value) : -7;
}

int RtcEngine::setStringParameter(const char* key, const char* value) {
  AParameter parameter(this);
  return parameter ? parameter->setString(key, value) : -7;
}

int RtcEngine::setTextParameters(const char* text) {
  AParameter parameter(this);
  return parameter ? parameter->setParameters(text) : -7;
}

int RtcEngine::getIntParameter(const char* key) {
  AParameter parameter(this);
  if (!parameter) return -7;
  int value = 0;
  const int rc = parameter->getInt(key, value);
  return rc == 0 ? value : rc;
}

}  // namespace rtc
}  // namespace tavro
