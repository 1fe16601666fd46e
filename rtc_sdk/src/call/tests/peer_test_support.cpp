#include "rtc_sdk/src/call/tests/peer_test_support.h"

namespace tavro {
namespace rtc {
namespace testing {

namespace {
std::string b(bool v) { return v ? "1" : "0"; }
std::string n(long long v) { return std::to_string(v); }
}  // namespace

PeerEvents::PeerEvents(CallContext::SignalCollection& s) {
  s.peerJoined.connect(this, [this](uint32_t u, int e) { add("joined " + n(u) + " " + n(e)); });
  s.peerOffline.connect(this, [this](uint32_t u, const std::string& t, int r) {
    add("offline " + n(u) + " " + t + " " + n(r));
  });
  s.remoteAudioMute.connect(this, [this](uint32_t u, bool v) { add("remoteAudioMute " + n(u) + " " + b(v)); });
  s.remoteVideoMute.connect(this, [this](uint32_t u, bool v) { add("remoteVideoMute " + n(u) + " " + b(v)); });
  s.remoteVideoEnable.connect(this, [this](uint32_t u, bool v) { add("remoteVideoEnable " + n(u) + " " + b(v)); });
  s.remoteLocalVideoEnable.connect(this, [this](uint32_t u, bool v) {
    add("remoteLocalVideoEnable " + n(u) + " " + b(v));
  });
  s.peerLocalAudioMute.connect(this, [this](uint32_t u, bool v) { add("localAudioMute " + n(u) + " " + b(v)); });
  s.peerLocalVideoMute.connect(this, [this](uint32_t u, bool v) { add("localVideoMute " + n(u) + " " + b(v)); });
  s.peerExpectedStreamType.connect(this, [this](int u, int t) { add("expectedStream " + n(u) + " " + n(t)); });
  s.peerAudioMuteState.connect(this, [this](uint32_t u, bool m, bool l, bool r) {
    add("audioState " + n(u) + " " + b(m) + b(l) + b(r));
  });
  s.peerVideoMuteState.connect(this, [this](uint32_t u, bool m, bool l, bool r) {
    add("videoState " + n(u) + " " + b(m) + b(l) + b(r));
  });
  s.firstRemoteAudioFrame.connect(this, [this](uint32_t u, int e) { add("firstAudio " + n(u) + " " + n(e)); });
  s.tracedFirstRemoteAudio.connect(this, [this](uint32_t u, int c) { add("tracedAudio " + n(u) + " " + n(c)); });
  s.tracedFirstRemoteVideo.connect(this, [this](uint32_t u, int c) { add("tracedVideo " + n(u) + " " + n(c)); });
  s.tracedFirstRemoteDataStream.connect(this, [this](uint32_t u, int id) {
    add("tracedStream " + n(u) + " " + n(id));
  });
  s.peerSubscriptionChange.connect(this, [this](uint32_t u, uint8_t o, uint8_t nw, int p) {
    add("subscription " + n(u) + " " + n(o) + " " + n(nw) + " " + n(p));
  });
  s.audioReceiveStatistics.connect(this, [this](uint32_t u, const protocol::S2LInfo& i) {
    add("audioStats " + n(u) + " " + n(i.seqCount) + " delay " + n(i.delay));
  });
  s.videoReceiveStatistics.connect(this, [this](uint32_t u, const protocol::S2LInfo& i) {
    add("videoStats " + n(u) + " " + n(i.seqCount));
  });
  s.receiveJitter.connect(this, [this](uint32_t u, int a, int v, int m) {
    add("jitter " + n(u) + " " + n(a) + " " + n(v) + " " + n(m));
  });
  s.dataStreamReceiveStatistics.connect(this, [this](uint32_t u, uint16_t id, const protocol::simple_receive_stat_data& r) {
    add("streamStats " + n(u) + " " + n(id) + " " + n(r.seqCount));
  });
  s.dataSetVersionChanged.connect(this, [this] { add("dataSetChanged"); });
}

int PeerEvents::count(const std::string& prefix) const {
  int c = 0;
  for (const std::string& l : lines)
    if (l.rfind(prefix, 0) == 0) ++c;
  return c;
}

void PeerLayerTest::SetUp() {
  LogFileTest::SetUp();
  fake_call::installFakeCallServices(&services_);
  call_.reset(new CallContext(host_, dir_));
  call_->impl().peerDataSet = &dataSet_;
  // A communication channel: the plain video path and web-user rules apply.
  ASSERT_EQ(host_.set("{\"rtc.channel_profile\":0}"), 0);
  events_.reset(new PeerEvents(call_->signals()));
}

void PeerLayerTest::TearDown() {
  events_.reset();
  call_.reset();
  fake_call::installFakeCallServices(nullptr);
  LogFileTest::TearDown();
}

void PeerLayerTest::join(bool linkUp) {
  protocol::CmdJoinChannel cmd;
  cmd.channelKey = "abcdefgh";
  cmd.channelName = "room";
  cmd.uid = 7;
  cmd.startTs = static_cast<int64_t>(now());
  ASSERT_EQ(call_->joinChannel(cmd), 0);
  ASSERT_TRUE(call_->impl().peerManager);
  call_->impl().cid = 4242;
  call_->impl().joined = linkUp;
  call_->signals().joinSuccess.emit(0);
}

audio_packet_t PeerLayerTest::audio(uint32_t uid, uint32_t seq, uint8_t sourceKind) {
  audio_packet_t p;
  p.uid = uid;
  p.seq = seq;
  p.mediaTs = seq * 960;  // 20 ms frames at 48 kHz
  p.recvTs = static_cast<int64_t>(now());
  p.sourceKind = sourceKind;
  p.codec = 1;
  p.payload = "audio";
  return p;
}

SAudioFrame PeerLayerTest::frame(uint32_t uid, uint16_t seq, uint8_t flags) {
  SAudioFrame f;
  f.uid = uid;
  f.seq = seq;
  f.mediaTs = seq * 960u;
  f.recvTs = static_cast<int64_t>(now());
  f.flags = flags;
  f.codec = 1;
  f.payload = std::string(72, 'a');
  return f;
}

video_packet_t PeerLayerTest::video(uint32_t uid, uint32_t seq, uint8_t streamType, uint8_t sourceKind) {
  video_packet_t p;
  p.uid = uid;
  p.seq = seq;
  p.recvTs = static_cast<int64_t>(now());
  p.streamType = streamType;
  p.sourceKind = sourceKind;
  p.codec = 2;
  p.payload = "video";
  return p;
}

namespace {
// A message and its retransmission carry the same fields.
template <typename Packet>
Packet streamPacket(uint32_t uid, uint16_t streamId, uint32_t seq, const std::string& payload, uint64_t now) {
  Packet p;
  p.uid = uid;
  p.seq = seq;
  p.streamId = streamId;
  p.recvTs = static_cast<int64_t>(now);
  p.payload = payload;
  return p;
}
}  // namespace

data_stream_packet_t PeerLayerTest::message(uint32_t uid, uint16_t streamId, uint32_t seq, const std::string& payload) {
  return streamPacket<data_stream_packet_t>(uid, streamId, seq, payload, now());
}

data_stream_rexferred_packet_t PeerLayerTest::rexferred(uint32_t uid, uint16_t streamId, uint32_t seq,
                                                        const std::string& payload) {
  return streamPacket<data_stream_rexferred_packet_t>(uid, streamId, seq, payload, now());
}

void PeerLayerTest::announce(std::initializer_list<uint32_t> uids) {
  protocol::PUsersStreamInfoRes list;
  for (uint32_t uid : uids) list.streams.push_back({uid, 0, now()});
  pm().updateUsersStreamInfo(list, 0, 0);
}

broadcast_packet_t PeerLayerTest::broadcast(uint32_t uid, uint32_t seq) {
  broadcast_packet_t p;
  p.uid = uid;
  p.seq = seq;
  p.recvTs = static_cast<int64_t>(now());
  p.sentTs = seq;  // two records of a sender differ at least in their time
  p.payload = "state";
  return p;
}

}  // namespace testing
}  // namespace rtc
}  // namespace tavro
