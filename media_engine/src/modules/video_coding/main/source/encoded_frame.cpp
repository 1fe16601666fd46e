#include "modules/video_coding/main/source/encoded_frame.h"

#include <cstring>
#include <new>

#include "system_wrappers/interface/checks.h"
#include "system_wrappers/interface/trace.h"

namespace TavroRTC {

VCMEncodedFrame::VCMEncodedFrame() : lock_(CriticalSectionWrapper::CreateCriticalSection()) {
  render_time_ms = -1;
  frame_type = kDeltaFrame;
}

VCMEncodedFrame::VCMEncodedFrame(const EncodedImage& image) : VCMEncodedFrame() {
  width = image.width;
  height = image.height;
  timestamp = image.timestamp;
  render_time_ms = image.render_time_ms;
  frame_type = image.frame_type;
  complete_frame = image.complete_frame;
  rotation = image.rotation;
  if (image.buffer != nullptr && image.length > 0 &&
      EnsureCapacity(static_cast<uint32_t>(image.length)) == 0) {
    memcpy(buffer, image.buffer, image.length);
    length = image.length;
  }
}

VCMEncodedFrame::VCMEncodedFrame(const VCMEncodedFrame& other) : VCMEncodedFrame() {
  CopyFrom(other);
}

VCMEncodedFrame& VCMEncodedFrame::operator=(const VCMEncodedFrame& other) {
  if (this != &other) CopyFrom(other);
  return *this;
}

VCMEncodedFrame::~VCMEncodedFrame() = default;

void VCMEncodedFrame::CopyFrom(const VCMEncodedFrame& other) {
  width = other.width;
  height = other.height;
  timestamp = other.timestamp;
  render_time_ms = other.render_time_ms;
  frame_type = other.frame_type;
  complete_frame = other.complete_frame;
  rotation = other.rotation;
  capture_time_ms_ = other.capture_time_ms_;
  reserved_ = other.reserved_;
  copied_a_ = other.copied_a_;
  copied_b_ = other.copied_b_;
  payload_type_ = other.payload_type_;
  stream_type_ = other.stream_type_;
  missing_frame_ = other.missing_frame_;
  codec_specific_ = other.codec_specific_;
  codec_ = other.codec_;
  fragmentation_ = other.fragmentation_;
  length = 0;
  if (other.length > 0 && other.buffer != nullptr) {
    if (EnsureCapacity(static_cast<uint32_t>(other.size)) != 0) return;
    memcpy(buffer, other.buffer, other.length);
    length = other.length;
  }
}

void VCMEncodedFrame::Reset() {
  render_time_ms = -1;
  timestamp = 0;
  payload_type_ = 0;
  frame_type = kDeltaFrame;
  width = 0;
  height = 0;
  length = 0;
  complete_frame = false;
  missing_frame_ = false;
  codec_specific_ = VCMCodecSpecificInfo{};
  codec_ = 7;
}

void VCMEncodedFrame::Free() {
  Reset();
  CriticalSectionScoped guard(lock_.get());
  storage_.reset();
  buffer = nullptr;
  size = 0;
}

int32_t VCMEncodedFrame::EnsureCapacity(uint32_t newSize) {
  CriticalSectionScoped guard(lock_.get());
  if (newSize <= size) return 0;
  std::unique_ptr<uint8_t[]> grown(new (std::nothrow) uint8_t[newSize]);
  if (!grown) return -1;
  if (storage_ && size > 0) memcpy(grown.get(), storage_.get(), size);
  memset(grown.get() + size, 0, newSize - size);
  storage_ = std::move(grown);
  buffer = storage_.get();
  size = newSize;
  return 0;
}

void VCMEncodedFrame::TakeCodecSpecifics(const RTPVideoHeader& header) {
  switch (header.codec) {
    case kRtpVideoH264:
    case kRtpVideoH265: {
      codec_specific_.codecType = header.codec == kRtpVideoH264 ? 1 : 2;
      const RTPVideoHeaderH26x& h = header.codecHeader.H26x;
      codec_specific_.h26x.naluType = h.nalu_type;
      codec_specific_.h26x.completeUnit = h.complete_unit;
      codec_specific_.h26x.unpackerValue = h.unpacker_value;
      codec_specific_.h26x.frameNumber = static_cast<int32_t>(h.frame_number);
      codec_specific_.h26x.referenceFrameNumber = static_cast<int32_t>(h.reference_frame_number);
      break;
    }
    case kRtpVideoVp8: {
      const RTPVideoHeaderVP8& v = header.codecHeader.VP8;
      if (codec_specific_.codecType != 0) {
        codec_specific_.vp8 = VCMCodecSpecificVp8{};
        codec_specific_.codecType = 0;
      }
      codec_specific_.vp8.nonReference = v.nonReference;
      if (static_cast<uint16_t>(v.pictureId) != 0xFFFF) codec_specific_.vp8.pictureId = v.pictureId;
      if (v.temporalIdx != kNoTemporalIdx) {
        codec_specific_.vp8.temporalIdx = v.temporalIdx;
        codec_specific_.vp8.layerSync = v.layerSync;
      }
      if (v.keyIdx != kNoKeyIdx) codec_specific_.vp8.keyIdx = v.keyIdx;
      break;
    }
    default:
      codec_specific_.codecType = 7;
      break;
  }
}

void VCMEncodedFrame::SetParsedH26xInfo(int32_t codecType, int32_t pictureOrderCount,
                                        int32_t maxReorderFrames, bool pocReset) {
  codec_specific_.codecType = codecType;
  if (codecType == 1 || codecType == 2) {
    codec_specific_.h26x.pictureOrderCount = pictureOrderCount;
    codec_specific_.h26x.maxReorderFrames = maxReorderFrames;
    codec_specific_.h26x.pocReset = pocReset;
  }
}

VideoFrameType VCMEncodedFrame::ConvertFrameType(FrameType frameType) {
  switch (static_cast<int32_t>(frameType)) {
    case kVideoFrameKey:
      return kKeyFrame;
    case kVideoFrameDelta:
      return kDeltaFrame;
    case kVideoFrameGoldenRef:
      return static_cast<VideoFrameType>(2);
    case kVideoFrameAlternateRef:
      return static_cast<VideoFrameType>(3);
    case kVideoFrameB:
      return static_cast<VideoFrameType>(5);
    case kVideoFrameFESK:
      return static_cast<VideoFrameType>(6);
    default:
      // A kind from a newer sender must not stop the stream.
      Trace::Add(kTraceWarning, kTraceVideoCoding, -1,
                   "ConvertFrameType: unknown frame type %d taken as delta",
                   static_cast<int>(frameType));
      return kDeltaFrame;
  }
}

FrameType VCMEncodedFrame::ConvertFrameType(VideoFrameType frameType) {
  switch (static_cast<int32_t>(frameType)) {
    case 0:
      return kVideoFrameKey;
    case 1:
      return kVideoFrameDelta;
    case 2:
      return kVideoFrameGoldenRef;
    case 3:
      return kVideoFrameAlternateRef;
    case 4:
      return kFrameEmpty;
    case 5:
      return kVideoFrameB;
    case 6:
      return kVideoFrameFESK;
    default:
      return kVideoFrameDelta;
  }
}

void VCMEncodedFrame::ConvertFrameTypes(const std::vector<FrameType>& in,
                                        std::vector<VideoFrameType>* out) {
  TAVRO_CHECK(out != nullptr);
  out->clear();
  out->reserve(in.size());
  for (FrameType type : in) out->push_back(ConvertFrameType(type));
}

}  // namespace TavroRTC
