// Parameter slots: small objects that own the value of one registry key,
// register themselves when made and unregister when destroyed.
// Not locked; used on the thread that owns their registry.
#pragma once

#include <functional>
#include <list>
#include <string>
#include <tuple>
#include <unordered_set>
#include <utility>

#include "rtc_sdk/src/base/config_engine.h"
#include "rtc_sdk/src/base/parameter_convertor.h"

namespace tavro {
namespace base {

class ParameterHasSlots;

// Slot whose callbacks belong to a component; the component cuts them loose
// when it goes away, and the slot tells the component when it goes first.
class OwnedSlot {
 public:
  void attachOwner(ParameterHasSlots* owner, ParameterBase* self);
  void detachOwner() { owner_ = nullptr; }

 protected:
  ~OwnedSlot();
  ParameterHasSlots* owner_ = nullptr;
  ParameterBase* self_ = nullptr;
};

class ParameterHasSlots {
 public:
  ParameterHasSlots() = default;
  ParameterHasSlots(const ParameterHasSlots&) = delete;
  ParameterHasSlots& operator=(const ParameterHasSlots&) = delete;
  virtual ~ParameterHasSlots();

  void addSlot(ParameterBase* slot) { slots_.insert(slot); }
  void removeSlot(ParameterBase* slot) { slots_.erase(slot); }
  size_t slotCount() const { return slots_.size(); }

 private:
  std::unordered_set<ParameterBase*> slots_;
};

// Registration shared by every slot. A slot only unregisters the key it
// really holds, so a refused duplicate never removes the earlier handler.
class RegisteredSlot : public ParameterBase {
 public:
  const char* key() const { return key_; }
  bool registered() const { return registry_ && registry_->findHandler(key_) == this; }

 protected:
  RegisteredSlot(ConfigEngine* registry, const char* key) : registry_(registry), key_(key) {}
  ~RegisteredSlot() override {
    if (registered()) registry_->unregisterHandler(key_);
  }
  // Called at the end of the most basic constructor; a pending value of the
  // key is applied through that class's own onSetParameter.
  void registerSelf() {
    if (registry_ && key_) registry_->registerHandler(key_, this);
  }

  ConfigEngine* registry_;
  const char* key_;
};

// ---- plain slot -------------------------------------------------------

template <typename T>
class ParameterHelper : public RegisteredSlot {
 public:
  using value_type = T;
  using ParameterBase::setOriginalValue;

  ParameterHelper(ConfigEngine* registry, const char* key) : RegisteredSlot(registry, key), value_() {
    registerSelf();
  }
  ParameterHelper(ConfigEngine* registry, const char* key, const T& def)
      : RegisteredSlot(registry, key), value_(def) {
    registerSelf();
  }

  const T& value() const { return value_; }

  bool getValue(config::AnyValue& v) const override {
    return ParameterConvertor<T>::to_any(value_, v);
  }
  bool setValue(const config::AnyValue& v, bool) override {
    const bool stored = ParameterConvertor<T>::from_any(v, value_);
    noteSlotValueStored();  // a refused value may still have been partly converted
    return stored;
  }
  int onSetParameter(const std::string&, cJSON* const& value) override {
    T tmp = value_;
    if (!ParameterConvertor<T>::from_json(value, tmp)) return kParamBadType;
    value_ = std::move(tmp);
    took_value_ = true;
    noteSlotValueStored();
    return kParamOk;
  }
  int onGetParameter(const std::string&, const char*, JsonWrapper& answer) override {
    ParameterConvertor<T>::to_json(value_, answer);
    return kParamOk;
  }

 protected:
  T value_;
  // Set once a request stored a value; read in a derived constructor it
  // tells whether registration applied a value that waited for the key.
  bool took_value_ = false;
};

// ---- std::function callbacks ----------------------------------------

// An owned slot and the callback its owner connected; disconnecting drops both.
template <typename Fn>
class OwnedCallbackSlot : public OwnedSlot {
 protected:
  void connectCallback(ParameterHasSlots* owner, ParameterBase* self, Fn&& fn) {
    fn_ = std::move(fn);
    attachOwner(owner, self);
  }
  void dropCallback() {
    fn_ = nullptr;
    detachOwner();
  }
  Fn fn_;
};

template <typename T>
class ParameterHelperWithObserver : public ParameterHelper<T>,
                                    public OwnedCallbackSlot<std::function<void(const T&)>> {
 public:
  using Callback = std::function<void(const T&)>;
  using ParameterHelper<T>::ParameterHelper;
  ~ParameterHelperWithObserver() override = default;

  // When set, a set request with the current value returns -11 and calls
  // nothing.
  void setRefuseUnchanged(bool refuse) { refuse_unchanged_ = refuse; }

  void connect(ParameterHasSlots* owner, Callback&& callback, bool fireNow) {
    this->connectCallback(owner, this, std::move(callback));
    if (fireNow && this->fn_) this->fn_(this->value_);
  }
  void disconnect() override { this->dropCallback(); }

  int onSetParameter(const std::string&, cJSON* const& value) override {
    T tmp = this->value_;
    if (!ParameterConvertor<T>::from_json(value, tmp)) return kParamBadType;
    if (refuse_unchanged_ && tmp == this->value_) return kParamUnchanged;
    this->value_ = std::move(tmp);
    noteSlotValueStored();
    if (this->fn_) this->fn_(this->value_);
    return kParamOk;
  }

 private:
  bool refuse_unchanged_ = false;
};

// A JSON value is never compared: a new tree is always taken.
template <>
inline int ParameterHelperWithObserver<JsonWrapper>::onSetParameter(const std::string&,
                                                                    cJSON* const& value) {
  JsonWrapper tmp;
  ParameterConvertor<JsonWrapper>::from_json(value, tmp);
  std::swap(value_, tmp);
  if (fn_) fn_(value_);
  return kParamOk;
}

template <typename T>
class ParameterHelperWithFilter : public ParameterHelper<T>,
                                  public OwnedCallbackSlot<std::function<int(T&)>> {
 public:
  using Filter = std::function<int(T&)>;
  using ParameterHelper<T>::ParameterHelper;

  void connect(ParameterHasSlots* owner, Filter&& filter) {
    this->connectCallback(owner, this, std::move(filter));
  }
  void disconnect() override { this->dropCallback(); }

  int onSetParameter(const std::string&, cJSON* const& value) override {
    T tmp = this->value_;
    if (!ParameterConvertor<T>::from_json(value, tmp)) return kParamBadType;
    if (this->fn_) {
      const int r = this->fn_(tmp);
      if (r != 0) return r;
    }
    this->value_ = std::move(tmp);
    noteSlotValueStored();
    return kParamOk;
  }
};

// ---- tuples: pairs and triples set from JSON arrays -----------------

namespace detail {

template <typename Tuple, size_t... I>
bool tuple_from_json(const cJSON* array, Tuple& out, std::index_sequence<I...>) {
  if (!array || !cJSON_IsArray(array) ||
      cJSON_GetArraySize(array) != static_cast<int>(sizeof...(I)))
    return false;
  bool ok = true;
  // Each element must have its own slot type, in order.
  (void)std::initializer_list<int>{
      (ok = ok && ParameterConvertor<std::tuple_element_t<I, Tuple>>::from_json(
                      cJSON_GetArrayItem(array, static_cast<int>(I)), std::get<I>(out)),
       0)...};
  return ok;
}

template <typename Tuple, size_t... I>
void tuple_to_json(const Tuple& in, JsonWrapper& answer, std::index_sequence<I...>) {
  answer.setArrayType();
  (void)std::initializer_list<int>{
      (ParameterConvertor<std::tuple_element_t<I, Tuple>>::add_to_array(std::get<I>(in), answer),
       0)...};
}

}  // namespace detail

template <typename... Ts>
class TupleParameterHelper : public RegisteredSlot {
 public:
  using Tuple = std::tuple<Ts...>;
  using ParameterBase::setOriginalValue;

  TupleParameterHelper(ConfigEngine* registry, const char* key, Ts... defs)
      : RegisteredSlot(registry, key), values_(std::move(defs)...) {
    registerSelf();
  }
  const Tuple& values() const { return values_; }

  int onSetParameter(const std::string&, cJSON* const& value) override {
    Tuple tmp = values_;
    if (!detail::tuple_from_json(value, tmp, std::index_sequence_for<Ts...>{})) return kParamBadType;
    values_ = std::move(tmp);
    return kParamOk;
  }
  int onGetParameter(const std::string&, const char*, JsonWrapper& answer) override {
    detail::tuple_to_json(values_, answer, std::index_sequence_for<Ts...>{});
    return kParamOk;
  }

 protected:
  Tuple values_;
};

template <typename A, typename B>
class ParameterHelper2 : public TupleParameterHelper<A, B> {
 public:
  ParameterHelper2(ConfigEngine* registry, const char* key, A a = A(), B b = B())
      : TupleParameterHelper<A, B>(registry, key, std::move(a), std::move(b)) {}
  const A& first() const { return std::get<0>(this->values_); }
  const B& second() const { return std::get<1>(this->values_); }
};

template <typename A, typename B, typename C>
class ParameterHelper3 : public TupleParameterHelper<A, B, C> {
 public:
  ParameterHelper3(ConfigEngine* registry, const char* key, A a = A(), B b = B(), C c = C())
      : TupleParameterHelper<A, B, C>(registry, key, std::move(a), std::move(b), std::move(c)) {}
  const A& first() const { return std::get<0>(this->values_); }
  const B& second() const { return std::get<1>(this->values_); }
  const C& third() const { return std::get<2>(this->values_); }
};

// The filter sees every element by reference and may rewrite them.
template <typename Base, typename... Ts>
class TupleFilterSlot : public Base, public OwnedCallbackSlot<std::function<int(Ts&...)>> {
 public:
  using Filter = std::function<int(Ts&...)>;
  using Base::Base;

  void connect(ParameterHasSlots* owner, Filter&& filter) {
    this->connectCallback(owner, this, std::move(filter));
  }
  void disconnect() override { this->dropCallback(); }

  int onSetParameter(const std::string&, cJSON* const& value) override {
    std::tuple<Ts...> tmp = this->values_;
    if (!detail::tuple_from_json(value, tmp, std::index_sequence_for<Ts...>{})) return kParamBadType;
    if (this->fn_) {
      const int r = std::apply(this->fn_, tmp);
      if (r != 0) return r;
    }
    this->values_ = std::move(tmp);
    return kParamOk;
  }
};

template <typename A, typename B>
class ParameterHelperWithFilter2 : public TupleFilterSlot<ParameterHelper2<A, B>, A, B> {
 public:
  using TupleFilterSlot<ParameterHelper2<A, B>, A, B>::TupleFilterSlot;
};

template <typename A, typename B, typename C>
class ParameterHelperWithFilter3 : public TupleFilterSlot<ParameterHelper3<A, B, C>, A, B, C> {
 public:
  using TupleFilterSlot<ParameterHelper3<A, B, C>, A, B, C>::TupleFilterSlot;
};

// ---- command keys -----------------------------------------------------

// Accepts a value of its type and keeps nothing; has nothing to read.
template <typename T>
class TriggerParameterHelper : public RegisteredSlot {
 public:
  using ParameterBase::setOriginalValue;
  TriggerParameterHelper(ConfigEngine* registry, const char* key) : RegisteredSlot(registry, key) {
    registerSelf();
  }
  int onSetParameter(const std::string&, cJSON* const& value) override {
    T tmp{};
    return ParameterConvertor<T>::from_json(value, tmp) ? kParamOk : kParamBadType;
  }
  int onGetParameter(const std::string&, const char*, JsonWrapper&) override {
    return kParamNotHandled;
  }
};

template <typename T>
class TriggerParameterHelperWithObserver : public TriggerParameterHelper<T>,
                                           public OwnedCallbackSlot<std::function<void(const T&)>> {
 public:
  using Callback = std::function<void(const T&)>;
  using TriggerParameterHelper<T>::TriggerParameterHelper;

  void connect(ParameterHasSlots* owner, Callback&& callback) {
    this->connectCallback(owner, this, std::move(callback));
  }
  void disconnect() override { this->dropCallback(); }
  int onSetParameter(const std::string&, cJSON* const& value) override {
    T tmp{};
    if (!ParameterConvertor<T>::from_json(value, tmp)) return kParamBadType;
    if (this->fn_) this->fn_(tmp);
    return kParamOk;
  }
};

// ---- lists ------------------------------------------------------------

template <typename L, typename T>
class ListParameterHelper2 : public RegisteredSlot {
 public:
  using ParameterBase::setOriginalValue;
  ListParameterHelper2(ConfigEngine* registry, const char* key) : RegisteredSlot(registry, key) {
    registerSelf();
  }
  const L& values() const { return values_; }

  // Elements of another type are skipped.
  int onSetParameter(const std::string&, cJSON* const& value) override {
    if (!value || !cJSON_IsArray(value)) return kParamBadType;
    values_.clear();
    for (const cJSON* e = value->child; e; e = e->next) {
      T item{};
      if (ParameterConvertor<T>::from_json(e, item)) values_.push_back(std::move(item));
    }
    return kParamOk;
  }
  int onGetParameter(const std::string&, const char*, JsonWrapper& answer) override {
    answer.setArrayType();
    for (const auto& e : values_) ParameterConvertor<T>::add_to_array(e, answer);
    return kParamOk;
  }

 protected:
  L values_;
};

template <typename L>
class ListParameterHelper : public ListParameterHelper2<L, typename L::value_type> {
 public:
  using ListParameterHelper2<L, typename L::value_type>::ListParameterHelper2;
};

template <typename L, typename T>
class ListParameterHelperWithObserver2 : public ListParameterHelper2<L, T>,
                                        public OwnedCallbackSlot<std::function<void(const L&)>> {
 public:
  using Callback = std::function<void(const L&)>;
  using ListParameterHelper2<L, T>::ListParameterHelper2;

  void connect(ParameterHasSlots* owner, Callback&& callback) {
    this->connectCallback(owner, this, std::move(callback));
  }
  void disconnect() override { this->dropCallback(); }
  int onSetParameter(const std::string& key, cJSON* const& value) override {
    const int r = ListParameterHelper2<L, T>::onSetParameter(key, value);
    if (r == kParamOk && this->fn_) this->fn_(this->values_);
    return r;
  }
};

// ---- original value ---------------------------------------------------

template <typename T>
class ParameterHelperWithOriginalValue : public ParameterHelper<T> {
 public:
  using ParameterHelper<T>::ParameterHelper;

  const T& originalValue() const { return original_; }
  bool getOriginalValue(config::AnyValue& v) const override {
    return ParameterConvertor<T>::to_any(original_, v);
  }
  bool setOriginalValue(const config::AnyValue& v) override {
    return ParameterConvertor<T>::from_any(v, original_);
  }
  // The registry calls this right after accepting a value marked as an
  // original: the current value becomes the original.
  bool setOriginalValue(cJSON* const&) override {
    original_ = this->value_;
    return true;
  }

 private:
  T original_{};
};

// ---- external observers and filters (plug-in interface) --------------

template <typename T>
class ExternalQuerySlot : public ParameterHelper<T> {
 public:
  using ParameterHelper<T>::ParameterHelper;

 protected:
  template <typename Source>
  int answer(Source* source, JsonWrapper& answer) {
    config::AnyValue q;
    T tmp = this->value_;
    if (source && source->queryValue(q) && ParameterConvertor<T>::from_any(q, tmp)) {
      ParameterConvertor<T>::to_json(tmp, answer);
      return kParamOk;
    }
    ParameterConvertor<T>::to_json(this->value_, answer);
    return kParamOk;
  }
};

template <typename T>
class ParameterHelperWithExternalObserver : public ExternalQuerySlot<T> {
 public:
  using ExternalQuerySlot<T>::ExternalQuerySlot;

  int onSetParameter(const std::string& key, cJSON* const& value) override {
    const int r = ParameterHelper<T>::onSetParameter(key, value);
    if (r != kParamOk) return r;
    notify();
    return kParamOk;
  }
  bool setValue(const config::AnyValue& v, bool force) override {
    const bool ok = ParameterHelper<T>::setValue(v, force);
    if (ok && !force && observer_) return observer_->onValueChanged(v);
    return ok;
  }
  bool connectExternalObserver(config::IObserver* observer, bool fireNow) override {
    observer_ = observer;
    if (fireNow) notify();
    return true;
  }
  bool disconnectExternalObserver() override {
    observer_ = nullptr;
    return true;
  }
  int onGetParameter(const std::string&, const char*, JsonWrapper& answer) override {
    return this->answer(observer_, answer);
  }

 private:
  void notify() {
    config::AnyValue v;
    if (observer_ && this->getValue(v)) observer_->onValueChanged(v);
  }
  config::IObserver* observer_ = nullptr;
};

template <typename T>
class ParameterHelperWithExternalFilter : public ExternalQuerySlot<T> {
 public:
  using ExternalQuerySlot<T>::ExternalQuerySlot;

  bool setValue(const config::AnyValue& v, bool force) override {
    if (!force && (!filter_ || !filter_->filterValue(v))) return false;
    return ParameterHelper<T>::setValue(v, force);
  }
  // The filter is shown the value held before the request; its answer is
  // not consulted here.
  int onSetParameter(const std::string& key, cJSON* const& value) override {
    T tmp = this->value_;
    if (!ParameterConvertor<T>::from_json(value, tmp)) return kParamBadType;
    config::AnyValue before;
    if (filter_ && this->getValue(before)) filter_->filterValue(before);
    return ParameterHelper<T>::onSetParameter(key, value);
  }
  bool connectExternalFilter(config::IFilter* filter, bool fireNow) override {
    filter_ = filter;
    config::AnyValue v;
    if (fireNow && filter_ && this->getValue(v)) filter_->filterValue(v);
    return true;
  }
  bool disconnectExternalFilter() override {
    filter_ = nullptr;
    return true;
  }
  int onGetParameter(const std::string&, const char*, JsonWrapper& answer) override {
    return this->answer(filter_, answer);
  }

 private:
  config::IFilter* filter_ = nullptr;
};

// A value set while no observer listens stays pending until one connects
// with fireNow.
template <typename T>
class TriggerParameterHelperWithExternalObserver : public ExternalQuerySlot<T> {
 public:
  // A command that waited for the key is delivered when an observer
  // connects with fireNow, like one set afterwards.
  TriggerParameterHelperWithExternalObserver(ConfigEngine* registry, const char* key)
      : ExternalQuerySlot<T>(registry, key) {
    pending_ = this->took_value_;
  }

  bool pending() const { return pending_; }

  int onSetParameter(const std::string& key, cJSON* const& value) override {
    const int r = ParameterHelper<T>::onSetParameter(key, value);
    if (r != kParamOk) return r;
    pending_ = true;
    fire();
    return kParamOk;
  }
  bool connectExternalObserver(config::IObserver* observer, bool fireNow) override {
    observer_ = observer;
    if (fireNow && pending_) fire();
    return true;
  }
  bool disconnectExternalObserver() override {
    observer_ = nullptr;
    return true;
  }
  int onGetParameter(const std::string&, const char*, JsonWrapper& answer) override {
    return this->answer(observer_, answer);
  }

 private:
  void fire() {
    if (!observer_) return;
    config::AnyValue v;
    if (this->getValue(v)) observer_->onValueChanged(v);
    pending_ = false;
  }
  config::IObserver* observer_ = nullptr;
  bool pending_ = false;
};

}  // namespace base
}  // namespace tavro
