// Encodes the synthetic pictures as a remote sender would, so that the
// recorded-stream objects get real H.264, H.265 or VP8 frames.
#ifndef TAVRO_TESTS_SCRIPTED_ENGINE_VIDEO_ENCODER_H
#define TAVRO_TESTS_SCRIPTED_ENGINE_VIDEO_ENCODER_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "synth.h"

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace tavro {
namespace scripted {

struct EncodedFrame {
  std::vector<uint8_t> data;
  bool key = false;
};

class VideoEncoder {
 public:
  // codec "h264", "h265" or "vp8"; null on failure (error says why).
  static std::unique_ptr<VideoEncoder> Create(const std::string& codec, int width, int height,
                                              int fps, int gop, int bitrateKbps,
                                              std::string* error);
  ~VideoEncoder();
  VideoEncoder(const VideoEncoder&) = delete;
  VideoEncoder& operator=(const VideoEncoder&) = delete;

  // Encodes one picture of the encoder's size; the encoders run without
  // delay, so each picture gives its frame at once.
  bool Encode(I420Picture& picture, bool forceKey, std::vector<EncodedFrame>* out);
  int payloadType() const { return payloadType_; }

 private:
  VideoEncoder() = default;

  AVCodecContext* context_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* packet_ = nullptr;
  int64_t pts_ = 0;
  int payloadType_ = 0;
};

}  // namespace scripted
}  // namespace tavro

#endif  // TAVRO_TESTS_SCRIPTED_ENGINE_VIDEO_ENCODER_H
