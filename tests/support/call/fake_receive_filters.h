// Fakes of the per-user receive filters and receive statistics a peer owns,
// installed through the call layer's receive-filter creators. One kit per
// test: it knows every live fake, so a test can script and inspect the ones
// a peer made.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "rtc_sdk/src/call/peer_data_set.h"
#include "rtc_sdk/src/call/receive_filters.h"

namespace tavro {
namespace rtc {
namespace fake_call {

class ReceiveKit;

// Remembers every number it passed; a number seen again is a duplicate.
class FakePacketScreener : public PacketScreener {
 public:
  FakePacketScreener(ReceiveKit& kit, uint32_t holdMs);
  ~FakePacketScreener() override;
  int onFilterPacket(rtc_packet_t& packet) override { return seen(packet.seq); }
  int onFilterFrame(SMediaFrame& frame) override { return seen(frame.seq); }
  void sweep(uint64_t nowMs, bool full) override;
  bool getResendSeqList(int channelIndex, std::set<uint16_t>& seqs) override;
  void reset() override;

  uint32_t holdMs;
  std::set<uint32_t> seqs;
  int sweeps = 0, fullSweeps = 0, resets = 0;
  std::set<uint16_t> resendList;  // what getResendSeqList hands out

 private:
  int seen(uint32_t seq) { return seqs.insert(seq).second ? 0 : 1; }
  ReceiveKit& kit_;
};

class FakeAudioDLinkRexfer : public AudioDLinkRexfer {
 public:
  FakeAudioDLinkRexfer(ReceiveKit& kit, uint32_t uid, int size);
  ~FakeAudioDLinkRexfer() override;
  int onFilterPacket(audio_packet_t&) override { return ++packets, result; }
  int onFilterFrame(SAudioFrame&) override { return ++frames, result; }
  int rtt() const override { return rtt_; }
  void setRtt(int v) override { rtt_ = v; }
  int minRtt() const override { return minRtt_; }
  void setMinRtt(int v) override { minRtt_ = v; }
  void calculateRtt() override { ++calculations; }

  uint32_t uid;
  int size;
  int result = 0;
  int packets = 0, frames = 0, calculations = 0;
  int rtt_ = 0, minRtt_ = 0;

 private:
  ReceiveKit& kit_;
};

class FakeFecVideoStream : public FecVideoStream {
 public:
  FakeFecVideoStream(ReceiveKit& kit, int streamType, uint32_t uid, int holdMs, int depth);
  ~FakeFecVideoStream() override;
  int onFilterPacket(video_packet_t&) override { return ++packets, result; }
  void updateListenerStat(const protocol::simple_receive_stat_data&) override { ++statUpdates; }
  void setRtt(int v) override { rtt = v; }

  int streamType;
  uint32_t uid;
  int holdMs, depth;
  int result = 0;
  int packets = 0, statUpdates = 0, rtt = 0;

 private:
  ReceiveKit& kit_;
};

// Missing numbers are scripted with `missing`; each request hands out at
// most 10 that are due and makes them due again one interval later.
class FakeStreamMessageScreener : public StreamMessageScreener {
 public:
  FakeStreamMessageScreener(ReceiveKit& kit, uint32_t uid, uint16_t streamId);
  ~FakeStreamMessageScreener() override;
  int onFilterPacket(data_stream_packet_t& packet) override;
  int onFilterPacket(data_stream_rexferred_packet_t& packet) override;
  void sweep(uint64_t, bool full) override { ++sweeps, fullSweeps += full; }
  bool checkStreamBroken(uint64_t) override { return broken; }
  void getResendSeqList(uint64_t nowMs, uint16_t intervalMs, std::vector<uint32_t>& seqs) override;
  void touch(uint32_t seq) override { touched.push_back(seq); }

  void setMissing(const std::vector<uint32_t>& seqs);

  uint32_t uid;
  uint16_t streamId;
  bool broken = false;
  std::map<uint32_t, uint64_t> missing;  // seq -> due time
  std::vector<uint16_t> intervals;       // of every request
  std::vector<uint32_t> touched;
  std::set<uint32_t> delivered;
  int rexferred = 0, sweeps = 0, fullSweeps = 0;
  std::function<void()> onDestroyed;

 private:
  ReceiveKit& kit_;
};

// Produces figures for every second that saw a message.
class FakeListenerStat2 : public ListenerStat2 {
 public:
  explicit FakeListenerStat2(ReceiveKit& kit);
  ~FakeListenerStat2() override;
  void onFilterPacket(rtc_packet_t&) override { ++packets, ++pending; }
  bool onListenerStat(uint64_t, uint32_t, protocol::simple_receive_stat_data& stat) override;

  int packets = 0, pending = 0;

 private:
  ReceiveKit& kit_;
};

// Produces figures for every period that saw a packet; jitter as scripted.
class FakeReceiveStat : public IReceiveStat {
 public:
  FakeReceiveStat(ReceiveKit& kit, uint32_t deferMs);
  ~FakeReceiveStat() override;
  void onReceive(uint16_t seq, uint16_t, uint64_t, uint32_t length) override;
  void reset() override { ++resets, pending = 0; }
  bool calculate(uint64_t nowMs, uint32_t periodMs, int32_t limit, protocol::simple_receive_stat_data& stat) override;

  uint32_t deferMs;
  int received = 0, pending = 0, resets = 0;
  uint16_t jitter95 = 0, jitterMax = 0;
  uint8_t lossRate = 0;
  std::vector<uint16_t> seqs;

 private:
  ReceiveKit& kit_;
};

class FakePeerDataSet : public IPeerDataSet {
 public:
  uint32_t subscribedStreams() const override { return streams; }
  void incVersion() override { ++version; }
  uint32_t streams = 7;
  uint32_t version = 1;
};

// Installs creators of the fakes above for its lifetime.
class ReceiveKit {
 public:
  ReceiveKit();
  ~ReceiveKit();
  ReceiveKit(const ReceiveKit&) = delete;
  ReceiveKit& operator=(const ReceiveKit&) = delete;

  // Live fakes, in creation order.
  std::vector<FakePacketScreener*> screeners;
  std::vector<FakeAudioDLinkRexfer*> rexfers;
  std::vector<FakeFecVideoStream*> fecStreams;
  std::vector<FakeStreamMessageScreener*> streamScreeners;
  std::vector<FakeListenerStat2*> streamStats;
  std::vector<FakeReceiveStat*> receiveStats;
  int fecStreamsMade = 0;
  int streamScreenersMade = 0;

  FakeStreamMessageScreener* streamScreener(uint32_t uid, uint16_t streamId) const;
  FakeAudioDLinkRexfer* rexfer(uint32_t uid) const;
  FakeFecVideoStream* fecStream(uint32_t uid) const;

  template <typename T>
  static void drop(std::vector<T*>& list, T* item) {
    for (auto it = list.begin(); it != list.end(); ++it)
      if (*it == item) {
        list.erase(it);
        return;
      }
  }
};

}  // namespace fake_call
}  // namespace rtc
}  // namespace tavro
