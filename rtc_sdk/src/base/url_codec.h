// Percent-encoding of URL parameters and hexadecimal digit helpers.
#pragma once

#include <string>

namespace tavro {
namespace commons {

std::string url_encode(const std::string& text);
std::string url_decode(const std::string& text);
// Digit of a value 0..15, upper case.
unsigned char from_hex(unsigned char value);
// Value of a digit: '0'..'9' -> 0..9, letters -> 10..35; others unchanged.
unsigned char to_hex(unsigned char digit);

}  // namespace commons
}  // namespace tavro
