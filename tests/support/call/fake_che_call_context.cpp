#include "tests/support/call/fake_che_call_context.h"

#include <algorithm>
#include <initializer_list>

namespace tavro {
namespace rtc {
namespace fake_call {

ManualTaskQueue::ManualTaskQueue(FakeCheCallContext* owner, std::function<void(che::Task&)> consumer)
    : owner_(owner), consumer_(std::move(consumer)) {
  owner_->queues_.insert(this);
}

ManualTaskQueue::~ManualTaskQueue() { owner_->queues_.erase(this); }

int ManualTaskQueue::async_call(che::Task&& task, unsigned long) {
  if (closed) return commons::ASYNC_QUEUE_CLOSED;
  std::lock_guard<std::mutex> guard(lock_);
  if (capacity != 0 && tasks_.size() > capacity) tasks_.pop_front();
  tasks_.push_back(std::move(task));
  return 0;
}

void ManualTaskQueue::clear() {
  std::deque<che::Task> dropped;
  std::lock_guard<std::mutex> guard(lock_);
  dropped.swap(tasks_);
}

bool ManualTaskQueue::get_perf_counter_data(commons::perf_counter_data& data) {
  data.waiting = static_cast<uint32_t>(waiting());
  return true;
}

size_t ManualTaskQueue::waiting() const {
  std::lock_guard<std::mutex> guard(lock_);
  return tasks_.size();
}

int ManualTaskQueue::drain() {
  int ran = 0;
  for (;;) {
    che::Task task;
    {
      std::lock_guard<std::mutex> guard(lock_);
      if (tasks_.empty()) break;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    lastPop = owner_->manualClock.steadyMs();
    consumer_(task);
    ++ran;
  }
  return ran;
}

FakeCheCallContext::FakeCheCallContext() = default;
FakeCheCallContext::~FakeCheCallContext() = default;

std::unique_ptr<che::TaskQueue> FakeCheCallContext::createAsyncQueue(std::function<void(che::Task&)> consumer) {
  return std::unique_ptr<che::TaskQueue>(new ManualTaskQueue(this, std::move(consumer)));
}

void FakeCheCallContext::createDeferredTask(che::Task task, unsigned long delayMs) {
  deferred_.push_back(manualClock.createTimer(std::move(task), delayMs, false));
}

std::shared_ptr<void> FakeCheCallContext::timeConsumptionReporter(int id) {
  timings.push_back("open " + std::to_string(id));
  std::vector<std::string>* log = &timings;
  return std::shared_ptr<void>(static_cast<void*>(log),
                               [id](void* p) { static_cast<std::vector<std::string>*>(p)->push_back("close " + std::to_string(id)); });
}

int FakeCheCallContext::drainQueues() {
  int total = 0;
  for (;;) {
    int ran = 0;
    std::vector<ManualTaskQueue*> live(queues_.begin(), queues_.end());
    for (ManualTaskQueue* q : live)
      if (queues_.count(q)) ran += q->drain();
    if (ran == 0) break;
    total += ran;
  }
  return total;
}

int FakeCheCallContext::count(const std::string& part) const {
  return static_cast<int>(std::count_if(events.begin(), events.end(),
                                        [&](const std::string& e) { return e.find(part) != std::string::npos; }));
}

void FakeCheCallContext::note(const char* what, int code, const char* text) {
  std::string line = std::string(what) + " " + std::to_string(code);
  if (text) line += std::string(" ") + text;
  std::lock_guard<std::mutex> guard(recordLock_);
  events.push_back(line);
}

void FakeCheCallContext::record(const std::string& line) {
  std::lock_guard<std::mutex> guard(recordLock_);
  events.push_back(line);
}

namespace {
std::string joined(const char* what, std::initializer_list<int> values) {
  std::string line = what;
  for (int v : values) line += " " + std::to_string(v);
  return line;
}
}  // namespace

void FakeCheCallContext::onLocalVideoStateChanged(int state, int error) {
  record(joined("onLocalVideoStateChanged", {state, error}));
}
void FakeCheCallContext::onLocalAudioStateChanged(int state, int error) {
  record(joined("onLocalAudioStateChanged", {state, error}));
}
void FakeCheCallContext::onAudioEffectFinished(int soundId) { record(joined("onAudioEffectFinished", {soundId})); }
void FakeCheCallContext::onVideoDeviceStateChange(const char* deviceId, int deviceType, int state) {
  record(std::string("onVideoDeviceStateChange ") + deviceId + joined("", {deviceType, state}));
}
void FakeCheCallContext::onAudioDeviceStateChange(const char* deviceId, int deviceType, int state) {
  record(std::string("onAudioDeviceStateChange ") + deviceId + joined("", {deviceType, state}));
}
void FakeCheCallContext::onAudioDeviceVolumeChanged(int deviceType, int volume, bool muted) {
  record(joined("onAudioDeviceVolumeChanged", {deviceType, volume, muted ? 1 : 0}));
}
void FakeCheCallContext::onCameraFocusAreaChanged(int x, int y, int width, int height) {
  record(joined("onCameraFocusAreaChanged", {x, y, width, height}));
}
void FakeCheCallContext::onCameraExposureAreaChanged(int x, int y, int width, int height) {
  record(joined("onCameraExposureAreaChanged", {x, y, width, height}));
}
void FakeCheCallContext::switchPeerVideoStream(uint32_t uid, int type) {
  call("switch stream " + std::to_string(uid) + " " + std::to_string(type));
}

void FakeCheCallContext::setCustomVideoProfile(int width, int height, int frameRate, int bitrate) {
  call(joined("custom profile", {width, height, frameRate, bitrate}));
}
void FakeCheCallContext::storeEngineProfile(int profile) { call(joined("engine profile", {profile})); }

void FakeCheCallContext::call(const std::string& line) {
  {
    std::lock_guard<std::mutex> guard(recordLock_);
    calls.push_back(line);
  }
  if (callSeen) callSeen(line);
}

void FakeCheCallContext::notice(const char* kind, uint32_t uid, int state, int reason, int elapsed) {
  std::lock_guard<std::mutex> guard(recordLock_);
  notices.push_back(std::string(kind) + " " + std::to_string(uid) + " " + std::to_string(state) + " " +
                    std::to_string(reason));
  elapsedSeen.push_back(elapsed);
}

void FakeCheCallContext::onFirstRemoteAudioDecoded(uint32_t uid, int elapsed) {
  note("onFirstRemoteAudioDecoded", static_cast<int>(uid), nullptr);
  std::lock_guard<std::mutex> guard(recordLock_);
  elapsedSeen.push_back(elapsed);
}

void FakeCheCallContext::onFirstRemoteVideoDecoded(uint32_t uid, int width, int height, int) {
  std::string size = std::to_string(width) + "x" + std::to_string(height);
  note("onFirstRemoteVideoDecoded", static_cast<int>(uid), size.c_str());
}

void FakeCheCallContext::onVideoSizeChanged(uint32_t uid, int width, int height, int rotation) {
  std::string size = std::to_string(width) + "x" + std::to_string(height) + " " + std::to_string(rotation);
  note("onVideoSizeChanged", static_cast<int>(uid), size.c_str());
}

void FakeCheCallContext::onRemoteAudioStats(const RemoteAudioStats& stats) {
  std::lock_guard<std::mutex> guard(recordLock_);
  remoteAudioStats.push_back(stats);
}

void FakeCheCallContext::onAudioVolumeIndication(const AudioVolumeInfo* speakers, int count, int totalVolume) {
  std::string text = std::to_string(totalVolume);
  for (int i = 0; i < count; ++i) text += " " + std::to_string(speakers[i].uid) + ":" + std::to_string(speakers[i].volume);
  note("onAudioVolumeIndication", count, text.c_str());
}

void FakeCheCallContext::onActiveSpeaker(uint32_t uid) { note("onActiveSpeaker", static_cast<int>(uid), nullptr); }

void FakeCheCallContext::onLocalAudioStats(const LocalAudioStats& stats) {
  std::lock_guard<std::mutex> guard(recordLock_);
  localAudioStats.push_back(stats);
}

bool FakeCheCallContext::isPeerOnline(uint32_t uid) {
  std::lock_guard<std::mutex> guard(recordLock_);
  return peerManager && (allOnline || online.count(uid) != 0);
}

bool FakeCheCallContext::getPeerDelay(uint32_t uid, uint16_t& delay) {
  std::lock_guard<std::mutex> guard(recordLock_);
  auto found = peerDelays.find(uid);
  if (!peerManager || found == peerDelays.end()) return false;
  delay = found->second;
  return true;
}

bool FakeCheCallContext::getPeerActualVideoStreamType(uint32_t uid, int& type) {
  std::lock_guard<std::mutex> guard(recordLock_);
  auto found = streamTypes.find(uid);
  if (!peerManager || found == streamTypes.end()) return false;
  type = found->second;
  return true;
}

bool FakeCheCallContext::getPeerLastRxAVSourceFromVur(uint32_t uid, bool& fromVur) {
  std::lock_guard<std::mutex> guard(recordLock_);
  auto found = lastFromVur.find(uid);
  if (!peerManager || found == lastFromVur.end()) return false;
  fromVur = found->second;
  return true;
}

void FakeCheCallContext::removeVideoReceiveTrack(uint32_t uid) {
  call("removeVideoReceiveTrack " + std::to_string(uid));
}

void FakeCheCallContext::onRemoteFirstFrameDecoded(uint32_t uid) {
  call("onRemoteFirstFrameDecoded " + std::to_string(uid));
}

bool FakeCheCallContext::updateAudioTraceStats(const che::InternalRemoteAudioStats& stats) {
  if (!callStatistics) return false;
  std::lock_guard<std::mutex> guard(recordLock_);
  audioTraceStats.push_back(stats);
  return true;
}

bool FakeCheCallContext::updateVideoTraceStats(const che::LocalVideoStats& local,
                                               const che::RemoteVideoStats& remote) {
  if (!callStatistics) return false;
  std::lock_guard<std::mutex> guard(recordLock_);
  videoTraceStats.emplace_back(local, remote);
  return true;
}

bool FakeCheCallContext::reportVideoInitialOptions(const protocol::PVideoInitialOptions& o) {
  if (!callReporter) return false;
  call("initial options " + std::to_string(o.isSendVideoPacedEnabled) + " " + std::to_string(o.isVideoFecEnabled) +
       " " + std::to_string(o.videoFecMethod) + " " + std::to_string(o.localFallbackOption) + " " +
       std::to_string(o.remoteFallbackOption));
  return true;
}

bool FakeCheCallContext::setEventCounter(int counter, unsigned value) {
  if (!callReporter) return false;
  counters[counter] = static_cast<int>(value);
  return true;
}

bool FakeCheCallContext::reportCameraInfo(const std::vector<media::IChatEngineObserver::_tagCameraInfo>& cameras) {
  if (!callReporter) return false;
  call("cameras " + std::to_string(cameras.size()));
  return true;
}

bool FakeCheCallContext::reportDeviceStatChange(const std::string& deviceId, const std::string& deviceName,
                                                int deviceType, int stateType) {
  if (!callReporter) return false;
  call("device stat " + deviceId + " " + deviceName + " " + std::to_string(deviceType) + " " +
       std::to_string(stateType));
  return true;
}

bool FakeCheCallContext::reportVqcStat(const int32_t values[4]) {
  if (!callReporter) return false;
  call("vqc " + std::to_string(values[0]) + " " + std::to_string(values[1]) + " " + std::to_string(values[2]) +
       " " + std::to_string(values[3]));
  return true;
}

bool FakeCheCallContext::getAudioFecFrame(uint8_t& frames, uint8_t& interleave) {
  if (!callManager) return false;
  frames = fecFrames;
  interleave = fecInterleave;
  return true;
}

bool FakeCheCallContext::setAudioFecFrame(int frames, int interleave) {
  if (!callManager) return false;
  call("fec set " + std::to_string(frames) + " " + std::to_string(interleave));
  if (!fecAccepted) return false;
  fecFrames = static_cast<uint8_t>(frames);
  fecInterleave = static_cast<uint8_t>(interleave);
  return true;
}

}  // namespace fake_call
}  // namespace rtc
}  // namespace tavro
