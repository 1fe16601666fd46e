// The media transport's objects that the call manager owns: met through these
// interfaces and made by the creators of call_services.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <set>
#include <string>

#include "IRtcEngineEventHandler.h"
#include "rtc_sdk/src/call/call_filters.h"
#include "rtc_sdk/src/common/media_records.h"

namespace tavro {
namespace rtc {
namespace protocol {
struct PStreamMessageNak;
}  // namespace protocol

// Loss (percent) and rates (kbit/s) of one data type on a direct link.
struct P2PStat {
  uint16_t txLost = 0;
  uint16_t rxLost = 0;
  uint16_t txRate = 0;
  uint16_t rxRate = 0;
  void reset() { *this = P2PStat(); }
};

// The figures of one direct link, by data type, at its last touch answer.
struct PeerP2PStat {
  P2PStat audio;
  P2PStat video;
  P2PStat total;
  uint16_t rtt = 0;
  uint32_t uid = 0;
  void reset() {
    audio.reset();
    video.reset();
    total.reset();
    rtt = 0;
  }
};

// The peer-to-peer controller: each send answers 0 when it went out, -3 when
// the controller is not ready, another non-zero value when refused.
class IP2PController2 {
 public:
  virtual ~IP2PController2() = default;
  virtual int sendAudioPacket(audio_packet_t& packet) = 0;
  virtual int sendAudioPacket(SAudioPacket& packet) = 0;
  virtual int sendVideoPacket(video_packet_t& packet) = 0;
  virtual int sendVideoRtcpFeedbackPacket(uint16_t type, uint32_t uid, std::string&& payload) = 0;
  virtual int sendStreamMessage(data_stream_packet_t& packet) = 0;
  virtual int sendStreamMessageSync(data_stream_sync_packet_t& packet) = 0;
  virtual int sendStreamMessageNak(protocol::PStreamMessageNak& packet) = 0;
  virtual int sendBroadcastPacket(broadcast_packet_t& packet) = 0;
  virtual int sendAudioRexferReq3(uint32_t uid, uint32_t ts, int count, const uint16_t* seqs) = 0;
  virtual int sendVideoRexferReq4(uint32_t uid, uint32_t ts, int count, const uint16_t* seqs,
                                  uint8_t streamType) = 0;
  virtual bool isReady() const = 0;
  virtual int getActiveLinkCount() const = 0;
  virtual bool getQosStats(std::list<PeerP2PStat>& stats) = 0;
  // Byte totals per data type (0 or 1) and direction flag.
  virtual uint64_t transportBytes(int dataType, bool flag) const = 0;
};

// The packet and frame encryption for "rtc.encryption.master_key".
class IPacketEncryption {
 public:
  virtual ~IPacketEncryption() = default;
  virtual bool isInitialized() const = 0;
  virtual IPacketObserverFilter* packetFilter() = 0;
  virtual IFrameObserverFilter* frameFilter() = 0;
};

// A call without a working key: takes received media that comes encrypted
// (receive chains, before the media engine).
class IEncryptedMediaScreen : public AudioPacketFilter, public AudioFrameFilter, public VideoPacketFilter {};

// The send bitrate controller of the call.
class IBitrateController {
 public:
  virtual ~IBitrateController() = default;
};

class IAudioPacketAssembler {
 public:
  virtual ~IAudioPacketAssembler() = default;
  virtual void setMultiFrameAndInterleave(unsigned char frames, unsigned char interleave) = 0;
  virtual void getMultiFrameAndInterleave(unsigned char& frames, unsigned char& interleave) = 0;
  virtual void feedAudioFrame(std::shared_ptr<SAudioFrame> frame) = 0;
  // True when a packet is ready.
  virtual bool getAudioSendingPacket(SAudioPacket& packet) = 0;
  virtual void sweep(uint64_t nowMs) = 0;
  virtual void audioStreamChanged() = 0;
  // Packets answering a retransmission request, in sending order; true when
  // the list is not empty.
  virtual bool getAudioResendPackets(std::set<uint16_t> /*seqs*/, std::list<SAudioPacket>& packets) {
    packets.clear();
    return false;
  }
};

// Caches that keep sent packets for retransmission.
class IAudioPacketCache : public AudioPacketFilter {
 public:
  virtual void clear() = 0;
};

class IVideoPacketCache : public VideoPacketFilter {
 public:
  // The record's streamType picks the stream; true when `seq` was cached
  // (the cached fields are copied into the record).
  virtual bool find(uint16_t /*seq*/, video_packet_t& /*packet*/) { return false; }
  virtual void clear() {}
};

class IDataStreamPacketCache : public DataStreamPacketFilter {
 public:
  // Only the low 16 bits of `seq` count; true when the message was cached.
  virtual bool find(uint16_t /*streamId*/, uint32_t /*seq*/, data_stream_packet_t& /*packet*/) { return false; }
};

// The media engine adapter's remote-audio trace figures of one period.
struct InternalRemoteAudioStats {
  uint16_t values[6] = {0, 0, 0, 0, 0, 0};
  uint32_t samples = 0;
};

namespace che {
// The media engine adapter's video summaries of one statistics report. Call
// statistics read them as 16-bit units (Lk, Rk) from the start, so the
// layout is fixed: frames at L16, the period sum at R8.
struct LocalVideoStats {
  uint16_t width = 0;  // L0, high stream
  uint16_t height = 0;
  uint16_t highBitrate = 0;  // kbit/s of the period
  uint16_t lowBitrate = 0;
  uint16_t framesEncoded = 0;  // L4
  uint16_t highFrameRate = 0;
  uint16_t lowFrameRate = 0;
  uint16_t captureFrameRate = 0;
  uint16_t encodeFigure = 0;  // L8: enc 14
  uint16_t renderFrameRate = 0;
  uint16_t targetBitrate = 0;
  uint16_t targetFrameRate = 0;
  uint16_t qualityAdaptIndication = 0;
  uint16_t interval = 0;
  uint16_t quantiser = 0;  // L14
  uint16_t reserved = 0;
  uint32_t frames = 0;  // L16: frames encoded in the period
};
static_assert(offsetof(LocalVideoStats, frames) == 32, "the frame count starts at L16");

struct RemoteVideoStats {
  uint16_t packetsReceived = 0;  // R0
  uint16_t otherDecodeResults = 0;
  uint16_t renderedFrames = 0;
  uint16_t outputDrops = 0;
  uint16_t renderReports = 0;
  uint16_t decodeValueA = 0;  // R5
  uint8_t lastDecodeFlag = 0;  // low byte of R6
  uint32_t periodSum = 0;  // R8
};
static_assert(offsetof(RemoteVideoStats, periodSum) == 16, "the period sum starts at R8");
}  // namespace che

// Statistics of one call; the send and receive paths count into it.
class ICallStat {
 public:
  enum Kind : int { kAudioFrame = 0, kAudioPacket = 1, kVideoPacket = 2 };
  virtual ~ICallStat() = default;
  // Keeps the code in the call's bounded error history (any thread).
  virtual void cacheError(int /*code*/) {}
  // The adapter's trace figures, added to the next report window.
  virtual void updateAudioTraceStats(const InternalRemoteAudioStats& /*stats*/) {}
  virtual void updateVideoTraceStats(const che::LocalVideoStats& /*local*/, const che::RemoteVideoStats& /*remote*/) {}
  // Broadcast and data-stream datagrams: sent ones with 28 bytes of IP and
  // UDP headers, received broadcasts as the network engine read them.
  virtual void addBroadcastTxBytes(uint32_t /*bytes*/) {}
  virtual void addBroadcastRxBytes(uint32_t /*bytes*/) {}
  virtual void forceReport() = 0;
  // A sent audio packet built by the assembler (fresh or a retransmission).
  virtual void countAssembledAudio(bool retransmission, uint8_t codec, uint32_t bytes) = 0;
  // A sent audio packet (voice or silence).
  virtual void countSentAudio(bool voice, uint8_t codec, uint32_t bytes) = 0;
  virtual void countSentVideo(uint8_t streamType, bool keyFrame, uint32_t bytes) = 0;
  // One send of that kind, whether it failed and the ms it took.
  virtual void recordSend(Kind kind, bool failed, uint32_t elapsedMs) = 0;
  // One received packet of that kind, dropped or delivered.
  virtual void recordReceive(Kind kind, bool dropped, uint32_t bytes, uint32_t elapsedMs) = 0;
  // The two outgoing-video figures (frame rate and bitrate of the last period).
  virtual uint32_t sentVideoFrameRate() const = 0;
  virtual uint32_t sentVideoBitrate() const = 0;
};

}  // namespace rtc
}  // namespace tavro
