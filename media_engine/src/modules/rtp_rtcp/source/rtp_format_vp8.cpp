#include "modules/rtp_rtcp/source/rtp_format_vp8.h"

#include <cstring>

#include "modules/rtp_rtcp/source/vp8_partition_aggregator.h"
#include "system_wrappers/interface/checks.h"

namespace TavroRTC {

namespace {

struct ModeSettings {
  int aggregation;
  bool balance;
  bool separate_first;
};

const ModeSettings kModes[kNumModes] = {{0, true, true}, {1, true, false}, {2, true, false}};

constexpr uint8_t kXBit = 0x80;
constexpr uint8_t kNBit = 0x20;
constexpr uint8_t kVp8SBit = 0x10;
constexpr uint8_t kIBit = 0x80;
constexpr uint8_t kLBit = 0x40;
constexpr uint8_t kTBit = 0x20;
constexpr uint8_t kKBit = 0x10;
constexpr uint8_t kYBit = 0x20;

}  // namespace

RtpFormatVp8::RtpFormatVp8(const uint8_t* payload_data, uint32_t payload_size,
                           const RTPVideoHeaderVP8& hdr_info, int max_payload_len,
                           const RTPFragmentationHeader& fragmentation, VP8PacketizerMode mode)
    : payload_data_(payload_data),
      payload_size_(static_cast<int>(payload_size)),
      aggr_mode_(static_cast<AggregationMode>(kModes[mode].aggregation)),
      balance_(kModes[mode].balance),
      separate_first_(kModes[mode].separate_first),
      hdr_info_(hdr_info),
      num_partitions_(fragmentation.fragmentationVectorSize),
      max_payload_len_(max_payload_len) {
  part_info_.CopyFrom(fragmentation);
}

RtpFormatVp8::RtpFormatVp8(const uint8_t* payload_data, uint32_t payload_size,
                           const RTPVideoHeaderVP8& hdr_info, int max_payload_len)
    : payload_data_(payload_data),
      payload_size_(static_cast<int>(payload_size)),
      aggr_mode_(kAggrFragments),
      balance_(true),
      separate_first_(false),
      hdr_info_(hdr_info),
      num_partitions_(1),
      max_payload_len_(max_payload_len) {
  part_info_.VerifyAndAllocateFragmentationHeader(1);
  part_info_.fragmentationLength[0] = payload_size;
  part_info_.fragmentationOffset[0] = 0;
}

int RtpFormatVp8::NextPacket(uint8_t* buffer, int* bytes_to_send, bool* last_packet,
                             int* packets_left) {
  if (!packets_calculated_) {
    const int result = (aggr_mode_ == kAggrPartitions && balance_) ? GeneratePacketsBalancedAggregates()
                                                                   : GeneratePackets();
    if (result < 0) return result;
    packets_calculated_ = true;
  }
  if (packets_.empty()) return -1;
  const InfoStruct packet = packets_.front();
  packets_.pop_front();
  if (packets_left != nullptr) *packets_left = static_cast<int>(packets_.size());
  *bytes_to_send = WriteHeaderAndPayload(packet, buffer, max_payload_len_);
  if (*bytes_to_send < 0) return -1;
  *last_packet = packets_.empty();
  return packet.first_partition_ix;
}

int RtpFormatVp8::NextPacketSize(int room, int bytes_left, bool split) const {
  if (room <= 0 || bytes_left <= 0) return 0;
  if (!split) return bytes_left <= room ? bytes_left : 0;
  if (balance_) {
    const int fragments = bytes_left / room + 1;
    return static_cast<int>(static_cast<double>(bytes_left) / fragments + 0.5);
  }
  return room < bytes_left ? room : bytes_left;
}

int RtpFormatVp8::GeneratePackets() {
  const int overhead = 1 + PayloadDescriptorExtraLength();
  if (overhead >= max_payload_len_) return -1;
  int total = 0;
  bool start_on_new_fragment = true;
  bool beginning = true;
  int part_ix = 0;
  while (total < payload_size_ && part_ix < num_partitions_) {
    int packet_bytes = 0;
    bool split = true;
    int room = max_payload_len_ - overhead;
    const int first_in_packet = part_ix;
    int part_left = static_cast<int>(part_info_.fragmentationOffset[part_ix] +
                                     part_info_.fragmentationLength[part_ix]) -
                    total;
    while (int next = NextPacketSize(room, part_left, split)) {
      packet_bytes += next;
      room -= next;
      part_left -= next;
      if (part_left == 0 && !(beginning && separate_first_)) {
        if (part_ix + 1 < num_partitions_ &&
            (aggr_mode_ == kAggrFragments ||
             (aggr_mode_ == kAggrPartitions && start_on_new_fragment))) {
          ++part_ix;
          part_left = static_cast<int>(part_info_.fragmentationLength[part_ix]);
          split = aggr_mode_ == kAggrFragments;
        }
      } else if (balance_ && part_left > 0) {
        break;
      }
    }
    if (part_left == 0) ++part_ix;
    if (packet_bytes == 0) return -1;  // a partition that fits nowhere
    packets_.push_back({total, packet_bytes, start_on_new_fragment, first_in_packet});
    total += packet_bytes;
    start_on_new_fragment = part_left == 0;
    beginning = false;
  }
  TAVRO_CHECK_EQ(total, payload_size_);
  return 0;
}

int RtpFormatVp8::GeneratePacketsBalancedAggregates() {
  const int overhead = 1 + PayloadDescriptorExtraLength();
  if (max_payload_len_ < overhead + 1) return -1;
  const int room = max_payload_len_ - overhead;
  std::vector<int> decision;
  int min_size = -1;
  int max_size = -1;
  AggregateSmallPartitions(&decision, &min_size, &max_size);
  int total = 0;
  int part_ix = 0;
  while (part_ix < num_partitions_) {
    if (decision[static_cast<size_t>(part_ix)] == -1) {
      // A partition too large for one packet: equal fragments.
      int remaining = static_cast<int>(part_info_.fragmentationLength[part_ix]);
      const int count = static_cast<int>(Vp8PartitionAggregator::CalcNumberOfFragments(
          static_cast<size_t>(remaining), static_cast<size_t>(room), static_cast<size_t>(overhead),
          min_size, max_size));
      const int piece = (remaining + count - 1) / count;
      for (int n = 0; n < count && remaining > 0; ++n) {
        const int bytes = piece < remaining ? piece : remaining;
        packets_.push_back({total, bytes, n == 0, part_ix});
        remaining -= bytes;
        total += bytes;
        if (min_size < 0 || bytes < min_size) min_size = bytes;
        if (bytes > max_size) max_size = bytes;
      }
      TAVRO_CHECK_EQ(remaining, 0);
      ++part_ix;
    } else {
      const int first = part_ix;
      const int index = decision[static_cast<size_t>(part_ix)];
      int bytes = 0;
      while (part_ix < num_partitions_ && decision[static_cast<size_t>(part_ix)] == index) {
        bytes += static_cast<int>(part_info_.fragmentationLength[part_ix]);
        ++part_ix;
      }
      packets_.push_back({total, bytes, true, first});
      total += bytes;
    }
  }
  TAVRO_CHECK_EQ(total, payload_size_);
  return 0;
}

void RtpFormatVp8::AggregateSmallPartitions(std::vector<int>* partition_vec, int* min_size,
                                            int* max_size) {
  *min_size = -1;
  *max_size = -1;
  partition_vec->assign(static_cast<size_t>(num_partitions_), -1);
  const int overhead = 1 + PayloadDescriptorExtraLength();
  const int room = max_payload_len_ - overhead;
  int aggregates = 0;
  for (int first = 0; first < num_partitions_; ++first) {
    if (static_cast<int>(part_info_.fragmentationLength[first]) >= room) continue;
    int last = first;
    while (last + 1 < num_partitions_ && static_cast<int>(part_info_.fragmentationLength[last + 1]) < room) {
      ++last;
    }
    Vp8PartitionAggregator aggregator(part_info_, static_cast<size_t>(first), static_cast<size_t>(last));
    if (*min_size >= 0 && *max_size >= 0) aggregator.SetPriorMinMax(*min_size, *max_size);
    const Vp8PartitionAggregator::ConfigVec config =
        aggregator.FindOptimalConfiguration(static_cast<size_t>(room), static_cast<size_t>(overhead));
    aggregator.ComputeMinMaxSize(config, min_size, max_size);
    for (int i = first, j = 0; i <= last; ++i, ++j) {
      (*partition_vec)[static_cast<size_t>(i)] = aggregates + static_cast<int>(config[static_cast<size_t>(j)]);
    }
    aggregates += static_cast<int>(config.back()) + 1;
    first = last;
  }
}

int RtpFormatVp8::WriteHeaderAndPayload(const InfoStruct& packet, uint8_t* buffer,
                                        int buffer_length) const {
  TAVRO_CHECK_GT(packet.size, 0);
  buffer[0] = 0;
  if (XFieldPresent()) buffer[0] |= kXBit;
  if (hdr_info_.nonReference) buffer[0] |= kNBit;
  if (packet.first_fragment) buffer[0] |= kVp8SBit;
  buffer[0] |= static_cast<uint8_t>(packet.first_partition_ix & 0x0F);
  const int extension_length = WriteExtensionFields(buffer, buffer_length);
  if (extension_length < 0) return -1;
  if (1 + extension_length + packet.size > buffer_length) return -1;
  std::memcpy(buffer + 1 + extension_length, payload_data_ + packet.payload_start_pos,
              static_cast<size_t>(packet.size));
  return 1 + extension_length + packet.size;
}

int RtpFormatVp8::WriteExtensionFields(uint8_t* buffer, int buffer_length) const {
  if (!XFieldPresent()) return 0;
  int length = 1;  // the extension byte
  if (1 + length > buffer_length) return -1;
  uint8_t* x_field = buffer + 1;
  *x_field = 0;
  if (hdr_info_.pictureId != kNoPictureId) {
    *x_field |= kIBit;
    const int id_length = PictureIdLength();
    if (1 + length + id_length > buffer_length) return -1;
    if (id_length == 2) {
      buffer[1 + length] = static_cast<uint8_t>(0x80 | ((hdr_info_.pictureId >> 8) & 0x7F));
      buffer[2 + length] = static_cast<uint8_t>(hdr_info_.pictureId & 0xFF);
    } else {
      buffer[1 + length] = static_cast<uint8_t>(hdr_info_.pictureId & 0x7F);
    }
    length += id_length;
  }
  if (hdr_info_.tl0PicIdx != kNoTl0PicIdx) {
    *x_field |= kLBit;
    if (1 + length + 1 > buffer_length) return -1;
    buffer[1 + length] = static_cast<uint8_t>(hdr_info_.tl0PicIdx);
    ++length;
  }
  if (hdr_info_.temporalIdx != kNoTemporalIdx || hdr_info_.keyIdx != kNoKeyIdx) {
    if (1 + length + 1 > buffer_length) return -1;
    uint8_t& tid = buffer[1 + length];
    tid = 0;
    if (hdr_info_.temporalIdx != kNoTemporalIdx) {
      TAVRO_CHECK_LE(hdr_info_.temporalIdx, 3);
      *x_field |= kTBit;
      tid = static_cast<uint8_t>(hdr_info_.temporalIdx << 6);
      if (hdr_info_.layerSync) tid |= kYBit;
    }
    if (hdr_info_.keyIdx != kNoKeyIdx) {
      *x_field |= kKBit;
      tid |= static_cast<uint8_t>(hdr_info_.keyIdx & 0x1F);
    }
    ++length;
  }
  TAVRO_CHECK_EQ(length, PayloadDescriptorExtraLength());
  return length;
}

int RtpFormatVp8::PictureIdLength() const {
  if (hdr_info_.pictureId == kNoPictureId) return 0;
  return hdr_info_.pictureId <= 0x7F ? 1 : 2;
}

bool RtpFormatVp8::XFieldPresent() const {
  TAVRO_CHECK(!(hdr_info_.layerSync && hdr_info_.temporalIdx == kNoTemporalIdx));
  return hdr_info_.pictureId != kNoPictureId || hdr_info_.tl0PicIdx != kNoTl0PicIdx ||
         hdr_info_.temporalIdx != kNoTemporalIdx || hdr_info_.keyIdx != kNoKeyIdx;
}

int RtpFormatVp8::PayloadDescriptorExtraLength() const {
  if (!XFieldPresent()) return 0;
  int length = 1 + PictureIdLength();
  if (hdr_info_.tl0PicIdx != kNoTl0PicIdx) ++length;
  if (hdr_info_.temporalIdx != kNoTemporalIdx || hdr_info_.keyIdx != kNoKeyIdx) ++length;
  return length;
}

}  // namespace TavroRTC
