// The pipe carries the other process's bytes: any bytes. The reader on a
// real pipe delivers exactly the frames a plain walk of the length fields
// finds (and stops at the first illegal length), and the protocol handler
// decodes or drops each of them without escaping.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "base/gallivor.h"
#include "base/hessock.h"
#include "base/protocol/tests/call_log.h"

namespace {

using Frame = std::pair<uint16_t, uint32_t>;  // uri, whole length

uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }

std::vector<Frame> plain_walk(const uint8_t* data, size_t size) {
  std::vector<Frame> frames;
  size_t pos = 0;
  while (size - pos >= 4) {
    const uint32_t length = le32(data + pos);
    if (length < tavro::base::kMinPacketSize || length > tavro::base::kMaxPacketSize) break;
    if (size - pos < length) break;
    frames.emplace_back(static_cast<uint16_t>(data[pos + 4] | data[pos + 5] << 8), length);
    pos += length;
  }
  return frames;
}

class Collector : public tavro::base::pipe_read_listener {
 public:
  explicit Collector(tavro::base::gallivor* loop) : loop_(loop) { handler_.accept_commands(); }

  bool on_receive_packet(tavro::base::hessock_reader*, tavro::base::unpacker& u, uint16_t uri) override {
    frames.emplace_back(uri, u.length());
    handler_.on_receive_packet(u, uri);
    return true;
  }
  // The hang-up is reported before the read of the same round: stop at the
  // second report, when everything written has been read.
  bool on_error(tavro::base::hessock_reader*, int) override {
    if (++errors_ >= 2) loop_->stop();
    return true;
  }

  std::vector<Frame> frames;

 private:
  tavro::base::gallivor* loop_;
  tavro::protocol::CallLog handler_{nullptr};
  int errors_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) std::abort();
  // Inputs stay under the pipe's capacity, so one write takes all of them.
  if (size > 60000) size = 60000;
  if (size > 0 && ::write(fds[1], data, size) != static_cast<ssize_t>(size)) std::abort();
  ::close(fds[1]);
  {
    tavro::base::gallivor loop;
    Collector collector(&loop);
    // A small read buffer: refills and push-backs split frames at every
    // place, and no megabyte is allocated per input.
    tavro::base::hessock_reader reader(&loop, fds[0], &collector, 4096);
    loop.run();
    if (collector.frames != plain_walk(data, size)) std::abort();
  }
  ::close(fds[0]);
  return 0;
}
