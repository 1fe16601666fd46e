// Public interface of the module's output level estimator and record gain.
#pragma once

namespace TavroRTC {

class LevelEstimator {
 public:
  virtual int Enable(bool enable) = 0;
  virtual bool is_enabled() const = 0;
  // 0..127 over the output since the last call; -12 while disabled.
  virtual int RMS() = 0;
  virtual int reserved_count() = 0;
  // 0..255, the last captured frame's level.
  virtual int frame_level() const = 0;
  virtual int SetRecordGain(int percent) = 0;
  virtual int RecordGain() const = 0;

 protected:
  virtual ~LevelEstimator() = default;
};

}  // namespace TavroRTC
