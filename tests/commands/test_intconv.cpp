// The integer conversion of typed numbers and the reading of spin fields.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "core/intconv.h"

namespace vx {
namespace {

struct Case {
  const char* text;
  std::optional<int64_t> value;  // nullopt: no number
};

TEST(IntConv, ThirtyTwoBitConversion) {
  const Case cases[] = {
      {"0", 0},
      {"123", 123},
      {"   42", 42},                 // leading blanks skipped
      {"+7", 7},
      {"-7", -7},
      {"2147483647", 2147483647},
      {"-2147483648", std::numeric_limits<int32_t>::min()},
      {"2147483648", std::nullopt},  // decimal beyond 32 bits
      {"4294967296", std::nullopt},
      {"0x10", 16},
      {"0X10", 16},
      {"$1f", 31},
      {"x1F", 31},
      {"X1f", 31},
      {"-$10", -16},
      {"0xFFFFFFFF", -1},            // eight hex digits are the 32-bit pattern
      {"$80000000", std::numeric_limits<int32_t>::min()},
      {"-$80000000", std::numeric_limits<int32_t>::min()},  // negated modulo 2^32
      {"0x00000000FF", 255},         // leading zeros do not count as digits
      {"0x100000000", std::nullopt}, // nine significant hex digits
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"0x", std::nullopt},
      {"$", std::nullopt},
      {"-", std::nullopt},
      {"12 ", std::nullopt},         // trailing blanks are not skipped
      {"- 5", std::nullopt},
      {"12a", std::nullopt},
      {"0x0800G000", std::nullopt},
      {"$-10", std::nullopt},
      {"\t5", std::nullopt},
      {"1.5", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("'") + c.text + "'");
    const std::optional<int32_t> got = TryStrToInt(c.text);
    ASSERT_EQ(got.has_value(), c.value.has_value());
    if (got) {
      EXPECT_EQ(*got, *c.value);
      EXPECT_EQ(StrToInt(c.text), *c.value);
    } else {
      try {
        StrToInt(c.text);
        ADD_FAILURE() << "no ConversionError";
      } catch (const ConversionError& e) {
        EXPECT_EQ(std::string(e.what()), std::string("'") + c.text + "' is not a valid integer value");
      }
    }
  }
}

TEST(IntConv, SixtyFourBitConversionOfSerialFields) {
  const Case cases[] = {
      {"4294967296", int64_t{4294967296}},  // its low 32 bits are 0
      {"3221225472", int64_t{3221225472}},
      {"0xC0000000", int64_t{0xC0000000}},
      {"0xFFFFFFFF", int64_t{0xFFFFFFFF}},  // not -1 here
      {"-1", -1},
      {"9223372036854775807", std::numeric_limits<int64_t>::max()},
      {"-9223372036854775808", std::numeric_limits<int64_t>::min()},
      {"9223372036854775808", std::nullopt},
      {"$FFFFFFFFFFFFFFFF", -1},
      {"-$8000000000000000", std::numeric_limits<int64_t>::min()},
      {"$10000000000000000", std::nullopt},  // seventeen significant digits
      {"12345", 12345},                      // decimal whatever the display
      {"nope", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("'") + c.text + "'");
    const std::optional<int64_t> got = TryStrToInt64(c.text);
    ASSERT_EQ(got.has_value(), c.value.has_value());
    if (got) {
      EXPECT_EQ(*got, *c.value);
    } else {
      EXPECT_THROW(StrToInt64(c.text), ConversionError);
    }
  }
  EXPECT_EQ(static_cast<uint32_t>(StrToInt64("4294967296")), 0u);
}

TEST(IntConv, SpinFieldsReadTheirTextOrTheirMinimum) {
  const struct {
    const char* text;
    SpinRange range;
    int64_t read;
    const char* shownAfterFocusLoss;
  } cases[] = {
      {"500", kInsertSettleRange, 500, "500"},
      {"3000", kInsertSettleRange, 3000, "1500"},  // read as typed, pulled in on focus loss
      {"10", kInsertSettleRange, 10, "300"},
      {"-20", kPowerOffDelayRange, -20, "10"},
      {"abc", kPowerOnDelayRange, 100, "100"},
      {"", kCountLimitRange, 0, "0"},
      {"$64", kRunShutRange, 100, "100"},
      {"5000", kReadLengthRange, 5000, "4096"},
      // A text beyond the 32-bit conversion is no integer: the field's minimum.
      {"2147483648", kInsertSettleRange, 300, "300"},
      {"99999999999", kCountLimitRange, 0, "0"},
      {"$FFFFFFFF", kCountLimitRange, -1, "0"},  // the 32-bit pattern, below the range
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ReadSpin(c.text, c.range), c.read);
    EXPECT_EQ(ClampSpinText(c.text, c.range), c.shownAfterFocusLoss);
  }
}

}  // namespace
}  // namespace vx
