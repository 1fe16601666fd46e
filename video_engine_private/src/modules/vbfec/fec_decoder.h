// The receive side of the video FEC: collects the packets of each frame,
// rebuilds missing source packets from parity and puts frames in
// frame-number order, waiting a little for a frame behind a gap.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <vector>

#include "system_wrappers/interface/trace.h"

namespace TavroRTC {

class BcManager;
struct BcMessage;
class Clock;
class EventWrapper;
struct RTPHeader;
class ThreadWrapper;
struct TavroRtcRTPHeader;

// Where the decoder delivers its frames; the video unpacker implements it.
class FecFrameSink {
 public:
  virtual ~FecFrameSink() = default;
  virtual void HandleFecFrame(uint32_t uid, const uint8_t* frame, int length,
                              const TavroRtcRTPHeader& header, int stream_mode) = 0;
};

// One received video packet of a user, as the unpacker hands it over.
struct FecPacketRecord {
  const uint8_t* data = nullptr;  // the whole packet, header included
  int length = 0;
  uint32_t frame_number = 0;
  int packet_count = 0;
  int index = 0;
  int frame_type = 0;  // 0: key frame
  int stream_id = 0;
};

class FecDecoder {
 public:
  static constexpr int kSlotBytes = 1500;
  static constexpr int kOutputBytes = 524288;
  static constexpr int kMaxAssemblyFrames = 16;
  static constexpr int64_t kGapWaitMs = 30;

  static constexpr int kMaxHeldFrames = 180;
  static constexpr int64_t kMaxHoldMs = 150;

  // engine_mode 1 does no FEC and starts no thread; any other mode delivers
  // frames from "videoDecodeThread". clock: null is the system clock.
  FecDecoder(uint32_t uid, int engine_mode, Clock* clock = nullptr);
  ~FecDecoder();
  FecDecoder(const FecDecoder&) = delete;
  FecDecoder& operator=(const FecDecoder&) = delete;

  static constexpr int kPacketWindow = 16384;
  static constexpr int kGoodBadWindow = 1024;
  static constexpr int kHistory = 7;
  static constexpr int64_t kNoOutputResetMs = 5000;

  // What the last loss report found.
  struct LossStatistics {
    int lost = 0;
    int unrecovered = 0;
    int received = 0;
    int largest_burst = 0;
    int frequent_burst = 0;
    int frequent_burst_count = 0;
    double raw_loss = 0;
    double residual_loss = 0;
  };

  // 1: a frame became ready; 0: not; -1: invalid or refused; -4: the sender
  // restarted its frame numbers and the decoder was reset. header: the
  // packet's parsed RTP header; null reads it from the packet.
  int IncomingPacket(const FecPacketRecord& record, const RTPHeader* header = nullptr);
  // Messages leave through the manager; null sends nothing.
  void SetBcManager(BcManager* manager);
  // An intra request for this user.
  void RequestRemoteKeyFrame();
  // 5 for a user's small stream, 1 otherwise; resets the decoder.
  void SetStreamMode(int mode);
  int stream_mode() const;
  // Share of delivered frames that needed restoration (0 before any).
  double FecRatio() const;
  // The video decoder's result for the last delivered frame: 0 decoded.
  void OnDecodingResult(bool key, int result);
  double SmoothedResidualLoss() const;
  LossStatistics last_loss_statistics() const;
  // Scans the packet window up to the last output and sends network
  // feedback; -1 when the range is too long (the decoder is reset).
  int ReportLossStatistics(int rate_kbps, int delay_trend, int delay, uint16_t highest_sequence);
  // Takes the next frame that is due (in order, or after the gap wait);
  // 1 when one became ready, else 0.
  int TakeNextFrame();
  // Pulls instead of the thread (no sink set): restores the oldest ready frame into out: its length, 0 when none is
  // ready, -1 when its packets cannot be restored (the frame is dropped).
  int RestoreReadyFrame(std::vector<uint8_t>* out, uint32_t* frame_number, uint32_t* timestamp);
  void Reset();

  // Until a sink is set the thread delivers nothing.
  void SetUnpacker(FecFrameSink* sink);
  // -1 for a negative value (the old one stays).
  int SetMinimumDelayMs(int ms);
  int MinimumDelayMs() const;
  // How long the decode thread sleeps before its next pass unless a packet
  // wakes it: until a held frame or a frame behind a gap falls due, else
  // without limit (kEventInfinite).
  unsigned long NextWaitMs() const;
  // Passes the decode thread has made.
  int64_t passes() const { return passes_; }
  // One pass of the decode thread: takes a due frame, then delivers the
  // oldest ready frame unless the minimum delay holds it back. True while
  // the thread should go on.
  bool DecodeThreadProcess();
  // 1 when stopped (or there was no thread), 0 when it would not stop.
  int StopDecodeThread();
  bool has_thread() const { return thread_ != nullptr; }

  int last_output_frame() const;
  size_t ready_frames() const;
  uint8_t payload_kind() const;

 private:
  struct ReceivedPacket {
    std::vector<uint8_t> bytes;
    int index = 0;
    uint16_t sequence_number = 0;
  };
  struct Frame {
    std::vector<ReceivedPacket> packets;
    int stream_mode = 0;
    int64_t complete_ms = -1;
    int32_t frame_number = 0;
    uint32_t timestamp = 0;
    int k = 0;
    int m = 0;
    bool source_only = true;
    bool complete = false;
    bool key_frame = false;
    uint8_t tag = 0;
  };

  // The delay statistics interval, in 90 kHz ticks.
  struct DelayStatistics {
    static constexpr int kRing = 10;
    bool have_ssrc = false;
    uint32_t ssrc = 0;
    int64_t start_arrival = 0;  // 0: no interval
    int64_t last_arrival = 0;
    uint32_t first_timestamp = 0;
    uint32_t highest_timestamp = 0;
    uint16_t first_sequence = 0;
    uint16_t highest_sequence = 0;
    int64_t bytes = 0;
    int packets = 0;
    // Relative to the bases.
    int64_t recent_arrival[kRing] = {};
    int64_t recent_timestamp[kRing] = {};
    int recent_count = 0;
    int recent_pos = 0;
    int64_t early_arrival[kRing] = {};
    int64_t early_timestamp[kRing] = {};
    int early_count = 0;
    int64_t base_arrival = 0;
    uint32_t base_timestamp = 0;
  };

  int InsertPacket(const FecPacketRecord& record);
  int GetNextFrame();
  // A frame became ready: output time, window ends, group marks, key report.
  void OnFrameReady(const Frame& frame, std::vector<BcMessage>* out);
  int LiveIncomingPacket(const FecPacketRecord& record, uint16_t sequence, bool skip,
                         int64_t now);
  void OnPacketArrival(const uint8_t* data, int length, const RTPHeader* header,
                       std::vector<BcMessage>* out);
  void UpdateDelayStatistics(int64_t arrival, uint32_t timestamp, uint32_t ssrc,
                             uint16_t sequence, int bytes, std::vector<BcMessage>* out);
  void PushDelaySample(int64_t arrival, uint32_t timestamp, bool early);
  void StartDelayInterval(int64_t arrival, uint32_t timestamp, uint16_t sequence);
  void StopDelayInterval() { delay_.start_arrival = 0; }
  int ReportLossStatisticsLocked(int rate_kbps, int delay_trend, int delay,
                                 uint16_t highest_sequence, std::vector<BcMessage>* out);
  void TrackSequence(uint16_t sequence, int index, int k, int m);
  void MarkGroupPackets(const Frame& frame);
  int64_t Unwrap(uint16_t sequence) const;
  void SetGoodBad(int64_t frame_number, int result);
  void SendGoodBadFeedback(bool key, std::vector<BcMessage>* out);
  void BuildGoodBadFeedback(uint32_t start, uint32_t end, bool key, std::vector<BcMessage>* out);
  bool FeedbackMuted() const;
  void Send(const std::vector<BcMessage>& messages);
  int RestoreFrame(const Frame& frame, uint8_t* output, uint8_t* slots);
  void ResetLocked();

  const uint32_t uid_;
  const int engine_mode_;
  BcManager* bc_ = nullptr;
  Clock* const clock_;
  FecFrameSink* sink_ = nullptr;
  std::unique_ptr<EventWrapper> event_;
  std::unique_ptr<ThreadWrapper> thread_;
  uint32_t last_delivered_timestamp_ = 0;
  uint32_t minimum_delay_ticks_ = 0;  // 90 kHz
  int64_t hold_start_ms_ = -1;
  std::atomic<int64_t> passes_{0};
  bool frame_completed_ = false;  // set by the last insert
  mutable std::recursive_mutex lock_;
  // The decode thread's: 255 restoration slots and the rebuilt frame.
  std::unique_ptr<uint8_t[]> slots_;
  std::unique_ptr<uint8_t[]> output_;
  std::list<Frame> assembly_;  // by frame number
  std::list<Frame> ready_;     // in output order
  int32_t last_output_frame_ = -1;
  int64_t last_output_ms_ = -1;
  bool gap_wait_ = false;
  int64_t gap_wait_start_ms_ = 0;
  uint8_t payload_kind_ = 107;
  bool fec_present_ = false;
  int stream_mode_ = 1;
  int stream_mode_flag_ = 0;
  int32_t last_delivered_frame_ = -1;
  int delivered_frames_ = 0;
  int restored_frames_ = 0;

  // Packet window: 0 unknown, 1 received, 2 of a delivered frame, lost.
  std::vector<uint8_t> window_;
  int64_t window_base_ = 0;
  int64_t window_end_ = 0;
  int window_count_ = 0;
  bool window_reset_ = true;
  int64_t recorded_end_last_ = 0;
  int64_t recorded_end_prev_ = 0;

  // Engine mode 1: the newest sequence number and when it came.
  uint16_t newest_sequence_ = 0;
  int64_t newest_arrival_ms_ = -1;

  // Good/bad window: results[i] is frame gb_start_ + i.
  std::vector<uint8_t> gb_results_;
  uint32_t gb_start_ = 0;
  uint32_t gb_end_ = 0;
  int64_t last_reported_end_ = 0;
  uint8_t history_[kHistory] = {};

  DelayStatistics delay_;
  LossStatistics loss_;
  double smoothed_residual_ = 0;
  // A sender's packets can repeat these per packet.
  TraceDropLog refused_{nullptr, "refused packets"};
  TraceDropLog resets_{nullptr, "FEC decoder resets"};
};

}  // namespace TavroRTC
