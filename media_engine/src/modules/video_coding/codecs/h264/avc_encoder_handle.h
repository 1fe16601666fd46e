// The encoder wrapper's handle: the library's encoder, the running
// parameters and the wrapper's own per-encoder state beside them. Internal
// to the wrapper and its tests.
#pragma once

#include <cstdint>
#include <vector>

#include "modules/video_coding/codecs/h264/avc_feedback.h"
#include "modules/video_coding/codecs/h264/avc_rate_control.h"
#include "modules/video_coding/codecs/h264/avc_screen_content.h"
#include "modules/video_coding/codecs/h264/include/avc_encoder.h"
#include "modules/video_coding/codecs/h264/include/video_denoiser.h"

struct AvcEncoderHandle {
  x264_t* encoder = nullptr;
  AvcEncoderParam param{};
  // The picture of the configured size the library reads when the luma is
  // filtered; otherwise it reads the caller's planes.
  x264_picture_t input{};
  bool input_allocated = false;
  x264_picture_t output{};
  int64_t pts = -1;
  size_t capacity = 0;  // width x height x 3 / 2 + 4096
  int open_fps = 1;      // the library's frame rate since open
  // What the library was last given (at open or reconfiguration): the rate
  // setters run per frame, and the same view again is not handed over.
  x264_param_t applied_view{};
  int frames_since_open = 0;
  int frames_since_idr = 0;

  int32_t unique_index = 0;
  int32_t force_key_frame = 0;
  int32_t scheduled_index = -1;
  int32_t applied_trellis = -1;

  // Rate-buffer skipping.
  TavroRTC::avc_enc::VbvBucket bucket;
  int32_t vbv_skip = 0;
  int32_t consecutive_skips = 0;
  int32_t total_skips = 0;
  int32_t skipped = 0;
  double aux_bits = 0;
  int32_t aux_window_ms = 1000;
  int32_t skip_time_ms = 0;
  int64_t last_skip_ms = 0;
  int64_t current_ms = 0;

  // Screen content.
  TavroRTC::avc_enc::ScreenAnalysis screen;
  int32_t content_class = 0;
  int32_t content_changed = 0;
  // The mixed scenario's per-macroblock quantiser offsets: the library's own
  // as redone here, and what the frame adds to them (read by the library
  // within the encode call).
  std::vector<float> library_offsets;
  std::vector<float> quant_offsets;

  TavroRTC::avc_enc::QuantiserModel qmlt;
  TavroRTC::avc_enc::FeedbackTracker feedback;
  int32_t frame_ack = 0;

  VideoDenoiser* denoiser = nullptr;
  double denoise_smoothed = 100.0;
  int32_t denoised = 0;  // the last frame's luma was filtered
};
