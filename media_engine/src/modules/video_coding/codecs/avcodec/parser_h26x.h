// The bitstream parser interface of the H.264 and H.265 parsers: checks
// received frames against a model of the reference pictures and rewrites
// encoded frames with the system's private SEI messages.
#pragma once

#include <cstdint>

namespace TavroRTC {

class ParserH26X {
 public:
  virtual ~ParserH26X() = default;

  virtual int CodecType() = 0;
  virtual int LastPoc() = 0;
  virtual int MaxNumReorderFrames() = 0;
  virtual int IsPocReset() = 0;
  virtual int SliceQp() = 0;
  virtual bool IsIntraOnly() = 0;
  virtual void ResetDpb() = 0;
  virtual uint32_t FirstReferenceFrameId() = 0;
  virtual int FirstSliceType() = 0;
  virtual uint32_t DeclaredReferenceId() = 0;
  virtual int TakeSeiPayload(uint8_t* buffer, int capacity, int type) = 0;
  virtual void SetSeiPayload(const uint8_t* data, uint32_t length, int type) = 0;
  virtual int ParseFrame(const uint8_t* data, int length) = 0;
  virtual bool CheckFrame(const uint8_t* data, int length, uint32_t frame_id,
                          uint32_t fallback_reference_id) = 0;
  // Writes at most `capacity` bytes to out: the rewritten frame, or the frame
  // unchanged when the rewrite cannot be made or would not fit; -1 when even
  // the unchanged frame does not fit.
  virtual int32_t RewriteFrame(uint8_t* out, uint32_t capacity, const uint8_t* in,
                               uint32_t length, uint32_t frame_id, bool with_reference_ids) = 0;
  virtual int SplitNalUnits(const uint8_t* data, int length) = 0;
  virtual void SetTargetWidth(int width) = 0;
  virtual int TargetWidth() = 0;
  virtual void SetTargetHeight(int height) = 0;
  virtual int TargetHeight() = 0;
  virtual int NalUnitCount() = 0;
  virtual uint32_t NalUnitOffset(uint32_t index) = 0;
  virtual uint32_t NalUnitLength(uint32_t index) = 0;
  virtual bool AllSlicesDecodable() = 0;
  virtual bool isSliceExist() = 0;
  virtual int PictureWidth() = 0;
  virtual int PictureHeight() = 0;
};

}  // namespace TavroRTC
