#include "chat_engine/participant/participant_table.h"

#include "ICMFile.h"
#include "modules/utility/interface/stats_collector.h"
#include "modules/video_render/include/video_render_hooks.h"
#include "system_wrappers/interface/critical_section_wrapper.h"
#include "system_wrappers/interface/trace.h"

namespace tavro {

using TavroRTC::CriticalSectionScoped;
using TavroRTC::CriticalSectionWrapper;
using TavroRTC::Trace;

PendingBindingMap::PendingBindingMap() : lock_(CriticalSectionWrapper::CreateCriticalSection()) {}
PendingBindingMap::~PendingBindingMap() = default;

void PendingBindingMap::Put(uint32_t uid, void* window) {
  CriticalSectionScoped lock(lock_.get());
  bindings_[uid] = PendingBinding{uid, window, window};
}

bool PendingBindingMap::Take(uint32_t uid, PendingBinding* binding) {
  CriticalSectionScoped lock(lock_.get());
  auto it = bindings_.find(uid);
  if (it == bindings_.end()) return false;
  *binding = it->second;
  bindings_.erase(it);
  return true;
}

int PendingBindingMap::Count() const {
  CriticalSectionScoped lock(lock_.get());
  return static_cast<int>(bindings_.size());
}

ParticipantTable::ParticipantTable() : table_lock_(CriticalSectionWrapper::CreateCriticalSection()) {}

ParticipantTable::~ParticipantTable() {
  if (!engine_alive_) ClearUserViews();
}

ParticipantTable& ParticipantTable::Global() {
  // Outlives every engine; the front and the engine reach it through the slot.
  static ParticipantTable* table = [] {
    ParticipantTable* made = new ParticipantTable();
    ParticipantManager::SetInstance(made);
    return made;
  }();
  return *table;
}

namespace {
// Made before the program's main work starts.
const bool kGlobalTableMade = (ParticipantTable::Global(), true);
}  // namespace

Participant* ParticipantTable::Lookup(uint32_t uid) {
  auto it = participants_.find(uid);
  return it == participants_.end() ? nullptr : it->second.get();
}

Participant* ParticipantTable::AcquireParticipant(uint32_t uid) {
  table_lock_->Enter();
  Participant* participant = Lookup(uid);
  if (!participant) table_lock_->Leave();
  return participant;
}

void ParticipantTable::SetKeepLastFrame(bool keep) {
  render_last_frame_ = keep;
  tavro::media::setRenderLastFrameMode(keep ? 1 : 0);
}

void ParticipantTable::ReleaseParticipant(uint32_t uid) {
  table_lock_->Enter();
  if (Lookup(uid)) table_lock_->Leave();
  table_lock_->Leave();
}

Participant* ParticipantTable::FindParticipant(uint32_t uid) {
  CriticalSectionScoped lock(table_lock_.get());
  return Lookup(uid);
}

void ParticipantTable::CreateParticipant(unsigned int uid) {
  CriticalSectionScoped lock(table_lock_.get());
  if (Lookup(uid)) return;
  TavroRTC::StatsCollector::RegisterRemoteUser(uid);
  participants_[uid] = std::make_unique<Participant>(uid);
}

void ParticipantTable::ClearRemoteUserViews() {
  CriticalSectionScoped lock(table_lock_.get());
  for (auto it = participants_.begin(); it != participants_.end();) {
    if (it->first != 0)
      it = participants_.erase(it);  // the destructor resets the record
    else
      ++it;
  }
}

void ParticipantTable::SetEngineAlive(bool alive) {
  {
    std::lock_guard<std::mutex> lock(alive_mutex_);
    engine_alive_ = alive;
  }
  alive_changed_.notify_all();
}

void ParticipantTable::ClearUserViews() {
  {
    std::unique_lock<std::mutex> lock(alive_mutex_);
    alive_changed_.wait(lock, [this] { return !engine_alive_.load(); });
  }
  CriticalSectionScoped lock(table_lock_.get());
  if (Participant* local = Lookup(0)) {
    local->boundView = nullptr;
    local->renderMode = 0;
  }
  participants_.clear();
}

void ParticipantTable::ClearPendingViews(bool starting) {
  if (starting) {
    SetEngineAlive(true);
    return;
  }
  {
    CriticalSectionScoped lock(table_lock_.get());
    for (auto it = participants_.begin(); it != participants_.end();) {
      if (it->first != 0)
        it = participants_.erase(it);
      else
        ++it;
    }
    const int pending = pending_.Count();
    if (pending > 0)
      Trace::Add(TavroRTC::kTraceError, TavroRTC::kTraceVideoRenderer, 0,
                 "%d pending views exists. Possible causes memory leak.", pending);
  }
  SetEngineAlive(false);
}

int ParticipantTable::RemoteParticipantCount() {
  CriticalSectionScoped lock(table_lock_.get());
  const int count = static_cast<int>(participants_.size());
  return Lookup(0) ? count - 1 : count;
}

int ParticipantTable::GetRemoteUids(std::vector<unsigned int>& uids) {
  std::deque<uint32_t> queue;
  GetRemoteUids(queue);
  uids.insert(uids.end(), queue.begin(), queue.end());
  return static_cast<int>(queue.size());
}

void ParticipantTable::GetRemoteUids(std::deque<uint32_t>& uids) {
  CriticalSectionScoped lock(table_lock_.get());
  for (const auto& entry : participants_)
    if (entry.first != 0) uids.push_back(entry.first);
}

void ParticipantTable::GetRemoteUidsReceivingVideo(std::deque<uint32_t>& uids) {
  CriticalSectionScoped lock(table_lock_.get());
  for (const auto& entry : participants_)
    if (entry.first != 0 && entry.second->lastPacketTimeMs != 0) uids.push_back(entry.first);
}

void ParticipantTable::PendingView(unsigned int uid, void* window) {
  if (window) pending_.Put(uid, window);
}

void ParticipantTable::BindUserView(unsigned int uid, void* window, int renderMode, void*) {
  BindUserView(uid, window, renderMode);
}

void ParticipantTable::BindUserView(uint32_t uid, void* window, int renderMode) {
  if (!window) {
    UnbindUserView(uid);
    return;
  }
  // The pending map's lock is taken before the table lock, never inside it.
  PendingBindingMap::PendingBinding binding{};
  if (!pending_.Take(uid, &binding)) {
    Trace::Add(TavroRTC::kTraceError, TavroRTC::kTraceVideoRenderer, 0,
               "Empty pending queue! Bind new view failed.");
    return;
  }
  if (binding.uid != uid || binding.window != window)
    Trace::Add(TavroRTC::kTraceError, TavroRTC::kTraceVideoRenderer, 0,
               "Mismatched binding and pending commands! Use pending view instead.");
  CriticalSectionScoped lock(table_lock_.get());
  for (const auto& entry : participants_) {
    if (entry.second->boundView != binding.view) continue;
    if (entry.first == uid) return;
    UnbindUserView(entry.first);
    break;
  }
  CreateParticipant(uid);
  Participant* participant = Lookup(uid);
  participant->boundView = binding.view;
  participant->renderMode = renderMode == -1 ? 0 : renderMode;
}

void ParticipantTable::UnbindUserView(uint32_t uid) {
  CriticalSectionScoped lock(table_lock_.get());
  TavroRTC::StatsCollector::UnregisterRemoteUser(uid);
  if (Participant* participant = Lookup(uid)) {
    participant->boundView = nullptr;
    participant->renderMode = 0;
  }
}

bool ParticipantTable::isNewViewBound(uint32_t uid) {
  CriticalSectionScoped lock(table_lock_.get());
  Participant* participant = Lookup(uid);
  if (!participant) {
    Trace::Add(TavroRTC::kTraceError, TavroRTC::kTraceVideoRenderer, 0,
               "%s: cannot find participant %u", "isNewViewBound", uid);
    return false;
  }
  return participant->boundView != participant->currentView;
}

int ParticipantTable::EnableVideo(unsigned int uid, bool enable) {
  CriticalSectionScoped lock(table_lock_.get());
  Participant* participant = Lookup(uid);
  if (!participant) return -1;
  participant->videoEnabled = enable ? 1 : 0;
  return 0;
}

int ParticipantTable::SetUserVideoRotation(uint32_t uid, int degrees) {
  CriticalSectionScoped lock(table_lock_.get());
  Participant* participant = Lookup(uid);
  if (!participant) return -1;
  if (participant->mediaFile) participant->mediaFile->setVideoRotation(degrees);
  participant->videoRotation = degrees;
  return 0;
}

void ParticipantTable::SetViewSize(unsigned int uid, int width, int height) {
  CriticalSectionScoped lock(table_lock_.get());
  if (Participant* participant = Lookup(uid)) {
    participant->viewWidth = width;
    participant->viewHeight = height;
  }
}

int ParticipantTable::GetViewSize(uint32_t uid, int* width, int* height) {
  CriticalSectionScoped lock(table_lock_.get());
  Participant* participant = Lookup(uid);
  if (!participant) return -1;
  *width = participant->viewWidth;
  *height = participant->viewHeight;
  return 0;
}

int ParticipantTable::SetRenderMode(uint32_t uid, int mode) {
  CriticalSectionScoped lock(table_lock_.get());
  Participant* participant = Lookup(uid);
  if (!participant) return -1;
  const int stored = mode == -1 ? 0 : mode;
  if (participant->renderMode != stored) participant->renderMode = stored;
  return 0;
}

int ParticipantTable::GetStreamType(uint32_t uid) {
  CriticalSectionScoped lock(table_lock_.get());
  Participant* participant = Lookup(uid);
  return participant ? participant->streamType : -1;
}

void ParticipantTable::SetRequestedStreamType(uint32_t uid, int type) {
  CriticalSectionScoped lock(table_lock_.get());
  Participant* participant = Lookup(uid);
  if (!participant) return;
  if (participant->requestedStreamType == type) {
    ++participant->requestedStreamRepeats;
    return;
  }
  participant->requestedStreamType = type;
  participant->requestedStreamRepeats = 1;
  Trace::Add(TavroRTC::kTraceStateInfo, TavroRTC::kTraceVideo, 0, "%s: set requested stream %s for %u",
             "SetRequestedStreamType", type == 0 ? "master" : "small", uid);
}

int ParticipantTable::GetRequestedStreamType(uint32_t uid, int* repeats) {
  CriticalSectionScoped lock(table_lock_.get());
  Participant* participant = Lookup(uid);
  if (!participant) {
    *repeats = 0;
    return -1;
  }
  *repeats = participant->requestedStreamRepeats;
  return participant->requestedStreamType;
}

bool ParticipantTable::GetUserVideoProfile(uint32_t uid, int* width, int* height, int* value) {
  CriticalSectionScoped lock(table_lock_.get());
  Participant* participant = Lookup(uid);
  if (!participant) return false;
  *width = participant->profileWidth;
  *height = participant->profileHeight;
  *value = participant->profileValue;
  return true;
}

void ParticipantTable::SetUserVideoProfile(uint32_t uid, int width, int height, int value) {
  CriticalSectionScoped lock(table_lock_.get());
  if (Participant* participant = Lookup(uid)) {
    participant->profileWidth = width;
    participant->profileHeight = height;
    participant->profileValue = value;
  }
}

void ParticipantTable::SetStreamAssignPolicy(int policy) {
  CriticalSectionScoped lock(table_lock_.get());
  stream_assign_policy_ = policy;
}

int ParticipantTable::GetStreamAssignPolicy() {
  CriticalSectionScoped lock(table_lock_.get());
  return stream_assign_policy_;
}

int ParticipantTable::GetLastFrame(uint32_t uid, TavroRTC::I420VideoFrame* frame) {
  CriticalSectionScoped lock(table_lock_.get());
  Participant* participant = Lookup(uid);
  if (!participant || !frame) return -1;
  return frame->CopyFrame(participant->lastFrame);
}

}  // namespace tavro
