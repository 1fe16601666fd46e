// The audio engine's observer as its callers see it: events with their
// arguments, errors, warnings, device reports and, as "name(args)" lines,
// the user, effect and local-state notices.
#pragma once

#include <string>
#include <vector>

#include "chat_engine/audio_engine/che_interfaces.h"

namespace tavro {
namespace me_test {

class RecordingAudioEngineObserver : public TavroRTC::AudioEngineObserver {
 public:
  void onEngineEvent(int code, int argument) override {
    events.push_back(code);
    arguments.push_back(argument);
  }
  void onEngineError(int code) override { errors.push_back(code); }
  void onEngineWarning(int code) override { warnings.push_back(code); }
  void onAudioDeviceStateChange(const char* id, int state, int type) override {
    deviceStates.push_back(std::string(id) + "/" + std::to_string(state) + "/" +
                           std::to_string(type));
  }
  void onAudioCurrentDeviceChange(const char*, const char*, int, int) override {}
  void onEngineCallback6() override {}
  void onCallStateChanged(bool interrupted) override { interruptions.push_back(interrupted); }
  void onEngineStatus(int, int) override {}
  void onDeviceEvent(int a, int b, int c, int d, int e) override {
    deviceEvents.push_back({a, b, c, d, e});
  }
  void onAudioEffectFinished(int soundId) override {
    notices.push_back("effectFinished(" + std::to_string(soundId) + ")");
  }
  void onAudioPlayerDestroyed(unsigned int uid, bool destroyed) override {
    notices.push_back("playerDestroyed(" + std::to_string(uid) + "," +
                      std::to_string(destroyed ? 1 : 0) + ")");
  }
  void onAudioFrameFrozen(unsigned int uid, bool frozen) override {
    notices.push_back("frameFrozen(" + std::to_string(uid) + "," + std::to_string(frozen ? 1 : 0) +
                      ")");
  }
  void onFirstRemoteAudioDecoded(unsigned int uid) override {
    notices.push_back("firstDecoded(" + std::to_string(uid) + ")");
  }
  void onLocalAudioStateChanged(int state, int reason) override {
    localStates.push_back({state, reason});
  }
  std::vector<int> events, arguments, errors, warnings;
  std::vector<bool> interruptions;
  std::vector<std::string> deviceStates;
  std::vector<std::vector<int>> deviceEvents;
  std::vector<std::string> notices;
  std::vector<std::vector<int>> localStates;
};

}  // namespace me_test
}  // namespace tavro
