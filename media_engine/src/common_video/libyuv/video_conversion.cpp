#include "common_video/libyuv/include/video_conversion.h"

#include <cstdlib>
#include <cstring>

#include <libyuv/convert.h>
#include <libyuv/convert_from.h>
#include <libyuv/planar_functions.h>
#include <libyuv/video_common.h>

#include "system_wrappers/interface/checks.h"

namespace TavroRTC {

VideoType RawVideoTypeToCommonVideoVideoType(RawVideoType type) {
  switch (type) {
    case kVideoI420: return kI420;
    case kVideoYV12: return kYV12;
    case kVideoYUY2: return kYUY2;
    case kVideoUYVY: return kUYVY;
    case kVideoIYUV: return kIYUV;
    case kVideoARGB: return kARGB;
    case kVideoRGB24: return kRGB24;
    case kVideoRGB565: return kRGB565;
    case kVideoARGB4444: return kARGB4444;
    case kVideoARGB1555: return kARGB1555;
    case kVideoMJPEG: return kMJPG;
    case kVideoNV12: return kNV12;
    case kVideoNV21: return kNV21;
    case kVideoBGRA: return kBGRA;
    default: break;
  }
  TAVRO_ASSERT_AT(false, "false", __FILE__, __LINE__);
  return kUnknown;
}

libyuv::RotationMode ConvertRotationMode(VideoRotationMode rotation) {
  switch (rotation) {
    case kRotateNone: return libyuv::kRotate0;
    case kRotate90: return libyuv::kRotate90;
    case kRotate180: return libyuv::kRotate180;
    case kRotate270: return libyuv::kRotate270;
  }
  TAVRO_ASSERT_AT(false, "false", __FILE__, __LINE__);
  return libyuv::kRotate0;
}

int ConvertVideoType(VideoType video_type) {
  switch (video_type) {
    case kUnknown: return -1;
    case kI420: return libyuv::FOURCC_I420;
    case kIYUV:  // IYUV travels with the YV12 code
    case kYV12: return libyuv::FOURCC_YV12;
    case kRGB24: return libyuv::FOURCC_24BG;
    case kABGR: return libyuv::FOURCC_ABGR;
    case kARGB: return libyuv::FOURCC_ARGB;
    case kARGB4444: return libyuv::FOURCC_R444;
    case kRGB565: return libyuv::FOURCC_RGBP;
    case kARGB1555: return libyuv::FOURCC_RGBO;
    case kYUY2: return libyuv::FOURCC_YUY2;
    case kUYVY: return libyuv::FOURCC_UYVY;
    case kMJPG: return libyuv::FOURCC_MJPG;
    case kNV21: return libyuv::FOURCC_NV21;
    case kNV12: return libyuv::FOURCC_NV12;
    case kBGRA: return libyuv::FOURCC_BGRA;
    case kRGBA: return libyuv::FOURCC_RGBA;
  }
  TAVRO_ASSERT_AT(false, "false", __FILE__, __LINE__);
  return -1;
}

size_t CalcBufferSize(VideoType type, int width, int height) {
  const size_t w = static_cast<size_t>(width);
  const size_t h = static_cast<size_t>(height);
  switch (type) {
    case kI420:
    case kIYUV:
    case kYV12:
    case kNV12:
    case kNV21:
      return w * h + 2 * ((w + 1) / 2) * ((h + 1) / 2);
    case kARGB4444:
    case kRGB565:
    case kARGB1555:
    case kYUY2:
    case kUYVY:
      return 2 * w * h;
    case kRGB24:
      return 3 * w * h;
    case kABGR:
    case kARGB:
    case kBGRA:
    case kRGBA:
      return 4 * w * h;
    default:
      break;
  }
  TAVRO_ASSERT_AT(false, "false", __FILE__, __LINE__);
  return 0;
}

namespace {

// Calls `row(bytes, length)` for every packed row of the frame, Y then U
// then V; stops at the first row it refuses.
template <typename RowFn>
bool ForEachPackedRow(const I420VideoFrame& frame, RowFn row) {
  const int width = frame.width();
  const int height = frame.height();
  const int half_width = (width + 1) / 2;
  const int half_height = (height + 1) / 2;
  const PlaneType planes[3] = {kYPlane, kUPlane, kVPlane};
  for (PlaneType plane : planes) {
    const int plane_width = plane == kYPlane ? width : half_width;
    const int plane_height = plane == kYPlane ? height : half_height;
    const uint8_t* src = frame.buffer(plane);
    const int stride = frame.stride(plane);
    for (int r = 0; r < plane_height; ++r) {
      if (!row(src + static_cast<long>(r) * stride, static_cast<size_t>(plane_width)))
        return false;
    }
  }
  return true;
}

}  // namespace

int ExtractBuffer(const I420VideoFrame& input_frame, size_t size, uint8_t* buffer) {
  TAVRO_ASSERT_AT(buffer != nullptr, "buffer", __FILE__, __LINE__);
  if (input_frame.IsZeroSize()) return -1;
  const size_t length = CalcBufferSize(kI420, input_frame.width(), input_frame.height());
  if (size < length) return -1;
  uint8_t* out = buffer;
  ForEachPackedRow(input_frame, [&out](const uint8_t* row, size_t n) {
    memcpy(out, row, n);
    out += n;
    return true;
  });
  return static_cast<int>(length);
}

int WriteI420Frame(const I420VideoFrame& frame, FILE* file) {
  if (file == nullptr || frame.IsZeroSize()) return -1;
  const bool ok = ForEachPackedRow(frame, [file](const uint8_t* row, size_t n) {
    return fwrite(row, 1, n, file) == n;
  });
  return ok ? 0 : -1;
}

int ConvertToI420(VideoType src_video_type, const uint8_t* src_frame, int crop_x, int crop_y,
                  int src_width, int src_height, size_t sample_size,
                  VideoRotationMode rotation, I420VideoFrame* dst_frame) {
  int dst_width = dst_frame->width();
  int dst_height = dst_frame->height();
  if (rotation == kRotate90 || rotation == kRotate270) {
    dst_width = dst_frame->height();
    dst_height = dst_frame->width();
  }
  if (dst_frame->IsZeroSize() || src_width <= 0 || src_height == 0) return -1;
  const int abs_src_height = std::abs(src_height);
  // Bounds before any pixel: the crop lies inside the source and, for the
  // formats of fixed size, the sample holds the whole source.
  if (crop_x < 0 || crop_y < 0 || crop_x + dst_width > src_width ||
      crop_y + dst_height > abs_src_height) {
    return -1;
  }
  if (src_video_type != kMJPG &&
      sample_size < CalcBufferSize(src_video_type, src_width, abs_src_height)) {
    return -1;
  }
  return libyuv::ConvertToI420(
      src_frame, sample_size, dst_frame->buffer(kYPlane), dst_frame->stride(kYPlane),
      dst_frame->buffer(kUPlane), dst_frame->stride(kUPlane), dst_frame->buffer(kVPlane),
      dst_frame->stride(kVPlane), crop_x, crop_y, src_width, src_height, dst_width, dst_height,
      ConvertRotationMode(rotation), static_cast<uint32_t>(ConvertVideoType(src_video_type)));
}

int ConvertFromI420(const I420VideoFrame& src_frame, VideoType dst_video_type,
                    int dst_sample_size, uint8_t* dst_frame) {
  return libyuv::ConvertFromI420(
      src_frame.buffer(kYPlane), src_frame.stride(kYPlane), src_frame.buffer(kUPlane),
      src_frame.stride(kUPlane), src_frame.buffer(kVPlane), src_frame.stride(kVPlane),
      dst_frame, dst_sample_size, src_frame.width(), src_frame.height(),
      static_cast<uint32_t>(ConvertVideoType(dst_video_type)));
}

int MirrorLeftRight(const I420VideoFrame* src_frame, I420VideoFrame* dst_frame) {
  if (src_frame->width() != dst_frame->width() || src_frame->height() != dst_frame->height())
    return -1;
  return libyuv::I420Mirror(
      src_frame->buffer(kYPlane), src_frame->stride(kYPlane), src_frame->buffer(kUPlane),
      src_frame->stride(kUPlane), src_frame->buffer(kVPlane), src_frame->stride(kVPlane),
      dst_frame->buffer(kYPlane), dst_frame->stride(kYPlane), dst_frame->buffer(kUPlane),
      dst_frame->stride(kUPlane), dst_frame->buffer(kVPlane), dst_frame->stride(kVPlane),
      src_frame->width(), src_frame->height());
}

int MirrorUpDown(const I420VideoFrame* src_frame, I420VideoFrame* dst_frame) {
  if (src_frame->width() != dst_frame->width() || src_frame->height() != dst_frame->height())
    return -1;
  // A negative height makes libyuv's copy read the source bottom-up.
  return libyuv::I420Copy(
      src_frame->buffer(kYPlane), src_frame->stride(kYPlane), src_frame->buffer(kUPlane),
      src_frame->stride(kUPlane), src_frame->buffer(kVPlane), src_frame->stride(kVPlane),
      dst_frame->buffer(kYPlane), dst_frame->stride(kYPlane), dst_frame->buffer(kUPlane),
      dst_frame->stride(kUPlane), dst_frame->buffer(kVPlane), dst_frame->stride(kVPlane),
      src_frame->width(), -src_frame->height());
}

}  // namespace TavroRTC
