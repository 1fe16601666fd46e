// Fakes of the video decoders' and the video engine's neighbours: the
// back-channel manager (decoding results, rate control, key-frame and intra
// requests, per-user state) and the decode-complete callback.
#pragma once

#include <cstdint>
#include <map>
#include <utility>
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
  void SetAudioRateControl(bool enable) override { audio_rate_control.push_back(enable); }
  void SetKeyFrameRequest(int value) override { key_frame_requests.push_back(value); }
  void RequestIntraFrame(uint32_t uid, bool forceLow) override {
    intra_requests.emplace_back(uid, forceLow);
  }
  void RemoveRemoteUser(uint32_t uid) override { removed_users.push_back(uid); }
  void RegisterFecDecoder(uint32_t uid, TavroRTC::FecDecoder* decoder) override {
    registered_decoders.emplace_back(uid, decoder);
  }
  int ProcessIncomingMessage(uint32_t uid, const uint8_t*, int length, bool, int) override {
    messages.emplace_back(uid, length);
    return message_result;
  }
  void SetRemoteUserState(uint32_t uid, int value) override { user_states[uid] = value; }
  void SetRtpSenderVideo(TavroRTC::RTPSenderVideo* sender) override { rtp_sender = sender; }
  std::vector<Report> reports;
  std::vector<bool> audio_rate_control;
  std::vector<int> key_frame_requests;
  std::vector<std::pair<uint32_t, bool>> intra_requests;
  std::vector<uint32_t> removed_users;
  std::vector<std::pair<uint32_t, TavroRTC::FecDecoder*>> registered_decoders;
  std::vector<std::pair<uint32_t, int>> messages;  // uid, length
  int message_result = 0;
  std::map<uint32_t, int> user_states;
  TavroRTC::RTPSenderVideo* rtp_sender = nullptr;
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
