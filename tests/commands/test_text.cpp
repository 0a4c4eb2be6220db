// The GBK conversion of the texts that travel to the programmers.
#include <gtest/gtest.h>

#include "core/text.h"

namespace vx {
namespace {

// A byte that cannot belong to a valid UTF-8 sequence costs one '?', and decoding resumes at the
// very next byte: the cut-short E8 8A gives two marks, the surrogate ED A0 80 three. A well-formed
// character that GBK lacks gives a single mark for all its bytes, so the four-byte emoji becomes
// one '?'.
TEST(TextConversion, EachBadByteAloneBecomesAQuestionMark) {
  struct Case {
    const char* what;
    std::string utf8;
    std::string gbk;
  };
  const Case cases[] = {
      {"ASCII", "app.bin", "app.bin"},
      {"Chinese", "\xE8\x8A\xAF\xE7\x89\x87.bin", "\xD0\xBE\xC6\xAC.bin"},  // 芯片
      {"Latin-1 byte that looks like a three-byte lead", "caf\xE9.bin", "caf?.bin"},
      {"lead byte followed by a second lead", "a\xC3\xC3\xA9z", "a?\xA8\xA6z"},  // é is in GBK
      {"lone continuation bytes", "a\x80\xBFz", "a??z"},
      {"sequence cut short inside", "a\xE8\x8Az", "a??z"},
      {"sequence cut short at the end", "ab\xE8\x8A", "ab??"},
      {"overlong form", "a\xC0\xAFz", "a??z"},
      {"surrogate", "a\xED\xA0\x80z", "a???z"},
      {"a whole character GBK cannot hold", "a\xF0\x9F\x98\x80z", "a?z"},  // an emoji
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Utf8ToGbk(c.utf8), c.gbk);
  }
}

// In this direction a lead byte without a valid trail byte becomes '?' alone and the byte after it
// is kept: in 81 2E the dot survives, so the ".bin" ending stays whole.
TEST(TextConversion, GbkBackToUtf8) {
  struct Case {
    const char* what;
    std::string gbk;
    std::string utf8;
  };
  const Case cases[] = {
      {"Chinese", "\xD0\xBE\xC6\xAC.bin", "\xE8\x8A\xAF\xE7\x89\x87.bin"},
      {"lead byte without a trail byte", "a\x81.bin", "a?.bin"},
      {"lead byte at the end", "ab\x81", "ab?"},
      {"byte that is no GBK", "a\xFFz", "a?z"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(GbkToUtf8(c.gbk), c.utf8);
  }
}

}  // namespace
}  // namespace vx
