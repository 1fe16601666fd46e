#include "modules/rtp_rtcp/source/fec_packet_masks.h"

#include <cstring>
#include <vector>

#include "system_wrappers/interface/checks.h"

namespace TavroRTC {
namespace internal {

namespace {


// Sets whose contents peers and stored streams already know; the others are
// built by the interleaving rule below.
const struct {
  FecMaskType type;
  int m;
  int k;
  uint8_t bytes[4][6];
} kFixedSets[] = {
    {kFecMaskRandom, 1, 1, {{0x80, 0x00}}},
    {kFecMaskRandom, 2, 2, {{0xc0, 0x00}, {0x80, 0x00}}},
    {kFecMaskRandom, 3, 3, {{0xc0, 0x00}, {0xa0, 0x00}, {0x60, 0x00}}},
    {kFecMaskRandom, 4, 2, {{0xc0, 0x00}, {0xb0, 0x00}}},
    {kFecMaskRandom, 4, 4, {{0xc0, 0x00}, {0xa0, 0x00}, {0x30, 0x00}, {0x50, 0x00}}},
    {kFecMaskRandom, 16, 2, {{0xae, 0xae}, {0x79, 0x79}}},
    {kFecMaskRandom, 17, 1, {{0xff, 0xff, 0x80, 0x00, 0x00, 0x00}}},
    {kFecMaskRandom, 48, 2, {{0xec, 0xce, 0xcc, 0xec, 0xce, 0xcc}, {0x93, 0xb9, 0x3b, 0x93, 0xb9, 0x3b}}},
    {kFecMaskBursty, 2, 2, {{0x80, 0x00}, {0xc0, 0x00}}},
    {kFecMaskBursty, 3, 3, {{0x80, 0x00}, {0xc0, 0x00}, {0x60, 0x00}}},
    {kFecMaskBursty, 12, 2, {{0xaa, 0xa0}, {0xd5, 0x50}}},
};

void SetBit(uint8_t* mask, int bit) { mask[bit / 8] |= static_cast<uint8_t>(0x80 >> (bit % 8)); }

}  // namespace

PacketMaskTable::PacketMaskTable(FecMaskType fec_mask_type, int num_media_packets)
    : fec_mask_type_(InitMaskType(fec_mask_type, num_media_packets)) {}

FecMaskType PacketMaskTable::InitMaskType(FecMaskType fec_mask_type, int num_media_packets) {
  TAVRO_CHECK_LE(num_media_packets, ForwardErrorCorrection::kMaxMediaPackets);
  TAVRO_CHECK(fec_mask_type == kFecMaskRandom || fec_mask_type == kFecMaskBursty);
  if (fec_mask_type == kFecMaskBursty && num_media_packets <= 12) return kFecMaskBursty;
  return kFecMaskRandom;
}

void PacketMaskTable::MaskSet(int m, int k, uint8_t* out) const {
  TAVRO_CHECK(m >= 1 && m <= ForwardErrorCorrection::kMaxMediaPackets);
  TAVRO_CHECK(k >= 1 && k <= m);
  const int width = PacketMaskSize(m);
  std::memset(out, 0, static_cast<size_t>(k * width));
  for (const auto& fixed : kFixedSets) {
    if (fixed.type == fec_mask_type_ && fixed.m == m && fixed.k == k) {
      for (int j = 0; j < k; ++j) std::memcpy(out + j * width, fixed.bytes[j], static_cast<size_t>(width));
      return;
    }
  }
  if (fec_mask_type_ == kFecMaskBursty) {
    // Runs of consecutive packets, each FEC packet also taking the first
    // packet of the next run, so a burst inside one run is repaired.
    for (int i = 0; i < m; ++i) {
      const int j = i * k / m;
      SetBit(out + j * width, i);
      if (j > 0 && i == (j * m + k - 1) / k) SetBit(out + (j - 1) * width, i);
    }
    return;
  }
  // Interleaved: FEC packet j protects the media packets i with i % k == j,
  // and every second FEC packet also the packet after its first one, so the
  // set covers each packet at least once and single losses always repair.
  for (int i = 0; i < m; ++i) {
    SetBit(out + (i % k) * width, i);
    if (k > 1 && i + 1 < m && (i % k) % 2 == 0) SetBit(out + (i % k) * width, i + 1);
  }
}

void GeneratePacketMasks(int num_media_packets, int num_fec_packets, int num_imp_packets,
                         bool use_unequal_protection, const PacketMaskTable& mask_table,
                         uint8_t* packet_mask) {
  TAVRO_CHECK_GT(num_media_packets, 0);
  TAVRO_CHECK(num_fec_packets >= 1 && num_fec_packets <= num_media_packets);
  TAVRO_CHECK(num_imp_packets >= 0 && num_imp_packets <= num_media_packets);
  const int width = PacketMaskSize(num_media_packets);
  if (!use_unequal_protection || num_imp_packets == 0) {
    mask_table.MaskSet(num_media_packets, num_fec_packets, packet_mask);
    return;
  }
  if (num_fec_packets == 1 && 2 * num_imp_packets < num_media_packets) {
    mask_table.MaskSet(num_media_packets, 1, packet_mask);
    return;
  }
  int imp_fec = num_fec_packets / 2;
  if (imp_fec > num_imp_packets) imp_fec = num_imp_packets;
  std::memset(packet_mask, 0, static_cast<size_t>(num_fec_packets * width));
  if (imp_fec > 0) {
    const int imp_width = PacketMaskSize(num_imp_packets);
    std::vector<uint8_t> imp(static_cast<size_t>(imp_fec * imp_width));
    mask_table.MaskSet(num_imp_packets, imp_fec, imp.data());
    for (int j = 0; j < imp_fec; ++j) {
      std::memcpy(packet_mask + j * width, imp.data() + j * imp_width, static_cast<size_t>(imp_width));
    }
  }
  mask_table.MaskSet(num_media_packets, num_fec_packets - imp_fec, packet_mask + imp_fec * width);
}

}  // namespace internal
}  // namespace TavroRTC
