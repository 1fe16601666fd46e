// Recognises delay peaks that recur; while they do, the delay manager holds
// its target at the peak height.
#pragma once

#include <cstddef>
#include <list>

namespace TavroRTC {

class DelayPeakDetector {
 public:
  DelayPeakDetector() { Reset(); }
  virtual ~DelayPeakDetector() = default;
  DelayPeakDetector(const DelayPeakDetector&) = delete;
  DelayPeakDetector& operator=(const DelayPeakDetector&) = delete;

  virtual void Reset();
  virtual void SetPacketAudioLength(int length_ms);
  virtual bool peak_found() { return peak_found_; }
  // -1 with an empty history.
  virtual int MaxPeakHeight() const;
  virtual int MaxPeakPeriod() const;
  // Both in packets; returns whether recurring peaks are seen.
  virtual bool Update(int inter_arrival_time, int target_level);
  virtual void IncrementCounter(int inc_ms);

  int peak_detection_threshold() const { return peak_detection_threshold_; }
  int peak_period_counter_ms() const { return peak_period_counter_ms_; }
  size_t history_size() const { return peak_history_.size(); }

 private:
  static constexpr size_t kMaxNumPeaks = 8;
  static constexpr int kMaxPeakPeriodMs = 10000;

  struct Peak {
    int period_ms;
    int peak_height_packets;
  };

  bool CheckPeakConditions();

  std::list<Peak> peak_history_;  // oldest first
  // Of the history, kept as it changes: every packet asks for them.
  int max_peak_height_ = -1;
  int max_peak_period_ = -1;
  bool peak_found_ = false;
  int peak_detection_threshold_ = 0;
  int peak_period_counter_ms_ = -1;
};

}  // namespace TavroRTC
