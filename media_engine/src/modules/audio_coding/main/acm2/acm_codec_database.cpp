#include "acm_codec_database.h"

#include <strings.h>

#include <cstring>

#include "acm_aaclc.h"
#include "acm_cng.h"
#include "acm_g722.h"
#include "acm_g7221c.h"
#include "acm_heaac.h"
#include "acm_l16.h"
#include "acm_opus.h"
#include "acm_red.h"
#include "acm_silk.h"
#include "acm_zela.h"
#include "system_wrappers/interface/checks.h"

namespace TavroRTC {
namespace acm2 {

const CodecInst ACMCodecDB::entries_[kNumCodecs] = {
    {107, "L16", 8000, 80, 1, 128000},
    {108, "L16", 16000, 160, 1, 256000},
    {109, "L16", 32000, 320, 1, 512000},
    {9, "G722", 16000, 320, 1, 64000},
    {119, "G722_2ch", 16000, 320, 2, 64000},
    {89, "G7221c", 32000, 640, 1, 48000},
    {88, "G7221c", 32000, 640, 1, 32000},
    {81, "G7221c", 32000, 640, 1, 24000},
    {120, "OPUS", 16000, 320, 1, 16000},
    {121, "OPUSSWB", 32000, 640, 1, 25000},
    {122, "OPUSFB", 48000, 960, 1, 64000},
    {13, "CN", 8000, 160, 1, 0},
    {98, "CN", 16000, 320, 1, 0},
    {99, "CN", 32000, 640, 1, 0},
    {100, "CN", 48000, 1440, 1, 0},
    {127, "red", 8000, 0, 1, 0},
    {86, "SILK", 8000, 160, 1, 8000},
    {83, "SILKWB", 16000, 320, 1, 16000},
    {82, "ZELA", 16000, 320, 1, 9600},
    {85, "ZIRA", 32000, 640, 1, 18000},
    {79, "HEAAC", 32000, 1920, 1, 24000},
    {78, "HEAAC_2ch", 48000, 1920, 2, 32000},
    {77, "HWAAC", 32000, 960, 1, 32000},
    {75, "AACLC", 48000, 960, 1, 96000},
    {74, "AACLC_2ch", 48000, 960, 2, 192000},
};

const ACMCodecDB::CodecLimits ACMCodecDB::limits_[kNumCodecs] = {
    {4, {80, 160, 240, 320}, 0, 2, false},
    {4, {160, 320, 480, 640}, 0, 2, false},
    {2, {320, 640}, 0, 2, false},
    {6, {160, 320, 480, 640, 800, 960}, 0, 2, false},
    {6, {160, 320, 480, 640, 800, 960}, 0, 2, false},
    {1, {640}, 640, 1, false},
    {1, {640}, 640, 1, false},
    {1, {640}, 640, 1, false},
    {4, {160, 320, 480, 640}, 0, 1, false},
    {3, {160, 320, 640}, 0, 1, false},
    {6, {120, 240, 480, 960, 1920, 2880}, 0, 2, false},
    {1, {160}, 160, 1, false},
    {1, {320}, 320, 1, false},
    {1, {640}, 640, 1, false},
    {1, {1440}, 1440, 1, false},
    {1, {0}, 0, 1, false},
    {1, {160}, 0, 1, false},
    {1, {320}, 0, 1, false},
    {1, {320}, 0, 1, false},
    {1, {640}, 0, 1, false},
    {1, {1920}, 0, 1, false},
    {1, {1920}, 0, 2, false},
    {1, {960}, 0, 1, false},
    {1, {960}, 0, 1, false},
    {1, {960}, 0, 2, false},
};

const int32_t ACMCodecDB::decoder_kinds_[kNumCodecs] = {8,  9,  10, 17, 18, 21, 22, 23, 30,
                                                        32, 33, 25, 26, 27, 28, 19, 36, 37,
                                                        38, 39, 42, 43, 44, 45, 46};

namespace {

bool Equal(const char* a, const char* b) { return strcasecmp(a, b) == 0; }

bool ValidId(int codec_id) { return codec_id >= 0 && codec_id < ACMCodecDB::kNumCodecs; }

}  // namespace

int ACMCodecDB::EntryAt(int codec_id, CodecInst* codec_inst) {
  if (!ValidId(codec_id) || !codec_inst) return -1;
  *codec_inst = entries_[codec_id];
  return 0;
}

int ACMCodecDB::FindCodec(const char* payload_name, int frequency, int channels, int rate) {
  if (!payload_name) return -1;
  const bool opus_family = Equal(payload_name, "opus") || Equal(payload_name, "OPUSFB");
  for (int id = 0; id < kNumCodecs; ++id) {
    const CodecInst& entry = entries_[id];
    if (!Equal(entry.plname, payload_name)) continue;
    if (frequency != -1 && frequency != entry.plfreq) continue;
    if (opus_family ? (channels != 1 && channels != 2) : channels != entry.channels) continue;
    if (rate != -1 && rate != entry.rate) continue;
    return id;
  }
  return -1;
}

int ACMCodecDB::FindCodec(const CodecInst& c) {
  char name[sizeof c.plname + 1] = {};
  memcpy(name, c.plname, sizeof c.plname);  // never read past an unterminated name
  return FindCodec(name, c.plfreq, c.channels, c.rate);
}

int ACMCodecDB::FindReceiveCodec(const CodecInst& codec_inst, int* mirror_id) {
  const int id = FindCodec(codec_inst);
  if (mirror_id) *mirror_id = id;
  return id;
}

int ACMCodecDB::Validate(const CodecInst& codec_inst, int* mirror_id) {
  const int id = FindCodec(codec_inst);
  if (id < 0) return kNoMatch;
  if (static_cast<uint32_t>(codec_inst.payload_type) > 127) return kBadPayloadType;
  const CodecInst& entry = entries_[id];
  if (Equal(entry.plname, "CN") || Equal(entry.plname, "red")) {
    if (mirror_id) *mirror_id = id;
    return id;
  }
  const CodecLimits& settings = limits_[id];
  if (settings.allowed_size_count > 0) {
    bool allowed = false;
    for (int i = 0; i < settings.allowed_size_count; ++i) {
      if (settings.allowed_sizes[i] == codec_inst.pacsize) allowed = true;
    }
    if (!allowed) return kBadPacketSize;
  }
  if (codec_inst.pacsize < 1) return kBadPacketSize;
  if (mirror_id) *mirror_id = id;
  char name[sizeof codec_inst.plname + 1] = {};
  memcpy(name, codec_inst.plname, sizeof codec_inst.plname);
  if (Equal(name, "opus")) {
    if (codec_inst.rate < 6000 || codec_inst.rate > 510000) return kBadRate;
  } else if (codec_inst.rate != entry.rate) {
    return kBadRate;
  }
  return id;
}

int ACMCodecDB::SampleRateOf(int codec_id) {
  return ValidId(codec_id) ? entries_[codec_id].plfreq : -1;
}

int ACMCodecDB::CodingBlockOf(int codec_id) {
  return ValidId(codec_id) ? limits_[codec_id].coding_block : -1;
}

const int32_t* ACMCodecDB::DecoderKinds() { return decoder_kinds_; }

bool ACMCodecDB::IsValidPayloadType(int payload_type) {
  return payload_type >= 0 && payload_type <= 127;
}

bool ACMCodecDB::OwnsDecoder(int codec_id) {
  TAVRO_ASSERT_AT(codec_id >= 0 && codec_id < ACMCodecDB::kNumCodecs,
                  "codec_id >= 0 && codec_id < ACMCodecDB::kNumCodecs", __FILE__, __LINE__);
  return limits_[codec_id].decoder_owned;
}

std::unique_ptr<ACMGenericCodec> ACMCodecDB::CreateCodecInstance(
    const CodecInst& codec_inst, tavro::media::MediaEngineContext* context) {
  char name[sizeof codec_inst.plname + 1] = {};
  memcpy(name, codec_inst.plname, sizeof codec_inst.plname);
  const int f = codec_inst.plfreq;
  if (Equal(name, "G722")) return std::make_unique<ACMCodecG722>(kG722);
  if (Equal(name, "G722_2ch")) return std::make_unique<ACMCodecG722>(kG722_2ch);
  if (Equal(name, "G7221c")) {
    switch (codec_inst.rate) {
      case 48000:
        return std::make_unique<ACMCodecG7221C>(kG722_1C_48);
      case 32000:
        return std::make_unique<ACMCodecG7221C>(kG722_1C_32);
      case 24000:
        return std::make_unique<ACMCodecG7221C>(kG722_1C_24);
      default:
        return nullptr;
    }
  }
  if (Equal(name, "CN")) {
    switch (f) {
      case 8000:
        return std::make_unique<ACMCodecCn>(kCNNB);
      case 16000:
        return std::make_unique<ACMCodecCn>(kCNWB);
      case 32000:
        return std::make_unique<ACMCodecCn>(kCNSWB);
      case 48000:
        return std::make_unique<ACMCodecCn>(kCNFB);
      default:
        return nullptr;
    }
  }
  if (Equal(name, "opus") || Equal(name, "opusswb") || Equal(name, "opusfb")) {
    switch (f) {
      case 16000:
        return std::make_unique<ACMCodecOpus>(kOpus, context);
      case 32000:
        return std::make_unique<ACMCodecOpus>(kOpusSwb, context);
      case 48000:
        return std::make_unique<ACMCodecOpus>(kOpusFb, context);
      default:
        return nullptr;
    }
  }
  if (Equal(name, "L16")) {
    switch (f) {
      case 8000:
        return std::make_unique<ACMCodecL16>(kL16_8kHz);
      case 16000:
        return std::make_unique<ACMCodecL16>(kL16_16kHz);
      case 32000:
        return std::make_unique<ACMCodecL16>(kL16_32kHz);
      default:
        return nullptr;
    }
  }
  if (Equal(name, "red")) return std::make_unique<ACMCodecRed>(kRED);
  if (Equal(name, "SILK") || Equal(name, "SILKWB")) {
    switch (f) {
      case 8000:
        return std::make_unique<ACMCodecSilk>(kSilk);
      case 16000:
        return std::make_unique<ACMCodecSilk>(kSilkWb);
      default:
        return nullptr;
    }
  }
  if (Equal(name, "ZELA")) return std::make_unique<ACMCodecZela>(kZela, context);
  if (Equal(name, "ZIRA")) return std::make_unique<ACMCodecZela>(kZira, context);
  if (Equal(name, "HEAAC")) return std::make_unique<ACMCodecHeAac>(kHeAac, context);
  if (Equal(name, "HEAAC_2ch")) return std::make_unique<ACMCodecHeAac>(kHeAac_2ch, context);
  if (Equal(name, "HWAAC")) return std::make_unique<ACMCodecAacLc>(kHwAac, context);
  if (Equal(name, "AACLC")) return std::make_unique<ACMCodecAacLc>(kAacLc, context);
  if (Equal(name, "AACLC_2ch")) return std::make_unique<ACMCodecAacLc>(kAacLc_2ch, context);
  return nullptr;
}

}  // namespace acm2
}  // namespace TavroRTC
