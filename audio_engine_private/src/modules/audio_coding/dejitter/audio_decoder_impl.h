// The jitter buffer's decoder classes over the speech-codec wrappers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "audio_decoder.h"

struct TavroRtcCngDecoderInstance;

namespace TavroRTC {

class AudioCircularBuffer;

class AudioDecoderMuLaw : public AudioDecoder {
 public:
  AudioDecoderMuLaw() : AudioDecoder(kDecoderPCMu) {}
  int Decode(const uint8_t* encoded, size_t encoded_len, int16_t* decoded,
             SpeechType* speech_type) override;
  int Init() override { return 0; }
  int PayloadDuration(const uint8_t* encoded, size_t encoded_len) override;

 protected:
  explicit AudioDecoderMuLaw(size_t channels) : AudioDecoder(kDecoderPCMu, channels) {}
};

// Reports kind 0 like the mono class.
class AudioDecoderMuLawMultiCh : public AudioDecoderMuLaw {
 public:
  explicit AudioDecoderMuLawMultiCh(size_t channels) : AudioDecoderMuLaw(channels) {}
};

class AudioDecoderALaw : public AudioDecoder {
 public:
  AudioDecoderALaw() : AudioDecoder(kDecoderPCMa) {}
  int Decode(const uint8_t* encoded, size_t encoded_len, int16_t* decoded,
             SpeechType* speech_type) override;
  int Init() override { return 0; }
  int PayloadDuration(const uint8_t* encoded, size_t encoded_len) override;

 protected:
  explicit AudioDecoderALaw(size_t channels) : AudioDecoder(kDecoderPCMa, channels) {}
};

class AudioDecoderALawMultiCh : public AudioDecoderALaw {
 public:
  explicit AudioDecoderALawMultiCh(size_t channels) : AudioDecoderALaw(channels) {}
};

class AudioDecoderPcm16B : public AudioDecoder {
 public:
  explicit AudioDecoderPcm16B(DejitterDecoder kind) : AudioDecoder(kind) {}
  int Decode(const uint8_t* encoded, size_t encoded_len, int16_t* decoded,
             SpeechType* speech_type) override;
  int Init() override { return 0; }
  int PayloadDuration(const uint8_t* encoded, size_t encoded_len) override;

 protected:
  AudioDecoderPcm16B(DejitterDecoder kind, size_t channels) : AudioDecoder(kind, channels) {}
};

class AudioDecoderPcm16BMultiCh : public AudioDecoderPcm16B {
 public:
  explicit AudioDecoderPcm16BMultiCh(DejitterDecoder kind);
};

class AudioDecoderG722Mono : public AudioDecoder {
 public:
  AudioDecoderG722Mono();
  ~AudioDecoderG722Mono() override;
  int Decode(const uint8_t* encoded, size_t encoded_len, int16_t* decoded,
             SpeechType* speech_type) override;
  int Init() override;
  int PayloadDuration(const uint8_t* encoded, size_t encoded_len) override;
};

class AudioDecoderG722Stereo : public AudioDecoder {
 public:
  AudioDecoderG722Stereo();
  ~AudioDecoderG722Stereo() override;
  // Left and right code bytes follow each other in out (left half first);
  // an odd last byte is dropped. Returns the bytes written.
  static size_t SplitStereoPacket(const uint8_t* encoded, size_t encoded_len, uint8_t* out);
  int Decode(const uint8_t* encoded, size_t encoded_len, int16_t* decoded,
             SpeechType* speech_type) override;
  int Init() override;
  int PayloadDuration(const uint8_t* encoded, size_t encoded_len) override;

 private:
  void* state_right_;
};

class AudioDecoderG7221C : public AudioDecoder {
 public:
  AudioDecoderG7221C(DejitterDecoder kind, int32_t bitrate);
  ~AudioDecoderG7221C() override;
  int Decode(const uint8_t* encoded, size_t encoded_len, int16_t* decoded,
             SpeechType* speech_type) override;
  int Init() override;
  // One 640-sample frame per payload, what Decode yields.
  int PayloadDuration(const uint8_t* encoded, size_t encoded_len) override;

 private:
  int32_t bitrate_;
};

class AudioDecoderOpus : public AudioDecoder {
 public:
  explicit AudioDecoderOpus(DejitterDecoder kind);
  ~AudioDecoderOpus() override;
  int Decode(const uint8_t* encoded, size_t encoded_len, int16_t* decoded,
             SpeechType* speech_type) override;
  int DecodeInbandFec(const uint8_t* encoded, size_t encoded_len, int16_t* decoded,
                      SpeechType* speech_type) override;
  int Init() override;
  int PayloadDuration(const uint8_t* encoded, size_t encoded_len) override;
  int FecPayloadDuration(const uint8_t* encoded, size_t encoded_len) override;
  bool CarriesFec(const uint8_t* encoded, size_t encoded_len) const override;

 private:
  int ScaleTo16kHz(int duration_48k) const;
};

class AudioDecoderSilk : public AudioDecoder {
 public:
  explicit AudioDecoderSilk(DejitterDecoder kind);
  ~AudioDecoderSilk() override;
  int Decode(const uint8_t* encoded, size_t encoded_len, int16_t* decoded,
             SpeechType* speech_type) override;
  int Init() override;
  bool SupportsConcealment() const override { return true; }
  int Conceal(int frames, int16_t* decoded) override;
};

class AudioDecoderZela : public AudioDecoder {
 public:
  explicit AudioDecoderZela(DejitterDecoder kind);
  ~AudioDecoderZela() override;
  int Decode(const uint8_t* encoded, size_t encoded_len, int16_t* decoded,
             SpeechType* speech_type) override;
  int Init() override;
};

// AAC decoding re-framed through a sample FIFO into fixed chunks.
class AudioDecoderAacBase : public AudioDecoder {
 public:
  ~AudioDecoderAacBase() override;
  bool HasBufferedAudio() const override;
  int TakeBufferedAudio(int16_t* decoded) override;
  size_t chunk() const { return chunk_; }

 protected:
  AudioDecoderAacBase(DejitterDecoder kind, size_t channels, size_t chunk, size_t frame);
  // The codec call; a seam so tests see the bytes that reach the codec.
  virtual int CodecDecode(const uint8_t* data, int16_t length, int16_t* pcm, int16_t* speech_flag);
  // Zeroes the PCM buffer, decodes into it, pushes one codec frame into the
  // FIFO and pops one chunk: a failed decode yields silence, never a stale
  // frame.
  int DecodeIntoChunk(const uint8_t* data, int16_t length, int16_t* decoded,
                      SpeechType* speech_type);

  const size_t chunk_;  // samples per channel handed out per call
  const size_t frame_;  // samples per channel a codec frame may hold
  std::unique_ptr<AudioCircularBuffer> fifo_;
  std::unique_ptr<int16_t[]> pcm_;
};

class AudioDecoderHeAac : public AudioDecoderAacBase {
 public:
  explicit AudioDecoderHeAac(DejitterDecoder kind);
  int Decode(const uint8_t* encoded, size_t encoded_len, int16_t* decoded,
             SpeechType* speech_type) override;
  // Keeps an existing FIFO and buffer.
  int Init() override;
};

class AudioDecoderAacLc : public AudioDecoderAacBase {
 public:
  static constexpr size_t kHeaderBufferBytes = 1024;
  static constexpr size_t kAdtsHeaderBytes = 7;

  explicit AudioDecoderAacLc(DejitterDecoder kind);
  int Decode(const uint8_t* encoded, size_t encoded_len, int16_t* decoded,
             SpeechType* speech_type) override;
  // Starts with a new, empty FIFO.
  int Init() override;
  int sample_rate_hz() const { return sample_rate_hz_; }
  // The 7-byte ADTS header for a raw payload of payload_bytes.
  static void BuildAdtsHeader(size_t payload_bytes, int sample_rate_hz, size_t channels,
                              uint8_t header[kAdtsHeaderBytes]);

 private:
  int sample_rate_hz_;
  std::unique_ptr<uint8_t[]> header_buffer_;
};

// Holds the comfort-noise decoder state; never decodes itself.
class AudioDecoderCng : public AudioDecoder {
 public:
  explicit AudioDecoderCng(DejitterDecoder kind);
  ~AudioDecoderCng() override;
  int Decode(const uint8_t*, size_t, int16_t*, SpeechType*) override { return -1; }
  int Init() override;
  int NotifyPacket(const uint8_t*, size_t, uint16_t, uint32_t, uint32_t) override { return -1; }
  TavroRtcCngDecoderInstance* CngDecoderInstance() {
    return static_cast<TavroRtcCngDecoderInstance*>(state_);
  }
};

}  // namespace TavroRTC
