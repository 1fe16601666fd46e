// The send RTP/RTCP module as the video engine uses it. The RTP/RTCP module
// implements it.
#pragma once

#include <cstdint>
#include <vector>

namespace TavroRTC {

class BcManager;
class RTPFragmentationHeader;
class RemoteBitrateEstimator;
struct FecProtectionParams;
struct RTPVideoHeader;
struct VideoCodec;
class ViEPacker;
class ViEUnpacker;

class RtpRtcp {
 public:
  // What a module is created with; the pointers are not owned.
  struct Config {
    int32_t id = 0;
    bool audio = false;
    // The sender's new A/V sync method.
    bool newAvSyncMethod = false;
    ViEPacker* outgoingTransport = nullptr;
    void* rtcpBandwidthObserver = nullptr;
    ViEUnpacker* receiveStatistics = nullptr;
    RemoteBitrateEstimator* remoteBitrateEstimator = nullptr;
    void* pacedSender = nullptr;
    BcManager* bcManager = nullptr;
  };

  virtual ~RtpRtcp() {}
  virtual int32_t SetMaxTransferUnit(uint16_t size) = 0;
  virtual uint16_t PacketOverHead() = 0;
  virtual int32_t SetREMBStatus(bool enable) = 0;
  virtual int32_t SetStartTimestamp(uint32_t timestamp) = 0;
  virtual uint32_t StartTimestamp() = 0;
  virtual int32_t SetGenericFECStatus(bool enable, uint8_t redPayloadType,
                                      uint8_t fecPayloadType, int method) = 0;
  virtual int32_t RegisterSendRtpHeaderExtension(int type, uint8_t id) = 0;
  virtual int32_t DeregisterSendRtpHeaderExtension(int type) = 0;
  // Quarter turns 0 to 3 carried by the video-rotation extension.
  virtual void SetVideoRotation(int quarterTurns) = 0;
  virtual int32_t SetStorePacketsStatus(bool enable, uint16_t numberToStore) = 0;
  virtual void SetPacedSenderStatus(bool on) = 0;
  virtual void SetPacedSenderMode(int mode) = 0;
  // The video sender's send-rate figure.
  virtual void VideoSendRate(uint32_t* rate) = 0;
  // Sends a receiver-estimated maximum bitrate report for the SSRCs.
  virtual int32_t SetREMBData(uint32_t bitrate, const std::vector<uint32_t>& ssrcs) = 0;
  // Round-trip times towards a remote SSRC in ms; -1 when none is known.
  virtual int32_t RTT(uint32_t remoteSSRC, int64_t* rtt, int64_t* avgRTT, int64_t* minRTT,
                      int64_t* maxRTT) = 0;
  virtual void SetRemoteSSRC(uint32_t ssrc) = 0;

  // Sending.
  virtual int32_t RegisterSendPayload(const VideoCodec& codec) = 0;
  virtual int32_t SetSendingStatus(bool sending) = 0;
  virtual bool Sending() const = 0;
  // Bit/s per simulcast stream (one entry without simulcast).
  virtual void SetTargetSendBitrate(const std::vector<uint32_t>& streamBitratesBps) = 0;
  // 1 compound RTCP.
  virtual int32_t SetRTCPStatus(int method) = 0;
  virtual uint32_t SSRC() const = 0;
  virtual int32_t SetCSRCs(const uint32_t* csrcs, uint8_t count) = 0;
  virtual uint16_t MaxDataPayloadLength() const = 0;
  virtual int32_t GenericFECStatus(bool* enable, uint8_t* redPayloadType, uint8_t* fecPayloadType,
                                   uint32_t* fecMode) = 0;
  virtual int32_t SetFecParameters(const FecProtectionParams* deltaParams,
                                   const FecProtectionParams* keyParams) = 0;
  virtual void BitrateSent(uint32_t* videoRate, uint32_t* fecRate, uint32_t* nackRate) const = 0;
  virtual int32_t SendOutgoingData(int frameType, int8_t payloadType, uint32_t timestamp,
                                   int64_t captureTimeMs, const uint8_t* payload, uint32_t size,
                                   const RTPFragmentationHeader* fragmentation,
                                   const RTPVideoHeader* videoHeader) = 0;
  // The paced sender's turn for a stored packet; false when it is gone.
  virtual bool TimeToSendPacket(uint32_t ssrc, uint16_t sequenceNumber, int64_t captureTimeMs,
                                bool retransmission) = 0;
  // Bytes of padding sent.
  virtual int TimeToSendPadding(int bytes) = 0;
};

}  // namespace TavroRTC
