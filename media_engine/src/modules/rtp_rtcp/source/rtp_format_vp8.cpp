#include "modules/rtp_rtcp/source/rtp_format_vp8.h"

#include <cstring>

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
constexpr uint8_t kSBit = 0x10;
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
    // Balanced aggregation of small partitions is not built: whole
    // partitions are cut as fragments are.
    const int result = GeneratePackets();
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

int RtpFormatVp8::WriteHeaderAndPayload(const InfoStruct& packet, uint8_t* buffer,
                                        int buffer_length) const {
  TAVRO_CHECK_GT(packet.size, 0);
  buffer[0] = 0;
  if (XFieldPresent()) buffer[0] |= kXBit;
  if (hdr_info_.nonReference) buffer[0] |= kNBit;
  if (packet.first_fragment) buffer[0] |= kSBit;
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
