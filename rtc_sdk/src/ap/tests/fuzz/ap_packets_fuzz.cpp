// Feeds outside bytes to every access-point answer decoder the client
// registers (and the ticket record); a decoded answer must pack again.
#include <cstddef>
#include <cstdint>
#include <string>

#include "rtc_sdk/src/ap/ap_protocol.h"

namespace {

using namespace tavro::rtc::protocol;

template <class P>
void run(const char* data, size_t size) {
  tavro::commons::unpacker u(data, size);
  P pk;
  pk.unmarshall(u);
  if (!u.ok()) return;
  tavro::commons::packer p;
  pk.pack(p);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* d = reinterpret_cast<const char*>(data);
  run<PGetAPAddrsRes8>(d, size);
  run<PGetAPAddrsRes7>(d, size);
  run<PAPCdsRes>(d, size);
  run<PAPTdsRes>(d, size);
  run<PGetAPAccountRes>(d, size);
  run<PRegisterUserAccountRes>(d, size);
  run<PGetAPAddrsReq8>(d, size);
  run<PAPCdsTdsReq>(d, size);
  tavro::commons::unpacker u(d, size, 0);
  login_vur_signed_ticket t;
  u >> t;
  return 0;
}
