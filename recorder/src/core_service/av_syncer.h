#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

#include "core_service/monotonic_clock.h"

namespace tavro {
namespace base {
class ConfigManager;
}

namespace recording {

class PeerTimeStamps;
class TimeStampTable;

// What the caller should do with OnAudioTs's result; 0: use it.
using AudioTsResult = int32_t;

// Output time stamps (monotonic ms) for one user's decoded audio and video.
// Each stream advances smoothly (video by its media step, audio by 10 ms a
// frame); a (re)starting stream is placed against the other one by their
// sender time stamps, and each video frame is moved onto the audio output
// of its own sender time once the two drift 30 ms or more apart: the audio
// file holds what the jitter buffer played, stretched or compressed.
class AvSyncer {
 public:
  // The tables belong to the service core and may be gone before this
  // object is destroyed: the destructor does not touch them.
  AvSyncer(TimeStampTable* video_table, TimeStampTable* audio_table, uint32_t uid,
           tavro::base::ConfigManager& cfg,
           const MonotonicClock& clock = MonotonicClock::System());
  ~AvSyncer();

  AvSyncer(const AvSyncer&) = delete;
  AvSyncer& operator=(const AvSyncer&) = delete;

  // ts: the frame's 90 kHz media time stamp.
  uint64_t OnVideoTs(uint32_t ts);
  // `result` is left as the caller set it.
  uint64_t OnAudioTs(uint32_t ts, AudioTsResult* result);
  void StopVideo();
  void StopAudio();
  void Reset();

 private:
  // The user's history in one table, fetched again only when the table's
  // generation moved (a join or leave): not a look-up under the table's
  // lock for every 10 ms of audio and every picture.
  struct CachedPeer {
    std::shared_ptr<PeerTimeStamps> peer;
    uint64_t generation = UINT64_MAX;  // nothing fetched yet
  };

  struct AudioOutput {
    uint64_t ts;
    int32_t sent;
  };

  // Called with mutex_ held.
  void AlignInitialTs(uint64_t* ts_a, int32_t* sent_ts_a, uint64_t* ts_b, int32_t* sent_ts_b);
  // The recent audio output whose sender time is nearest `sent` (the first
  // of equals: later ones repeat it while the jitter buffer conceals); the
  // latest output when none is remembered.
  AudioOutput AudioNear(int32_t sent) const;
  void NoteAudioOutput(int32_t sent);
  // Called with mutex_ held; null when the table has no such user.
  PeerTimeStamps* Peer(TimeStampTable* table, CachedPeer* cached);

  tavro::base::ConfigManager& cfg_;
  bool need_to_sync_ = true;
  bool drifting_ = false;  // the last frame was 30 ms or more off its audio
  bool taking_up_lag_ = false;  // a lag of over a second is being taken up
  uint64_t video_ts_ = 0;
  uint64_t audio_ts_ = 0;
  uint64_t previous_video_ts_ = 0;
  uint64_t last_video_stop_ts_ = 0;
  uint64_t last_audio_stop_ts_ = 0;
  uint64_t engine_audio_ts_ = 0;
  uint64_t engine_video_ts_ = 0;
  const uint32_t uid_;
  int32_t video_sent_ts_ = -1;
  int32_t audio_sent_ts_ = -1;
  uint64_t local_video_ts_ = 0;
  std::deque<AudioOutput> audio_outputs_;
  TimeStampTable* const video_table_;
  TimeStampTable* const audio_table_;
  CachedPeer video_peer_;
  CachedPeer audio_peer_;
  std::mutex mutex_;
  const MonotonicClock& clock_;
};

}  // namespace recording
}  // namespace tavro
