// The jitter buffer as a remote sender drives it: a script of packets over
// every registered codec (the payload types the engine gives them), runs of
// 10 ms pulls between them, and codec registrations and removals. Oracle:
// every pull that succeeds gives one 10 ms block of one to five channels at
// a rate the buffer plays, and the decode counters add up. A script whose
// first byte is odd (a run of pulls or a removal first) plays in stream
// mode 2.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "dejitter_impl.h"
#include "tests/support/fuzz/dejitter_stream_codecs.h"
#include "statistics_calculator.h"
#include "system_wrappers/interface/clock.h"
#include "tests/support/fuzz/audio_packet_script.h"

namespace {

using namespace TavroRTC;

#define CHECK_ORACLE(cond)                                         \
  do {                                                             \
    if (!(cond)) {                                                 \
      std::fprintf(stderr, "oracle failed: %s\n", #cond);          \
      std::abort();                                                \
    }                                                              \
  } while (0)

void PullOne(Dejitter* dejitter, SimulatedClock* clock) {
  constexpr size_t kMax = 5760;
  static int16_t out[kMax];
  int samples = 0, channels = 0, carried = 0;
  bool first = false;
  DejitterOutputType type = kOutputNormal;
  const int ret = dejitter->GetAudio(kMax, out, &samples, &channels, &type, &carried, &first);
  if (ret == Dejitter::kOK) {
    if (samples * 100 != 8000 && samples * 100 != 16000 && samples * 100 != 32000 &&
        samples * 100 != 48000) {
      std::fprintf(stderr, "block of %d samples, %d channels\n", samples, channels);
    }
    const int rate = samples * 100;
    CHECK_ORACLE(rate == 8000 || rate == 16000 || rate == 32000 || rate == 48000);
    CHECK_ORACLE(channels >= 1 && channels <= 5);  // five: the 5-channel L16 kind
    CHECK_ORACLE(static_cast<size_t>(samples * channels) <= kMax);
  }
  clock->AdvanceMs(10);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace TavroRTC;
  SimulatedClock clock(1000000);
  Dejitter::Config config;
  config.clock = &clock;
  std::unique_ptr<Dejitter> dejitter(Dejitter::Create(config));
  const auto& codecs = tavro::fuzz::DejitterStreamCodecs();
  for (const auto& c : codecs) dejitter->RegisterPayloadType(c.kind, c.payload_type);
  if (size > 0 && (data[0] & 1)) dejitter->SetStreamMode(2);

  tavro::fuzz::AudioScriptReader reader(data, size);
  tavro::fuzz::AudioRecord r;
  uint16_t sequence = 1000;
  uint32_t timestamp = 50000;
  int pulls = 0;
  while (reader.Next(&r) && pulls < 3000) {
    switch (r.kind) {
      case tavro::fuzz::AudioRecord::kPacket: {
        RTPHeader header;
        header.payloadType =
            r.codec < codecs.size() ? codecs[r.codec].payload_type : (r.codec & 0x7F);
        sequence = static_cast<uint16_t>(sequence + r.sequence_step);
        timestamp += static_cast<uint32_t>(r.timestamp_step);
        header.sequenceNumber = sequence;
        header.timestamp = timestamp;
        header.ssrc = 0x5150;
        dejitter->InsertPacket(header, r.length ? r.payload : nullptr,
                               static_cast<int>(r.length),
                               static_cast<uint32_t>(clock.TimeInMilliseconds() * 16), 0);
        break;
      }
      case tavro::fuzz::AudioRecord::kPulls:
        for (int i = 0; i < r.pulls; ++i, ++pulls) PullOne(dejitter.get(), &clock);
        break;
      case tavro::fuzz::AudioRecord::kRegister:
        if (r.codec < codecs.size()) {
          dejitter->RegisterPayloadType(codecs[r.codec].kind, r.payload_type & 0x7F);
        }
        break;
      case tavro::fuzz::AudioRecord::kRemove:
        dejitter->RemovePayloadType(r.payload_type & 0x7F);
        break;
    }
  }
  for (int i = 0; i < 20; ++i) PullOne(dejitter.get(), &clock);
  DejitterNetworkStatistics stats;
  CHECK_ORACLE(dejitter->NetworkStatistics(&stats) == Dejitter::kOK);
  // A refused packet is a decode call that gave nothing.
  CHECK_ORACLE(stats.decoded_packets + stats.refused_packets <= stats.decode_calls);
  return 0;
}
