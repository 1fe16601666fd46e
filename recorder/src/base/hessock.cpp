#include "base/hessock.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <stdexcept>

#include "base/gallivor.h"
#include "base/log.h"
#include "base/time_helpers.h"

namespace tavro {
namespace base {

namespace {

constexpr uint64_t kLargePipeSize = 1048576;
constexpr uint64_t kSmallPipeSize = 131072;
constexpr uint32_t kReadChunk = 65536;

void prepare_fd(int fd, const utility& helper) {
  int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  // May be refused above the system's pipe-max-size; the default then stays.
  if (helper.supported_kernel) fcntl(fd, F_SETPIPE_SZ, static_cast<int>(helper.default_buffer_size));
}

}  // namespace

void setup_pipe_helper(utility& helper) {
  helper.supported_kernel = utility::check_kernel_version();
  helper.default_buffer_size = helper.supported_kernel ? kLargePipeSize : kSmallPipeSize;
}

// ---- reader ----

hessock_reader::hessock_reader(gallivor* loop, int fd, pipe_read_listener* listener,
                               uint64_t buffer_size)
    : loop_(loop), pipe_fd_(fd), listener_(listener) {
  setup_pipe_helper(helper);
  prepare_fd(fd, helper);
  fp_.reset(new nistrel(fd, kRead, buffer_size != 0 ? buffer_size : helper.default_buffer_size));
  setup_callback();
}

hessock_reader::~hessock_reader() {
  if (destroyed_ != nullptr) *destroyed_ = true;
  // Once closed the descriptor's watcher may belong to someone else.
  if (loop_ != nullptr && !closed_) loop_->remove_watcher(pipe_fd_);
}

void hessock_reader::setup_callback() {
  loop_->add_watcher(pipe_fd_, this, &hessock_reader::read_callback, nullptr,
                     &hessock_reader::error_callback);
}

bool hessock_reader::close() {
  if (!closed_) {
    loop_->remove_watcher(pipe_fd_);
    closed_ = true;
  }
  return true;
}

void hessock_reader::read_callback(int, void* context) {
  static_cast<hessock_reader*>(context)->on_read();
}

void hessock_reader::error_callback(int, void* context, int events) {
  auto* self = static_cast<hessock_reader*>(context);
  if (self->listener_ != nullptr) self->listener_->on_error(self, events);
}

void hessock_reader::on_read() {
  if (broken_) return;
  processing_ = true;
  bool destroyed = false;
  destroyed_ = &destroyed;
  while (!closed_) {
    if (!in_frame_) {
      packet_size_ = 0;
      if (fp_->read_buffer(&packet_size_, sizeof packet_size_, 1) != 1) break;
      if (packet_size_ < kMinPacketSize || packet_size_ > kMaxPacketSize) {
        TAVRO_SLOG(static_cast<ConfigManager*>(nullptr), ERROR_LOG, TAVRO_LOG_MODULE_IPC)
            << "read illegal packet size: " << packet_size_;
        // Nothing after a bad length can be framed again: stop reading,
        // keep only the error watcher so hang-ups are still reported.
        broken_ = true;
        loop_->add_watcher(pipe_fd_, this, nullptr, nullptr, &hessock_reader::error_callback);
        if (listener_ != nullptr) listener_->on_error(this, kIllegalPacketSize);
        if (destroyed) return;
        break;
      }
      // The frame grows as its bytes arrive: a length alone never makes
      // the reader allocate megabytes.
      frame_.resize(sizeof packet_size_);
      std::memcpy(frame_.data(), &packet_size_, sizeof packet_size_);
      readed_ = sizeof packet_size_;
      in_frame_ = true;
    }
    bool drained = false;
    while (readed_ < packet_size_ && !drained) {
      const uint32_t want = std::min(packet_size_ - readed_, kReadChunk);
      frame_.resize(readed_ + want);
      const size_t got = fp_->read_buffer(frame_.data() + readed_, 1, want);
      readed_ += static_cast<uint32_t>(got);
      frame_.resize(readed_);
      drained = got < want;
    }
    if (readed_ < packet_size_) break;  // the rest comes with a later event

    std::vector<uint8_t> frame;
    frame.swap(frame_);
    in_frame_ = false;
    readed_ = 0;
    if (listener_ != nullptr) {
      unpacker u(frame.data(), packet_size_);
      u.pop_uint32();
      const uint16_t uri = u.pop_uint16();
      u.rewind();
      listener_->on_receive_packet(this, u, uri);
      if (destroyed) return;
    }
  }
  destroyed_ = nullptr;
  if (closed_) {
    delete this;
    return;
  }
  processing_ = false;
}

// ---- writer ----

hessock_writer::hessock_writer(gallivor* loop, int fd, pipe_write_listener* listener)
    : loop_(loop), pipe_fd_(fd), listener_(listener) {
  setup_pipe_helper(helper);
  prepare_fd(fd, helper);
  fp_.reset(new nistrel(fd, kWrite, helper.default_buffer_size));
}

hessock_writer::~hessock_writer() {
  fp_.reset();  // one last attempt to write what it holds
  if (loop_ != nullptr && watching_ && !closed_) loop_->remove_watcher(pipe_fd_);
}

void hessock_writer::enable_write_callback() {
  if (closed_) return;
  loop_->add_watcher(pipe_fd_, this, nullptr, &hessock_writer::write_callback,
                     &hessock_writer::error_callback);
  watching_ = true;
}

void hessock_writer::disable_write_callback() {
  if (closed_) return;
  loop_->add_watcher(pipe_fd_, this, nullptr, nullptr, &hessock_writer::error_callback);
  watching_ = true;
}

void hessock_writer::remove_callback() {
  loop_->remove_watcher(pipe_fd_);
  watching_ = false;
}

bool hessock_writer::close() {
  if (!closed_) {
    remove_callback();
    closed_ = true;
  }
  return true;
}

bool hessock_writer::has_unwritten() const {
  return !pending_packets_.empty() || written_ < buffer_.size() || fp_->pending_write() > 0;
}

void hessock_writer::report_broken_pipe() {
  writable_ = false;
  if (broken_reported_) return;
  broken_reported_ = true;
  if (listener_ != nullptr) listener_->on_error(this, kBrokenPipe);
}

bool hessock_writer::pack_frame(packet const& p, std::vector<uint8_t>& frame) {
  try {
    packer pk;
    p.marshall(pk);
    pk.pack();
    frame = pk.take_buffer();
    return true;
  } catch (const std::overflow_error& e) {
    TAVRO_LOG(cfg_mgr_, ERROR_LOG, TAVRO_LOG_MODULE_IPC, "Drop packet of uri %u: %s",
              static_cast<unsigned>(p.uri), e.what());
    return false;
  }
}

bool hessock_writer::write_packet(packet const& p) {
  std::vector<uint8_t> frame;
  if (!pack_frame(p, frame)) return false;

  if (frame.size() > kMaxPacketSize) {
    // The other end would refuse it and lose the framing.
    TAVRO_LOG(cfg_mgr_, ERROR_LOG, TAVRO_LOG_MODULE_IPC,
              "Drop packet of uri %u: %zu bytes exceed the pipe limit of %u",
              static_cast<unsigned>(p.uri), frame.size(), kMaxPacketSize);
    return false;
  }
  if (fp_->eof()) return false;  // broken: nothing will ever drain
  if (policy_.idle_only_uri >= 0 && p.uri == policy_.idle_only_uri &&
      (!writable_ || has_unwritten())) {
    return false;
  }

  if (writable_) {
    buffer_ = std::move(frame);
    written_ = fp_->write_buffer(buffer_.data(), buffer_.size());
    total_size_ += written_;
    if (written_ == buffer_.size()) {
      written_ = 0;
      buffer_.clear();
      fp_->flush();
      if (fp_->eof()) {
        report_broken_pipe();  // the listener may delete this writer
        return false;
      }
      // Bytes the pipe did not take yet keep the write watcher armed, so
      // the last frames are not left waiting for a later write.
      if (fp_->pending_write() > 0) enable_write_callback();
      return true;
    }
    writable_ = false;
    if (fp_->eof()) {
      report_broken_pipe();
    } else {
      enable_write_callback();
    }
    return false;
  }

  TAVRO_SLOG(static_cast<ConfigManager*>(nullptr), NOTICE_LOG, TAVRO_LOG_MODULE_IPC)
      << "Pending: " << pending_packets_.size() << ",Type:" << p.uri
      << ",tick_ms:" << tick_ms();
  pending_bytes_ += frame.size();
  pending_packets_.push_back(queued_frame{p.uri, std::move(frame)});
  enforce_bounds();
  return false;
}

void hessock_writer::enforce_bounds() {
  auto over = [this] {
    return pending_bytes_ > policy_.max_queued_bytes ||
           pending_packets_.size() > policy_.max_queued_count;
  };
  auto droppable = [this](uint16_t uri) {
    return uri < 64 && (policy_.droppable_uris >> uri & 1u) != 0;
  };
  auto it = pending_packets_.begin();
  while (over()) {
    while (it != pending_packets_.end() && !droppable(it->uri)) ++it;
    if (it == pending_packets_.end()) return;  // only frames that are always kept
    pending_bytes_ -= it->bytes.size();
    it = pending_packets_.erase(it);
    ++dropped_;
    if (!dropping_) {
      dropping_ = true;
      TAVRO_LOG(cfg_mgr_, WARN_LOG, TAVRO_LOG_MODULE_IPC,
                "The other end does not read: queue over %zu frames or %zu bytes, dropping the "
                "oldest frame packets (%llu dropped so far)",
                policy_.max_queued_count, policy_.max_queued_bytes,
                static_cast<unsigned long long>(dropped_));
    }
  }
}

void hessock_writer::write_callback(int fd, void* context) {
  auto* self = static_cast<hessock_writer*>(context);
  TAVRO_SLOG(static_cast<ConfigManager*>(nullptr), NOTICE_LOG, TAVRO_LOG_MODULE_IPC)
      << "Writable " << fd << ": " << self;
  self->on_write();
}

void hessock_writer::error_callback(int, void* context, int events) {
  auto* self = static_cast<hessock_writer*>(context);
  if (self->listener_ != nullptr) self->listener_->on_error(self, events);
}

// A broken pipe is reported last: the listener may delete this writer.
void hessock_writer::on_write() {
  if (fp_->eof()) {
    report_broken_pipe();
    return;
  }
  processing_ = true;
  const bool all_out = push_out();
  processing_ = false;
  if (fp_->eof()) {
    report_broken_pipe();
  } else if (!all_out) {
    enable_write_callback();
  } else {
    disable_write_callback();
  }
}

bool hessock_writer::push_out() {
  writable_ = true;
  for (;;) {
    if (written_ < buffer_.size()) {
      const size_t n = fp_->write_buffer(buffer_.data() + written_, buffer_.size() - written_);
      written_ += n;
      total_size_ += n;
      if (written_ < buffer_.size()) {
        writable_ = false;
        fp_->flush();
        return false;
      }
    }
    if (pending_packets_.empty()) break;
    buffer_ = std::move(pending_packets_.front().bytes);
    pending_bytes_ -= buffer_.size();
    pending_packets_.pop_front();
    written_ = 0;
  }
  buffer_.clear();
  written_ = 0;
  dropping_ = false;
  fp_->flush();
  return fp_->pending_write() == 0;
}

bool hessock_writer::flush_now() {
  if (fp_->eof()) return false;
  return push_out() && !fp_->eof();
}

bool hessock_writer::write_whole_now(packet const& p) {
  std::vector<uint8_t> frame;
  if (!flush_now() || !pack_frame(p, frame)) return false;
  // Up to PIPE_BUF bytes a pipe takes whole or not at all: the other end
  // never sees half a frame.
  if (frame.size() > PIPE_BUF) return false;
  return ::write(pipe_fd_, frame.data(), frame.size()) == static_cast<ssize_t>(frame.size());
}

}  // namespace base
}  // namespace tavro
