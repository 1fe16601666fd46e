// A picture held by a native texture handle instead of plane memory. The
// plane operations must never reach it: each traces "Not reached" and asserts.
#pragma once

#include "common_video/interface/i420_video_frame.h"

namespace TavroRTC {

// The reference-counted native handle a texture frame holds.
class NativeHandle {
 public:
  virtual ~NativeHandle() = default;
  virtual int32_t AddRef() = 0;
  virtual int32_t Release() = 0;
};

class TextureVideoFrame : public I420VideoFrame {
 public:
  TextureVideoFrame(NativeHandle* handle, int width, int height, uint32_t timestamp,
                    int64_t render_time_ms);
  ~TextureVideoFrame() override;

  int CreateEmptyFrame(int width, int height, int stride_y, int stride_u,
                       int stride_v) override;
  int CreateFrame(int size_y, const uint8_t* buffer_y, int size_u, const uint8_t* buffer_u,
                  int size_v, const uint8_t* buffer_v, int width, int height, int stride_y,
                  int stride_u, int stride_v) override;
  int CopyFrame(const I420VideoFrame& source) override;
  void SwapFrame(I420VideoFrame* other) override;
  uint8_t* buffer(PlaneType type) override;
  const uint8_t* buffer(PlaneType type) const override;
  int32_t allocated_size(PlaneType type) const override;
  int32_t stride(PlaneType type) const override;
  bool IsZeroSize() const override;
  void ResetSize() override;
  void* texture_handle() const override { return handle_; }
  int VerifyDimensions(int width, int height, int stride_y, int stride_u,
                       int stride_v) const override;

 private:
  NativeHandle* handle_;
};

}  // namespace TavroRTC
