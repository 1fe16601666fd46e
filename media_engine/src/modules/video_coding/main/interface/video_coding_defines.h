// Callback faces of the video coding module that the video engine
// implements and registers, and the encoder statistics record it reads.
#pragma once

#include <cstdint>

namespace TavroRTC {

class I420VideoFrame;

// Registered with RegisterReceiveCallback: every decoded picture, on the
// thread that runs Decode.
class VCMReceiveCallback {
 public:
  virtual int32_t FrameToRender(uint32_t uid, I420VideoFrame& frame) = 0;
  virtual int32_t ReceivedDecodedReferenceFrame(uint64_t pictureId) {
    (void)pictureId;
    return 0;
  }
  virtual void ReceivedDecodedFrame(uint64_t pictureId) { (void)pictureId; }
  // Private SEI payload (type 101) of a received frame.
  virtual int32_t ReceivedSEI(const uint8_t* payload, int length, uint32_t uid,
                              uint32_t timestamp) = 0;

 protected:
  virtual ~VCMReceiveCallback() {}
};

// Registered with RegisterTransportCallback: every encoded frame.
class VCMPacketizationCallback {
 public:
  // frameType 3 is a key frame; streamIndex 0 the high stream.
  virtual int32_t SendData(int frameType, uint32_t timestamp, int64_t captureTimeMs,
                           const uint8_t* data, uint32_t length, int width, int height,
                           int rotation, uint32_t frameNumber, int qp, int streamIndex) = 0;

 protected:
  virtual ~VCMPacketizationCallback() {}
};

// GetEncoderStatistics: value[0] is the encode error count (reset when
// read); "enc n" of the video engine's statistics is value[n - 1].
struct VCMEncoderStatistics {
  static constexpr int kValues = 21;
  int32_t value[kValues];
};

// Decode answers this when no frame was ready in time.
constexpr int32_t kVCMFrameNotReady = 3;

}  // namespace TavroRTC
