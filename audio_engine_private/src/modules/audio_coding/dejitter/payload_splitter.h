// Breaks RED packets, Opus packets carrying in-band FEC and long linear-PCM,
// G.711 and G.722 packets into single frames.
#pragma once

#include <cstdint>

#include "packet.h"

namespace TavroRTC {

class DecoderDatabase;

class PayloadSplitter {
 public:
  enum SplitterReturnCodes {
    kOK = 0,
    kNoSplit = 1,
    kFrameSplitError = -2,
    kUnknownPayloadType = -3,
    kRedLengthMismatch = -4,
    kFecSplitError = -5,
  };

  PayloadSplitter() = default;
  virtual ~PayloadSplitter() = default;

  // Every packet of the list is a RED packet; each is replaced by its
  // blocks, primary first.
  virtual int SplitRed(PacketList* packet_list);
  // Puts an FEC copy, one FEC frame earlier, before each packet carrying one.
  virtual int SplitFec(PacketList* packet_list, DecoderDatabase* decoder_database);
  // Keeps DTMF, comfort noise and the first other type; the number deleted.
  virtual int CheckRedPayloads(PacketList* packet_list,
                               const DecoderDatabase& decoder_database);
  virtual int SplitAudio(PacketList* packet_list, const DecoderDatabase& decoder_database);
  virtual void SplitBySamples(const Packet* packet, int bytes_per_ms, int timestamps_per_ms,
                              PacketList* new_packets);
  virtual int SplitByFrames(const Packet* packet, int bytes_per_frame, int timestamps_per_frame,
                            PacketList* new_packets);
};

}  // namespace TavroRTC
