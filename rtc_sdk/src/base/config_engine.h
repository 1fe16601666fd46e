// Registry of the RTC core's tunables: dotted keys ("rtc.", "che.") set and
// read as JSON through handlers registered by exact key, by prefix, or as
// the default; values nobody handles yet can wait as pending values.
// Not locked: a registry and its handlers belong to one thread.
#pragma once

#include <string>
#include <unordered_map>

#include "rtc_sdk/src/base/json_wrapper.h"
#include "rtc_sdk/src/base/config_engine_interface.h"

namespace tavro {
namespace base {

using commons::cjson::JsonWrapper;

// Observer of executed settings (the engine's notification bridge).
class INotification {
 public:
  virtual void suppressApiCallNotification(bool suppress) = 0;
  virtual bool isApiCallNotificationSuppressed() const = 0;
  virtual void onApiCallExecuted(int result, const char* api, const char* extra) = 0;

 protected:
  ~INotification() = default;
};

// Anything that can take set and get requests for keys.
class ParameterBase : public config::IParameter {
 public:
  void release() override { delete this; }
  bool getValue(config::AnyValue&) const override { return false; }
  bool setValue(const config::AnyValue&, bool) override { return false; }
  bool getOriginalValue(config::AnyValue&) const override { return false; }
  bool setOriginalValue(const config::AnyValue&) override { return false; }
  bool connectExternalObserver(config::IObserver*, bool) override { return false; }
  bool disconnectExternalObserver() override { return false; }
  bool connectExternalFilter(config::IFilter*, bool) override { return false; }
  bool disconnectExternalFilter() override { return false; }

  virtual ~ParameterBase() = default;
  virtual bool setOriginalValue(cJSON* const&) { return false; }
  virtual int onSetParameter(const std::string& key, cJSON* const& value) = 0;
  virtual int onGetParameter(const std::string& key, const char* argument,
                             JsonWrapper& answer) = 0;
  virtual void disconnect() {}
};

enum : int {
  kParamOk = 0,
  kParamEmptyRequest = -1,
  kParamBadType = -2,
  kParamNotHandled = -4,
  kParamUnchanged = -11,
  kParamPending = -20,
};

class ConfigEngine final : public config::IConfigEngine {
 public:
  ConfigEngine() = default;
  ~ConfigEngine() = default;
  ConfigEngine(const ConfigEngine&) = delete;
  ConfigEngine& operator=(const ConfigEngine&) = delete;

  bool registerHandler(const char* key, ParameterBase* handler);
  bool registerHandler2(const char* prefix, ParameterBase* handler);
  bool unregisterHandler(const char* key);
  bool unregisterHandler2(const char* prefix);
  bool setDefaultHandler(ParameterBase* handler);
  ParameterBase* findHandler(const char* key) const;
  ParameterBase* findHandler2(const char* key) const;
  void queryParameters(const char* key, ParameterBase* handler, bool exact);

  int onSetParameters(INotification* notification, JsonWrapper& request,
                      bool cacheUnknown, bool silent, bool asOriginal,
                      const std::string& tag);
  int onSetParameters(INotification* notification, const std::string& text,
                      bool cacheUnknown, bool silent, const std::string& tag);
  // Pending store; -20 in every case.
  int setParameters(const char* key, cJSON* const& value);
  int onGetParameters(const std::string& text, JsonWrapper& answer);

  // config::IConfigEngine
  config::IParameter* createParameter(const char* key, config::AnyValue::Type type,
                                      PARAMETER_TYPE kind) override;
  config::IParameter* getParameter(const char* key) override;
  int setParameters(const char* text) override;

  // Pending values, for inspection.
  const JsonWrapper& pending() const { return pending_; }

 private:
  int setOne(const char* key, cJSON* value, bool cacheUnknown, bool asOriginal);

  std::unordered_map<std::string, ParameterBase*> exact_;
  std::unordered_map<std::string, ParameterBase*> prefixes_;
  ParameterBase* default_handler_ = nullptr;
  JsonWrapper pending_;
};

// A new free-standing registry; the caller deletes it.
ConfigEngine* createConfigEngine();

// Counts the values stored in any plain slot of any registry, so a reader
// that keeps a value may read it again only after a store. Any thread.
void noteSlotValueStored();
unsigned slotValueStores();

}  // namespace base
}  // namespace tavro
