#include "modules/video_processing/main/source/frame_preprocessor.h"

#include <libyuv/rotate.h>

#include <algorithm>

#include "system_wrappers/interface/trace.h"

namespace TavroRTC {

namespace {

int even(int v) { return v & ~1; }

libyuv::RotationMode rotationMode(int r) {
  switch (r) {
    case 90:
      return libyuv::kRotate90;
    case 180:
      return libyuv::kRotate180;
    case 270:
      return libyuv::kRotate270;
    default:
      return libyuv::kRotate0;
  }
}

// Turns the crop (ox, oy, cw x ch) of `in` by r into `out`, already sized.
int rotateCrop(const I420VideoFrame& in, int ox, int oy, int cw, int ch, int r, I420VideoFrame* out) {
  const int sy = in.stride(kYPlane), su = in.stride(kUPlane), sv = in.stride(kVPlane);
  return libyuv::I420Rotate(in.buffer(kYPlane) + oy * sy + ox, sy, in.buffer(kUPlane) + (oy / 2) * su + ox / 2, su,
                            in.buffer(kVPlane) + (oy / 2) * sv + ox / 2, sv, out->buffer(kYPlane),
                            out->stride(kYPlane), out->buffer(kUPlane), out->stride(kUPlane), out->buffer(kVPlane),
                            out->stride(kVPlane), cw, ch, rotationMode(r));
}

}  // namespace

FramePreprocessor::FramePreprocessor()
    : resampler_(new SpatialResampler()),
      content_analysis_(new ContentAnalysis()),
      decimator_(new FrameDecimator()),
      watermark_(new VPMWatermark()) {}

FramePreprocessor::~FramePreprocessor() { Reset(); }

void FramePreprocessor::Reset() {
  content_analysis_->Clear();
  decimator_->Reset();
  watermark_.reset(new VPMWatermark());
  content_metrics_ = nullptr;
  resampler_->Reset();
  content_analysis_enabled_ = false;
  frame_count_ = 0;
}

int32_t FramePreprocessor::SetMaxRate(uint32_t rate) {
  if (rate == 0) return -3;
  max_frame_rate_ = rate;
  return decimator_->SetMaxRate(rate);
}

int32_t FramePreprocessor::SetTarget(uint32_t width, uint32_t height, uint32_t rate) {
  if (width == 0 || height == 0 || rate == 0) return -3;
  const int32_t sized = resampler_->SetTargetSize(static_cast<int32_t>(width), static_cast<int32_t>(height));
  if (sized < 0) return sized;
  const int32_t rated = decimator_->SetTargetRate(rate);
  return rated <= 0 ? rated : 0;
}

int32_t FramePreprocessor::ShouldDropFrame() {
  decimator_->RecordArrival();
  if (!decimator_->ShouldDrop()) return 0;
  Trace::Add(kTraceStream, kTraceVideo, id_, "Drop frame due to frame rate");
  return 1;
}

int32_t FramePreprocessor::SetWatermark(const char* path, int32_t x, int32_t y, int32_t width, int32_t height) {
  return watermark_->SetWatermark(path, x, y, width, height);
}

int32_t FramePreprocessor::TurnAndCrop(const I420VideoFrame& frame, int r, bool target_landscape,
                                       int32_t target_width, int32_t target_height) {
  const int W = frame.width(), H = frame.height();
  const bool source_landscape = W > H;
  // A quarter turn swaps the crop's sides.
  const bool quarter = r == 90 || r == 270;
  int ox = 0, oy = 0, cw = W, ch = H;
  if (source_landscape != target_landscape) {
    if (!quarter) {
      const int W2 = even(W), H2 = even(H);
      if (source_landscape) {
        const int q = ((W2 - target_width * H2 / target_height) / 2) / 2;
        cw = W2 - 4 * q;
        ch = H2;
        ox = 2 * q;
      } else {
        const int q = ((H2 - target_height * W2 / target_width) / 2) / 2;
        cw = W2;
        ch = even(H2 - 4 * q);
        oy = 2 * q;
      }
    }
  } else if (quarter) {
    if (source_landscape) {
      cw = std::max(16, even(H * H / W));
      ch = H;
      ox = even((W - cw) / 2);
    } else {
      cw = W;
      ch = std::max(16, even(W * W / H));
      oy = even((H - ch) / 2);
    }
  }
  const int outW = quarter ? ch : cw, outH = quarter ? cw : ch;
  if (turned_frame_.CreateEmptyFrame(outW, outH, outW, (outW + 1) / 2, (outW + 1) / 2) != 0) return -1;
  if (rotateCrop(frame, ox, oy, cw, ch, r, &turned_frame_) != 0) return -1;
  turned_frame_.set_render_time_ms(frame.render_time_ms());
  turned_frame_.set_timestamp(frame.timestamp());
  return 0;
}

int32_t FramePreprocessor::Preprocess(const I420VideoFrame& frame, I420VideoFrame** processed, int32_t rotation,
                                      int32_t target_width, int32_t target_height, bool keep_geometry) {
  if (frame.IsZeroSize() || frame.width() < 16 || frame.height() < 16) return -3;
  // Turns of other angles would leave stale pixels behind.
  if (rotation % 90 != 0) return -3;
  if (ShouldDropFrame() == 1) return 1;
  if (!processed) return -3;
  *processed = nullptr;
  const int r = ((rotation % 360) + 360) % 360;
  const bool source_landscape = frame.width() > frame.height();
  const bool target_landscape = target_width > target_height;
  if (!keep_geometry) {
    bool turned = false;
    if (!(r == 0 && source_landscape == target_landscape)) {
      if (target_width <= 0 || target_height <= 0) return -3;
      if (TurnAndCrop(frame, r, target_landscape, target_width, target_height) != 0) return -4;
      turned = true;
    }
    const I420VideoFrame& going = turned ? turned_frame_ : frame;
    if (resampler_->NeedsResample(going.width(), going.height())) {
      const int32_t scaled = resampler_->Resample(going, &resampled_frame_);
      if (scaled != 0) return scaled;
      *processed = &resampled_frame_;
    } else if (turned) {
      *processed = &turned_frame_;
    }
  }
  if (content_analysis_enabled_) {
    if (frame_count_ % 2 == 0) content_metrics_ = content_analysis_->Analyse(*processed ? **processed : frame);
    ++frame_count_;
  }
  if (!*processed) {
    // The copy only keeps a watermark off the caller's picture: without one
    // the picture goes on as it is (a whole canvas in mix mode, per frame).
    if (!watermark_->enabled()) return 0;
    turned_frame_.CreateEmptyFrame(frame.width(), frame.height(), frame.stride(kYPlane), frame.stride(kUPlane),
                                   frame.stride(kVPlane));
    turned_frame_.CopyFrame(frame);
    *processed = &turned_frame_;
  }
  watermark_->Apply(*processed);
  return 0;
}

}  // namespace TavroRTC
