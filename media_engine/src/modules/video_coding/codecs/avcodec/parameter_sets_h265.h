// H.265 parameter sets: profile_tier_level, hrd_parameters, the VPS, the
// short-term reference picture sets, scaling lists, the SPS and the PPS, and
// the parser's tables of them.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "modules/video_coding/codecs/avcodec/bitstream_h26x.h"

namespace TavroRTC {

constexpr int kMaxVpsCountH265 = 64;  // ids are 4 bits: 16 used
constexpr int kMaxSpsCountH265 = 16;
constexpr int kMaxPpsCountH265 = 64;

struct PtlH265 {
  struct Profile {
    uint8_t profile_space = 0;
    uint8_t tier_flag = 0;
    uint8_t profile_idc = 0;
    uint8_t profile_compatibility_flag[32] = {};
    uint8_t level_idc = 0;
    uint8_t progressive_source_flag = 0;
    uint8_t interlaced_source_flag = 0;
    uint8_t non_packed_constraint_flag = 0;
    uint8_t frame_only_constraint_flag = 0;
  };
  Profile general;
  Profile sub_layer[7];
  uint8_t sub_layer_profile_present_flag[7] = {};
  uint8_t sub_layer_level_present_flag[7] = {};

  static int ParsePtl(PtlH265* ptl, BitstreamH26X* bs, int max_num_sub_layers_minus1);
  static int DecodeProfileTierLevel(Profile* profile, BitstreamH26X* bs);
};

// Reads hrd_parameters; nothing is kept.
int ParseHrd(BitstreamH26X* bs, bool common_inf_present_flag, int sub_layers);

struct VpsH265 {
  bool valid = false;
  int32_t vps_video_parameter_set_id = 0;
  uint8_t vps_base_layer_internal_flag = 0;
  uint8_t vps_base_layer_available_flag = 0;
  int32_t vps_max_layers_minus1 = 0;
  int32_t vps_max_sub_layers_minus1 = 0;
  uint8_t vps_temporal_id_nesting_flag = 0;
  int32_t vps_reserved_0xffff_16bits = 0;
  PtlH265 ptl;
  uint8_t vps_sub_layer_ordering_info_present_flag = 0;
  int32_t vps_max_dec_pic_buffering_minus1[7] = {};
  int32_t vps_max_num_reorder_pics[7] = {};
  int32_t vps_max_latency_increase_plus1[7] = {};
  int32_t vps_max_layer_id = 0;
  int32_t vps_num_layer_sets_minus1 = 0;
  uint8_t vps_timing_info_present_flag = 0;
  uint32_t vps_num_units_in_tick = 0;
  uint32_t vps_time_scale = 0;
  uint8_t vps_poc_proportional_to_timing_flag = 0;
  int32_t vps_num_ticks_poc_diff_one_minus1 = 0;
  int32_t vps_num_hrd_parameters = 0;

  static int Parse(VpsH265* vps, BitstreamH26X* bs);
};

struct SpsH265;

struct ShortTermRpsH265 {
  int32_t num_negative_pics = 0;
  int32_t num_positive_pics = 0;
  int32_t num_delta_pocs = 0;
  int32_t ref_num_delta_pocs = 0;  // slice-header sets predicted from another
  int32_t delta_poc[16] = {};
  uint8_t used_by_curr_pic[16] = {};

  static int Parse(ShortTermRpsH265* set, BitstreamH26X* bs, int idx, bool in_slice_header,
                   const SpsH265& sps);
};

struct ScalingListH265 {
  uint8_t coefficients[4][6][64] = {};
  uint8_t dc[2][6] = {};

  static void SetDefaults(ScalingListH265* lists);
  static int Parse(ScalingListH265* lists, BitstreamH26X* bs, int chroma_format_idc);
};

struct VuiH265 {
  int32_t sar_width = 0;
  int32_t sar_height = 1;
  uint8_t overscan_info_present_flag = 0;
  uint8_t overscan_appropriate_flag = 0;
  uint8_t video_signal_type_present_flag = 0;
  uint8_t video_format = 0;
  uint8_t video_full_range_flag = 0;
  uint8_t colour_description_present_flag = 0;
  uint8_t colour_primaries = 0;
  uint8_t transfer_characteristics = 0;
  uint8_t matrix_coeffs = 0;
  uint8_t chroma_loc_info_present_flag = 0;
  int32_t chroma_sample_loc_type_top_field = 0;
  int32_t chroma_sample_loc_type_bottom_field = 0;
  uint8_t neutral_chroma_indication_flag = 0;
  uint8_t field_seq_flag = 0;
  uint8_t frame_field_info_present_flag = 0;
  uint8_t default_display_window_flag = 0;
  int64_t def_disp_win_left_offset = 0;  // luma samples
  int64_t def_disp_win_right_offset = 0;
  int64_t def_disp_win_top_offset = 0;
  int64_t def_disp_win_bottom_offset = 0;
  uint8_t vui_timing_info_present_flag = 0;
  uint32_t vui_num_units_in_tick = 0;
  uint32_t vui_time_scale = 0;
  uint8_t vui_poc_proportional_to_timing_flag = 0;
  int32_t vui_num_ticks_poc_diff_one_minus1 = 0;
  uint8_t vui_hrd_parameters_present_flag = 0;
  uint8_t bitstream_restriction_flag = 0;
  uint8_t tiles_fixed_structure_flag = 0;
  uint8_t motion_vectors_over_pic_boundaries_flag = 0;
  uint8_t restricted_ref_pic_lists_flag = 0;
  int32_t min_spatial_segmentation_idc = 0;
  int32_t max_bytes_per_pic_denom = 0;
  int32_t max_bits_per_min_cu_denom = 0;
  int32_t log2_max_mv_length_horizontal = 0;
  int32_t log2_max_mv_length_vertical = 0;
};

using VpsTableH265 = std::array<std::shared_ptr<VpsH265>, kMaxVpsCountH265>;
using SpsTableH265 = std::array<std::shared_ptr<SpsH265>, kMaxSpsCountH265>;

struct SpsH265 {
  bool valid = false;
  // Derived values.
  int64_t conf_win_left = 0;  // luma samples
  int64_t conf_win_right = 0;
  int64_t conf_win_top = 0;
  int64_t conf_win_bottom = 0;
  int64_t output_win_left = 0;
  int64_t output_win_right = 0;
  int64_t output_win_top = 0;
  int64_t output_win_bottom = 0;
  int32_t log2_max_trafo_size = 0;
  int32_t log2_ctb_size = 0;
  int32_t log2_min_pu_size = 0;
  int32_t ctb_width = 0;
  int32_t ctb_height = 0;
  int32_t ctb_size = 0;  // ctb_width x ctb_height
  int32_t min_cb_width = 0;
  int32_t min_cb_height = 0;
  int32_t min_tb_width = 0;
  int32_t min_tb_height = 0;
  int32_t min_pu_width = 0;
  int32_t min_pu_height = 0;
  int32_t tb_mask = 0;
  int32_t qp_bd_offset = 0;
  int32_t cropped_width = 0;
  int32_t cropped_height = 0;
  int32_t pic_width_bit_position = 0;    // where the re-write starts
  int32_t conf_win_end_bit_position = 0;  // where the re-write resumes
  int32_t max_num_reorder_pics = 0;      // of sub-layer 0

  int32_t sps_video_parameter_set_id = 0;
  int32_t sps_max_sub_layers_minus1 = 0;
  uint8_t sps_temporal_id_nesting_flag = 0;
  PtlH265 ptl;
  int32_t sps_seq_parameter_set_id = 0;
  int32_t chroma_format_idc = 0;
  uint8_t separate_colour_plane_flag = 0;
  uint32_t pic_width_in_luma_samples = 0;
  uint32_t pic_height_in_luma_samples = 0;
  uint8_t conformance_window_flag = 0;
  uint32_t conf_win_left_offset = 0;
  uint32_t conf_win_right_offset = 0;
  uint32_t conf_win_top_offset = 0;
  uint32_t conf_win_bottom_offset = 0;
  uint32_t bit_depth_luma_minus8 = 0;
  uint32_t bit_depth_chroma_minus8 = 0;
  uint32_t log2_max_pic_order_cnt_lsb_minus4 = 0;
  uint8_t sps_sub_layer_ordering_info_present_flag = 0;
  uint32_t sps_max_dec_pic_buffering_minus1[7] = {};
  uint32_t sps_max_num_reorder_pics[7] = {};
  uint32_t sps_max_latency_increase_plus1[7] = {};
  uint32_t log2_min_luma_coding_block_size_minus3 = 0;
  uint32_t log2_diff_max_min_luma_coding_block_size = 0;
  uint32_t log2_min_luma_transform_block_size_minus2 = 0;
  uint32_t log2_diff_max_min_luma_transform_block_size = 0;
  uint32_t max_transform_hierarchy_depth_inter = 0;
  uint32_t max_transform_hierarchy_depth_intra = 0;
  uint8_t scaling_list_enabled_flag = 0;
  uint8_t sps_scaling_list_data_present_flag = 0;
  ScalingListH265 scaling_list;
  uint8_t amp_enabled_flag = 0;
  uint8_t sample_adaptive_offset_enabled_flag = 0;
  uint8_t pcm_enabled_flag = 0;
  uint8_t pcm_sample_bit_depth_luma_minus1 = 0;
  uint8_t pcm_sample_bit_depth_chroma_minus1 = 0;
  uint32_t log2_min_pcm_luma_coding_block_size_minus3 = 0;
  uint32_t log2_diff_max_min_pcm_luma_coding_block_size = 0;
  uint8_t pcm_loop_filter_disabled_flag = 0;
  uint32_t num_short_term_ref_pic_sets = 0;
  ShortTermRpsH265 st_rps[64];
  uint8_t long_term_ref_pics_present_flag = 0;
  uint8_t num_long_term_ref_pics_sps = 0;
  uint16_t lt_ref_pic_poc_lsb_sps[32] = {};
  uint8_t used_by_curr_pic_lt_sps_flag[32] = {};
  uint8_t sps_temporal_mvp_enabled_flag = 0;
  uint8_t strong_intra_smoothing_enabled_flag = 0;
  uint8_t vui_parameters_present_flag = 0;
  VuiH265 vui;
  uint8_t sps_extension_present_flag = 0;
  uint8_t sps_range_extension_flag = 0;
  uint8_t transform_skip_rotation_enabled_flag = 0;
  uint8_t transform_skip_context_enabled_flag = 0;
  uint8_t implicit_rdpcm_enabled_flag = 0;
  uint8_t explicit_rdpcm_enabled_flag = 0;
  uint8_t extended_precision_processing_flag = 0;
  uint8_t intra_smoothing_disabled_flag = 0;
  uint8_t high_precision_offsets_enabled_flag = 0;
  uint8_t persistent_rice_adaptation_enabled_flag = 0;
  uint8_t cabac_bypass_alignment_enabled_flag = 0;

  static int Parse(SpsH265* sps, BitstreamH26X* bs, const VpsTableH265& vps_table);
  static int ParseVui(SpsH265* sps, BitstreamH26X* bs);
  static int ParseVuiTiming(SpsH265* sps, BitstreamH26X* bs);
};

struct PpsH265 {
  bool valid = false;
  int32_t pps_pic_parameter_set_id = 0;
  int32_t pps_seq_parameter_set_id = 0;
  uint8_t dependent_slice_segments_enabled_flag = 0;
  uint8_t output_flag_present_flag = 0;
  int32_t num_extra_slice_header_bits = 0;
  uint8_t sign_data_hiding_enabled_flag = 0;
  uint8_t cabac_init_present_flag = 0;
  uint32_t num_ref_idx_l0_default_active_minus1 = 0;
  uint32_t num_ref_idx_l1_default_active_minus1 = 0;
  int32_t init_qp_minus26 = 0;
  uint8_t constrained_intra_pred_flag = 0;
  uint8_t transform_skip_enabled_flag = 0;
  uint8_t cu_qp_delta_enabled_flag = 0;
  uint32_t diff_cu_qp_delta_depth = 0;
  int32_t pps_cb_qp_offset = 0;
  int32_t pps_cr_qp_offset = 0;
  uint8_t pps_slice_chroma_qp_offsets_present_flag = 0;
  uint8_t weighted_pred_flag = 0;
  uint8_t weighted_bipred_flag = 0;
  uint8_t transquant_bypass_enabled_flag = 0;
  uint8_t tiles_enabled_flag = 0;
  uint8_t entropy_coding_sync_enabled_flag = 0;
  uint32_t num_tile_columns_minus1 = 0;
  uint32_t num_tile_rows_minus1 = 0;
  uint8_t uniform_spacing_flag = 1;
  std::vector<uint32_t> column_width_minus1;
  std::vector<uint32_t> row_height_minus1;
  uint8_t loop_filter_across_tiles_enabled_flag = 1;
  uint8_t pps_loop_filter_across_slices_enabled_flag = 0;
  uint8_t deblocking_filter_control_present_flag = 0;
  uint8_t deblocking_filter_override_enabled_flag = 0;
  uint8_t pps_deblocking_filter_disabled_flag = 0;
  int32_t pps_beta_offset_div2 = 0;
  int32_t pps_tc_offset_div2 = 0;
  uint8_t pps_scaling_list_data_present_flag = 0;
  ScalingListH265 scaling_list;
  uint8_t lists_modification_present_flag = 0;
  uint32_t log2_parallel_merge_level_minus2 = 0;
  uint8_t slice_segment_header_extension_present_flag = 0;
  uint8_t pps_extension_present_flag = 0;
  uint8_t pps_range_extension_flag = 0;
  uint8_t pps_multilayer_extension_flag = 0;
  uint8_t pps_extension_6bits = 0;
  uint32_t log2_max_transform_skip_block_size_minus2 = 0;
  uint8_t cross_component_prediction_enabled_flag = 0;
  uint8_t chroma_qp_offset_list_enabled_flag = 0;
  uint32_t diff_cu_chroma_qp_offset_depth = 0;
  uint8_t chroma_qp_offset_list_len_minus1 = 0;
  int8_t cb_qp_offset_list[6] = {};
  int8_t cr_qp_offset_list[6] = {};
  uint32_t log2_sao_offset_scale_luma = 0;
  uint32_t log2_sao_offset_scale_chroma = 0;

  static int Parse(PpsH265* pps, BitstreamH26X* bs, const SpsTableH265& sps_table);
  static int ParseRangeExtension(PpsH265* pps, BitstreamH26X* bs, const SpsH265& sps);
};

using PpsTableH265 = std::array<std::shared_ptr<PpsH265>, kMaxPpsCountH265>;

// The parser's tables and working records. A valid working record takes
// its id's entry; the record the entry held becomes the working record
// unless a slice still shares it.
struct ParameterSetTablesH265 {
  VpsTableH265 vps;
  SpsTableH265 sps;
  PpsTableH265 pps;
  std::shared_ptr<VpsH265> work_vps = std::make_shared<VpsH265>();
  std::shared_ptr<SpsH265> work_sps = std::make_shared<SpsH265>();
  std::shared_ptr<PpsH265> work_pps = std::make_shared<PpsH265>();

  void ResetWorking();
  // After a parse: false (tables unchanged) when the working record is not
  // valid.
  bool StoreVps();
  bool StoreSps();
  bool StorePps();
};

}  // namespace TavroRTC
