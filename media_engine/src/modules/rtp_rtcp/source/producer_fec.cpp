#include "modules/rtp_rtcp/source/producer_fec.h"

#include <cstring>

#include "system_wrappers/interface/checks.h"

namespace TavroRTC {

namespace {
constexpr size_t kREDForFECHeaderLength = 1;
constexpr int kHighProtectionThreshold = 80;
constexpr int kMaxExcessOverhead = 50;  // Q8
}  // namespace

RedPacket::RedPacket(size_t length) : data_(new uint8_t[length]()), length_(length) {}

void RedPacket::CreateHeader(const uint8_t* rtp_header, size_t header_length, int red_pl_type,
                             int pl_type) {
  TAVRO_ASSERT_AT(header_length + kREDForFECHeaderLength <= length_,
                  "header_length + kREDForFECHeaderLength <= length_", __FILE__, __LINE__);
  std::memcpy(data_.get(), rtp_header, header_length);
  data_[1] = static_cast<uint8_t>((data_[1] & 0x80) | (red_pl_type & 0x7F));
  data_[header_length] = static_cast<uint8_t>(pl_type & 0x7F);  // F bit clear
  header_length_ = header_length + kREDForFECHeaderLength;
}

void RedPacket::SetSeqNum(int seq) {
  TAVRO_CHECK(seq >= 0 && seq < (1 << 16));
  data_[2] = static_cast<uint8_t>(seq >> 8);
  data_[3] = static_cast<uint8_t>(seq);
}

void RedPacket::AssignPayload(const uint8_t* payload, size_t length) {
  TAVRO_ASSERT_AT(header_length_ + length <= length_, "header_length_ + length <= length_", __FILE__,
                  __LINE__);
  std::memcpy(data_.get() + header_length_, payload, length);
}

void RedPacket::ClearMarkerBit() { data_[1] &= 0x7F; }

ProducerFec::ProducerFec(ForwardErrorCorrection* fec) : fec_(fec) {}

ProducerFec::~ProducerFec() { DeletePackets(); }

void ProducerFec::SetFecParameters(const FecProtectionParams* params, int num_first_partition) {
  TAVRO_ASSERT_AT(params->fec_rate >= 0 && params->fec_rate < 256,
                  "params->fec_rate >= 0 && params->fec_rate < 256", __FILE__, __LINE__);
  num_first_partition_ = num_first_partition > ForwardErrorCorrection::kMaxMediaPackets
                             ? ForwardErrorCorrection::kMaxMediaPackets
                             : num_first_partition;
  new_params_ = *params;
  minimum_media_packets_fec_ = params->fec_rate > kHighProtectionThreshold ? 4 : 1;
}

RedPacket* ProducerFec::BuildRedPacket(const uint8_t* data_buffer, size_t payload_length,
                                       size_t rtp_header_length, int red_pl_type) {
  RedPacket* red = new RedPacket(payload_length + kREDForFECHeaderLength + rtp_header_length);
  const int pl_type = data_buffer[1] & 0x7F;
  red->CreateHeader(data_buffer, rtp_header_length, red_pl_type, pl_type);
  red->AssignPayload(data_buffer + rtp_header_length, payload_length);
  return red;
}

int ProducerFec::AddRtpPacketAndGenerateFec(const uint8_t* data_buffer, size_t payload_length,
                                            size_t rtp_header_length) {
  TAVRO_ASSERT_AT(fec_packets_.empty(), "fec_packets_.empty()", __FILE__, __LINE__);
  if (media_packets_fec_.empty()) params_ = new_params_;
  incomplete_frame_ = true;
  const bool marker_bit = (data_buffer[1] & 0x80) != 0;
  if (media_packets_fec_.size() < static_cast<size_t>(ForwardErrorCorrection::kMaxMediaPackets)) {
    // A packet that does not fit the coder's buffer cannot be protected.
    if (payload_length + rtp_header_length > ForwardErrorCorrection::kMaxPacketLength) return -1;
    std::unique_ptr<ForwardErrorCorrection::Packet> packet(new ForwardErrorCorrection::Packet);
    packet->length = static_cast<uint16_t>(payload_length + rtp_header_length);
    std::memcpy(packet->data, data_buffer, packet->length);
    media_packets_fec_.push_back(std::move(packet));
  } else if (!marker_bit) {
    return 0;
  }
  if (!marker_bit) return 0;
  ++num_frames_;
  incomplete_frame_ = false;
  if (num_frames_ != params_.max_fec_frames &&
      (!ExcessOverheadBelowMax() || !MinimumMediaPacketsReached())) {
    return 0;
  }
  TAVRO_CHECK_LE(num_first_partition_, ForwardErrorCorrection::kMaxMediaPackets);
  ForwardErrorCorrection::PacketList media;
  for (const auto& p : media_packets_fec_) media.push_back(p.get());
  const int ret = fec_->GenerateFEC(media, static_cast<uint8_t>(params_.fec_rate),
                                    num_first_partition_, params_.use_uep_protection,
                                    params_.fec_mask_type, &fec_packets_);
  if (fec_packets_.empty()) {
    num_frames_ = 0;
    DeletePackets();
  }
  return ret;
}

int ProducerFec::Overhead() const {
  TAVRO_ASSERT_AT(!media_packets_fec_.empty(), "!media_packets_fec_.empty()", __FILE__, __LINE__);
  const int n = static_cast<int>(media_packets_fec_.size());
  const int num_fec = ForwardErrorCorrection::GetNumberOfFecPackets(n, params_.fec_rate);
  return (num_fec << 8) / n;
}

bool ProducerFec::ExcessOverheadBelowMax() { return Overhead() - params_.fec_rate < kMaxExcessOverhead; }

bool ProducerFec::MinimumReached(int media_count, int frames) const {
  const float avg = static_cast<float>(media_count) / static_cast<float>(frames);
  if (avg < 2.0f) return media_count >= minimum_media_packets_fec_;
  return media_count > minimum_media_packets_fec_;
}

bool ProducerFec::MinimumMediaPacketsReached() {
  return MinimumReached(static_cast<int>(media_packets_fec_.size()), num_frames_);
}

int ProducerFec::PredictFecPackets(int num_media_packets) {
  if (media_packets_fec_.empty()) params_ = new_params_;
  int m = num_media_packets + static_cast<int>(media_packets_fec_.size());
  if (m > ForwardErrorCorrection::kMaxMediaPackets) m = ForwardErrorCorrection::kMaxMediaPackets;
  if (m <= 0) return 0;
  const int n = ForwardErrorCorrection::GetNumberOfFecPackets(m, params_.fec_rate);
  if (num_frames_ + 1 != params_.max_fec_frames) {
    if ((n << 8) / m - params_.fec_rate >= kMaxExcessOverhead) return 0;
    if (!MinimumReached(m, num_frames_ + 1)) return 0;
  }
  return n;
}

std::vector<std::unique_ptr<RedPacket>> ProducerFec::GetFecPackets(int red_pl_type, int fec_pl_type,
                                                                   uint16_t first_seq_num,
                                                                   size_t rtp_header_length) {
  std::vector<std::unique_ptr<RedPacket>> out;
  int seq = first_seq_num;
  while (!fec_packets_.empty()) {
    const ForwardErrorCorrection::Packet* last_media = media_packets_fec_.back().get();
    const ForwardErrorCorrection::Packet* fec = fec_packets_.front();
    std::unique_ptr<RedPacket> red(new RedPacket(fec->length + kREDForFECHeaderLength + rtp_header_length));
    red->CreateHeader(last_media->data, rtp_header_length, red_pl_type, fec_pl_type);
    red->SetSeqNum(seq & 0xFFFF);
    ++seq;
    red->ClearMarkerBit();
    red->AssignPayload(fec->data, fec->length);
    out.push_back(std::move(red));
    fec_packets_.pop_front();
  }
  DeletePackets();
  num_frames_ = 0;
  return out;
}

void ProducerFec::DeletePackets() { media_packets_fec_.clear(); }

}  // namespace TavroRTC
