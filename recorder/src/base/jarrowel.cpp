#include "base/jarrowel.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/gallivor.h"
#include "base/log.h"
#include "base/protocol/message_uri.h"
#include "base/protocol/recorder_error3.h"
#include "base/time_helpers.h"

namespace tavro {
namespace base {

namespace {

// stat code of a service program that could not be started
constexpr uint32_t kStatErrCreateProcess = 3;
// ERR_INTERNAL_FAILED of the public error codes
constexpr int32_t kErrInternalFailed = 3;
// errno values run from 1 to 133 on Linux
constexpr int kErrnoCount = 134;

// Longest pause between two looks at the child while waiting for it.
constexpr int kExitPollMs = 20;

void set_cloexec(int fd) {
  const int flags = fcntl(fd, F_GETFD);
  if (flags >= 0) fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

int parse_descriptor(const char* text) {
  if (text == nullptr || *text == '\0') return -1;
  char* end = nullptr;
  long v = strtol(text, &end, 10);
  if (*end != '\0' || v < 0 || v > 1 << 24) return -1;
  return static_cast<int>(v);
}

// TAVRO_SERVICE_STDERR names a file that takes the service's standard error
// (appended), so a test sees what a sanitizer reports there; unset, it goes
// to /dev/null.
int open_service_stderr() {
  const char* path = std::getenv("TAVRO_SERVICE_STDERR");
  if (path == nullptr || *path == '\0') return -1;
  return ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
}

}  // namespace

jarrowel::jarrowel(bool master) : master_(master) {}

jarrowel::~jarrowel() {
  reader_.reset();
  writer_.reset();
  if (master_) {
    close_fd(reader_fds[0]);
    close_fd(writer_fds[0]);
    close_fd(reader_fds[1]);
    close_fd(writer_fds[1]);
  }
}

void jarrowel::close_fd(int& fd) {
  if (fd != -1) {
    ::close(fd);
    fd = -1;
  }
}

void jarrowel::prepare_error_frames() {
  if (!error_frames_.empty()) return;
  error_frames_.reserve(kErrnoCount);
  for (int err = 0; err < kErrnoCount; ++err) {
    protocol::recorder_error3 msg;
    // The errno stays in the reason; the code is the documented one.
    msg.error_code = kErrInternalFailed;
    msg.reason = std::strerror(err);
    msg.stat_code = kStatErrCreateProcess;
    packer p;
    msg.pack(p);
    error_frames_.push_back(p.take_buffer());
  }
}

write_policy jarrowel::protocol_write_policy() {
  write_policy policy;
  // Media frames may go when the other end falls behind; events, confirms,
  // commands and the leave never do.
  for (protocol::message_uri uri :
       {protocol::PCM_FRAME_URI, protocol::YUV_FRAME_URI, protocol::H264_FRAME_URI,
        protocol::AAC_FRAME_URI, protocol::YUV_FRAME2_URI, protocol::H264_FRAME2_URI,
        protocol::JPG_FRAME_URI, protocol::H265_FRAME_URI}) {
    policy.droppable_uris |= uint64_t{1} << uri;
  }
  policy.idle_only_uri = protocol::INTERNAL_MESSAGE_URI;
  return policy;
}

void jarrowel::create_pipes_ends(gallivor* loop) {
  reader_.reset(new hessock_reader(loop, reader_fds[0], this));
  writer_.reset(new hessock_writer(loop, writer_fds[1], this));
  writer_->set_config_manager(cfg_mgr_);
  writer_->set_policy(protocol_write_policy());
}

int jarrowel::start(std::vector<const char*>& args, gallivor* loop,
                    const std::vector<std::string>* extra_env) {
  if (!master_) {
    if (args.size() < 2) return -1;
    reader_fds[0] = parse_descriptor(args[0]);
    writer_fds[1] = parse_descriptor(args[1]);
    // Nothing this process starts may keep the library's pipes open.
    if (reader_fds[0] >= 0) set_cloexec(reader_fds[0]);
    if (writer_fds[1] >= 0) set_cloexec(writer_fds[1]);
    create_pipes_ends(loop);
    return 0;
  }

  // Close-on-exec from the start: a program the customer starts from
  // another thread must not inherit them (it would keep a dead service's
  // pipe open). The child makes its own two ends inheritable.
  if (::pipe2(reader_fds, O_CLOEXEC) != 0) {
    const int err = errno;
    TAVRO_SLOG(cfg_mgr_, ERROR_LOG, TAVRO_LOG_MODULE_IPC)
        << "Failed to create a pipe for read: " << std::strerror(err);
    reader_fds[0] = reader_fds[1] = -1;
    return -err;
  }
  if (::pipe2(writer_fds, O_CLOEXEC) != 0) {
    const int err = errno;
    TAVRO_SLOG(cfg_mgr_, ERROR_LOG, TAVRO_LOG_MODULE_IPC)
        << "Failed to create a pipe for write: " << std::strerror(err);
    writer_fds[0] = writer_fds[1] = -1;
    close_fd(reader_fds[0]);
    close_fd(reader_fds[1]);
    return -err;
  }

  if (!args.empty() && args.back() == nullptr) args.pop_back();
  write_arg_ = std::to_string(reader_fds[1]);
  read_arg_ = std::to_string(writer_fds[0]);
  args.push_back("--write");
  args.push_back(write_arg_.c_str());
  args.push_back("--read");
  args.push_back(read_arg_.c_str());
  args.push_back(nullptr);

  // What the child writes when exec fails is built now: between fork and
  // exec it may not allocate.
  prepare_error_frames();
  error_info_.error = 0;
  error_info_.write_fd = reader_fds[1];
  error_info_.frames = &error_frames_;
  std::vector<char*> argv;
  argv.reserve(args.size());
  for (const char* a : args) argv.push_back(const_cast<char*>(a));
  const int keep[2] = {writer_fds[0], reader_fds[1]};

  process child;
  child.set_config_manager(cfg_mgr_);
  const int stderr_fd = open_service_stderr();
  child.set_stderr_fd(stderr_fd);
  const bool started = child.start(argv.data(), false, keep, 2, &jarrowel::error_callback,
                                   &error_info_, extra_env);
  if (stderr_fd >= 0) ::close(stderr_fd);
  if (!started) {
    const int err = errno != 0 ? errno : EINVAL;
    close_fd(reader_fds[0]);
    close_fd(writer_fds[0]);
    close_fd(reader_fds[1]);
    close_fd(writer_fds[1]);
    return -err;
  }
  close_fd(writer_fds[0]);
  close_fd(reader_fds[1]);
  process_.swap(child);
  process_.set_config_manager(cfg_mgr_);
  TAVRO_SLOG(cfg_mgr_, NOTICE_LOG, TAVRO_LOG_MODULE_IPC)
      << "The BRUM created. Reading pipe: " << reader_fds[0] << ", writing pipe: "
      << writer_fds[1] << ", pid: " << process_.pid();
  create_pipes_ends(loop);
  return 0;
}

int jarrowel::restart(std::vector<const char*>& args, gallivor* loop,
                      const std::vector<std::string>* extra_env) {
  pipe_clean();
  return start(args, loop, extra_env);
}

int jarrowel::release() {
  reader_.reset();
  writer_.reset();
  if (!master_) return 0;
  // The child's input ends first; its output stays open while we wait, so
  // that a child still finishing its work can show it is alive.
  close_fd(writer_fds[1]);
  close_fd(writer_fds[0]);
  close_fd(reader_fds[1]);
  int result = 0;
  if (process_.pid() > 0) {
    process_.stop();
    if (!wait_for_exit()) {
      TAVRO_SLOG(cfg_mgr_, ERROR_LOG, TAVRO_LOG_MODULE_IPC)
          << "child " << process_.pid() << " gave no sign of life for " << exit_wait_ms_
          << " ms after SIGTERM: killing it";
      process_.terminate();
      result = -ETIMEDOUT;
    }
    process_.wait();
  }
  close_fd(reader_fds[0]);
  return result;
}

bool jarrowel::wait_for_exit() {
  int fd = reader_fds[0];
  if (fd >= 0) {
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  }
  uint64_t deadline = tick_ms() + static_cast<uint64_t>(exit_wait_ms_);
  char sink[65536];
  for (;;) {
    if (process_.is_stopped(nullptr)) return true;
    const uint64_t now = tick_ms();
    if (now >= deadline) return false;
    const int pause = static_cast<int>(std::min<uint64_t>(kExitPollMs, deadline - now));
    if (fd < 0) {
      struct timespec ts = {0, static_cast<long>(pause) * 1000000L};
      nanosleep(&ts, nullptr);
      continue;
    }
    struct pollfd p = {fd, POLLIN, 0};
    if (::poll(&p, 1, pause) <= 0) continue;
    ssize_t got = 0;
    bool closed = false;
    for (;;) {
      const ssize_t n = ::read(fd, sink, sizeof sink);
      if (n > 0) {
        got += n;
        continue;
      }
      closed = n == 0 || (errno != EAGAIN && errno != EINTR);
      break;
    }
    // Output means alive; its end closing means its work is done and only
    // the exit is left: both start the wait anew.
    if (got > 0 || closed) deadline = tick_ms() + static_cast<uint64_t>(exit_wait_ms_);
    if (closed) fd = -1;
  }
}

void jarrowel::set_exit_wait_ms(int32_t ms) { exit_wait_ms_ = ms > 0 ? ms : kDefaultExitWaitMs; }

size_t jarrowel::unread_bytes() const {
  if (reader_fds[0] < 0) return 0;
  int n = 0;
  if (::ioctl(reader_fds[0], FIONREAD, &n) != 0 || n < 0) return 0;
  return static_cast<size_t>(n);
}

bool jarrowel::write_unlooped(const packet& p) {
  return writer_ && writer_->write_whole_now(p);
}

bool jarrowel::kill_child() {
  if (!master_ || process_.pid() <= 0) return false;
  return process_.terminate();
}

void jarrowel::pipe_clean() {
  TAVRO_SLOG(cfg_mgr_, WARN_LOG, TAVRO_LOG_MODULE_IPC) << "pipe_clean" << ", clean";
  release();
  if (master_) {
    reader_fds[0] = reader_fds[1] = -1;
    writer_fds[0] = writer_fds[1] = -1;
  }
}

int jarrowel::write_packet(packet* p) {
  std::unique_ptr<packet> owned(p);
  if (writer_ && owned) writer_->write_packet(*owned);
  return 0;
}

int jarrowel::write_packet(std::unique_ptr<packet> p) {
  if (writer_ && p) writer_->write_packet(*p);
  return 0;
}

bool jarrowel::on_receive_packet(hessock_reader*, unpacker& p, uint16_t uri) {
  if (listener_ == nullptr) return true;
  return listener_->on_receive_packet(p, uri);
}

bool jarrowel::on_error(hessock_reader*, int code) {
  if (listener_ == nullptr) return true;
  TAVRO_SLOG(cfg_mgr_, ERROR_LOG, TAVRO_LOG_MODULE_IPC)
      << "Broken reading pipe! event:" << code << " with error" << 3;
  return listener_->on_error(code);
}

bool jarrowel::on_error(hessock_writer*, int code) {
  if (listener_ == nullptr) return true;
  TAVRO_SLOG(cfg_mgr_, ERROR_LOG, TAVRO_LOG_MODULE_IPC)
      << "Broken writing pipe! event:" << code << " with error" << 3;
  return listener_->on_error(code);
}

// Child side after a failed exec: one write of a frame packed beforehand.
void jarrowel::error_callback(int err, void* context) {
  auto* info = static_cast<error_info*>(context);
  if (info == nullptr || info->frames == nullptr) return;
  if (err < 0 || static_cast<size_t>(err) >= info->frames->size()) return;
  const std::vector<uint8_t>& frame = (*info->frames)[err];
  ssize_t ignored = ::write(info->write_fd, frame.data(), frame.size());
  (void)ignored;
}

}  // namespace base
}  // namespace tavro
