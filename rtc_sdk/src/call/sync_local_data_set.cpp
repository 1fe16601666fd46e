#include "rtc_sdk/src/call/sync_local_data_set.h"

namespace tavro {
namespace rtc {

SyncLocalDataSet::SyncLocalDataSet(MediaSessionSignals& signals) : signals_(signals) {
  signals_.localAudioMute.connect(this, &SyncLocalDataSet::onMuteAudio);
  signals_.localVideoMute.connect(this, &SyncLocalDataSet::onMuteVideo);
}

void SyncLocalDataSet::onMuteAudio(bool) {
  if (clientRoleChangePending_) audioMuted_ = true;
}

void SyncLocalDataSet::onMuteVideo(bool) {
  if (clientRoleChangePending_) videoMuted_ = true;
}

void SyncLocalDataSet::clear() {
  audioMuted_ = false;
  videoMuted_ = false;
  clientRoleChangePending_ = false;
}

}  // namespace rtc
}  // namespace tavro
