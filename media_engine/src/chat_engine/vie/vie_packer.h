// The send packer and the receive unpacker as the video engine uses them.
// The chat engine video implements them.
#pragma once

#include <cstdint>

#include "IVideoListener.h"
#include "modules/rtp_rtcp/interface/rtp_transport.h"

namespace TavroRTC {

class BitrateController;
class PacedSender;
class RtpRtcp;
class Transport;
class VCMReceiveCallback;
class RTPFragmentationHeader;
struct RTPHeader;
struct RTPVideoHeader;
struct VideoCodec;

// Where the packer's packets and messages leave: the video engine, which
// describes each packet for the chat engine.
class ViESendObserver {
 public:
  // The packetizer's record of one packet: 0 sent, 1 local sending off, or
  // the chat engine's error.
  virtual int SendPacketRecord(const TavroRTC::RtpPacketInfo& packet) = 0;
  virtual int SendRtcp(unsigned int uid, const uint8_t* packet, int length) = 0;

 protected:
  virtual ~ViESendObserver() {}
};

class ViEPacker {
 public:
  virtual ~ViEPacker() {}
  // Registers the RTP/RTCP module and the default send payloads.
  virtual int32_t Init() = 0;
  // Ten values of an encoded frame; 0 when the RTP module is not sending.
  virtual int32_t DeliverEncodedFrame(int frameType, uint32_t timestamp, int64_t captureTimeMs,
                                      const uint8_t* data, uint32_t length, int width,
                                      int height, int rotation, uint32_t frameNumber,
                                      int streamIndex) = 0;
  // The same frame as the coding module hands it out: payload type, the
  // fragment table and the RTP video header of its codec information (both
  // may be null). A packer without its own form takes the ten values.
  virtual int32_t DeliverEncodedImage(int frameType, uint8_t payloadType, uint32_t timestamp,
                                      int64_t captureTimeMs, const uint8_t* data,
                                      uint32_t length, const RTPFragmentationHeader* fragmentation,
                                      const RTPVideoHeader* videoHeader, uint32_t frameNumber,
                                      int streamIndex, int width, int height, int rotation) {
    (void)payloadType;
    (void)fragmentation;
    (void)videoHeader;
    return DeliverEncodedFrame(frameType, timestamp, captureTimeMs, data, length, width, height,
                               rotation, frameNumber, streamIndex);
  }
  virtual int32_t SetSendCodec(const VideoCodec& codec, bool start) = 0;
  virtual void SetSendObserver(TavroRTC::ViESendObserver* observer) = 0;
  virtual void UpdateProtectionMethod(bool enable) = 0;
  virtual bool ForwardEncoderSetting(int value) = 0;
  virtual uint16_t MaxDataPayloadLength() = 0;
  virtual int32_t SetCSRCs(const uint32_t* csrcs, int count) = 0;
  // The send side's RTP module is made with these (null: a packer without
  // its own transport or pacer), then handed back to the packer.
  virtual Transport* SendTransport() { return nullptr; }
  virtual PacedSender* SendPacer() { return nullptr; }
  virtual void AttachSendModule(RtpRtcp* /*module*/) {}
  // The send codec's bitrate observer registers with it; null: none.
  virtual void SetBandwidthController(BitrateController* /*controller*/) {}
};

class ViEUnpacker {
 public:
  virtual ~ViEUnpacker() {}
  virtual void SetPacketObserver(void* observer) = 0;
  virtual void SetEngineObserver(void* observer) = 0;
  virtual int32_t RegisterRtpHeaderExtension(int type, uint8_t id) = 0;
  virtual int32_t RegisterReceiveCodec(const VideoCodec& codec) = 0;
  virtual int32_t StartReceive() = 0;
  virtual int32_t StopReceive() = 0;
  virtual int32_t ReceiveBackChannelPacket(uint32_t uid, const uint8_t* data, int length,
                                           int state) = 0;
  // 0 or a negative error; -4 for a codec mismatch of the decode module.
  virtual int32_t IncomingVideoPacket(uint32_t uid, const uint8_t* data, int length,
                                      int64_t nowMs, void* decodeModule, int requestedStream,
                                      const tavro::media::IVideoListener::PacketInfo& packet) = 0;
  // 100 x the user's FEC recovery ratio, truncated.
  virtual int GetFecRatioPercent(uint32_t uid) = 0;
  virtual int GetFecDelayMs(uint32_t uid) = 0;
  virtual void SetFecDelayMs(uint32_t uid, int ms) = 0;
  virtual void SetUserStreamType(uint32_t uid, int type) = 0;
  virtual bool StopUserDecoding(uint32_t uid) = 0;
  virtual void RemoveUser(uint32_t uid) = 0;
  virtual void SetUserBackChannelValue(uint32_t uid, int value) = 0;
  virtual void SetDecodeOption(bool flag) = 0;
  virtual void SetSendRtpModule(RtpRtcp* module) = 0;
  virtual void SetReceiveMode(int mode) = 0;
  virtual int32_t ResetReceiveState() = 0;
  // -2 unknown uid, -3 no FEC decoder; 0 otherwise.
  virtual int32_t RequestRemoteKeyFrame(uint32_t uid) = 0;
  // Every packet received from now on goes into an rtpdump file; a second
  // start closes the first file. 0, or -1 when the file cannot be written.
  virtual int32_t StartRTPDump(const char* fileName) = 0;
  virtual int32_t StopRTPDump() = 0;
};

}  // namespace TavroRTC
