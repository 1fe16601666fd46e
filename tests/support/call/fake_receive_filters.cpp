#include "tests/support/call/fake_receive_filters.h"

#include <memory>

namespace tavro {
namespace rtc {
namespace fake_call {

FakePacketScreener::FakePacketScreener(ReceiveKit& kit, uint32_t hold) : holdMs(hold), kit_(kit) {
  kit_.screeners.push_back(this);
}
FakePacketScreener::~FakePacketScreener() { ReceiveKit::drop(kit_.screeners, this); }
void FakePacketScreener::sweep(uint64_t, bool full) {
  ++sweeps;
  if (full) ++fullSweeps;
}
bool FakePacketScreener::getResendSeqList(int, std::set<uint16_t>& out) {
  out.insert(resendList.begin(), resendList.end());
  return !out.empty();
}
void FakePacketScreener::reset() {
  ++resets;
  seqs.clear();
}

FakeAudioDLinkRexfer::FakeAudioDLinkRexfer(ReceiveKit& kit, uint32_t u, int s) : uid(u), size(s), kit_(kit) {
  kit_.rexfers.push_back(this);
}
FakeAudioDLinkRexfer::~FakeAudioDLinkRexfer() { ReceiveKit::drop(kit_.rexfers, this); }

FakeFecVideoStream::FakeFecVideoStream(ReceiveKit& kit, int type, uint32_t u, int hold, int d)
    : streamType(type), uid(u), holdMs(hold), depth(d), kit_(kit) {
  kit_.fecStreams.push_back(this);
  ++kit_.fecStreamsMade;
}
FakeFecVideoStream::~FakeFecVideoStream() { ReceiveKit::drop(kit_.fecStreams, this); }

FakeStreamMessageScreener::FakeStreamMessageScreener(ReceiveKit& kit, uint32_t u, uint16_t id)
    : uid(u), streamId(id), kit_(kit) {
  kit_.streamScreeners.push_back(this);
  ++kit_.streamScreenersMade;
}
FakeStreamMessageScreener::~FakeStreamMessageScreener() {
  if (onDestroyed) onDestroyed();
  ReceiveKit::drop(kit_.streamScreeners, this);
}
int FakeStreamMessageScreener::onFilterPacket(data_stream_packet_t& packet) {
  return delivered.insert(packet.seq).second ? 0 : 1;
}
int FakeStreamMessageScreener::onFilterPacket(data_stream_rexferred_packet_t& packet) {
  ++rexferred;
  missing.erase(packet.seq);
  return delivered.insert(packet.seq).second ? 0 : 1;
}
void FakeStreamMessageScreener::setMissing(const std::vector<uint32_t>& seqs) {
  missing.clear();
  for (uint32_t s : seqs) missing[s] = 0;
}
void FakeStreamMessageScreener::getResendSeqList(uint64_t nowMs, uint16_t intervalMs, std::vector<uint32_t>& seqs) {
  intervals.push_back(intervalMs);
  size_t taken = 0;
  for (auto& entry : missing) {
    if (taken == 10) break;
    if (entry.second > nowMs) continue;
    seqs.push_back(entry.first);
    entry.second = nowMs + intervalMs;
    ++taken;
  }
}

FakeListenerStat2::FakeListenerStat2(ReceiveKit& kit) : kit_(kit) { kit_.streamStats.push_back(this); }
FakeListenerStat2::~FakeListenerStat2() { ReceiveKit::drop(kit_.streamStats, this); }
bool FakeListenerStat2::onListenerStat(uint64_t, uint32_t, protocol::simple_receive_stat_data& stat) {
  if (pending == 0) return false;
  stat.seqCount = static_cast<uint16_t>(pending);
  pending = 0;
  return true;
}

FakeReceiveStat::FakeReceiveStat(ReceiveKit& kit, uint32_t defer) : deferMs(defer), kit_(kit) {
  kit_.receiveStats.push_back(this);
}
FakeReceiveStat::~FakeReceiveStat() { ReceiveKit::drop(kit_.receiveStats, this); }
void FakeReceiveStat::onReceive(uint16_t seq, uint16_t, uint64_t, uint32_t) {
  ++received;
  ++pending;
  seqs.push_back(seq);
}
bool FakeReceiveStat::calculate(uint64_t, uint32_t, int32_t, protocol::simple_receive_stat_data& stat) {
  if (pending == 0) return false;
  stat.seqCount = static_cast<uint16_t>(pending);
  stat.jitter95 = jitter95;
  stat.jitterMax = jitterMax;
  stat.lossRate = lossRate;
  pending = 0;
  return true;
}

ReceiveKit::ReceiveKit() {
  ReceiveFilterCreators c;
  c.packetScreener = [this](uint32_t hold) { return std::unique_ptr<PacketScreener>(new FakePacketScreener(*this, hold)); };
  c.audioRexfer = [this](CallContext&, uint32_t uid, int size) {
    return std::unique_ptr<AudioDLinkRexfer>(new FakeAudioDLinkRexfer(*this, uid, size));
  };
  c.fecVideoStream = [this](CallContext&, int type, uint32_t uid, int hold, int depth) {
    return std::unique_ptr<FecVideoStream>(new FakeFecVideoStream(*this, type, uid, hold, depth));
  };
  c.streamMessageScreener = [this](CallContext&, uint32_t uid, uint16_t id) {
    return std::unique_ptr<StreamMessageScreener>(new FakeStreamMessageScreener(*this, uid, id));
  };
  c.listenerStat2 = [this](CallContext&) { return std::unique_ptr<ListenerStat2>(new FakeListenerStat2(*this)); };
  c.receiveStat = [this](uint32_t defer) { return std::unique_ptr<IReceiveStat>(new FakeReceiveStat(*this, defer)); };
  installReceiveFilterCreators(c);
}

ReceiveKit::~ReceiveKit() { installReceiveFilterCreators(ReceiveFilterCreators()); }

FakeStreamMessageScreener* ReceiveKit::streamScreener(uint32_t uid, uint16_t streamId) const {
  for (FakeStreamMessageScreener* s : streamScreeners)
    if (s->uid == uid && s->streamId == streamId) return s;
  return nullptr;
}
FakeAudioDLinkRexfer* ReceiveKit::rexfer(uint32_t uid) const {
  for (FakeAudioDLinkRexfer* r : rexfers)
    if (r->uid == uid) return r;
  return nullptr;
}
FakeFecVideoStream* ReceiveKit::fecStream(uint32_t uid) const {
  for (FakeFecVideoStream* f : fecStreams)
    if (f->uid == uid) return f;
  return nullptr;
}

}  // namespace fake_call
}  // namespace rtc
}  // namespace tavro
