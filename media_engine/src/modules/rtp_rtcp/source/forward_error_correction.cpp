#include "modules/rtp_rtcp/source/forward_error_correction.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "modules/rtp_rtcp/source/fec_packet_masks.h"
#include "modules/rtp_rtcp/source/rtp_utility.h"
#include "system_wrappers/interface/checks.h"
#include "system_wrappers/interface/trace.h"

namespace TavroRTC {

namespace {

constexpr int kRtpHeaderSize = 12;
// Media packets above this leave no room for the FEC and IP/UDP overhead.
constexpr int kMaxMediaPacketLength = 1354;
constexpr int kMaxRecoveredLength = 1388;

bool OlderThan(uint16_t a, uint16_t b) { return static_cast<int16_t>(b - a) > 0; }

template <typename List>
void SortBySeq(List* list) {
  list->sort([](const typename List::value_type& a, const typename List::value_type& b) {
    return OlderThan(a->seq_num, b->seq_num);
  });
}

}  // namespace

ForwardErrorCorrection::ForwardErrorCorrection(int32_t id)
    : id_(id), generated_fec_packets_(kMaxMediaPackets) {}

ForwardErrorCorrection::~ForwardErrorCorrection() = default;

int ForwardErrorCorrection::GetNumberOfFecPackets(int num_media_packets, int protection_factor) {
  int num_fec_packets = (num_media_packets * protection_factor + (1 << 7)) >> 8;
  if (protection_factor > 0 && num_fec_packets == 0) num_fec_packets = 1;
  TAVRO_CHECK_LE(num_fec_packets, num_media_packets);
  return num_fec_packets;
}

int32_t ForwardErrorCorrection::GenerateFEC(const PacketList& media_packet_list,
                                            uint8_t protection_factor, int num_important_packets,
                                            bool use_unequal_protection, FecMaskType fec_mask_type,
                                            PacketList* fec_packet_list) {
  const int num_media_packets = static_cast<int>(media_packet_list.size());
  if (num_media_packets == 0) {
    Trace::Add(kTraceError, kTraceRtpRtcp, id_, "%s media packet list is empty", "GenerateFEC");
    return -1;
  }
  if (!fec_packet_list->empty()) {
    Trace::Add(kTraceError, kTraceRtpRtcp, id_, "%s FEC packet list is not empty", "GenerateFEC");
    return -1;
  }
  if (num_media_packets > kMaxMediaPackets) {
    Trace::Add(kTraceError, kTraceRtpRtcp, id_, "%s can only protect %d media packets per frame; %d requested",
               "GenerateFEC", kMaxMediaPackets, num_media_packets);
    return -1;
  }
  if (num_important_packets > num_media_packets) {
    Trace::Add(kTraceError, kTraceRtpRtcp, id_,
               "Number of important packets (%d) greater than number of media packets (%d)",
               num_important_packets, num_media_packets);
    return -1;
  }
  if (num_important_packets < 0) {
    Trace::Add(kTraceError, kTraceRtpRtcp, id_, "Number of important packets (%d) less than zero",
               num_important_packets);
    return -1;
  }
  for (const Packet* media_packet : media_packet_list) {
    TAVRO_CHECK(media_packet);
    if (media_packet->length < kRtpHeaderSize) {
      Trace::Add(kTraceError, kTraceRtpRtcp, id_, "%s media packet (%d bytes) is smaller than RTP header",
                 "GenerateFEC", media_packet->length);
      return -1;
    }
    if (media_packet->length > kMaxMediaPacketLength) {
      Trace::Add(kTraceError, kTraceRtpRtcp, id_, "%s media packet (%d bytes) with overhead is larger than MTU(%d)",
                 "GenerateFEC", media_packet->length, static_cast<int>(kMaxPacketLength));
      return -1;
    }
  }
  const int num_fec_packets = GetNumberOfFecPackets(num_media_packets, protection_factor);
  if (num_fec_packets == 0) return 0;

  int num_mask_bytes = internal::PacketMaskSize(num_media_packets);
  std::vector<uint8_t> mask(static_cast<size_t>(num_fec_packets * 6), 0);
  internal::PacketMaskTable table(fec_mask_type, num_media_packets);
  internal::GeneratePacketMasks(num_media_packets, num_fec_packets, num_important_packets,
                                use_unequal_protection, table, mask.data());
  const int span = InsertZerosInBitMasks(media_packet_list, &mask, num_mask_bytes, num_fec_packets);
  if (span < 0) {
    Trace::Add(kTraceError, kTraceRtpRtcp, id_, "%s can only protect %d media packets per frame; %d requested",
               "GenerateFEC", kMaxMediaPackets, -span);
    return -1;
  }
  for (int i = 0; i < num_fec_packets; ++i) {
    Packet& p = generated_fec_packets_[static_cast<size_t>(i)];
    std::memset(p.data, 0, sizeof(p.data));
    p.length = 0;
    fec_packet_list->push_back(&p);
  }
  const bool l_bit = span > 16;
  GenerateFecBitStrings(media_packet_list, mask.data(), num_fec_packets, l_bit);
  GenerateFecUlpHeaders(media_packet_list, mask.data(), l_bit, num_fec_packets);
  return 0;
}

int ForwardErrorCorrection::InsertZerosInBitMasks(const PacketList& media_packets,
                                                  std::vector<uint8_t>* packet_mask,
                                                  int num_mask_bytes, int num_fec_packets) {
  const int count = static_cast<int>(media_packets.size());
  const uint16_t first = RtpUtility::ReadUWord16(media_packets.front()->data + 2);
  const uint16_t last = RtpUtility::ReadUWord16(media_packets.back()->data + 2);
  const int span = static_cast<uint16_t>(last - first) + 1;
  if (span == count) {
    // Consecutive: the masks stay, widened to the wire width used.
    if (num_mask_bytes == internal::PacketMaskSize(span)) return span;
  }
  if (span > kMaxMediaPackets) return -span;
  const int new_bytes = internal::PacketMaskSize(span);
  std::vector<uint8_t> out(static_cast<size_t>(num_fec_packets * new_bytes), 0);
  for (int j = 0; j < num_fec_packets; ++j) {
    int old_bit = 0;
    for (const Packet* p : media_packets) {
      const uint16_t seq = RtpUtility::ReadUWord16(p->data + 2);
      const int new_bit = static_cast<uint16_t>(seq - first);
      const uint8_t* old_mask = packet_mask->data() + j * num_mask_bytes;
      if (old_mask[old_bit / 8] & (0x80 >> (old_bit % 8))) {
        out[static_cast<size_t>(j * new_bytes + new_bit / 8)] |= static_cast<uint8_t>(0x80 >> (new_bit % 8));
      }
      ++old_bit;
    }
  }
  packet_mask->assign(out.begin(), out.end());
  return span;
}

void ForwardErrorCorrection::GenerateFecBitStrings(const PacketList& media_packet_list,
                                                   const uint8_t* packet_mask, int num_fec_packets,
                                                   bool l_bit) {
  const int num_mask_bytes = l_bit ? kMaskSizeLBitSet : kMaskSizeLBitClear;
  const int fec_header_size = kFecHeaderSize + (l_bit ? kUlpHeaderSizeLBitSet : kUlpHeaderSizeLBitClear);
  for (int i = 0; i < num_fec_packets; ++i) {
    Packet& fec = generated_fec_packets_[static_cast<size_t>(i)];
    const uint8_t* mask = packet_mask + i * num_mask_bytes;
    uint16_t prev_seq = RtpUtility::ReadUWord16(media_packet_list.front()->data + 2);
    int bit = 0;
    bool first = true;
    for (const Packet* media : media_packet_list) {
      const uint16_t seq = RtpUtility::ReadUWord16(media->data + 2);
      bit += static_cast<uint16_t>(seq - prev_seq);
      prev_seq = seq;
      if (bit >= num_mask_bytes * 8) break;
      if (!(mask[bit / 8] & (0x80 >> (bit % 8)))) continue;
      const uint16_t payload_length = static_cast<uint16_t>(media->length - kRtpHeaderSize);
      const uint16_t fec_length = static_cast<uint16_t>(payload_length + fec_header_size);
      uint8_t length_recovery[2];
      RtpUtility::WriteUWord16(length_recovery, payload_length);
      if (first) {
        std::memcpy(fec.data, media->data, 2);
        std::memcpy(fec.data + 4, media->data + 4, 4);
        std::memcpy(fec.data + 8, length_recovery, 2);
        std::memcpy(fec.data + fec_header_size, media->data + kRtpHeaderSize, payload_length);
        first = false;
      } else {
        fec.data[0] ^= media->data[0];
        fec.data[1] ^= media->data[1];
        for (int b = 4; b < 8; ++b) fec.data[b] ^= media->data[b];
        fec.data[8] ^= length_recovery[0];
        fec.data[9] ^= length_recovery[1];
        for (int b = 0; b < payload_length; ++b) {
          fec.data[fec_header_size + b] ^= media->data[kRtpHeaderSize + b];
        }
      }
      if (fec_length > fec.length) fec.length = fec_length;
    }
    TAVRO_CHECK(fec.length > 0);
  }
}

void ForwardErrorCorrection::GenerateFecUlpHeaders(const PacketList& media_packet_list,
                                                   const uint8_t* packet_mask, bool l_bit,
                                                   int num_fec_packets) {
  const int num_mask_bytes = l_bit ? kMaskSizeLBitSet : kMaskSizeLBitClear;
  const int ulp_header_size = l_bit ? kUlpHeaderSizeLBitSet : kUlpHeaderSizeLBitClear;
  for (int i = 0; i < num_fec_packets; ++i) {
    Packet& fec = generated_fec_packets_[static_cast<size_t>(i)];
    fec.data[0] &= 0x7f;  // E bit
    if (l_bit) {
      fec.data[0] |= 0x40;
    } else {
      fec.data[0] &= 0xbf;
    }
    std::memcpy(fec.data + 2, media_packet_list.front()->data + 2, 2);
    RtpUtility::WriteUWord16(fec.data + 10,
                             static_cast<uint16_t>(fec.length - kFecHeaderSize - ulp_header_size));
    std::memcpy(fec.data + 12, packet_mask + i * num_mask_bytes, static_cast<size_t>(num_mask_bytes));
  }
}

void ForwardErrorCorrection::ResetState(RecoveredPacketList* recovered_packet_list) {
  fec_packet_received_ = false;
  recovered_packet_list->clear();
  for (auto& fec : fec_packet_list_) {
    fec->protected_pkt_list.clear();
    TAVRO_CHECK(fec->protected_pkt_list.empty());
  }
  fec_packet_list_.clear();
}

int32_t ForwardErrorCorrection::DecodeFEC(ReceivedPacketList* received_packet_list,
                                          RecoveredPacketList* recovered_packet_list) {
  if (recovered_packet_list->size() == static_cast<size_t>(kMaxMediaPackets) &&
      !received_packet_list->empty()) {
    const int diff = std::abs(static_cast<int>(received_packet_list->front()->seq_num) -
                              static_cast<int>(recovered_packet_list->back()->seq_num));
    if (diff > kMaxMediaPackets) ResetState(recovered_packet_list);
  }
  InsertPackets(received_packet_list, recovered_packet_list);
  AttemptRecover(recovered_packet_list);
  return 0;
}

void ForwardErrorCorrection::InsertPackets(ReceivedPacketList* received,
                                           RecoveredPacketList* recovered) {
  while (!received->empty()) {
    ReceivedPacket* rx = received->front().get();
    if (!fec_packet_list_.empty()) {
      const int diff = std::abs(static_cast<int>(rx->seq_num) -
                                static_cast<int>(fec_packet_list_.front()->seq_num));
      if (diff > 0x3fff) fec_packet_list_.pop_front();
    }
    if (rx->is_fec) {
      InsertFECPacket(rx, recovered);
    } else {
      InsertMediaPacket(rx, recovered);
    }
    received->pop_front();
  }
  DiscardOldPackets(recovered);
}

void ForwardErrorCorrection::InsertMediaPacket(ReceivedPacket* rx, RecoveredPacketList* recovered) {
  for (const auto& r : *recovered) {
    if (r->seq_num == rx->seq_num) return;  // already known
  }
  std::unique_ptr<RecoveredPacket> packet(new RecoveredPacket);
  packet->was_recovered = false;
  packet->returned = true;  // the caller delivers received media itself
  packet->seq_num = rx->seq_num;
  packet->pkt = rx->pkt;
  RecoveredPacket* raw = packet.get();
  recovered->push_back(std::move(packet));
  SortBySeq(recovered);
  UpdateCoveringFECPackets(raw);
}

void ForwardErrorCorrection::UpdateCoveringFECPackets(RecoveredPacket* packet) {
  for (auto& fec : fec_packet_list_) {
    for (ProtectedPacket& p : fec->protected_pkt_list) {
      if (p.seq_num == packet->seq_num) p.pkt = packet->pkt;
    }
  }
}

void ForwardErrorCorrection::InsertFECPacket(ReceivedPacket* rx, const RecoveredPacketList* recovered) {
  fec_packet_received_ = true;
  for (const auto& f : fec_packet_list_) {
    if (f->seq_num == rx->seq_num) return;
  }
  const Packet& pkt = *rx->pkt;
  // The mask must be there before it is read.
  const bool l_bit = pkt.length > 0 && (pkt.data[0] & 0x40) != 0;
  const int mask_size = l_bit ? kMaskSizeLBitSet : kMaskSizeLBitClear;
  if (pkt.length < kFecHeaderSize + 2 + mask_size) {
    Trace::Add(kTraceWarning, kTraceRtpRtcp, id_,
               "%s Truncated FEC packet doesn't contain room for ULP header.", "InsertFECPacket");
    return;
  }
  std::unique_ptr<FecPacket> fec(new FecPacket);
  fec->pkt = rx->pkt;
  fec->seq_num = rx->seq_num;
  fec->ssrc = rx->ssrc;
  const uint16_t base = RtpUtility::ReadUWord16(pkt.data + 2);
  for (int byte = 0; byte < mask_size; ++byte) {
    for (int bit = 0; bit < 8; ++bit) {
      if (pkt.data[12 + byte] & (0x80 >> bit)) {
        ProtectedPacket p;
        p.seq_num = static_cast<uint16_t>(base + byte * 8 + bit);
        fec->protected_pkt_list.push_back(p);
      }
    }
  }
  if (fec->protected_pkt_list.empty()) {
    TAVRO_TRACE_DROPS("damaged FEC packets", kTraceWarning, kTraceRtpRtcp, id_,
                      "FEC packet %u has an all-zero packet mask.", fec->seq_num);
    return;
  }
  for (ProtectedPacket& p : fec->protected_pkt_list) {
    for (const auto& r : *recovered) {
      if (r->seq_num == p.seq_num) p.pkt = r->pkt;
    }
  }
  fec_packet_list_.push_back(std::move(fec));
  SortBySeq(&fec_packet_list_);
  if (fec_packet_list_.size() > static_cast<size_t>(kMaxFecPackets)) fec_packet_list_.pop_front();
  TAVRO_CHECK_LE(fec_packet_list_.size(), static_cast<size_t>(kMaxFecPackets));
}

void ForwardErrorCorrection::AttemptRecover(RecoveredPacketList* recovered) {
  auto it = fec_packet_list_.begin();
  while (it != fec_packet_list_.end()) {
    int missing = 0;
    for (const ProtectedPacket& p : (*it)->protected_pkt_list) {
      if (!p.pkt) ++missing;
      if (missing > 1) break;
    }
    if (missing == 0) {
      it = fec_packet_list_.erase(it);
      continue;
    }
    if (missing > 1) {
      ++it;
      continue;
    }
    std::unique_ptr<RecoveredPacket> packet(new RecoveredPacket);
    if (!RecoverPacket(it->get(), packet.get())) {
      it = fec_packet_list_.erase(it);
      continue;
    }
    RecoveredPacket* raw = packet.get();
    recovered->push_back(std::move(packet));
    SortBySeq(recovered);
    UpdateCoveringFECPackets(raw);
    DiscardOldPackets(recovered);
    fec_packet_list_.erase(it);
    it = fec_packet_list_.begin();  // the new packet may complete others
  }
}

bool ForwardErrorCorrection::InitRecovery(const FecPacket* fec, RecoveredPacket* recovered) {
  const Packet& src = *fec->pkt;
  const int ulp_header_size = (src.data[0] & 0x40) ? kUlpHeaderSizeLBitSet : kUlpHeaderSizeLBitClear;
  if (src.length < kFecHeaderSize + ulp_header_size) {
    Trace::Add(kTraceError, kTraceRtpRtcp, 0,
               "%s Truncated FEC packet doesn't contain room for ULP header.", "InitRecovery");
    return false;
  }
  const uint16_t protection_length = RtpUtility::ReadUWord16(src.data + 10);
  // Nothing past the FEC packet's own bytes is read.
  if (protection_length > kMaxPacketLength - kFecHeaderSize - ulp_header_size ||
      protection_length > src.length - kFecHeaderSize - ulp_header_size) {
    TAVRO_TRACE_DROPS("damaged FEC packets", kTraceError, kTraceRtpRtcp, 0,
                      "%s Incorrect FEC protection length, dropping.", "InitRecovery");
    return false;
  }
  recovered->pkt = std::make_shared<Packet>();
  Packet& dst = *recovered->pkt;
  std::memcpy(dst.data + kRtpHeaderSize, src.data + kFecHeaderSize + ulp_header_size, protection_length);
  recovered->length_recovery[0] = src.data[8];
  recovered->length_recovery[1] = src.data[9];
  std::memcpy(dst.data, src.data, 2);
  std::memcpy(dst.data + 4, src.data + 4, 4);
  RtpUtility::WriteUWord32(dst.data + 8, fec->ssrc);
  recovered->was_recovered = true;
  recovered->returned = false;
  return true;
}

void ForwardErrorCorrection::XorPackets(const Packet* src, RecoveredPacket* dst) {
  Packet& d = *dst->pkt;
  d.data[0] ^= src->data[0];
  d.data[1] ^= src->data[1];
  for (int b = 4; b < 8; ++b) d.data[b] ^= src->data[b];
  uint8_t length[2];
  RtpUtility::WriteUWord16(length, static_cast<uint16_t>(src->length - kRtpHeaderSize));
  dst->length_recovery[0] ^= length[0];
  dst->length_recovery[1] ^= length[1];
  for (int i = kRtpHeaderSize; i < src->length; ++i) d.data[i] ^= src->data[i];
}

bool ForwardErrorCorrection::RecoverPacket(const FecPacket* fec, RecoveredPacket* rec) {
  if (!InitRecovery(fec, rec)) return false;
  for (const ProtectedPacket& p : fec->protected_pkt_list) {
    if (!p.pkt) {
      rec->seq_num = p.seq_num;
    } else {
      XorPackets(p.pkt.get(), rec);
    }
  }
  Packet& d = *rec->pkt;
  d.data[0] |= 0x80;
  d.data[0] &= 0xbf;
  RtpUtility::WriteUWord16(d.data + 2, rec->seq_num);
  const int length = RtpUtility::ReadUWord16(rec->length_recovery) + kRtpHeaderSize;
  if (length > kMaxRecoveredLength) return false;
  d.length = static_cast<uint16_t>(length);
  return true;
}

void ForwardErrorCorrection::DiscardOldPackets(RecoveredPacketList* recovered) {
  while (recovered->size() > static_cast<size_t>(kMaxMediaPackets)) recovered->pop_front();
}

}  // namespace TavroRTC
