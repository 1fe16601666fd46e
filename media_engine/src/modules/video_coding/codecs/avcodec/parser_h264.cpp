#include "modules/video_coding/codecs/avcodec/parser_h264.h"

#include <cstring>
#include <utility>

#include "system_wrappers/interface/trace.h"

namespace TavroRTC {
namespace {

// Bytes behind a slice's NAL header that hold its header in practice (a
// weight table for 32 references fits).
constexpr int kSliceHeaderBytes = 512;

#define TRACE_DEBUG(...) Trace::Add(kTraceDebug, kTraceVideo, 0, __VA_ARGS__)
// A sender's bytes can repeat these per picture.
#define TRACE_ERROR(...) TAVRO_TRACE_DROPS("damaged bitstreams", kTraceError, kTraceVideo, 0, __VA_ARGS__)

int TrimTrailingZeros(const uint8_t* data, int length) {
  while (length > 0 && data[length - 1] == 0) --length;
  return length;
}

void AppendLe32(std::vector<uint8_t>* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

uint32_t Le32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

}  // namespace

ParserH264::ParserH264()
    : dpb_(this),
      scratch_sps_(std::make_shared<SpsH264>(&nalu_)),
      scratch_pps_(std::make_shared<PpsH264>(&nalu_)) {}

ParserH264::~ParserH264() = default;

SliceH264* ParserH264::FirstSlice() const {
  return slice_temp_.empty() ? nullptr : slice_temp_.front().get();
}

SpsH264* ParserH264::FirstSps() const {
  const SliceH264* first = FirstSlice();
  return first != nullptr ? first->active_sps.get() : nullptr;
}

void ParserH264::ResetDpb() {
  dpb_.Flush();
  last_width_ = last_height_ = 0;
  prev_pic_order_cnt_msb_ = prev_pic_order_cnt_lsb_ = 0;
  prev_frame_num_ = prev_frame_num_offset_ = 0;
}

uint32_t ParserH264::FirstReferenceFrameId() {
  for (int64_t id : slice_ref_ids_) {
    if (id != -1) return static_cast<uint32_t>(id);
  }
  return 0;
}

int ParserH264::FirstSliceType() {
  const SliceH264* first = FirstSlice();
  return first != nullptr ? first->slice_type : 0;
}

int ParserH264::TakeSeiPayload(uint8_t* buffer, int capacity, int type) {
  std::vector<uint8_t>* payload = type == kSeiKeyFramePayload ? &sei_.payload100
                                  : type == kSeiFramePayload  ? &sei_.payload101
                                                              : nullptr;
  if (payload == nullptr || payload->empty() || buffer == nullptr) return 0;
  const size_t room = capacity > 0 ? static_cast<size_t>(capacity) : 0;
  const size_t n = payload->size() < room ? payload->size() : room;
  if (n > 0) std::memcpy(buffer, payload->data(), n);
  payload->clear();
  return static_cast<int>(n);
}

void ParserH264::SetSeiPayload(const uint8_t* data, uint32_t length, int type) {
  if (data == nullptr || length == 0) return;
  if (type == kSeiKeyFramePayload) sei_.payload100.assign(data, data + length);
  if (type == kSeiFramePayload) sei_.payload101.assign(data, data + length);
}

int ParserH264::ParseSei() {
  const std::vector<uint8_t>& b = nalu_.bitstream.bytes;
  size_t pos = 0;
  while (pos < b.size()) {
    uint64_t type = 0;
    while (pos < b.size() && b[pos] == 0xFF) {
      type += 255;
      ++pos;
    }
    if (pos >= b.size()) return -1;
    type += b[pos++];
    uint64_t size = 0;
    while (pos < b.size() && b[pos] == 0xFF) {
      size += 255;
      ++pos;
    }
    if (pos >= b.size()) return -1;
    size += b[pos++];
    if (size > b.size() - pos) return -1;
    std::vector<uint8_t> payload(b.begin() + static_cast<std::ptrdiff_t>(pos),
                                 b.begin() + static_cast<std::ptrdiff_t>(pos + size));
    pos += static_cast<size_t>(size);
    if (type == kSeiSliceAddresses) {
      sei_.slice_addresses.clear();
      for (size_t k = 0; k + 4 <= payload.size(); k += 4) {
        sei_.slice_addresses[Le32(&payload[k])] = static_cast<uint32_t>(k / 4);
      }
    } else if (type == kSeiReferenceIds) {
      sei_.first_id_present = payload.size() >= 4;
      sei_.first_id = sei_.first_id_present ? Le32(&payload[0]) : 0;
      sei_.second_id_present = payload.size() >= 8;
      sei_.second_id = sei_.second_id_present ? Le32(&payload[4]) : 0;
    } else if (type == kSeiKeyFramePayload) {
      sei_.payload100 = payload;
    } else if (type == kSeiFramePayload) {
      sei_.payload101 = payload;
    }
    if (type <= 0x7FFFFFFF) sei_.messages[static_cast<int>(type)] = std::move(payload);
    if (pos < b.size() && b[pos] == 0x80) break;
  }
  return 0;
}

int ParserH264::ParseFrame(const uint8_t* data, int length) {
  if (data == nullptr || length < 1) return -1;
  scratch_sps_->Reset();
  scratch_pps_->Reset();
  slice_temp_.clear();
  sei_.ResetFrame();
  intra_only_ = true;
  slice_count_ = 0;
  all_headers_parsed_ = true;
  length = TrimTrailingZeros(data, length);
  int pos = 0;
  while (pos < length) {
    const int at = pos;
    // A slice's header is all that is read of it: its first bytes are
    // unescaped, the whole unit only when the header runs past them.
    const int next = nalu_.ReadOneNalu(data, length, pos, kSliceHeaderBytes);
    if (next < 0) {
      TRACE_DEBUG("Fail to parse: ReadOneNalu Failed. (%d)", 197);
      return -1;
    }
    if (nalu_.NaluToSodb() < 0) {
      TRACE_DEBUG("Fail to parse: NaluToSodb Failed. (%d)", 204);
      return -1;
    }
    pos = next;
    if (nalu_.bitstream.bytes.empty()) continue;
    switch (nalu_.nal_unit_type) {
      case 1:
      case 5: {
        auto slice = std::make_shared<SliceH264>(this, &nalu_);
        int result = slice->ParseSliceHeader();
        if (nalu_.cut && !slice->valid) {
          nalu_.ReadOneNalu(data, length, at);
          nalu_.NaluToSodb();
          slice = std::make_shared<SliceH264>(this, &nalu_);
          result = slice->ParseSliceHeader();
        }
        if (!slice->valid) all_headers_parsed_ = false;
        if (!sei_.slice_addresses.empty() &&
            sei_.slice_addresses.count(slice->first_mb_in_slice) == 0) {
          const int total = static_cast<int>(sei_.slice_addresses.size());
          int corresponding = -1;
          if (slice_count_ < total) {
            auto it = sei_.slice_addresses.find(static_cast<uint32_t>(slice_count_));
            corresponding = it != sei_.slice_addresses.end() ? static_cast<int>(it->second) : 0;
          }
          TRACE_ERROR(
              "Slice mb address missmatch!. (%d), cur_slice %d, mb address %d, total slice %d, "
              "corresponding mb address %d",
              3127, slice_count_, static_cast<int>(slice->first_mb_in_slice), total,
              corresponding);
          sei_.slice_addresses.clear();
        }
        if (result < 0) return result;
        slice_temp_.push_back(std::move(slice));
        ++slice_count_;
        break;
      }
      case 6:
        if (ParseSei() < 0) return -1;
        break;
      case 7: {
        if (scratch_sps_.use_count() > 1) scratch_sps_ = std::make_shared<SpsH264>(&nalu_);
        scratch_sps_->Reset();
        if (scratch_sps_->ParseSps() < 0) return -1;
        std::shared_ptr<SpsH264>& slot = sps_table_[scratch_sps_->seq_parameter_set_id];
        std::swap(slot, scratch_sps_);
        // A set still referred to by a slice is not recycled.
        if (!scratch_sps_ || scratch_sps_.use_count() > 1) {
          scratch_sps_ = std::make_shared<SpsH264>(&nalu_);
        }
        scratch_sps_->Reset();
        break;
      }
      case 8: {
        if (scratch_pps_.use_count() > 1) scratch_pps_ = std::make_shared<PpsH264>(&nalu_);
        scratch_pps_->Reset();
        if (scratch_pps_->ParsePps(sps_table_) < 0) return -1;
        std::shared_ptr<PpsH264>& slot = pps_table_[scratch_pps_->pic_parameter_set_id];
        std::swap(slot, scratch_pps_);
        if (!scratch_pps_ || scratch_pps_.use_count() > 1) {
          scratch_pps_ = std::make_shared<PpsH264>(&nalu_);
        }
        scratch_pps_->Reset();
        break;
      }
      default:
        break;
    }
  }
  return 0;
}

void ParserH264::EvaluateFrame(uint32_t frame_id) {
  if (!current_) current_ = dpb_.PopUnused();
  current_->Reset();
  current_->frame_id = frame_id;
  current_->frame_num = FirstSlice()->frame_num;
  current_->FrameNumWrap = FirstSlice()->frame_num;
  decodable_mask_ = 0;
  slice_ref_ids_.clear();
  slice_ref1_ids_.clear();
  slice_types_.clear();
  if (!FirstSlice()->DecodePoc() || dpb_.CheckFrameNum() < 0) {
    current_->decodable_mask = 0;
    return;
  }
  for (size_t i = 0; i < slice_temp_.size(); ++i) {
    SliceH264& slice = *slice_temp_[i];
    bool ok = slice.CheckSliceReferences(static_cast<int>(i));
    if (ok && slice.slice_type != kSliceI) {
      if (sei_.first_id_present &&
          (!ref_list_[0][0] || ref_list_[0][0]->frame_id != sei_.first_id)) {
        ok = false;
      }
      if (sei_.second_id_present &&
          (!ref_list_[1][0] || ref_list_[1][0]->frame_id != sei_.second_id)) {
        ok = false;
      }
    }
    slice_types_.push_back(slice.slice_type);
    const bool has_ref = slice.slice_type != kSliceI && ref_list_[0][0];
    slice_ref_ids_.push_back(has_ref ? int64_t{ref_list_[0][0]->frame_id} : -1);
    const bool has_ref1 = slice.slice_type == kSliceB && ref_list_[1][0];
    slice_ref1_ids_.push_back(has_ref1 ? int64_t{ref_list_[1][0]->frame_id} : -1);
    uint32_t position = static_cast<uint32_t>(i);
    if (!sei_.slice_addresses.empty()) position = sei_.slice_addresses[slice.first_mb_in_slice];
    // The mask has 32 bits: later positions are never marked decodable.
    if (ok && position < 32) decodable_mask_ |= 1u << position;
  }
  current_->decodable_mask = decodable_mask_;
}

void ParserH264::UpdateSliceQp(bool decodable) {
  const SliceH264* first = FirstSlice();
  if (!decodable || first == nullptr || !first->active_pps) {
    slice_qp_ = -1;
    return;
  }
  slice_qp_ = 26 + first->active_pps->pic_init_qp_minus26 + first->slice_qp_delta;
}

bool ParserH264::CheckFrame(const uint8_t* data, int length, uint32_t frame_id,
                            uint32_t fallback_reference_id) {
  const int result = ParseFrame(data, length);
  if (!sei_.first_id_present && fallback_reference_id != 0) {
    sei_.first_id_present = true;
    sei_.first_id = fallback_reference_id;
  }
  if (result == -2) {
    size_t n = sei_.slice_addresses.empty() ? static_cast<size_t>(slice_count_)
                                            : sei_.slice_addresses.size();
    if (n == 0) {
      n = 1;
      slice_count_ = 1;
    }
    decodable_mask_ = n >= 32 ? 0xFFFFFFFFu : (1u << n) - 1;
    return true;
  }
  if (result == -1) return false;
  if (slice_temp_.empty() || !all_headers_parsed_) {
    TRACE_ERROR("Fail to parse: Slice null. (%d)", 3384);
    return false;
  }
  EvaluateFrame(frame_id);
  const bool decodable = current_->decodable_mask != 0;
  if (decodable) {
    const SliceH264* first = FirstSlice();
    last_poc_ = current_->poc;
    max_num_reorder_frames_ = first->active_sps->vui.bitstream_restriction_flag
                                  ? first->active_sps->vui.max_num_reorder_frames
                                  : 0;
    is_poc_reset_ = first->idr ? 1 : (mmco5_ ? 1 : 0);
    dpb_.StoreCurrentPicture();
  }
  UpdateSliceQp(decodable);
  return decodable;
}

int32_t ParserH264::UnchangedCopy(uint8_t* out, uint32_t capacity, const uint8_t* in,
                                  uint32_t length) {
  if (length > capacity || length > 0x7FFFFFFFu || out == nullptr || in == nullptr) {
    TRACE_DEBUG("Fail to parse: copy buffer is too small. (%d)", 4018);
    return -1;
  }
  if (length > 0) std::memmove(out, in, length);
  return static_cast<int32_t>(length);
}

int ParserH264::CopyNalUnit(uint8_t* out, uint32_t* out_length, const uint8_t* in,
                            uint32_t* index, uint32_t capacity) {
  const uint32_t unit_length = nal_lengths_[*index];
  if (uint64_t{*out_length} + 4 + unit_length > capacity) {
    TRACE_DEBUG("Fail to parse: copy buffer is too small. (%d)", 4018);
    return -1;
  }
  const SpsH264* active = FirstSps();
  if (nal_types_[*index] == 7 && active != nullptr) {
    const int coded_width = 16 * (active->pic_width_in_mbs_minus1 + 1);
    const int coded_height =
        16 * (active->pic_height_in_map_units_minus1 + 1) * (active->frame_mbs_only_flag ? 1 : 2);
    const bool crop_width = target_width_ > 0 && active->width != target_width_;
    const bool crop_height = target_height_ > 0 && active->height != target_height_;
    // A target beyond the coded picture, or lists the writer cannot write,
    // keep the SPS as it came.
    const bool writable = target_width_ <= coded_width && target_height_ <= coded_height &&
                          !active->HasExplicitScalingList();
    if ((crop_width || crop_height) && writable) {
      SpsH264 copy(&nalu_);
      copy.CopyFrom(*active);
      if (crop_width) copy.SetCroppedWidth(target_width_);
      if (crop_height) copy.SetCroppedHeight(target_height_);
      if (copy.WriteSps() == 0) {
        if (!nalu_.AppendNalUnit(out, out_length, capacity)) {
          TRACE_DEBUG("Fail to parse: copy buffer is too small. (%d)", 4018);
          return -1;
        }
        ++*index;
        return 0;
      }
    }
  }
  uint8_t* p = out + *out_length;
  p[0] = 0;
  p[1] = 0;
  p[2] = 0;
  p[3] = 1;
  std::memcpy(p + 4, in + nal_offsets_[*index], unit_length);
  *out_length += 4 + unit_length;
  ++*index;
  return 0;
}

int32_t ParserH264::RewriteFrame(uint8_t* out, uint32_t capacity, const uint8_t* in,
                                 uint32_t length, uint32_t frame_id, bool with_reference_ids) {
  if (in == nullptr || out == nullptr || length > 0x7FFFFFFFu) return -1;
  if (SplitNalUnits(in, static_cast<int>(length)) < 0) {
    return UnchangedCopy(out, capacity, in, length);
  }
  if (slice_temp_.empty() || !all_headers_parsed_) {
    TRACE_ERROR("Fail to parse: Slice null. (%d)", 3426);
    return UnchangedCopy(out, capacity, in, length);
  }
  EvaluateFrame(frame_id);
  if (current_->decodable_mask == 0) return UnchangedCopy(out, capacity, in, length);

  // The payloads come back when the rewrite does not fit.
  const std::vector<uint8_t> saved100 = sei_.payload100;
  const std::vector<uint8_t> saved101 = sei_.payload101;
  auto fall_back = [&]() {
    sei_.payload100 = saved100;
    sei_.payload101 = saved101;
    sei_.messages.clear();
    TRACE_DEBUG("Rewritten frame does not fit in %u bytes, sent unchanged. (%d)", capacity,
                __LINE__);
    return UnchangedCopy(out, capacity, in, length);
  };

  uint32_t out_length = 0;
  uint32_t index = 0;
  const uint32_t count = static_cast<uint32_t>(nal_types_.size());
  bool any_parameter_set = false;
  while (index < count && (nal_types_[index] == 7 || nal_types_[index] == 8)) {
    if (CopyNalUnit(out, &out_length, in, &index, capacity) < 0) return fall_back();
    any_parameter_set = true;
  }
  if (any_parameter_set) {
    std::vector<uint8_t> addresses;
    for (const auto& slice : slice_temp_) AppendLe32(&addresses, slice->first_mb_in_slice);
    sei_.messages[kSeiSliceAddresses] = std::move(addresses);
  }
  if (FirstSlice()->slice_type == kSliceI && !sei_.payload100.empty()) {
    sei_.messages[kSeiKeyFramePayload] = std::move(sei_.payload100);
    sei_.payload100.clear();
  }
  if (!sei_.payload101.empty()) {
    sei_.messages[kSeiFramePayload] = std::move(sei_.payload101);
    sei_.payload101.clear();
  }
  if (with_reference_ids) {
    for (size_t i = 0; i < slice_ref_ids_.size(); ++i) {
      if (slice_ref_ids_[i] == -1) continue;
      std::vector<uint8_t> ids;
      AppendLe32(&ids, static_cast<uint32_t>(slice_ref_ids_[i]));
      if (slice_types_[i] == kSliceB) {
        AppendLe32(&ids, static_cast<uint32_t>(slice_ref1_ids_[i] == -1 ? 0 : slice_ref1_ids_[i]));
      }
      sei_.messages[kSeiReferenceIds] = std::move(ids);
      break;
    }
  }
  while (index < count) {
    while (index < count && nal_types_[index] == 6) ++index;
    if (index >= count) break;
    if (!sei_.messages.empty()) {
      std::vector<uint8_t> unit = {0, 0, 0, 1, 6};
      std::vector<uint8_t> body;
      for (const auto& message : sei_.messages) AppendSeiMessage(&body, message.second, message.first);
      sei_.messages.clear();
      EncapsulateSeiRbsp(&unit, body);
      if (unit.size() > 6) {
        if (uint64_t{out_length} + unit.size() > capacity) return fall_back();
        std::memcpy(out + out_length, unit.data(), unit.size());
        out_length += static_cast<uint32_t>(unit.size());
      }
    }
    if (CopyNalUnit(out, &out_length, in, &index, capacity) < 0) return fall_back();
  }
  dpb_.StoreCurrentPicture();
  UpdateSliceQp(true);
  return static_cast<int32_t>(out_length);
}

int ParserH264::SplitNalUnits(const uint8_t* data, int length) {
  if (length == 0) return 0;
  nal_types_.clear();
  nal_offsets_.clear();
  nal_lengths_.clear();
  if (data == nullptr || length < 0) return -1;
  length = TrimTrailingZeros(data, length);
  int pos = 0;
  NaluH264 scan;
  while (pos < length) {
    const int next = scan.ReadOneNalu(data, length, pos);
    if (next < 0) return -1;
    int header = pos;
    while (data[header] == 0) ++header;
    ++header;  // the 0x01
    nal_types_.push_back(static_cast<uint8_t>(data[header] & 0x1F));
    nal_offsets_.push_back(static_cast<uint32_t>(header));
    nal_lengths_.push_back(static_cast<uint32_t>(next - header));
    pos = next;
  }
  return 0;
}

uint32_t ParserH264::NalUnitOffset(uint32_t index) {
  return index < nal_offsets_.size() ? nal_offsets_[index] : 0;
}

uint32_t ParserH264::NalUnitLength(uint32_t index) {
  return index < nal_lengths_.size() ? nal_lengths_[index] : 0;
}

bool ParserH264::AllSlicesDecodable() {
  if (slice_count_ <= 0 || slice_count_ > 32) return false;
  const uint64_t all = (uint64_t{1} << slice_count_) - 1;
  return decodable_mask_ == all;
}

bool ParserH264::isSliceExist() {
  for (const auto& slice : slice_temp_) {
    if (slice->active_sps) return true;
  }
  TRACE_ERROR("isSliceExist false");
  return false;
}

int ParserH264::PictureWidth() {
  const SpsH264* sps = FirstSps();
  return sps != nullptr ? sps->width : 0;
}

int ParserH264::PictureHeight() {
  const SpsH264* sps = FirstSps();
  return sps != nullptr ? sps->height : 0;
}

}  // namespace TavroRTC
