// Still images from one raw video frame: packed RGB (ProcRaw) or JPEG
// (ProcJpeg), delivered as a file or through the writer settings' callback.
#pragma once

#include <cstdint>

#include "cloud_application_library/avcodec/nodes/imuxer.h"

namespace tavro {
namespace avcodec {

// Frame packet: data, width, height, reserved_a the pixel-format code
// (200 I420, 201 RGB24, 202 BGR24), reserved_d the rotation (0, 90, 180,
// 270; rotated frames must be I420).
// Settings: param_b non-zero delivers to the file url_generator names,
// 0 through data_callback.
class RawFrameImage {
 public:
  explicit RawFrameImage(const MuxerConfig& config);
  ~RawFrameImage();
  RawFrameImage(const RawFrameImage&) = delete;
  RawFrameImage& operator=(const RawFrameImage&) = delete;

  // A target width or height below 1 takes the (rotated) frame's own.
  // 0 delivered, -10001 null packet, -1 any other failure.
  int32_t ProcRaw(const MediaPacket* packet, int32_t width, int32_t height);
  // Only a path with a JPEG extension gives an image; the frame must be I420.
  int32_t ProcJpeg(const MediaPacket* packet, int32_t width, int32_t height);

  // The RGB picture of the last ProcRaw, kept between calls.
  const uint8_t* rawBuffer() const { return raw_buffer_; }
  int32_t rawBufferSize() const { return raw_buffer_size_; }

 private:
  int32_t Deliver(const char* path, const uint8_t* bytes, int32_t size, int32_t width,
                  int32_t height, int32_t kind);

  MuxerConfig config_;
  uint8_t* raw_buffer_ = nullptr;
  int32_t raw_buffer_size_ = 0;
};

}  // namespace avcodec
}  // namespace tavro
