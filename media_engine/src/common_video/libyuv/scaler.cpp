#include "common_video/libyuv/include/scaler.h"

#include <libyuv/scale.h>

#include "system_wrappers/interface/checks.h"

namespace TavroRTC {

namespace {
bool IsI420Family(VideoType type) { return type == kI420 || type == kIYUV || type == kYV12; }
}  // namespace

int Scaler::Configure(int src_width, int src_height, int dst_width, int dst_height,
                      VideoType src_video_type, VideoType dst_video_type, int method) {
  configured_ = false;
  if (src_width <= 0 || src_height <= 0 || dst_width <= 0 || dst_height <= 0) return -1;
  if (src_video_type != dst_video_type || !IsI420Family(src_video_type)) return -1;
  src_width_ = src_width;
  src_height_ = src_height;
  dst_width_ = dst_width;
  dst_height_ = dst_height;
  method_ = method;
  configured_ = true;
  return 0;
}

int Scaler::Scale(const I420VideoFrame& src_frame, I420VideoFrame* dst_frame) {
  TAVRO_ASSERT_AT(dst_frame != nullptr, "dst_frame", __FILE__, __LINE__);
  if (src_frame.IsZeroSize()) return -1;
  if (!configured_) return -2;
  // libyuv reads the configured size: a smaller frame would be read past.
  if (src_frame.width() < src_width_ || src_frame.height() < src_height_) return -1;
  const int half = (dst_width_ + 1) / 2;
  if (dst_frame->CreateEmptyFrame(dst_width_, dst_height_, dst_width_, half, half) < 0)
    return -1;
  return libyuv::I420Scale(
      src_frame.buffer(kYPlane), src_frame.stride(kYPlane), src_frame.buffer(kUPlane),
      src_frame.stride(kUPlane), src_frame.buffer(kVPlane), src_frame.stride(kVPlane),
      src_width_, src_height_, dst_frame->buffer(kYPlane), dst_frame->stride(kYPlane),
      dst_frame->buffer(kUPlane), dst_frame->stride(kUPlane), dst_frame->buffer(kVPlane),
      dst_frame->stride(kVPlane), dst_width_, dst_height_,
      static_cast<libyuv::FilterMode>(method_));
}

}  // namespace TavroRTC
