#include "modules/video_coding/codecs/avcodec/slice_h264.h"

#include <utility>

#include "modules/video_coding/codecs/avcodec/parser_h264.h"
#include "system_wrappers/interface/trace.h"

namespace TavroRTC {
namespace {

#define TRACE_DEBUG(...) Trace::Add(kTraceDebug, kTraceVideo, 0, __VA_ARGS__)
// A sender's bytes can repeat these per picture.
#define TRACE_ERROR(...) TAVRO_TRACE_DROPS("damaged bitstreams", kTraceError, kTraceVideo, 0, __VA_ARGS__)

uint32_t Ue(BitstreamH26X* bs) { return VlcH26X::ReadUe(bs); }
int Se(BitstreamH26X* bs) { return VlcH26X::ReadSe(bs); }
bool F(BitstreamH26X* bs) { return VlcH26X::ReadFlag(bs) != 0; }

// Picture order counts of hostile streams can run past 32 bits: wrap them
// instead of overflowing.
int WrapAdd(int a, int64_t b) {
  return static_cast<int>(static_cast<uint32_t>(static_cast<int64_t>(a) + b));
}

int BitLength(uint64_t v) {
  int n = 0;
  while (v != 0) {
    ++n;
    v >>= 1;
  }
  return n;
}

int DefaultWeight(int denom) { return denom >= 0 && denom < 31 ? 1 << denom : 0; }

}  // namespace

int SliceH264::ParseSliceHeader() {
  BitstreamH26X* bs = &nalu_->bitstream;
  nal_ref_idc = nalu_->nal_ref_idc;
  idr = nalu_->nal_unit_type == 5;
  non_reference = nal_ref_idc == 0;
  first_mb_in_slice = Ue(bs);
  uint32_t type = Ue(bs);
  if (type > 4) type -= 5;
  if (type == kSliceSP || type == kSliceSI) {
    TRACE_DEBUG("Fail to parse: SP/SI is not supported. (%d)", 1762);
    return -2;
  }
  if (type > 4) {
    TRACE_DEBUG("Fail to parse: slice_type %u is invalid. (%d)", type, __LINE__);
    return -1;
  }
  slice_type = static_cast<int>(type);
  const uint32_t pps_id = Ue(bs);
  if (pps_id > 255) {
    TRACE_DEBUG("Fail to parse: pps id invalid. (%d)", 1770);
    return -1;
  }
  pic_parameter_set_id = static_cast<int>(pps_id);
  const std::shared_ptr<PpsH264>& pps = parser_->pps_table_[pps_id];
  if (pps && pps->valid) active_pps = pps;
  if (!active_pps) {
    TRACE_DEBUG("Fail to parse: Active_pps is not found. (%d)", 1781);
    return -1;
  }
  const PpsH264& p = *active_pps;
  if (p.seq_parameter_set_id > 31 || p.seq_parameter_set_id < 0) {
    TRACE_DEBUG("Fail to parse: sps is exceeds . (%d)", 1787);
    return -1;
  }
  const std::shared_ptr<SpsH264>& sps = parser_->sps_table_[p.seq_parameter_set_id];
  if (sps && sps->valid) active_sps = sps;
  if (!active_sps) {
    TRACE_DEBUG("Fail to parse: Active_sps Failed. (%d)", 1797);
    return -1;
  }
  const SpsH264& s = *active_sps;
  frame_num = static_cast<int>(VlcH26X::ReadBits(bs, s.log2_max_frame_num_minus4 + 4));
  if (!s.frame_mbs_only_flag) {
    TRACE_ERROR("Fail to parse: Field is not supported. (%d)", 1808);
    return -2;
  }
  field_pic_flag = false;
  if (idr) idr_pic_id = static_cast<int>(Ue(bs));
  if (s.pic_order_cnt_type == 0) {
    pic_order_cnt_lsb =
        static_cast<int>(VlcH26X::ReadBits(bs, s.log2_max_pic_order_cnt_lsb_minus4 + 4));
    delta_pic_order_cnt_bottom = p.bottom_field_pic_order_in_frame_present_flag ? Se(bs) : 0;
  } else if (s.pic_order_cnt_type == 1) {
    TRACE_ERROR("Fail to parse: POC 1 is not supported. (%d)", 1837);
    return -2;
  }
  if (p.redundant_pic_cnt_present_flag) redundant_pic_cnt = static_cast<int>(Ue(bs));
  if (slice_type == kSliceB) direct_spatial_mv_pred_flag = F(bs);
  int64_t l0 = int64_t{p.num_ref_idx_l0_default_active_minus1} + 1;
  int64_t l1 = int64_t{p.num_ref_idx_l1_default_active_minus1} + 1;
  if (slice_type == kSliceP || slice_type == kSliceB) {
    num_ref_idx_active_override_flag = F(bs);
    if (num_ref_idx_active_override_flag) {
      l0 = int64_t{Ue(bs)} + 1;
      if (slice_type == kSliceB) l1 = int64_t{Ue(bs)} + 1;
    }
  }
  if (l0 > 32 || l1 > 32) {
    TRACE_DEBUG("Fail to parse: Ref exceeds . (%d)", 1880);
    return -1;
  }
  if (slice_type != kSliceB) l1 = 0;
  num_ref_idx_l0_active = static_cast<int>(l0);
  num_ref_idx_l1_active = static_cast<int>(l1);
  if ((slice_type == kSliceP || slice_type == kSliceB) && s.num_ref_frames > 1 &&
      (num_ref_idx_l0_active > 1 || num_ref_idx_l1_active > 1)) {
    TRACE_ERROR("Fail to parse: Ref Larger than 1. (%d)", 1890);
  }
  ParseRefPicListModification();
  if ((p.weighted_pred_flag && slice_type == kSliceP) ||
      (p.weighted_bipred_idc == 1 && slice_type == kSliceB)) {
    ParsePredWeightTable();
  }
  if (nal_ref_idc != 0 && DecRefPicMarking() < 0) return -1;
  cabac_init_idc = p.entropy_coding_mode_flag && slice_type != kSliceI ? static_cast<int>(Ue(bs)) : 0;
  slice_qp_delta = Se(bs);
  disable_deblocking_filter_idc = 0;
  slice_alpha_c0_offset = slice_beta_offset = 0;
  if (p.deblocking_filter_control_present_flag) {
    disable_deblocking_filter_idc = static_cast<int>(Ue(bs));
    if (disable_deblocking_filter_idc != 1) {
      // Each offset is coded halved and lies in [-6, 6]; anything else is no stream.
      const int alpha = Se(bs);
      const int beta = Se(bs);
      if (alpha < -6 || alpha > 6 || beta < -6 || beta > 6) {
        TRACE_DEBUG("Fail to parse: deblocking offsets out of range. (%d)", __LINE__);
        return -1;
      }
      slice_alpha_c0_offset = 2 * alpha;
      slice_beta_offset = 2 * beta;
    }
  }
  if (p.num_slice_groups_minus1 > 0 && p.slice_group_map_type >= 3 &&
      p.slice_group_map_type <= 5) {
    const uint64_t size = s.MapUnits();
    const uint64_t rate = uint64_t{static_cast<uint32_t>(p.slice_group_change_rate_minus1)} + 1;
    const int bits = size == 0 ? 0 : BitLength((size + rate - 1) / rate);
    slice_group_change_cycle = bits > 0 && bits <= 32 ? static_cast<int>(VlcH26X::ReadBits(bs, bits)) : 0;
  }
  if (bs->failed) {
    // The unit ended inside the header.
    TRACE_DEBUG("Fail to parse: slice header is truncated. (%d)", __LINE__);
    return -1;
  }
  valid = true;
  return 0;
}

void SliceH264::ParseRefPicListModification() {
  BitstreamH26X* bs = &nalu_->bitstream;
  const int lists = slice_type == kSliceB ? 2 : (slice_type == kSliceP ? 1 : 0);
  for (int list = 0; list < lists; ++list) {
    ref_pic_list_modification_flag[list] = F(bs);
    if (!ref_pic_list_modification_flag[list]) continue;
    for (int j = 0; j < kMaxModifications; ++j) {
      const uint32_t idc = Ue(bs);
      modification_of_pic_nums_idc[list][j] = static_cast<int>(idc > 3 ? 3 : idc);
      if (idc == 0 || idc == 1) {
        abs_diff_pic_num_minus1[list][j] = static_cast<int>(Ue(bs));
      } else if (idc == 2) {
        long_term_pic_num[list][j] = static_cast<int>(Ue(bs));
      }
      if (j == kMaxModifications - 1) {
        TRACE_ERROR("Fail to parse: RefPicListReordering than 16. (%d)", list == 0 ? 1987 : 2014);
        break;
      }
      if (idc >= 3) break;
    }
  }
}

void SliceH264::ReadWeights(int list, int count, bool chroma) {
  BitstreamH26X* bs = &nalu_->bitstream;
  for (int i = 0; i < count && i < kMaxWeights; ++i) {
    if (F(bs)) {
      luma_weight[list][i] = Se(bs);
      luma_offset[list][i] = Se(bs);
    } else {
      luma_weight[list][i] = DefaultWeight(luma_log2_weight_denom);
      luma_offset[list][i] = 0;
    }
    if (!chroma) continue;
    const bool present = F(bs);
    for (int c = 0; c < 2; ++c) {
      if (present) {
        chroma_weight[list][i][c] = Se(bs);
        chroma_offset[list][i][c] = Se(bs);
      } else {
        chroma_weight[list][i][c] = DefaultWeight(chroma_log2_weight_denom);
        chroma_offset[list][i][c] = 0;
      }
    }
  }
}

void SliceH264::ParsePredWeightTable() {
  BitstreamH26X* bs = &nalu_->bitstream;
  luma_log2_weight_denom = static_cast<int>(Ue(bs));
  if (!active_sps || !active_pps) return;
  const bool chroma = active_sps->chroma_format_idc != 0;
  if (chroma) chroma_log2_weight_denom = static_cast<int>(Ue(bs));
  ReadWeights(0, num_ref_idx_l0_active, chroma);
  if (slice_type == kSliceB && active_pps->weighted_bipred_idc == 1) {
    ReadWeights(1, num_ref_idx_l1_active, chroma);
  }
}

int SliceH264::DecRefPicMarking() {
  BitstreamH26X* bs = &nalu_->bitstream;
  for (MmcoH264& op : mmco) op = MmcoH264();
  if (idr) {
    no_output_of_prior_pics_flag = F(bs);
    long_term_reference_flag = F(bs);
    if (active_sps && active_sps->num_ref_frames == 1 && long_term_reference_flag) {
      TRACE_ERROR("%s, ref_frame == 1 but has long term frame", "DecRefPicMarking");
      return -1;
    }
    return 0;
  }
  adaptive_ref_pic_marking_mode_flag = F(bs);
  if (!adaptive_ref_pic_marking_mode_flag) return 0;
  for (size_t n = 0;; ++n) {
    if (n >= 100) {
      TRACE_ERROR("%s, total_count %d more than 16\n", "DecRefPicMarking", 100);
      return -1;
    }
    if (n + 1 >= mmco.size()) mmco.resize(mmco.size() + 10);
    MmcoH264& op = mmco[n];
    const uint32_t operation = Ue(bs);
    if (operation == 0xFFFFFFFFu) return -1;  // the header ran out
    op.memory_management_control_operation = static_cast<int>(operation);
    if (operation == 0) break;
    if (operation == 1 || operation == 3) op.difference_of_pic_nums_minus1 = static_cast<int>(Ue(bs));
    if (operation == 2) op.long_term_pic_num = static_cast<int>(Ue(bs));
    if (operation == 3 || operation == 6) op.long_term_frame_idx = static_cast<int>(Ue(bs));
    if (operation == 4) op.max_long_term_frame_idx_plus1 = static_cast<int>(Ue(bs));
  }
  return 0;
}

bool SliceH264::DecodePoc() {
  if (!active_sps) return false;
  ParserH264& ps = *parser_;
  const SpsH264& s = *active_sps;
  PictureH264* current = ps.current_.get();
  int poc = 0;
  if (s.pic_order_cnt_type == 0) {
    const int max_lsb = 1 << (s.log2_max_pic_order_cnt_lsb_minus4 + 4);
    if (idr || ps.mmco5_) {
      ps.prev_pic_order_cnt_msb_ = 0;
      ps.prev_pic_order_cnt_lsb_ = 0;
    }
    const int prev_lsb = ps.prev_pic_order_cnt_lsb_;
    const int prev_msb = ps.prev_pic_order_cnt_msb_;
    if (pic_order_cnt_lsb < prev_lsb && prev_lsb - pic_order_cnt_lsb >= max_lsb / 2) {
      PicOrderCntMsb = WrapAdd(prev_msb, max_lsb);
    } else if (pic_order_cnt_lsb > prev_lsb && pic_order_cnt_lsb - prev_lsb > max_lsb / 2) {
      PicOrderCntMsb = WrapAdd(prev_msb, -max_lsb);
    } else {
      PicOrderCntMsb = prev_msb;
    }
    poc = WrapAdd(PicOrderCntMsb, pic_order_cnt_lsb);
    if (nal_ref_idc != 0) {
      ps.prev_pic_order_cnt_lsb_ = pic_order_cnt_lsb;
      ps.prev_pic_order_cnt_msb_ = PicOrderCntMsb;
    }
  } else if (s.pic_order_cnt_type == 2) {
    if (idr) {
      ps.frame_num_offset_ = 0;
      poc = 0;
    } else {
      if (ps.mmco5_) {
        ps.prev_frame_num_ = 0;
        ps.prev_frame_num_offset_ = 0;
        ps.frame_num_offset_ = 0;
      } else {
        ps.frame_num_offset_ = ps.prev_frame_num_offset_;
        if (frame_num < ps.prev_frame_num_) {
          ps.frame_num_offset_ = WrapAdd(ps.frame_num_offset_, s.MaxFrameNum);
        }
      }
      poc = WrapAdd(0, 2 * (int64_t{ps.frame_num_offset_} + frame_num));
      if (nal_ref_idc == 0) poc = WrapAdd(poc, -1);
    }
    ps.prev_frame_num_ = frame_num;
    ps.prev_frame_num_offset_ = ps.frame_num_offset_;
  } else {
    TRACE_DEBUG("Fail to parse: not support POC type. (%d)", 3949);
    return false;
  }
  if (current != nullptr) current->poc = poc;
  return true;
}

bool SliceH264::InitRefPicLists() {
  ParserH264& ps = *parser_;
  ParserH264::Picture* l0 = ps.ref_list_[0];
  ParserH264::Picture* l1 = ps.ref_list_[1];
  const SliceH264* first = ps.FirstSlice();
  if (first == nullptr || !ps.current_) return false;
  int n = 0;
  for (int i = 0; i < DpbH264::kMaxStored && ps.dpb_.stored(i); ++i) l0[n++] = ps.dpb_.stored(i);
  // Short-term pictures in front of the long-term ones.
  int lo = 0;
  int hi = n - 1;
  while (true) {
    while (lo < n && !l0[lo]->long_term) ++lo;
    while (hi >= 0 && l0[hi]->long_term) --hi;
    if (lo >= hi) break;
    std::swap(l0[lo], l0[hi]);
  }
  int shorts = 0;
  while (shorts < n && !l0[shorts]->long_term) ++shorts;
  auto sort = [](ParserH264::Picture* list, int from, int to, auto before) {
    for (int i = from; i < to; ++i) {
      for (int j = i + 1; j < to; ++j) {
        if (before(*list[j], *list[i])) std::swap(list[i], list[j]);
      }
    }
  };
  auto by_long_term_idx = [](const PictureH264& a, const PictureH264& b) {
    return a.long_term_frame_idx < b.long_term_frame_idx;
  };
  sort(l0, shorts, n, by_long_term_idx);
  if (first->slice_type == kSliceP) {
    sort(l0, 0, shorts, [](const PictureH264& a, const PictureH264& b) {
      return a.FrameNumWrap > b.FrameNumWrap;
    });
    return true;
  }
  const int current_poc = ps.current_->poc;
  ParserH264::Picture below[DpbH264::kMaxStored];
  ParserH264::Picture above[DpbH264::kMaxStored];
  int nb = 0;
  int na = 0;
  for (int i = 0; i < shorts; ++i) {
    if (l0[i]->poc == current_poc) return false;
    if (l0[i]->poc < current_poc) {
      below[nb++] = l0[i];
    } else {
      above[na++] = l0[i];
    }
  }
  sort(below, 0, nb, [](const PictureH264& a, const PictureH264& b) { return a.poc > b.poc; });
  sort(above, 0, na, [](const PictureH264& a, const PictureH264& b) { return a.poc < b.poc; });
  int k = 0;
  for (int i = 0; i < nb; ++i) l0[k++] = below[i];
  for (int i = 0; i < na; ++i) l0[k++] = above[i];
  k = 0;
  for (int i = 0; i < na; ++i) l1[k++] = above[i];
  for (int i = 0; i < nb; ++i) l1[k++] = below[i];
  for (int i = shorts; i < n; ++i) l1[k++] = l0[i];
  return true;
}

bool SliceH264::BuildRefPicLists(int i) {
  ParserH264& ps = *parser_;
  for (int list = 0; list < 2; ++list) {
    for (ParserH264::Picture& entry : ps.ref_list_[list]) entry.reset();
  }
  if (!InitRefPicLists()) return false;
  if (!active_sps) return false;
  const int max_frame_num = active_sps->MaxFrameNum;
  const int lists = slice_type == kSliceB ? 2 : 1;
  for (int list = 0; list < lists; ++list) {
    if (!ref_pic_list_modification_flag[list]) continue;
    ParserH264::Picture* entries = ps.ref_list_[list];
    int length = 0;
    while (length < ParserH264::kMaxRefList && entries[length]) ++length;
    int pred = ps.current_ ? ps.current_->frame_num : frame_num;
    for (int j = 0; j < kMaxModifications && j < ParserH264::kMaxRefList; ++j) {
      const int idc = modification_of_pic_nums_idc[list][j];
      if (idc == 3) break;
      // The picture is looked up in the whole list: a modification may
      // name a picture a second time (encoders duplicate references to
      // give them two weights), which a search from position j would miss.
      ParserH264::Picture picture;
      if (idc == 0 || idc == 1) {
        const int64_t step = int64_t{abs_diff_pic_num_minus1[list][j]} + 1;
        const int64_t next = idc == 0 ? int64_t{pred} - step : int64_t{pred} + step;
        pred = static_cast<int>(next & (max_frame_num - 1));
        for (int k = 0; k < length && !picture; ++k) {
          if (!entries[k]->long_term && entries[k]->frame_num == pred) picture = entries[k];
        }
      } else {
        for (int k = 0; k < length && !picture; ++k) {
          if (entries[k]->long_term &&
              entries[k]->long_term_frame_idx == long_term_pic_num[list][j]) {
            picture = entries[k];
          }
        }
      }
      if (!picture) return false;
      // Insert at j, then drop a later copy of the same picture.
      ParserH264::Picture moved[ParserH264::kMaxRefList + 1];
      int n = 0;
      for (int k = 0; k < j && k < length; ++k) moved[n++] = entries[k];
      moved[n++] = picture;
      for (int k = j; k < length; ++k) {
        if (entries[k] != picture) moved[n++] = entries[k];
      }
      length = n < ParserH264::kMaxRefList ? n : ParserH264::kMaxRefList;
      for (int k = 0; k < ParserH264::kMaxRefList; ++k) entries[k] = k < length ? moved[k] : nullptr;
    }
  }
  const uint32_t bit = 1u << (i % 32);
  const int active[2] = {num_ref_idx_l0_active, slice_type == kSliceB ? num_ref_idx_l1_active : 0};
  for (int list = 0; list < 2; ++list) {
    for (int k = 0; k < active[list]; ++k) {
      // Lists hold 16 pictures; an index beyond them refers to nothing.
      if (k >= ParserH264::kMaxRefList) return false;
      const ParserH264::Picture& entry = ps.ref_list_[list][k];
      if (!entry || (entry->decodable_mask & bit) == 0) return false;
    }
  }
  return true;
}

bool SliceH264::CheckSliceReferences(int i) {
  if (slice_type == kSliceI) return true;
  parser_->intra_only_ = false;
  return BuildRefPicLists(i);
}

}  // namespace TavroRTC
