// Recording doubles of the video engine's upward faces: the recorder's video
// frame observer (keeps a copy of every picture it is handed) and the video
// listener the media engine adapter implements (keeps the calls the engine
// makes).
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "IMediaFrameObserver.h"
#include "IVideoListener.h"

namespace tavro {
namespace me_test {

class RecordingVideoFrameObserver : public media::IVideoFrameObserver {
 public:
  struct Picture {
    unsigned int uid;
    VideoFrame record;
    // Packed planes: width x height luma, then half-size U and V.
    std::vector<uint8_t> y, u, v;
    // The keeper of planes it was handed to hold (null for none).
    const void* held = nullptr;
  };
  // Draws into or judges a captured picture; yes when unset.
  std::function<bool(VideoFrame&)> onCapture;
  bool onCaptureVideoFrame(VideoFrame& frame) override { return onCapture ? onCapture(frame) : true; }
  bool onRenderVideoFrame(unsigned int uid, VideoFrame& frame) override {
    return Record(uid, frame, nullptr);
  }
  bool onRenderVideoFrameHeld(unsigned int uid, VideoFrame& frame,
                              const std::shared_ptr<const void>& planes) override {
    return Record(uid, frame, planes.get());
  }
  std::vector<Picture> Pictures() {
    std::lock_guard<std::mutex> lock(mutex);
    return pictures;
  }
  // Whether it says it never changes a decoded picture; then it must not
  // write (an engine may show it a decoder's own planes).
  bool readsRenderFramesOnly() const override { return reads_only; }
  std::mutex mutex;
  std::vector<Picture> pictures;
  bool answer = true;
  bool reads_only = false;

 private:
  bool Record(unsigned int uid, VideoFrame& frame, const void* held) {
    Picture p{uid, frame, {}, {}, {}, held};
    Pack(frame.yBuffer, frame.yStride, frame.width, frame.height, &p.y);
    Pack(frame.uBuffer, frame.uStride, (frame.width + 1) / 2, (frame.height + 1) / 2, &p.u);
    Pack(frame.vBuffer, frame.vStride, (frame.width + 1) / 2, (frame.height + 1) / 2, &p.v);
    std::lock_guard<std::mutex> lock(mutex);
    pictures.push_back(std::move(p));
    return answer;
  }
  static void Pack(const unsigned char* src, int stride, int w, int h, std::vector<uint8_t>* out) {
    if (!src) return;
    for (int r = 0; r < h; ++r) out->insert(out->end(), src + r * stride, src + r * stride + w);
  }
};

class RecordingVideoListener : public media::IVideoListener {
 public:
  struct Call {
    std::string name;
    unsigned int uid;
    int64_t a;
    int64_t b;
  };
  // A sent packet's record (its payload pointer cleared) and bytes.
  struct SentPacket {
    PacketInfo info;
    std::vector<uint8_t> bytes;
  };
  std::vector<SentPacket> SentPackets() {
    std::lock_guard<std::mutex> lock(mutex_);
    return sent_;
  }
  // The call records the length and frame number; the whole record of the last packet is kept.
  int sendVideoPacket(const PacketInfo& info) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      last_packet = info;
      SentPacket copy;
      copy.info = info;
      if (info.payload) copy.bytes.assign(info.payload, info.payload + info.length);
      copy.info.payload = nullptr;
      sent_.push_back(std::move(copy));
    }
    return Add("sendVideoPacket", 0, info.length, info.frameNumber);
  }
  int sendVideoRtcpPacket(unsigned int uid, const void*, unsigned short length, bool) override {
    return Add("sendVideoRtcpPacket", uid, length, 0);
  }
  int sendVideoRtcpFeedbackPacket(media::VideoFeedbackPacketType type, unsigned int uid,
                                  const void*, int length) override {
    return Add("sendVideoRtcpFeedbackPacket", uid, type, length);
  }
  void onRemoteFirstFrameDrawed(int, unsigned int uid, int w, int h) override {
    Add("onRemoteFirstFrameDrawed", uid, w, h);
  }
  void onLocalFirstFrameDrawed(int w, int h) override { Add("onLocalFirstFrameDrawed", 0, w, h); }
  void onRemoteFirstFrameDecoded(unsigned int uid, int w, int h) override {
    Add("onRemoteFirstFrameDecoded", uid, w, h);
  }
  void onRemoteVideoInterrupted(unsigned int uid, unsigned int duration) override {
    Add("onRemoteVideoInterrupted", uid, duration, 0);
  }
  // Keeps copies of the last report besides logging the call.
  void onVideoStat(const LocalVideoStat& local, RemoteVideoStat* remotes, int count) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      lastLocal = local;
      lastRemotes.assign(remotes, remotes + (remotes && count > 0 ? count : 0));
    }
    Add("onVideoStat", 0, count, 0);
  }
  LocalVideoStat lastLocal{};
  std::vector<RemoteVideoStat> lastRemotes;
  // The size as (uid, a) and the frame rate as b.
  void onVideoProfile(int width, int height, int frameRate, int) override {
    Add("onVideoProfile", static_cast<unsigned int>(width), height, frameRate);
  }
  void switchVideoStream(unsigned int uid, int type) override {
    Add("switchVideoStream", uid, type, 0);
  }
  void onBandWidthLevelChanged(int n, int o) override { Add("onBandWidthLevelChanged", 0, n, o); }
  // The position as (a, b); the last area whole in `lastArea`.
  void onCameraFocusAreaChanged(int x, int y, int w, int h) override { Area("onCameraFocusAreaChanged", x, y, w, h); }
  void onCameraExposureAreaChanged(int x, int y, int w, int h) override {
    Area("onCameraExposureAreaChanged", x, y, w, h);
  }
  int lastArea[4] = {};
  void onVideoFrameFrozen(unsigned int uid, bool frozen) override {
    Add("onVideoFrameFrozen", uid, frozen, 0);
  }
  void onAppSetVideoStartBitRate(int bitrate) override {
    Add("onAppSetVideoStartBitRate", 0, bitrate, 0);
  }
  int onEncodeVideoSEI(char**, int*) override { return Add("onEncodeVideoSEI", 0, 0, 0); }
  void onVideoSizeChanged(unsigned int uid, int w, int h, int rotation) override {
    Add("onVideoSizeChanged", uid, w, h);
    (void)rotation;
  }
  void onSendVideoPaced(bool paced) override { Add("onSendVideoPaced", 0, paced, 0); }
  void onBWELevel(int level) override { Add("onBWELevel", 0, level, 0); }
  int onVideoRexferStatus(bool, int) override { return Add("onVideoRexferStatus", 0, 0, 0); }
  void onStartCaptureSuccess() override { Add("onStartCaptureSuccess", 0, 0, 0); }
  int onSendSEI(char**, int*, long long, int stream, bool shared) override {
    return Add("onSendSEI", 0, stream, shared);
  }
  int onReceiveSEI(char*, int size, unsigned int uid, long long) override {
    return Add("onReceiveSEI", uid, size, 0);
  }
  void onUpdateVideoCodecRequest(int index) override {
    Add("onUpdateVideoCodecRequest", 0, index, 0);
  }

  std::vector<Call> Calls(const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Call> out;
    for (const Call& c : calls_)
      if (c.name == name) out.push_back(c);
    return out;
  }
  int result = 0;
  PacketInfo last_packet{};

 private:
  std::vector<SentPacket> sent_;
  void Area(const char* name, int x, int y, int w, int h) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      lastArea[0] = x, lastArea[1] = y, lastArea[2] = w, lastArea[3] = h;
    }
    Add(name, 0, x, y);
  }
  int Add(const char* name, unsigned int uid, int64_t a, int64_t b) {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back({name, uid, a, b});
    return result;
  }
  std::mutex mutex_;
  std::vector<Call> calls_;
};

}  // namespace me_test
}  // namespace tavro
