// A video coding module for the video engine's tests. Receive side: Decode
// hands an injected I420 picture to the registered receive callback on the
// thread that calls Decode; without one it waits up to the given time and
// answers 3 (no frame ready). Send side: every picture yields one encoded
// frame through the registered transport and a 21-value statistics record.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "common_video/interface/i420_video_frame.h"
#include "modules/video_coding/main/interface/video_coding_defines.h"

namespace tavro {
namespace me_test {

class FakeVideoCodingModule {
 public:
  // id: the remote uid of a receive module, the engine id of the send one.
  explicit FakeVideoCodingModule(uint32_t id = 0) : id_(id) {}

  // Receive side.
  int32_t RegisterReceiveCallback(TavroRTC::VCMReceiveCallback* callback);
  // Copies the picture; the next Decode delivers it.
  void InjectDecodedFrame(const TavroRTC::I420VideoFrame& frame);
  int32_t Decode(int max_wait_ms);

  // Send side.
  int32_t RegisterTransportCallback(TavroRTC::VCMPacketizationCallback* transport);
  // The encoded frame is the picture's luma, row by row: a key frame (3)
  // every key_frame_interval pictures, starting with the first.
  int32_t AddVideoFrame(const TavroRTC::I420VideoFrame& frame);
  // -1 for null; value[0] (the error count) is reset when read.
  int32_t GetEncoderStatistics(TavroRTC::VCMEncoderStatistics* statistics);
  int key_frame_interval = 30;
  int32_t encode_errors = 0;

 private:
  const uint32_t id_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::unique_ptr<TavroRTC::I420VideoFrame>> decoded_;
  TavroRTC::VCMReceiveCallback* callback_ = nullptr;
  TavroRTC::VCMPacketizationCallback* transport_ = nullptr;
  uint32_t frames_encoded_ = 0;
  int64_t bytes_encoded_ = 0;
};

}  // namespace me_test
}  // namespace tavro
