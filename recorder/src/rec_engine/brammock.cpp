#include "rec_engine/brammock.h"

#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "base/jarrowel.h"
#include "base/log.h"
#include "rec_engine/ferrowin.h"

namespace tavro {
namespace recording {

std::atomic<int32_t> Brammock::tick_interval_ms_{Brammock::kTickMs};
std::atomic<void (*)()> Brammock::join_hook_{nullptr};

void Brammock::setTickIntervalForTesting(int32_t ms) {
  tick_interval_ms_.store(ms > 0 ? ms : kTickMs);
}

void Brammock::setJoinHookForTesting(void (*hook)()) { join_hook_.store(hook); }

bool Brammock::enter_join() {
  std::lock_guard<std::mutex> guard(api_lock_);
  if (releasing_) return false;
  ++joins_running_;
  return true;
}

void Brammock::leave_join() {
  std::lock_guard<std::mutex> guard(api_lock_);
  --joins_running_;
  api_idle_.notify_all();
}

IRecordingEngine* IRecordingEngine::createTavroRecordingEngine(
    const char* appId, IRecordingEngineEventHandler* eventHandler) {
  if (appId == nullptr || *appId == '\0') {
    base::log(base::ERROR_LOG, kEngineLogModule, "(%d) %s:%d: app id is empty", static_cast<int>(getpid()),
              __FILE__, __LINE__);
    return nullptr;
  }
  if (eventHandler == nullptr) {
    base::log(base::ERROR_LOG, kEngineLogModule, "(%d) %s:%d: event handler is empty",
              static_cast<int>(getpid()), __FILE__, __LINE__);
    return nullptr;
  }
  // A service that dies must not take the customer's program with it
  // through a write into its pipe.
  signal(SIGPIPE, SIG_IGN);
  return new Brammock(appId, eventHandler, new base::jarrowel(true));
}

Brammock::Brammock(const char* appId, IRecordingEngineEventHandler* handler,
                   base::router* router)
    : m_handler(handler), m_appId(appId != nullptr ? appId : ""), router_(router) {
  if (router_ != nullptr) router_->register_listener(this);
  ref_cfg_mgr_ = &cfg_mgr_;
  wake_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wake_fd_ < 0) {
    TAVRO_LOG(&cfg_mgr_, base::ERROR_LOG, kEngineLogModule,
              "no event descriptor (%s): commands wait for the next tick", std::strerror(errno));
  }
}

Brammock::~Brammock() {
  TAVRO_LOG(&cfg_mgr_, base::NOTICE_LOG, kEngineLogModule, "Recorder %p is ready to be release",
            static_cast<void*>(this));
  delete[] properties_.storageDir;
  properties_.storageDir = nullptr;
  peers_.clear();
  if (router_ != nullptr) {
    router_->release();
    delete router_;
    router_ = nullptr;
  }
  if (timer_ != nullptr) {
    loop_.remove_timer(timer_);
    timer_ = nullptr;
    TAVRO_LOG(&cfg_mgr_, base::NOTICE_LOG, kEngineLogModule, "Recording wrapper delete timer");
  }
  delete pConfigItems;
  pConfigItems = nullptr;
  commands_.clear();
  if (wake_fd_ >= 0) ::close(wake_fd_);
}

bool Brammock::on_loop_thread() const {
  return loop_thread_id_.load() == std::this_thread::get_id();
}

// ---- loop thread ----

int Brammock::run_internal() {
  loop_thread_id_.store(std::this_thread::get_id());
  pthread_setname_np(pthread_self(), "brammock_loop");
  if (wake_fd_ >= 0) loop_.add_watcher(wake_fd_, this, &Brammock::wake_callback, nullptr, nullptr);
  timer_ = loop_.add_timer(tick_interval_ms_.load(), &Brammock::timer_callback, this);
  last_heard_ms_ = base::tick_ms();
  loop_running_.store(true);
  // Commands sent since the join returned, before this thread ran.
  drain_commands();
  const int result = loop_.run();
  loop_running_.store(false);
  if (wake_fd_ >= 0) loop_.remove_watcher(wake_fd_);
  // Thread ids are reused: a customer's thread started later must not pass
  // for this one.
  loop_thread_id_.store(std::thread::id());
  return result;
}

void Brammock::timer_callback(int, void* context) { static_cast<Brammock*>(context)->on_timer(); }

void Brammock::wake_callback(int fd, void* context) {
  uint64_t count = 0;
  ssize_t ignored = ::read(fd, &count, sizeof count);
  (void)ignored;
  static_cast<Brammock*>(context)->on_wake();
}

void Brammock::wake_loop() {
  if (wake_fd_ < 0) return;
  const uint64_t one = 1;
  ssize_t ignored = ::write(wake_fd_, &one, sizeof one);
  (void)ignored;
}

void Brammock::on_timer() {
  restarted_this_round_ = false;
  ++loopCnt_;
  if (loopCnt_ % 20 == 0) {
    TAVRO_SLOG(&cfg_mgr_, base::INFO_LOG, kEngineLogModule)
        << "[Wrapper] channel id: " << channelId_ << " packet stats, total: "
        << pkStats.totalPackets << ", callback_->AudioFrameReceived: pcmPackets: "
        << pkStats.pcmPackets << ", pcmTotalPackets: " << pkStats.pcmTotalPackets
        << ", aacPackets: " << pkStats.aacPackets << ", yuvF2Packets: " << pkStats.yuvF2Packets
        << ", h264F2Packets: " << pkStats.h264F2Packets << ", errPackets: "
        << pkStats.errPackets << ", otherPackets: " << pkStats.otherPackets;
    pkStats.clean();
  }
  if (loopCnt_ % 4 == 0) report_counts();
  check_service_alive();
  drain_commands();
  check_stopped();
}

void Brammock::on_wake() {
  restarted_this_round_ = false;
  drain_commands();
  check_stopped();
}

// The end of a leave asked for on another thread: the loop thread says
// goodbye to the service and ends.
void Brammock::check_stopped() {
  if (!stopped_.load()) return;
  send_leave();
  if (config_.lang == linuxsdk::JAVA_LANG) {
    m_handler->onError(linuxsdk::ERR_INTERNAL_FAILED, linuxsdk::STAT_OK);
  }
  stop_loop();
}

void Brammock::stop_loop() {
  loop_stopping_.store(true);
  loop_.stop();
}

// ---- packets to the service ----

void Brammock::send_packet(std::unique_ptr<base::packet> p) {
  if (router_ == nullptr || !p) return;
  if (on_loop_thread()) {
    router_->write_packet(std::move(p));
    return;
  }
  // The router and its writer belong to the loop thread. From the join on
  // (even before that thread runs) commands wait for it; before a join or
  // once the loop is stopping no service listens and they are dropped, as
  // the router would drop them.
  if (!thread_started_.load() || loop_stopping_.load()) return;
  {
    std::lock_guard<std::mutex> guard(commands_lock_);
    commands_.push_back(std::move(p));
  }
  wake_loop();
}

void Brammock::drain_commands() {
  std::deque<std::unique_ptr<base::packet>> pending;
  {
    std::lock_guard<std::mutex> guard(commands_lock_);
    pending.swap(commands_);
  }
  while (!pending.empty()) {
    std::unique_ptr<base::packet> p = std::move(pending.front());
    pending.pop_front();
    if (router_ != nullptr) router_->write_packet(std::move(p));
  }
}

void Brammock::send_leave() {
  auto leave = std::make_unique<protocol::leave_packet>();
  leave->reason = 0;
  send_packet(std::move(leave));
}

bool Brammock::on_receive_packet(base::unpacker& u, uint16_t uri) {
  last_heard_ms_ = base::tick_ms();  // any frame, pulses included
  heard_since_start_ = true;
  if (loop_stopping_.load()) return true;
  return Selvane::on_receive_packet(u, uri);
}

bool Brammock::on_receive_packet(const base::packet& p, uint16_t uri) {
  if (loop_stopping_.load()) return true;
  return Selvane::on_receive_packet(p, uri);
}

// ---- ending a session ----

int Brammock::stoppedOnError() {
  if (on_loop_thread()) {
    TAVRO_LOG(&cfg_mgr_, base::INFO_LOG, kEngineLogModule,
              "API call to stopped on error in event loop thread");
    send_leave();
    stop_loop();
  } else {
    TAVRO_LOG(&cfg_mgr_, base::INFO_LOG, kEngineLogModule,
              "API call to stopped on error not in event loop thread");
  }
  return 0;
}

int Brammock::leaveChannel() {
  {
    std::lock_guard<std::mutex> guard(recovery_.lock);
    recovery_.flag |= RECOVERY_FLAG_LEFT;
  }
  stoppedOnError();
  if (stopped_.load()) return 0;
  stopped_mutex_.lock();
  if (stopped_.load()) {
    stopped_mutex_.unlock();
    return 0;
  }
  stopped_.store(true);
  stopped_mutex_.unlock();

  joined_.store(false);
  isSessionActive_.store(false);

  if (on_loop_thread()) {
    TAVRO_LOG(&cfg_mgr_, base::NOTICE_LOG, kEngineLogModule,
              "API call to leave channel in event loop thread");
    return leave_channel();
  }
  TAVRO_LOG(&cfg_mgr_, base::NOTICE_LOG, kEngineLogModule,
            "API call to leave channel not in event loop thread");
  if (thread_started_.load() && thread_.joinable()) {
    // The loop thread sends the leave and ends at its next round; the
    // event descriptor makes that round come now.
    wake_loop();
    thread_.join();
  } else {
    stop_loop();
  }
  thread_started_.store(false);
  return 0;
}

// On the loop thread, inside a callback. The thread is not detached: it
// ends when the callback returns and release() joins it from the
// customer's thread, so the engine is never freed under a running loop.
int Brammock::leave_channel() {
  send_leave();
  stop_loop();
  return 0;
}

int Brammock::startService() {
  if (joined_.load() && config_.triggerMode != 0) {
    if (isSessionActive_.load()) {
      TAVRO_LOG(&cfg_mgr_, base::ERROR_LOG, kEngineLogModule, "engine has already started service");
      return -1;
    }
    isSessionActive_.store(true);
    TAVRO_LOG(&cfg_mgr_, base::NOTICE_LOG, kEngineLogModule, "User trigger start service");
    send_packet(std::make_unique<protocol::start_service_packet>());
    return 0;
  }
  TAVRO_SLOG(&cfg_mgr_, base::ERROR_LOG, kEngineLogModule)
      << "failed to start service, joined channel: " << (joined_.load() ? 1 : 0)
      << " trigger mode: " << config_.triggerMode;
  return -1;
}

int Brammock::stopService() {
  if (joined_.load() && config_.triggerMode != 0) {
    if (isSessionActive_.load()) {
      isSessionActive_.store(false);
      TAVRO_LOG(&cfg_mgr_, base::NOTICE_LOG, kEngineLogModule, "User trigger stop service");
      send_packet(std::make_unique<protocol::stop_service_packet>());
      return 0;
    }
    TAVRO_LOG(&cfg_mgr_, base::ERROR_LOG, kEngineLogModule, "engine hasn't started service yet ");
    return -1;
  }
  TAVRO_SLOG(&cfg_mgr_, base::ERROR_LOG, kEngineLogModule)
      << "failed to stop service, joined channel: " << (joined_.load() ? 1 : 0)
      << " trigger mode: " << config_.triggerMode;
  return -1;
}

const RecordingEngineProperties* Brammock::getProperties() { return &properties_; }

int Brammock::release() {
  if (on_loop_thread()) {
    // Freeing the engine here would pull the loop out from under itself.
    TAVRO_LOG(&cfg_mgr_, base::ERROR_LOG, kEngineLogModule,
              "release called from a callback is refused: call it from your own thread");
    return -1;
  }
  {
    std::unique_lock<std::mutex> guard(api_lock_);
    releasing_ = true;
    api_idle_.wait(guard, [this] { return joins_running_ == 0; });
  }
  if (!stopped_.load()) leaveChannel();
  if (thread_.joinable()) thread_.join();
  thread_started_.store(false);
  // Waits for the service's end as long as it shows signs of life; one that
  // stays silent for the set time is killed, and the customer told.
  if (router_ != nullptr && router_->release() == -ETIMEDOUT) {
    TAVRO_LOG(&cfg_mgr_, base::ERROR_LOG, kEngineLogModule,
              "the service gave no sign of life for %d ms while ending and was killed",
              static_cast<int>(service_wait_ms_));
    m_handler->onError(linuxsdk::ERR_INTERNAL_FAILED, linuxsdk::STAT_ERR_SERVICE_NOT_RESPONDING);
  }
  // The files are whole only once the repair is done.
  if (repair_.pid() > 0) repair_.wait();
  delete this;
  return 0;
}

}  // namespace recording
}  // namespace tavro
