// The video FEC packet format: each frame is cut into k equal source chunks
// and m Reed-Solomon parity chunks (byte column by byte column), each behind
// a 20-byte header whose first 12 bytes are a plain RTP header. Plain
// functions over arrays of 255 caller-owned buffers.
#pragma once

#include <cstdint>
#include <vector>

namespace TavroRTC {

class Clock;

constexpr int kFecHeaderLength = 20;
constexpr int kFecMaxPackets = 255;
constexpr int kFecBufferSize = 1400;
constexpr int kFecMaxLevel = 9;
constexpr uint8_t kFecPayloadType = 36;
// Source packets per parity packet, by level.
extern const int kFecLevelTable[10];

// Cuts the frame into count chunks (1..255) of ceil(length / count) bytes,
// each written behind `gap` zeroed bytes of buffers[i]; the tail of the last
// chunks is zero. Returns the chunk size, -1 for a count outside 1..255.
int FEC_RTP_split_frame(const uint8_t* frame, int length, int count, uint8_t** buffers, int gap);

// Parity of the first length bytes of buffers[0..k-1] into buffers[k..k+m-1].
void FEC_RTP_compute_parity(uint8_t** buffers, int length, int k, int m);

// The header form. total = k + m, packet_length = chunk + 20. On failure the
// three outputs are 0 and -1 is returned; 0 on success. Packets longer than
// the 1400-byte buffers are refused.
int FEC_RTP_encode(const uint8_t* frame, int length, uint32_t frame_number, int max_packet_size,
                   int level, int* total, uint8_t** buffers, int* packet_length, uint32_t ssrc,
                   uint32_t timestamp, uint32_t sequence_base, int* k);

// The header-less form: chunks and parity chunks of chunk_size bytes at most.
int FEC_RTP_encode_plain(const uint8_t* frame, int length, int chunk_size, int level, int* total,
                         uint8_t** buffers, int* chunk_length, int* k);

// Reads the 20 header bytes of a packet (the caller checks that it holds
// 20). A null packet prints a message and leaves the outputs alone.
void FEC_RTP_get_info(const uint8_t* packet, uint32_t* frame_number, int* k, int* m, int* index,
                      uint32_t* timestamp, uint16_t* sequence_number, uint32_t* ssrc,
                      bool* marker, uint8_t* payload_type);

// u16 big-endian first length, then both strings. Returns 0.
int FEC_RTP_pack_pair(const uint8_t* first, int first_length, const uint8_t* second,
                      int second_length, uint8_t* out, int* out_length);
// The reverse; -1 when the buffer is too short for the length it states.
int FEC_RTP_unpack_pair(const uint8_t* buffer, int buffer_length, uint8_t* first,
                        int* first_length, uint8_t* second, int* second_length);

// Rebuilds a frame from `count` received packets of packet_length bytes
// (header included): payloads by index, and without all_source every byte
// column of the full 255-symbol word through the errors-and-erasures
// decoder. work: 255 buffers of at least packet_length - 20 bytes. -1 when
// the packets cannot give the frame.
int FEC_RTP_restore_frame(const uint8_t* const* packets, int count, uint8_t** work,
                          int packet_length, bool all_source, uint8_t* output,
                          int* output_length);

// The library's frame assembler: 16 frames in assembly, each with room for
// 255 packets of up to 1500 bytes.
struct FecRtpAssembler {
  static constexpr int kSlots = 16;
  static constexpr int kPacketBytes = 1500;
  static constexpr int kWindow = 1024;
  struct Slot {
    bool used = false;
    uint32_t frame_number = 0;
    int received = 0;
    int k = 0;
    int m = 0;
    int length = 0;
    bool present[255] = {};
    std::vector<uint8_t> packets;  // 255 x 1500, made on first use
  };
  Slot slots[kSlots];
  int64_t last_output = -1;
  bool window_set = false;
  uint32_t window_start = 0;
  uint8_t good[kWindow] = {};
  bool gap_wait = false;
  int64_t gap_start_ms = 0;
};

// Inserts one packet (header included). Returns 1 with *ready_slot set when
// a frame is due (restore it from the slot, then FEC_RTP_release_slot), 0
// when none is, 3 for a packet outside the format or the 1024-frame window,
// -1 for a bad argument. clock: the assembler's wall clock for the 30 ms
// wait after a gap.
int FEC_RTP_insert_packet(FecRtpAssembler* assembler, const uint8_t* packet, int length,
                          Clock* clock, int* ready_slot);
// The slot's packets in index order, for FEC_RTP_restore_frame.
std::vector<const uint8_t*> FEC_RTP_slot_packets(const FecRtpAssembler& assembler, int slot);
void FEC_RTP_release_slot(FecRtpAssembler* assembler, int slot);

// Builds the field and product tables.
void FEC_RTP_init();

// Draws from the process's one locked generator (0..0x7FFFFFFF).
uint32_t FEC_RTP_random();

}  // namespace TavroRTC
