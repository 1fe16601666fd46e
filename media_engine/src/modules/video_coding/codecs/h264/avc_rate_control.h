// The encoder wrapper's own rate bookkeeping beside the library's rate
// control: a leaky bucket fed with output sizes (the rate-buffer fullness the
// skip rule reads and credits), the skip rule, the quantiser model and the
// denoiser's bitrate switch.
#pragma once

#include <cstdint>

namespace TavroRTC {
namespace avc_enc {

// Frames of the windowed rate control: min(sqrt(fps) + 3, fps).
double WindowFrames(int fps);

// Fullness in bits of a buffer drained by the channel at the target rate:
// every frame adds one frame's share and removes its own size.
class VbvBucket {
 public:
  // Sets the size and per-frame share for rate-control method 2 (one second
  // of the bitrate) or 3 (the window); the fill scales with a bitrate change
  // and starts at half the size.
  void Configure(int rc_method, int kbps, int fps);
  void AddFrame(int64_t bits);
  // A skipped frame's share.
  void Credit(int64_t bits);
  // Fill over size for methods 2 and 3, 0.5 otherwise.
  double Ratio() const;

  double fill() const { return fill_; }
  double size() const { return size_; }
  double per_frame() const { return per_frame_; }
  void set_fill(double fill) { fill_ = fill; }

 private:
  int rc_method_ = 0;
  int kbps_ = 0;
  double fill_ = 0;
  double size_ = 0;
  double per_frame_ = 0;
  bool configured_ = false;
};

struct SkipInput {
  int rc_method = 2;
  double ratio = 0.5;
  int fps = 15;
  int64_t now_ms = 0;
  int64_t last_skip_ms = 0;
  int aux_delay_ms = 0;
  int consecutive = 0;
  int max_skips = 0;
};

// Whether the frame is skipped, and its time share d in seconds.
bool DecideSkip(const SkipInput& in, double* share_seconds);

// Smoothed frame quantiser mapped to one of four quantiser models.
struct QuantiserModel {
  int32_t mode = 0;
  int32_t model = 0;
  float smoothed = 0.0f;
  int32_t percent[4] = {65, 75, 85, 94};

  // One frame's quantiser (0 to 51) at the end of the frame.
  void Update(int frame_qp);
  static int ModelFor(float smoothed);
  // 100 minus the model's bitrate percentage; 0 without a model.
  int BitrateDiff() const;
};

// The denoiser's on/off rule for the H.264 encoder: `setting` is the
// configuration's denoise setting (above 1536 on) and is rewritten as 1536 or
// 1537 when the rule switches; `smoothed` the bitrate it averages (100 at
// open). True when the frame is filtered.
bool DenoiseFrame(bool wrapper_mode, int64_t area, int kbps, int32_t* setting, double* smoothed);

}  // namespace avc_enc
}  // namespace TavroRTC
