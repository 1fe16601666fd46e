#include "av_sync_aligner.h"

#include <cstring>

#include "ICMFile.h"
#include "modules/utility/interface/audio_frame.h"
#include "system_wrappers/interface/trace.h"

namespace TavroRTC {
namespace acm2 {

void AvSyncAligner::Deliver(const uint8_t* pcm) {
  if (callback_) {
    callback_->onDecodeAudio(out_timestamp_, flag_, static_cast<unsigned>(channels_),
                             const_cast<uint8_t*>(pcm), static_cast<unsigned>(frame_bytes_),
                             bitrate_);
  }
  out_timestamp_ += static_cast<uint32_t>(samples_per_channel_);
}

void AvSyncAligner::Process(const AudioFrame& frame, int receive_rate_hz, int desired_rate_hz,
                            uint8_t av_sync_flag, int bitrate_class,
                            ACMAudioFileCallback* callback) {
  callback_ = callback;
  flag_ = av_sync_flag;
  bitrate_ = bitrate_class;
  channels_ = frame.num_channels_ > 0 ? frame.num_channels_ : 1;
  samples_per_channel_ = frame.samples_per_channel_;
  frame_bytes_ = static_cast<size_t>(samples_per_channel_) * channels_ * 2;
  if (chunk_.size() < frame_bytes_) chunk_.resize(frame_bytes_);
  const uint8_t* pcm = reinterpret_cast<const uint8_t*>(frame.data_);

  const uint32_t ts = frame.timestamp_;
  if (last_rtp_ts_ >= 0 && last_rtp_ts_ > static_cast<int64_t>(ts) &&
      static_cast<int32_t>(ts - static_cast<uint32_t>(last_rtp_ts_)) > 0) {
    ++ts_wraps_;
  }
  last_rtp_ts_ = ts;
  int64_t extended = static_cast<int64_t>(ts_wraps_) * 4294967296LL + ts;
  const int receive = receive_rate_hz > 0 ? receive_rate_hz : 16000;
  const int desired = desired_rate_hz == -1 ? receive : desired_rate_hz;
  if (receive != desired) {
    extended = static_cast<int64_t>(static_cast<double>(extended) *
                                    (static_cast<double>(desired) / receive));
  }
  const int per_ms = desired / 1000 > 0 ? desired / 1000 : 1;

  if (last_end_ms_ < 0) {
    out_timestamp_ = static_cast<uint32_t>(extended);
    chunk_filled_ms_ = 0;
    last_end_ms_ = extended / per_ms + 10;
    Trace::Add(kTraceStateInfo, kTraceAudioCoding, -1,
               "AVSYNC onDecodeAudio first frame ts=%u,ms=%u,avsync=%d",
               static_cast<uint32_t>(extended), static_cast<uint32_t>(extended) / per_ms,
               av_sync_flag);
    Deliver(pcm);
    return;
  }

  const int64_t cur = extended / per_ms;
  if (cur < last_end_ms_) {
    const int64_t m = 10 - (last_end_ms_ - cur);
    if (m < 0) {
      Trace::Add(kTraceError, kTraceAudioCoding, -1,
                 "AVSYNC onDecodeAudio repeate prev overflow!  last_end_ms=%u,cur_ms=%u",
                 static_cast<uint32_t>(last_end_ms_), static_cast<uint32_t>(cur));
      last_end_ms_ = -1;
      last_rtp_ts_ = -1;
      ts_wraps_ = 0;
      return;
    }
    const int mi = static_cast<int>(m);
    const int room = 10 - chunk_filled_ms_;
    if (mi <= room) {
      memcpy(chunk_.data() + Ms(chunk_filled_ms_), pcm + Ms(10 - mi), Ms(mi));
      chunk_filled_ms_ += mi;
      if (chunk_filled_ms_ == 10) {
        Deliver(chunk_.data());
        chunk_filled_ms_ = 0;
      }
    } else {
      memcpy(chunk_.data() + Ms(chunk_filled_ms_), pcm + Ms(10 - mi), Ms(room));
      Deliver(chunk_.data());
      memcpy(chunk_.data(), pcm + Ms(10 - mi + room), Ms(mi - room));
      chunk_filled_ms_ = mi - room;
    }
  } else if (cur == last_end_ms_) {
    if (chunk_filled_ms_ == 0) {
      Deliver(pcm);
    } else {
      const int need = 10 - chunk_filled_ms_;
      memcpy(chunk_.data() + Ms(chunk_filled_ms_), pcm, Ms(need));
      Deliver(chunk_.data());
      memcpy(chunk_.data(), pcm + Ms(need), Ms(chunk_filled_ms_));
    }
  } else {
    const int64_t g = cur - last_end_ms_;
    if (g > 4999) {
      Trace::Add(kTraceWarning, kTraceAudioCoding, -1,
                 "AVSYNC onDecodeAudio insert slient so long,  last_end_ms=%u,cur_ms=%u,"
                 "insert_silent_ms=%u",
                 static_cast<uint32_t>(last_end_ms_), static_cast<uint32_t>(cur),
                 static_cast<uint32_t>(g));
    }
    const int64_t total = g + chunk_filled_ms_;
    for (int64_t c = 0; c < total / 10; ++c) {
      memset(chunk_.data() + Ms(chunk_filled_ms_), 0, Ms(10 - chunk_filled_ms_));
      Deliver(chunk_.data());
      chunk_filled_ms_ = 0;
    }
    const int rest = static_cast<int>(total % 10);
    if (rest > chunk_filled_ms_) {
      memset(chunk_.data() + Ms(chunk_filled_ms_), 0, Ms(rest - chunk_filled_ms_));
    }
    chunk_filled_ms_ = rest;
    const int need = 10 - chunk_filled_ms_;
    memcpy(chunk_.data() + Ms(chunk_filled_ms_), pcm, Ms(need));
    Deliver(chunk_.data());
    if (chunk_filled_ms_ > 0) memcpy(chunk_.data(), pcm + Ms(need), Ms(chunk_filled_ms_));
  }
  last_end_ms_ = cur + 10;
}

}  // namespace acm2
}  // namespace TavroRTC
