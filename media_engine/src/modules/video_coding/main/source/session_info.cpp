#include "modules/video_coding/main/source/session_info.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>
#include <utility>

#include "modules/rtp_rtcp/source/rtp_format.h"
#include "modules/vbfec/rs_coder.h"

namespace TavroRTC {
namespace {

constexpr uint8_t kStartCode[4] = {0, 0, 0, 1};

// The units of an aggregation payload after its header; false when a unit's
// size runs past the bytes left or the payload holds none.
bool WalkUnits(const uint8_t* data, uint32_t size, uint32_t header,
               std::vector<std::pair<uint32_t, uint32_t>>* units) {
  if (data == nullptr || size <= header) return false;
  uint32_t offset = header;
  while (offset < size) {
    if (size - offset < 2) return false;
    const uint32_t unit = (static_cast<uint32_t>(data[offset]) << 8) | data[offset + 1];
    offset += 2;
    if (unit == 0 || unit > size - offset) return false;
    units->emplace_back(offset, unit);
    offset += unit;
  }
  return !units->empty();
}

void Append(std::vector<uint8_t>* out, const uint8_t* data, uint32_t size) {
  out->insert(out->end(), data, data + size);
}

uint32_t AggregationHeaderBytes(const VCMPacket& packet) {
  return packet.codec == kVcmCodecH265 ? 2 : 1;
}

uint32_t FragmentHeaderBytes(const VCMPacket& packet) {
  return packet.codec == kVcmCodecH265 ? 3 : 2;
}

int32_t PacketizationKind(const VCMPacket& packet) {
  return packet.codecSpecificHeader.codecHeader.H26x.packetization_type;
}

// One packet's units as they leave the FEC output pass.
bool AppendDepacketized(const VCMPacket& packet, bool h265, std::vector<uint8_t>* out) {
  const uint8_t* data = packet.dataPtr;
  const uint32_t size = packet.sizeBytes;
  if (data == nullptr || size == 0) return true;
  const bool start_code = packet.insertStartCode;
  const int32_t kind = PacketizationKind(packet);
  if (kind == kH26xFragmented) {
    const uint32_t header = h265 ? 3 : 2;
    if (size < header) return false;
    const bool first = (data[header - 1] & 0x80) != 0;
    if (first) {
      if (start_code) Append(out, kStartCode, 4);
      if (h265) {
        const uint8_t fu_type = data[2] & 0x3F;
        out->push_back(static_cast<uint8_t>((data[0] & 0x81) | (fu_type << 1)));
        out->push_back(data[1]);
      } else {
        out->push_back(static_cast<uint8_t>((data[0] & 0xE0) | (data[1] & 0x1F)));
      }
    }
    Append(out, data + header, size - header);
    return true;
  }
  if (kind == kH26xAggregated) {
    std::vector<std::pair<uint32_t, uint32_t>> units;
    if (!WalkUnits(data, size, h265 ? 2 : 1, &units)) return false;
    for (const auto& unit : units) {
      if (start_code) Append(out, kStartCode, 4);
      Append(out, data + unit.first, unit.second);
    }
    return true;
  }
  if (start_code) Append(out, kStartCode, 4);
  Append(out, data, size);
  return true;
}

}  // namespace

VCMSessionInfo::VCMSessionInfo() { Reset(); }

void VCMSessionInfo::Reset() {
  complete_ = false;
  decodable_ = false;
  output_written_ = false;
  frame_type_ = kVideoFrameDelta;
  while (!packets_.empty()) RetirePacket(std::prev(packets_.end()));
  empty_seq_num_low_ = -1;
  empty_seq_num_high_ = -1;
  first_packet_seq_num_ = -1;
  last_packet_seq_num_ = -1;
  fec_mode_ = 0;
  fec_pkgs_ = 0;
  total_pkgs_ = 0;
  placed_bytes_ = 0;
}

bool VCMSessionInfo::IsParity(const VCMPacket& packet) const {
  return (fec_mode_ == 2 || fec_mode_ == 3) && fec_pkgs_ > 0 &&
         packet.fecIndex >= total_pkgs_ - fec_pkgs_;
}

bool VCMSessionInfo::IsAggregation(const VCMPacket& packet) const {
  return packet.IsH26x() && PacketizationKind(packet) == kH26xAggregated;
}

bool VCMSessionInfo::SplitsPayload(const VCMPacket& packet) const {
  return packet.codec == kVcmCodecH265 ||
         (packet.codec == kVcmCodecH264 && packet.packetizationVersion >= 10);
}

int VCMSessionInfo::InsertPacket(const VCMPacket& packet, VCMEncodedFrame* frame,
                                 VCMErrorTolerance tolerance, const FrameData& frame_data) {
  if (packet.frameType == kFrameEmpty) {
    if (empty_seq_num_low_ == -1 ||
        IsNewerSequenceNumber(static_cast<uint16_t>(empty_seq_num_low_), packet.seqNum)) {
      empty_seq_num_low_ = packet.seqNum;
    }
    if (empty_seq_num_high_ == -1 ||
        IsNewerSequenceNumber(packet.seqNum, static_cast<uint16_t>(empty_seq_num_high_))) {
      empty_seq_num_high_ = packet.seqNum;
    }
    return 0;
  }
  if (static_cast<int>(packets_.size()) >= kMaxPacketsInSession) return -1;
  auto rit = packets_.rbegin();
  for (; rit != packets_.rend(); ++rit) {
    if (!IsNewerSequenceNumber(rit->seqNum, packet.seqNum)) break;
  }
  if (rit != packets_.rend() && rit->seqNum == packet.seqNum && rit->dataPtr != nullptr) return -2;

  total_pkgs_ = packet.fecTotal;
  if (packet.fecMode > 0) {
    if (complete_ && packet.fecIndex >= total_pkgs_ - fec_pkgs_) return 0;
    frame_type_ = packet.frameType;
    fec_mode_ = packet.fecMode;
    fec_pkgs_ = packet.fecPkgs;
  }
  if (SplitsPayload(packet)) {
    frame_type_ = packet.frameType;
    if (packet.isFirstPacket &&
        (first_packet_seq_num_ == -1 ||
         IsNewerSequenceNumber(static_cast<uint16_t>(first_packet_seq_num_), packet.seqNum))) {
      first_packet_seq_num_ = packet.seqNum;
    }
    if (packet.markerBit &&
        (last_packet_seq_num_ == -1 ||
         IsNewerSequenceNumber(packet.seqNum, static_cast<uint16_t>(last_packet_seq_num_)))) {
      last_packet_seq_num_ = packet.seqNum;
    }
  } else {
    if (packet.isFirstPacket && first_packet_seq_num_ == -1) {
      frame_type_ = packet.frameType;
      first_packet_seq_num_ = packet.seqNum;
    } else if (first_packet_seq_num_ != -1 &&
               IsNewerSequenceNumber(static_cast<uint16_t>(first_packet_seq_num_),
                                     packet.seqNum)) {
      return -3;
    }
    if (frame_type_ == kFrameEmpty) frame_type_ = packet.frameType;
    if (packet.markerBit && last_packet_seq_num_ == -1) {
      last_packet_seq_num_ = packet.seqNum;
    } else if (last_packet_seq_num_ != -1 && fec_mode_ <= 1 &&
               IsNewerSequenceNumber(packet.seqNum,
                                     static_cast<uint16_t>(last_packet_seq_num_))) {
      return -3;
    }
  }

  PacketIterator it;
  if (spare_packets_.empty()) {
    it = packets_.insert(rit.base(), packet);
  } else {
    it = spare_packets_.begin();
    *it = packet;
    packets_.splice(rit.base(), spare_packets_, it);
  }
  it->regionBytes = 0;
  const int added = PlacePayload(it, packet.dataPtr, frame);
  if (added < 0) {
    RetirePacket(it);
    return -1;
  }
  UpdateCompleteSession();
  if (tolerance == kToleranceAll) {
    decodable_ = true;
  } else if (tolerance == kToleranceSelective) {
    UpdateDecodableSession(frame_data);
  }
  return added;
}

uint32_t VCMSessionInfo::OffsetOf(PacketIterator it) const {
  uint32_t offset = 0;
  for (auto j = packets_.begin(); j != it; ++j) offset += j->regionBytes;
  return offset;
}

void VCMSessionInfo::ShiftPointers(PacketIterator from, int64_t delta) {
  for (auto j = from; j != packets_.end(); ++j) {
    if (j->dataPtr != nullptr) j->dataPtr += delta;
  }
}

bool VCMSessionInfo::Grow(VCMEncodedFrame* frame, uint32_t bytes) {
  if (bytes <= frame->size && frame->buffer != nullptr) return true;
  if (bytes > kMaxFrameBufferBytes) return false;
  uint32_t grown = (bytes + kFrameBufferStep - 1) / kFrameBufferStep * kFrameBufferStep;
  if (grown > kMaxFrameBufferBytes) grown = kMaxFrameBufferBytes;
  const uint8_t* old_base = frame->buffer;
  const uint32_t old_size = static_cast<uint32_t>(frame->size);
  if (frame->EnsureCapacity(grown) != 0) return false;
  if (old_base != nullptr && old_base != frame->buffer) {
    UpdateDataPointers(old_base, old_size, frame->buffer);
  }
  return true;
}

int VCMSessionInfo::PlacePayload(PacketIterator it, const uint8_t* payload,
                                 VCMEncodedFrame* frame) {
  VCMPacket& packet = *it;
  const uint32_t raw = packet.sizeBytes;
  if (payload == nullptr || raw == 0) {
    packet.dataPtr = nullptr;
    packet.sizeBytes = 0;
    return 0;
  }
  const bool parity = IsParity(packet);
  std::vector<uint8_t>& placed = placed_;
  placed.clear();
  uint32_t gap = 0;
  uint32_t region = 0;
  if (fec_mode_ == 3 && !parity) {
    // Raw payload behind room for the start codes the output pass writes.
    uint32_t units = 1;
    if (IsAggregation(packet)) {
      std::vector<std::pair<uint32_t, uint32_t>> found;
      if (!WalkUnits(payload, raw, AggregationHeaderBytes(packet), &found)) return -1;
      units = static_cast<uint32_t>(found.size());
    } else if (packet.IsH26x() && PacketizationKind(packet) == kH26xFragmented &&
               raw < FragmentHeaderBytes(packet)) {
      return -1;
    }
    gap = packet.insertStartCode ? 4 * units : 0;
    region = gap + raw;
  } else if (!parity && packet.IsH26x() && !SplitsPayload(packet)) {
    // Older packetisations carry their own start codes.
    Append(&placed, payload, raw);
  } else if (!parity && SplitsPayload(packet) && IsAggregation(packet)) {
    std::vector<std::pair<uint32_t, uint32_t>> units;
    if (!WalkUnits(payload, raw, AggregationHeaderBytes(packet), &units)) return -1;
    for (const auto& unit : units) {
      if (packet.insertStartCode) Append(&placed, kStartCode, 4);
      Append(&placed, payload + unit.first, unit.second);
    }
  } else {
    if (!parity && packet.insertStartCode) Append(&placed, kStartCode, 4);
    Append(&placed, payload, raw);
  }
  if (region == 0) region = static_cast<uint32_t>(placed.size());

  if (static_cast<uint64_t>(placed_bytes_) + region > kMaxFrameBufferBytes) return -1;
  if (!Grow(frame, placed_bytes_ + region)) return -1;
  const uint32_t offset = OffsetOf(it);
  uint8_t* base = frame->buffer;
  memmove(base + offset + region, base + offset, placed_bytes_ - offset);
  ShiftPointers(std::next(it), region);
  if (fec_mode_ == 3 && !parity) {
    memset(base + offset, 0, gap);
    memcpy(base + offset + gap, payload, raw);
    packet.dataPtr = base + offset + gap;
    packet.sizeBytes = raw;
  } else {
    memcpy(base + offset, placed.data(), placed.size());
    packet.dataPtr = base + offset;
    packet.sizeBytes = static_cast<uint32_t>(placed.size());
  }
  packet.regionBytes = region;
  placed_bytes_ += region;
  return static_cast<int>(region);
}

void VCMSessionInfo::RetirePacket(PacketIterator it) {
  if (spare_packets_.size() >= kSparePackets) {
    packets_.erase(it);
    return;
  }
  spare_packets_.splice(spare_packets_.end(), packets_, it);
}

void VCMSessionInfo::UpdateDataPointers(const uint8_t* old_base, uint32_t old_size,
                                        const uint8_t* new_base) {
  if (old_base == nullptr || new_base == nullptr) return;
  for (VCMPacket& packet : packets_) {
    // Packets repaired into the FEC rows stay where they are.
    if (packet.dataPtr != nullptr && packet.dataPtr >= old_base &&
        packet.dataPtr < old_base + old_size) {
      packet.dataPtr = new_base + (packet.dataPtr - old_base);
    }
  }
}

void VCMSessionInfo::UpdateCompleteSession() {
  if (complete_ || packets_.empty()) return;
  if ((fec_mode_ == 2 || fec_mode_ == 3) && fec_pkgs_ > 0) {
    const int k = total_pkgs_ - fec_pkgs_;
    if (packets_.back().fecIndex >= k && static_cast<int>(packets_.size()) >= k) {
      complete_ = true;
      return;
    }
  }
  if (first_packet_seq_num_ == -1 || last_packet_seq_num_ == -1) return;
  if (packets_.front().seqNum != first_packet_seq_num_ ||
      packets_.back().seqNum != last_packet_seq_num_ || packets_.front().fecIndex != 0) {
    return;
  }
  auto prev = packets_.begin();
  for (auto it = std::next(prev); it != packets_.end(); prev = it, ++it) {
    if (it->seqNum != static_cast<uint16_t>(prev->seqNum + 1)) return;
  }
  complete_ = true;
}

void VCMSessionInfo::UpdateDecodableSession(const FrameData& frame_data) {
  if (complete_ || decodable_) return;
  if (frame_data.rtt_ms < 100 || frame_type_ == kVideoFrameKey || !HaveFirstPacket()) return;
  const float packets = static_cast<float>(packets_.size());
  const float average = frame_data.rolling_average_packets_per_frame;
  if (packets > 0.8f * average || packets <= 0.2f * average) decodable_ = true;
}

VCMSessionInfo::PacketIterator VCMSessionInfo::FindNaluEnd(PacketIterator it) {
  if (it->completeNALU == kNaluEnd || it->completeNALU == kNaluComplete) return it;
  for (auto j = std::next(it); j != packets_.end(); ++j) {
    if ((j->completeNALU == kNaluComplete && j->sizeBytes > 0) || j->completeNALU == kNaluStart) {
      return std::prev(j);
    }
    if (j->completeNALU == kNaluEnd) return j;
  }
  return std::prev(packets_.end());
}

uint32_t VCMSessionInfo::DeletePacketData(PacketIterator start, PacketIterator end,
                                          VCMEncodedFrame* frame) {
  const auto stop = std::next(end);
  uint32_t bytes = 0;
  for (auto j = start; j != stop; ++j) bytes += j->regionBytes;
  if (bytes == 0) return 0;
  const uint32_t offset = OffsetOf(start);
  uint8_t* base = frame->buffer;
  memmove(base + offset, base + offset + bytes, placed_bytes_ - offset - bytes);
  for (auto j = start; j != stop; ++j) {
    j->dataPtr = nullptr;
    j->sizeBytes = 0;
    j->regionBytes = 0;
  }
  ShiftPointers(stop, -static_cast<int64_t>(bytes));
  placed_bytes_ -= bytes;
  return bytes;
}

int VCMSessionInfo::TrimUndecodable(VCMEncodedFrame* frame) {
  if (packets_.empty() || fec_mode_ == 2 || fec_mode_ == 3 || frame->buffer == nullptr) return 0;
  uint32_t removed = 0;
  auto it = packets_.begin();
  if (it->completeNALU == kNaluIncomplete || it->completeNALU == kNaluEnd) {
    auto end = FindNaluEnd(it);
    removed += DeletePacketData(it, end, frame);
    it = end;
  }
  auto prev = it;
  for (++it; it != packets_.end(); ++it) {
    const bool starts = it->completeNALU == kNaluStart || it->completeNALU == kNaluComplete;
    if (!starts && it->seqNum != static_cast<uint16_t>(prev->seqNum + 1)) {
      auto end = FindNaluEnd(it);
      removed += DeletePacketData(it, end, frame);
      it = end;
    }
    prev = it;
  }
  return static_cast<int>(removed);
}

int VCMSessionInfo::CompleteFec(VCMEncodedFrame* frame, VCMFecRows* rows, int current_length) {
  if ((fec_mode_ != 2 && fec_mode_ != 3) || !complete_ || frame == nullptr ||
      frame->buffer == nullptr || rows == nullptr || output_written_ || packets_.empty()) {
    return current_length;
  }
  const int k = total_pkgs_ - fec_pkgs_;
  int result;
  if (packets_.back().fecIndex < k) {
    if (fec_mode_ == 2) return current_length;
    result = DepacketizeAndOutput(frame);
  } else if (RsFecDecode(rows) < 0) {
    result = 0;
  } else {
    result = DepacketizeAndOutput(frame);
  }
  if (result <= 0) {
    complete_ = false;
    result = 0;
  }
  output_written_ = true;
  return result;
}

int VCMSessionInfo::RsFecDecode(VCMFecRows* rows) {
  if (rows == nullptr || packets_.empty()) return -1;
  const int length = static_cast<int>(packets_.back().sizeBytes);
  const int total = total_pkgs_;
  const int parity = fec_pkgs_;
  const int k = total - parity;
  if (length <= 0 || total > kFecMaxGroup || total <= parity || parity <= 0) return -1;
  for (const VCMPacket& packet : packets_) {
    if (packet.fecIndex < 0 || packet.fecIndex >= total) return -1;
  }
  std::unique_ptr<RtpDepacketizer> h264(RtpDepacketizer::Create(kRtpVideoH264));
  std::unique_ptr<RtpDepacketizer> h265(RtpDepacketizer::Create(kRtpVideoH265));
  if (!h264 || !h265) return -1;
  memset(rows, 0, sizeof(*rows));

  for (const VCMPacket& packet : packets_) {
    const bool media = packet.fecIndex < k;
    const int r = media ? packet.fecIndex : packet.fecIndex - total + kFecMaxGroup;
    const uint32_t size = packet.sizeBytes;
    // Two packets claiming one place leave the group unsolvable.
    if (rows->present[r] || (size > 0 && packet.dataPtr == nullptr)) return -1;
    uint8_t* row = rows->row[r];
    if (fec_mode_ == 2) {
      if (size != static_cast<uint32_t>(length) || length > kFecRowBytes) return -1;
      memcpy(row, packet.dataPtr, size);
    } else {
      if (size > static_cast<uint32_t>(length) || size > kFecMode3PayloadBytes) return -1;
      if (media) {
        row[0] = static_cast<uint8_t>(size & 0xFF);
        row[1] = static_cast<uint8_t>(size >> 8);
        if (size > 0) memcpy(row + 2, packet.dataPtr, size);
      } else if (size > 0) {
        memcpy(row, packet.dataPtr, size);
      }
    }
    rows->present[r] = true;
  }

  std::vector<int> erasures;
  std::vector<int> missing_media;
  for (int i = 0; i < k; ++i) {
    if (!rows->present[i]) {
      erasures.push_back(i);
      missing_media.push_back(i);
    }
  }
  for (int r = kFecMaxGroup - parity; r < kFecMaxGroup; ++r) {
    if (!rows->present[r]) erasures.push_back(r + total - kFecMaxGroup);
  }
  if (static_cast<int>(erasures.size()) > parity) return -1;
  if (!missing_media.empty()) {
    uint8_t word[kRsCodeLength];
    for (int c = 0; c < length; ++c) {
      for (int j = 0; j < k; ++j) word[j] = rows->row[j][c];
      for (int p = 0; p < parity; ++p) word[k + p] = rows->row[kFecMaxGroup - parity + p][c];
      if (rs_decode_with_erasures(word, erasures.data(), static_cast<int>(erasures.size()), k,
                                  parity) < 0) {
        return -1;
      }
      for (int i : missing_media) rows->row[i][c] = word[i];
    }
  }

  std::list<VCMPacket> pool;
  pool.swap(packets_);
  const uint32_t offset = fec_mode_ == 3 ? 2 : 0;
  bool ok = true;
  for (int i = 0; i < k && ok; ++i) {
    auto found = pool.end();
    for (auto j = pool.begin(); j != pool.end(); ++j) {
      if (j->fecIndex == i) {
        found = j;
        break;
      }
    }
    if (found != pool.end()) {
      found->dataPtr = rows->row[i] + offset;
      packets_.splice(packets_.end(), pool, found);
      continue;
    }
    if (pool.empty() || pool.back().fecIndex < k) {
      ok = false;
      break;
    }
    auto filler = std::prev(pool.end());
    filler->fecIndex = i;
    uint8_t* row = rows->row[i];
    filler->dataPtr = row + offset;
    if (fec_mode_ == 2) {
      filler->sizeBytes = static_cast<uint32_t>(length);
    } else {
      const uint32_t size = row[0] | (static_cast<uint32_t>(row[1]) << 8);
      // A recovered length must fit the row's coded columns.
      if (length < 2 || size > std::min<uint32_t>(static_cast<uint32_t>(length) - 2,
                                                  kFecMode3PayloadBytes)) {
        ok = false;
        break;
      }
      filler->sizeBytes = size;
      RtpDepacketizer* depacketizer =
          filler->codecSpecificHeader.codec == kRtpVideoH265 ? h265.get() : h264.get();
      RtpDepacketizer::ParsedPayload parsed;
      if (size == 0 || !depacketizer->Parse(&parsed, row + 2, size, true)) {
        ok = false;
        break;
      }
      filler->isFirstPacket = parsed.video_header.isFirstPacket;
      filler->insertStartCode = parsed.video_header.isFirstPacket;
      filler->codecSpecificHeader.codecHeader.H26x.packetization_type =
          parsed.video_header.codecHeader.H26x.packetization_type;
      filler->markerBit = i == k - 1;
      if (filler->isFirstPacket && filler->markerBit) {
        filler->completeNALU = kNaluComplete;
      } else if (filler->isFirstPacket) {
        filler->completeNALU = kNaluStart;
      } else if (filler->markerBit) {
        filler->completeNALU = kNaluEnd;
      } else {
        filler->completeNALU = kNaluIncomplete;
      }
    }
    packets_.splice(packets_.end(), pool, filler);
  }
  if (!ok) {
    packets_.splice(packets_.end(), pool);
    complete_ = false;
    return -1;
  }
  return 0;
}

int VCMSessionInfo::DepacketizeAndOutput(VCMEncodedFrame* frame) {
  const int k = total_pkgs_ - fec_pkgs_;
  std::vector<uint8_t> out;
  bool ok = true;
  if (fec_mode_ == 2) {
    if (static_cast<int>(packets_.size()) >= k) {
      int n = 0;
      for (auto it = packets_.begin(); it != packets_.end() && n < k; ++it, ++n) {
        if (it->dataPtr != nullptr) Append(&out, it->dataPtr, it->sizeBytes);
      }
    }
  } else if (!packets_.empty()) {
    const bool h265 = packets_.front().codecSpecificHeader.codec == kRtpVideoH265;
    int n = 0;
    for (auto it = packets_.begin(); it != packets_.end() && n < k && ok; ++it, ++n) {
      ok = AppendDepacketized(*it, h265, &out);
    }
  }
  if (!ok || out.size() > kMaxFrameBufferBytes || !Grow(frame, static_cast<uint32_t>(out.size()))) {
    out.clear();
  }
  if (!out.empty()) memcpy(frame->buffer, out.data(), out.size());
  // The packets' old data is overwritten by the output.
  for (VCMPacket& packet : packets_) {
    packet.dataPtr = nullptr;
    packet.regionBytes = 0;
  }
  placed_bytes_ = static_cast<uint32_t>(out.size());
  output_written_ = true;
  return static_cast<int>(out.size());
}

int VCMSessionInfo::LowSequenceNumber() const {
  if (packets_.empty()) return empty_seq_num_low_;
  return packets_.front().seqNum;
}

int VCMSessionInfo::HighSequenceNumber() const {
  if (packets_.empty()) return empty_seq_num_high_;
  if (empty_seq_num_high_ == -1) return packets_.back().seqNum;
  return LatestSequenceNumber(packets_.back().seqNum, static_cast<uint16_t>(empty_seq_num_high_));
}

int VCMSessionInfo::PictureId() const {
  if (packets_.empty()) return -1;
  const VCMPacket& p = packets_.front();
  if (p.codec == kVcmCodecVp8) return p.codecSpecificHeader.codecHeader.VP8.pictureId;
  if (p.IsH26x()) return static_cast<int>(p.codecSpecificHeader.codecHeader.H26x.frame_number);
  return -1;
}

int VCMSessionInfo::TemporalId() const {
  if (packets_.empty() || packets_.front().codec != kVcmCodecVp8) return -1;
  const uint8_t t = packets_.front().codecSpecificHeader.codecHeader.VP8.temporalIdx;
  return t == kNoTemporalIdx ? -1 : t;
}

bool VCMSessionInfo::LayerSync() const {
  if (packets_.empty() || packets_.front().codec != kVcmCodecVp8) return false;
  return packets_.front().codecSpecificHeader.codecHeader.VP8.layerSync;
}

int VCMSessionInfo::Tl0PicId() const {
  if (packets_.empty() || packets_.front().codec != kVcmCodecVp8) return -1;
  return packets_.front().codecSpecificHeader.codecHeader.VP8.tl0PicIdx;
}

bool VCMSessionInfo::NonReference() const {
  if (packets_.empty() || packets_.front().codec != kVcmCodecVp8) return false;
  return packets_.front().codecSpecificHeader.codecHeader.VP8.nonReference;
}

int32_t VCMSessionInfo::CodecType() const {
  return packets_.empty() ? kVcmCodecNone : packets_.front().codec;
}

uint32_t VCMSessionInfo::FrameNumber() const {
  if (packets_.empty() || !packets_.front().IsH26x()) return 0;
  return packets_.front().codecSpecificHeader.codecHeader.H26x.frame_number;
}

int32_t VCMSessionInfo::HardwareEncoded() const {
  if (packets_.empty() || !packets_.front().IsH26x()) return 0;
  return packets_.front().codecSpecificHeader.codecHeader.H26x.hardware_encoded;
}

bool VCMSessionInfo::HaveFirstPacket() const { return first_packet_seq_num_ != -1; }
bool VCMSessionInfo::HaveLastPacket() const { return last_packet_seq_num_ != -1; }

}  // namespace TavroRTC
