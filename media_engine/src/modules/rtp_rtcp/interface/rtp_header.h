// The RTP records that travel between the RTP side, the jitter buffers and
// the decoders: the parsed header, the received payload's header with its
// video or audio part, the fragment table of an encoded frame and the frame
// and codec kinds. Plain records; value-initialise them ({}) to zero-fill.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace TavroRTC {

constexpr int kRtpCsrcSize = 15;

enum FrameType : int32_t {
  kFrameEmpty = 0,
  kAudioFrameSpeech = 1,
  kAudioFrameCN = 2,
  kVideoFrameKey = 3,
  kVideoFrameDelta = 4,
  kVideoFrameB = 7,
  kVideoFrameFESK = 10,
};

enum RTCPMethod { kRtcpOff = 0, kRtcpCompound = 1, kRtcpNonCompound = 2 };

enum RtpVideoCodecTypes : int32_t {
  kRtpVideoNone = 0,  // ULPFEC payloads
  kRtpVideoGeneric = 1,
  kRtpVideoVp8 = 2,
  kRtpVideoH264 = 3,
  kRtpVideoH265 = 5,
};

enum RTPExtensionType : int32_t {
  kExtNone = 0,
  kExtTransmissionTimeOffset = 1,
  kExtAudioLevel = 2,
  kExtAbsoluteSendTime = 3,
  kExtVideoRotation = 4,
  kExtFrameId = 5,
};

struct RTPHeaderExtension {
  int32_t transmissionTimeOffset = 0;  // sign-extended from 24 bits
  bool hasAbsoluteSendTime = false;
  uint32_t absoluteSendTime = 0;       // 24 bits
  uint8_t videoRotation = 0;           // quarter turns
  uint32_t frameId = 0;
};

struct RTPHeader {
  bool markerBit = false;
  uint8_t payloadType = 0;  // RTCP: the whole packet-type byte
  uint16_t sequenceNumber = 0;
  uint32_t timestamp = 0;
  uint32_t ssrc = 0;
  uint8_t numCSRCs = 0;
  uint32_t arrOfCSRCs[kRtpCsrcSize] = {};
  uint8_t paddingLength = 0;
  uint16_t headerLength = 0;           // RTCP: the packet length in bytes
  int32_t payload_type_frequency = 0;  // filled by the receive path
  RTPHeaderExtension extension;
};

// Codec-specific parts; kept trivial so they can share a union.
constexpr int16_t kNoPictureId = -1;
constexpr int16_t kNoTl0PicIdx = -1;
constexpr uint8_t kNoTemporalIdx = 0xFF;
constexpr int32_t kNoKeyIdx = -1;

struct RTPVideoHeaderVP8 {
  bool nonReference;
  int16_t pictureId;    // kNoPictureId when absent
  int16_t tl0PicIdx;    // kNoTl0PicIdx when absent
  uint8_t temporalIdx;  // kNoTemporalIdx when absent
  bool layerSync;
  int32_t keyIdx;  // kNoKeyIdx when absent
  int32_t partitionId;
  bool beginningOfPartition;
};

// Packetization kinds of the H.264/H.265 payload formats.
enum H26xPacketizationTypes : int32_t {
  kH26xSingleNalu = 0,
  kH26xAggregated = 1,  // STAP-A or AP
  kH26xFragmented = 2,  // FU-A or FU
};

struct RTPVideoHeaderH26x {
  uint8_t nalu_type;           // 5 bits (H.264) or 6 bits (H.265)
  int32_t packetization_type;  // H26xPacketizationTypes
  int32_t unpacker_value;      // filled by the video unpacker
  uint32_t frame_id;           // filled by the video unpacker
  uint32_t frame_number;
  uint32_t reference_frame_number;
  bool complete_unit;
  int32_t hardware_encoded;  // encoded-by-hardware-encoder value
};

union RTPVideoTypeHeader {
  RTPVideoHeaderVP8 VP8;
  RTPVideoHeaderH26x H26x;
};

struct RTPVideoHeader {
  uint16_t width;
  uint16_t height;
  int32_t reserved;  // always 0
  bool isFirstPacket;
  uint8_t simulcastIdx;  // 0 on receive
  RtpVideoCodecTypes codec;
  RTPVideoTypeHeader codecHeader;
};

struct RTPAudioHeader {
  uint8_t numEnergy;
  uint8_t arrOfEnergy[kRtpCsrcSize];
  bool isCNG;
  uint8_t channel;
};

// The video header is the larger member, so zero-filling it covers the union.
union RTPTypeHeader {
  RTPVideoHeader Video;
  RTPAudioHeader Audio;
};

// Values that the maker's video FEC carries with each packet.
struct VideoFecInfo {
  uint16_t index;
  uint8_t mode;
  uint8_t parityCount;
  uint16_t total;
  uint8_t fecByte;
};

// What the transport hands over with each payload (copied, not read here).
struct RtpTransportValues {
  uint8_t peerVersion;
  int32_t packetPosition;
  int32_t tailLength;
  int32_t groupLength;
  int32_t receiveMode;
  int32_t transportFlag;
};

// One received payload's header: the parsed RTP header, its frame type and
// the video or audio part. One record for the audio and video receive paths.
struct TavroRtcRTPHeader {
  RTPHeader header;
  FrameType frameType = kFrameEmpty;
  RTPTypeHeader type = {};
  RtpTransportValues transport = {};
  VideoFecInfo fec = {};
  uint32_t frameNumber = 0;
  uint16_t packetIndex = 0;
  uint16_t passValue = 0;  // 16-bit pass-through value of the receive side
  uint8_t packetizationVersion = 0;
  int64_t captureTimeMs = 0;
  int64_t completeTimeMs = 0;  // when the video FEC completed the frame
  int64_t arrivalTimeMs = 0;
  uint8_t fecTag = 0;  // low two bits of the video FEC packets' payload type
};

// Fragment table of one encoded frame: one entry per NAL unit or partition.
class RTPFragmentationHeader {
 public:
  // Grows or shrinks the table to `size` entries; new entries are zero.
  void VerifyAndAllocateFragmentationHeader(size_t size) {
    const uint16_t n = static_cast<uint16_t>(size);
    fragmentationOffset.resize(n);
    fragmentationLength.resize(n);
    fragmentationTimeDiff.resize(n);
    fragmentationPlType.resize(n);
    fragmentationVectorSize = n;
  }
  void CopyFrom(const RTPFragmentationHeader& other) { *this = other; }

  uint16_t fragmentationVectorSize = 0;
  std::vector<uint32_t> fragmentationOffset;  // bytes from the frame start
  std::vector<uint32_t> fragmentationLength;
  std::vector<uint16_t> fragmentationTimeDiff;  // ms against the reference
  std::vector<uint8_t> fragmentationPlType;
};

}  // namespace TavroRTC
