#include "chat_engine/parameter_access.h"

#include <atomic>
#include <cstring>

namespace tavro {
namespace media {
namespace {

std::atomic<const ParameterCollectionAccess*> g_access{nullptr};

}  // namespace

void setParameterCollectionAccess(const ParameterCollectionAccess* access) { g_access = access; }

bool readBoolParameter(config::IParameterCollection* collection, const char* key, bool* value) {
  const ParameterCollectionAccess* a = g_access.load();
  return collection && a && a->readBool && a->readBool(collection, key, value);
}

bool readIntParameter(config::IParameterCollection* collection, const char* key, int* value) {
  const ParameterCollectionAccess* a = g_access.load();
  return collection && a && a->readInt && a->readInt(collection, key, value);
}

bool readDoubleParameter(config::IParameterCollection* collection, const char* key, double* value) {
  const ParameterCollectionAccess* a = g_access.load();
  return collection && a && a->readDouble && a->readDouble(collection, key, value);
}

bool writeIntParameter(config::IParameterCollection* collection, const char* key, int value) {
  const ParameterCollectionAccess* a = g_access.load();
  return collection && a && a->writeInt && a->writeInt(collection, key, value);
}

void setCollectionChatEngine(config::IParameterCollection* collection, IChatEngine* engine) {
  const ParameterCollectionAccess* a = g_access.load();
  if (collection && a && a->setChatEngine) a->setChatEngine(collection, engine);
}

bool collectionLargeGroupCall(config::IParameterCollection* collection) {
  const ParameterCollectionAccess* a = g_access.load();
  return collection && a && a->largeGroupCall && a->largeGroupCall(collection);
}

bool writeBoolParameter(config::IParameterCollection* collection, const char* key, bool value) {
  const ParameterCollectionAccess* a = g_access.load();
  return collection && a && a->writeBool && a->writeBool(collection, key, value);
}

int collectionProfileConfiguration(config::IParameterCollection* collection) {
  const ParameterCollectionAccess* a = g_access.load();
  return collection && a && a->profileConfiguration ? a->profileConfiguration(collection) : -1;
}

int collectionEngineMode(config::IParameterCollection* collection) {
  const ParameterCollectionAccess* a = g_access.load();
  return collection && a && a->engineMode ? a->engineMode(collection) : -1;
}

bool parameterIsTrue(config::IParameterCollection* collection, const char* key) {
  bool value = false;
  return readBoolParameter(collection, key, &value) && value;
}

const void* ParameterReader::slotIn(config::IParameterCollection* collection) {
  if (collection != collection_ || !slot_) {
    const ParameterCollectionAccess* a = g_access.load();
    collection_ = collection;
    slot_ = collection && a && a->findSlot ? a->findSlot(collection, key_) : nullptr;
  }
  return slot_;
}

bool ParameterReader::kept(config::IParameterCollection* collection, Kept kind,
                           unsigned* stores) const {
  const ParameterCollectionAccess* a = g_access.load();
  if (!a || !a->valueStores) return false;
  // Taken before the value is read: a store between the two reads it again.
  *stores = a->valueStores();
  return kept_kind_ == kind && collection == collection_ && *stores == kept_stores_;
}

template <typename T>
bool ParameterReader::readKept(config::IParameterCollection* collection, Kept kind,
                               bool (*readSlot)(const void*, T*), T* keptValue, T* value) {
  unsigned stores = 0;
  if (!kept(collection, kind, &stores)) {
    const void* slot = slotIn(collection);
    T read{};
    kept_found_ = slot && readSlot(slot, &read);
    *keptValue = read;
    // A key without a slot yet is looked for again next time.
    const ParameterCollectionAccess* a = g_access.load();
    kept_kind_ = a && a->valueStores && slot ? kind : Kept::kNone;
    kept_stores_ = stores;
  }
  if (kept_found_) *value = *keptValue;
  return kept_found_;
}

bool ParameterReader::readBool(config::IParameterCollection* collection, bool* value) {
  const ParameterCollectionAccess* a = g_access.load();
  if (!a || !a->readBoolSlot) return readBoolParameter(collection, key_, value);
  return readKept(collection, Kept::kBool, a->readBoolSlot, &kept_bool_, value);
}

bool ParameterReader::readInt(config::IParameterCollection* collection, int* value) {
  const ParameterCollectionAccess* a = g_access.load();
  if (!a || !a->readIntSlot) return readIntParameter(collection, key_, value);
  return readKept(collection, Kept::kInt, a->readIntSlot, &kept_int_, value);
}

ParameterReader* ParameterReaderSet::reader(const char* key) {
  for (auto& e : readers_)
    if (e.first == key && std::strcmp(e.second->text.c_str(), key) == 0) return &e.second->reader;
  if (readers_.size() >= kMaxReaders) return nullptr;
  readers_.emplace_back(key, std::make_unique<Entry>(key));
  return &readers_.back().second->reader;
}

bool ParameterReaderSet::readBool(config::IParameterCollection* collection, const char* key, bool* value) {
  if (!key) return false;
  std::lock_guard<std::mutex> lock(lock_);
  ParameterReader* r = reader(key);
  return r ? r->readBool(collection, value) : readBoolParameter(collection, key, value);
}

bool ParameterReaderSet::readInt(config::IParameterCollection* collection, const char* key, int* value) {
  if (!key) return false;
  std::lock_guard<std::mutex> lock(lock_);
  ParameterReader* r = reader(key);
  return r ? r->readInt(collection, value) : readIntParameter(collection, key, value);
}

namespace {
std::atomic<int> g_local_network_type{0};
std::atomic<int> g_video_send_target_kbps{-1};
}  // namespace

int localNetworkType() { return g_local_network_type; }
void setLocalNetworkType(int type) { g_local_network_type = type; }
int videoSendTargetKbps() { return g_video_send_target_kbps; }
void setVideoSendTargetKbps(int kbps) { g_video_send_target_kbps = kbps; }

}  // namespace media
}  // namespace tavro
