#include "rtc_sdk/src/base/config_engine.h"

#include <cjson/cJSON.h>
#include <strings.h>

#include <atomic>
#include <cstring>

#include "rtc_sdk/src/base/log.h"
#include "rtc_sdk/src/base/parameter_helper.h"

namespace tavro {
namespace base {

namespace {
std::atomic<unsigned> g_slot_value_stores{0};
}  // namespace

void noteSlotValueStored() { g_slot_value_stores.fetch_add(1, std::memory_order_release); }
unsigned slotValueStores() { return g_slot_value_stores.load(std::memory_order_acquire); }

using commons::LOG_FILTER_INFO;
using commons::LOG_FILTER_WARN;

namespace {

// Secrets that must never reach the log.
const char* const kSecretKeys[] = {"rtc.encryption.master_key", "rtc.renew_token", "rtc.lastmile_ticket"};

std::string loggable(const JsonWrapper& request) {
  JsonWrapper copy;
  copy.setObjectType();
  for (const cJSON* m = request.node()->child; m; m = m->next) {
    bool secret = false;
    for (const char* k : kSecretKeys) secret = secret || (m->string && strcasecmp(m->string, k) == 0);
    copy.addItemToObject(m->string ? m->string : "",
                         secret ? cJSON_CreateString("") : cJSON_Duplicate(m, 1));
  }
  return copy.toString(false);
}

bool starts_with(const char* text, const std::string& prefix) {
  return std::strncmp(text, prefix.c_str(), prefix.size()) == 0;
}

// Restores the notification switch however the request ends.
class SuppressScope {
 public:
  SuppressScope(INotification* n, bool silent) : n_(n) {
    if (n_) {
      saved_ = n_->isApiCallNotificationSuppressed();
      n_->suppressApiCallNotification(silent);
    }
  }
  ~SuppressScope() {
    if (n_) n_->suppressApiCallNotification(saved_);
  }

 private:
  INotification* n_;
  bool saved_ = false;
};

}  // namespace

ConfigEngine* createConfigEngine() { return new ConfigEngine(); }

bool ConfigEngine::registerHandler(const char* key, ParameterBase* handler) {
  if (!key || !*key || !handler) return false;
  if (!exact_.emplace(key, handler).second) return false;
  queryParameters(key, handler, true);
  return true;
}

bool ConfigEngine::registerHandler2(const char* prefix, ParameterBase* handler) {
  if (!prefix || !*prefix || !handler) return false;
  if (!prefixes_.emplace(prefix, handler).second) return false;
  queryParameters(prefix, handler, false);
  return true;
}

bool ConfigEngine::unregisterHandler(const char* key) {
  return key && exact_.erase(key) > 0;
}

bool ConfigEngine::unregisterHandler2(const char* prefix) {
  return prefix && prefixes_.erase(prefix) > 0;
}

bool ConfigEngine::setDefaultHandler(ParameterBase* handler) {
  default_handler_ = handler;
  return true;
}

ParameterBase* ConfigEngine::findHandler(const char* key) const {
  if (!key) return nullptr;
  auto it = exact_.find(key);
  return it == exact_.end() ? nullptr : it->second;
}

ParameterBase* ConfigEngine::findHandler2(const char* key) const {
  if (!key) return nullptr;
  for (const auto& entry : prefixes_)
    if (starts_with(key, entry.first)) return entry.second;
  return nullptr;
}

void ConfigEngine::queryParameters(const char* key, ParameterBase* handler, bool exact) {
  if (!key || !handler || !pending_.isValid()) return;
  if (exact) {
    cJSON* value = pending_.findNode(key);
    if (value && handler->onSetParameter(key, value) == kParamOk) pending_.eraseNode(key);
    return;
  }
  const std::string prefix(key);
  cJSON* m = pending_.node()->child;
  while (m) {
    cJSON* next = m->next;
    if (m->string && starts_with(m->string, prefix)) {
      const std::string name(m->string);
      if (handler->onSetParameter(name, m) == kParamOk)
        cJSON_Delete(cJSON_DetachItemViaPointer(pending_.node(), m));
    }
    m = next;
  }
}

int ConfigEngine::setParameters(const char* key, cJSON* const& value) {
  if (key && std::strchr(key, '.') && value) {
    if (!pending_.isObject()) pending_.setObjectType();
    pending_.eraseNode(key);
    pending_.addItemToObject(key, cJSON_Duplicate(value, 1));
  }
  return kParamPending;
}

int ConfigEngine::setOne(const char* key, cJSON* value, bool cacheUnknown, bool asOriginal) {
  if (!key || !*key) return kParamNotHandled;
  ParameterBase* accepted = nullptr;
  int result = kParamNotHandled;
  // Exact handler, then the default, then a prefix; -4 passes the key on.
  if (ParameterBase* h = findHandler(key)) {
    result = h->onSetParameter(key, value);
    if (result == kParamOk) accepted = h;
  }
  if (result == kParamNotHandled && default_handler_) {
    result = default_handler_->onSetParameter(key, value);
    if (result == kParamOk) accepted = default_handler_;
  }
  if (result == kParamNotHandled) {
    if (ParameterBase* h = findHandler2(key)) {
      result = h->onSetParameter(key, value);
      if (result == kParamOk) accepted = h;
    }
  }
  if (accepted && asOriginal) accepted->setOriginalValue(value);
  if (result == kParamPending || (result == kParamNotHandled && cacheUnknown))
    result = setParameters(key, value);
  return result;
}

int ConfigEngine::onSetParameters(INotification* notification, JsonWrapper& request,
                                  bool cacheUnknown, bool silent, bool asOriginal,
                                  const std::string& tag) {
  if (!request.isObject()) return kParamBadType;
  SuppressScope scope(notification, silent);
  if (!silent && TAVRO_RTC_LOG_ENABLED(LOG_FILTER_INFO)) {
    const std::string text = loggable(request);
    if (tag.empty())
      commons::log(LOG_FILTER_INFO, "[rp] %s", text.c_str());
    else
      commons::log(LOG_FILTER_INFO, "[rp-%s] %s", tag.c_str(), text.c_str());
  }
  int result = kParamEmptyRequest;
  for (cJSON* m = request.node()->child; m; m = m->next) {
    const char* key = m->string ? m->string : "";
    result = setOne(key, m, cacheUnknown, asOriginal);
    if (result != kParamPending && notification)
      notification->onApiCallExecuted(result, key, nullptr);
  }
  return result;
}

int ConfigEngine::onSetParameters(INotification* notification, const std::string& text,
                                  bool cacheUnknown, bool silent, const std::string& tag) {
  JsonWrapper request(text.c_str());
  if (!request.isObject()) return kParamBadType;
  return onSetParameters(notification, request, cacheUnknown, silent, false, tag);
}

int ConfigEngine::setParameters(const char* text) {
  if (!text) return kParamBadType;
  return onSetParameters(nullptr, std::string(text), false, true, std::string());
}

int ConfigEngine::onGetParameters(const std::string& text, JsonWrapper& answer) {
  JsonWrapper request(text.c_str());
  if (!request.isArray()) return kParamBadType;
  commons::log(LOG_FILTER_INFO, "[rp] %s", text.c_str());
  answer.setObjectType();
  for (cJSON* e = request.node()->child; e; e = e->next) {
    if (!cJSON_IsString(e) || !e->valuestring || !*e->valuestring) continue;
    std::string key(e->valuestring);
    std::string argument;
    bool has_argument = false;
    const size_t colon = key.find(':');
    if (colon != std::string::npos) {
      argument = key.substr(colon + 1);
      has_argument = !argument.empty();
      key.resize(colon);
    }
    const char* arg = has_argument ? argument.c_str() : nullptr;
    ParameterBase* h = findHandler(key.c_str());
    if (!h) h = findHandler2(key.c_str());
    if (!h) h = default_handler_;
    if (!h) continue;
    JsonWrapper value;
    if (h->onGetParameter(key, arg, value) != kParamOk) continue;
    cJSON* node = value.isOwner() ? value.release() : value.duplicate();
    if (node) answer.addItemToObject(key.c_str(), node);
  }
  return kParamOk;
}

config::IParameter* ConfigEngine::getParameter(const char* key) {
  ParameterBase* h = findHandler(key);
  if (!h) commons::log(LOG_FILTER_WARN, "cannot find parameter, key='%s'", key ? key : "");
  return h;
}

namespace {

template <typename T>
ParameterBase* make_slot(ConfigEngine* registry, const char* key,
                         config::IConfigEngine::PARAMETER_TYPE kind) {
  switch (kind) {
    case config::IConfigEngine::PARAMETER_TYPE_NORMAL:
      return new ParameterHelper<T>(registry, key);
    case config::IConfigEngine::PARAMETER_TYPE_WITH_EXTERNAL_FILTER:
      return new ParameterHelperWithExternalFilter<T>(registry, key);
    case config::IConfigEngine::PARAMETER_TYPE_WITH_EXTERNAL_OBSERVER:
      return new ParameterHelperWithExternalObserver<T>(registry, key);
    case config::IConfigEngine::PARAMETER_TYPE_TRIGGER_WITH_EXTERNAL_OBSERVER:
      return new TriggerParameterHelperWithExternalObserver<T>(registry, key);
    case config::IConfigEngine::PARAMETER_TYPE_WITH_ORIGINAL_VALUE:
      return new ParameterHelperWithOriginalValue<T>(registry, key);
  }
  return nullptr;
}

}  // namespace

config::IParameter* ConfigEngine::createParameter(const char* key, config::AnyValue::Type type,
                                                  PARAMETER_TYPE kind) {
  if (!key || !*key || findHandler(key)) return nullptr;
  if (static_cast<int>(kind) < 0 || static_cast<int>(kind) > 4) return nullptr;
  switch (static_cast<int>(type)) {
    case config::AnyValue::VALUE_INT:
      return make_slot<int>(this, key, kind);
    case config::AnyValue::VALUE_UINT:
      return make_slot<unsigned>(this, key, kind);
    case config::AnyValue::VALUE_BOOL:
      return make_slot<bool>(this, key, kind);
    case config::AnyValue::VALUE_DOUBLE:
      return make_slot<double>(this, key, kind);
    case config::AnyValue::VALUE_CSTR:
      return make_slot<std::string>(this, key, kind);
    case config::AnyValue::VALUE_JSON:
      return make_slot<JsonWrapper>(this, key, kind);
    default:
      return nullptr;
  }
}

}  // namespace base
}  // namespace tavro
