// ULPFEC (one protection level) over up to 48 media packets: the send side
// XORs the packets each mask selects; the receive side keeps FEC and media
// packets and rebuilds a media packet whenever an FEC packet misses exactly
// one of those it protects.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <vector>

namespace TavroRTC {

enum FecMaskType { kFecMaskRandom = 0, kFecMaskBursty = 1 };

class ForwardErrorCorrection {
 public:
  static constexpr int kMaxMediaPackets = 48;
  static constexpr int kMaxFecPackets = 48;
  static constexpr size_t kMaxPacketLength = 1400;
  static constexpr int kFecHeaderSize = 10;
  static constexpr int kUlpHeaderSizeLBitSet = 8;
  static constexpr int kUlpHeaderSizeLBitClear = 4;
  static constexpr int kMaskSizeLBitSet = 6;
  static constexpr int kMaskSizeLBitClear = 2;

  struct Packet {
    uint16_t length = 0;
    uint8_t data[kMaxPacketLength] = {};
  };
  typedef std::list<Packet*> PacketList;  // borrowed packets

  struct ReceivedPacket {
    uint16_t seq_num = 0;
    uint32_t ssrc = 0;
    bool is_fec = false;
    std::shared_ptr<Packet> pkt;
  };
  typedef std::list<std::unique_ptr<ReceivedPacket>> ReceivedPacketList;

  struct RecoveredPacket {
    bool was_recovered = false;
    bool returned = false;
    uint8_t length_recovery[2] = {};
    uint16_t seq_num = 0;
    std::shared_ptr<Packet> pkt;
  };
  typedef std::list<std::unique_ptr<RecoveredPacket>> RecoveredPacketList;

  explicit ForwardErrorCorrection(int32_t id);
  ~ForwardErrorCorrection();

  int32_t GenerateFEC(const PacketList& media_packet_list, uint8_t protection_factor,
                      int num_important_packets, bool use_unequal_protection,
                      FecMaskType fec_mask_type, PacketList* fec_packet_list);
  int32_t DecodeFEC(ReceivedPacketList* received_packet_list,
                    RecoveredPacketList* recovered_packet_list);
  static int GetNumberOfFecPackets(int num_media_packets, int protection_factor);
  static uint16_t PacketOverhead() { return kFecHeaderSize + kUlpHeaderSizeLBitSet; }
  void ResetState(RecoveredPacketList* recovered_packet_list);

  size_t StoredFecPackets() const { return fec_packet_list_.size(); }

 private:
  struct ProtectedPacket {
    uint16_t seq_num = 0;
    std::shared_ptr<Packet> pkt;
  };
  struct FecPacket {
    std::list<ProtectedPacket> protected_pkt_list;
    uint16_t seq_num = 0;
    uint32_t ssrc = 0;
    std::shared_ptr<Packet> pkt;
  };
  typedef std::list<std::unique_ptr<FecPacket>> FecPacketList;

  void GenerateFecBitStrings(const PacketList& media_packet_list, const uint8_t* packet_mask,
                             int num_fec_packets, bool l_bit);
  void GenerateFecUlpHeaders(const PacketList& media_packet_list, const uint8_t* packet_mask,
                             bool l_bit, int num_fec_packets);
  int InsertZerosInBitMasks(const PacketList& media_packets, std::vector<uint8_t>* packet_mask,
                            int num_mask_bytes, int num_fec_packets);
  void InsertPackets(ReceivedPacketList* received, RecoveredPacketList* recovered);
  void InsertMediaPacket(ReceivedPacket* rx, RecoveredPacketList* recovered);
  void InsertFECPacket(ReceivedPacket* rx, const RecoveredPacketList* recovered);
  void UpdateCoveringFECPackets(RecoveredPacket* packet);
  void AttemptRecover(RecoveredPacketList* recovered);
  bool InitRecovery(const FecPacket* fec, RecoveredPacket* recovered);
  bool RecoverPacket(const FecPacket* fec, RecoveredPacket* rec);
  static void XorPackets(const Packet* src, RecoveredPacket* dst);
  static void DiscardOldPackets(RecoveredPacketList* recovered);

  const int32_t id_;
  std::vector<Packet> generated_fec_packets_;
  FecPacketList fec_packet_list_;
  bool fec_packet_received_ = false;
};

}  // namespace TavroRTC
