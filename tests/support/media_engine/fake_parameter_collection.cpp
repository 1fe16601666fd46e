#include "media_engine/fake_parameter_collection.h"

namespace tavro {
namespace me_test {

struct FakeCollectionAccess {
  static FakeParameterCollection* Of(config::IParameterCollection* c) {
    return reinterpret_cast<FakeParameterCollection*>(c);
  }
  static bool ReadBool(config::IParameterCollection* c, const char* key, bool* value) {
    FakeParameterCollection* f = Of(c);
    std::lock_guard<std::mutex> lock(f->mutex_);
    auto it = f->bools_.find(key);
    if (it == f->bools_.end()) return false;
    *value = it->second;
    return true;
  }
  static bool ReadInt(config::IParameterCollection* c, const char* key, int* value) {
    return Of(c)->GetInt(key, value);
  }
  static bool WriteInt(config::IParameterCollection* c, const char* key, int value) {
    Of(c)->SetInt(key, value);
    return true;
  }
  static void SetChatEngine(config::IParameterCollection* c, media::IChatEngine* engine) {
    Of(c)->chat_engine_ = engine;
  }
  static bool LargeGroupCall(config::IParameterCollection* c) { return Of(c)->large_group_call; }
  static bool WriteBool(config::IParameterCollection* c, const char* key, bool value) {
    Of(c)->SetBool(key, value);
    return true;
  }
  static int ProfileConfiguration(config::IParameterCollection* c) {
    return Of(c)->profile_configuration;
  }
};

namespace {
const media::ParameterCollectionAccess kAccess = {
    &FakeCollectionAccess::ReadBool, &FakeCollectionAccess::ReadInt,
    &FakeCollectionAccess::WriteInt, &FakeCollectionAccess::SetChatEngine,
    &FakeCollectionAccess::LargeGroupCall, &FakeCollectionAccess::WriteBool,
    &FakeCollectionAccess::ProfileConfiguration};
}  // namespace

FakeParameterCollection::FakeParameterCollection() { media::setParameterCollectionAccess(&kAccess); }

FakeParameterCollection::~FakeParameterCollection() = default;

void FakeParameterCollection::SetBool(const std::string& key, bool value) {
  std::lock_guard<std::mutex> lock(mutex_);
  bools_[key] = value;
}

void FakeParameterCollection::SetInt(const std::string& key, int value) {
  std::lock_guard<std::mutex> lock(mutex_);
  ints_[key] = value;
}

bool FakeParameterCollection::GetBool(const std::string& key, bool* value) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = bools_.find(key);
  if (it == bools_.end()) return false;
  *value = it->second;
  return true;
}

bool FakeParameterCollection::GetInt(const std::string& key, int* value) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = ints_.find(key);
  if (it == ints_.end()) return false;
  *value = it->second;
  return true;
}

}  // namespace me_test
}  // namespace tavro
