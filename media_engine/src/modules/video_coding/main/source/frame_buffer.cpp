#include "modules/video_coding/main/source/frame_buffer.h"

#include "system_wrappers/interface/checks.h"
#include "system_wrappers/interface/trace.h"

namespace TavroRTC {

VCMFrameBuffer::VCMFrameBuffer()
    : state_(kStateEmpty),
      counted_(false),
      nack_count_(0),
      latest_packet_time_ms_(-1),
      first_packet_time_ms_(-1) {}

VCMFrameBuffer::VCMFrameBuffer(const VCMFrameBuffer& other)
    : VCMEncodedFrame(other),
      state_(other.state_),
      counted_(other.counted_),
      session_(other.session_),
      nack_count_(other.nack_count_),
      latest_packet_time_ms_(other.latest_packet_time_ms_),
      first_packet_time_ms_(other.first_packet_time_ms_) {
  if (other.buffer != nullptr && buffer != nullptr) {
    session_.UpdateDataPointers(other.buffer, static_cast<uint32_t>(other.size), buffer);
  }
}

VCMFrameBuffer::~VCMFrameBuffer() = default;

void VCMFrameBuffer::Reset() {
  length = 0;
  timestamp = 0;
  session_.Reset();
  counted_ = false;
  payload_type_ = 0;
  nack_count_ = 0;
  state_ = kStateEmpty;
  latest_packet_time_ms_ = -1;
  first_packet_time_ms_ = -1;
  VCMEncodedFrame::Reset();
}

VCMFrameBufferEnum VCMFrameBuffer::InsertPacket(const VCMPacket& packet, int64_t timeInMs,
                                                VCMErrorTolerance tolerance,
                                                const FrameData& frame_data) {
  if (latest_packet_time_ms_ != -1 && packet.streamType != stream_type_) {
    TAVRO_TRACE_DROPS("frame buffer resets", kTraceWarning, kTraceVideoCoding, -1,
                      "FrameBuffer: Reset triggered by '_latestPacketTimeMs != -1 && "
                      "packet.streamType != _streamType'");
    Reset();
  }
  if (timestamp != 0 && timestamp != packet.timestamp) return kTimestampMismatch;
  const uint32_t start_code = packet.insertStartCode ? 4 : 0;
  if (static_cast<uint64_t>(size) + packet.sizeBytes + start_code > kMaxFrameBufferBytes) {
    return kFrameTooLarge;
  }
  if (packet.dataPtr != nullptr) {
    payload_type_ = packet.payloadType;
  } else if (packet.sizeBytes > 0) {
    return kFrameTooLarge;
  }
  if (state_ == kStateEmpty) {
    timestamp = packet.timestamp;
    capture_time_ms_ = packet.captureTimeMs;
    codec_ = packet.codec;
    rotation = static_cast<int32_t>(packet.rotation % 4) * 90;
    if (packet.frameType != kFrameEmpty) SetState(kStateIncomplete);
  }
  const uint64_t required = static_cast<uint64_t>(packet.sizeBytes) + 64 + length + start_code;
  if (required >= size) {
    const uint64_t steps = (required + kFrameBufferStep - 1) / kFrameBufferStep;
    const uint64_t grown = size + steps * kFrameBufferStep;
    if (grown > kMaxFrameBufferBytes) return kFrameTooLarge;
    const uint8_t* old_base = buffer;
    const uint32_t old_size = static_cast<uint32_t>(size);
    if (EnsureCapacity(static_cast<uint32_t>(grown)) != 0) return kFrameTooLarge;
    if (old_base != nullptr) session_.UpdateDataPointers(old_base, old_size, buffer);
  }
  const int added = session_.InsertPacket(packet, this, tolerance, frame_data);
  if (added == -1) return kFrameTooLarge;
  if (added == -2) return kPacketDuplicate;
  if (added == -3) return kPacketOutOfRange;
  // Only a packet the frame took speaks for it: a duplicate (a copy damaged
  // on the way among them) changes neither its size nor its codec fields.
  if (packet.width > 0 && packet.height > 0) {
    width = static_cast<uint32_t>(packet.width);
    height = static_cast<uint32_t>(packet.height);
  }
  if (packet.streamType == 0 || packet.streamType == 1) stream_type_ = packet.streamType;
  TakeCodecSpecifics(packet.codecSpecificHeader);
  length += static_cast<size_t>(added);
  latest_packet_time_ms_ = timeInMs;
  if (first_packet_time_ms_ == -1) first_packet_time_ms_ = timeInMs;

  if (session_.complete()) {
    SetState(kStateAssembled);
    return kFrameComplete;
  }
  if (session_.decodable()) {
    SetState(kStateDecodable);
    return kFrameDecodable;
  }
  return kFrameIncomplete;
}

void VCMFrameBuffer::SetState(VCMFrameBufferStateEnum state) {
  if (state_ == state) return;
  switch (state) {
    case kStateIncomplete:
      TAVRO_CHECK(state_ == kStateEmpty);
      break;
    case kStateAssembled:
      TAVRO_CHECK(state_ == kStateEmpty || state_ == kStateIncomplete ||
                  state_ == kStateDecodable);
      break;
    case kStateDecodable:
      TAVRO_CHECK(state_ == kStateEmpty || state_ == kStateIncomplete);
      break;
    case kStateEmpty:
      TAVRO_CHECK(false);  // only Reset empties a frame
      break;
  }
  state_ = state;
}

void VCMFrameBuffer::MarkForDecode(bool continuous) {
  const int removed = session_.TrimUndecodable(this);
  length -= static_cast<size_t>(removed);
  frame_type = ConvertFrameType(session_.FrameTypeOfSession());
  complete_frame = session_.complete();
  missing_frame_ = !continuous;
}

void VCMFrameBuffer::CompleteFec(VCMFecRows* rows) {
  length = static_cast<size_t>(session_.CompleteFec(this, rows, static_cast<int>(length)));
}

int32_t VCMFrameBuffer::WaitSinceFirstPacketMs(int64_t now_ms) const {
  if (first_packet_time_ms_ <= 0) return -1;
  return static_cast<int32_t>(now_ms - first_packet_time_ms_);
}

}  // namespace TavroRTC
