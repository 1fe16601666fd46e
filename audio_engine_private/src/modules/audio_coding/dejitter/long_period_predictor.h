// Finds delay spikes that come back with a period of 12 to 35 s and, around
// the next expected spike, asks for a target level that rides it out.
#pragma once

#include <cstdint>
#include <list>

namespace TavroRTC {

class Clock;

class LongPeriodPredictor {
 public:
  struct PeakGroup {
    int64_t time_ms;  // middle of the group
    int height_ms;
  };
  struct Period {
    int period_ms;
    int height_ms;
    int count;
    int64_t last_ms;
  };
  struct Prediction {
    int64_t time_ms;  // start of the window
    int height_ms;
  };

  // Null clock: the process's real-time clock.
  explicit LongPeriodPredictor(Clock* clock = nullptr);

  int SetPacketAudioLength(int length_ms);
  int Update(int iat_packets, int target_level);
  // Minimum target level in packets; 0 when nothing is predicted now.
  int Predict();

  const std::list<PeakGroup>& peak_group_list() const { return peak_group_list_; }
  const std::list<Period>& period_list() const { return period_list_; }
  const std::list<Prediction>& prediction_list() const { return prediction_list_; }
  int64_t group_last_ms() const { return group_last_ms_; }
  int group_height_ms() const { return group_height_ms_; }

 private:
  void CloseGroup();
  void UpdatePeriodList();

  Clock* clock_;
  int packet_len_ms_ = 0;
  int64_t group_last_ms_ = -1;
  int64_t group_first_ms_ = -1;
  int group_height_ms_ = 0;
  std::list<PeakGroup> peak_group_list_;  // newest first
  std::list<Period> period_list_;
  std::list<Prediction> prediction_list_;
};

}  // namespace TavroRTC
