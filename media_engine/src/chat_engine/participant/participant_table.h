// The process-wide table of participant records keyed by uid (uid 0 is the
// local user) and the meeting point of the application's view commands.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>

#include "chat_engine/participant/participant.h"
#include "chat_engine/participant/participant_manager.h"

namespace TavroRTC {
class CriticalSectionWrapper;
}

namespace tavro {

// Views announced for a uid and not yet bound. Its lock is taken alone or
// before the table lock, never after it.
class PendingBindingMap {
 public:
  struct PendingBinding {
    uint32_t uid;
    void* window;
    void* view;
  };
  PendingBindingMap();
  ~PendingBindingMap();
  void Put(uint32_t uid, void* window);
  bool Take(uint32_t uid, PendingBinding* binding);
  int Count() const;

 private:
  std::unique_ptr<TavroRTC::CriticalSectionWrapper> lock_;
  std::map<uint32_t, PendingBinding> bindings_;
};

class ParticipantTable : public ParticipantManager {
 public:
  ParticipantTable();
  ~ParticipantTable() override;
  // The one table of the process, made at static initialisation.
  static ParticipantTable& Global();

  // Returns with the table lock held when found; pair with ReleaseParticipant.
  Participant* AcquireParticipant(uint32_t uid);
  void ReleaseParticipant(uint32_t uid);
  // The caller must protect the record by other means.
  Participant* FindParticipant(uint32_t uid);

  void CreateParticipant(unsigned int uid) override;
  void ClearRemoteUserViews() override;
  // Blocks while a video engine is alive.
  void ClearUserViews() override;
  // true: an engine is being created; false: it is torn down.
  void ClearPendingViews(bool starting) override;
  int RemoteParticipantCount() override;
  int GetRemoteUids(std::vector<unsigned int>& uids) override;
  void GetRemoteUids(std::deque<uint32_t>& uids);
  void GetRemoteUidsReceivingVideo(std::deque<uint32_t>& uids);

  void PendingView(unsigned int uid, void* window) override;
  void BindUserView(unsigned int uid, void* window, int renderMode, void* context) override;
  void BindUserView(uint32_t uid, void* window, int renderMode);
  void UnbindUserView(uint32_t uid);
  bool isNewViewBound(uint32_t uid);

  int EnableVideo(unsigned int uid, bool enable) override;
  int SetRotation(unsigned int uid, int degrees) override { return SetUserVideoRotation(uid, degrees); }
  int SetUserVideoRotation(uint32_t uid, int degrees);
  void SetViewSize(unsigned int uid, int width, int height) override;
  int GetViewSize(uint32_t uid, int* width, int* height);
  int SetRenderMode(uint32_t uid, int mode);
  int GetStreamType(uint32_t uid);
  void SetRequestedStreamType(uint32_t uid, int type);
  int GetRequestedStreamType(uint32_t uid, int* repeats);
  bool GetUserVideoProfile(uint32_t uid, int* width, int* height, int* value);
  void SetUserVideoProfile(uint32_t uid, int width, int height, int value);
  // Copies the user's saved last frame; -1 for an unknown uid.
  int GetLastFrame(uint32_t uid, TavroRTC::I420VideoFrame* frame);
  void SetStreamAssignPolicy(int policy) override;
  int GetStreamAssignPolicy() override;
  // Also the render streams' keep-last-frame mode.
  void SetKeepLastFrame(bool keep) override;
  bool RenderLastFrame() const { return render_last_frame_; }
  bool EngineAlive() const { return engine_alive_; }

 private:
  Participant* Lookup(uint32_t uid);
  void SetEngineAlive(bool alive);

  PendingBindingMap pending_;
  int stream_assign_policy_ = 0;
  std::map<uint32_t, std::unique_ptr<Participant>> participants_;
  std::unique_ptr<TavroRTC::CriticalSectionWrapper> table_lock_;
  // Written by engine creation and teardown, awaited by ClearUserViews.
  std::atomic<bool> engine_alive_{false};
  std::mutex alive_mutex_;
  std::condition_variable alive_changed_;
  std::atomic<bool> render_last_frame_{true};
};

}  // namespace tavro
