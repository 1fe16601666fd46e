// Feedback-driven referencing beside a stock encoder: receivers report the
// unique indices of frames they decoded well. With IPPPP every frame is
// predicted only from the newest acknowledged frame still in the encoder's
// reference window (newer ones are dropped from referencing for good, the
// only way the library offers), and an intra frame is coded when nothing
// there is acknowledged; IPPPI predicts as usual and only keeps the marks.
// The encoder marks references by sliding window, so the table mirrors it.
#pragma once

#include <cstdint>
#include <deque>

namespace TavroRTC {
namespace avc_enc {

struct FeedbackFrame {
  int32_t unique = 0;
  int64_t pts = 0;
  int32_t ack = 0;  // 0 none, 1 reported, 2 taken as acknowledged (intra)
  bool dropped = false;  // no longer used for prediction
};

struct FeedbackDecision {
  bool force_intra = false;
  // Drop every reference whose pts is at least this (-1: none).
  int64_t drop_from_pts = -1;
  int32_t ack = 0;  // acknowledge state of the frame being coded
};

class FeedbackTracker {
 public:
  static constexpr int kRing = 32;
  static constexpr int kMaxDistance = 16385;

  void Configure(int structure, int window);
  // Reports for the next frame; the long-term count sets the period.
  void AddReports(const int32_t* entries, int count, int long_term_count, int not_acknowledged);
  // Before coding frame `unique`; `intra` when it is already an intra frame.
  FeedbackDecision Before(int32_t unique, bool intra);
  // After coding it: its pts, whether it was an IDR (the window restarts)
  // and whether it was intra.
  void After(int32_t unique, int64_t pts, bool idr, bool intra, int32_t ack);
  // 1 when a frame of the window carries an acknowledgement.
  int ConnectionState() const;

  int32_t period() const { return period_; }
  int32_t max_acknowledged() const { return max_acknowledged_; }
  int32_t not_acknowledged() const { return not_acknowledged_; }
  int32_t first_index() const { return first_index_; }
  const std::deque<FeedbackFrame>& window() const { return window_; }

 private:
  const FeedbackFrame* NewestAcknowledged() const;

  int structure_ = 257;
  int window_size_ = 1;
  int32_t period_ = 6;
  int32_t max_acknowledged_ = -1;
  int32_t not_acknowledged_ = 0;
  int32_t first_index_ = 0;
  bool first_frame_ = true;
  bool previous_intra_ = false;
  int entry_count_ = 0;
  int32_t entries_[kRing] = {};
  std::deque<FeedbackFrame> window_;
};

}  // namespace avc_enc
}  // namespace TavroRTC
