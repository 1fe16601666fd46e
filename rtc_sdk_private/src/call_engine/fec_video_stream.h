// Receive-side screen of one remote user's video of one stream type: a
// window of packet slots starting at a frame boundary drops duplicates and
// misfits, asks for missing packets every 25 ms with backed-off repeats,
// stops asking once an FEC-protected frame can be rebuilt, and raises the
// user's minimum playout delay step by step. The 25 ms pass runs only while
// a request is pending; expired slots go whenever the window is used.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

#include "rtc_sdk/src/base/io_engine.h"
#include "rtc_sdk/src/base/log.h"
#include "rtc_sdk/src/base/rtc_clock.h"
#include "rtc_sdk/src/call/receive_filters.h"

namespace tavro {
namespace rtc {

struct NewVideoPacket {
  uint16_t seq = 0;
  uint16_t sentTs16 = 0;
  uint32_t frameId = 0;
  uint8_t packetCount = 0;
  uint8_t packetIndex = 0;
  uint8_t frameTypeBits = 0;  // high nibble 0: key frame
  uint8_t codec = 0;          // 1: every packet is a frame of its own
  uint8_t videoFlag = 0;
  uint8_t codecVariant = 0;
  uint16_t fecFlags = 0;
  uint32_t reserved = 0;
  uint64_t digest = 0;  // of the payload: copies of one packet are equal in it
};

class VideoStreamInterface {
 public:
  virtual int64_t GetLastActiveMs() = 0;
  virtual bool IsActiveSince(int64_t ms) = 0;
  virtual bool GetLastIntraPacket(const NewVideoPacket** out, uint16_t* packetCount) = 0;
  virtual bool GetPacket(uint16_t seq, const NewVideoPacket** out) = 0;
  virtual bool AddPacket(int64_t nowMs, bool retransmitted, uint32_t echoTs, const NewVideoPacket& p) = 0;
  virtual int GetPacketsToRetransmit(int64_t nowMs, std::vector<uint16_t>* out, uint64_t max) = 0;
  virtual ~VideoStreamInterface() = default;
};

struct FrameInfo {
  uint16_t startSeq = 0;
  uint16_t endSeq = 0;  // one past the last
  uint32_t frameId = 0xFFFFFFFF;
  uint8_t receivedCount = 0;
  uint8_t neededCount = 0;
  bool complete = false;
};

namespace transport {

class FecVideoStream : public rtc::FecVideoStream, public VideoStreamInterface {
 public:
  using Schedule = std::multimap<int64_t, uint16_t>;

  struct video_packet {
    uint8_t flags = 0;  // bit 1 received, bit 2 cleared when received, bits 3-7 requests made
    int64_t createdMs = 0;
    bool scheduled = false;
    Schedule::iterator schedule;
    uint32_t frameId = 0xFFFFFFFF;
    NewVideoPacket packet;
    uint64_t arrival = 0;  // the stream's count of taken packets when it was taken
    uint64_t missingSince = 0;  // that count when the slot was found missing
    bool received() const { return (flags & 0x2) != 0; }
    int requests() const { return flags >> 3; }
  };
  // The most requests a slot's flags can count.
  static constexpr int kMaxRequestCount = 31;

  FecVideoStream(CallContext& cc, uint32_t streamType, uint32_t uid, uint32_t expireMs, int fecMaxTries);

  int onFilterPacket(video_packet_t& packet) override;
  void updateListenerStat(const protocol::simple_receive_stat_data&) override {}
  // The stream measures its own round trip from the echoed request times.
  void setRtt(int) override {}

  int64_t GetLastActiveMs() override { return lastActiveMs_; }
  bool IsActiveSince(int64_t ms) override { return lastActiveMs_ >= ms; }
  bool GetLastIntraPacket(const NewVideoPacket** out, uint16_t* packetCount) override;
  bool GetPacket(uint16_t seq, const NewVideoPacket** out) override;
  bool AddPacket(int64_t nowMs, bool retransmitted, uint32_t echoTs, const NewVideoPacket& p) override;
  int GetPacketsToRetransmit(int64_t nowMs, std::vector<uint16_t>* out, uint64_t max) override;
  void Reset();
  void onRexferTimer();
  void onStatsTimer();

  static NewVideoPacket fromRecord(const video_packet_t& record);
  static bool isFecProtected(const NewVideoPacket& p);

  // For tests and diagnostics.
  int baseSeq() const { return baseSeq_; }
  int lastSeq() const { return lastSeq_; }
  size_t windowSize() const { return pkts_.size(); }
  int maxTries() const { return maxTries_; }
  int srtt() const { return srtt_; }
  int rttVar() const { return rttVar_; }
  int currentDelay() const { return currentDelay_; }
  bool rampingDelay() const { return rampingDelay_; }
  size_t frameInfoCount() const { return frameInfos_.size(); }
  bool rexferPassRunning() const { return rexferTimer_->running(); }
  // Due time of `seq`'s pending request; false when none.
  bool scheduledAt(uint16_t seq, int64_t& dueMs) const;
  const video_packet* slot(uint16_t seq) const;
  uint64_t retakenSlots() const { return retakenLines_.total(); }
  uint64_t refusedCopies() const { return copyLines_.total(); }
  uint64_t refusedMisfits() const { return misfitLines_.total(); }
  uint64_t reopenedSlots() const { return reopenedLines_.total(); }

 private:
  bool AddPacketInternal(int64_t now, bool retransmitted, uint32_t echoTs, const NewVideoPacket& p);
  bool InitializeFirstFrame(int64_t now, const NewVideoPacket& p);
  bool AddAdvancedPacket(int64_t now, uint16_t seq, const NewVideoPacket& p);
  bool AddNormalPacket(int64_t now, uint16_t seq, const NewVideoPacket& p);
  // A damaged low bit moves a copy by less than this; the search stays
  // bounded however many copies a forger sends.
  static constexpr int kReach = 64;
  // The slot takes `p`, the latest packet to arrive.
  void take(video_packet& slot, const NewVideoPacket& p);
  // Gives up a slot a copy took, to be asked for.
  void reopen(int64_t now, video_packet& slot);
  // True when `held`, in the slot of `seq`, equals the packet of another
  // slot nearby that was taken before it: a copy whose sequence number
  // alone was damaged.
  bool copyOfAnotherSlot(uint16_t seq, const NewVideoPacket& held);
  struct Neighbours {
    const video_packet* twin = nullptr;    // holds the same packet as `p`
    const video_packet* misfit = nullptr;  // of `p`'s frame, which `p` does not fit
  };
  // The first of each among the received slots near `p.seq`, not its own,
  // in one pass: a misfit is a copy whose frame fields were damaged outside
  // the payload.
  Neighbours neighboursOf(const NewVideoPacket& p);
  void UpdateFrameInfo(const NewVideoPacket& p, bool newFrame);
  void ScheduleRetransmission(int64_t now, uint16_t seq, bool fecProtected, uint16_t start, uint16_t end);
  void EraseExpiredPackets(int64_t now);
  // Zeroes the round-trip estimate once requests went unanswered too long;
  // true when this pass is such a restart.
  bool restartEstimateIfUnanswered(int64_t now);
  void cache_last_intra_frame(const NewVideoPacket& p);
  void completeFrame(const FrameInfo& info);
  void unschedule(video_packet& slot);
  void setVideoJitterBuffer(uint32_t uid, int delay);
  video_packet* slotOf(uint16_t seq);
  int64_t steadyMs() const;

  CallContext& ctx_;
  int32_t fecMaxTries_;
  int32_t maxTries_;
  uint32_t expireMs_;
  bool rampingDelay_ = true;
  int32_t targetDelay_;
  int32_t currentDelay_;
  int64_t lastActiveMs_;
  int64_t lastGoodMs_;
  uint32_t uid_;
  uint32_t streamType_;
  int32_t srtt_ = 150;
  int32_t rttVar_ = 0;
  int32_t baseSeq_ = -1;
  int32_t lastSeq_ = -1;
  int32_t rejectCount_ = 0;
  int32_t packetsInPeriod_ = 0;
  std::deque<video_packet> pkts_;
  std::unordered_map<uint32_t, FrameInfo> frameInfos_;
  uint64_t arrivals_ = 0;
  Schedule schedule_;
  uint16_t intraStartSeq_ = 0;
  uint32_t intraFrameId_ = 0;
  uint32_t intraCachedSec_ = 0;
  // A key frame is cached again at each of its packets that completes it.
  commons::drop_log cachedLines_{[this] { return static_cast<uint64_t>(steadyMs()); }, "cached"};
  // Slots given from such a copy to the packet that came for them later.
  commons::drop_log retakenLines_{[this] { return static_cast<uint64_t>(steadyMs()); }, "retaken"};
  // Copies of a packet held here, under its number or another one.
  commons::drop_log copyLines_{[this] { return static_cast<uint64_t>(steadyMs()); }, "refused"};
  bool refusedCopy_ = false;  // the last refusal was such a copy
  commons::drop_log misfitLines_{[this] { return static_cast<uint64_t>(steadyMs()); }, "refused"};
  commons::drop_log reopenedLines_{[this] { return static_cast<uint64_t>(steadyMs()); }, "reopened"};
  int64_t lastRexferMs_;
  int32_t requestsSinceRexfer_ = 0;
  int64_t firstUnansweredMs_ = 0;  // when the first of those went out
  std::unique_ptr<base::OnDemandTimer> rexferTimer_;
  std::unique_ptr<commons::timer_base> statsTimer_;
};

}  // namespace transport
}  // namespace rtc
}  // namespace tavro
