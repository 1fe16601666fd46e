#include "modules/video_coding/codecs/h264/avc_feedback.h"

#include <algorithm>

namespace TavroRTC {
namespace avc_enc {

namespace {
constexpr int kStructureIpppp = 256;
}  // namespace

void FeedbackTracker::Configure(int structure, int window) {
  structure_ = structure;
  window_size_ = std::max(1, window);
  while (static_cast<int>(window_.size()) > window_size_) window_.pop_front();
}

void FeedbackTracker::AddReports(const int32_t* entries, int count, int long_term_count,
                                 int not_acknowledged) {
  const int32_t period = std::max(1, std::min(6, long_term_count));
  if (period != period_) period_ = period;
  if (entries != nullptr && count > 0) {
    count = std::min(count, kRing);
    for (int i = 0; i < count; ++i) entries_[(entry_count_ + i) % kRing] = entries[i];
    entry_count_ = std::min(entry_count_ + count, kRing);
  }
  not_acknowledged_ = (not_acknowledged != 0 || window_.empty()) ? 1 : 0;
}

const FeedbackFrame* FeedbackTracker::NewestAcknowledged() const {
  for (auto it = window_.rbegin(); it != window_.rend(); ++it) {
    if (it->ack != 0 && !it->dropped) return &*it;
  }
  return nullptr;
}

FeedbackDecision FeedbackTracker::Before(int32_t unique, bool intra) {
  FeedbackDecision decision;
  if (structure_ != kStructureIpppp) {
    not_acknowledged_ = 0;
  } else if (not_acknowledged_ == 0 && NewestAcknowledged() == nullptr) {
    not_acknowledged_ = 1;
  }

  if (first_frame_) {
    first_index_ = unique;
    first_frame_ = false;
  } else if (intra && !previous_intra_) {
    // An intra restart forgets every acknowledgement.
    first_index_ = unique;
    for (FeedbackFrame& f : window_) f.ack = 0;
  }

  for (int i = 0; i < entry_count_; ++i) {
    const int32_t e = entries_[i];
    if (e < first_index_) continue;
    max_acknowledged_ = std::max(max_acknowledged_, e);
    for (FeedbackFrame& f : window_) {
      if (f.unique == e && f.ack == 0) f.ack = 1;
    }
  }
  entry_count_ = 0;

  const FeedbackFrame* newest = NewestAcknowledged();
  if (structure_ == kStructureIpppp) {
    if (intra) {
      decision.ack = not_acknowledged_ ? 0 : 2;
      return decision;
    }
    if (max_acknowledged_ < 0 || unique - max_acknowledged_ == -1 || not_acknowledged_ ||
        newest == nullptr) {
      decision.force_intra = true;
      return decision;
    }
    if (static_cast<int64_t>(unique) - max_acknowledged_ >= kMaxDistance) {
      decision.force_intra = true;
      decision.ack = 2;
      return decision;
    }
  } else {
    // IPPPI predicts as usual; its intra frames count as acknowledged.
    if (intra) decision.ack = 2;
    return decision;
  }

  if (newest != nullptr) {
    const int64_t from = newest->pts + 1;
    for (FeedbackFrame& f : window_) {
      if (f.pts >= from && !f.dropped) {
        f.dropped = true;
        decision.drop_from_pts = from;
      }
    }
  }
  return decision;
}

void FeedbackTracker::After(int32_t unique, int64_t pts, bool idr, bool intra, int32_t ack) {
  if (idr) window_.clear();
  FeedbackFrame frame;
  frame.unique = unique;
  frame.pts = pts;
  frame.ack = ack;
  window_.push_back(frame);
  while (static_cast<int>(window_.size()) > window_size_) window_.pop_front();
  previous_intra_ = intra;
}

int FeedbackTracker::ConnectionState() const { return NewestAcknowledged() != nullptr ? 1 : 0; }

}  // namespace avc_enc
}  // namespace TavroRTC
