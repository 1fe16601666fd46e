// A fake parameter collection until the media engine's own one lands: typed
// key values in maps, installed as the front's collection access.
#pragma once

#include <map>
#include <mutex>
#include <string>

#include "chat_engine/parameter_access.h"

namespace tavro {
namespace me_test {

// The front only passes collection pointers through; this fake is handed
// over as one and its access functions turn it back.
class FakeParameterCollection {
 public:
  // Installs the access functions (process-wide) for fake collections.
  FakeParameterCollection();
  ~FakeParameterCollection();
  config::IParameterCollection* collection() {
    return reinterpret_cast<config::IParameterCollection*>(this);
  }

  void SetBool(const std::string& key, bool value);
  void SetInt(const std::string& key, int value);
  bool GetBool(const std::string& key, bool* value) const;
  bool GetInt(const std::string& key, int* value) const;
  media::IChatEngine* chat_engine() const { return chat_engine_; }
  bool large_group_call = false;
  int profile_configuration = -1;

 private:
  friend struct FakeCollectionAccess;
  mutable std::mutex mutex_;
  std::map<std::string, bool> bools_;
  std::map<std::string, int> ints_;
  media::IChatEngine* chat_engine_ = nullptr;
};

}  // namespace me_test
}  // namespace tavro
