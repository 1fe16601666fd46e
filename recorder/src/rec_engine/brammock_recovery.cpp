#include <algorithm>
#include <string>
#include <vector>

#include "base/log.h"
#include "base/time_helpers.h"
#include "rec_engine/brammock.h"

namespace tavro {
namespace recording {

namespace {

// POLLERR, POLLHUP and POLLRDHUP: the service's end of a pipe is gone.
constexpr int kRecoverableEvents = 0x2018;
constexpr int kPollIn = 0x1;

}  // namespace

int Brammock::backup_args(const std::vector<std::string>& args) {
  args_str_ = args;
  for (const char* option : {"--write", "--read"}) {
    auto it = std::find(args_str_.begin(), args_str_.end(), option);
    if (it == args_str_.end()) continue;
    const auto last = (it + 1 != args_str_.end()) ? it + 2 : it + 1;
    args_str_.erase(it, last);
  }
  args_.clear();
  for (const std::string& a : args_str_) args_.push_back(a.c_str());
  args_.push_back(nullptr);
  return 0;
}

int Brammock::prepare_recovery_args() {
  args_.clear();
  auto first = std::find(args_str_.begin(), args_str_.end(), "--recoveryid");
  if (first != args_str_.end()) {
    auto time = std::find(first, args_str_.end(), "--recoverytime");
    auto last = time == args_str_.end() ? args_str_.end()
                                         : std::min(time + 2, args_str_.end());
    args_str_.erase(first, last);
  }
  // Asked for uid 0, the service got one from the channel; its restart asks
  // for that one (an account gets its own uid again).
  const bool named = std::find(args_str_.begin(), args_str_.end(), "--uid") != args_str_.end() ||
                     std::find(args_str_.begin(), args_str_.end(), "--user_account") != args_str_.end();
  if (!named && joined_uid_ != 0) {
    args_str_.emplace_back("--uid");
    args_str_.push_back(std::to_string(joined_uid_));
  }
  args_str_.emplace_back("--recoveryid");
  args_str_.push_back(std::to_string(3 - recovery_.times));
  args_str_.emplace_back("--recoverytime");
  args_str_.push_back(std::to_string(static_cast<long long>(base::tick_ms())));
  for (const std::string& a : args_str_) args_.push_back(a.c_str());
  args_.push_back(nullptr);
  return 0;
}

int Brammock::pushStoredArgsToBRUM(std::vector<const char*>& args, const char* name) {
  loop_.set_config_manager(&cfg_mgr_);
  TAVRO_LOG(&cfg_mgr_, base::INFO_LOG, kEngineLogModule, "[Wrapper version] %s", TAVRO_SDK_REVISION);
  TAVRO_LOG(&cfg_mgr_, base::INFO_LOG, kEngineLogModule, "======recovery %s %d times ======", name,
            3 - recovery_.times);
  for (const char* a : args) {
    if (a != nullptr) TAVRO_LOG(&cfg_mgr_, base::INFO_LOG, kEngineLogModule, "%s", a);
  }
  if (router_ == nullptr) return -1;
  std::vector<const char*> start_args(args.begin(), args.end());
  return router_->restart(start_args, &loop_, &child_env_);
}

// The whole session is supervised: a service that dies before its join
// succeeded is started again too, within the same three restarts.
bool Brammock::checkRecoveryFlag() {
  return (recovery_.flag & (RECOVERY_FLAG_LEFT | RECOVERY_FLAG_SERVICE_LEFT)) == 0;
}

bool Brammock::needRecovery(int event) {
  std::lock_guard<std::mutex> guard(recovery_.lock);
  TAVRO_LOG(&cfg_mgr_, base::INFO_LOG, kEngineLogModule, "RECOVERY: needRecovery, event :%d, flag %d",
            event, recovery_.flag);
  return (event & kRecoverableEvents) != 0 && m_handler != nullptr && checkRecoveryFlag();
}

int Brammock::recovery_on_error() {
  TAVRO_LOG(&cfg_mgr_, base::WARN_LOG, kEngineLogModule, "Error occur, try to recover.");
  std::lock_guard<std::mutex> guard(recovery_.lock);
  if (recovery_.times <= 0) {
    TAVRO_LOG(&cfg_mgr_, base::WARN_LOG, kEngineLogModule, "times is 0.");
    return -1;
  }
  --recovery_.times;
  recovery_.recovery_stat = RECOVERY_STAT_RECOVERING;
  prepare_recovery_args();
  const int restarted = pushStoredArgsToBRUM(args_, "video_recorder");
  if (restarted != 0) return restarted;
  recovery_.recovery_stat = RECOVERY_STAT_RECOVERED;
  // In manual mode the new service takes up the customer's last word: it
  // records only when the customer had started recording and not stopped.
  if (config_.triggerMode != 0 && isSessionActive_.load()) {
    TAVRO_LOG(&cfg_mgr_, base::NOTICE_LOG, kEngineLogModule, "recovery auto trigger start service");
    send_packet(std::make_unique<protocol::start_service_packet>());
  }
  return 0;
}

void Brammock::drop_known_users() {
  std::vector<uint32_t> uids;
  for (const auto& peer : peers_) uids.push_back(peer.first);
  peers_.clear();
  // The new service reports each user it finds again.
  for (uint32_t uid : uids) m_handler->onUserOffline(uid, linuxsdk::USER_OFFLINE_DROPPED);
}

void Brammock::check_service_alive() {
  if (router_ == nullptr || fatal_reported_ || killed_unanswering_ || loop_stopping_.load()) return;
  const uint64_t now = base::tick_ms();
  const int32_t limit =
      heard_since_start_ ? service_wait_ms_ : std::max(service_wait_ms_, kStartupGraceMs);
  if (now - last_heard_ms_ <= static_cast<uint64_t>(limit)) return;
  // Bytes not read yet: this side is behind (a slow callback), not the
  // service.
  if (router_->unread_bytes() > 0) {
    last_heard_ms_ = now;
    return;
  }
  TAVRO_LOG(&cfg_mgr_, base::ERROR_LOG, kEngineLogModule,
            "the service gave no sign of life for %llu ms: killing it",
            static_cast<unsigned long long>(now - last_heard_ms_));
  killed_unanswering_ = true;
  m_handler->onWarning(linuxsdk::WARN_SERVICE_NOT_RESPONDING, 0);
  // Its pipes hang up next, and supervision decides as for a crash.
  router_->kill_child();
}

// A dead service is reported once. Its pipes are released with it, so the
// loop does not wake again and again for the same hang-up.
void Brammock::report_fatal(int event) {
  fatal_reported_ = true;
  joined_.store(false);
  isSessionActive_.store(false);
  if (router_ != nullptr) router_->release();
  m_handler->onError(linuxsdk::ERR_INTERNAL_FAILED,
                     killed_unanswering_ ? linuxsdk::STAT_ERR_SERVICE_NOT_RESPONDING
                                         : static_cast<linuxsdk::STAT_CODE_TYPE>(event));
}

bool Brammock::on_error(int event) {
  if (loop_stopping_.load() || fatal_reported_) return true;
  // Descriptors of the new pipes can reuse the numbers of the old ones, so
  // the rest of the round that restarted the service may report the old
  // pipes' hang-up against them. Real trouble of the new service is still
  // there in the next round.
  if (restarted_this_round_) return true;
  if ((event & kRecoverableEvents) != 0 && (event & kPollIn) != 0 && !error_deferred_) {
    // The reader takes the bytes left in the pipe in this same round.
    error_deferred_ = true;
    return true;
  }
  error_deferred_ = false;
  const bool in_session = needRecovery(event);
  if (in_session && recovery_on_error() == 0) {
    restarted_this_round_ = true;
    killed_unanswering_ = false;
    heard_since_start_ = false;
    last_heard_ms_ = base::tick_ms();
    wake_loop();
    m_handler->onWarning(linuxsdk::WARN_RECOVERY_CORE_SERVICE_FAILURE, 0);
    drop_known_users();
    return true;
  }
  if (in_session) start_repair();
  report_fatal(event);
  return true;
}

void Brammock::start_repair() {
  if (args_str_.empty() || repair_.pid() > 0) return;
  std::vector<std::string> env = child_env_;
  env.emplace_back("TAVRO_REPAIR_ONLY=1");
  std::vector<char*> argv;
  for (std::string& a : args_str_) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  repair_.set_config_manager(&cfg_mgr_);
  if (repair_.start(argv.data(), false, nullptr, 0, nullptr, nullptr, &env)) {
    TAVRO_LOG(&cfg_mgr_, base::NOTICE_LOG, kEngineLogModule,
              "the service repairs the files of its last run, pid %d",
              static_cast<int>(repair_.pid()));
  } else {
    TAVRO_LOG(&cfg_mgr_, base::ERROR_LOG, kEngineLogModule,
              "the repair of the last run's files could not be started");
  }
}

}  // namespace recording
}  // namespace tavro
