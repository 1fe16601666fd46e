// One remote user's receive object: owns that user's audio coding module
// (jitter buffer and decoders), registers the user's file object of the
// recorder for the decoded audio, and gives the output mixer the user's
// 10 ms frames. The mixer's lock guards every call.
#pragma once

#include <bitset>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "chat_engine/audio_engine/che_interfaces.h"
#include "chat_engine/audio_engine/playback_av_sync.h"
#include "system_wrappers/interface/trace.h"

namespace tavro {
namespace media {
struct MediaEngineContext;
}
}  // namespace tavro

namespace TavroRTC {

class AudioCodingModule;
class AudioFrame;
class Clock;
class ICMFile;
class ICMFileObserver;
class JitterStatisticsCallBack;
struct ReceiverNetworkStatistics;

class AudioPlayer {
 public:
  // Asks the file observer (may be null) once for the user's file object
  // and starts its audio recording.
  // observers: where the A/V-synchronised frames' observer is read (the
  // process-wide slot by default).
  AudioPlayer(tavro::media::MediaEngineContext* context, uint32_t uid,
              ICMFileObserver* fileObserver, Clock* clock,
              PlaybackAvSync::ObserverSource observers = nullptr);
  // Destroys the coding module before the file object's recording stops, so
  // no decoded audio reaches a stopped file.
  ~AudioPlayer();

  int PushPacket(const uint8_t* data, uint16_t length, uint8_t payloadType, uint32_t timeStamp,
                 uint16_t sequenceNumber, uint8_t flags);
  // 10 ms at the frame's sample rate.
  int GetAudioFrame(AudioFrame* frame);

  void SetLevel(uint8_t level) { level_ = level; }
  uint8_t level() const { return level_; }
  float LevelAmplitude() const;
  // Volume 0..100 and above.
  void SetGain(int volume);
  // The receive-side mute: set when the server says the user muted or
  // stopped its audio; what is buffered still plays, nothing is concealed.
  void SetReceiveMute(bool muted);
  float gain() const { return gain_; }
  // True when the framing changed (and went to the coding module).
  bool SetFraming(int frameSamples, int frames, int interleave);
  bool Expired() const;
  // The stream's latched A/V-sync mark: the first packet under the new
  // A/V-sync method had an odd time stamp.
  bool avSyncMarked() const { return parity_known_ && parity_odd_; }
  // The frame just fetched, re-cut onto the 10 ms timeline and handed to
  // the observer with its render time (the playout thread only).
  void SyncPlaybackFrameBeforeMixing(AudioFrame& frame);
  const PlaybackAvSync& avSync() const { return av_sync_; }
  bool received() const { return received_; }
  // What the last pull reported: the decoded packet's flag bits (the
  // sender's flags byte, bits 0 and 1), whether it gave the user's first
  // decoded frame, and whether it closed a statistics window.
  int lastFlags() const { return last_flags_; }
  bool firstDecoded() const { return first_decoded_; }
  bool windowCompleted() const { return window_completed_; }
  // Flag bit 0 as the playout step last saw it.
  bool flag0() const { return flag0_; }
  void SetFlag0(bool set) { flag0_ = set; }
  // The receive codec's rate; 0 when none is known.
  int ReceiveCodecRate() const;
  // The recap played-flags mask into mask (512 bytes); its count, or
  // negative without one.
  int GetRecapMask(uint8_t* mask);
  // The jitter buffer's own voice detection and comfort noise off.
  void DisableJitterBufferVadAndCng();
  int StartRecapPlaying();
  int StopRecapPlaying();
  void SetReceiverOption(bool flag);
  void NotifyReceiver();

  int SetMinimumPlayoutDelay(int ms);
  int SetMaximumPlayoutDelay(int ms);
  int SetInitialPlayoutDelay(int ms);
  int SetAudioRouting(int mode);
  // Kept for the player; the decoder side has no DTX switch of its own.
  void SetDtxMode(int mode) { dtx_mode_ = mode; }
  int dtxMode() const { return dtx_mode_; }
  int minimumDelay() const { return min_delay_; }
  int maximumDelay() const { return max_delay_; }
  int SetExternalJitterInfo(int delayMs, bool flag);
  int GetPlayoutTimestamp(uint32_t* timestamp);
  int GetJitterDelayMs(int* delayMs);
  int SetBweEnable(bool enable);
  int SetRecapFunctionEnable(bool enable);

  // Where the receive statistics go every 200 pulls (null: nowhere).
  void SetStatisticsSink(JitterStatisticsCallBack* sink) { sink_ = sink; }
  static constexpr int kStatisticsPulls = 200;
  int pullCount() const { return pull_count_; }
  bool lossFlag() const { return loss_flag_; }
  bool previousLossFlag() const { return previous_loss_flag_; }
  const JitterStatisticsReport& lastReport() const { return last_report_; }

  uint32_t uid() const { return uid_; }
  ICMFile* file() const { return file_; }
  AudioCodingModule* codingModule() const { return acm_.get(); }
  int64_t lastPacketMs() const { return last_packet_ms_; }
  // The name of a receive codec registered since the last call that has no
  // decoder here, once; false when there is none to tell.
  bool TakeUndecodableCodec(std::string* name);

 private:
  tavro::media::MediaEngineContext* context_;
  const uint32_t uid_;
  Clock* clock_;
  std::unique_ptr<AudioCodingModule> acm_;
  // The user's packets decide how often the coding module refuses one.
  TraceDropLog refused_;
  // Taken, but behind what was played already: a busy reader's, not the stream's.
  TraceDropLog late_;
  ICMFile* file_ = nullptr;
  uint8_t level_ = 0;
  float gain_ = 1.0f;
  int64_t last_packet_ms_ = 0;
  bool received_ = false;
  // Payload types found registered with the coding module (7 bits).
  std::bitset<128> registered_types_;
  bool ReceiveCodecIs(int payloadType);
  std::mutex undecodable_lock_;  // the packet and the playout threads
  std::string undecodable_codec_;
  int last_flags_ = 0;
  bool first_decoded_ = false;
  bool window_completed_ = false;
  bool flag0_ = false;
  void ReportStatistics();
  // Audio the 10 ms pulls did not produce in real time while this user's
  // packets came: the pulls' lag past a slack plus what was concealed while
  // they were behind (ms).
  void FollowRealTime(const AudioFrame& frame, bool concealed);
  int64_t shortfallMs() const;
  JitterStatisticsCallBack* sink_ = nullptr;
  // The user's real-time line: when its first block was due and the blocks
  // pulled since; pauses in its packets are taken out of it.
  int64_t line_origin_ms_ = -1;
  int64_t line_blocks_ = 0;
  int64_t last_pull_ms_ = 0;
  int64_t packet_at_last_pull_ms_ = 0;
  bool packet_since_pull_ = false;
  int64_t first_packet_since_pull_ms_ = 0;
  int64_t behind_ms_ = 0;
  int64_t concealed_behind_ms_ = 0;
  int64_t window_start_ms_ = -1;
  int64_t window_shortfall_ms_ = 0;
  int pull_count_ = 0;
  int64_t delay_sum_ = 0;
  int delay_samples_ = 0;
  int max_delay_samples_ = 0;
  bool loss_flag_ = false;
  bool previous_loss_flag_ = false;
  JitterStatisticsReport last_report_{};
  // The jitter buffer's work over the whole stay, in microseconds of audio:
  // time-stretched away, stretched in, concealed; and packets it discarded.
  struct StayTotals {
    int64_t elapsed_us = 0;
    int64_t accelerated_us = 0;
    int64_t preemptive_us = 0;
    int64_t expanded_us = 0;
    int64_t discarded_packets = 0;
  };
  StayTotals stay_{};
  void AddToStay(const ReceiverNetworkStatistics& network);
  bool parity_known_ = false;
  bool parity_odd_ = false;
  PlaybackAvSync av_sync_;
  int frame_samples_ = 0;
  int frames_ = 1;
  int interleave_ = 0;
  bool new_avsync_ = false;
  int dtx_mode_ = 0;
  int min_delay_ = 0;
  int max_delay_ = 10000;
};

}  // namespace TavroRTC
