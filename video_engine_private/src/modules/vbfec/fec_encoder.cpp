#include "modules/vbfec/fec_encoder.h"

#include <cstring>

#include "modules/vbfec/fec_rtp.h"
#include "modules/vbfec/rs_coder.h"
#include "system_wrappers/interface/trace.h"

namespace TavroRTC {

namespace {

constexpr int kBlockSize = kFecMaxPackets * kFecBufferSize;  // 357000
constexpr int kDefaultMaxPacket = 1383;

int CountAt(int n, int level, bool raised) {
  const int e = kFecLevelTable[level];
  if (n % e == 0) return n / e;
  int f = 86;
  if (level == 2) {
    f = 128;
  } else if (raised && level >= 4) {
    f = 256 / level;
  }
  const int m = (n * f + 128) >> 8;
  return m < 1 ? 1 : m;
}

}  // namespace

FecEncoder::FecEncoder(BcManager* owner)
    : owner_(owner),
      block_(new uint8_t[kBlockSize]()),
      ssrc_(FEC_RTP_random()),
      sequence_base_(FEC_RTP_random()) {
  for (int i = 0; i < kFecMaxPackets; ++i) buffers_[i] = block_.get() + i * kFecBufferSize;
  FEC_RTP_init();
}

FecEncoder::~FecEncoder() = default;

int FecEncoder::EncodeFrame(const uint8_t* frame, int length, int max_packet_size,
                            uint32_t timestamp, int* k, uint32_t frame_number, int level) {
  *k = 0;
  if (!block_) return 0;
  if (max_packet_size <= kFecHeaderLength) max_packet_size = kDefaultMaxPacket;
  int total = 0;
  int plen = 0;
  FEC_RTP_encode(frame, length, frame_number, max_packet_size, level, &total, buffers_, &plen,
                 ssrc_, timestamp, sequence_base_, k);
  total_ = total;
  packet_length_ = plen;
  sequence_base_ += static_cast<uint32_t>(total);
  return total;
}

int FecEncoder::EncodeFramePlain(const uint8_t* frame, int length, int chunk_size, int* k,
                                 int level) {
  *k = 0;
  if (!block_) return 0;
  int total = 0;
  int clen = 0;
  FEC_RTP_encode_plain(frame, length, chunk_size, level, &total, buffers_, &clen, k);
  total_ = total;
  packet_length_ = clen;
  return total;
}

int FecEncoder::GetPacket(uint8_t* destination, int i) const {
  if (!block_ || i < 0 || i >= total_) return 0;
  std::memcpy(destination, buffers_[i], static_cast<size_t>(packet_length_));
  return packet_length_;
}

int FecEncoder::FecPacketCount(int n, int level) {
  if (level < 1 || level > kFecMaxLevel || n <= 0) return 0;
  int m = CountAt(n, level, false);
  while (n + m > kFecMaxPackets && level < kFecMaxLevel) {
    Trace::Add(kTraceWarning, kTraceVideo, -1,
               "too many pkgs in one frame counting fec and media pkgs");
    ++level;
    m = CountAt(n, level, true);
  }
  return m;
}

uint8_t* FecEncoder::GetBuffer(int i) {
  if (!block_ || i < 0 || i >= kFecMaxPackets) return nullptr;
  return buffers_[i];
}

int FecEncoder::EncodeRange(int k, int m, int count, int offset) {
  if (!block_ || m > k || k < 1 || m < 1 || k + m > kFecMaxPackets || count < 0 || offset < 0 ||
      offset + count > kFecBufferSize) {
    return -1;
  }
  rs_gen_poly(m);
  uint8_t column[kFecMaxPackets];
  for (int c = offset; c < offset + count; ++c) {
    for (int i = 0; i < k; ++i) column[i] = buffers_[i][c];
    rs_encode_shortened(column, k, m);
    for (int j = 0; j < m; ++j) buffers_[k + j][c] = column[k + j];
  }
  return count;
}

void FecEncoder::ReleaseBuffers() {
  block_.reset();
  for (uint8_t*& b : buffers_) b = nullptr;
  total_ = 0;
  packet_length_ = 0;
}

}  // namespace TavroRTC
