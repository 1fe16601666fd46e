// Binding objects between a registry slot of the "che." collection and the
// module that acts on the key: one observer binding per value type and the
// int filter binding. A module fills the callbacks, then connects.
#pragma once

#include <functional>

#include "rtc_sdk/src/base/config_engine_interface.h"

namespace tavro {
namespace media {

class ParameterBinding {
 public:
  virtual ~ParameterBinding() = default;
  virtual bool onSetValue(const config::AnyValue& value) = 0;
  virtual bool onGetValue(config::AnyValue& value) = 0;
  // Connects this binding to its parameter (false without one).
  virtual bool connect(bool fireNow) = 0;
  virtual bool disconnect() = 0;

  // Not owned.
  config::IParameter* parameter = nullptr;
};

template <typename T>
struct BindingTraits;

template <>
struct BindingTraits<bool> {
  using SetArg = bool;
  using GetArg = bool;
  static constexpr config::AnyValue::Type kTag = config::AnyValue::VALUE_BOOL;
  static bool take(const config::AnyValue& v, SetArg& out) {
    if (v.type != kTag) return false;
    out = v.val_bool;
    return true;
  }
  static void put(const GetArg& in, config::AnyValue& v) { v = config::AnyValue(in); }
};

template <>
struct BindingTraits<int> {
  using SetArg = int;
  using GetArg = int;
  static constexpr config::AnyValue::Type kTag = config::AnyValue::VALUE_INT;
  static bool take(const config::AnyValue& v, SetArg& out) {
    if (v.type != kTag) return false;
    out = v.val_int;
    return true;
  }
  static void put(const GetArg& in, config::AnyValue& v) { v = config::AnyValue(in); }
};

template <>
struct BindingTraits<unsigned> {
  using SetArg = unsigned;
  using GetArg = unsigned;
  static constexpr config::AnyValue::Type kTag = config::AnyValue::VALUE_UINT;
  static bool take(const config::AnyValue& v, SetArg& out) {
    if (v.type != kTag) return false;
    out = v.val_uint;
    return true;
  }
  static void put(const GetArg& in, config::AnyValue& v) { v = config::AnyValue(in); }
};

template <>
struct BindingTraits<double> {
  using SetArg = double;
  using GetArg = double;
  static constexpr config::AnyValue::Type kTag = config::AnyValue::VALUE_DOUBLE;
  static bool take(const config::AnyValue& v, SetArg& out) {
    if (v.type != kTag) return false;
    out = v.val_double;
    return true;
  }
  static void put(const GetArg& in, config::AnyValue& v) { v = config::AnyValue(in); }
};

// String keys hand the callback a C string; the getter's text must outlive
// the query.
struct StringValue {};
template <>
struct BindingTraits<StringValue> {
  using SetArg = const char*;
  using GetArg = const char*;
  static constexpr config::AnyValue::Type kTag = config::AnyValue::VALUE_CSTR;
  static bool take(const config::AnyValue& v, SetArg& out) {
    if (v.type != kTag) return false;
    out = v.val_cstr ? v.val_cstr : "";
    return true;
  }
  static void put(const GetArg& in, config::AnyValue& v) { v = config::AnyValue(in); }
};

// JSON keys hand the callback the node as an untyped pointer (may be null).
struct JsonValue {};
template <>
struct BindingTraits<JsonValue> {
  using SetArg = const void*;
  using GetArg = void*;
  static constexpr config::AnyValue::Type kTag = config::AnyValue::VALUE_JSON;
  static bool take(const config::AnyValue& v, SetArg& out) {
    if (v.type != kTag) return false;
    out = v.val_json;
    return true;
  }
  static void put(const GetArg& in, config::AnyValue& v) {
    v = config::AnyValue(static_cast<cJSON*>(in));
  }
};

template <typename T>
class ObserverBinding : public ParameterBinding, public config::IObserver {
 public:
  using SetArg = typename BindingTraits<T>::SetArg;
  using GetArg = typename BindingTraits<T>::GetArg;

  std::function<int(const SetArg&)> setCallback;
  std::function<int(GetArg&)> getCallback;

  bool onSetValue(const config::AnyValue& value) override {
    if (!setCallback) return false;
    SetArg v{};
    if (!BindingTraits<T>::take(value, v)) return false;
    return setCallback(v) == 0;
  }
  bool onGetValue(config::AnyValue& value) override {
    if (!getCallback) return false;
    GetArg v{};
    if (getCallback(v) != 0) return false;
    BindingTraits<T>::put(v, value);
    return true;
  }
  bool connect(bool fireNow) override {
    return parameter && parameter->connectExternalObserver(this, fireNow);
  }
  bool disconnect() override { return parameter && parameter->disconnectExternalObserver(); }

  // config::IObserver
  bool onValueChanged(const config::AnyValue& value) override { return onSetValue(value); }
  bool queryValue(config::AnyValue& value) override { return onGetValue(value); }
};

using BoolObserverBinding = ObserverBinding<bool>;
using IntObserverBinding = ObserverBinding<int>;
using UintObserverBinding = ObserverBinding<unsigned>;
using DoubleObserverBinding = ObserverBinding<double>;
using StringObserverBinding = ObserverBinding<StringValue>;
using JsonObserverBinding = ObserverBinding<JsonValue>;

// The int filter: the callback is given 1 for a new value of 0 and 0
// otherwise, and a non-zero answer lets the value be stored.
// A module may instead fill valueCallback: it is shown the candidate value
// itself and 0 lets it be stored.
class FilterBinding : public ObserverBinding<int>, public config::IFilter {
 public:
  std::function<int(int)> valueCallback;

  bool onSetValue(const config::AnyValue& value) override {
    int v = 0;
    if (valueCallback) return BindingTraits<int>::take(value, v) && valueCallback(v) == 0;
    if (!setCallback) return false;
    if (!BindingTraits<int>::take(value, v)) return false;
    const int flag = v == 0 ? 1 : 0;
    return setCallback(flag) != 0;
  }
  bool connect(bool fireNow) override {
    return parameter && parameter->connectExternalFilter(this, fireNow);
  }
  bool disconnect() override { return parameter && parameter->disconnectExternalFilter(); }

  // config::IFilter
  bool filterValue(const config::AnyValue& value) override { return onSetValue(value); }
  bool queryValue(config::AnyValue& value) override { return onGetValue(value); }
};

}  // namespace media
}  // namespace tavro
