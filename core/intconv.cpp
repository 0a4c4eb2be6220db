#include "core/intconv.h"

#include <cctype>
#include <limits>

namespace vx {

ConversionError::ConversionError(const std::string& text)
    : std::runtime_error("'" + text + "' is not a valid integer value") {}

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Parses into an unsigned magnitude; hexDigitsMax bounds hexadecimal, decMax decimal.
std::optional<int64_t> Parse(const std::string& text, int hexDigitsMax, uint64_t decMax, bool wide) {
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
    negative = text[i] == '-';
    ++i;
  }
  bool hex = false;
  if (i < text.size() && text[i] == '$') {
    hex = true;
    ++i;
  } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    hex = true;
    i += 2;
  } else if (i < text.size() && (text[i] == 'x' || text[i] == 'X')) {
    hex = true;
    ++i;
  }
  if (i >= text.size()) return std::nullopt;
  uint64_t value = 0;
  if (hex) {
    int digits = 0;
    for (; i < text.size(); ++i) {
      int d = HexDigit(text[i]);
      if (d < 0) return std::nullopt;
      // Leading zeros do not count against the width.
      if (value != 0 || d != 0) ++digits;
      if (digits > hexDigitsMax) return std::nullopt;
      value = value * 16 + static_cast<uint64_t>(d);
    }
    // The digits are the bit pattern (eight digits for 32 bits, sixteen for 64); a
    // sign negates it modulo 2^64, so "-$8000000000000000" does not overflow.
    uint64_t pattern = value;
    if (!wide) pattern = static_cast<uint64_t>(int64_t{static_cast<int32_t>(static_cast<uint32_t>(value))});
    return static_cast<int64_t>(negative ? 0 - pattern : pattern);
  }
  for (; i < text.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) return std::nullopt;
    uint64_t d = static_cast<uint64_t>(text[i] - '0');
    if (value > (decMax + (negative ? 1 : 0) - d) / 10) return std::nullopt;
    value = value * 10 + d;
  }
  if (negative) return static_cast<int64_t>(0 - value);
  return static_cast<int64_t>(value);
}

}  // namespace

std::optional<int32_t> TryStrToInt(const std::string& text) {
  auto v = Parse(text, 8, 2147483647u, false);
  if (!v) return std::nullopt;
  return static_cast<int32_t>(*v);
}

std::optional<int64_t> TryStrToInt64(const std::string& text) {
  return Parse(text, 16, static_cast<uint64_t>(std::numeric_limits<int64_t>::max()), true);
}

int32_t StrToInt(const std::string& text) {
  auto v = TryStrToInt(text);
  if (!v) throw ConversionError(text);
  return *v;
}

int64_t StrToInt64(const std::string& text) {
  auto v = TryStrToInt64(text);
  if (!v) throw ConversionError(text);
  return *v;
}

int64_t ReadSpin(const std::string& text, SpinRange range) {
  // The one 32-bit conversion of typed numbers: a text beyond it is no integer.
  auto v = TryStrToInt(text);
  return v ? *v : range.minimum;
}

std::string ClampSpinText(const std::string& text, SpinRange range) {
  int64_t v = ReadSpin(text, range);
  if (v < range.minimum) v = range.minimum;
  if (v > range.maximum) v = range.maximum;
  return std::to_string(v);
}

}  // namespace vx
