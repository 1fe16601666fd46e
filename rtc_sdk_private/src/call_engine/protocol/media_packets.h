// VUR media packets: audio in one-frame and multi-frame form, video in the
// current form (optional FEC extension) and the older per-stream form,
// retransmission requests and answers, RTCP carriers.
#pragma once

#include <list>
#include <set>
#include <string>
#include <vector>

#include "rtc_sdk_private/src/call_engine/protocol/records.h"

namespace tavro {
namespace rtc {
namespace protocol {

// Body of uris 25 and 27.
struct PAudioDataV2Body : commons::packet {
  explicit PAudioDataV2Body(uint16_t u) : commons::packet(kVurService, u) {}
  uint32_t cid = 0;
  uint32_t uid = 0;
  uint16_t seq = 0;
  uint16_t sentTs = 0;
  uint16_t len = 0;  // payload length + 7; not read on receipt
  uint8_t codec = 0;
  uint32_t mediaTs = 0;
  std::string payload;
  TAVRO_PACKET_FIELDS(cid, uid, seq, sentTs, len, codec, mediaTs, payload)
};

struct PAudioData_v2 : with_uri<PAudioDataV2Body, 25> {};

struct PAudioRexferRes_v2 : with_uri<PAudioDataV2Body, 27> {};

struct AudioFrame {
  uint16_t seq = 0;
  uint16_t sentTs = 0;
  uint16_t len = 0;  // payload length + 7; not read on receipt
  uint8_t codec = 0;
  uint32_t mediaTs = 0;
  std::string payload;
  TAVRO_RECORD_FIELDS(seq, sentTs, len, codec, mediaTs, payload)
};

// Body of uris 144 and 145.
struct PAudioDataV3Body : commons::packet {
  explicit PAudioDataV3Body(uint16_t u) : commons::packet(kVurService, u) {}
  uint32_t cid = 0;
  uint32_t uid = 0;
  uint16_t streamId = 0;
  uint16_t seq = 0;
  uint16_t sentTs = 0;
  uint8_t flags = 0;
  std::list<AudioFrame> frames;
  TAVRO_PACKET_FIELDS(cid, uid, streamId, seq, sentTs, flags, frames)
};

struct PAudioData_v3 : with_uri<PAudioDataV3Body, 144> {};

struct PAudioRexferRes_v4 : with_uri<PAudioDataV3Body, 145> {};

struct PAudioRexferReq_v2 : uri_packet<26> {
  uint32_t cid = 0;
  uint32_t uid = 0;
  uint32_t toUid = 0;
  std::set<uint16_t> seqs;
  TAVRO_PACKET_FIELDS(cid, uid, toUid, seqs)
};

struct PAudioRexferReq_v3 : uri_packet<129> {
  uint32_t cid = 0;
  uint32_t uid = 0;
  uint32_t toUid = 0;
  std::set<uint16_t> seqs;
  uint32_t echoTs = 0;
  TAVRO_PACKET_FIELDS(cid, uid, toUid, seqs, echoTs)
};

// Retransmitted one-frame audio: each item holds a whole PAudioData_v2
// datagram. A packet whose item does not hold exactly one is refused.
struct PAudioRexferRes_v3 : uri_packet<130> {
  struct Item {
    uint32_t echoTs = 0;
    std::string packet;
    TAVRO_RECORD_FIELDS(echoTs, packet)
  };
  std::vector<Item> items;

  void marshall(commons::packer& p) const override;
  void unmarshall(commons::unpacker& u) override;
  // Decodes item i's datagram; false when it is not a whole PAudioData_v2.
  static bool decodeItem(const Item& item, PAudioData_v2& out);
};

// Bit 1 of a video packet's flags: the payload is encrypted.
constexpr uint32_t kVideoFlagEncrypted = 0x2;
// Bit 6: the FEC extension follows the flags.
constexpr uint32_t kVideoFlagFecExtension = 0x40;

// Fields of the current video packet; the retransmission answer carries the
// request's echo between sentTs and frameId.
struct PVideoData4Body : commons::packet {
  explicit PVideoData4Body(uint16_t u) : commons::packet(kVurService, u) {}
  uint32_t cid = 0;
  uint32_t uid = 0;
  uint16_t seq = 0;
  uint16_t sentTs = 0;
  uint32_t echoTs = 0;  // on the wire only in the retransmission answer
  uint32_t frameId = 0;
  uint16_t packetCount = 0;
  uint16_t packetIndex = 0;
  uint8_t streamInfo = 0;  // low nibble stream type, high nibble frame type
  uint8_t videoInfo1 = 0;
  uint8_t videoInfo2 = 0;
  uint8_t videoInfo3 = 0;
  uint32_t flags = 0;
  uint16_t fecValue = 0;  // with flags bit 6 only
  std::vector<uint32_t> fecList;  // with flags bit 6 only
  std::string payload;

  void marshall(commons::packer& p) const override;
  void unmarshall(commons::unpacker& u) override;

 protected:
  // A class property, so assigning one body to the other keeps the layout.
  virtual bool carriesEcho() const { return false; }
};

struct PVideoData4 : PVideoData4Body {
  static constexpr uint16_t kUri = 148;
  // Uri 103 from a media server carries this layout too.
  static constexpr uint16_t kLegacyUri = 103;
  PVideoData4() : PVideoData4Body(kUri) {}
};

struct PVideo4RexferRes : PVideoData4Body {
  static constexpr uint16_t kUri = 149;
  PVideo4RexferRes() : PVideoData4Body(kUri) {}

 protected:
  bool carriesEcho() const override { return true; }
};

struct PVideoRexferReq4 : uri_packet<107> {
  uint32_t cid = 0;
  uint32_t uid = 0;
  uint32_t toUid = 0;
  std::set<uint16_t> seqs;
  uint32_t echoTs = 0;
  uint8_t streamType = 0;
  TAVRO_PACKET_FIELDS(cid, uid, toUid, seqs, echoTs, streamType)
};

// Flag byte of the older video packets.
constexpr uint8_t kLegacyVideoKeyFrame = 0x80;
constexpr uint8_t kLegacyVideoFrameType2 = 0x10;
constexpr uint8_t kLegacyVideoCodec1 = 0x08;

// Body of uris 87, 91 and 101 (one per stream type).
struct PVideoDataLegacyBody : commons::packet {
  PVideoDataLegacyBody(uint16_t u, uint8_t type) : commons::packet(kVurService, u), streamType_(type) {}
  uint32_t cid = 0;
  uint32_t uid = 0;
  uint16_t seq = 0;
  uint16_t sentTs = 0;
  std::string payload;
  uint32_t frameId = 0;
  uint8_t flags = 0;
  TAVRO_PACKET_FIELDS(cid, uid, seq, sentTs, payload, frameId, flags)

  // The class's stream type; not on the wire.
  uint8_t streamType() const { return streamType_; }

 private:
  uint8_t streamType_;
};

struct PVideoDataHigh : PVideoDataLegacyBody {
  static constexpr uint16_t kUri = 87;
  PVideoDataHigh() : PVideoDataLegacyBody(kUri, 0) {}
};

struct PVideoDataLow : PVideoDataLegacyBody {
  static constexpr uint16_t kUri = 91;
  PVideoDataLow() : PVideoDataLegacyBody(kUri, 1) {}
};

struct PVideoDataMedium : PVideoDataLegacyBody {
  static constexpr uint16_t kUri = 101;
  PVideoDataMedium() : PVideoDataLegacyBody(kUri, 2) {}
};

// Body of uris 115 and 116.
struct PTavroRTCPBody : commons::packet {
  explicit PTavroRTCPBody(uint16_t u) : commons::packet(kVurService, u) {}
  uint32_t cid = 0;
  uint32_t uid = 0;
  std::string payload;
  TAVRO_PACKET_FIELDS(cid, uid, payload)
};

struct PTavroRTCPToVur : with_uri<PTavroRTCPBody, 116> {};

struct PTavroRTCPToClient : with_uri<PTavroRTCPBody, 115> {};

struct PVideoRtcpFeedback : uri_packet<143> {
  uint32_t cid = 0;
  uint32_t uid = 0;
  uint32_t toUid = 0;
  uint16_t type = 0;
  std::vector<uint8_t> data;
  TAVRO_PACKET_FIELDS(cid, uid, toUid, type, data)
};

}  // namespace protocol
}  // namespace rtc
}  // namespace tavro
