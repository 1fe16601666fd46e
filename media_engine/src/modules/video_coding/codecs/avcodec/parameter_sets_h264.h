// H.264 sequence and picture parameter sets: every field of the syntax is
// read; the SPS can be written back (with new cropping).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "modules/video_coding/codecs/avcodec/nalu_h264.h"

namespace TavroRTC {

constexpr int kMaxSpsCount = 32;
constexpr int kMaxPpsCount = 256;

struct HrdH264 {
  int cpb_cnt_minus1 = 0;
  int bit_rate_scale = 0;
  int cpb_size_scale = 0;
  int bit_rate_value_minus1[32] = {};
  int cpb_size_value_minus1[32] = {};
  bool cbr_flag[32] = {};
  int initial_cpb_removal_delay_length_minus1 = 0;
  int cpb_removal_delay_length_minus1 = 0;
  int dpb_output_delay_length_minus1 = 0;
  int time_offset_length = 0;
};

struct VuiH264 {
  bool aspect_ratio_info_present_flag = false;
  int aspect_ratio_idc = 0;
  int sar_width = 0;
  int sar_height = 0;
  bool overscan_info_present_flag = false;
  bool overscan_appropriate_flag = false;
  bool video_signal_type_present_flag = false;
  int video_format = 5;
  bool video_full_range_flag = false;
  bool colour_description_present_flag = false;
  int colour_primaries = 2;
  int transfer_characteristics = 2;
  int matrix_coefficients = 2;
  bool chroma_loc_info_present_flag = false;
  int chroma_sample_loc_type_top_field = 0;
  int chroma_sample_loc_type_bottom_field = 0;
  bool timing_info_present_flag = false;
  uint32_t num_units_in_tick = 0;
  uint32_t time_scale = 0;
  bool fixed_frame_rate_flag = false;
  bool nal_hrd_parameters_present_flag = false;
  HrdH264 nal_hrd;
  bool vcl_hrd_parameters_present_flag = false;
  HrdH264 vcl_hrd;
  bool low_delay_hrd_flag = false;
  bool pic_struct_present_flag = false;
  bool bitstream_restriction_flag = false;
  bool motion_vectors_over_pic_boundaries_flag = false;
  int max_bytes_per_pic_denom = 0;
  int max_bits_per_mb_denom = 0;
  int log2_max_mv_length_horizontal = 0;
  int log2_max_mv_length_vertical = 0;
  int max_num_reorder_frames = 0;
  int max_dec_frame_buffering = 0;
};

// The fields of an SPS (copyable; the reference to the NAL holder is not).
struct SpsFieldsH264 {
  bool valid = false;
  int profile_idc = 0;
  bool constraint_set_flag[4] = {};
  int reserved_zero_4bits = 0;
  int level_idc = 0;
  int seq_parameter_set_id = 0;
  int chroma_format_idc = 0;
  bool separate_colour_plane_flag = false;
  int bit_depth_luma_minus8 = 0;
  int bit_depth_chroma_minus8 = 0;
  bool qpprime_y_zero_transform_bypass_flag = false;
  bool seq_scaling_matrix_present_flag = false;
  bool seq_scaling_list_present_flag[12] = {};
  int ScalingList4x4[6][16] = {};
  int ScalingList8x8[6][64] = {};
  bool UseDefaultScalingMatrix4x4Flag[6] = {};
  bool UseDefaultScalingMatrix8x8Flag[6] = {};
  int log2_max_frame_num_minus4 = 0;
  int pic_order_cnt_type = 0;
  int log2_max_pic_order_cnt_lsb_minus4 = 0;
  bool delta_pic_order_always_zero_flag = false;
  int offset_for_non_ref_pic = 0;
  int offset_for_top_to_bottom_field = 0;
  int num_ref_frames_in_pic_order_cnt_cycle = 0;
  int offset_for_ref_frame[256] = {};
  int num_ref_frames = 0;
  bool gaps_in_frame_num_value_allowed_flag = false;
  int pic_width_in_mbs_minus1 = 0;
  int pic_height_in_map_units_minus1 = 0;
  bool frame_mbs_only_flag = false;
  bool mb_adaptive_frame_field_flag = false;
  bool direct_8x8_inference_flag = false;
  bool frame_cropping_flag = false;
  int frame_crop_left_offset = 0;
  int frame_crop_right_offset = 0;
  int frame_crop_top_offset = 0;
  int frame_crop_bottom_offset = 0;
  bool vui_parameters_present_flag = false;
  VuiH264 vui;
  // Derived.
  int MaxFrameNum = 0;
  int width = 0;
  int height = 0;
};

class SpsH264 : public SpsFieldsH264 {
 public:
  explicit SpsH264(NaluH264* nalu) : nalu_(nalu) {}
  void Reset() { static_cast<SpsFieldsH264&>(*this) = SpsFieldsH264(); }
  void CopyFrom(const SpsH264& other) {
    static_cast<SpsFieldsH264&>(*this) = static_cast<const SpsFieldsH264&>(other);
  }

  int ParseSps();
  // 0, or -1 (as unsigned) for a profile or bit depth it does not write.
  uint32_t WriteSps();
  void SetCroppedWidth(int w);
  void SetCroppedHeight(int h);
  // Map units of a frame: PicWidthInMbs x PicHeightInMapUnits.
  uint64_t MapUnits() const;
  bool HasExplicitScalingList() const;

 private:
  int ParseVui(bool present);
  int ParseHrd(HrdH264* hrd);
  void WriteVui(bool present);
  void WriteHrd(const HrdH264& hrd);
  void DeriveSize();

  NaluH264* nalu_;
};

struct PpsFieldsH264 {
  bool valid = false;
  int pic_parameter_set_id = 0;
  int seq_parameter_set_id = 0;
  bool entropy_coding_mode_flag = false;
  bool bottom_field_pic_order_in_frame_present_flag = false;
  int num_slice_groups_minus1 = 0;
  int slice_group_map_type = 0;
  int run_length_minus1[9] = {};
  int top_left[8] = {};
  int bottom_right[8] = {};
  bool slice_group_change_direction_flag = false;
  int slice_group_change_rate_minus1 = 0;
  int pic_size_in_map_units_minus1 = 0;
  std::vector<uint8_t> slice_group_id;
  int num_ref_idx_l0_default_active_minus1 = 0;
  int num_ref_idx_l1_default_active_minus1 = 0;
  bool weighted_pred_flag = false;
  int weighted_bipred_idc = 0;
  int pic_init_qp_minus26 = 0;
  int pic_init_qs_minus26 = 0;
  int chroma_qp_index_offset = 0;
  bool deblocking_filter_control_present_flag = false;
  bool constrained_intra_pred_flag = false;
  bool redundant_pic_cnt_present_flag = false;
  bool transform_8x8_mode_flag = false;
  bool pic_scaling_matrix_present_flag = false;
  bool pic_scaling_list_present_flag[12] = {};
  int ScalingList4x4[6][16] = {};
  int ScalingList8x8[6][64] = {};
  bool UseDefaultScalingMatrix4x4Flag[6] = {};
  bool UseDefaultScalingMatrix8x8Flag[6] = {};
  int second_chroma_qp_index_offset = 0;
};

using SpsTableH264 = std::array<std::shared_ptr<SpsH264>, kMaxSpsCount>;

class PpsH264 : public PpsFieldsH264 {
 public:
  explicit PpsH264(NaluH264* nalu) : nalu_(nalu) {}
  void Reset() { static_cast<PpsFieldsH264&>(*this) = PpsFieldsH264(); }
  int ParsePps(const SpsTableH264& sps_table);

 private:
  NaluH264* nalu_;
};

// One scaling_list() of the syntax into a raster-order list.
void ParseScalingList(BitstreamH26X* bs, int* list, int size, bool* use_default);

}  // namespace TavroRTC
