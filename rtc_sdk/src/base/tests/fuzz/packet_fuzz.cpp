// libFuzzer entry point of the server-protocol reader and the text decoders.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <list>
#include <map>
#include <string>
#include <vector>

#include "rtc_sdk/src/base/packet.h"
#include "rtc_sdk/src/base/url_codec.h"
#include "rtc_sdk/src/base/zbase64.h"

namespace {

using namespace tavro::commons;

struct every_kind : packet {
  uint8_t a = 0;
  uint64_t b = 0;
  std::string s;
  std::vector<uint32_t> v;
  std::list<std::string> l;
  std::map<uint16_t, std::vector<char>> m;
  void marshall(packer& p) const override {
    packet::marshall(p);
    p << a << b << s << v << l << m;
  }
  void unmarshall(unpacker& u) override {
    packet::unmarshall(u);
    u >> a >> b >> s >> v >> l >> m;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* bytes = reinterpret_cast<const char*>(data);
  uint16_t len = 0;
  if (check_frame(bytes, size, &len) == frame_check::whole) {
    every_kind pk;
    unpacker u(bytes, len);
    pk.unmarshall(u);
    if (u.ok() && u.position() > len) std::abort();
    if (u.ok()) {
      packer p;
      pk.pack(p);
      if (p.length() > len) std::abort();  // re-encoding never grows
    }
  }
  const std::string text(bytes, size);
  int count = 0;
  ZBase64::Decode(text.data(), static_cast<int>(text.size()), count);
  url_decode(text);
  return 0;
}
