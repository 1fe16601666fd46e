#include "modules/video_coding/codecs/avcodec/slice_h265.h"

#include <algorithm>
#include <climits>

#include "system_wrappers/interface/trace.h"

namespace TavroRTC {
namespace {

// A sender's bytes can repeat these per picture.
#define LOG_E(...) TAVRO_TRACE_DROPS("damaged bitstreams", kTraceError, kTraceVideo, 0, __VA_ARGS__)
#define LOG_W(...) TAVRO_TRACE_DROPS("damaged bitstreams", kTraceWarning, kTraceVideo, 0, __VA_ARGS__)

uint32_t Bits(BitstreamH26X* bs, int n) { return VlcH26X::ReadBits(bs, n); }
uint8_t Flag(BitstreamH26X* bs) { return static_cast<uint8_t>(VlcH26X::ReadFlag(bs)); }
uint32_t Ue(BitstreamH26X* bs) { return VlcH26X::ReadUe(bs); }
int32_t Se(BitstreamH26X* bs) { return VlcH26X::ReadSe(bs); }

// Ceil(Log2(n)) for n >= 1.
int CeilLog2(uint64_t n) {
  int bits = 0;
  while ((uint64_t{1} << bits) < n) ++bits;
  return bits;
}

int Fail(SliceH265* slice) {
  slice->valid = false;
  return -1;
}

}  // namespace

const ShortTermRpsH265* SliceH265::Rps() const {
  if (rps_in_force == kRpsOwn) return &st_rps;
  if (rps_in_force >= 0 && sps && rps_in_force < 64) return &sps->st_rps[rps_in_force];
  return nullptr;
}

int32_t ComputePoc(const SpsH265& sps, uint32_t lsb, int32_t prev_poc_tid0, int nal_unit_type) {
  const int64_t max_lsb = int64_t{1} << (sps.log2_max_pic_order_cnt_lsb_minus4 + 4);
  const int64_t prev_lsb = prev_poc_tid0 % max_lsb;
  const int64_t prev_msb = prev_poc_tid0 - prev_lsb;
  const int64_t l = lsb;
  int64_t msb = prev_msb;
  if (l < prev_lsb && prev_lsb - l >= max_lsb / 2) {
    msb = prev_msb + max_lsb;
  } else if (l > prev_lsb && l - prev_lsb > max_lsb / 2) {
    msb = prev_msb - max_lsb;
  }
  if (nal_unit_type >= 16 && nal_unit_type <= 18) return static_cast<int32_t>(l);
  return static_cast<int32_t>(msb + l);
}

int NumPicTotalCurr(const SliceH265& slice) {
  int count = 0;
  if (const ShortTermRpsH265* rps = slice.Rps()) {
    for (int i = 0; i < rps->num_delta_pocs && i < 16; ++i) count += rps->used_by_curr_pic[i];
  }
  for (int i = 0; i < slice.long_term.count && i < 32; ++i) {
    count += slice.long_term.used_by_curr_pic_lt[i];
  }
  return count;
}

int LongTermRefsH265::Parse(LongTermRefsH265* refs, BitstreamH26X* bs, const SliceH265& slice) {
  *refs = LongTermRefsH265();
  const SpsH265& sps = *slice.sps;
  if (!sps.long_term_ref_pics_present_flag) return 0;
  uint32_t num_sps = 0;
  if (sps.num_long_term_ref_pics_sps > 0) num_sps = Ue(bs);
  const uint32_t num_pics = Ue(bs);
  if (num_sps > sps.num_long_term_ref_pics_sps || uint64_t{num_sps} + num_pics > 32) return -1;
  refs->count = static_cast<uint8_t>(num_sps + num_pics);
  const int lsb_bits = static_cast<int>(sps.log2_max_pic_order_cnt_lsb_minus4 + 4);
  const int64_t max_lsb = int64_t{1} << lsb_bits;
  int64_t prev_msb = 0;
  for (uint32_t i = 0; i < refs->count; ++i) {
    int64_t lsb = 0;
    if (i < num_sps) {
      uint32_t idx = 0;
      if (sps.num_long_term_ref_pics_sps > 1)
        idx = Bits(bs, CeilLog2(sps.num_long_term_ref_pics_sps));
      if (idx >= sps.num_long_term_ref_pics_sps) return -1;
      lsb = sps.lt_ref_pic_poc_lsb_sps[idx];
      refs->used_by_curr_pic_lt[i] = sps.used_by_curr_pic_lt_sps_flag[idx];
    } else {
      lsb = Bits(bs, lsb_bits);
      refs->used_by_curr_pic_lt[i] = Flag(bs);
    }
    refs->delta_poc_msb_present_flag[i] = Flag(bs);
    int64_t poc = lsb;
    if (refs->delta_poc_msb_present_flag[i]) {
      int64_t msb = Ue(bs);
      if (i != 0 && i != num_sps) msb += prev_msb;
      prev_msb = msb;
      poc = lsb + slice.poc - msb * max_lsb - slice.slice_pic_order_cnt_lsb;
    }
    if (poc < INT32_MIN || poc > INT32_MAX) return -1;
    refs->poc[i] = static_cast<int32_t>(poc);
  }
  return 0;
}

int SliceH265::ParsePredWeightTable(SliceH265* s, BitstreamH26X* bs) {
  const uint32_t luma_denom = Ue(bs);
  if (luma_denom > 7) {
    LOG_E("Fail to parse: luma_log2_weight_denom %d is invalid. (%d)", static_cast<int>(luma_denom),
          __LINE__);
    return -1;
  }
  s->luma_log2_weight_denom = static_cast<uint8_t>(luma_denom);
  const bool chroma = s->sps->chroma_format_idc != 0;
  if (chroma) {
    const int64_t denom = int64_t{luma_denom} + Se(bs);
    if (denom < 0 || denom > 7) {
      LOG_E("Fail to parse: chroma_log2_weight_denom %d is invalid. (%d)", static_cast<int>(denom),
            __LINE__);
      return -1;
    }
    s->chroma_log2_weight_denom = static_cast<uint8_t>(denom);
  }
  const int lists = s->slice_type == kSliceBH265 ? 2 : 1;
  for (int list = 0; list < lists; ++list) {
    const int refs = s->num_ref_idx_active[list];
    uint8_t luma_flag[16] = {};
    uint8_t chroma_flag[16] = {};
    for (int i = 0; i < refs; ++i) luma_flag[i] = Flag(bs);
    if (chroma) {
      for (int i = 0; i < refs; ++i) chroma_flag[i] = Flag(bs);
    }
    for (int i = 0; i < refs; ++i) {
      const int luma_base = 1 << s->luma_log2_weight_denom;
      if (luma_flag[i]) {
        s->luma_weight[list][i] = static_cast<int16_t>(int64_t{luma_base} + Se(bs));
        s->luma_offset[list][i] = static_cast<int16_t>(Se(bs));
      } else {
        s->luma_weight[list][i] = static_cast<int16_t>(luma_base);
        s->luma_offset[list][i] = 0;
      }
      const int chroma_base = 1 << s->chroma_log2_weight_denom;
      for (int c = 0; c < 2; ++c) {
        if (!chroma_flag[i]) {
          s->chroma_weight[list][i][c] = static_cast<int16_t>(chroma_base);
          s->chroma_offset[list][i][c] = 0;
          continue;
        }
        const int32_t delta_weight = Se(bs);
        if (delta_weight < -128 || delta_weight > 127) return -1;
        const int32_t delta_offset = Se(bs);
        if (delta_offset < -131072 || delta_offset > 131072) return -1;
        const int32_t weight = chroma_base + delta_weight;
        const int32_t offset = delta_offset - ((128 * weight) >> s->chroma_log2_weight_denom) + 128;
        s->chroma_weight[list][i][c] = static_cast<int16_t>(weight);
        s->chroma_offset[list][i][c] = static_cast<int16_t>(std::min(127, std::max(-128, offset)));
      }
    }
  }
  return 0;
}

int SliceH265::Parse(SliceH265* s, NaluH265* nalu, const ParameterSetTablesH265& tables,
                     SliceStateH265* state) {
  BitstreamH26X* bs = &nalu->bitstream;
  s->valid = false;
  if (bs->bytes.empty()) {
    LOG_E("Failed to parse: Stream buffer allocation Failed. (%d)", __LINE__);
    return -1;
  }
  s->nal_unit_type = nalu->nal_unit_type;
  const int type = s->nal_unit_type;
  s->first_slice_segment_in_pic_flag = Flag(bs);
  if (s->IsIdr()) s->idr = 1;
  if (s->IsIdr() || s->IsBla() || s->first_slice_segment_in_pic_flag) {
    state->sequence = (state->sequence + 1) % 256;
  }
  s->no_output_of_prior_pics_flag = type >= 16 && type <= 23 ? Flag(bs) : 0;
  const uint32_t pps_id = Ue(bs);
  if (pps_id > 63) {
    LOG_E("Failed to parse: PPS id out of range. (%d)", __LINE__);
    return Fail(s);
  }
  const std::shared_ptr<PpsH265>& pps = tables.pps[pps_id];
  if (!pps || !pps->valid) {
    LOG_E("Failed to parse: active_pps is not found. (%d)", __LINE__);
    return Fail(s);
  }
  if (!s->first_slice_segment_in_pic_flag && s->pps != pps) {
    LOG_E("Failed to parse: PPS changed between slices. (%d)", __LINE__);
    return Fail(s);
  }
  s->slice_pic_parameter_set_id = pps_id;
  s->pps = pps;
  if (pps->pps_seq_parameter_set_id < 0 || pps->pps_seq_parameter_set_id > 15) {
    LOG_E("Failed to parse: SPS id out of range. (%d)", __LINE__);
    return Fail(s);
  }
  const std::shared_ptr<SpsH265>& sps = tables.sps[pps->pps_seq_parameter_set_id];
  if (!sps || !sps->valid) {
    LOG_E("Failed to parse: active_sps is not found. (%d)", __LINE__);
    return Fail(s);
  }
  if (sps->sps_video_parameter_set_id < 0 || sps->sps_video_parameter_set_id > 15) {
    LOG_E("Failed to parse: VPS id out of range. (%d)", __LINE__);
    return Fail(s);
  }
  const std::shared_ptr<VpsH265>& vps = tables.vps[sps->sps_video_parameter_set_id];
  if (!vps || !vps->valid) {
    LOG_E("Failed to parse: active_vps is not found. (%d)", __LINE__);
    return Fail(s);
  }
  s->sps = sps;
  s->vps = vps;
  state->profile_idc = sps->ptl.general.profile_idc;
  state->level_idc = sps->ptl.general.level_idc;

  s->dependent_slice_segment_flag = 0;
  bool dependent = false;
  if (s->first_slice_segment_in_pic_flag) {
    s->slice_segment_address = 0;
    s->independent_slice_segment_address = 0;
    state->slice_counter = 0;
    state->independent_seen = false;
  } else {
    if (pps->dependent_slice_segments_enabled_flag) s->dependent_slice_segment_flag = Flag(bs);
    const int64_t ctbs = int64_t{sps->ctb_width} * sps->ctb_height;
    const uint32_t address = Bits(bs, CeilLog2(static_cast<uint64_t>(std::max<int64_t>(ctbs, 1))));
    if (address >= ctbs) {
      LOG_E("slice_segment_address (%u) invalid. (%d)", address, __LINE__);
      return Fail(s);
    }
    s->slice_segment_address = address;
    if (s->dependent_slice_segment_flag) {
      if (!state->independent_seen) {
        LOG_E("Failed to parse: Independent slice segment missing. (%d)", __LINE__);
        return Fail(s);
      }
      dependent = true;
    } else {
      s->independent_slice_segment_address = address;
      ++state->slice_counter;
    }
  }

  if (!dependent) {
    state->independent_seen = false;
    Bits(bs, pps->num_extra_slice_header_bits);
    const uint32_t slice_type = Ue(bs);
    if (slice_type > 2) {
      LOG_E("Unknown slice type: %d. (%d)", static_cast<int>(slice_type), __LINE__);
      return Fail(s);
    }
    if (type >= 16 && type <= 23 && slice_type != kSliceIH265) {
      LOG_E("Inter slices in an IRAP frame. (%d)", __LINE__);
      return Fail(s);
    }
    s->slice_type = static_cast<int32_t>(slice_type);
    s->pic_output_flag = pps->output_flag_present_flag ? Flag(bs) : 1;
    if (sps->separate_colour_plane_flag) s->colour_plane_id = static_cast<uint8_t>(Bits(bs, 2));

    if (s->IsIdr()) {
      s->poc = 0;
      s->rps_in_force = kRpsNone;
      s->long_term = LongTermRefsH265();
      s->slice_temporal_mvp_enabled_flag = 0;
    } else {
      s->slice_pic_order_cnt_lsb =
          Bits(bs, static_cast<int>(sps->log2_max_pic_order_cnt_lsb_minus4 + 4));
      const int32_t poc = ComputePoc(*sps, s->slice_pic_order_cnt_lsb, state->prev_poc_tid0, type);
      if (!s->first_slice_segment_in_pic_flag && poc != s->poc) {
        LOG_W("Ignoring POC change between slices: %d -> %d. (%d)", s->poc, poc, __LINE__);
      } else {
        s->poc = poc;
      }
      s->short_term_ref_pic_set_sps_flag = Flag(bs);
      if (s->short_term_ref_pic_set_sps_flag) {
        if (sps->num_short_term_ref_pic_sets == 0) {
          LOG_W("No ref lists in the SPS. (%d)", __LINE__);
          return Fail(s);
        }
        uint32_t idx = 0;
        if (sps->num_short_term_ref_pic_sets > 1) {
          idx = Bits(bs, CeilLog2(sps->num_short_term_ref_pic_sets));
        }
        // A failed or out-of-list read names no set.
        if (idx >= sps->num_short_term_ref_pic_sets) return Fail(s);
        s->rps_in_force = static_cast<int32_t>(idx);
      } else {
        if (ShortTermRpsH265::Parse(&s->st_rps, bs,
                                    static_cast<int>(sps->num_short_term_ref_pic_sets), true,
                                    *sps) < 0) {
          return Fail(s);
        }
        s->rps_in_force = kRpsOwn;
      }
      if (LongTermRefsH265::Parse(&s->long_term, bs, *s) < 0) {
        LOG_E("Failed to parse: Invalid long term RPS. (%d)", __LINE__);
        return Fail(s);
      }
      s->slice_temporal_mvp_enabled_flag = sps->sps_temporal_mvp_enabled_flag ? Flag(bs) : 0;
    }

    if (s->first_slice_segment_in_pic_flag && nalu->nuh_temporal_id_plus1 == 1 && type != 0 &&
        type != 2 && type != 4 && type != 6 && type != 7 && type != 8 && type != 9) {
      state->prev_poc_tid0 = s->poc;
    }

    if (sps->sample_adaptive_offset_enabled_flag) {
      s->slice_sao_luma_flag = Flag(bs);
      const uint8_t chroma = sps->chroma_format_idc != 0 ? Flag(bs) : 0;
      s->slice_sao_chroma_flag[0] = s->slice_sao_chroma_flag[1] = chroma;
    } else {
      s->slice_sao_luma_flag = 0;
      s->slice_sao_chroma_flag[0] = s->slice_sao_chroma_flag[1] = 0;
    }

    s->num_ref_idx_active[0] = s->num_ref_idx_active[1] = 0;
    s->ref_pic_list_modification_flag_l0 = s->ref_pic_list_modification_flag_l1 = 0;
    s->mvd_l1_zero_flag = 0;
    s->cabac_init_flag = 0;
    s->collocated_list = 0;
    s->collocated_ref_idx = 0;
    if (s->slice_type != kSliceIH265) {
      const bool b = s->slice_type == kSliceBH265;
      int64_t l0 = int64_t{pps->num_ref_idx_l0_default_active_minus1} + 1;
      int64_t l1 = b ? int64_t{pps->num_ref_idx_l1_default_active_minus1} + 1 : 0;
      if (Flag(bs)) {
        l0 = int64_t{Ue(bs)} + 1;
        if (b) l1 = int64_t{Ue(bs)} + 1;
      }
      if (l0 > 16 || l1 > 16) {
        LOG_E("Failed to parse: Too many refs: %d/%d. (%d)", static_cast<int>(l0),
              static_cast<int>(l1), __LINE__);
        return Fail(s);
      }
      s->num_ref_idx_active[0] = static_cast<int32_t>(l0);
      s->num_ref_idx_active[1] = static_cast<int32_t>(l1);
      const int total = NumPicTotalCurr(*s);
      if (total == 0) {
        LOG_E("Failed to parse: Zero refs for a frame widh P or B slices. (%d)", __LINE__);
        return Fail(s);
      }
      if (pps->lists_modification_present_flag && total > 1) {
        const int bits = CeilLog2(static_cast<uint64_t>(total));
        s->ref_pic_list_modification_flag_l0 = Flag(bs);
        if (s->ref_pic_list_modification_flag_l0) {
          for (int i = 0; i < s->num_ref_idx_active[0]; ++i) {
            s->list_entry_l0[i] = static_cast<uint8_t>(Bits(bs, bits));
          }
        }
        if (b) {
          s->ref_pic_list_modification_flag_l1 = Flag(bs);
          if (s->ref_pic_list_modification_flag_l1) {
            for (int i = 0; i < s->num_ref_idx_active[1]; ++i) {
              s->list_entry_l1[i] = static_cast<uint8_t>(Bits(bs, bits));
            }
          }
          s->mvd_l1_zero_flag = Flag(bs);
        }
      } else if (b) {
        s->mvd_l1_zero_flag = Flag(bs);
      }
      if (pps->cabac_init_present_flag) s->cabac_init_flag = Flag(bs);
      if (s->slice_temporal_mvp_enabled_flag) {
        if (b) s->collocated_list = Flag(bs) ? 0 : 1;
        if (s->num_ref_idx_active[s->collocated_list] > 1) {
          s->collocated_ref_idx = Ue(bs);
          if (s->collocated_ref_idx >=
              static_cast<uint32_t>(s->num_ref_idx_active[s->collocated_list])) {
            LOG_E("Failed to parse: Invalid collocated_ref_idx: %d. (%d)",
                  static_cast<int>(s->collocated_ref_idx), __LINE__);
            return Fail(s);
          }
        }
      }
      if ((pps->weighted_pred_flag && s->slice_type == kSlicePH265) ||
          (pps->weighted_bipred_flag && b)) {
        if (ParsePredWeightTable(s, bs) < 0) return Fail(s);
      }
      const uint32_t five_minus = Ue(bs);
      if (five_minus > 4) {
        LOG_E("Failed to parse: Invalid number of merging MVP candidates: %d. (%d)",
              static_cast<int>(5 - int64_t{five_minus}), __LINE__);
        return Fail(s);
      }
      s->max_num_merge_cand = 5 - static_cast<int32_t>(five_minus);
    }

    s->slice_qp_delta = Se(bs);
    if (pps->pps_slice_chroma_qp_offsets_present_flag) {
      s->slice_cb_qp_offset = Se(bs);
      s->slice_cr_qp_offset = Se(bs);
    } else {
      s->slice_cb_qp_offset = s->slice_cr_qp_offset = 0;
    }
    s->cu_chroma_qp_offset_enabled_flag = pps->chroma_qp_offset_list_enabled_flag ? Flag(bs) : 0;

    s->slice_deblocking_filter_disabled_flag = 0;
    s->beta_offset = s->tc_offset = 0;
    if (pps->deblocking_filter_control_present_flag) {
      const uint8_t overridden = pps->deblocking_filter_override_enabled_flag ? Flag(bs) : 0;
      if (overridden) {
        s->slice_deblocking_filter_disabled_flag = Flag(bs);
        if (!s->slice_deblocking_filter_disabled_flag) {
          const int32_t beta = Se(bs);
          const int32_t tc = Se(bs);
          if (beta < -6 || beta > 6 || tc < -6 || tc > 6) {
            LOG_E("Failed to parse: Invalid deblock filter offsets: %d, %d. (%d)", beta, tc,
                  __LINE__);
            return Fail(s);
          }
          s->beta_offset = beta * 2;
          s->tc_offset = tc * 2;
        }
      } else {
        s->slice_deblocking_filter_disabled_flag = pps->pps_deblocking_filter_disabled_flag;
        s->beta_offset = pps->pps_beta_offset_div2 * 2;
        s->tc_offset = pps->pps_tc_offset_div2 * 2;
      }
    }
    if (pps->pps_loop_filter_across_slices_enabled_flag &&
        (s->slice_sao_luma_flag || s->slice_sao_chroma_flag[0] ||
         !s->slice_deblocking_filter_disabled_flag)) {
      s->slice_loop_filter_across_slices_enabled_flag = Flag(bs);
    } else {
      s->slice_loop_filter_across_slices_enabled_flag =
          pps->pps_loop_filter_across_slices_enabled_flag;
    }
  }

  s->num_entry_point_offsets = 0;
  s->offset_len_minus1 = 0;
  if (pps->tiles_enabled_flag || pps->entropy_coding_sync_enabled_flag) {
    const uint32_t entries = Ue(bs);
    if (static_cast<int64_t>(entries) > VlcH26X::BitsLeft(bs)) {
      LOG_E("Failed to parse: num_entry_point_offsets . (%d)", __LINE__);
      return Fail(s);
    }
    s->num_entry_point_offsets = entries;
    if (entries > 0) {
      s->offset_len_minus1 = Ue(bs);
      if (s->offset_len_minus1 > 31) {
        s->num_entry_point_offsets = 0;
        LOG_E("Failed to parse: offset_len: %d is invalid. (%d)",
              static_cast<int>(int64_t{s->offset_len_minus1} + 1), __LINE__);
        return Fail(s);
      }
    }
  }
  // A read that ran out of bits, or past the stop bit: the unit was cut
  // inside its header.
  if (bs->failed || VlcH26X::BitsLeft(bs) < 1) {
    LOG_E("Failed to parse: Overread slice header. (%d)", __LINE__);
    return Fail(s);
  }
  // Unchecked elements of garbage must not overflow.
  const int64_t qp = int64_t{26} + pps->init_qp_minus26 + s->slice_qp_delta;
  s->slice_qp_y =
      static_cast<int32_t>(std::min<int64_t>(INT32_MAX, std::max<int64_t>(INT32_MIN, qp)));
  state->last_slice_qp = s->slice_qp_y;
  state->independent_seen = true;
  s->valid = true;
  return 0;
}

}  // namespace TavroRTC
