// Public face of the parameter registry, as plug-ins see it: the value
// record, the slot interface and the observer and filter callbacks.
#pragma once

struct cJSON;

namespace tavro {
namespace config {

struct AnyValue {
  enum Type {
    VALUE_INT = 0,
    VALUE_UINT = 1,
    VALUE_BOOL = 2,
    VALUE_DOUBLE = 3,
    VALUE_CSTR = 4,
    VALUE_JSON = 5,
  };

  AnyValue() : type(VALUE_INT), val_int(0) {}
  explicit AnyValue(int v) : type(VALUE_INT), val_int(v) {}
  explicit AnyValue(unsigned v) : type(VALUE_UINT), val_uint(v) {}
  explicit AnyValue(bool v) : type(VALUE_BOOL), val_bool(v) {}
  explicit AnyValue(double v) : type(VALUE_DOUBLE), val_double(v) {}
  explicit AnyValue(const char* v) : type(VALUE_CSTR), val_cstr(v) {}
  explicit AnyValue(cJSON* v) : type(VALUE_JSON), val_json(v) {}

  Type type;
  // Pointers are borrowed.
  union {
    int val_int;
    unsigned val_uint;
    bool val_bool;
    double val_double;
    const char* val_cstr;
    cJSON* val_json;
  };
};

class IObserver {
 public:
  // True when the value was accepted; an observed setValue reports it.
  virtual bool onValueChanged(const AnyValue& value) = 0;
  // May supply what a get request reports instead of the slot's own value.
  virtual bool queryValue(AnyValue& value) = 0;

 protected:
  ~IObserver() = default;
};

class IFilter {
 public:
  // True lets a setValue through.
  virtual bool filterValue(const AnyValue& value) = 0;
  virtual bool queryValue(AnyValue& value) = 0;

 protected:
  ~IFilter() = default;
};

class IParameter {
 public:
  virtual void release() = 0;
  virtual bool getValue(AnyValue& value) const = 0;
  virtual bool setValue(const AnyValue& value, bool force) = 0;
  virtual bool getOriginalValue(AnyValue& value) const = 0;
  virtual bool setOriginalValue(const AnyValue& value) = 0;
  virtual bool connectExternalObserver(IObserver* observer, bool fireNow) = 0;
  virtual bool disconnectExternalObserver() = 0;
  virtual bool connectExternalFilter(IFilter* filter, bool fireNow) = 0;
  virtual bool disconnectExternalFilter() = 0;

 protected:
  ~IParameter() = default;
};

class IConfigEngine {
 public:
  enum PARAMETER_TYPE {
    PARAMETER_TYPE_NORMAL = 0,
    PARAMETER_TYPE_WITH_EXTERNAL_FILTER = 1,
    PARAMETER_TYPE_WITH_EXTERNAL_OBSERVER = 2,
    PARAMETER_TYPE_TRIGGER_WITH_EXTERNAL_OBSERVER = 3,
    PARAMETER_TYPE_WITH_ORIGINAL_VALUE = 4,
  };

  // The caller keeps `key` alive as long as the returned slot.
  virtual IParameter* createParameter(const char* key, AnyValue::Type type,
                                      PARAMETER_TYPE kind) = 0;
  virtual IParameter* getParameter(const char* key) = 0;
  virtual int setParameters(const char* text) = 0;

 protected:
  ~IConfigEngine() = default;
};

}  // namespace config
}  // namespace tavro
