// The H.265 parser: whole Annex B frames in, reference checks against a
// picture buffer of picture descriptions, the SEI store, and the rewrite
// that adds the private SEI messages and re-crops the SPS.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "modules/video_coding/codecs/avcodec/nalu_h265.h"
#include "modules/video_coding/codecs/avcodec/parameter_sets_h265.h"
#include "modules/video_coding/codecs/avcodec/parser_h26x.h"
#include "modules/video_coding/codecs/avcodec/slice_h265.h"

namespace TavroRTC {

struct SeiH265 {
  std::map<int, std::vector<uint8_t>> messages;  // payloadType -> payload
  std::vector<uint8_t> payload100;
  std::vector<uint8_t> payload101;

  void Clear() {
    messages.clear();
    payload100.clear();
    payload101.clear();
  }
};

class ParserH265 : public ParserH26X {
 public:
  static constexpr int kDpbSize = 32;
  using Picture = std::shared_ptr<PictureH265>;

  // A quiet parser does not log missing references.
  explicit ParserH265(uint8_t quiet = 0);
  ~ParserH265() override;

  int CodecType() override { return 2; }
  int LastPoc() override { return last_poc_; }
  int MaxNumReorderFrames() override { return max_num_reorder_frames_; }
  int IsPocReset() override { return is_poc_reset_; }
  int SliceQp() override { return state_.last_slice_qp; }
  bool IsIntraOnly() override { return intra_seen_; }
  void ResetDpb() override {}
  uint32_t FirstReferenceFrameId() override { return 0; }
  int FirstSliceType() override { return slice_->slice_type; }
  uint32_t DeclaredReferenceId() override { return 0; }
  int TakeSeiPayload(uint8_t* buffer, int capacity, int type) override;
  void SetSeiPayload(const uint8_t* data, uint32_t length, int type) override;
  int ParseFrame(const uint8_t* data, int length) override;
  bool CheckFrame(const uint8_t* data, int length, uint32_t frame_id,
                  uint32_t fallback_reference_id) override;
  int32_t RewriteFrame(uint8_t* out, uint32_t capacity, const uint8_t* in, uint32_t length,
                       uint32_t frame_id, bool with_reference_ids) override;
  int SplitNalUnits(const uint8_t* data, int length) override;
  void SetTargetWidth(int width) override { target_width_ = width; }
  int TargetWidth() override { return target_width_; }
  void SetTargetHeight(int height) override { target_height_ = height; }
  int TargetHeight() override { return target_height_; }
  int NalUnitCount() override { return static_cast<int>(nal_types_.size()); }
  uint32_t NalUnitOffset(uint32_t index) override { return nal_offsets_[index]; }
  uint32_t NalUnitLength(uint32_t index) override { return nal_lengths_[index]; }
  bool AllSlicesDecodable() override { return true; }
  bool isSliceExist() override { return true; }
  int PictureWidth() override;
  int PictureHeight() override;

  // The picture buffer, open to the tests.
  int FindRefByPoc(int32_t poc, const SliceH265& slice);
  bool MarkReferences(const SliceH265& slice);
  int StorePicture();
  PictureH265& current() { return *current_; }
  const std::array<Picture, kDpbSize>& dpb() const { return dpb_; }
  const SliceH265& slice() const { return *slice_; }
  const SeiH265& sei() const { return *sei_; }
  const ParameterSetTablesH265& tables() const { return tables_; }
  SliceStateH265& state() { return state_; }
  int sequence() const { return state_.sequence; }

 private:
  int ParseSei();
  int CopyNalUnit(uint8_t* out, uint32_t* position, const uint8_t* in, uint32_t* index,
                  uint32_t capacity);
  // 0 rewritten, 1 kept as it is (targets the coded picture cannot give),
  // -1 failed.
  int RewriteSps();
  void EmptyDpb();
  int32_t UnchangedCopy(uint8_t* out, uint32_t capacity, const uint8_t* in, uint32_t length);

  NaluH265 nalu_;
  ParameterSetTablesH265 tables_;
  std::shared_ptr<SliceH265> slice_;
  // The first slice segment of the frame's picture: its references decide.
  SliceH265 first_slice_;
  std::shared_ptr<SeiH265> sei_;
  int target_width_ = 0;
  int target_height_ = 0;
  SliceStateH265 state_;
  int last_poc_ = 0;
  int is_poc_reset_ = 0;
  bool intra_seen_ = false;
  Picture current_;
  std::array<Picture, kDpbSize> dpb_;
  int64_t decode_order_ = 0;
  std::vector<uint32_t> nal_offsets_;
  std::vector<uint32_t> nal_lengths_;
  std::vector<uint8_t> nal_types_;
  std::vector<uint32_t> nal_starts_;
  std::vector<uint32_t> nal_ends_;
  int max_num_reorder_frames_ = 0;
  uint8_t quiet_ = 0;
};

}  // namespace TavroRTC
