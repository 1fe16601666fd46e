#include "core_service/av_syncer.h"

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "base/log.h"
#include "core_service/peer_time_stamps.h"
#include "core_service/time_stamp_table.h"

namespace tavro {
namespace recording {

namespace {

// Sender clocks wrap by 0xFFFF; differences past these bounds span a wrap.
constexpr int64_t kStampWrap = 65535;
constexpr int32_t kDriftWrapLimit = 40000;
constexpr int32_t kAlignForward = 20000;
constexpr int32_t kAlignBackward = -19999;
constexpr int32_t kAlignWrapBackward = -40000;

// Beyond these, a video frame's media step is not trusted.
constexpr uint64_t kMaxMediaStepMs = 999;
constexpr uint64_t kMaxWallStepMs = 999;

// Past this drift a frame is moved onto its audio; below it the 10 ms
// audio grid and the sender's clock jitter are left alone.
constexpr int64_t kSyncThresholdMs = 30;
constexpr uint64_t kAudioFrameMs = 10;
constexpr uint64_t kMinVideoStepMs = 20;
// A lag beyond this is audio playing a backlog (what a stalled server
// relayed late), not drift: jumping onto it would cut a hole of the
// backlog's length into the video file.
constexpr int64_t kMaxLagJumpMs = 999;
// Audio outputs remembered: more than video's playout delay exceeds audio's.
constexpr size_t kAudioOutputsKept = 300;

int32_t SentWrapDiff(int32_t a, int32_t b) {
  int32_t d = a - b;
  if (d >= kDriftWrapLimit) {
    d -= static_cast<int32_t>(kStampWrap);
  } else if (d <= -kDriftWrapLimit) {
    d += static_cast<int32_t>(kStampWrap);
  }
  return d;
}

}  // namespace

#define SYNC_LOG(level) \
  TAVRO_SLOG(&cfg_, tavro::base::level, tavro::base::TAVRO_LOG_MODULE_CORE_SERVICE_HANDLER)

AvSyncer::AvSyncer(TimeStampTable* video_table, TimeStampTable* audio_table, uint32_t uid,
                   tavro::base::ConfigManager& cfg, const MonotonicClock& clock)
    : cfg_(cfg), uid_(uid), video_table_(video_table), audio_table_(audio_table), clock_(clock) {}

AvSyncer::~AvSyncer() = default;

void AvSyncer::AlignInitialTs(uint64_t* ts_a, int32_t* sent_ts_a, uint64_t* ts_b,
                              int32_t* sent_ts_b) {
  const uint64_t now = clock_.NowMs();
  if (*ts_b == 0 || *sent_ts_b < 0 || *sent_ts_a < 0) {
    SYNC_LOG(INFO_LOG) << "av_sync align target is zero using now as ts:" << now;
    *ts_a = now;
    return;
  }

  // Both are non-negative, so the difference cannot overflow.
  const int32_t d = *sent_ts_b - *sent_ts_a;
  int64_t offset = 0;
  bool use_now = false;
  if (d > kAlignForward) {
    offset = static_cast<int64_t>(d) - kStampWrap;
  } else if (d >= kAlignBackward) {
    offset = d;
  } else if (d <= kAlignWrapBackward) {
    offset = static_cast<int64_t>(d) + kStampWrap;
  } else {
    SYNC_LOG(INFO_LOG) << "corner case ,failed to do initial ts align, set ts_a as now";
    SYNC_LOG(INFO_LOG) << "ts_a:" << *ts_a << " sent_ts_a:" << *sent_ts_a << " ts_b:" << *ts_b
                       << " sent_ts_b:" << *sent_ts_b << " uid: " << uid_;
    use_now = true;
  }
  const uint64_t t = use_now ? now : *ts_b - static_cast<uint64_t>(offset);
  *ts_a = t;
  SYNC_LOG(INFO_LOG) << "ts after align: " << t;
}

uint64_t AvSyncer::OnVideoTs(uint32_t ts) {
  std::lock_guard<std::mutex> lock(mutex_);

  int32_t sent = -1;
  PeerTimeStamps* peer = Peer(video_table_, &video_peer_);
  if (!peer) {
    SYNC_LOG(DEBUG_LOG) << "cant find uid: " << uid_ << " in video ts table";
  } else {
    sent = static_cast<int32_t>(peer->GetSentTs(ts));
    SYNC_LOG(DEBUG_LOG) << "uid: " << uid_ << " ts: " << ts << " get sent_ts: " << sent;
  }

  const uint64_t now = clock_.NowMs();
  const uint64_t ts_ms = ts / 90;
  video_sent_ts_ = sent;
  engine_video_ts_ = ts;

  if (video_ts_ == 0) {
    SYNC_LOG(INFO_LOG) << " uid: " << uid_ << "video_ts_ is zero, get a align ts";
    SYNC_LOG(INFO_LOG) << " uid: " << uid_ << " audio_ts_: " << audio_ts_
                       << " video_ts_: " << video_ts_ << " engine_video_ts_: " << engine_video_ts_
                       << " engine_audio_ts_: " << engine_audio_ts_
                       << " audio_sent_ts_: " << audio_sent_ts_
                       << " video_sent_ts_: " << video_sent_ts_;
    AudioOutput ref = AudioNear(video_sent_ts_);
    AlignInitialTs(&video_ts_, &video_sent_ts_, &ref.ts, &ref.sent);
    // Output time stamps never repeat across a stop and restart.
    if (video_ts_ <= last_video_stop_ts_) {
      SYNC_LOG(INFO_LOG) << " uid: " << uid_ << " new video_ts_ is bigger than last video stop"
                         << " ts, add 1ms base on last video stop ts";
      video_ts_ = last_video_stop_ts_ + 1;
    }
    local_video_ts_ = now;
    previous_video_ts_ = ts_ms;
    return video_ts_;
  }

  const uint64_t entry = video_ts_;
  if (ts_ms >= previous_video_ts_ && ts_ms - previous_video_ts_ <= kMaxMediaStepMs &&
      now - local_video_ts_ <= kMaxWallStepMs) {
    video_ts_ += ts_ms - previous_video_ts_;
  } else {
    SYNC_LOG(INFO_LOG) << "uid: " << uid_ << " video ts need to use local diff ts_ms: " << ts_ms
                       << " previous_video_ts_: " << previous_video_ts_
                       << " local_video_ts_: " << local_video_ts_ << " now: " << now;
    video_ts_ += now - local_video_ts_;
  }
  local_video_ts_ = now;
  SYNC_LOG(DEBUG_LOG) << "video ts:" << ts_ms << " uid: " << uid_ << " previous_video_ts_ is "
                      << previous_video_ts_;
  SYNC_LOG(DEBUG_LOG) << "video ts:" << ts_ms << " uid: " << uid_ << " video_ts_ is : "
                      << video_ts_;

  if (need_to_sync_ && audio_sent_ts_ > 0 && video_sent_ts_ > 0) {
    // Against the audio of this frame's sender time, not the latest: the
    // jitter buffer may have stretched or compressed the audio since.
    const AudioOutput ref = AudioNear(video_sent_ts_);
    const int32_t local_diff = static_cast<int32_t>(static_cast<uint32_t>(ref.ts - video_ts_));
    const int32_t sent_diff = SentWrapDiff(ref.sent, video_sent_ts_);
    SYNC_LOG(DEBUG_LOG) << "diff local_diff diff: " << local_diff << " uid: " << uid_;
    SYNC_LOG(DEBUG_LOG) << "diff sent_diff: " << sent_diff << " uid: " << uid_;

    // Positive: video lags behind where the sender's offset puts it. 64 bits
    // so that absurd sender values cannot overflow the subtraction.
    const int64_t diff = static_cast<int64_t>(local_diff) - sent_diff;
    const bool drifting = diff >= kSyncThresholdMs || diff <= -kSyncThresholdMs;
    // One line when a drift begins and one when it ends: a lead is taken
    // off over many frames, and a line per frame floods the log.
    if (drifting && !drifting_) {
      SYNC_LOG(INFO_LOG) << " uid: " << uid_ << " need_sync diff: " << diff
                         << " audio_ts_: " << ref.ts << " video_ts_: " << video_ts_
                         << " engine_video_ts_: " << engine_video_ts_
                         << " engine_audio_ts_: " << engine_audio_ts_
                         << " local_video_ts_: " << local_video_ts_
                         << " audio_sent_ts_: " << ref.sent
                         << " video_sent_ts_: " << video_sent_ts_;
    } else if (!drifting && drifting_) {
      SYNC_LOG(INFO_LOG) << " uid: " << uid_ << " in sync again, diff: " << diff;
    }
    drifting_ = drifting;
    if (diff > kMaxLagJumpMs && !taking_up_lag_) {
      SYNC_LOG(INFO_LOG) << " uid: " << uid_ << " video lags its audio by " << diff
                         << " ms: taken up at half speed";
      taking_up_lag_ = true;
    }
    if (diff < kSyncThresholdMs) taking_up_lag_ = false;
    if (diff >= kSyncThresholdMs && taking_up_lag_) {
      // Such a lag is taken up over the frames that follow, each frame at
      // most twice its own step, until video is on its audio: the audio,
      // accelerating through its backlog, shortens it meanwhile.
      const uint64_t step = std::max<uint64_t>(video_ts_ - entry, kMinVideoStepMs);
      video_ts_ += std::min<uint64_t>(static_cast<uint64_t>(diff), step);
    } else if (diff >= kSyncThresholdMs) {
      video_ts_ += static_cast<uint64_t>(diff);
      SYNC_LOG(INFO_LOG) << "after sync uid: " << uid_ << " video_ts: " << video_ts_;
    } else if (diff <= -kSyncThresholdMs) {
      // A lead is taken off the frame's step, but the frame still advances
      // by 20 ms (or its whole step if shorter): frames closer together
      // reach the dispatcher as bunched, and its repair breaks their order.
      const uint64_t step = video_ts_ - entry;
      const uint64_t floor = entry + (step < kMinVideoStepMs ? step : kMinVideoStepMs);
      const uint64_t candidate = video_ts_ + static_cast<uint64_t>(diff);
      if (candidate > floor) {
        SYNC_LOG(INFO_LOG) << " uid: " << uid_ << "play fast";
        video_ts_ = candidate;
      } else {
        SYNC_LOG(DEBUG_LOG) << " uid: " << uid_ << "add video_ts_ slightly ";
        video_ts_ = floor;
      }
    }
  }

  previous_video_ts_ = ts_ms;
  return video_ts_;
}

uint64_t AvSyncer::OnAudioTs(uint32_t ts, AudioTsResult* result) {
  (void)result;
  std::lock_guard<std::mutex> lock(mutex_);

  int32_t sent = -1;
  PeerTimeStamps* peer = Peer(audio_table_, &audio_peer_);
  if (!peer) {
    SYNC_LOG(DEBUG_LOG) << "cant find uid: " << uid_ << " in audio ts table";
  } else {
    sent = static_cast<int32_t>(peer->GetSentNearTs(ts));
    SYNC_LOG(DEBUG_LOG) << "GetSentNearTs audio ts " << ts << "sent near ts:" << sent
                        << " uid: " << uid_;
  }
  audio_sent_ts_ = sent;
  engine_audio_ts_ = ts;

  if (audio_ts_ != 0) {
    // Every call stands for 10 ms of audio, whatever its media time stamp.
    audio_ts_ += kAudioFrameMs;
    NoteAudioOutput(sent);
    SYNC_LOG(DEBUG_LOG) << "audio_ts: " << audio_ts_ << "audio_sent_ts: " << sent
                        << " uid: " << uid_;
    return audio_ts_;
  }

  if (video_ts_ != 0 && video_sent_ts_ > 0) {
    AlignInitialTs(&audio_ts_, &audio_sent_ts_, &video_ts_, &video_sent_ts_);
  } else {
    audio_ts_ = clock_.NowMs();
  }
  SYNC_LOG(INFO_LOG) << " uid: " << uid_ << " audio_ts is zero, get now " << audio_ts_;
  if (audio_ts_ <= last_audio_stop_ts_) {
    SYNC_LOG(INFO_LOG) << " uid: " << uid_ << " new audio_ts_ is bigger than last audio stop"
                       << " ts, add 1ms base on last audio stop ts";
    audio_ts_ = last_audio_stop_ts_ + 1;
  }
  NoteAudioOutput(sent);
  return audio_ts_;
}

PeerTimeStamps* AvSyncer::Peer(TimeStampTable* table, CachedPeer* cached) {
  if (table == nullptr) return nullptr;
  // Read before the look-up: a change after it is seen at the next call.
  const uint64_t generation = table->generation();
  if (generation != cached->generation) {
    cached->peer = table->GetPeer(uid_);
    cached->generation = generation;
  }
  return cached->peer.get();
}

void AvSyncer::NoteAudioOutput(int32_t sent) {
  if (sent < 0) return;
  audio_outputs_.push_back(AudioOutput{audio_ts_, sent});
  if (audio_outputs_.size() > kAudioOutputsKept) audio_outputs_.pop_front();
}

AvSyncer::AudioOutput AvSyncer::AudioNear(int32_t sent) const {
  if (audio_outputs_.empty() || sent < 0) return AudioOutput{audio_ts_, audio_sent_ts_};
  const AudioOutput* best = nullptr;
  int32_t best_gap = 0;
  for (const AudioOutput& a : audio_outputs_) {
    const int32_t gap = std::abs(SentWrapDiff(a.sent, sent));
    if (best == nullptr || gap < best_gap) {
      best = &a;
      best_gap = gap;
    }
  }
  return *best;
}

void AvSyncer::StopVideo() {
  std::lock_guard<std::mutex> lock(mutex_);
  // A second stop must not forget where the stream stood.
  if (video_ts_ != 0) last_video_stop_ts_ = video_ts_;
  video_ts_ = 0;
  previous_video_ts_ = 0;
  engine_video_ts_ = 0;
  video_sent_ts_ = -1;
  drifting_ = false;
  taking_up_lag_ = false;
  SYNC_LOG(INFO_LOG) << "uid: " << uid_ << " AvSyncer stop video";
}

void AvSyncer::StopAudio() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (audio_ts_ != 0) last_audio_stop_ts_ = audio_ts_;
  audio_ts_ = 0;
  audio_outputs_.clear();
  engine_audio_ts_ = 0;
  audio_sent_ts_ = -1;
  SYNC_LOG(INFO_LOG) << "uid: " << uid_ << " AvSyncer stop audio";
}

void AvSyncer::Reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  video_ts_ = 0;
  audio_ts_ = 0;
  audio_outputs_.clear();
  previous_video_ts_ = 0;
  engine_audio_ts_ = 0;
  engine_video_ts_ = 0;
  video_sent_ts_ = -1;
  audio_sent_ts_ = -1;
  drifting_ = false;
  taking_up_lag_ = false;
}

}  // namespace recording
}  // namespace tavro
