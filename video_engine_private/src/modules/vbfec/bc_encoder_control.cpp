// The back channel's encoder control: frame send times, the frames every
// receiver decoded well, the feedback loop's connection and the key-frame
// instruction.
#include <algorithm>

#include "modules/vbfec/bc_manager.h"
#include "system_wrappers/interface/clock.h"
#include "system_wrappers/interface/trace.h"

namespace TavroRTC {

void BcManager::OnFrameSent(uint32_t frameNumber) {
  std::lock_guard<std::recursive_mutex> lock(lock_a_);
  const int64_t now = clock_->TimeInMilliseconds();
  int64_t& slot = send_times_[frameNumber % 256];
  if (slot != 0 && now - slot > 1000) {
    Trace::Add(kTraceWarning, kTraceVideo, -1,
               "[PacedSender] Frame %d waited for more than 1s in paced sender, precedant ts %u, "
               "new ts %u.\n\n",
               static_cast<int>(frameNumber), static_cast<uint32_t>(slot),
               static_cast<uint32_t>(now));
  }
  slot = now;
}

void BcManager::OnEncoderStatus(int stream, uint64_t value, bool flag) {
  (void)stream;
  const uint32_t frame = static_cast<uint32_t>(value & 0xFFFFFFFFu);
  const uint32_t kind = static_cast<uint32_t>(value >> 32);
  const int feedback_mode = flag ? 1 : 0;
  std::lock_guard<std::recursive_mutex> lock(lock_a_);
  target_sum_ += aggregated_target_kbps_;
  estimate_sum_ += chosen_estimate_;
  ++encoded_frames_;
  feedback_mode_ = flag;
  if (engine_mode() != 1) {
    if (kind != 0 && feedback_mode == 1) {
      connected_ = true;
    } else {
      fec_level_ = 1;
      if (feedback_mode == 0 && connected_) first_key_frame_ = -1;
      connected_ = feedback_mode == 1;
      if (kind == 0) {
        last_key_frame_ms_ = clock_->TimeInMilliseconds();
        Trace::Add(kTraceDebug, kTraceVideo, -1, "OnEncoderStatus::Key Frame Encoded");
        if (first_key_frame_ < 0) first_key_frame_ = frame;
      }
    }
    last_encoded_frame_ = frame;
    last_frame_kind_ = kind;
  }
  if (kind == 0) key_frame_instruction_ = 1;
  send_times_[frame % 256] = clock_->TimeInMilliseconds();
  frame_flags_[frame % 256] = static_cast<uint8_t>(kind);
}

void BcManager::SetKeyFrameRequest(int value) {
  std::lock_guard<std::recursive_mutex> lock(lock_a_);
  if (value == 3) {
    intra_state_ = 3;
  } else if (value <= 0 && connected_) {
    first_key_frame_ = -1;
    connected_ = false;
  }
}

bool BcManager::TakeIntraRequest(uint32_t uid) {
  std::lock_guard<std::recursive_mutex> lock(lock_a_);
  BackChannel* bc = Find(uid);
  if (bc == nullptr || !bc->intra_request_received) return false;
  bc->intra_request_received = false;
  return true;
}

bool BcManager::Connected() const {
  std::lock_guard<std::recursive_mutex> lock(lock_a_);
  return connected_;
}

int BcManager::KeyFrameInstruction() const {
  std::lock_guard<std::recursive_mutex> lock(lock_a_);
  return key_frame_instruction_;
}

int BcManager::IntraState() const {
  std::lock_guard<std::recursive_mutex> lock(lock_a_);
  return intra_state_;
}

int BcManager::SetVideoParameters(int width, int height, int frameRate) {
  if (width <= 0 || height <= 0 || frameRate <= 0) return -1;
  std::lock_guard<std::recursive_mutex> lock(lock_a_);
  width_ = width;
  height_ = height;
  frame_rate_ = frameRate;
  return 0;
}

int BcManager::MinKeyFrameSpacing() const {
  if (Pixels() >= 1280 * 720) return 500;
  if (!ParameterOn("che.extSmoothMode")) return 320;
  return AnyNetworkType3() ? 1000 : 500;
}

int BcManager::CountActiveUsers(int64_t now) {
  int active = 0;
  for (BackChannel& bc : records_) {
    bc.active = true;
    if (!bc.sender && bc.last_report_ms >= 0 && now - bc.last_report_ms > 4000) bc.active = false;
    if (bc.last_feedback_ms >= 0 && now - bc.last_feedback_ms > 4000) bc.network_feedback = false;
    if (bc.active) ++active;
  }
  return active;
}

void BcManager::UpdateGoodCounts(int liveValue, int64_t now) {
  for (BackChannel& bc : records_) {
    if (!bc.active || bc.sender) continue;
    if (liveValue == 2) {
      bc.good = true;
      bc.good_age_ms = 0;
      continue;
    }
    const int64_t sent = bc.newest_good_send_ms > 0 ? bc.newest_good_send_ms : 0;
    bc.good_age_ms = 0.9 * bc.good_age_ms + 0.1 * static_cast<double>(now - sent);
    if (bc.good_age_ms > 700) {
      bc.good_age_ms = 700;
      bc.good = false;
    } else {
      bc.good = bc.good_age_ms <= 600;
    }
  }
}

void BcManager::ResetPositionInGoodBadInfoSend(int64_t frame) {
  for (BackChannel& bc : records_) {
    if (bc.sender || bc.window_count <= 0) continue;
    const int64_t first = bc.window_start;
    const int64_t last = first + bc.window_count - 1;
    if (frame < first) continue;
    if (frame >= last) {
      bc.last_processed_end = last;
      bc.window_count = 0;
      continue;
    }
    const int shift = static_cast<int>(frame - first + 1);
    std::move(bc.results.begin() + shift, bc.results.begin() + bc.window_count, bc.results.begin());
    std::fill(bc.results.begin() + (bc.window_count - shift), bc.results.begin() + bc.window_count, 0);
    bc.window_count -= shift;
    bc.window_start = static_cast<uint32_t>(frame + 1);
    bc.last_processed_end = frame;
  }
}

int BcManager::GetGoodReferenceFrames(uint32_t* list, int capacity, bool live, int64_t now) {
  int count = 0;
  auto eligible = [](const BackChannel& bc) { return bc.active && bc.good && !bc.sender; };
  bool fresh = false;
  for (const BackChannel& bc : records_) fresh = fresh || (eligible(bc) && bc.report_flags);
  if (fresh) {
    int64_t start = -1;
    int64_t end = INT64_MAX;
    bool empty = false;
    for (const BackChannel& bc : records_) {
      if (!eligible(bc)) continue;
      if (bc.window_count <= 0) {
        empty = true;
        break;
      }
      start = std::max<int64_t>(start, bc.window_start);
      end = std::min<int64_t>(end, static_cast<int64_t>(bc.window_start) + bc.window_count - 1);
    }
    if (!empty && start >= 0 && start <= end) {
      int good_count = 0;
      for (int64_t frame = start; frame <= end; ++frame) {
        bool good_at_all = true;
        for (const BackChannel& bc : records_) {
          if (!bc.active || bc.sender) continue;
          const int64_t index = frame - static_cast<int64_t>(bc.window_start);
          if (index < 0 || index >= bc.window_count || bc.results[index] != 1) {
            good_at_all = false;
            break;
          }
        }
        if (good_at_all) {
          list[count < capacity ? count++ : capacity - 1] = static_cast<uint32_t>(frame);
          ++good_count;
          for (BackChannel& bc : records_) bc.frames_since_good = 0;
        } else {
          for (BackChannel& bc : records_) {
            if (bc.active) ++bc.frames_since_good;
          }
        }
      }
      frames_checked_ += static_cast<int>(end - start + 1);
      frames_good_ += good_count;
      ResetPositionInGoodBadInfoSend(end);
    }
    for (BackChannel& bc : records_) bc.report_flags = false;
  }
  if (!live) {
    int longest = 0;
    for (const BackChannel& bc : records_) longest = std::max(longest, bc.frames_since_good);
    if (longest > 2 * allowed_run_) {
      intra_state_ = 1;
      for (BackChannel& bc : records_) bc.frames_since_good = 0;
    }
  }
  if ((good_percentage_ms_ < 0 || now - good_percentage_ms_ >= 1000) && frames_checked_ >= 10) {
    good_percentage_ = frames_good_ * 100 / frames_checked_;
    good_percentage_ms_ = now;
    frames_checked_ = frames_good_ = 0;
  }
  if (good_percentage_ms_ >= 0 && height_ > 0 && frame_rate_ > 0) {
    const int f = rtt_avg_ <= 50 ? 18 : std::min(18 + (rtt_avg_ - 50) / 50, 28);
    const double a = aggregated_target_kbps_ * 1000.0 / ((width_ * height_ / 256) * f);
    const double b = 800 / (good_percentage_ * 34 / 100 + 66);
    allowed_run_ = std::min(std::max(a, b), static_cast<double>(frame_rate_));
  }
  return count;
}

void BcManager::CheckConnection() {
  if (connected_) return;
  for (int i = 0; i < good_frame_count_; ++i) {
    const int64_t frame = good_frames_[i];
    if (frame >= first_key_frame_ && frame <= last_encoded_frame_) {
      connected_ = true;
      Trace::Add(kTraceStateInfo, kTraceVideo, -1, "Encoder Bcm Connection Success");
      return;
    }
  }
}

void BcManager::KeyFrameRequestState() {
  if (intra_state_ == 3) return;
  for (const BackChannel& bc : records_) {
    if (bc.intra_request_received) intra_state_ = 1;
  }
}

int BcManager::Process(int liveValue) {
  std::lock_guard<std::recursive_mutex> lock(lock_a_);
  const int64_t now = clock_->TimeInMilliseconds();
  const bool live = engine_mode() == 1;
  if (live) key_frame_instruction_ = liveValue;
  const int active = CountActiveUsers(now);
  if (active == 0 && !live) {
    if (connected_) intra_state_ = 1;
    aggregated_target_kbps_ = aggregated_max_target_kbps_ = 0;
  }
  if (live) UpdateGoodCounts(liveValue, now);
  good_frame_count_ = GetGoodReferenceFrames(good_frames_.data(), kMaxGoodFrames, live, now);
  bool due = false;
  for (BackChannel& bc : records_) due = IsBweDue(&bc) || due;
  if (due && height_ > 0) Aggregate(Pixels());
  CheckConnection();
  KeyFrameRequestState();
  if (!live) {
    if (intra_state_ > 0 && connected_) {
      key_frame_instruction_ = 0;
      if (intra_state_ == 1) {
        first_key_frame_ = -1;
        connected_ = false;
      } else {
        Trace::Add(kTraceStateInfo, kTraceVideo, -1, "Intra request is received from remote");
      }
    }
    if (!connected_) {
      min_key_frame_spacing_ms_ = MinKeyFrameSpacing();
      key_frame_instruction_ =
          last_key_frame_ms_ >= 0 && now - last_key_frame_ms_ < min_key_frame_spacing_ms_ ? 4 : 0;
    }
  } else if (intra_state_ > 0) {
    if (intra_state_ == 3) {
      Trace::Add(kTraceStateInfo, kTraceVideo, -1, "Quick Intra Request Received and to Enc Intra now\n");
      key_frame_instruction_ = 0;
    } else {
      int seconds = 0;
      const bool wait = IntParameter("che.video.keyFrameInterval", &seconds) &&
                        last_key_frame_ms_ >= 0 && now - last_key_frame_ms_ < seconds * 1000LL;
      if (!wait) key_frame_instruction_ = 0;
    }
  }
  // The requests are handled.
  intra_state_ = 0;
  for (BackChannel& bc : records_) bc.intra_request_received = false;
  return 0;
}

void BcManager::GetEncoderParameters(BcEncoderParameters* parameters) {
  std::lock_guard<std::recursive_mutex> lock(lock_a_);
  parameters->key_frame_instruction = key_frame_instruction_;
  parameters->target_kbps = EncoderTargetBitrate(key_frame_instruction_, &parameters->at_maximum);
  parameters->quality = quality_;
  parameters->connected = connected_;
  parameters->min_key_frame_spacing_ms = min_key_frame_spacing_ms_;
  parameters->streams = multi_stream_ ? 2 : 1;
  parameters->good_percentage = good_percentage_;
  parameters->good_frame_count = good_frame_count_;
  std::copy(good_frames_.begin(), good_frames_.begin() + good_frame_count_, parameters->good_frames);
}

}  // namespace TavroRTC
