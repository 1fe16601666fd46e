// The packets of one frame in sequence-number order, their payloads placed in
// the frame's buffer (aggregation packets split into start-code separated
// units), completeness and the decodable rule, and the Reed-Solomon repair
// and final output of FEC-protected frames.
#pragma once

#include <cstdint>
#include <list>
#include <vector>

#include "modules/video_coding/main/source/encoded_frame.h"
#include "modules/video_coding/main/source/jitter_buffer_common.h"
#include "modules/video_coding/main/source/packet.h"

namespace TavroRTC {

class VCMSessionInfo {
 public:
  VCMSessionInfo();

  void Reset();
  // Places the packet's payload in frame's buffer (grown as needed). Returns
  // the bytes added, or -1 (too many packets or a malformed payload), -2
  // (duplicate), -3 (outside the frame's packet range).
  int InsertPacket(const VCMPacket& packet, VCMEncodedFrame* frame,
                   VCMErrorTolerance tolerance, const FrameData& frame_data);
  // Rebases the packets that point into the old buffer.
  void UpdateDataPointers(const uint8_t* old_base, uint32_t old_size, const uint8_t* new_base);
  // Removes the data the decoder cannot use; bytes removed.
  int TrimUndecodable(VCMEncodedFrame* frame);
  // Repairs and writes the final bitstream of an FEC frame; the new length.
  int CompleteFec(VCMEncodedFrame* frame, VCMFecRows* rows, int current_length);

  bool complete() const { return complete_; }
  bool decodable() const { return decodable_; }
  FrameType FrameTypeOfSession() const { return frame_type_; }
  int LowSequenceNumber() const;
  int HighSequenceNumber() const;
  int PictureId() const;
  int TemporalId() const;
  bool LayerSync() const;
  int Tl0PicId() const;
  bool NonReference() const;
  int32_t CodecType() const;
  uint32_t FrameNumber() const;
  int32_t HardwareEncoded() const;
  bool HaveFirstPacket() const;
  bool HaveLastPacket() const;
  int NumPackets() const { return static_cast<int>(packets_.size()); }
  bool empty() const { return packets_.empty(); }
  int fec_mode() const { return fec_mode_; }
  const std::list<VCMPacket>& packets() const { return packets_; }

 private:
  using PacketIterator = std::list<VCMPacket>::iterator;

  int RsFecDecode(VCMFecRows* rows);
  int DepacketizeAndOutput(VCMEncodedFrame* frame);
  int PlacePayload(PacketIterator it, const uint8_t* payload, VCMEncodedFrame* frame);
  bool Grow(VCMEncodedFrame* frame, uint32_t bytes);
  uint32_t OffsetOf(PacketIterator it) const;
  bool IsParity(const VCMPacket& packet) const;
  bool IsAggregation(const VCMPacket& packet) const;
  bool SplitsPayload(const VCMPacket& packet) const;
  void UpdateCompleteSession();
  void UpdateDecodableSession(const FrameData& frame_data);
  void ShiftPointers(PacketIterator from, int64_t delta);
  PacketIterator FindNaluEnd(PacketIterator it);
  uint32_t DeletePacketData(PacketIterator start, PacketIterator end, VCMEncodedFrame* frame);

  bool complete_;
  bool decodable_;
  bool output_written_;
  FrameType frame_type_;
  std::list<VCMPacket> packets_;
  int empty_seq_num_low_;
  int empty_seq_num_high_;
  int first_packet_seq_num_;
  int last_packet_seq_num_;
  int fec_mode_;
  int32_t fec_pkgs_;
  int32_t total_pkgs_;
  // Bytes of the frame buffer in use by the placed packets.
  uint32_t placed_bytes_;
  // A packet's bytes as placed, before they go into the frame: kept with
  // its room for the next packet (the session lives in a pooled frame).
  std::vector<uint8_t> placed_;
  // Nodes of packets gone (at most kSparePackets), for the next ones.
  static constexpr size_t kSparePackets = 64;
  std::list<VCMPacket> spare_packets_;
  // Moves the packet's node to the spares, or frees it when they are full.
  void RetirePacket(PacketIterator it);
};

}  // namespace TavroRTC
