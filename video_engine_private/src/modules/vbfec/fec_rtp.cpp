#include "modules/vbfec/fec_rtp.h"

#include <cstdio>
#include <vector>
#include <cstring>

#include "modules/vbfec/rs_coder.h"
#include "system_wrappers/interface/shared_random.h"
#include "system_wrappers/interface/trace.h"

namespace TavroRTC {

const int kFecLevelTable[10] = {0, 1, 2, 3, 4, 5, 6, 8, 10, 20};

namespace {

void Put16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}

void Put32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

uint32_t Get32(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

void TooMany(const char* text) { Trace::Add(kTraceError, kTraceVideo, -1, "%s", text); }

}  // namespace

int FEC_RTP_split_frame(const uint8_t* frame, int length, int count, uint8_t** buffers, int gap) {
  if (count < 1 || count > kFecMaxPackets || length < 0 || gap < 0) return -1;
  const int s = (length + count - 1) / count;
  for (int i = 0; i < count; ++i) {
    uint8_t* b = buffers[i];
    std::memset(b, 0, static_cast<size_t>(gap));
    const long start = static_cast<long>(i) * s;
    int copy = 0;
    if (start < length) copy = static_cast<int>(length - start < s ? length - start : s);
    if (copy > 0) std::memcpy(b + gap, frame + start, static_cast<size_t>(copy));
    std::memset(b + gap + copy, 0, static_cast<size_t>(s - copy));
  }
  return s;
}

void FEC_RTP_compute_parity(uint8_t** buffers, int length, int k, int m) {
  if (m < 1 || k < 1 || k + m > kFecMaxPackets || length <= 0) return;
  rs_gen_poly(m);
  uint8_t column[kFecMaxPackets];
  for (int c = 0; c < length; ++c) {
    for (int i = 0; i < k; ++i) column[i] = buffers[i][c];
    rs_encode_shortened(column, k, m);
    for (int j = 0; j < m; ++j) buffers[k + j][c] = column[k + j];
  }
}

int FEC_RTP_encode(const uint8_t* frame, int length, uint32_t frame_number, int max_packet_size,
                   int level, int* total, uint8_t** buffers, int* packet_length, uint32_t ssrc,
                   uint32_t timestamp, uint32_t sequence_base, int* k) {
  *total = 0;
  *packet_length = 0;
  *k = 0;
  if (frame == nullptr || length <= 0 || max_packet_size <= kFecHeaderLength ||
      max_packet_size > kFecBufferSize || level < 0 || level > kFecMaxLevel) {
    return -1;
  }
  const int c = max_packet_size - kFecHeaderLength;
  const int n = (length + c - 1) / c;
  if (n > kFecMaxPackets) {
    TooMany("Could not send out video frame whose packet num is > 255");
    return -1;
  }
  int kk = n;
  int m = 0;
  if (n != kFecMaxPackets && level != 0) {
    int e = kFecLevelTable[level];
    m = (n + e - 1) / e;
    kk = e * m;
    while (kk + m > kFecMaxPackets && level < kFecMaxLevel) {
      ++level;
      e = kFecLevelTable[level];
      m = (n + e - 1) / e;
      kk = e * m;
    }
    if (kk + m > kFecMaxPackets) {
      kk = n;
      m = 0;
    }
  }
  const int s = FEC_RTP_split_frame(frame, length, kk, buffers, kFecHeaderLength);
  const int plen = s + kFecHeaderLength;
  if (m > 0) FEC_RTP_compute_parity(buffers, plen, kk, m);
  for (int i = 0; i < kk + m; ++i) {
    uint8_t* h = buffers[i];
    h[0] = 0x80;
    h[1] = static_cast<uint8_t>((i == 0 ? 0x80 : 0x00) | kFecPayloadType);
    Put16(h + 2, (sequence_base + static_cast<uint32_t>(i)) & 0xFFFF);
    Put32(h + 4, timestamp);
    Put32(h + 8, ssrc);
    Put32(h + 12, frame_number);
    h[16] = static_cast<uint8_t>(kk);
    h[17] = static_cast<uint8_t>(m);
    h[18] = static_cast<uint8_t>(i);
    h[19] = 0;
  }
  *total = kk + m;
  *packet_length = plen;
  *k = kk;
  return 0;
}

int FEC_RTP_encode_plain(const uint8_t* frame, int length, int chunk_size, int level, int* total,
                         uint8_t** buffers, int* chunk_length, int* k) {
  *total = 0;
  *chunk_length = 0;
  *k = 0;
  if (frame == nullptr || length <= 0 || chunk_size <= 0 || chunk_size > kFecBufferSize ||
      level < 0 || level > kFecMaxLevel) {
    return -1;
  }
  const int n = (length + chunk_size - 1) / chunk_size;
  if (n > kFecMaxPackets) {
    TooMany("Could not send out video frame whose packet num is > 255");
    return -1;
  }
  int kk = n;
  int m = 0;
  if (n != kFecMaxPackets && level != 0) {
    const int e = kFecLevelTable[level];
    if (n % e == 0) {
      m = n / e;
    } else if (n > 5) {
      m = n / e + 1;
      kk = e * m;
    } else {
      const int f = level == 2 ? 128 : 86;
      m = (n * f + 128) >> 8;
      if (m < 1) m = 1;
    }
  }
  if (kk + m > kFecMaxPackets) {
    TooMany("Could not send out video frame whose packet+fec num > 255");
    return -1;
  }
  const int s = FEC_RTP_split_frame(frame, length, kk, buffers, 0);
  if (s > kFecBufferSize) return -1;
  if (m > 0) FEC_RTP_compute_parity(buffers, s, kk, m);
  *total = kk + m;
  *chunk_length = s;
  *k = kk;
  return 0;
}

void FEC_RTP_get_info(const uint8_t* packet, uint32_t* frame_number, int* k, int* m, int* index,
                      uint32_t* timestamp, uint16_t* sequence_number, uint32_t* ssrc,
                      bool* marker, uint8_t* payload_type) {
  if (packet == nullptr) {
    std::printf("FEC_RTP_get_info's src is NULL!!!, Somehing is wrong!\n");
    return;
  }
  *marker = (packet[1] & 0x80) != 0;
  *payload_type = packet[1] & 0x7F;
  *sequence_number = static_cast<uint16_t>((packet[2] << 8) | packet[3]);
  *timestamp = Get32(packet + 4);
  *ssrc = Get32(packet + 8);
  *frame_number = Get32(packet + 12);
  *k = packet[16];
  *m = packet[17];
  *index = packet[18];
}

int FEC_RTP_pack_pair(const uint8_t* first, int first_length, const uint8_t* second,
                      int second_length, uint8_t* out, int* out_length) {
  if (first_length < 0 || first_length > 0xFFFF || second_length < 0) return -1;
  Put16(out, static_cast<uint32_t>(first_length));
  if (first_length > 0) std::memcpy(out + 2, first, static_cast<size_t>(first_length));
  if (second_length > 0) {
    std::memcpy(out + 2 + first_length, second, static_cast<size_t>(second_length));
  }
  *out_length = first_length + second_length + 2;
  return 0;
}

int FEC_RTP_unpack_pair(const uint8_t* buffer, int buffer_length, uint8_t* first,
                        int* first_length, uint8_t* second, int* second_length) {
  if (buffer == nullptr || buffer_length < 2) return -1;
  const int a = (buffer[0] << 8) | buffer[1];
  if (a > buffer_length - 2) return -1;
  const int b = buffer_length - a - 2;
  if (a > 0) std::memcpy(first, buffer + 2, static_cast<size_t>(a));
  if (b > 0) std::memcpy(second, buffer + 2 + a, static_cast<size_t>(b));
  *first_length = a;
  *second_length = b;
  return 0;
}

void FEC_RTP_init() { rs_init(); }

uint32_t FEC_RTP_random() { return SharedRandom31(); }

int FEC_RTP_restore_frame(const uint8_t* const* packets, int count, uint8_t** work,
                          int packet_length, bool all_source, uint8_t* output,
                          int* output_length) {
  if (packets == nullptr || work == nullptr || output == nullptr || output_length == nullptr ||
      count < 1 || packet_length <= kFecHeaderLength) {
    return -1;
  }
  const int k = packets[0][16];
  const int m = packets[0][17];
  const int chunk = packet_length - kFecHeaderLength;
  if (k < 1 || k < m || k + m >= 256) return -1;
  *output_length = chunk * k;
  if (all_source) {
    for (int i = 0; i < count; ++i) {
      const int index = packets[i][18];
      if (index >= k) return -1;
      std::memcpy(output + index * chunk, packets[i] + kFecHeaderLength, static_cast<size_t>(chunk));
    }
    return 0;
  }
  // Full word: data at 0..k-1, zeros up to 254 - m, parity at 255 - m..254.
  std::vector<bool> present(kFecMaxPackets, false);
  for (int i = 0; i < kFecMaxPackets; ++i) std::memset(work[i], 0, static_cast<size_t>(chunk));
  for (int i = 0; i < count; ++i) {
    const int index = packets[i][18];
    if (index >= k + m) return -1;
    const int position = index < k ? index : index - k - m + kFecMaxPackets;
    std::memcpy(work[position], packets[i] + kFecHeaderLength, static_cast<size_t>(chunk));
    present[position] = true;
  }
  std::vector<int> erasures;
  for (int i = 0; i < k; ++i) {
    if (!present[i]) erasures.push_back(i);
  }
  for (int i = kFecMaxPackets - m; i < kFecMaxPackets; ++i) {
    if (!present[i]) erasures.push_back(i);
  }
  if (static_cast<int>(erasures.size()) > m) return -1;
  uint8_t word[kFecMaxPackets];
  for (int column = 0; column < chunk; ++column) {
    for (int i = 0; i < kFecMaxPackets; ++i) word[i] = work[i][column];
    if (rs_decode(word, erasures.data(), static_cast<int>(erasures.size()), m) < 0) return -1;
    for (int i = 0; i < k; ++i) output[i * chunk + column] = word[i];
  }
  return 0;
}

}  // namespace TavroRTC
