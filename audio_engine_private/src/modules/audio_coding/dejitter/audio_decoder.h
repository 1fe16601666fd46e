// The jitter buffer's decoder kinds and the interface of its decoders: thin
// adapters over the speech-codec wrapper functions, built by a factory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace TavroRTC {

enum DejitterDecoder : int32_t {
  kDecoderPCMu = 0,
  kDecoderPCMa = 1,
  kDecoderPCMu_2ch = 2,
  kDecoderPCMa_2ch = 3,
  kDecoderPCM16B = 8,
  kDecoderPCM16Bwb = 9,
  kDecoderPCM16Bswb32kHz = 10,
  kDecoderPCM16Bswb48kHz = 11,
  kDecoderPCM16B_2ch = 12,
  kDecoderPCM16Bwb_2ch = 13,
  kDecoderPCM16Bswb32kHz_2ch = 14,
  kDecoderPCM16Bswb48kHz_2ch = 15,
  kDecoderPCM16B_5ch = 16,
  kDecoderG722 = 17,
  kDecoderG722_2ch = 18,
  kDecoderRed = 19,
  kDecoderTelephoneEvent = 20,
  kDecoderG7221C_48 = 21,
  kDecoderG7221C_32 = 22,
  kDecoderG7221C_24 = 23,
  kDecoderCNGnb = 25,
  kDecoderCNGwb = 26,
  kDecoderCNGswb32kHz = 27,
  kDecoderCNGswb48kHz = 28,
  kDecoderExternal = 29,
  kDecoderOpus16 = 30,
  kDecoderOpus48_2ch = 31,
  kDecoderOpusSwb = 32,
  kDecoderOpusFb = 33,
  kDecoderSilk = 36,
  kDecoderSilkWb = 37,
  kDecoderZela = 38,
  kDecoderZira = 39,
  kDecoderHeAac = 42,
  kDecoderHeAac_2ch = 43,
  kDecoderHwAac = 44,
  kDecoderAacLc = 45,
  kDecoderAacLc_2ch = 46,
};

class AudioDecoder {
 public:
  enum SpeechType { kSpeechFrame = 1, kComfortNoiseFrame = 2 };

  // Every Decode output buffer holds this many samples (120 ms at 48 kHz,
  // two channels); a payload that would decode to more is refused.
  static constexpr size_t kMaxDecodedSamples = 11520;

  explicit AudioDecoder(DejitterDecoder kind, size_t channels = 1)
      : kind_(kind), channels_(channels), state_(nullptr) {}
  virtual ~AudioDecoder() = default;
  AudioDecoder(const AudioDecoder&) = delete;
  AudioDecoder& operator=(const AudioDecoder&) = delete;

  // Total samples over all channels, negative on error.
  virtual int Decode(const uint8_t* encoded, size_t encoded_len, int16_t* decoded,
                     SpeechType* speech_type) = 0;
  virtual int DecodeInbandFec(const uint8_t* encoded, size_t encoded_len, int16_t* decoded,
                              SpeechType* speech_type) {
    return Decode(encoded, encoded_len, decoded, speech_type);
  }
  virtual bool SupportsConcealment() const { return false; }
  virtual int Conceal(int frames, int16_t* decoded) {
    (void)frames;
    (void)decoded;
    return -1;
  }
  virtual int Init() = 0;
  virtual int NotifyPacket(const uint8_t* payload, size_t payload_len, uint16_t sequence_number,
                           uint32_t rtp_timestamp, uint32_t arrival_timestamp) {
    (void)payload, (void)payload_len, (void)sequence_number, (void)rtp_timestamp,
        (void)arrival_timestamp;
    return 0;
  }
  virtual int LastError() { return 0; }
  // Samples per channel.
  virtual int PayloadDuration(const uint8_t* encoded, size_t encoded_len) {
    (void)encoded, (void)encoded_len;
    return -2;
  }
  virtual int FecPayloadDuration(const uint8_t* encoded, size_t encoded_len) {
    (void)encoded, (void)encoded_len;
    return -2;
  }
  virtual bool CarriesFec(const uint8_t* encoded, size_t encoded_len) const {
    (void)encoded, (void)encoded_len;
    return false;
  }
  virtual DejitterDecoder kind() const { return kind_; }
  // The AAC decoders re-frame into fixed chunks held here.
  virtual bool HasBufferedAudio() const { return false; }
  virtual int TakeBufferedAudio(int16_t* decoded) {
    (void)decoded;
    return 0;
  }

  // A wrapper's speech flag: 2 is comfort noise, anything else speech.
  static SpeechType ConvertSpeechType(int16_t type);

  size_t channels() const { return channels_; }
  void* state() { return state_; }

 protected:
  DejitterDecoder kind_;
  size_t channels_;
  void* state_;  // the codec wrapper's handle, owned by the decoder
};

// Kinds 0-3, 8-23, 25-33, 36-39 and 42-46.
bool CodecSupported(DejitterDecoder kind);
// The kind's sample rate, -1 for none.
int CodecSampleRateHz(DejitterDecoder kind);
// A new decoder, not initialised; null for kinds without one (unsupported,
// RED, telephone events, external).
std::unique_ptr<AudioDecoder> CreateAudioDecoder(DejitterDecoder kind);
// False when no working decoder of the kind can be made here: a supported
// kind whose codec core is absent (its decoder cannot be created or
// initialised).
bool DecoderAvailable(DejitterDecoder kind);

}  // namespace TavroRTC
