// The one integer conversion of typed numbers: leading blanks skipped, an optional
// sign, hexadecimal after "0x", "0X", "$", "x" or "X", decimal otherwise. Text that
// is no number throws ConversionError, whose what() is the operator's message
// "'%s' is not a valid integer value"; the handler that was running stops there.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include "core/controls.h"

namespace vx {

class ConversionError : public std::runtime_error {
 public:
  explicit ConversionError(const std::string& text);
};

// 32-bit conversion: hexadecimal up to eight digits (taken as the 32-bit pattern),
// decimal up to 2147483647 (with sign). Returns nullopt for no number.
std::optional<int32_t> TryStrToInt(const std::string& text);
// 64-bit conversion: hexadecimal up to sixteen digits, decimal within int64.
std::optional<int64_t> TryStrToInt64(const std::string& text);

int32_t StrToInt(const std::string& text);      // throws ConversionError
int64_t StrToInt64(const std::string& text);    // throws ConversionError

// A spin field reads as the integer of its text (the 32-bit conversion), not limited
// to its range, or as its minimum when the text is no integer.
int64_t ReadSpin(const std::string& text, SpinRange range);
// What the field shows after it lost the focus: its value pulled into its range.
std::string ClampSpinText(const std::string& text, SpinRange range);

}  // namespace vx
