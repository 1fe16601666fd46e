// One overall link quality (up-link or down-link) with the number of updates
// in a row that gave it.
#pragma once

#include <cstdint>

namespace tavro {
namespace rtc {

class QosStat {
 public:
  // Fewer than 91 sent packets say nothing and change nothing.
  void Update(int32_t sent, int32_t received);
  void Reset();

  int32_t sent() const { return sent_; }
  int32_t received() const { return received_; }
  int32_t streak() const { return streak_; }
  int32_t level() const { return level_; }

 private:
  int32_t sent_ = 0;
  int32_t received_ = 0;
  int32_t streak_ = 0;
  int32_t level_ = 0;
};

}  // namespace rtc
}  // namespace tavro
