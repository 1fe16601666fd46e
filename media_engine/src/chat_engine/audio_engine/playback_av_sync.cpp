#include "chat_engine/audio_engine/playback_av_sync.h"

#include <cstring>

#include "chat_engine/hooks/media_hooks.h"
#include "system_wrappers/interface/trace.h"

namespace TavroRTC {

namespace {

// Bytes of m milliseconds of a 10 ms frame of `bytes` bytes.
int Span(int ms, int bytes) { return (ms * bytes) / 10; }

}  // namespace

PlaybackAvSync::PlaybackAvSync(ObserverSource observer)
    : observer_(observer ? observer : &tavro::media::currentAudioFrameObserver) {
  std::memset(carry_, 0, sizeof(carry_));
}

void PlaybackAvSync::Deliver(uint32_t uid, const AudioFrame& frame, int16_t* buffer) {
  tavro::media::IAudioFrameObserver* observer = observer_();
  if (observer) {
    tavro::media::IAudioFrameObserver::AudioFrame record;
    record.type = tavro::media::IAudioFrameObserver::FRAME_TYPE_PCM16;
    record.samples = frame.samples_per_channel_;
    record.bytesPerSample = 2;
    record.channels = frame.num_channels_;
    record.samplesPerSec = frame.sample_rate_hz_;
    record.buffer = buffer;
    record.renderTimeMs = render_time_;
    record.avsyncType = static_cast<int>(frame.avsync_);
    observer->onPlaybackAudioFrameBeforeMixing(uid, record);
  }
  render_time_ += 10;
}

void PlaybackAvSync::CopyIntoCarry(int at_ms, const AudioFrame& frame, int from_ms, int len_ms,
                                   int bytes) {
  std::memcpy(reinterpret_cast<char*>(carry_) + Span(at_ms, bytes),
              reinterpret_cast<const char*>(frame.data_) + Span(from_ms, bytes),
              Span(len_ms, bytes));
}

void PlaybackAvSync::MoveTailToCarryStart(const AudioFrame& frame, int from_ms, int bytes) {
  std::memcpy(carry_, reinterpret_cast<const char*>(frame.data_) + Span(from_ms, bytes),
              Span(10 - from_ms, bytes));
}

void PlaybackAvSync::ZeroCarry(int from_ms, int to_ms, int bytes) {
  if (to_ms <= from_ms) return;
  std::memset(reinterpret_cast<char*>(carry_) + Span(from_ms, bytes), 0,
              Span(to_ms, bytes) - Span(from_ms, bytes));
}

void PlaybackAvSync::FirstFrame(uint32_t uid, int64_t cur, AudioFrame& frame) {
  fill_ = 0;
  render_time_ = cur;
  last_end_ = cur + 10;
  Trace::Add(kTraceStateInfo, kTraceAudioCoding, 0,
             "AVSYNC onPlaybackAudioFrameBeforeMixing first frame renderTimeMs = %lld,avsync=%d",
             static_cast<long long>(cur), static_cast<int>(frame.avsync_));
  Deliver(uid, frame, frame.data_);
}

void PlaybackAvSync::SyncPlaybackFrameBeforeMixing(uint32_t uid, int receiveFrequency,
                                                   AudioFrame& frame) {
  const int ticks_per_ms = receiveFrequency / 1000;
  if (ticks_per_ms <= 0) {
    Trace::Add(kTraceWarning, kTraceAudioCoding, 0,
               "AVSYNC onPlaybackAudioFrameBeforeMixing drop frame, receive frequency %d",
               receiveFrequency);
    return;
  }
  const int64_t bytes64 = static_cast<int64_t>(frame.samples_per_channel_) *
                          frame.num_channels_ * 2;
  if (bytes64 <= 0 || bytes64 > static_cast<int64_t>(sizeof(carry_))) {
    Trace::Add(kTraceWarning, kTraceAudioCoding, 0,
               "AVSYNC onPlaybackAudioFrameBeforeMixing drop frame, size %lld",
               static_cast<long long>(bytes64));
    return;
  }
  const int bytes = static_cast<int>(bytes64);

  const uint32_t t = frame.timestamp_;
  if (last_timestamp_ != -1) {
    const uint32_t last = static_cast<uint32_t>(last_timestamp_);
    if (last > t && static_cast<int32_t>(t - last) > 0) ++wrap_count_;
  }
  last_timestamp_ = t;

  const int64_t extended = (static_cast<int64_t>(wrap_count_) << 32) + t;
  const int64_t cur = extended / ticks_per_ms;

  if (last_end_ == -1) {
    FirstFrame(uid, cur, frame);
    return;
  }

  if (cur < last_end_) {
    const int32_t g = static_cast<int32_t>(cur + 10 - last_end_);
    if (g < 0) {
      Trace::Add(kTraceError, kTraceAudioCoding, 0,
                 "AVSYNC onPlaybackAudioFrameBeforeMixing repeate prev overflow!  "
                 "last_end_ms=%u,cur_ms=%u",
                 static_cast<uint32_t>(last_end_), static_cast<uint32_t>(cur));
      last_end_ = -1;
      last_timestamp_ = -1;
      wrap_count_ = 0;
      return;
    }
    if (g <= 10 - fill_) {
      CopyIntoCarry(fill_, frame, 10 - g, g, bytes);
      fill_ += g;
      if (fill_ == 10) {
        Deliver(uid, frame, carry_);
        fill_ = 0;
      }
    } else {
      CopyIntoCarry(fill_, frame, 10 - g, 10 - fill_, bytes);
      Deliver(uid, frame, carry_);
      const int r = g + fill_ - 10;
      MoveTailToCarryStart(frame, 10 - r, bytes);
      fill_ = r;
    }
  } else if (cur == last_end_) {
    if (fill_ == 0) {
      Deliver(uid, frame, frame.data_);
    } else {
      CopyIntoCarry(fill_, frame, 0, 10 - fill_, bytes);
      Deliver(uid, frame, carry_);
      MoveTailToCarryStart(frame, 10 - fill_, bytes);
    }
  } else {
    const uint32_t d = static_cast<uint32_t>(cur - last_end_);
    if (d > kSoLongGapMs) {
      // Filling hours of silence in one playout pull would stall the mixer;
      // start a new timeline on this frame instead.
      Trace::Add(kTraceWarning, kTraceAudioCoding, 0,
                 "AVSYNC onPlaybackAudioFrameBeforeMixing insert slient so long,  "
                 "last_end_ms=%u,cur_ms=%u,insert_silent_ms=%u",
                 static_cast<uint32_t>(last_end_), static_cast<uint32_t>(cur), d);
      FirstFrame(uid, cur, frame);
      return;
    }
    const uint32_t total = d + static_cast<uint32_t>(fill_);
    const uint32_t n = total / 10;
    const int rem = static_cast<int>(total % 10);
    for (uint32_t i = 0; i < n; ++i) {
      ZeroCarry(fill_, 10, bytes);
      Deliver(uid, frame, carry_);
      fill_ = 0;
    }
    ZeroCarry(fill_, rem, bytes);
    fill_ = rem;
    CopyIntoCarry(rem, frame, 0, 10 - rem, bytes);
    Deliver(uid, frame, carry_);
    MoveTailToCarryStart(frame, 10 - rem, bytes);
    fill_ = rem;
  }
  last_end_ = cur + 10;
}

}  // namespace TavroRTC
