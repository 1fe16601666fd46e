// Records what the output mixer tells the engine about its remote users:
// additions and removals, first decoded frames, frozen-state changes and
// the only user's flag bit 0 turning on or off.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "chat_engine/audio_engine/engine_modules.h"

namespace tavro {
namespace me_test {

class RecordingRemoteAudioState : public TavroRTC::RemoteAudioStateObserver {
 public:
  void OnRemoteAudioStateChanged(unsigned int uid, int state, int) override {
    changes.emplace_back(uid, state);
  }
  void OnFirstRemoteAudioDecoded(unsigned int uid) override { first_decoded.push_back(uid); }
  void OnRemoteAudioFrozen(unsigned int uid, int frozen) override {
    frozen_changes.emplace_back(uid, frozen);
  }
  void OnRemoteFlagSet() override { flag_notices.push_back("set"); }
  void OnRemoteFlagCleared() override { flag_notices.push_back("cleared"); }

  std::vector<std::pair<unsigned int, int>> changes;  // (uid, 0 added / 1 removed)
  std::vector<unsigned int> first_decoded;
  std::vector<std::pair<unsigned int, int>> frozen_changes;
  std::vector<std::string> flag_notices;
};

}  // namespace me_test
}  // namespace tavro
