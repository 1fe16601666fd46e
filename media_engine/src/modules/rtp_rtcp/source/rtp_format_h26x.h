// The H.264 and H.265 packetizers and depacketizers: single NAL units,
// aggregation (STAP-A / AP) and fragmentation (FU-A / FU), with this
// system's fragment-count alignment.
#pragma once

#include <deque>

#include "modules/rtp_rtcp/source/rtp_format.h"

namespace TavroRTC {

// The points where the two payload formats differ.
struct H26xFormat {
  const char* name;
  size_t nal_header_size;       // dropped by fragmentation
  size_t fu_header_size;        // 2 or 3
  size_t aggregation_header_size;  // 1 or 2
  size_t first_aggregate_room;  // header room counted after the starting unit
  bool sei_ends_aggregate;
};

class RtpPacketizerH26x : public RtpPacketizer {
 public:
  RtpPacketizerH26x(const H26xFormat& format, size_t max_payload_len);
  ~RtpPacketizerH26x() override;

  void SetPayloadData(const uint8_t* payload_data, size_t payload_size, int fragment_alignment,
                      const RTPFragmentationHeader* fragmentation) override;
  bool NextPacket(uint8_t* buffer, size_t* bytes_to_send, bool* last_packet) override;
  int ProtectionKind() const override { return 1; }
  StorageType StorageKind() const override { return kAllowRetransmission; }
  const char* Name() const override { return format_.name; }
  int32_t PacketCount() const override { return packet_count_; }

 protected:
  struct Packet {
    size_t offset;
    size_t size;
    bool first_fragment;
    bool last_fragment;
    bool aggregated;
    uint8_t header[2];  // the NAL unit's first header bytes
  };

  virtual void WriteFuHeader(const Packet& packet, uint8_t* buffer) const = 0;
  virtual void WriteAggregationHeader(const Packet& first, uint8_t* buffer) const = 0;
  virtual bool IsSei(const uint8_t* nal) const = 0;

 private:
  void GeneratePacketList(int alignment);
  void PacketizeFragments(size_t index, int alignment);
  size_t PacketizeAggregate(size_t index);
  void NextAggregatePacket(uint8_t* buffer, size_t* bytes_to_send);

  const H26xFormat format_;
  const uint8_t* payload_data_ = nullptr;
  size_t payload_size_ = 0;
  const size_t max_payload_len_;
  RTPFragmentationHeader fragmentation_;
  std::deque<Packet> packets_;
  int32_t packet_count_ = 0;
};

class RtpPacketizerH264 : public RtpPacketizerH26x {
 public:
  explicit RtpPacketizerH264(size_t max_payload_len);

 private:
  void WriteFuHeader(const Packet& packet, uint8_t* buffer) const override;
  void WriteAggregationHeader(const Packet& first, uint8_t* buffer) const override;
  bool IsSei(const uint8_t* nal) const override;
};

class RtpPacketizerH265 : public RtpPacketizerH26x {
 public:
  explicit RtpPacketizerH265(size_t max_payload_len);

 private:
  void WriteFuHeader(const Packet& packet, uint8_t* buffer) const override;
  void WriteAggregationHeader(const Packet& first, uint8_t* buffer) const override;
  bool IsSei(const uint8_t*) const override { return false; }
};

class RtpDepacketizerH264 : public RtpDepacketizer {
 public:
  bool Parse(ParsedPayload* parsed_payload, uint8_t* payload_data, size_t payload_data_length,
             bool keep_fu_header) override;

 private:
  bool ParseFuA(ParsedPayload* parsed, uint8_t* data, size_t length);
  bool ProcessStapAOrSingleNalu(ParsedPayload* parsed, uint8_t* data, size_t length);
  bool keep_fu_header_ = false;
};

class RtpDepacketizerH265 : public RtpDepacketizer {
 public:
  bool Parse(ParsedPayload* parsed_payload, uint8_t* payload_data, size_t payload_data_length,
             bool keep_fu_header) override;

 private:
  bool keep_fu_header_ = false;
};

}  // namespace TavroRTC
