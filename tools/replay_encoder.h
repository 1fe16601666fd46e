// A send encoder that replays: at its initialisation a second instance of
// the engine's own encoder encodes the sender's pictures ahead of time on a
// thread of its own (its key frames where that encoder puts them), and from
// the first of those key frames on each picture's frame is sent from that
// store instead of being encoded. A key-frame request is answered at once
// by the live encoder, which then encodes until the store's next key frame
// (for good when the encoder makes none of its own); so is a picture that
// follows one the engine dropped before the encoder. A sender then costs the
// engine's send path and hardly any encoding, so one machine can host a
// channel of many senders.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "modules/rtp_rtcp/interface/rtp_header.h"
#include "modules/video_coding/codecs/interface/video_codec_interface.h"
#include "modules/video_coding/main/source/codec_database.h"
#include "tools/replay_store.h"

namespace tavro {
namespace tools {

struct ReplaySettings {
  uint32_t uid = 0;          // drawn into the pictures
  int64_t markerFrame = -1;  // the white picture, -1 none
  int seconds = 60;          // pictures made ahead; later ones are encoded live
  std::string storeFolder;   // where made stores are kept for the next sender ("": nowhere)
};

class ReplayEncoder : public TavroRTC::VideoEncoder {
 public:
  // Replaces the installed encoder creator with one that wraps each encoder
  // it makes in a ReplayEncoder with these settings.
  static void Install(const ReplaySettings& settings);
  // Frames sent from the store and encoded live, over all instances.
  static uint64_t ReplayedFrames();
  static uint64_t LiveFrames();
  // False while every instance sends stored frames: the pictures need no
  // more than their counters then.
  static bool LiveNow();
  // The picture indices of the main stream's frames sent while counting
  // (a muted sender's encoder goes on, but nothing it makes is sent).
  static void SetCounting(bool on);
  static std::vector<int> SentPictures();
  // Preparing: the store is made and kept in the store folder, and nothing
  // is sent meanwhile. Prepared() once every instance's store is whole.
  static void SetPreparing(bool on);
  static bool Prepared();

  ReplayEncoder(const ReplaySettings& settings, TavroRTC::VCMCodecDataBase::EncoderCreator creator,
                const TavroRTC::Config* config, const TavroRTC::VideoCodec& codec,
                TavroRTC::VideoEncoder* live);
  ~ReplayEncoder() override;

  int32_t InitEncode(const TavroRTC::VideoCodec* codecSettings, int32_t numberOfCores,
                     uint32_t maxPayloadSize) override;
  int32_t Encode(const TavroRTC::I420VideoFrame& inputImage, const TavroRTC::CodecSpecificInfo* codecSpecificInfo,
                 const std::vector<TavroRTC::VideoFrameType>* frameTypes) override;
  int32_t RegisterEncodeCompleteCallback(TavroRTC::EncodedImageCallback* callback) override;
  int32_t Release() override;
  int32_t SetChannelParameters(uint32_t packetLoss, int rtt) override;
  int32_t SetRates(uint32_t newBitRateKbit, uint32_t frameRate) override;
  int32_t SetPeriodicKeyFrames(bool enable) override;
  void SetBackChannelManager(TavroRTC::BcManager* manager) override;
  int32_t BigStreamUniqueFrameIndex() override;
  void SetBigStreamUniqueFrameIndex(int32_t index) override;
  int32_t SmallStreamUniqueFrameIndex() override;
  void SetSmallStreamUniqueFrameIndex(int32_t index) override;
  void SetSizeChangeObserver(TavroRTC::VideoSizeChangeObserver* observer) override;
  int32_t GetEncoderStatistics(int32_t* values, int count) override;
  int32_t SetRateUpdate(const TavroRTC::VideoRateUpdate& update) override;
  int32_t SetTargetBitrate(uint32_t kbps) override;
  int32_t SetFrameRate(uint32_t fps) override;
  int32_t SetContentMode(int32_t mode) override;
  int32_t SetExtraSei(const uint8_t* data, uint32_t length) override;
  int32_t GetEncoderInfo(TavroRTC::EncoderFrameInfo* info) override;
  int32_t SetVqcInfo(const TavroRTC::VqcInfo& info) override;
  ::AvcEncoderConfig* GetConfig() override;
  void SetEncoderHandle(void* handle) override;
  int32_t GetEncoderStatistics(TavroRTC::AvcEncoderStatistics* statistics) override;
  int32_t SetRateParameters(const TavroRTC::EncoderRateParameters* params) override;
  bool QualityControlsFrameRate() override;
  int32_t GetStreamQualityInfo(int32_t* out, int32_t stream) override;

 private:
  using Output = ReplayOutput;
  using Picture = ReplayPicture;
  class Collector;
  class Forwarder;

  void Make(TavroRTC::VideoCodec codec, int cores, uint32_t maxPayload, uint64_t key);
  void SetWhole(bool on);
  void Stop();
  // Sends a stored frame on as the frame of `input`.
  void Emit(const Output& stored, const TavroRTC::I420VideoFrame& input);
  // Every frame sent, stored or live: its stream's VP8 picture id goes on
  // from the last one, and its frame index is kept for a switch.
  void Continue(Output* out);
  int PictureIndex(const TavroRTC::I420VideoFrame& input);
  void SetReplaying(bool on);

  const ReplaySettings settings_;
  const TavroRTC::VCMCodecDataBase::EncoderCreator creator_;
  const TavroRTC::Config* config_;
  std::unique_ptr<TavroRTC::VideoEncoder> live_;
  std::unique_ptr<Forwarder> forwarder_;
  TavroRTC::EncodedImageCallback* callback_ = nullptr;

  std::mutex lock_;
  std::condition_variable made_;
  std::deque<Picture> store_;  // by picture index; grows while making
  bool stop_ = false;
  std::thread maker_;

  bool storing_ = false;  // a store is being made or held
  bool whole_ = false;    // the store holds every picture of the stay
  bool replaying_ = false;
  int lastIndex_ = -1;
  int32_t lastUnique_[2] = {-1, -1};
  int pictureIds_[2] = {-1, -1};
};

}  // namespace tools
}  // namespace tavro
