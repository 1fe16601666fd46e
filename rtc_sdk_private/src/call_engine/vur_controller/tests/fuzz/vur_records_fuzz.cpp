// libFuzzer entry of what a relay forwards to a joined VUR link, stateful
// within one input: a byte of users the call has online, then a run of
// datagrams, each behind a two-byte length, read through the socket's
// framing check as if from the link's own server (the address a forger
// copies), with a clock step after each. The link builds its media, data
// stream, broadcast, retransmission and session records and hands them on.
// Oracle: the call sees no more users lists than the link asked for.
// With TAVRO_FUZZ_WRITE_SEEDS=DIR it writes its seeds there (datagrams of
// the real packet classes, video carrying frames FFmpeg's x264 coded) and
// ends.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "media_engine/coded_streams.h"
#include "rtc_sdk/src/base/udp_server.h"
#include "rtc_sdk_private/src/call_engine/vur_controller/tests/link_fixture.h"
#include "tests/support/fuzz/fuzz_input.h"

namespace {

using namespace tavro::rtc;
using namespace tavro::rtc::link_test;
namespace p = tavro::rtc::protocol;

// One seed: the online-users byte, then each datagram behind its length
// and a 20 ms clock step.
void WriteSeed(const std::string& path, const std::vector<std::string>& datagrams) {
  std::string seed(1, '\x01');  // uid 9 online
  for (const std::string& d : datagrams) {
    seed += static_cast<char>(d.size() & 0xFF);
    seed += static_cast<char>(d.size() >> 8);
    seed += d;
    seed += '\x14';
  }
  std::ofstream(path, std::ios::binary) << seed;
}

void WriteSeeds(const std::string& dir) {
  tavro::me_test::StreamOptions options;
  options.width = 160;
  options.height = 96;
  options.frames = 4;
  options.params = "bframes=0";
  std::vector<std::string> video, audio, session;
  uint16_t seq = 100;
  for (const tavro::me_test::CodedFrame& f : tavro::me_test::EncodeStream(options)) {
    const std::string frame(f.data.begin(), f.data.end());
    const size_t parts = frame.size() / 900 + 1;
    for (size_t i = 0; i < parts; ++i) {
      p::PVideoData4 v;
      v.cid = 77;
      v.uid = 9;
      v.seq = seq++;
      v.frameId = static_cast<uint32_t>(seq);
      v.packetCount = static_cast<uint16_t>(parts);
      v.packetIndex = static_cast<uint16_t>(i);
      v.streamInfo = f.key ? 0x00 : 0x20;
      v.payload = frame.substr(i * 900, 900);
      video.push_back(tavro::commons::packed_bytes(v));
    }
  }
  for (uint16_t i = 0; i < 6; ++i) {
    p::PAudioData_v3 a;
    a.cid = 77;
    a.uid = 9;
    a.seq = i;
    p::AudioFrame frame;
    frame.seq = i;
    frame.payload = std::string(40, static_cast<char>(0x78 + i));
    a.frames.push_back(frame);
    audio.push_back(tavro::commons::packed_bytes(a));
  }
  p::PUsersStreamInfoRes users;
  users.streams.push_back({9, 5, 1000});
  users.streams.push_back({70000, 1, 1000});
  session.push_back(tavro::commons::packed_bytes(users));
  p::PBroadcastPacket3 state;
  state.cid = 77;
  state.uid = 9;
  state.seq = 1;
  state.payload = std::string("\x0a\x00\x01\x00\x00\x00\x00\x00\x00\x00", 10);
  session.push_back(tavro::commons::packed_bytes(state));
  p::PStreamMessage message;
  message.cid = 77;
  message.uid = 9;
  message.streamId = 0x8001;
  message.seq = 1;
  message.payload = "hello";
  session.push_back(tavro::commons::packed_bytes(message));
  WriteSeed(dir + "/video_h264", video);
  WriteSeed(dir + "/audio_frames", audio);
  WriteSeed(dir + "/users_state_stream", session);
  std::vector<std::string> mixed = session;
  mixed.insert(mixed.end(), video.begin(), video.end());
  mixed.insert(mixed.end(), audio.begin(), audio.end());
  WriteSeed(dir + "/mixed", mixed);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (const char* dir = std::getenv("TAVRO_FUZZ_WRITE_SEEDS")) {
    WriteSeeds(dir);
    std::exit(0);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  static RawServer* server = new RawServer();  // the link's server address; never answers
  if (!server->ok()) std::abort();
  server->drain();  // what the previous input's link sent
  server->got.clear();
  tavro::fuzz::Input in(data, size);
  fake_call::FakeVurCall call;
  call.cid_ = 77;
  call.uid_ = 2;
  const uint8_t online = in.u8();
  for (uint32_t uid = 0; uid < 8; ++uid)
    if ((online >> uid) & 1) call.peerTable.onlinePeers.insert(uid + 9);
  OwnerStub owner;
  std::unique_ptr<VurClient> link(new VurClient(call, owner, 0, nullptr));
  if (link->join(server->address(), "ticket", 2) != 0) std::abort();
  tavro::commons::default_udp_packet_handler framing(
      [&](tavro::commons::udp_server_base* socket, const tavro::commons::ip::sockaddr_t& from,
          tavro::commons::unpacker& u, uint16_t service, uint16_t uri) {
        link->onPacket(socket, from, u, service, uri);
      });
  for (int i = 0; i < 300 && !in.empty(); ++i) {
    const std::vector<uint8_t> datagram = in.bytes(in.u16() % 1500);
    framing(nullptr, server->address(), reinterpret_cast<const char*>(datagram.data()), datagram.size());
    call.advance(in.u8() % 64, 20);
  }
  server->drain();
  if (call.peerTable.streamInfos.size() > server->count(p::PUsersStreamInfoReq::kUri)) std::abort();
  link.reset();
  return 0;
}
