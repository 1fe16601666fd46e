// The encoded frame handed to decoders and to the recorder: an encoded image
// with its codec-specific information, render time and fragment table.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "modules/rtp_rtcp/interface/rtp_header.h"
#include "modules/video_coding/codecs/interface/video_codec_interface.h"
#include "modules/video_coding/main/source/jitter_buffer_common.h"
#include "system_wrappers/interface/critical_section_wrapper.h"

namespace TavroRTC {

struct VCMCodecSpecificVp8 {
  bool nonReference = false;
  int16_t pictureId = -1;
  uint8_t temporalIdx = 0;
  bool layerSync = false;
  int32_t keyIdx = 255;
};

struct VCMCodecSpecificH26x {
  uint8_t naluType = 0;
  bool completeUnit = false;
  int32_t unpackerValue = 0;
  int32_t frameNumber = 0;
  int32_t pictureOrderCount = 0;
  int32_t referenceFrameNumber = 0;
  int32_t maxReorderFrames = 0;
  bool pocReset = false;
};

struct VCMCodecSpecificInfo {
  int32_t codecType = 7;  // 0 VP8, 1 H.264, 2 H.265, 7 none
  VCMCodecSpecificVp8 vp8;
  VCMCodecSpecificH26x h26x;
};

class VCMEncodedFrame : public EncodedImage {
 public:
  VCMEncodedFrame();
  explicit VCMEncodedFrame(const EncodedImage& image);
  VCMEncodedFrame(const VCMEncodedFrame& other);
  VCMEncodedFrame& operator=(const VCMEncodedFrame& other);
  virtual ~VCMEncodedFrame();

  // Empties the frame but keeps its allocation.
  virtual void Reset();
  // Releases the allocation.
  void Free();
  // Grows (never shrinks) the buffer, keeping its bytes; -1 when it cannot.
  int32_t EnsureCapacity(uint32_t size);

  void TakeCodecSpecifics(const RTPVideoHeader& header);
  void SetParsedH26xInfo(int32_t codecType, int32_t pictureOrderCount, int32_t maxReorderFrames,
                         bool pocReset);

  static VideoFrameType ConvertFrameType(FrameType frameType);
  static FrameType ConvertFrameType(VideoFrameType frameType);
  static void ConvertFrameTypes(const std::vector<FrameType>& in,
                                std::vector<VideoFrameType>* out);

  const uint8_t* Buffer() const { return buffer; }
  uint32_t Length() const { return static_cast<uint32_t>(length); }
  uint32_t Size() const { return static_cast<uint32_t>(size); }
  uint32_t TimeStamp() const { return timestamp; }
  int64_t RenderTimeMs() const { return render_time_ms; }
  void SetRenderTime(int64_t renderTimeMs) { render_time_ms = renderTimeMs; }
  VideoFrameType FrameTypeOfImage() const { return frame_type; }
  bool Complete() const { return complete_frame; }
  bool MissingFrame() const { return missing_frame_; }
  uint8_t PayloadType() const { return payload_type_; }
  int32_t StreamType() const { return stream_type_; }
  int32_t Codec() const { return codec_; }
  const VCMCodecSpecificInfo& CodecSpecific() const { return codec_specific_; }
  const RTPFragmentationHeader& FragmentationHeader() const { return fragmentation_; }
  RTPFragmentationHeader* MutableFragmentationHeader() { return &fragmentation_; }
  int64_t CaptureTimeMs() const { return capture_time_ms_; }

 protected:
  void CopyFrom(const VCMEncodedFrame& other);

  int64_t capture_time_ms_ = 0;
  uint64_t reserved_ = 0;
  int64_t copied_a_ = 0;
  int64_t copied_b_ = 0;
  std::unique_ptr<CriticalSectionWrapper> lock_;
  uint8_t payload_type_ = 0;
  int32_t stream_type_ = 0;
  bool missing_frame_ = false;
  VCMCodecSpecificInfo codec_specific_;
  int32_t codec_ = 7;
  RTPFragmentationHeader fragmentation_;

 private:
  std::unique_ptr<uint8_t[]> storage_;
};

}  // namespace TavroRTC
