#include "core_service/utf8_decode.h"

#include <gtest/gtest.h>

#include <string>

namespace tavro {
namespace recording {
namespace {

TEST(Utf8Decode, OneSequenceTable) {
  struct Case {
    const char* name;
    const char* text;
    bool ok;
    unsigned length;
    unsigned code;
  };
  const Case cases[] = {
      {"ascii", "A", true, 1, 0x41},
      {"two bytes", "\xC2\xA9", true, 2, 0xA9},
      {"three bytes", "\xE4\xB8\xAD", true, 3, 0x4E2D},
      {"four bytes", "\xF0\x9F\x98\x80", true, 4, 0x1F600},
      {"lone continuation", "\xA9", true, 1, 0xA9},
      {"continuation not checked", "\xC3\x41", true, 2, 0xC1},
      {"0xF8 lead reads four", "\xF8\x88\x80\x80", true, 4, 0x208000},
      {"truncated three", "\xE4\xB8", false, 0, 0},
      {"truncated four", "\xF0\x9F\x98", false, 0, 0},
      {"truncated two", "\xC2", false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    unsigned length = 0;
    unsigned code = 0;
    ASSERT_EQ(utf2Wchar(c.text, length, code), c.ok);
    if (c.ok) {
      EXPECT_EQ(length, c.length);
      EXPECT_EQ(code, c.code);
    }
  }
}

TEST(Utf8Decode, WholeTexts) {
  std::u32string out;
  ASSERT_TRUE(utf2wstring("A\xE4\xB8\xAD\n\xF0\x9F\x98\x80", out));
  EXPECT_EQ(out, (std::u32string{0x41, 0x4E2D, 0x0A, 0x1F600}));

  ASSERT_TRUE(utf2wstring("", out));
  EXPECT_TRUE(out.empty());

  // A text ending inside a sequence fails and keeps the old result.
  out = U"keep";
  EXPECT_FALSE(utf2wstring("ab\xE4\xB8", out));
  EXPECT_EQ(out, U"keep");
  // The bound is the string's size even when bytes follow in memory.
  const std::string full = "x\xE4\xB8\xAD";
  EXPECT_FALSE(utf2wstring(full.substr(0, 3), out));
}

}  // namespace
}  // namespace recording
}  // namespace tavro
