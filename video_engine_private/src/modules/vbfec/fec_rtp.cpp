#include "modules/vbfec/fec_rtp.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "modules/vbfec/rs_coder.h"
#include "system_wrappers/interface/clock.h"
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

namespace {
constexpr int64_t kAssemblerGapWaitMs = 30;

// The due frame: the next in order when complete, else after the wait the
// oldest complete one past the last output.
int NextDueSlot(FecRtpAssembler* a, int64_t now) {
  int oldest_complete = -1;
  for (int i = 0; i < FecRtpAssembler::kSlots; ++i) {
    const FecRtpAssembler::Slot& s = a->slots[i];
    if (!s.used || s.received < s.k) continue;
    if (static_cast<int64_t>(s.frame_number) == a->last_output + 1) return i;
    if (oldest_complete < 0 || s.frame_number < a->slots[oldest_complete].frame_number) {
      oldest_complete = i;
    }
  }
  if (oldest_complete >= 0 && a->gap_wait && now - a->gap_start_ms > kAssemblerGapWaitMs) {
    return oldest_complete;
  }
  return -1;
}
}  // namespace

int FEC_RTP_insert_packet(FecRtpAssembler* a, const uint8_t* packet, int length, Clock* clock,
                          int* ready_slot) {
  if (a == nullptr || packet == nullptr || clock == nullptr || ready_slot == nullptr ||
      length < kFecHeaderLength || length > FecRtpAssembler::kPacketBytes) {
    return -1;
  }
  const int64_t now = clock->TimeInMilliseconds();
  const uint32_t frame_number = static_cast<uint32_t>(packet[12]) << 24 |
                                static_cast<uint32_t>(packet[13]) << 16 |
                                static_cast<uint32_t>(packet[14]) << 8 | packet[15];
  const int k = packet[16], m = packet[17], index = packet[18];
  if (k < 1 || k + m >= 256 || index >= k + m) return 3;
  if (!a->window_set) {
    a->window_set = true;
    a->window_start = frame_number;
  }
  if (frame_number < a->window_start ||
      frame_number - a->window_start > FecRtpAssembler::kWindow - 1) {
    return 3;
  }
  if (static_cast<int64_t>(frame_number) > a->last_output) {
    int slot = -1;
    int free_slot = -1;
    int smallest = -1;
    for (int i = 0; i < FecRtpAssembler::kSlots; ++i) {
      const FecRtpAssembler::Slot& s = a->slots[i];
      if (s.used && s.frame_number == frame_number) slot = i;
      if (!s.used && free_slot < 0) free_slot = i;
      if (s.used && (smallest < 0 || s.frame_number < a->slots[smallest].frame_number)) smallest = i;
    }
    if (slot < 0) {
      if (free_slot >= 0) {
        slot = free_slot;
      } else if (frame_number > a->slots[smallest].frame_number) {
        slot = smallest;  // the oldest frame gives way
      }
      if (slot >= 0) {
        FecRtpAssembler::Slot& s = a->slots[slot];
        s.used = true;
        s.frame_number = frame_number;
        s.received = 0;
        s.k = k;
        s.m = m;
        s.length = length;
        std::fill(std::begin(s.present), std::end(s.present), false);
        if (s.packets.empty()) {
          s.packets.resize(static_cast<size_t>(kFecMaxPackets) * FecRtpAssembler::kPacketBytes);
        }
      }
    }
    if (slot >= 0) {
      FecRtpAssembler::Slot& s = a->slots[slot];
      if (!s.present[index] && length == s.length) {
        std::memcpy(s.packets.data() + static_cast<size_t>(index) * FecRtpAssembler::kPacketBytes,
                    packet, static_cast<size_t>(length));
        s.present[index] = true;
        ++s.received;
        if (s.received == s.k && static_cast<int64_t>(frame_number) != a->last_output + 1 &&
            !a->gap_wait) {
          a->gap_wait = true;
          a->gap_start_ms = now;
        }
      }
    }
  }
  const int due = NextDueSlot(a, now);
  if (due < 0) return 0;
  FecRtpAssembler::Slot& s = a->slots[due];
  if (static_cast<int64_t>(s.frame_number) == a->last_output + 1) a->gap_wait = false;
  a->last_output = s.frame_number;
  a->good[s.frame_number - a->window_start] = 1;
  // Frames at or before the output are of no more use.
  for (FecRtpAssembler::Slot& other : a->slots) {
    if (&other != &s && other.used && static_cast<int64_t>(other.frame_number) <= a->last_output) {
      other.used = false;
    }
  }
  *ready_slot = due;
  return 1;
}

std::vector<const uint8_t*> FEC_RTP_slot_packets(const FecRtpAssembler& a, int slot) {
  std::vector<const uint8_t*> out;
  if (slot < 0 || slot >= FecRtpAssembler::kSlots || !a.slots[slot].used) return out;
  const FecRtpAssembler::Slot& s = a.slots[slot];
  for (int i = 0; i < kFecMaxPackets; ++i) {
    if (s.present[i]) {
      out.push_back(s.packets.data() + static_cast<size_t>(i) * FecRtpAssembler::kPacketBytes);
    }
  }
  return out;
}

void FEC_RTP_release_slot(FecRtpAssembler* a, int slot) {
  if (a != nullptr && slot >= 0 && slot < FecRtpAssembler::kSlots) a->slots[slot].used = false;
}

}  // namespace TavroRTC
