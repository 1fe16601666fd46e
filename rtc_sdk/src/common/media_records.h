// Media records that the media-server and peer links hand to the call layer
// and take from it; below both. Plain data; `payload` is moved in and out of packets.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

namespace tavro {
namespace rtc {

// Where a received record came from; bit 0 marks a retransmission.
enum : uint8_t {
  SOURCE_KIND_NONE = 0,
  SOURCE_KIND_VUR = 2,
  SOURCE_KIND_VUR_AUDIO_REXFER = 3,
  SOURCE_KIND_PEER = 4,
  SOURCE_KIND_PEER_REXFER = 5,
  SOURCE_KIND_VUR_VIDEO_REXFER = 19,
};

struct rtc_packet_t {
  virtual ~rtc_packet_t() = default;

  uint32_t uid = 0;  // the sender
  uint32_t seq = 0;  // 16-bit sequence number in a wider field
  uint16_t length = 0;  // payload length as received
  uint64_t sentTs = 0;  // sender's ms clock; some packets carry 16 bits of it
  int64_t recvTs = 0;   // local steady-clock ms at receipt
  int32_t linkId = -1;
  uint8_t sourceKind = SOURCE_KIND_NONE;
  std::string payload;
};

struct audio_packet_t : rtc_packet_t {
  uint32_t mediaTs = 0;
  uint8_t frameFlag = 0;
  uint8_t codec = 0;  // 98, 99 and 100 bypass the audio screener
  int32_t result = 0;  // written by the media side
  uint32_t echoTs = 0;  // requester's clock in a retransmission, else 0
};

struct video_packet_t : rtc_packet_t {
  enum VIDEO_STREAM_TYPE : uint8_t {
    VIDEO_STREAM_HIGH = 0,
    VIDEO_STREAM_LOW = 1,
    VIDEO_STREAM_MEDIUM = 2,
  };

  uint32_t frameId = 0;
  uint8_t frameType = 0;  // 0 key frame
  uint8_t streamType = VIDEO_STREAM_HIGH;
  uint16_t packetCount = 0;  // FEC packets included
  uint16_t packetIndex = 0;
  uint8_t fecCount = 0;  // FEC packets at the end of the frame
  uint8_t codec = 0;  // 1: each packet is a frame of its own
  uint8_t videoFlag = 0;  // carried through unchanged
  uint8_t codecVariant = 0;  // carried through unchanged
  uint32_t echoTs = 0;
  // High byte the FEC packet count, bits 3-5 the FEC scheme, bit 0 a
  // one-packet frame.
  uint16_t fecFlags = 0;
  bool hasFecExtension = false;
  int16_t fecValue = 0;
  std::vector<uint32_t> fecList;
};

struct data_stream_packet_t : rtc_packet_t {
  uint16_t streamId = 0;  // bit 15 marks a reliable stream
};

struct data_stream_rexferred_packet_t : data_stream_packet_t {
  uint32_t nakTs = 0;  // the echoed NAK time
};

struct data_stream_sync_packet_t : data_stream_packet_t {
  uint32_t latestSeq = 0;
};

struct broadcast_packet_t : rtc_packet_t {
  uint8_t audienceFlag = 0;  // payloads every role may send
  bool relayedVideoRtcp = false;  // set by the receiver for a video RTCP payload
  bool quit = false;  // set by the receiver: the sender quit or became audience
};

// Head of a media frame.
struct SMediaFrame {
  virtual ~SMediaFrame() = default;

  uint32_t uid = 0;
  uint8_t sourceKind = SOURCE_KIND_NONE;
  uint16_t seq = 0;
  int16_t streamId = 0;  // the audio stream id of the packet that carried it
  uint64_t packetSentTs = 0;  // send time of the packet that carried it
  uint64_t sentTs = 0;  // a local frame's is set when it is first packed
  int64_t recvTs = 0;
  std::string payload;
};

struct SAudioFrame : SMediaFrame {
  uint8_t codec = 0;
  uint32_t mediaTs = 0;
  // Nonzero frames may be repeated and resent; a zero frame flushes the
  // assembler.
  uint8_t frameFlag = 0;
  uint8_t flags = 0;  // the carrying packet's flag byte
};

struct SAudioPacket {
  uint8_t frameFlag = 0;
  uint8_t codec = 0;
  uint8_t sourceKind = SOURCE_KIND_NONE;
  uint16_t packetSeq = 0;
  uint16_t audioStreamId = 0;
  uint16_t size = 0;
  uint16_t reserved = 0;
  std::list<std::shared_ptr<SAudioFrame>> frames;
};

}  // namespace rtc
}  // namespace tavro
