// The media engine's "che." parameters: every key created over the registry
// from one table, their bindings, the collection's own handlers (engine
// mode, audio profile, processing overrides) and the shared plain members
// that the media modules read and write.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <typeinfo>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "chat_engine/parameters/parameter_bindings.h"
#include "chat_engine/parameters/parameter_collection_interface.h"
#include "rtc_sdk/src/base/config_engine_interface.h"

namespace tavro {
namespace media {

class IChatEngine;

enum class ParameterKind { kPlain, kObserved, kTrigger, kFiltered };

// The module that fills a key's binding callbacks; a key whose module is not
// built keeps working as a stored value.
enum class ParameterBinder { kNone, kCollection, kAudioEngineWrapper, kVideoEngine };

// One creation of the table. `defaultText` is null for keys without a
// default; otherwise the value's text ("true", "-1", "0.5", a string).
struct ParameterDefinition {
  const char* key;
  config::AnyValue::Type type;
  ParameterKind kind;
  const char* defaultText;
  ParameterBinder binder;
};

// Every creation in creation order (two keys appear twice; only the first
// creation of each holds the key).
const std::vector<ParameterDefinition>& mediaEngineParameterDefinitions();

class CollectionHolder {
 public:
  virtual ~CollectionHolder() {}
};

class MediaEngineParameterCollection : public config::IParameterCollection,
                                       public CollectionHolder {
 public:
  explicit MediaEngineParameterCollection(config::IConfigEngine* registry);
  ~MediaEngineParameterCollection() override;
  MediaEngineParameterCollection(const MediaEngineParameterCollection&) = delete;
  MediaEngineParameterCollection& operator=(const MediaEngineParameterCollection&) = delete;

  void release() override { delete this; }

  // The slot of a key; null for an unknown key or a failed creation.
  config::IParameter* parameter(const char* key) const;
  // The key's binding (observed, trigger and filtered keys); null otherwise
  // or when the binding is of another type.
  template <typename T>
  ObserverBinding<T>* observerBinding(const char* key) const {
    return dynamic_cast<ObserverBinding<T>*>(binding(key));
  }
  FilterBinding* filterBinding(const char* key) const {
    return dynamic_cast<FilterBinding*>(binding(key));
  }
  ParameterBinding* binding(const char* key) const;
  // Number of creations that produced a slot.
  int createdCount() const;
  // Whether the collection connected the key's binding itself.
  bool connectedByCollection(const char* key) const;

  // Reads that answer false when the key has no value of that type.
  bool readBool(const char* key, bool* value) const;
  bool readInt(const char* key, int* value) const;
  bool readDouble(const char* key, double* value) const;
  // False also when the key holds no text.
  bool readString(const char* key, std::string* value) const;
  // Silent writes: no binding hears of them.
  bool writeBool(const char* key, bool value);
  bool writeInt(const char* key, int value);
  bool writeString(const char* key, const char* value);

  // The "che.engine_mode" handler: {"mode": 0..5, "videoEnabled": bool}.
  int applyMediaEngineMode(const void* node);
  bool useHardwareEncoder(int width, int height, int maxFramerate) const;
  bool useHardwareDecoder(int codecType) const;

  IChatEngine* owner() const { return owner_; }
  void setOwner(IChatEngine* owner) { owner_ = owner; }

  // Shared plain members.
  int applicationMode = 0;
  int audioRouteSetting = -10;
  int audioProfileConfig = -1;
  int audioProfileScenario = -1;
  std::array<bool, 6> engineFlags{};
  bool largeGroupCall = false;
  int codingOption4Value = 4;
  int codingOption5Value = 10;
  int engineMode = 1;
  bool soloBroadcaster = false;
  // The audio codec policy's latches (plain bytes, shared by every user).
  bool codecSpecified = false;
  bool codecOverride = false;
  // A device loopback test is running (set by its start, cleared by its stop).
  bool loopbackTest = false;
  // Live broadcasting that is not live-for-communication.
  bool liveNotCommunication = false;
  bool stereoMusic = false;

 private:
  struct Slot {
    config::IParameter* parameter = nullptr;
    std::unique_ptr<ParameterBinding> binding;
  };

  void bindOwnHandlers();
  int applyAudioProfile(const void* node);
  int overrideApm(int type, bool enable);
  bool isTrue(const char* key) const;

  IChatEngine* owner_ = nullptr;
  // The listener flags as they were when the audience mode last set them.
  bool audienceHeld_ = false;
  bool heldAudioAudience_ = false;
  bool heldVideoAudience_ = false;
  std::unordered_set<config::IParameter*> connected_;
  std::vector<Slot> slots_;
  // Keys are the definition table's literals: a lookup by name builds no
  // string (most keys are too long to stay off the heap), and some are read
  // every 10 ms.
  std::unordered_map<std::string_view, size_t> index_;
};

// Installs the collection as the one the chat engine's C entry point
// creates, and its key access for the media engine front.
void installMediaEngineParameterCollection();

// The collection behind the interface, or null. Per-tick readers: the exact
// type is matched by its type record first, and only another type pays the
// search of a cast through the bases.
inline MediaEngineParameterCollection* asMediaEngineCollection(config::IParameterCollection* c) {
  if (!c) return nullptr;
  if (typeid(*c) == typeid(MediaEngineParameterCollection)) return static_cast<MediaEngineParameterCollection*>(c);
  return dynamic_cast<MediaEngineParameterCollection*>(c);
}
inline const MediaEngineParameterCollection* asMediaEngineCollection(const config::IParameterCollection* c) {
  return asMediaEngineCollection(const_cast<config::IParameterCollection*>(c));
}

}  // namespace media
}  // namespace tavro
