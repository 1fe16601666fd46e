#include "modules/video_coding/codecs/avcodec/parser_h265.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "modules/video_coding/codecs/avcodec/nalu_h264.h"
#include "system_wrappers/interface/trace.h"

namespace TavroRTC {
namespace {

// A sender's bytes can repeat these per picture.
#define LOG_E(...) TAVRO_TRACE_DROPS("damaged bitstreams", kTraceError, kTraceVideo, 0, __VA_ARGS__)
#define LOG_D(...) Trace::Add(kTraceDebug, kTraceVideo, 0, __VA_ARGS__)

constexpr int kSeiKeyFrame = 100;
constexpr int kSeiFrame = 101;

int TrimTrailingZeros(const uint8_t* data, int length) {
  while (length > 0 && data[length - 1] == 0) --length;
  return length;
}

bool IsSliceType(int type) { return (type >= 0 && type <= 9) || (type >= 16 && type <= 21); }

// Copies bits [from, to) of src behind the writer's position.
void CopyBits(BitstreamH26X* dst, const BitstreamH26X& src, int64_t from, int64_t to) {
  for (int64_t p = from; p < to; ++p) {
    const uint32_t bit = (src.bytes[static_cast<size_t>(p >> 3)] >> (7 - (p & 7))) & 1u;
    VlcH26X::WriteBits(dst, 1, bit);
  }
}

}  // namespace

ParserH265::ParserH265(uint8_t quiet)
    : slice_(std::make_shared<SliceH265>()),
      sei_(std::make_shared<SeiH265>()),
      current_(std::make_shared<PictureH265>()),
      quiet_(quiet) {}

ParserH265::~ParserH265() = default;

int ParserH265::PictureWidth() {
  return slice_->valid && slice_->sps ? slice_->sps->cropped_width : 0;
}

int ParserH265::PictureHeight() {
  return slice_->valid && slice_->sps ? slice_->sps->cropped_height : 0;
}

int ParserH265::TakeSeiPayload(uint8_t* buffer, int capacity, int type) {
  std::vector<uint8_t>* payload = type == kSeiKeyFrame ? &sei_->payload100
                                  : type == kSeiFrame  ? &sei_->payload101
                                                       : nullptr;
  if (payload == nullptr || payload->empty() || buffer == nullptr || capacity <= 0) return 0;
  const int n = std::min(capacity, static_cast<int>(payload->size()));
  std::memcpy(buffer, payload->data(), static_cast<size_t>(n));
  payload->clear();
  return n;
}

void ParserH265::SetSeiPayload(const uint8_t* data, uint32_t length, int type) {
  if (data == nullptr || length == 0) return;
  if (type == kSeiKeyFrame) sei_->payload100.assign(data, data + length);
  if (type == kSeiFrame) sei_->payload101.assign(data, data + length);
}

int ParserH265::ParseSei() {
  const std::vector<uint8_t>& b = nalu_.bitstream.bytes;
  if (b.empty()) {
    LOG_E("Failed to parse: Stream buffer allocation Failed. (%d)", __LINE__);
    return -1;
  }
  size_t p = 0;
  while (p < b.size()) {
    int64_t type = 0;
    while (p < b.size() && b[p] == 0xFF) type += b[p++];
    if (p >= b.size()) return -1;
    type += b[p++];
    int64_t size = 0;
    while (p < b.size() && b[p] == 0xFF) size += b[p++];
    if (p >= b.size()) return -1;
    size += b[p++];
    if (size > static_cast<int64_t>(b.size() - p)) return -1;
    std::vector<uint8_t> payload(b.begin() + static_cast<long>(p),
                                 b.begin() + static_cast<long>(p + static_cast<size_t>(size)));
    p += static_cast<size_t>(size);
    if (type == kSeiKeyFrame) sei_->payload100 = payload;
    if (type == kSeiFrame) sei_->payload101 = payload;
    sei_->messages[static_cast<int>(type)] = std::move(payload);
    if (p < b.size() && b[p] == 0x80) return 0;
  }
  return 0;  // the data ended right behind a payload
}

int ParserH265::ParseFrame(const uint8_t* data, int length) {
  if (data == nullptr || length <= 0) return -1;
  tables_.ResetWorking();
  *slice_ = SliceH265();
  first_slice_ = SliceH265();
  sei_->Clear();
  length = TrimTrailingZeros(data, length);
  int pos = 0;
  while (pos < length) {
    const int end = nalu_.ReadAndConvert(data, length, pos);
    if (end < 0) return -1;
    pos = end;
    const int type = nalu_.nal_unit_type;
    if (IsSliceType(type)) {
      if (SliceH265::Parse(slice_.get(), &nalu_, tables_, &state_) < 0) return -1;
      if (slice_->first_slice_segment_in_pic_flag) first_slice_ = *slice_;
    } else if (type == 32) {
      if (VpsH265::Parse(tables_.work_vps.get(), &nalu_.bitstream) < 0) return -1;
      tables_.StoreVps();
    } else if (type == 33) {
      if (SpsH265::Parse(tables_.work_sps.get(), &nalu_.bitstream, tables_.vps) < 0) return -1;
      tables_.StoreSps();
    } else if (type == 34) {
      if (PpsH265::Parse(tables_.work_pps.get(), &nalu_.bitstream, tables_.sps) < 0) return -1;
      tables_.StorePps();
    } else if (type == 36 || type == 37) {
      state_.sequence = (state_.sequence + 1) % 256;
    } else if (type == 39 || type == 40) {
      ParseSei();
    }
  }
  return 0;
}

void ParserH265::EmptyDpb() {
  for (Picture& slot : dpb_) slot.reset();
  decode_order_ = 0;
}

int ParserH265::FindRefByPoc(int32_t poc, const SliceH265& slice) {
  const int64_t mask =
      slice.sps ? (int64_t{1} << (slice.sps->log2_max_pic_order_cnt_lsb_minus4 + 4)) - 1 : -1;
  for (int i = 0; i < kDpbSize; ++i) {
    const Picture& p = dpb_[i];
    if (p && (p->poc == poc || (int64_t{p->poc} & mask) == poc)) return i;
  }
  if (!quiet_ && slice.nal_unit_type != 21 && !slice.IsBla()) {
    LOG_E("Could not find ref with POC :%d. (%d)", poc, __LINE__);
  }
  return -1;
}

bool ParserH265::MarkReferences(const SliceH265& slice) {
  const ShortTermRpsH265* rps = slice.Rps();
  if (!slice.valid || !slice.sps || rps == nullptr) {
    current_->all_references_found = 1;
    EmptyDpb();
    return true;
  }
  for (Picture& p : dpb_) {
    if (p) p->reference_flags = 0;
  }
  // Only a picture the current one predicts from counts when missing; an
  // IRAP picture predicts from none.
  const bool counts = !slice.IsIrap();
  for (int i = 0; i < rps->num_delta_pocs && i < 16; ++i) {
    const int64_t wide = int64_t{slice.poc} + rps->delta_poc[i];
    const int32_t poc = static_cast<int32_t>(wide);
    const int slot = wide == poc ? FindRefByPoc(poc, slice) : -1;
    if (slot >= 0) {
      dpb_[slot]->reference_flags |= 1;
    } else if (counts && rps->used_by_curr_pic[i]) {
      current_->all_references_found = 0;
      if (!quiet_) LOG_E("Can't find short ref for poc: %d (%d)", poc, __LINE__);
    }
  }
  for (int i = 0; i < slice.long_term.count && i < 32; ++i) {
    const int32_t poc = slice.long_term.poc[i];
    const int slot = FindRefByPoc(poc, slice);
    if (slot >= 0) {
      dpb_[slot]->reference_flags |= 2;
    } else if (counts && slice.long_term.used_by_curr_pic_lt[i]) {
      current_->all_references_found = 0;
      if (!quiet_) LOG_E("Can't find long ref for poc: %d (%d)", poc, __LINE__);
    }
  }
  return current_->all_references_found != 0;
}

int ParserH265::StorePicture() {
  for (const Picture& p : dpb_) {
    if (p && p->sequence == current_->sequence && p->poc == current_->poc) {
      LOG_E("Duplicate POC in a sequence: %d (%d)", current_->poc, __LINE__);
      return -1;
    }
  }
  int slot = -1;
  for (int i = 0; i < kDpbSize && slot < 0; ++i) {
    if (!dpb_[i]) slot = i;
  }
  if (slot < 0) {
    for (int i = 0; i < kDpbSize; ++i) {
      if (dpb_[i]->reference_flags == 0 &&
          (slot < 0 || dpb_[i]->decode_order < dpb_[slot]->decode_order)) {
        slot = i;
      }
    }
  }
  if (slot < 0) {
    LOG_E("No free picture in dpb, will rm some st ref in dpb. (%d)", __LINE__);
    for (int i = 0; i < kDpbSize; ++i) {
      if (dpb_[i]->reference_flags == 1 &&
          (slot < 0 || dpb_[i]->decode_order < dpb_[slot]->decode_order)) {
        slot = i;
      }
    }
  }
  if (slot < 0) {
    LOG_E("No free picture in dpb, abort here. (%d)", __LINE__);
    return -1;
  }
  current_->reference_flags = 1;
  current_->decode_order = ++decode_order_;
  Picture next = std::move(dpb_[slot]);
  dpb_[slot] = std::move(current_);
  current_ = next ? std::move(next) : std::make_shared<PictureH265>();
  *current_ = PictureH265();
  return 0;
}

bool ParserH265::CheckFrame(const uint8_t* data, int length, uint32_t frame_id,
                            uint32_t /*fallback_reference_id*/) {
  if (ParseFrame(data, length) < 0) return false;
  if (!slice_->valid) {
    LOG_E("Fail to parse: Slice null. (%d)", __LINE__);
    return false;
  }
  bool decodable = true;
  // A picture of several slices is judged once, by the references of its
  // first slice, whichever slice the frame ends with.
  if (first_slice_.valid) {
    if (first_slice_.idr) EmptyDpb();
    *current_ = PictureH265();
    current_->poc = first_slice_.poc;
    current_->frame_id = frame_id;
    current_->sequence = state_.sequence;
    decodable = MarkReferences(first_slice_) && StorePicture() == 0;
  }
  if (slice_->slice_type == kSliceIH265) intra_seen_ = true;
  is_poc_reset_ = slice_->idr;
  if (!decodable) return false;
  const uint32_t reorder = slice_->sps->sps_max_num_reorder_pics[0];
  if (reorder > 32) {
    LOG_E("invalid num_reorder_frames: %d (%d)", static_cast<int>(reorder), __LINE__);
  } else {
    max_num_reorder_frames_ = static_cast<int>(reorder);
  }
  last_poc_ = slice_->poc;
  return true;
}

int ParserH265::SplitNalUnits(const uint8_t* data, int length) {
  if (length == 0) return 0;
  nal_offsets_.clear();
  nal_lengths_.clear();
  nal_types_.clear();
  nal_starts_.clear();
  nal_ends_.clear();
  if (data == nullptr || length < 0) return -1;
  length = TrimTrailingZeros(data, length);
  NaluH265 scan;
  int pos = 0;
  while (pos < length) {
    const int end = scan.ReadOneNalu(data, length, pos);
    if (end < 0) return -1;
    int header = pos;
    while (data[header] == 0) ++header;
    ++header;  // the 1 of the start code
    nal_starts_.push_back(static_cast<uint32_t>(pos));
    nal_ends_.push_back(static_cast<uint32_t>(end));
    nal_types_.push_back(static_cast<uint8_t>(scan.nal_unit_type));
    nal_offsets_.push_back(static_cast<uint32_t>(header));
    nal_lengths_.push_back(static_cast<uint32_t>(end - header));
    pos = end;
  }
  return 0;
}

int32_t ParserH265::UnchangedCopy(uint8_t* out, uint32_t capacity, const uint8_t* in,
                                  uint32_t length) {
  if (length > capacity || length > 0x7FFFFFFFu) {
    LOG_E("Fail to parse, copy buffer is too small. (%d)", __LINE__);
    return -1;
  }
  if (length > 0) std::memmove(out, in, length);
  return static_cast<int32_t>(length);
}

int ParserH265::RewriteSps() {
  const BitstreamH26X old = nalu_.bitstream;
  SpsH265 sps;
  BitstreamH26X parse = old;
  parse.position = 0;
  if (SpsH265::Parse(&sps, &parse, tables_.vps) < 0) {
    LOG_E("Fail to parse: parse sps fail. (%d)", __LINE__);
    return -1;
  }
  const int sub_w = sps.chroma_format_idc == 1 || sps.chroma_format_idc == 2 ? 2 : 1;
  const int sub_h = sps.chroma_format_idc == 1 ? 2 : 1;
  uint32_t right = sps.conf_win_right_offset;
  uint32_t bottom = sps.conf_win_bottom_offset;
  uint8_t window = sps.conformance_window_flag;
  if (target_width_ > 0 && target_width_ != sps.cropped_width) {
    const int64_t r = (int64_t{sps.pic_width_in_luma_samples} -
                       int64_t{sps.conf_win_left_offset} * sub_w - target_width_) /
                      sub_w;
    if (r < 0) return 1;  // the coded picture is narrower than the target
    right = static_cast<uint32_t>(r);
    if (r != 0) window = 1;
  }
  if (target_height_ > 0 && target_height_ != sps.cropped_height) {
    const int64_t b = (int64_t{sps.pic_height_in_luma_samples} -
                       int64_t{sps.conf_win_top_offset} * sub_h - target_height_) /
                      sub_h;
    if (b < 0) return 1;
    bottom = static_cast<uint32_t>(b);
    if (b != 0) window = 1;
  }
  BitstreamH26X fresh;
  CopyBits(&fresh, old, 0, sps.pic_width_bit_position);
  VlcH26X::WriteVlcSymbol(&fresh, sps.pic_width_in_luma_samples);
  VlcH26X::WriteVlcSymbol(&fresh, sps.pic_height_in_luma_samples);
  VlcH26X::WriteFlag(&fresh, window != 0);
  if (window) {
    VlcH26X::WriteVlcSymbol(&fresh, sps.conf_win_left_offset);
    VlcH26X::WriteVlcSymbol(&fresh, right);
    VlcH26X::WriteVlcSymbol(&fresh, sps.conf_win_top_offset);
    VlcH26X::WriteVlcSymbol(&fresh, bottom);
  }
  // The rest of the payload up to (not with) its stop bit; the framing adds
  // the trailing bits again.
  BitstreamH26X at_start = old;
  at_start.position = 0;
  const int64_t data_bits = VlcH26X::BitsLeft(&at_start) - 1;
  CopyBits(&fresh, old, sps.conf_win_end_bit_position, data_bits);
  nalu_.bitstream = std::move(fresh);
  return 0;
}

int ParserH265::CopyNalUnit(uint8_t* out, uint32_t* position, const uint8_t* in, uint32_t* index,
                            uint32_t capacity) {
  const uint32_t i = *index;
  if (uint64_t{*position} + 4 + nal_lengths_[i] > capacity) {
    LOG_E("Fail to parse, copy buffer is too small. (%d)", __LINE__);
    return -1;
  }
  const SpsH265* active = slice_->sps.get();
  const bool crop_width = target_width_ > 0 && active && target_width_ != active->cropped_width;
  const bool crop_height = target_height_ > 0 && active && target_height_ != active->cropped_height;
  if (nal_types_[i] == 33 && (crop_width || crop_height)) {
    const int start = static_cast<int>(nal_starts_[i]);
    const int end = static_cast<int>(nal_ends_[i]);
    int rewritten = -1;
    if (nalu_.ReadOneNalu(in, end, start) >= 0 && nalu_.NaluToSodb() == 0 &&
        nalu_.nal_unit_type == 33) {
      rewritten = RewriteSps();
    }
    if (rewritten < 0) LOG_E("Fail to parse, write sps fail. (%d)", __LINE__);
    if (rewritten == 0) {
      if (!nalu_.AppendNalUnit(out, position, capacity)) {
        LOG_E("Fail to parse, copy buffer is too small. (%d)", __LINE__);
        return -1;
      }
      ++*index;
      return 0;
    }
    // Kept or unreadable: the unit goes out as it came.
  }
  uint8_t* p = out + *position;
  p[0] = 0;
  p[1] = 0;
  p[2] = 0;
  p[3] = 1;
  std::memcpy(p + 4, in + nal_offsets_[i], nal_lengths_[i]);
  *position += 4 + nal_lengths_[i];
  ++*index;
  return 0;
}

int32_t ParserH265::RewriteFrame(uint8_t* out, uint32_t capacity, const uint8_t* in,
                                 uint32_t length, uint32_t /*frame_id*/,
                                 bool /*with_reference_ids*/) {
  if (in == nullptr || out == nullptr || length > 0x7FFFFFFFu) return -1;
  if (SplitNalUnits(in, static_cast<int>(length)) < 0) {
    return UnchangedCopy(out, capacity, in, length);
  }
  if (!slice_->valid) {
    LOG_E("Fail to parse: slice null. (%d)", __LINE__);
    return UnchangedCopy(out, capacity, in, length);
  }
  // The payloads come back when the rewrite does not fit.
  const std::vector<uint8_t> saved100 = sei_->payload100;
  const std::vector<uint8_t> saved101 = sei_->payload101;
  auto fall_back = [&]() {
    sei_->payload100 = saved100;
    sei_->payload101 = saved101;
    sei_->messages.clear();
    return UnchangedCopy(out, capacity, in, length);
  };
  uint32_t position = 0;
  uint32_t index = 0;
  const uint32_t count = static_cast<uint32_t>(nal_types_.size());
  while (index < count && nal_types_[index] >= 32 && nal_types_[index] <= 34) {
    if (CopyNalUnit(out, &position, in, &index, capacity) < 0) return fall_back();
  }
  if (slice_->slice_type == kSliceIH265 && !sei_->payload100.empty()) {
    sei_->messages[kSeiKeyFrame] = std::move(sei_->payload100);
    sei_->payload100.clear();
  }
  if (!sei_->payload101.empty()) {
    sei_->messages[kSeiFrame] = std::move(sei_->payload101);
    sei_->payload101.clear();
  }
  std::vector<uint8_t> unit = {0, 0, 0, 1, 0x4E, 0x01};
  std::vector<uint8_t> body;
  for (const auto& message : sei_->messages) AppendSeiMessage(&body, message.second, message.first);
  sei_->messages.clear();
  EncapsulateSeiRbsp(&unit, body);
  if (unit.size() > 7) {
    if (uint64_t{position} + unit.size() > capacity) return fall_back();
    std::memcpy(out + position, unit.data(), unit.size());
    position += static_cast<uint32_t>(unit.size());
  }
  while (index < count && (nal_types_[index] == 39 || nal_types_[index] == 40)) ++index;
  while (index < count) {
    if (CopyNalUnit(out, &position, in, &index, capacity) < 0) return fall_back();
  }
  return static_cast<int32_t>(position);
}

}  // namespace TavroRTC
