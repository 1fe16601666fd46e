// The media engine's one participant table, as the front and the video
// engine call it. The chat engine video's table installs itself when it is
// made (static initialisation); without it Instance() is null and callers do
// nothing.
#pragma once

#include <cstdint>
#include <vector>

namespace tavro {

class ParticipantManager {
 public:
  // The process-wide table (null when none is installed).
  static ParticipantManager* Instance() { return slot(); }
  static void SetInstance(ParticipantManager* table) { slot() = table; }

  virtual ~ParticipantManager() = default;

  // Queues a non-null window as the user's pending view until the user's
  // participant exists.
  virtual void PendingView(unsigned int uid, void* window) = 0;
  // Binds the pending view to the user with the render mode; a null window
  // unbinds the user's view.
  virtual void BindUserView(unsigned int uid, void* window, int renderMode, void* context) = 0;
  // true: a video engine is being created (marks it alive); false: it is torn
  // down (every record but the local one goes, the engine is no longer alive).
  virtual void ClearPendingViews(bool all) = 0;
  // Deletes every participant except uid 0's, with its view binding.
  virtual void ClearRemoteUserViews() = 0;
  // Deletes all participants and view bindings.
  virtual void ClearUserViews() = 0;
  virtual void CreateParticipant(unsigned int uid) = 0;
  // Appends every remote participant's uid.
  virtual int GetRemoteUids(std::vector<unsigned int>& uids) = 0;
  virtual int RemoteParticipantCount() = 0;
  virtual void SetStreamAssignPolicy(int policy) = 0;
  virtual int GetStreamAssignPolicy() = 0;
  // -1 when the uid has no participant.
  virtual int EnableVideo(unsigned int uid, bool enable) = 0;
  virtual int SetRotation(unsigned int uid, int degrees) = 0;
  virtual void SetViewSize(unsigned int uid, int width, int height) = 0;
  virtual void SetKeepLastFrame(bool keep) = 0;

 private:
  static ParticipantManager*& slot() {
    static ParticipantManager* table = nullptr;
    return table;
  }
};

}  // namespace tavro
