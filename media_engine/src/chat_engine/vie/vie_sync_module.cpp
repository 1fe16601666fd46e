#include "chat_engine/vie/vie_sync_module.h"

#include <algorithm>

#include "chat_engine/audio_engine/che_interfaces.h"
#include "modules/utility/interface/codec_mode.h"
#include "system_wrappers/interface/critical_section_wrapper.h"
#include "system_wrappers/interface/tick_util.h"
#include "system_wrappers/interface/trace.h"

namespace TavroRTC {

namespace {

constexpr int64_t kProcessIntervalMs = 1000;
constexpr int kNoAudioDelayCount = 4;
constexpr int kNoAudioMaxDelayMs = 10000;
constexpr int kMaxDelayIncreaseMs = 100;
constexpr int kMaxDelayDecreaseMs = 20;
constexpr uint32_t kMinFrameSpacingMs = 25;
constexpr int64_t kRenderSlackMs = 20;

// Rises faster than it falls.
int Smooth(int sample, int smoothed) {
  if (sample > smoothed) return static_cast<int>(0.3f * sample + 0.7f * smoothed);
  return static_cast<int>(0.2f * sample + 0.8f * smoothed);
}

}  // namespace

ViESyncModule::ViESyncModule(void* /*videoCodingModule*/, ViEUnpacker* /*receiveSide*/,
                             SyncCallback* callback, VoEVideoSync* audioSync)
    : data_lock_(CriticalSectionWrapper::CreateCriticalSection()),
      audio_sync_(audioSync),
      last_process_time_ns_(TickTime::Now()),
      callback_(callback) {}

ViESyncModule::~ViESyncModule() = default;

int32_t ViESyncModule::ChangeId(const int32_t) { return 0; }

int32_t ViESyncModule::TimeUntilNextProcess() {
  const int64_t since_ms = (TickTime::Now() - last_process_time_ns_) / 1000000;
  return static_cast<int32_t>(kProcessIntervalMs - since_ms);
}

ViESyncModule::UserSync* ViESyncModule::Find(int uid) {
  for (UserSync& user : users_)
    if (user.uid == uid) return &user;
  return nullptr;
}

int ViESyncModule::AddUserSync(int uid, VoEVideoSync* audioSync) {
  CriticalSectionScoped lock(data_lock_.get());
  audio_sync_ = audioSync;
  current_user_ = audioSync ? uid : -1;
  if (!Find(uid)) {
    UserSync user;
    user.uid = uid;
    users_.push_back(user);
  }
  return 0;
}

int ViESyncModule::RemoveUserSync(int uid) {
  CriticalSectionScoped lock(data_lock_.get());
  users_.erase(std::remove_if(users_.begin(), users_.end(),
                              [uid](const UserSync& user) { return user.uid == uid; }),
               users_.end());
  return 0;
}

int ViESyncModule::EnableAvSync(bool enable) {
  CriticalSectionScoped lock(data_lock_.get());
  enabled_ = enable;
  return 0;
}

int32_t ViESyncModule::Process() {
  data_lock_->Enter();
  last_process_time_ns_ = TickTime::Now();
  if (!audio_sync_ || !callback_) {
    Trace::Add(kTraceError, kTraceVideo, 0,
               "Sync module process alive but sync interface or callback not registered");
    data_lock_->Leave();
    return 0;
  }
  SyncCallback* callback = callback_;
  data_lock_->Leave();

  // Asked without the lock: the engine takes its own locks to answer.
  std::deque<uint32_t> uids;
  callback->GetRemoteUids(uids);

  std::vector<int> sweep;
  {
    CriticalSectionScoped lock(data_lock_.get());
    for (uint32_t uid : uids) {
      if (!Find(static_cast<int>(uid))) {
        UserSync user;
        user.uid = static_cast<int>(uid);
        users_.push_back(user);
      }
    }
    sweep.reserve(users_.size());
    for (const UserSync& user : users_) sweep.push_back(user.uid);
  }
  // One user at a time, its delays asked without the lock: the audio side
  // answers only between its playout passes, which a short machine runs back
  // to back, and a user's leave or join must not wait for the whole sweep.
  for (int uid : sweep) SyncOneUser(uid);
  return 0;
}

void ViESyncModule::SyncOneUser(int uid) {
  const bool evp = IsEvpCodecMode();
  SyncCallback* callback = nullptr;
  VoEVideoSync* audio = nullptr;
  {
    CriticalSectionScoped lock(data_lock_.get());
    if (!Find(uid)) return;
    if (!enabled_) {
      if (evp) callback_->SetVideoDelayMs(uid, 0, 1);
      return;
    }
    callback = callback_;
    audio = audio_sync_;
  }
  if (!audio) return;  // taken away since the sweep began
  const int video_delay = callback->GetVideoDelayMs(uid);
  int jitter = 0;
  int playout = 0;
  if (audio->GetDelayEstimate(static_cast<unsigned int>(uid), &jitter, &playout) != 0) {
    Trace::Add(kTraceStream, kTraceVideo, uid, "%s: VE_GetDelayEstimate error for user %d",
               "ProcessOneUserSync", uid);
    return;
  }
  CriticalSectionScoped lock(data_lock_.get());
  // A user removed meanwhile gets nothing set after its removal.
  if (UserSync* user = Find(uid)) ApplyEstimate(*user, evp, video_delay, jitter, playout);
}

void ViESyncModule::ApplyEstimate(UserSync& user, bool evp, int video_delay, int jitter,
                                  int playout) {
  if (jitter != 0) {
    user.zero_estimates = 0;
  } else {
    const int before = user.zero_estimates++;
    if (before <= 1) return;
    if (!evp) {
      if (user.zero_estimates == kNoAudioDelayCount)
        callback_->NotifyNoAudioDelay(user.uid, kNoAudioMaxDelayMs);
      return;
    }
    if (user.zero_estimates > kNoAudioDelayCount) {
      jitter = 0;
      playout = 0;
    }
  }
  const int audio_delay = jitter + playout;
  last_playout_delay_ms_ = playout;
  if (evp) {
    user.smoothed_total_delay_ms = Smooth(audio_delay, user.smoothed_total_delay_ms);
    callback_->SetVideoDelayMs(user.uid, user.smoothed_total_delay_ms, 1);
    user.smoothed_jitter_ms = Smooth(jitter, user.smoothed_jitter_ms);
  } else {
    const int new_delay = video_delay - (video_delay - audio_delay) / 8;
    if (new_delay != -1) {
      user.video_delay_ms = new_delay;
      callback_->SetVideoDelayMs(user.uid, new_delay, 1);
    }
  }
}

int64_t ViESyncModule::ComputeRenderTimeMs(int uid, uint32_t rtpTimestamp) {
  const int64_t now = TickTime::MillisecondTimestamp();
  if (!IsEvpCodecMode()) return now - last_playout_delay_ms_;

  CriticalSectionScoped lock(data_lock_.get());
  UserSync* user = Find(uid);
  if (!user) return now;
  if (user->last_render_time_ms == -1) {
    user->last_rtp_timestamp = rtpTimestamp;
    user->last_render_time_ms = now;
    user->applied_delay_ms = 0;
    return now;
  }
  const int target = user->smoothed_jitter_ms;
  int64_t new_delay = user->applied_delay_ms < target
                          ? std::min(target, user->applied_delay_ms + kMaxDelayIncreaseMs)
                          : std::max(target, user->applied_delay_ms - kMaxDelayDecreaseMs);
  uint32_t spacing = (rtpTimestamp - user->last_rtp_timestamp) / 90;
  if (spacing < kMinFrameSpacingMs) spacing = kMinFrameSpacingMs;
  user->last_rtp_timestamp = rtpTimestamp;
  const int64_t earliest = user->last_render_time_ms + spacing - kRenderSlackMs;
  int64_t render_time = now + new_delay;
  if (render_time < earliest) {
    render_time = earliest;
    new_delay = render_time - now;
  }
  user->last_render_time_ms = render_time;
  user->applied_delay_ms = new_delay < 0 ? 0 : static_cast<int>(new_delay);
  return render_time;
}

}  // namespace TavroRTC
