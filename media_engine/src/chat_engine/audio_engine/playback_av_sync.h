// Per-user A/V sync of decoded playout frames before mixing: turns frames
// stamped with RTP time stamps into an unbroken run of 10 ms frames on a
// millisecond timeline (wrap extension, overlap drop, silence fill, re-cut)
// and hands each to the audio frame observer with a render time that steps
// by exactly 10 ms. Owned by a user's audio player and run only on the 10 ms
// playout thread, so it keeps no lock.
#pragma once

#include <cstdint>

#include "IMediaFrameObserver.h"
#include "modules/utility/interface/audio_frame.h"

namespace TavroRTC {

class PlaybackAvSync {
 public:
  using ObserverSource = tavro::media::IAudioFrameObserver* (*)();
  // Gaps longer than this are logged and re-base the timeline instead of
  // being filled with silence.
  static constexpr uint32_t kSoLongGapMs = 4999;

  // `observer` is read at each delivery (the process-wide slot by default).
  explicit PlaybackAvSync(ObserverSource observer = nullptr);

  void SyncPlaybackFrameBeforeMixing(uint32_t uid, int receiveFrequency, AudioFrame& frame);

  int fill_ms() const { return fill_; }
  int64_t last_end_ms() const { return last_end_; }
  int64_t render_time_ms() const { return render_time_; }
  uint32_t wrap_count() const { return wrap_count_; }

 private:
  void Deliver(uint32_t uid, const AudioFrame& frame, int16_t* buffer);
  void FirstFrame(uint32_t uid, int64_t cur, AudioFrame& frame);
  // Byte-wise copies within 10 ms spans of `bytes` bytes (one frame).
  void CopyIntoCarry(int at_ms, const AudioFrame& frame, int from_ms, int len_ms, int bytes);
  void MoveTailToCarryStart(const AudioFrame& frame, int from_ms, int bytes);
  void ZeroCarry(int from_ms, int to_ms, int bytes);

  ObserverSource observer_;
  int16_t carry_[AudioFrame::kMaxDataSizeSamples];
  int fill_ = 0;
  int64_t last_end_ = -1;
  int64_t render_time_ = 0;
  uint32_t wrap_count_ = 0;
  int64_t last_timestamp_ = -1;
};

}  // namespace TavroRTC
