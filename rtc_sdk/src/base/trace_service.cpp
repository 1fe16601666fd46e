#include "rtc_sdk/src/base/trace_service.h"

#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <thread>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>

#include "IRtcEngineEventHandler.h"
#include "rtc_sdk/src/base/log.h"

namespace tavro {
namespace rtc {
namespace {

constexpr size_t kTraceLineSize = 256;
constexpr unsigned kSizeCheckEvery = 1000;
constexpr uint32_t kConsoleBit = 0x8000;
// Lines waiting for the callback; the oldest goes when more are pending.
constexpr size_t kCallbackQueueCapacity = 1000;
constexpr const char* kWriterThreadName = "TavroTraceWrite";

const char* level_word(uint32_t level) {
  static const struct { uint32_t bit; const char* word; } kWords[] = {
      {0x0001, "INFO"},   {0x0002, "WARN"},    {0x0004, "ERROR"},   {0x0008, "FATAL"},
      {0x0010, "APICALL"}, {0x0020, "MODCALL"}, {0x0040, "QUALITY"}, {0x0100, "MEMORY"},
      {0x0200, "TIMER"},  {0x0400, "STREAM"},  {0x0800, "DEBUG"},   {0x1000, "DBGINFO"},
  };
  for (const auto& w : kWords)
    if (level & w.bit) return w.word;
  return "";
}

// "dir/name.log" -> "dir/name_1.log"; no extension -> "name_1".
std::string backup_name(const std::string& path) {
  size_t slash = path.find_last_of('/');
  size_t dot = path.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path + "_1";
  return path.substr(0, dot) + "_1" + path.substr(dot);
}

class Trace {
 public:
  Trace() : start_(std::chrono::steady_clock::now()) {}
  ~Trace() {
    {
      std::lock_guard<std::mutex> q(queue_lock_);
      stopping_ = true;
      queue_changed_.notify_all();
    }
    if (writer_.joinable()) writer_.join();
    close_file();
  }

  // Under the service lock.
  void set_callback(LogCallback* callback) {
    std::lock_guard<std::mutex> q(queue_lock_);
    callback_ = callback;
    if (!writer_.joinable()) writer_ = std::thread([this] { run_writer(); });
  }
  // Under the service lock; only when `callback` holds the slot. Does not
  // wait: see wait_idle().
  void clear_callback(LogCallback* callback) {
    std::lock_guard<std::mutex> q(queue_lock_);
    if (callback_ != callback) return;
    callback_ = nullptr;
    queue_.clear();
  }

  // Without the service lock: until no line is being handed to a callback
  // (at once on the writer thread itself).
  void wait_idle() {
    if (writer_.joinable() && std::this_thread::get_id() == writer_.get_id()) return;
    std::unique_lock<std::mutex> q(queue_lock_);
    queue_changed_.wait(q, [this] { return !printing_; });
  }

  // Without the service lock: until the queued lines were handed over, for
  // at most `ms` milliseconds.
  void wait_drained(int ms) {
    if (writer_.joinable() && std::this_thread::get_id() == writer_.get_id()) return;
    std::unique_lock<std::mutex> q(queue_lock_);
    queue_changed_.wait_for(q, std::chrono::milliseconds(ms), [this] { return queue_.empty() && !printing_; });
  }

  void set_mask(uint32_t mask) {
    mask_ = mask;
    if (mask & kConsoleBit) console_ = true;  // stays on for the life of the trace
  }

  void set_file(const char* path, int32_t limit) {
    close_file();
    limit_ = limit < 0 ? 0 : static_cast<uint32_t>(limit);
    path_ = path ? path : "";
    if (path_.empty()) return;
    struct stat st;
    if (stat(path_.c_str(), &st) == 0 && static_cast<uint64_t>(st.st_size) > limit_) unlink(path_.c_str());
    file_ = fopen(path_.c_str(), "a");
    lines_since_check_ = 0;
  }

  const std::string& path() const { return path_; }

  void set_limit(int32_t limit) { limit_ = limit < 0 ? 0 : static_cast<uint32_t>(limit); }

  int write(uint32_t level, const char* text) {
    if ((level & mask_) == 0) return 1;
    char line[kTraceLineSize];
    auto now = std::chrono::system_clock::now();
    time_t secs = std::chrono::system_clock::to_time_t(now);
    unsigned ms = static_cast<unsigned>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
    struct tm tmv;
    localtime_r(&secs, &tmv);
    unsigned up = static_cast<unsigned>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start_).count());
    unsigned tid = static_cast<unsigned>(syscall(SYS_gettid));
    snprintf(line, sizeof(line), "%-8s(%2u:%2u:%2u:%3u |%5u) %6u; %s", level_word(level),
             static_cast<unsigned>(tmv.tm_hour), static_cast<unsigned>(tmv.tm_min),
             static_cast<unsigned>(tmv.tm_sec), ms, up % 100000, tid, text ? text : "");
    if (file_) {
      fputs(line, file_);
      fputc('\n', file_);
      if (++lines_since_check_ >= kSizeCheckEvery) {
        lines_since_check_ = 0;
        rotate_if_full();
      }
    }
    {
      std::lock_guard<std::mutex> q(queue_lock_);
      if (callback_) {
        if (queue_.size() > kCallbackQueueCapacity) queue_.pop_front();
        queue_.push_back(Pending{level, line});
        queue_changed_.notify_all();
        return 1;
      }
    }
    if (console_) printf("%s\n", line);
    return 1;
  }

  void flush() {
    if (file_) fflush(file_);
    if (console_) fflush(stdout);
  }

 private:
  void rotate_if_full() {
    long size = ftell(file_);
    if (size < 0 || static_cast<uint64_t>(size) < limit_) return;
    fclose(file_);
    file_ = nullptr;
    std::string backup = backup_name(path_);
    unlink(backup.c_str());
    rename(path_.c_str(), backup.c_str());
    file_ = fopen(path_.c_str(), "a");
  }

  void close_file() {
    if (file_) fclose(file_);
    file_ = nullptr;
  }

  struct Pending {
    uint32_t level;
    std::string line;
  };

  void run_writer() {
    pthread_setname_np(pthread_self(), kWriterThreadName);
    std::unique_lock<std::mutex> q(queue_lock_);
    for (;;) {
      queue_changed_.wait(q, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) break;  // stopping
      Pending item = std::move(queue_.front());
      queue_.pop_front();
      LogCallback* callback = callback_;
      if (!callback) continue;
      printing_ = true;
      q.unlock();
      callback->Print(static_cast<int>(item.level), item.line.c_str(), static_cast<int>(item.line.size()));
      q.lock();
      printing_ = false;
      queue_changed_.notify_all();
    }
  }

  std::mutex queue_lock_;
  std::condition_variable queue_changed_;
  std::deque<Pending> queue_;
  LogCallback* callback_ = nullptr;
  bool printing_ = false;
  bool stopping_ = false;
  std::thread writer_;

  std::chrono::steady_clock::time_point start_;
  uint32_t mask_ = 0;
  bool console_ = false;
  std::string path_;
  uint32_t limit_ = 0;
  FILE* file_ = nullptr;
  unsigned lines_since_check_ = 0;
};

std::mutex g_lock;
// Shared, so a waiter outside the lock keeps the trace alive.
std::shared_ptr<Trace> g_trace;

}  // namespace

void LogCallback::Print(int level, const char* text, int length) {
  if (handler_) handler_->onLogEvent(level, text, length);
}

namespace builtin {

bool running() {
  std::lock_guard<std::mutex> guard(g_lock);
  return g_trace != nullptr;
}

int StartLogService(const char* path, int32_t size_limit) {
  std::lock_guard<std::mutex> guard(g_lock);
  if (g_trace) return 1;
  g_trace.reset(new Trace());
  g_trace->set_mask(tavro::commons::log_config::enabled_filters.load(std::memory_order_relaxed));
  if (path && *path) g_trace->set_file(path, size_limit);
  return 1;
}

void StopLogService() {
  std::shared_ptr<Trace> last;
  {
    std::lock_guard<std::mutex> guard(g_lock);
    if (g_trace) g_trace->flush();
    last.swap(g_trace);
  }
  // Joined outside the lock: a callback still running may log.
  last.reset();
}

int LogToExternal(uint32_t level, int /*module*/, int /*instance*/, const char* text) {
  std::lock_guard<std::mutex> guard(g_lock);
  if (!g_trace) return 0;
  char cut[kTraceLineSize];
  snprintf(cut, sizeof(cut), "%s", text ? text : "");
  return g_trace->write(level, cut);
}

void FlushLogFile() {
  std::shared_ptr<Trace> trace;
  {
    std::lock_guard<std::mutex> guard(g_lock);
    if (g_trace) g_trace->flush();
    trace = g_trace;
  }
  if (trace) trace->wait_drained(2000);
}

void SetLogFileToExternal(const char* path, int32_t size_limit) {
  std::lock_guard<std::mutex> guard(g_lock);
  if (!g_trace) return;
  g_trace->flush();
  g_trace->set_file(path, size_limit);
}

void SetLogFileSizeToExternal(int32_t size_limit) {
  std::lock_guard<std::mutex> guard(g_lock);
  if (g_trace) g_trace->set_limit(size_limit);
}

void SetLogFilterToExternal(uint32_t mask) {
  std::lock_guard<std::mutex> guard(g_lock);
  if (g_trace) g_trace->set_mask(mask);
}

int GetLogFileName(char* buffer) {
  if (!buffer) return -1;
  std::lock_guard<std::mutex> guard(g_lock);
  if (!g_trace) return -1;
  snprintf(buffer, 1024, "%s", g_trace->path().c_str());
  return 0;
}

LogCallback* CreateTraceCallback(IRtcEngineEventHandlerEx* handler) {
  if (!handler) return nullptr;
  std::unique_ptr<LogCallback> callback(new LogCallback(handler));
  std::lock_guard<std::mutex> guard(g_lock);
  if (!g_trace) return nullptr;
  g_trace->set_callback(callback.get());
  return callback.release();
}

void DestroyTraceCallback(LogCallback* callback) {
  if (!callback) return;
  std::shared_ptr<Trace> trace;
  {
    std::lock_guard<std::mutex> guard(g_lock);
    trace = g_trace;
    if (trace) trace->clear_callback(callback);
  }
  if (trace) trace->wait_idle();
  delete callback;
}

}  // namespace builtin

namespace {

std::atomic<ITraceForwarder*> g_forwarder{nullptr};

// The forwarder while it holds the open log; the built-in trace otherwise.
ITraceForwarder* active() {
  ITraceForwarder* f = g_forwarder.load();
  return f && f->running() ? f : nullptr;
}

}  // namespace

void installTraceForwarder(ITraceForwarder* forwarder) { g_forwarder = forwarder; }

int StartLogService(const char* path, int32_t size_limit) {
  if (ITraceForwarder* f = active()) return f->startLogService(path, size_limit);
  if (ITraceForwarder* f = g_forwarder.load())
    if (!builtin::running()) {
      const int started = f->startLogService(path, size_limit);
      if (f->running()) return started;
    }
  return builtin::StartLogService(path, size_limit);
}

void StopLogService() {
  if (ITraceForwarder* f = active()) {
    f->stopLogService();
    return;
  }
  builtin::StopLogService();
}

int LogToExternal(uint32_t level, int module, int instance, const char* text) {
  if (ITraceForwarder* f = active()) return f->logToExternal(level, module, instance, text);
  return builtin::LogToExternal(level, module, instance, text);
}

void FlushLogFile() {
  if (ITraceForwarder* f = active()) return f->flushLogFile();
  builtin::FlushLogFile();
}

void SetLogFileToExternal(const char* path, int32_t size_limit) {
  if (ITraceForwarder* f = active()) return f->setLogFile(path, size_limit);
  builtin::SetLogFileToExternal(path, size_limit);
}

void SetLogFileSizeToExternal(int32_t size_limit) {
  if (ITraceForwarder* f = active()) return f->setLogFileSize(size_limit);
  builtin::SetLogFileSizeToExternal(size_limit);
}

void SetLogFilterToExternal(uint32_t mask) {
  if (ITraceForwarder* f = active()) return f->setLogFilter(mask);
  builtin::SetLogFilterToExternal(mask);
}

int GetLogFileName(char* buffer) {
  if (ITraceForwarder* f = active()) return f->getLogFileName(buffer);
  return builtin::GetLogFileName(buffer);
}

LogCallback* CreateTraceCallback(IRtcEngineEventHandlerEx* handler) {
  if (ITraceForwarder* f = active()) return f->createTraceCallback(handler);
  return builtin::CreateTraceCallback(handler);
}

void DestroyTraceCallback(LogCallback* callback) {
  if (ITraceForwarder* f = g_forwarder.load())
    if (f->destroyTraceCallback(callback)) return;
  builtin::DestroyTraceCallback(callback);
}

}  // namespace rtc
}  // namespace tavro
