// VP8 packetizer: the VP8 payload descriptor (RFC 7741) in front of
// partition data cut by one of three modes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "modules/rtp_rtcp/interface/rtp_header.h"

namespace TavroRTC {

enum VP8PacketizerMode {
  kStrict = 0,        // one partition per packet, first partition alone
  kAggregate = 1,     // whole partitions, balanced
  kEqualSize = 2,     // fragments of equal size across partitions
  kNumModes,
};

class RtpFormatVp8 {
 public:
  RtpFormatVp8(const uint8_t* payload_data, uint32_t payload_size,
               const RTPVideoHeaderVP8& hdr_info, int max_payload_len,
               const RTPFragmentationHeader& fragmentation, VP8PacketizerMode mode);
  // One partition covering the whole frame; the video sender's form.
  RtpFormatVp8(const uint8_t* payload_data, uint32_t payload_size,
               const RTPVideoHeaderVP8& hdr_info, int max_payload_len);

  // Writes the next packet; returns its first partition index, -1 when
  // nothing is left or the descriptor does not fit.
  int NextPacket(uint8_t* buffer, int* bytes_to_send, bool* last_packet, int* packets_left);

 private:
  enum AggregationMode { kAggrNone = 0, kAggrPartitions = 1, kAggrFragments = 2 };
  struct InfoStruct {
    int payload_start_pos;
    int size;
    bool first_fragment;
    int first_partition_ix;
  };

  int GeneratePackets();
  int GeneratePacketsBalancedAggregates();
  void AggregateSmallPartitions(std::vector<int>* partition_vec, int* min_size, int* max_size);
  int NextPacketSize(int room, int bytes_left, bool split) const;
  int WriteHeaderAndPayload(const InfoStruct& packet, uint8_t* buffer, int buffer_length) const;
  int WriteExtensionFields(uint8_t* buffer, int buffer_length) const;
  int PayloadDescriptorExtraLength() const;
  int PictureIdLength() const;
  bool XFieldPresent() const;

  const uint8_t* payload_data_;
  const int payload_size_;
  RTPFragmentationHeader part_info_;
  AggregationMode aggr_mode_;
  bool balance_;
  bool separate_first_;
  const RTPVideoHeaderVP8 hdr_info_;
  const int num_partitions_;
  const int max_payload_len_;
  std::deque<InfoStruct> packets_;
  bool packets_calculated_ = false;
};

}  // namespace TavroRTC
