// The library's end of the service's pipes, for tests of the recorder
// service: either the real Quintrel started by the pipe router in spawn
// mode, or a bare pair of pipes for an event handler running in the test
// process. Received frames are kept as bytes and decoded on demand; every
// wait is bounded.
#pragma once

#include <gtest/gtest.h>
#include <json/json.h>
#include <sys/types.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/gallivor.h"
#include "base/jarrowel.h"
#include "base/packer.h"
#include "base/protocol/protocol.h"
#include "base/router.h"

namespace service_test {

struct Frame {
  uint16_t uri = 0;
  std::vector<uint8_t> bytes;  // the whole frame, length field included

  template <typename P>
  P decode() const {
    tavro::base::unpacker u(bytes.data(), static_cast<uint32_t>(bytes.size()));
    u.rewind();  // to the uri, where a record's unmarshall starts
    P p;
    p.unmarshall(u);
    return p;
  }
};

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  // Ends in "/", as the library passes a recording folder.
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + name; }
  bool exists(const std::string& name) const;
  std::string read(const std::string& name) const;
  void write(const std::string& name, const std::string& text) const;

 private:
  std::string path_;
};

// A tmpfs of the given size mounted on a fresh folder for the life of the
// object (read-only when asked). Mounting needs root; ok() is false (and
// why() says why) where it is refused, and the caller skips.
class ScopedTmpfs {
 public:
  ScopedTmpfs(size_t bytes, bool read_only);
  ~ScopedTmpfs();
  ScopedTmpfs(const ScopedTmpfs&) = delete;
  ScopedTmpfs& operator=(const ScopedTmpfs&) = delete;
  bool ok() const { return mounted_; }
  const std::string& why() const { return why_; }
  // Ends in "/".
  const std::string& path() const { return dir_.path(); }
  // Fills the file system until only about `left` bytes are free.
  bool fill_until(size_t left) const;
  size_t free_bytes() const;

 private:
  TempDir dir_;
  bool mounted_ = false;
  std::string why_;
};

// One line of the scripted engine's record file.
struct EngineCall {
  std::string kind;   // "param", "api" or "invalid_parameters"
  std::string name;   // key or operation
  std::string value;  // compact JSON value or arguments
};
std::vector<EngineCall> read_engine_calls(const std::string& path);
// "param key=value" and "api name" lines, for comparison with a table.
std::vector<std::string> call_lines(const std::vector<EngineCall>& calls);

// Starts Quintrel with the given options (the router appends --write and
// --read) and plays the library: collects frames, sends packets, waits.
class ServiceProcess : public tavro::base::router_listener {
 public:
  ServiceProcess();
  ~ServiceProcess() override;

  bool start(const std::vector<std::string>& options,
             const std::vector<std::string>& env = std::vector<std::string>());
  // The same with another build of the service program.
  bool start_program(const std::string& program, const std::vector<std::string>& options,
                     const std::vector<std::string>& env = std::vector<std::string>());

  // Runs the loop until pred() holds or timeout_ms pass; true when it held.
  bool wait_for(const std::function<bool()>& pred, int timeout_ms);
  bool wait_for_uri(uint16_t uri, int timeout_ms, size_t count = 1);
  size_t count(uint16_t uri) const;
  // The first frame of a uri, decoded; false when none came.
  template <typename P>
  bool first(uint16_t uri, P* out) const {
    Frame f;
    if (!first_frame(uri, &f)) return false;
    *out = f.decode<P>();
    return true;
  }
  bool first_frame(uint16_t uri, Frame* out) const;
  std::vector<Frame> frames() const;

  void send(std::unique_ptr<tavro::base::packet> p);
  // Closes the library's pipe ends without stopping the child.
  void close_pipes();
  void signal(int sig);
  pid_t pid();
  // The child's exit status, or -1 when it did not end in time (it is then
  // killed) or ended by a signal.
  int wait_exit(int timeout_ms);
  bool pipe_closed() const { return pipe_error_ != 0; }
  // Signs of life received (frames of the internal uri, not kept).
  size_t pulses() const;

  bool on_receive_packet(tavro::base::unpacker& p, uint16_t uri) override;
  bool on_receive_packet(tavro::base::packet const& p, uint16_t uri) override;
  bool on_error(int code) override;

 private:
  struct LoopThread;
  static void drain_tasks(int fd, void* context);
  static void check_child(int fd, void* context);
  void post(std::function<void()> task);
  void call(std::function<void()> task);

  tavro::base::gallivor loop_;
  std::unique_ptr<tavro::base::jarrowel> router_;
  std::unique_ptr<LoopThread> lt_;
  std::vector<Frame> frames_;
  size_t pulses_ = 0;
  int pipe_error_ = 0;
  bool exited_ = false;
  int exit_code_ = -1;
};

// Path of the service program under test.
std::string quintrel_path();

// The usual options of a short session: the folder, a 32-character app
// id, a channel, and an engine script given as JSON text.
std::vector<std::string> session_options(const TempDir& dir,
                                         const std::vector<std::string>& extra = {});
std::string script_env(const std::string& json);
std::string record_env(const TempDir& dir);
// Runs a command line and collects its standard output; the exit code, or -1.
int run_command(const std::string& command, std::string* output);

}  // namespace service_test
