#include "chat_engine/output_mixer/output_mixer_users.h"

#include "chat_engine/audio_engine/engine_modules.h"

namespace TavroRTC {

using Guard = std::lock_guard<std::recursive_mutex>;

OutputMixerUsers::OutputMixerUsers(PlayerFactory factory) : factory_(std::move(factory)) {}

OutputMixerUsers::~OutputMixerUsers() {
  Guard guard(lock_);
  players_.clear();
}

void OutputMixerUsers::SetStateObserver(RemoteAudioStateObserver* observer) {
  Guard guard(lock_);
  observer_ = observer;
}

AudioPlayer* OutputMixerUsers::Find(uint32_t uid) {
  auto it = players_.find(uid);
  return it == players_.end() ? nullptr : it->second.get();
}

bool OutputMixerUsers::HasUser(uint32_t uid) {
  Guard guard(lock_);
  return Find(uid) != nullptr;
}

size_t OutputMixerUsers::size() {
  Guard guard(lock_);
  return players_.size();
}

template <typename Fill>
bool OutputMixerUsers::LockOrQueue(std::unique_lock<std::recursive_mutex>& guard, Fill fill) {
  guard = std::unique_lock<std::recursive_mutex>(lock_, std::try_to_lock);
  if (!guard.owns_lock()) {
    {
      std::lock_guard<std::mutex> queue(queued_lock_);
      if (queued_.used < kMaxQueued) {
        if (queued_.used == queued_.ops.size()) queued_.ops.emplace_back();
        fill(queued_.ops[queued_.used++]);
        anything_queued_.store(true, std::memory_order_release);
        return false;
      }
    }
    guard.lock();
  }
  ApplyQueued();
  return true;
}

void OutputMixerUsers::ApplyQueued() {
  // Every packet and playout step comes here; almost always nothing waits.
  // A call made from within an applied op leaves the rest to this loop.
  if (in_apply_ || !anything_queued_.load(std::memory_order_acquire)) return;
  in_apply_ = true;
  while (anything_queued_.load(std::memory_order_acquire)) {
    {
      std::lock_guard<std::mutex> queue(queued_lock_);
      std::swap(queued_, applying_);
      anything_queued_.store(false, std::memory_order_relaxed);
    }
    for (size_t i = 0; i < applying_.used; ++i) {
      Queued& op = applying_.ops[i];
      switch (op.kind) {
        case Queued::kPacket:
          Push(op.uid, op.data.data(), static_cast<uint16_t>(op.data.size()), op.payloadType, op.timeStamp,
               op.sequenceNumber, op.level, op.flags);
          break;
        case Queued::kFraming:
          Frame(op.uid, op.a, op.b, op.c);
          break;
        case Queued::kJitterInfo:
          JitterInfo(op.uid, op.a, op.b != 0);
          break;
        case Queued::kMute:
          Mute(op.uid, op.a != 0);
          break;
        case Queued::kDrain: {
          std::function<void(int)> done;
          done.swap(op.done);
          Drain(op.uid, std::move(done));
          break;
        }
      }
    }
    applying_.used = 0;
  }
  in_apply_ = false;
}

int OutputMixerUsers::OnReceivedPacket(uint32_t uid, const uint8_t* data, uint16_t length,
                                       uint8_t payloadType, uint32_t timeStamp,
                                       uint16_t sequenceNumber, uint8_t level, uint8_t flags) {
  std::unique_lock<std::recursive_mutex> guard;
  const auto fill = [&](Queued& op) {
    op.kind = Queued::kPacket;
    op.uid = uid;
    op.data.assign(data, data + length);  // into the entry's kept buffer
    op.payloadType = payloadType;
    op.level = level;
    op.flags = flags;
    op.timeStamp = timeStamp;
    op.sequenceNumber = sequenceNumber;
  };
  if (!LockOrQueue(guard, fill)) return 0;
  return Push(uid, data, length, payloadType, timeStamp, sequenceNumber, level, flags);
}

int OutputMixerUsers::Push(uint32_t uid, const uint8_t* data, uint16_t length, uint8_t payloadType,
                           uint32_t timeStamp, uint16_t sequenceNumber, uint8_t level, uint8_t flags) {
  AudioPlayer* player = Find(uid);
  if (!player) {
    std::unique_ptr<AudioPlayer> made = factory_(uid);
    if (!made) return -1;
    made->SetMaximumPlayoutDelay(max_delay_);
    made->SetMinimumPlayoutDelay(min_delay_);
    made->SetAudioRouting(routing_);
    made->SetDtxMode(dtx_mode_);
    if (recap_enabled_) made->SetRecapFunctionEnable(true);
    if (observer_) observer_->OnRemoteAudioStateChanged(uid, 0, 0);
    player = made.get();
    players_[uid] = std::move(made);
  }
  player->SetLevel(level);
  return player->PushPacket(data, length, payloadType, timeStamp, sequenceNumber, flags);
}

int OutputMixerUsers::SetFraming(uint32_t uid, int frameSamples, int frames, int interleave) {
  std::unique_lock<std::recursive_mutex> guard;
  const auto fill = [&](Queued& op) {
    op.kind = Queued::kFraming;
    op.uid = uid;
    op.a = frameSamples;
    op.b = frames;
    op.c = interleave;
  };
  if (LockOrQueue(guard, fill))
    Frame(uid, frameSamples, frames, interleave);
  return 0;
}

void OutputMixerUsers::Frame(uint32_t uid, int frameSamples, int frames, int interleave) {
  AudioPlayer* player = Find(uid);
  if (frameSamples >= 1 && player) player->SetFraming(frameSamples, frames, interleave);
}

int OutputMixerUsers::SetMaximumPlayoutDelay(uint32_t uid, int delayMs) {
  Guard guard(lock_);
  if (uid != 0) {
    AudioPlayer* player = Find(uid);
    return player ? player->SetMaximumPlayoutDelay(delayMs) : -1;
  }
  max_delay_ = delayMs;
  for (auto& p : players_) p.second->SetMaximumPlayoutDelay(delayMs);
  return 0;
}

int OutputMixerUsers::SetMinimumPlayoutDelay(uint32_t uid, int delayMs) {
  Guard guard(lock_);
  if (uid != 0) {
    AudioPlayer* player = Find(uid);
    return player ? player->SetMinimumPlayoutDelay(delayMs) : -1;
  }
  min_delay_ = delayMs;
  for (auto& p : players_) p.second->SetMinimumPlayoutDelay(delayMs);
  return 0;
}

int OutputMixerUsers::SetInitialPlayoutDelay(uint32_t uid, int delayMs) {
  Guard guard(lock_);
  AudioPlayer* player = Find(uid);
  return player ? player->SetInitialPlayoutDelay(delayMs) : -1;
}

int OutputMixerUsers::SetExternalJitterInfo(uint32_t uid, int delayMs, bool flag) {
  std::unique_lock<std::recursive_mutex> guard;
  // Queued, it counts as taken.
  const auto fill = [&](Queued& op) {
    op.kind = Queued::kJitterInfo;
    op.uid = uid;
    op.a = delayMs;
    op.b = flag ? 1 : 0;
  };
  if (!LockOrQueue(guard, fill)) return 0;
  return JitterInfo(uid, delayMs, flag);
}

int OutputMixerUsers::JitterInfo(uint32_t uid, int delayMs, bool flag) {
  AudioPlayer* player = Find(uid);
  return player ? player->SetExternalJitterInfo(delayMs, flag) : -1;
}

int OutputMixerUsers::GetPlayoutTimestamp(uint32_t uid, uint32_t& timestamp) {
  Guard guard(lock_);
  AudioPlayer* player = Find(uid);
  return player ? player->GetPlayoutTimestamp(&timestamp) : -1;
}

int OutputMixerUsers::GetLastPacketTime(uint32_t uid, int64_t& ms) {
  Guard guard(lock_);
  AudioPlayer* player = Find(uid);
  if (!player) return -1;
  ms = player->lastPacketMs();
  return 0;
}

int OutputMixerUsers::GetJitterDelayMs(uint32_t uid, int& delayMs) {
  Guard guard(lock_);
  AudioPlayer* player = Find(uid);
  return player ? player->GetJitterDelayMs(&delayMs) : -1;
}

int OutputMixerUsers::GetUserDelayValue(uint32_t uid, int& value) {
  Guard guard(lock_);
  if (!Find(uid)) return -1;
  value = 0;
  return 0;
}

int OutputMixerUsers::GetNTP(uint32_t uid, uint32_t& seconds, uint32_t& fractions) {
  Guard guard(lock_);
  if (!Find(uid)) return -1;
  seconds = 0;
  fractions = 0;
  return 0;
}

int OutputMixerUsers::SetAudioRouting(int routing) {
  Guard guard(lock_);
  routing_ = routing;
  for (auto& p : players_) p.second->SetAudioRouting(routing);
  return 0;
}

int OutputMixerUsers::SetDtxMode(int mode) {
  Guard guard(lock_);
  dtx_mode_ = mode;
  for (auto& p : players_) p.second->SetDtxMode(mode);
  return 0;
}

int OutputMixerUsers::SetBweEnable(bool enable) {
  Guard guard(lock_);
  for (auto& p : players_)
    if (!p.second->Expired()) p.second->SetBweEnable(enable);
  return 0;
}

int OutputMixerUsers::SetRecapFunctionEnable(int intervalMs) {
  Guard guard(lock_);
  recap_enabled_ = intervalMs > 0;
  recap_period_ = intervalMs / 10 == 0 ? 1 : intervalMs / 10;
  if (recap_enabled_)
    for (auto& p : players_)
      if (!p.second->Expired()) p.second->SetRecapFunctionEnable(true);
  return 0;
}

int OutputMixerUsers::StartRecapPlaying() {
  Guard guard(lock_);
  if (recap_enabled_)
    for (auto& p : players_)
      if (!p.second->Expired()) p.second->StartRecapPlaying();
  return 0;
}

int OutputMixerUsers::StopRecapPlaying() {
  Guard guard(lock_);
  if (recap_enabled_)
    for (auto& p : players_)
      if (!p.second->Expired()) p.second->StopRecapPlaying();
  return 0;
}

void OutputMixerUsers::SetUserPlayoutVolume(uint32_t uid, int volume) {
  Guard guard(lock_);
  if (AudioPlayer* player = Find(uid)) player->SetGain(volume);
}

int OutputMixerUsers::SetUserReceiveMute(uint32_t uid, bool muted) {
  std::unique_lock<std::recursive_mutex> guard;
  const auto fill = [&](Queued& op) {
    op.kind = Queued::kMute;
    op.uid = uid;
    op.a = muted ? 1 : 0;
  };
  if (!LockOrQueue(guard, fill)) return 0;
  return Mute(uid, muted);
}

void OutputMixerUsers::SetDrainSink(DrainSink sink) {
  Guard guard(lock_);
  drain_sink_ = std::move(sink);
}

void OutputMixerUsers::QueueDrain(uint32_t uid, std::function<void(int)> done) {
  std::unique_lock<std::recursive_mutex> guard;
  const auto fill = [&](Queued& op) {
    op.kind = Queued::kDrain;
    op.uid = uid;
    op.done = std::move(done);
  };
  if (!LockOrQueue(guard, fill)) return;
  Drain(uid, std::move(done));
}

void OutputMixerUsers::Drain(uint32_t uid, std::function<void(int)> done) {
  if (drain_sink_)
    drain_sink_(uid, std::move(done));
  else if (done)
    done(0);
}

int OutputMixerUsers::Mute(uint32_t uid, bool muted) {
  AudioPlayer* player = Find(uid);
  if (!player) return -1;
  player->SetReceiveMute(muted);
  return 0;
}

void OutputMixerUsers::SetUserReceiverOption(uint32_t uid, bool flag) {
  Guard guard(lock_);
  if (AudioPlayer* player = Find(uid)) player->SetReceiverOption(flag);
}

void OutputMixerUsers::NotifyUserReceiver(uint32_t uid) {
  Guard guard(lock_);
  if (AudioPlayer* player = Find(uid)) player->NotifyReceiver();
}

void OutputMixerUsers::NotifyAllUserReceivers() {
  Guard guard(lock_);
  for (auto& p : players_) p.second->NotifyReceiver();
}

void OutputMixerUsers::RemoveAllUsers() {
  Guard guard(lock_);
  // Whoever waits for a drain hears that nothing is left.
  std::vector<std::function<void(int)>> drains;
  {
    // Applied later, a queued packet would bring its user back.
    std::lock_guard<std::mutex> queue(queued_lock_);
    for (Batch* batch : {&applying_, &queued_})
      for (size_t i = 0; i < batch->used; ++i)
        if (batch->ops[i].done) {
          drains.emplace_back();
          drains.back().swap(batch->ops[i].done);
        }
    queued_.used = 0;
    applying_.used = 0;  // called from an applied op: the rest of its batch goes too
    anything_queued_.store(false, std::memory_order_relaxed);
  }
  players_.clear();
  for (auto& done : drains) done(0);
}

void OutputMixerUsers::RemoveExpired() {
  Guard guard(lock_);
  ApplyQueued();  // a queued packet keeps its user
  for (auto it = players_.begin(); it != players_.end();) {
    if (!it->second->Expired()) {
      ++it;
      continue;
    }
    const uint32_t uid = it->first;
    it = players_.erase(it);
    if (observer_) observer_->OnRemoteAudioStateChanged(uid, 1, 0);
  }
}

}  // namespace TavroRTC
