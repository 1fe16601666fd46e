// What the capture sources and the engine share about the frames they hand
// on: the record of an I420 frame and the capture timer's period.
#pragma once

#include <cstdint>

#include "common_video/interface/i420_video_frame.h"
#include "video_capturer_interface.h"

namespace tavro {

// The record of an I420 frame at its own size.
inline TrackVideoFrame I420FrameRecord(TavroRTC::I420VideoFrame& frame, int64_t timestamp, int rotation) {
  TrackVideoFrame record;
  record.type = TrackVideoFrame::kI420Frame;
  record.width = frame.width();
  record.height = frame.height();
  record.timestamp = timestamp;
  record.rotation = rotation;
  record.frame = &frame;
  return record;
}

// Clamped to 1..60 frames a second, so a rate of 0 cannot divide by zero nor
// a huge one spin at 0 ms.
inline int CaptureRate(int frameRate) { return frameRate < 1 ? 1 : (frameRate > 60 ? 60 : frameRate); }
inline int CapturePeriodMs(int frameRate) { return 1000 / CaptureRate(frameRate); }

}  // namespace tavro
