// The report message wrapper: owns one generated protobuf-c message of type
// T and everything placed into it (all from malloc, released by the
// generated free function), binds its string and bytes fields by name, packs
// it, and hands it to a parent message. Number, boolean and child fields are
// set directly through message_. Not locked: one thread at a time.
#pragma once

#include <protobuf-c/protobuf-c.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <list>
#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "rtc_sdk/src/ombris/protobuf-c/protobuf_interface.h"
#include "rtc_sdk/src/ombris/protobuf-c/protobuf_wrapper.h"

namespace tavro {
namespace base {

namespace detail {
// Equal length, and every byte equal or equal after ASCII upper-casing.
bool sameFieldName(const char* field, const std::string& name);
}  // namespace detail

template <class T>
class ProtobufInstance final : public ProtobufInterface {
 public:
  using Init = std::function<void(T*)>;
  using GetPackedSize = std::function<size_t(T*)>;
  using Pack = std::function<size_t(T*, uint8_t*)>;
  using Unpack = std::function<T*(ProtobufCAllocator*, size_t, const uint8_t*)>;
  using FreeUnpacked = std::function<void(T*, ProtobufCAllocator*)>;

  // All five must be given (std::bad_function_call otherwise, before anything
  // is allocated). A failed allocation leaves message_ null: lookups find
  // nothing and packs give 0.
  ProtobufInstance(Init init, GetPackedSize get_packed_size, Pack pack, Unpack unpack, FreeUnpacked free_unpacked)
      : init_(std::move(init)),
        getPackedSize_(std::move(get_packed_size)),
        pack_(std::move(pack)),
        unpack_(std::move(unpack)),
        freeUnpacked_(std::move(free_unpacked)) {
    if (!init_ || !getPackedSize_ || !pack_ || !unpack_ || !freeUnpacked_) throw std::bad_function_call();
    message_ = freshMessage();
  }

  ~ProtobufInstance() {
    releaseMessage();
    // wrappers_ go with the members; they release nothing of the message.
  }

  // A copy or move would share the message and the bindings' pointers.
  ProtobufInstance(const ProtobufInstance&) = delete;
  ProtobufInstance& operator=(const ProtobufInstance&) = delete;
  ProtobufInstance(ProtobufInstance&&) = delete;
  ProtobufInstance& operator=(ProtobufInstance&&) = delete;

  size_t PackInstance(std::string& out) override {
    if (!message_) return 0;  // handed over, or never allocated
    PrePack(std::string());
    const size_t size = getPackedSize_(message_);
    if (size == 0) return 0;
    out.assign(size, '\0');
    pack_(message_, reinterpret_cast<uint8_t*>(&out[0]));
    return size;
  }

  // Writes the binding of exactly this name (or every binding, name empty)
  // into the message, in byte order of the names.
  void PrePack(const std::string& name) {
    if (!name.empty()) {
      auto it = wrappers_.find(name);
      if (it != wrappers_.end()) it->second.Pack();
      return;
    }
    for (auto& w : wrappers_) w.second.Pack();
  }

  std::string* getString(const std::string& name) override { return text(name); }
  std::string* getString(const std::string& name) const { return text(name); }

  std::vector<std::string>* getStringList(const std::string& name) const {
    ProtobufWrapper* w = bind(name, true);
    return w ? w->values() : nullptr;
  }

  bool setString(const std::string& name, const std::string& value) {
    std::string* s = getString(name);
    if (!s) return false;
    *s = value;
    return true;
  }

  // Replaces the message by the decoding of bytes; false (message_ null)
  // when they do not decode. Bindings made afterwards read the new values.
  bool ReplaceMessage(const std::string& bytes) {
    releaseMessage();
    message_ = unpack_(nullptr, bytes.size(), reinterpret_cast<const uint8_t*>(bytes.data()));
    return message_ != nullptr;
  }

  // Replaces the message by a freshly initialised one.
  bool ReplaceMessage() {
    releaseMessage();
    message_ = freshMessage();
    return message_ != nullptr;
  }

  // Gives the message to a parent: the bindings are written into it first,
  // then the instance holds nothing and is only destroyed. Null when there
  // is nothing to give.
  T* HandOver() {
    if (!message_) return nullptr;
    PrePack(std::string());
    wrappers_.clear();
    T* m = message_;
    message_ = nullptr;
    return m;
  }

  Init init_;
  GetPackedSize getPackedSize_;
  Pack pack_;
  Unpack unpack_;
  FreeUnpacked freeUnpacked_;
  T* message_ = nullptr;
  mutable std::map<std::string, ProtobufWrapper> wrappers_;

 private:
  T* freshMessage() {
    T* m = static_cast<T*>(protobufMalloc(sizeof(T)));
    if (m) init_(m);
    return m;
  }

  void releaseMessage() {
    wrappers_.clear();  // every binding points into the message
    if (message_) freeUnpacked_(message_, nullptr);
    message_ = nullptr;
  }

  std::string* text(const std::string& name) const {
    ProtobufWrapper* w = bind(name, false);
    return w ? w->value() : nullptr;
  }

  // The binding of name (made on first use) over the first field of the
  // asked label whose name matches and whose type is string or bytes.
  ProtobufWrapper* bind(const std::string& name, bool repeated) const {
    if (!message_ || name.empty()) return nullptr;
    const ProtobufCMessageDescriptor* d = reinterpret_cast<const ProtobufCMessage*>(message_)->descriptor;
    if (!d || d->n_fields == 0) return nullptr;
    for (unsigned i = 0; i < d->n_fields; ++i) {
      const ProtobufCFieldDescriptor& f = d->fields[i];
      if ((f.label == PROTOBUF_C_LABEL_REPEATED) != repeated) continue;
      if (!detail::sameFieldName(f.name, name)) continue;
      if (f.type != PROTOBUF_C_TYPE_STRING && f.type != PROTOBUF_C_TYPE_BYTES) continue;
      auto it = wrappers_.find(name);
      if (it != wrappers_.end()) return it->second.repeated() == repeated ? &it->second : nullptr;
      char* base = reinterpret_cast<char*>(message_);
      void* member = base + f.offset;
      auto* count = repeated ? reinterpret_cast<size_t*>(base + f.quantifier_offset) : nullptr;
      const bool is_text = f.type == PROTOBUF_C_TYPE_STRING;
      std::pair<typename decltype(wrappers_)::iterator, bool> made;
      if (!repeated && is_text) {
        made = wrappers_.emplace(std::piecewise_construct, std::forward_as_tuple(name),
                                 std::forward_as_tuple(static_cast<char**>(member)));
      } else if (!repeated) {
        made = wrappers_.emplace(std::piecewise_construct, std::forward_as_tuple(name),
                                 std::forward_as_tuple(static_cast<ProtobufCBinaryData*>(member)));
      } else if (is_text) {
        made = wrappers_.emplace(std::piecewise_construct, std::forward_as_tuple(name),
                                 std::forward_as_tuple(count, static_cast<char***>(member)));
      } else {
        made = wrappers_.emplace(std::piecewise_construct, std::forward_as_tuple(name),
                                 std::forward_as_tuple(count, static_cast<ProtobufCBinaryData**>(member)));
      }
      return &made.first->second;
    }
    return nullptr;
  }
};

// A singular child field takes the child's message (any message it held
// before is released); the child keeps nothing.
template <class C>
void handOverChild(C*& field, ProtobufInstance<C>& child) {
  C* m = child.HandOver();
  if (!m) return;
  if (field) child.freeUnpacked_(field, nullptr);
  field = m;
}

// A repeated child field takes the children's messages in list order (any it
// held before are released). False when the array cannot be allocated: then
// the field is unchanged and the children keep their messages.
template <class C>
bool handOverChildren(size_t& count, C**& array, std::list<ProtobufInstance<C>>& children) {
  size_t n = 0;
  for (const auto& c : children) n += c.message_ ? 1 : 0;
  if (n == 0) return true;
  auto* list = static_cast<C**>(protobufMalloc(n * sizeof(C*)));
  if (!list) return false;
  if (array) {
    for (size_t i = 0; i < count; ++i) children.front().freeUnpacked_(array[i], nullptr);
    std::free(array);
  }
  size_t k = 0;
  for (auto& c : children) {
    if (C* m = c.HandOver()) list[k++] = m;
  }
  count = k;
  array = list;
  return true;
}

}  // namespace base
}  // namespace tavro
