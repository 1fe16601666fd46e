// One protected video stream's FEC encoder: owns 255 packet buffers of 1400
// bytes, its SSRC and its running sequence base. No lock: the video sender
// serialises its calls.
#pragma once

#include <cstdint>
#include <memory>

namespace TavroRTC {

class BcManager;

class FecEncoder {
 public:
  explicit FecEncoder(BcManager* owner);
  ~FecEncoder();
  FecEncoder(const FecEncoder&) = delete;
  FecEncoder& operator=(const FecEncoder&) = delete;

  // Returns the packet count (0 on failure); k receives the source count.
  int EncodeFrame(const uint8_t* frame, int length, int max_packet_size, uint32_t timestamp,
                  int* k, uint32_t frame_number, int level);
  int EncodeFramePlain(const uint8_t* frame, int length, int chunk_size, int* k, int level);
  // Copies packet i of the last frame; returns its length (0 when none).
  int GetPacket(uint8_t* destination, int i) const;
  // Parity packets for n media packets at a level (0 outside 1..9).
  static int FecPacketCount(int n, int level);
  uint8_t* GetBuffer(int i);
  // Parity over bytes offset..offset+count-1 of buffers 0..k-1 into k..k+m-1.
  int EncodeRange(int k, int m, int count, int offset);
  void ReleaseBuffers();

  uint32_t ssrc() const { return ssrc_; }
  uint32_t sequence_base() const { return sequence_base_; }
  int total_packets() const { return total_; }
  int packet_length() const { return packet_length_; }
  BcManager* owner() const { return owner_; }

 private:
  BcManager* const owner_;
  std::unique_ptr<uint8_t[]> block_;
  uint8_t* buffers_[255] = {};
  uint32_t ssrc_;
  uint32_t sequence_base_;
  int total_ = 0;
  int packet_length_ = 0;
};

}  // namespace TavroRTC
