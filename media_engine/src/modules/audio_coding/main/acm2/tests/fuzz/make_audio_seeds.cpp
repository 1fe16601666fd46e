// Writes the seeds of the audio receive fuzz targets from real coded
// streams (Opus, AAC-LC, G.722, G.711 and L16 of a tone, with losses,
// reordering, telephone events, comfort noise, a time-stamp leap and codec
// re-registration):
//   make_audio_seeds <jitter buffer seed folder> <receiver seed folder>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "acm_codec_database.h"
#include "media_engine/coded_audio_payloads.h"
#include "modules/audio_coding/codecs/g711/g711_interface.h"
#include "modules/audio_coding/codecs/g722/g722_interface.h"
#include "modules/audio_coding/codecs/pcm16b/pcm16b.h"
#include "tests/support/fuzz/audio_packet_script.h"
#include "tests/support/fuzz/dejitter_stream_codecs.h"

namespace {

using TavroRTC::acm2::ACMCodecDB;
using tavro::fuzz::AudioScriptWriter;
using Frames = std::vector<std::string>;

std::vector<int16_t> Tone(double hz, int rate, int channels, size_t frames) {
  std::vector<int16_t> v(frames * static_cast<size_t>(channels));
  for (size_t i = 0; i < frames; ++i) {
    const double s = 0.3 * std::sin(2 * M_PI * hz * static_cast<double>(i) / rate);
    for (int ch = 0; ch < channels; ++ch) {
      v[i * channels + ch] = static_cast<int16_t>(32767 * s / (ch + 1));
    }
  }
  return v;
}

Frames Opus(int rate, int channels, int count) {
  return tavro::me_test::OpusTone(rate, channels, count, 700, 0.3, 32000);
}

Frames AacLc(int channels, int count) {
  return tavro::me_test::AacLcTone(channels, count, 700, 0.3);
}

Frames G722(int count) {
  Frames out;
  TavroRtcG722EncInst* enc = nullptr;
  TavroRtcG722_CreateEncoder(&enc);
  TavroRtcG722_EncoderInit(enc);
  const std::vector<int16_t> pcm = Tone(700, 16000, 1, 320u * count);
  std::vector<uint8_t> bytes(160);
  for (int f = 0; f < count; ++f) {
    const int16_t n = TavroRtcG722_Encode(enc, &pcm[320u * f], 320,
                                          reinterpret_cast<int16_t*>(bytes.data()));
    if (n > 0) out.emplace_back(reinterpret_cast<const char*>(bytes.data()), n);
  }
  TavroRtcG722_FreeEncoder(enc);
  return out;
}

Frames Pcmu(int count) {
  Frames out;
  const std::vector<int16_t> pcm = Tone(700, 8000, 1, 160u * count);
  std::vector<int16_t> bytes(80);
  for (int f = 0; f < count; ++f) {
    const int16_t n = TavroRtcG711_EncodeU(nullptr, &pcm[160u * f], 160, bytes.data());
    out.emplace_back(reinterpret_cast<const char*>(bytes.data()), n);
  }
  return out;
}

Frames L16(int rate, int channels, int count) {
  Frames out;
  const size_t frame = static_cast<size_t>(rate / 50);
  const std::vector<int16_t> pcm = Tone(700, rate, channels, frame * count);
  std::vector<uint8_t> bytes(frame * channels * 2);
  for (int f = 0; f < count; ++f) {
    TavroRtcPcm16b_Encode(&pcm[frame * channels * f], static_cast<int16_t>(frame * channels),
                          bytes.data());
    out.emplace_back(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
  return out;
}

// Packets of `frames` every `step` time-stamp units, two pulls after each
// packet of 20 ms; packets listed in `lost` are skipped, the pair at
// `swap` is sent in the wrong order.
void Stream(AudioScriptWriter* w, uint8_t codec, const Frames& frames, int32_t step,
            int pulls_per_packet, std::vector<int> lost = {}, int swap = -1) {
  int pending = 0;
  for (size_t i = 0; i < frames.size(); ++i) {
    const int index = static_cast<int>(i);
    bool skip = false;
    for (int l : lost) skip = skip || l == index;
    if (index == swap && i + 1 < frames.size()) {
      w->Packet(codec, static_cast<int8_t>(1 + pending), step * (1 + pending), frames[i + 1]);
      w->Packet(codec, -1, -step, frames[i]);
      w->Packet(codec, 2, 2 * step, std::string());  // a lone empty payload
      w->Pulls(2 * pulls_per_packet);
      ++i;
      pending = -1;
      continue;
    }
    if (skip) {
      ++pending;
    } else {
      w->Packet(codec, static_cast<int8_t>(1 + pending), step * (1 + pending), frames[i]);
      pending = 0;
    }
    w->Pulls(pulls_per_packet);
  }
  w->Pulls(10);
}

uint8_t StreamSlot(TavroRTC::DejitterDecoder kind) {
  const auto& codecs = tavro::fuzz::DejitterStreamCodecs();
  for (size_t i = 0; i < codecs.size(); ++i) {
    if (codecs[i].kind == kind) return static_cast<uint8_t>(i);
  }
  return 0xFF;
}

bool Save(const std::string& folder, const std::string& name, const std::string& bytes) {
  std::ofstream f(folder + "/" + name, std::ios::binary);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(f);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace TavroRTC;
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <jitter buffer seeds> <receiver seeds>\n", argv[0]);
    return 2;
  }
  const std::string stream_dir = argv[1], acm_dir = argv[2];
  const Frames opus16 = Opus(16000, 1, 40), opus48 = Opus(48000, 2, 30);
  const Frames aac1 = AacLc(1, 30), aac2 = AacLc(2, 30);
  const Frames g722 = G722(30), pcmu = Pcmu(30), l16 = L16(16000, 2, 12);
  if (opus16.empty() || opus48.empty() || aac1.empty() || aac2.empty() || g722.empty()) {
    std::fprintf(stderr, "an encoder failed\n");
    return 1;
  }
  bool ok = true;
  {
    AudioScriptWriter w;  // starts with pulls: stream mode on
    w.Pulls(2);
    Stream(&w, StreamSlot(kDecoderOpus16), opus16, 320, 2, {7, 8, 20}, 12);
    ok &= Save(stream_dir, "opus16_loss_reorder_dtx", w.bytes());
  }
  {
    AudioScriptWriter w;
    Stream(&w, StreamSlot(kDecoderOpus48_2ch), opus48, 960, 2, {5}, 15);
    ok &= Save(stream_dir, "opus48_stereo", w.bytes());
  }
  {
    AudioScriptWriter w;
    Stream(&w, StreamSlot(kDecoderAacLc), aac1, 1024, 2, {10, 11, 12});
    ok &= Save(stream_dir, "aaclc_mono_loss", w.bytes());
  }
  {
    AudioScriptWriter w;
    Stream(&w, StreamSlot(kDecoderAacLc_2ch), aac2, 1024, 2, {}, 6);
    ok &= Save(stream_dir, "aaclc_stereo", w.bytes());
  }
  {
    AudioScriptWriter w;
    Frames odd = l16;
    odd[5].push_back('\x01');
    odd[5].push_back('\x02');
    Stream(&w, StreamSlot(kDecoderPCM16Bwb_2ch), odd, 320, 2, {8});
    ok &= Save(stream_dir, "l16_stereo_odd_packet", w.bytes());
  }
  {
    AudioScriptWriter w;
    Stream(&w, StreamSlot(kDecoderG722), Frames(g722.begin(), g722.begin() + 10), 320, 2);
    const std::string event = {5, 10, 0x03, 0x20};
    w.Packet(StreamSlot(kDecoderTelephoneEvent), 1, 320, event);
    w.Packet(StreamSlot(kDecoderTelephoneEvent), 1, 0, event);
    w.Pulls(6);
    w.Packet(StreamSlot(kDecoderCNGwb), 1, 320, std::string("\x28\x01\x02", 3));
    w.Pulls(20);
    Stream(&w, StreamSlot(kDecoderG722), Frames(g722.begin() + 10, g722.end()), 320, 2);
    ok &= Save(stream_dir, "g722_dtmf_cng", w.bytes());
  }
  {
    AudioScriptWriter w;
    w.Pulls(1);
    Stream(&w, StreamSlot(kDecoderPCMu), Frames(pcmu.begin(), pcmu.begin() + 10), 160, 2);
    w.Packet(StreamSlot(kDecoderPCMu), 1, 0x7FFF0000, pcmu[10]);
    w.Pulls(30);
    Stream(&w, StreamSlot(kDecoderPCMu), Frames(pcmu.begin() + 11, pcmu.end()), 160, 2);
    ok &= Save(stream_dir, "pcmu_timestamp_leap", w.bytes());
  }
  {
    AudioScriptWriter w;
    Stream(&w, StreamSlot(kDecoderOpus16), Frames(opus16.begin(), opus16.begin() + 10), 320, 2);
    w.Remove(120);
    w.Register(StreamSlot(kDecoderOpusFb), 120, 1);
    w.Register(StreamSlot(kDecoderAacLc), 96, 1);
    Stream(&w, 96 | 0x80, Frames(aac1.begin(), aac1.begin() + 10), 1024, 2);
    Stream(&w, StreamSlot(kDecoderOpus16), Frames(opus16.begin() + 10, opus16.end()), 320, 2);
    ok &= Save(stream_dir, "reregistered_codecs", w.bytes());
  }

  // Receiver seeds: the first byte picks the output rate (and NACK).
  auto acm_seed = [&](const std::string& name, uint8_t first, const AudioScriptWriter& w) {
    ok &= Save(acm_dir, name, std::string(1, static_cast<char>(first)) + w.bytes());
  };
  {
    AudioScriptWriter w;
    Stream(&w, ACMCodecDB::kOpus, opus16, 320, 2, {7, 8}, 12);
    acm_seed("opus_48k_out", 5, w);
  }
  {
    AudioScriptWriter w;
    Stream(&w, ACMCodecDB::kAacLc_2ch, aac2, 1024, 2, {4}, 9);
    acm_seed("aaclc_stereo_32k_out_nack", 0x80 | 3, w);
  }
  {
    AudioScriptWriter w;
    Stream(&w, ACMCodecDB::kAacLc, aac1, 1024, 2, {10, 11, 12, 13, 14, 15});
    acm_seed("aaclc_mono_outage", 4, w);
  }
  {
    AudioScriptWriter w;
    Frames mono = L16(16000, 1, 20);
    Stream(&w, ACMCodecDB::kL16_16kHz, Frames(mono.begin(), mono.begin() + 10), 320, 2);
    w.Register(ACMCodecDB::kL16_16kHz, 96, 2);
    Stream(&w, 96 | 0x80, Frames(l16.begin(), l16.begin() + 6), 320, 2);
    w.Remove(96);
    Stream(&w, ACMCodecDB::kL16_16kHz, Frames(mono.begin() + 10, mono.end()), 320, 2);
    acm_seed("l16_reregistered", 0, w);
  }
  {
    AudioScriptWriter w;
    Stream(&w, ACMCodecDB::kG722, g722, 320, 2, {3});
    w.Packet(ACMCodecDB::kCNWB, 1, 320, std::string("\x28\x01\x02", 3));
    w.Pulls(10);
    acm_seed("g722_cng_16k_out", 2, w);
  }
  return ok ? 0 : 1;
}
