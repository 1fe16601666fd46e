// Conversions between the media records and the media packets, shared by
// the media-server link and the peer link. Payloads are moved, never copied:
// a fill moves the record's payload into the packet (move it back after the
// send); a read moves the packet's payload into the record. Receive time,
// link id and source kind are the caller's, except where a read takes them.
#pragma once

#include <cstdint>

#include "rtc_sdk/src/common/media_records.h"
#include "rtc_sdk_private/src/call_engine/protocol/media_packets.h"
#include "rtc_sdk_private/src/call_engine/protocol/peer_packets.h"
#include "rtc_sdk_private/src/call_engine/protocol/stream_packets.h"

namespace tavro {
namespace rtc {
namespace protocol {

// Payload length + 7, the `len` field of an audio packet or frame.
uint16_t audioLengthField(size_t payloadBytes);

// Low nibble the stream type, high nibble the frame type.
uint8_t videoStreamInfo(const video_packet_t& rec);

void fillVideoData4(uint32_t cid, uint32_t uid, video_packet_t& rec, bool encrypted, PVideoData4Body& out);
// Also takes `echoTs` (0 in a plain video packet).
void readVideoData4(PVideoData4Body& in, video_packet_t& rec);

void fillVideoData3(uint32_t cid, uint32_t uid, video_packet_t& rec, bool encrypted, PVideoData3& out);
void readVideoData3(PVideoData3& in, video_packet_t& rec);

void readLegacyVideo(PVideoDataLegacyBody& in, video_packet_t& rec);

void fillAudioData(uint32_t cid, uint32_t uid, audio_packet_t& rec, PAudioDataV2Body& out);
void readAudioData(PAudioDataV2Body& in, audio_packet_t& rec);

// `flags` = OR of the frames' flag bytes; the frames' payloads are moved in.
void fillAudioData3(uint32_t cid, uint32_t uid, uint16_t seq, uint16_t sentTs, SAudioPacket& rec,
                    PAudioDataV3Body& out);
// Moves the payloads back into the frames after a send.
void returnAudioPayloads(PAudioDataV3Body& sent, SAudioPacket& rec);
// Frames get the packet's uid, stream id, send time and flags, the receive
// time and the source kind; `size` is 37 plus 13 and the payload per frame.
void readAudioData3(PAudioDataV3Body& in, int64_t recvTs, uint8_t sourceKind, SAudioPacket& rec);
// One frame of an assembled packet as a single audio packet.
void fillAudioFrame(uint32_t cid, uint32_t uid, SAudioFrame& frame, PAudioDataV2Body& out);

// The receive gate of data-stream messages: stream 0x2000 and stream
// numbers 1 to 5 are taken.
bool acceptedDataStream(uint16_t streamId);
void readStreamMessage(PStreamMessageBody& in, data_stream_packet_t& rec);
void readStreamMessageRexferred(PStreamMessageRexferred& in, data_stream_rexferred_packet_t& rec);
void readBroadcast3(PBroadcastPacket3& in, broadcast_packet_t& rec);

}  // namespace protocol
}  // namespace rtc
}  // namespace tavro
