// How long a remote user's stream was present and not muted (and, for audio,
// not absent), on the wall clock in milliseconds.
#pragma once

#include <cstdint>

#include "rtc_sdk/src/base/rtc_clock.h"

namespace tavro {
namespace rtc {
namespace che {

class PeerElapseStatus {
 public:
  // Null reads the system clock.
  explicit PeerElapseStatus(const base::IRtcClock* clock = nullptr) : clock_(clock) {}
  virtual ~PeerElapseStatus() = default;
  PeerElapseStatus(const PeerElapseStatus&) = default;
  PeerElapseStatus& operator=(const PeerElapseStatus&) = default;

  virtual void reset();
  // 0 before the start; an open pause counts as paused.
  virtual int64_t elapse() const;

  int64_t nowMs() const;

  int64_t start = 0;
  int64_t pauseStart = 0;
  int64_t pausedTotal = 0;

 protected:
  int64_t presentAt(int64_t now) const;

 private:
  const base::IRtcClock* clock_;
};

class PeerElapseStatusAudio : public PeerElapseStatus {
 public:
  explicit PeerElapseStatusAudio(const base::IRtcClock* clock = nullptr) : PeerElapseStatus(clock) {}

  void reset() override;
  // As the base, less the absent time (an open interval counts).
  int64_t elapse() const override;

  int64_t absentStart = 0;
  int64_t absentTotal = 0;
  bool playerSeen = false;
};

}  // namespace che
}  // namespace rtc
}  // namespace tavro
