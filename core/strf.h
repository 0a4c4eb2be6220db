// printf-style formatting into a std::string. The console writes hexadecimal in
// upper case everywhere, so callers use %X with explicit widths ("%02X", "%08X").
#pragma once

#include <string>

namespace vx {

#if defined(__GNUC__)
__attribute__((format(printf, 1, 2)))
#endif
std::string strf(const char* format, ...);

}  // namespace vx
