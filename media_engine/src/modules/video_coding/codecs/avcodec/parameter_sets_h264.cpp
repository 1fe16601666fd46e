#include "modules/video_coding/codecs/avcodec/parameter_sets_h264.h"

#include "system_wrappers/interface/trace.h"

namespace TavroRTC {
namespace {

#define TRACE_DEBUG(...) Trace::Add(kTraceDebug, kTraceVideo, 0, __VA_ARGS__)

// H.264 allows 0..12; larger values would make the derived sizes shift by
// more than an int holds.
constexpr uint32_t kMaxLog2Minus4 = 12;

const uint8_t kZigzag4x4[16] = {0, 1, 4, 8, 5, 2, 3, 6, 9, 12, 13, 10, 7, 11, 14, 15};
const uint8_t kZigzag8x8[64] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

bool AcceptedProfile(int profile) {
  switch (profile) {
    case 44: case 66: case 77: case 88: case 100: case 110: case 122: case 244:
      return true;
    default:
      return false;
  }
}

bool HighProfile(int profile) {
  return profile == 44 || profile == 100 || profile == 110 || profile == 122 || profile == 244;
}

int U(BitstreamH26X* bs, int n) { return static_cast<int>(VlcH26X::ReadBits(bs, n)); }
bool F(BitstreamH26X* bs) { return VlcH26X::ReadFlag(bs) != 0; }
uint32_t Ue(BitstreamH26X* bs) { return VlcH26X::ReadUe(bs); }
int Se(BitstreamH26X* bs) { return VlcH26X::ReadSe(bs); }

// Writer that refuses a negative value (a field read past the end of its
// unit, or a crop made negative) instead of asserting.
struct Writer {
  BitstreamH26X* bs;
  bool ok = true;
  void Bits(int n, int64_t v) {
    if (v < 0 || (n < 63 && v >= (int64_t{1} << n))) {
      ok = false;
      return;
    }
    if (ok) VlcH26X::WriteBits(bs, n, v);
  }
  void Flag(bool v) { Bits(1, v ? 1 : 0); }
  void Ue(int64_t v) {
    if (v < 0 || v > 0xFFFFFFFEll) {
      ok = false;
      return;
    }
    if (ok) VlcH26X::WriteVlcSymbol(bs, v);
  }
  void Se(int64_t v) {
    if (ok) VlcH26X::WriteSvlcSymbol(bs, v);
  }
};

}  // namespace

void ParseScalingList(BitstreamH26X* bs, int* list, int size, bool* use_default) {
  int last_scale = 8;
  int next_scale = 8;
  const uint8_t* scan = size == 16 ? kZigzag4x4 : kZigzag8x8;
  for (int j = 0; j < size; ++j) {
    if (next_scale != 0) {
      // Wide sums: a corrupt delta near the int limit must not overflow.
      const int64_t sum = int64_t{last_scale} + Se(bs);
      *use_default = j == 0 && (sum % 256 + 256) % 256 == 0;
      next_scale = static_cast<int>(((sum + 256) % 256 + 256) % 256);
    }
    const int value = next_scale == 0 ? last_scale : next_scale;
    list[scan[j]] = value;
    last_scale = value;
  }
}

void SpsH264::DeriveSize() {
  MaxFrameNum = 1 << (log2_max_frame_num_minus4 + 4);
  const int64_t mbs_w = static_cast<int64_t>(static_cast<uint32_t>(pic_width_in_mbs_minus1)) + 1;
  const int64_t mbs_h =
      static_cast<int64_t>(static_cast<uint32_t>(pic_height_in_map_units_minus1)) + 1;
  const int64_t crop_w = 2 * (int64_t{frame_crop_left_offset} + frame_crop_right_offset);
  const int64_t crop_h = 2 * (int64_t{frame_crop_top_offset} + frame_crop_bottom_offset);
  width = static_cast<int>(16 * mbs_w - crop_w);
  height = static_cast<int>(16 * mbs_h * (2 - (frame_mbs_only_flag ? 1 : 0)) - crop_h);
}

uint64_t SpsH264::MapUnits() const {
  return (uint64_t{static_cast<uint32_t>(pic_width_in_mbs_minus1)} + 1) *
         (uint64_t{static_cast<uint32_t>(pic_height_in_map_units_minus1)} + 1);
}

bool SpsH264::HasExplicitScalingList() const {
  if (!seq_scaling_matrix_present_flag) return false;
  for (bool present : seq_scaling_list_present_flag) {
    if (present) return true;
  }
  return false;
}

int SpsH264::ParseSps() {
  BitstreamH26X* bs = &nalu_->bitstream;
  profile_idc = U(bs, 8);
  if (!AcceptedProfile(profile_idc)) {
    TRACE_DEBUG("Fail to parse: Profile is not supported %d. (%d)", profile_idc, 986);
    bs->Clear();
    return -1;
  }
  for (bool& flag : constraint_set_flag) flag = F(bs);
  reserved_zero_4bits = U(bs, 4);
  level_idc = U(bs, 8);
  const uint32_t id = Ue(bs);
  if (id >= kMaxSpsCount) {
    TRACE_DEBUG("Fail to parse: seq_parameter_set_id is %d. (%d)", static_cast<int>(id), 1005);
    return -1;
  }
  seq_parameter_set_id = static_cast<int>(id);
  chroma_format_idc = 1;
  separate_colour_plane_flag = false;
  bit_depth_luma_minus8 = bit_depth_chroma_minus8 = 0;
  qpprime_y_zero_transform_bypass_flag = false;
  seq_scaling_matrix_present_flag = false;
  if (HighProfile(profile_idc)) {
    chroma_format_idc = static_cast<int>(Ue(bs));
    if (chroma_format_idc == 3) separate_colour_plane_flag = F(bs);
    const uint32_t luma = Ue(bs);
    const uint32_t chroma = Ue(bs);
    if (luma > 8 || chroma > 8) {
      TRACE_DEBUG("Fail to parse: Unsupported bit depth. (%d)", 1034);
      return -1;
    }
    bit_depth_luma_minus8 = static_cast<int>(luma);
    bit_depth_chroma_minus8 = static_cast<int>(chroma);
    qpprime_y_zero_transform_bypass_flag = F(bs);
    seq_scaling_matrix_present_flag = F(bs);
    if (seq_scaling_matrix_present_flag) {
      const int lists = chroma_format_idc == 3 ? 12 : 8;
      for (int i = 0; i < lists; ++i) {
        seq_scaling_list_present_flag[i] = F(bs);
        if (!seq_scaling_list_present_flag[i]) continue;
        if (i < 6) {
          ParseScalingList(bs, ScalingList4x4[i], 16, &UseDefaultScalingMatrix4x4Flag[i]);
        } else {
          ParseScalingList(bs, ScalingList8x8[i - 6], 64, &UseDefaultScalingMatrix8x8Flag[i - 6]);
        }
      }
    }
  }
  const uint32_t log2_frame_num = Ue(bs);
  if (log2_frame_num > kMaxLog2Minus4) {
    TRACE_DEBUG("Fail to parse: log2_max_frame_num_minus4 is %u. (%d)", log2_frame_num, __LINE__);
    return -1;
  }
  log2_max_frame_num_minus4 = static_cast<int>(log2_frame_num);
  MaxFrameNum = 1 << (log2_max_frame_num_minus4 + 4);
  pic_order_cnt_type = static_cast<int>(Ue(bs));
  if (pic_order_cnt_type == 0) {
    const uint32_t log2_lsb = Ue(bs);
    if (log2_lsb > kMaxLog2Minus4) {
      TRACE_DEBUG("Fail to parse: log2_max_pic_order_cnt_lsb_minus4 is %u. (%d)", log2_lsb,
                  __LINE__);
      return -1;
    }
    log2_max_pic_order_cnt_lsb_minus4 = static_cast<int>(log2_lsb);
  } else if (pic_order_cnt_type == 1) {
    delta_pic_order_always_zero_flag = F(bs);
    offset_for_non_ref_pic = Se(bs);
    offset_for_top_to_bottom_field = Se(bs);
    const uint32_t cycle = Ue(bs);
    if (cycle > 256) {
      TRACE_DEBUG("num_ref_frames_in_pic_order_cnt_cycle exceed %d,line (%d)", 256, 1087);
      return -1;
    }
    num_ref_frames_in_pic_order_cnt_cycle = static_cast<int>(cycle);
    for (uint32_t i = 0; i < cycle; ++i) offset_for_ref_frame[i] = Se(bs);
  }
  const uint32_t refs = Ue(bs);
  gaps_in_frame_num_value_allowed_flag = F(bs);
  if (refs > 16) {
    TRACE_DEBUG("Fail to parse: num_ref_frames exceed.(%d)", 1100);
    return -1;
  }
  num_ref_frames = static_cast<int>(refs);
  pic_width_in_mbs_minus1 = static_cast<int>(Ue(bs));
  pic_height_in_map_units_minus1 = static_cast<int>(Ue(bs));
  frame_mbs_only_flag = F(bs);
  mb_adaptive_frame_field_flag = frame_mbs_only_flag ? false : F(bs);
  direct_8x8_inference_flag = F(bs);
  frame_cropping_flag = F(bs);
  if (frame_cropping_flag) {
    frame_crop_left_offset = static_cast<int>(Ue(bs));
    frame_crop_right_offset = static_cast<int>(Ue(bs));
    frame_crop_top_offset = static_cast<int>(Ue(bs));
    frame_crop_bottom_offset = static_cast<int>(Ue(bs));
  } else {
    frame_crop_left_offset = frame_crop_right_offset = 0;
    frame_crop_top_offset = frame_crop_bottom_offset = 0;
  }
  DeriveSize();
  vui_parameters_present_flag = F(bs);
  ParseVui(vui_parameters_present_flag);
  if (bs->failed) {
    // The unit ended inside its syntax: a damaged or cut SPS.
    TRACE_DEBUG("Fail to parse: SPS is truncated. (%d)", __LINE__);
    return -1;
  }
  valid = true;
  return 0;
}

int SpsH264::ParseHrd(HrdH264* hrd) {
  BitstreamH26X* bs = &nalu_->bitstream;
  const uint32_t cpb = Ue(bs);
  hrd->bit_rate_scale = U(bs, 4);
  hrd->cpb_size_scale = U(bs, 4);
  if (cpb >= 32) {
    TRACE_DEBUG("cpb_cnt_minus1 exceeds %d,line %d\n", 32, 391);
    return -1;
  }
  hrd->cpb_cnt_minus1 = static_cast<int>(cpb);
  for (uint32_t i = 0; i <= cpb; ++i) {
    hrd->bit_rate_value_minus1[i] = static_cast<int>(Ue(bs));
    hrd->cpb_size_value_minus1[i] = static_cast<int>(Ue(bs));
    hrd->cbr_flag[i] = F(bs);
  }
  hrd->initial_cpb_removal_delay_length_minus1 = U(bs, 5);
  hrd->cpb_removal_delay_length_minus1 = U(bs, 5);
  hrd->dpb_output_delay_length_minus1 = U(bs, 5);
  hrd->time_offset_length = U(bs, 5);
  return 0;
}

int SpsH264::ParseVui(bool present) {
  if (!present) return 0;
  BitstreamH26X* bs = &nalu_->bitstream;
  VuiH264& v = vui;
  v.aspect_ratio_info_present_flag = F(bs);
  if (v.aspect_ratio_info_present_flag) {
    v.aspect_ratio_idc = U(bs, 8);
    if (v.aspect_ratio_idc == 255) {
      v.sar_width = U(bs, 16);
      v.sar_height = U(bs, 16);
    }
  }
  v.overscan_info_present_flag = F(bs);
  if (v.overscan_info_present_flag) v.overscan_appropriate_flag = F(bs);
  v.video_signal_type_present_flag = F(bs);
  if (v.video_signal_type_present_flag) {
    v.video_format = U(bs, 3);
    v.video_full_range_flag = F(bs);
    v.colour_description_present_flag = F(bs);
    if (v.colour_description_present_flag) {
      v.colour_primaries = U(bs, 8);
      v.transfer_characteristics = U(bs, 8);
      v.matrix_coefficients = U(bs, 8);
    }
  }
  v.chroma_loc_info_present_flag = F(bs);
  if (v.chroma_loc_info_present_flag) {
    v.chroma_sample_loc_type_top_field = static_cast<int>(Ue(bs));
    v.chroma_sample_loc_type_bottom_field = static_cast<int>(Ue(bs));
  }
  v.timing_info_present_flag = F(bs);
  if (v.timing_info_present_flag) {
    v.num_units_in_tick = VlcH26X::ReadBits(bs, 32);
    v.time_scale = VlcH26X::ReadBits(bs, 32);
    v.fixed_frame_rate_flag = F(bs);
  }
  v.nal_hrd_parameters_present_flag = F(bs);
  if (v.nal_hrd_parameters_present_flag && ParseHrd(&v.nal_hrd) < 0) return -1;
  v.vcl_hrd_parameters_present_flag = F(bs);
  if (v.vcl_hrd_parameters_present_flag && ParseHrd(&v.vcl_hrd) < 0) return -1;
  if (v.nal_hrd_parameters_present_flag || v.vcl_hrd_parameters_present_flag) {
    v.low_delay_hrd_flag = F(bs);
  }
  v.pic_struct_present_flag = F(bs);
  v.bitstream_restriction_flag = F(bs);
  if (v.bitstream_restriction_flag) {
    v.motion_vectors_over_pic_boundaries_flag = F(bs);
    v.max_bytes_per_pic_denom = static_cast<int>(Ue(bs));
    v.max_bits_per_mb_denom = static_cast<int>(Ue(bs));
    v.log2_max_mv_length_horizontal = static_cast<int>(Ue(bs));
    v.log2_max_mv_length_vertical = static_cast<int>(Ue(bs));
    v.max_num_reorder_frames = static_cast<int>(Ue(bs));
    v.max_dec_frame_buffering = static_cast<int>(Ue(bs));
  }
  return 0;
}

uint32_t SpsH264::WriteSps() {
  nalu_->nal_unit_type = 7;
  nalu_->nal_ref_idc = 3;
  nalu_->bitstream.Clear();
  Writer w{&nalu_->bitstream};
  if (!AcceptedProfile(profile_idc)) {
    TRACE_DEBUG("Fail to parse: Profile is not supported %d. (%d)", profile_idc, 1170);
    return static_cast<uint32_t>(-1);
  }
  w.Bits(8, profile_idc);
  for (bool flag : constraint_set_flag) w.Flag(flag);
  w.Bits(4, reserved_zero_4bits);
  w.Bits(8, level_idc);
  w.Ue(seq_parameter_set_id);
  if (HighProfile(profile_idc)) {
    w.Ue(chroma_format_idc);
    if (chroma_format_idc == 3) w.Flag(separate_colour_plane_flag);
    w.Ue(bit_depth_luma_minus8);
    w.Ue(bit_depth_chroma_minus8);
    if (bit_depth_luma_minus8 > 8 || bit_depth_chroma_minus8 > 8) {
      TRACE_DEBUG("Fail to parse: Unsupported bit depth. (%d)", 1202);
      return static_cast<uint32_t>(-1);
    }
    w.Flag(qpprime_y_zero_transform_bypass_flag);
    w.Flag(seq_scaling_matrix_present_flag);
    if (seq_scaling_matrix_present_flag) {
      // Explicit lists cannot be written back.
      if (HasExplicitScalingList()) return static_cast<uint32_t>(-1);
      const int lists = chroma_format_idc == 3 ? 12 : 8;
      for (int i = 0; i < lists; ++i) w.Flag(false);
    }
  }
  w.Ue(log2_max_frame_num_minus4);
  w.Ue(pic_order_cnt_type);
  if (pic_order_cnt_type == 0) {
    w.Ue(log2_max_pic_order_cnt_lsb_minus4);
  } else if (pic_order_cnt_type == 1) {
    w.Flag(delta_pic_order_always_zero_flag);
    w.Se(offset_for_non_ref_pic);
    w.Se(offset_for_top_to_bottom_field);
    w.Ue(num_ref_frames_in_pic_order_cnt_cycle);
    for (int i = 0; i < num_ref_frames_in_pic_order_cnt_cycle && i < 256; ++i) {
      w.Se(offset_for_ref_frame[i]);
    }
  }
  w.Ue(num_ref_frames);
  w.Flag(gaps_in_frame_num_value_allowed_flag);
  w.Ue(pic_width_in_mbs_minus1);
  w.Ue(pic_height_in_map_units_minus1);
  w.Flag(frame_mbs_only_flag);
  if (!frame_mbs_only_flag) w.Flag(mb_adaptive_frame_field_flag);
  w.Flag(direct_8x8_inference_flag);
  w.Flag(frame_cropping_flag);
  if (frame_cropping_flag) {
    w.Ue(frame_crop_left_offset);
    w.Ue(frame_crop_right_offset);
    w.Ue(frame_crop_top_offset);
    w.Ue(frame_crop_bottom_offset);
  }
  w.Flag(vui_parameters_present_flag);
  if (!w.ok) return static_cast<uint32_t>(-1);
  WriteVui(vui_parameters_present_flag);
  return 0;
}

void SpsH264::WriteHrd(const HrdH264& hrd) {
  BitstreamH26X* bs = &nalu_->bitstream;
  VlcH26X::WriteVlcSymbol(bs, hrd.cpb_cnt_minus1);
  VlcH26X::WriteBits(bs, 4, hrd.bit_rate_scale);
  VlcH26X::WriteBits(bs, 4, hrd.cpb_size_scale);
  for (int i = 0; i <= hrd.cpb_cnt_minus1 && i < 32; ++i) {
    VlcH26X::WriteVlcSymbol(bs, static_cast<uint32_t>(hrd.bit_rate_value_minus1[i]));
    VlcH26X::WriteVlcSymbol(bs, static_cast<uint32_t>(hrd.cpb_size_value_minus1[i]));
    VlcH26X::WriteFlag(bs, hrd.cbr_flag[i]);
  }
  VlcH26X::WriteBits(bs, 5, hrd.initial_cpb_removal_delay_length_minus1);
  VlcH26X::WriteBits(bs, 5, hrd.cpb_removal_delay_length_minus1);
  VlcH26X::WriteBits(bs, 5, hrd.dpb_output_delay_length_minus1);
  VlcH26X::WriteBits(bs, 5, hrd.time_offset_length);
}

void SpsH264::WriteVui(bool present) {
  if (!present) return;
  BitstreamH26X* bs = &nalu_->bitstream;
  const VuiH264& v = vui;
  // A parsed SPS holds only values its reads produced, so they fit; unsigned
  // views keep a damaged one from asserting.
  auto ue = [bs](int value) { VlcH26X::WriteVlcSymbol(bs, static_cast<uint32_t>(value)); };
  auto bits = [bs](int n, int value) {
    VlcH26X::WriteBits(bs, n, static_cast<int64_t>(static_cast<uint32_t>(value)) &
                                  ((int64_t{1} << n) - 1));
  };
  VlcH26X::WriteFlag(bs, v.aspect_ratio_info_present_flag);
  if (v.aspect_ratio_info_present_flag) {
    bits(8, v.aspect_ratio_idc);
    if (v.aspect_ratio_idc == 255) {
      bits(16, v.sar_width);
      bits(16, v.sar_height);
    }
  }
  VlcH26X::WriteFlag(bs, v.overscan_info_present_flag);
  if (v.overscan_info_present_flag) VlcH26X::WriteFlag(bs, v.overscan_appropriate_flag);
  VlcH26X::WriteFlag(bs, v.video_signal_type_present_flag);
  if (v.video_signal_type_present_flag) {
    bits(3, v.video_format);
    VlcH26X::WriteFlag(bs, v.video_full_range_flag);
    VlcH26X::WriteFlag(bs, v.colour_description_present_flag);
    if (v.colour_description_present_flag) {
      bits(8, v.colour_primaries);
      bits(8, v.transfer_characteristics);
      bits(8, v.matrix_coefficients);
    }
  }
  VlcH26X::WriteFlag(bs, v.chroma_loc_info_present_flag);
  if (v.chroma_loc_info_present_flag) {
    ue(v.chroma_sample_loc_type_top_field);
    ue(v.chroma_sample_loc_type_bottom_field);
  }
  VlcH26X::WriteFlag(bs, v.timing_info_present_flag);
  if (v.timing_info_present_flag) {
    VlcH26X::WriteBits(bs, 32, v.num_units_in_tick);
    VlcH26X::WriteBits(bs, 32, v.time_scale);
    VlcH26X::WriteFlag(bs, v.fixed_frame_rate_flag);
  }
  VlcH26X::WriteFlag(bs, v.nal_hrd_parameters_present_flag);
  if (v.nal_hrd_parameters_present_flag) WriteHrd(v.nal_hrd);
  VlcH26X::WriteFlag(bs, v.vcl_hrd_parameters_present_flag);
  if (v.vcl_hrd_parameters_present_flag) WriteHrd(v.vcl_hrd);
  if (v.nal_hrd_parameters_present_flag || v.vcl_hrd_parameters_present_flag) {
    VlcH26X::WriteFlag(bs, v.low_delay_hrd_flag);
  }
  VlcH26X::WriteFlag(bs, v.pic_struct_present_flag);
  VlcH26X::WriteFlag(bs, v.bitstream_restriction_flag);
  if (v.bitstream_restriction_flag) {
    VlcH26X::WriteFlag(bs, v.motion_vectors_over_pic_boundaries_flag);
    ue(v.max_bytes_per_pic_denom);
    ue(v.max_bits_per_mb_denom);
    ue(v.log2_max_mv_length_horizontal);
    ue(v.log2_max_mv_length_vertical);
    ue(v.max_num_reorder_frames);
    ue(v.max_dec_frame_buffering);
  }
}

void SpsH264::SetCroppedWidth(int w) {
  width = w;
  const int64_t right =
      (16 * int64_t{pic_width_in_mbs_minus1} - 2 * int64_t{frame_crop_left_offset} - w + 16) >> 1;
  frame_crop_right_offset = static_cast<int>(right);
  if (right != 0) frame_cropping_flag = true;
}

void SpsH264::SetCroppedHeight(int h) {
  height = h;
  const int64_t coded = (8 * int64_t{pic_height_in_map_units_minus1} + 8) *
                        (2 - (frame_mbs_only_flag ? 1 : 0));
  const int64_t bottom = (2 * (coded - frame_crop_top_offset) - h) >> 1;
  frame_crop_bottom_offset = static_cast<int>(bottom);
  if (bottom != 0) frame_cropping_flag = true;
}

int PpsH264::ParsePps(const SpsTableH264& sps_table) {
  BitstreamH26X* bs = &nalu_->bitstream;
  const uint32_t pps_id = Ue(bs);
  const uint32_t sps_id = Ue(bs);
  entropy_coding_mode_flag = F(bs);
  if (sps_id > 31 || !sps_table[sps_id] || pps_id > 255) {
    TRACE_DEBUG("Wrong SPS id or PPS id.");
    return -1;
  }
  const SpsH264& sps = *sps_table[sps_id];
  pic_parameter_set_id = static_cast<int>(pps_id);
  seq_parameter_set_id = static_cast<int>(sps_id);
  bottom_field_pic_order_in_frame_present_flag = F(bs);
  const uint32_t groups = Ue(bs);
  if (groups > 8) {
    TRACE_DEBUG("MAXnum_slice_groups_minus1 exceed %d. (%d)", 8, 1443);
    return -1;
  }
  num_slice_groups_minus1 = static_cast<int>(groups);
  if (groups > 0) {
    slice_group_map_type = static_cast<int>(Ue(bs));
    if (slice_group_map_type == 0) {
      for (uint32_t i = 0; i <= groups; ++i) run_length_minus1[i] = static_cast<int>(Ue(bs));
    } else if (slice_group_map_type == 2) {
      for (uint32_t i = 0; i < groups; ++i) {
        top_left[i] = static_cast<int>(Ue(bs));
        bottom_right[i] = static_cast<int>(Ue(bs));
      }
    } else if (slice_group_map_type >= 3 && slice_group_map_type <= 5) {
      slice_group_change_direction_flag = F(bs);
      slice_group_change_rate_minus1 = static_cast<int>(Ue(bs));
    } else if (slice_group_map_type == 6) {
      const uint32_t size_minus1 = Ue(bs);
      // Never more map units than the picture has: bounds the allocation.
      const uint64_t limit = sps.valid ? sps.MapUnits() : 139264;
      if (uint64_t{size_minus1} + 1 > limit) {
        TRACE_DEBUG("Fail to parse: pic_size_in_map_units_minus1 %u exceeds %llu. (%d)",
                    size_minus1, static_cast<unsigned long long>(limit), __LINE__);
        return -1;
      }
      pic_size_in_map_units_minus1 = static_cast<int>(size_minus1);
      const int bits = groups + 1 > 4 ? 3 : (groups + 1 > 2 ? 2 : 1);
      slice_group_id.resize(size_minus1 + 1);
      for (uint8_t& id : slice_group_id) {
        id = static_cast<uint8_t>(VlcH26X::ReadBits(bs, bits));
        if (bs->failed) break;
      }
    }
  }
  const uint32_t l0 = Ue(bs);
  const uint32_t l1 = Ue(bs);
  if (l0 > 15 || l1 > 15) {
    TRACE_DEBUG("num_ref_idx_l0/1_default_active exceeds 16. (%d)", 1499);
    return -1;
  }
  num_ref_idx_l0_default_active_minus1 = static_cast<int>(l0);
  num_ref_idx_l1_default_active_minus1 = static_cast<int>(l1);
  weighted_pred_flag = F(bs);
  weighted_bipred_idc = U(bs, 2);
  pic_init_qp_minus26 = Se(bs);
  pic_init_qs_minus26 = Se(bs);
  chroma_qp_index_offset = Se(bs);
  deblocking_filter_control_present_flag = F(bs);
  constrained_intra_pred_flag = F(bs);
  redundant_pic_cnt_present_flag = F(bs);
  if (VlcH26X::MoreRbspData(bs)) {
    transform_8x8_mode_flag = F(bs);
    pic_scaling_matrix_present_flag = F(bs);
    if (pic_scaling_matrix_present_flag) {
      const int lists =
          6 + (sps.chroma_format_idc == 3 ? 6 : 2) * (transform_8x8_mode_flag ? 1 : 0);
      for (int i = 0; i < lists; ++i) {
        pic_scaling_list_present_flag[i] = F(bs);
        if (!pic_scaling_list_present_flag[i]) continue;
        if (i < 6) {
          ParseScalingList(bs, ScalingList4x4[i], 16, &UseDefaultScalingMatrix4x4Flag[i]);
        } else {
          ParseScalingList(bs, ScalingList8x8[i - 6], 64, &UseDefaultScalingMatrix8x8Flag[i - 6]);
        }
      }
    }
    second_chroma_qp_index_offset = Se(bs);
  } else {
    second_chroma_qp_index_offset = chroma_qp_index_offset;
  }
  if (bs->failed) {
    TRACE_DEBUG("Fail to parse: PPS is truncated. (%d)", __LINE__);
    return -1;
  }
  valid = true;
  return 0;
}

}  // namespace TavroRTC
