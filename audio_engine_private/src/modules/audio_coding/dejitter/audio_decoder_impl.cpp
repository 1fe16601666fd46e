#include "audio_decoder_impl.h"

#include <cstring>

#include "chat_engine/audio_circular_buffer.h"
#include "common_audio/cng/include/cng.h"
#include "modules/audio_coding/codecs/aac/aac_interface.h"
#include "modules/audio_coding/codecs/g711/g711_interface.h"
#include "modules/audio_coding/codecs/g722/g722_interface.h"
#include "modules/audio_coding/codecs/g7221c/g7221c_interface.h"
#include "modules/audio_coding/codecs/opus/opus_interface.h"
#include "modules/audio_coding/codecs/pcm16b/pcm16b.h"
#include "modules/audio_coding/codecs/silk/silk_interface.h"
#include "modules/audio_coding/codecs/zela/interface/zela_interface.h"
#include "system_wrappers/interface/trace.h"

namespace TavroRTC {

namespace {

constexpr size_t kMaxWrapperLength = 32767;  // the wrappers take 16-bit lengths
constexpr size_t kAacFifoCapacity = 2048;
// The AAC wrapper writes up to 2048 samples per channel for two channels,
// whatever channel count the decoder was set up for.
constexpr size_t kAacPcmSamples = 2 * 2048;

// Received payloads that would overrun the caller's buffer or a wrapper's
// 16-bit length are refused here, never passed on.
bool Refused(const char* decoder, const uint8_t* encoded, size_t encoded_len,
             size_t decoded_samples) {
  if ((!encoded && encoded_len > 0) || encoded_len > kMaxWrapperLength ||
      decoded_samples > AudioDecoder::kMaxDecodedSamples) {
    TAVRO_TRACE_DROPS("refused payloads", kTraceWarning, kTraceAudioCoding, -1, "%s: payload of %zu bytes refused",
                      decoder, encoded_len);
    return true;
  }
  return false;
}

const int16_t* AsWords(const uint8_t* bytes) {
  // The wrappers read their byte input bytewise; the type is their signature's.
  return reinterpret_cast<const int16_t*>(bytes);
}

}  // namespace

AudioDecoder::SpeechType AudioDecoder::ConvertSpeechType(int16_t type) {
  return type == 2 ? kComfortNoiseFrame : kSpeechFrame;
}

// G.711 ---------------------------------------------------------------------

int AudioDecoderMuLaw::Decode(const uint8_t* encoded, size_t encoded_len, int16_t* decoded,
                              SpeechType* speech_type) {
  if (Refused("AudioDecoderMuLaw", encoded, encoded_len, encoded_len)) return -1;
  int16_t type = 1;
  const int ret = TavroRtcG711_DecodeU(state_, AsWords(encoded), static_cast<int16_t>(encoded_len),
                                       decoded, &type);
  *speech_type = ConvertSpeechType(type);
  return ret;
}

int AudioDecoderMuLaw::PayloadDuration(const uint8_t*, size_t encoded_len) {
  return static_cast<int>(encoded_len / channels_);
}

int AudioDecoderALaw::Decode(const uint8_t* encoded, size_t encoded_len, int16_t* decoded,
                             SpeechType* speech_type) {
  if (Refused("AudioDecoderALaw", encoded, encoded_len, encoded_len)) return -1;
  int16_t type = 1;
  const int ret = TavroRtcG711_DecodeA(state_, AsWords(encoded), static_cast<int16_t>(encoded_len),
                                       decoded, &type);
  *speech_type = ConvertSpeechType(type);
  return ret;
}

int AudioDecoderALaw::PayloadDuration(const uint8_t*, size_t encoded_len) {
  return static_cast<int>(encoded_len / channels_);
}

// PCM16B --------------------------------------------------------------------

int AudioDecoderPcm16B::Decode(const uint8_t* encoded, size_t encoded_len, int16_t* decoded,
                               SpeechType* speech_type) {
  if (Refused("AudioDecoderPcm16B", encoded, encoded_len, encoded_len / 2)) return -1;
  int16_t type = 1;
  const int ret = TavroRtcPcm16b_DecodeW16(state_, AsWords(encoded),
                                           static_cast<int16_t>(encoded_len), decoded, &type);
  *speech_type = ConvertSpeechType(type);
  return ret;
}

int AudioDecoderPcm16B::PayloadDuration(const uint8_t*, size_t encoded_len) {
  return static_cast<int>(encoded_len / (2 * channels_));
}

AudioDecoderPcm16BMultiCh::AudioDecoderPcm16BMultiCh(DejitterDecoder kind)
    : AudioDecoderPcm16B(kind, kind == kDecoderPCM16B_5ch ? 5 : 2) {}

// G.722 ---------------------------------------------------------------------

AudioDecoderG722Mono::AudioDecoderG722Mono() : AudioDecoder(kDecoderG722) {
  TavroRtcG722DecInst* inst = nullptr;
  if (TavroRtcG722_CreateDecoder(&inst) == 0) state_ = inst;
}

AudioDecoderG722Mono::~AudioDecoderG722Mono() {
  TavroRtcG722_FreeDecoder(static_cast<TavroRtcG722DecInst*>(state_));
}

int AudioDecoderG722Mono::Decode(const uint8_t* encoded, size_t encoded_len, int16_t* decoded,
                                 SpeechType* speech_type) {
  if (Refused("AudioDecoderG722", encoded, encoded_len, 2 * encoded_len)) return -1;
  if (!state_) return -1;
  int16_t type = 1;
  const int ret = TavroRtcG722_Decode(static_cast<TavroRtcG722DecInst*>(state_), AsWords(encoded),
                                      static_cast<int16_t>(encoded_len), decoded, &type);
  *speech_type = ConvertSpeechType(type);
  return ret;
}

int AudioDecoderG722Mono::Init() {
  if (!state_) return -1;
  return TavroRtcG722_DecoderInit(static_cast<TavroRtcG722DecInst*>(state_));
}

int AudioDecoderG722Mono::PayloadDuration(const uint8_t*, size_t encoded_len) {
  return static_cast<int>(2 * encoded_len / channels_);
}

AudioDecoderG722Stereo::AudioDecoderG722Stereo()
    : AudioDecoder(kDecoderG722_2ch, 2), state_right_(nullptr) {
  TavroRtcG722DecInst* left = nullptr;
  TavroRtcG722DecInst* right = nullptr;
  if (TavroRtcG722_CreateDecoder(&left) == 0) state_ = left;
  if (TavroRtcG722_CreateDecoder(&right) == 0) state_right_ = right;
}

AudioDecoderG722Stereo::~AudioDecoderG722Stereo() {
  TavroRtcG722_FreeDecoder(static_cast<TavroRtcG722DecInst*>(state_right_));
  TavroRtcG722_FreeDecoder(static_cast<TavroRtcG722DecInst*>(state_));
}

size_t AudioDecoderG722Stereo::SplitStereoPacket(const uint8_t* encoded, size_t encoded_len,
                                                 uint8_t* out) {
  const size_t pairs = encoded_len / 2;
  for (size_t k = 0; k < pairs; ++k) {
    const uint8_t a = encoded[2 * k];
    const uint8_t b = encoded[2 * k + 1];
    out[k] = static_cast<uint8_t>((a & 0xF0) | (b >> 4));
    out[pairs + k] = static_cast<uint8_t>((b & 0x0F) | (a << 4));
  }
  return 2 * pairs;
}

int AudioDecoderG722Stereo::Decode(const uint8_t* encoded, size_t encoded_len, int16_t* decoded,
                                   SpeechType* speech_type) {
  if (Refused("AudioDecoderG722Stereo", encoded, encoded_len, 2 * encoded_len)) return -1;
  if (!state_ || !state_right_) return -1;
  std::unique_ptr<uint8_t[]> split(new uint8_t[encoded_len > 0 ? encoded_len : 1]);
  const size_t bytes = SplitStereoPacket(encoded, encoded_len, split.get());
  const int16_t half = static_cast<int16_t>(bytes / 2);
  int16_t type = 1;
  const int left = TavroRtcG722_Decode(static_cast<TavroRtcG722DecInst*>(state_),
                                       AsWords(split.get()), half, decoded, &type);
  if (left < 0) {
    *speech_type = ConvertSpeechType(type);
    return left;
  }
  const int right = TavroRtcG722_Decode(static_cast<TavroRtcG722DecInst*>(state_right_),
                                        AsWords(split.get() + half), half, decoded + left, &type);
  *speech_type = ConvertSpeechType(type);
  if (right != left) return right;
  // Interleave the right block into the odd positions.
  std::unique_ptr<int16_t[]> copy(new int16_t[2 * static_cast<size_t>(left) + 1]);
  memcpy(copy.get(), decoded, 2 * static_cast<size_t>(left) * sizeof(int16_t));
  for (int k = 0; k < left; ++k) {
    decoded[2 * k] = copy[k];
    decoded[2 * k + 1] = copy[left + k];
  }
  return 2 * left;
}

int AudioDecoderG722Stereo::Init() {
  if (!state_ || !state_right_) return -1;
  const int r = TavroRtcG722_DecoderInit(static_cast<TavroRtcG722DecInst*>(state_right_));
  if (r != 0) return r;
  return TavroRtcG722_DecoderInit(static_cast<TavroRtcG722DecInst*>(state_));
}

int AudioDecoderG722Stereo::PayloadDuration(const uint8_t*, size_t encoded_len) {
  return static_cast<int>(2 * encoded_len / channels_);
}

// G.722.1 Annex C ------------------------------------------------------------

AudioDecoderG7221C::AudioDecoderG7221C(DejitterDecoder kind, int32_t bitrate)
    : AudioDecoder(kind), bitrate_(bitrate) {
  TavroRtcG7221CDecInst* inst = nullptr;
  if (TavroRtcG7221C_CreateDecoder(&inst) == 0) state_ = inst;
}

AudioDecoderG7221C::~AudioDecoderG7221C() {
  if (state_) TavroRtcG7221C_FreeDecoder(static_cast<TavroRtcG7221CDecInst*>(state_));
}

int AudioDecoderG7221C::Decode(const uint8_t* encoded, size_t encoded_len, int16_t* decoded,
                               SpeechType* speech_type) {
  *speech_type = kSpeechFrame;
  // The codec reads one whole frame (bit rate / 50 bits) from the start.
  const size_t frame_bytes = static_cast<size_t>(bitrate_) / 400;
  if (Refused("AudioDecoderG7221C", encoded, encoded_len, 640)) return -1;
  if (encoded_len < frame_bytes) {
    TAVRO_TRACE_DROPS("refused payloads", kTraceWarning, kTraceAudioCoding, -1,
                      "AudioDecoderG7221C: payload of %zu bytes is shorter than a frame", encoded_len);
    return -1;
  }
  if (!state_) return -1;
  return TavroRtcG7221C_Decode(static_cast<TavroRtcG7221CDecInst*>(state_), AsWords(encoded),
                               static_cast<int16_t>(encoded_len), decoded);
}

int AudioDecoderG7221C::Init() {
  if (!state_) return -1;
  return TavroRtcG7221C_DecoderInit(static_cast<TavroRtcG7221CDecInst*>(state_), bitrate_);
}

int AudioDecoderG7221C::PayloadDuration(const uint8_t*, size_t) { return 640; }

// Opus ----------------------------------------------------------------------

AudioDecoderOpus::AudioDecoderOpus(DejitterDecoder kind)
    : AudioDecoder(kind, kind == kDecoderOpus48_2ch ? 2 : 1) {
  const int rate = (kind == kDecoderOpus16 || kind == kDecoderOpusSwb) ? 16000 : 48000;
  TavroRtcOpusDecInst* inst = nullptr;
  if (TavroRtcOpus_DecoderCreate(&inst, rate, static_cast<int32_t>(channels_)) == 0) {
    state_ = inst;
  }
}

AudioDecoderOpus::~AudioDecoderOpus() {
  if (state_) TavroRtcOpus_DecoderFree(static_cast<TavroRtcOpusDecInst*>(state_));
}

int AudioDecoderOpus::Decode(const uint8_t* encoded, size_t encoded_len, int16_t* decoded,
                             SpeechType* speech_type) {
  if (Refused("AudioDecoderOpus", encoded, encoded_len, 0)) return -1;
  if (!state_) return -1;
  int16_t type = 1;
  int ret = TavroRtcOpus_Decode(static_cast<TavroRtcOpusDecInst*>(state_), encoded,
                                static_cast<int16_t>(encoded_len), decoded, &type);
  if (ret > 0) ret *= static_cast<int>(channels_);
  *speech_type = ConvertSpeechType(type);
  return ret;
}

int AudioDecoderOpus::DecodeInbandFec(const uint8_t* encoded, size_t encoded_len, int16_t* decoded,
                                      SpeechType* speech_type) {
  if (Refused("AudioDecoderOpus", encoded, encoded_len, 0)) return -1;
  if (!state_) return -1;
  int16_t type = 1;
  int ret = TavroRtcOpus_DecodeFec(static_cast<TavroRtcOpusDecInst*>(state_), encoded,
                                   static_cast<int16_t>(encoded_len), decoded, &type);
  if (ret > 0) ret *= static_cast<int>(channels_);
  *speech_type = ConvertSpeechType(type);
  return ret;
}

int AudioDecoderOpus::Init() {
  if (!state_) return -1;
  return TavroRtcOpus_DecoderInit(static_cast<TavroRtcOpusDecInst*>(state_));
}

int AudioDecoderOpus::ScaleTo16kHz(int duration_48k) const {
  return (kind_ == kDecoderOpus16 || kind_ == kDecoderOpusSwb) ? duration_48k / 3 : duration_48k;
}

int AudioDecoderOpus::PayloadDuration(const uint8_t* encoded, size_t encoded_len) {
  if (encoded_len > kMaxWrapperLength) return 0;
  return ScaleTo16kHz(TavroRtcOpus_DurationEst(static_cast<TavroRtcOpusDecInst*>(state_), encoded,
                                               static_cast<int>(encoded_len)));
}

int AudioDecoderOpus::FecPayloadDuration(const uint8_t* encoded, size_t encoded_len) {
  if (encoded_len > kMaxWrapperLength) return 0;
  return ScaleTo16kHz(TavroRtcOpus_FecDurationEst(encoded, static_cast<int>(encoded_len)));
}

bool AudioDecoderOpus::CarriesFec(const uint8_t* encoded, size_t encoded_len) const {
  if (encoded_len > kMaxWrapperLength) return false;
  return TavroRtcOpus_PacketHasFec(encoded, static_cast<int>(encoded_len)) == 1;
}

// SILK and ZELA -------------------------------------------------------------

AudioDecoderSilk::AudioDecoderSilk(DejitterDecoder kind) : AudioDecoder(kind) {
  TavroRtcSilkDecInst* inst = nullptr;
  if (TavroRtcSilk_CreateDecoder(&inst, kind == kDecoderSilk ? 8000 : 16000) == 0) state_ = inst;
}

AudioDecoderSilk::~AudioDecoderSilk() {
  if (state_) TavroRtcSilk_FreeDecoder(static_cast<TavroRtcSilkDecInst*>(state_));
}

int AudioDecoderSilk::Decode(const uint8_t* encoded, size_t encoded_len, int16_t* decoded,
                             SpeechType* speech_type) {
  if (Refused("AudioDecoderSilk", encoded, encoded_len, 0)) return -1;
  int16_t type = 1;
  const int ret = state_ ? TavroRtcSilk_Decode(static_cast<TavroRtcSilkDecInst*>(state_), encoded,
                                               static_cast<int16_t>(encoded_len), decoded, &type)
                         : -1;
  *speech_type = ConvertSpeechType(type);
  return ret;
}

int AudioDecoderSilk::Init() {
  if (!state_) return -1;
  return TavroRtcSilk_DecoderInit(static_cast<TavroRtcSilkDecInst*>(state_));
}

int AudioDecoderSilk::Conceal(int frames, int16_t* decoded) {
  if (!state_) return -1;
  return TavroRtcSilk_DecodePLC(static_cast<TavroRtcSilkDecInst*>(state_), decoded,
                                static_cast<int16_t>(frames));
}

AudioDecoderZela::AudioDecoderZela(DejitterDecoder kind) : AudioDecoder(kind) {
  TavroRtcZelaDecInst* inst = nullptr;
  if (TavroRtcZela_CreateDecoder(&inst, kind == kDecoderZela ? 16000 : 32000) == 0) state_ = inst;
}

AudioDecoderZela::~AudioDecoderZela() {
  if (state_) TavroRtcZela_FreeDecoder(static_cast<TavroRtcZelaDecInst*>(state_));
}

int AudioDecoderZela::Decode(const uint8_t* encoded, size_t encoded_len, int16_t* decoded,
                             SpeechType* speech_type) {
  if (Refused("AudioDecoderZela", encoded, encoded_len, 0)) return -1;
  int16_t type = 1;
  const int ret = state_ ? TavroRtcZela_Decode(static_cast<TavroRtcZelaDecInst*>(state_), encoded,
                                               static_cast<int16_t>(encoded_len), decoded, &type)
                         : -1;
  *speech_type = ConvertSpeechType(type);
  return ret < 0 ? -1 : ret;
}

int AudioDecoderZela::Init() {
  if (!state_) return -1;
  return TavroRtcZela_DecoderInit(static_cast<TavroRtcZelaDecInst*>(state_));
}

// AAC -----------------------------------------------------------------------

AudioDecoderAacBase::AudioDecoderAacBase(DejitterDecoder kind, size_t channels, size_t chunk,
                                         size_t frame)
    : AudioDecoder(kind, channels), chunk_(chunk), frame_(frame) {
  TavroRtcFDKAACDecInst* inst = nullptr;
  if (TavroRtcFDKAAC_CreateDecoder(&inst, 1) == 0) state_ = inst;
}

AudioDecoderAacBase::~AudioDecoderAacBase() {
  if (state_) TavroRtcFDKAAC_FreeDecoder(static_cast<TavroRtcFDKAACDecInst*>(state_));
}

bool AudioDecoderAacBase::HasBufferedAudio() const {
  return fifo_ && fifo_->HasSamples(static_cast<int>(channels_ * chunk_));
}

int AudioDecoderAacBase::TakeBufferedAudio(int16_t* decoded) {
  const int n = static_cast<int>(channels_ * chunk_);
  if (!fifo_) {
    memset(decoded, 0, static_cast<size_t>(n) * sizeof(int16_t));
    return 0;
  }
  fifo_->Pop(decoded, n);
  return n;
}

int AudioDecoderAacBase::CodecDecode(const uint8_t* data, int16_t length, int16_t* pcm,
                                     int16_t* speech_flag) {
  if (!state_) return -1;
  return TavroRtcFDKAAC_Decode(static_cast<TavroRtcFDKAACDecInst*>(state_), data, length, pcm,
                               speech_flag);
}

int AudioDecoderAacBase::DecodeIntoChunk(const uint8_t* data, int16_t length, int16_t* decoded,
                                         SpeechType* speech_type) {
  if (!fifo_ || !pcm_) return -1;  // not initialised
  memset(pcm_.get(), 0, kAacPcmSamples * sizeof(int16_t));
  int16_t type = 1;
  CodecDecode(data, length, pcm_.get(), &type);
  *speech_type = ConvertSpeechType(type);
  fifo_->Push(pcm_.get(), static_cast<int>(channels_ * frame_));
  const int n = static_cast<int>(channels_ * chunk_);
  fifo_->Pop(decoded, n);
  return n;
}

AudioDecoderHeAac::AudioDecoderHeAac(DejitterDecoder kind)
    : AudioDecoderAacBase(kind, kind == kDecoderHeAac_2ch ? 2 : 1, 1920, 2048) {}

int AudioDecoderHeAac::Init() {
  if (!fifo_) {
    fifo_.reset(new AudioCircularBuffer);
    fifo_->Init(kAacFifoCapacity, true);
  }
  if (!pcm_) pcm_.reset(new int16_t[kAacPcmSamples]);
  if (!state_) return -1;
  return TavroRtcFDKAAC_DecoderInit(static_cast<TavroRtcFDKAACDecInst*>(state_),
                                    static_cast<int16_t>(channels_));
}

int AudioDecoderHeAac::Decode(const uint8_t* encoded, size_t encoded_len, int16_t* decoded,
                              SpeechType* speech_type) {
  if (Refused("AudioDecoderHeAac", encoded, encoded_len, 0)) return -1;
  return DecodeIntoChunk(encoded, static_cast<int16_t>(encoded_len), decoded, speech_type);
}

AudioDecoderAacLc::AudioDecoderAacLc(DejitterDecoder kind)
    : AudioDecoderAacBase(kind, kind == kDecoderAacLc_2ch ? 2 : 1, 960, 1024),
      sample_rate_hz_(kind == kDecoderHwAac ? 32000 : 48000) {}

int AudioDecoderAacLc::Init() {
  fifo_.reset(new AudioCircularBuffer);
  fifo_->Init(kAacFifoCapacity, true);
  pcm_.reset(new int16_t[kAacPcmSamples]);
  header_buffer_.reset(new uint8_t[kHeaderBufferBytes]);
  if (!state_) return -1;
  return TavroRtcFDKAAC_DecoderInit(static_cast<TavroRtcFDKAACDecInst*>(state_),
                                    static_cast<int16_t>(channels_));
}

void AudioDecoderAacLc::BuildAdtsHeader(size_t payload_bytes, int sample_rate_hz, size_t channels,
                                        uint8_t header[kAdtsHeaderBytes]) {
  const size_t length = payload_bytes + kAdtsHeaderBytes;
  int code;
  switch (sample_rate_hz) {
    case 16000:
      code = 32;
      break;
    case 22050:
      code = 28;
      break;
    case 44100:
      code = 16;
      break;
    case 48000:
      code = 12;
      break;
    default:
      code = 20;
      break;  // 32000
  }
  header[0] = 0xFF;
  header[1] = 0xF9;  // MPEG-2, no CRC
  header[2] = static_cast<uint8_t>(0x40 + code + (channels >> 2));
  header[3] = static_cast<uint8_t>((channels << 6) + (length >> 11));
  header[4] = static_cast<uint8_t>(length >> 3);
  header[5] = static_cast<uint8_t>((length << 5) + 0x1F);
  header[6] = 0xFC;
}

int AudioDecoderAacLc::Decode(const uint8_t* encoded, size_t encoded_len, int16_t* decoded,
                              SpeechType* speech_type) {
  if (!encoded || encoded_len == 0) return 0;
  if (Refused("AudioDecoderAacLc", encoded, encoded_len, 0)) return -1;
  if (!header_buffer_) return -1;  // not initialised
  if (encoded_len >= 2 && encoded[0] == 0xFF && encoded[1] == 0xF1) {
    return DecodeIntoChunk(encoded, static_cast<int16_t>(encoded_len), decoded, speech_type);
  }
  if (encoded_len > kHeaderBufferBytes - kAdtsHeaderBytes) return 0;
  BuildAdtsHeader(encoded_len, sample_rate_hz_, channels_, header_buffer_.get());
  memcpy(header_buffer_.get() + kAdtsHeaderBytes, encoded, encoded_len);
  return DecodeIntoChunk(header_buffer_.get(), static_cast<int16_t>(encoded_len + kAdtsHeaderBytes),
                         decoded, speech_type);
}

// Comfort noise -------------------------------------------------------------

AudioDecoderCng::AudioDecoderCng(DejitterDecoder kind) : AudioDecoder(kind) {
  TavroRtcCngDecoderInstance* inst = nullptr;
  if (TavroRtcCng_CreateDecoderInstance(&inst) == 0) state_ = inst;
}

AudioDecoderCng::~AudioDecoderCng() {
  if (state_) TavroRtcCng_FreeDecoderInstance(CngDecoderInstance());
}

int AudioDecoderCng::Init() {
  if (!state_) return -1;
  return TavroRtcCng_InitDecoderInstance(CngDecoderInstance());
}

// Factory -------------------------------------------------------------------

bool CodecSupported(DejitterDecoder kind) {
  const int k = static_cast<int>(kind);
  return (k >= 0 && k <= 3) || (k >= 8 && k <= 23) || (k >= 25 && k <= 33) ||
         (k >= 36 && k <= 39) || (k >= 42 && k <= 46);
}

int CodecSampleRateHz(DejitterDecoder kind) {
  switch (kind) {
    case kDecoderPCMu:
    case kDecoderPCMa:
    case kDecoderPCMu_2ch:
    case kDecoderPCMa_2ch:
    case kDecoderPCM16B:
    case kDecoderPCM16B_2ch:
    case kDecoderPCM16B_5ch:
    case kDecoderCNGnb:
    case kDecoderSilk:
      return 8000;
    case kDecoderPCM16Bwb:
    case kDecoderPCM16Bwb_2ch:
    case kDecoderG722:
    case kDecoderG722_2ch:
    case kDecoderCNGwb:
    case kDecoderOpus16:
    case kDecoderSilkWb:
    case kDecoderZela:
      return 16000;
    case kDecoderPCM16Bswb32kHz:
    case kDecoderPCM16Bswb32kHz_2ch:
    case kDecoderG7221C_48:
    case kDecoderG7221C_32:
    case kDecoderG7221C_24:
    case kDecoderCNGswb32kHz:
    case kDecoderOpusSwb:
    case kDecoderZira:
    case kDecoderHeAac:
    case kDecoderHwAac:
      return 32000;
    case kDecoderPCM16Bswb48kHz:
    case kDecoderPCM16Bswb48kHz_2ch:
    case kDecoderCNGswb48kHz:
    case kDecoderOpus48_2ch:
    case kDecoderOpusFb:
    case kDecoderHeAac_2ch:
    case kDecoderAacLc:
    case kDecoderAacLc_2ch:
      return 48000;
    default:
      return -1;
  }
}

bool DecoderAvailable(DejitterDecoder kind) {
  const std::unique_ptr<AudioDecoder> decoder = CreateAudioDecoder(kind);
  return decoder != nullptr && decoder->Init() == 0;
}

std::unique_ptr<AudioDecoder> CreateAudioDecoder(DejitterDecoder kind) {
  if (!CodecSupported(kind)) return nullptr;
  switch (kind) {
    case kDecoderPCMu:
      return std::make_unique<AudioDecoderMuLaw>();
    case kDecoderPCMa:
      return std::make_unique<AudioDecoderALaw>();
    case kDecoderPCMu_2ch:
      return std::make_unique<AudioDecoderMuLawMultiCh>(2);
    case kDecoderPCMa_2ch:
      return std::make_unique<AudioDecoderALawMultiCh>(2);
    case kDecoderPCM16B:
    case kDecoderPCM16Bwb:
    case kDecoderPCM16Bswb32kHz:
    case kDecoderPCM16Bswb48kHz:
      return std::make_unique<AudioDecoderPcm16B>(kind);
    case kDecoderPCM16B_2ch:
    case kDecoderPCM16Bwb_2ch:
    case kDecoderPCM16Bswb32kHz_2ch:
    case kDecoderPCM16Bswb48kHz_2ch:
    case kDecoderPCM16B_5ch:
      return std::make_unique<AudioDecoderPcm16BMultiCh>(kind);
    case kDecoderG722:
      return std::make_unique<AudioDecoderG722Mono>();
    case kDecoderG722_2ch:
      return std::make_unique<AudioDecoderG722Stereo>();
    case kDecoderG7221C_48:
      return std::make_unique<AudioDecoderG7221C>(kind, 48000);
    case kDecoderG7221C_32:
      return std::make_unique<AudioDecoderG7221C>(kind, 32000);
    case kDecoderG7221C_24:
      return std::make_unique<AudioDecoderG7221C>(kind, 24000);
    case kDecoderCNGnb:
    case kDecoderCNGwb:
    case kDecoderCNGswb32kHz:
    case kDecoderCNGswb48kHz:
      return std::make_unique<AudioDecoderCng>(kind);
    case kDecoderOpus16:
    case kDecoderOpus48_2ch:
    case kDecoderOpusSwb:
    case kDecoderOpusFb:
      return std::make_unique<AudioDecoderOpus>(kind);
    case kDecoderSilk:
    case kDecoderSilkWb:
      return std::make_unique<AudioDecoderSilk>(kind);
    case kDecoderZela:
    case kDecoderZira:
      return std::make_unique<AudioDecoderZela>(kind);
    case kDecoderHeAac:
    case kDecoderHeAac_2ch:
      return std::make_unique<AudioDecoderHeAac>(kind);
    case kDecoderHwAac:
    case kDecoderAacLc:
    case kDecoderAacLc_2ch:
      return std::make_unique<AudioDecoderAacLc>(kind);
    default:
      return nullptr;  // RED, telephone events, external
  }
}

}  // namespace TavroRTC
