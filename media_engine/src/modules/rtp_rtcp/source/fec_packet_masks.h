// The ULPFEC packet masks: for m media and k FEC packets, k masks of 2
// bytes (m <= 16) or 6 bytes, bit i (MSB first) = media packet i.
#pragma once

#include <cstdint>

#include "modules/rtp_rtcp/source/forward_error_correction.h"

namespace TavroRTC {
namespace internal {

class PacketMaskTable {
 public:
  PacketMaskTable(FecMaskType fec_mask_type, int num_media_packets);
  FecMaskType fec_mask_type() const { return fec_mask_type_; }
  // Writes set (m, k) into out (k x mask width bytes).
  void MaskSet(int num_media_packets, int num_fec_packets, uint8_t* out) const;

 private:
  static FecMaskType InitMaskType(FecMaskType fec_mask_type, int num_media_packets);
  const FecMaskType fec_mask_type_;
};

inline int PacketMaskSize(int num_packets) { return num_packets > 16 ? 6 : 2; }

void GeneratePacketMasks(int num_media_packets, int num_fec_packets, int num_imp_packets,
                         bool use_unequal_protection, const PacketMaskTable& mask_table,
                         uint8_t* packet_mask);

}  // namespace internal
}  // namespace TavroRTC
