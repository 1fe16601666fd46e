// A TCP peer's bytes arrive cut anywhere: any bytes, in any pieces. The
// stream buffer delivers exactly the frames a plain walk of the 16-bit
// length fields finds, whatever the pieces, and reports the stream broken
// exactly when the walk meets a length too small for the header.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <tuple>
#include <vector>

#include "rtc_sdk/src/base/packet.h"
#include "rtc_sdk/src/base/tcp_client.h"

namespace {

using Frame = std::tuple<uint16_t, uint16_t, uint16_t>;  // length, service id, uri

uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// The frames, and whether the walk ended at a broken length.
std::pair<std::vector<Frame>, bool> plain_walk(const uint8_t* data, size_t size) {
  std::vector<Frame> frames;
  size_t pos = 0;
  while (size - pos > 2) {
    const uint16_t length = le16(data + pos);
    if (length < 6) return {frames, true};
    if (size - pos < length) break;
    frames.emplace_back(length, le16(data + pos + 2), le16(data + pos + 4));
    pos += length;
  }
  return {frames, false};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tavro::commons;
  if (size < 2) return 0;
  // The first two bytes choose the piece sizes; the rest is the stream.
  const unsigned first = data[0] % 64 + 1;
  const unsigned step = data[1] % 8;
  data += 2;
  size -= 2;

  std::vector<Frame> got;
  tcp_packet_callback on_frame = [&got](tcp_client_base*, unpacker& u, uint16_t service_id,
                                        uint16_t uri) {
    if (u.position() != 2) std::abort();  // the unpacker stands after the length
    got.emplace_back(u.length(), service_id, uri);
  };
  stream_buffer stream(
      [&on_frame](const char* bytes, unsigned long len) {
        return default_tcp_packet_handler(on_frame, nullptr, bytes, len);
      },
      libevent::tcp_client::kStreamCacheLimit);

  bool broken = false;
  size_t pos = 0;
  unsigned piece = first;
  while (pos < size && !broken) {
    const size_t n = piece < size - pos ? piece : size - pos;
    broken = !stream.receive(reinterpret_cast<const char*>(data + pos), n);
    pos += n;
    piece += step;
  }
  const auto expected = plain_walk(data, size);
  if (got != expected.first || broken != expected.second) std::abort();
  return 0;
}
