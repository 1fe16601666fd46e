// How the media engine front reads and writes keys of the parameter
// collection. The collection's owner installs its access functions; until it
// does, no key has a value and writes are refused.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace tavro {
namespace config {
class IParameterCollection;
}  // namespace config
namespace media {

class IChatEngine;

struct ParameterCollectionAccess {
  bool (*readBool)(config::IParameterCollection* collection, const char* key, bool* value);
  bool (*readInt)(config::IParameterCollection* collection, const char* key, int* value);
  bool (*writeInt)(config::IParameterCollection* collection, const char* key, int value);
  // The collection's back-reference to its chat engine (null clears it).
  void (*setChatEngine)(config::IParameterCollection* collection, IChatEngine* engine);
  bool (*largeGroupCall)(config::IParameterCollection* collection);
  // Silent write: no handler bound to the key runs.
  bool (*writeBool)(config::IParameterCollection* collection, const char* key, bool value);
  // The collection's profile configuration member (-1 until a profile is set).
  int (*profileConfiguration)(config::IParameterCollection* collection);
  // The collection's engine mode member (1 live; -1 when unknown).
  int (*engineMode)(config::IParameterCollection* collection);
  // Decimal keys only; a whole-number key does not read here.
  bool (*readDouble)(config::IParameterCollection* collection, const char* key, double* value);
  // The key's slot in the collection (null for an unknown key), and the
  // slot's current value (false when it holds none of that type).
  const void* (*findSlot)(config::IParameterCollection* collection, const char* key);
  bool (*readBoolSlot)(const void* slot, bool* value);
  bool (*readIntSlot)(const void* slot, int* value);
  // Rises with every value stored in any slot (null: values are never kept).
  unsigned (*valueStores)();
};

// Null restores "nothing installed". The table must outlive its use.
void setParameterCollectionAccess(const ParameterCollectionAccess* access);

// False when the key has no readable value (or nothing is installed).
bool readBoolParameter(config::IParameterCollection* collection, const char* key, bool* value);
bool readIntParameter(config::IParameterCollection* collection, const char* key, int* value);
bool readDoubleParameter(config::IParameterCollection* collection, const char* key, double* value);
bool writeIntParameter(config::IParameterCollection* collection, const char* key, int value);
void setCollectionChatEngine(config::IParameterCollection* collection, IChatEngine* engine);
bool collectionLargeGroupCall(config::IParameterCollection* collection);
bool writeBoolParameter(config::IParameterCollection* collection, const char* key, bool value);
int collectionProfileConfiguration(config::IParameterCollection* collection);
int collectionEngineMode(config::IParameterCollection* collection);
// True only when the key reads as true.
bool parameterIsTrue(config::IParameterCollection* collection, const char* key);

// One key read often (per frame) without its lookup by name: the slot is
// found once per collection, and its value is read again only after a value
// was stored anywhere, so a change during the session is seen. Reads as the
// functions above; for one thread.
class ParameterReader {
 public:
  explicit ParameterReader(const char* key) : key_(key) {}
  bool readBool(config::IParameterCollection* collection, bool* value);
  bool readInt(config::IParameterCollection* collection, int* value);
  bool isTrue(config::IParameterCollection* collection) {
    bool value = false;
    return readBool(collection, &value) && value;
  }

 private:
  const void* slotIn(config::IParameterCollection* collection);

  enum class Kept { kNone, kBool, kInt };
  // The kept answer when nothing was stored since it was read.
  bool kept(config::IParameterCollection* collection, Kept kind, unsigned* stores) const;
  template <typename T>
  bool readKept(config::IParameterCollection* collection, Kept kind,
                bool (*readSlot)(const void*, T*), T* keptValue, T* value);

  const char* key_;
  config::IParameterCollection* collection_ = nullptr;
  const void* slot_ = nullptr;
  Kept kept_kind_ = Kept::kNone;
  unsigned kept_stores_ = 0;
  bool kept_found_ = false;
  bool kept_bool_ = false;
  int kept_int_ = 0;
};

// Readers of the keys a periodic step reads, each found by name once. A key
// is known by its address and its text (a literal, usually; a key built at
// run time that reuses an address is not mistaken for another); past
// kMaxReaders keys the rest are read by name. Any thread may read.
class ParameterReaderSet {
 public:
  static constexpr size_t kMaxReaders = 64;

  bool readBool(config::IParameterCollection* collection, const char* key, bool* value);
  bool readInt(config::IParameterCollection* collection, const char* key, int* value);

 private:
  struct Entry {
    explicit Entry(const char* k) : text(k), reader(text.c_str()) {}
    const std::string text;
    ParameterReader reader;
  };
  // Null when the set is full.
  ParameterReader* reader(const char* key);

  std::mutex lock_;
  // The addresses side by side: a scan reads one array, not every entry.
  std::vector<std::pair<const char*, std::unique_ptr<Entry>>> readers_;
};

// Process-wide values the video engine publishes for the audio send path:
// the local network type (3 forces the low-rate speech codec) and the video
// sender's target bit rate in kbit/s (-1 until a statistics report).
int localNetworkType();
void setLocalNetworkType(int type);
int videoSendTargetKbps();
void setVideoSendTargetKbps(int kbps);

}  // namespace media
}  // namespace tavro
