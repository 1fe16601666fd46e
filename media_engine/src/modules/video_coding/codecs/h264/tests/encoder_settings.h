// The send settings and pictures the H.264 encoder wrapper tests give.
#pragma once

#include <cstdint>

#include "common_video/interface/i420_video_frame.h"
#include "modules/video_coding/codecs/h264/tests/avc_encoder_test_util.h"
#include "modules/video_coding/interface/video_codec.h"

namespace avc_enc_test {

inline TavroRTC::VideoCodec Settings(int width, int height, int fps, int kbps) {
  TavroRTC::VideoCodec s{};
  s.codecType = TavroRTC::kVideoCodecH264;
  s.width = static_cast<uint16_t>(width);
  s.height = static_cast<uint16_t>(height);
  s.startBitrate = s.maxBitrate = static_cast<uint32_t>(kbps);
  s.maxFramerate = static_cast<uint8_t>(fps);
  return s;
}

inline void Fill(const Yuv& p, TavroRTC::I420VideoFrame* frame) {
  const int cw = (p.width + 1) / 2;
  frame->CreateFrame(static_cast<int>(p.y.size()), p.y.data(), static_cast<int>(p.u.size()),
                     p.u.data(), static_cast<int>(p.v.size()), p.v.data(), p.width, p.height,
                     p.width, cw, cw);
}

}  // namespace avc_enc_test
