// Fakes of the video codecs' and the video engine's neighbours: the
// back-channel manager (decoding results, rate control, key-frame and intra
// requests, per-user state), an encoder and the decode-complete callback.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "modules/rtp_rtcp/interface/rtp_header.h"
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
  // Answers `statistics` ("bc n" is value[n - 1]).
  void GetStatistics(TavroRTC::BcStatistics& out) override { out = statistics; }
  TavroRTC::BcStatistics statistics{};
  void SetKeyFrameRequest(int value) override { key_frame_requests.push_back(value); }
  // The next TakeIntraRequest answers this once (messages are only recorded).
  bool TakeIntraRequest(uint32_t) override {
    const bool asked = intra_request_pending;
    intra_request_pending = false;
    return asked;
  }
  bool intra_request_pending = false;
  int GetSendTargetBitRate() override { return send_target; }
  int send_target = -1;
  int SetBroadcastMinBitrate(int kbps) override {
    broadcast_minimums.push_back(kbps);
    return 0;
  }
  std::vector<int> broadcast_minimums;
  void SetActualSendBitrate(int a, int b) override { actual_send_bitrates.emplace_back(a, b); }
  std::vector<std::pair<int, int>> actual_send_bitrates;
  void RequestIntraFrame(uint32_t uid, bool forceLow) override {
    std::lock_guard<std::mutex> lock(intra_mutex);
    intra_requests.emplace_back(uid, forceLow);
  }
  std::vector<std::pair<uint32_t, bool>> IntraRequests() {
    std::lock_guard<std::mutex> lock(intra_mutex);
    return intra_requests;
  }
  void ClearFrameHistory() override { ++frame_history_clears; }
  int frame_history_clears = 0;
  void RemoveRemoteUser(uint32_t uid) override { removed_users.push_back(uid); }
  void RegisterFecDecoder(uint32_t uid, TavroRTC::FecDecoder* decoder) override {
    registered_decoders.emplace_back(uid, decoder);
  }
  int ProcessIncomingMessage(uint32_t uid, const uint8_t*, int length, bool, int livePacketType) override {
    messages.emplace_back(uid, length);
    message_types.push_back(livePacketType);
    return message_result;
  }
  void SetMultiStreamMode(int mode) override { multi_stream_modes.push_back(mode); }
  void Reset() override {
    ++resets;
    TavroRTC::BcManager::Reset();
  }
  int resets = 0;
  void ZeroStatisticCounters() override {
    ++statistic_zeroings;
    TavroRTC::BcManager::ZeroStatisticCounters();
  }
  int statistic_zeroings = 0;
  void SetBandwidthAgressiveLevel(int level) override {
    aggressive_levels.push_back(level);
    TavroRTC::BcManager::SetBandwidthAgressiveLevel(level);
  }
  std::vector<int> aggressive_levels;
  std::vector<int> message_types;  // the live packet type of each message
  std::vector<int> multi_stream_modes;
  void SetRemoteUserState(uint32_t uid, int value) override { user_states[uid] = value; }
  void SetRtpSenderVideo(TavroRTC::RTPSenderVideo* sender) override { rtp_sender = sender; }
  struct EncoderStatus {
    int stream;
    uint64_t value;  // frame kind << 32 | frame index
    bool flag;
  };
  void OnEncoderStatus(int stream, uint64_t value, bool flag) override {
    encoder_statuses.push_back({stream, value, flag});
  }
  std::vector<EncoderStatus> encoder_statuses;
  std::vector<Report> reports;
  std::vector<bool> audio_rate_control;
  std::vector<int> key_frame_requests;
  std::mutex intra_mutex;
  std::vector<std::pair<uint32_t, bool>> intra_requests;
  std::vector<uint32_t> removed_users;
  std::vector<std::pair<uint32_t, TavroRTC::FecDecoder*>> registered_decoders;
  std::vector<std::pair<uint32_t, int>> messages;  // uid, length
  int message_result = 0;
  std::map<uint32_t, int> user_states;
  TavroRTC::RTPSenderVideo* rtp_sender = nullptr;
};

// An encoder that turns every picture into an encoded image of its luma's
// first row (key frame when asked or for the first picture) and hands it to
// the registered callback with a running frame number. With `replay` set it
// hands out those frames in turn instead, with their key flags (a request
// still makes a key frame), and with `second_stream` each one again as
// stream 1. `encode_results` are answered in turn (0 once used up), nothing
// handed over for a non-zero one. While `blocked` is set, Encode waits (for
// Unblock) after having counted the picture.
class FakeVideoEncoder : public TavroRTC::VideoEncoder {
 public:
  int32_t InitEncode(const TavroRTC::VideoCodec* settings, int32_t, uint32_t) override {
    std::lock_guard<std::mutex> lock(mutex);
    ++inits;
    if (settings) last_settings = *settings;
    return init_result;
  }
  int32_t Encode(const TavroRTC::I420VideoFrame& picture, const TavroRTC::CodecSpecificInfo*,
                 const std::vector<TavroRTC::VideoFrameType>* types) override {
    std::unique_lock<std::mutex> lock(mutex);
    encoded_timestamps.push_back(picture.timestamp());
    cv.notify_all();
    cv.wait(lock, [this] { return !blocked; });
    // Read once let go: a picture changed while its encode was held shows.
    encoded_luma.push_back(picture.IsZeroSize() ? 0 : picture.buffer(TavroRTC::kYPlane)[0]);
    cv.notify_all();
    TavroRTC::EncodedImageCallback* cb = callback;
    requested_types.push_back(types && !types->empty() ? (*types)[0] : TavroRTC::kDeltaFrame);
    if (next_result < encode_results.size()) {
      const int32_t result = encode_results[next_result++];
      if (result != 0) return result;
    }
    const bool requested = types && !types->empty() && (*types)[0] == TavroRTC::kKeyFrame;
    bool key = frames == 0 || requested;
    const uint32_t number = frames++;
    std::vector<uint8_t> data;
    if (!replay.empty()) {
      const ReplayFrame& next = replay[number % replay.size()];
      data = next.data;
      key = next.key || requested;
    }
    const bool both = second_stream;
    lock.unlock();
    if (!cb || picture.IsZeroSize()) return 0;
    if (data.empty()) {
      data.assign(picture.buffer(TavroRTC::kYPlane),
                  picture.buffer(TavroRTC::kYPlane) + picture.width());
    }
    TavroRTC::EncodedImage image;
    image.buffer = data.data();
    image.length = image.size = data.size();
    image.width = static_cast<uint32_t>(picture.width());
    image.height = static_cast<uint32_t>(picture.height());
    image.timestamp = picture.timestamp();
    image.frame_type = key ? TavroRTC::kKeyFrame : TavroRTC::kDeltaFrame;
    image.rotation = picture.rotation();
    TavroRTC::CodecSpecificInfo info;
    info.codecType = last_settings.codecType;
    const int32_t result = cb->Encoded(image, &info, nullptr, number, 0);
    if (both) cb->Encoded(image, &info, nullptr, number, 1);
    return result;
  }
  int32_t RegisterEncodeCompleteCallback(TavroRTC::EncodedImageCallback* cb) override {
    std::lock_guard<std::mutex> lock(mutex);
    callback = cb;
    return 0;
  }
  int32_t Release() override { return 0; }
  int32_t SetChannelParameters(uint32_t, int) override { return 0; }
  int32_t SetRates(uint32_t kbps, uint32_t fps) override {
    rates.emplace_back(kbps, fps);
    return 0;
  }
  bool QualityControlsFrameRate() override { return quality_controls_frame_rate; }
  int32_t SetExtraSei(const uint8_t* data, uint32_t length) override {
    extra_sei.assign(reinterpret_cast<const char*>(data), length);
    return 0;
  }
  std::string extra_sei;
  bool quality_controls_frame_rate = false;
  int32_t SetContentMode(int32_t mode) override {
    content_modes.push_back(mode);
    return 0;
  }
  std::vector<int32_t> content_modes;
  int32_t BigStreamUniqueFrameIndex() override { return big_index; }
  void SetBigStreamUniqueFrameIndex(int32_t index) override { big_index = index; }
  int32_t SmallStreamUniqueFrameIndex() override { return small_index; }
  void SetSmallStreamUniqueFrameIndex(int32_t index) override { small_index = index; }

  void Block() {
    std::lock_guard<std::mutex> lock(mutex);
    blocked = true;
  }
  void Unblock() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      blocked = false;
    }
    cv.notify_all();
  }
  // Waits until `count` pictures have reached Encode (at most 5 s).
  bool WaitForPictures(size_t count) {
    std::unique_lock<std::mutex> lock(mutex);
    return cv.wait_for(lock, std::chrono::seconds(5),
                       [&] { return encoded_timestamps.size() >= count; });
  }
  std::vector<uint32_t> Timestamps() {
    std::lock_guard<std::mutex> lock(mutex);
    return encoded_timestamps;
  }
  // The first luma byte of each picture, as the encoder read it once let
  // go; waits until `count` were read (at most 5 s).
  std::vector<uint8_t> Lumas(size_t count) {
    std::unique_lock<std::mutex> lock(mutex);
    cv.wait_for(lock, std::chrono::seconds(5), [&] { return encoded_luma.size() >= count; });
    return encoded_luma;
  }

  struct ReplayFrame {
    std::vector<uint8_t> data;
    bool key;
  };
  std::vector<TavroRTC::VideoFrameType> RequestedTypes() {
    std::lock_guard<std::mutex> lock(mutex);
    return requested_types;
  }

  std::mutex mutex;
  std::condition_variable cv;
  bool blocked = false;
  std::vector<ReplayFrame> replay;
  bool second_stream = false;
  std::vector<int32_t> encode_results;
  size_t next_result = 0;
  std::vector<TavroRTC::VideoFrameType> requested_types;
  std::vector<uint8_t> encoded_luma;
  int inits = 0;
  int32_t init_result = 0;
  uint32_t frames = 0;
  int32_t big_index = -1;
  int32_t small_index = -1;
  TavroRTC::VideoCodec last_settings{};
  std::vector<uint32_t> encoded_timestamps;
  std::vector<std::pair<uint32_t, uint32_t>> rates;
  TavroRTC::EncodedImageCallback* callback = nullptr;
};

// Keeps a copy of every encoded frame with its fragments, and answers the
// SEI providers with fixed blocks (the frame block ends with the stream
// index and the frame type).
class RecordingEncodedImageCallback : public TavroRTC::EncodedImageCallback {
 public:
  struct Frame {
    std::vector<uint8_t> data;
    uint32_t width;
    uint32_t height;
    uint32_t timestamp;
    int64_t render_time_ms;
    TavroRTC::VideoFrameType frame_type;
    int32_t rotation;
    TavroRTC::CodecSpecificInfo info;
    std::vector<std::pair<uint32_t, uint32_t>> fragments;  // offset, length
    uint32_t frame_number;
    int32_t stream;
  };
  int32_t Encoded(const TavroRTC::EncodedImage& image, const TavroRTC::CodecSpecificInfo* info,
                  const TavroRTC::RTPFragmentationHeader* fragmentation, uint32_t frameNumber,
                  int32_t streamIndex) override {
    Frame f{std::vector<uint8_t>(image.buffer, image.buffer + image.length), image.width,
            image.height, image.timestamp, image.render_time_ms, image.frame_type, image.rotation,
            info ? *info : TavroRTC::CodecSpecificInfo(), {}, frameNumber, streamIndex};
    if (fragmentation) {
      for (uint16_t i = 0; i < fragmentation->fragmentationVectorSize; ++i)
        f.fragments.emplace_back(fragmentation->fragmentationOffset[i],
                                 fragmentation->fragmentationLength[i]);
    }
    frames.push_back(std::move(f));
    return result;
  }
  void UserDataSei(const uint8_t** data, uint32_t* length) override {
    ++user_data_requests;
    *data = user_data.empty() ? nullptr : user_data.data();
    *length = static_cast<uint32_t>(user_data.size());
  }
  void FrameSei(const uint8_t** data, uint32_t* length, uint32_t timestamp, int32_t frameType,
                int32_t streamIndex) override {
    (void)timestamp;
    frame_data = frame_data_prefix;
    frame_data.push_back(static_cast<uint8_t>(streamIndex));
    frame_data.push_back(static_cast<uint8_t>(frameType));
    *data = frame_data.data();
    *length = static_cast<uint32_t>(frame_data.size());
  }
  std::vector<Frame> frames;
  std::vector<uint8_t> user_data{'u', 's', 'e', 'r', '-', 'd', 'a', 't', 'a'};
  std::vector<uint8_t> frame_data_prefix{'f', 'r', 'a', 'm', 'e'};
  std::vector<uint8_t> frame_data;
  int user_data_requests = 0;
  int32_t result = 0;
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
