// Video types and the conversions between I420VideoFrame and raw picture
// buffers of other formats and sizes; the pixel work is libyuv's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include <libyuv/rotate.h>

#include "common_video/interface/i420_video_frame.h"

namespace TavroRTC {

enum VideoType {
  kUnknown = 0,
  kI420 = 1,
  kIYUV = 2,
  kRGB24 = 3,
  kABGR = 4,
  kARGB = 5,
  kARGB4444 = 6,
  kRGB565 = 7,
  kARGB1555 = 8,
  kYUY2 = 9,
  kYV12 = 10,
  kUYVY = 11,
  kMJPG = 12,
  kNV21 = 13,
  kNV12 = 14,
  kBGRA = 15,
  kRGBA = 16,
};

// The format an external renderer asks for.
enum RawVideoType {
  kVideoI420 = 0,
  kVideoYV12 = 1,
  kVideoYUY2 = 2,
  kVideoUYVY = 3,
  kVideoIYUV = 4,
  kVideoARGB = 5,
  kVideoRGB24 = 6,
  kVideoRGB565 = 7,
  kVideoARGB4444 = 8,
  kVideoARGB1555 = 9,
  kVideoMJPEG = 10,
  kVideoNV12 = 11,
  kVideoNV21 = 12,
  kVideoBGRA = 13,
  kVideoUnknown = 99,
};

enum VideoRotationMode {
  kRotateNone = 0,
  kRotate90 = 90,
  kRotate180 = 180,
  kRotate270 = 270,
};

VideoType RawVideoTypeToCommonVideoVideoType(RawVideoType type);
libyuv::RotationMode ConvertRotationMode(VideoRotationMode rotation);

// The libyuv FourCC of a video type; -1 for kUnknown.
int ConvertVideoType(VideoType video_type);

size_t CalcBufferSize(VideoType type, int width, int height);

// Packs the frame without row padding; the packed length, or -1 when the
// frame is empty or `size` is too small.
int ExtractBuffer(const I420VideoFrame& input_frame, size_t size, uint8_t* buffer);

// The same packed layout, one write per row; 0 or -1.
int WriteI420Frame(const I420VideoFrame& frame, FILE* file);

// Converts a raw picture into the already sized dst_frame; the crop is the
// destination's size (exchanged for 90 and 270). A negative src_height is a
// bottom-up source. libyuv's result, or -1 before any pixel when the source
// bytes cannot hold the picture or the crop lies outside it.
int ConvertToI420(VideoType src_video_type, const uint8_t* src_frame, int crop_x, int crop_y,
                  int src_width, int src_height, size_t sample_size,
                  VideoRotationMode rotation, I420VideoFrame* dst_frame);

// dst_sample_size is the destination row stride in bytes (0: natural).
int ConvertFromI420(const I420VideoFrame& src_frame, VideoType dst_video_type,
                    int dst_sample_size, uint8_t* dst_frame);

// dst must already have src's size; -1 otherwise.
int MirrorLeftRight(const I420VideoFrame* src_frame, I420VideoFrame* dst_frame);
int MirrorUpDown(const I420VideoFrame* src_frame, I420VideoFrame* dst_frame);

}  // namespace TavroRTC
