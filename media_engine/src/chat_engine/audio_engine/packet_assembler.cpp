#include "chat_engine/audio_engine/packet_assembler.h"

#include <cassert>
#include <cstring>

#include "system_wrappers/interface/trace.h"

namespace TavroRTC {

namespace {

// Comfort noise and the engine's own filler types never change the codec.
bool IsNeutralPayload(uint8_t type) { return type == 13 || type == 98 || type == 99; }

}  // namespace

int PacketAssembler::SetParameters(int framesPerPacket, int releasedPerPacket, int step) {
  if (framesPerPacket < 1 || releasedPerPacket < 1 || step < 1) return -1;
  std::lock_guard<std::mutex> lock(lock_);
  frames_per_packet_ = framesPerPacket;
  released_per_packet_ = releasedPerPacket;
  step_ = step;
  return 0;
}

void PacketAssembler::Clear() {
  std::lock_guard<std::mutex> lock(lock_);
  queue_.clear();
}

int PacketAssembler::QueuedFrames() const {
  std::lock_guard<std::mutex> lock(lock_);
  return static_cast<int>(queue_.size());
}

int PacketAssembler::InsertFrame(FrameType frameType, uint8_t payloadType, uint32_t timeStamp,
                                 const uint8_t* payloadData, uint16_t payloadSize) {
  assert(payloadData);
  if (!payloadData && payloadSize > 0) return -1;
  if (payloadSize > kMaxFrameBytes) {
    // The one-byte length would cut the frame and shift every later one.
    Trace::Add(kTraceError, kTraceVoice, -1,
               "Frame of %d bytes does not fit a multi-frame packet", payloadSize);
    return -1;
  }
  std::lock_guard<std::mutex> lock(lock_);
  Frame frame;
  if (payloadSize > 0) frame.data.assign(payloadData, payloadData + payloadSize);
  frame.timeStamp = timeStamp;
  const int raw = static_cast<int>(frameType);
  frame.typeCode = raw == 8 ? 0 : raw == 9 ? 2 : 1;
  frame.payloadType = payloadType;
  queue_.push_back(std::move(frame));
  if (queue_.size() > static_cast<size_t>(kMaxQueuedFrames)) {
    queue_.clear();
    return -1;
  }
  return 0;
}

int PacketAssembler::GetPacketToSend(uint8_t* buffer, uint16_t bufferSize, uint8_t& payloadType,
                                     int16_t& frameType, uint32_t& timeStamp) {
  std::lock_guard<std::mutex> lock(lock_);
  const size_t n = static_cast<size_t>(frames_per_packet_);
  const size_t step = static_cast<size_t>(step_);
  if (queue_.size() <= (n - 1) * step) return 0;

  int total = 0;
  for (size_t i = 0; i < n; ++i) total += static_cast<int>(queue_[i * step].data.size()) + 1;
  if (!buffer || total > bufferSize) {
    Trace::Add(kTraceError, kTraceVoice, -1, "Packing too many data (%d) in a packet (%d)!", total,
               bufferSize);
    return -1;
  }

  uint8_t type = queue_[0].payloadType;
  bool anySpeech = false;
  bool anyCn = false;
  int written = 0;
  for (size_t i = 0; i < n; ++i) {
    const Frame& f = queue_[i * step];
    if (f.payloadType != type && !IsNeutralPayload(f.payloadType)) {
      if (IsNeutralPayload(type)) {
        type = f.payloadType;
      } else {
        queue_.clear();
        Trace::Add(kTraceStateInfo, kTraceVoice, -1, "Codec changed, reset packet assembler");
        return 0;
      }
    }
    buffer[written++] = static_cast<uint8_t>(f.data.size());
    if (!f.data.empty()) memcpy(buffer + written, f.data.data(), f.data.size());
    written += static_cast<int>(f.data.size());
    anySpeech = anySpeech || f.typeCode == 1;
    anyCn = anyCn || f.typeCode == 2;
  }
  const int t = anySpeech ? 1 : anyCn ? 2 : 0;
  int reported = t;
  if (frame_type_state_ == 2) {
    if (t == 2) {
      reported = 0;
    } else {
      frame_type_state_ = t;
    }
  } else if (frame_type_state_ == 1 && t == 0) {
    reported = 2;
    frame_type_state_ = 2;
  } else {
    frame_type_state_ = t;
  }
  payloadType = type;
  frameType = static_cast<int16_t>(reported);
  timeStamp = queue_[0].timeStamp;
  for (int i = 0; i < released_per_packet_ && !queue_.empty(); ++i) queue_.pop_front();
  return written;
}

}  // namespace TavroRTC
