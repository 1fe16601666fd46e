// Packed bytes as spaced hex text, so a mismatch shows the bytes.
#pragma once

#include <cstdio>
#include <string>

#include "rtc_sdk/src/ombris/protobuf-c/protobuf_instance.h"

namespace tavro {
namespace base {

inline std::string hex(const std::string& bytes) {
  std::string out;
  char b[4];
  for (unsigned char c : bytes) {
    std::snprintf(b, sizeof(b), out.empty() ? "%02x" : " %02x", c);
    out += b;
  }
  return out;
}

template <class T>
std::string packed(ProtobufInstance<T>& inst) {
  std::string out;
  inst.PackInstance(out);
  return out;
}

}  // namespace base
}  // namespace tavro
