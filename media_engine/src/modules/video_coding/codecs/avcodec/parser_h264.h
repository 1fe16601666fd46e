// The H.264 parser: whole Annex B frames in, reference checks against its own
// picture buffer, and the rewrite that adds the private SEI messages.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "modules/video_coding/codecs/avcodec/dpb_h264.h"
#include "modules/video_coding/codecs/avcodec/parameter_sets_h264.h"
#include "modules/video_coding/codecs/avcodec/parser_h26x.h"
#include "modules/video_coding/codecs/avcodec/slice_h264.h"

namespace TavroRTC {

// Payload types of the system's private SEI messages.
enum SeiPrivateType {
  kSeiSliceAddresses = 98,
  kSeiReferenceIds = 99,
  kSeiKeyFramePayload = 100,
  kSeiFramePayload = 101,
};

struct SeiH264 {
  std::map<int, std::vector<uint8_t>> messages;  // payloadType -> payload
  bool first_id_present = false;
  uint32_t first_id = 0;
  bool second_id_present = false;
  uint32_t second_id = 0;
  std::map<uint32_t, uint32_t> slice_addresses;  // first_mb_in_slice -> position
  std::vector<uint8_t> payload100;
  std::vector<uint8_t> payload101;

  void ResetFrame() {
    messages.clear();
    first_id_present = second_id_present = false;
    first_id = second_id = 0;
  }
};

class ParserH264 : public ParserH26X {
 public:
  static constexpr int kMaxRefList = 16;
  using Picture = std::shared_ptr<PictureH264>;

  ParserH264();
  ~ParserH264() override;

  int CodecType() override { return 1; }
  int LastPoc() override { return last_poc_; }
  int MaxNumReorderFrames() override { return max_num_reorder_frames_; }
  int IsPocReset() override { return is_poc_reset_; }
  int SliceQp() override { return slice_qp_; }
  bool IsIntraOnly() override { return intra_only_; }
  void ResetDpb() override;
  uint32_t FirstReferenceFrameId() override;
  int FirstSliceType() override;
  uint32_t DeclaredReferenceId() override { return sei_.first_id; }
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
  uint32_t NalUnitOffset(uint32_t index) override;
  uint32_t NalUnitLength(uint32_t index) override;
  bool AllSlicesDecodable() override;
  bool isSliceExist() override;
  int PictureWidth() override;
  int PictureHeight() override;

  // Read by the tests.
  const DpbH264& dpb() const { return dpb_; }
  const std::vector<std::shared_ptr<SliceH264>>& slices() const { return slice_temp_; }
  const Picture& ref_list(int list, int i) const { return ref_list_[list][i]; }
  uint32_t decodable_mask() const { return decodable_mask_; }
  int slice_count() const { return slice_count_; }
  const SeiH264& sei() const { return sei_; }

 private:
  friend class SliceH264;
  friend class DpbH264;

  int ParseSei();
  void EvaluateFrame(uint32_t frame_id);
  int CopyNalUnit(uint8_t* out, uint32_t* out_length, const uint8_t* in, uint32_t* index,
                  uint32_t capacity);
  SliceH264* FirstSlice() const;
  SpsH264* FirstSps() const;
  void UpdateSliceQp(bool decodable);
  int32_t UnchangedCopy(uint8_t* out, uint32_t capacity, const uint8_t* in, uint32_t length);

  NaluH264 nalu_;
  SpsTableH264 sps_table_;
  std::array<std::shared_ptr<PpsH264>, kMaxPpsCount> pps_table_;
  DpbH264 dpb_;
  Picture ref_list_[2][kMaxRefList];
  Picture current_;
  std::shared_ptr<SpsH264> scratch_sps_;
  std::shared_ptr<PpsH264> scratch_pps_;
  std::vector<std::shared_ptr<SliceH264>> slice_temp_;
  SeiH264 sei_;
  std::vector<int64_t> slice_ref_ids_;   // list 0's first frame id, -1 for none
  std::vector<int64_t> slice_ref1_ids_;  // list 1's first frame id, -1 for none
  std::vector<int> slice_types_;
  bool all_headers_parsed_ = true;
  bool intra_only_ = false;
  int slice_count_ = 0;
  uint32_t decodable_mask_ = 0;
  int target_width_ = 0;
  int target_height_ = 0;
  int last_width_ = 0;
  int last_height_ = 0;
  int prev_pic_order_cnt_msb_ = 0;
  int prev_pic_order_cnt_lsb_ = 0;
  int frame_num_offset_ = 0;
  int prev_frame_num_ = 0;
  int prev_frame_num_offset_ = 0;
  bool mmco5_ = false;
  int last_poc_ = 0;
  int max_num_reorder_frames_ = 0;
  int is_poc_reset_ = 0;
  int slice_qp_ = 0;
  std::vector<uint8_t> nal_types_;
  std::vector<uint32_t> nal_offsets_;
  std::vector<uint32_t> nal_lengths_;
};

}  // namespace TavroRTC
