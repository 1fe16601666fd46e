#include "modules/utility/interface/stamp_text.h"

#include <cstdarg>
#include <cstdio>

namespace TavroRTC {
namespace {

// 4 x 6 cells for codes 33..96; one hex digit per row, the high bit left.
const char* const kGlyphs[64] = {
    "444404", "AA0000", "AFAFA0", "7C63E4", "912490", "4A4A50", "440000", "244420",  // !"#$%&'(
    "422240", "0A4A00", "04E400", "000448", "00E000", "000040", "112488", "69BD96",  // )*+,-./0
    "4C444E", "69248F", "E1611E", "26AF22", "F8E11E", "68E996", "F12444", "696996",  // 12345678
    "699716", "040040", "040048", "124210", "0F0F00", "842480", "692404", "69BB86",  // 9:;<=>?@
    "699F99", "E9E99E", "698896", "E9999E", "F8E88F", "F8E888", "68B996", "99F999",  // ABCDEFGH
    "E4444E", "111196", "9ACA99", "88888F", "9FF999", "9DDBB9", "699996", "E99E88",  // IJKLMNOP
    "6999A5", "E99EA9", "78611E", "E44444", "999996", "999966", "999FF9", "996699",  // QRSTUVWX
    "AAA444", "F1248F", "644446", "884211", "622226", "4A0000", "00000F", "420000",  // YZ[\]^_`
};

int Nibble(char c) { return c <= '9' ? c - '0' : c - 'A' + 10; }

}  // namespace

void StampText(uint8_t* plane, int width, int height, int x, int y, const char* format, ...) {
  if (plane == nullptr || format == nullptr) return;
  char text[1024];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  if (n < 0) return;
  for (int i = 0; text[i] != '\0'; ++i, x += 10) {
    int code = static_cast<unsigned char>(text[i]);
    if (code >= 'a' && code <= 'z') code -= 'a' - 'A';
    if (code < 33 || code > 96) continue;
    if (x < 0 || y < 0 || x + 8 > width || y + 12 > height) continue;
    const char* glyph = kGlyphs[code - 33];
    for (int row = 0; row < 6; ++row) {
      const int bits = Nibble(glyph[row]);
      for (int col = 0; col < 4; ++col) {
        if ((bits & (8 >> col)) == 0) continue;
        for (int dy = 0; dy < 2; ++dy) {
          uint8_t* p = plane + static_cast<int64_t>(y + row * 2 + dy) * width + x + col * 2;
          p[0] = 0;
          p[1] = 0;
        }
      }
    }
  }
}

}  // namespace TavroRTC
