// One H.264 slice header, the picture order count of a frame and the
// reference picture lists of its slices.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "modules/video_coding/codecs/avcodec/parameter_sets_h264.h"

namespace TavroRTC {

class ParserH264;

enum SliceTypeH264 { kSliceP = 0, kSliceB = 1, kSliceI = 2, kSliceSP = 3, kSliceSI = 4 };

struct MmcoH264 {
  int memory_management_control_operation = 0;
  int difference_of_pic_nums_minus1 = 0;
  int long_term_pic_num = 0;
  int long_term_frame_idx = 0;
  int max_long_term_frame_idx_plus1 = 0;
};

class SliceH264 {
 public:
  static constexpr int kMaxModifications = 16;
  // num_ref_idx_lX_active reaches 32, so the weight tables hold 32 entries.
  static constexpr int kMaxWeights = 32;

  SliceH264(ParserH264* parser, NaluH264* nalu) : parser_(parser), nalu_(nalu) {}

  // 0, -1 (malformed or unresolvable) or -2 (unsupported feature).
  int ParseSliceHeader();
  bool DecodePoc();
  bool InitRefPicLists();
  bool BuildRefPicLists(int i);
  bool CheckSliceReferences(int i);

  bool valid = false;
  uint32_t first_mb_in_slice = 0;
  int slice_type = 0;
  int pic_parameter_set_id = 0;
  int frame_num = 0;
  bool field_pic_flag = false;
  int idr_pic_id = 0;
  int pic_order_cnt_lsb = 0;
  int delta_pic_order_cnt_bottom = 0;
  int redundant_pic_cnt = 0;
  bool direct_spatial_mv_pred_flag = false;
  bool num_ref_idx_active_override_flag = false;
  int num_ref_idx_l0_active = 0;
  int num_ref_idx_l1_active = 0;
  bool ref_pic_list_modification_flag[2] = {};
  int modification_of_pic_nums_idc[2][kMaxModifications] = {};
  int abs_diff_pic_num_minus1[2][kMaxModifications] = {};
  int long_term_pic_num[2][kMaxModifications] = {};
  int luma_log2_weight_denom = 0;
  int chroma_log2_weight_denom = 0;
  int luma_weight[2][kMaxWeights] = {};
  int luma_offset[2][kMaxWeights] = {};
  int chroma_weight[2][kMaxWeights][2] = {};
  int chroma_offset[2][kMaxWeights][2] = {};
  bool no_output_of_prior_pics_flag = false;
  bool long_term_reference_flag = false;
  bool adaptive_ref_pic_marking_mode_flag = false;
  std::vector<MmcoH264> mmco;  // ends with an entry of operation 0
  int cabac_init_idc = 0;
  int slice_qp_delta = 0;
  bool sp_for_switch_flag = false;
  int slice_qs_delta = 0;
  int disable_deblocking_filter_idc = 0;
  int slice_alpha_c0_offset = 0;
  int slice_beta_offset = 0;
  int slice_group_change_cycle = 0;
  std::shared_ptr<SpsH264> active_sps;
  std::shared_ptr<PpsH264> active_pps;
  bool idr = false;
  int nal_ref_idc = 0;
  bool non_reference = false;
  int PicOrderCntMsb = 0;

 private:
  void ParseRefPicListModification();
  void ParsePredWeightTable();
  int DecRefPicMarking();
  void ReadWeights(int list, int count, bool chroma);

  ParserH264* parser_;
  NaluH264* nalu_;
};

}  // namespace TavroRTC
