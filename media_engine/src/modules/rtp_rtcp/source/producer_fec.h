// The send side's ULPFEC policy: collects the media packets of up to a
// number of frames, decides when to generate, and wraps media and FEC
// packets in RED.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <vector>

#include "modules/rtp_rtcp/source/forward_error_correction.h"

namespace TavroRTC {

struct FecProtectionParams {
  int fec_rate = 0;  // 0..255, protection factor in 1/256
  bool use_uep_protection = false;
  int max_fec_frames = 0;
  FecMaskType fec_mask_type = kFecMaskRandom;
};

class RedPacket {
 public:
  explicit RedPacket(size_t length);
  void CreateHeader(const uint8_t* rtp_header, size_t header_length, int red_pl_type, int pl_type);
  void SetSeqNum(int seq);
  void AssignPayload(const uint8_t* payload, size_t length);
  void ClearMarkerBit();
  uint8_t* data() const { return data_.get(); }
  size_t length() const { return length_; }

 private:
  std::unique_ptr<uint8_t[]> data_;
  size_t length_;
  size_t header_length_ = 0;
};

class ProducerFec {
 public:
  explicit ProducerFec(ForwardErrorCorrection* fec);
  ~ProducerFec();

  void SetFecParameters(const FecProtectionParams* params, int num_first_partition);
  RedPacket* BuildRedPacket(const uint8_t* data_buffer, size_t payload_length,
                            size_t rtp_header_length, int red_pl_type);
  int AddRtpPacketAndGenerateFec(const uint8_t* data_buffer, size_t payload_length,
                                 size_t rtp_header_length);
  bool ExcessOverheadBelowMax();
  bool MinimumMediaPacketsReached();
  bool FecAvailable() const { return !fec_packets_.empty(); }
  int NumAvailableFecPackets() const { return static_cast<int>(fec_packets_.size()); }
  int PredictFecPackets(int num_media_packets);
  // The caller owns the returned packets.
  std::vector<std::unique_ptr<RedPacket>> GetFecPackets(int red_pl_type, int fec_pl_type,
                                                        uint16_t first_seq_num,
                                                        size_t rtp_header_length);

 private:
  void DeletePackets();
  int Overhead() const;
  bool MinimumReached(int media_count, int frames) const;

  ForwardErrorCorrection* fec_;
  std::list<std::unique_ptr<ForwardErrorCorrection::Packet>> media_packets_fec_;
  ForwardErrorCorrection::PacketList fec_packets_;
  int num_frames_ = 0;
  bool incomplete_frame_ = false;
  int num_first_partition_ = 0;
  int minimum_media_packets_fec_ = 1;
  FecProtectionParams params_;
  FecProtectionParams new_params_;
};

}  // namespace TavroRTC
