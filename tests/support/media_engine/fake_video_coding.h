// Fakes of the video decoders' neighbours: the back-channel manager's
// decoding-result report and the decode-complete callback.
#pragma once

#include <cstdint>
#include <vector>

#include "modules/vbfec/bc_manager.h"
#include "modules/video_coding/codecs/interface/video_codec_interface.h"

namespace tavro {
namespace me_test {

class FakeBcManager : public TavroRTC::BcManager {
 public:
  struct Report {
    int32_t uid;
    bool isIntra;
    int32_t result;
    int32_t frameIndex;
  };
  void OnDecodingResult(int32_t uid, bool isIntra, int32_t result, int32_t frameIndex) override {
    reports.push_back({uid, isIntra, result, frameIndex});
  }
  std::vector<Report> reports;
};

// Keeps a copy of every delivered picture.
class FakeDecodedImageCallback : public TavroRTC::DecodedImageCallback {
 public:
  struct Picture {
    int32_t uid;
    int width;
    int height;
    uint32_t timestamp;
    int rotation;
    // Packed planes: width x height luma, then (w+1)/2 x (h+1)/2 of U and V.
    std::vector<uint8_t> y, u, v;
  };
  int32_t Decoded(int32_t uid, TavroRTC::I420VideoFrame& frame) override {
    Picture p{uid, frame.width(), frame.height(), frame.timestamp(), frame.rotation(), {}, {}, {}};
    Pack(frame, TavroRTC::kYPlane, frame.width(), frame.height(), &p.y);
    Pack(frame, TavroRTC::kUPlane, (frame.width() + 1) / 2, (frame.height() + 1) / 2, &p.u);
    Pack(frame, TavroRTC::kVPlane, (frame.width() + 1) / 2, (frame.height() + 1) / 2, &p.v);
    pictures.push_back(std::move(p));
    return result;
  }
  std::vector<Picture> pictures;
  int32_t result = 0;

 private:
  static void Pack(const TavroRTC::I420VideoFrame& frame, TavroRTC::PlaneType plane, int w,
                   int h, std::vector<uint8_t>* out) {
    const uint8_t* src = frame.buffer(plane);
    const int stride = frame.stride(plane);
    out->reserve(static_cast<size_t>(w) * h);
    for (int r = 0; r < h; ++r) out->insert(out->end(), src + r * stride, src + r * stride + w);
  }
};

}  // namespace me_test
}  // namespace tavro
