// The send RTP/RTCP module as the video engine uses it. The RTP/RTCP module
// implements it.
#pragma once

#include <cstdint>
#include <vector>

#include "modules/rtp_rtcp/interface/rtp_header.h"

namespace TavroRTC {

class BcManager;
class Clock;
class KeyFrameRequestObserver;
class ModuleRtpRtcpImpl;
class PacedSender;
class ReceiveStatistics;
class RemoteBitrateEstimator;
class RtcpInfoObserver;
class RtcpRateObserver;
class RtpAudioFeedback;
class Transport;
struct FecProtectionParams;
struct VideoCodec;
class ViEPacker;
class ViEUnpacker;

// Told the round-trip time by the module's periodic step.
class RttObserver {
 public:
  virtual void OnRoundTripTime(uint16_t rttMs) = 0;

 protected:
  virtual ~RttObserver() = default;
};

class RtpRtcp {
 public:
  // What a module is created with; the pointers are not owned.
  struct Config {
    int32_t id = -1;
    bool audio = false;
    // The sender's new A/V sync method: sending starts at RTP timestamp 0.
    bool newAvSyncMethod = false;
    ViEPacker* outgoingTransport = nullptr;
    RtcpRateObserver* rtcpBandwidthObserver = nullptr;
    ViEUnpacker* receiveStatistics = nullptr;
    RemoteBitrateEstimator* remoteBitrateEstimator = nullptr;
    PacedSender* pacedSender = nullptr;
    BcManager* bcManager = nullptr;
    // Null: the process-wide real-time clock.
    Clock* clock = nullptr;
    // Where the RTP sender's packets and messages leave.
    Transport* transport = nullptr;
    ModuleRtpRtcpImpl* defaultModule = nullptr;
    ReceiveStatistics* rtcpReceiveStatistics = nullptr;
    KeyFrameRequestObserver* keyFrameRequestObserver = nullptr;
    RtcpInfoObserver* rtcpInfoObserver = nullptr;
    RttObserver* rttObserver = nullptr;
    RtpAudioFeedback* audioFeedback = nullptr;
  };

  // The caller owns the module.
  static RtpRtcp* Create(const Config& config);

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
  virtual int32_t SetTargetSendBitrate(const std::vector<uint32_t>& streamBitratesBps) = 0;
  virtual int32_t SetRTCPStatus(RTCPMethod method) = 0;
  virtual uint32_t SSRC() const = 0;
  virtual int32_t SetCSRCs(const uint32_t* csrcs, uint8_t count) = 0;
  virtual uint16_t MaxDataPayloadLength() const = 0;
  virtual int32_t GenericFECStatus(bool* enable, uint8_t* redPayloadType, uint8_t* fecPayloadType,
                                   int* method) const = 0;
  virtual int32_t SetFecParameters(const FecProtectionParams* deltaParams,
                                   const FecProtectionParams* keyParams) = 0;
  // Bit/s sent: everything, media, FEC and NACK overhead; any may be null.
  virtual void BitrateSent(uint32_t* total, uint32_t* video, uint32_t* fec,
                           uint32_t* nack) const = 0;
  // One encoded frame; 0 or a negative error.
  virtual int32_t SendOutgoingData(FrameType frameType, int8_t payloadType, uint32_t timeStamp,
                                   int64_t captureTimeMs, const uint8_t* payloadData,
                                   uint32_t payloadSize, const RTPFragmentationHeader* fragmentation,
                                   const RTPVideoHeader* rtpVideoHeader, int32_t frameNumber,
                                   int streamSelector) = 0;
  // The paced sender's release of a queued packet; true when done with it.
  virtual bool TimeToSendPacket(uint32_t ssrc, uint16_t sequenceNumber, int64_t captureTimeMs) = 0;
  // The padding bytes actually sent.
  virtual int TimeToSendPadding(int bytes) = 0;
  // One received RTCP datagram; 0, or -1 when the parser refuses it.
  virtual int32_t IncomingRtcpPacket(const uint8_t* packet, uint16_t length) = 0;
};

}  // namespace TavroRTC
