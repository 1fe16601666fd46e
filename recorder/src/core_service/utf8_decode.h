// Lenient UTF-8 decoding for watermark texts: continuation bytes are not
// checked, over-long forms and surrogates decode as they come, and a
// stray continuation byte stands for itself.
#pragma once

#include <cstddef>
#include <string>

namespace tavro {
namespace recording {

// Decodes the sequence at the start of a NUL-terminated text. False when
// the text ends (NUL) inside the sequence.
bool utf2Wchar(const char* text, unsigned& length, unsigned& code);

// Same, reading at most `available` bytes.
bool utf8_decode_one(const char* text, size_t available, unsigned& length,
                     unsigned& code);

// Decodes a whole text; on failure `out` is left unchanged.
bool utf2wstring(const std::string& text, std::u32string& out);

}  // namespace recording
}  // namespace tavro
