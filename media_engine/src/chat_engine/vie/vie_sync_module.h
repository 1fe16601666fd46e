// Keeps each remote user's video playout in step with the same user's audio:
// a once-a-second process-thread module plus the render-time query of every
// decoded frame.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "modules/utility/interface/module.h"

namespace TavroRTC {

class CriticalSectionWrapper;
class ViEUnpacker;
class VoEVideoSync;

// Implemented by the video engine.
class SyncCallback {
 public:
  virtual int GetVideoDelayMs(int uid) = 0;
  virtual int SetVideoDelayMs(int uid, int delayMs, int flag) = 0;
  // The user's audio delay estimate was 0 four times in a row.
  virtual int NotifyNoAudioDelay(int uid, int maxDelayMs) = 0;
  virtual void GetRemoteUids(std::deque<uint32_t>& uids) = 0;

 protected:
  virtual ~SyncCallback() = default;
};

class ViESyncModule : public Module {
 public:
  ViESyncModule(void* videoCodingModule, ViEUnpacker* receiveSide, SyncCallback* callback,
                VoEVideoSync* audioSync);
  ~ViESyncModule() override;
  ViESyncModule(const ViESyncModule&) = delete;
  ViESyncModule& operator=(const ViESyncModule&) = delete;

  int32_t ChangeId(const int32_t id) override;
  int32_t TimeUntilNextProcess() override;
  int32_t Process() override;

  int AddUserSync(int uid, VoEVideoSync* audioSync);
  int RemoveUserSync(int uid);
  int EnableAvSync(bool enable);
  int64_t ComputeRenderTimeMs(int uid, uint32_t rtpTimestamp);

 private:
  struct UserSync {
    int uid = 0;
    int smoothed_total_delay_ms = 0;
    int video_delay_ms = 0;
    int zero_estimates = 0;
    int smoothed_jitter_ms = 0;
    int applied_delay_ms = 0;
    uint32_t last_rtp_timestamp = 0;
    int64_t last_render_time_ms = -1;
  };

  // Asks one user's delays without the lock, then sets them under it.
  void SyncOneUser(int uid);
  void ApplyEstimate(UserSync& user, bool evp, int video_delay, int jitter, int playout);
  UserSync* Find(int uid);

  std::unique_ptr<CriticalSectionWrapper> data_lock_;
  int current_user_ = -1;
  std::vector<UserSync> users_;
  VoEVideoSync* audio_sync_;
  int64_t last_process_time_ns_;
  SyncCallback* callback_;
  bool enabled_ = true;
  int last_playout_delay_ms_ = 0;
};

}  // namespace TavroRTC
