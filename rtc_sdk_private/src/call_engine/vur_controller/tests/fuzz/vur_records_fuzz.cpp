// libFuzzer entry of what a relay forwards to a joined VUR link, stateful
// within one input: a byte of users the call has online, then a run of
// datagrams, each behind a two-byte length, read through the socket's
// framing check as if from the link's own server (the address a forger
// copies), with a clock step after each. The link builds its media, data
// stream, broadcast, retransmission and session records and hands them on.
// The video records of user 9 go on as the engine takes them (the chat
// engine's packet record, the user's unpacker in packet mode: RTP, RED with
// ULPFEC, RTX, depacketising) into that user's video receiver, which
// decodes. The audio records of every user go on as the engine takes them
// too (the chat engine's record of each packet and frame, the audio
// engine's receive entry cutting the payload into frames with the coding
// module's frame sizes, the output mixer's player of that user: coding
// module, jitter buffer, decoders, the recorder's file object), with the
// 10 ms playout pulls driven here instead of by a device. Oracles: the call
// sees no more users lists than the link asked for; the audio packets
// refused and inserted are no more than those taken in; after the input a
// good H.264 stream of user 9 from the relay (a key frame a second) still
// decodes within eight seconds, and so does a good Opus tone of user 9 to
// audible audio at the tone's level in the user's file.
// With TAVRO_FUZZ_WRITE_SEEDS=DIR it writes its seeds there (datagrams of
// the real packet classes, video carrying frames FFmpeg's x264 coded, as
// whole frames and as RTP packets of the engine's packetizer; audio
// carrying Opus and AAC-LC coded by the engine's codec wrappers, packed as
// the sender's link packs them) and ends.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "chat_engine/assembly/engine_module_adapters.h"
#include "chat_engine/audio_engine/engine_modules.h"
#include "chat_engine/audio_engine/received_packet_unpacker.h"
#include "chat_engine/engine_seams.h"
#include "chat_engine/output_mixer/output_mixer.h"
#include "chat_engine/parameters/media_engine_parameter_collection.h"
#include "chat_engine/vie/vie_unpacker.h"
#include "media_engine/coded_audio_payloads.h"
#include "media_engine/coded_rtp_packets.h"
#include "media_engine/coded_streams.h"
#include "modules/rtp_rtcp/source/rtp_utility.h"
#include "media_engine/recording_file_object.h"
#include "media_engine_api.h"
#include "rtc_sdk/src/base/config_engine.h"
#include "rtc_sdk/src/base/udp_server.h"
#include "rtc_sdk/src/chat_engine/chat_engine.h"
#include "rtc_sdk_private/src/call_engine/protocol/media_conversion.h"
#include "rtc_sdk_private/src/call_engine/vur_controller/tests/link_fixture.h"
#include "system_wrappers/interface/clock.h"
#include "tests/support/fuzz/fuzz_input.h"
#include "tests/support/fuzz/video_receive_rig.h"

namespace {

using namespace tavro::rtc;
using namespace tavro::rtc::link_test;
namespace p = tavro::rtc::protocol;

constexpr uint32_t kSender = 9;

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

std::vector<tavro::me_test::CodedFrame> H264Frames(int frames) {
  tavro::me_test::StreamOptions options;
  options.width = 160;
  options.height = 96;
  options.frames = frames;
  options.params = "bframes=0";
  return tavro::me_test::EncodeStream(options);
}

// A relay's datagrams of user 9's H.264 stream in packet mode: one RTP
// packet of the engine's packetizer each, the link sequence from `seq`.
std::vector<std::string> RtpVideoDatagrams(const std::vector<tavro::me_test::CodedFrame>& frames, uint16_t seq,
                                           uint16_t rtpSeq, uint32_t timestamp) {
  tavro::me_test::RtpVideoOptions options;
  options.ssrc = kSender;
  options.firstSequence = rtpSeq;
  options.firstTimestamp = timestamp;
  std::vector<std::string> out;
  for (const tavro::me_test::RtpVideoPacket& packet : tavro::me_test::PacketizeStream(frames, options)) {
    p::PVideoData4 v;
    v.cid = 77;
    v.uid = kSender;
    v.seq = seq++;
    v.frameId = static_cast<uint32_t>(packet.frame + 1);
    v.packetCount = static_cast<uint16_t>(packet.count);
    v.packetIndex = static_cast<uint16_t>(packet.index);
    v.streamInfo = packet.key ? 0x00 : 0x20;
    v.videoInfo1 = 2;   // a standard codec
    v.videoInfo3 = 10;  // the packetization version
    v.payload.assign(packet.bytes.begin(), packet.bytes.end());
    out.push_back(tavro::commons::packed_bytes(v));
  }
  return out;
}

// A relay's datagrams of user 9's audio as the sender's link packs them:
// one coded payload a packet, one frame each, the packet and frame numbers
// from `seq`, the time stamps from `timestamp` in steps of `step`.
std::vector<std::string> AudioDatagrams(const std::vector<std::string>& payloads, uint8_t codec, uint16_t seq,
                                        uint32_t timestamp, uint32_t step) {
  std::vector<std::string> out;
  for (const std::string& payload : payloads) {
    SAudioPacket packet;
    auto frame = std::make_shared<SAudioFrame>();
    frame->uid = kSender;
    frame->seq = seq;
    frame->codec = codec;
    frame->mediaTs = timestamp;
    frame->payload = payload;
    packet.frames.push_back(frame);
    p::PAudioData_v3 v;
    p::fillAudioData3(77, kSender, seq, static_cast<uint16_t>(seq * 40), packet, v);
    out.push_back(tavro::commons::packed_bytes(v));
    ++seq;
    timestamp += step;
  }
  return out;
}

constexpr double kToneHz = 1000;
constexpr double kToneAmplitude = 0.25;  // -12 dBFS

// Engine payloads of the tone in Opus: two 20 ms frames each (time stamps
// 640 apart at 16 kHz).
std::vector<std::string> OpusTonePayloads(int packets) {
  tavro::me_test::TonePayloads tone(kToneHz, kToneAmplitude);
  std::vector<std::string> out;
  uint32_t timestamp = 0;
  for (int i = 0; i < packets && tone.ok(); ++i) out.push_back(tone.Next(&timestamp));
  return out;
}

void WriteSeeds(const std::string& dir) {
  std::vector<std::string> video, audio, session;
  uint16_t seq = 100;
  const std::vector<tavro::me_test::CodedFrame> frames = H264Frames(4);
  for (const tavro::me_test::CodedFrame& f : frames) {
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
  std::vector<std::string> rtp = RtpVideoDatagrams(frames, 300, 1000, 90000);
  WriteSeed(dir + "/video_h264_rtp", rtp);
  // Damaged copies in between: a flipped byte in each third datagram.
  std::vector<std::string> damaged;
  for (size_t i = 0; i < rtp.size(); ++i) {
    damaged.push_back(rtp[i]);
    if (i % 3 == 1) {
      std::string d = rtp[i];
      d[d.size() / 2] = static_cast<char>(d[d.size() / 2] ^ 0x5A);
      damaged.push_back(d);
    }
  }
  WriteSeed(dir + "/video_h264_rtp_damaged", damaged);

  // Audio as a sender's engine codes and its link packs it: Opus in v3
  // packets and in the older single-payload packets, AAC-LC units one frame
  // a packet (flags, level and a frame byte of one frame before the unit),
  // and damaged Opus copies in between.
  const std::vector<std::string> opus = AudioDatagrams(OpusTonePayloads(12), 120, 500, 64000, 640);
  WriteSeed(dir + "/audio_opus", opus);
  std::vector<std::string> opusV2;
  uint32_t timestamp = 64000;
  for (const std::string& payload : OpusTonePayloads(8)) {
    audio_packet_t rec;
    rec.seq = static_cast<uint32_t>(600 + opusV2.size());
    rec.codec = 120;
    rec.mediaTs = timestamp;
    rec.payload = payload;
    timestamp += 640;
    p::PAudioData_v2 v;
    p::fillAudioData(77, kSender, rec, v);
    opusV2.push_back(tavro::commons::packed_bytes(v));
  }
  WriteSeed(dir + "/audio_opus_v2", opusV2);
  std::vector<std::string> aac;
  for (const std::string& unit : tavro::me_test::AacLcTone(1, 10, kToneHz, kToneAmplitude))
    aac.push_back(std::string("\x00\x28\x10", 3) + unit);
  WriteSeed(dir + "/audio_aaclc", AudioDatagrams(aac, 75, 700, 96000, 1024));
  // Damaged in between, each packed as the link packs it: a flipped byte
  // inside the coded frames, the last frame cut short, and a frame byte
  // that claims more frames than the payload carries.
  const std::vector<std::string> payloads = OpusTonePayloads(12);
  std::vector<std::string> broken;
  for (size_t i = 0; i < payloads.size(); ++i) {
    broken.push_back(payloads[i]);
    if (i % 3 != 1) continue;
    std::string flipped = payloads[i];
    flipped[flipped.size() - 5] = static_cast<char>(flipped[flipped.size() - 5] ^ 0x5A);
    std::string cut = payloads[i].substr(0, payloads[i].size() - 7);
    std::string more = payloads[i];
    more[2] = '\x50';
    broken.insert(broken.end(), {flipped, cut, more});
  }
  WriteSeed(dir + "/audio_opus_damaged", AudioDatagrams(broken, 120, 500, 64000, 640));
}

// User 9's video as the engine receives it: the chat engine's packet record
// into the user's unpacker (packet mode), its payloads into the user's
// receiver. The stream a good sender goes on with starts past the newest
// RTP numbers the input carried.
class EngineVideo : public TavroRTC::UnpackerObserver {
 public:
  EngineVideo() : rig_(kSender, false, false, false), unpacker_(1, nullptr, &rig_.clock) {
    unpacker_.SetPacketObserver(static_cast<TavroRTC::UnpackerObserver*>(this));
    for (int i = 0; i < 3; ++i) {
      TavroRTC::VideoCodec codec;
      if (TavroRTC::VCMCodecDataBase::Codec(&rig_.parameters.config, i, &codec)) unpacker_.RegisterReceiveCodec(codec);
    }
    unpacker_.StartReceive();
  }

  void Take(tavro::rtc::video_packet_t& record) {
    if (record.uid != kSender || record.payload.empty()) return;
    tavro::media::IVideoListener::PacketInfo info;
    tavro::rtc::che::ChatEngine::toVideoPacketInfo(record, info);
    TavroRTC::RTPHeader header{};
    if (TavroRTC::RtpUtility::RTPHeaderParser(info.payload, info.length).Parse(header)) {
      if (static_cast<int16_t>(header.sequenceNumber - lastSeq_) > 0) lastSeq_ = header.sequenceNumber;
      if (static_cast<int32_t>(header.timestamp - newestTimestamp_) > 0) newestTimestamp_ = header.timestamp;
    }
    unpacker_.IncomingVideoPacket(kSender, info.payload, info.length, rig_.clock.TimeInMilliseconds(), nullptr, 0,
                                  info);
  }
  void Advance(int ms) {
    rig_.clock.AdvanceMs(ms);
    rig_.DecodeAll();
  }
  int pictures() const { return rig_.pictures.count; }
  uint16_t nextSeq() const { return static_cast<uint16_t>(lastSeq_ + 100); }
  uint32_t nextTimestamp() const { return newestTimestamp_ + 450000; }

  int32_t OnReceivePayload(uint32_t, const uint8_t* payload, uint16_t size, const TavroRTC::TavroRtcRTPHeader& header,
                           int) override {
    return rig_.receiver->ReceivePayload(payload, size, header, 0);
  }
  void OnUserFecDecoderCreated(uint32_t, TavroRTC::BcManager*) override {}
  int32_t OnInitializeDecoder(int32_t, int8_t, const char*, int, uint8_t, uint32_t) override { return 0; }
  void OnWebStreamRepublished(uint32_t) override {}

 private:
  tavro::fuzz::VideoReceiveRig rig_;
  TavroRTC::ViEUnpackerImpl unpacker_;
  uint16_t lastSeq_ = 0;
  uint32_t newestTimestamp_ = 0;
};

// Every user's audio as the engine receives it: the chat engine's record of
// each audio packet or frame, the audio engine's receive entry into the
// output mixer, whose player of each user decodes for the recorder's file
// object. The 10 ms playout pulls (48 kHz stereo, as a device asks) are
// ours, on a simulated clock.
class EngineAudio {
 public:
  EngineAudio() : unpacker_(1) {
    parameters_.writeInt("che.audio.audioSampleRate", 48000);
    context_.parameters = &parameters_;
    context_.owner = nullptr;
    ::RegisterICMFileObserver(&files_);
    table_.reset(tavro::media::CreateEngineCodingModule(&context_, 1));
    mixer_.reset(TavroRTC::CreateEngineOutputMixerOn(1, &context_, &clock_));
    if (!table_ || !mixer_) std::abort();
  }
  ~EngineAudio() {
    mixer_.reset();
    ::RegisterICMFileObserver(nullptr);
  }

  void Take(const audio_packet_t& record) { Receive(tavro::rtc::che::ChatEngine::toAudioPacketInfo(record)); }
  void Take(const SAudioPacket& packet) {
    for (const std::shared_ptr<SAudioFrame>& frame : packet.frames)
      if (frame) Receive(tavro::rtc::che::ChatEngine::toAudioPacketInfo(*frame));
  }
  void Advance(int ms) {
    for (due_ += ms; due_ >= 10; due_ -= 10) {
      uint32_t out = 0;
      mixer_->PullPlayoutAudio(480, 4, 2, 48000, block_, out);
      clock_.AdvanceMs(10);
    }
  }
  const TavroRTC::ReceivedPacketUnpacker::Counts& counts() const { return unpacker_.counts(); }
  uint64_t taken() const { return taken_; }
  // Past the newest numbers user 9's audio carried.
  uint16_t nextSeq() const { return static_cast<uint16_t>(lastSeq_ + 100); }
  uint32_t nextTimestamp() const { return newestTimestamp_ + 160000; }
  // The decoded samples user 9's file object was handed so far.
  size_t decoded() {
    tavro::me_test::RecordingFileObject* file = files_.file(kSender);
    return file ? file->audio.size() : 0;
  }
  // The tone's level (dBFS) over the last 100 ms of user 9's decoded audio
  // after sample `from`; -200 when there is less than that.
  double ToneLevelSince(size_t from) {
    tavro::me_test::RecordingFileObject* file = files_.file(kSender);
    if (!file || file->last_channels < 1 || file->last_channels > 2) return -200;
    const size_t channels = file->last_channels;
    const size_t need = 4800 * channels;
    if (file->audio.size() < from + need) return -200;
    std::vector<int16_t> mono;
    for (size_t i = file->audio.size() - need; i < file->audio.size(); i += channels) mono.push_back(file->audio[i]);
    return tavro::me_test::ToneLevelDb(mono, 48000, kToneHz);
  }

 private:
  void Receive(const tavro::rtc::che::ChatEngine::AudioPacketInfo& info) {
    ++taken_;
    if (info.uid == kSender) {
      if (static_cast<int16_t>(info.seq - lastSeq_) > 0) lastSeq_ = info.seq;
      if (static_cast<int32_t>(info.timestamp - newestTimestamp_) > 0) newestTimestamp_ = info.timestamp;
    }
    unpacker_.Unpack(table_.get(), *mixer_, info.uid, info.data, info.length, static_cast<uint8_t>(info.codec),
                     info.timestamp, info.seq);
  }

  TavroRTC::SimulatedClock clock_{1000000};
  tavro::base::ConfigEngine registry_;
  tavro::media::MediaEngineParameterCollection parameters_{&registry_};
  tavro::media::MediaEngineContext context_;
  tavro::me_test::RecordingFileObserver files_;
  std::unique_ptr<TavroRTC::EngineCodingModule> table_;
  std::unique_ptr<TavroRTC::EngineOutputMixer> mixer_;
  TavroRTC::ReceivedPacketUnpacker unpacker_;
  int16_t block_[960] = {};
  int due_ = 0;
  uint64_t taken_ = 0;
  uint16_t lastSeq_ = 0;
  uint32_t newestTimestamp_ = 0;
};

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
  EngineVideo engine;
  EngineAudio audio;
  size_t taken = 0, audioTaken = 0, framesTaken = 0;
  auto deliver = [&](const std::vector<uint8_t>& datagram, int steps) {
    framing(nullptr, server->address(), reinterpret_cast<const char*>(datagram.data()), datagram.size());
    call.advance(static_cast<uint64_t>(steps), 20);
    for (; taken < call.log.video.size(); ++taken) engine.Take(call.log.video[taken]);
    for (; audioTaken < call.log.audio.size(); ++audioTaken) audio.Take(call.log.audio[audioTaken]);
    for (; framesTaken < call.log.audio3.size(); ++framesTaken) audio.Take(call.log.audio3[framesTaken]);
    engine.Advance(steps);
    audio.Advance(steps);
  };
  for (int i = 0; i < 300 && !in.empty(); ++i) {
    const std::vector<uint8_t> datagram = in.bytes(in.u16() % 1500);
    deliver(datagram, in.u8() % 64);
  }
  server->drain();
  if (call.peerTable.streamInfos.size() > server->count(p::PUsersStreamInfoReq::kUri)) std::abort();
  if (audio.counts().refused + audio.counts().inserted > audio.taken()) std::abort();

  // A good stream after whatever came before: user 9 is online and its
  // relay goes on past the input's numbers, a key frame each second.
  call.peerTable.onlinePeers.insert(kSender);
  static const std::vector<tavro::me_test::CodedFrame> frames = H264Frames(4);
  engine.Advance(5000);
  const int before = engine.pictures();
  const uint16_t rtpSeq = engine.nextSeq();
  const uint32_t timestamp = engine.nextTimestamp();
  for (int round = 0; round < 8 && engine.pictures() == before; ++round) {
    const std::vector<std::string> good =
        RtpVideoDatagrams(frames, static_cast<uint16_t>(1000 + 100 * round),
                          static_cast<uint16_t>(rtpSeq + 100 * round), timestamp + 90000u * static_cast<uint32_t>(round));
    for (const std::string& d : good) deliver(std::vector<uint8_t>(d.begin(), d.end()), 1);
    engine.Advance(1000);
  }
  if (engine.pictures() == before) std::abort();

  // And a good Opus tone of user 9 past the input's audio numbers, after a
  // second of silence: within eight seconds the last 100 ms of the user's
  // decoded audio carry the tone at its level (concealment would fade).
  static const std::vector<std::string> tone = OpusTonePayloads(25);  // 1 s
  audio.Advance(1000);
  const size_t from = audio.decoded();
  const uint16_t audioSeq = audio.nextSeq();
  const uint32_t audioTimestamp = audio.nextTimestamp();
  bool heard = false;
  for (int round = 0; round < 8 && !heard; ++round) {
    const std::vector<std::string> good =
        AudioDatagrams(tone, 120, static_cast<uint16_t>(audioSeq + 25 * round),
                       audioTimestamp + 16000u * static_cast<uint32_t>(round), 640);
    for (const std::string& d : good) deliver(std::vector<uint8_t>(d.begin(), d.end()), 40);
    heard = audio.ToneLevelSince(from) > -16;
  }
  if (!heard) std::abort();
  link.reset();
  return 0;
}
