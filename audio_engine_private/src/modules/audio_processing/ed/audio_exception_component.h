// Base of the module's audio exception components (howling is the only
// kind): each takes channel 0's bands of every capture frame.
#pragma once

#include <cstdint>

namespace TavroRTC {

class AudioExceptionComponent {
 public:
  enum Type { kHowling = 1 };

  explicit AudioExceptionComponent(int type) : type_(type) {}
  virtual ~AudioExceptionComponent();
  virtual int Process(int16_t* low, int16_t* high, int16_t* extra, int sample_rate, int samples,
                      float voice_probability) = 0;
  virtual bool IsEnabled() const { return enabled_; }
  virtual int Enable(bool enable) = 0;
  int type() const { return type_; }

 protected:
  // Cleared by each component's own destructor.
  bool mInitialized = false;
  bool enabled_ = false;

 private:
  int type_;
};

}  // namespace TavroRTC
