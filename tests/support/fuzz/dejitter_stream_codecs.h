// The codec slots of the jitter buffer's stream fuzz target and its seeds:
// every decoder kind the buffer builds, at the payload type the engine's
// codec table gives it (the buffer keys its Opus and AAC paths on those).
#pragma once

#include <cstdint>
#include <vector>

#include "audio_decoder.h"

namespace tavro {
namespace fuzz {

struct DejitterStreamCodec {
  TavroRTC::DejitterDecoder kind;
  uint8_t payload_type;
};

inline const std::vector<DejitterStreamCodec>& DejitterStreamCodecs() {
  using namespace TavroRTC;
  static const std::vector<DejitterStreamCodec> codecs = {
      {kDecoderPCMu, 0},          {kDecoderPCMa, 8},           {kDecoderPCMu_2ch, 110},
      {kDecoderPCMa_2ch, 111},    {kDecoderPCM16B, 107},       {kDecoderPCM16Bwb, 108},
      {kDecoderPCM16Bswb32kHz, 109}, {kDecoderPCM16Bswb48kHz, 112},
      {kDecoderPCM16B_2ch, 113},  {kDecoderPCM16Bwb_2ch, 114}, {kDecoderPCM16Bswb32kHz_2ch, 115},
      {kDecoderPCM16Bswb48kHz_2ch, 116}, {kDecoderPCM16B_5ch, 117},
      {kDecoderG722, 9},          {kDecoderG722_2ch, 119},     {kDecoderG7221C_48, 89},
      {kDecoderG7221C_32, 88},    {kDecoderG7221C_24, 81},     {kDecoderCNGnb, 13},
      {kDecoderCNGwb, 98},        {kDecoderCNGswb32kHz, 99},   {kDecoderCNGswb48kHz, 100},
      {kDecoderRed, 127},         {kDecoderTelephoneEvent, 101}, {kDecoderOpus16, 120},
      {kDecoderOpusSwb, 121},     {kDecoderOpusFb, 122},       {kDecoderOpus48_2ch, 123},
      {kDecoderSilk, 86},         {kDecoderSilkWb, 83},        {kDecoderZela, 82},
      {kDecoderZira, 85},         {kDecoderHeAac, 79},         {kDecoderHeAac_2ch, 78},
      {kDecoderHwAac, 77},        {kDecoderAacLc, 75},         {kDecoderAacLc_2ch, 74},
  };
  return codecs;
}

}  // namespace fuzz
}  // namespace tavro
