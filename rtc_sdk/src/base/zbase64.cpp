#include "rtc_sdk/src/base/zbase64.h"

#include <openssl/evp.h>

#include <vector>

namespace tavro {
namespace commons {

namespace {

constexpr int kLineInput = 57;  // 19 groups, 76 characters

bool in_alphabet(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
         (c >= '0' && c <= '9') || c == '+' || c == '/';
}

}  // namespace

std::string ZBase64::Encode(const unsigned char* data, int length) {
  std::string out;
  if (!data || length <= 0) return out;
  const int lines = length / kLineInput;
  out.reserve(static_cast<size_t>(length / 3 + 1) * 4 + static_cast<size_t>(lines) * 2 + 1);
  unsigned char chunk[80];  // 76 characters and EVP's terminating zero
  for (int pos = 0; pos < length; pos += kLineInput) {
    const int n = length - pos < kLineInput ? length - pos : kLineInput;
    const int written = EVP_EncodeBlock(chunk, data + pos, n);
    out.append(reinterpret_cast<const char*>(chunk), static_cast<size_t>(written));
    if (n == kLineInput) out.append("\r\n");
  }
  return out;
}

std::string ZBase64::Decode(const char* text, int length, int& count) {
  std::string out;
  if (!text || length <= 0) return out;
  // Normalise each group to four alphabet characters so one EVP call decodes
  // everything; keep how many bytes each group really yields.
  std::vector<unsigned char> groups;
  std::vector<unsigned char> yields;
  groups.reserve(static_cast<size_t>(length) + 4);
  int i = 0;
  while (i < length) {
    while (i < length && (text[i] == '\r' || text[i] == '\n')) ++i;
    if (i >= length) break;
    char g[4];
    int have = 0;
    while (have < 4 && i < length) g[have++] = text[i++];
    if (have < 2) break;  // a lone character carries less than a byte
    for (int k = have; k < 4; ++k) g[k] = '=';
    unsigned char yield = 1;
    if (g[2] != '=') {
      yield = 2;
      if (g[3] != '=') yield = 3;
    }
    for (char c : g) groups.push_back(static_cast<unsigned char>(in_alphabet(c) ? c : 'A'));
    yields.push_back(yield);
  }
  if (yields.empty()) return out;
  std::vector<unsigned char> raw(groups.size() / 4 * 3 + 1);
  if (EVP_DecodeBlock(raw.data(), groups.data(), static_cast<int>(groups.size())) < 0)
    return out;
  out.reserve(raw.size());
  for (size_t g = 0; g < yields.size(); ++g)
    out.append(reinterpret_cast<const char*>(raw.data()) + g * 3, yields[g]);
  count += static_cast<int>(out.size());
  return out;
}

}  // namespace commons
}  // namespace tavro
