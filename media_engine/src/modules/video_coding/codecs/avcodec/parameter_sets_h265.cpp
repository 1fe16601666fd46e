#include "modules/video_coding/codecs/avcodec/parameter_sets_h265.h"

#include <algorithm>

#include "system_wrappers/interface/trace.h"

namespace TavroRTC {
namespace {

#define LOG_D(...) Trace::Add(kTraceDebug, kTraceVideo, 0, __VA_ARGS__)
// A sender's bytes can repeat these per picture.
#define LOG_E(...) TAVRO_TRACE_DROPS("damaged bitstreams", kTraceError, kTraceVideo, 0, __VA_ARGS__)
#define LOG_W(...) TAVRO_TRACE_DROPS("damaged bitstreams", kTraceWarning, kTraceVideo, 0, __VA_ARGS__)

uint32_t Bits(BitstreamH26X* bs, int n) { return VlcH26X::ReadBits(bs, n); }
uint8_t Flag(BitstreamH26X* bs) { return static_cast<uint8_t>(VlcH26X::ReadFlag(bs)); }
uint32_t Ue(BitstreamH26X* bs) { return VlcH26X::ReadUe(bs); }
int32_t Se(BitstreamH26X* bs) { return VlcH26X::ReadSe(bs); }
int Left(const BitstreamH26X* bs) { return VlcH26X::BitsLeft(bs); }

// The standard's level 6.2 limits.
constexpr int64_t kMaxLumaPs = 35651584;
constexpr int64_t kMaxPicSide = 16888;

const uint8_t kDefaultIntra8x8[64] = {
    16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 17, 16, 17, 16, 17, 18, 17, 18, 18, 17, 18, 21,
    19, 20, 21, 20, 19, 21, 24, 22, 22, 24, 24, 22, 22, 24, 25, 25, 27, 30, 27, 25, 25, 29,
    31, 35, 35, 31, 29, 36, 41, 44, 41, 36, 47, 54, 54, 47, 65, 70, 65, 88, 88, 115};
const uint8_t kDefaultInter8x8[64] = {
    16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 17, 17, 17, 17, 17, 18, 18, 18, 18, 18, 18, 20,
    20, 20, 20, 20, 20, 20, 24, 24, 24, 24, 24, 24, 24, 24, 25, 25, 25, 25, 25, 25, 25, 28,
    28, 28, 28, 28, 28, 33, 33, 33, 33, 33, 41, 41, 41, 41, 54, 54, 54, 71, 71, 91};

// Raster positions of the up-right diagonal scan of a blk x blk block.
struct DiagonalScan {
  int pos4[16];
  int pos8[64];
  DiagonalScan() {
    Fill(4, pos4);
    Fill(8, pos8);
  }
  static void Fill(int blk, int* out) {
    int i = 0;
    int x = 0;
    int y = 0;
    while (i < blk * blk) {
      while (y >= 0) {
        if (x < blk && y < blk) out[i++] = y * blk + x;
        --y;
        ++x;
      }
      y = x;
      x = 0;
    }
  }
};
const DiagonalScan& Scan() {
  static const DiagonalScan scan;
  return scan;
}

const int kSar[17][2] = {{0, 1},   {1, 1},   {12, 11}, {10, 11}, {16, 11}, {40, 33},
                         {24, 11}, {20, 11}, {32, 11}, {80, 33}, {18, 11}, {15, 11},
                         {64, 33}, {160, 99}, {4, 3},   {3, 2},   {2, 1}};

}  // namespace

int PtlH265::DecodeProfileTierLevel(Profile* p, BitstreamH26X* bs) {
  if (Left(bs) < 88) {
    LOG_D("Failed to parse: DecodeProfileTierLevel (%d)", __LINE__);
    return -1;
  }
  p->profile_space = static_cast<uint8_t>(Bits(bs, 2));
  p->tier_flag = Flag(bs);
  p->profile_idc = static_cast<uint8_t>(Bits(bs, 5));
  switch (p->profile_idc) {
    case 1: LOG_D("HEVC Main profile bitstream"); break;
    case 2: LOG_D("HEVC Main 10 profile bitstream"); break;
    case 3: LOG_D("HEVC Main STILL Picture profile bitstream"); break;
    case 4: LOG_D("HEVC Range Extension profile bitstream"); break;
    default: LOG_D("Unknown HEVC profile bitstream"); break;
  }
  for (int j = 0; j < 32; ++j) {
    p->profile_compatibility_flag[j] = Flag(bs);
    if (p->profile_idc == 0 && j > 0 && p->profile_compatibility_flag[j]) {
      p->profile_idc = static_cast<uint8_t>(j);
    }
  }
  p->progressive_source_flag = Flag(bs);
  p->interlaced_source_flag = Flag(bs);
  p->non_packed_constraint_flag = Flag(bs);
  p->frame_only_constraint_flag = Flag(bs);
  bs->position += 16 + 16 + 12;
  return 0;
}

int PtlH265::ParsePtl(PtlH265* ptl, BitstreamH26X* bs, int max_sub_minus1) {
  if (DecodeProfileTierLevel(&ptl->general, bs) < 0 ||
      Left(bs) < (max_sub_minus1 > 0 ? 24 : 8)) {
    LOG_D("Failed to parse: PTL information too short (%d)", __LINE__);
    return -1;
  }
  ptl->general.level_idc = static_cast<uint8_t>(Bits(bs, 8));
  if (max_sub_minus1 <= 0) return 0;
  for (int i = 0; i < max_sub_minus1; ++i) {
    ptl->sub_layer_profile_present_flag[i] = Flag(bs);
    ptl->sub_layer_level_present_flag[i] = Flag(bs);
  }
  for (int i = max_sub_minus1; i < 8; ++i) Bits(bs, 2);
  for (int i = 0; i < max_sub_minus1; ++i) {
    if (ptl->sub_layer_profile_present_flag[i] &&
        DecodeProfileTierLevel(&ptl->sub_layer[i], bs) < 0) {
      LOG_D("Failed to parse: PTL information for sublayer %i too short (%d)", i, __LINE__);
      return -1;
    }
    if (ptl->sub_layer_level_present_flag[i]) {
      if (Left(bs) < 8) {
        LOG_D("Failed to parse: Not enough data for sublayer %d level_idc (%d)", i, __LINE__);
        return -1;
      }
      ptl->sub_layer[i].level_idc = static_cast<uint8_t>(Bits(bs, 8));
    }
  }
  return 0;
}

namespace {

void ParseSubLayerHrd(BitstreamH26X* bs, uint32_t cpbs, bool sub_pic) {
  for (uint32_t i = 0; i < cpbs; ++i) {
    Ue(bs);
    Ue(bs);
    if (sub_pic) {
      Ue(bs);
      Ue(bs);
    }
    Flag(bs);
  }
}

}  // namespace

int ParseHrd(BitstreamH26X* bs, bool common, int sub_layers) {
  uint8_t nal = 0;
  uint8_t vcl = 0;
  uint8_t sub_pic = 0;
  if (common) {
    nal = Flag(bs);
    vcl = Flag(bs);
    if (nal || vcl) {
      sub_pic = Flag(bs);
      if (sub_pic) Bits(bs, 8 + 5 + 1 + 5);
      Bits(bs, 4 + 4);
      if (sub_pic) Bits(bs, 4);
      Bits(bs, 5 + 5 + 5);
    }
  }
  for (int i = 0; i < sub_layers; ++i) {
    const uint8_t general = Flag(bs);
    uint8_t within = 1;
    if (!general) within = Flag(bs);
    uint8_t low_delay = 0;
    if (within) {
      Ue(bs);
    } else {
      low_delay = Flag(bs);
    }
    uint32_t cpb_cnt_minus1 = 0;
    if (!low_delay) cpb_cnt_minus1 = Ue(bs);
    if (cpb_cnt_minus1 > 31) {
      LOG_E("nb_cpb %d invalid (%d)", static_cast<int>(cpb_cnt_minus1 + 1), __LINE__);
      return -1;
    }
    if (nal) ParseSubLayerHrd(bs, cpb_cnt_minus1 + 1, sub_pic);
    if (vcl) ParseSubLayerHrd(bs, cpb_cnt_minus1 + 1, sub_pic);
  }
  return 0;
}

int VpsH265::Parse(VpsH265* v, BitstreamH26X* bs) {
  v->valid = false;
  if (bs->bytes.empty()) {
    LOG_E("Failed to parse: Stream buffer allocation Failed. (%d)", __LINE__);
    return -1;
  }
  const uint32_t id = Bits(bs, 4);
  if (id > 15) {
    LOG_E("Failed to parse: VPS id out of range. (%d)", __LINE__);
    return -1;
  }
  v->vps_video_parameter_set_id = static_cast<int32_t>(id);
  v->vps_base_layer_internal_flag = Flag(bs);
  v->vps_base_layer_available_flag = Flag(bs);
  v->vps_max_layers_minus1 = static_cast<int32_t>(Bits(bs, 6));
  const uint32_t max_sub = Bits(bs, 3);
  v->vps_temporal_id_nesting_flag = Flag(bs);
  const uint32_t reserved = Bits(bs, 16);
  v->vps_reserved_0xffff_16bits = static_cast<int32_t>(reserved);
  if (reserved != 0xFFFF) {
    LOG_E("Failed to parse: vps_reserved_0xffff_16bits is not 0xffff. (%d)", __LINE__);
    return -1;
  }
  if (max_sub > 6) {
    LOG_E("Failed to parse: vps_max_sub_layers_minus1 (%d) out of range. (%d)",
          static_cast<int>(max_sub), __LINE__);
    return -1;
  }
  v->vps_max_sub_layers_minus1 = static_cast<int32_t>(max_sub);
  if (PtlH265::ParsePtl(&v->ptl, bs, v->vps_max_sub_layers_minus1) < 0) {
    LOG_D("Failed to ParsePtl. (%d)", __LINE__);
    return -1;
  }
  v->vps_sub_layer_ordering_info_present_flag = Flag(bs);
  for (uint32_t i = v->vps_sub_layer_ordering_info_present_flag ? 0 : max_sub; i <= max_sub;
       ++i) {
    const uint32_t dec = Ue(bs);
    const uint32_t reorder = Ue(bs);
    const uint32_t latency = Ue(bs);
    if (dec > 15) {
      LOG_E("Failed to parse: vps_max_dec_pic_buffering_minus1 (%d) out of range. (%d)",
            static_cast<int>(dec), __LINE__);
      return -1;
    }
    if (reorder > dec) {
      LOG_E("Failed to parse: vps_max_num_reorder_pics (%d) out of range. (%d)",
            static_cast<int>(reorder), __LINE__);
      return -1;
    }
    v->vps_max_dec_pic_buffering_minus1[i] = static_cast<int32_t>(dec);
    v->vps_max_num_reorder_pics[i] = static_cast<int32_t>(reorder);
    v->vps_max_latency_increase_plus1[i] = static_cast<int32_t>(latency);
  }
  v->vps_max_layer_id = static_cast<int32_t>(Bits(bs, 6));
  const uint32_t sets = Ue(bs);
  const int64_t skip = int64_t{sets} * (v->vps_max_layer_id + 1);
  if (sets > 1023 || Left(bs) < skip) {
    LOG_E("Failed to parse: too many layer_id included_flags (%d)", __LINE__);
    return -1;
  }
  v->vps_num_layer_sets_minus1 = static_cast<int32_t>(sets);
  bs->position += static_cast<int32_t>(skip);
  v->vps_timing_info_present_flag = Flag(bs);
  if (v->vps_timing_info_present_flag) {
    v->vps_num_units_in_tick = Bits(bs, 32);
    v->vps_time_scale = Bits(bs, 32);
    v->vps_poc_proportional_to_timing_flag = Flag(bs);
    if (v->vps_poc_proportional_to_timing_flag) {
      v->vps_num_ticks_poc_diff_one_minus1 = static_cast<int32_t>(Ue(bs));
    }
    const uint32_t hrds = Ue(bs);
    if (hrds > sets + 1) {
      LOG_E("Failed to parse: vps_num_hrd_parameters (%d) is invalid (%d)",
            static_cast<int>(hrds), __LINE__);
      return -1;
    }
    v->vps_num_hrd_parameters = static_cast<int32_t>(hrds);
    for (uint32_t i = 0; i < hrds; ++i) {
      Ue(bs);  // hrd_layer_set_idx
      const bool cprms = i == 0 ? true : Flag(bs) != 0;
      ParseHrd(bs, cprms, v->vps_max_sub_layers_minus1 + 1);
    }
  }
  Flag(bs);  // vps_extension_flag
  // A failed read or a read past the stop bit: the unit was cut short.
  if (bs->failed || Left(bs) < 1) {
    LOG_E("Failed to parse: Overread VPS. (%d)", __LINE__);
    return -1;
  }
  v->valid = true;
  return 0;
}

int ShortTermRpsH265::Parse(ShortTermRpsH265* set, BitstreamH26X* bs, int idx,
                            bool in_slice_header, const SpsH265& sps) {
  *set = ShortTermRpsH265();
  const int64_t num_sets = sps.num_short_term_ref_pic_sets;
  uint8_t predict = 0;
  if (idx != 0 && num_sets > 0) predict = Flag(bs);
  if (predict) {
    const ShortTermRpsH265* ref = nullptr;
    if (in_slice_header) {
      const int64_t delta_idx = int64_t{Ue(bs)} + 1;
      if (delta_idx > num_sets) {
        LOG_D("Failed to parse: Invalid delta_idx: %d in slice header RPS (%d)",
              static_cast<int>(delta_idx), __LINE__);
        return -1;
      }
      ref = &sps.st_rps[num_sets - delta_idx];
      set->ref_num_delta_pocs = ref->num_delta_pocs;
    } else {
      ref = &sps.st_rps[idx - 1];
    }
    const uint8_t sign = Flag(bs);
    const int64_t abs_delta = int64_t{Ue(bs)} + 1;
    if (abs_delta > 32768) {
      LOG_D("Failed to parse: Invalid abs_delta_rps: %d in slice header RPS (%d)",
            static_cast<int>(abs_delta), __LINE__);
      return -1;
    }
    const int32_t delta_rps = static_cast<int32_t>((1 - 2 * sign) * abs_delta);
    int k = 0;
    for (int j = 0; j <= ref->num_delta_pocs; ++j) {
      const uint8_t used = Flag(bs);
      uint8_t use_delta = used;
      if (!used) use_delta = Flag(bs);
      if (!used && !use_delta) continue;
      if (k >= 15) {
        LOG_D("Failed to parse: Invalid num_delta_pocs:: %d  (%d)", k + 1, __LINE__);
        return -1;
      }
      const int32_t d = j < ref->num_delta_pocs ? delta_rps + ref->delta_poc[j] : delta_rps;
      set->delta_poc[k] = d;
      set->used_by_curr_pic[k] = used;
      if (d < 0) {
        ++set->num_negative_pics;
      } else {
        ++set->num_positive_pics;
      }
      ++k;
    }
    set->num_delta_pocs = k;
    for (int i = 1; i < k; ++i) {
      const int32_t d = set->delta_poc[i];
      const uint8_t u = set->used_by_curr_pic[i];
      int j = i - 1;
      while (j >= 0 && set->delta_poc[j] > d) {
        set->delta_poc[j + 1] = set->delta_poc[j];
        set->used_by_curr_pic[j + 1] = set->used_by_curr_pic[j];
        --j;
      }
      set->delta_poc[j + 1] = d;
      set->used_by_curr_pic[j + 1] = u;
    }
    std::reverse(set->delta_poc, set->delta_poc + set->num_negative_pics);
    std::reverse(set->used_by_curr_pic, set->used_by_curr_pic + set->num_negative_pics);
    return 0;
  }
  const uint32_t neg = Ue(bs);
  const uint32_t pos = Ue(bs);
  // Each count alone and their sum must fit the 16 entries.
  if (neg > 15 || pos > 15 || neg + pos > 16) {
    LOG_D("Failed to parse: Too many refs in a short term RPS  (%d)", __LINE__);
    return -1;
  }
  set->num_negative_pics = static_cast<int32_t>(neg);
  set->num_positive_pics = static_cast<int32_t>(pos);
  set->num_delta_pocs = static_cast<int32_t>(neg + pos);
  int32_t poc = 0;
  for (uint32_t i = 0; i < neg + pos; ++i) {
    if (i == neg) poc = 0;
    const int64_t delta = int64_t{Ue(bs)} + 1;
    if (delta > 32768) {
      LOG_D("Failed to parse: Invalid value of delta_poc: %d  (%d)", static_cast<int>(delta),
            __LINE__);
      return -1;
    }
    poc = i < neg ? poc - static_cast<int32_t>(delta) : poc + static_cast<int32_t>(delta);
    set->delta_poc[i] = poc;
    set->used_by_curr_pic[i] = Flag(bs);
  }
  return 0;
}

void ScalingListH265::SetDefaults(ScalingListH265* lists) {
  for (int m = 0; m < 6; ++m) {
    for (int i = 0; i < 16; ++i) lists->coefficients[0][m][i] = 16;
    for (int size = 1; size < 4; ++size) {
      const uint8_t* src = m < 3 ? kDefaultIntra8x8 : kDefaultInter8x8;
      for (int i = 0; i < 64; ++i) lists->coefficients[size][m][Scan().pos8[i]] = src[i];
    }
    lists->dc[0][m] = 16;
    lists->dc[1][m] = 16;
  }
}

int ScalingListH265::Parse(ScalingListH265* lists, BitstreamH26X* bs, int chroma_format_idc) {
  for (int size = 0; size < 4; ++size) {
    const int coefs = size == 0 ? 16 : 64;
    for (int m = 0; m < 6; m += size == 3 ? 3 : 1) {
      if (!Flag(bs)) {
        int64_t delta = Ue(bs);
        if (delta == 0) continue;
        if (size == 3) delta *= 3;
        if (delta > m) {
          LOG_D("Failed to parse: Invalid delta in scaling list data: %d (%d)",
                static_cast<int>(delta), __LINE__);
          return -1;
        }
        const int from = m - static_cast<int>(delta);
        std::copy(lists->coefficients[size][from], lists->coefficients[size][from] + coefs,
                  lists->coefficients[size][m]);
        if (size > 1) lists->dc[size - 2][m] = lists->dc[size - 2][from];
        continue;
      }
      int next = 8;
      if (size > 1) {
        next = static_cast<int>((int64_t{Se(bs)} + 8) & 0xFF);
        lists->dc[size - 2][m] = static_cast<uint8_t>(next);
      }
      for (int i = 0; i < coefs; ++i) {
        next = static_cast<int>((int64_t{next} + Se(bs)) & 0xFF);
        const int at = size == 0 ? Scan().pos4[i] : Scan().pos8[i];
        lists->coefficients[size][m][at] = static_cast<uint8_t>(next);
      }
    }
  }
  if (chroma_format_idc == 3) {
    for (int m : {1, 2, 4, 5}) {
      std::copy(lists->coefficients[2][m], lists->coefficients[2][m] + 64,
                lists->coefficients[3][m]);
      lists->dc[1][m] = lists->dc[0][m];
    }
  }
  return 0;
}

int SpsH265::ParseVuiTiming(SpsH265* sps, BitstreamH26X* bs) {
  VuiH265& v = sps->vui;
  v.vui_timing_info_present_flag = Flag(bs);
  if (v.vui_timing_info_present_flag) {
    if (Left(bs) < 66) {
      LOG_D("Strange VUI timing information, retrying... (%d)", __LINE__);
      return -1;
    }
    v.vui_num_units_in_tick = Bits(bs, 32);
    v.vui_time_scale = Bits(bs, 32);
    v.vui_poc_proportional_to_timing_flag = Flag(bs);
    if (v.vui_poc_proportional_to_timing_flag) {
      v.vui_num_ticks_poc_diff_one_minus1 = static_cast<int32_t>(Ue(bs));
    }
    v.vui_hrd_parameters_present_flag = Flag(bs);
    if (v.vui_hrd_parameters_present_flag) ParseHrd(bs, true, sps->sps_max_sub_layers_minus1 + 1);
  }
  v.bitstream_restriction_flag = Flag(bs);
  if (v.bitstream_restriction_flag) {
    if (Left(bs) < 8) {
      LOG_D("Strange VUI bitstream restriction information, retrying... (%d)", __LINE__);
      return -1;
    }
    v.tiles_fixed_structure_flag = Flag(bs);
    v.motion_vectors_over_pic_boundaries_flag = Flag(bs);
    v.restricted_ref_pic_lists_flag = Flag(bs);
    v.min_spatial_segmentation_idc = static_cast<int32_t>(Ue(bs));
    v.max_bytes_per_pic_denom = static_cast<int32_t>(Ue(bs));
    v.max_bits_per_min_cu_denom = static_cast<int32_t>(Ue(bs));
    v.log2_max_mv_length_horizontal = static_cast<int32_t>(Ue(bs));
    v.log2_max_mv_length_vertical = static_cast<int32_t>(Ue(bs));
  }
  if (bs->failed || Left(bs) <= 0) {
    LOG_D("Overread in VUI, retrying from timeing info... (%d)", __LINE__);
    return -1;
  }
  return 0;
}

int SpsH265::ParseVui(SpsH265* sps, BitstreamH26X* bs) {
  VuiH265& v = sps->vui;
  LOG_D("Decoding VUI  (%d)", __LINE__);
  if (Flag(bs)) {
    const uint32_t idc = Bits(bs, 8);
    if (idc <= 16) {
      v.sar_width = kSar[idc][0];
      v.sar_height = kSar[idc][1];
    } else if (idc == 255) {
      v.sar_width = static_cast<int32_t>(Bits(bs, 16));
      v.sar_height = static_cast<int32_t>(Bits(bs, 16));
    } else {
      LOG_D("Unknown SAR index: %u. (%d)", idc, __LINE__);
    }
  }
  v.overscan_info_present_flag = Flag(bs);
  if (v.overscan_info_present_flag) v.overscan_appropriate_flag = Flag(bs);
  v.video_signal_type_present_flag = Flag(bs);
  if (v.video_signal_type_present_flag) {
    v.video_format = static_cast<uint8_t>(Bits(bs, 3));
    v.video_full_range_flag = Flag(bs);
    v.colour_description_present_flag = Flag(bs);
    if (v.colour_description_present_flag) {
      v.colour_primaries = static_cast<uint8_t>(Bits(bs, 8));
      v.transfer_characteristics = static_cast<uint8_t>(Bits(bs, 8));
      v.matrix_coeffs = static_cast<uint8_t>(Bits(bs, 8));
    }
  }
  v.chroma_loc_info_present_flag = Flag(bs);
  if (v.chroma_loc_info_present_flag) {
    v.chroma_sample_loc_type_top_field = static_cast<int32_t>(Ue(bs));
    v.chroma_sample_loc_type_bottom_field = static_cast<int32_t>(Ue(bs));
  }
  v.neutral_chroma_indication_flag = Flag(bs);
  v.field_seq_flag = Flag(bs);
  v.frame_field_info_present_flag = Flag(bs);
  const int32_t window_position = bs->position;
  const bool failed_before = bs->failed;
  v.default_display_window_flag = Flag(bs);
  if (v.default_display_window_flag) {
    const int sub_w = sps->chroma_format_idc == 1 || sps->chroma_format_idc == 2 ? 2 : 1;
    const int sub_h = sps->chroma_format_idc == 1 ? 2 : 1;
    v.def_disp_win_left_offset = int64_t{Ue(bs)} * sub_w;
    v.def_disp_win_right_offset = int64_t{Ue(bs)} * sub_w;
    v.def_disp_win_top_offset = int64_t{Ue(bs)} * sub_h;
    v.def_disp_win_bottom_offset = int64_t{Ue(bs)} * sub_h;
  }
  if (ParseVuiTiming(sps, bs) == 0) return 0;
  bs->position = window_position;
  bs->failed = failed_before;
  return ParseVuiTiming(sps, bs);
}

int SpsH265::Parse(SpsH265* s, BitstreamH26X* bs, const VpsTableH265& vps_table) {
  *s = SpsH265();
  if (bs->bytes.empty()) {
    LOG_E("Failed to parse: Stream buffer allocation Failed. (%d)", __LINE__);
    return -1;
  }
  const uint32_t vps_id = Bits(bs, 4);
  if (vps_id > 15) {
    LOG_E("Failed to parse: VPS id out of range. (%d)", __LINE__);
    return -1;
  }
  if (!vps_table[vps_id]) {
    LOG_D("Failed to parse: VPS %d does not exist. (%d)", static_cast<int>(vps_id), __LINE__);
    return -1;
  }
  s->sps_video_parameter_set_id = static_cast<int32_t>(vps_id);
  const uint32_t max_sub = Bits(bs, 3);
  if (max_sub > 6) {
    LOG_D("Failed to parse: sps_max_sub_layers: %d out of range. (%d)",
          static_cast<int>(max_sub + 1), __LINE__);
    return -1;
  }
  s->sps_max_sub_layers_minus1 = static_cast<int32_t>(max_sub);
  s->sps_temporal_id_nesting_flag = Flag(bs);
  if (PtlH265::ParsePtl(&s->ptl, bs, s->sps_max_sub_layers_minus1) < 0) {
    LOG_D("Failed to ParsePtl. (%d)", __LINE__);
    return -1;
  }
  const uint32_t sps_id = Ue(bs);
  if (sps_id > 15) {
    LOG_D("Failed to parse: SPS id out of range: %d. (%d)", static_cast<int>(sps_id), __LINE__);
    return -1;
  }
  s->sps_seq_parameter_set_id = static_cast<int32_t>(sps_id);
  const uint32_t chroma = Ue(bs);
  if (chroma > 3) {
    LOG_D("Failed to parse: chroma_format_idc %d is invalid. (%d)", static_cast<int>(chroma),
          __LINE__);
    return -1;
  }
  s->chroma_format_idc = static_cast<int32_t>(chroma);
  if (chroma == 3) s->separate_colour_plane_flag = Flag(bs);
  if (s->separate_colour_plane_flag) s->chroma_format_idc = 0;
  s->pic_width_bit_position = bs->position;
  s->pic_width_in_luma_samples = Ue(bs);
  s->pic_height_in_luma_samples = Ue(bs);
  const int64_t w = s->pic_width_in_luma_samples;
  const int64_t h = s->pic_height_in_luma_samples;
  // Checked before anything is derived from the size.
  if (w == 0 || h == 0 || w > kMaxPicSide || h > kMaxPicSide || w * h > kMaxLumaPs) {
    LOG_D("Failed to parse: picture size %dx%d out of range. (%d)", static_cast<int>(w),
          static_cast<int>(h), __LINE__);
    return -1;
  }
  s->conformance_window_flag = Flag(bs);
  if (s->conformance_window_flag) {
    s->conf_win_left_offset = Ue(bs);
    s->conf_win_right_offset = Ue(bs);
    s->conf_win_top_offset = Ue(bs);
    s->conf_win_bottom_offset = Ue(bs);
  }
  s->conf_win_end_bit_position = bs->position;
  const int sub_w = s->chroma_format_idc == 1 || s->chroma_format_idc == 2 ? 2 : 1;
  const int sub_h = s->chroma_format_idc == 1 ? 2 : 1;
  s->conf_win_left = int64_t{s->conf_win_left_offset} * sub_w;
  s->conf_win_right = int64_t{s->conf_win_right_offset} * sub_w;
  s->conf_win_top = int64_t{s->conf_win_top_offset} * sub_h;
  s->conf_win_bottom = int64_t{s->conf_win_bottom_offset} * sub_h;
  // A window that leaves no picture would give a size of 0 or below.
  if (s->conf_win_left + s->conf_win_right >= w || s->conf_win_top + s->conf_win_bottom >= h) {
    LOG_D("Failed to parse: conformance window out of range. (%d)", __LINE__);
    return -1;
  }
  s->cropped_width = static_cast<int32_t>(w - s->conf_win_left - s->conf_win_right);
  s->cropped_height = static_cast<int32_t>(h - s->conf_win_top - s->conf_win_bottom);
  s->bit_depth_luma_minus8 = Ue(bs);
  s->bit_depth_chroma_minus8 = Ue(bs);
  if (s->chroma_format_idc != 0 && s->bit_depth_luma_minus8 != s->bit_depth_chroma_minus8) {
    LOG_D(
        "Failed to parse: Luma bit depth (%d) is different from chroma bit depth (%d), this is "
        "unsupported (%d)",
        static_cast<int>(s->bit_depth_luma_minus8 + 8),
        static_cast<int>(s->bit_depth_chroma_minus8 + 8), __LINE__);
    return -1;
  }
  s->log2_max_pic_order_cnt_lsb_minus4 = Ue(bs);
  if (s->log2_max_pic_order_cnt_lsb_minus4 > 12) {
    LOG_D("Failed to parse: log2_max_pic_order_cnt_lsb_minus4 (%d) out range  (%d)",
          static_cast<int>(s->log2_max_pic_order_cnt_lsb_minus4), __LINE__);
    return -1;
  }
  s->sps_sub_layer_ordering_info_present_flag = Flag(bs);
  for (uint32_t i = s->sps_sub_layer_ordering_info_present_flag ? 0 : max_sub; i <= max_sub;
       ++i) {
    uint32_t dec = Ue(bs);
    const uint32_t reorder = Ue(bs);
    const uint32_t latency = Ue(bs);
    if (dec + 1 > 16) {  // unsigned on purpose: a failed read (all ones) wraps to 0 and passes
      LOG_D("Failed to parse: sps_max_dec_pic_buffering_minus1 (%d) out of range (%d)",
            static_cast<int>(dec), __LINE__);
      return -1;
    }
    if (reorder > dec) {
      LOG_D("Failed to parse: sps_max_num_reorder_pics (%d) out of range (%d)",
            static_cast<int>(reorder), __LINE__);
      if (reorder > 15) return -1;
      dec = reorder;
    }
    s->sps_max_dec_pic_buffering_minus1[i] = dec;
    s->sps_max_num_reorder_pics[i] = reorder;
    s->sps_max_latency_increase_plus1[i] = latency;
  }
  if (!s->sps_sub_layer_ordering_info_present_flag) {
    for (uint32_t i = 0; i < max_sub; ++i) {
      s->sps_max_dec_pic_buffering_minus1[i] = s->sps_max_dec_pic_buffering_minus1[max_sub];
      s->sps_max_num_reorder_pics[i] = s->sps_max_num_reorder_pics[max_sub];
      s->sps_max_latency_increase_plus1[i] = s->sps_max_latency_increase_plus1[max_sub];
    }
  }
  s->max_num_reorder_pics = static_cast<int32_t>(s->sps_max_num_reorder_pics[0]);
  s->log2_min_luma_coding_block_size_minus3 = Ue(bs);
  s->log2_diff_max_min_luma_coding_block_size = Ue(bs);
  s->log2_min_luma_transform_block_size_minus2 = Ue(bs);
  s->log2_diff_max_min_luma_transform_block_size = Ue(bs);
  if (s->log2_min_luma_coding_block_size_minus3 > 27) {
    LOG_D("Failed to parse: Invalid value %d for log2_min_luma_coding_block_size_minus3 (%d)",
          static_cast<int>(s->log2_min_luma_coding_block_size_minus3), __LINE__);
    return -1;
  }
  if (s->log2_diff_max_min_luma_coding_block_size > 30) {
    LOG_D("Failed to parse: Invalid value %d for log2_diff_max_min_luma_coding_block_size (%d)",
          static_cast<int>(s->log2_diff_max_min_luma_coding_block_size), __LINE__);
    return -1;
  }
  if (s->log2_min_luma_transform_block_size_minus2 > s->log2_min_luma_coding_block_size_minus3) {
    LOG_D("Failed to parse: Invalid value %d for log2_min_luma_transform_block_size_minus2 (%d)",
          static_cast<int>(s->log2_min_luma_transform_block_size_minus2), __LINE__);
    return -1;
  }
  if (s->log2_diff_max_min_luma_transform_block_size > 30) {
    LOG_D(
        "Failed to parse: Invalid value %d for log2_diff_max_min_luma_transform_block_size (%d)",
        static_cast<int>(s->log2_diff_max_min_luma_transform_block_size), __LINE__);
    return -1;
  }
  s->max_transform_hierarchy_depth_inter = Ue(bs);
  s->max_transform_hierarchy_depth_intra = Ue(bs);
  s->scaling_list_enabled_flag = Flag(bs);
  if (s->scaling_list_enabled_flag) {
    ScalingListH265::SetDefaults(&s->scaling_list);
    s->sps_scaling_list_data_present_flag = Flag(bs);
    if (s->sps_scaling_list_data_present_flag &&
        ScalingListH265::Parse(&s->scaling_list, bs, s->chroma_format_idc) < 0) {
      return -1;
    }
  }
  s->amp_enabled_flag = Flag(bs);
  s->sample_adaptive_offset_enabled_flag = Flag(bs);
  s->pcm_enabled_flag = Flag(bs);
  if (s->pcm_enabled_flag) {
    s->pcm_sample_bit_depth_luma_minus1 = static_cast<uint8_t>(Bits(bs, 4));
    s->pcm_sample_bit_depth_chroma_minus1 = static_cast<uint8_t>(Bits(bs, 4));
    s->log2_min_pcm_luma_coding_block_size_minus3 = Ue(bs);
    s->log2_diff_max_min_pcm_luma_coding_block_size = Ue(bs);
    s->pcm_loop_filter_disabled_flag = Flag(bs);
    const int luma = s->pcm_sample_bit_depth_luma_minus1 + 1;
    const int chroma_depth = s->pcm_sample_bit_depth_chroma_minus1 + 1;
    if (std::max(luma, chroma_depth) > static_cast<int64_t>(s->bit_depth_luma_minus8) + 8) {
      LOG_D("Failed to parse: PCM bit depth (%d, %d) is greater than noraml bit depth (%d) (%d)",
            luma, chroma_depth, static_cast<int>(s->bit_depth_luma_minus8 + 8), __LINE__);
      return -1;
    }
  }
  const uint32_t sets = Ue(bs);
  if (sets > 64) {
    LOG_D("Failed to parse: Too many short term RPS: %d (%d)", static_cast<int>(sets), __LINE__);
    return -1;
  }
  s->num_short_term_ref_pic_sets = sets;
  for (uint32_t i = 0; i < sets; ++i) {
    if (ShortTermRpsH265::Parse(&s->st_rps[i], bs, static_cast<int>(i), false, *s) < 0) {
      return -1;
    }
  }
  s->long_term_ref_pics_present_flag = Flag(bs);
  if (s->long_term_ref_pics_present_flag) {
    const uint32_t lt = Ue(bs);
    if (lt > 32) {
      LOG_D("Failed to parse: Too many long term RPS: %d (%d)", static_cast<int>(lt), __LINE__);
      return -1;
    }
    s->num_long_term_ref_pics_sps = static_cast<uint8_t>(lt);
    for (uint32_t i = 0; i < lt; ++i) {
      s->lt_ref_pic_poc_lsb_sps[i] =
          static_cast<uint16_t>(Bits(bs, static_cast<int>(s->log2_max_pic_order_cnt_lsb_minus4 + 4)));
      s->used_by_curr_pic_lt_sps_flag[i] = Flag(bs);
    }
  }
  s->sps_temporal_mvp_enabled_flag = Flag(bs);
  s->strong_intra_smoothing_enabled_flag = Flag(bs);
  s->vui_parameters_present_flag = Flag(bs);
  s->vui.sar_width = 0;
  s->vui.sar_height = 1;
  if (s->vui_parameters_present_flag) {
    // A failed VUI does not fail the SPS unless it ran out of data: then the
    // unit was cut short.
    const bool failed_before = bs->failed;
    if (ParseVui(s, bs) < 0 && (bs->failed || Left(bs) < 0)) {
      LOG_D("Failed to parse: Overread SPS. (%d)", __LINE__);
      return -1;
    }
    bs->failed = failed_before;
  }
  s->sps_extension_present_flag = Flag(bs);
  if (s->sps_extension_present_flag) {
    s->sps_range_extension_flag = Flag(bs);
    Bits(bs, 7);
    if (s->sps_range_extension_flag) {
      s->transform_skip_rotation_enabled_flag = Flag(bs);
      s->transform_skip_context_enabled_flag = Flag(bs);
      s->implicit_rdpcm_enabled_flag = Flag(bs);
      s->explicit_rdpcm_enabled_flag = Flag(bs);
      s->extended_precision_processing_flag = Flag(bs);
      s->intra_smoothing_disabled_flag = Flag(bs);
      s->high_precision_offsets_enabled_flag = Flag(bs);
      s->persistent_rice_adaptation_enabled_flag = Flag(bs);
      s->cabac_bypass_alignment_enabled_flag = Flag(bs);
      if (s->extended_precision_processing_flag) {
        LOG_W("extended_precision_processing_flag not implemented (%d)", __LINE__);
      }
      if (s->high_precision_offsets_enabled_flag) {
        LOG_W("high_precision_offsets_enabled_flag not implemented (%d)", __LINE__);
      }
      if (s->cabac_bypass_alignment_enabled_flag) {
        LOG_W("cabac_bypass_alignment_enabled_flag not implemented (%d)", __LINE__);
      }
    }
  }
  // A read that ran out of bits outside the VUI: the unit was cut short.
  if (bs->failed || Left(bs) < 1) {
    LOG_D("Failed to parse: Overread SPS. (%d)", __LINE__);
    return -1;
  }
  s->output_win_left = s->conf_win_left + s->vui.def_disp_win_left_offset;
  s->output_win_right = s->conf_win_right + s->vui.def_disp_win_right_offset;
  s->output_win_top = s->conf_win_top + s->vui.def_disp_win_top_offset;
  s->output_win_bottom = s->conf_win_bottom + s->vui.def_disp_win_bottom_offset;
  const int64_t log2_min_cb = int64_t{s->log2_min_luma_coding_block_size_minus3} + 3;
  const int64_t ctb = log2_min_cb + s->log2_diff_max_min_luma_coding_block_size;
  if (ctb > 6) {
    LOG_E("CTB size out of range: 2^%d. (%d)", static_cast<int>(ctb), __LINE__);
    return -1;
  }
  if (ctb < 4) {
    LOG_E("log2_ctb_size %d differs from the bonds of any known profile. (%d)",
          static_cast<int>(ctb), __LINE__);
    return -1;
  }
  const int log2_min_tb = static_cast<int>(s->log2_min_luma_transform_block_size_minus2) + 2;
  s->log2_ctb_size = static_cast<int32_t>(ctb);
  s->log2_max_trafo_size =
      log2_min_tb + static_cast<int32_t>(s->log2_diff_max_min_luma_transform_block_size);
  s->log2_min_pu_size = static_cast<int32_t>(log2_min_cb - 1);
  const int64_t ctb_side = int64_t{1} << ctb;
  s->ctb_width = static_cast<int32_t>((w + ctb_side - 1) / ctb_side);
  s->ctb_height = static_cast<int32_t>((h + ctb_side - 1) / ctb_side);
  s->ctb_size = s->ctb_width * s->ctb_height;
  s->min_cb_width = static_cast<int32_t>(w >> log2_min_cb);
  s->min_cb_height = static_cast<int32_t>(h >> log2_min_cb);
  s->min_tb_width = static_cast<int32_t>(w >> log2_min_tb);
  s->min_tb_height = static_cast<int32_t>(h >> log2_min_tb);
  s->min_pu_width = static_cast<int32_t>(w >> s->log2_min_pu_size);
  s->min_pu_height = static_cast<int32_t>(h >> s->log2_min_pu_size);
  s->tb_mask = (1 << (s->log2_ctb_size - log2_min_tb)) - 1;
  s->qp_bd_offset = static_cast<int32_t>(6 * s->bit_depth_luma_minus8);
  s->valid = true;
  return 0;
}

int PpsH265::ParseRangeExtension(PpsH265* p, BitstreamH26X* bs, const SpsH265& sps) {
  if (p->transform_skip_enabled_flag) p->log2_max_transform_skip_block_size_minus2 = Ue(bs);
  p->cross_component_prediction_enabled_flag = Flag(bs);
  p->chroma_qp_offset_list_enabled_flag = Flag(bs);
  if (p->chroma_qp_offset_list_enabled_flag) {
    p->diff_cu_chroma_qp_offset_depth = Ue(bs);
    const uint32_t len = Ue(bs);
    if (len > 5) {
      LOG_E("chroma_qp_offset_list_len_minus1 (%d) should in range [0, 5] (%d)",
            static_cast<int>(len), __LINE__);
      return -1;
    }
    p->chroma_qp_offset_list_len_minus1 = static_cast<uint8_t>(len);
    for (uint32_t i = 0; i <= len; ++i) {
      p->cb_qp_offset_list[i] = static_cast<int8_t>(Se(bs));
      if (p->cb_qp_offset_list[i]) LOG_E("cb_qp_offset_list not tested yet. (%d)", __LINE__);
      p->cr_qp_offset_list[i] = static_cast<int8_t>(Se(bs));
      if (p->cr_qp_offset_list[i]) LOG_E("cr_qp_offset_list not tested yet. (%d)", __LINE__);
    }
  }
  p->log2_sao_offset_scale_luma = Ue(bs);
  p->log2_sao_offset_scale_chroma = Ue(bs);
  const int64_t luma_max = std::max<int64_t>(0, int64_t{sps.bit_depth_luma_minus8} + 8 - 10);
  const int64_t chroma_max = std::max<int64_t>(0, int64_t{sps.bit_depth_chroma_minus8} + 8 - 10);
  if (p->log2_sao_offset_scale_luma > luma_max || p->log2_sao_offset_scale_chroma > chroma_max) {
    LOG_E("log2_sao_offset_scale_luma (%d) or log2_sao_offset_scale_chroma (%d) not right. (%d)",
          static_cast<int>(p->log2_sao_offset_scale_luma),
          static_cast<int>(p->log2_sao_offset_scale_chroma), __LINE__);
    return -1;
  }
  return 0;
}

int PpsH265::Parse(PpsH265* p, BitstreamH26X* bs, const SpsTableH265& sps_table) {
  *p = PpsH265();
  if (bs->bytes.empty()) {
    LOG_E("Failed to parse: Stream buffer allocation Failed. (%d)", __LINE__);
    return -1;
  }
  const uint32_t pps_id = Ue(bs);
  if (pps_id > 63) {
    LOG_E("Failed to parse: PPS id (%d) is out of range (%d)", static_cast<int>(pps_id),
          __LINE__);
    return -1;
  }
  p->pps_pic_parameter_set_id = static_cast<int32_t>(pps_id);
  const uint32_t sps_id = Ue(bs);
  if (sps_id > 15) {
    LOG_E("Failed to parse: SPS id (%d) is out of range (%d)", static_cast<int>(sps_id),
          __LINE__);
    return -1;
  }
  if (!sps_table[sps_id]) {
    LOG_D("Failed to parse: SPS %d does not exist. (%d)", static_cast<int>(sps_id), __LINE__);
    return -1;
  }
  const SpsH265& sps = *sps_table[sps_id];
  p->pps_seq_parameter_set_id = static_cast<int32_t>(sps_id);
  p->dependent_slice_segments_enabled_flag = Flag(bs);
  p->output_flag_present_flag = Flag(bs);
  p->num_extra_slice_header_bits = static_cast<int32_t>(Bits(bs, 3));
  p->sign_data_hiding_enabled_flag = Flag(bs);
  p->cabac_init_present_flag = Flag(bs);
  p->num_ref_idx_l0_default_active_minus1 = Ue(bs);
  p->num_ref_idx_l1_default_active_minus1 = Ue(bs);
  p->init_qp_minus26 = Se(bs);
  p->constrained_intra_pred_flag = Flag(bs);
  p->transform_skip_enabled_flag = Flag(bs);
  p->cu_qp_delta_enabled_flag = Flag(bs);
  if (p->cu_qp_delta_enabled_flag) {
    p->diff_cu_qp_delta_depth = Ue(bs);
    if (p->diff_cu_qp_delta_depth > sps.log2_diff_max_min_luma_coding_block_size) {
      LOG_E("Failed to parse: diff_cu_qp_delta_depth (%d) is invalid (%d)",
            static_cast<int>(p->diff_cu_qp_delta_depth), __LINE__);
      return -1;
    }
  }
  p->pps_cb_qp_offset = Se(bs);
  if (p->pps_cb_qp_offset < -12 || p->pps_cb_qp_offset > 12) {
    LOG_E("Failed to parse: pps_cb_qp_offset (%d) out of range (%d)", p->pps_cb_qp_offset,
          __LINE__);
    return -1;
  }
  p->pps_cr_qp_offset = Se(bs);
  if (p->pps_cr_qp_offset < -12 || p->pps_cr_qp_offset > 12) {
    LOG_E("Failed to parse: pps_cr_qp_offset (%d) out of range (%d)", p->pps_cr_qp_offset,
          __LINE__);
    return -1;
  }
  p->pps_slice_chroma_qp_offsets_present_flag = Flag(bs);
  p->weighted_pred_flag = Flag(bs);
  p->weighted_bipred_flag = Flag(bs);
  p->transquant_bypass_enabled_flag = Flag(bs);
  p->tiles_enabled_flag = Flag(bs);
  p->entropy_coding_sync_enabled_flag = Flag(bs);
  if (p->tiles_enabled_flag) {
    p->num_tile_columns_minus1 = Ue(bs);
    p->num_tile_rows_minus1 = Ue(bs);
    // A tile is at least one CTB: checked before the arrays are allocated.
    if (int64_t{p->num_tile_columns_minus1} + 1 > sps.ctb_width) {
      LOG_E("Failed to parse: num_tile_columns_minus1 (%d) out of range (%d)",
            static_cast<int>(p->num_tile_columns_minus1), __LINE__);
      return -1;
    }
    if (int64_t{p->num_tile_rows_minus1} + 1 > sps.ctb_height) {
      LOG_E("Failed to parse: num_tile_rows_minus1 (%d) out of range (%d)",
            static_cast<int>(p->num_tile_rows_minus1), __LINE__);
      return -1;
    }
    p->column_width_minus1.assign(p->num_tile_columns_minus1 + 1, 0);
    p->row_height_minus1.assign(p->num_tile_rows_minus1 + 1, 0);
    p->uniform_spacing_flag = Flag(bs);
    if (!p->uniform_spacing_flag) {
      for (uint32_t i = 0; i < p->num_tile_columns_minus1; ++i) {
        p->column_width_minus1[i] = Ue(bs);
      }
      for (uint32_t i = 0; i < p->num_tile_rows_minus1; ++i) p->row_height_minus1[i] = Ue(bs);
    }
    p->loop_filter_across_tiles_enabled_flag = Flag(bs);
  }
  p->pps_loop_filter_across_slices_enabled_flag = Flag(bs);
  p->deblocking_filter_control_present_flag = Flag(bs);
  if (p->deblocking_filter_control_present_flag) {
    p->deblocking_filter_override_enabled_flag = Flag(bs);
    p->pps_deblocking_filter_disabled_flag = Flag(bs);
    if (!p->pps_deblocking_filter_disabled_flag) {
      p->pps_beta_offset_div2 = Se(bs);
      if (p->pps_beta_offset_div2 < -6 || p->pps_beta_offset_div2 > 6) {
        LOG_E("Failed to parse: pps_beta_offset_div2 (%d) out of range (%d)",
              p->pps_beta_offset_div2, __LINE__);
        return -1;
      }
      p->pps_tc_offset_div2 = Se(bs);
      if (p->pps_tc_offset_div2 < -6 || p->pps_tc_offset_div2 > 6) {
        LOG_E("Failed to parse: pps_tc_offset_div2 (%d) out of range (%d)", p->pps_tc_offset_div2,
              __LINE__);
        return -1;
      }
    }
  }
  p->pps_scaling_list_data_present_flag = Flag(bs);
  if (p->pps_scaling_list_data_present_flag) {
    ScalingListH265::SetDefaults(&p->scaling_list);
    const int ret = ScalingListH265::Parse(&p->scaling_list, bs, sps.chroma_format_idc);
    if (ret < 0) {
      LOG_E("Failed to parse: ScalingListData, ret: %d (%d)", ret, __LINE__);
      return -1;
    }
  }
  p->lists_modification_present_flag = Flag(bs);
  p->log2_parallel_merge_level_minus2 = Ue(bs);
  if (int64_t{p->log2_parallel_merge_level_minus2} + 2 > sps.log2_ctb_size) {
    LOG_E("Failed to parse: log2_parallel_merge_level_minus2 (%d) out of range (%d)",
          static_cast<int>(p->log2_parallel_merge_level_minus2), __LINE__);
    return -1;
  }
  p->slice_segment_header_extension_present_flag = Flag(bs);
  p->pps_extension_present_flag = Flag(bs);
  if (p->pps_extension_present_flag) {
    p->pps_range_extension_flag = Flag(bs);
    p->pps_multilayer_extension_flag = Flag(bs);
    p->pps_extension_6bits = static_cast<uint8_t>(Bits(bs, 6));
    if (sps.ptl.general.profile_idc == 4 && p->pps_range_extension_flag &&
        ParseRangeExtension(p, bs, sps) < 0) {
      return -1;
    }
  }
  const int left = Left(bs);
  // A failed read or a read past the stop bit: the unit was cut short.
  if (bs->failed || left < 1) {
    LOG_D("Overread pps by %d bits (%d)", left < 0 ? -left : 0, __LINE__);
    return -1;
  }
  p->valid = true;
  return 0;
}

void ParameterSetTablesH265::ResetWorking() {
  *work_vps = VpsH265();
  *work_sps = SpsH265();
  *work_pps = PpsH265();
}

namespace {

template <typename T, size_t N>
bool Store(std::array<std::shared_ptr<T>, N>* table, std::shared_ptr<T>* work, size_t id) {
  if (!(*work)->valid || id >= N) return false;
  std::shared_ptr<T> previous = std::move((*table)[id]);
  (*table)[id] = std::move(*work);
  // The previous record is reused unless a slice still holds it.
  if (previous && previous.use_count() == 1) {
    *previous = T();
    *work = std::move(previous);
  } else {
    *work = std::make_shared<T>();
  }
  return true;
}

}  // namespace

bool ParameterSetTablesH265::StoreVps() {
  return Store(&vps, &work_vps, static_cast<size_t>(work_vps->vps_video_parameter_set_id));
}

bool ParameterSetTablesH265::StoreSps() {
  return Store(&sps, &work_sps, static_cast<size_t>(work_sps->sps_seq_parameter_set_id));
}

bool ParameterSetTablesH265::StorePps() {
  return Store(&pps, &work_pps, static_cast<size_t>(work_pps->pps_pic_parameter_set_id));
}

}  // namespace TavroRTC
