#include "media_engine/fake_participant_table.h"

namespace tavro {
namespace me_test {

FakeParticipantTable::FakeParticipantTable(EngineCallLog* log)
    : log_(log), previous_(ParticipantManager::Instance()) {
  ParticipantManager::SetInstance(this);
}

FakeParticipantTable::~FakeParticipantTable() {
  if (ParticipantManager::Instance() == this) ParticipantManager::SetInstance(previous_);
}

void FakeParticipantTable::PendingView(unsigned int uid, void* window) {
  log_->Add("table:PendingView");
  if (window == nullptr) return;
  std::lock_guard<std::mutex> lock(mutex_);
  pending_.emplace_back(uid, window);
}

void FakeParticipantTable::BindUserView(unsigned int uid, void* window, int renderMode,
                                        void* context) {
  log_->Add("table:BindUserView");
  std::lock_guard<std::mutex> lock(mutex_);
  if (window == nullptr) {
    bindings_.erase(uid);
    return;
  }
  if (pending_.empty()) return;  // nothing to bind
  void* view = pending_.front().second;  // a mismatched entry is used anyway
  pending_.pop_front();
  for (auto it = bindings_.begin(); it != bindings_.end();) {
    it = it->second.window == view ? bindings_.erase(it) : std::next(it);
  }
  participants_.insert(uid);
  bindings_[uid] = Binding{view, renderMode, context};
}

void FakeParticipantTable::ClearPendingViews(bool all) {
  log_->Add("table:ClearPendingViews");
  std::lock_guard<std::mutex> lock(mutex_);
  if (all) pending_.clear();
}

void FakeParticipantTable::ClearRemoteUserViews() {
  log_->Add("table:ClearRemoteUserViews");
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto it = participants_.begin(); it != participants_.end();) {
    if (*it == 0) {
      ++it;
      continue;
    }
    bindings_.erase(*it);
    it = participants_.erase(it);
  }
}

void FakeParticipantTable::ClearUserViews() {
  log_->Add("table:ClearUserViews");
  std::lock_guard<std::mutex> lock(mutex_);
  participants_.clear();
  bindings_.clear();
}

void FakeParticipantTable::CreateParticipant(unsigned int uid) {
  log_->Add("table:CreateParticipant");
  std::lock_guard<std::mutex> lock(mutex_);
  participants_.insert(uid);
}

int FakeParticipantTable::GetRemoteUids(std::vector<unsigned int>& uids) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (unsigned int uid : participants_) {
    if (uid != 0) uids.push_back(uid);
  }
  return 0;
}

int FakeParticipantTable::RemoteParticipantCount() {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int>(participants_.size() - participants_.count(0));
}

void FakeParticipantTable::SetStreamAssignPolicy(int policy) {
  std::lock_guard<std::mutex> lock(mutex_);
  policy_ = policy;
}

int FakeParticipantTable::GetStreamAssignPolicy() {
  std::lock_guard<std::mutex> lock(mutex_);
  return policy_;
}

int FakeParticipantTable::EnableVideo(unsigned int uid, bool enable) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (participants_.count(uid) == 0) return -1;
  video_enabled_[uid] = enable;
  return 0;
}

int FakeParticipantTable::SetRotation(unsigned int uid, int) {
  std::lock_guard<std::mutex> lock(mutex_);
  return participants_.count(uid) ? 0 : -1;
}

void FakeParticipantTable::SetViewSize(unsigned int, int, int) {}

void FakeParticipantTable::SetKeepLastFrame(bool keep) {
  std::lock_guard<std::mutex> lock(mutex_);
  keep_last_frame_ = keep;
}

std::deque<std::pair<unsigned int, void*>> FakeParticipantTable::pending() {
  std::lock_guard<std::mutex> lock(mutex_);
  return pending_;
}

std::map<unsigned int, FakeParticipantTable::Binding> FakeParticipantTable::bindings() {
  std::lock_guard<std::mutex> lock(mutex_);
  return bindings_;
}

std::set<unsigned int> FakeParticipantTable::participants() {
  std::lock_guard<std::mutex> lock(mutex_);
  return participants_;
}

bool FakeParticipantTable::keep_last_frame() {
  std::lock_guard<std::mutex> lock(mutex_);
  return keep_last_frame_;
}

bool FakeParticipantTable::video_enabled(unsigned int uid) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = video_enabled_.find(uid);
  return it != video_enabled_.end() && it->second;
}

}  // namespace me_test
}  // namespace tavro
