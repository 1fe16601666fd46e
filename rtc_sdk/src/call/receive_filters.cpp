#include "rtc_sdk/src/call/receive_filters.h"

namespace tavro {
namespace rtc {

namespace {

ReceiveFilterCreators& installed() {
  static ReceiveFilterCreators creators;
  return creators;
}

// Stand-ins while no transport is installed: everything passes, nothing is
// ever requested or measured. The engine assembly installs the transport's
// real filters before any call, so only the call layer used alone (its own
// tests) gets these.
class PassScreener : public PacketScreener {
 public:
  int onFilterPacket(rtc_packet_t&) override { return 0; }
  int onFilterFrame(SMediaFrame&) override { return 0; }
  void sweep(uint64_t, bool) override {}
  bool getResendSeqList(int, std::set<uint16_t>&) override { return false; }
  void reset() override {}
};

class PassAudioRexfer : public AudioDLinkRexfer {
 public:
  int onFilterPacket(audio_packet_t&) override { return 0; }
  int onFilterFrame(SAudioFrame&) override { return 0; }
  int rtt() const override { return rtt_; }
  void setRtt(int rttMs) override { rtt_ = rttMs; }
  int minRtt() const override { return minRtt_; }
  void setMinRtt(int rttMs) override { minRtt_ = rttMs; }
  void calculateRtt() override {}

 private:
  int rtt_ = 0;
  int minRtt_ = 0;
};

class PassFecVideoStream : public FecVideoStream {
 public:
  int onFilterPacket(video_packet_t&) override { return 0; }
  void updateListenerStat(const protocol::simple_receive_stat_data&) override {}
  void setRtt(int) override {}
};

class PassStreamScreener : public StreamMessageScreener {
 public:
  int onFilterPacket(data_stream_packet_t&) override { return 0; }
  int onFilterPacket(data_stream_rexferred_packet_t&) override { return 0; }
  void sweep(uint64_t, bool) override {}
  bool checkStreamBroken(uint64_t) override { return false; }
  void getResendSeqList(uint64_t, uint16_t, std::vector<uint32_t>&) override {}
  void touch(uint32_t) override {}
};

class SilentListenerStat2 : public ListenerStat2 {
 public:
  void onFilterPacket(rtc_packet_t&) override {}
  bool onListenerStat(uint64_t, uint32_t, protocol::simple_receive_stat_data&) override { return false; }
};

class SilentReceiveStat : public IReceiveStat {
 public:
  void onReceive(uint16_t, uint16_t, uint64_t, uint32_t) override {}
  void reset() override {}
  bool calculate(uint64_t, uint32_t, int32_t, protocol::simple_receive_stat_data&) override { return false; }
};

template <typename T, typename Fallback, typename Fn, typename... A>
std::unique_ptr<T> make(const Fn& fn, A&&... args) {
  std::unique_ptr<T> made;
  if (fn) made = fn(std::forward<A>(args)...);
  if (!made) made.reset(new Fallback());
  return made;
}

}  // namespace

void installReceiveFilterCreators(const ReceiveFilterCreators& creators) { installed() = creators; }
const ReceiveFilterCreators& receiveFilterCreators() { return installed(); }

std::unique_ptr<PacketScreener> makePacketScreener(uint32_t holdMs) {
  return make<PacketScreener, PassScreener>(installed().packetScreener, holdMs);
}
std::unique_ptr<AudioDLinkRexfer> makeAudioDLinkRexfer(CallContext& cc, uint32_t uid, int size) {
  return make<AudioDLinkRexfer, PassAudioRexfer>(installed().audioRexfer, cc, uid, size);
}
std::unique_ptr<FecVideoStream> makeFecVideoStream(CallContext& cc, int streamType, uint32_t uid, int holdMs,
                                                   int depth) {
  return make<FecVideoStream, PassFecVideoStream>(installed().fecVideoStream, cc, streamType, uid, holdMs, depth);
}
std::unique_ptr<StreamMessageScreener> makeStreamMessageScreener(CallContext& cc, uint32_t uid, uint16_t streamId) {
  return make<StreamMessageScreener, PassStreamScreener>(installed().streamMessageScreener, cc, uid, streamId);
}
std::unique_ptr<ListenerStat2> makeListenerStat2(CallContext& cc) {
  return make<ListenerStat2, SilentListenerStat2>(installed().listenerStat2, cc);
}
std::unique_ptr<IReceiveStat> makeReceiveStat(uint32_t deferMs) {
  return make<IReceiveStat, SilentReceiveStat>(installed().receiveStat, deferMs);
}

}  // namespace rtc
}  // namespace tavro
