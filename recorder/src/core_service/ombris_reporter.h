// Where the service's reports to the quality service go: numbered counters
// of one user, and the recorder's join and leave events. The RTC engine
// carries them to its call reporter; tests put a recorder in its place.
#pragma once

#include "IRtcEngineEx.h"

namespace tavro {
namespace recording {

class IOmbrisReporter {
 public:
  virtual ~IOmbrisReporter() = default;
  // count (id, value) pairs for uid (0: the session). 0 or a negative error.
  virtual int reportOmbrisCounters(int* ids, int* values, int count, unsigned int uid) = 0;
  // type 1 join (ids 1..33), 2 leave (ids 101..106).
  virtual int reportRecordingOmbrisEvent(unsigned int* ids, long* values, int count,
                                         rtc::RecordingEventType type) = 0;
};

}  // namespace recording
}  // namespace tavro
