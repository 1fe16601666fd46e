// The receive side of the video FEC: collects the packets of each frame,
// rebuilds missing source packets from parity and puts frames in
// frame-number order, waiting a little for a frame behind a gap.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <vector>

namespace TavroRTC {

class BcManager;
class Clock;
class EventWrapper;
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

  // 1: a frame became ready; 0: not; -1: invalid or refused; -4: the sender
  // restarted its frame numbers and the decoder was reset.
  int IncomingPacket(const FecPacketRecord& record);
  // Takes the next frame that is due (in order, or after the gap wait);
  // 1 when one became ready, else 0.
  int TakeNextFrame();
  // Pulls instead of the thread (no sink set): restores the oldest ready frame into out: its length, 0 when none is
  // ready, -1 when its packets cannot be restored (the frame is dropped).
  int RestoreReadyFrame(std::vector<uint8_t>* out, uint32_t* frame_number, uint32_t* timestamp);
  void Reset();

  // Until a sink is set the thread delivers nothing.
  void SetUnpacker(FecFrameSink* sink);
  // The back channel of this user (not owned; null detaches).
  void SetBcManager(BcManager* manager);
  // Sends an intra request for this user through the back channel.
  void RequestRemoteKeyFrame();
  // 5 for a user's small stream, 1 otherwise; starts the frames over.
  void SetStreamMode(int mode);
  int stream_mode() const;
  // Share of delivered frames that needed restoration (0 before any).
  double FecRatio() const;
  // -1 for a negative value (the old one stays).
  int SetMinimumDelayMs(int ms);
  int MinimumDelayMs() const;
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

  int InsertPacket(const FecPacketRecord& record);
  int GetNextFrame();
  int RestoreFrame(const Frame& frame, uint8_t* output, uint8_t* slots);
  void ResetLocked();

  const uint32_t uid_;
  const int engine_mode_;
  Clock* const clock_;
  FecFrameSink* sink_ = nullptr;
  BcManager* bc_manager_ = nullptr;
  int stream_mode_ = 1;
  int delivered_frames_ = 0;
  int restored_frames_ = 0;
  std::unique_ptr<EventWrapper> event_;
  std::unique_ptr<ThreadWrapper> thread_;
  uint32_t last_delivered_timestamp_ = 0;
  uint32_t minimum_delay_ticks_ = 0;  // 90 kHz
  int64_t hold_start_ms_ = -1;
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
  int stream_mode_flag_ = 0;
};

}  // namespace TavroRTC
