// Pipe router: connects this process to the other one over two pipes. In
// spawn mode it creates the pipes and starts the service program with its
// pipe ends named by "--write" and "--read"; in attach mode it takes the
// two inherited descriptors. Frames go to the registered router_listener.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/hessock.h"
#include "base/process.h"
#include "base/router.h"

namespace tavro {
namespace base {

// Handed to the child's exec-failure callback. The frames are packed
// before fork, one per errno, so the child only has to write one.
struct error_info {
  int error = 0;
  int write_fd = -1;
  const std::vector<std::vector<uint8_t>>* frames = nullptr;
};

class jarrowel : public router, public pipe_read_listener, public pipe_write_listener {
 public:
  static constexpr int32_t kDefaultExitWaitMs = 15000;

  explicit jarrowel(bool master);
  ~jarrowel() override;
  jarrowel(const jarrowel&) = delete;
  jarrowel& operator=(const jarrowel&) = delete;

  // 0, a negated errno (pipe or child creation), or -1 in attach mode with
  // fewer than two arguments.
  int start(std::vector<const char*>& args, gallivor* loop,
            const std::vector<std::string>* extra_env = nullptr) override;
  int restart(std::vector<const char*>& args, gallivor* loop,
              const std::vector<std::string>* extra_env = nullptr) override;
  int release() override;
  int write_packet(packet* p) override;
  int write_packet(std::unique_ptr<packet> p) override;
  void set_exit_wait_ms(int32_t ms) override;
  size_t unread_bytes() const override;
  bool kill_child() override;
  bool write_unlooped(const packet& p) override;

  bool on_receive_packet(hessock_reader* reader, unpacker& p, uint16_t uri) override;
  bool on_error(hessock_reader* reader, int code) override;
  bool on_error(hessock_writer* writer, int code) override;

  void pipe_clean();
  static void error_callback(int err, void* context);
  // The pipe protocol's queue rules for the writer.
  static write_policy protocol_write_policy();

  int read_fd() const { return reader_fds[0]; }
  int write_fd() const { return writer_fds[1]; }
  process& child() { return process_; }
  hessock_writer* writer() { return writer_.get(); }

 private:
  void create_pipes_ends(gallivor* loop);
  void prepare_error_frames();
  void close_fd(int& fd);
  // After SIGTERM: true when the child ended. Bytes on its pipe count as
  // signs of life; the wait ends exit_wait_ms_ after the last one.
  bool wait_for_exit();

  int reader_fds[2] = {-1, -1};
  int writer_fds[2] = {-1, -1};
  std::unique_ptr<hessock_reader> reader_;
  std::unique_ptr<hessock_writer> writer_;
  process process_;
  bool master_;
  std::string write_arg_;
  std::string read_arg_;
  error_info error_info_;
  int32_t exit_wait_ms_ = kDefaultExitWaitMs;
  std::vector<std::vector<uint8_t>> error_frames_;
};

}  // namespace base
}  // namespace tavro
