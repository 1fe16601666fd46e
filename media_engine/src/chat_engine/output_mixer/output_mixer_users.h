// The output mixer's user table: one player per remote user in ascending
// uid order, created on the user's first packet with the defaults set so
// far, and the per-user controls that reach a player by uid or all at once.
// Every operation takes the table's lock; the playout step holds it too,
// over every user's decode. A packet, its framing or a jitter hint that
// finds the lock taken is queued instead of waiting out that pass, and the
// queue is applied in its order by the next holder on these paths and at
// the start of each playout step.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "chat_engine/output_mixer/audio_player.h"

namespace TavroRTC {

class RemoteAudioStateObserver;

class OutputMixerUsers {
 public:
  using PlayerFactory = std::function<std::unique_ptr<AudioPlayer>(uint32_t uid)>;

  explicit OutputMixerUsers(PlayerFactory factory);
  ~OutputMixerUsers();

  void SetStateObserver(RemoteAudioStateObserver* observer);

  int OnReceivedPacket(uint32_t uid, const uint8_t* data, uint16_t length, uint8_t payloadType,
                       uint32_t timeStamp, uint16_t sequenceNumber, uint8_t level, uint8_t flags);
  int SetFraming(uint32_t uid, int frameSamples, int frames, int interleave);
  // uid 0: every player and the default for new ones.
  int SetMaximumPlayoutDelay(uint32_t uid, int delayMs);
  int SetMinimumPlayoutDelay(uint32_t uid, int delayMs);
  int SetInitialPlayoutDelay(uint32_t uid, int delayMs);
  int SetExternalJitterInfo(uint32_t uid, int delayMs, bool flag);
  int GetPlayoutTimestamp(uint32_t uid, uint32_t& timestamp);
  int GetLastPacketTime(uint32_t uid, int64_t& ms);
  // The user's jitter-buffer delay in ms.
  int GetJitterDelayMs(uint32_t uid, int& delayMs);
  // No source feeds these yet: 0.
  int GetUserDelayValue(uint32_t uid, int& value);
  int GetNTP(uint32_t uid, uint32_t& seconds, uint32_t& fractions);
  int SetAudioRouting(int routing);
  int SetDtxMode(int mode);
  int SetBweEnable(bool enable);
  int SetRecapFunctionEnable(int intervalMs);
  // While the recap switch is on: every player that has not timed out.
  int StartRecapPlaying();
  int StopRecapPlaying();
  void SetUserPlayoutVolume(uint32_t uid, int volume);
  // -1 for a user without a player. Queued while a playout pass holds the
  // table (and 0): a leave mutes its user without waiting for the pass.
  int SetUserReceiveMute(uint32_t uid, bool muted);
  // To the user's coding-module receiver; an unknown uid: nothing.
  void SetUserReceiverOption(uint32_t uid, bool flag);
  void NotifyUserReceiver(uint32_t uid);
  void NotifyAllUserReceivers();
  void RemoveAllUsers();
  // A leaving user's drain, kept in its order behind the user's packets so
  // far (never waiting out a playout pass): the sink takes it, with the lock
  // held, once the packets before it are in the user's player.
  using DrainSink = std::function<void(uint32_t uid, std::function<void(int)> done)>;
  void SetDrainSink(DrainSink sink);
  void QueueDrain(uint32_t uid, std::function<void(int)> done);
  // Removes the players that timed out; the state observer hears of each.
  void RemoveExpired();

  // For the playout step: the lock and the players in ascending uid order.
  std::recursive_mutex& lock() { return lock_; }
  // With the lock held: what was queued while it was taken, in order.
  void ApplyQueued();
  const std::map<uint32_t, std::unique_ptr<AudioPlayer>>& players() const { return players_; }
  // The playout step erases timed-out players while it walks them.
  std::map<uint32_t, std::unique_ptr<AudioPlayer>>& players() { return players_; }
  bool HasUser(uint32_t uid);
  size_t size();

  int defaultMaximumDelay() const { return max_delay_; }
  int defaultMinimumDelay() const { return min_delay_; }
  int defaultRouting() const { return routing_; }
  int defaultDtxMode() const { return dtx_mode_; }
  bool recapEnabled() const { return recap_enabled_; }
  int recapPeriod() const { return recap_period_; }

 private:
  AudioPlayer* Find(uint32_t uid);

  // A receive-path call that found the lock taken.
  struct Queued {
    enum Kind { kPacket, kFraming, kJitterInfo, kMute, kDrain } kind = kPacket;
    uint32_t uid = 0;
    std::vector<uint8_t> data;
    uint8_t payloadType = 0, level = 0, flags = 0;
    uint32_t timeStamp = 0;
    uint16_t sequenceNumber = 0;
    int a = 0, b = 0, c = 0;  // framing: samples, frames, interleave; jitter: delay, flag; mute: on
    std::function<void(int)> done;  // drain
  };
  // Queued calls in their order. Entries past `used` are kept with their
  // buffers: at 200 users most packets come here, and each one taking a
  // fresh buffer from the heap kept the packet thread behind its socket.
  struct Batch {
    std::vector<Queued> ops;
    size_t used = 0;
  };
  // Holds the lock, or fills the next queued entry with fill(entry) and
  // leaves it unlocked; a full queue waits for the lock (so nothing is lost).
  template <typename Fill>
  bool LockOrQueue(std::unique_lock<std::recursive_mutex>& guard, Fill fill);
  int Push(uint32_t uid, const uint8_t* data, uint16_t length, uint8_t payloadType, uint32_t timeStamp,
           uint16_t sequenceNumber, uint8_t level, uint8_t flags);
  void Frame(uint32_t uid, int frameSamples, int frames, int interleave);
  int JitterInfo(uint32_t uid, int delayMs, bool flag);
  int Mute(uint32_t uid, bool muted);
  void Drain(uint32_t uid, std::function<void(int)> done);

  // 200 users' packets over a few playout steps.
  static constexpr size_t kMaxQueued = 4096;
  std::mutex queued_lock_;
  Batch queued_;
  // Taken from queued_ by the lock holder; swapped back, buffers and all.
  Batch applying_;
  bool in_apply_ = false;  // under lock_
  // Set under queued_lock_ with every op queued, cleared as they are taken.
  std::atomic<bool> anything_queued_{false};

  PlayerFactory factory_;
  DrainSink drain_sink_;
  std::recursive_mutex lock_;
  std::map<uint32_t, std::unique_ptr<AudioPlayer>> players_;
  RemoteAudioStateObserver* observer_ = nullptr;
  int max_delay_ = 10000;
  int min_delay_ = 0;
  int routing_ = 1;
  int dtx_mode_ = 0;
  bool recap_enabled_ = false;
  int recap_period_ = 1;
};

}  // namespace TavroRTC
