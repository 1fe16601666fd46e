// The participant table for tests of the front and the video engine: pending
// views, bindings and participants kept in maps, every call recorded as
// "table:<name>". Installs itself as the process-wide table for its life and
// puts the one it replaced back.
#pragma once

#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "chat_engine/participant/participant_manager.h"
#include "media_engine/engine_call_log.h"

namespace tavro {
namespace me_test {

class FakeParticipantTable : public ParticipantManager {
 public:
  struct Binding {
    void* window;
    int mode;
    void* context;
  };

  explicit FakeParticipantTable(EngineCallLog* log);
  ~FakeParticipantTable() override;

  void PendingView(unsigned int uid, void* window) override;
  void BindUserView(unsigned int uid, void* window, int renderMode, void* context) override;
  void ClearPendingViews(bool all) override;
  void ClearRemoteUserViews() override;
  void ClearUserViews() override;
  void CreateParticipant(unsigned int uid) override;
  int GetRemoteUids(std::vector<unsigned int>& uids) override;
  int RemoteParticipantCount() override;
  void SetStreamAssignPolicy(int policy) override;
  int GetStreamAssignPolicy() override;
  int EnableVideo(unsigned int uid, bool enable) override;
  int SetRotation(unsigned int uid, int degrees) override;
  void SetViewSize(unsigned int uid, int width, int height) override;
  void SetKeepLastFrame(bool keep) override;

  std::deque<std::pair<unsigned int, void*>> pending();
  std::map<unsigned int, Binding> bindings();
  std::set<unsigned int> participants();
  bool keep_last_frame();
  bool video_enabled(unsigned int uid);

 private:
  EngineCallLog* log_;
  ParticipantManager* previous_;  // the table in the slot before, back at the end
  std::mutex mutex_;
  std::deque<std::pair<unsigned int, void*>> pending_;
  std::map<unsigned int, Binding> bindings_;
  std::set<unsigned int> participants_;
  std::map<unsigned int, bool> video_enabled_;
  int policy_ = 0;
  bool keep_last_frame_ = false;
};

}  // namespace me_test
}  // namespace tavro
