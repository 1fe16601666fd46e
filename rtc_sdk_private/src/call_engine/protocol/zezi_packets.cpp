#include "rtc_sdk_private/src/call_engine/protocol/zezi_packets.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>

namespace tavro {
namespace rtc {
namespace protocol {

std::string ipv4_text(const vur_ipv4_entry& entry) {
  char buf[16];
  std::snprintf(buf, sizeof(buf), "%u.%u.%u.%u", entry.ip & 0xFF, (entry.ip >> 8) & 0xFF, (entry.ip >> 16) & 0xFF,
                entry.ip >> 24);
  return buf;
}

std::string address_text(const std::vector<unsigned char>& address) {
  if (address.size() != 4 && address.size() != 16) return std::string();
  if (std::all_of(address.begin(), address.end(), [](unsigned char b) { return b == 0; })) return std::string();
  char buf[INET6_ADDRSTRLEN] = {0};
  const int family = address.size() == 4 ? AF_INET : AF_INET6;
  if (!inet_ntop(family, address.data(), buf, sizeof(buf))) return std::string();
  return buf;
}

}  // namespace protocol
}  // namespace rtc
}  // namespace tavro
