// libFuzzer entry of the video FEC decoder, stateful within one input: a
// run of steps on one decoder (its thread stopped, frames pulled, a
// simulated clock). A step is a frame of the input's bytes coded by the real
// FEC encoder at a level and frame number the input chooses, its packets
// lost, repeated or flipped by the input; a raw packet; a clock step with a
// pull of every ready frame; or a stream-mode change. Oracle: every frame
// pulled fits the output buffer, and after the steps a clean frame on the
// next frame number is restored byte-exact.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "modules/vbfec/fec_decoder.h"
#include "modules/vbfec/fec_encoder.h"
#include "system_wrappers/interface/clock.h"
#include "tests/support/fuzz/fuzz_input.h"

namespace {

using namespace TavroRTC;
using Bytes = std::vector<uint8_t>;
using tavro::fuzz::Input;

FecPacketRecord RecordOf(const Bytes& p, uint32_t frame, int frameType) {
  FecPacketRecord r;
  r.data = p.data();
  r.length = static_cast<int>(p.size());
  r.frame_number = frame;
  r.frame_type = frameType;
  return r;
}

std::vector<Bytes> Encode(const Bytes& frame, uint32_t number, int level) {
  FecEncoder encoder(nullptr);
  int k = 0;
  const int total = encoder.EncodeFrame(frame.data(), static_cast<int>(frame.size()), 1100,
                                        90000 + 3000 * number, &k, number, level);
  std::vector<Bytes> packets;
  for (int i = 0; i < total; ++i) {
    Bytes p(static_cast<size_t>(encoder.packet_length()));
    if (encoder.GetPacket(p.data(), i) > 0) packets.push_back(p);
  }
  return packets;
}

// Pulls every ready frame; the last one restored is kept.
void Drain(FecDecoder& decoder, Bytes* last, uint32_t* lastNumber) {
  for (int i = 0; i < 64; ++i) {
    decoder.TakeNextFrame();
    Bytes out;
    uint32_t number = 0;
    const int n = decoder.RestoreReadyFrame(&out, &number, nullptr);
    if (n == 0) return;
    if (n > FecDecoder::kOutputBytes) std::abort();
    if (n > 0) {
      *last = out;
      *lastNumber = number;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  Input in(data, size);
  SimulatedClock clock(1000000);
  FecDecoder decoder(7, 0, &clock);
  decoder.StopDecodeThread();
  uint32_t number = 0;
  Bytes last;
  uint32_t lastNumber = 0;
  for (int step = 0; step < 200 && !in.empty(); ++step) {
    const uint8_t op = in.u8();
    switch (op & 3) {
      case 0: {  // a coded frame, with losses, repeats and a flipped byte
        number += (op >> 2) & 0x1F;  // 0 follows on, more leaves a gap
        const int level = in.u8() % 5;
        const uint16_t lost = in.u16();
        const uint8_t flip = in.u8();
        const Bytes frame = in.bytes(in.u16() % 20000 + 1);
        std::vector<Bytes> packets = Encode(frame, number, level);
        for (size_t i = 0; i < packets.size(); ++i) {
          if (i < 16 && (lost >> i) & 1) continue;
          if (flip && i == flip % packets.size()) packets[i][flip % packets[i].size()] ^= flip;
          decoder.IncomingPacket(RecordOf(packets[i], number, number == 0 ? 0 : 1));
          if (op & 0x80) decoder.IncomingPacket(RecordOf(packets[i], number, 1));
        }
        ++number;
        break;
      }
      case 1: {  // a packet of the input's bytes
        const int frameType = in.u8() & 1;
        const Bytes p = in.bytes(in.u16() % 1600);
        decoder.IncomingPacket(RecordOf(p, number, frameType));
        break;
      }
      case 2:
        clock.AdvanceMs((op >> 2) * 4);
        Drain(decoder, &last, &lastNumber);
        break;
      default:
        decoder.SetStreamMode((op >> 2) % 4);
        break;
    }
  }
  clock.AdvanceMs(1000);
  Drain(decoder, &last, &lastNumber);

  // The oracle: a clean run of frames after the input's numbers is restored
  // as it was (a damaged packet may have claimed the very next number).
  Bytes clean(3000);
  for (size_t i = 0; i < clean.size(); ++i) clean[i] = static_cast<uint8_t>(i * 7 + 1);
  const int out = decoder.last_output_frame();
  uint32_t next = std::max(number, out < 0 ? 0u : static_cast<uint32_t>(out) + 1) + 1;
  for (int f = 0; f < 5; ++f, ++next) {
    for (const Bytes& p : Encode(clean, next, 1)) decoder.IncomingPacket(RecordOf(p, next, 1));
    clock.AdvanceMs(40);
    last.clear();
    Drain(decoder, &last, &lastNumber);
  }
  if (last.size() < clean.size() || !std::equal(clean.begin(), clean.end(), last.begin()) || lastNumber != next - 1)
    std::abort();
  return 0;
}
