#include "modules/video_coding/main/source/timing.h"

#include <algorithm>

#include "system_wrappers/interface/checks.h"
#include "system_wrappers/interface/trace.h"

namespace TavroRTC {

VCMTiming::VCMTiming(Clock* clock, int32_t vcm_id, int32_t timing_id, VCMTiming* master)
    : crit_(CriticalSectionWrapper::CreateCriticalSection()),
      vcm_id_(vcm_id),
      clock_(clock),
      timing_id_(timing_id),
      master_(master == nullptr),
      extrapolator_(nullptr),
      render_delay_ms_(10),
      min_playout_delay_ms_(0),
      max_playout_delay_ms_(10000),
      jitter_delay_ms_(0),
      current_delay_ms_(0),
      last_decode_ms_(0),
      prev_frame_timestamp_(0),
      delay_hint_ms_(0),
      hint_time_ms_(0) {
  if (master_) {
    own_extrapolator_.reset(
        new TimestampExtrapolator(vcm_id, timing_id, clock->TimeInMilliseconds()));
    extrapolator_ = own_extrapolator_.get();
  } else {
    extrapolator_ = master->extrapolator_;
  }
}

VCMTiming::~VCMTiming() = default;

void VCMTiming::Reset() {
  CriticalSectionScoped cs(crit_.get());
  extrapolator_->Reset(clock_->TimeInMilliseconds());
  decode_time_filter_.Reset();
  render_delay_ms_ = 10;
  jitter_delay_ms_ = 0;
  current_delay_ms_ = 0;
  prev_frame_timestamp_ = 0;
}

void VCMTiming::ResetDecodeTimeFilter() {
  CriticalSectionScoped cs(crit_.get());
  decode_time_filter_.Reset();
}

void VCMTiming::SetRenderDelay(uint32_t ms) {
  CriticalSectionScoped cs(crit_.get());
  render_delay_ms_ = ms;
}

void VCMTiming::SetMinPlayoutDelay(uint32_t ms) {
  CriticalSectionScoped cs(crit_.get());
  min_playout_delay_ms_ = ms;
}

void VCMTiming::SetMaxPlayoutDelay(uint32_t ms) {
  CriticalSectionScoped cs(crit_.get());
  max_playout_delay_ms_ = ms;
}

void VCMTiming::SetJitterDelayMs(uint32_t ms) {
  CriticalSectionScoped cs(crit_.get());
  if (ms == jitter_delay_ms_) return;
  if (master_) {
    Trace::Add(kTraceDebug, kTraceVideoCoding, Trace::InstanceId(vcm_id_, timing_id_),
               "Desired jitter buffer level: %u ms", ms);
  }
  jitter_delay_ms_ = ms;
  if (current_delay_ms_ == 0) current_delay_ms_ = ms;
}

void VCMTiming::MoveCurrentDelay(uint32_t frame_timestamp) {
  CriticalSectionScoped cs(crit_.get());
  const uint32_t target = TargetDelayInternal();
  if (current_delay_ms_ == 0) {
    current_delay_ms_ = target;
  } else if (target != current_delay_ms_) {
    int64_t limit;
    if (frame_timestamp <= 0xFFFE && prev_frame_timestamp_ > 0xFFFF0000u) {
      limit = (static_cast<int64_t>(frame_timestamp) + (1LL << 32) - prev_frame_timestamp_) / 900;
    } else {
      limit = static_cast<uint32_t>((frame_timestamp - prev_frame_timestamp_) * 100u) / 90000;
    }
    if (limit == 0) return;
    const int64_t diff = static_cast<int64_t>(target) - current_delay_ms_;
    current_delay_ms_ =
        static_cast<uint32_t>(current_delay_ms_ + std::max(-limit, std::min(diff, limit)));
  }
  prev_frame_timestamp_ = frame_timestamp;
}

void VCMTiming::MoveCurrentDelay(int64_t render_time_ms, int64_t actual_decode_time_ms) {
  CriticalSectionScoped cs(crit_.get());
  const int64_t delayed = actual_decode_time_ms -
                          (render_time_ms - MaxDecodeTimeInternal() - render_delay_ms_);
  if (delayed < 0) return;
  current_delay_ms_ = static_cast<uint32_t>(
      std::min<int64_t>(current_delay_ms_ + delayed, TargetDelayInternal()));
}

void VCMTiming::AddTimestampSample(uint32_t timestamp, int64_t now_ms) {
  CriticalSectionScoped cs(crit_.get());
  extrapolator_->AddSample(now_ms, timestamp, master_);
}

int32_t VCMTiming::StopDecodeTimer(uint32_t timestamp, int64_t start_ms, int64_t now_ms) {
  CriticalSectionScoped cs(crit_.get());
  const int32_t duration = decode_time_filter_.AddDecodeTime(start_ms, now_ms);
  if (duration < 0) {
    Trace::Add(kTraceError, kTraceVideoCoding, Trace::InstanceId(vcm_id_, timing_id_),
               "Codec timer error: %d", duration);
    TAVRO_CHECK(false);
  }
  last_decode_ms_ = static_cast<uint32_t>(duration);
  if (master_) {
    Trace::Add(kTraceDebug, kTraceVideoCoding, Trace::InstanceId(vcm_id_, timing_id_),
               "Frame decoded: time_stamp=%u dec_time=%d max_dec_time=%u, at %u", timestamp,
               duration, static_cast<uint32_t>(MaxDecodeTimeInternal()),
               static_cast<uint32_t>(now_ms));
  }
  return 0;
}

int64_t VCMTiming::RenderTimeOf(uint32_t timestamp, int64_t now_ms) const {
  CriticalSectionScoped cs(crit_.get());
  int64_t local = extrapolator_->ExtrapolateLocalTime(timestamp);
  if (local == -1) local = now_ms;
  return local + std::max(min_playout_delay_ms_, current_delay_ms_);
}

uint32_t VCMTiming::WaitTimeBeforeDecode(int64_t render_time_ms, int64_t now_ms) const {
  CriticalSectionScoped cs(crit_.get());
  const int64_t wait = render_time_ms - now_ms - MaxDecodeTimeInternal() - render_delay_ms_;
  return wait < 0 ? 0 : static_cast<uint32_t>(wait);
}

bool VCMTiming::HasTimeToDecode(uint32_t available_ms) const {
  CriticalSectionScoped cs(crit_.get());
  int32_t decode = MaxDecodeTimeInternal();
  if (decode < 0) return true;
  if (decode == 0) decode = 1;
  return static_cast<int32_t>(available_ms) - decode > 0;
}

int32_t VCMTiming::MaxDecodeTimeInternal() const {
  const int32_t max = decode_time_filter_.MaxDecodeTimeMs();
  if (max < 0) {
    Trace::Add(kTraceError, kTraceVideoCoding, Trace::InstanceId(vcm_id_, timing_id_),
               "Negative maximum decode time: %d", max);
    return -1;
  }
  return max;
}

int32_t VCMTiming::MaxDecodeTimeMs() const {
  CriticalSectionScoped cs(crit_.get());
  return MaxDecodeTimeInternal();
}

uint32_t VCMTiming::TargetDelayInternal() const {
  uint32_t jitter = jitter_delay_ms_;
  const int64_t hint_time = hint_time_ms_.load();
  if (hint_time > 0 && clock_->TimeInMilliseconds() - hint_time <= 2999) {
    jitter = std::min(jitter, delay_hint_ms_.load() + 60);
  }
  int64_t target = static_cast<int64_t>(jitter) + MaxDecodeTimeInternal() + render_delay_ms_;
  target = std::max<int64_t>(target, min_playout_delay_ms_);
  target = std::min<int64_t>(target, max_playout_delay_ms_);
  return static_cast<uint32_t>(std::max<int64_t>(target, 0));
}

uint32_t VCMTiming::TargetDelayMs() const {
  CriticalSectionScoped cs(crit_.get());
  return TargetDelayInternal();
}

uint32_t VCMTiming::CurrentDelayMs() const {
  CriticalSectionScoped cs(crit_.get());
  return current_delay_ms_;
}

void VCMTiming::GetTimings(int* decode_ms, int* max_decode_ms, int* current_delay_ms,
                           int* target_delay_ms, int* jitter_buffer_ms, int* min_playout_delay_ms,
                           int* render_delay_ms) const {
  CriticalSectionScoped cs(crit_.get());
  *decode_ms = static_cast<int>(last_decode_ms_);
  *max_decode_ms = MaxDecodeTimeInternal();
  *current_delay_ms = static_cast<int>(current_delay_ms_);
  *target_delay_ms = static_cast<int>(TargetDelayInternal());
  *jitter_buffer_ms = static_cast<int>(jitter_delay_ms_);
  *min_playout_delay_ms = static_cast<int>(min_playout_delay_ms_);
  *render_delay_ms = static_cast<int>(render_delay_ms_);
}

void VCMTiming::SetDelayHint(int32_t a, int32_t b) {
  if (a <= 0 || b <= 0) return;
  const uint32_t previous = delay_hint_ms_.load();
  float hint;
  if (hint_time_ms_.load() == 0) {
    hint = static_cast<float>(std::min(b, 1000));
  } else if (static_cast<uint32_t>(b) > previous) {
    hint = 0.5f * previous + 0.5f * b;
  } else {
    hint = 0.9f * previous + 0.1f * b;
  }
  delay_hint_ms_.store(static_cast<uint32_t>(hint));
  hint_time_ms_.store(clock_->TimeInMilliseconds());
}

}  // namespace TavroRTC
