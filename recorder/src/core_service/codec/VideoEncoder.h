// Per-stream video encoder of the encoder node: raw pictures in, one packet
// per accepted picture out, kept to the configured frame-rate grid.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "core_service/codec/AVIO.h"

namespace tavro {
namespace Corvel2 {

// Handed to the codec as its opaque pointer; nothing in the system reads it.
struct VideoUserData {
  int32_t flag = 0;
  int32_t length = 0;
  int32_t value = 100;
  uint8_t* buffer = nullptr;
};

class VideoEncoder {
 public:
  static constexpr int kUserDataSize = 4096;

  explicit VideoEncoder(std::shared_ptr<VideoConfig> config);
  ~VideoEncoder();
  VideoEncoder(const VideoEncoder&) = delete;
  VideoEncoder& operator=(const VideoEncoder&) = delete;

  // 0: outData holds one packet; -1: nothing to pass on.
  int Encode(AVData* inData, AVData* outData);

  // Blocks longer than the buffer are refused.
  void SetUserData(const uint8_t* data, int32_t length);

  bool isInited() const { return codec_ctx_ != nullptr; }
  int width() const { return codec_ctx_ ? codec_ctx_->width : 0; }
  int height() const { return codec_ctx_ ? codec_ctx_->height : 0; }
  const std::shared_ptr<VideoConfig>& config() const { return config_; }
  int64_t nextPts() const { return next_pts_; }
  VideoUserData userData();

 private:
  int setup(const AVFrame* picture);

  AVCodecContext* codec_ctx_ = nullptr;
  std::shared_ptr<VideoConfig> config_;
  int64_t next_pts_ = 0;
  VideoUserData user_data_;
  std::vector<uint8_t> user_buffer_;
  std::mutex user_data_mutex_;
};

}  // namespace Corvel2
}  // namespace tavro
