// The module's voice activity decision as its owner sees it.
#pragma once

namespace TavroRTC {

class VoiceDetection {
 public:
  enum Likelihood { kVeryLowLikelihood = 0, kLowLikelihood = 1, kModerateLikelihood = 2,
                    kHighLikelihood = 3 };

  virtual int Enable(bool enable) = 0;
  virtual bool is_enabled() const = 0;
  virtual bool stream_has_voice() const = 0;
  // The owner's decision for the next frame, which then skips the detector.
  virtual int set_stream_has_voice(bool has_voice) = 0;
  virtual int set_likelihood(Likelihood likelihood) = 0;
  virtual Likelihood likelihood() const = 0;
  // Only 10 ms; else -6.
  virtual int set_frame_size_ms(int size) = 0;
  virtual int frame_size_ms() const = 0;

 protected:
  virtual ~VoiceDetection() = default;
};

}  // namespace TavroRTC
