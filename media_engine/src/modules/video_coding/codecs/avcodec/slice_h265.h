// The H.265 slice segment header (read up to the entry points), its
// long-term references and prediction weights, the picture order count and
// the picture descriptions the parser's picture buffer holds.
#pragma once

#include <cstdint>
#include <memory>

#include "modules/video_coding/codecs/avcodec/nalu_h265.h"
#include "modules/video_coding/codecs/avcodec/parameter_sets_h265.h"

namespace TavroRTC {

enum SliceTypeH265 { kSliceBH265 = 0, kSlicePH265 = 1, kSliceIH265 = 2 };

struct PictureH265 {
  uint8_t reference_flags = 0;  // bit 0 short-term, bit 1 long-term
  uint8_t all_references_found = 1;
  int32_t sequence = -1;
  int32_t poc = -1;
  uint32_t frame_id = 0;
  int64_t decode_order = 0;
};

// Parser state the slice header reads and moves on.
struct SliceStateH265 {
  int32_t prev_poc_tid0 = 0;
  int32_t sequence = 0;  // 0..255
  int32_t slice_counter = 0;
  bool independent_seen = false;
  int32_t profile_idc = 0;
  int32_t level_idc = 0;
  int32_t last_slice_qp = 0;
};

struct SliceH265;

struct LongTermRefsH265 {
  int32_t poc[32] = {};
  uint8_t used_by_curr_pic_lt[32] = {};
  uint8_t count = 0;
  uint8_t delta_poc_msb_present_flag[32] = {};

  static int Parse(LongTermRefsH265* refs, BitstreamH26X* bs, const SliceH265& slice);
};

struct SliceH265 {
  bool valid = false;
  std::shared_ptr<VpsH265> vps;
  std::shared_ptr<SpsH265> sps;
  std::shared_ptr<PpsH265> pps;
  uint8_t idr = 0;
  int32_t poc = 0;

  int32_t nal_unit_type = 28;
  uint8_t first_slice_segment_in_pic_flag = 0;
  uint8_t no_output_of_prior_pics_flag = 0;
  uint32_t slice_pic_parameter_set_id = 0;
  uint8_t dependent_slice_segment_flag = 0;
  uint32_t slice_segment_address = 0;
  uint32_t independent_slice_segment_address = 0;
  int32_t slice_type = kSliceIH265;
  uint8_t pic_output_flag = 1;
  uint8_t colour_plane_id = 0;
  uint32_t slice_pic_order_cnt_lsb = 0;
  uint8_t short_term_ref_pic_set_sps_flag = 0;
  ShortTermRpsH265 st_rps;  // the slice's own set
  // The set in force: kRpsNone, kRpsOwn or an index into the SPS's list.
  static constexpr int kRpsNone = -1;
  static constexpr int kRpsOwn = -2;
  int32_t rps_in_force = kRpsNone;
  LongTermRefsH265 long_term;
  uint8_t list_entry_l0[32] = {};
  uint8_t list_entry_l1[32] = {};

  uint8_t slice_temporal_mvp_enabled_flag = 0;
  int32_t num_ref_idx_active[2] = {};
  uint8_t slice_sao_luma_flag = 0;
  uint8_t slice_sao_chroma_flag[2] = {};
  uint8_t ref_pic_list_modification_flag_l0 = 0;
  uint8_t ref_pic_list_modification_flag_l1 = 0;
  uint8_t mvd_l1_zero_flag = 0;
  uint8_t cabac_init_flag = 0;
  uint8_t collocated_list = 0;
  uint32_t collocated_ref_idx = 0;
  int32_t slice_qp_y = 0;
  int32_t slice_qp_delta = 0;
  int32_t slice_cb_qp_offset = 0;
  int32_t slice_cr_qp_offset = 0;
  uint8_t cu_chroma_qp_offset_enabled_flag = 0;

  uint8_t luma_log2_weight_denom = 0;
  uint8_t chroma_log2_weight_denom = 0;
  int16_t luma_weight[2][16] = {};
  int16_t luma_offset[2][16] = {};
  int16_t chroma_weight[2][16][2] = {};
  int16_t chroma_offset[2][16][2] = {};

  int32_t max_num_merge_cand = 5;
  uint8_t slice_deblocking_filter_disabled_flag = 0;
  uint8_t slice_loop_filter_across_slices_enabled_flag = 0;
  int32_t beta_offset = 0;  // twice the coded value
  int32_t tc_offset = 0;
  uint32_t num_entry_point_offsets = 0;
  uint32_t offset_len_minus1 = 0;

  // The reference picture set in force, or null (IDR slices).
  const ShortTermRpsH265* Rps() const;
  bool IsIdr() const { return nal_unit_type == 19 || nal_unit_type == 20; }
  bool IsBla() const { return nal_unit_type >= 16 && nal_unit_type <= 18; }
  bool IsIrap() const { return nal_unit_type >= 16 && nal_unit_type <= 23; }

  // Reads the header from the holder, with the tables' records; 0 or -1.
  static int Parse(SliceH265* slice, NaluH265* nalu, const ParameterSetTablesH265& tables,
                   SliceStateH265* state);
  static int ParsePredWeightTable(SliceH265* slice, BitstreamH26X* bs);
};

int32_t ComputePoc(const SpsH265& sps, uint32_t lsb, int32_t prev_poc_tid0, int nal_unit_type);
int NumPicTotalCurr(const SliceH265& slice);

}  // namespace TavroRTC
