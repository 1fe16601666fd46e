// Records carried inline in VUR and peer-link packets.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "rtc_sdk/src/base/ip_sockaddr.h"
#include "rtc_sdk_private/src/call_engine/protocol/packet_fields.h"

namespace tavro {
namespace rtc {
namespace protocol {

// Figures of one receive window; 37 bytes plus 2 per lost sequence.
struct simple_receive_stat_data {
  uint32_t seqBegin = 0;
  uint16_t seqCount = 0;
  uint16_t durationMs = 0;
  uint64_t rtsBegin = 0;
  uint16_t bitrate = 0;
  uint16_t baseDelay = 0;
  uint16_t jitterMax = 0;
  uint16_t jitter95 = 0;
  uint16_t jitter90 = 0;
  uint16_t jitter80 = 0;
  std::vector<uint16_t> lostSeqs;
  uint8_t lossRate400 = 0;
  uint8_t lossRate800 = 0;
  uint8_t lossRate = 0;
  uint16_t delay = 0;
  uint16_t packetRate = 0;

  TAVRO_RECORD_FIELDS(seqBegin, seqCount, durationMs, rtsBegin, bitrate, baseDelay, jitterMax, jitter95,
                      jitter90, jitter80, lostSeqs, lossRate400, lossRate800, lossRate, delay, packetRate)
};

commons::packer& operator<<(commons::packer& p, const simple_receive_stat_data& s);
commons::unpacker& operator>>(commons::unpacker& u, simple_receive_stat_data& s);

// The listener statistics of one peer and the flag the report carries.
struct S2LInfo : simple_receive_stat_data {
  uint8_t peerFlag = 0;
};

// A media server's address as a listener report lists it: both fields hold
// the socket address's bytes as they stand (network order on the wire).
struct address_info_v1 {
  uint32_t ip = 0;
  uint16_t port = 0;

  TAVRO_RECORD_FIELDS(ip, port)
};

// IPv4: address and port; IPv6: port only (ip 0, the field has no room for
// the address); any other family: all 0.
address_info_v1 make_address_info(const commons::ip::sockaddr_t& server);

// 17 bytes; the client reads only the last three fields.
struct video_stat {
  uint16_t value1 = 0, value2 = 0, value3 = 0, value4 = 0, value5 = 0, value6 = 0;
  uint8_t lossRate = 0;
  uint16_t raiseLimit = 0;
  uint16_t lowerLimit = 0;

  TAVRO_RECORD_FIELDS(value1, value2, value3, value4, value5, value6, lossRate, raiseLimit, lowerLimit)
};

// 16 bytes: a user's stream bits and the server time of its last activity.
struct PUserStreamInfo {
  uint32_t uid = 0;
  uint32_t type = 0;
  uint64_t ts = 0;

  TAVRO_RECORD_FIELDS(uid, type, ts)
};

// 14 bytes.
struct PrivilegeExpireInfo {
  uint16_t privilege = 0;
  uint32_t remainingTime = 0;
  uint64_t expireTs = 0;

  TAVRO_RECORD_FIELDS(privilege, remainingTime, expireTs)
};

// Packet counts of one traffic type in a peer touch response.
struct PeerQosStat {
  uint32_t echoedTx = 0;
  uint32_t responderRx = 0;
  uint32_t responderTx = 0;

  TAVRO_RECORD_FIELDS(echoedTx, responderRx, responderTx)
};

// One entry of a capability-set text: a type and its set's bytes.
struct Capability {
  uint8_t type = 0;
  std::string bytes;

  TAVRO_RECORD_FIELDS(type, bytes)
};

// The local user's video send statistics of one statistics period, as the
// media engine adapter narrows the video engine's local block (146 bytes).
struct PLocalVideoStat {
  uint16_t highWidth = 0;
  uint16_t highHeight = 0;
  int32_t highLastFrameNumber = 0;
  int32_t highBytesSent = 0;
  int32_t highFrames = 0;
  int32_t highQuantiser = 0;
  int32_t highPacketsSent = 0;
  uint16_t highCodecType = 0;
  uint16_t lowWidth = 0;
  uint16_t lowHeight = 0;
  int32_t lowLastFrameNumber = 0;
  int32_t lowBytesSent = 0;
  int32_t lowFrames = 0;
  int32_t lowQuantiser = 0;
  int32_t lowPacketsSent = 0;
  uint16_t lowCodecType = 0;
  int32_t bc1 = 0;
  int32_t bc2 = 0;
  int32_t sendTargetBitrate = 0;
  int32_t targetFrameRate = 0;
  int32_t rtpSendRate = 0;
  int32_t enc9 = 0;
  int32_t enc10 = 0;
  int32_t enc11 = 0;
  int32_t captureFrameRate = 0;
  int32_t captureRate = 0;
  int32_t capturedPictures = 0;
  uint64_t enc12 = 0;
  uint16_t framesEncoded = 0;
  uint16_t enc16 = 0;
  uint16_t framesEncodedTotal = 0;
  uint16_t enc14 = 0;
  uint16_t enc15 = 0;
  uint16_t localRenderedFrames = 0;
  uint16_t periodMs = 0;
  uint16_t bc5 = 0;
  uint16_t bc4 = 0;
  uint16_t enc19 = 0;
  uint16_t uplinkFreezeCount = 0;
  int32_t bc7 = 0;
  uint16_t captureErrorState = 0;
  uint16_t cameraKind = 0;
  uint16_t rendererType = 0;
  int32_t localLastRenderValue = 0;
  uint16_t zero1 = 0;
  uint16_t zero2 = 0;
  uint16_t featureWord = 0;

  TAVRO_RECORD_FIELDS(highWidth, highHeight, highLastFrameNumber, highBytesSent, highFrames, highQuantiser,
                      highPacketsSent, highCodecType, lowWidth, lowHeight, lowLastFrameNumber, lowBytesSent,
                      lowFrames, lowQuantiser, lowPacketsSent, lowCodecType, bc1, bc2, sendTargetBitrate,
                      targetFrameRate, rtpSendRate, enc9, enc10, enc11, captureFrameRate, captureRate,
                      capturedPictures, enc12, framesEncoded, enc16, framesEncodedTotal, enc14, enc15,
                      localRenderedFrames, periodMs, bc5, bc4, enc19, uplinkFreezeCount, bc7, captureErrorState,
                      cameraKind, rendererType, localLastRenderValue, zero1, zero2, featureWord)
};

// One remote user's video receive statistics of a period (107 bytes); the
// rates are per second of the period, the frozen figures the adapter's.
struct PRemoteVideoStat {
  uint32_t uid = 0;
  int32_t delay = 0;
  int32_t receivedBitrate = 0;  // kbit/s
  int32_t renderReportRate = 0;
  int32_t packetRate = 0;
  uint16_t width = 0;
  uint16_t height = 0;
  int32_t maxFecRecoveryPercent = 0;
  int32_t bytesReceived = 0;
  int32_t flags = 0;  // 1 low stream; 2 last media through the media server, 4 not
  int32_t otherDecodeResults = 0;
  int32_t failedFrames = 0;
  int32_t decodeResult4Count = 0;
  int32_t maxRenderGap = 0;
  int32_t rxStreamType = -1;  // -1 while unknown
  uint8_t reservedFlag = 0;
  int32_t reservedValue = 0;
  uint8_t stat8 = 0;  // from the user's listener report
  uint16_t lastCodecType = 0;
  int32_t period = 0;
  uint16_t packetsReceived = 0;
  uint16_t otherDecodeCount = 0;
  uint16_t renderedFrames = 0;
  uint16_t outputDrops = 0;
  uint16_t renderReports = 0;
  uint16_t decodeValueA = 0;
  uint16_t count7 = 0;
  uint16_t decoderOutputFrameRate = 0;
  uint16_t decodeValueB = 0;
  uint16_t freeze600Count = 0;
  uint16_t freeze600Ms = 0;
  uint16_t freeze500Count = 0;
  uint16_t freeze500Ms = 0;
  int32_t stat10 = 0;  // frozen total, ms
  int32_t stat11 = 0;  // frozen rate, percent
  uint8_t lastDecodeFlag = 0;
  int32_t rendererType = 0;

  TAVRO_RECORD_FIELDS(uid, delay, receivedBitrate, renderReportRate, packetRate, width, height,
                      maxFecRecoveryPercent, bytesReceived, flags, otherDecodeResults, failedFrames,
                      decodeResult4Count, maxRenderGap, rxStreamType, reservedFlag, reservedValue, stat8,
                      lastCodecType, period, packetsReceived, otherDecodeCount, renderedFrames, outputDrops,
                      renderReports, decodeValueA, count7, decoderOutputFrameRate, decodeValueB, freeze600Count,
                      freeze600Ms, freeze500Count, freeze500Ms, stat10, stat11, lastDecodeFlag, rendererType)
};

// Video statistics of the call: the local part, then one element per remote
// still online (a 16-bit count on the wire). The application figures below
// are the adapter's derived ones; they stay in memory and are not written.
struct PVideoStats {
  PLocalVideoStat local;
  std::vector<PRemoteVideoStat> remotes;

  int32_t stat1 = 0;
  int32_t stat2 = 0;
  uint32_t count3 = 0;
  uint32_t count4 = 0;
  int32_t stat5 = 0;
  int32_t stat6 = 0;
  int32_t stat7 = 0;
  int32_t stat8Milli = 0;
  uint16_t stat9 = 0;
  uint16_t stat10 = 0;
  int32_t stat11 = 0;
  int32_t period = 0;

  TAVRO_RECORD_FIELDS(local, remotes)
};

}  // namespace protocol
}  // namespace rtc
}  // namespace tavro
