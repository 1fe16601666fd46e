// Non-blocking length-framed pipe ends on a gallivor loop. The reader
// hands whole frames to its listener; the writer never blocks the loop and
// queues what the pipe cannot take yet.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "base/nistrel.h"
#include "base/packer.h"
#include "base/utility.h"

namespace tavro {
namespace base {

class gallivor;
class ConfigManager;
class hessock_reader;
class hessock_writer;

// Codes handed to on_error besides the poll revents bits.
constexpr int kIllegalPacketSize = 4096;
constexpr int kBrokenPipe = 16384;
// Frame lengths (length field included) a reader accepts.
constexpr uint32_t kMinPacketSize = 7;
constexpr uint32_t kMaxPacketSize = 6815744;

class pipe_read_listener {
 public:
  virtual ~pipe_read_listener() = default;
  // The unpacker stands at offset 4; it and its bytes live for this call only.
  virtual bool on_receive_packet(hessock_reader* reader, unpacker& p, uint16_t uri) = 0;
  virtual bool on_error(hessock_reader* reader, int code) = 0;
};

class pipe_write_listener {
 public:
  virtual ~pipe_write_listener() = default;
  virtual bool on_error(hessock_writer* writer, int code) = 0;
};

// What a writer keeps while the other end does not read. Frames of the
// droppable uris go first, oldest first, once the queue is over either
// bound; every other frame is kept whatever the bounds say.
struct write_policy {
  size_t max_queued_bytes = 32u << 20;
  size_t max_queued_count = 1024;
  uint64_t droppable_uris = 0;  // bit n: uri n (below 64)
  // Frames of this uri are written only when nothing else waits, and
  // dropped otherwise (a sign of life needs no queue). -1 for none.
  int32_t idle_only_uri = -1;
};

// Pipe capacity and user-space buffer size for the running kernel.
void setup_pipe_helper(utility& helper);

class hessock_reader {
 public:
  // buffer_size 0: the pipe helper's size for the running kernel.
  hessock_reader(gallivor* loop, int fd, pipe_read_listener* listener, uint64_t buffer_size = 0);
  // A reader closed from inside its own listener callback deletes itself
  // once that callback returns; otherwise its owner deletes it.
  ~hessock_reader();
  hessock_reader(const hessock_reader&) = delete;
  hessock_reader& operator=(const hessock_reader&) = delete;

  bool close();
  bool is_closed() const { return closed_; }
  int get_pipe_fd() const { return pipe_fd_; }
  // True after an illegal frame length: the stream can no longer be framed.
  bool is_broken() const { return broken_; }
  size_t buffer_size() const { return fp_->buffer_size(); }

 private:
  static void read_callback(int fd, void* context);
  static void error_callback(int fd, void* context, int events);
  void setup_callback();
  void on_read();

  gallivor* loop_;
  int pipe_fd_;
  std::unique_ptr<nistrel> fp_;
  uint32_t packet_size_ = 0;
  uint32_t readed_ = 0;
  std::vector<uint8_t> frame_;  // the frame being read, length field first
  bool in_frame_ = false;
  pipe_read_listener* listener_;
  utility helper;
  bool closed_ = false;
  bool processing_ = false;
  bool broken_ = false;
  bool* destroyed_ = nullptr;  // set while a callback runs
};

class hessock_writer {
 public:
  hessock_writer(gallivor* loop, int fd, pipe_write_listener* listener);
  ~hessock_writer();
  hessock_writer(const hessock_writer&) = delete;
  hessock_writer& operator=(const hessock_writer&) = delete;

  // True when the whole frame went into the buffered pipe at once.
  bool write_packet(packet const& p);
  void set_policy(const write_policy& policy) { policy_ = policy; }
  // Without the loop (it no longer runs): writes what waits as far as the
  // descriptor takes it; true when nothing is left.
  bool flush_now();
  // Without the loop: flush_now(), then p straight to the descriptor when
  // everything else went out and p fits one atomic pipe write.
  bool write_whole_now(packet const& p);
  size_t queued_bytes() const { return pending_bytes_; }
  uint64_t dropped_count() const { return dropped_; }

  void enable_write_callback();
  void disable_write_callback();
  void remove_callback();
  bool close();
  bool is_closed() const { return closed_; }
  int get_pipe_fd() const { return pipe_fd_; }
  size_t pending_count() const { return pending_packets_.size(); }
  // Frames queued, the current frame's rest, and bytes in the buffered pipe.
  bool has_unwritten() const;
  size_t buffer_size() const { return fp_->buffer_size(); }
  // Only for the line that reports a dropped oversized frame.
  void set_config_manager(ConfigManager* cfg_mgr) { cfg_mgr_ = cfg_mgr; }

 private:
  static void write_callback(int fd, void* context);
  static void error_callback(int fd, void* context, int events);
  void on_write();
  bool push_out();
  bool pack_frame(packet const& p, std::vector<uint8_t>& frame);
  void enforce_bounds();
  void report_broken_pipe();

  gallivor* loop_;
  utility helper;
  int pipe_fd_;
  std::unique_ptr<nistrel> fp_;
  size_t written_ = 0;
  std::vector<uint8_t> buffer_;
  pipe_write_listener* listener_;
  bool closed_ = false;
  bool processing_ = false;
  bool writable_ = true;
  bool watching_ = false;
  bool broken_reported_ = false;
  size_t total_size_ = 0;
  struct queued_frame {
    uint16_t uri;
    std::vector<uint8_t> bytes;
  };
  std::deque<queued_frame> pending_packets_;
  size_t pending_bytes_ = 0;
  write_policy policy_;
  uint64_t dropped_ = 0;
  bool dropping_ = false;  // in a burst of drops; ends when the queue empties
  ConfigManager* cfg_mgr_ = nullptr;
};

}  // namespace base
}  // namespace tavro
