// The video back channel between a sender and its receivers: the message
// forms, one record per remote receiver, the intake of their feedback and the
// sending of ours, the per-receiver bandwidth estimation and the encoder's
// reference and key-frame control.
#pragma once

#include <array>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "modules/vbfec/bc_rate_rules.h"

namespace TavroRTC {

class Clock;
class FecDecoder;
class RTPSenderVideo;

// The engine's settings as the back channel reads them; the video engine
// implements it.
class BcEngineConfig {
 public:
  virtual ~BcEngineConfig() = default;
  virtual int engine_mode() const = 0;
  // False when the key is off or has no value.
  virtual bool BoolParameter(const char* key) const = 0;
  // False when the key has no value.
  virtual bool IntParameter(const char* key, int* value) const {
    (void)key;
    (void)value;
    return false;
  }
  // The audio engine's target bitrate, bit/s (-1 no limit).
  virtual void SetAudioTargetBitrate(int bitsPerSecond) { (void)bitsPerSecond; }
  // The owner's hook: a rate reduction (restored false) or its withdrawal.
  virtual void NetworkStateChanged(bool restored, int rateKbps) {
    (void)restored;
    (void)rateKbps;
  }
  // The local (0) and the remote (1) network type; -1 unknown, 3 the slowest.
  virtual int NetworkType(int index) const {
    (void)index;
    return -1;
  }
  // The engine protects video with the video FEC.
  virtual bool VideoFecMode() const { return true; }
};

// What the encoder reads after each periodic step.
struct BcEncoderParameters {
  int key_frame_instruction = 0;
  int target_kbps = 0;
  bool at_maximum = false;
  int quality = 0;
  bool connected = false;
  int min_key_frame_spacing_ms = 0;
  int streams = 1;
  int good_percentage = 0;
  int good_frame_count = 0;
  uint32_t good_frames[32] = {};
};

// Where messages leave. The video RTP sender implements this one operation,
// so the back channel needs nothing of the RTP side.
class BcMessageSender {
 public:
  virtual ~BcMessageSender() = default;
  virtual int32_t SendMessageToNetwork(uint32_t uid, const uint8_t* data, uint16_t length) = 0;
};

enum BcMessageType : uint8_t {
  kBcIntraRequest = 3,
  kBcNetworkFeedback = 4,
  kBcGoodBadPicture = 8,
};

// One message: on the wire marker and length are little-endian.
struct BcMessage {
  static constexpr uint16_t kMarker = 0xAAAA;
  static constexpr int kHeaderLength = 5;
  uint16_t marker = kMarker;
  uint8_t type = 0;  // bit 7 is carried, never read
  std::vector<uint8_t> body;
};

// Seven values: two current values, the interval averages of two rates (the
// first the send target bitrate), one further value, and in live mode an
// uplink freeze count and a running total.
struct BcStatistics {
  int32_t value[7];
};

class BcManager {
 public:
  static constexpr int kWindowSize = 1024;
  static constexpr int kHistorySize = 7;
  static constexpr int kLiveResults = 64;
  static constexpr int kRttSamples = 16;
  static constexpr int kMaxGoodFrames = 32;

  // What the manager knows of one remote receiver.
  struct BackChannel {
    int32_t uid = -1;
    FecDecoder* decoder = nullptr;
    bool small_stream = false;
    bool sender = false;
    int role = 0;
    int user_state = 0;
    bool active = false;
    bool good = true;  // the sender flag clears it
    bool network_feedback = false;
    int64_t last_report_ms = -1;
    int64_t last_feedback_ms = -1;
    bool intra_request_received = false;
    bool report_flags = false;
    bool estimate_due = false;
    bool bwe_report = false;  // a report arrived since the last due check
    // Good/bad window: results[i] is frame window_start + i.
    uint32_t window_start = 0;
    int32_t window_count = 0;
    int64_t last_processed_end = -1;  // -1: none
    std::array<int32_t, kWindowSize> results{};
    int64_t newest_good = -1;
    int64_t newest_good_send_ms = -1;
    int hold_ms = 0;
    // Network feedback.
    int receive_rate_kbps = 0;
    int32_t live_sequence = -1;
    double raw_loss = 0;
    double residual_loss = 0;
    double smoothed_loss = 0;
    double smoothed_residual = 0;
    double slow_loss = 0;
    bool loss_falling = false;
    int largest_burst = 0;
    int frequent_burst = 0;
    int frequent_burst_count = 0;
    int64_t delay_trend = 0;
    int64_t delay = 0;  // growth of the one-way delay
    int64_t delay_base = INT64_MAX;
    double smoothed_delay = -10001;
    double delay_variation = 0;
    double max_raw_loss = 0;
    // Decoding results of the receiving side, engine mode 1.
    std::array<uint8_t, kLiveResults> live_results{};
    int64_t last_reported_frame = -1;
    std::array<uint8_t, kHistorySize> history{};
    int64_t last_message_ms = -1;
    // Bandwidth estimation (kbit/s).
    int32_t estimate = 0;
    int32_t target = 0;
    int32_t start_rate = 0;
    int32_t last_estimate = 0;
    int32_t send_rate = 0;
    int fec_level = 0;
    int quality = 5;
    int start_phase = 1;  // 1 first run, 0, -1, -2, -3
    // Round trip (ms).
    int rtt_last = 0;
    std::array<int, kRttSamples> rtt_ring{};
    int rtt_sum = 0;
    int rtt_count = 0;  // samples taken, up to kRttSamples
    int rtt_pos = 0;
    int rtt_avg = 0;    // 0 until kRttSamples samples exist
    double rtt_smoothed = -1;
    int rtt_min1 = 0;
    int rtt_min2 = 0;
    double rtt_var = 0;
    int rtt_max = 0;    // since the last estimate
    int rtt_smallest = -1;  // during the start phases; -1 none
    int rtt_largest = 0;
    int rtt_floor = 0;  // the smallest average seen; 0 none
    bool rtt_key_sample = false;
    bool rtt_new_sample = false;
    // Start-up ramp.
    int phase_step_rate = 0;
    double floor_rate = 0;
    bool ramp_done = false;
    bool notified = false;  // a reduction was told to the owner
    double smoothed_estimate = 200.0;
    // Hold: a rate at which the path broke down.
    int64_t hold_start_ms = -1;
    int64_t hold_end_ms = -1;
    int hold_rate = 0;
    int prev_hold_rate = 20000;
    int hold_count = 0;
    int good_rtt_count = 0;
    int change_count = 0;
    int high_delay_count = 0;
    int below_min_count = 0;
    int loss_count = 0;
    int64_t live_rate_sum = 0;
    int live_rate_count = 0;
    int64_t low_since_ms = -1;
    int64_t last_estimate_ms = -1;  // -1: no estimate yet
    int64_t last_decrease_ms = -1;
    int64_t last_congestion_ms = -1;
    // Reference control.
    double good_age_ms = 0;
    int frames_since_good = 0;
  };

  // config and clock are borrowed; null reads as engine mode 1 with every
  // parameter off, and the system clock.
  explicit BcManager(BcEngineConfig* config = nullptr, Clock* clock = nullptr);
  virtual ~BcManager();
  BcManager(const BcManager&) = delete;
  BcManager& operator=(const BcManager&) = delete;

  // 0 standard, 1 live, -1 neither.
  static int GetMessageForm(const uint8_t* data, int length);
  // The standard wire form: header then body; -1 when the body is too long.
  static int SerializeMessage(const BcMessage& message, std::vector<uint8_t>* out);

  int engine_mode() const;
  bool ParameterOn(const char* key) const;

  // 0 when nothing is sent (no sender, or filtered), -1 on failure.
  int SendMessage(const BcMessage& message, uint32_t uid);
  void SetMessageSender(BcMessageSender* sender);
  // The user's video FEC decoder (not owned), which gets its decoding results.
  virtual void RegisterFecDecoder(uint32_t uid, FecDecoder* decoder);
  void ResetRemoteUser(uint32_t uid);
  bool IsMultiStreamMode() const;
  bool IsDecodingFeedbackEnabled() const;
  // The newest frame number the encoder handed out; -1 unknown.
  void SetLastEncodedFrameNumber(int64_t frameNumber);
  // A copy of the user's record; false when there is none.
  bool GetBackChannel(uint32_t uid, BackChannel* out) const;
  // The receiving side's report of decoded frames (engine mode 1); the live
  // decode path reports its reference check here (result 0 passed, -1 a
  // reference missing; hold the jitter buffer's wait figure).
  virtual void OnDecodingResult2(uint32_t uid, uint32_t frameNumber, bool isIntra,
                                 int32_t result, uint16_t hold);

  // result: -1 decoding error, 0 decoded; frameIndex from the codec-specific
  // record of the decoded frame.
  virtual void OnDecodingResult(int32_t uid, bool isIntra, int32_t result, int32_t frameIndex);
  virtual void Reset();
  // Starts the statistics' sums of targets and estimates and their frame
  // count afresh (a new capture run).
  virtual void ZeroStatisticCounters();
  virtual void ClearFrameHistory();
  virtual void SetFeedbackOptions(bool enable, int minFrames, int minIntervalMs);
  virtual void SetAudioRateControl(bool enable);
  // Level 0..4.
  virtual void SetBandwidthAgressiveLevel(int level);
  virtual void SetMultiStreamMode(int mode);
  // Nothing for a small-stream user unless forced.
  virtual void RequestIntraFrame(uint32_t uid, bool forceLow);
  virtual void RemoveRemoteUser(uint32_t uid);
  virtual int GetSendTargetBitRate();
  virtual void GetStatistics(BcStatistics& statistics);
  // 100 x the chosen receiver's loss fraction and the round-trip average.
  void GetBweStatistics(int* lossPercent, int* rttMs);
  // value: frame number (low 32 bits) and kind (high 32 bits, 0 key frame);
  // flag: the encoder runs in feedback mode.
  virtual void OnEncoderStatus(int stream, uint64_t value, bool flag);
  // 1 handled, 0 refused. isSender: the message comes from a sender of ours;
  // livePacketType: the feedback path of a live-form message.
  virtual int ProcessIncomingMessage(uint32_t uid, const uint8_t* data, int length,
                                     bool isSender, int livePacketType);
  // A negative value leaves its field unchanged.
  virtual void SetActualSendBitrate(int a, int b);
  // -1: none.
  virtual int SetBroadcastMinBitrate(int kbps);
  // 3 marks a locally requested key frame; 0 or less, while connected,
  // drops the feedback loop.
  virtual void SetKeyFrameRequest(int value);
  // Whether the receiver asked for a key frame since the last call; clears it.
  virtual bool TakeIntraRequest(uint32_t uid);
  virtual void SetRemoteUserSmallStream(uint32_t uid, int streamType);
  virtual void SetRemoteUserState(uint32_t uid, int value);
  // Null detaches. Messages leave through SetMessageSender's sender.
  virtual void SetRtpSenderVideo(RTPSenderVideo* sender);

  // What the video RTP sender reads and tells.
  bool IntParameter(const char* key, int* value) const;
  virtual int GetFecLevel();
  // kbit/s; 0 or less when nothing is known.
  virtual int GetPacingTarget();
  virtual float GetPacingMultiplier();
  // The sender's video + FEC rate, bit/s.
  virtual void SetActualSendRate(uint32_t bitsPerSecond);
  int ActualSendRateKbps() const;
  // The paced sender let a packet of this frame go: its send time is now.
  virtual void OnFrameSent(uint32_t frameNumber);
  // A reduction (restored false) or its withdrawal.
  virtual void OnNetworkStateChange(bool restored, int rateKbps);

  // The periodic steps; nothing in this system drives them.
  int Process(int liveValue);
  void GetEncoderParameters(BcEncoderParameters* parameters);
  void Aggregate(int pixels);
  int SetVideoParameters(int width, int height, int frameRate);
  // One estimation round of a receiver, kbit/s bounds.
  void Estimate(BackChannel* bc, int pixels, int minimum, int maximum, bool live);
  bool IsBweDue(BackChannel* bc);
  // A round-trip sample from a report on this frame; hold: the receiver's
  // own wait (ms), 0 none.
  void UpdateRtt(BackChannel* bc, uint32_t frameNumber, int hold);
  // kbit/s.
  int StartRate(int pixels, int cap);
  int MinRateForResolution(bool live, int pixels, int maximum) const;
  int EncoderTargetBitrate(int keyFrameInstruction, bool* atMaximum);
  int MinSendRate() const;
  int MinKeyFrameSpacing() const;
  void SetEstimateCap(int kbps);
  void AudioRateControl(int videoRateKbps, bool force);
  int AudioBitrate() const;
  bool Connected() const;
  int KeyFrameInstruction() const;
  int IntraState() const;

 private:
  struct Parsed {
    bool live = false;
    uint8_t type = 0;
    std::vector<uint8_t> body;
  };
  bool ParseMessage(const uint8_t* data, int length, int livePacketType, Parsed* out) const;
  BackChannel* FindOrCreate(uint32_t uid, bool fromMessage);
  BackChannel* Find(uint32_t uid);
  const BackChannel* Find(uint32_t uid) const;
  void DispatchMessage(BackChannel* bc, const Parsed& message);
  void ProcMsgSubType(BackChannel* bc, const uint8_t* data, int length, int shift);
  void ProcOldGoodBadPicFeedback(BackChannel* bc, const uint8_t* body, int length);
  void BcmFecDecode(const uint8_t* bits, int length, uint32_t start, int count, BackChannel* bc);
  int ParsePicInfo(BackChannel* bc, const uint8_t* body, int length);
  void StoreResults(BackChannel* bc, const uint8_t* bits, int firstBit, uint32_t firstFrame,
                    int count);
  void NoteNewestGood(BackChannel* bc, uint32_t frame);
  // The round trip of a report, after its results are stored.
  void RttFromReport(BackChannel* bc, int64_t newestGoodBefore, int64_t lastFrame);
  void StartBitrate(BackChannel* bc, int pixels);
  bool LossReaction(BackChannel* bc, bool live, int32_t prev, int pixels, int level);
  void ResetDelayBase(BackChannel* bc);
  void EndHold(BackChannel* bc, int64_t now);
  int StartVideoBitrate() const;
  bool AnyNetworkType3() const;
  int Pixels() const;
  int CountActiveUsers(int64_t now);
  void UpdateGoodCounts(int liveValue, int64_t now);
  int GetGoodReferenceFrames(uint32_t* list, int capacity, bool live, int64_t now);
  void ResetPositionInGoodBadInfoSend(int64_t frame);
  void CheckConnection();
  void KeyFrameRequestState();
  bool EncodedFramePermits(uint32_t frame) const;
  void ResetFeedbackState(BackChannel* bc);

  BcEngineConfig* const config_;
  Clock* const clock_;
  mutable std::recursive_mutex lock_a_;  // records and state
  std::mutex lock_b_;                    // sending
  BcMessageSender* message_sender_ = nullptr;
  RTPSenderVideo* rtp_sender_video_ = nullptr;
  std::list<BackChannel> records_;
  // Each record by its uid: a lookup per frame of every user.
  std::unordered_map<int32_t, BackChannel*> by_uid_;
  std::array<int64_t, 256> send_times_{};
  std::array<uint8_t, 256> frame_flags_{};
  bool feedback_enabled_ = true;
  int feedback_min_frames_ = 1;
  int feedback_min_interval_ms_ = 0;
  bool multi_stream_ = false;
  int64_t last_encoded_frame_ = -1;
  // Estimation.
  int fec_level_ = 0;
  int estimate_cap_kbps_ = 0;
  int aggregated_max_target_kbps_ = 0;
  int actual_send_rate_kbps_ = 0;
  int64_t pacing_hold_since_ms_ = -1;
  float pacing_multiplier_ = 10.0f;
  int aggressive_level_ = 0;
  int broadcast_min_kbps_ = -1;
  int aggregated_target_kbps_ = 0;
  int quality_ = 0;
  int actual_send_bitrates_[2] = {0, 0};
  bool audio_control_enabled_ = true;
  bc_rules::AudioState audio_;
  bool reduced_ = false;
  // The chosen receiver's values.
  int64_t last_decrease_ms_ = -1;
  bool chosen_ramp_done_ = false;
  double chosen_loss_ = 0;
  int chosen_estimate_ = 0;
  int last_sender_rate_ = -1;
  int rtt_avg_ = 0;
  int live_start_rate_ = 0;  // 0 none
  // Statistics since the last GetStatistics.
  int64_t target_sum_ = 0;
  int64_t estimate_sum_ = 0;
  int encoded_frames_ = 0;
  int max_rtt_ = 0;
  int max_loss_percent_ = 0;
  int min_fec_level_ = 3;
  int low_count_ = 0;
  int low_time_ms_ = 0;
  // Encoder control.
  bool connected_ = false;
  int intra_state_ = 0;
  int key_frame_instruction_ = 0;
  int64_t first_key_frame_ = -1;
  int64_t last_key_frame_ms_ = -1;
  uint32_t last_frame_kind_ = 1;
  int min_key_frame_spacing_ms_ = 320;
  bool feedback_mode_ = false;
  std::array<uint32_t, kMaxGoodFrames> good_frames_{};
  int good_frame_count_ = 0;
  int frames_checked_ = 0;
  int frames_good_ = 0;
  int good_percentage_ = 0;
  int64_t good_percentage_ms_ = -1;
  double allowed_run_ = 8.0;
  int width_ = -1;
  int height_ = -1;
  int frame_rate_ = 0;
};

}  // namespace TavroRTC
