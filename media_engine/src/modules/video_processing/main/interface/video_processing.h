// The video processing module as the video engine uses it: watermark, frame
// scaler target and send-side pre-processing. The video processing module
// implements it.
#pragma once

#include <cstdint>

namespace TavroRTC {

class I420VideoFrame;

class VideoProcessingModule {
 public:
  virtual ~VideoProcessingModule() {}
  // An RGBA PNG as the watermark at that place; a null path switches it off.
  virtual int32_t SetWatermark(const char* pngPath, int x, int y, int width, int height) = 0;
  virtual int32_t SetFrameScalerTarget(int width, int height, int frameRate) = 0;
  // 0 with *out the processed picture (or null: use the input), 1 when the
  // picture is to be dropped, another value on error.
  virtual int32_t PreprocessFrame(const I420VideoFrame& frame, int rotation, int targetWidth,
                                  int targetHeight, bool screen, I420VideoFrame** out) = 0;
  virtual void EnableTemporalDecimation(bool enable) = 0;
  virtual void EnableContentAnalysis(bool enable) = 0;
  virtual int32_t SetTargetResolution(int width, int height, int frameRate) = 0;
};

}  // namespace TavroRTC
