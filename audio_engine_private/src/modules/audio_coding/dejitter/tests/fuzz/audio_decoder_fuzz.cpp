// The jitter buffer's decoders on received payloads: the first byte picks
// the decoder kind, the rest is the payload.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "audio_decoder_impl.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace TavroRTC;
  if (size < 1) return 0;
  const auto kind = static_cast<DejitterDecoder>(data[0] % 47);
  std::unique_ptr<AudioDecoder> decoder = CreateAudioDecoder(kind);
  if (!decoder) return 0;
  decoder->Init();
  const uint8_t* payload = data + 1;
  const size_t length = size - 1;
  std::vector<int16_t> out(AudioDecoder::kMaxDecodedSamples);
  AudioDecoder::SpeechType type;
  decoder->Decode(payload, length, out.data(), &type);
  decoder->DecodeInbandFec(payload, length, out.data(), &type);
  decoder->PayloadDuration(payload, length);
  decoder->FecPayloadDuration(payload, length);
  decoder->CarriesFec(payload, length);
  while (decoder->HasBufferedAudio()) decoder->TakeBufferedAudio(out.data());
  return 0;
}
