#include "chat_engine/audio_engine/received_packet_unpacker.h"

#include <strings.h>

#include <cstddef>

#include "chat_engine/audio_engine/engine_modules.h"
#include "system_wrappers/interface/trace.h"

namespace TavroRTC {

int ReceivedPacketUnpacker::FrameSizeOf(EngineCodingModule* table, int payloadType) {
  if (payloadType == last_payload_type_ || !table) return last_frame_size_;
  const int count = table->NumberOfCodecs();
  for (int i = 0; i < count; ++i) {
    CodecInst codec;
    if (table->Codec(i, &codec) != 0 || codec.payload_type != payloadType) continue;
    last_payload_type_ = payloadType;
    // Comfort noise keeps the speech frame size.
    if (strcasecmp(codec.plname, "CN") != 0) last_frame_size_ = codec.pacsize;
    break;
  }
  return last_frame_size_;
}

int ReceivedPacketUnpacker::Unpack(EngineCodingModule* table, EngineOutputMixer& mixer, uint32_t uid,
                                   const uint8_t* data, uint16_t length, uint8_t payloadType,
                                   uint32_t timeStamp, uint16_t sequenceNumber) {
  ++counts_.packets;
  const int result = Frames(table, mixer, uid, data, length, payloadType, timeStamp, sequenceNumber);
  if (result < 0) ++counts_.refused;
  if (result == 0) ++counts_.inserted;
  return result;
}

int ReceivedPacketUnpacker::Frames(EngineCodingModule* table, EngineOutputMixer& mixer, uint32_t uid,
                                   const uint8_t* data, uint16_t length, uint8_t payloadType,
                                   uint32_t timeStamp, uint16_t sequenceNumber) {
  if (!data || length < 3) return -1;
  const uint8_t flags = data[0] & 3;
  const uint8_t level = data[1];
  if ((payloadType & 0x7f) == 127) {
    const int size = FrameSizeOf(table, data[2] & 0x7f);
    mixer.SetFraming(uid, size, 1, 0);
    return mixer.PushPacket(uid, data + 2, static_cast<uint16_t>(length - 2), payloadType, timeStamp,
                            sequenceNumber, level, flags);
  }
  const int frames = data[2] >> 4;
  const int interleave = data[2] & 7;
  const int size = FrameSizeOf(table, payloadType);
  mixer.SetFraming(uid, frames * size, frames, interleave);
  if (frames == 1)
    return mixer.PushPacket(uid, data + 3, static_cast<uint16_t>(length - 3), payloadType, timeStamp,
                            sequenceNumber, level, flags);
  if (frames == 0) return 1;
  const uint32_t step = (payloadType == 119 || payloadType == 9) ? size / 2 : size;
  size_t at = 3;  // the length byte of the current frame
  if (at >= length || at + 1 + data[at] > length) {
    TAVRO_TRACE_DROPS("incomplete payloads", kTraceWarning, kTraceVoice, instance_id_,
                      "ReceivedRawPacket() :Incomplete payload");
    return -1;
  }
  int result = 1;
  for (int i = 0; i < frames; ++i) {
    const uint8_t frameLength = data[at];
    const int pushed = mixer.PushPacket(uid, data + at + 1, frameLength, payloadType,
                                        timeStamp + static_cast<uint32_t>(i) * step, sequenceNumber, level,
                                        flags);
    if (pushed < 0) return pushed;
    if (pushed == 0) result = 0;
    if (i + 1 == frames) break;
    at += 1 + frameLength;
    if (at >= length || at + 1 + data[at] > length) {
      TAVRO_TRACE_DROPS("incomplete payloads", kTraceWarning, kTraceVoice, instance_id_,
                        "ReceivedRawPacket() :Incomplete payload");
      return -1;
    }
  }
  return result;
}

}  // namespace TavroRTC
