// The media engine's VP8 decoder over libvpx: limits error propagation after
// a loss, supports the sender's feedback mode, can duplicate itself with its
// reference buffers and reports decoding results to the back channel in the
// engine's custom mode.
#pragma once

#include <cstdint>
#include <memory>

#include "common_video/interface/i420_video_frame.h"
#include "modules/video_coding/codecs/interface/video_codec_interface.h"

struct vpx_codec_ctx;
struct vpx_image;

namespace TavroRTC {

class VP8DecoderImpl : public VideoDecoder {
 public:
  VP8DecoderImpl();
  ~VP8DecoderImpl() override;
  VP8DecoderImpl(const VP8DecoderImpl&) = delete;
  VP8DecoderImpl& operator=(const VP8DecoderImpl&) = delete;

  // 0, -4 without settings, -3 when libvpx refuses.
  int32_t InitDecode(const VideoCodec* codecSettings, int32_t numberOfCores) override;
  // 0 or the callback's answer; 1 no picture; 2 corrupted in feedback mode;
  // -1 error or 31st frame since a loss; -4 null data; -7 not initialised.
  int32_t Decode(const EncodedImage& inputImage, bool missingFrames,
                 const RTPFragmentationHeader* fragmentation,
                 const CodecSpecificInfo* codecSpecificInfo, int64_t renderTimeMs) override;
  int32_t RegisterDecodeCompleteCallback(DecodedImageCallback* callback) override;
  int32_t Release() override;
  int32_t Reset() override;
  // A decoder in the same state (references included), or null.
  VideoDecoder* Copy() override;
  int32_t SetUid(int32_t uid) override;
  void SetStreamId(int32_t id) { streamId_ = id; }
  void SetBackChannelManager(BcManager* manager) override { bcManager_ = manager; }
  int32_t TakeDecodeTimeMs() override;

 private:
  int32_t DecodeKeptKeyFrame();
  int32_t Deliver(vpx_image* img, const EncodedImage& inputImage);
  void ResetPositiveCounter() {
    if (propagationCnt_ > 0) propagationCnt_ = 0;
  }

  BcManager* bcManager_ = nullptr;
  I420VideoFrame decoded_image_;
  DecodedImageCallback* decodeCompleteCallback_ = nullptr;
  int32_t streamId_ = 0;
  bool inited_ = false;
  bool feedbackMode_ = false;
  std::unique_ptr<vpx_codec_ctx> decoder_;
  VideoCodec codec_{};
  EncodedImage lastKeyFrame_;
  std::unique_ptr<uint8_t[]> lastKeyFrameBuffer_;
  int image_format_ = 0;
  std::unique_ptr<vpx_image, void (*)(vpx_image*)> refFrame_;
  int32_t propagationCnt_ = -1;
  bool postProcUpgraded_ = false;
  int32_t decodeTimeMs_ = 0;
};

}  // namespace TavroRTC
