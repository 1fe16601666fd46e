// Payload types (0-127) mapped to decoder kinds, their sample rates and,
// once needed, decoder objects built lazily; the active speech and comfort-
// noise decoders. No lock: the jitter buffer holds its own around every call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <memory>

#include "audio_decoder.h"
#include "packet.h"

namespace TavroRTC {

struct DecoderEntry {
  DecoderEntry(DejitterDecoder k, int fs_hz, AudioDecoder* dec, bool ext)
      : kind(k), sample_rate_hz(fs_hz), decoder(dec), is_external(ext) {}
  DejitterDecoder kind;
  int sample_rate_hz;
  AudioDecoder* decoder;                // null until first use for built-in entries
  bool is_external;                     // the caller owns decoder
  std::unique_ptr<AudioDecoder> owned;  // built-in decoders live here
};

class DecoderDatabase {
 public:
  enum DatabaseReturnCodes {
    kOK = 0,
    kInvalidRtpPayloadType = -1,
    kCodecNotSupported = -2,
    kInvalidSampleRate = -3,
    kDecoderExists = -4,
    kDecoderNotFound = -5,
    kInvalidPointer = -6,
  };
  static constexpr uint8_t kRtpPayloadTypeError = 0xFF;

  DecoderDatabase();
  virtual ~DecoderDatabase();
  DecoderDatabase(const DecoderDatabase&) = delete;
  DecoderDatabase& operator=(const DecoderDatabase&) = delete;

  virtual bool IsEmpty() const;
  virtual int EntryCount() const;  // the entry count
  virtual void Clear();            // deletes every entry; no active decoders
  virtual int RegisterPayload(uint8_t rtp_payload_type, DejitterDecoder kind);
  // The decoder stays the caller's; it is initialised here.
  virtual int InsertExternal(uint8_t rtp_payload_type, DejitterDecoder kind, int fs_hz,
                             AudioDecoder* decoder);
  virtual int Remove(uint8_t rtp_payload_type);
  virtual const DecoderEntry* FindEntry(uint8_t rtp_payload_type) const;
  // The lowest payload type of that kind, or kRtpPayloadTypeError.
  virtual uint8_t PayloadTypeForKind(DejitterDecoder kind) const;
  // Builds and initialises the decoder on first use; null for RED, DTMF,
  // unknown payload types and kinds without a decoder.
  virtual AudioDecoder* GetDecoder(uint8_t rtp_payload_type);
  virtual bool HasKind(uint8_t rtp_payload_type, DejitterDecoder kind) const;
  virtual bool IsComfortNoise(uint8_t rtp_payload_type) const;
  virtual bool IsZelaPayload(uint8_t rtp_payload_type) const;
  virtual bool IsDtmfPayload(uint8_t rtp_payload_type) const;
  virtual bool IsRedPayload(uint8_t rtp_payload_type) const;
  // A switch drops the previous decoder (unless external) so it starts
  // afresh when it comes back.
  virtual int SetActiveDecoder(uint8_t rtp_payload_type, bool* new_decoder);
  virtual AudioDecoder* CurrentDecoder();
  virtual int SetActiveCngDecoder(uint8_t rtp_payload_type);
  virtual AudioDecoder* CurrentCngDecoder();
  // kDecoderNotFound at the first packet without an entry.
  virtual int CheckPayloadTypes(const PacketList& packet_list) const;

  int active_decoder() const { return active_decoder_; }
  int active_cng_decoder() const { return active_cng_decoder_; }

 private:
  typedef std::map<uint8_t, DecoderEntry> DecoderMap;
  static constexpr size_t kPayloadTypes = 128;
  void DropDecoder(DecoderEntry* entry);
  DecoderEntry* Entry(uint8_t rtp_payload_type) const {
    return rtp_payload_type < kPayloadTypes ? by_type_[rtp_payload_type] : nullptr;
  }

  DecoderMap decoders_;
  // The map's entries by payload type: every packet and every block asks
  // several times, and map nodes stay where they are until erased.
  DecoderEntry* by_type_[kPayloadTypes] = {};
  int active_decoder_;
  int active_cng_decoder_;
};

}  // namespace TavroRTC
