// Local audio and video mutes that happen while a client-role change is
// pending, so the call context can apply them with the new role.
#pragma once

#include "rtc_sdk/src/base/sigslot.h"
#include "rtc_sdk/src/call/session_signals.h"

namespace tavro {
namespace rtc {

class SyncLocalDataSet : public sigslot::has_slots<> {
 public:
  explicit SyncLocalDataSet(MediaSessionSignals& signals);

  // The mute value itself is not looked at.
  void onMuteAudio(bool);
  void onMuteVideo(bool);
  void clear();
  // A client-role change request was sent.
  void startClientRoleChange() { clientRoleChangePending_ = true; }
  void stopClientRoleChange() { clear(); }

  bool audioMutedDuringChange() const { return audioMuted_; }
  bool videoMutedDuringChange() const { return videoMuted_; }
  bool clientRoleChangePending() const { return clientRoleChangePending_; }

 private:
  MediaSessionSignals& signals_;
  bool audioMuted_ = false;
  bool videoMuted_ = false;
  bool clientRoleChangePending_ = false;
};

}  // namespace rtc
}  // namespace tavro
