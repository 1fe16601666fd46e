// Results, states and limits shared by the jitter buffer, its frame buffers
// and their sessions.
#pragma once

#include <cstdint>

#include "modules/rtp_rtcp/interface/rtp_header.h"

namespace TavroRTC {

// Frame kinds of the packet side that the shared enum leaves out.
constexpr FrameType kVideoFrameGoldenRef = static_cast<FrameType>(5);
constexpr FrameType kVideoFrameAlternateRef = static_cast<FrameType>(6);

enum VCMFrameBufferEnum : int32_t {
  kIncompleteTooLong = -8,
  kPacketOutOfRange = -7,
  kStalePacket = -5,
  kBufferError = -4,
  kFlushSignal = -3,
  kTimestampMismatch = -2,
  kFrameTooLarge = -1,
  kPacketOk = 0,
  kFrameIncomplete = 1,
  kFrameComplete = 3,
  kFrameDecodable = 4,
  kPacketDuplicate = 5,
};

enum VCMFrameBufferStateEnum : int32_t {
  kStateEmpty = 0,
  kStateIncomplete = 1,
  kStateAssembled = 2,
  kStateDecodable = 3,
};

enum VCMErrorTolerance : int32_t {
  kToleranceNone = 0,
  kToleranceSelective = 1,
  kToleranceAll = 2,
};

enum VCMNackMode : int32_t { kNackOn = 0, kNackOff = 1 };

enum VCMNaluCompleteness : int32_t {
  kNaluUnset = 0,
  kNaluComplete = 1,
  kNaluStart = 2,
  kNaluIncomplete = 3,
  kNaluEnd = 4,
};

// What the decodable rule needs of the buffer.
struct FrameData {
  int rtt_ms = 0;
  float rolling_average_packets_per_frame = 0.0f;
};

constexpr int kMaxPacketsInSession = 800;
// The receiver flushes a frame due further off than this.
constexpr int32_t kMaxVideoDelayMs = 10000;
// A key frame this far ahead of the newest complete frame at start-up resets
// the receiver's timing (36001 ticks).
constexpr int32_t kTimestampJumpMs = 400;
constexpr uint32_t kFrameBufferStep = 30000;
constexpr uint32_t kMaxFrameBufferBytes = 4000000;
constexpr int kFecMaxGroup = 255;
constexpr int kFecRowBytes = 1400;
constexpr int kFecMode3PayloadBytes = 1398;

// The Reed-Solomon scratch area, one per jitter buffer.
struct VCMFecRows {
  uint8_t row[kFecMaxGroup][kFecRowBytes];
  bool present[kFecMaxGroup];
};

// Wrap-aware order: a is newer than b.
inline bool IsNewerSequenceNumber(uint16_t a, uint16_t b) {
  return a != b && static_cast<int16_t>(static_cast<uint16_t>(a - b)) > 0;
}
inline bool IsNewerTimestamp(uint32_t a, uint32_t b) {
  return a != b && static_cast<int32_t>(a - b) > 0;
}
inline uint16_t LatestSequenceNumber(uint16_t a, uint16_t b) {
  return IsNewerSequenceNumber(a, b) ? a : b;
}
inline uint32_t LatestTimestamp(uint32_t a, uint32_t b) { return IsNewerTimestamp(a, b) ? a : b; }

}  // namespace TavroRTC
