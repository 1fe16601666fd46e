// The audio coding module's receiver as a remote sender and the engine's
// codec settings drive it: a script of packets over every codec of the
// codec table, runs of 10 ms pulls at the output rate the first byte picks,
// and codec re-registrations (another payload type or channel count) and
// removals in between. Oracle: every pull that succeeds fills one 10 ms
// frame at the asked rate with one or two channels.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "acm_codec_database.h"
#include "acm_receiver.h"
#include "modules/utility/interface/audio_frame.h"
#include "system_wrappers/interface/clock.h"
#include "tests/support/fuzz/audio_packet_script.h"

namespace {

using namespace TavroRTC;
using TavroRTC::acm2::ACMCodecDB;

void Check(bool ok) {
  if (!ok) std::abort();
}

constexpr int kOutputRates[] = {-1, 8000, 16000, 32000, 44100, 48000};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace TavroRTC;
  if (size < 1) return 0;
  const int output_rate = kOutputRates[data[0] % 6];
  SimulatedClock clock(1000000);
  acm2::AcmReceiver::Config config;
  config.clock = &clock;
  acm2::AcmReceiver receiver(config);
  for (int id = 0; id < ACMCodecDB::kNumCodecs; ++id) {
    CodecInst codec;
    ACMCodecDB::EntryAt(id, &codec);
    receiver.AddCodec(id, static_cast<uint8_t>(codec.payload_type), codec.channels, nullptr);
  }
  if (data[0] & 0x80) receiver.EnableNack(250);

  tavro::fuzz::AudioScriptReader reader(data + 1, size - 1);
  tavro::fuzz::AudioRecord r;
  uint16_t sequence = 7;
  uint32_t timestamp = 123456;
  int pulls = 0;
  AudioFrame frame;
  while (reader.Next(&r) && pulls < 3000) {
    switch (r.kind) {
      case tavro::fuzz::AudioRecord::kPacket: {
        TavroRtcRTPHeader header;
        if (r.codec < ACMCodecDB::kNumCodecs) {
          CodecInst codec;
          ACMCodecDB::EntryAt(r.codec, &codec);
          header.header.payloadType = static_cast<uint8_t>(codec.payload_type);
        } else {
          header.header.payloadType = r.codec & 0x7F;
        }
        sequence = static_cast<uint16_t>(sequence + r.sequence_step);
        timestamp += static_cast<uint32_t>(r.timestamp_step);
        header.header.sequenceNumber = sequence;
        header.header.timestamp = timestamp;
        header.header.ssrc = 0xA11CE;
        receiver.InsertPacket(header, r.length ? r.payload : nullptr, static_cast<int>(r.length),
                              0);
        break;
      }
      case tavro::fuzz::AudioRecord::kPulls:
        for (int i = 0; i < r.pulls; ++i, ++pulls) {
          int carried = 0;
          bool first = false;
          if (receiver.GetAudio(output_rate, &frame, carried, first) == 0) {
            if (output_rate > 0) Check(frame.samples_per_channel_ == output_rate / 100);
            Check(frame.num_channels_ == 1 || frame.num_channels_ == 2);
          }
          clock.AdvanceMs(10);
        }
        break;
      case tavro::fuzz::AudioRecord::kRegister:
        receiver.AddCodec(r.codec % ACMCodecDB::kNumCodecs, r.payload_type & 0x7F,
                          1 + r.channels % 2, nullptr);
        break;
      case tavro::fuzz::AudioRecord::kRemove:
        receiver.RemoveCodec(r.payload_type & 0x7F);
        break;
    }
  }
  return 0;
}
