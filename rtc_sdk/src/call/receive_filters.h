// The media transport's per-user receive filters and the receive statistics
// a peer owns. The transport and the media-server session sit above the call
// layer, so the call layer declares what it calls and the engine's assembly
// installs creators of the real objects. Without a creator a peer gets a
// stand-in that passes everything and produces no figures.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <vector>

#include "rtc_sdk/src/common/media_records.h"
#include "rtc_sdk_private/src/call_engine/protocol/records.h"

namespace tavro {
namespace rtc {

class CallContext;

// Duplicate and late-packet screening by sequence number.
class PacketScreener {
 public:
  virtual ~PacketScreener() = default;
  // 1 for a number seen within the hold time, else 0 (and remembered).
  virtual int onFilterPacket(rtc_packet_t& packet) = 0;
  virtual int onFilterFrame(SMediaFrame& frame) = 0;
  // Forgets expired numbers; all of them when `full`.
  virtual void sweep(uint64_t nowMs, bool full) = 0;
  // Fills `seqs` with the numbers skipped up to the newest one it took and
  // due for a request; true when not empty. Only records it took count: a
  // copy refused before it, damaged in its number, asks for nothing.
  virtual bool getResendSeqList(int channelIndex, std::set<uint16_t>& seqs) = 0;
  // Both tables cleared, last sequence number -1.
  virtual void reset() = 0;
};

// Audio downlink retransmission of one remote user.
class AudioDLinkRexfer {
 public:
  virtual ~AudioDLinkRexfer() = default;
  // 0 passes, non-zero stops.
  virtual int onFilterPacket(audio_packet_t& packet) = 0;
  virtual int onFilterFrame(SAudioFrame& frame) = 0;
  virtual int rtt() const = 0;
  virtual void setRtt(int rttMs) = 0;
  virtual int minRtt() const = 0;
  virtual void setMinRtt(int rttMs) = 0;
  // Recomputes the derived timing from the two round-trip times.
  virtual void calculateRtt() = 0;
};

// Video reassembly, FEC and retransmission of one user's stream type.
class FecVideoStream {
 public:
  virtual ~FecVideoStream() = default;
  // 0 passes, non-zero stops.
  virtual int onFilterPacket(video_packet_t& packet) = 0;
  virtual void updateListenerStat(const protocol::simple_receive_stat_data& stat) = 0;
  virtual void setRtt(int rttMs) = 0;
};

// Ordering and loss handling of one remote data stream.
class StreamMessageScreener {
 public:
  virtual ~StreamMessageScreener() = default;
  // 0 passes the message on, 1 stops it.
  virtual int onFilterPacket(data_stream_packet_t& packet) = 0;
  virtual int onFilterPacket(data_stream_rexferred_packet_t& packet) = 0;
  virtual void sweep(uint64_t nowMs, bool full) = 0;
  // True when the stream broke; the break was emitted and the state reset.
  virtual bool checkStreamBroken(uint64_t nowMs) = 0;
  // Appends at most 10 numbers due at `nowMs`, earliest first; each is due
  // again `intervalMs` later.
  virtual void getResendSeqList(uint64_t nowMs, uint16_t intervalMs, std::vector<uint32_t>& seqs) = 0;
  // The sender's latest sequence number from a sync.
  virtual void touch(uint32_t seq) = 0;
};

// Receive statistics of one data stream.
class ListenerStat2 {
 public:
  virtual ~ListenerStat2() = default;
  virtual void onFilterPacket(rtc_packet_t& packet) = 0;
  // True when figures were produced.
  virtual bool onListenerStat(uint64_t nowMs, uint32_t uid, protocol::simple_receive_stat_data& stat) = 0;
};

// Receive statistics of one media kind (the media-server session's).
class IReceiveStat {
 public:
  virtual ~IReceiveStat() = default;
  virtual void onReceive(uint16_t seq, uint16_t ts, uint64_t recvMs, uint32_t length) = 0;
  virtual void reset() = 0;
  // Figures of the last `periodMs`; true when produced.
  virtual bool calculate(uint64_t nowMs, uint32_t periodMs, int32_t limit,
                         protocol::simple_receive_stat_data& stat) = 0;
};

struct ReceiveFilterCreators {
  std::function<std::unique_ptr<PacketScreener>(uint32_t holdMs)> packetScreener;
  std::function<std::unique_ptr<AudioDLinkRexfer>(CallContext&, uint32_t uid, int size)> audioRexfer;
  std::function<std::unique_ptr<FecVideoStream>(CallContext&, int streamType, uint32_t uid, int holdMs, int depth)>
      fecVideoStream;
  std::function<std::unique_ptr<StreamMessageScreener>(CallContext&, uint32_t uid, uint16_t streamId)>
      streamMessageScreener;
  std::function<std::unique_ptr<ListenerStat2>(CallContext&)> listenerStat2;
  std::function<std::unique_ptr<IReceiveStat>(uint32_t deferMs)> receiveStat;
};

// Installed once by the engine's assembly (or a test); replaces the set.
void installReceiveFilterCreators(const ReceiveFilterCreators& creators);
const ReceiveFilterCreators& receiveFilterCreators();

// Objects from the installed creators, or pass-all stand-ins.
std::unique_ptr<PacketScreener> makePacketScreener(uint32_t holdMs);
std::unique_ptr<AudioDLinkRexfer> makeAudioDLinkRexfer(CallContext& cc, uint32_t uid, int size);
std::unique_ptr<FecVideoStream> makeFecVideoStream(CallContext& cc, int streamType, uint32_t uid, int holdMs,
                                                   int depth);
std::unique_ptr<StreamMessageScreener> makeStreamMessageScreener(CallContext& cc, uint32_t uid, uint16_t streamId);
std::unique_ptr<ListenerStat2> makeListenerStat2(CallContext& cc);
std::unique_ptr<IReceiveStat> makeReceiveStat(uint32_t deferMs);

}  // namespace rtc
}  // namespace tavro
