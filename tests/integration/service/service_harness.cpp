#include "service_harness.h"

#include "base/protocol/message_uri.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

namespace service_test {

TempDir::TempDir() {
  char tmpl[] = "/tmp/service_test.XXXXXX";
  // Without a folder of its own the path stays empty: never /tmp itself,
  // which the destructor would empty and a tmpfs would cover.
  const char* made = ::mkdtemp(tmpl);
  if (made != nullptr) path_ = std::string(made) + "/";
  EXPECT_FALSE(path_.empty()) << "mkdtemp: " << std::strerror(errno);
}

ScopedTmpfs::ScopedTmpfs(size_t bytes, bool read_only) {
  if (dir_.path().empty()) {
    why_ = "no folder to mount a tmpfs on";
    return;
  }
  const std::string options = "size=" + std::to_string(bytes) + ",mode=0777";
  unsigned long flags = MS_NOSUID | MS_NODEV | (read_only ? MS_RDONLY : 0);
  if (::mount("tmpfs", dir_.path().c_str(), "tmpfs", flags, options.c_str()) != 0) {
    why_ = std::string("mount of a tmpfs refused: ") + std::strerror(errno);
    return;
  }
  mounted_ = true;
}

ScopedTmpfs::~ScopedTmpfs() {
  if (mounted_) ::umount2(dir_.path().c_str(), MNT_DETACH);
}

size_t ScopedTmpfs::free_bytes() const {
  struct statvfs st;
  if (::statvfs(dir_.path().c_str(), &st) != 0) return 0;
  return static_cast<size_t>(st.f_bavail) * st.f_bsize;
}

bool ScopedTmpfs::fill_until(size_t left) const {
  const size_t free = free_bytes();
  if (free <= left) return true;
  const std::string path = dir_.path() + ".filler";
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const std::vector<char> block(4096, 0);
  size_t to_write = free - left;
  bool ok = true;
  while (to_write > 0 && ok) {
    const size_t n = std::min(to_write, block.size());
    ok = ::write(fd, block.data(), n) == static_cast<ssize_t>(n);
    to_write -= n;
  }
  ::close(fd);
  return ok;
}

TempDir::~TempDir() {
  if (path_.empty() || std::getenv("TAVRO_TEST_KEEP_DIRS") != nullptr) return;
  const std::string cmd = "rm -rf '" + path_ + "'";
  if (std::system(cmd.c_str()) != 0) {
  }
}

bool TempDir::exists(const std::string& name) const {
  struct stat st;
  return ::stat((path_ + name).c_str(), &st) == 0;
}

std::string TempDir::read(const std::string& name) const {
  std::ifstream in(path_ + name, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void TempDir::write(const std::string& name, const std::string& text) const {
  std::ofstream(path_ + name, std::ios::binary) << text;
}

std::vector<EngineCall> read_engine_calls(const std::string& path) {
  std::vector<EngineCall> calls;
  std::ifstream in(path);
  std::string line;
  Json::CharReaderBuilder builder;
  Json::StreamWriterBuilder writer;
  writer["indentation"] = "";
  while (std::getline(in, line)) {
    Json::Value v;
    std::string errors;
    std::istringstream text(line);
    if (!Json::parseFromStream(builder, text, &v, &errors)) continue;
    EngineCall c;
    c.kind = v["kind"].asString();
    if (c.kind == "param") {
      c.name = v["key"].asString();
      c.value = Json::writeString(writer, v["value"]);
    } else if (c.kind == "api") {
      c.name = v["name"].asString();
      c.value = Json::writeString(writer, v["args"]);
    } else {
      c.value = v["text"].asString();
    }
    calls.push_back(c);
  }
  return calls;
}

std::vector<std::string> call_lines(const std::vector<EngineCall>& calls) {
  std::vector<std::string> out;
  for (const EngineCall& c : calls) {
    if (c.kind == "param") {
      out.push_back("param " + c.name + "=" + c.value);
    } else if (c.kind == "api") {
      out.push_back("api " + c.name);
    } else {
      out.push_back(c.kind + " " + c.value);
    }
  }
  return out;
}

// The loop runs on its own thread for the life of the harness; the test
// thread hands it work through a mailbox woken by an event descriptor.
struct ServiceProcess::LoopThread {
  mutable std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::function<void()>> tasks;
  int wake_fd = -1;
  std::thread thread;
};

void ServiceProcess::drain_tasks(int fd, void* context) {
  uint64_t v = 0;
  if (::read(fd, &v, sizeof v) < 0) {
  }
  auto* self = static_cast<ServiceProcess*>(context);
  std::deque<std::function<void()>> tasks;
  {
    std::lock_guard<std::mutex> guard(self->lt_->mutex);
    tasks.swap(self->lt_->tasks);
  }
  for (auto& task : tasks) task();
}

// Notices the child's end even while its pipes stay open.
void ServiceProcess::check_child(int, void* context) {
  auto* self = static_cast<ServiceProcess*>(context);
  if (self->exited_) return;
  tavro::base::exit_state st;
  if (self->router_->child().pid() > 0 && self->router_->child().is_stopped(&st)) {
    std::lock_guard<std::mutex> guard(self->lt_->mutex);
    self->exited_ = true;
    self->exit_code_ = st.kind == tavro::base::kExitCode ? st.exit_code : -1;
    self->lt_->changed.notify_all();
  }
}

void ServiceProcess::post(std::function<void()> task) {
  {
    std::lock_guard<std::mutex> guard(lt_->mutex);
    lt_->tasks.push_back(std::move(task));
  }
  const uint64_t one = 1;
  if (::write(lt_->wake_fd, &one, sizeof one) < 0) {
  }
}

void ServiceProcess::call(std::function<void()> task) {
  if (!lt_->thread.joinable()) {
    task();
    return;
  }
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  post([&] {
    task();
    std::lock_guard<std::mutex> guard(m);
    done = true;
    cv.notify_all();
  });
  std::unique_lock<std::mutex> lock(m);
  cv.wait_for(lock, std::chrono::seconds(5), [&] { return done; });
}

ServiceProcess::ServiceProcess() : router_(new tavro::base::jarrowel(true)), lt_(new LoopThread()) {
  router_->register_listener(this);
  lt_->wake_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  loop_.add_watcher(lt_->wake_fd, this, &ServiceProcess::drain_tasks, nullptr, nullptr);
}

ServiceProcess::~ServiceProcess() {
  call([this] {
    if (!exited_ && router_->child().pid() > 0) router_->child().terminate();
    router_->release();
    loop_.stop();
  });
  if (lt_->thread.joinable()) lt_->thread.join();
  loop_.remove_watcher(lt_->wake_fd);
  ::close(lt_->wake_fd);
}

bool ServiceProcess::start(const std::vector<std::string>& options,
                           const std::vector<std::string>& env) {
  return start_program(quintrel_path(), options, env);
}

bool ServiceProcess::start_program(const std::string& program,
                                   const std::vector<std::string>& options,
                                   const std::vector<std::string>& env) {
  std::vector<std::string> args;
  args.push_back(program);
  args.insert(args.end(), options.begin(), options.end());
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  if (router_->start(argv, &loop_, &env) != 0) return false;
  loop_.add_timer(50, &ServiceProcess::check_child, this);
  lt_->thread = std::thread([this] { loop_.run(); });
  return true;
}

bool ServiceProcess::wait_for(const std::function<bool()>& pred, int timeout_ms) {
  std::unique_lock<std::mutex> lock(lt_->mutex);
  return lt_->changed.wait_for(lock, std::chrono::milliseconds(timeout_ms), pred);
}

bool ServiceProcess::wait_for_uri(uint16_t uri, int timeout_ms, size_t n) {
  return wait_for(
      [&] {
        size_t c = 0;
        for (const Frame& f : frames_) c += f.uri == uri;
        return c >= n;
      },
      timeout_ms);
}

size_t ServiceProcess::count(uint16_t uri) const {
  std::lock_guard<std::mutex> guard(lt_->mutex);
  size_t c = 0;
  for (const Frame& f : frames_) c += f.uri == uri;
  return c;
}

bool ServiceProcess::first_frame(uint16_t uri, Frame* out) const {
  std::lock_guard<std::mutex> guard(lt_->mutex);
  for (const Frame& f : frames_) {
    if (f.uri == uri) {
      *out = f;
      return true;
    }
  }
  return false;
}

size_t ServiceProcess::pulses() const {
  std::lock_guard<std::mutex> guard(lt_->mutex);
  return pulses_;
}

std::vector<Frame> ServiceProcess::frames() const {
  std::lock_guard<std::mutex> guard(lt_->mutex);
  return frames_;
}

void ServiceProcess::send(std::unique_ptr<tavro::base::packet> p) {
  auto holder = std::make_shared<std::unique_ptr<tavro::base::packet>>(std::move(p));
  call([this, holder] { router_->write_packet(std::move(*holder)); });
}

void ServiceProcess::close_pipes() {
  // Only the library's ends: each is replaced by /dev/null, so the pipe is
  // gone for the child while the router's own objects stay valid.
  call([this] {
    const int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    for (int fd : {router_->read_fd(), router_->write_fd()}) {
      if (fd < 0) continue;
      loop_.remove_watcher(fd);
      ::dup2(null_fd, fd);
    }
    ::close(null_fd);
  });
}

void ServiceProcess::signal(int sig) {
  const pid_t p = pid();
  if (p > 0) ::kill(p, sig);
}

pid_t ServiceProcess::pid() { return router_->child().pid(); }

int ServiceProcess::wait_exit(int timeout_ms) {
  if (!wait_for([this] { return exited_; }, timeout_ms)) {
    call([this] {
      if (router_->child().pid() > 0) router_->child().terminate();
    });
    wait_for([this] { return exited_; }, 2000);
    return -1;
  }
  return exit_code_;
}

bool ServiceProcess::on_receive_packet(tavro::base::unpacker& p, uint16_t uri) {
  std::lock_guard<std::mutex> guard(lt_->mutex);
  // The service's signs of life are counted, not kept.
  if (uri == tavro::protocol::INTERNAL_MESSAGE_URI) {
    ++pulses_;
    return true;
  }
  Frame f;
  f.uri = uri;
  f.bytes.assign(p.buffer(), p.buffer() + p.length());
  frames_.push_back(std::move(f));
  lt_->changed.notify_all();
  return true;
}

bool ServiceProcess::on_receive_packet(tavro::base::packet const&, uint16_t) { return true; }

bool ServiceProcess::on_error(int code) {
  std::lock_guard<std::mutex> guard(lt_->mutex);
  pipe_error_ = code != 0 ? code : -1;
  lt_->changed.notify_all();
  return true;
}

std::string quintrel_path() { return QUINTREL_PATH; }

std::vector<std::string> session_options(const TempDir& dir, const std::vector<std::string>& extra) {
  std::vector<std::string> o = {"--app_id", "0123456789abcdef0123456789abcdef", "--channel_id",
                                "room1", "--recording_file_dir", dir.path()};
  o.insert(o.end(), extra.begin(), extra.end());
  return o;
}

std::string script_env(const std::string& json) { return "TAVRO_SCRIPTED_ENGINE_SCRIPT=" + json; }

std::string record_env(const TempDir& dir) {
  return "TAVRO_SCRIPTED_ENGINE_RECORD_FILE=" + dir.file("engine_calls.jsonl");
}

int run_command(const std::string& command, std::string* output) {
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return -1;
  char buffer[4096];
  size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output->append(buffer, n);
  const int status = ::pclose(pipe);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace service_test
