// Base64 decoding of token bodies: the token rules over
// commons::ZBase64::Decode, the one Base64 decoder.
#pragma once

#include <memory>

namespace tavro {
namespace tools {

// Reads at most `length` characters of `text`, stops at the first '=',
// skips characters outside the alphabet; a final group of 2 or 3 characters
// gives 1 or 2 bytes, a single one nothing. The buffer holds at most
// length * 3 / 4 bytes; `outLength` gets the count written.
std::unique_ptr<unsigned char[]> base64_decode(const char* text, int length, int* outLength);

}  // namespace tools
}  // namespace tavro
