#include "core/text.h"

#include <iconv.h>

#include <cerrno>

namespace vx {

namespace {

std::string Convert(const std::string& in, const char* to, const char* from) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return in;
  std::string out;
  out.reserve(in.size() * 2);
  char* src = const_cast<char*>(in.data());
  std::size_t srcLeft = in.size();
  char buf[256];
  while (srcLeft > 0) {
    char* dst = buf;
    std::size_t dstLeft = sizeof buf;
    std::size_t r = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    out.append(buf, static_cast<std::size_t>(dst - buf));
    if (r == static_cast<std::size_t>(-1)) {
      if (errno == E2BIG) continue;
      // Unconvertible or broken input: one "?" for the character, then go on.
      out.push_back('?');
      if (errno == EILSEQ && srcLeft > 0) {
        // Skip one whole UTF-8 sequence (or one byte of GBK).
        unsigned char c = static_cast<unsigned char>(*src);
        std::size_t skip = 1;
        if (from[0] == 'U') {
          if (c >= 0xF0) skip = 4;
          else if (c >= 0xE0) skip = 3;
          else if (c >= 0xC0) skip = 2;
        } else if (c >= 0x81 && srcLeft >= 2) {
          skip = 2;
        }
        if (skip > srcLeft) skip = srcLeft;
        src += skip;
        srcLeft -= skip;
      } else {
        break;  // truncated sequence at the end
      }
    }
  }
  iconv_close(cd);
  return out;
}

}  // namespace

std::string Utf8ToGbk(const std::string& utf8) { return Convert(utf8, "GBK", "UTF-8"); }
std::string GbkToUtf8(const std::string& gbk) { return Convert(gbk, "UTF-8", "GBK"); }

}  // namespace vx
